#pragma once

// The router feature's faces over one RouterViewModel: what other features
// are handed of it (the selection itself is the session's SelectedRouter).

#include "features/router/api/auto_delete_interval_store.h"
#include "features/router/api/plan_sale_form.h"
#include "features/router/api/router_opener.h"
#include "features/router/api/router_plan_scripts.h"
#include "features/router/api/router_point_names_reader.h"
#include "features/router/api/router_tunnel_check.h"
#include "features/router/api/router_up_to_date_runs.h"

#include <QPointer>

namespace qm {

class RouterViewModel;

class RouterViewModelFaces final : public PlanSaleForm,
                                   public RouterTunnelCheck,
                                   public RouterTunnelReads,
                                   public RouterPlanScripts,
                                   public AutoDeleteIntervalStore,
                                   public RouterUpToDateRuns,
                                   public RouterPointNames,
                                   public RouterOpener {
public:
    explicit RouterViewModelFaces(RouterViewModel& routers);
    ~RouterViewModelFaces() override;

    // The selection, the session's controls and records of the same router session.
    SelectedRouter& selection() const;
    RouterSession& session() const;

    QCoro::Task<std::optional<bool>> salePushFlag() override;
    QCoro::Task<int> applySalePushForm(bool salePush) override;
    QCoro::Task<QStringList> checkWireGuard() override;
    QCoro::Task<QStringList> checkWireGuardThrough(CheckReads* reads) override;
    QCoro::Task<QStringList> staleProfileNames(CheckReads* reads) override;
    const QMap<QString, QStringList>& planFaults() const override;
    QCoro::Task<int> refreshProfileScripts(BoundRouter router,
                                           std::function<void(int done, int total)> progress) override;
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval) override;
    std::optional<QString> autoDeleteSaveError() const override;
    bool hasChecker() const override;
    std::unique_ptr<RouterUpToDate> makeRun(const std::optional<RouterModel>& router, bool lean) override;
    QCoro::Task<UpToDateResult> bringUpToDate(QString who, std::optional<RouterModel> router) override;
    QCoro::Task<PointNames> readPointNames(QString routerId) override;
    QCoro::Task<RouterOpenResult> open(RouterOpenRequest request, RouterModel router, ChannelMode mode) override;
    QCoro::Task<std::optional<RouterModel>> recoverCredentials(QWidget* parent, RouterModel router) override;
    QCoro::Task<> showLoginFailure(QWidget* parent, RouterLoginProblem problem) override;
    std::shared_ptr<RouterOsCell> osCell(QString routerId, std::optional<QString> stored) override;

private:
    RouterViewModel& routers_;
};

} // namespace qm
