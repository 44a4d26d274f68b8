/*
 * Turns a byte stream into a screen held by libvterm plus a scroll-back held here, and turns keys
 * and mouse events back into bytes for onOutput. The feeding code separates printable runs from
 * control bytes, because a soft wrap is inferred from how far a printable run moves the cursor.
 * While libvterm parses, its callbacks update the cursor and mode fields, move rows into and out
 * of the scroll-back and shift the wrap flags along. Lines are numbered through the whole buffer,
 * scroll-back first and then the screen's rows.
 */
#include "features/winbox_terminal/model/vterm_terminal.h"

#include <vterm.h>

#include <algorithm>

namespace qm {

// The callbacks get the terminal as user and run inside a vterm call it made, so they set flags
// rather than emit signals.
struct VtermCallbacks {
    static TerminalColour colourOf(const VTermColor& c, bool foreground) {
        TerminalColour out;
        // Tested first, because a default colour in libvterm also carries a concrete value that
        // the tests below would take for a chosen one.
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
        if (VTERM_COLOR_IS_INDEXED(&c)) {
            out.kind = TerminalColour::Kind::indexed;
            out.index = c.indexed.idx;
        } else {
            out.kind = TerminalColour::Kind::rgb;
            out.red = c.rgb.red;
            out.green = c.rgb.green;
            out.blue = c.rgb.blue;
        }
        return out;
    }

    // The cell at `column`; combining characters after its first go to `marks`.
    static TerminalStyledCell cellOf(const VTermScreenCell& c, int column, QList<TerminalCellMarks>& marks) {
        TerminalStyledCell out;
        const uint32_t first = c.chars[0];
        // Both values leave code point 0; libvterm puts 0xFFFFFFFF in the second column of a wide
        // character.
        if (first != 0 && first != 0xFFFFFFFFu) {
            out.codePoint = static_cast<char32_t>(first);
            // An "e" followed by U+0301 keeps "e" in the cell and puts U+0301 into marks under
            // this column.
            if (c.chars[1] != 0 && c.chars[1] != 0xFFFFFFFFu) {
                QString more;
                for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0 && c.chars[i] != 0xFFFFFFFFu; ++i) {
                    const auto cp = static_cast<char32_t>(c.chars[i]);
                    more += QString::fromUcs4(&cp, 1);
                }
                marks.append(TerminalCellMarks{column, more});
            }
        }
        out.width = static_cast<quint8>(c.width < 1 ? 1 : c.width);
        out.fg = colourOf(c.fg, true);
        out.bg = colourOf(c.bg, false);
        out.bold = c.attrs.bold;
        out.underline = c.attrs.underline != 0;
        out.italic = c.attrs.italic;
        out.reverse = c.attrs.reverse;
        return out;
    }

    static int damage(VTermRect, void* user) {
        static_cast<VtermTerminal*>(user)->changed();
        return 1;
    }

    // Returning 1 tells libvterm the move is handled, so it does not report the same area again as
    // damage.
    static int moverect(VTermRect, VTermRect, void* user) {
        static_cast<VtermTerminal*>(user)->changed();
        return 1;
    }

    static int movecursor(VTermPos, VTermPos, int visible, void* user) {
        auto* t = static_cast<VtermTerminal*>(user);
        t->cursorVisible_ = visible != 0;
        t->changed();
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto* t = static_cast<VtermTerminal*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = value->boolean != 0; break;
        case VTERM_PROP_ALTSCREEN:
            t->altScreen_ = value->boolean != 0;
            // One list of flags serves both screens, so flags of the screen being left must not
            // stick to rows of the other.
            std::fill(t->screenWrapped_.begin(), t->screenWrapped_.end(), false);
            break;
        case VTERM_PROP_MOUSE: t->mouseMode_ = value->number; break;
        default: break;
        }
        return 1;
    }

    static int pushline(int cols, const VTermScreenCell* cells, void* user) {
        auto* t = static_cast<VtermTerminal*>(user);
        VtermTerminal::Line line;
        TerminalStyledCell* out = t->takeCells(cols, line.slab);
        // The slab hands out raw memory, so each cell is constructed in place rather than
        // assigned.
        for (int i = 0; i < cols; ++i) new (out + i) TerminalStyledCell(cellOf(cells[i], i, line.marks));
        line.cells = out;
        line.width = cols;
        // The row leaves the top of the screen: its flag goes with it.
        line.wrapped = !t->screenWrapped_.isEmpty() && t->screenWrapped_.first();
        // The other flags move up with their rows, and the new bottom row starts unwrapped: false,
        // true, true becomes true, true, false. The list can be empty while the constructor still
        // runs.
        if (!t->screenWrapped_.isEmpty()) {
            t->screenWrapped_.removeFirst();
            t->screenWrapped_.append(false);
        }
        t->scrollback_.push_back(std::move(line));
        ++t->pushed_;
        t->trimScrollback();
        return 1;
    }

    static int popline(int cols, VTermScreenCell* cells, void* user) {
        auto* t = static_cast<VtermTerminal*>(user);
        // Returning 0 tells libvterm that there is no line to bring back.
        if (t->scrollback_.empty()) return 0;
        VtermTerminal::Line line = std::move(t->scrollback_.back());
        t->scrollback_.pop_back();
        qsizetype mark = 0;
        for (int i = 0; i < cols; ++i) {
            VTermScreenCell& c = cells[i];
            // The incoming array is overwritten in full; a zeroed cell would have width 0, hence
            // the explicit 1 below.
            c = VTermScreenCell{};
            vterm_state_get_default_colors(t->state_, &c.fg, &c.bg);
            c.width = 1;
            // A line kept at 80 columns and restored at 100 leaves the last 20 cells blank.
            if (i >= line.width) continue;
            const TerminalStyledCell& k = line.cells[i];
            c.chars[0] = static_cast<uint32_t>(k.codePoint);
            c.width = static_cast<char>(k.width);
            while (mark < line.marks.size() && line.marks.at(mark).column < i) ++mark;
            // Marks are in ascending column order, so one index moving forward serves the whole
            // row.
            if (k.codePoint != 0 && mark < line.marks.size() && line.marks.at(mark).column == i) {
                const QList<uint> more = line.marks.at(mark).marks.toUcs4();
                for (int m = 0; m < more.size() && m + 1 < VTERM_MAX_CHARS_PER_CELL; ++m) c.chars[m + 1] = more.at(m);
            }
        }
        // Only now may the cells go: this can free the slab that line.cells points into.
        t->dropLine(line, true);
        // The restored row enters at the top and pushes the others down, so the list keeps its
        // length.
        t->screenWrapped_.prepend(line.wrapped);
        t->screenWrapped_.removeLast();
        return 1;
    }

    static void output(const char* s, size_t len, void* user) {
        auto* t = static_cast<VtermTerminal*>(user);
        // Bytes caused by the bracketed paste query are caught here and do not reach the shell.
        if (t->probing_) {
            t->probe_.append(s, static_cast<qsizetype>(len));
            return;
        }
        if (t->onOutput) t->onOutput(QByteArray(s, static_cast<qsizetype>(len)));
    }

    static const VTermScreenCallbacks& table() {
        // The order is that of libvterm's struct, with null for the unused bell and resize slots.
        // It is static because libvterm keeps the pointer.
        static const VTermScreenCallbacks callbacks = {
            damage, moverect, movecursor, settermprop, nullptr, nullptr, pushline, popline,
        };
        return callbacks;
    }
};

// Sizes below 1 are raised to 1, so the clamps on rows and columns elsewhere have a valid range.
VtermTerminal::VtermTerminal(int rows, int columns, QObject* parent)
    : QObject(parent), rows_(std::max(rows, 1)), columns_(std::max(columns, 1)) {
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &VtermCallbacks::output, this);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &VtermCallbacks::table(), this);
    vterm_screen_enable_altscreen(screen_, 1);
    // Damage is gathered rather than told at once, which is why feed has to flush it.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen_, 1);
    screenWrapped_ = QList<bool>(rows_, false);
}

// This frees the screen and state as well, since libvterm ties them to the terminal.
VtermTerminal::~VtermTerminal() { vterm_free(vt_); }

// The screen's rows count towards the limit: with 24 rows, 9976 older lines stay. The oldest go
// first.
void VtermTerminal::trimScrollback() {
    const auto keep = static_cast<size_t>(std::max(kMaxLines - rows_, 0));
    while (scrollback_.size() > keep) {
        dropLine(scrollback_.front(), false);
        scrollback_.pop_front();
    }
}

// Hands out unconstructed cells from the newest slab and counts one more line in it. The returned
// slab pointer stays valid because a deque that grows or shrinks only at its ends does not move
// its other elements.
TerminalStyledCell* VtermTerminal::takeCells(int count, Slab*& slab) {
    constexpr qsizetype kSlabCells = 16384;
    // A line is not split between slabs: 204 lines of 80 cells fill 16320, and the 64 cells left
    // over stay unused.
    if (slabs_.empty() || slabs_.back().capacity - slabs_.back().used < count) {
        Slab fresh;
        fresh.capacity = std::max<qsizetype>(kSlabCells, count);
        fresh.cells.reset(static_cast<TerminalStyledCell*>(
            ::operator new(sizeof(TerminalStyledCell) * static_cast<size_t>(fresh.capacity))));
        slabs_.push_back(std::move(fresh));
    }
    Slab& back = slabs_.back();
    TerminalStyledCell* out = back.cells.get() + back.used;
    back.used += count;
    ++back.lines;
    slab = &back;
    return out;
}

// Lines may leave only from the two ends of the scroll-back, as slabs are released only at the
// front and back. Pass newest for the last line, so that its cells can be handed out again.
void VtermTerminal::dropLine(const Line& line, bool newest) {
    if (!line.slab) return;
    --line.slab->lines;
    // The newest line's cells are the last taken from its slab.
    if (newest) line.slab->used -= line.width;
    while (slabs_.size() > 1 && slabs_.front().lines == 0) slabs_.pop_front();
    while (slabs_.size() > 1 && slabs_.back().lines == 0) slabs_.pop_back();
    // The last slab is kept and refilled from its start, which saves an allocation.
    if (slabs_.size() == 1 && slabs_.front().lines == 0) slabs_.front().used = 0;
}

void VtermTerminal::markWrapped(int screenRow) {
    if (screenRow >= 0) {
        if (screenRow < screenWrapped_.size()) screenWrapped_[screenRow] = true;
        return;
    }
    const qsizetype at = static_cast<qsizetype>(scrollback_.size()) + screenRow;
    if (at >= 0) scrollback_[static_cast<size_t>(at)].wrapped = true;
}

// Expects printable bytes only; a control byte could move the cursor down without a wrap.
void VtermTerminal::writeRun(const char* data, qsizetype size) {
    VTermPos before;
    vterm_state_get_cursorpos(state_, &before);
    // A running count is compared, because the size of a full scroll-back stays the same when a
    // line enters and the oldest leaves.
    const qint64 pushedBefore = pushed_;
    vterm_input_write(vt_, data, static_cast<size_t>(size));
    if (altScreen_) return; // full-screen programs keep no scroll-back
    VTermPos after;
    vterm_state_get_cursorpos(state_, &after);
    // Printable text that moved the cursor down went past the right edge.
    const int from = before.row - static_cast<int>(pushed_ - pushedBefore);
    // A run starting on row 23 that scrolls two lines off gives from 21, so rows 22 and 23 are
    // marked.
    for (int row = from + 1; row <= after.row; ++row) markWrapped(row);
}

// The bytes may stop anywhere, even inside an escape sequence: scan_ carries over, so after "ESC [
// 3" the next call still treats "1m" as part of the sequence rather than as text.
void VtermTerminal::feed(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(p[i]);
        // Bytes from 0x80 up count as printable, so UTF-8 text stays in one run.
        if (scan_ == Scan::ground && (b >= 0x20 && b != 0x7f)) {
            qsizetype j = i + 1;
            while (j < n) {
                const auto c = static_cast<unsigned char>(p[j]);
                if (c < 0x20 || c == 0x7f) break;
                ++j;
            }
            writeRun(p + i, j - i);
            i = j;
            continue;
        }
        // One control byte or a run of an escape sequence.
        qsizetype j = i;
        // At least one byte is taken, so the outer loop moves on; a plain control byte leaves the
        // state at ground and ends the loop at once.
        do {
            const auto c = static_cast<unsigned char>(p[j]);
            switch (scan_) {
            case Scan::ground:
                if (c == 0x1b) scan_ = Scan::escape;
                break;
            // In "ESC ( B" the "(" is 0x28 and keeps the sequence open, and "B" closes it.
            case Scan::escape:
                if (c == '[')
                    scan_ = Scan::csi;
                else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')
                    scan_ = Scan::string;
                else if (c > 0x2f)
                    scan_ = Scan::ground; // intermediates and controls keep it open
                break;
            case Scan::csi:
                if (c >= 0x40 && c <= 0x7e) scan_ = Scan::ground;
                break;
            case Scan::string:
                if (c == 0x07)
                    scan_ = Scan::ground;
                else if (c == 0x1b)
                    scan_ = Scan::stringEscape;
                break;
            // Only a backslash after the escape ends the string; another byte belongs to it still.
            case Scan::stringEscape: scan_ = c == '\\' ? Scan::ground : Scan::string; break;
            }
            ++j;
        } while (j < n && scan_ != Scan::ground);
        const bool lineFeed = j == i + 1 && (b == '\n' || b == 0x0b || b == 0x0c);
        vterm_input_write(vt_, p + i, static_cast<size_t>(j - i));
        if (lineFeed) {
            // A row reached by a line feed starts a line of its own, so a flag left there by an
            // earlier wrap is cleared.
            VTermPos at;
            vterm_state_get_cursorpos(state_, &at);
            if (at.row >= 0 && at.row < screenWrapped_.size()) screenWrapped_[at.row] = false;
        }
        i = j;
    }
    // Without the flush, gathered damage would not have set dirty_ yet and the signal below could
    // be missed.
    vterm_screen_flush_damage(screen_);
    if (dirty_) {
        dirty_ = false;
        emit contentChanged();
    }
}

// Shares the wrapping, scrolling and escape state of the shell's bytes.
void VtermTerminal::write(const QString& text) { feed(text.toUtf8()); }

// An unchanged size returns without signals. Otherwise listeners hear of the new size before the
// new content.
void VtermTerminal::resize(int rows, int columns) {
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    if (rows == rows_ && columns == columns_) return;
    // Rows pushed or popped by the resize move the flags themselves; the
    // list grows or shrinks at the bottom.
    if (rows > screenWrapped_.size()) screenWrapped_.resize(rows, false);
    vterm_set_size(vt_, rows, columns);
    rows_ = rows;
    columns_ = columns;
    // When growing from 24 to 30 rows with six lines popped, their flags are already at the top
    // and the list is 30 long; when shrinking, this cuts the surplus.
    screenWrapped_.resize(rows_, false);
    // Lines pushed during the resize were trimmed against the old row count, so the limit is
    // applied again with the new one.
    trimScrollback();
    dirty_ = false;
    emit resized(columns_, rows_);
    emit contentChanged();
}

// The second column of a wide character holds code point 0 and so gives an empty string.
QString TerminalStyledLine::textAt(int column) const {
    if (column < 0 || column >= cells.size() || cells.at(column).codePoint == 0) return {};
    const char32_t cp = cells.at(column).codePoint;
    QString text = QString::fromUcs4(&cp, 1);
    for (const TerminalCellMarks& m : marks)
        if (m.column == column) text += m.marks;
    return text;
}

// The row must be on the screen; styledLineAt checks that before calling.
TerminalStyledLine VtermTerminal::screenRow(int row) const {
    TerminalStyledLine line;
    line.cells.resize(columns_);
    TerminalStyledCell* out = line.cells.data();
    for (int col = 0; col < columns_; ++col) {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        out[col] = VtermCallbacks::cellOf(c, col, line.marks);
    }
    return line;
}

// With 100 lines of scroll-back, index 103 is screen row 3. An index outside the buffer gives a
// line without cells.
TerminalStyledLine VtermTerminal::styledLineAt(int index) const {
    if (index < 0) return {};
    if (index < scrollbackCount()) {
        const Line& kept = scrollback_[static_cast<size_t>(index)];
        TerminalStyledLine line;
        // The cells are copied, so the result outlives the slab.
        line.cells = QList<TerminalStyledCell>(kept.cells, kept.cells + kept.width);
        line.marks = kept.marks;
        return line;
    }
    const int row = index - scrollbackCount();
    if (row >= rows_) return {};
    return screenRow(row);
}

TerminalLine VtermTerminal::lineAt(int index) const {
    TerminalLine line;
    // Kept lines are read straight from the slab, without first building a styled copy. Combining
    // characters are left out, as a TerminalCell holds one code point.
    if (index >= 0 && index < scrollbackCount()) {
        const Line& kept = scrollback_[static_cast<size_t>(index)];
        line.cells.resize(kept.width);
        for (int i = 0; i < kept.width; ++i) line.cells[i] = TerminalCell{kept.cells[i].codePoint, kept.cells[i].width};
        line.wrapped = kept.wrapped;
        return line;
    }
    const TerminalStyledLine styled = styledLineAt(index);
    line.cells.resize(styled.cells.size());
    for (qsizetype i = 0; i < styled.cells.size(); ++i)
        line.cells[i] = TerminalCell{styled.cells.at(i).codePoint, styled.cells.at(i).width};
    if (index >= scrollbackCount() && index - scrollbackCount() < rows_)
        line.wrapped = screenWrapped_.value(index - scrollbackCount());
    return line;
}

TerminalPoint VtermTerminal::cursor() const {
    VTermPos at;
    vterm_state_get_cursorpos(state_, &at);
    return {scrollbackCount() + at.row, at.col};
}

bool VtermTerminal::bracketedPasteMode() const {
    // libvterm tells the mode only by writing the start marker when it is on.
    probing_ = true;
    // Bytes from an earlier query would otherwise read as the mode being on.
    probe_.clear();
    vterm_keyboard_start_paste(vt_);
    probing_ = false;
    return !probe_.isEmpty();
}

// Empty text is dropped, and so is all text while onOutput is unset.
void VtermTerminal::textInput(const QString& text) {
    if (onOutput && !text.isEmpty()) onOutput(text.toUtf8());
}

void VtermTerminal::output(const QString& text) { textInput(text); }

namespace vterm_terminal_detail {
namespace {

int modifiersOf(Qt::KeyboardModifiers modifiers) {
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier) mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
    return mod;
}

} // namespace
} // namespace vterm_terminal_detail

// A drag beyond the edge reports the nearest cell: row -3 becomes 0.
void VtermTerminal::mouseMove(int row, int column, Qt::KeyboardModifiers modifiers) {
    vterm_mouse_move(vt_, std::clamp(row, 0, rows_ - 1), std::clamp(column, 0, columns_ - 1),
                     static_cast<VTermModifier>(vterm_terminal_detail::modifiersOf(modifiers)));
}

// Takes no position: libvterm uses that of the last mouseMove, so call that first.
void VtermTerminal::mouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers) {
    vterm_mouse_button(vt_, button, pressed, static_cast<VTermModifier>(vterm_terminal_detail::modifiersOf(modifiers)));
}

// Tries named keys, then Ctrl with a letter, then the typed text; the first match ends it. The
// resulting bytes leave through the output callback.
void VtermTerminal::typeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    const int mod = vterm_terminal_detail::modifiersOf(modifiers);
    const auto m = static_cast<VTermModifier>(mod);
    VTermKey special = VTERM_KEY_NONE;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: special = VTERM_KEY_ENTER; break;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab; the Shift in the modifiers still tells the two apart.
    case Qt::Key_Backtab: special = VTERM_KEY_TAB; break;
    case Qt::Key_Backspace: special = VTERM_KEY_BACKSPACE; break;
    case Qt::Key_Escape: special = VTERM_KEY_ESCAPE; break;
    case Qt::Key_Up: special = VTERM_KEY_UP; break;
    case Qt::Key_Down: special = VTERM_KEY_DOWN; break;
    case Qt::Key_Left: special = VTERM_KEY_LEFT; break;
    case Qt::Key_Right: special = VTERM_KEY_RIGHT; break;
    case Qt::Key_Insert: special = VTERM_KEY_INS; break;
    case Qt::Key_Delete: special = VTERM_KEY_DEL; break;
    case Qt::Key_Home: special = VTERM_KEY_HOME; break;
    case Qt::Key_End: special = VTERM_KEY_END; break;
    case Qt::Key_PageUp: special = VTERM_KEY_PAGEUP; break;
    case Qt::Key_PageDown: special = VTERM_KEY_PAGEDOWN; break;
    default:
        // F5 gives Key_F5 - Key_F1 + 1, which is 5.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            special = static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
        break;
    }
    if (special != VTERM_KEY_NONE) {
        vterm_keyboard_key(vt_, special, m);
        return;
    }
    // Qt's text for Ctrl+C is the control character 3, which the loop below skips, so the letter
    // "c" is sent with its modifier and libvterm forms the code.
    if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        vterm_keyboard_unichar(vt_, static_cast<uint32_t>('a' + (key - Qt::Key_A)), m);
        return;
    }
    for (const uint cp : text.toUcs4()) {
        if (cp < 0x20 || cp == 0x7f) continue;
        // Shift has already shaped the text, "A" instead of "a", so it is not reported a second
        // time.
        vterm_keyboard_unichar(vt_, cp, static_cast<VTermModifier>(mod & ~VTERM_MOD_SHIFT));
    }
}

} // namespace qm
