#include "features/pppoe/service/pppoe_plan_service.h"

#include "core/routeros/menus/guarded_set.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/service/pppoe_router_reads.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace qm::pppoe_plan_service {

namespace pppoe_plan_service_detail {
namespace {

// The table with its comments: a full read without any comment is read again
// comment-first and the comments merged by id.
QCoro::Task<RouterRows> readWithComments(BoundRouter router, QString path) {
    const QStringList everything;
    RouterRows rows = co_await pppoe_reads::countedRead(router, path, everything);
    if (rows.isEmpty()) co_return rows;
    if (pppoe_reads::anyComment(rows)) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoePlan] %1: comments present in the full read").arg(path);
        co_return rows;
    }
    qCDebug(lcPppoe).noquote()
        << QStringLiteral("[PppoePlan] %1: no comments in the full read (mode=%2, fields: %3) - retrying comment-first")
               .arg(path, router.isRemote() ? QStringLiteral("remote") : QStringLiteral("local"),
                    rows.first().keys().join(QStringLiteral(", ")));
    const QStringList commentFirst{QStringLiteral("=.proplist=comment,.id,name")};
    const RouterRows narrow = co_await pppoe_reads::countedRead(router, path, commentFirst);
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

void logPlans(const RouterRows& profiles, const QList<PppoePlan>& plans) {
    const auto sellable =
        std::count_if(plans.begin(), plans.end(), [](const PppoePlan& p) { return isManaged(p) && !p.isIsolir(); });
    qCDebug(lcPppoe).noquote()
        << QStringLiteral("[PppoePlan] %1 profile(s), %2 sellable").arg(plans.size()).arg(sellable);
    for (const RouterRow& r : profiles)
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoePlan]   raw %1 comment=%2")
                                          .arg(rowText(r, QStringLiteral("name")),
                                               rowText(r, QStringLiteral("comment")));
    const QString dash(QChar(0x2014));
    for (const PppoePlan& p : plans)
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoePlan]   %1: kind=%2 managed=%3 isolir=%4 price=%5 cycle=%6 "
                                                     "speed=%7")
                                          .arg(p.name, kindName(p.meta.kind()), yesNo(isManaged(p)),
                                               yesNo(p.isIsolir()), QString::number(p.meta.price().value_or(0)),
                                               p.meta.cycle().value_or(BillingCycle(30, CycleUnit::days)).label(),
                                               p.speed().summary(dash, dash));
}

QCoro::Task<PppoePlanSheet> read(BoundRouter router) {
    PppoePlanSheet sheet;
    sheet.routerId = router.id();
    sheet.routerName = router.name();
    const QStringList gatewayWords{QStringLiteral("?interface=vlan_pppoe"), QStringLiteral("=.proplist=address")};
    const QString addressPath = IpAddresses::sentences().command(QStringLiteral("print"));
    const RouterRows addresses = co_await pppoe_reads::countedRead(router, addressPath, gatewayWords);
    const QString address = addresses.isEmpty() ? QString() : rowText(addresses.first(), QStringLiteral("address"));
    if (!address.isEmpty()) sheet.gatewayAddress = address.section(QLatin1Char('/'), 0, 0);

    const QString profilePath = PppProfiles::sentences().command(QStringLiteral("print"));
    const RouterRows profiles = co_await readWithComments(router, profilePath);
    for (const RouterRow& r : profiles) {
        PppoePlan plan = PppoePlan::fromRouter(r);
        plan.routerId = router.id();
        sheet.plans << plan;
    }
    std::stable_sort(sheet.plans.begin(), sheet.plans.end(),
                     [](const PppoePlan& a, const PppoePlan& b) { return a.name.toLower() < b.name.toLower(); });
    logPlans(profiles, sheet.plans);

    const QString secretPath = PppSecrets::sentences().command(QStringLiteral("print"));
    const RouterRows secrets = co_await readWithComments(router, secretPath);
    for (const RouterRow& r : secrets) {
        const SubscriberMeta meta = SubscriberMeta::parse(rowText(r, QStringLiteral("comment")));
        const QString plan = meta.originalProfile().value_or(rowText(r, QStringLiteral("profile")));
        if (!plan.isEmpty()) ++sheet.subscriberCounts[plan];
    }
    co_return sheet;
}

// What a write leaves of the profile named `name` (of `id` when known): its
// rate limit and comment, or no such profile at all.
struct ProfileAfter {
    QString name;
    QString id;
    QString rateLimit;
    QString comment;
    bool gone = false;
};

QCoro::Task<bool> holds(BoundRouter router, ProfileAfter want) {
    const QStringList words =
        PppProfiles::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("name"), want.name)
                                                .only({QStringLiteral(".id"), QStringLiteral("name"),
                                                       QStringLiteral("rate-limit"), QStringLiteral("comment")}));
    const RouterRows rows = co_await router.execute(words, pppoe_reads::kReadDeadline);
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral("name")) != want.name) continue;
        if (!want.id.isEmpty() && rowText(r, QStringLiteral(".id")) != want.id) continue;
        if (want.gone) co_return false;
        if (rowText(r, QStringLiteral("rate-limit")) == want.rateLimit &&
            rowText(r, QStringLiteral("comment")) == want.comment)
            co_return true;
    }
    co_return want.gone;
}

// Sends the write; when its reply is lost or late, a profile as the write
// leaves it is a write that landed.
QCoro::Task<> write(BoundRouter router, QStringList words, ProfileAfter want) {
    const QString what = QStringLiteral("[PppoePlan] ") + want.name;
    const std::function<QCoro::Task<bool>()> landed = [router, want] { return holds(router, want); };
    co_await pppoe_reads::writeJudged(router, std::move(words), landed, what);
}

// The plan's rate limit and comment, written only while its profile still
// holds the name, rate limit and terms the form was opened on.
QCoro::Task<GuardedSetEnd> setOver(BoundRouter router, PppoePlan plan, QString rateLimit, QString comment) {
    router.ensureCurrent();
    GuardedSet set;
    set.path = QString::fromLatin1(PppProfiles::kPath);
    set.id = plan.id;
    set.asOpened = [plan](const RouterRow& row) {
        const PppoePlan now = PppoePlan::fromRouter(row);
        return now.name == plan.name && now.rateLimit == plan.rateLimit &&
               now.meta.toComment() == plan.meta.toComment();
    };
    set.compared = {QStringLiteral("name"), QStringLiteral("rate-limit"), QStringLiteral("comment")};
    set.written = {{QStringLiteral("rate-limit"), rateLimit}, {QStringLiteral("comment"), comment}};
    const BoundRouter finishing = router.finishing();
    co_return co_await runGuardedSet(router.channel(), QStringLiteral("qm_pppoe_plan_set"), std::move(set),
                                     &finishing.channel());
}

// A plan read from another router than the handle's is never written.
std::optional<Failure> foreign(const BoundRouter& router, const PppoePlan& plan) {
    if (router.holds(plan.routerId)) return std::nullopt;
    return Failure{FailureKind::routerSwitched, router.switchedText()};
}

} // namespace
} // namespace pppoe_plan_service_detail

QCoro::Task<Outcome<PppoePlanSheet>> load(BoundRouter router) {
    Outcome<PppoePlanSheet> sheet = co_await outcomeOf(pppoe_plan_service_detail::read(router));
    co_return sheet;
}

QCoro::Task<Outcome<void>> create(BoundRouter router, QString name, QString gateway, QString rateLimit,
                                  QString dnsServers, QString comment) {
    const MenuAttributes attributes{{QStringLiteral("name"), name},
                                    {QStringLiteral("local-address"), gateway},
                                    {QStringLiteral("remote-address"), kPool},
                                    {QStringLiteral("rate-limit"), rateLimit},
                                    {QStringLiteral("only-one"), QStringLiteral("yes")},
                                    {QStringLiteral("dns-server"), dnsServers},
                                    {QStringLiteral("comment"), comment}};
    const QStringList sentence = PppProfiles::sentences().addWords(attributes);
    const pppoe_plan_service_detail::ProfileAfter want{name, QString(), rateLimit, comment};
    Outcome<void> sent = co_await outcomeOf(pppoe_plan_service_detail::write(router, sentence, want));
    co_return sent;
}

QCoro::Task<Outcome<void>> update(BoundRouter router, PppoePlan plan, QString rateLimit, QString comment) {
    if (auto refusal = pppoe_plan_service_detail::foreign(router, plan)) co_return *refusal;
    Outcome<GuardedSetEnd> set =
        co_await outcomeOf(pppoe_plan_service_detail::setOver(router, std::move(plan), rateLimit, comment));
    if (!set) co_return set.failure();
    const auto& l10n = AppLocalizations::current();
    if (set.value() == GuardedSetEnd::changed)
        co_return Failure{FailureKind::general, l10n.text("pppoePlanChangedElsewhere")};
    if (set.value() == GuardedSetEnd::gone)
        co_return Failure{FailureKind::notFound, l10n.text("pppoePlanRemovedElsewhere")};
    co_return Outcome<void>{};
}

QCoro::Task<Outcome<void>> remove(BoundRouter router, PppoePlan plan) {
    if (auto refusal = pppoe_plan_service_detail::foreign(router, plan)) co_return *refusal;
    const QStringList sentence = PppProfiles::sentences().removeWords(plan.id);
    pppoe_plan_service_detail::ProfileAfter gone{plan.name, plan.id};
    gone.gone = true;
    Outcome<void> sent = co_await outcomeOf(pppoe_plan_service_detail::write(router, sentence, gone));
    co_return sent;
}

} // namespace qm::pppoe_plan_service
