/*
 * Lays out and paints a label's text on chosen break points when it holds Myanmar letters, and
 * leaves other text to QLabel. The height, the drawn lines and the list given to callers go
 * through linesFor, so what is measured is also what is painted. Lines and line height are kept in
 * one mutable record tied to a text and font, which starts over when either differs.
 */
#include "core/widgets/text/wrapping_text.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <cmath>
#include <memory>
#include <vector>

namespace qm {

namespace wrapping_text_detail {
namespace {

// U+200B counts as a space, so a piece that ends in one is measured without it.
bool isSpace(QChar c) { return c == QLatin1Char(' ') || c == QChar(0x200B) || c == QLatin1Char('\t'); }

// The width of a piece of a line without its closing spaces.
qreal inkWidth(const QFontMetricsF& fm, QStringView piece) {
    while (!piece.isEmpty() && isSpace(piece.back())) piece.chop(1);
    return fm.horizontalAdvance(piece.toString());
}

} // namespace
} // namespace wrapping_text_detail

using namespace wrapping_text_detail;

// The main Myanmar block, then Extended-A and Extended-B. Digits and signs in these ranges count
// as well as letters.
bool isMyanmarLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x1000 && u <= 0x109F) || (u >= 0xAA60 && u <= 0xAA7F) || (u >= 0xA9E0 && u <= 0xA9FF);
}

bool hasMyanmar(const QString& text) {
    for (QChar c : text)
        if (isMyanmarLetter(c)) return true;
    return false;
}

QStringList wrapLines(const QString& text, const QFontMetricsF& fm, qreal width) { return breakLines(text, width, fm); }

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy p = sizePolicy();
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

bool WrappingLabel::custom() const { return hasMyanmar(text()); }

const WrappingLabel::Laid& WrappingLabel::laid() const {
    // The text and font are compared at each use, so a setText needs no hook here. A mismatch
    // drops the line height and the lines of all widths together.
    if (laid_.text != text() || !(laid_.font == font())) laid_ = Laid{text(), font(), std::nullopt, {}};
    return laid_;
}

void WrappingLabel::changeEvent(QEvent* e) {
    // Cleared before the base class handles the event, so a size asked for meanwhile is measured
    // anew.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) laid_ = Laid{};
    QLabel::changeEvent(e);
}

qreal WrappingLabel::lineHeight() const {
    // Calling laid() first also brings the record up to date, so the height stored at the end
    // belongs to the present text and font.
    if (const auto& kept = laid().lineHeight) return *kept;
    // Myanmar letters come from a fallback font whose stacked marks reach far
    // above and below the first family's: a line is as high as the taller.
    qreal h = QFontMetricsF(font()).lineSpacing();
    QString myanmar;
    // A Myanmar family named in the label's own font is preferred to the first one the font
    // database lists.
    for (const QString& family : font().families())
        if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Myanmar)) {
            myanmar = family;
            break;
        }
    // With no Myanmar family installed the name stays empty, and the spacing of the label's font
    // stands alone.
    if (myanmar.isEmpty()) myanmar = QFontDatabase::families(QFontDatabase::Myanmar).value(0);
    if (!myanmar.isEmpty()) {
        QFont f = font();
        f.setFamilies({myanmar});
        h = std::max(h, QFontMetricsF(f).lineSpacing());
    }
    laid_.lineHeight = h;
    return h;
}

QMargins WrappingLabel::textMargins() const {
    // The contents margins with the frame's (a style sheet's border and padding).
    const QRect r = rect();
    const QRect c = contentsRect();
    return {c.left() - r.left(), c.top() - r.top(), r.right() - c.right(), r.bottom() - c.bottom()};
}

QStringList WrappingLabel::linesFor(int width) const {
    const QMargins m = textMargins();
    // For a width of 200, a 1-pixel frame and a margin of 4, the room is 200 - 1 - 1 - 8 = 190. It
    // never falls below 1, even when the margins take up the whole width.
    const int room = std::max(1, width - m.left() - m.right() - 2 * margin());
    for (const auto& [kept, lines] : laid().byRoom)
        if (kept == room) return lines;
    constexpr std::size_t kWidthsKept = 8;
    // The ninth width pushes out the one stored first; a hit does not move its entry back in the
    // queue.
    if (laid_.byRoom.size() == kWidthsKept) laid_.byRoom.erase(laid_.byRoom.begin());
    laid_.byRoom.emplace_back(room, wrapLines(laid_.text, QFontMetricsF(laid_.font), room));
    return laid_.byRoom.back().second;
}

QStringList WrappingLabel::shownLines() const { return linesFor(width()); }

int WrappingLabel::heightForWidth(int width) const {
    if (!custom()) return QLabel::heightForWidth(width);
    const QMargins m = textMargins();
    const int lines = static_cast<int>(linesFor(width).size());
    // Rounded up once for the whole text, not for each line: 3 lines of 20.4 take 62 pixels, not
    // 63.
    return static_cast<int>(std::ceil(lines * lineHeight())) + m.top() + m.bottom() + 2 * margin();
}

QSize WrappingLabel::sizeHint() const {
    if (!custom()) return QLabel::sizeHint();
    // The width is capped first, so the height is that of the lines at the width the label can
    // really have.
    const int w = std::min(QLabel::sizeHint().width(), maximumWidth());
    return {w, heightForWidth(w)};
}

QSize WrappingLabel::minimumSizeHint() const {
    if (!custom()) return QLabel::minimumSizeHint();
    // The widest piece that cannot be broken.
    const QFontMetricsF fm(font());
    const QString t = text();
    qreal widest = 0;
    int from = 0;
    std::vector<int> cuts = lineBreakOpportunities(t);
    // The end of the text closes the last piece: cuts at 4 and 9 in a text of 12 give the pieces
    // 0-4, 4-9 and 9-12.
    cuts.push_back(static_cast<int>(t.size()));
    for (int cut : cuts) {
        widest = std::max(widest, inkWidth(fm, QStringView(t).mid(from, cut - from)));
        from = cut;
    }
    // As a word-wrapped label does: the height follows the width through
    // heightForWidth, so the least height is one line.
    const QMargins m = textMargins();
    const int w = static_cast<int>(std::ceil(widest)) + m.left() + m.right() + 2 * margin();
    return {w, static_cast<int>(std::ceil(lineHeight())) + m.top() + m.bottom() + 2 * margin()};
}

void WrappingLabel::paintEvent(QPaintEvent* e) {
    if (!custom()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.setFont(font());
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const qreal step = lineHeight();
    const QStringList lines = linesFor(width());
    const qreal total = lines.size() * step;
    qreal y = area.top();
    // Three lines of 20 in an area 100 high start 20 pixels down when centred and 40 when at the
    // bottom. Text taller than the area starts at its top, so the first lines stay in view.
    if (alignment() & Qt::AlignVCenter) y += std::max(0.0, (area.height() - total) / 2);
    if (alignment() & Qt::AlignBottom) y += std::max(0.0, area.height() - total);
    const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        const QRectF row(area.left(), y, area.width(), step);
        // Drawn as a single line, or Qt would be free to break it again by its own rules.
        p.drawText(row, static_cast<int>(h | Qt::AlignVCenter) | Qt::TextSingleLine, line);
        y += step;
    }
}

void WrappingLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    // Also lowers the minimum again when the label gets wider and needs fewer lines. It is set
    // only on a difference, as a new minimum can itself bring another resize.
    const int h = heightForWidth(width());
    if (minimumHeight() != h) setMinimumHeight(h);
}

void setWrappingText(QLabel* label, const QString& text) {
    if (!label) return;
    label->setWordWrap(true);
    label->setText(text);
}

} // namespace qm
