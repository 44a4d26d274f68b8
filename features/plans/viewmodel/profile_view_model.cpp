#include "features/plans/viewmodel/profile_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/router_error_text.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/plans/plan_scripts.h"
#include "core/scripts/plans/plan_session.h"
#include "core/services/relay/relay_settings.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/routeros_quote.h"
#include "features/router/viewmodel/router_view_model.h"

#include <QLoggingCategory>
#include <QPointer>

namespace qm {

Q_LOGGING_CATEGORY(lcPlans, "qm.plans")

namespace profile_vm_detail {
namespace {

const QString kProfileMenu = QStringLiteral("/ip/hotspot/user/profile");
const QString kPlanNameRule =
    QStringLiteral(" cannot be used in a plan name. Use letters A-Z, numbers, spaces and . - + ( ) # & ! @ %");

// A router's failure in its short form (the trap's message, not the dump).
QString summaryOf(const std::exception_ptr& e) { return routerErrorSummary(failureText(e)); }

void note(const QString& line) { qCDebug(lcPlans).noquote() << line; }

// A first row's "ret" as a whole number, or none.
std::optional<qint64> firstRet(const RouterRows& rows) {
    if (rows.isEmpty() || !rows.first().contains(QStringLiteral("ret"))) return std::nullopt;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString upToLastUnderscore(const QString& name) {
    const qsizetype at = name.lastIndexOf(QLatin1Char('_'));
    return at < 0 ? name : name.left(at);
}

// The first control character of a text as "U+000A", or none.
std::optional<QString> controlCharacterIn(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return std::nullopt;
}

struct PlanEntry {
    QString id;
    QString displayName;
};

} // namespace
} // namespace profile_vm_detail

ProfileViewModel::ProfileViewModel(PlanServiceSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), clock_(seams_.clock ? *seams_.clock : Clock::system()) {}

ProfileViewModel::ProfileViewModel(RouterViewModel& router, const MembershipScopes& scopes, QObject* parent)
    : ProfileViewModel(
          PlanServiceSeams{[r = QPointer<RouterViewModel>(&router)]() -> std::shared_ptr<CommandExecutorService> {
                               return r ? r->channel() : nullptr;
                           },
                           [r = QPointer<RouterViewModel>(&router)]() -> QCoro::Task<std::optional<bool>> {
                               if (!r) return []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }();
                               return RouterViewModel::salePushFlag(*r);
                           },
                           [s = &scopes](ShopPermission p) { return s->can(p); },
                           {},
                           nullptr},
          parent) {}

ProfileViewModel::~ProfileViewModel() = default;

void ProfileViewModel::setState(ProfileState next) {
    state_ = std::move(next);
    emit changed();
}

bool ProfileViewModel::can(ShopPermission permission) const {
    return seams_.can ? seams_.can(permission) : signedOutStanding().can(permission);
}

QString ProfileViewModel::relayAddress() const {
    return seams_.relayAddress ? seams_.relayAddress() : RelaySettings::tunnelAddress();
}

std::shared_ptr<CommandExecutorService> ProfileViewModel::router() const {
    std::shared_ptr<CommandExecutorService> channel = seams_.channel ? seams_.channel() : nullptr;
    if (!channel) throw AppException(QStringLiteral("No router is selected."));
    return channel;
}

QCoro::Task<> ProfileViewModel::loadProfiles() {
    QPointer<ProfileViewModel> self(this);
    ProfileState loading = state_;
    loading.isLoading = true;
    setState(loading);
    std::optional<QString> failure;
    QList<Profile> profiles;
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        const QStringList count{profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                QStringLiteral("=count-only=")};
        const RouterRows counted = co_await channel->execute(count);
        if (profile_vm_detail::firstRet(counted).value_or(0) >= 1) {
            const QStringList read{profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                   QStringLiteral("=.proplist=.id,name,shared-users,rate-limit")};
            const RouterRows rows = co_await channel->execute(read);
            for (const RouterRow& row : rows) profiles << Profile::fromRow(row);
        }
    } catch (...) {
        // The load's end: no channel or a failed read becomes the list's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return;
    ProfileState next = state_;
    next.isLoading = false;
    if (failure) {
        profile_vm_detail::note(QStringLiteral("[Profile] plans not loaded: ") + *failure);
        next.error = failure;
    } else {
        next.profiles = profiles;
        next.error.reset();
    }
    setState(next);
}

QCoro::Task<RouterRows> ProfileViewModel::fetchWithFallback(QString command, QString proplist) {
    std::optional<QString> failure;
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        const QStringList count{command, QStringLiteral("=count-only=")};
        const RouterRows counted = co_await channel->execute(count, kCountBound);
        // A relay may answer the count with the rows themselves.
        if (!counted.isEmpty() &&
            (counted.first().contains(QStringLiteral(".id")) || counted.first().contains(QStringLiteral("name"))))
            co_return counted;
        const std::optional<qint64> n = profile_vm_detail::firstRet(counted);
        if (n && *n != 0) {
            const QStringList read{command, proplist};
            const RouterRows rows = co_await channel->execute(read, kRowsBound);
            co_return rows;
        }
        co_return RouterRows{};
    } catch (...) {
        // Kept for the log line below; the fallback read comes after it.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    profile_vm_detail::note(
        QStringLiteral("[Profile] count of %1 failed, reading the rows: %2").arg(command, *failure));
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        const QStringList read{command, proplist};
        const RouterRows rows = co_await channel->execute(read, kRowsBound);
        co_return rows;
    } catch (...) {
        // Neither read answered: no rows, and the log says why.
        profile_vm_detail::note(QStringLiteral("[Profile] rows of %1 not read: %2")
                                    .arg(command, profile_vm_detail::summaryOf(std::current_exception())));
    }
    co_return RouterRows{};
}

QCoro::Task<> ProfileViewModel::loadProfilesAndServers() {
    QPointer<ProfileViewModel> self(this);
    ProfileState loading = state_;
    loading.isLoading = true;
    loading.error.reset();
    setState(loading);
    std::optional<QString> failure;
    QList<Profile> profiles;
    QStringList names;
    QStringList servers{QStringLiteral("all")};
    try {
        const RouterRows planRows =
            co_await fetchWithFallback(profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                       QStringLiteral("=.proplist=.id,name,shared-users,rate-limit"));
        if (!self) co_return;
        for (const RouterRow& row : planRows) {
            Profile p = Profile::fromRow(row);
            if (!isRouterDefaultPlan(p.displayName)) names << p.displayName;
            profiles << std::move(p);
        }
        const RouterRows serverRows =
            co_await fetchWithFallback(QStringLiteral("/ip/hotspot/print"), QStringLiteral("=.proplist=name"));
        for (const RouterRow& row : serverRows) servers << rowText(row, QStringLiteral("name"));
    } catch (...) {
        // The load's end: no channel or a failed read becomes the list's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return;
    ProfileState next = state_;
    next.isLoading = false;
    if (failure) {
        profile_vm_detail::note(QStringLiteral("[Profile] plans and servers not loaded: ") + *failure);
        next.error = failure;
    } else {
        next.profiles = profiles;
        next.profileNames = names;
        next.servers = servers;
        next.selectedServer = QStringLiteral("all");
    }
    setState(next);
}

QCoro::Task<std::optional<QString>> ProfileViewModel::nameRefusal(QString fullName, std::optional<QString> exceptId,
                                                                  std::optional<QString> keep) {
    const QString candidate = profile_vm_detail::upToLastUnderscore(fullName);
    // An unchanged name passes as it stands; every other part of the profile name goes into scripts and router
    // words without control characters.
    const bool unchanged = keep && !candidate.trimmed().isEmpty() && candidate.trimmed() == keep->trimmed();
    if (const auto control =
            profile_vm_detail::controlCharacterIn(unchanged ? fullName.mid(candidate.size()) : fullName))
        co_return QLatin1Char('"') + *control + QLatin1Char('"') + profile_vm_detail::kPlanNameRule;
    QList<profile_vm_detail::PlanEntry> plans;
    bool read = false;
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        const QStringList count{profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                QStringLiteral("=count-only=")};
        const RouterRows counted = co_await channel->execute(count);
        if (CommandExecutorService::countFrom(counted) != 0) {
            const QStringList rowsWords{profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                        QStringLiteral("=.proplist=.id,name")};
            const RouterRows rows = co_await channel->execute(rowsWords);
            for (const RouterRow& row : rows)
                plans.append(
                    {rowText(row, QStringLiteral(".id")), planDisplayNameOf(rowText(row, QStringLiteral("name")))});
        }
        read = true;
    } catch (...) {
        // An unread list skips the name check; the router refuses a true duplicate.
        profile_vm_detail::note(QStringLiteral("[Profile] plan list for the name check: ") +
                                profile_vm_detail::summaryOf(std::current_exception()));
    }
    if (!read) {
        plans.clear();
        for (const Profile& p : state_.profiles) plans.append({p.id, p.displayName});
    }
    QStringList taken;
    for (const profile_vm_detail::PlanEntry& p : plans)
        if (!exceptId || p.id != *exceptId) taken << p.displayName;
    const std::optional<PlanFormError> error = planNameError(candidate, keep, taken);
    if (!error) co_return std::nullopt;
    switch (*error) {
    case PlanFormError::nameRequired: co_return QStringLiteral("A plan name is required.");
    case PlanFormError::nameTooLong: co_return QStringLiteral("A plan name can be at most 30 characters.");
    case PlanFormError::nameInvalid:
        if (const auto bad = planNameBadCharacter(candidate))
            co_return QLatin1Char('"') + *bad + QLatin1Char('"') + profile_vm_detail::kPlanNameRule;
        co_return QStringLiteral("A plan name can use only letters A-Z, numbers, spaces and . - + ( ) # & ! @ %");
    case PlanFormError::nameTaken: co_return QStringLiteral("There is already a plan called \"%1\".").arg(candidate);
    case PlanFormError::dataLimitNotWhole: break;
    }
    co_return std::nullopt;
}

void ProfileViewModel::setSessionFields(PlanRouterData& data) const {
    const QString name = data.value(QStringLiteral("name")).value_or(QString());
    const PlanSessionTimeouts t = planSessionTimeoutsFor(name);
    data.set(QStringLiteral("keepalive-timeout"), t.keepalive);
    data.set(QStringLiteral("idle-timeout"), t.idle);
    data.set(QStringLiteral("add-mac-cookie"), QStringLiteral("yes"));
    data.set(QStringLiteral("open-status-page"), QStringLiteral("http-login"));
    data.set(QStringLiteral("mac-cookie-timeout"), planMacCookieFor(name).timeout);
}

QCoro::Task<> ProfileViewModel::setSalePushForm(PlanRouterData* data, std::optional<QString> existingId) {
    const std::optional<QString> script = data->value(QStringLiteral("on-login"));
    if (!script || !onLoginVersionOf(*script)) co_return;
    std::optional<bool> flag;
    if (seams_.salePushFlag) {
        try {
            flag = co_await seams_.salePushFlag();
        } catch (...) {
            // An unknown flag keeps the on-login form as it is read below.
            profile_vm_detail::note(QStringLiteral("[Profile] sale tracking flag not known: ") +
                                    profile_vm_detail::summaryOf(std::current_exception()));
            flag.reset();
        }
    }
    if (!flag && existingId) {
        try {
            const std::shared_ptr<CommandExecutorService> channel = router();
            const QStringList words{profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                    QStringLiteral("?.id=") + *existingId};
            const RouterRows rows = co_await channel->execute(words);
            if (!rows.isEmpty()) flag = onLoginSalePushOf(rowText(rows.first(), QStringLiteral("on-login")));
        } catch (...) {
            // An unread form keeps the flag as it was.
            profile_vm_detail::note(QStringLiteral("[Profile] could not read the on-login form of %1: %2")
                                        .arg(*existingId, profile_vm_detail::summaryOf(std::current_exception())));
        }
    }
    data->set(QStringLiteral("on-login"), onLoginWithSalePush(*script, flag.value_or(true), relayAddress()));
}

QCoro::Task<bool> ProfileViewModel::createProfile(PlanRouterData data) {
    QPointer<ProfileViewModel> self(this);
    profile_vm_detail::note(QStringLiteral("[Profile] create: start"));
    setLoading(true);
    setSessionFields(data);
    data.set(QStringLiteral("status-autorefresh"), QStringLiteral("1m"));
    if (!can(ShopPermission::plansManage)) {
        setError(shopPermissionDenied(ShopPermission::plansManage));
        co_return false;
    }
    std::optional<QString> failure;
    try {
        const std::optional<QString> refusal =
            co_await nameRefusal(data.value(QStringLiteral("name")).value_or(QString()), std::nullopt, std::nullopt);
        if (!self) co_return false;
        if (refusal) {
            profile_vm_detail::note(QStringLiteral("[Profile] create refused: ") + *refusal);
            setError(refusal);
            co_return false;
        }
        co_await setSalePushForm(&data, std::nullopt);
        if (!self) co_return false;
        profile_vm_detail::note(QStringLiteral("[Profile] create: keys %1, on-login %2 characters")
                                    .arg(data.keys().join(QLatin1Char(',')))
                                    .arg(data.value(QStringLiteral("on-login")).value_or(QString()).size()));
        QStringList words{profile_vm_detail::kProfileMenu + QStringLiteral("/add")};
        words << data.words();
        const std::shared_ptr<CommandExecutorService> channel = router();
        profile_vm_detail::note(QStringLiteral("[Profile] create: sending"));
        co_await channel->execute(words);
        if (!self) co_return false;
        profile_vm_detail::note(QStringLiteral("[Profile] create: refreshing"));
        co_await loadProfiles();
    } catch (...) {
        // The create's end: its failure becomes the form's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return false;
    if (failure) {
        profile_vm_detail::note(QStringLiteral("[Profile] create failed: ") + *failure);
        setError(failure);
        co_return false;
    }
    setLoading(false);
    profile_vm_detail::note(QStringLiteral("[Profile] create: done"));
    co_return true;
}

QCoro::Task<bool> ProfileViewModel::updateProfile(QString id, PlanRouterData data) {
    QPointer<ProfileViewModel> self(this);
    setLoading(true);
    setSessionFields(data);
    data.set(QStringLiteral("status-autorefresh"), QStringLiteral("1m"));
    if (!can(ShopPermission::plansManage)) {
        setError(shopPermissionDenied(ShopPermission::plansManage));
        co_return false;
    }
    std::optional<QString> keep;
    for (const Profile& p : state_.profiles)
        if (p.id == id) {
            keep = p.displayName;
            break;
        }
    std::optional<QString> failure;
    try {
        const QString name = data.value(QStringLiteral("name")).value_or(QString());
        const std::optional<QString> refusal = co_await nameRefusal(name, id, keep);
        if (!self) co_return false;
        if (refusal) {
            profile_vm_detail::note(QStringLiteral("[Profile] edit refused: ") + *refusal);
            setError(refusal);
            co_return false;
        }
        co_await setSalePushForm(&data, id);
        if (!self) co_return false;
        QStringList words{profile_vm_detail::kProfileMenu + QStringLiteral("/set"), QStringLiteral("=.id=") + id};
        words << data.words();
        const std::shared_ptr<CommandExecutorService> channel = router();
        co_await channel->execute(words);
        if (!self) co_return false;
        if (!name.isEmpty()) co_await restampUnactivatedVouchers(name);
        if (!self) co_return false;
        co_await loadProfiles();
    } catch (...) {
        // The update's end: its failure becomes the form's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return false;
    if (failure) {
        profile_vm_detail::note(QStringLiteral("[Profile] edit failed: ") + *failure);
        setError(failure);
        co_return false;
    }
    setLoading(false);
    co_return true;
}

QCoro::Task<> ProfileViewModel::restampUnactivatedVouchers(QString fullName) {
    const QString name = QLatin1String(kRestampScriptPrefix) + QString::number(clock_.now().toMSecsSinceEpoch());
    std::shared_ptr<CommandExecutorService> channel;
    try {
        channel = router();
        const QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + name,
                              QStringLiteral("=source=") + restampScript(fullName)};
        co_await channel->execute(add);
        const QStringList run{QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name};
        co_await channel->execute(run);
    } catch (...) {
        // The restamp is a courtesy; the plan is saved without it.
        profile_vm_detail::note(QStringLiteral("[Profile] restamp of unactivated vouchers failed: ") +
                                profile_vm_detail::summaryOf(std::current_exception()));
    }
    if (!channel) co_return;
    try {
        const QStringList remove{QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + name};
        co_await channel->execute(remove);
    } catch (...) {
        // A script left behind is removed by the next restamp.
    }
}

PlanDeleteResult ProfileViewModel::refuseDelete(const QString& text) {
    profile_vm_detail::note(QStringLiteral("[Profile] plan delete refused: ") + text);
    setLoading(false);
    return PlanDeleteResult{text, false, std::nullopt};
}

QCoro::Task<> ProfileViewModel::runPlanDeleteScript(std::shared_ptr<CommandExecutorService> channel, QString fullName) {
    // A script left by an interrupted delete of an older build.
    try {
        const QStringList count{QStringLiteral("/system/script/print"),
                                QStringLiteral("?name=") + QLatin1String(kLegacyPlanDeleteScript),
                                QStringLiteral("=count-only=")};
        const RouterRows counted = co_await channel->execute(count);
        if (CommandExecutorService::countFrom(counted) != 0) {
            const QStringList remove{QStringLiteral("/system/script/remove"),
                                     QStringLiteral("=numbers=") + QLatin1String(kLegacyPlanDeleteScript)};
            co_await channel->execute(remove);
        }
    } catch (...) {
        // A script left from before only stays; the delete goes on.
        profile_vm_detail::note(QStringLiteral("[Profile] plan delete script cleanup: ") +
                                profile_vm_detail::summaryOf(std::current_exception()));
    }
    // Each run has a name of its own, so another device's delete never takes it for a leftover.
    const QString name = QLatin1String(kPlanDeleteScriptPrefix) + QString::number(clock_.now().toMSecsSinceEpoch());
    try {
        const QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + name,
                              QStringLiteral("=source=") + planDeleteScript(fullName)};
        co_await channel->execute(add);
        const QStringList run{QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name};
        co_await channel->execute(run);
    } catch (...) {
        // The script's failure is judged by the count read after it.
        profile_vm_detail::note(QStringLiteral("[Profile] plan delete script reported: ") +
                                profile_vm_detail::summaryOf(std::current_exception()));
    }
    try {
        const QStringList remove{QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + name};
        co_await channel->execute(remove);
    } catch (...) {
        // A script left behind is removed by the next delete.
        profile_vm_detail::note(QStringLiteral("[Profile] plan delete script cleanup: ") +
                                profile_vm_detail::summaryOf(std::current_exception()));
    }
}

QCoro::Task<PlanDeleteResult> ProfileViewModel::deletePlanWithVouchers(Profile profile) {
    QPointer<ProfileViewModel> self(this);
    if (!can(ShopPermission::plansManage)) co_return refuseDelete(shopPermissionDenied(ShopPermission::plansManage));
    const QString fullName = profile.fullName.value_or(QString());
    if (fullName.isEmpty()) co_return refuseDelete(QStringLiteral("This plan has no name on the router."));
    if (isRouterDefaultPlan(profile.displayName))
        co_return refuseDelete(QStringLiteral("The router's own \"default\" plan cannot be deleted."));
    const std::optional<qint64> count = co_await planVoucherCount(profile);
    if (!self) co_return PlanDeleteResult{};
    const bool hasVouchers = !count || *count > 0;
    if (hasVouchers && !can(ShopPermission::voucherDelete))
        co_return refuseDelete(shopPermissionDenied(ShopPermission::voucherDelete));
    setLoading(true);
    std::optional<QString> failure;
    std::optional<QString> refusal;
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        if (hasVouchers) co_await runPlanDeleteScript(channel, fullName);
        std::optional<qint64> left = 0;
        if (hasVouchers) left = co_await planVoucherCount(profile);
        if (!self) co_return PlanDeleteResult{};
        if (!left) {
            refusal = QStringLiteral("Could not confirm that the vouchers on this plan are gone, so the plan was kept. "
                                     "Try again.");
        } else if (*left > 0) {
            refusal = QStringLiteral("%1 voucher(s) on this plan are still on the router, so the plan was kept. Try "
                                     "again in a minute.")
                          .arg(*left);
        } else {
            try {
                const QStringList remove{profile_vm_detail::kProfileMenu + QStringLiteral("/remove"),
                                         QStringLiteral("=.id=") + profile.id};
                co_await channel->execute(remove);
            } catch (...) {
                // The removal is judged by the count read after it.
                profile_vm_detail::note(QStringLiteral("[Profile] plan remove reported: ") +
                                        profile_vm_detail::summaryOf(std::current_exception()));
            }
            const QStringList presence{profile_vm_detail::kProfileMenu + QStringLiteral("/print"),
                                       QStringLiteral("?name=") + fullName, QStringLiteral("=count-only=")};
            const RouterRows counted = co_await channel->execute(presence);
            const std::optional<qint64> still = CommandExecutorService::countFrom(counted);
            if (!still)
                refusal = QStringLiteral("The router did not confirm the plan is gone. Refresh the list.");
            else if (*still != 0)
                refusal = QStringLiteral("The router kept the plan. Try deleting it again.");
        }
    } catch (...) {
        // The delete's end: its failure becomes the result's text.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return PlanDeleteResult{};
    if (failure) co_return refuseDelete(QStringLiteral("Could not delete the plan: ") + *failure);
    if (refusal) co_return refuseDelete(*refusal);
    ProfileState next = state_;
    next.profiles.removeIf([&](const Profile& p) { return p.id == profile.id; });
    next.isLoading = false;
    next.error.reset();
    setState(next);
    co_return PlanDeleteResult{std::nullopt, true, count};
}

QCoro::Task<std::optional<qint64>> ProfileViewModel::planVoucherCount(Profile profile) {
    const QString fullName = profile.fullName.value_or(QString());
    if (fullName.isEmpty()) co_return std::nullopt;
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?profile=") + fullName,
                                QStringLiteral("=count-only=")};
        const RouterRows rows = co_await channel->execute(words);
        co_return CommandExecutorService::countFrom(rows);
    } catch (...) {
        // An unread count is none; the caller shows the plan without it.
        profile_vm_detail::note(QStringLiteral("[Profile] voucher count for %1 failed: %2")
                                    .arg(fullName, profile_vm_detail::summaryOf(std::current_exception())));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> ProfileViewModel::unusedCountFor(QString displayName) {
    const std::optional<QString> fullName = fullNameOf(displayName);
    if (!fullName || fullName->isEmpty()) co_return std::nullopt;
    try {
        const std::shared_ptr<CommandExecutorService> channel = router();
        const QStringList words{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?comment=new"),
                                QStringLiteral("?profile=") + *fullName, QStringLiteral("=count-only=")};
        const RouterRows rows = co_await channel->execute(words);
        co_return CommandExecutorService::countFrom(rows);
    } catch (...) {
        // An unread count is none; the caller shows the plan without it.
        profile_vm_detail::note(QStringLiteral("Unused count for %1 not read: %2")
                                    .arg(displayName, profile_vm_detail::summaryOf(std::current_exception())));
    }
    co_return std::nullopt;
}

std::optional<QString> ProfileViewModel::fullNameOf(const QString& displayName) const {
    for (const Profile& p : state_.profiles)
        if (p.displayName == displayName) return p.fullName;
    return std::nullopt;
}

QCoro::Task<> ProfileViewModel::selectProfile(QString displayName) {
    if (state_.selectedName == displayName) co_return;
    ProfileState next = state_;
    next.selectedName = displayName;
    setState(next);
}

void ProfileViewModel::selectServer(std::optional<QString> name) {
    ProfileState next = state_;
    next.selectedServer = std::move(name);
    setState(next);
}

void ProfileViewModel::select(std::optional<Profile> profile) {
    ProfileState next = state_;
    next.selected = std::move(profile);
    setState(next);
}

void ProfileViewModel::setLoading(bool loading) {
    ProfileState next = state_;
    next.isLoading = loading;
    setState(next);
}

void ProfileViewModel::setError(std::optional<QString> text) {
    ProfileState next = state_;
    next.error = std::move(text);
    next.isLoading = false;
    setState(next);
}

QString ProfileViewModel::routerOsString(const QString& text) { return rosEscape(text); }

QString ProfileViewModel::restampScript(const QString& fullName) { return planRestampScript(fullName); }

QString ProfileViewModel::planDeleteScript(const QString& fullName) { return qm::planDeleteScript(fullName); }

} // namespace qm
