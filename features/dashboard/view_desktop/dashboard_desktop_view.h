#pragma once

// The dashboard, the shell's main view, over the app's DashboardViewModel:
// the header with the world choice, the status line, the load button and the
// data-usage-tracking control; the chosen world's figures; and the router's
// health, read only while the page is shown, the application is in front and
// no maximised window covers it.

#include "core/desktop/shell/desktop_workspace_controller.h"
#include "features/dashboard/view_desktop/dashboard_figures.h"
#include "features/dashboard/viewmodel/dashboard_view_model.h"
#include "features/dashboard/view_desktop/traffic_tracking_dash_control.h"
#include "features/dashboard/viewmodel/router_health_poller.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace qm {

class DashLine;
class RouterHealthPanel;
class RouterUpgradeRecords;
class SelectedRouter;

struct DashboardDeps {
    // The dashboard's state and use cases (the app's one).
    DashboardViewModel* model = nullptr;
    SelectedRouter* routers = nullptr;
    // The RouterOS version the health reads see goes here.
    RouterUpgradeRecords* records = nullptr;
    TrackingFlag* trafficTracking = nullptr;
    TrackingFlag* saleTracking = nullptr;
    // Whether the member holds the router-admin right.
    std::function<bool()> mayAdminRouter;
    // The data-usage-tracking confirmation and write (none: the switch changes nothing).
    TrafficTrackingDashControl::Change changeTraffic;
    // The device reset (asks first).
    std::function<void(QWidget* context)> resetDevice;
    // Where the health reads go (a handle on the selected router when unset).
    std::optional<RouterHealthSource> health;
    Clock* clock = nullptr;
};

class DashboardDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardDesktopView(DashboardDeps deps, QWidget* parent = nullptr);
    ~DashboardDesktopView() override;

    RouterHealthPoller& health() const { return *health_; }
    DashboardViewModel& model() const { return *model_; }
    bool loading() const { return model_->loading(); }
    const std::optional<QDateTime>& hotspotLoadedAt() const { return model_->hotspotLoadedAt(); }
    const std::optional<QDateTime>& pppoeLoadedAt() const { return model_->pppoeLoadedAt(); }
    DashServer server() const { return model_->server(); }
    // Chooses the world shown; starts no load.
    void setServer(DashServer server) { model_->setServer(server); }
    QString statusLine() const { return model_->statusLine(); }
    // The workspace the page listens to (none outside the shell).
    DesktopWorkspaceController* workspace() const { return workspace_; }
    // Tells the page how the application's life-cycle changed.
    void applicationStateChanged(Qt::ApplicationState state);

    QCoro::Task<> loadSelectedWorld() { return model_->loadSelectedWorld(); }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyVisibility();
    void findWorkspace();
    void rebuild();
    QWidget* makeFull();
    void scheduleFigures();
    void buildFigures();

    DashboardDeps deps_;
    QPointer<DashboardViewModel> model_;
    std::unique_ptr<RouterHealthPoller> health_;
    QPointer<DesktopWorkspaceController> workspace_;
    std::optional<Qt::ApplicationState> lifeState_;
    bool started_ = false;

    QStackedLayout* stack_;
    QWidget* waitingFrame_;
    QWidget* full_ = nullptr;
    DashLine* status_ = nullptr;
    QPushButton* load_ = nullptr;
    QToolButton* segHotspot_ = nullptr;
    QToolButton* segPppoe_ = nullptr;
    DashLine* caption_ = nullptr;
    TrafficTrackingDashControl* traffic_ = nullptr;
    RouterHealthPanel* healthPanel_ = nullptr;
    QWidget* tilesBox_ = nullptr;
    QWidget* panelsBox_ = nullptr;
    bool figuresPending_ = false;
    int builtClass_ = -1;
};

} // namespace qm
