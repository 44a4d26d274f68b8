#include "app/registry/admin_users_entry.h"

#include "app/registry/app_registry.h"
#include "core/utils/async.h"
#include "features/admin/service/auth_admin_session.h"
#include "features/admin/service/cloud_staff_password_gateway.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "features/router/viewmodel/router_view_model.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

namespace qm {

namespace admin_users_entry_detail {
namespace {

// Owns the members service and its parts; a child of the session, gone with it.
class AdminUsersEntry final : public QObject {
public:
    AdminUsersEntry(AuthViewModel& auth, cloud::Cloud& cloud)
        : QObject(&auth), session_(auth), credit_(VoucherCreditService(cloud.documents(), cloud.accounts())),
          passwords_(cloud) {
        cloud::DocumentStore* docs = &cloud.documents();
        AdminUsersViewModel::Deps deps{cloud.documents(),
                                       cloud.accounts(),
                                       cloud.functions(),
                                       session_,
                                       credit_,
                                       passwords_,
                                       [docs](QString routerId) { return readSaleTracking(*docs, routerId); }};
        vm_ = std::make_unique<AdminUsersViewModel>(deps);
        connect(&auth, &AuthViewModel::changed, vm_.get(),
                [vm = vm_.get()] { detach(vm->initialize(), QStringLiteral("AdminUsersViewModel")); });
        detach(vm_->initialize(), QStringLiteral("AdminUsersViewModel"));
    }
    AdminUsersViewModel& vm() { return *vm_; }

private:
    AuthAdminSession session_;
    LedgerCreditWriter credit_;
    CloudStaffPasswordGateway passwords_;
    std::unique_ptr<AdminUsersViewModel> vm_;
};

QPointer<AdminUsersEntry>& entry() {
    static QPointer<AdminUsersEntry> e;
    return e;
}

} // namespace
} // namespace admin_users_entry_detail

using namespace admin_users_entry_detail;

AdminUsersViewModel& adminUsersViewModel(AppRegistry& registry) {
    AuthViewModel& auth = registry.authViewModel();
    if (!entry() || entry()->parent() != &auth) entry() = new AdminUsersEntry(auth, cloud::Cloud::instance());
    return entry()->vm();
}

AdminScreenHooks adminScreenHooks(AppRegistry& registry, std::function<void(QString)> goTo) {
    AuthViewModel* auth = &registry.authViewModel();
    AppRegistry* r = &registry;
    AdminScreenHooks hooks;
    hooks.canManageAccounts = [auth] { return auth->can(QStringLiteral("accounts.manage")); };
    hooks.openPlanAccess = [r](std::function<QSet<QString>(QString)> blockedFor) {
        const auto [id, name] = AuthAdminSession::storedRouter();
        RouterViewModel* routers = r->routerSession();
        PlanAccessEditor::PlanReader reader = [routers]() {
            return PlanAccessEditor::readPlanNames(routers ? routers->channel() : nullptr);
        };
        return PlanAccessEditor::openFor(id, name, blockedFor, reader);
    };
    hooks.logout = [auth]() { return auth->logout(); };
    hooks.goTo = std::move(goTo);
    return hooks;
}

} // namespace qm
