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

#include <algorithm>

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

// The width of the shop name: what the router line leaves of the room, at
// least a quarter of it, never more than the name needs.
int shopNameWidth(int room, int shopWanted, int routerWanted) {
    if (room <= 0 || shopWanted <= 0) return 0;
    return std::clamp(std::max(room - routerWanted, room / 4), 0, shopWanted);
}

// The header's two lines side by side in the room the segments, the tracking
// control and the load button leave: the router line (which router is open,
// and what was loaded) takes what it needs first, the shop name the rest but
// at least a quarter; each is cut with an ellipsis when it does not fit.
class DashHeaderLines : public QWidget {
public:
    explicit DashHeaderLines(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        shop_ = new DashLine(QString(), this);
        router_ = new DashLine(QString(), this);
        for (DashLine* line : {shop_, router_}) line->installEventFilter(this);
    }
    DashLine* shop() const { return shop_; }
    DashLine* router() const { return router_; }
    QSize sizeHint() const override {
        const int gap = shop_->isHidden() ? 0 : shop_->sizeHint().width() + DesktopTheme::spaceM;
        return {gap + router_->sizeHint().width(), std::max(shop_->sizeHint().height(), router_->sizeHint().height())};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        place();
    }
    bool event(QEvent* e) override {
        // A line's text changed: its wanted width did.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(e);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent) {
            updateGeometry();
            place();
        }
        return QWidget::eventFilter(watched, e);
    }

private:
    void place() {
        const int room = width();
        const int shop = shop_->isHidden() ? 0
                                           : shopNameWidth(room - DesktopTheme::spaceM, shop_->sizeHint().width(),
                                                           router_->sizeHint().width());
        const int gap = shop > 0 ? DesktopTheme::spaceM : 0;
        shop_->setGeometry(0, 0, shop, height());
        router_->setGeometry(shop + gap, 0, std::max(0, room - shop - gap), height());
    }
    DashLine* shop_;
    DashLine* router_;
};

} // namespace
} // namespace dashboard_view_detail

using namespace dashboard_view_detail;

DashboardDesktopView::DashboardDesktopView(DashboardDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), model_(deps_.model) {
    setObjectName(QStringLiteral("dashboardPage"));
    model_->pageOpened();
    Clock& clock = deps_.clock ? *deps_.clock : Clock::system();
    RouterHealthSource source = deps_.health    ? *deps_.health
                                : deps_.routers ? RouterHealthSource::of(*deps_.routers, deps_.records)
                                                : RouterHealthSource{};
    if (!source.bind) source.bind = [] { return std::optional<BoundRouter>(); };
    health_ = std::make_unique<RouterHealthPoller>(std::move(source), clock);
    if (deps_.routers)
        connect(deps_.routers, &SelectedRouter::switched, health_.get(), &RouterHealthPoller::routerSwitched);
    connect(model_, &DashboardViewModel::changed, this, &DashboardDesktopView::rebuild);
    connect(model_, &DashboardViewModel::figuresChanged, this, &DashboardDesktopView::scheduleFigures);
    stack_ = new QStackedLayout(this);
    waitingFrame_ = new DesktopScaffold(dbText("dashTitle"), Spinner::centred(QStringLiteral("dashWaiting")));
    waitingFrame_->setObjectName(QStringLiteral("dashWaitingFrame"));
    stack_->addWidget(waitingFrame_);

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &DashboardDesktopView::applicationStateChanged);
    // The figures follow the sources they show.
    for (const auto& source : model_->tiles())
        if (source) source->follow(this, [this] { scheduleFigures(); });
    if (deps_.saleTracking)
        connect(deps_.saleTracking, &TrackingFlag::changed, this, &DashboardDesktopView::scheduleFigures);
    rebuild();
}

void DashboardDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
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
    const DashTileView view = model_->tileView(deps_.saleTracking && deps_.saleTracking->enabled());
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
    const QList<DashStatTile::Spec> specs = DashFigures::tiles(model_->tiles(), model_->server(), view);
    for (const DashStatTile::Spec& spec : specs) tiles << new DashStatTile(spec);
    const int columns = width == Breakpoint::expanded ? 4 : width == Breakpoint::medium ? 2 : 1;
    replace(tilesBox_, dashGrid(tiles, columns, 116));
    QList<QWidget*> panels;
    for (DashPanel* p : DashFigures::panels(model_->tiles(), model_->server(), view)) panels << p;
    if (width == Breakpoint::expanded) {
        panelsBox_->setMinimumHeight(320);
        replace(panelsBox_, dashFillRow(panels));
    } else {
        panelsBox_->setMinimumHeight(0);
        replace(panelsBox_, dashGrid(panels, width == Breakpoint::medium ? 2 : 1, 320));
    }
}

DashboardDesktopView::~DashboardDesktopView() {
    if (model_) model_->pageClosed();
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
            self->model_->startSession();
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
    if (model_->unreachableHandled()) {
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

void DashboardDesktopView::rebuild() {
    if (model_->handleUnreachable()) health_->stop();
    if (model_->waiting()) {
        stack_->setCurrentWidget(waitingFrame_);
        return;
    }
    if (!full_) {
        full_ = makeFull();
        stack_->addWidget(full_);
    }
    stack_->setCurrentWidget(full_);
    const QString status = model_->statusLine();
    status_->setLine(status);
    status_->setToolTip(status);
    if (caption_) {
        // As the shop's record holds it, as My Shops and the account panel show it.
        const QString shop = model_->shopName();
        caption_->setLine(shop);
        caption_->setToolTip(shop);
        caption_->setVisible(!shop.isEmpty());
    }
    const DashServer server = model_->server();
    load_->setText(dbText(server == DashServer::hotspot ? "dashLoadHotspot" : "dashLoadPppoe"));
    segHotspot_->setChecked(server == DashServer::hotspot);
    segPppoe_->setChecked(server == DashServer::pppoe);
    load_->setEnabled(!model_->loading() && model_->canLoad());
    load_->setIcon(model_->loading()
                       ? QIcon()
                       : AppIcons::icon(QStringLiteral("download"), DesktopTheme::onAccent, QStyle::SP_ArrowDown));
}

QWidget* DashboardDesktopView::makeFull() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dashContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceL, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceL);

    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("dashHeader"));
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
    connect(segHotspot_, &QToolButton::clicked, this, [this] { model_->setServer(DashServer::hotspot); });
    connect(segPppoe_, &QToolButton::clicked, this, [this] { model_->setServer(DashServer::pppoe); });
    // A long shop name or router line is cut, never pushing the buttons off.
    auto* lines = new DashHeaderLines(header);
    caption_ = lines->shop();
    caption_->setObjectName(QStringLiteral("dashShopName"));
    DesktopTheme::style(caption_, DesktopTheme::Type::subtitle);
    status_ = lines->router();
    status_->setObjectName(QStringLiteral("dashStatusLine"));
    DesktopTheme::style(status_, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
    row->addWidget(lines, 1);
    traffic_ = new TrafficTrackingDashControl(deps_.trafficTracking, deps_.mayAdminRouter, deps_.changeTraffic, header);
    row->addWidget(traffic_);
    load_ = new QPushButton(dbText("dashLoadHotspot"), header);
    load_->setObjectName(QStringLiteral("dashLoad"));
    DesktopTheme::apply(load_, DesktopTheme::Role::accentButton, {.colour = DesktopTheme::strongOutline});
    connect(load_, &QPushButton::clicked, this,
            [this] { detach(model_->loadSelectedWorld(), QStringLiteral("Dashboard")); });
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
        model_->startSession();
        detach(health_->refreshNow(), QStringLiteral("RouterHealth"));
    });
    auto* leave = action(QStringLiteral("dashDisconnect"), QStringLiteral("link_off"), "dashDisconnect",
                         QStyle::SP_DialogCloseButton);
    connect(leave, &QToolButton::clicked, this, [this] { detach(model_->disconnect(), QStringLiteral("Dashboard")); });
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

} // namespace qm
