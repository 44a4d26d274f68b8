#include "features/dashboard/view_desktop/dashboard_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/shell/desktop_workspace_controller.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "features/dashboard/dashboard_log.h"
#include "core/desktop/dash/dash_format.h"
#include "core/desktop/dash/dash_pieces.h"
#include "core/desktop/kit/breakpoint.h"
#include "features/dashboard/view_desktop/dashboard_figures.h"
#include "features/dashboard/view_desktop/router_health_panel.h"
#include "features/settings/api/tracking_flag.h"
#include "features/home/api/shop_session.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/selected_router.h"
#include "l10n/app_localizations.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace dashboard_view_detail {
namespace {

QString dbText(const char* key) { return AppLocalizations::current().text(key); }

// A panel's minimise, maximise and close buttons come to lie over the page's
// top-right corner (three 30 px buttons, their gaps and the bar's edge), with
// a button's width more: the header actions end left of them, so a click that
// closes a panel never lands on the device reset.
constexpr int kClearOfPanelButtons = 3 * 30 + 2 * 2 + 4 + 30;

QToolButton* action(const QString& name, const QString& icon, const char* tooltipKey, QStyle::StandardPixmap fallback) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(AppIcons::icon(icon, DesktopTheme::accent, fallback));
    b->setToolTip(dbText(tooltipKey));
    return b;
}

// One segment of the world choice: checkable, no check mark.
QToolButton* segment(const QString& name, const QString& icon, const char* key) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setCheckable(true);
    b->setText(dbText(key));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIcon(AppIcons::icon(icon, DesktopTheme::accent));
    DesktopTheme::apply(b, DesktopTheme::Role::toggleButton);
    return b;
}

// The health panel's box: 204 high at the expanded width class, 340 otherwise.
int healthHeightFor(Breakpoint width) { return width == Breakpoint::expanded ? 204 : 340; }

} // namespace
} // namespace dashboard_view_detail

using namespace dashboard_view_detail;

DashboardDesktopView::DashboardDesktopView(DashboardDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("dashboardPage"));
    Clock& clock = deps_.clock ? *deps_.clock : Clock::system();
    RouterHealthSource source = deps_.health    ? *deps_.health
                                : deps_.routers ? RouterHealthSource::of(*deps_.routers, deps_.records)
                                                : RouterHealthSource{};
    if (!source.bind) source.bind = [] { return std::optional<BoundRouter>(); };
    health_ = std::make_unique<RouterHealthPoller>(std::move(source), clock);
    if (deps_.routers) {
        connect(deps_.routers, &SelectedRouter::switched, health_.get(), &RouterHealthPoller::routerSwitched);
        connect(deps_.routers, &SelectedRouter::switched, this, [this] {
            rebuild();
            scheduleFigures();
        });
    }
    stack_ = new QStackedLayout(this);
    waitingFrame_ = new DesktopScaffold(dbText("dashTitle"), Spinner::centred(QStringLiteral("dashWaiting")));
    waitingFrame_->setObjectName(QStringLiteral("dashWaitingFrame"));
    stack_->addWidget(waitingFrame_);

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &DashboardDesktopView::applicationStateChanged);
    if (deps_.home) connect(deps_.home, &ShopSession::changed, this, &DashboardDesktopView::rebuild);
    if (deps_.routers) connect(deps_.routers, &SelectedRouter::changed, this, &DashboardDesktopView::rebuild);
    // The figures follow the sources they show.
    for (const auto& source : deps_.tiles)
        if (source) source->follow(this, [this] { scheduleFigures(); });
    if (deps_.saleTracking)
        connect(deps_.saleTracking, &TrackingFlag::changed, this, &DashboardDesktopView::scheduleFigures);
    rebuild();
}

void DashboardDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // A long shop name leaves room for the router line beside it.
    if (caption_) caption_->setMaximumWidth(e->size().width() / 3);
    if (builtClass_ >= 0 && builtClass_ != int(breakpointForWidth(e->size().width()))) scheduleFigures();
}

void DashboardDesktopView::scheduleFigures() {
    if (figuresPending_) return;
    figuresPending_ = true;
    QTimer::singleShot(0, this, [this] {
        figuresPending_ = false;
        buildFigures();
    });
}

void DashboardDesktopView::buildFigures() {
    if (!tilesBox_ || !panelsBox_) return;
    const Breakpoint width = breakpointForWidth(this->width());
    builtClass_ = int(width);
    if (healthPanel_) healthPanel_->setBaseHeight(healthHeightFor(width));
    followFigureKey();
    const bool connected = deps_.routers && deps_.routers->selectedRouter().has_value();
    const bool loaded = loadedAt().has_value();
    DashTileView view;
    view.loaded = loaded;
    view.connected = connected;
    view.saleTracking = deps_.saleTracking && deps_.saleTracking->enabled();
    view.routerId = figureKey().routerId;
    auto replace = [](QWidget* box, QWidget* content) {
        QLayout* l = box->layout();
        while (QLayoutItem* it = l->takeAt(0)) {
            if (QWidget* w = it->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete it;
        }
        l->addWidget(content);
    };
    QList<QWidget*> tiles;
    const QList<DashStatTile::Spec> specs = DashFigures::tiles(deps_.tiles, server_, view);
    for (const DashStatTile::Spec& spec : specs) tiles << new DashStatTile(spec);
    const int columns = width == Breakpoint::expanded ? 4 : width == Breakpoint::medium ? 2 : 1;
    replace(tilesBox_, dashGrid(tiles, columns, 116));
    QList<QWidget*> panels;
    for (DashPanel* p : DashFigures::panels(deps_.tiles, server_, view)) panels << p;
    if (width == Breakpoint::expanded) {
        panelsBox_->setMinimumHeight(320);
        replace(panelsBox_, dashFillRow(panels));
    } else {
        panelsBox_->setMinimumHeight(0);
        replace(panelsBox_, dashGrid(panels, width == Breakpoint::medium ? 2 : 1, 320));
    }
}

DashboardDesktopView::~DashboardDesktopView() {
    *alive_ = false;
    if (workspace_) QObject::disconnect(workspace_, nullptr, this, nullptr);
    health_->dispose();
}

void DashboardDesktopView::applicationStateChanged(Qt::ApplicationState state) {
    lifeState_ = state;
    applyVisibility();
}

void DashboardDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    findWorkspace();
    if (!started_) {
        started_ = true;
        // After the first frame: the session start (not awaited) and the health reads.
        QPointer<DashboardDesktopView> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            if (self->deps_.home) detach(self->deps_.home->init(), QStringLiteral("Dashboard"));
            self->applyVisibility();
        });
        return;
    }
    applyVisibility();
}

void DashboardDesktopView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    applyVisibility();
}

bool DashboardDesktopView::event(QEvent* e) {
    if (e->type() == QEvent::ParentChange) findWorkspace();
    return QWidget::event(e);
}

void DashboardDesktopView::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) {
        if (full_) {
            stack_->removeWidget(full_);
            full_->deleteLater();
            full_ = nullptr;
        }
        rebuild();
    }
}

void DashboardDesktopView::findWorkspace() {
    DesktopWorkspaceController* found = nullptr;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* shell = qobject_cast<DesktopShell*>(w)) {
            found = shell->controller();
            break;
        }
    if (found == workspace_) return;
    if (workspace_) QObject::disconnect(workspace_, nullptr, this, nullptr);
    workspace_ = found;
    if (found) connect(found, &DesktopWorkspaceController::changed, this, &DashboardDesktopView::applyVisibility);
    applyVisibility();
}

void DashboardDesktopView::applyVisibility() {
    if (!started_) return;
    if (unreachableHandled_) {
        health_->stop();
        return;
    }
    const bool inFront = !lifeState_ || *lifeState_ == Qt::ApplicationActive;
    const bool covered = workspace_ && workspace_->mainViewCovered();
    if (isVisible() && inFront && !covered)
        health_->start();
    else
        health_->stop();
}

const std::optional<QDateTime>& DashboardDesktopView::loadedAt() const {
    return server_ == DashServer::hotspot ? hotspotLoaded_.at() : pppoeLoaded_.at();
}

DashFigureKey DashboardDesktopView::figureKey() const {
    DashFigureKey key;
    if (deps_.home) key.shopId = deps_.home->startedShopId().value_or(QString());
    if (deps_.routers && deps_.routers->selectedRouter()) key.routerId = deps_.routers->selectedRouter()->id;
    return key;
}

void DashboardDesktopView::followFigureKey() {
    const DashFigureKey key = figureKey();
    hotspotLoaded_.follow(key);
    pppoeLoaded_.follow(key);
}

void DashboardDesktopView::setServer(DashServer server) {
    if (server_ == server) return;
    server_ = server;
    rebuild();
    scheduleFigures();
}

bool DashboardDesktopView::canLoad() const { return deps_.routers && deps_.routers->bind().has_value(); }

QString DashboardDesktopView::statusLine() const {
    const auto& l10n = AppLocalizations::current();
    QString text;
    if (const auto& at = loadedAt())
        text = l10n.format("dashLoadedAt", {dashClockTime(*at)});
    else if (canLoad())
        text = dbText("dashNothingLoaded");
    else
        text = dbText("dashNoRouter");
    if (deps_.routers && deps_.routers->selectedRouter())
        text = deps_.routers->selectedRouter()->name + QStringLiteral("  \u00B7  ") + text;
    return text;
}

void DashboardDesktopView::rebuild() {
    followFigureKey();
    const bool sessionLoading = deps_.home && deps_.home->model().isLoading;
    const bool startFailed = deps_.home && deps_.home->startError().has_value();
    if (startFailed) handleUnreachable();
    waiting_ = sessionLoading || startFailed;
    if (waiting_) {
        stack_->setCurrentWidget(waitingFrame_);
        return;
    }
    if (!full_) {
        full_ = makeFull();
        stack_->addWidget(full_);
    }
    stack_->setCurrentWidget(full_);
    status_->setLine(statusLine());
    status_->setToolTip(statusLine());
    if (caption_) {
        // As the shop's record holds it, as My Shops and the account panel show it.
        const QString shop = deps_.home ? deps_.home->displayShopName() : QString();
        caption_->setLine(shop);
        caption_->setToolTip(shop);
        caption_->setVisible(!shop.isEmpty());
    }
    load_->setText(dbText(server_ == DashServer::hotspot ? "dashLoadHotspot" : "dashLoadPppoe"));
    segHotspot_->setChecked(server_ == DashServer::hotspot);
    segPppoe_->setChecked(server_ == DashServer::pppoe);
    load_->setEnabled(!loading_ && canLoad());
    load_->setIcon(loading_ ? QIcon()
                            : AppIcons::icon(QStringLiteral("download"), DesktopTheme::onAccent, QStyle::SP_ArrowDown));
}

QWidget* DashboardDesktopView::makeFull() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dashContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceL, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceL);

    auto* header = new QWidget(content);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(DesktopTheme::noMargins);
    row->setSpacing(DesktopTheme::spaceM);
    segHotspot_ = segment(QStringLiteral("dashSegHotspot"), QStringLiteral("wifi"), "dashSegHotspot");
    segPppoe_ = segment(QStringLiteral("dashSegPppoe"), QStringLiteral("cable"), "dashSegPppoe");
    auto* segments = new QButtonGroup(header);
    segments->setExclusive(true);
    segments->addButton(segHotspot_);
    segments->addButton(segPppoe_);
    auto* segRow = new QHBoxLayout;
    segRow->setSpacing(DesktopTheme::spaceNone);
    segRow->addWidget(segHotspot_);
    segRow->addWidget(segPppoe_);
    row->addLayout(segRow);
    connect(segHotspot_, &QToolButton::clicked, this, [this] { setServer(DashServer::hotspot); });
    connect(segPppoe_, &QToolButton::clicked, this, [this] { setServer(DashServer::pppoe); });
    // A long shop name or router line is cut, never pushing the buttons off.
    caption_ = new DashLine(QString(), header);
    caption_->setObjectName(QStringLiteral("dashShopName"));
    caption_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    caption_->setMaximumWidth(width() / 3);
    DesktopTheme::style(caption_, DesktopTheme::Type::subtitle);
    row->addWidget(caption_);
    status_ = new DashLine(QString(), header);
    status_->setObjectName(QStringLiteral("dashStatusLine"));
    DesktopTheme::style(status_, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
    row->addWidget(status_, 1);
    traffic_ = new TrafficTrackingDashControl(deps_.trafficTracking, deps_.mayAdminRouter, deps_.changeTraffic, header);
    row->addWidget(traffic_);
    load_ = new QPushButton(dbText("dashLoadHotspot"), header);
    load_->setObjectName(QStringLiteral("dashLoad"));
    DesktopTheme::apply(load_, DesktopTheme::Role::accentButton, {.colour = DesktopTheme::strongOutline});
    connect(load_, &QPushButton::clicked, this, [this] { detach(loadSelectedWorld(), QStringLiteral("Dashboard")); });
    row->addWidget(load_);
    col->addWidget(header);

    tilesBox_ = new QWidget(content);
    tilesBox_->setObjectName(QStringLiteral("dashTiles"));
    (new QVBoxLayout(tilesBox_))->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(tilesBox_);
    healthPanel_ = new RouterHealthPanel(*health_, deps_.routers, content);
    healthPanel_->setBaseHeight(healthHeightFor(breakpointForWidth(width())));
    col->addWidget(healthPanel_);
    panelsBox_ = new QWidget(content);
    panelsBox_->setObjectName(QStringLiteral("dashPanels"));
    (new QVBoxLayout(panelsBox_))->setContentsMargins(DesktopTheme::noMargins);
    col->addWidget(panelsBox_, 1);
    scheduleFigures();

    auto* refresh =
        action(QStringLiteral("dashRefresh"), QStringLiteral("refresh"), "dashRefresh", QStyle::SP_BrowserReload);
    connect(refresh, &QToolButton::clicked, this, [this] {
        if (deps_.home) detach(deps_.home->init(), QStringLiteral("Dashboard"));
        detach(health_->refreshNow(), QStringLiteral("RouterHealth"));
    });
    auto* leave = action(QStringLiteral("dashDisconnect"), QStringLiteral("link_off"), "dashDisconnect",
                         QStyle::SP_DialogCloseButton);
    connect(leave, &QToolButton::clicked, this, [this] { detach(disconnect(), QStringLiteral("Dashboard")); });
    auto* reset =
        action(QStringLiteral("dashReset"), QStringLiteral("restart_alt"), "dashReset", QStyle::SP_DialogResetButton);
    connect(reset, &QToolButton::clicked, this, [this] {
        if (deps_.resetDevice) deps_.resetDevice(this);
    });
    auto* scroll = downScroll();
    scroll->setObjectName(QStringLiteral("dashScroll"));
    scroll->setWidget(content);
    auto* clear = new QWidget;
    clear->setObjectName(QStringLiteral("dashActionsEnd"));
    clear->setFixedWidth(kClearOfPanelButtons);
    auto* frame = new DesktopScaffold(dbText("dashTitle"), scroll, {refresh, leave, reset, clear});
    frame->setObjectName(QStringLiteral("dashFrame"));
    return frame;
}

void DashboardDesktopView::handleUnreachable() {
    if (unreachableHandled_) return;
    unreachableHandled_ = true;
    health_->stop();
    QPointer<DashboardDesktopView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) detach(self->leaveForRouterList(), QStringLiteral("Dashboard"));
    });
}

QCoro::Task<> DashboardDesktopView::leaveForRouterList() {
    std::shared_ptr<bool> alive = alive_;
    QPointer<SelectedRouter> routers(deps_.routers);
    RouterSessionControl* session = deps_.session;
    QPointer<ShopSession> home(deps_.home);
    auto go = deps_.go;
    if (routers && session) co_await session->clearSelectedRouter();
    if (home) home->stopDashboard();
    if (*alive && go) go(QStringLiteral("/router-select"));
}

QCoro::Task<> DashboardDesktopView::disconnect() {
    QPointer<SelectedRouter> routers(deps_.routers);
    RouterSessionControl* session = deps_.session;
    auto go = deps_.go;
    if (deps_.home) deps_.home->stopDashboard();
    if (routers && session) co_await session->clearSelectedRouter();
    if (go) go(QStringLiteral("/router-select"));
}

QCoro::Task<> DashboardDesktopView::loadSelectedWorld() {
    if (loading_ || !canLoad()) co_return;
    std::shared_ptr<bool> alive = alive_;
    QPointer<DashboardDesktopView> self(this);
    loading_ = true;
    rebuild();
    // One step after another; a failing step ends the load there and goes on
    // to the handler of uncaught errors.
    struct Clear {
        QPointer<DashboardDesktopView> page;
        ~Clear() {
            if (page) {
                page->loading_ = false;
                page->rebuild();
            }
        }
    } clear{self};
    auto now = [this] { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); };
    // The load counts for the shop and router it started on only.
    const DashFigureKey key = figureKey();
    // The world's sources one after another, in their order; the hotspot
    // world's all read at the time its load began.
    const DashServer world = server_;
    const QDateTime t = world == DashServer::hotspot ? now() : QDateTime();
    const DashTileSources sources = deps_.tiles;
    for (const auto& source : sources)
        if (source && source->world() == world) co_await source->load(t);
    if (!self) co_return;
    if (world == DashServer::pppoe) {
        if (figureKey() == key) pppoeLoaded_.mark(key, now());
        scheduleFigures();
        co_return;
    }
    if (figureKey() == key) hotspotLoaded_.mark(key, now());
    scheduleFigures();
}

} // namespace qm
