/*
 * Builds rows of cells from text and turns a selection into per-line column runs. A range may be
 * stored in either drag direction; segmentsOf normalises it first and walks its lines downwards.
 * The selection controller holds one optional range and emits changed for its listeners.
 */
#include "features/winbox_terminal/model/terminal_buffer.h"

#include <algorithm>

namespace qm {

TerminalLine TerminalLine::of(const QString& text, bool wrapped) {
    TerminalLine line;
    line.wrapped = wrapped;
    for (const char32_t c : text.toUcs4()) {
        if (c == U' ') {
            line.cells.append(TerminalCell{});
            continue;
        }
        // East Asian wide forms used by the tests and the width table below.
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1FAFF);
        line.cells.append(TerminalCell{c, wide ? 2 : 1});
        // The empty second cell keeps list index equal to screen column.
        if (wide) line.cells.append(TerminalCell{});
    }
    return line;
}

// From (5,2) to (3,8), a block becomes (3,2) to (5,8), since line and column sort separately; line
// mode only swaps the points.
TerminalRange TerminalRange::normalized() const {
    TerminalRange r = *this;
    if (mode == Mode::block) {
        r.begin = {std::min(begin.line, end.line), std::min(begin.column, end.column)};
        r.end = {std::max(begin.line, end.line), std::max(begin.column, end.column)};
        return r;
    }
    const bool backwards = end.line < begin.line || (end.line == begin.line && end.column < begin.column);
    if (backwards) std::swap(r.begin, r.end);
    return r;
}

QList<TerminalSegment> segmentsOf(const TerminalRange& range) {
    const TerminalRange r = range.normalized();
    QList<TerminalSegment> out;
    for (int line = r.begin.line; line <= r.end.line; ++line) {
        TerminalSegment s{line, std::nullopt, std::nullopt};
        if (r.mode == TerminalRange::Mode::block) {
            s.start = r.begin.column;
            s.end = r.end.column;
        } else {
            if (line == r.begin.line) s.start = r.begin.column;
            if (line == r.end.line) s.end = r.end.column;
        }
        out.append(s);
    }
    return out;
}

void TerminalSelectionController::setSelection(TerminalRange range) {
    selection_ = range;
    emit changed();
}

void TerminalSelectionController::clearSelection() {
    // With nothing selected, no signal goes out.
    if (!selection_) return;
    selection_.reset();
    emit changed();
}

} // namespace qm
