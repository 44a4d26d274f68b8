#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/viewmodel/pppoe_router_reads.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace qm {

struct PppoePlanViewModel::Run : pppoe_reads::SharedRun {};

namespace pppoe_plan_detail {
namespace {

using Channel = std::shared_ptr<CommandExecutorService>;

const QString kDefault = QStringLiteral("default");
const QString kDefaultEncryption = QStringLiteral("default-encryption");

// The table with its comments: a full read without any comment is read again
// comment-first and the comments merged by id.
QCoro::Task<RouterRows> readWithComments(Channel channel, QString path) {
    const QStringList everything;
    RouterRows rows = co_await pppoe_reads::countedRead(channel, path, everything);
    if (rows.isEmpty()) co_return rows;
    if (pppoe_reads::anyComment(rows)) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoePlan] %1: comments present in the full read").arg(path);
        co_return rows;
    }
    qCDebug(lcPppoe).noquote()
        << QStringLiteral("[PppoePlan] %1: no comments in the full read (mode=%2, fields: %3) - retrying comment-first")
               .arg(path, channel->mode() == ChannelMode::remote ? QStringLiteral("remote") : QStringLiteral("local"),
                    rows.first().keys().join(QStringLiteral(", ")));
    const QStringList commentFirst{QStringLiteral("=.proplist=comment,.id,name")};
    const RouterRows narrow = co_await pppoe_reads::countedRead(channel, path, commentFirst);
    if (!pppoe_reads::anyComment(narrow)) {
        qCDebug(lcPppoe).noquote()
            << QStringLiteral(
                   "[PppoePlan] %1: comments unavailable from this router or client - prices and cycles will read as 0")
                   .arg(path);
        co_return rows;
    }
    qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoePlan] %1: comment-first worked - merging").arg(path);
    RouterRows merged = pppoe_reads::mergeComments(std::move(rows), narrow);
    co_return merged;
}

QString kindName(MetaKind kind) {
    switch (kind) {
    case MetaKind::subscription: return QStringLiteral("subscription");
    case MetaKind::prepaid: return QStringLiteral("prepaid");
    case MetaKind::plan: return QStringLiteral("plan");
    case MetaKind::isolir: return QStringLiteral("isolir");
    case MetaKind::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

bool isManaged(const PppoePlan& p) { return p.meta.kind() == MetaKind::plan; }

bool byNameIgnoringCase(const PppoePlan& a, const PppoePlan& b) { return a.name.toLower() < b.name.toLower(); }

} // namespace
} // namespace pppoe_plan_detail

PppoePlanViewModel::PppoePlanViewModel(PppoePlanDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.dnsServers) deps_.dnsServers = [] { return EnrolmentSettings::current().upstreamDnsServers; };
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
    co_await pppoe_reads::sharedRefresh(this, &PppoePlanViewModel::running_, force, [this] { return reload(); });
}

QCoro::Task<> PppoePlanViewModel::reload() {
    using namespace std::chrono_literals;
    QPointer<PppoePlanViewModel> self(this);
    const auto channel = deps_.channel ? deps_.channel() : nullptr;
    if (!channel) {
        busy_ = false;
        emit changed();
        co_return;
    }
    busy_ = true;
    error_.reset();
    emit changed();
    try {
        const QStringList gatewayWords{QStringLiteral("?interface=vlan_pppoe"), QStringLiteral("=.proplist=address")};
        const QString addressPath = IpAddresses::sentences().command(QStringLiteral("print"));
        const RouterRows addresses = co_await pppoe_reads::countedRead(channel, addressPath, gatewayWords);
        if (!self) co_return;
        const QString address = addresses.isEmpty() ? QString() : rowText(addresses.first(), QStringLiteral("address"));
        gatewayAddress_ =
            address.isEmpty() ? std::nullopt : std::optional<QString>(address.section(QLatin1Char('/'), 0, 0));

        const QString profilePath = PppProfiles::sentences().command(QStringLiteral("print"));
        const RouterRows profiles = co_await pppoe_plan_detail::readWithComments(channel, profilePath);
        if (!self) co_return;
        QList<PppoePlan> plans;
        for (const RouterRow& r : profiles) plans << PppoePlan::fromRouter(r);
        std::stable_sort(plans.begin(), plans.end(), pppoe_plan_detail::byNameIgnoringCase);
        plans_ = plans;
        qCDebug(lcPppoe).noquote()
            << QStringLiteral("[PppoePlan] %1 profile(s), %2 sellable").arg(plans_.size()).arg(sellable().size());
        for (const RouterRow& r : profiles)
            qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoePlan]   raw %1 comment=%2")
                                              .arg(rowText(r, QStringLiteral("name")),
                                                   rowText(r, QStringLiteral("comment")));
        const QString dash(QChar(0x2014));
        for (const PppoePlan& p : plans_)
            qCDebug(lcPppoe).noquote()
                << QStringLiteral("[PppoePlan]   %1: kind=%2 managed=%3 isolir=%4 price=%5 cycle=%6 speed=%7")
                       .arg(p.name, pppoe_plan_detail::kindName(p.meta.kind()),
                            pppoe_plan_detail::yesNo(pppoe_plan_detail::isManaged(p)),
                            pppoe_plan_detail::yesNo(p.isIsolir()), QString::number(p.meta.price().value_or(0)),
                            p.meta.cycle().value_or(BillingCycle(30, CycleUnit::days)).label(),
                            p.speed().summary(dash, dash));

        const QString secretPath = PppSecrets::sentences().command(QStringLiteral("print"));
        const RouterRows secrets = co_await pppoe_plan_detail::readWithComments(channel, secretPath);
        if (!self) co_return;
        QHash<QString, int> counts;
        for (const RouterRow& r : secrets) {
            const SubscriberMeta meta = SubscriberMeta::parse(rowText(r, QStringLiteral("comment")));
            const QString plan = meta.originalProfile().value_or(rowText(r, QStringLiteral("profile")));
            if (!plan.isEmpty()) ++counts[plan];
        }
        subscriberCounts_ = counts;
    } catch (...) {
        // The read's end: its failure becomes the page's error.
        if (!self) co_return;
        error_ = QStringLiteral("Could not load plans: ") + failureText(std::current_exception());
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

QCoro::Task<bool> PppoePlanViewModel::guarded(QStringList words) {
    QPointer<PppoePlanViewModel> self(this);
    busy_ = true;
    error_.reset();
    emit changed();
    try {
        const auto channel = deps_.channel ? deps_.channel() : nullptr;
        if (!channel)
            throw AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable);
        co_await channel->execute(words);
        if (!self) co_return false;
    } catch (...) {
        // A refused or failed write: the page shows its text, the router is as it was.
        if (!self) co_return false;
        error_ = failureText(std::current_exception());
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
    if (!gatewayAddress_) co_return refuse(QStringLiteral("No address on vlan_pppoe. Enable PPPoE first."));
    const QString comment = SubscriberMeta::plan(*cycle, dataLimitMb, price).toComment();
    const MenuAttributes attributes{{QStringLiteral("name"), trimmed},
                                    {QStringLiteral("local-address"), *gatewayAddress_},
                                    {QStringLiteral("remote-address"), kPool},
                                    {QStringLiteral("rate-limit"), rateLimit(download, upload)},
                                    {QStringLiteral("only-one"), QStringLiteral("yes")},
                                    {QStringLiteral("dns-server"), deps_.dnsServers()},
                                    {QStringLiteral("comment"), comment}};
    const QStringList sentence = PppProfiles::sentences().addWords(attributes);
    const bool done = co_await guarded(sentence);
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
    const MenuAttributes attributes{{QStringLiteral("rate-limit"), rateLimit(download, upload)},
                                    {QStringLiteral("comment"), comment}};
    const QStringList sentence = PppProfiles::sentences().setWords(plan.id, attributes);
    const bool done = co_await guarded(sentence);
    co_return done;
}

QCoro::Task<bool> PppoePlanViewModel::remove(PppoePlan plan) {
    if (!deps_.can || !deps_.can(ShopPermission::pppoeManage))
        co_return refuse(shopPermissionDenied(ShopPermission::pppoeManage));
    const int count = subscriberCounts_.value(plan.name, 0);
    if (count >= 1)
        co_return refuse(QStringLiteral("\"%1\" still has %2 %3. Move them to another plan first.")
                             .arg(plan.name)
                             .arg(count)
                             .arg(count == 1 ? QStringLiteral("subscriber") : QStringLiteral("subscribers")));
    if (plan.isIsolir())
        co_return refuse(
            QStringLiteral("The suspension profile cannot be deleted \u2014 overdue subscribers are parked in it."));
    const QStringList sentence = PppProfiles::sentences().removeWords(plan.id);
    const bool done = co_await guarded(sentence);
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
