#include "features/router/api/router_view_model_faces.h"

#include "features/router/api/bring_router_up_to_date.h"
#include "features/router/viewmodel/router_opening_flow.h"
#include "features/router/viewmodel/router_os_version_row_state.h"
#include "features/router/viewmodel/router_point_names.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/router/widgets/login_failure_dialog.h"
#include "features/router/widgets/router_auth_recovery_dialog.h"
#include "features/router/widgets/router_os_cell_desktop.h"

namespace qm {

namespace router_faces_detail {
namespace {

class OsCell final : public RouterOsCell {
public:
    OsCell(RouterViewModel* routers, QString routerId, std::optional<QString> stored)
        : state_(routers, std::move(routerId), std::move(stored)) {}

    void setStored(std::optional<QString> stored) override { state_.setStored(std::move(stored)); }
    TableCell cell() const override { return routerOsCellDesktop(state_); }
    void start(QObject* alive, std::function<void()> rebuild) override { state_.start(alive, std::move(rebuild)); }

private:
    RouterOsVersionRowState state_;
};

} // namespace
} // namespace router_faces_detail

std::shared_ptr<RouterOsCell> storedRouterOsCell(QString routerId, std::optional<QString> stored) {
    return std::make_shared<router_faces_detail::OsCell>(nullptr, std::move(routerId), std::move(stored));
}

RouterViewModelFaces::RouterViewModelFaces(RouterViewModel& routers) : routers_(routers) {}

RouterViewModelFaces::~RouterViewModelFaces() = default;

SelectedRouter& RouterViewModelFaces::selection() const { return routers_.selection(); }

RouterSession& RouterViewModelFaces::session() const { return routers_.session(); }

QCoro::Task<std::optional<bool>> RouterViewModelFaces::salePushFlag() { return routers_.salePushFlag(); }

QCoro::Task<int> RouterViewModelFaces::applySalePushForm(bool salePush) { return routers_.applySalePushForm(salePush); }

QCoro::Task<QStringList> RouterViewModelFaces::checkWireGuard() { return routers_.checkWireGuard(); }

QCoro::Task<QStringList> RouterViewModelFaces::checkWireGuardThrough(CheckReads* reads) {
    return routers_.checkWireGuard(reads);
}

QCoro::Task<QStringList> RouterViewModelFaces::staleProfileNames(CheckReads* reads) {
    return routers_.staleProfileNames(reads);
}

const QMap<QString, QStringList>& RouterViewModelFaces::planFaults() const { return routers_.planFaults(); }

QCoro::Task<int> RouterViewModelFaces::refreshProfileScripts(BoundRouter router,
                                                             std::function<void(int done, int total)> progress) {
    return routers_.refreshProfileScripts(std::move(router), std::move(progress));
}

QCoro::Task<bool> RouterViewModelFaces::setAutoDeleteInterval(AutoDeleteInterval interval) {
    return routers_.setAutoDeleteInterval(interval);
}

std::optional<QString> RouterViewModelFaces::autoDeleteSaveError() const { return routers_.autoDeleteSaveError(); }

bool RouterViewModelFaces::hasChecker() const { return routers_.checkerFactory() != nullptr; }

std::unique_ptr<RouterUpToDate> RouterViewModelFaces::makeRun(const std::optional<RouterModel>& router, bool lean) {
    return makeRouterUpToDate(routers_, router, lean);
}

QCoro::Task<UpToDateResult> RouterViewModelFaces::bringUpToDate(QString who, std::optional<RouterModel> router) {
    return bringRouterUpToDate(routers_, std::move(who), std::move(router));
}

QCoro::Task<PointNames> RouterViewModelFaces::readPointNames(QString routerId) {
    return qm::readPointNames(routers_, std::move(routerId));
}

QCoro::Task<RouterOpenResult> RouterViewModelFaces::open(RouterOpenRequest request, RouterModel router,
                                                         ChannelMode mode) {
    RouterOpening opening;
    opening.routers = &routers_;
    opening.home = request.home;
    opening.auth = request.auth;
    opening.adoptShopId = std::move(request.adoptShopId);
    opening.refusedText = std::move(request.refusedText);
    opening.ui.showBusy = std::move(request.showBusy);
    opening.ui.askCredentials = std::move(request.askCredentials);
    const RouterOpeningResult result = co_await openRouter(std::move(opening), std::move(router), mode);
    co_return RouterOpenResult{result.outcome, result.problem};
}

QCoro::Task<std::optional<RouterModel>> RouterViewModelFaces::recoverCredentials(QWidget* parent, RouterModel router) {
    return showRouterAuthRecoveryDialogDesktop(parent, routers_, std::move(router));
}

QCoro::Task<> RouterViewModelFaces::showLoginFailure(QWidget* parent, RouterLoginProblem problem) {
    return showLoginFailureDialogDesktop(parent, std::move(problem));
}

std::shared_ptr<RouterOsCell> RouterViewModelFaces::osCell(QString routerId, std::optional<QString> stored) {
    return std::make_shared<router_faces_detail::OsCell>(&routers_, std::move(routerId), std::move(stored));
}

} // namespace qm
