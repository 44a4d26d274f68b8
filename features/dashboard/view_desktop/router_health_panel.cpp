/*
 * Shows the last router reading beside the selected router's identity, in a dashboard box that
 * picks its own layout and height. Signals from the poller and the router selection lead to
 * rebuild, which refreshes the header at once and queues one new body. buildBody then chooses
 * between a hint and the figures from makeBody, and fitHeight sizes the box to the result. Figures
 * are not updated in place: a new reading means a new body. The poller is held by reference and
 * must outlive the panel, while the selection may go away first.
 */
#include "features/dashboard/view_desktop/router_health_panel.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "features/dashboard/viewmodel/router_health_poller.h"
#include "core/services/router/selected_router.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace router_health_panel_detail {
namespace {

QString hpText(const char* key) { return AppLocalizations::current().text(key); }

const QString kNoReading = QStringLiteral("\u2014");

// An absent value and an empty one both show as the dash, so a field is not left blank.
QString orDash(const std::optional<QString>& v) { return v && !v->isEmpty() ? *v : kNoReading; }

QWidget* column(const QList<QWidget*>& items) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceS);
    for (QWidget* w : items) col->addWidget(w);
    // The trailing stretch keeps the items at the top when a neighbouring column is taller.
    col->addStretch(1);
    return box;
}

} // namespace
} // namespace router_health_panel_detail

using namespace router_health_panel_detail;

RouterHealthPanel::RouterHealthPanel(RouterHealthPoller& poller, SelectedRouter* routers, QWidget* parent)
    : DashPanel(hpText("dashHealthTitle"), parent), poller_(poller), routers_(routers) {
    setObjectName(QStringLiteral("dashHealthPanel"));
    reload_ = new QToolButton;
    reload_->setObjectName(QStringLiteral("dashHealthReload"));
    reload_->setAutoRaise(true);
    reload_->setToolTip(hpText("dashReloadFromRouter"));
    reload_->setFixedSize(28, 28);
    // A child of the button rather than a layout item: 16 px placed at 6 leaves 6 on the far side
    // of the 28 px button, so the spinner sits centred where the icon was.
    busy_ = new Spinner(16, reload_);
    busy_->setObjectName(QStringLiteral("dashHealthBusy"));
    busy_->move(6, 6);
    busy_->hide();
    setTrailing(reload_);
    connect(reload_, &QToolButton::clicked, this, [this] {
        // A click during a running read is dropped here, since the button itself stays enabled
        // while the poller is busy.
        if (!poller_.busy()) detach(poller_.refreshNow(), QStringLiteral("RouterHealth"));
    });
    // The loop deduces one pointer type for the whole list, so a signal with a different signature
    // needs its own connect.
    for (auto signal : {&RouterHealthPoller::healthChanged, &RouterHealthPoller::errorChanged,
                        &RouterHealthPoller::busyChanged, &RouterHealthPoller::runningChanged})
        connect(&poller_, signal, this, &RouterHealthPanel::rebuild);
    if (routers) connect(routers, &SelectedRouter::changed, this, &RouterHealthPanel::rebuild);
    // Both calls need reload_ and busy_ to exist already. They run directly, so the panel has
    // content before the event loop turns; the width is not final yet, and a later resize may
    // switch the layout.
    updateHeader();
    buildBody();
}

void RouterHealthPanel::changeEvent(QEvent* e) {
    DashPanel::changeEvent(e);
    // Texts are looked up when the header and body are made, so a new language needs them made
    // again.
    if (e->type() == QEvent::LanguageChange) rebuild();
}

void RouterHealthPanel::resizeEvent(QResizeEvent* e) {
    DashPanel::resizeEvent(e);
    const bool wide = e->size().width() >= kWideBody;
    // Only crossing the kWideBody limit needs another layout: going from 719 to 720 rebuilds, 720
    // to 900 does not. builtWide_ is unset while the hint is shown, so the hint is not rebuilt on
    // resize.
    if (builtWide_ && *builtWide_ != wide)
        rebuild();
    else if (e->size().width() != e->oldSize().width())
        fitHeight();
}

void RouterHealthPanel::setBaseHeight(int height) {
    baseHeight_ = height;
    fitHeight();
}

// Fixes the height at the larger of the base height and what the content asks for. With a base of
// 200, surroundings of 48 and figures of 180, the box becomes 228; with figures of 120 the sum is
// 168 and it stays at 200. Does nothing until setBaseHeight has given a positive height. A body
// that is not a scroll area, such as the hint, gets just the base height.
void RouterHealthPanel::fitHeight() {
    if (baseHeight_ <= 0) return;
    int needed = baseHeight_;
    auto* scroll = qobject_cast<QScrollArea*>(body());
    if (scroll && scroll->widget() && layout()) {
        // Everything around the scrolled figures: the title, the divider, the frames.
        QLayout* box = layout();
        const QMargins m = box->contentsMargins();
        int around =
            m.top() + m.bottom() + 2 * scroll->frameWidth() + contentsMargins().top() + contentsMargins().bottom();
        for (int i = 0; i < box->count(); ++i) {
            QLayoutItem* item = box->itemAt(i);
            // The scroll area is left out because its content is measured separately below; hidden
            // items take no room.
            if (item->widget() == scroll || (item->widget() && item->widget()->isHidden())) continue;
            around += item->sizeHint().height() + (i > 0 ? std::max(0, box->spacing()) : 0);
        }
        needed = std::max(baseHeight_, around + scroll->widget()->sizeHint().height());
    }
    // Skips the call when the height is already fixed at this value, which avoids a needless
    // layout pass.
    if (minimumHeight() != needed || maximumHeight() != needed) setFixedHeight(needed);
}

void RouterHealthPanel::rebuild() {
    updateHeader();
    // The body is made again after the current event (coalesced), never in
    // the middle of a hide or a teardown.
    if (bodyPending_) return;
    bodyPending_ = true;
    // Having the panel as context drops the pending call if the panel is destroyed first. The flag
    // is cleared before building, so a change that arrives during the build can queue another one.
    QTimer::singleShot(0, this, [this] {
        bodyPending_ = false;
        buildBody();
    });
}

// The subtitle follows a fixed priority: no router, then the last error, then the refresh
// interval. The interval is cut to whole seconds, so 1500 ms would read as 1.
void RouterHealthPanel::updateHeader() {
    const bool selected = routers_ && routers_->selectedRouter().has_value();
    const auto& l10n = AppLocalizations::current();
    if (!selected)
        setSubtitle(hpText("dashNoRouter"));
    else if (poller_.lastError())
        setSubtitle(*poller_.lastError());
    else
        setSubtitle(l10n.format(
            "dashRefreshingEvery",
            {QString::number(std::chrono::duration_cast<std::chrono::seconds>(poller_.interval()).count())}));
    reload_->setEnabled(selected);
    reload_->setToolTip(hpText("dashReloadFromRouter"));
    // While a read runs the button's icon is a small spinner.
    reload_->setIcon(poller_.busy()
                         ? QIcon()
                         : AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent, QStyle::SP_BrowserReload));
    busy_->setVisible(poller_.busy());
}

void RouterHealthPanel::buildBody() {
    const bool selected = routers_ && routers_->selectedRouter().has_value();
    if (!selected) {
        // Forgetting the built layout stops resizeEvent from comparing widths against a body that
        // no longer exists.
        builtWide_.reset();
        setBody(new DashEmpty(hpText("dashConnectRouterHint"), QStringLiteral("router")));
        fitHeight();
        return;
    }
    const bool wide = width() >= kWideBody;
    // Recorded before the body is set, so a resize caused by setting it compares against the new
    // layout.
    builtWide_ = wide;
    setBody(makeBody(wide));
    fitHeight();
}

// Builds the figures for the current reading and router. It dereferences the selected router
// unchecked, so buildBody must have confirmed a selection first. A missing reading is fine: meters
// then get no fraction and their texts fall back to the dash.
QWidget* RouterHealthPanel::makeBody(bool wide) {
    const std::optional<RouterHealth>& h = poller_.lastHealth();
    const RouterModel& r = *routers_->selectedRouter();

    std::optional<double> cpuFraction;
    QString cpuText = kNoReading;
    if (h && h->cpuLoad) {
        cpuText = QString::number(*h->cpuLoad) + QLatin1Char('%');
        // The load is a percentage while the meter takes a fraction: 37 shows as "37%" and fills
        // 0.37.
        cpuFraction = double(*h->cpuLoad) / 100.0;
    }
    const std::optional<double> memFraction = h ? h->memoryUsedFraction() : std::nullopt;
    const std::optional<double> diskFraction = h ? h->diskUsedFraction() : std::nullopt;
    // A fraction exists only when h does, so testing the fraction also guards the reads through h,
    // here and for the disk.
    const QString memText =
        memFraction ? dashBytes(h->usedMemoryBytes()) + QStringLiteral(" / ") + dashBytes(h->totalMemory) : kNoReading;
    const QString diskText =
        diskFraction ? dashBytes(h->usedDiskBytes()) + QStringLiteral(" / ") + dashBytes(h->totalHddSpace) : kNoReading;

    auto* cpu = new DashMeter(QStringLiteral("CPU"), cpuText, cpuFraction, toneForUtilisation(cpuFraction));
    cpu->setObjectName(QStringLiteral("dashHealthCpu"));
    auto* mem = new DashMeter(hpText("dashMemory"), memText, memFraction, toneForUtilisation(memFraction));
    mem->setObjectName(QStringLiteral("dashHealthMemory"));
    auto* disk = new DashMeter(hpText("dashDisk"), diskText, diskFraction, toneForUtilisation(diskFraction));
    disk->setObjectName(QStringLiteral("dashHealthDisk"));

    auto field = [](const char* key, const QString& label, const QString& value, int width) {
        auto* f = new DashField(label, value, width);
        f->setObjectName(QString::fromLatin1(key));
        return f;
    };
    auto* uptime = field("dashHealthUptime", hpText("dashUptime"), orDash(h ? h->uptime : std::nullopt), 104);
    auto* version = field("dashHealthVersion", QStringLiteral("RouterOS"), orDash(h ? h->version : std::nullopt), 104);
    // The remote address wins when it is present and not empty; otherwise the allowed address
    // stands in, and orDash covers that one being empty too.
    const QString tunnel = r.remoteIp && !r.remoteIp->isEmpty() ? *r.remoteIp : r.allowedIp;
    auto* board = field("dashHealthBoard", hpText("dashBoard"), orDash(h ? h->boardName : std::nullopt), 96);
    auto* model = field("dashHealthModel", hpText("dashModel"), orDash(r.hardwareModel), 96);
    auto* serial = field("dashHealthSerial", hpText("dashSerial"), orDash(r.shownSerial()), 96);
    auto* ip = field("dashHealthRouterIp", hpText("dashRouterIp"), orDash(r.routerIp), 96);
    auto* tunnelIp = field("dashHealthTunnelIp", hpText("dashTunnelIp"), orDash(tunnel), 96);
    auto* mode = field("dashHealthMode", hpText("dashMode"),
                       r.isRemote() ? QStringLiteral("remote") : QStringLiteral("local"), 96);

    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("dashHealthBody"));
    inner->setProperty("wide", wide);
    QWidget* identity = nullptr;
    {
        identity = new QWidget;
        auto* row = new QHBoxLayout(identity);
        row->setContentsMargins(DesktopTheme::noMargins);
        row->setSpacing(DesktopTheme::spaceL);
        row->addWidget(column({board, model, serial}), 1);
        row->addWidget(column({ip, tunnelIp, mode}), 1);
    }
    QWidget* first = column({cpu, mem});
    QWidget* second = column({disk, uptime, version});
    if (wide) {
        auto* row = new QHBoxLayout(inner);
        row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
        row->setSpacing(DesktopTheme::spaceXl);
        // Stretch 3:3:4 gives the identity block the larger share, as it holds two columns of its
        // own: 1000 px of free width splits into about 300, 300 and 400, if the contents allow it.
        row->addWidget(first, 3);
        row->addWidget(second, 3);
        row->addWidget(identity, 4);
    } else {
        auto* col = new QVBoxLayout(inner);
        col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
        col->setSpacing(DesktopTheme::spaceM);
        col->addWidget(first);
        col->addWidget(second);
        col->addWidget(identity);
    }
    auto* scroll = downScroll();
    scroll->setWidget(inner);
    return scroll;
}

} // namespace qm
