#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"

#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/selected_router.h"
#include "features/pppoe/service/pppoe_plan_service.h"
#include "features/pppoe/service/pppoe_router_reads.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace qm {

struct PppoePlanViewModel::Run : pppoe_reads::SharedRun {};

namespace pppoe_plan_detail {
namespace {

const QString kDefault = QStringLiteral("default");
const QString kDefaultEncryption = QStringLiteral("default-encryption");

bool isManaged(const PppoePlan& p) { return p.meta.kind() == MetaKind::plan; }

bool byNameIgnoringCase(const PppoePlan& a, const PppoePlan& b) { return a.name.toLower() < b.name.toLower(); }

} // namespace
} // namespace pppoe_plan_detail

PppoePlanViewModel::PppoePlanViewModel(PppoePlanDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.dnsServers) deps_.dnsServers = [] { return EnrolmentSettings::current().upstreamDnsServers; };
    if (deps_.selection) connect(deps_.selection, &SelectedRouter::switched, this, &PppoePlanViewModel::routerSwitched);
}

void PppoePlanViewModel::routerSwitched() {
    // A read still running is of the old router: its answer is dropped.
    ++switches_;
    running_.reset();
    loaded_.reset();
    plans_.clear();
    subscriberCounts_.clear();
    gatewayAddress_.reset();
    error_.reset();
    busy_ = false;
    emit changed();
    awaitingRouter_ = true;
    routerReady();
}

void PppoePlanViewModel::routerReady() {
    pppoe_reads::startOwedRead(this, awaitingRouter_, deps_.bind, QStringLiteral("PppoePlanViewModel"));
}

PppoePlanViewModel::~PppoePlanViewModel() = default;

QList<PppoePlan> PppoePlanViewModel::visiblePlans() const {
    QList<PppoePlan> shown;
    for (const PppoePlan& p : plans_)
        if (p.name != kSuspensionProfile && p.name != pppoe_plan_detail::kDefaultEncryption) shown << p;
    std::stable_sort(shown.begin(), shown.end(), [](const PppoePlan& a, const PppoePlan& b) {
        const bool ad = a.name == pppoe_plan_detail::kDefault;
        const bool bd = b.name == pppoe_plan_detail::kDefault;
        if (ad != bd) return ad;
        return pppoe_plan_detail::byNameIgnoringCase(a, b);
    });
    return shown;
}

QList<PppoePlan> PppoePlanViewModel::sellable() const {
    QList<PppoePlan> out;
    for (const PppoePlan& p : plans_)
        if (pppoe_plan_detail::isManaged(p) && !p.isIsolir()) out << p;
    return out;
}

QCoro::Task<> PppoePlanViewModel::refresh(bool force) {
    co_await pppoe_reads::sharedRefresh(this, &PppoePlanViewModel::running_, force, &PppoePlanViewModel::reload);
}

QCoro::Task<> PppoePlanViewModel::reload() {
    QPointer<PppoePlanViewModel> self(this);
    const std::optional<BoundRouter> router = deps_.bind ? deps_.bind() : std::nullopt;
    if (!router) {
        busy_ = false;
        emit changed();
        co_return;
    }
    awaitingRouter_ = false;
    const quint64 mine = switches_;
    busy_ = true;
    error_.reset();
    emit changed();
    const Outcome<PppoePlanSheet> sheet = co_await pppoe_plan_service::load(*router);
    if (!self || mine != switches_) co_return;
    if (sheet) {
        gatewayAddress_ = sheet.value().gatewayAddress;
        plans_ = sheet.value().plans;
        subscriberCounts_ = sheet.value().subscriberCounts;
        loaded_ = *router;
        lastRouter_ = router->id();
        routerNames_.insert(router->id(), router->name());
    } else {
        error_ = QStringLiteral("Could not load plans: ") + sheet.failure().text;
        plans_.clear();
    }
    busy_ = false;
    emit changed();
}

bool PppoePlanViewModel::refuse(const QString& text) {
    error_ = text;
    emit changed();
    return false;
}

std::variant<BoundRouter, QString> PppoePlanViewModel::writerFor(const QString& routerId) const {
    if (loaded_ && loaded_->holds(routerId)) return *loaded_;
    const auto selected = deps_.bind ? deps_.bind() : std::nullopt;
    // Nothing read yet: the checks that follow refuse what needs a read.
    if (routerId.isEmpty() && selected) return *selected;
    if (!loaded_ && !selected) return QStringLiteral("Exception: ") + pppoe_reads::kNoRouter;
    return routerSwitchedText(routerNames_.value(routerId, routerId));
}

QCoro::Task<bool> PppoePlanViewModel::guarded(std::function<QCoro::Task<Outcome<void>>()> write, bool rereadOnFailure) {
    QPointer<PppoePlanViewModel> self(this);
    busy_ = true;
    error_.reset();
    emit changed();
    const Outcome<void> done = co_await write();
    if (!self) co_return false;
    if (!done) {
        // A refused or failed write: the page shows its text, the router is as it was.
        if (rereadOnFailure) {
            // The plans are read again, so a form opened anew shows what the router holds now.
            co_await refresh(true);
            if (!self) co_return false;
        }
        error_ = done.failure().text;
        busy_ = false;
        emit changed();
        co_return false;
    }
    co_await refresh(true);
    co_return true;
}

QCoro::Task<bool> PppoePlanViewModel::create(QString name, QString download, QString upload, qint64 price,
                                             std::optional<BillingCycle> cycle, qint64 dataLimitMb) {
    if (!deps_.can || !deps_.can(ShopPermission::pppoeManage))
        co_return refuse(shopPermissionDenied(ShopPermission::pppoeManage));
    if (const auto problem = validate(cycle, dataLimitMb, download, name, price, upload)) co_return refuse(*problem);
    const QString trimmed = name.trimmed();
    for (const PppoePlan& p : plans_)
        if (p.name.toLower() == trimmed.toLower())
            co_return refuse(QStringLiteral("A plan named \"%1\" already exists.").arg(trimmed));
    // The gateway and the names checked are of the router the list was read from.
    const auto writer = writerFor(lastRouter_);
    if (const auto* text = std::get_if<QString>(&writer)) co_return refuse(*text);
    const BoundRouter router = std::get<BoundRouter>(writer);
    if (!gatewayAddress_) co_return refuse(QStringLiteral("No address on vlan_pppoe. Enable PPPoE first."));
    const QString comment = SubscriberMeta::plan(*cycle, dataLimitMb, price).toComment();
    const QString gateway = *gatewayAddress_;
    const QString limit = rateLimit(download, upload);
    const QString dns = deps_.dnsServers();
    // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
    std::function<QCoro::Task<Outcome<void>>()> write = [=] {
        return pppoe_plan_service::create(router, trimmed, gateway, limit, dns, comment);
    };
    const bool done = co_await guarded(std::move(write));
    co_return done;
}

QCoro::Task<bool> PppoePlanViewModel::update(PppoePlan plan, QString download, QString upload, qint64 price,
                                             std::optional<BillingCycle> cycle, qint64 dataLimitMb) {
    if (!deps_.can || !deps_.can(ShopPermission::pppoeManage))
        co_return refuse(shopPermissionDenied(ShopPermission::pppoeManage));
    if (const auto problem = validate(cycle, dataLimitMb, download, plan.name, price, upload))
        co_return refuse(*problem);
    const QString comment =
        plan.meta.withKind(MetaKind::plan).withPrice(price).withCycle(*cycle).withDataLimitMb(dataLimitMb).toComment();
    const auto writer = writerFor(plan.routerId);
    if (const auto* text = std::get_if<QString>(&writer)) co_return refuse(*text);
    const BoundRouter router = std::get<BoundRouter>(writer);
    const QString limit = rateLimit(download, upload);
    std::function<QCoro::Task<Outcome<void>>()> write = [=] {
        return pppoe_plan_service::update(router, plan, limit, comment);
    };
    // A plan changed or removed meanwhile on another device is refused, and shown as it is now.
    const bool done = co_await guarded(std::move(write), true);
    co_return done;
}

QCoro::Task<bool> PppoePlanViewModel::remove(PppoePlan plan) {
    if (!deps_.can || !deps_.can(ShopPermission::pppoeManage))
        co_return refuse(shopPermissionDenied(ShopPermission::pppoeManage));
    // The counts are of the router the list was read from.
    const auto writer = writerFor(plan.routerId);
    if (const auto* text = std::get_if<QString>(&writer)) co_return refuse(*text);
    const BoundRouter router = std::get<BoundRouter>(writer);
    const int count = subscriberCounts_.value(plan.name, 0);
    if (count >= 1)
        co_return refuse(QStringLiteral("\"%1\" still has %2 %3. Move them to another plan first.")
                             .arg(plan.name)
                             .arg(count)
                             .arg(count == 1 ? QStringLiteral("subscriber") : QStringLiteral("subscribers")));
    if (plan.isIsolir())
        co_return refuse(
            QStringLiteral("The suspension profile cannot be deleted \u2014 overdue subscribers are parked in it."));
    std::function<QCoro::Task<Outcome<void>>()> write = [=] { return pppoe_plan_service::remove(router, plan); };
    const bool done = co_await guarded(std::move(write));
    co_return done;
}

std::optional<QString> PppoePlanViewModel::nameError(const QString& name) {
    const QString n = name.trimmed();
    if (n.isEmpty()) return QStringLiteral("Give the plan a name.");
    if (n.contains(QLatin1Char('|'))) return QStringLiteral("Plan names cannot contain \"|\".");
    for (QChar c : n)
        if (c.unicode() > 127)
            return QStringLiteral("Plan names must use plain letters, numbers and - _ . This name is what the router "
                                  "stores against every subscriber, so it cannot carry Burmese text. Customer names "
                                  "can \u2014 plan names cannot.");
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9 ._@-]+$"));
    if (!allowed.match(n).hasMatch())
        return QStringLiteral("Plan names can only use letters, numbers, spaces and . _ - @");
    return std::nullopt;
}

std::optional<QString> PppoePlanViewModel::speedError(const QString& speed, const QString& label) {
    const QString s = speed.trimmed();
    static const QRegularExpression rate(QStringLiteral("^[0-9]+[kKmMgG]$"));
    if (s.isEmpty() || rate.match(s).hasMatch()) return std::nullopt;
    return label + QStringLiteral(" must look like 512k, 10M or 1G, or empty for unlimited.");
}

std::optional<QString> PppoePlanViewModel::cycleError(const std::optional<BillingCycle>& cycle) {
    if (!cycle) return QStringLiteral("Choose a billing period.");
    if (cycle->unit() == CycleUnit::days && (cycle->count() < 1 || cycle->count() > 365))
        return QStringLiteral("A cycle in days must be between 1 and 365.");
    if (cycle->unit() == CycleUnit::months && (cycle->count() < 1 || cycle->count() > 24))
        return QStringLiteral("A cycle in months must be between 1 and 24.");
    return std::nullopt;
}

std::optional<QString> PppoePlanViewModel::validate(const std::optional<BillingCycle>& cycle, qint64 dataLimitMb,
                                                    const QString& download, const QString& name, qint64 price,
                                                    const QString& upload) {
    if (auto e = nameError(name)) return e;
    if (auto e = speedError(download, QStringLiteral("Download"))) return e;
    if (auto e = speedError(upload, QStringLiteral("Upload"))) return e;
    if (price < 0) return QStringLiteral("Price cannot be negative.");
    if (auto e = cycleError(cycle)) return e;
    if (dataLimitMb < 0) return QStringLiteral("Enter a whole number of MB or GB, or leave it blank for unlimited.");
    if (dataLimitMb > kMaxDataLimitMb)
        return QStringLiteral("That data limit is too large. Leave it blank for unlimited.");
    return std::nullopt;
}

QString PppoePlanViewModel::rateLimit(const QString& download, const QString& upload) {
    const QString down = download.trimmed();
    const QString up = upload.trimmed();
    if (down.isEmpty() && up.isEmpty()) return QString();
    return (up.isEmpty() ? down : up) + QLatin1Char('/') + (down.isEmpty() ? up : down);
}

} // namespace qm
