#include "core/desktop/dash/dash_pieces.h"

#include "core/desktop/theme/dash_palette.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/plain_label.h"
#include "core/utils/text_breaks.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace dash_pieces_detail {
namespace {

// Figures in columns (the platform fonts' digits are already of one width).
QFont tabular(QFont f) { return f; }

void card(QFrame* f, const char* name) {
    f->setObjectName(QString::fromLatin1(name));
    DesktopTheme::apply(
        f, DesktopTheme::Role::card,
        {.name = QString::fromLatin1(name), .scope = DesktopTheme::Scope::frame, .size = DesktopTheme::radiusL});
}

} // namespace
} // namespace dash_pieces_detail

using namespace dash_pieces_detail;

QColor dashToneStrong(DashTone tone) {
    switch (tone) {
    case DashTone::normal: return DashPalette::normal;
    case DashTone::good: return DashPalette::good;
    case DashTone::warn: return DashPalette::warn;
    case DashTone::bad: return DashPalette::bad;
    case DashTone::muted: return DashPalette::muted;
    }
    return DashPalette::muted;
}

QColor dashToneTrack(DashTone tone) {
    switch (tone) {
    case DashTone::warn: return DashPalette::warnTrack;
    case DashTone::bad: return DashPalette::badTrack;
    default: return DashPalette::track;
    }
}

DashLine::DashLine(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setLine(text);
}

void DashLine::setLine(const QString& text) {
    const bool changed = text != full_;
    full_ = text;
    setProperty("fullText", text);
    setToolTip(QString());
    elide();
    // The wanted width is the whole text's: a layout that measured the old
    // text (or none, before a first layout) measures again.
    if (changed) updateGeometry();
}

QSize DashLine::sizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
}

QSize DashLine::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void DashLine::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    elide();
}

void DashLine::elide() {
    const QString shown = elideAtGrapheme(full_, std::max(0, contentsRect().width()), fontMetrics());
    if (shown != text()) setText(width() > 0 ? shown : full_);
}

DashPanel::DashPanel(const QString& title, QWidget* parent) : QFrame(parent) {
    card(this, "dashPanel");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(DesktopTheme::noMargins);
    column_->setSpacing(DesktopTheme::spaceNone);
    auto* head = new QWidget(this);
    head_ = new QHBoxLayout(head);
    head_->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceS);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(DesktopTheme::spaceXxs);
    title_ = new DashLine(title, head);
    title_->setObjectName(QStringLiteral("dashPanelTitle"));
    DesktopTheme::style(title_, DesktopTheme::Type::label);
    subtitle_ = new DashLine(QString(), head);
    subtitle_->setObjectName(QStringLiteral("dashPanelSubtitle"));
    DesktopTheme::style(subtitle_, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    subtitle_->hide();
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    head_->addLayout(titles, 1);
    column_->addWidget(head);
    column_->addWidget(DesktopTheme::divider(false, this));
}

QString DashPanel::title() const { return title_->line(); }

void DashPanel::setSubtitle(const std::optional<QString>& subtitle) {
    subtitle_->setLine(subtitle.value_or(QString()));
    subtitle_->setVisible(subtitle.has_value());
}

std::optional<QString> DashPanel::subtitle() const {
    if (subtitle_->isHidden()) return std::nullopt;
    return subtitle_->line();
}

void DashPanel::setTrailing(QWidget* button) {
    if (trailing_) trailing_->deleteLater();
    trailing_ = button;
    if (button) head_->addWidget(button, 0, Qt::AlignTop);
}

void DashPanel::setBody(QWidget* body) {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = body;
    if (body) column_->addWidget(body, 1);
}

DashField::DashField(const QString& label, const QString& value, int labelWidth, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceXxs, DesktopTheme::spaceNone,
                            DesktopTheme::spaceXxs);
    row->setSpacing(DesktopTheme::spaceNone);
    auto* l = new DashLine(label, this);
    l->setObjectName(QStringLiteral("dashFieldLabel"));
    DesktopTheme::style(l, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    l->setFixedWidth(labelWidth);
    // The label column keeps its width in the row; an ignored policy would let the value start under it.
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    value_ = plainLabel(value, QString(), styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, this));
    value_->setObjectName(QStringLiteral("dashFieldValue"));
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(l);
    row->addWidget(value_, 1);
}

QString DashField::value() const { return value_->text(); }

DashMeter::DashMeter(const QString& label, const QString& valueText, std::optional<double> fraction, DashTone tone,
                     QWidget* parent)
    : QWidget(parent), fraction_(fraction), tone_(tone) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceNone, DesktopTheme::spaceNone,
                            kTrackHeight + DesktopTheme::spaceXs);
    auto* row = new QHBoxLayout;
    auto* l = new DashLine(label, this);
    l->setObjectName(QStringLiteral("dashMeterLabel"));
    DesktopTheme::style(l, DesktopTheme::Type::bodySmall, DesktopTheme::Tone::muted);
    value_ =
        plainLabel(valueText, QString(), styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, this));
    value_->setObjectName(QStringLiteral("dashMeterValue"));
    QFont f = tabular(value_->font());
    f.setBold(true);
    value_->setFont(f);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(l, 1);
    row->addWidget(value_);
    col->addLayout(row);
}

QRect DashMeter::trackRect() const { return {0, height() - kTrackHeight, width(), kTrackHeight}; }

void DashMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRect track = trackRect();
    const qreal r = kTrackHeight / 2.0;
    p.setBrush(dashToneTrack(tone_));
    p.drawRoundedRect(track, r, r);
    if (!fraction_) return;
    const double f = std::clamp(*fraction_, 0.0, 1.0);
    const int w = int(std::lround(f * track.width()));
    if (w <= 0) return;
    p.setBrush(dashToneStrong(tone_));
    p.drawRoundedRect(QRect(track.left(), track.top(), w, track.height()), r, r);
}

DashBarChart::DashBarChart(QList<DashBar> bars, int labelWidth, std::optional<int> maxBars, QWidget* parent)
    : QWidget(parent), bars_(std::move(bars)), labelWidth_(labelWidth) {
    setObjectName(QStringLiteral("dashBarChart"));
    if (maxBars && bars_.size() > *maxBars) bars_ = bars_.mid(0, *maxBars);
    for (const DashBar& b : bars_) scale_ = std::max(scale_, b.value);
    setFont(DesktopTheme::font(DesktopTheme::Type::bodySmall));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int DashBarChart::rowHeight() const { return std::max(kBarHeight, fontMetrics().height()); }

int DashBarChart::valueWidth() const {
    QFont f = tabular(font());
    f.setBold(true);
    const QFontMetrics fm(f);
    int w = 0;
    for (const DashBar& b : bars_) w = std::max(w, fm.horizontalAdvance(b.valueText));
    return w;
}

QRect DashBarChart::barArea(int i) const {
    const int h = rowHeight();
    const int top = i * (h + kRowGap) + (h - kBarHeight) / 2;
    const int left = labelWidth_ + DesktopTheme::spaceS;
    const int right = width() - valueWidth() - DesktopTheme::spaceS;
    return {left, top, std::max(0, right - left), kBarHeight};
}

int DashBarChart::barLength(int i) const {
    if (i < 0 || i >= bars_.size()) return 0;
    const qint64 v = bars_[i].value;
    if (scale_ <= 0 || v <= 0) return 0;
    const int avail = barArea(i).width();
    const int len = int(std::lround(double(v) / double(scale_) * avail));
    return std::clamp(len, std::min(kMinBar, avail), avail);
}

QSize DashBarChart::sizeHint() const {
    const int n = int(bars_.size());
    return {labelWidth_ + 200, n == 0 ? 0 : n * rowHeight() + (n - 1) * kRowGap};
}

QSize DashBarChart::minimumSizeHint() const { return {labelWidth_ + 40, sizeHint().height()}; }

void DashBarChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = rowHeight();
    QFont valueFont = tabular(font());
    valueFont.setBold(true);
    for (int i = 0; i < bars_.size(); ++i) {
        const DashBar& b = bars_[i];
        const int top = i * (h + kRowGap);
        p.setFont(font());
        p.setPen(DesktopTheme::text);
        const QString label = elideAtGrapheme(b.label, labelWidth_, fontMetrics());
        p.drawText(QRect(0, top, labelWidth_, h), Qt::AlignLeft | Qt::AlignVCenter, label);
        const QRect area = barArea(i);
        const int len = barLength(i);
        if (len > 0) {
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            const qreal r = std::min(4.0, len / 2.0);
            // Square on the left, rounded on the right.
            path.addRoundedRect(QRectF(area.left(), area.top(), len, kBarHeight), r, r);
            path.addRect(QRectF(area.left(), area.top(), std::min<qreal>(len, r), kBarHeight));
            p.setPen(Qt::NoPen);
            p.setBrush(dashToneStrong(b.tone));
            p.drawPath(path.simplified());
        }
        p.setFont(valueFont);
        p.setPen(DesktopTheme::text);
        p.drawText(QRect(area.right() + 1 + DesktopTheme::spaceS, top, valueWidth(), h),
                   Qt::AlignRight | Qt::AlignVCenter, b.valueText);
    }
}

DashEmpty::DashEmpty(const QString& message, const QString& icon, QColor iconColour, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("dashEmpty"));
    auto* col = new QVBoxLayout(this);
    col->setAlignment(Qt::AlignCenter);
    // Any height will do: below 72 the icon goes.
    col->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(0, 0);
    if (!icon.isEmpty()) {
        icon_ = new QLabel(this);
        icon_->setObjectName(QStringLiteral("dashEmptyIcon"));
        AppIcons::show(icon_, icon, 28, iconColour.isValid() ? iconColour : DashPalette::faintIcon);
        icon_->setAlignment(Qt::AlignCenter);
        col->addWidget(icon_, 0, Qt::AlignHCenter);
    }
    message_ =
        plainLabel(message, QString(), styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, this, true));
    message_->setObjectName(QStringLiteral("dashEmptyText"));
    message_->setAlignment(Qt::AlignCenter);
    col->addWidget(message_);
}

bool DashEmpty::iconShown() const { return icon_ && !icon_->isHidden(); }

void DashEmpty::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (icon_) icon_->setVisible(e->size().height() >= kIconMinHeight);
}

DashListRow::DashListRow(const DashRowSpec& spec, QWidget* parent) : QWidget(parent), spec_(spec) {
    setObjectName(QStringLiteral("dashListRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceXsPlus, DesktopTheme::spaceL,
                            DesktopTheme::spaceXsPlus);
    if (!spec.icon.isEmpty()) {
        auto* icon = new QLabel(this);
        AppIcons::show(icon, spec.icon, 16, DashPalette::faintIcon);
        row->addWidget(icon);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(DesktopTheme::spaceHair);
    QLabel* title = nullptr;
    if (spec.selectable) {
        title = plainLabel(spec.title, QString(),
                           styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, this));
        title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    } else {
        title = new DashLine(spec.title, this);
        DesktopTheme::style(title, DesktopTheme::Type::bodySmall);
    }
    title->setObjectName(QStringLiteral("dashRowTitle"));
    texts->addWidget(title);
    if (spec.subtitle) {
        auto* sub = new DashLine(*spec.subtitle, this);
        sub->setObjectName(QStringLiteral("dashRowSubtitle"));
        DesktopTheme::style(sub, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    if (spec.trailing) {
        auto* t = plainLabel(*spec.trailing, QString(),
                             styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::normal, this));
        t->setObjectName(QStringLiteral("dashRowTrailing"));
        QFont f = tabular(t->font());
        f.setBold(true);
        t->setFont(f);
        if (spec.tone == DashTone::bad) {
            QPalette pal = t->palette();
            pal.setColor(QPalette::WindowText, dashToneStrong(DashTone::bad));
            t->setPalette(pal);
        }
        row->addWidget(t);
    }
}

QWidget* dashList(const QList<DashRowSpec>& rows) {
    auto* scroll = downScroll();
    scroll->setObjectName(QStringLiteral("dashList"));
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) col->addWidget(DesktopTheme::divider(false, inner));
        col->addWidget(new DashListRow(rows[i], inner));
    }
    col->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

DashStatTile::DashStatTile(const Spec& spec, QWidget* parent) : QFrame(parent), spec_(spec) {
    card(this, "dashStatTile");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    row->setSpacing(DesktopTheme::spaceM);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("dashTileIcon"));
    AppIcons::show(icon, spec.icon, 26, dashToneStrong(spec.tone));
    row->addWidget(icon);
    auto* col = new QVBoxLayout;
    col->setSpacing(DesktopTheme::spaceXxs);
    auto* label = new DashLine(spec.label, this);
    label->setObjectName(QStringLiteral("dashTileLabel"));
    DesktopTheme::style(label, DesktopTheme::Type::caption, DesktopTheme::Tone::muted);
    auto* value = new DashLine(spec.value, this);
    value->setObjectName(QStringLiteral("dashTileValue"));
    DesktopTheme::style(value, DesktopTheme::Type::headline);
    auto* sub = new DashLine(spec.subtitle, this);
    sub->setObjectName(QStringLiteral("dashTileSubtitle"));
    DesktopTheme::style(sub, DesktopTheme::Type::caption,
                        spec.failed ? DesktopTheme::Tone::error : DesktopTheme::Tone::muted);
    setProperty("failed", spec.failed);
    col->addWidget(label);
    col->addWidget(value);
    col->addWidget(sub);
    row->addLayout(col, 1);
    if (spec.busy) {
        auto* spin = new Spinner(16, this);
        spin->setObjectName(QStringLiteral("dashTileBusy"));
        row->addWidget(spin);
    }
}

QWidget* dashGrid(const QList<QWidget*>& children, int columns, int rowHeight) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(DesktopTheme::noMargins);
    grid->setSpacing(DesktopTheme::spaceL);
    columns = std::max(1, columns);
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    for (int i = 0; i < children.size(); ++i) {
        children[i]->setFixedHeight(rowHeight);
        grid->addWidget(children[i], i / columns, i % columns);
    }
    return box;
}

QWidget* dashFillRow(const QList<QWidget*>& children) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(DesktopTheme::noMargins);
    row->setSpacing(DesktopTheme::spaceL);
    for (QWidget* w : children) row->addWidget(w, 1);
    return box;
}

} // namespace qm
