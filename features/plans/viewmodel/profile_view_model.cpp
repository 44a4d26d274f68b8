#include "features/plans/viewmodel/profile_view_model.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/router_error_text.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/plans/plan_scripts.h"
#include "core/scripts/plans/plan_session.h"
#include "core/services/relay/relay_settings.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/services/router/router_channel.h"
#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "core/utils/routeros_quote.h"
#include "features/plans/plans_log.h"
#include "features/router/api/plan_sale_form.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace qm {

namespace profile_vm_detail {
namespace {

const QString kPlanNameRule =
    QStringLiteral(" cannot be used in a plan name. Use letters A-Z, numbers, spaces and . - + ( ) # & ! @ %");

// A router's failure in its short form (the trap's message, not the dump).
QString summaryOf(const std::exception_ptr& e) { return routerErrorSummary(failureText(e)); }
QString summaryOf(const Failure& f) { return routerErrorSummary(f.text); }

// Throws a failed outcome's failure as it came (its kind kept).
void throwIfFailed(const Failure& f) { throw AppException(f.text, f.kind); }

void note(const QString& line) { qCDebug(lcPlans).noquote() << line; }

// Whether a profile row holds every property of a plan's data, each as the router prints it.
bool holdsPlanData(RouterRow row, const PlanRouterData& data) {
    static const QStringList durations{QStringLiteral("keepalive-timeout"), QStringLiteral("idle-timeout"),
                                       QStringLiteral("mac-cookie-timeout"), QStringLiteral("status-autorefresh")};
    const QString onLogin = QStringLiteral("on-login");
    if (row.contains(onLogin))
        row.insert(onLogin, rowText(row, onLogin).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    for (const auto& [key, value] : data.entries()) {
        const PlanFieldRead read = durations.contains(key)                  ? PlanFieldRead::duration
                                   : key == QLatin1String("add-mac-cookie") ? PlanFieldRead::yes
                                                                            : PlanFieldRead::exact;
        if (!PlanSessionField{key, value.trimmed(), read, false}.readsBackFrom(row)) return false;
    }
    return true;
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

// The refusal of a change built from a plan listed on `listedOn` when the plans
// are now `current`'s: none when they match, or when `listedOn` is empty.
std::optional<QString> stalePlanRefusal(const QString& listedOn, const std::optional<BoundRouter>& current,
                                        const std::optional<BoundRouter>& left) {
    if (listedOn.isEmpty() || (current && current->holds(listedOn) && current->isCurrent())) return std::nullopt;
    if (current && current->holds(listedOn)) return current->switchedText();
    if (left && left->holds(listedOn)) return left->switchedText();
    return routerSwitchedText(listedOn);
}

// The plans over the app's selection, the plans' sale form and the member's standing.
PlanServiceSeams appSeams(SelectedRouter& selection, PlanSaleForm& saleForm, const MembershipScopes& scopes) {
    PlanServiceSeams seams;
    seams.router = [s = QPointer<SelectedRouter>(&selection)]() -> std::optional<BoundRouter> {
        return s ? s->bind() : std::nullopt;
    };
    seams.selection = &selection;
    seams.salePushFlag = [s = QPointer<SelectedRouter>(&selection),
                          form = &saleForm]() -> QCoro::Task<std::optional<bool>> {
        if (!s) return []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }();
        return form->salePushFlag();
    };
    seams.can = [s = &scopes](ShopPermission p) { return s->can(p); };
    return seams;
}

} // namespace
} // namespace profile_vm_detail

ProfileViewModel::ProfileViewModel(PlanServiceSeams seams, QObject* parent)
    : PlanChoice(parent), seams_(std::move(seams)), clock_(seams_.clock ? *seams_.clock : Clock::system()) {
    if (seams_.selection) connect(seams_.selection, &SelectedRouter::switched, this, &ProfileViewModel::resetForSwitch);
    // A switch read before the new router was open found none: its plans are read once it is.
    onRouterOpened(seams_.selection, this, [this] {
        if ((router_ && router_->isCurrent()) || (reading_ && reading_->isCurrent())) return;
        detach(loadProfilesAndServers(), QStringLiteral("Plans"));
    });
}

ProfileViewModel::ProfileViewModel(SelectedRouter& selection, PlanSaleForm& saleForm, const MembershipScopes& scopes,
                                   QObject* parent)
    : ProfileViewModel(profile_vm_detail::appSeams(selection, saleForm, scopes), parent) {}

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

PlanRouterService ProfileViewModel::freshService() const {
    std::optional<BoundRouter> bound = seams_.router ? seams_.router() : std::nullopt;
    if (!bound) throw AppException(QStringLiteral("No router is selected."));
    return PlanRouterService(std::move(*bound));
}

PlanRouterService ProfileViewModel::plansService() const {
    if (router_) return PlanRouterService(*router_);
    return freshService();
}

void ProfileViewModel::resetForSwitch() {
    left_ = router_;
    // The old handle stays until the new router's plans are read: a change built from the old
    // plans meanwhile is refused, never sent to the new router.
    setState(ProfileState{});
    detach(loadProfilesAndServers(), QStringLiteral("Plans"));
}

QCoro::Task<> ProfileViewModel::loadProfiles() {
    QPointer<ProfileViewModel> self(this);
    ProfileState loading = state_;
    loading.isLoading = true;
    setState(loading);
    std::optional<QString> failure;
    QList<Profile> profiles;
    std::optional<BoundRouter> from;
    try {
        const PlanRouterService service = freshService();
        from = service.router();
        const Outcome<QList<Profile>> read = co_await service.readPlans();
        if (read)
            profiles = read.value();
        else
            failure = profile_vm_detail::summaryOf(read.failure());
    } catch (...) {
        // The load's end: no router becomes the list's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return;
    // What a router left behind answers is not this screen's any more.
    if (from && !from->isCurrent()) co_return;
    ProfileState next = state_;
    next.isLoading = false;
    if (failure) {
        profile_vm_detail::note(QStringLiteral("[Profile] plans not loaded: ") + *failure);
        next.error = failure;
    } else {
        router_ = from;
        next.profiles = profiles;
        next.error.reset();
    }
    setState(next);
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
    // Without a router the lists are empty.
    const std::optional<BoundRouter> from = seams_.router ? seams_.router() : std::nullopt;
    reading_ = from;
    // The read's end, on every way out: no read of the plans runs any more.
    struct ReadEnd {
        QPointer<ProfileViewModel> vm;
        quint64 serial;
        ~ReadEnd() {
            if (vm && vm->readSerial_ == serial) vm->reading_.reset();
        }
    };
    const ReadEnd end{self, ++readSerial_};
    if (from) {
        const PlanRouterService service(*from);
        const Outcome<QList<Profile>> plans = co_await service.readPickerPlans();
        if (!self) co_return;
        // What a router left behind answers is not this screen's any more.
        if (!from->isCurrent()) co_return;
        if (plans) {
            for (const Profile& p : plans.value()) {
                if (!isRouterDefaultPlan(p.displayName)) names << p.displayName;
                profiles << p;
            }
            const Outcome<QStringList> read = co_await service.readServerNames();
            if (!self) co_return;
            if (!from->isCurrent()) co_return;
            if (read)
                servers << read.value();
            else
                failure = profile_vm_detail::summaryOf(read.failure());
        } else {
            failure = profile_vm_detail::summaryOf(plans.failure());
        }
    }
    ProfileState next = state_;
    next.isLoading = false;
    if (failure) {
        profile_vm_detail::note(QStringLiteral("[Profile] plans and servers not loaded: ") + *failure);
        next.error = failure;
    } else {
        router_ = from;
        next.profiles = profiles;
        next.profileNames = names;
        next.servers = servers;
        next.selectedServer = QStringLiteral("all");
    }
    setState(next);
}

QCoro::Task<std::optional<QString>> ProfileViewModel::nameRefusal(PlanRouterService service, QString fullName,
                                                                  std::optional<QString> exceptId,
                                                                  std::optional<QString> keep) {
    const QString candidate = profile_vm_detail::upToLastUnderscore(fullName);
    // An unchanged name passes as it stands; every other part of the profile name goes into scripts and router
    // words without control characters.
    const bool unchanged = keep && !candidate.trimmed().isEmpty() && candidate.trimmed() == keep->trimmed();
    if (const auto control =
            profile_vm_detail::controlCharacterIn(unchanged ? fullName.mid(candidate.size()) : fullName))
        co_return QLatin1Char('"') + *control + QLatin1Char('"') + profile_vm_detail::kPlanNameRule;
    QList<PlanIdName> plans;
    const Outcome<QList<PlanIdName>> read = co_await service.readPlanNames();
    // A switch stops the change; another unread list skips the name check, the router refusing a true duplicate.
    if (!read && read.failure().kind == FailureKind::routerSwitched) profile_vm_detail::throwIfFailed(read.failure());
    if (read) {
        plans = read.value();
    } else {
        profile_vm_detail::note(QStringLiteral("[Profile] plan list for the name check: ") +
                                profile_vm_detail::summaryOf(read.failure()));
        for (const Profile& p : state_.profiles) plans.append({p.id, p.displayName});
    }
    QStringList taken;
    for (const PlanIdName& p : plans)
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

QCoro::Task<> ProfileViewModel::setSalePushForm(PlanRouterService service, PlanRouterData* data,
                                                std::optional<QString> existingId) {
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
        const Outcome<std::optional<QString>> form = co_await service.readOnLogin(*existingId);
        if (form && form.value()) {
            flag = onLoginSalePushOf(*form.value());
        } else if (!form) {
            // A switch stops the change; another unread form keeps the flag as it was.
            if (form.failure().kind == FailureKind::routerSwitched) profile_vm_detail::throwIfFailed(form.failure());
            profile_vm_detail::note(QStringLiteral("[Profile] could not read the on-login form of %1: %2")
                                        .arg(*existingId, profile_vm_detail::summaryOf(form.failure())));
        }
    }
    data->set(QStringLiteral("on-login"), onLoginWithSalePush(*script, flag.value_or(true), relayAddress()));
}

bool ProfileViewModel::beginWrite(PlanRouterData& data) {
    setLoading(true);
    setSessionFields(data);
    data.set(QStringLiteral("status-autorefresh"), QStringLiteral("1m"));
    if (can(ShopPermission::plansManage)) return true;
    setError(shopPermissionDenied(ShopPermission::plansManage));
    return false;
}

bool ProfileViewModel::refusedWith(const std::optional<QString>& refusal, const QString& line) {
    if (!refusal) return false;
    profile_vm_detail::note(line + *refusal);
    setError(refusal);
    return true;
}

bool ProfileViewModel::endWrite(const std::optional<QString>& failure, const QString& line) {
    if (!failure) {
        setLoading(false);
        return true;
    }
    profile_vm_detail::note(line + *failure);
    setError(failure);
    return false;
}

QCoro::Task<bool> ProfileViewModel::createProfile(PlanRouterData data, QString listedOn) {
    QPointer<ProfileViewModel> self(this);
    profile_vm_detail::note(QStringLiteral("[Profile] create: start"));
    if (const std::optional<QString> stale = profile_vm_detail::stalePlanRefusal(listedOn, router_, left_)) {
        setError(stale);
        co_return false;
    }
    if (!beginWrite(data)) co_return false;
    std::optional<QString> failure;
    try {
        // The plan joins the list it was checked against, on that list's router.
        const PlanRouterService service = plansService();
        const std::optional<QString> refusal = co_await nameRefusal(
            service, data.value(QStringLiteral("name")).value_or(QString()), std::nullopt, std::nullopt);
        if (!self) co_return false;
        if (refusedWith(refusal, QStringLiteral("[Profile] create refused: "))) co_return false;
        co_await setSalePushForm(service, &data, std::nullopt);
        if (!self) co_return false;
        profile_vm_detail::note(QStringLiteral("[Profile] create: keys %1, on-login %2 characters")
                                    .arg(data.keys().join(QLatin1Char(',')))
                                    .arg(data.value(QStringLiteral("on-login")).value_or(QString()).size()));
        profile_vm_detail::note(QStringLiteral("[Profile] create: sending"));
        const Outcome<void> added = co_await service.addPlan(data.words());
        if (!self) co_return false;
        if (!added) {
            // A reply lost or late: the router says whether the plan is there before the shop is told.
            bool there = false;
            if (writeMayHaveLanded(added.failure()) && service.router().isCurrent()) {
                const QString fullName = data.value(QStringLiteral("name")).value_or(QString());
                const Outcome<std::optional<qint64>> count = co_await service.countPlansNamed(fullName);
                if (!self) co_return false;
                there = count && count.value().value_or(0) > 0;
            }
            if (!there) profile_vm_detail::throwIfFailed(added.failure());
            profile_vm_detail::note(QStringLiteral("[Profile] create: the reply was lost; the plan is on the router"));
        }
        profile_vm_detail::note(QStringLiteral("[Profile] create: refreshing"));
        if (service.router().isCurrent()) co_await loadProfiles();
    } catch (...) {
        // The create's end: its failure becomes the form's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return false;
    if (!endWrite(failure, QStringLiteral("[Profile] create failed: "))) co_return false;
    profile_vm_detail::note(QStringLiteral("[Profile] create: done"));
    co_return true;
}

QCoro::Task<bool> ProfileViewModel::updateProfile(QString id, PlanRouterData data, QString listedOn,
                                                  std::optional<Profile> opened) {
    QPointer<ProfileViewModel> self(this);
    if (const std::optional<QString> stale = profile_vm_detail::stalePlanRefusal(listedOn, router_, left_)) {
        setError(stale);
        co_return false;
    }
    if (!beginWrite(data)) co_return false;
    // What the form was opened on; the plan as listed when the caller does not say.
    if (!opened || opened->id != id) {
        opened.reset();
        for (const Profile& p : state_.profiles)
            if (p.id == id) {
                opened = p;
                break;
            }
    }
    const std::optional<QString> keep = opened ? std::optional<QString>(opened->displayName) : std::nullopt;
    std::optional<QString> failure;
    try {
        // The plan is changed on the router its id was read from.
        const PlanRouterService service = plansService();
        const QString name = data.value(QStringLiteral("name")).value_or(QString());
        const std::optional<QString> refusal = co_await nameRefusal(service, name, id, keep);
        if (!self) co_return false;
        if (refusedWith(refusal, QStringLiteral("[Profile] edit refused: "))) co_return false;
        co_await setSalePushForm(service, &data, id);
        if (!self) co_return false;
        // Written only over the plan the form was opened on: a change made meanwhile on another device stays.
        const Profile over = opened.value_or(Profile{id, QString(), std::nullopt, std::nullopt, std::nullopt});
        std::function<bool(const RouterRow&)> holds = [data](const RouterRow& row) {
            return profile_vm_detail::holdsPlanData(row, data);
        };
        const Outcome<GuardedSetEnd> set = co_await service.setPlanOver(over, data, std::move(holds));
        if (!self) co_return false;
        if (!set) profile_vm_detail::throwIfFailed(set.failure());
        if (set.value() != GuardedSetEnd::written) {
            const auto& l10n = AppLocalizations::current();
            const QString text =
                l10n.text(set.value() == GuardedSetEnd::gone ? "plansRemovedElsewhere" : "plansChangedElsewhere");
            // The list shows the plan as the router holds it now.
            if (service.router().isCurrent()) co_await loadProfiles();
            if (!self) co_return false;
            refusedWith(text, QStringLiteral("[Profile] edit refused: "));
            co_return false;
        }
        if (!name.isEmpty()) co_await restampUnactivatedVouchers(service, name);
        if (!self) co_return false;
        // The plan is saved; a switch before the restamp leaves its unused vouchers as they were.
        if (!service.router().isCurrent())
            throw AppException(service.router().switchedText() +
                                   QStringLiteral(" The plan was saved there; its unused vouchers were not restamped."),
                               FailureKind::routerSwitched);
        co_await loadProfiles();
    } catch (...) {
        // The update's end: its failure becomes the form's error.
        failure = profile_vm_detail::summaryOf(std::current_exception());
    }
    if (!self) co_return false;
    if (!endWrite(failure, QStringLiteral("[Profile] edit failed: "))) co_return false;
    co_return true;
}

QCoro::Task<> ProfileViewModel::restampUnactivatedVouchers(PlanRouterService service, QString fullName) {
    const QString name = QLatin1String(kRestampScriptPrefix) + QString::number(clock_.now().toMSecsSinceEpoch());
    // The restamp is a courtesy; the plan is saved without it.
    if (const Outcome<void> ran = co_await service.runScript(name, restampScript(fullName)); !ran)
        profile_vm_detail::note(QStringLiteral("[Profile] restamp of unactivated vouchers failed: ") +
                                profile_vm_detail::summaryOf(ran.failure()));
}

PlanDeleteResult ProfileViewModel::refuseDelete(const QString& text) {
    profile_vm_detail::note(QStringLiteral("[Profile] plan delete refused: ") + text);
    setLoading(false);
    return PlanDeleteResult{text, false, std::nullopt};
}

QCoro::Task<> ProfileViewModel::runPlanDeleteScript(PlanRouterService service, QString fullName) {
    // A script left by an interrupted delete of an older build; it only stays when it cannot be removed.
    if (const Outcome<void> left = co_await service.removeLeftoverScript(QLatin1String(kLegacyPlanDeleteScript)); !left)
        profile_vm_detail::note(QStringLiteral("[Profile] plan delete script cleanup: ") +
                                profile_vm_detail::summaryOf(left.failure()));
    // Each run has a name of its own, so another device's delete never takes it for a leftover.
    const QString name = QLatin1String(kPlanDeleteScriptPrefix) + QString::number(clock_.now().toMSecsSinceEpoch());
    // The script's failure is judged by the count read after it.
    if (const Outcome<void> ran = co_await service.runScript(name, planDeleteScript(fullName)); !ran)
        profile_vm_detail::note(QStringLiteral("[Profile] plan delete script reported: ") +
                                profile_vm_detail::summaryOf(ran.failure()));
}

QCoro::Task<PlanDeleteResult> ProfileViewModel::deletePlanWithVouchers(Profile profile, QString listedOn) {
    QPointer<ProfileViewModel> self(this);
    if (const std::optional<QString> stale = profile_vm_detail::stalePlanRefusal(listedOn, router_, left_))
        co_return refuseDelete(*stale);
    if (!can(ShopPermission::plansManage)) co_return refuseDelete(shopPermissionDenied(ShopPermission::plansManage));
    const QString fullName = profile.fullName.value_or(QString());
    if (fullName.isEmpty()) co_return refuseDelete(QStringLiteral("This plan has no name on the router."));
    if (isRouterDefaultPlan(profile.displayName))
        co_return refuseDelete(QStringLiteral("The router's own \"default\" plan cannot be deleted."));
    std::optional<PlanRouterService> service;
    try {
        // The plan goes from the router its list was read from.
        service = plansService();
    } catch (...) {
        // No router: the delete's end.
        co_return refuseDelete(QStringLiteral("Could not delete the plan: ") +
                               profile_vm_detail::summaryOf(std::current_exception()));
    }
    const BoundRouter router = service->router();
    const std::optional<qint64> count = co_await countOn(*service, fullName, false);
    if (!self) co_return PlanDeleteResult{};
    if (!router.isCurrent()) co_return refuseDelete(router.switchedText());
    const bool hasVouchers = !count || *count > 0;
    if (hasVouchers && !can(ShopPermission::voucherDelete))
        co_return refuseDelete(shopPermissionDenied(ShopPermission::voucherDelete));
    setLoading(true);
    std::optional<QString> refusal;
    if (hasVouchers) co_await runPlanDeleteScript(*service, fullName);
    std::optional<qint64> left = 0;
    if (hasVouchers) left = co_await countOn(*service, fullName, false);
    if (!self) co_return PlanDeleteResult{};
    if (!router.isCurrent()) {
        // Stopped before the plan's removal: the plan stays; the script may have deleted vouchers.
        refusal = router.switchedText() +
                  (hasVouchers ? QStringLiteral(" The plan was kept there; some of its vouchers may be deleted.")
                               : QStringLiteral(" The plan was kept there."));
    } else if (!left) {
        refusal = QStringLiteral("Could not confirm that the vouchers on this plan are gone, so the plan was kept. "
                                 "Try again.");
    } else if (*left > 0) {
        refusal = QStringLiteral("%1 voucher(s) on this plan are still on the router, so the plan was kept. Try "
                                 "again in a minute.")
                      .arg(*left);
    } else {
        // The removal is judged by the count read after it.
        if (const Outcome<void> removed = co_await service->removePlan(profile.id); !removed)
            profile_vm_detail::note(QStringLiteral("[Profile] plan remove reported: ") +
                                    profile_vm_detail::summaryOf(removed.failure()));
        const Outcome<std::optional<qint64>> still = co_await service->countPlansNamed(fullName);
        if (!self) co_return PlanDeleteResult{};
        if (!still && still.failure().kind == FailureKind::routerSwitched)
            refusal = router.switchedText() +
                      QStringLiteral(" The plan's vouchers were deleted there; the plan's removal was not confirmed.");
        else if (!still)
            co_return refuseDelete(QStringLiteral("Could not delete the plan: ") +
                                   profile_vm_detail::summaryOf(still.failure()));
        else if (!still.value())
            refusal = QStringLiteral("The router did not confirm the plan is gone. Refresh the list.");
        else if (*still.value() != 0)
            refusal = QStringLiteral("The router kept the plan. Try deleting it again.");
    }
    if (refusal) co_return refuseDelete(*refusal);
    // Another router's plans are listed by now: its plan of the same id stays, and its read owns the busy line.
    if (!router.isCurrent()) co_return PlanDeleteResult{std::nullopt, true, count};
    ProfileState next = state_;
    next.profiles.removeIf([&](const Profile& p) { return p.id == profile.id; });
    next.isLoading = false;
    next.error.reset();
    setState(next);
    co_return PlanDeleteResult{std::nullopt, true, count};
}

QCoro::Task<std::optional<qint64>> ProfileViewModel::countOn(PlanRouterService service, QString fullName,
                                                             bool unusedOnly) {
    const Outcome<std::optional<qint64>> counted = co_await service.countVouchers(fullName, unusedOnly);
    if (counted) co_return counted.value();
    // An unread count is none; the caller shows the plan without it.
    profile_vm_detail::note(QStringLiteral("[Profile] voucher count for %1 failed: %2")
                                .arg(fullName, profile_vm_detail::summaryOf(counted.failure())));
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> ProfileViewModel::planVoucherCount(Profile profile) {
    const QString fullName = profile.fullName.value_or(QString());
    if (fullName.isEmpty()) co_return std::nullopt;
    try {
        co_return co_await countOn(plansService(), fullName, false);
    } catch (...) {
        // No router: the count is none.
        profile_vm_detail::note(QStringLiteral("[Profile] voucher count for %1 failed: %2")
                                    .arg(fullName, profile_vm_detail::summaryOf(std::current_exception())));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> ProfileViewModel::unusedCountFor(QString displayName) {
    const std::optional<QString> fullName = fullNameOf(displayName);
    if (!fullName || fullName->isEmpty()) co_return std::nullopt;
    try {
        co_return co_await countOn(plansService(), *fullName, true);
    } catch (...) {
        // No router: the count is none.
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
