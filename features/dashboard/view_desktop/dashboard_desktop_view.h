#pragma once

// The dashboard, the shell's main view: starts the shop session, leaves for
// the router list when that start fails, shows the header with the load
// button and the data-usage-tracking control, and the router's health, read
// only while the page is shown, the application is in front and no
// maximised window covers it.

#include "core/desktop/shell/desktop_workspace_controller.h"
#include "features/dashboard/view_desktop/dashboard_figures.h"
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
class ShopSession;
class RouterHealthPanel;
class RouterSessionControl;
class RouterUpgradeRecords;
class SelectedRouter;

// Which world the header, tiles and panels show.
using DashServer = DashWorld;

struct DashboardDeps {
    ShopSession* home = nullptr;
    SelectedRouter* routers = nullptr;
    // Leaving the selected router (the router-list and disconnect buttons).
    RouterSessionControl* session = nullptr;
    // The RouterOS version the health reads see goes here.
    RouterUpgradeRecords* records = nullptr;
    TrackingFlag* trafficTracking = nullptr;
    TrackingFlag* saleTracking = nullptr;
    // The figures the features lend both worlds, in the order they show and load.
    DashTileSources tiles;
    // Whether the member holds the router-admin right.
    std::function<bool()> mayAdminRouter;
    // The data-usage-tracking confirmation and write (none: the switch changes nothing).
    TrafficTrackingDashControl::Change changeTraffic;
    // Replaces the current page by a route.
    std::function<void(QString path)> go;
    // The device reset (asks first).
    std::function<void(QWidget* context)> resetDevice;
    // Where the health reads go (a handle on the selected router when unset).
    std::optional<RouterHealthSource> health;
    Clock* clock = nullptr;
    // The local time (the system's when unset).
    std::function<QDateTime()> now;
};

class DashboardDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardDesktopView(DashboardDeps deps, QWidget* parent = nullptr);
    ~DashboardDesktopView() override;

    RouterHealthPoller& health() const { return *health_; }
    bool loading() const { return loading_; }
    const std::optional<QDateTime>& hotspotLoadedAt() const { return hotspotLoaded_.at(); }
    const std::optional<QDateTime>& pppoeLoadedAt() const { return pppoeLoaded_.at(); }
    DashServer server() const { return server_; }
    // Chooses the world shown; starts no load.
    void setServer(DashServer server);
    QString statusLine() const;
    // The workspace the page listens to (none outside the shell).
    DesktopWorkspaceController* workspace() const { return workspace_; }
    // Tells the page how the application's life-cycle changed.
    void applicationStateChanged(Qt::ApplicationState state);

    QCoro::Task<> loadSelectedWorld();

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
    void handleUnreachable();
    QCoro::Task<> leaveForRouterList();
    QCoro::Task<> disconnect();
    QWidget* makeFull();
    void scheduleFigures();
    void buildFigures();
    bool canLoad() const;
    const std::optional<QDateTime>& loadedAt() const;
    // The shop and router shown now; loads of others are dropped.
    DashFigureKey figureKey() const;
    void followFigureKey();

    DashboardDeps deps_;
    std::unique_ptr<RouterHealthPoller> health_;
    QPointer<DesktopWorkspaceController> workspace_;
    std::optional<Qt::ApplicationState> lifeState_;
    DashLoadMark hotspotLoaded_;
    DashLoadMark pppoeLoaded_;
    DashServer server_ = DashServer::hotspot;
    bool loading_ = false;
    bool unreachableHandled_ = false;
    bool started_ = false;
    bool waiting_ = true;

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
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm
