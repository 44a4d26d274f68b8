/*
 * Paints a terminal buffer as a grid of whole-pixel cells and turns keys, mouse and wheel into
 * terminal input, selection or scrolling. The scroll bar's value is the first buffer line shown,
 * and painting and hit-testing both start from it. Changes of content adjust the bar's range and,
 * while the view follows the output, move it to the end. Resizing the widget resizes the terminal,
 * which keeps rows and columns in step with the cell size fixed in the constructor. Mouse presses
 * go either to the running program or to the selection, and that choice holds until the button is
 * released.
 */
#include "features/winbox_terminal/widgets/terminal_view.h"

#include "core/desktop/theme/terminal_palette.h"
#include "features/winbox_terminal/model/vterm_terminal.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QtMath>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace qm::terminal_view_detail {
namespace {

// Bold turns the first eight indexed colours into their bright partners, so index 1 becomes 9;
// index 8 and above and direct RGB colours stay as they are.
QColor colourOf(const TerminalColour& c, const QColor& byDefault, bool bold) {
    switch (c.kind) {
    case TerminalColour::Kind::byDefault: return byDefault;
    case TerminalColour::Kind::indexed: return TerminalPalette::colour(bold && c.index < 8 ? c.index + 8 : c.index);
    case TerminalColour::Kind::rgb: return QColor(c.red, c.green, c.blue);
    }
    return byDefault;
}

bool inside(const TerminalRange& r, int line, int column) {
    const TerminalRange n = r.normalized();
    if (line < n.begin.line || line > n.end.line) return false;
    if (n.mode == TerminalRange::Mode::block) return column >= n.begin.column && column < n.end.column;
    if (line == n.begin.line && column < n.begin.column) return false;
    if (line == n.end.line && column >= n.end.column) return false;
    return true;
}

} // namespace
} // namespace qm::terminal_view_detail

namespace qm {

TerminalView::TerminalView(VtermTerminal& terminal, TerminalSelectionController& controller, QWidget* parent)
    : QWidget(parent), terminal_(terminal), controller_(controller), scroll_(new QScrollBar(Qt::Vertical, this)) {
    setObjectName(QStringLiteral("terminal-view"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before painting, so paintEvent has to fill the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    // Whole-pixel cells: the letter spacing makes up the fraction, so that a
    // run of characters drawn at once keeps to the cells.
    const qreal advance = QFontMetricsF(mono).horizontalAdvance(QLatin1Char('M'));
    // An advance of 7.8 gives cells 8 pixels wide and a letter spacing of 0.2.
    const int cellWidth = std::max(1, qCeil(advance));
    mono.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth - advance);
    setFont(mono);
    const QFontMetrics m(mono);
    // Lines get a fifth more height than the font: 15 pixels become 18. Half of the extra, here 1
    // pixel, goes above the text through ascent_.
    cell_ = QSize(cellWidth, std::max(1, qRound(m.height() * 1.2)));
    ascent_ = m.ascent() + (cell_.height() - m.height()) / 2;
    connect(&terminal_, &VtermTerminal::contentChanged, this, &TerminalView::contentChanged);
    connect(&controller_, &TerminalSelectionController::changed, this, qOverload<>(&QWidget::update));
    // Scrolling away from the end stops the following, and reaching the end again resumes it.
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) {
        follow_ = v == scroll_->maximum();
        update();
    });
    contentChanged();
}

int TerminalView::firstShownLine() const { return scroll_->value(); }

// With 500 lines and 24 rows the last scroll position is 476. follow_ is read before setRange,
// because the bar may clamp its value there and the valueChanged handler would then overwrite the
// flag.
void TerminalView::contentChanged() {
    const int max = std::max(0, terminal_.lineCount() - terminal_.rows());
    const bool follow = follow_;
    scroll_->setRange(0, max);
    scroll_->setPageStep(terminal_.rows());
    if (follow) scroll_->setValue(max);
    update();
}

// The bar's width is taken off first, so no column lies under it: 816 pixels less a bar of 16 make
// 100 columns of 8. Tiny widgets still give one row and one column.
void TerminalView::fitTerminal() {
    const int width = std::max(1, (this->width() - scroll_->sizeHint().width()) / cell_.width());
    const int height = std::max(1, this->height() / cell_.height());
    terminal_.resize(height, width);
    contentChanged();
}

void TerminalView::resizeEvent(QResizeEvent*) {
    const int bar = scroll_->sizeHint().width();
    scroll_->setGeometry(width() - bar, 0, bar, height());
    fitTerminal();
}

// Each row is painted in layers: backgrounds, selection, text, then the cursor. The whole view is
// redrawn whatever part was asked for.
void TerminalView::paintEvent(QPaintEvent*) {
    namespace d = terminal_view_detail;
    QPainter p(this);
    p.fillRect(rect(), TerminalPalette::background);
    const int first = firstShownLine();
    const TerminalPoint cursor = terminal_.cursor();
    const std::optional<TerminalRange>& selection = controller_.selection();
    const int cw = cell_.width();
    const int ch = cell_.height();
    for (int row = 0; row < terminal_.rows(); ++row) {
        const int line = first + row;
        if (line >= terminal_.lineCount()) break;
        const TerminalStyledLine styled = terminal_.styledLineAt(line);
        const QList<TerminalStyledCell>& cells = styled.cells;
        const int y = row * ch;
        // Backgrounds and the selection first, then the text in runs of one
        // look (plain ASCII only, so that each character keeps its cell).
        for (int col = 0; col < cells.size(); ++col) {
            const TerminalStyledCell& c = cells.at(col);
            // Reverse swaps the two colours, and bold brightens only the one that comes from the
            // foreground, here as in the text colour below.
            const QColor bg = c.reverse ? d::colourOf(c.fg, TerminalPalette::foreground, c.bold)
                                        : d::colourOf(c.bg, TerminalPalette::background, false);
            const QRect box(col * cw, y, cw * c.width, ch);
            if (bg != TerminalPalette::background) p.fillRect(box, bg);
            if (selection && d::inside(*selection, line, col)) p.fillRect(box, TerminalPalette::cursor);
        }
        QString run;
        int runStart = 0;
        // Points into this row's cells, so it is valid only while styled lives.
        const TerminalStyledCell* runLook = nullptr;
        // Draws the collected run and empties it, but leaves runLook for the caller to set. Blank
        // runs are skipped unless underlined, since the line under spaces is visible.
        const auto flush = [&] {
            if (!runLook || (run.trimmed().isEmpty() && !runLook->underline)) {
                run.clear();
                return;
            }
            const TerminalStyledCell& c = *runLook;
            QColor fg = d::colourOf(c.fg, TerminalPalette::foreground, c.bold);
            if (c.reverse) fg = d::colourOf(c.bg, TerminalPalette::background, false);
            QFont f = font();
            f.setBold(c.bold);
            f.setItalic(c.italic);
            f.setUnderline(c.underline);
            p.setFont(f);
            p.setPen(fg);
            p.drawText(runStart * cw, y + ascent_, run);
            run.clear();
        };
        for (int col = 0; col < cells.size(); ++col) {
            const TerminalStyledCell& c = cells.at(col);
            // Plain means one column wide, empty or printable ASCII, and without combining marks.
            const bool plain = c.width == 1 && (c.codePoint == 0 || (c.codePoint >= 0x20 && c.codePoint < 0x7f)) &&
                               (styled.marks.isEmpty() || styled.textAt(col).size() <= 1);
            // Any other cell is drawn alone at its own column, so a glyph of unusual width can't
            // push its neighbours off the grid. A wide one also skips the second column it covers.
            if (!plain) {
                flush();
                runLook = &c;
                runStart = col;
                run = styled.textAt(col);
                flush();
                runLook = nullptr;
                if (c.width == 2) ++col;
                continue;
            }
            // A change of look ends the run: plain "ab" followed by a bold "c" draws "ab" at
            // column 0 and starts a new run at column 2.
            if (!runLook || !runLook->sameLook(c)) {
                flush();
                runLook = &c;
                runStart = col;
            }
            // Empty cells become spaces, so that later characters of the run keep their columns.
            run += c.codePoint == 0 ? QLatin1Char(' ') : QChar(static_cast<char16_t>(c.codePoint));
        }
        flush();
        if (line == cursor.line && terminal_.cursorVisible())
            p.fillRect(QRect(cursor.column * cw, y, cw, ch), TerminalPalette::cursor);
    }
}

// Gives the nearest boundary between cells, not the cell itself: with cells of 8, x = 3 gives 0
// and x = 5 gives 1. The column may therefore equal columns(), which fits the exclusive end of a
// range. The terminal must have at least one line for the clamp.
TerminalPoint TerminalView::pointAt(QPoint pos) const {
    const int column = std::clamp((pos.x() + cell_.width() / 2) / cell_.width(), 0, terminal_.columns());
    const int line = std::clamp(firstShownLine() + pos.y() / cell_.height(), 0, terminal_.lineCount() - 1);
    return {line, column};
}

void TerminalView::keyPressEvent(QKeyEvent* e) {
    if (keyHandler && keyHandler(e)) return;
    if (e->isAutoRepeat() && e->key() == Qt::Key_unknown) return;
    // Typing turns following back on, so the next change of content scrolls to the end.
    follow_ = true;
    terminal_.typeKey(e->key(), e->modifiers(), e->text());
}

bool TerminalView::focusNextPrevChild(bool) { return false; } // Tab goes to the shell

bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const {
    return terminal_.mouseMode() > 0 && !(modifiers & Qt::ShiftModifier);
}

void TerminalView::moveMouseTo(QPoint pos, Qt::KeyboardModifiers modifiers) {
    const int column = std::clamp(pos.x() / cell_.width(), 0, terminal_.columns() - 1);
    const int row = firstShownLine() + pos.y() / cell_.height() - terminal_.scrollbackCount();
    terminal_.mouseMove(row, column, modifiers);
}

bool TerminalView::event(QEvent* e) {
    if (e->type() == QEvent::TouchCancel && pointer) pointer(Pointer::cancel, QPoint());
    return QWidget::event(e);
}

void TerminalView::mousePressEvent(QMouseEvent* e) {
    if (pointer) pointer(Pointer::down, e->pos());
    setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::RightButton) {
        if (secondaryTap) secondaryTap(e->pos());
        return;
    }
    if (e->button() != Qt::LeftButton && e->button() != Qt::MiddleButton) return;
    if (reportsMouse(e->modifiers())) {
        // The position goes first, as the button call carries none.
        moveMouseTo(e->pos(), e->modifiers());
        terminal_.mouseButton(e->button() == Qt::LeftButton ? 1 : 2, true, e->modifiers());
        // Remembered so that moves and the release also go to the program, even if Shift is
        // pressed in between.
        reported_ |= e->button();
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    selecting_ = true;
    anchor_ = pointAt(e->pos());
    // A click without a drag therefore just removes the old selection.
    controller_.clearSelection();
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
    if (pointer) pointer(Pointer::move, e->pos());
    if (reported_ != Qt::NoButton) {
        moveMouseTo(e->pos(), e->modifiers());
        return;
    }
    if (!selecting_) return;
    const TerminalPoint at = pointAt(e->pos());
    // Nothing is selected until the pointer crosses a cell boundary or changes line.
    if (at == anchor_) return;
    // A drag backwards puts the end before the anchor; inside() puts them in order when painting.
    controller_.setSelection(TerminalRange{anchor_, at, TerminalRange::Mode::line});
}

void TerminalView::mouseReleaseEvent(QMouseEvent* e) {
    if (pointer) pointer(Pointer::up, e->pos());
    if (reported_ & e->button()) {
        reported_ &= ~e->button();
        moveMouseTo(e->pos(), e->modifiers());
        terminal_.mouseButton(e->button() == Qt::LeftButton ? 1 : 2, false, e->modifiers());
        return;
    }
    selecting_ = false;
}

void TerminalView::wheelEvent(QWheelEvent* e) {
    // A common wheel notch of 120 makes 3 steps, positive when turning up; less than 40 in one
    // event gives none.
    const int steps = e->angleDelta().y() / 40;
    if (terminal_.altScreen()) {
        // Full-screen programs get the wheel as wheel reports when they ask
        // for mouse reports, else as cursor keys.
        const bool report = terminal_.mouseMode() > 0;
        if (report) moveMouseTo(e->position().toPoint(), e->modifiers());
        for (int i = 0; i < std::abs(steps); ++i) {
            if (report)
                terminal_.mouseButton(steps > 0 ? 4 : 5, true, e->modifiers());
            else
                terminal_.typeKey(steps > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, QString());
        }
        return;
    }
    // The bar keeps the value in range, and its valueChanged handler updates follow_, so wheeling
    // down to the end resumes following.
    scroll_->setValue(scroll_->value() - steps);
}

} // namespace qm
