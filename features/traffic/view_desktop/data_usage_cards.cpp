// The cards of the Data Usage page: the day table, the plans, the time-of-day
// row, the usage pie and the live card.
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/usage_palette.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/widgets/text/plain_label.h"
#include "features/traffic/model/live_sample.h"
#include "features/traffic/view_desktop/data_usage_desktop_view.h"
#include "features/traffic/view_desktop/data_usage_pieces.h"
#include "features/traffic/view_desktop/usage_pie_style.h"
#include "l10n/app_localizations.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace data_usage_cards_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }
QString dc(const char* key) { return l10n().text(key); }

// A right-aligned cell of fixed width. Headings and figures in different rows have separate
// layouts, so they line up as columns only because they are given the same widths.
QLabel* cell(const QString& text, int width, const QColor& colour, bool bold, const QString& key = QString()) {
    auto* l = plainLabel(text, key, PlainLabelLook{.colour = colour});
    l->setFixedWidth(width);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont f = l->font();
    f.setBold(bold);
    f.setStyleHint(QFont::Monospace);
    l->setFont(f);
    return l;
}

// Puts a at the left and b at the right edge, or leaves the right side empty when b is null.
QWidget* hline(QWidget* a, QWidget* b = nullptr, bool stretchBetween = true) {
    auto* w = new QWidget;
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(DesktopTheme::noMargins);
    line->addWidget(a);
    if (stretchBetween) line->addStretch(1);
    if (b) line->addWidget(b);
    return w;
}

} // namespace
} // namespace data_usage_cards_detail

// Builds the table from the last day in the list back to the first. A measured day gets a bar and
// three figures, while an unmeasured day gets one note across the figure columns, so a gap in the
// record is not mistaken for zero use.
QWidget* DataUsageDesktopView::dayTable(const TrafficUsage& now) {
    using namespace data_usage_cards_detail;
    auto* card = data_usage_pieces::panel(QStringLiteral("trafficDayTable"), true);
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());
    col->setSpacing(DesktopTheme::spaceXs);
    // The busiest day's rx + tx sets the full length of the bars, so bars compare days within this
    // period only.
    std::int64_t largest = 0;
    for (const auto& d : now.days) largest = std::max(largest, d.rx + d.tx);
    auto* head = new QHBoxLayout;
    head->addStretch(1);
    // These widths, 104, 104 and 120, are repeated in the day rows below; change them together or
    // the headings drift off their figures.
    head->addWidget(cell(dc("duDownload"), 104, UsagePalette::download, true));
    head->addWidget(cell(dc("duUpload"), 104, UsagePalette::upload, true));
    head->addWidget(cell(dc("duTotal"), 120, UsagePalette::figure, true));
    col->addLayout(head);
    col->addWidget(DesktopTheme::divider());
    const QLocale en(QLocale::English);
    for (auto it = now.days.crbegin(); it != now.days.crend(); ++it) {
        const TrafficBucket& d = *it;
        if (it != now.days.crbegin()) col->addWidget(DesktopTheme::divider());
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("trafficDay_") + d.key);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(DesktopTheme::noMargins);
        auto* date =
            plainLabel(en.toString(trafficDayOfKey(d.key), QStringLiteral("ddd d MMM")),
                       QStringLiteral("trafficDayDate_") + d.key, PlainLabelLook{.colour = UsagePalette::cardGrey});
        date->setFixedWidth(110);
        line->addWidget(date);
        if (d.measured()) {
            auto* bar = new QProgressBar;
            bar->setObjectName(QStringLiteral("trafficDayBar_") + d.key);
            bar->setRange(0, 1000);
            // The bar counts in thousandths of the busiest day: 2 GB against a largest of 8 GB
            // gives 250. The long double keeps the multiplication by 1000 from overflowing 64
            // bits, and the check on largest avoids dividing by zero when no day has traffic.
            bar->setValue(largest > 0 ? static_cast<int>(static_cast<long double>(d.rx + d.tx) * 1000 / largest) : 0);
            bar->setTextVisible(false);
            bar->setFixedHeight(7);
            DesktopTheme::apply(bar, DesktopTheme::Role::meterBar,
                                {.colour = UsagePalette::barTrack, .second = UsagePalette::figure});
            line->addWidget(bar, 1);
            line->addWidget(cell(formatBytes(d.rx), 104, DesktopTheme::text, false));
            line->addWidget(cell(formatBytes(d.tx), 104, DesktopTheme::text, false));
            line->addWidget(cell(formatBytes(d.rx + d.tx), 120, UsagePalette::figure, true,
                                 QStringLiteral("trafficDayTotal_") + d.key));
        } else {
            line->addStretch(1);
            // 328 is 104 + 104 + 120, the widths of the three figure columns this note replaces.
            auto* none = cell(dc("duNotMeasuredDay"), 328, UsagePalette::cardGrey, false,
                              QStringLiteral("trafficDayNone_") + d.key);
            QFont f = none->font();
            f.setItalic(true);
            none->setFont(f);
            line->addWidget(none);
        }
        col->addWidget(row);
    }
    return card;
}

// Gives the plans card or nothing. It is left out while the record belongs to another span, after
// a load error and when no day has detail, since the pie card already shows a message for the last
// two.
QList<QWidget*> DataUsageDesktopView::sideCards() {
    if (recordIsAnotherSpan() || vm_->error() || vm_->usage().detailDays() == 0) return {};
    const auto plans = buildUsagePlans(vm_->usage(), leg_);
    // Two kinds of empty differ here: plans without a value still get a card, which says that
    // nothing was recorded by plan, while plans with a value but no rows get no card.
    if (plans && plans->rows.isEmpty()) return {};
    return {plansCard(plans)};
}

QWidget* DataUsageDesktopView::plansCard(const std::optional<UsagePlans>& plans) {
    using namespace data_usage_cards_detail;
    auto* card = data_usage_pieces::panel(QStringLiteral("usagePlanCard"), true);
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());
    auto* title = plainLabel(dc("duByPlan"), QStringLiteral("usagePlanTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    col->addWidget(title);
    // The early return leaves a card with just its title and this note; the code below may then
    // read plans freely.
    if (!plans) {
        auto* none = plainLabel(dc("duByPlanNone"), QStringLiteral("usagePlanNotRecorded"),
                                PlainLabelLook{.wrap = true, .colour = UsagePalette::cardGrey});
        col->addWidget(none);
        return card;
    }
    const int measured = vm_->usage().measuredDays();
    // Warns when the plan figures cover fewer days than were measured, for example 5 of 7, because
    // the rows then add up to less than the period's usage.
    if (plans->days < measured)
        col->addWidget(data_usage_pieces::warning(
            l10n().format("duPlanPartial", {QString::number(plans->days), QString::number(measured)}),
            QStringLiteral("usagePlanPartial")));
    std::int64_t sum = 0;
    // Negative row values count as zero, so they cannot shrink the sum that the shares are taken
    // from.
    for (const auto& r : plans->rows) sum += std::max<std::int64_t>(r.bytes, 0);
    const std::int64_t largest = plans->largest();
    QList<QWidget*> rows;
    for (qsizetype i = 0; i < plans->rows.size(); ++i) {
        const UsagePlanRow& r = plans->rows[i];
        // Rows that are not a plan have no plan name, so fixed keys stand in for it in the object
        // names of the row and its bar.
        const QString name = r.kind == UsagePlanRowKind::plan   ? r.plan
                             : r.kind == UsagePlanRowKind::none ? QStringLiteral("_none")
                                                                : QStringLiteral("_other");
        data_usage_pieces::FigureRow f;
        f.bytes = r.bytes;
        f.colour = usagePlanColor(r, static_cast<int>(i));
        f.key = QStringLiteral("usagePlanRow_") + name;
        f.label = r.kind == UsagePlanRowKind::plan   ? r.plan
                  : r.kind == UsagePlanRowKind::none ? dc("duNoPlan")
                                                     : dc("duOtherPlans");
        f.share = usageShareText(r.bytes, sum);
        // The bar is measured against the largest row and the share against the sum. With rows of
        // 60, 30 and 10 and a largest of 60, the second row has a half-length bar but a share of
        // 30 out of 100.
        f.bar = largest > 0 ? static_cast<double>(r.bytes) / static_cast<double>(largest) : 0.0;
        f.barKey = QStringLiteral("usagePlanBar_") + name;
        rows << data_usage_pieces::figureRow(f);
    }
    col->addWidget(data_usage_pieces::rowsBox(rows, QStringLiteral("usagePlans")));
    return card;
}

QWidget* DataUsageDesktopView::timeOfDayRow() {
    using namespace data_usage_cards_detail;
    // The click callback cannot await, so the task from openTimeOfDay is handed to detach.
    auto* tile = new DataUsageTile([this] { detach(openTimeOfDay(), QStringLiteral("DataUsage")); });
    tile->setObjectName(QStringLiteral("timeOfDayRow"));
    DesktopTheme::apply(
        tile, DesktopTheme::Role::card,
        {.name = QStringLiteral("timeOfDayRow"), .scope = DesktopTheme::Scope::frame, .size = DesktopTheme::radiusL});
    auto* line = new QHBoxLayout(tile);
    auto* icon = plainLabel(QStringLiteral("▮▮"), QString(), PlainLabelLook{.colour = UsagePalette::figure});
    line->addWidget(icon);
    auto* text = plainLabel(dc("duTimeOfDay"), QStringLiteral("timeOfDayRowText"));
    QFont f = text->font();
    f.setBold(true);
    text->setFont(f);
    line->addWidget(text, 1);
    line->addWidget(plainLabel(QStringLiteral("›"), QString(), PlainLabelLook{.colour = UsagePalette::cardGrey}));
    return tile;
}

QWidget* DataUsageDesktopView::pieCard(const TrafficUsage& now) {
    using namespace data_usage_cards_detail;
    auto* card = data_usage_pieces::panel(QStringLiteral("usagePieCard"), true);
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());
    QString titleText = dc("duByUserType");
    // The total leg leaves the title as it is; the other two add their direction, so the title
    // says which bytes the pie is showing.
    if (leg_ == UsageLeg::download) titleText += QStringLiteral(" · ") + dc("duDownload");
    if (leg_ == UsageLeg::upload) titleText += QStringLiteral(" · ") + dc("duUpload");
    auto* title = plainLabel(titleText, QStringLiteral("usagePieTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    // The segment index is cast straight to and from UsageLeg, so captions and keys must stay in
    // the order of that enum's values.
    auto* legs =
        data_usage_pieces::segments(QStringLiteral("usagePieLeg"), {dc("duTotal"), dc("duDownload"), dc("duUpload")},
                                    {QStringLiteral("usagePieLeg_total"), QStringLiteral("usagePieLeg_download"),
                                     QStringLiteral("usagePieLeg_upload")},
                                    static_cast<int>(leg_), [this](int i) { chooseLeg(static_cast<UsageLeg>(i)); });
    col->addWidget(hline(title, legs));
    col->addWidget(pieContent(now));
    return card;
}

// Works through the states in order: loading, failed, no detail, no data for this direction, and
// then the pie itself. The argument now supplies the pie's byte figure and the efficiency, while
// the split into slices and the day counts come from the view model's recorded usage.
QWidget* DataUsageDesktopView::pieContent(const TrafficUsage& now) {
    using namespace data_usage_cards_detail;
    // Both conditions are needed: reloading the span already on screen keeps its figures visible,
    // and the spinner appears only when the held record belongs to another span.
    if (vm_->loading() && recordIsAnotherSpan())
        return data_usage_pieces::cardSpinner(QStringLiteral("usagePieLoading"), dc("duLoading"));
    if (vm_->error())
        return data_usage_pieces::cardLine(
            QStringLiteral("usagePieFailed"),
            dc(*vm_->error() == QStringLiteral("range-too-wide") ? "duTooLong" : "duLoadFailed"),
            UsagePalette::problem);
    const TrafficUsage& usage = vm_->usage();
    if (usage.detailDays() == 0)
        return data_usage_pieces::cardLine(QStringLiteral("usagePieNoDetail"), dc("duNoDetail"));
    const TrafficCursor& cursor = vm_->cursor();
    const bool live = usagePieLive(now, leg_);
    // No value means the chosen leg cannot be split, which gets its own message instead of an
    // empty donut.
    const auto pie =
        buildUsagePie(usagePieBytes(now, leg_), leg_, cursor.networks, usage, cursor.wan, cursor.wanPorts, live);
    if (!pie) return data_usage_pieces::cardLine(QStringLiteral("usagePieNoDirection"), dc("duNoDirection"));

    const QDateTime shopTime = vm_->today();
    // Left empty when the cursor has no sample time; the hint for the other slice then falls back
    // to its wording without a time.
    const QString since = cursor.sampledAt ? usageDetailEndLabel(*cursor.sampledAt, shopTime) : QString();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::noMargins);
    // Download and upload count the days that have direction data, the total counts the days with
    // any detail. The same period can therefore be complete for the total and partial for one
    // direction.
    const int detailed = leg_ == UsageLeg::total ? usage.detailDays() : usage.directionDays();
    const int measured = usage.measuredDays();
    if (detailed < measured)
        col->addWidget(data_usage_pieces::warning(
            l10n().format("duDetailPartial", {QString::number(detailed), QString::number(measured)}),
            QStringLiteral("usagePiePartial")));

    // The donut follows the order of the slices and the legend below goes by size. They still
    // match by colour, because both pass the slice and the same leak value to usageSliceColor.
    QList<UsageDonutSegment> segs;
    for (const auto& s : pie->slices) segs << UsageDonutSegment{usageSliceColor(s, pie->leak), s.bytes};
    auto* donut = new UsageDonutWidget(segs);
    auto* centre = new QVBoxLayout(donut);
    auto* total = plainLabel(formatBytes(pie->total), QStringLiteral("usagePieTotal"));
    total->setAlignment(Qt::AlignCenter);
    QFont cf = total->font();
    cf.setBold(true);
    total->setFont(cf);
    centre->addWidget(total);
    // The donut has one tooltip, so users adding up to more than the total takes precedence over
    // local traffic. Local traffic is mentioned from one byte upwards.
    if (pie->over()) {
        donut->setToolTip(l10n().format("duPieOver", {formatBytes(pie->users()), formatBytes(pie->total)}));
        donut->setProperty("tipKey", QStringLiteral("usagePieOver"));
    } else if (pie->local >= 1) {
        donut->setToolTip(l10n().format("duPieLocal", {formatBytes(pie->local)}));
        donut->setProperty("tipKey", QStringLiteral("usagePieLocal"));
    }

    // Chosen once before the rows are built, then attached to the row of the other slice. The
    // sampling time is named only in plain mode, when the pie is live and the time is known.
    std::optional<QString> otherHint;
    switch (pie->mode) {
    case UsagePieMode::split:
        if (pie->of(UsageSliceKind::other)) otherHint = dc("duOtherHint");
        break;
    case UsagePieMode::plain:
        otherHint = live && !since.isEmpty() ? l10n().format("duOtherHintSince", {since}) : dc("duOtherHint");
        break;
    case UsagePieMode::folded: otherHint = dc("duOtherHint"); break;
    }
    // Taking the larger of total and sum keeps the shares from adding up to more than the whole.
    // With a total of 100 and slices summing to 120, a slice of 60 is half, not 60 percent; with
    // slices summing to 80, the base stays 100.
    const std::int64_t base = std::max(pie->total, pie->sum());
    QList<QWidget*> rows;
    for (const UsagePieSlice& s : pie->bySize()) {
        data_usage_pieces::FigureRow f;
        f.bytes = s.bytes;
        f.colour = usageSliceColor(s, pie->leak);
        f.key = QStringLiteral("usagePieRow_") + s.id();
        f.label = usageSliceLabel(l10n(), s.kind, s.network, since);
        f.share = usageShareText(s.bytes, base);
        if (s.kind == UsageSliceKind::dropped) {
            f.tip = dc("duDroppedHint");
            f.tipKey = QStringLiteral("usagePieDroppedHint");
        } else if (s.kind == UsageSliceKind::other && otherHint) {
            f.tip = *otherHint;
            f.tipKey = QStringLiteral("usagePieOtherHint");
        } else if (s.kind == UsageSliceKind::notLoggedIn && pie->leak) {
            f.tip = dc("duLeakHint");
            f.tipKey = QStringLiteral("usagePieLeak");
        }
        rows << data_usage_pieces::figureRow(f);
    }
    // Kinds with no traffic are listed after the sized slices with a fixed 0%. They set no bytes
    // or colour, so those keep the defaults of FigureRow.
    for (UsageSliceKind k : pie->zeroKinds) {
        data_usage_pieces::FigureRow f;
        f.key = QStringLiteral("usagePieZero_") + usageSliceKindName(k);
        f.label = usageSliceLabel(l10n(), k);
        f.share = QStringLiteral("0%");
        rows << data_usage_pieces::figureRow(f);
    }
    auto* legend = new QWidget;
    auto* legendCol = new QVBoxLayout(legend);
    legendCol->setContentsMargins(DesktopTheme::noMargins);
    legendCol->addWidget(data_usage_pieces::rowsBox(rows, QStringLiteral("usagePieLegend")));
    if (const auto eff = cardEfficiency(now))
        legendCol->addWidget(data_usage_pieces::efficiencyText(*eff, QStringLiteral("usagePieEfficiency")), 0,
                             Qt::AlignRight);
    // The donut beside the legend when there is room, above it otherwise.
    const int cardsWidth = width() - 2 * DesktopTheme::spaceL;
    // Works out the room inside the card. In the wide layout the pie card gets three fifths of the
    // row after one gap, and its own padding comes off last. With a spaceL of 16, for instance, a
    // page of 1000 gives 968, then 571, then 539, which is enough to go side by side. The width is
    // read while building, so the choice holds until the content is built again.
    const int available = (wide_ ? (cardsWidth - DesktopTheme::spaceL) * 3 / 5 : cardsWidth) - 2 * DesktopTheme::spaceL;
    const bool beside = available >= 520;
    // The cast gives both branches the common type QBoxLayout*; the two layout classes have no
    // conversion to each other.
    auto* parts = beside ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    parts->setSpacing(beside ? DesktopTheme::spaceXl : DesktopTheme::spaceL);
    parts->addWidget(donut, 0, Qt::AlignTop | Qt::AlignHCenter);
    parts->addWidget(legend, 1);
    col->addLayout(parts);
    return body;
}

// The live card.

QHash<QString, std::int64_t> DataUsageDesktopView::portTopUps() const {
    // Bytes per port that the live counters add on top of the record, download and upload
    // together. An empty result means that no top-up applies. That is the case when the period
    // leaves out today, the record is for another span or failed, or there is no live sample yet.
    QHash<QString, std::int64_t> out;
    if (!vm_->periodIncludesToday() || recordIsAnotherSpan() || vm_->error() || !live_ || !live_->sample()) return out;
    const QString todayKey = trafficDayKey(vm_->today());
    // The top-up continues today's recorded figures, so today's bucket must be present and must
    // already hold detail by port.
    const auto today = std::find_if(vm_->usage().days.begin(), vm_->usage().days.end(),
                                    [&](const TrafficBucket& d) { return d.key == todayKey; });
    if (today == vm_->usage().days.end() || !today->hasPortDetail()) return out;
    const LiveSample& sample = *live_->sample();
    TrafficCounters counters;
    // Repacks the live sample into the counter type that livePortTopUps compares with the cursor
    // of the last recording.
    for (const auto& [name, c] : sample.counters) counters.insert(name, TrafficCounter{c.rxByte, c.txByte});
    for (const auto& [key, up] : livePortTopUps(sample.at, vm_->cursor(), counters, trackingOff_))
        out.insert(key, up.rx + up.tx);
    return out;
}

bool DataUsageDesktopView::allToNow(const QHash<QString, std::int64_t>& recorded,
                                    const QHash<QString, std::int64_t>& topUps) const {
    // Decides whether the whole list may be labelled live. At least one row must have bytes, and
    // each row that has them must reach up to now; a single row that ends at the last recording
    // makes the answer false.
    if (topUps.isEmpty() || !live_) return false;
    bool any = false;
    for (const LiveGroup& g : live_->groups()) {
        QList<LiveRowBytes> figures{liveRowBytes(recorded, g, g.head, topUps)};
        // Members are checked even while their group is collapsed, so expanding a group does not
        // change the label.
        for (const PortSpeed& m : g.members) figures << liveRowBytes(recorded, g, m, topUps, true);
        for (const LiveRowBytes& f : figures) {
            // A row without bytes shows a dash and makes no claim about time, so it does not count
            // either way. If no row has bytes, any stays false and so does the result.
            if (!f.bytes) continue;
            if (!f.toNow) return false;
            any = true;
        }
    }
    return any;
}

// Builds the card from a head line, with the mode switch and the column headings, and a body. The
// body is made first, because in usage mode its heading is created there and then moved up into
// the head line.
QWidget* DataUsageDesktopView::liveCard() {
    using namespace data_usage_cards_detail;
    auto* card = data_usage_pieces::panel(QStringLiteral("trafficLiveCard"), true);
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());
    auto* mode =
        data_usage_pieces::segments(QStringLiteral("trafficLiveMode"), {dc("duSpeed"), dc("duDataUsage")},
                                    {QStringLiteral("trafficLiveModeSpeed"), QStringLiteral("trafficLiveModeUsage")},
                                    liveMode_ == LiveCardMode::speed ? 0 : 1, [this](int i) {
                                        liveMode_ = i == 0 ? LiveCardMode::speed : LiveCardMode::usage;
                                        rebuild();
                                    });
    QWidget* end = nullptr;
    if (liveMode_ == LiveCardMode::speed) {
        auto* heads = new QWidget;
        auto* hl = new QHBoxLayout(heads);
        hl->setContentsMargins(DesktopTheme::noMargins);
        hl->setSpacing(DesktopTheme::spaceS);
        hl->addWidget(cell(dc("duDownloadPerS"), 104, UsagePalette::download, true));
        hl->addWidget(cell(dc("duUploadPerS"), 104, UsagePalette::upload, true));
        end = heads;
    }
    QWidget* body = liveBody();
    // Finds nothing when the body is a spinner or a message; the head line then holds just the
    // mode switch.
    if (liveMode_ == LiveCardMode::usage) end = body->findChild<QWidget*>(QStringLiteral("trafficLiveUsageHeader"));
    // Takes the usage header out of the body before hline gives it a new parent, so it is not laid
    // out twice. The speed headings have no parent yet and are unaffected.
    if (end) end->setParent(nullptr);
    col->addWidget(hline(mode, end));
    col->addWidget(DesktopTheme::divider());
    col->addWidget(body);
    return card;
}

// Picks the body for the current state. Usage mode is handled before the connection checks, so
// recorded bytes can still be shown when live readings fail or are not allowed.
QWidget* DataUsageDesktopView::liveBody() {
    using namespace data_usage_cards_detail;
    if (!live_) return data_usage_pieces::cardLine(QStringLiteral("trafficLiveMeasuring"), dc("duMeasuring"));
    if (liveMode_ == LiveCardMode::usage) return usageRows();
    if (liveAllowed_ && !live_->error()) {
        // The readings are allowed and have not failed, but no speeds are there yet, so a spinner
        // is shown and not the offline line.
        if (live_->speeds().isEmpty())
            return data_usage_pieces::cardSpinner(QStringLiteral("trafficLiveMeasuring"), dc("duMeasuring"));
        auto* rows = new QWidget;
        auto* col = new QVBoxLayout(rows);
        col->setContentsMargins(DesktopTheme::noMargins);
        col->setSpacing(DesktopTheme::spaceXs);
        bool first = true;
        for (const LiveGroup& g : live_->groups()) {
            if (!first) col->addWidget(DesktopTheme::divider());
            first = false;
            col->addWidget(liveRow(g, g.head, false, nullptr, nullptr));
            if (expanded_.contains(g.head.name))
                for (const PortSpeed& m : g.members) col->addWidget(liveRow(g, m, true, nullptr, nullptr));
        }
        return rows;
    }
    // Reached when live readings are not allowed or have failed. Retry is offered in the second
    // case only, since trying again cannot help without permission.
    auto* offline = new QWidget;
    offline->setObjectName(QStringLiteral("trafficLiveOffline"));
    auto* line = new QHBoxLayout(offline);
    line->addWidget(plainLabel(QStringLiteral("⛓"), QString(), PlainLabelLook{.colour = UsagePalette::cardGrey}));
    line->addWidget(plainLabel(dc("duNotConnected"), QStringLiteral("trafficLiveOfflineText"),
                               PlainLabelLook{.colour = UsagePalette::cardGrey}),
                    1);
    if (liveAllowed_) {
        auto* retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), dc("duRetry"));
        retry->setObjectName(QStringLiteral("trafficLiveRetry"));
        retry->setFlat(true);
        connect(retry, &QPushButton::clicked, this, [this] {
            // Checked again because the click comes later, when live_ may have been cleared.
            if (live_) live_->retry();
        });
        line->addWidget(retry);
    }
    return offline;
}

// Draws one port, either the head of a group or an indented member. With both maps given it shows
// bytes for the period, otherwise the current speeds; callers pass both or neither.
QWidget* DataUsageDesktopView::liveRow(const LiveGroup& group, const PortSpeed& port, bool member,
                                       const QHash<QString, std::int64_t>* recorded,
                                       const QHash<QString, std::int64_t>* topUps) {
    using namespace data_usage_cards_detail;
    const bool expandable = !member && !group.members.isEmpty();
    const bool expanded = expandable && expanded_.contains(port.name);
    const QString name = port.name;
    // The click runs after this call has returned, so the name is captured by value and not
    // through the port reference. The set of expanded names lives in the view, which is why an
    // open group stays open across rebuilds.
    auto* row = new DataUsageTile([this, expandable, name] {
        if (!expandable) return;
        if (expanded_.contains(name))
            expanded_.remove(name);
        else
            expanded_.insert(name);
        rebuild();
    });
    row->setObjectName(QStringLiteral("trafficLiveRow_") + port.name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(member ? DesktopTheme::spaceXl : DesktopTheme::spaceNone, DesktopTheme::spaceXxs,
                             DesktopTheme::spaceNone, DesktopTheme::spaceXxs);
    if (member)
        line->addWidget(plainLabel(QStringLiteral("↳"), QString(), PlainLabelLook{.colour = UsagePalette::cardGrey}));
    // A port that is not running takes its colour first, whether it is a head or a member.
    const QColor colour = !port.running ? UsagePalette::notRunning
                          : member      ? UsagePalette::cardGrey
                                        : UsagePalette::headText;
    auto* label =
        plainLabel(port.name, QStringLiteral("trafficLiveName_") + port.name, PlainLabelLook{.colour = colour});
    QFont nf = label->font();
    nf.setWeight(port.isWan || expandable ? QFont::DemiBold : QFont::Medium);
    // Qt reports a point size of -1 for fonts set in pixels, and scaling that would be invalid.
    // Otherwise a member's name is slightly smaller, 9.2 instead of 10 points.
    if (member && nf.pointSizeF() > 0) nf.setPointSizeF(nf.pointSizeF() * 0.92);
    label->setFont(nf);
    line->addWidget(label);
    if (port.isWan) {
        auto* tag = plainLabel(QStringLiteral("WAN"), QStringLiteral("trafficLiveWan_") + port.name,
                               PlainLabelLook{.colour = UsagePalette::wanText});
        QFont wf = tag->font();
        wf.setBold(true);
        tag->setFont(wf);
        DesktopTheme::apply(tag, DesktopTheme::Role::wanTag, {.colour = UsagePalette::wanBadge});
        line->addWidget(tag);
    }
    if (expandable) {
        auto* icon = plainLabel(expanded ? QStringLiteral("▴") : QStringLiteral("▾"),
                                QStringLiteral("trafficLiveExpand_") + port.name,
                                PlainLabelLook{.colour = UsagePalette::cardGrey});
        icon->setProperty("expanded", expanded);
        line->addWidget(icon);
    }
    line->addStretch(1);
    if (recorded && topUps) {
        // Missing bytes become a faint dash, which keeps "not known" apart from a real zero.
        const LiveRowBytes b = liveRowBytes(*recorded, group, port, *topUps, member);
        line->addWidget(cell(b.bytes ? formatBytes(*b.bytes) : QStringLiteral("—"), 220,
                             b.bytes ? DesktopTheme::text : UsagePalette::faint, false,
                             QStringLiteral("trafficLiveBytes_") + port.name));
    } else if (port.running) {
        // Port counters are seen from the router: on the LAN side, what a port sends is what users
        // download, so the two directions swap. A LAN port with txBps 8M and rxBps 1M shows 8M
        // down and 1M up, and on the other side the same numbers read 1M down and 8M up.
        const double down = group.lanSide ? port.txBps : port.rxBps;
        const double up = group.lanSide ? port.rxBps : port.txBps;
        line->addWidget(
            cell(formatBits(down), 104, DesktopTheme::text, false, QStringLiteral("trafficLiveDown_") + port.name));
        line->addSpacing(DesktopTheme::spaceS);
        line->addWidget(
            cell(formatBits(up), 104, DesktopTheme::text, false, QStringLiteral("trafficLiveUp_") + port.name));
    } else {
        // One cell takes the place of both speed columns: 216 covers two times 104 and leaves 8
        // for the gap between them.
        auto* none =
            cell(dc("duNoLink"), 216, UsagePalette::faint, false, QStringLiteral("trafficLiveNoLink_") + port.name);
        QFont f = none->font();
        f.setItalic(true);
        none->setFont(f);
        line->addWidget(none);
    }
    return row;
}

// Shows the period's bytes by port. When live groups are known it uses the same grouped rows as
// the speed list, with top-ups; otherwise it falls back to a flat list of the recorded keys.
QWidget* DataUsageDesktopView::usageRows() {
    using namespace data_usage_cards_detail;
    // Unlike the pie, this does not ask whether a load is running: figures from another span are
    // withheld in either case.
    if (recordIsAnotherSpan())
        return data_usage_pieces::cardSpinner(QStringLiteral("trafficLiveUsageLoading"), dc("duLoading"));
    if (vm_->error())
        return data_usage_pieces::cardLine(
            QStringLiteral("trafficLiveUsageFailed"),
            dc(*vm_->error() == QStringLiteral("range-too-wide") ? "duTooLong" : "duLoadFailed"),
            UsagePalette::problem);
    const TrafficUsage& usage = vm_->usage();
    const auto byIface = usage.byIface();
    if (!byIface) return data_usage_pieces::cardLine(QStringLiteral("trafficLiveUsageNone"), dc("duNoDetail"));
    QHash<QString, std::int64_t> recorded;
    for (const auto& [key, bytes] : *byIface) recorded.insert(key, bytes);
    const bool grouped = live_ && !live_->groups().isEmpty();
    // Without groups there are no top-ups, which also makes allToNow answer false, so the flat
    // list is not labelled live.
    const QHash<QString, std::int64_t> topUps = grouped ? portTopUps() : QHash<QString, std::int64_t>();
    const bool toNow = allToNow(recorded, topUps);

    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXs);

    // The header, which the card moves to its head line.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("trafficLiveUsageHeader"));
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(DesktopTheme::noMargins);
    hl->addStretch(1);
    auto* title = plainLabel(dc("duThisPeriod"), QStringLiteral("trafficLiveUsageTitle"),
                             PlainLabelLook{.colour = UsagePalette::figure});
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    hl->addWidget(title);
    const TrafficCursor& cursor = vm_->cursor();
    // Ports can have a sampling time of their own; the general one is used when that is absent.
    const auto endAt = cursor.portsSampledAt ? cursor.portsSampledAt : cursor.sampledAt;
    // Live needs the whole list to reach up to now. Otherwise the end time of the record is shown,
    // provided that the period includes today and at least one day has detail by port. A period
    // that ended earlier gets neither label.
    if (toNow) {
        hl->addWidget(plainLabel(dc("duLive"), QStringLiteral("trafficLiveUsageLive"),
                                 PlainLabelLook{.colour = UsagePalette::live}));
    } else if (usage.portDetailDays() >= 1 && vm_->periodIncludesToday() && endAt) {
        hl->addWidget(plainLabel(l10n().format("duTo", {usageDetailEndLabel(*endAt, vm_->today())}),
                                 QStringLiteral("trafficLiveUsageTo"),
                                 PlainLabelLook{.colour = UsagePalette::cardGrey}));
    }
    // Matches the 220 of the byte cells in both kinds of row, so the title stands over their
    // column once liveCard has moved it.
    header->setFixedWidth(220);
    col->addWidget(header);

    // Counts days with port detail, which can differ from the day counts behind the pie's warning.
    if (usage.portDetailDays() < usage.measuredDays())
        col->addWidget(
            data_usage_pieces::warning(l10n().format("duDetailPartial", {QString::number(usage.portDetailDays()),
                                                                         QString::number(usage.measuredDays())}),
                                       QStringLiteral("trafficLiveUsagePartial")));
    if (grouped) {
        bool first = true;
        for (const LiveGroup& g : live_->groups()) {
            if (!first) col->addWidget(DesktopTheme::divider());
            first = false;
            col->addWidget(liveRow(g, g.head, false, &recorded, &topUps));
            if (expanded_.contains(g.head.name))
                for (const PortSpeed& m : g.members) col->addWidget(liveRow(g, m, true, &recorded, &topUps));
        }
        return body;
    }
    // Flat rows: every recorded key, largest first.
    QSet<QString> wanKeys;
    // The live member list wins over the one stored with the cursor, even if it is empty. Names go
    // through trafficIfaceKey so that they can be compared with the recorded keys.
    if (live_ && live_->qmWanMembers())
        for (const QString& n : *live_->qmWanMembers()) wanKeys.insert(trafficIfaceKey(n));
    else
        for (const QString& n : cursor.wan) wanKeys.insert(trafficIfaceKey(n));
    QList<std::pair<QString, std::int64_t>> entries(byIface->begin(), byIface->end());
    // Equal byte counts are ordered by key, because std::sort promises no order for ties and rows
    // could otherwise swap places between rebuilds. For example, a = 5, b = 9 and c = 5 come out
    // as b, a, c.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    bool first = true;
    for (const auto& [key, bytes] : entries) {
        if (!first) col->addWidget(DesktopTheme::divider());
        first = false;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("trafficLiveFlatRow_") + key);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(DesktopTheme::noMargins);
        line->addWidget(plainLabel(key, QString(), PlainLabelLook{.colour = UsagePalette::headText}));
        if (wanKeys.contains(key))
            line->addWidget(plainLabel(QStringLiteral("WAN"), QStringLiteral("trafficLiveWan_") + key,
                                       PlainLabelLook{.colour = UsagePalette::wanText}));
        line->addStretch(1);
        // Flat rows show the recorded bytes alone, with nothing added from the live counters.
        line->addWidget(
            cell(formatBytes(bytes), 220, DesktopTheme::text, false, QStringLiteral("trafficLiveBytes_") + key));
        col->addWidget(row);
    }
    return body;
}

} // namespace qm
