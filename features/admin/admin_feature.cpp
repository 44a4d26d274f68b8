/*
 * Registers the member administration with the app: a panel, a page, two openers for the member's
 * own credit and a hook that refreshes the sale flag. They share one view model, made at first
 * need and owned through an entry that is a child of the session object, so another session object
 * gets another view model. The registered functions keep the entries pointer and look the view
 * model up when they run, rather than holding on to one that may be gone.
 */
#include "features/admin/admin_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "features/admin/service/auth_admin_session.h"
#include "features/admin/service/cloud_staff_password_gateway.h"
#include "features/admin/view_desktop/admin_screen_hooks.h"
#include "features/admin/view_desktop/admin_users_desktop_view.h"
#include "features/admin/view_desktop/voucher_credit_dialog.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "features/auth/api/member_session.h"
#include "features/admin/service/router_plan_names.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

namespace qm::admin_feature {

namespace {

// Owns the members service and its parts; a child of the session, gone with it.
class AdminUsersEntry final : public QObject {
public:
    AdminUsersEntry(MemberSession& auth, cloud::Cloud& cloud)
        : QObject(&auth), session_(auth), credit_(VoucherCreditService(cloud.documents(), cloud.accounts())),
          passwords_(cloud) {
        // The sale tracking reader keeps this pointer, so the cloud's document store must outlive
        // the view model.
        cloud::DocumentStore* docs = &cloud.documents();
        AdminUsersViewModel::Deps deps{cloud.documents(),
                                       cloud.accounts(),
                                       cloud.functions(),
                                       session_,
                                       credit_,
                                       passwords_,
                                       [docs](QString routerId) { return readSaleTracking(*docs, routerId); }};
        vm_ = std::make_unique<AdminUsersViewModel>(deps);
        // With the view model as the connection's context, the connection ends when it is
        // destroyed, and the raw pointer in the lambda is not used after that.
        connect(&auth, &MemberSession::changed, vm_.get(),
                [vm = vm_.get()] { detach(vm->initialize(), QStringLiteral("AdminUsersViewModel")); });
        // The signal tells only of later changes, so the first load is started here. A constructor
        // cannot await it, hence the detached task.
        detach(vm_->initialize(), QStringLiteral("AdminUsersViewModel"));
    }
    AdminUsersViewModel& vm() { return *vm_; }

private:
    // The view model is built from these three members and so is declared after them: members are
    // destroyed in reverse order, and it goes first.
    AuthAdminSession session_;
    LedgerCreditWriter credit_;
    CloudStaffPasswordGateway passwords_;
    std::unique_ptr<AdminUsersViewModel> vm_;
};

// The members entry of the session it was made for (made again for another one).
struct AdminUsersHolder {
    AppServices app;
    // Turns null when the session is deleted and takes its child entry with it.
    QPointer<AdminUsersEntry> entry;
};

// Made once per session; runs `initialize` at once and again whenever the session changes.
AdminUsersViewModel& adminUsersViewModel(FeatureEntries& e) {
    MemberSession& auth = e.get<MemberSession>();
    AdminUsersHolder& holder = e.get<AdminUsersHolder>();
    QPointer<AdminUsersEntry>& entry = holder.entry;
    // The entry's parent tells which session it was made for. An entry of another session is not
    // deleted here; it stays with that session, its owner.
    if (!entry || entry->parent() != &auth) entry = new AdminUsersEntry(auth, holder.app.cloud());
    return entry->vm();
}

// The hooks keep raw pointers to the entries and the session, so both must outlive the view that
// uses them.
AdminScreenHooks adminScreenHooks(FeatureEntries* e, std::function<void(QString)> goTo) {
    MemberSession* auth = &e->get<MemberSession>();
    AdminScreenHooks hooks;
    // Asked at each call, so a right gained or lost while the view is open counts at once.
    hooks.canManageAccounts = [auth] { return auth->can(QStringLiteral("accounts.manage")); };
    hooks.openPlanAccess = [e, auth](std::function<QSet<QString>(QString)> blockedFor) {
        // The stored router is read when the editor is opened, not when the hooks are made, so a
        // router chosen in between is the one used.
        const auto [id, name] = AuthAdminSession::storedRouter(auth->devicePrefs());
        // The reader may be called after the selected router object has gone; it then gives no
        // router instead of using a dead pointer.
        QPointer<SelectedRouter> guard(e->find<SelectedRouter>());
        PlanAccessEditor::PlanReader reader = routerPlanNamesOf(
            [guard]() -> std::optional<BoundRouter> { return guard ? guard->bind() : std::nullopt; }, id);
        return PlanAccessEditor::openFor(id, name, blockedFor, reader);
    };
    hooks.logout = [auth]() { return auth->logout(); };
    hooks.goTo = std::move(goTo);
    return hooks;
}

// The member's own voucher credit, shown but not editable.
QCoro::Task<> openOwnCredit(FeatureEntries* e, QWidget* context, bool sheet) {
    const auto& user = e->get<MemberSession>().user();
    // With no user signed in, nothing is opened.
    if (!user) co_return;
    // A copy of the credit as it stands on opening; the dialog is not handed the live value.
    const std::optional<qint64> credit = e->get<AdminUsersHolder>().app.scopes->voucherCredit.credit;
    if (sheet)
        co_await showVoucherCreditSheet(context, credit, false, user->uid, user->name, &adminUsersViewModel(*e), false);
    else
        co_await showVoucherCreditDialogDesktop(context, credit, false, user->uid, user->name, &adminUsersViewModel(*e),
                                                false);
}

QCoro::Task<> refreshSaleFlag(FeatureEntries* e) {
    // Asking for the view model would create it and start its first load, so one that has not been
    // made yet is left alone.
    if (!e->isMade || !e->isMade(QStringLiteral("AdminUsersViewModel"))) co_return;
    co_await adminUsersViewModel(*e).refreshSaleTracking();
}

} // namespace

void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    // Copied, as the panel and page functions run later and must not depend on `ctx`.
    const FeatureRoutes routes = ctx.routes;
    // The holder starts with the app services and no entry; the first call of adminUsersViewModel
    // fills that in.
    e->own<AdminUsersHolder>({}, [app = ctx.app] {
        auto holder = std::make_unique<AdminUsersHolder>();
        holder->app = app;
        return holder;
    });
    // Lent and not owned: the view model belongs to the session's entry and goes with it.
    e->lend<AdminUsersViewModel>([e] { return &adminUsersViewModel(*e); });
    ctx.addPanel(QStringLiteral("userAccounts"), [e, routes] {
        return new AdminUsersDesktopView(adminUsersViewModel(*e), adminScreenHooks(e, routes.go));
    });
    // The settings hub's "User Accounts" row: the same members panel as a page.
    ctx.addPage(QStringLiteral("/admin-users"), [e, routes](const QVariantMap&) -> QWidget* {
        return new AdminUsersDesktopView(adminUsersViewModel(*e), adminScreenHooks(e, routes.go));
    });
    // The two openers differ only in the flag that picks the dialog or the sheet.
    e->provide<seams::OpenOver>(seams::kOwnCreditDialog,
                                [e](QWidget* context) { return openOwnCredit(e, context, false); });
    e->provide<seams::OpenOver>(seams::kOwnCreditSheet,
                                [e](QWidget* context) { return openOwnCredit(e, context, true); });
    e->provideEach<seams::RefreshSaleFlag>(seams::kRefreshSaleFlag, QStringLiteral("members"),
                                           [e] { return refreshSaleFlag(e); });
}

} // namespace qm::admin_feature
