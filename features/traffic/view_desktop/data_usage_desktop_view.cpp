#include "features/traffic/view_desktop/data_usage_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/usage_palette.h"
#include "core/services/traffic/traffic_hourly_cache.h"
#include "core/services/traffic/traffic_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/text/plain_label.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/selected_router.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/traffic/view_desktop/data_usage_pieces.h"
#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"
#include "features/traffic/view_desktop/usage_by_hour_dialog.h"
#include "features/traffic/view_desktop/usage_pie_style.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace data_usage_view_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }
QString du(const char* key) { return l10n().text(key); }

QString stateText(const TrafficViewModel& vm, bool sampled) {
    if (vm.error() == QStringLiteral("range-too-wide")) return du("duTooLong");
    if (vm.error()) return du("duLoadFailed");
    if (sampled) return du("duCollecting");
    return du("duNotMeasured");
}

QString sampleTimeLabel(const TrafficCursor& cursor, const QDateTime& now) {
    if (!cursor.sampledAt) return {};
    const auto staleness = cursor.staleness(now);
    const QDateTime shop = shopNow(*cursor.sampledAt);
    const QLocale en(QLocale::English);
    if (staleness && *staleness < std::chrono::hours(24)) return en.toString(shop.time(), QStringLiteral("HH:mm"));
    return en.toString(shop.date(), QStringLiteral("d MMM"));
}

QWidget* pill(const QString& text, const QString& key, const QColor& fg, const QColor& bg, bool dot) {
    auto* box = new QFrame;
    box->setObjectName(key);
    DesktopTheme::apply(box, DesktopTheme::Role::panel,
                        {.name = key, .scope = DesktopTheme::Scope::frame, .colour = bg, .size = 10});
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceXxs, DesktopTheme::spaceS,
                             DesktopTheme::spaceXxs);
    line->setSpacing(DesktopTheme::spaceXs);
    if (dot) line->addWidget(plainLabel(QStringLiteral("●"), QString(), PlainLabelLook{.colour = fg}));
    auto* l = plainLabel(text, key + QStringLiteral("Text"), PlainLabelLook{.colour = fg});
    DesktopTheme::setType(l, DesktopTheme::Type::caption);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    line->addWidget(l);
    return box;
}

// No device cache: every opening reads the hours from the cloud.
class NoHourlyCache final : public TrafficHourlyCache {
public:
    QCoro::Task<CachedHourDays> read(QString) override { co_return CachedHourDays(); }
    QCoro::Task<> write(QString, CachedHourDays) override { co_return; }
};

// One live read through the sampler's handle (kept by value while it runs).
QCoro::Task<RouterRows> liveRead(std::optional<BoundRouter> handle, QStringList words) {
    if (!handle) throw AppException(QStringLiteral("No router"));
    RouterRows rows = co_await handle->execute(std::move(words));
    co_return rows;
}

} // namespace
} // namespace data_usage_view_detail

DataUsageTile::DataUsageTile(std::function<void()> onPress, QWidget* parent)
    : QFrame(parent), onPress_(std::move(onPress)) {}

void DataUsageTile::mousePressEvent(QMouseEvent* e) {
    QFrame::mousePressEvent(e);
    if (onPress_) onPress_();
}

LiveRowBytes liveRowBytes(const QHash<QString, std::int64_t>& recorded, const LiveGroup& group, const PortSpeed& port,
                          const QHash<QString, std::int64_t>& topUps, bool member) {
    const auto own = [&](const QString& name) {
        const QString key = trafficIfaceKey(name);
        const auto r = recorded.constFind(key);
        const auto t = topUps.constFind(key);
        if (r == recorded.constEnd() && t == topUps.constEnd()) return LiveRowBytes{};
        LiveRowBytes out;
        out.bytes = (r == recorded.constEnd() ? 0 : *r) + (t == topUps.constEnd() ? 0 : *t);
        out.toNow = t != topUps.constEnd();
        return out;
    };
    const LiveRowBytes mine = own(port.name);
    if (mine.bytes || member) return mine;
    if (port.type.trimmed().toLower() != QStringLiteral("bridge")) return mine;
    LiveRowBytes sum;
    bool allToNow = true;
    for (const PortSpeed& m : group.members) {
        const LiveRowBytes b = own(m.name);
        if (!b.bytes) continue;
        sum.bytes = sum.bytes.value_or(0) + *b.bytes;
        allToNow = allToNow && b.toNow;
    }
    sum.toNow = sum.bytes.has_value() && allToNow;
    return sum;
}

DataUsageDesktopView::DataUsageDesktopView(DataUsageDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    using namespace data_usage_view_detail;
    setObjectName(QStringLiteral("dataUsagePage"));
    Clock& clock = deps_.clock ? *deps_.clock : deps_.session->clock();
    deps_.clock = &clock;
    if (!deps_.hasChannel) {
        RouterSessionControl* session = deps_.session;
        deps_.hasChannel = [session] { return session && session->hasChannel(); };
    }
    vm_ = std::make_unique<TrafficViewModel>(deps_.readDays, deps_.readCursor, clock);
    if (!deps_.hourlyCache) {
        noCache_ = std::make_unique<NoHourlyCache>();
        deps_.hourlyCache = noCache_.get();
    }
    busy_ = std::make_unique<UsageByHourViewModel>(deps_.fetchHours, *deps_.hourlyCache, clock);
    busy_->follow(vm_.get());

    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("trafficRefresh"));
    refresh_->setToolTip(du("duRetry"));
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(refreshTask(), QStringLiteral("DataUsage")); });

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("dataUsageDesktop"));
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(DesktopTheme::noMargins);
    column_->setSpacing(DesktopTheme::spaceNone);
    bar_ = new QWidget;
    column_->addWidget(bar_);
    if (deps_.tracking)
        column_->addWidget(new TrafficTrackingOffNoteDesktop(deps_.tracking, deps_.mayAdmin, deps_.toast));
    auto* line = new QWidget;
    line->setFixedHeight(2);
    auto* lineLayout = new QVBoxLayout(line);
    lineLayout->setContentsMargins(DesktopTheme::noMargins);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("dataUsageProgress"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    lineLayout->addWidget(progress_);
    column_->addWidget(line);
    content_ = new QWidget;
    column_->addWidget(content_, 1);

    auto* scaffold = new DesktopScaffold(du("duTitle"), body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    connect(vm_.get(), &TrafficViewModel::changed, this, [this] {
        if (live_) live_->setWanNames(vm_->cursor().wan);
        rebuild();
    });
    if (deps_.router) connect(deps_.router, &SelectedRouter::changed, this, [this] { onRouterChanged(); });
    if (deps_.tracking) connect(deps_.tracking, &RouterFlagViewModel::changed, this, [this] { rebuild(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) { onAppState(s); });
    rebuild();
}

DataUsageDesktopView::~DataUsageDesktopView() {
    if (live_) live_->dispose();
    busy_->dispose();
}

void DataUsageDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<DataUsageDesktopView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) self->firstFrame();
    });
}

void DataUsageDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if ((width() >= kWide) != wide_) rebuild();
}

void DataUsageDesktopView::firstFrame() {
    attachRouter();
    if (deps_.tracking) detach(deps_.tracking->load(), QStringLiteral("DataUsage"));
    rebuild();
}

void DataUsageDesktopView::attachRouter() {
    const auto& router = deps_.router ? deps_.router->selectedRouter() : std::optional<RouterModel>();
    attachedRouter_ = router ? std::optional<QString>(router->id) : std::nullopt;
    qCDebug(lcTraffic).noquote() << "[Traffic] page attaches router"
                                 << attachedRouter_.value_or(QStringLiteral("none"));
    if (live_) {
        live_->dispose();
        live_.reset();
    }
    detach(vm_->attach(attachedRouter_), QStringLiteral("DataUsage"));
    const bool remote = router && router->isRemote();
    liveAllowed_ = deps_.hasChannel();
    QPointer<DataUsageDesktopView> self(this);
    live_ = std::make_unique<LiveSpeedViewModel>(
        [self] { return self && self->onScreen(); }, deps_.execute ? deps_.execute : liveReadsOf(attachedRouter_),
        remote ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(2000), *deps_.clock);
    live_->setWanNames(vm_->cursor().wan);
    connect(live_.get(), &LiveSpeedViewModel::changed, this, [this] {
        detach(vm_->followToday(), QStringLiteral("DataUsage"));
        rebuild();
    });
    if (liveAllowed_) live_->start();
}

LiveSpeedViewModel::Execute DataUsageDesktopView::liveReadsOf(const std::optional<QString>& routerId) const {
    // The sampler reads the router it was made for through a handle on it,
    // taken at its first read once that router's channel is open: when
    // another router is selected its reads are refused.
    QPointer<SelectedRouter> router(deps_.router);
    auto held = std::make_shared<std::optional<BoundRouter>>();
    return [router, routerId, held](QStringList words) {
        if (!*held && router && routerId) {
            std::optional<BoundRouter> now = router->bind();
            if (now && now->holds(*routerId)) *held = std::move(now);
        }
        return data_usage_view_detail::liveRead(*held, std::move(words));
    };
}

void DataUsageDesktopView::onRouterChanged() {
    if (started_ && live_) {
        const auto& router = deps_.router->selectedRouter();
        const std::optional<QString> id = router ? std::optional<QString>(router->id) : std::nullopt;
        // Another router: its own usage, cursor and sampler, never the last one's.
        if (id != attachedRouter_) attachRouter();
    }
    rebuild();
}

void DataUsageDesktopView::onAppState(Qt::ApplicationState state) {
    if (!live_ || !liveAllowed_) return;
    if (state == Qt::ApplicationActive) live_->start();
    if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) live_->stop();
}

bool DataUsageDesktopView::onScreen() const {
    if (!isVisible()) return false;
    const QWidget* w = window();
    return !(w && w->isMinimized());
}

QCoro::Task<> DataUsageDesktopView::refreshTask() {
    QPointer<DataUsageDesktopView> self(this);
    co_await vm_->load();
    if (!self || self->vm_->error()) co_return;
    if (self->deps_.toast) self->deps_.toast(data_usage_view_detail::du("duRefreshed"));
}

bool DataUsageDesktopView::sampled() const { return vm_->cursor().sampledAt.has_value(); }

bool DataUsageDesktopView::hasFigures(const TrafficUsage& now) const {
    return !vm_->error() && sampled() && !now.isEmpty();
}

std::optional<TrafficTopUp> DataUsageDesktopView::topUp() const {
    if (!vm_->periodIncludesToday() || !live_ || !live_->sample()) return std::nullopt;
    const LiveSample& sample = *live_->sample();
    TrafficCounters counters;
    for (const auto& [name, c] : sample.counters) counters.insert(name, TrafficCounter{c.rxByte, c.txByte});
    return liveTopUp(sample.at, vm_->cursor(), counters, trackingOff_);
}

TrafficUsage DataUsageDesktopView::usageNow() const {
    const auto up = topUp();
    if (!up) return vm_->usage();
    return vm_->usage().withTopUp(trafficDayKey(vm_->today()), *up);
}

bool DataUsageDesktopView::recordIsAnotherSpan() const {
    if (!vm_->loading()) return false;
    const QStringList keys = vm_->dayKeys();
    const auto& days = vm_->usage().days;
    if (keys.size() != days.size()) return true;
    for (qsizetype i = 0; i < keys.size(); ++i)
        if (keys[i] != days[i].key) return true;
    return false;
}

std::optional<int> DataUsageDesktopView::efficiencyPercent() const {
    if (!vm_->loaded() || recordIsAnotherSpan() || vm_->error()) return std::nullopt;
    const TrafficCursor& c = vm_->cursor();
    return usageEfficiencyPercent(c.networks, vm_->usage(), c.wan, c.wanPorts);
}

std::optional<int> DataUsageDesktopView::cardEfficiency(const TrafficUsage& usage) const {
    if (vm_->error() || !sampled() || usage.isEmpty()) return std::nullopt;
    return efficiencyPercent();
}

void DataUsageDesktopView::chooseLeg(UsageLeg leg) {
    leg_ = leg;
    rebuild();
}

void DataUsageDesktopView::rebuild() {
    using namespace data_usage_view_detail;
    const KeptFocus focus(this);
    trackingOff_ = deps_.tracking && deps_.tracking->off();
    wide_ = width() >= kWide;
    refresh_->setEnabled(!vm_->loading());

    // The period bar.
    QWidget* bar = periodBar();
    delete column_->replaceWidget(bar_, bar);
    data_usage_pieces::dropLater(bar_);
    bar_ = bar;

    const auto& router = deps_.router ? deps_.router->selectedRouter() : std::optional<RouterModel>();
    const bool withRouter = router && !router->id.isEmpty();
    bar_->setVisible(withRouter);
    progress_->setVisible(withRouter && vm_->loading() && vm_->loaded());

    // The cards scroll in the one area the page keeps: a refresh leaves the
    // reader where they were, with the keyboard focus where it was.
    QWidget* content = nullptr;
    if (!withRouter) {
        content = data_usage_pieces::cardLine(QStringLiteral("dataUsageNoRouter"), du("duSelectRouter"));
    } else if (!vm_->loaded()) {
        content = data_usage_pieces::cardSpinner(QStringLiteral("dataUsageLoading"), du("duLoading"));
    } else {
        if (!scroll_) {
            scroll_ = new QScrollArea(this);
            scroll_->setObjectName(QStringLiteral("dataUsageScroll"));
            scroll_->setWidgetResizable(true);
            scroll_->setFrameShape(QFrame::NoFrame);
            scroll_->hide();
        }
        replaceScrolledContent(scroll_, cards(usageNow()));
        content = scroll_;
    }
    if (content != content_) {
        delete column_->replaceWidget(content_, content);
        if (content_ == scroll_)
            scroll_->hide();
        else
            data_usage_pieces::dropLater(content_);
        content_ = content;
        content_->show();
    }
    focus.restore(this);
}

QWidget* DataUsageDesktopView::periodBar() {
    using namespace data_usage_view_detail;
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("trafficPeriodBar"));
    DesktopTheme::apply(bar, DesktopTheme::Role::panel,
                        {.name = QStringLiteral("trafficPeriodBar"), .scope = DesktopTheme::Scope::frame, .size = 0});
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceL, DesktopTheme::spaceS);
    row->setSpacing(DesktopTheme::spaceS);
    struct Choice {
        TrafficPeriodKind kind;
        const char* text;
        const char* key;
    };
    const Choice choices[] = {{TrafficPeriodKind::day, "duPeriodDay", "trafficPeriod_day"},
                              {TrafficPeriodKind::range, "duPeriodRange", "trafficPeriod_range"},
                              {TrafficPeriodKind::month, "duPeriodMonth", "trafficPeriod_month"},
                              {TrafficPeriodKind::year, "duPeriodYear", "trafficPeriod_year"}};
    const TrafficPeriodKind chosen = vm_->shownPeriod().kind();
    for (const Choice& c : choices) {
        auto* b = new QPushButton(du(c.text));
        b->setObjectName(QString::fromLatin1(c.key));
        b->setCheckable(true);
        b->setChecked(c.kind == chosen);
        DesktopTheme::apply(b, DesktopTheme::Role::segmentButton, {.name = b->objectName(), .on = c.kind == chosen});
        const TrafficPeriodKind kind = c.kind;
        connect(b, &QPushButton::clicked, this, [this, kind] { detach(pick(kind), QStringLiteral("DataUsage")); });
        row->addWidget(b);
    }
    auto* title = plainLabel(trafficPeriodLabel(vm_->shownPeriod()), QStringLiteral("trafficPeriodTitle"));
    DesktopTheme::setType(title, DesktopTheme::Type::subtitle);
    row->addWidget(title);
    row->addStretch(1);
    return bar;
}

QWidget* DataUsageDesktopView::cards(const TrafficUsage& now) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("dataUsageCards"));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceL);
    const auto up = topUp();
    const auto sideBySide = [&](QWidget* a, int sa, QWidget* b, int sb) {
        auto* row = new QHBoxLayout;
        row->setSpacing(DesktopTheme::spaceL);
        row->addWidget(a, sa, Qt::AlignTop);
        row->addWidget(b, sb, Qt::AlignTop);
        col->addLayout(row);
    };
    if (wide_) {
        sideBySide(totalsCard(now, up), 2, liveCard(), 3);
    } else {
        col->addWidget(totalsCard(now, up));
        col->addWidget(liveCard());
    }
    const QList<QWidget*> side = sideCards();
    if (wide_ && !side.isEmpty()) {
        auto* sideCol = new QWidget;
        auto* sideLayout = new QVBoxLayout(sideCol);
        sideLayout->setContentsMargins(DesktopTheme::noMargins);
        sideLayout->setSpacing(DesktopTheme::spaceL);
        for (QWidget* w : side) sideLayout->addWidget(w);
        sideBySide(pieCard(now), 3, sideCol, 2);
    } else {
        col->addWidget(pieCard(now));
        for (QWidget* w : side) col->addWidget(w);
    }
    if (sampled()) col->addWidget(timeOfDayRow());
    if (hasFigures(now) && !vm_->period().isSingleDay()) col->addWidget(dayTable(now));
    col->addStretch(1);
    return page;
}

QWidget* DataUsageDesktopView::totalsCard(const TrafficUsage& now, const std::optional<TrafficTopUp>& topUp) {
    using namespace data_usage_view_detail;
    auto* card = data_usage_pieces::panel(QStringLiteral("trafficTotalCard"), true);
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());
    const QString label = trafficPeriodLabel(vm_->shownPeriod());
    auto* title = plainLabel(l10n().format("duTotalTitle", {label}), QStringLiteral("trafficTotalTitle"));
    DesktopTheme::setType(title, DesktopTheme::Type::label);
    col->addWidget(title);

    const bool figures = hasFigures(now);
    const auto tile = [&](UsageLeg leg, const QString& key) {
        auto* t = new DataUsageTile([this, leg, figures] {
            if (figures) chooseLeg(leg);
        });
        t->setObjectName(key);
        const bool chosen = figures && leg_ == leg;
        DesktopTheme::apply(t, DesktopTheme::Role::box,
                            {.name = key,
                             .scope = DesktopTheme::Scope::frame,
                             .colour = chosen ? UsagePalette::tileChosen : UsagePalette::tile,
                             .second = chosen ? UsagePalette::tileChosenBorder : UsagePalette::tileBorder});
        new QVBoxLayout(t);
        return t;
    };

    auto* total = tile(UsageLeg::total, QStringLiteral("trafficUsageTotalTap"));
    auto* totalCol = qobject_cast<QVBoxLayout*>(total->layout());
    auto* totalLine = new QHBoxLayout;
    auto* figure =
        plainLabel(figures ? formatBytes(now.rx + now.tx) : QStringLiteral("—"), QStringLiteral("trafficUsageTotal"),
                   PlainLabelLook{.colour = figures ? UsagePalette::figure : UsagePalette::faint});
    DesktopTheme::setType(figure, DesktopTheme::Type::headline);
    QFont ff = figure->font();
    ff.setBold(true);
    ff.setPixelSize(28);
    figure->setFont(ff);
    totalLine->addWidget(figure);
    if (figures) {
        const QDateTime clockNow = deps_.clock->now();
        if (now.live && topUp) {
            totalLine->addWidget(
                pill(du("duLive"), QStringLiteral("trafficLiveDot"), UsagePalette::live, UsagePalette::liveFill, true));
        } else {
            const bool stale = vm_->cursor().isStale(clockNow);
            totalLine->addWidget(pill(l10n().format("duAsOf", {sampleTimeLabel(vm_->cursor(), clockNow)}),
                                      QStringLiteral("trafficAsOf"),
                                      stale ? UsagePalette::problem : UsagePalette::cardGrey,
                                      stale ? UsagePalette::staleFill : UsagePalette::pillFill, false));
        }
    }
    totalLine->addStretch(1);
    totalCol->addLayout(totalLine);
    if (figures) {
        if (const auto eff = cardEfficiency(now)) {
            auto* e = data_usage_pieces::efficiencyText(*eff, QStringLiteral("trafficEfficiency"));
            totalCol->addWidget(e);
        }
    }
    col->addWidget(total);

    if (!figures) {
        auto* state = plainLabel(
            stateText(*vm_, sampled()), QStringLiteral("trafficState"),
            PlainLabelLook{.wrap = true, .colour = vm_->error() ? UsagePalette::problem : UsagePalette::cardGrey});
        col->addWidget(state);
        if (vm_->error() == QStringLiteral("read-failed")) {
            auto* retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), du("duRetry"));
            retry->setObjectName(QStringLiteral("trafficRetry"));
            retry->setFlat(true);
            connect(retry, &QPushButton::clicked, this, [this] { detach(vm_->load(), QStringLiteral("DataUsage")); });
            col->addWidget(retry, 0, Qt::AlignLeft);
        }
    }

    auto* legs = new QHBoxLayout;
    legs->setSpacing(DesktopTheme::spaceS);
    const auto legTile = [&](UsageLeg leg, const QString& key, const char* text, const QString& arrow,
                             const QColor& colour, std::int64_t bytes) {
        auto* t = tile(leg, key);
        auto* tc = qobject_cast<QVBoxLayout*>(t->layout());
        auto* caption = plainLabel(du(text), QString(), PlainLabelLook{.colour = UsagePalette::cardGrey});
        DesktopTheme::setType(caption, DesktopTheme::Type::caption);
        tc->addWidget(caption);
        auto* line = new QHBoxLayout;
        line->addWidget(plainLabel(arrow, QString(), PlainLabelLook{.colour = figures ? colour : UsagePalette::faint}));
        auto* value = plainLabel(figures ? formatBytes(bytes) : QStringLiteral("—"), key.chopped(3),
                                 PlainLabelLook{.colour = figures ? DesktopTheme::text : UsagePalette::faint});
        QFont vf = value->font();
        vf.setBold(true);
        value->setFont(vf);
        line->addWidget(value);
        line->addStretch(1);
        tc->addLayout(line);
        legs->addWidget(t, 1);
    };
    legTile(UsageLeg::download, QStringLiteral("trafficUsageDownloadTap"), "duDownload", QStringLiteral("↓"),
            UsagePalette::download, now.rx);
    legTile(UsageLeg::upload, QStringLiteral("trafficUsageUploadTap"), "duUpload", QStringLiteral("↑"),
            UsagePalette::upload, now.tx);
    col->addLayout(legs);
    return card;
}

QCoro::Task<> DataUsageDesktopView::pick(TrafficPeriodKind kind) {
    QPointer<DataUsageDesktopView> self(this);
    const QDate today = vm_->today().date();
    const TrafficPeriod current = vm_->shownPeriod();
    std::optional<TrafficPeriod> picked;
    switch (kind) {
    case TrafficPeriodKind::day: picked = co_await pickDay(this, current, today); break;
    case TrafficPeriodKind::range: picked = co_await pickRange(this, current, today); break;
    case TrafficPeriodKind::month: picked = co_await pickMonth(this, current, today); break;
    case TrafficPeriodKind::year: picked = co_await pickYear(this, current, today); break;
    }
    if (!self || !picked) co_return;
    co_await self->vm_->setPeriod(*picked);
}

QCoro::Task<> DataUsageDesktopView::openTimeOfDay() {
    QPointer<DataUsageDesktopView> self(this);
    co_await showUsageByHourDialog(this, trafficPeriodLabel(vm_->shownPeriod()), busy_.get());
    if (!self) co_return;
}

} // namespace qm
