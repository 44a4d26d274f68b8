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
#include "features/lan/service/rented_port_service.h"
#include "features/lan/lan_log.h"
#include "l10n/app_localizations.h"

#include <QCoroSignal>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace rented_ports_detail {
namespace {

QString rpvNoRouterText() { return QStringLiteral("No router selected. Please select a router first."); }

QString rpvClockNotSetText() {
    return QStringLiteral("The router clock is not set, so the new end cannot be worked out. Nothing was changed.");
}

bool rpvIsTrue(const QString& text) { return text == QLatin1String("true"); }

// Thrown past the awaits once the view model is gone; nothing shows it.
class RpvGone : public AppException {
public:
    RpvGone() : AppException(QStringLiteral("Rented ports closed"), FailureKind::superseded) {}
};

void rpvAlive(const QPointer<RentedPortsViewModel>& self) {
    if (!self) throw RpvGone();
}

void rpvThrowIfFailed(const Outcome<void>& sent) {
    if (!sent.ok()) throw AppException(sent.failure().text, sent.failure().kind);
}

QString rpvShortOf(const std::exception_ptr& error) { return RentedPortsViewModel::shortText(failureText(error)); }

constexpr std::int64_t kRpvThirtyDays = 2'592'000;

// Marks the renewal's period; refuses when it was renewed already.
QCoro::Task<> rpvMarkRenewal(std::shared_ptr<const FirestoreRentalSaleRecorder> recorder, RentalRenewal renewal,
                             std::shared_ptr<std::optional<RentalRenewal>> marked) {
    const RenewalMark mark = co_await recorder->markRenewal(renewal);
    if (mark == RenewalMark::renewedAlready)
        throw AppException(AppLocalizations::current().format("rpRenewedAlready", {renewal.port}),
                           FailureKind::invalidInput);
    if (mark == RenewalMark::marked) *marked = std::move(renewal);
}

QCoro::Task<> rpvRepair(BoundRouter router, QString port) {
    RentedPortService service(std::move(router));
    rpvThrowIfFailed(co_await service.repair(port));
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

QString RentedPortsViewModel::shortText(const QString& text) {
    const QString shown = dropExceptionPrefix(text);
    return shown.size() > 200 ? shown.left(197) + QStringLiteral("...") : shown;
}

bool RentedPortsViewModel::portOrder(const QString& a, const QString& b) {
    static const QRegularExpression tail(QStringLiteral("^(.*?)(\\d+)$"));
    const QRegularExpressionMatch ma = tail.match(a);
    const QRegularExpressionMatch mb = tail.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1)) {
        const QString da = ma.captured(2);
        const QString db = mb.captured(2);
        // Compared as numbers of any length: leading zeros dropped, then length, then digits.
        QString na = da;
        QString nb = db;
        while (na.size() > 1 && na.startsWith(QLatin1Char('0'))) na.remove(0, 1);
        while (nb.size() > 1 && nb.startsWith(QLatin1Char('0'))) nb.remove(0, 1);
        if (na.size() != nb.size()) return na.size() < nb.size();
        if (na != nb) return na < nb;
        return a < b;
    }
    return a < b;
}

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
            if (!got.ok()) throw AppException(got.failure().text, got.failure().kind);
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
            readError_ = rpvShortOf(std::current_exception());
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
    QList<RentedPortCard> out;
    for (const RentedPort& p : audit.ports) {
        RentedPortCard card;
        card.port = p.port;
        if (limits) card.limit = limits->limitOn(rentInterfaceName(p.port));
        for (const RentPart part : p.missing) card.problems << rentPartToken(part);
        for (const RentPart part : p.wrong) card.problems << rentPartToken(part);
        if (p.misordered) card.problems << QStringLiteral("order");
        for (const RentLeftover& left : audit.leftovers)
            if (left.port == p.port) {
                card.problems << QStringLiteral("leftovers");
                break;
            }
        if (!audit.privateMissing.isEmpty()) card.problems << QString::fromLatin1(kRentPrivateList);
        if (card.limit && card.limit->partial()) card.problems << QStringLiteral("limit rules");
        if (card.limit && (card.limit->stamp.limBytes > 0 || card.limit->stamp.untilNum > 0) &&
            (limits->scriptStale() || limits->schedulerStale()))
            card.problems << QString::fromLatin1(kPortLimitScriptName);
        if (!card.problems.isEmpty()) {
            card.status = RentedPortStatus::needsRepair;
        } else if (!card.limit) {
            card.status = RentedPortStatus::active;
        } else {
            switch (card.limit->stateAt(now)) {
            case PortLimitState::active: card.status = RentedPortStatus::active; break;
            case PortLimitState::usedUp: card.status = RentedPortStatus::usedUp; break;
            case PortLimitState::timeEnded: card.status = RentedPortStatus::timeOver; break;
            case PortLimitState::paused:
                card.status = card.limit->dropOn ? RentedPortStatus::timeOver : RentedPortStatus::active;
                break;
            case PortLimitState::held: card.status = RentedPortStatus::held; break;
            }
        }
        card.comment = names ? names(p.port) : std::nullopt;
        card.linkUp = linkUp ? linkUp(p.port) : false;
        card.vlanId = p.vlanId;
        card.subnet = p.subnet;
        card.leases = leases.value(p.port, std::nullopt);
        card.now = now;
        out << card;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const RentedPortCard& a, const RentedPortCard& b) { return portOrder(a.port, b.port); });
    return out;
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
        if (!got.ok()) throw AppException(got.failure().text, got.failure().kind);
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
        choicesError_ = rpvShortOf(std::current_exception());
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
        failure = rpvShortOf(std::current_exception());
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
                                                                   Shown shown) {
    Action action = [this, port, build, after](BoundRouter router) {
        return limitBody(std::move(router), port, build, after);
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QString RentedPortsViewModel::interfaceOf(const QString& port) const {
    std::optional<QString> interface = lan_.rentedInterfaceOf(port);
    if (!interface && rentAudit_ && rentAudit_->portOf(port)) interface = rentInterfaceName(port);
    if (!interface) throw AppException(port + QStringLiteral(" is not rented."), FailureKind::invalidInput);
    return *interface;
}

QCoro::Task<> RentedPortsViewModel::limitBody(BoundRouter router, QString port, Builder build, Action after) {
    QPointer<RentedPortsViewModel> self(this);
    const QString interface = interfaceOf(port);
    RentedPortService service(router);
    rpvThrowIfFailed(co_await service.changeLimit(interface, build));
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
    Action action = [this, port, input, price, now, shopId](BoundRouter router) {
        return rentBody(std::move(router), port, input, price, now, shopId);
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QCoro::Task<> RentedPortsViewModel::rentBody(BoundRouter router, QString port, RentLimitInput input,
                                             std::optional<std::int64_t> price, std::int64_t now, QString shopId) {
    QPointer<RentedPortsViewModel> self(this);
    const bool ok = co_await lan_.setRole(port, PortRoleOption::rented(), router);
    rpvAlive(self);
    if (!ok) {
        const std::optional<QString>& error = lan_.errorText();
        throw AppException(error && !error->isEmpty() ? *error
                                                      : QStringLiteral("Could not rent ") + port + QLatin1Char('.'));
    }
    if (input.data || input.time || input.speed) {
        try {
            co_await lan_.saveLimit(port, input.toForm(), router);
        } catch (...) {
            const QString why = rpvShortOf(std::current_exception());
            rpvAlive(self);
            throw AppException(port + QStringLiteral(" is rented, but its limit was not saved: ") + why);
        }
        rpvAlive(self);
    }
    if (price)
        co_await recordSale(router, port, rentPlanName(input, now, port, *price), QStringLiteral("rent"), shopId);
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::stopRenting(QString port, Shown shown) {
    Action action = [this, port](BoundRouter router) { return stopBody(std::move(router), port); };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QCoro::Task<> RentedPortsViewModel::stopBody(BoundRouter router, QString port) {
    QPointer<RentedPortsViewModel> self(this);
    router.ensureCurrent();
    co_await lan_.fetchLanData(true, router);
    rpvAlive(self);
    if (lan_.errorText()) throw AppException(*lan_.errorText());
    const auto role = lan_.portRoles().constFind(port);
    if (role == lan_.portRoles().constEnd() || role->kind != PortRoleKind::rented)
        throw AppException(port + QStringLiteral(" is not rented. Nothing was changed."), FailureKind::invalidInput);
    std::optional<PortRoleOption> free;
    for (const PortRoleOption& o : lan_.roleOptions())
        if (o.kind == PortRoleKind::free) free = o;
    if (!free)
        throw AppException(QStringLiteral("This router has no management network (Free) to put ") + port +
                               QStringLiteral(" back on."),
                           FailureKind::invalidInput);
    const bool ok = co_await lan_.setRole(port, *free, router);
    rpvAlive(self);
    if (!ok) {
        const std::optional<QString>& error = lan_.errorText();
        throw AppException(
            error && !error->isEmpty() ? *error : QStringLiteral("Could not stop renting ") + port + QLatin1Char('.'));
    }
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::repair(QString port, Shown shown) {
    Action action = [port](BoundRouter router) { return rpvRepair(std::move(router), port); };
    co_return co_await act(port, std::move(action), std::move(shown));
}

// ---- limit actions ----

QCoro::Task<std::optional<QString>> RentedPortsViewModel::unblock(QString port, Shown shown) {
    const Builder build = [](const PortLimitAudit& audit, const QString&, const std::optional<PortLimit>& limit) {
        return limit ? PortLimitService::unblockWords(audit, *limit) : Sentences{};
    };
    co_return co_await limitAct(port, build, {}, std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::blockNow(QString port, Shown shown) {
    const Builder build = [](const PortLimitAudit& audit, const QString& interface, const std::optional<PortLimit>&) {
        return PortLimitService::blockWords(audit, interface);
    };
    co_return co_await limitAct(port, build, {}, std::move(shown));
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::renew(QString port, SaleCallback onSale,
                                                                std::optional<std::int64_t> price, Shown shown) {
    lastSale_.reset();
    if (!canAdmin()) co_return denied();
    if (price && *price < 0) co_return refuse(QStringLiteral("The price is not valid."));
    // The cards below are another router's once the one pressed on is no longer selected.
    if (const Shown& pinned = shown ? shown : listRouter_; pinned && !pinned->isCurrent())
        co_return refuse(pinned->switchedText());
    const QString noLimit = port + QStringLiteral(" has no limit to renew.");
    std::optional<QString> shownPeriod;
    if (loaded_) {
        const std::optional<RentedPortCard> card = cardOf(port);
        if (!card || !card->limit) co_return refuse(noLimit);
        // The period pressed on: a second renewal of it (another press or device) is refused.
        shownPeriod = FirestoreRentalSaleRecorder::periodOf(card->limit->stamp);
    }
    const QString shopId = deps_.shopId ? deps_.shopId() : QString();
    auto planName = std::make_shared<std::optional<QString>>();
    Clock* clock = &clock_;
    const Builder build = [noLimit, planName, price, port, clock](const PortLimitAudit& audit, const QString&,
                                                                  const std::optional<PortLimit>& limit) {
        if (!limit) throw AppException(noLimit, FailureKind::invalidInput);
        const std::optional<RentRenewPlan> plan = renewPlan(limit->stamp, audit.clockNum);
        if (!plan) throw AppException(rpvClockNotSetText(), FailureKind::invalidInput);
        if (price) *planName = renewPlanName(plan->periodSeconds, limit->stamp.limBytes, port, *price);
        return PortLimitService::renewWords(audit, *limit, portLimitNow(audit.clockNum, *clock),
                                            plan->until.value_or(0));
    };
    Action action = [this, port, build, shownPeriod, price, shopId, planName, onSale](BoundRouter router) {
        return renewBody(std::move(router), port, build, shownPeriod, price, shopId, planName, onSale);
    };
    co_return co_await act(port, std::move(action), std::move(shown));
}

QCoro::Task<> RentedPortsViewModel::renewBody(BoundRouter router, QString port, Builder build,
                                              std::optional<QString> shownPeriod, std::optional<std::int64_t> price,
                                              QString shopId, std::shared_ptr<std::optional<QString>> planName,
                                              SaleCallback onSale) {
    QPointer<RentedPortsViewModel> self(this);
    const QString interface = interfaceOf(port);
    // Only a sold renewal is marked: without a sale there is nothing to count twice.
    const std::shared_ptr<const FirestoreRentalSaleRecorder> recorder = price ? deps_.saleRecorder : nullptr;
    auto marked = std::make_shared<std::optional<RentalRenewal>>();
    LanLayoutService::LimitSend how;
    // A new period: what the router booked meanwhile belongs to the old one.
    how.used = PortLimitService::UsedBytes::write;
    if (recorder) {
        const RentalRenewal base{router.id(), shopId, port, shownPeriod.value_or(QString())};
        how.beforeSend = [recorder, base, marked](const PortLimitAudit&, const std::optional<PortLimit>& limit) {
            RentalRenewal renewal = base;
            if (renewal.period.isEmpty() && limit) renewal.period = FirestoreRentalSaleRecorder::periodOf(limit->stamp);
            return rpvMarkRenewal(recorder, std::move(renewal), marked);
        };
    }
    RentedPortService service(router);
    const Outcome<void> sent = co_await service.changeLimit(interface, build, how);
    if (!sent.ok() && *marked) {
        const RentalRenewal renewal = **marked;
        co_await recorder->unmarkRenewal(renewal);
    }
    rpvAlive(self);
    rpvThrowIfFailed(sent);
    co_await saleAfter(std::move(router), port, planName, shopId, onSale);
}

QCoro::Task<> RentedPortsViewModel::saleAfter(BoundRouter router, QString port,
                                              std::shared_ptr<std::optional<QString>> planName, QString shopId,
                                              SaleCallback onSale) {
    if (!*planName) co_return;
    const ExtensionSale sale =
        co_await recordSale(std::move(router), port, **planName, QStringLiteral("renew"), shopId);
    if (onSale) onSale(sale);
}

QCoro::Task<std::optional<QString>> RentedPortsViewModel::editLimit(QString port, RentLimitInput input, Shown shown) {
    if (!canAdmin()) co_return denied();
    const std::optional<RentedPortCard> card = cardOf(port);
    std::optional<std::int64_t> keptEnd;
    if (card && card->limit && card->limit->stamp.untilNum > 0) keptEnd = card->limit->stamp.untilNum;
    if (const std::optional<PortLimitProblem> problem = rentLimitProblem(input, limitNow(), keptEnd))
        co_return refuse(QStringLiteral("The limit is not valid (") + portLimitProblemName(*problem) +
                         QStringLiteral(")."));
    Clock* clock = &clock_;
    const Builder build = [input, clock](const PortLimitAudit& audit, const QString& interface,
                                         const std::optional<PortLimit>& limit) -> Sentences {
        if (!input.data && !input.time && !input.speed) {
            if (!limit) return {};
            if (!limit->stamp.held) return PortLimitService::removeWords(*limit);
            PortLimitStamp bare;
            bare.usedBytes = limit->stamp.usedBytes;
            bare.held = true;
            return PortLimitService::editWords(audit, interface, bare, RateLimit());
        }
        const std::int64_t now = portLimitNow(audit.clockNum, *clock);
        const PortLimitForm form = input.toForm();
        PortLimitStamp stamp = form.stamp(now, limit ? limit->stamp.usedBytes : 0);
        stamp = stamp.copyWith({.held = limit ? limit->stamp.held : false});
        // A data amount left as it was shown keeps the exact bytes.
        if (limit && limit->stamp.limBytes > 0 && input.data) {
            const RentLimitInput shown = RentLimitInput::of(limit);
            if (input.dataInMb == shown.dataInMb && input.dataAmount.trimmed() == shown.dataAmount.trimmed())
                stamp = stamp.copyWith({.limBytes = limit->stamp.limBytes});
        }
        stamp = portLimitWithFrom(stamp, limit ? std::optional<PortLimitStamp>(limit->stamp) : std::nullopt, now,
                                  form.timeMode == PortLimitTimeMode::endAt);
        return PortLimitService::editWords(audit, interface, stamp, form.rate);
    };
    co_return co_await limitAct(port, build, {}, std::move(shown));
}

// ---- the sale ----

QCoro::Task<ExtensionSale> RentedPortsViewModel::recordSale(BoundRouter router, QString port, QString planName,
                                                            QString kind, QString shopId) {
    QPointer<RentedPortsViewModel> self(this);
    ExtensionSale sale = ExtensionSale::failed(QStringLiteral("sale recording is not available"));
    if (deps_.saleRecorder) {
        std::shared_ptr<const FirestoreRentalSaleRecorder> recorder = deps_.saleRecorder;
        RentalSaleRequest request{router.id(), shopId, port, planName, kind};
        try {
            sale = co_await withDeadline(clock_, deps_.saleTimeout, recorder->record(request, router.sharedChannel()),
                                         QStringLiteral("the rental sale"));
        } catch (const TimeoutException&) {
            sale = ExtensionSale::failed(QStringLiteral("the sale did not answer in time"));
        } catch (...) {
            sale = ExtensionSale::failed(rpvShortOf(std::current_exception()));
        }
    }
    rpvAlive(self);
    if (sale.state == ExtensionSaleState::failed)
        logLine(kind + QStringLiteral(" sale for ") + port + QStringLiteral(" failed: ") +
                sale.detail.value_or(QString()));
    lastSale_ = sale;
    co_return sale;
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
    if (stamp.untilNum <= 0) return RentRenewPlan{};
    if (!portLimitClockSet(now)) return std::nullopt;
    const std::optional<std::int64_t> known =
        stamp.fromNum > 0 && stamp.fromNum < stamp.untilNum ? stamp.periodSeconds() : std::nullopt;
    RentRenewPlan plan;
    plan.periodSeconds = known.value_or(kRpvThirtyDays);
    plan.periodDefaulted = !known;
    plan.until = portLimitAddSeconds(*now, *plan.periodSeconds);
    return plan;
}

std::optional<RentRenewPlan> RentedPortsViewModel::renewPlanFor(const QString& port) const {
    const std::optional<RentedPortCard> card = cardOf(port);
    if (!card || !card->limit) return std::nullopt;
    return renewPlan(card->limit->stamp, routerNow_);
}

} // namespace qm
