#include "features/traffic/view_desktop/usage_by_hour_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/usage_palette.h"
#include "core/services/traffic/traffic_log.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/scroll/kept_place.h"
#include "core/widgets/text/plain_label.h"
#include "features/traffic/model/traffic_usage.h"
#include "features/traffic/view_desktop/data_usage_pieces.h"
#include "features/traffic/viewmodel/usage_by_hour_view_model.h"
#include "l10n/app_localizations.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

namespace usage_by_hour_dialog_detail {
namespace {

bool isMy(const QString& localeName) { return localeName.startsWith(QLatin1String("my")); }

QString ub(const char* key) { return AppLocalizations::current().text(key); }

QFont chartFont(const QWidget* w) {
    QFont f = w->font();
    f.setPixelSize(11);
    return f;
}

QLabel* bold(const QString& text, const QString& key = QString()) {
    auto* l = plainLabel(text, key);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace
} // namespace usage_by_hour_dialog_detail

QString hourLabel(int hour, const QString& localeName) {
    const int h = ((hour % 24) + 24) % 24;
    const int twelve = h % 12 == 0 ? 12 : h % 12;
    if (!usage_by_hour_dialog_detail::isMy(localeName))
        return QString::number(twelve) + (h < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
    QString word;
    if (h == 0 || h >= 19)
        word = QStringLiteral("ည");
    else if (h <= 11)
        word = QStringLiteral("မနက်");
    else if (h <= 15)
        word = QStringLiteral("နေ့လယ်");
    else
        word = QStringLiteral("ညနေ");
    return word + QLatin1Char(' ') + myanmarDigits(QString::number(twelve));
}

QString hourSpanLabel(int first, int hours, const QString& localeName) {
    return hourLabel(first, localeName) + QStringLiteral(" – ") + hourLabel(first + hours, localeName);
}

QString peakSpanLabel(const PeakSpan& span, const QString& localeName) {
    return hourSpanLabel(span.start, span.hours, localeName);
}

QStringList hourAxisLabels(const AppLocalizations& l10n) {
    QStringList out;
    for (int h = 0; h < 24; ++h) out << hourLabel(h, l10n.localeName());
    return out;
}

QString hourSlotLine(const AppLocalizations& l10n, const HourSlot& slot) {
    const QString l = hourSpanLabel(slot.hour, 1, l10n.localeName());
    switch (slot.state) {
    case HourSlotState::recorded:
        return l + QStringLiteral(" · ") + formatBytes(slot.rx + slot.tx) + QStringLiteral(" (↓ ") +
               formatBytes(slot.rx) + QStringLiteral(" · ↑ ") + formatBytes(slot.tx) + QStringLiteral(")");
    case HourSlotState::notRecorded: return l + QStringLiteral(" · ") + l10n.text("duNotRecorded");
    case HourSlotState::inProgress: return l + QStringLiteral(" · ") + l10n.text("duInProgress");
    case HourSlotState::upcoming: return l + QStringLiteral(" · —");
    }
    return l;
}

QString dayPartLabel(const AppLocalizations& l10n, DayPart part) {
    switch (part) {
    case DayPart::night: return l10n.text("duNight");
    case DayPart::morning: return l10n.text("duMorning");
    case DayPart::afternoon: return l10n.text("duAfternoon");
    case DayPart::evening: return l10n.text("duEvening");
    }
    return {};
}

QString dayPartHours(const AppLocalizations& l10n, DayPart part) {
    return hourSpanLabel(static_cast<int>(part) * 6, 6, l10n.localeName());
}

std::optional<QString> usageByHourDaysLine(const AppLocalizations& l10n, const UsageByHour& usage) {
    if (usage.dayCount <= 1) return std::nullopt;
    const int n = usage.recordedDays;
    const bool average = usage.mode == UsageByHourMode::average;
    if (n == 1 && !l10n.isMyanmar()) return l10n.text(average ? "duAverageOfOne" : "duTotalOfOne");
    return l10n.format(average ? "duAverageOf" : "duTotalOf", {QString::number(n)});
}

UsageByHourChart::UsageByHourChart(UsageByHour usage, QStringList axisLabels, std::optional<int> selected,
                                   std::function<void(std::optional<int>)> onSelect, QWidget* parent)
    : QWidget(parent), usage_(std::move(usage)), axisLabels_(std::move(axisLabels)), selected_(selected),
      onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("timeOfDayChart"));
    setFixedHeight(kHeight);
    setMinimumWidth(kAxisWidth + 24 * 4);
    setMouseTracking(true);
}

int UsageByHourChart::indexAt(double x, double width) {
    const double slot = (width - kAxisWidth) / 24;
    if (slot <= 0) return 0;
    return std::clamp(static_cast<int>(std::floor((x - kAxisWidth) / slot)), 0, 23);
}

int UsageByHourChart::labelEvery(double widestLabel, double slotWidth) {
    if (widestLabel + 6 <= 3 * slotWidth) return 3;
    if (widestLabel + 6 <= 6 * slotWidth) return 6;
    return 12;
}

void UsageByHourChart::mouseMoveEvent(QMouseEvent* e) {
    const int h = indexAt(e->position().x(), width());
    if (h != selected_ && onSelect_) onSelect_(h);
}

void UsageByHourChart::mousePressEvent(QMouseEvent* e) {
    if (onSelect_) onSelect_(indexAt(e->position().x(), width()));
}

void UsageByHourChart::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    if (onSelect_) onSelect_(std::nullopt);
}

void UsageByHourChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = usage_by_hour_dialog_detail::chartFont(this);
    p.setFont(font);
    const QFontMetricsF fm(font);
    const double w = width();
    const double top = 6;
    const double bottom = height() - kLabelBand;
    const double plot = bottom - top;
    const double slot = (w - kAxisWidth) / 24;
    const std::int64_t maxTotal = usage_.maxTotal();
    // Grid and byte labels.
    for (double f : {0.0, 0.5, 1.0}) {
        const double y = bottom - f * plot;
        p.setPen(QPen(UsagePalette::hourGrid, 1));
        p.drawLine(QPointF(kAxisWidth, y), QPointF(w, y));
        if (maxTotal > 0 && f > 0) {
            const QString text =
                formatBytes(static_cast<std::int64_t>(std::llround(f * static_cast<double>(maxTotal))));
            p.setPen(UsagePalette::hourText);
            const double tw = fm.horizontalAdvance(text);
            p.drawText(QPointF(kAxisWidth - 4 - tw, y + fm.ascent() / 2 - fm.descent() / 2), text);
        }
    }
    double widest = 0;
    for (const QString& l : axisLabels_) widest = std::max(widest, fm.horizontalAdvance(l));
    const int every = labelEvery(widest, slot);
    for (const HourSlot& s : usage_.hourSlots) {
        const double x = kAxisWidth + s.hour * slot;
        const double barW = 0.72 * slot;
        const QRectF box(x + (slot - barW) / 2, top, barW, plot);
        if (selected_ == s.hour) {
            QPainterPath hl;
            hl.addRoundedRect(QRectF(x, 2, slot, bottom - 2), 3, 3);
            p.fillPath(hl, UsagePalette::hourHighlight);
        }
        switch (s.state) {
        case HourSlotState::recorded:
            if (maxTotal > 0) {
                const double total = static_cast<double>(s.rx + s.tx) * plot / static_cast<double>(maxTotal);
                const double down = static_cast<double>(s.rx) * plot / static_cast<double>(maxTotal);
                QPainterPath bar;
                const QRectF r(box.left(), bottom - total, barW, total);
                bar.addRoundedRect(r, 2, 2);
                bar.addRect(
                    QRectF(r.left(), r.top() + std::min(2.0, total / 2), barW, total - std::min(2.0, total / 2)));
                bar.setFillRule(Qt::WindingFill);
                p.fillPath(bar, UsagePalette::hourUpload);
                p.save();
                p.setClipPath(bar);
                p.fillRect(QRectF(box.left(), bottom - down, barW, down), UsagePalette::hourDownload);
                p.restore();
            }
            break;
        case HourSlotState::notRecorded: {
            p.save();
            p.setClipRect(box);
            p.fillRect(box, UsagePalette::hourEmpty);
            p.setPen(QPen(UsagePalette::hourStroke, 1));
            for (double sx = box.left() - plot; sx < box.right() + plot; sx += 5)
                p.drawLine(QPointF(sx, bottom), QPointF(sx + plot, top));
            p.restore();
            break;
        }
        case HourSlotState::inProgress:
            p.setPen(QPen(UsagePalette::hourStroke, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        case HourSlotState::upcoming: break;
        }
        if (s.hour % every == 0 && s.hour < axisLabels_.size()) {
            const QString& text = axisLabels_[s.hour];
            p.setPen(UsagePalette::hourText);
            const double tw = fm.horizontalAdvance(text);
            p.drawText(QPointF(x + slot / 2 - tw / 2, bottom + kLabelBand / 2.0 + fm.ascent() / 2 - fm.descent() / 2),
                       text);
        }
    }
}

UsageByHourDialog::UsageByHourDialog(UsageByHourViewModel& viewModel, QString periodLabel, QWidget* parent)
    : QDialog(parent), vm_(viewModel), periodLabel_(std::move(periodLabel)) {
    setObjectName(QStringLiteral("timeOfDayDialog"));
    setWindowTitle(usage_by_hour_dialog_detail::ub("duTimeOfDay"));
    // A click beside the dialog closes it, as the close button does.
    frameDialog(this, true);
    const int shadow = 2 * dialogShadowMargin();
    setMaximumWidth(720 + shadow);
    if (const QScreen* s = screen())
        setMaximumHeight(static_cast<int>(s->availableGeometry().height() * 0.85) + shadow);
    auto* outer = new QVBoxLayout(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("timeOfDayBody"));
    outer->addWidget(content);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(DesktopTheme::noMargins);
    head_ = new QWidget;
    column_->addWidget(head_);
    column_->addWidget(DesktopTheme::divider());
    // The body scrolls in the one area the dialog keeps: a rebuild (a new
    // reading, a pointed hour) leaves the reader where they were.
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("timeOfDayScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The frame's card shows through the scrolling body.
    DesktopTheme::apply(scroll_, DesktopTheme::Role::transparentScroll);
    scroll_->viewport()->setAutoFillBackground(false);
    column_->addWidget(scroll_, 1);
    connect(&vm_, &UsageByHourViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void UsageByHourDialog::select(std::optional<int> hour) {
    if (hour == selected_) return;
    selected_ = hour;
    rebuild();
}

void UsageByHourDialog::rebuild() {
    using namespace usage_by_hour_dialog_detail;
    const AppLocalizations& l10n = AppLocalizations::current();
    const KeptFocus focus(this);
    auto* headBox = new QWidget;
    auto* head = new QHBoxLayout(headBox);
    head->setContentsMargins(DesktopTheme::noMargins);
    auto* titles = new QVBoxLayout;
    auto* titleLine = new QHBoxLayout;
    titleLine->addWidget(bold(ub("duTimeOfDay"), QStringLiteral("timeOfDayTitle")));
    const std::optional<UsageByHour>& usage = vm_.usage();
    if (vm_.loading() && usage) {
        auto* ring = new QProgressBar;
        ring->setObjectName(QStringLiteral("timeOfDayRefreshing"));
        ring->setRange(0, 0);
        ring->setTextVisible(false);
        ring->setFixedSize(24, 4);
        titleLine->addWidget(ring);
    }
    titleLine->addStretch(1);
    titles->addLayout(titleLine);
    titles->addWidget(
        plainLabel(periodLabel_, QStringLiteral("timeOfDayPeriod"), PlainLabelLook{.colour = UsagePalette::cardGrey}));
    head->addLayout(titles, 1);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("timeOfDayClose"));
    close->setToolTip(ub("duClose"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    head->addWidget(close, 0, Qt::AlignTop);
    delete column_->replaceWidget(head_, headBox);
    data_usage_pieces::dropLater(head_);
    head_ = headBox;

    auto* body = new QWidget;
    auto* bc = new QVBoxLayout(body);
    if (!usage && !vm_.error()) {
        auto* ring = new QProgressBar;
        ring->setObjectName(QStringLiteral("timeOfDayLoading"));
        ring->setRange(0, 0);
        ring->setTextVisible(false);
        bc->addWidget(ring);
    } else if (!usage) {
        auto* row = new QHBoxLayout;
        auto* text = plainLabel(ub("duLoadFailed"), QStringLiteral("timeOfDayError"),
                                PlainLabelLook{.colour = UsagePalette::problem});
        row->addWidget(text, 1);
        auto* retry = new QToolButton;
        retry->setObjectName(QStringLiteral("timeOfDayRetry"));
        retry->setToolTip(ub("duRetry"));
        retry->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        retry->setEnabled(!vm_.loading());
        connect(retry, &QToolButton::clicked, this, [this] { detach(vm_.retry(), QStringLiteral("TimeOfDay")); });
        row->addWidget(retry);
        bc->addLayout(row);
    } else {
        const UsageByHour& u = *usage;
        if (u.dayCount > 1 || u.capped) {
            auto* row = new QHBoxLayout;
            auto* left = new QVBoxLayout;
            if (const auto days = usageByHourDaysLine(l10n, u))
                left->addWidget(plainLabel(*days, QStringLiteral("timeOfDayDays"),
                                           PlainLabelLook{.colour = UsagePalette::cardGrey}));
            if (u.capped)
                left->addWidget(plainLabel(ub("duLast31"), QStringLiteral("timeOfDayTruncated"),
                                           PlainLabelLook{.colour = UsagePalette::problem}));
            row->addLayout(left, 1);
            if (u.dayCount > 1) {
                // Exactly one segment chosen, drawn filled; no check mark.
                const QList<UsageByHourMode> modes{UsageByHourMode::average, UsageByHourMode::total};
                auto* mode = data_usage_pieces::segments(
                    QStringLiteral("timeOfDayMode"), {ub("duAverage"), ub("duTotal")},
                    {QStringLiteral("timeOfDayModeAverage"), QStringLiteral("timeOfDayModeTotal")},
                    static_cast<int>(modes.indexOf(vm_.mode())), [this, modes](int i) { vm_.setMode(modes.value(i)); });
                row->addWidget(mode, 0, Qt::AlignTop);
            }
            bc->addLayout(row);
        }
        if (!u.peakHour) {
            bc->addWidget(plainLabel(ub("duNotEnoughHours"), QStringLiteral("timeOfDayNotEnough"),
                                     PlainLabelLook{.colour = UsagePalette::cardGrey}));
        } else {
            const auto peakLine = [&](const char* label, const PeakSpan& span, const QString& key) {
                auto* line = new QHBoxLayout;
                line->addWidget(plainLabel(ub(label), QString(), PlainLabelLook{.colour = UsagePalette::cardGrey}));
                line->addWidget(bold(peakSpanLabel(span, l10n.localeName()) + QStringLiteral(" · ") +
                                         QString::number(span.share) + QLatin1Char('%'),
                                     key));
                line->addStretch(1);
                bc->addLayout(line);
            };
            peakLine("duPeakHour", *u.peakHour, QStringLiteral("timeOfDayPeak"));
            if (u.peakWindow) peakLine("duPeak3", *u.peakWindow, QStringLiteral("timeOfDayWindow"));
            auto* tiles = new QHBoxLayout;
            for (DayPart part : kDayParts) {
                const QString key = QStringLiteral("timeOfDayPart_") + dayPartName(part);
                auto* tile = new QFrame;
                tile->setObjectName(key);
                const bool busiest = u.busiestPart == part;
                DesktopTheme::apply(tile, DesktopTheme::Role::box,
                                    {.name = key,
                                     .scope = DesktopTheme::Scope::frame,
                                     .colour = busiest ? UsagePalette::hourDownload : UsagePalette::partTile,
                                     .second = busiest ? UsagePalette::hourDownload : UsagePalette::hourGrid});
                auto* tc = new QVBoxLayout(tile);
                const QColor fg = busiest ? DesktopTheme::onAccent : DesktopTheme::text;
                auto* name = bold(dayPartLabel(l10n, part), key + QStringLiteral("_name"));
                DesktopTheme::setTextColour(name, fg);
                tc->addWidget(name);
                const auto share = u.partShares[static_cast<size_t>(part)];
                auto* value = bold(share ? QString::number(*share) + QLatin1Char('%') : QStringLiteral("—"),
                                   key + QStringLiteral("_share"));
                DesktopTheme::setType(value, DesktopTheme::Type::title);
                DesktopTheme::setTextColour(value, fg);
                tc->addWidget(value);
                QColor hoursColour = busiest ? DesktopTheme::onAccent : UsagePalette::cardGrey;
                if (busiest) hoursColour.setAlphaF(0.7);
                auto* hours = plainLabel(dayPartHours(l10n, part), key + QStringLiteral("_hours"),
                                         PlainLabelLook{.colour = hoursColour});
                DesktopTheme::setType(hours, DesktopTheme::Type::tiny);
                tc->addWidget(hours);
                tiles->addWidget(tile, 1);
            }
            bc->addLayout(tiles);
        }
        QString tip;
        if (selected_)
            for (const HourSlot& s : u.hourSlots)
                if (s.hour == *selected_) tip = hourSlotLine(l10n, s);
        auto* tipLine = plainLabel(tip, QStringLiteral("timeOfDayTip"), PlainLabelLook{.colour = UsagePalette::figure});
        tipLine->setFixedHeight(20);
        bc->addWidget(tipLine);
        QPointer<UsageByHourDialog> self(this);
        bc->addWidget(new UsageByHourChart(u, hourAxisLabels(l10n), selected_, [self](std::optional<int> h) {
            if (self) self->select(h);
        }));
        auto* legend = new QHBoxLayout;
        const auto swatch = [&](const QColor& fill, const std::optional<QColor>& border, const char* text) {
            auto* sw = new QFrame;
            sw->setFixedSize(11, 11);
            sw->setObjectName(QStringLiteral("swatch"));
            DesktopTheme::apply(sw, DesktopTheme::Role::box,
                                {.name = QStringLiteral("swatch"),
                                 .scope = DesktopTheme::Scope::frame,
                                 .colour = fill,
                                 .second = border,
                                 .size = 0});
            legend->addWidget(sw);
            legend->addWidget(plainLabel(ub(text), QString(), PlainLabelLook{.colour = UsagePalette::cardGrey}));
        };
        swatch(UsagePalette::hourDownload, std::nullopt, "duDownload");
        swatch(UsagePalette::hourUpload, std::nullopt, "duUpload");
        swatch(UsagePalette::hourEmpty, UsagePalette::hourStroke, "duNotRecorded");
        legend->addStretch(1);
        bc->addLayout(legend);
    }
    bc->addStretch(1);
    replaceScrolledContent(scroll_, body);
    // The frame's card shows through the scrolling body.
    body->setAutoFillBackground(false);
    focus.restore(this);
}

QCoro::Task<> showUsageByHourDialog(QWidget* context, QString periodLabel, UsageByHourViewModel* viewModel) {
    QPointer<UsageByHourViewModel> vm(viewModel);
    if (!vm) co_return;
    qCDebug(lcTraffic).noquote() << "[Traffic] time of day opened (Windows)";
    vm->open();
    QPointer<UsageByHourDialog> dialog(new UsageByHourDialog(*vm, std::move(periodLabel), context));
    dialog->setModal(true);
    dialog->resize(720 + 2 * dialogShadowMargin(), 600 + 2 * dialogShadowMargin());
    co_await openDialogAndWait(dialog.data());
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }
    if (vm) vm->close();
}

} // namespace qm
