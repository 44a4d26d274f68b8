#include "features/lan/viewmodel/rented_ports_view_model.h"

#include "core/scripts/auto_delete_script.h"
#include "core/services/router/router_session.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/vouchers/router_date.h"
#include "features/lan/service/rental_sale_recorder.h"
#include "features/lan/service/port_rental_service.h"
#include "features/lan/service/rented_port_service.h"
#include "features/lan/lan_log.h"
#include "l10n/app_localizations.h"

#include <QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace qm {

namespace rented_ports_detail {
namespace {

QString rpvNoRouterText() { return QStringLiteral("No router selected. Please select a router first."); }

bool rpvIsTrue(const QString& text) { return text == QLatin1String("true"); }

// Thrown past the awaits once the view model is gone; nothing shows it.
class RpvGone : public AppException {
public:
    RpvGone() : AppException(QStringLiteral("Rented ports closed"), FailureKind::superseded) {}
};

void rpvAlive(const QPointer<RentedPortsViewModel>& self) {
    if (!self) throw RpvGone();
}

template <typename T>
void rpvThrowIfFailed(const Outcome<T>& sent) {
    if (!sent.ok()) throw AppException(sent.failure().text, sent.failure().kind);
}

// Throws RpvGone once the view model went.
std::function<void()> rpvWanted(QPointer<RentedPortsViewModel> self) {
    return [self] { rpvAlive(self); };
}

} // namespace
} // namespace rented_ports_detail

using namespace rented_ports_detail;

std::optional<PortLimitProblem> rentLimitProblem(const RentLimitInput& input, std::int64_t now,
                                                 std::optional<std::int64_t> keptEnd) {
    const std::optional<PortLimitProblem> first = input.problem(now);
    if (first == PortLimitProblem::endAt && keptEnd && input.endAt && autoDeleteNowNum(*input.endAt) == *keptEnd)
        return input.copyWith({.time = false}).problem(now);
    return first;
}

RentedPortsDeps RentedPortsDeps::of(RouterSession& session, std::function<bool(ShopPermission)> can,
                                    std::function<QString()> shopId,
                                    std::shared_ptr<const FirestoreRentalSaleRecorder> saleRecorder) {
    RentedPortsDeps deps;
    deps.linkTo(session);
    deps.can = std::move(can);
    deps.shopId = std::move(shopId);
    deps.saleRecorder = std::move(saleRecorder);
    return deps;
}

RentedPortsViewModel::RentedPortsViewModel(RentedPortsDeps deps, RentedPortsLan& lan, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), lan_(lan), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    deps_.follow(
        this, awaitingRouter_, [this] { reset(); },
        [this] { detach(reloadAfterSwitch(), QStringLiteral("RentedPortsViewModel")); });
}

RentedPortsViewModel::~RentedPortsViewModel() = default;

void RentedPortsViewModel::logLine(const QString& text) const {
    qCDebug(lcLan).noquote() << QStringLiteral("[RentedPorts] ") + text;
}

std::optional<BoundRouter> RentedPortsViewModel::bind() const { return deps_.bind ? deps_.bind() : std::nullopt; }

QString RentedPortsViewModel::selectedRouterId() const {
    const std::optional<BoundRouter> router = bind();
    return router ? router->id() : QString();
}

// Another router was selected: what was read from the old one goes. The old
// handle stays until a read replaces it, so an action on what was shown is refused.
void RentedPortsViewModel::reset() {
    ++switches_;
    cards_.clear();
    rentAudit_.reset();
    routerNow_.reset();
    readError_.reset();
    limitsUnread_ = false;
    rentChoices_.clear();
    choicesError_.reset();
    rentReading_.reset();
    natTables_.reset();
    loaded_ = false;
    notify();
}

QCoro::Task<> RentedPortsViewModel::reloadAfterSwitch() {
    QPointer<RentedPortsViewModel> self(this);
    while (self && pendingLoad_) co_await qCoro(this, &RentedPortsViewModel::loadEnded);
    if (self) co_await load();
}

bool RentedPortsViewModel::canAdmin() const { return deps_.can && deps_.can(ShopPermission::routerAdmin); }

bool RentedPortsViewModel::routerChanged() const {
    return loaded_ && listRouterId_.value_or(QString()) != selectedRouterId();
}

QString RentedPortsViewModel::shortText(const QString& text) { return rentalShortText(text); }

bool RentedPortsViewModel::portOrder(const QString& a, const QString& b) { return rentPortOrder(a, b); }

// ---- reading ----

QCoro::Task<> RentedPortsViewModel::load() {
    QPointer<RentedPortsViewModel> self(this);
    if (pendingLoad_) {
        while (self && pendingLoad_) co_await qCoro(this, &RentedPortsViewModel::loadEnded);
        co_return;
    }
    pendingLoad_ = true;
    try {
        co_await read();
    } catch (...) {
        if (self) logLine(QStringLiteral("read failed: ") + failureText(std::current_exception()));
    }
    if (!self) co_return;
    pendingLoad_ = false;
    emit loadEnded();
}

void RentedPortsViewModel::stillCurrent(const QPointer<RentedPortsViewModel>& self, quint64 generation) {
    rpvAlive(self);
    if (self->switches_ != generation) throw RpvGone();
}

QCoro::Task<> RentedPortsViewModel::read() {
    QPointer<RentedPortsViewModel> self(this);
    const quint64 generation = switches_;
    const std::optional<BoundRouter> router = bind();
    const QString routerId = router ? router->id() : QString();
    if (loaded_ && listRouterId_.value_or(QString()) != routerId) {
        cards_.clear();
        rentAudit_.reset();
        routerNow_.reset();
    }
    listRouterId_ = routerId.isEmpty() ? std::nullopt : std::optional<QString>(routerId);
    awaitingRouter_ = !router && deps_.selection && deps_.selection->selectedId();
    if (!router) {
        readError_ = rpvNoRouterText();
        cards_.clear();
    } else {
        loading_ = true;
        readError_.reset();
        limitsUnread_ = false;
        notify();
        listRouter_ = router;
        try {
            co_await lan_.fetchLanData(true, router);
            stillCurrent(self, generation);
            RentedPortService service(*router);
            Outcome<RentedPortsReading> got = co_await service.readPorts(lan_.limitAudit());
            stillCurrent(self, generation);
            rpvThrowIfFailed(got);
            const RentedPortsReading read = std::move(got).value();
            rentAudit_ = read.audit;
            limitsUnread_ = read.limitsUnread;
            // The clock of this read first: LAN Management's limit reading may be older.
            std::optional<std::int64_t> now;
            if (const auto t = parseRouterDateTime(read.reading.clockDate, read.reading.clockTime)) {
                now = portLimitNumberOf(*t);
            } else if (read.limits && read.limits->clockNum) {
                now = read.limits->clockNum;
            }
            routerNow_ = now;
            RentedPortsLan* lan = &lan_;
            const LinkReader link = [lan](const QString& port) {
                for (const RouterRow& row : lan->ports())
                    if (rowText(row, QStringLiteral("name")) == port)
                        return rpvIsTrue(rowText(row, QStringLiteral("running")));
                return false;
            };
            const NameReader names = [lan](const QString& port) { return lan->commentOf(port); };
            cards_ = buildCards(read.audit, read.limits, read.leases, link, names, now);
        } catch (const RpvGone&) {
            if (self && self->switches_ != generation) self->loading_ = false;
            co_return;
        } catch (...) {
            if (!self) co_return;
            readError_ = rentalShortText(std::current_exception());
            logLine(QStringLiteral("read failed: ") + failureText(std::current_exception()));
        }
    }
    loading_ = false;
    loaded_ = true;
    notify();
}

QList<RentedPortCard> RentedPortsViewModel::buildCards(const RentAudit& audit,
                                                       const std::optional<PortLimitAudit>& limits,
                                                       const QMap<QString, std::optional<qint64>>& leases,
                                                       const LinkReader& linkUp, const NameReader& names,
                                                       std::optional<std::int64_t> now) {
    return rentedPortCards(audit, limits, leases, linkUp, names, now);
}

QSet<QString> RentedPortsViewModel::internetLines(const RentReading& reading, const std::optional<RentNatTables>& nat) {
    QSet<QString> out;
    if (nat) {
        for (const QString& up : nat->uplinks()) out.insert(up);
        for (const RouterRow& m : nat->members) {
            const QString list = rowText(m, QStringLiteral("list"));
            if ((list == QLatin1String("WAN") || list == QLatin1String("QM_WAN")) &&
                rowText(m, QStringLiteral("disabled")) != QLatin1String("true"))
                out.insert(rowText(m, QStringLiteral("interface")));
        }
    }
    for (const RouterRow& a : reading.addresses)
        if (rowText(a, QStringLiteral("disabled")) != QLatin1String("true"))
            out.insert(rowText(a, QStringLiteral("interface")));
    out.remove(QString());
    return out;
}

QList<RentPortChoice> RentedPortsViewModel::choicesOf(const RouterRows& interfaces, const QSet<QString>& lines,
                                                      const NameReader& names,
                                                      const QMap<QString, PortRoleOption>& roles) {
    QList<RentPortChoice> out;
    for (const RouterRow& row : interfaces) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (name.isEmpty() || lines.contains(name)) continue;
        if (rowText(row, QStringLiteral("type")).toLower() != QLatin1String("ether")) continue;
        const auto role = roles.constFind(name);
        if (role == roles.constEnd()) continue;
        RentPortUse use = RentPortUse::notUsed;
        switch (role->kind) {
        case PortRoleKind::free: use = RentPortUse::free; break;
        case PortRoleKind::notUsed: use = RentPortUse::notUsed; break;
        case PortRoleKind::hotspot: use = RentPortUse::hotspot; break;
        case PortRoleKind::pppoe: use = RentPortUse::pppoe; break;
        case PortRoleKind::other:
            if (role->interfaceName.isEmpty()) continue;
            use = RentPortUse::hotspot;
            break;
        case PortRoleKind::rented:
        case PortRoleKind::trunk: continue;
        }
        RentPortChoice choice;
        choice.name = name;
        choice.comment = names ? names(name) : std::nullopt;
        choice.running = rpvIsTrue(rowText(row, QStringLiteral("running")));
        choice.use = use;
        choice.role = *role;
        out << choice;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RentPortChoice& a, const RentPortChoice& b) { return portOrder(a.name, b.name); });
    return out;
}

QCoro::Task<> RentedPortsViewModel::loadRentChoices() {
    QPointer<RentedPortsViewModel> self(this);
    const quint64 generation = switches_;
    const std::optional<BoundRouter> router = bind();
    if (!router) {
        choicesError_ = rpvNoRouterText();
        notify();
        co_return;
    }
    choicesLoading_ = true;
    choicesError_.reset();
    choicesRouter_ = router;
    notify();
    try {
        co_await lan_.fetchLanData(true, router);
        stillCurrent(self, generation);
        if (lan_.errorText()) throw AppException(*lan_.errorText());
        RentedPortService service(*router);
        Outcome<RentChoicesReading> got = co_await service.readChoices();
        stillCurrent(self, generation);
        rpvThrowIfFailed(got);
        RentChoicesReading read = std::move(got).value();
        rentReading_ = std::move(read.reading);
        if (read.natFailure) {
            natTables_.reset();
            throw AppException(QStringLiteral("Could not read the internet lines: ") +
                               shortText(read.natFailure->text));
        }
        natTables_ = std::move(read.nat);
        RentedPortsLan* lan = &lan_;
        rentChoices_ = choicesOf(
            lan_.ports(), internetLines(*rentReading_, natTables_),
            [lan](const QString& port) { return lan->commentOf(port); }, lan_.portRoles());
    } catch (const RpvGone&) {
        if (self) self->choicesLoading_ = false;
        co_return;
    } catch (...) {
        if (!self) co_return;
        choicesError_ = rentalShortText(std::current_exception());
        rentChoices_.clear();
    }
    choicesLoading_ = false;
    notify();
}

std::optional<RentPortChoice> RentedPortsViewModel::choiceOf(const QString& port) const {
    if (port.isEmpty()) return std::nullopt;
    for (const RentPortChoice& c : rentChoices_)
        if (c.name == port) return c;
    return std::nullopt;
}

std::optional<RentPortSummary> RentedPortsViewModel::summaryFor(const QString& port) const {
    if (!rentReading_ || !choiceOf(port)) return std::nullopt;
    const std::optional<RentPlan> plan = RentedNetworkService::planFor(*rentReading_, port);
    if (!plan) return std::nullopt;
    RentPortSummary s;
    s.vlanId = plan->vlanId;
    s.subnet = plan->subnet;
    s.natMissing = natTables_ && !rentNatCovers(*natTables_, plan->subnet, rentInterfaceName(port));
    return s;
}

std::int64_t RentedPortsViewModel::limitNow() const { return portLimitNow(routerNow_, clock_); }

// ---- the action frame ----

std::optional<QString> RentedPortsViewModel::refuse(const QString& text) {
    message_ = text;
    notify();
    return text;
}

std::optional<QString> RentedPortsViewModel::denied() {
    return refuse(shopPermissionDenied(ShopPermission::routerAdmin));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::act(QString port, Action action, Shown shown) {
    QPointer<RentedPortsViewModel> self(this);
    if (!canAdmin()) co_return denied();
    const std::optional<BoundRouter> now = bind();
    const std::optional<BoundRouter>& pinned = shown ? shown : listRouter_ ? listRouter_ : now;
    if (!now || !pinned) co_return refuse(rpvNoRouterText());
    const BoundRouter router = *pinned;
    if (busyPort_ || acting_) co_return refuse(QStringLiteral("Another change is still running."));
    // What the action was built from was read on a router no longer selected:
    // nothing goes to it, nor to the new one.
    if (!router.isCurrent()) {
        if (!pendingLoad_) detach(load(), QStringLiteral("RentedPortsViewModel"));
        co_return refuse(router.switchedText());
    }
    if (routerChanged()) {
        detach(load(), QStringLiteral("RentedPortsViewModel"));
        co_return refuse(
            QStringLiteral("Another router was selected. The list is being read again. Nothing was changed."));
    }
    // Held up to the read after the change: a press meanwhile is refused.
    struct Acting {
        QPointer<RentedPortsViewModel> self;
        ~Acting() {
            if (self) self->acting_ = false;
        }
    };
    acting_ = true;
    const Acting acting{self};
    busyPort_ = port;
    message_.reset();
    notify();
    // This action's own failure: a refusal meanwhile must not become it.
    std::optional<QString> failure;
    try {
        co_await action(router);
    } catch (const RpvGone&) {
        co_return std::nullopt;
    } catch (...) {
        if (!self) co_return std::nullopt;
        failure = rentalShortText(std::current_exception());
        message_ = failure;
        logLine(port + QStringLiteral(": ") + failureText(std::current_exception()));
    }
    if (!self) co_return std::nullopt;
    busyPort_.reset();
    focusPort_ = port;
    notify();
    while (self && pendingLoad_) co_await qCoro(this, &RentedPortsViewModel::loadEnded);
    if (!self) co_return std::nullopt;
    co_await load();
    if (!self) co_return std::nullopt;
    message_ = failure;
    notify();
    co_return failure;
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::limitAct(QString port, Builder build, Action after,
                                                                   Shown shown,
                                                                   std::optional<PortLimitOpenedOn> openedOn) {
    Action action = [this, port, build, after, openedOn](BoundRouter router) {
        return limitBody(std::move(router), port, build, after, openedOn);
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

std::optional<PortLimitOpenedOn> RentedPortsViewModel::openedOnOf(const QString& port) const {
    const auto form = formCards_.constFind(port);
    const std::optional<RentedPortCard> card = form != formCards_.constEnd() ? std::optional(*form) : cardOf(port);
    if (!card) return std::nullopt;
    return PortLimitOpenedOn{card->limit};
}

QString RentedPortsViewModel::interfaceOf(const QString& port) const {
    std::optional<QString> interface = lan_.rentedInterfaceOf(port);
    if (!interface && rentAudit_ && rentAudit_->portOf(port)) interface = rentInterfaceName(port);
    if (!interface) throw AppException(port + QStringLiteral(" is not rented."), FailureKind::invalidInput);
    return *interface;
}

PortRentalService RentedPortsViewModel::rental(BoundRouter router) {
    PortRentalDeps deps;
    deps.clock = &clock_;
    deps.saleRecorder = deps_.saleRecorder;
    deps.saleTimeout = deps_.saleTimeout;
    deps.stillWanted = rpvWanted(this);
    return PortRentalService(std::move(router), lan_, std::move(deps));
}

QCoro::Task<> RentedPortsViewModel::limitBody(BoundRouter router, QString port, Builder build, Action after,
                                              std::optional<PortLimitOpenedOn> openedOn) {
    QPointer<RentedPortsViewModel> self(this);
    const QString interface = interfaceOf(port);
    LanLimitSend how;
    how.name = port;
    how.openedOn = std::move(openedOn);
    rpvThrowIfFailed(co_await rental(router).changeLimit(interface, build, std::move(how)));
    rpvAlive(self);
    if (after) co_await after(router);
}

// ---- rent, stop, repair ----

QCoro::Task<std::optional<QString>> RentedPortsViewModel::rent(QString port, RentLimitInput input,
                                                               std::optional<std::int64_t> price, Shown shown) {
    lastSale_.reset();
    if (!canAdmin()) co_return denied();
    const std::int64_t now = limitNow();
    if (const std::optional<PortLimitProblem> problem = input.problem(now))
        co_return refuse(QStringLiteral("The limit is not valid (") + portLimitProblemName(*problem) +
                         QStringLiteral(")."));
    if (price && *price < 0) co_return refuse(QStringLiteral("The price is not valid."));
    // Where the sale goes is fixed now: the router the action runs on, the shop selected now.
    const QString shopId = deps_.shopId ? deps_.shopId() : QString();
    Action action = [this, port, input, price, now, shopId](BoundRouter router) -> QCoro::Task<> {
        QPointer<RentedPortsViewModel> self(this);
        Outcome<std::optional<ExtensionSale>> rented =
            co_await rental(std::move(router)).rent(port, input, price, now, shopId);
        rpvAlive(self);
        rpvThrowIfFailed(rented);
        if (rented.value()) lastSale_ = *rented.value();
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::stopRenting(QString port, Shown shown) {
    Action action = [this, port](BoundRouter router) -> QCoro::Task<> {
        rpvThrowIfFailed(co_await rental(std::move(router)).stopRenting(port));
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::repair(QString port, Shown shown) {
    Action action = [this, port](BoundRouter router) -> QCoro::Task<> {
        rpvThrowIfFailed(co_await rental(std::move(router)).repair(port));
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

// ---- limit actions ----

QCoro::Task<std::optional<QString>> RentedPortsViewModel::unblock(QString port, Shown shown) {
    co_return co_await limitAct(port, PortRentalService::unblockBuilder(), {}, std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::blockNow(QString port, Shown shown) {
    co_return co_await limitAct(port, PortRentalService::blockBuilder(), {}, std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::renew(QString port, SaleCallback onSale,
                                                                std::optional<std::int64_t> price, Shown shown) {
    lastSale_.reset();
    if (!canAdmin()) co_return denied();
    if (price && *price < 0) co_return refuse(QStringLiteral("The price is not valid."));
    // The cards below are another router's once the one pressed on is no longer selected.
    if (const Shown& pinned = shown ? shown : listRouter_; pinned && !pinned->isCurrent())
        co_return refuse(pinned->switchedText());
    std::optional<QString> shownPeriod;
    std::optional<PortLimitOpenedOn> openedOn;
    if (loaded_) {
        const std::optional<RentedPortCard> card = cardOf(port);
        if (!card || !card->limit) co_return refuse(PortRentalService::noLimitText(port));
        // The period pressed on: a second renewal of it (another press or device) is refused.
        shownPeriod = FirestoreRentalSaleRecorder::periodOf(card->limit->stamp);
        openedOn = PortLimitOpenedOn{card->limit};
    }
    const QString shopId = deps_.shopId ? deps_.shopId() : QString();
    Action action = [this, port, shownPeriod, price, shopId, onSale, openedOn](BoundRouter router) -> QCoro::Task<> {
        QPointer<RentedPortsViewModel> self(this);
        const QString interface = interfaceOf(port);
        Outcome<std::optional<ExtensionSale>> renewed =
            co_await rental(std::move(router)).renew(port, interface, shownPeriod, price, shopId, openedOn);
        rpvAlive(self);
        rpvThrowIfFailed(renewed);
        if (!renewed.value()) co_return;
        lastSale_ = *renewed.value();
        if (onSale) onSale(*renewed.value());
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::editLimit(QString port, RentLimitInput input, Shown shown) {
    if (!canAdmin()) co_return denied();
    const std::optional<RentedPortCard> card = cardOf(port);
    std::optional<std::int64_t> keptEnd;
    if (card && card->limit && card->limit->stamp.untilNum > 0) keptEnd = card->limit->stamp.untilNum;
    if (const std::optional<PortLimitProblem> problem = rentLimitProblem(input, limitNow(), keptEnd))
        co_return refuse(QStringLiteral("The limit is not valid (") + portLimitProblemName(*problem) +
                         QStringLiteral(")."));
    // The form writes its data, time and speed: another device's change of one since it opened is told.
    co_return co_await limitAct(port, PortRentalService::editBuilder(input, clock_), {}, std::move(shown),
                                openedOnOf(port));
}

// ---- cards, focus, requests ----

std::optional<RentedPortCard> RentedPortsViewModel::cardOf(const QString& port) const {
    for (const RentedPortCard& c : cards_)
        if (c.port == port) return c;
    return std::nullopt;
}

RentLimitInput RentedPortsViewModel::limitInputOf(const QString& port) const {
    const std::optional<RentedPortCard> card = cardOf(port);
    return RentLimitInput::of(card ? card->limit : std::nullopt);
}

void RentedPortsViewModel::showPort(const QString& port) {
    focusPort_ = port;
    notify();
}

void RentedPortsViewModel::clearFocus() {
    if (!focusPort_) return;
    focusPort_.reset();
    notify();
}

void RentedPortsViewModel::requestRent(const QString& port) {
    rentRequest_ = port;
    notify();
}

std::optional<QString> RentedPortsViewModel::takeRentRequest() {
    std::optional<QString> out = rentRequest_;
    rentRequest_.reset();
    return out;
}

std::optional<RentRenewPlan> RentedPortsViewModel::renewPlan(const PortLimitStamp& stamp,
                                                             std::optional<std::int64_t> now) {
    return PortRentalService::renewPlan(stamp, now);
}

std::optional<RentRenewPlan> RentedPortsViewModel::renewPlanFor(const QString& port) const {
    const std::optional<RentedPortCard> card = cardOf(port);
    if (!card || !card->limit) return std::nullopt;
    return renewPlan(card->limit->stamp, routerNow_);
}

} // namespace qm
