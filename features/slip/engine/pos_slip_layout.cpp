/*
 * Lays out one slip in printer dots. layoutSlip first measures what height each cell asks for,
 * then fixes the row edges, then places the cells and fits their texts again to the final
 * rectangles. Widths are worked out as if the slip had the whole paper; Column then maps them into
 * the slip's share when several slips stand side by side. placeIn reads the finished layout to
 * find where a given line ended up.
 */
#include "features/slip/engine/pos_render_parts.h"

#include "core/utils/arith.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::pos_render {

namespace pos_slip_layout_detail {
namespace {

enum class Anchor { left, middle, right };

// Maps a slip laid out over the whole paper into its share of a row of slips.
struct Column {
    // While true, x returns its input and carry returns 0, which is the case of one slip per row.
    bool identity = true;
    int slipLeft = 0;
    int slipWidth = 0;
    int designLeft = 0;
    int designRight = 0;
    int printLeft = 0;
    int printRight = 0;

    // Scales a design position linearly into the print range. With design 10..370 and print
    // 20..200, position 190 gives 20 + 180 * 180 / 360 = 110. A design narrower than one dot maps
    // to printLeft, which avoids a division by zero.
    int x(int v) const {
        if (identity) return v;
        if (designRight - designLeft < 1) return printLeft;
        return printLeft +
               int(roundHalfAway(double(v - designLeft) * (printRight - printLeft) / double(designRight - designLeft)));
    }

    // Gives the distance a cell's content moves, without resizing it, so that its anchor lands on
    // the mapped position. With the ranges of the example above and a cell at 10..190, left gives
    // 20 - 10 = 10, right gives 110 - 190 = -80 and middle gives -35.
    int carry(Anchor anchor, int a, int b) const {
        if (identity) return 0;
        switch (anchor) {
        case Anchor::left: return x(a) - a;
        case Anchor::right: return x(b) - b;
        case Anchor::middle: return int(roundHalfAway((x(a) + x(b) - a - b) / 2.0));
        }
        return 0;
    }
};

Column columnFor(const PosSlipDesign& d, int paper, int k, int designLeft, int designRight, int lb, int rb) {
    Column c;
    c.designLeft = designLeft;
    c.designRight = designRight;
    const int n = d.perRow();
    if (n == 1) {
        c.slipWidth = paper;
        return c;
    }
    c.identity = false;
    // The product is widened to 64 bits before dividing. On 576 dots with three slips, the second
    // starts at 576 * 1 / 3 = 192.
    c.slipLeft = int(floorDiv(std::int64_t(paper) * k, n));
    c.slipWidth = d.columnDotsOf(paper, k);
    // Sides that face a neighbouring slip give up 6 dots; the outer sides of the row give up none.
    const int innerStart = c.slipLeft + (k > 0 ? 6 : 0);
    const int innerEnd = c.slipLeft + c.slipWidth - (k < n - 1 ? 6 : 0);
    c.printLeft = innerStart + d.marginAcross() + lb;
    c.printRight = innerEnd - d.marginAcross() - rb;
    // When margins and box leave less than a quarter of the inner width, they are dropped for the
    // mapping. For an inner range of 198..378 the limit is 45 dots, so a remainder of 40 falls
    // back to the full 180.
    if (c.printRight - c.printLeft < (innerEnd - innerStart) / 4) {
        c.printLeft = innerStart;
        c.printRight = innerEnd;
    }
    // Keeps the print range at least one dot wide.
    c.printRight = std::max(c.printRight, c.printLeft + 1);
    return c;
}

Anchor byAlign(PosSlipAlign a) {
    switch (a) {
    case PosSlipAlign::left: return Anchor::left;
    case PosSlipAlign::center: return Anchor::middle;
    case PosSlipAlign::right: return Anchor::right;
    }
    return Anchor::middle;
}

// Names the side of the slip that a cell's content holds on to when the slip is narrowed.
// Upside-down text swaps left and right, because its own left lies on the slip's right. Text
// running up or down is held by its middle, while QR codes and freely turned text follow their
// plain alignment.
Anchor anchorOf(const PosDesignCell& cell) {
    if (cell.element == PosDesignElement::qr || freeTurned(cell)) return byAlign(cell.align);
    switch (cell.rotation()) {
    case PosTextRotation::normal: return byAlign(cell.align);
    case PosTextRotation::upsideDown:
        return cell.align == PosSlipAlign::left    ? Anchor::right
               : cell.align == PosSlipAlign::right ? Anchor::left
                                                   : Anchor::middle;
    case PosTextRotation::up:
    case PosTextRotation::down: return Anchor::middle;
    }
    return Anchor::middle;
}

// What one cell needs: the dots that lines and box take from each side, the total height it asks
// for, and its text, kept for the placing pass.
struct Measure {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    std::optional<int> height; // none: the cell asks no height
    QString text;
};

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

// Rounds up so that a row is not made a fraction of a dot too low for its text.
int ceilDots(double v) { return int(std::ceil(v)); }

} // namespace
} // namespace pos_slip_layout_detail

using namespace pos_slip_layout_detail;

// The gap is counted at 8 dots per millimetre, but never falls below the separator's own height: a
// gap of 2 mm gives 16, and a gap of 0 with a line of 3 dots gives 3.
int between(const PosSlipDesign& d) {
    const int sep = d.separatorMark() == PosSeparatorMark::line
                        ? PosLineStyles::dots(d.separator())
                        : int(PosSeparatorMarks::figure(d.separatorMark()).size());
    return std::max(8 * d.gapMm(), sep);
}

Laid layoutSlip(const PosSlipDesign& d, int paper, const PosSlipContent& content, int k, int minHeight) {
    const PosBox& sb = d.slipBox();
    const int lb = sb.insetOf(PosCellSide::left);
    const int rb = sb.insetOf(PosCellSide::right);
    const int tb = sb.insetOf(PosCellSide::top);
    const int bb = sb.insetOf(PosCellSide::bottom);
    const int rows = int(d.rows().size());
    const int cols = int(d.columns().size());

    auto widths = d.columnDots(d.contentDots(paper) - lb - rb);
    // If the columns do not fit inside the slip's box, they are tried again without its insets.
    // Failing that too, all widths become 0 and the edges coincide, so the layout still completes.
    if (!widths) widths = d.columnDots(d.contentDots(paper));
    if (!widths) widths = QList<int>(cols, 0);
    QList<int> edges{lb + d.marginAcross()};
    for (int w : *widths) edges.append(edges.last() + w);
    const Column column = columnFor(d, paper, k, edges.first(), edges.last(), lb, rb);

    PosDesignLayout out;
    out.design = d;
    // There is one more line than rows, as both outer edges count. rowLines is indexed by edge and
    // then column, columnLines by edge and then row.
    for (int i = 0; i <= rows; ++i) {
        QList<PosLineStyle> line;
        for (int j = 0; j < cols; ++j) line.append(d.horizontalLine(i, j));
        out.rowLines.append(line);
    }
    for (int i = 0; i <= cols; ++i) {
        QList<PosLineStyle> line;
        for (int j = 0; j < rows; ++j) line.append(d.verticalLine(j, i));
        out.columnLines.append(line);
    }
    auto lineDots = [](PosLineStyle s) { return PosLineStyles::dots(s); };

    // Measuring.
    QList<Measure> measures;
    for (const PosDesignCell& cell : d.cells()) {
        Measure m;
        const int r = cell.row;
        const int c = cell.column;
        const int end = c + cell.columnSpan;
        int top = 0;
        int bottom = 0;
        // A cell spanning several columns makes room for the thickest line along its top and
        // bottom.
        for (int j = c; j < end; ++j) {
            top = std::max(top, lineDots(out.rowLines[r][j]));
            bottom = std::max(bottom, lineDots(out.rowLines[r + 1][j]));
        }
        // An inner line is shared by the cells on its two sides, with the odd dot going to the
        // cell below or to the right. A line of 3 dots takes 2 from the lower cell and 1 from the
        // upper one. At the slip's outer edge the one cell bears the full thickness.
        m.top = r > 0 ? top - top / 2 : top;
        m.bottom = r + 1 < rows ? bottom / 2 : bottom;
        const int left = lineDots(out.columnLines[c][r]);
        const int right = lineDots(out.columnLines[end][r]);
        m.left = c > 0 ? left - left / 2 : left;
        m.right = end < cols ? right / 2 : right;
        if (!turnedBox(cell)) {
            m.top += cell.box.insetOf(PosCellSide::top);
            m.bottom += cell.box.insetOf(PosCellSide::bottom);
            m.left += cell.box.insetOf(PosCellSide::left);
            m.right += cell.box.insetOf(PosCellSide::right);
        }
        const int w = std::max(0, edges[end] - edges[c] - m.left - m.right);
        int height = m.top + m.bottom;
        if (cell.element == PosDesignElement::qr) {
            // A QR cell asks for a square no wider than the cell. Sizes under 54 count as 120, so
            // size 40 in a cell 100 dots wide asks for 100.
            m.height = height + std::min(w, cell.size < 54 ? 120 : cell.size);
        } else {
            m.text = content.textOf(cell);
            // An empty text leaves the height unset, so the cell has no say in its row's height.
            if (!m.text.isEmpty()) {
                const auto fixed = d.rows()[r].dots;
                // A row of fixed height limits the text to what lines and box leave: 60 dots less
                // 5 gives 55. Other rows let the text grow freely here.
                const double avail = fixed ? std::max(0, *fixed - height) : kUnlimited;
                if (freeTurned(cell)) {
                    const Fit f = fitTurned(m.text, cell, w, avail);
                    height += ceilDots(outline(cell, f.painter).height());
                } else if (sideways(cell)) {
                    // Sideways text runs along the row's height, so height and width change places
                    // in the call to fit. t dots are kept free at both ends, and the text's width
                    // becomes the height asked for.
                    const int t = PosSlipRenderer::turnEndDots(cell);
                    const Fit f = fit(m.text, cell, std::max(0.0, avail - 2 * t), w);
                    height += ceilDots(f.painter.width) + 2 * t;
                } else {
                    const Fit f = fit(m.text, cell, w, avail);
                    height += ceilDots(f.painter.height);
                }
                m.height = height;
            }
        }
        measures.append(m);
    }

    // Row heights and edges.
    QList<int> heights(rows, 0);
    QList<bool> asked(rows, false);
    for (qsizetype i = 0; i < d.cells().size(); ++i) {
        const auto& m = measures[i];
        if (!m.height) continue;
        const int r = d.cells()[i].row;
        heights[r] = asked[r] ? std::max(heights[r], *m.height) : *m.height;
        asked[r] = true;
    }
    const int y0 = d.marginDown() + tb;
    QList<int> rowEdges{y0};
    for (int r = 0; r < rows; ++r) {
        const auto fixed = d.rows()[r].dots;
        // A fixed height wins over what the cells ask; a row that nobody asked for gets 12 dots.
        // From y0 = 8, rows of fixed 40, asked 25 and empty give the edges 8, 48, 73 and 85.
        rowEdges.append(rowEdges.last() + (fixed ? *fixed : (asked[r] ? heights[r] : 12)));
    }

    // Used rows and offsets.
    QList<bool> holds(rows, false);
    // Starts as true for rows without cells as well, so it has to be read together with holds.
    QList<bool> allMoved(rows, true);
    for (const auto& cell : d.cells()) {
        holds[cell.row] = true;
        if (cell.dy == 0) allMoved[cell.row] = false;
    }
    // A row whose cells are all shifted by dy gives up its original place, and so do the empty
    // fixed rows directly after it, which serve as its gap.
    QList<bool> vacated(rows, false);
    for (int r = 0; r < rows; ++r) {
        if (!holds[r] || !allMoved[r]) continue;
        vacated[r] = true;
        for (int q = r + 1; q < rows && d.rows()[q].dots && !holds[q]; ++q) vacated[q] = true;
    }
    // Finds the end of a row including the empty fixed rows below it, so that this gap travels
    // with a moved cell.
    auto endWithGap = [&](int r) {
        int q = r + 1;
        while (q < rows && d.rows()[q].dots && !holds[q]) ++q;
        return q;
    };
    // u and v collect the topmost and bottommost dot in use; both stay unset until something
    // claims a place.
    std::optional<int> u;
    std::optional<int> v;
    auto widen = [&](int a, int b) {
        u = u ? std::min(*u, a) : a;
        v = v ? std::max(*v, b) : b;
    };
    for (int r = 0; r < rows; ++r) {
        if (!vacated[r]) widen(rowEdges[r], rowEdges[r + 1]);
    }
    for (const auto& cell : d.cells()) {
        if (cell.row < rows) widen(rowEdges[cell.row] + cell.dy, rowEdges[endWithGap(cell.row)] + cell.dy);
    }
    bool anyLine = false;
    auto drawsAny = [](const QList<PosLineStyle>& line) {
        return std::any_of(line.begin(), line.end(), [](PosLineStyle s) { return s != PosLineStyle::none; });
    };
    for (const auto& line : out.rowLines) anyLine = anyLine || drawsAny(line);
    for (const auto& line : out.columnLines) anyLine = anyLine || drawsAny(line);
    // A drawn line keeps the whole grid in use, even over rows that were given up.
    if (anyLine) widen(rowEdges.first(), rowEdges.last());
    if (!u) u = v = y0;
    // Moves everything so that the topmost used dot sits at y0. Take one row at 8..48 whose only
    // cell has dy 20: u is 28, the shift is -20, the edges become -12 and 28, and the cell still
    // lands at 8..48.
    const int shift = y0 - *u;
    for (int& e : rowEdges) e += shift;
    out.contentBottom = *v + shift;
    out.naturalHeight = out.contentBottom + bb + d.marginDown();
    // naturalHeight stays available separately, as height may be raised by the design's own height
    // or by minHeight.
    out.height = std::max({d.height(), minHeight, out.naturalHeight});
    out.rowEdges = rowEdges;

    // Placing.
    Laid laid;
    const int e0 = edges.first();
    const int eLast = edges.last();
    for (qsizetype i = 0; i < d.cells().size(); ++i) {
        const PosDesignCell& cell = d.cells()[i];
        const Measure& m = measures[i];
        const int a = edges[cell.column];
        const int b = edges[cell.column + cell.columnSpan];
        const int jTop = rowEdges[cell.row];
        const int kBottom = rowEdges[cell.row + 1];
        PosDotRect rect;
        // dy is already included here but dx is not; the sideways move is settled below as s.
        rect.left = a + m.left;
        rect.top = jTop + cell.dy + m.top;
        rect.right = std::max(rect.left, b - m.right);
        rect.bottom = std::max(rect.top, kBottom + cell.dy - m.bottom);

        std::optional<Fit> f;
        // Texts are fitted a second time because the row may have ended up higher than this cell
        // asked for.
        if (cell.element != PosDesignElement::qr && !m.text.isEmpty()) {
            const double w = rect.width();
            const double h = rect.height();
            if (freeTurned(cell)) {
                f = fitTurned(m.text, cell, w, h);
            } else if (sideways(cell)) {
                const int t = PosSlipRenderer::turnEndDots(cell);
                f = fit(m.text, cell, std::max(0.0, h - 2 * t), w);
            } else {
                f = fit(m.text, cell, w, h);
            }
        }
        const Fit* fp = f ? &*f : nullptr;
        const int carry = column.carry(anchorOf(cell), a, b);
        const PosDotSpan reach = extentOf(cell, rect, fp, content.code).value_or(PosDotSpan{a, b});
        // Limits the move so that what the cell prints stays between the first and last design
        // edge. With edges 8 and 368, a reach of 300..360 and dx 40, s becomes 8. If the content
        // is wider than that span, the left edge wins.
        const int s = std::max(e0 - reach.first, std::min(eLast - reach.second, carry + cell.dx));
        // The frame's edges already contain the column's mapping through x, so they take just the
        // part of s beyond carry. Adding s itself would count the mapping twice.
        const int extra = s - carry;

        PosLaidCell lc;
        lc.cell = cell;
        lc.index = int(i);
        lc.frame = {column.x(a) + extra, jTop + cell.dy, column.x(b) + extra, kBottom + cell.dy};
        const int contentLeft = column.x(a) + extra + m.left;
        // The content rectangle is scaled with the column, while textRect below keeps the width
        // the text was fitted to.
        lc.content = {contentLeft, rect.top, std::max(contentLeft, column.x(b) + extra - (b - rect.right)),
                      rect.bottom};
        if (const auto printed = printedExtent(cell, rect, fp, content.code)) {
            lc.extent = PosDotSpan{printed->first + s, printed->second + s};
        }
        const PosDotRect textRect = rect.moved(s);
        // With one slip per row the content rectangle is already the moved one, so textRect stays
        // unset and placeIn falls back to content.
        if (d.perRow() > 1) lc.textRect = textRect;
        out.cells.append(lc);
        // fp points into f, so f may be moved away only here, after its last use.
        if (f) laid.texts.append(PaintedText{int(i), textRect, std::move(*f)});
    }

    out.columnEdges.reserve(edges.size());
    for (int e : edges) out.columnEdges.append(column.x(e));
    out.slipLeft = column.slipLeft;
    out.slipWidth = column.slipWidth;
    laid.layout = std::move(out);
    return laid;
}

// Searches from the back, so the last matching cell wins, and fitted texts are tried before QR
// codes. A cell with empty text has no entry in texts and is not found.
std::optional<PosLinePlace> placeIn(const Laid& laid, const QString& code, const PosCellTest& isLine) {
    for (qsizetype i = laid.texts.size() - 1; i >= 0; --i) {
        const PaintedText& t = laid.texts[i];
        const PosDesignCell& cell = laid.cellOf(t);
        if (!isLine(cell)) continue;
        const int size = t.fit.painter.size > 0 ? t.fit.painter.size : cell.size;
        return PosLinePlace{textCentre(cell, t.rect, t.fit), cell.angle360(), double(size)};
    }
    for (qsizetype i = laid.layout.cells.size() - 1; i >= 0; --i) {
        const PosLaidCell& lc = laid.layout.cells[i];
        if (lc.cell.element != PosDesignElement::qr || !isLine(lc.cell)) continue;
        const auto plan = qrPlan(lc.textRect.value_or(lc.content), lc.cell, code);
        // A matching QR cell without a plan ends the search; earlier QR cells are not tried.
        if (!plan) return std::nullopt;
        // Halving with 2.0 keeps the half dot: left 100 and side 145 give a centre of 172.5.
        return PosLinePlace{QPointF(plan->left + plan->side / 2.0, plan->top + plan->side / 2.0), lc.cell.angle360(),
                            double(plan->side)};
    }
    return std::nullopt;
}

} // namespace qm::pos_render
