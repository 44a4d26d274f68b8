/*
 * Holds the dashboard's session, router and load state in one object that outlives single pages. A
 * page counter ties asynchronous work to the page that began it: the work copies the counter,
 * awaits, and touches page state only if the counter still matches. Load times are kept per world
 * under a shop and router key and are dropped when read after that key has moved. `changed`
 * reports the header's state; `figuresChanged` goes out as well where the figures themselves may
 * differ.
 */
#include "features/dashboard/viewmodel/dashboard_view_model.h"

#include "core/desktop/dash/dash_format.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "features/home/api/shop_session.h"
#include "l10n/app_localizations.h"

#include <QTimer>

namespace qm {

DashboardViewModel::DashboardViewModel(DashboardViewModelDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), printRequest_(std::make_unique<PrintRequest>()) {
    if (deps_.home) connect(deps_.home, &ShopSession::changed, this, &DashboardViewModel::changed);
    if (deps_.routers) {
        connect(deps_.routers, &SelectedRouter::changed, this, &DashboardViewModel::changed);
        // The router id is part of the figure key, so a switch can void both load marks; the
        // figures are announced along with the header.
        connect(deps_.routers, &SelectedRouter::switched, this, [this] {
            emit changed();
            emit figuresChanged();
        });
    }
}

DashboardViewModel::~DashboardViewModel() = default;

void DashboardViewModel::setIndex(int index) {
    tabIndex_ = index;
    emit changed();
}

void DashboardViewModel::openPrinter(QList<PrinterBatch> batches) {
    printRequest_->setValue(std::move(batches));
    // Listeners of the request's own signal still see the old serial, since `setValue` emits
    // before this line. Listeners of `changed` see both new, and the serial tells two equal
    // requests apart.
    ++printRequestSerial_;
    emit changed();
}

void DashboardViewModel::pageOpened() {
    // Cuts off whatever an earlier page left running: a load begun under page 3 finds 4 here and
    // leaves the state alone. That is why `loading_` can be cleared while that load still runs.
    ++page_;
    server_ = DashServer::hotspot;
    hotspotLoaded_ = DashLoadMark();
    pppoeLoaded_ = DashLoadMark();
    loading_ = false;
    unreachableHandled_ = false;
}

void DashboardViewModel::pageClosed() {
    ++page_;
    loading_ = false;
}

void DashboardViewModel::startSession() {
    if (deps_.home) detach(deps_.home->init(), QStringLiteral("Dashboard"));
}

bool DashboardViewModel::waiting() const {
    if (!deps_.home) return false;
    return deps_.home->model().isLoading || deps_.home->startError().has_value();
}

bool DashboardViewModel::handleUnreachable() {
    if (!deps_.home || !deps_.home->startError() || unreachableHandled_) return false;
    // Set before the timer is queued, so repeated calls on one page schedule a single departure;
    // `pageOpened` allows the next.
    unreachableHandled_ = true;
    QPointer<DashboardViewModel> self(this);
    const quint64 page = page_;
    QTimer::singleShot(0, this, [self, page] {
        if (self) detach(self->leaveForRouterList(page), QStringLiteral("Dashboard"));
    });
    return true;
}

QCoro::Task<> DashboardViewModel::leaveForRouterList(quint64 page) {
    // The model may be destroyed during the await, so what is needed afterwards is copied into the
    // coroutine first.
    QPointer<DashboardViewModel> self(this);
    QPointer<SelectedRouter> routers(deps_.routers);
    RouterSessionControl* session = deps_.session;
    QPointer<ShopSession> home(deps_.home);
    auto go = deps_.go;
    if (routers && session) co_await session->clearSelectedRouter();
    if (home) home->stopDashboard();
    // Only while the page that began leaving is still shown.
    if (self && self->page_ == page && go) go(QStringLiteral("/router-select"));
}

QCoro::Task<> DashboardViewModel::disconnect() {
    QPointer<SelectedRouter> routers(deps_.routers);
    RouterSessionControl* session = deps_.session;
    auto go = deps_.go;
    if (deps_.home) deps_.home->stopDashboard();
    if (routers && session) co_await session->clearSelectedRouter();
    if (go) go(QStringLiteral("/router-select"));
}

QString DashboardViewModel::shopName() const { return deps_.home ? deps_.home->displayShopName() : QString(); }

void DashboardViewModel::setServer(DashServer server) {
    if (server_ == server) return;
    server_ = server;
    emit changed();
    emit figuresChanged();
}

bool DashboardViewModel::connected() const { return deps_.routers && deps_.routers->selectedRouter().has_value(); }

bool DashboardViewModel::canLoad() const { return deps_.routers && deps_.routers->bind().has_value(); }

DashFigureKey DashboardViewModel::figureKey() const {
    DashFigureKey key;
    if (deps_.home) key.shopId = deps_.home->startedShopId().value_or(QString());
    if (deps_.routers && deps_.routers->selectedRouter()) key.routerId = deps_.routers->selectedRouter()->id;
    return key;
}

void DashboardViewModel::followFigureKey() const {
    const DashFigureKey key = figureKey();
    // The marks are mutable because a stale load is dropped on reading, not on the router's
    // signal. After A, B and A again, A's time survives only if nobody read it while B was
    // selected.
    hotspotLoaded_.follow(key);
    pppoeLoaded_.follow(key);
}

const std::optional<QDateTime>& DashboardViewModel::hotspotLoadedAt() const {
    followFigureKey();
    return hotspotLoaded_.at();
}

const std::optional<QDateTime>& DashboardViewModel::pppoeLoadedAt() const {
    followFigureKey();
    return pppoeLoaded_.at();
}

const std::optional<QDateTime>& DashboardViewModel::loadedAt() const {
    return server_ == DashServer::hotspot ? hotspotLoadedAt() : pppoeLoadedAt();
}

QString DashboardViewModel::statusLine() const {
    const auto& l10n = AppLocalizations::current();
    QString text;
    // A load time wins over the channel check, so figures already loaded keep their time when the
    // router can no longer be reached.
    if (const auto& at = loadedAt())
        text = l10n.format("dashLoadedAt", {dashClockTime(*at)});
    else if (canLoad())
        text = l10n.text("dashNothingLoaded");
    else
        text = l10n.text("dashNoRouter");
    if (deps_.routers && deps_.routers->selectedRouter())
        text = deps_.routers->selectedRouter()->name + QStringLiteral("  \u00B7  ") + text;
    return text;
}

DashTileView DashboardViewModel::tileView(bool saleTracking) const {
    DashTileView view;
    view.loaded = loadedAt().has_value();
    view.connected = connected();
    view.saleTracking = saleTracking;
    view.routerId = figureKey().routerId;
    return view;
}

QDateTime DashboardViewModel::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

QCoro::Task<> DashboardViewModel::loadSelectedWorld() {
    if (loading_ || !canLoad()) co_return;
    QPointer<DashboardViewModel> self(this);
    const quint64 page = page_;
    loading_ = true;
    emit changed();
    // Whatever happened, the page that started the load sees it end.
    struct Clear {
        QPointer<DashboardViewModel> model;
        quint64 page;
        ~Clear() {
            // A newer page may have its own load running, whose flag must stay set.
            if (!model || model->page_ != page) return;
            model->loading_ = false;
            emit model->changed();
        }
    } clear{self, page};
    // The load counts for the shop and router it started on only.
    const DashFigureKey key = figureKey();
    // The world's sources one after another, in their order; the hotspot
    // world's all read at the time its load began.
    const DashServer world = server_;
    const QDateTime t = world == DashServer::hotspot ? now() : QDateTime();
    // The copied list holds its own shared pointers, so the sources stay alive through the awaits
    // even if the model goes.
    const DashTileSources sources = deps_.tiles;
    for (const auto& source : sources)
        if (source && source->world() == world) co_await source->load(t);
    // `self` must be tested first, as `page_` is a member of an object that may be gone.
    if (!self || page_ != page) co_return;
    // If the shop or router changed midway the load gets no time, but the figures are still
    // announced. `loading_` is still true during that signal; `clear` resets it afterwards.
    if (figureKey() == key) (world == DashServer::pppoe ? pppoeLoaded_ : hotspotLoaded_).mark(key, now());
    emit figuresChanged();
}

} // namespace qm
