/*
 * Paints ruled lines, boxes, grid lines and the separator band as black or white dots. PosDots
 * keeps one ink byte and one rank byte per dot. setInk ignores rank, while all lines end in own,
 * where the higher rank settles a dot that two lines share. The free functions turn a layout or
 * design into such calls and may pass coordinates beyond the canvas, since PosDots drops them.
 * pack then turns the ink into a bitmap.
 */
#include "features/slip/engine/pos_render_parts.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qm::pos_render {

namespace pos_slip_paint_detail {
namespace {

// The dash phase comes from the coordinate j, not from the line's start, so adjoining segments
// carry on one pattern. The second modulo keeps pos positive: with on 3, off 2 and scale 2 the
// period is 10, j = -1 gives 9, and 9 is not below 6, so it is a gap.
bool dashOn(PosLineStyle style, int j, int scale) {
    const int off = PosLineStyles::dashOff(style);
    if (off <= 0) return true;
    const int on = PosLineStyles::dashOn(style);
    const int period = scale * (on + off);
    const int pos = ((j % period) + period) % period;
    return pos < scale * on;
}

} // namespace
} // namespace pos_slip_paint_detail

using namespace pos_slip_paint_detail;

// Negative sizes become an empty canvas. The vectors are sized from width_ and height_, so those
// two members must be declared before them.
PosDots::PosDots(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)), ink_(std::size_t(width_) * height_, 0),
      rank_(std::size_t(width_) * height_, 0) {}

void PosDots::setInk(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    ink_[std::size_t(y) * width_ + x] = 1;
}

// A weaker line never changes a dot held by a stronger one. A stronger line takes the dot, but its
// gap clears the ink only if another line held it before (q > 0); over rank 0 the gap leaves text
// ink alone. At equal rank ink only adds up.
void PosDots::own(int x, int y, bool on, int p) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const std::size_t i = std::size_t(y) * width_ + x;
    const int q = rank_[i];
    if (q > p) return;
    if (q < p) {
        rank_[i] = std::uint8_t(p);
        if (on)
            ink_[i] = 1;
        else if (q > 0)
            ink_[i] = 0;
        return;
    }
    if (on) ink_[i] = 1;
}

std::optional<PosDotRect> PosDots::inkIn(int width, int height) const {
    const int w = std::min(width, width_);
    const int h = std::min(height, height_);
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = ink_.data() + std::size_t(y) * width_;
        for (int x = 0; x < w; ++x) {
            if (!row[x]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (right < 0) return std::nullopt;
    return PosDotRect{left, top, right + 1, bottom + 1};
}

void PosDots::horizontal(int y, int x0, int x1, PosLineStyle style) {
    const int w = PosLineStyles::dots(style);
    const int p = PosLineStyles::rank(style);
    for (int i = 0; i < w; ++i) {
        // A double line inks rows 0 and 3 and claims the rows between as gaps, which keeps its
        // middle open where a weaker line crosses.
        const bool rowOn = style != PosLineStyle::double_ || i == 0 || i == 3;
        for (int x = std::max(0, x0); x < std::min(x1, width_); ++x) own(x, y + i, rowOn && dashOn(style, x, 1), p);
    }
}

void PosDots::vertical(int x, int y0, int y1, PosLineStyle style) {
    const int w = PosLineStyles::dots(style);
    const int p = PosLineStyles::rank(style);
    for (int i = 0; i < w; ++i) {
        const bool colOn = style != PosLineStyle::double_ || i == 0 || i == 3;
        for (int y = std::max(0, y0); y < std::min(y1, height_); ++y) own(x + i, y, colOn && dashOn(style, y, 1), p);
    }
}

// Box strokes use rank 9 for every style, so where two of them meet the ink of both stays. The
// dash pattern grows with the thickness t.
void PosDots::strokeAcross(int y, int x0, int x1, PosLineStyle style, int t) {
    if (style == PosLineStyle::none || t <= 0) return;
    for (int r = y; r < y + t; ++r) {
        for (int x = std::max(0, x0); x < std::min(x1, width_); ++x) own(x, r, dashOn(style, x, t), 9);
    }
}

void PosDots::strokeDown(int x, int y0, int y1, PosLineStyle style, int t) {
    if (style == PosLineStyle::none || t <= 0) return;
    for (int c = x; c < x + t; ++c) {
        for (int y = std::max(0, y0); y < std::min(y1, height_); ++y) own(c, y, dashOn(style, y, t), 9);
    }
}

PosBitmap PosDots::pack() const { return PosBitmap::packed(width_, height_, ink_.data()); }

void paintBox(PosDots& dots, const PosBox& box, const std::optional<PosDotRect>& ink, const PosDotRect& rect) {
    // Without ink there is no box, whatever its fit.
    if (!ink) return;
    const int w = box.width;
    const int n = box.lines;
    const int sp = 8 * box.spaceMm;
    const int ld = box.lineDots();
    const bool hasT = box.top != PosLineStyle::none;
    const bool hasR = box.right != PosLineStyle::none;
    const bool hasB = box.bottom != PosLineStyle::none;
    const bool hasL = box.left != PosLineStyle::none;
    PosDotRect o = rect;
    if (box.fit == PosBoxFit::content) {
        o = {ink->left - sp - (hasL ? ld : 0), ink->top - sp - (hasT ? ld : 0), ink->right + sp + (hasR ? ld : 0),
             ink->bottom + sp + (hasB ? ld : 0)};
    }
    o.left = std::max(o.left, 0);
    o.top = std::max(o.top, 0);
    o.right = std::min(o.right, dots.width());
    o.bottom = std::min(o.bottom, dots.height());
    for (int i = 0; i < n; ++i) {
        const int step = i * (w + std::max(w, 2));
        const int x0 = o.left + (hasL ? step : 0);
        const int x1 = o.right - (hasR ? step : 0);
        const int y0 = o.top + (hasT ? step : 0);
        const int y1 = o.bottom - (hasB ? step : 0);
        dots.strokeAcross(o.top + step, x0, x1, box.top, w);
        dots.strokeAcross(o.bottom - w - step, x0, x1, box.bottom, w);
        dots.strokeDown(o.left + step, y0, y1, box.left, w);
        dots.strokeDown(o.right - w - step, y0, y1, box.right, w);
    }
}

void paintLines(PosDots& dots, const PosDesignLayout& l) {
    const int rows = int(l.rowEdges.size()) - 1;
    const int cols = int(l.columnEdges.size()) - 1;
    for (int i = 0; i <= rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const PosLineStyle s = l.rowLines[i][j];
            if (s == PosLineStyle::none) continue;
            const int w = PosLineStyles::dots(s);
            // Outer lines stay inside the grid and inner ones are centred on their edge: w = 4 at
            // edge 100 covers 98 to 101.
            const int y = i == 0 ? l.rowEdges[0] : i == rows ? l.rowEdges[rows] - w : l.rowEdges[i] - w / 2;
            dots.horizontal(y, l.columnEdges[j], l.columnEdges[j + 1], s);
        }
    }
    for (int i = 0; i <= cols; ++i) {
        for (int j = 0; j < rows; ++j) {
            const PosLineStyle s = l.columnLines[i][j];
            if (s == PosLineStyle::none) continue;
            const int w = PosLineStyles::dots(s);
            const int x = i == 0 ? l.columnEdges[0] : i == cols ? l.columnEdges[cols] - w : l.columnEdges[i] - w / 2;
            dots.vertical(x, l.rowEdges[j], l.rowEdges[j + 1], s);
        }
    }
}

void separatorMark(PosDots& dots, PosSeparatorMark mark, int y) {
    const QStringList& fig = PosSeparatorMarks::figure(mark);
    if (fig.isEmpty()) return;
    const int fw = int(fig.first().size());
    const int rows = int(fig.size());
    auto stamp = [&](int x) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < fw; ++c) {
                if (fig[r][c] == QLatin1Char('#')) dots.setInk(x + c, y + r);
            }
        }
    };
    // Scissors are stamped once in the middle, with dashes 4 dots clear of them: on a canvas 384
    // wide a figure of 24 starts at 180, and the dashes stop before 176 and resume at 208.
    if (mark == PosSeparatorMark::scissors) {
        const int x = (dots.width() - fw) / 2;
        stamp(x);
        const int mid = y + rows / 2;
        if (x > 4) dots.horizontal(mid, 0, x - 4, PosLineStyle::dashed);
        dots.horizontal(mid, x + fw + 4, dots.width(), PosLineStyle::dashed);
        return;
    }
    for (int x = 0; x < dots.width(); x += fw) stamp(x);
}

void separator(PosDots& dots, const PosSlipDesign& d, int y, int band) {
    if (d.separatorMark() == PosSeparatorMark::line) {
        const PosLineStyle s = d.separator();
        if (s == PosLineStyle::none) return;
        dots.horizontal(y + (band - PosLineStyles::dots(s)) / 2, 0, dots.width(), s);
        return;
    }
    const int rows = int(PosSeparatorMarks::figure(d.separatorMark()).size());
    separatorMark(dots, d.separatorMark(), y + (band - rows) / 2);
}

} // namespace qm::pos_render
