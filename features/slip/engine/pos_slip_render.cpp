/*
 * Renders one row of voucher slips to a packed bitmap and, on request, keeps the cells picked by a
 * test apart as cropped cuts. For each slip the text is drawn with QPainter and reduced to dots,
 * then the QR, cell boxes, slip box and grid lines go straight onto PosDots. Text ink is measured
 * on the way because boxes are fitted to it. renderRow calls renderSlip for each content, may
 * repeat it to even out heights, and merges the results with the separator below. placeLine stops
 * after the layout and paints nothing.
 */
#include "features/slip/engine/pos_render_parts.h"

#include "features/slip/engine/pos_slip_fonts.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

namespace qm {

namespace pos_slip_render_detail {
namespace {

using namespace pos_render;

constexpr double kRenderPi = 3.14159265358979323846;

// A white picture of w x h, drawn on by `draw`; every pixel whose red value is
// below 128 is handed to `dot`. The picture is released before returning.
template <typename Draw, typename Dot>
void rasterise(int w, int h, Draw&& draw, Dot&& dot) {
    if (w <= 0 || h <= 0) return;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw PosSlipNotDrawn();
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setPen(Qt::black);
        draw(p);
    }
    if (!image.constBits()) throw PosSlipNotDrawn();
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qRed(row[x]) < 128) dot(x, y);
        }
    }
}

// The bounds of what `draw` inks on a white picture of w x h, right and bottom
// exclusive; none when it inks nothing.
template <typename Draw>
std::optional<PosDotRect> inkedBounds(int w, int h, Draw&& draw) {
    int left = w, top = h, right = -1, bottom = -1;
    rasterise(w, h, std::forward<Draw>(draw), [&](int x, int y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    });
    if (right < 0) return std::nullopt;
    return PosDotRect{left, top, right + 1, bottom + 1};
}

RectF turnedClip(const PosDesignCell& cell, const PaintedText& t) {
    // Overflowing text in a turned box gets a clip narrowed at left and right, which leaves room
    // for the box lines. The margin is the width a square of side l takes once turned: l = 6 at 45
    // degrees gives 8.49, rounded up to 9. It stops at half the width, so the clip cannot turn
    // inside out.
    RectF r{double(t.rect.left), double(t.rect.top), double(t.rect.right), double(t.rect.bottom)};
    if (!(t.fit.overflows && turnedBox(cell))) return r;
    int l = 0;
    for (PosCellSide s : {PosCellSide::top, PosCellSide::right, PosCellSide::bottom, PosCellSide::left}) {
        if (cell.box.draws(s)) l = std::max(l, cell.box.insetOf(s));
    }
    const double theta = cell.angle360() * kRenderPi / 180.0;
    double m = std::ceil(l * (std::abs(std::cos(theta)) + std::abs(std::sin(theta))));
    m = std::min(m, r.width() / 2);
    r.left += m;
    r.right -= m;
    return r;
}

QRectF qrect(const RectF& r) { return QRectF(r.left, r.top, r.width(), r.height()); }

// The clip is set before the painter is moved, so it lies in slip coordinates and does not turn
// with the text. A code is not clipped. save and restore keep clip and turn from reaching the next
// text on the same painter. Cell angles count anticlockwise and QPainter's clockwise, hence the
// minus in rotate.
void drawText(QPainter& p, const PosDesignCell& cell, const PaintedText& t) {
    const bool code = cell.element == PosDesignElement::code;
    const TextPainter& tp = t.fit.painter;
    p.save();
    if (freeTurned(cell)) {
        if (!code) p.setClipRect(qrect(turnedClip(cell, t)));
        p.translate(turnedCentre(cell, t.rect, t.fit));
        p.rotate(-double(cell.angle360()));
        tp.paint(p, QPointF(-tp.width / 2, -tp.height / 2));
    } else {
        const PosDotRect& r = t.rect;
        if (!code) p.setClipRect(QRectF(r.left, r.top, r.width(), r.height()));
        // Each quarter turn first moves the origin to the corner of the rect where the text's own
        // top-left corner lands: for up that is the bottom-left.
        switch (cell.rotation()) {
        case PosTextRotation::normal: p.translate(r.left, r.top); break;
        case PosTextRotation::up:
            p.translate(r.left, r.bottom);
            p.rotate(-90);
            break;
        case PosTextRotation::upsideDown:
            p.translate(r.right, r.bottom);
            p.rotate(180);
            break;
        case PosTextRotation::down:
            p.translate(r.right, r.top);
            p.rotate(90);
            break;
        }
        tp.paint(p, textOffset(cell, t.rect, t.fit));
    }
    p.restore();
}

// The ink of one boxed text on the slip, right and bottom exclusive.
std::optional<PosDotRect> inkOf(const PosDesignCell& cell, const PaintedText& t, int slipW, int slipH) {
    // The text is drawn again on a picture of its own, so neighbouring ink cannot widen its box. A
    // code gets cell.size more on each side because drawText does not clip it. The picture starts
    // at the area's corner, so the bounds are moved back to slip coordinates at the end.
    PosDotRect area = t.rect;
    if (cell.element == PosDesignElement::code) {
        area = {area.left - cell.size, area.top - cell.size, area.right + cell.size, area.bottom + cell.size};
    }
    area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, slipW), std::min(area.bottom, slipH)};
    if (area.isEmpty()) return std::nullopt;
    const auto ink = inkedBounds(area.width(), area.height(), [&](QPainter& p) {
        p.translate(-area.left, -area.top);
        drawText(p, cell, t);
    });
    if (!ink) return std::nullopt;
    return ink->moved(area.left, area.top);
}

struct TurnedInk {
    QPointF centre;
    double width = 0;
    double height = 0;
    RectF ink; // in the text's own upright frame, from the text box's top-left corner
};

// Measures the ink of a turned text as if it stood upright, so that paintTurnedBox can turn tight
// bounds; bounds taken on the slip would enclose the slanted shape loosely. The margin m catches
// strokes outside the text box.
std::optional<TurnedInk> localInkOf(const PosDesignCell& cell, const PaintedText& t) {
    const TextPainter& tp = t.fit.painter;
    const int m = cell.size;
    const int w = int(std::ceil(tp.width)) + 2 * m;
    const int h = int(std::ceil(tp.height)) + 2 * m;
    if (w <= 0 || h <= 0) return std::nullopt;
    const QPointF centre = turnedCentre(cell, t.rect, t.fit);
    const auto ink = inkedBounds(w, h, [&](QPainter& p) {
        if (cell.element == PosDesignElement::code) {
            tp.paint(p, QPointF(m, m));
            return;
        }
        // The clip is a rect on the slip, so it is set under the transform that undoes the cell's
        // turn and brings its centre to pc. resetTransform keeps a clip already set, so the
        // upright text is cut where the slip cuts it.
        const QPointF pc(w / 2.0, h / 2.0);
        p.translate(pc);
        p.rotate(double(cell.angle360()));
        p.translate(-centre);
        p.setClipRect(qrect(turnedClip(cell, t)));
        p.resetTransform();
        tp.paint(p, QPointF(pc.x() - tp.width / 2, pc.y() - tp.height / 2));
    });
    if (!ink) return std::nullopt;
    // The code is painted at (m, m); the others with their centre at the picture's centre.
    const double ox = cell.element == PosDesignElement::code ? m : w / 2.0 - tp.width / 2;
    const double oy = cell.element == PosDesignElement::code ? m : h / 2.0 - tp.height / 2;
    return TurnedInk{centre, tp.width, tp.height,
                     RectF{ink->left - ox, ink->top - oy, ink->right - ox, ink->bottom - oy}};
}

// Both maps are keyed by the cell's layout index and cover only cells with text and a box. A text
// without ink is none in bounds and absent from turned.
struct Inks {
    std::map<int, std::optional<PosDotRect>> bounds;
    std::map<int, TurnedInk> turned;
};

// Texts whose cell isLine picks go to lineDots, the others to dots. Each canvas is drawn as one
// picture with all its texts, which saves a full-size picture per text. Ink is measured
// afterwards, and only for cells with a box, since each measurement draws the text once more.
Inks paintText(PosDots& dots, const Laid& laid, const PosCellTest* isLine, PosDots* lineDots) {
    Inks inks;
    if (laid.texts.isEmpty()) return inks;
    auto paintAll = [](PosDots& canvas, const Laid& l, const QList<const PaintedText*>& texts) {
        if (texts.isEmpty()) return;
        rasterise(
            canvas.width(), canvas.height(),
            [&](QPainter& p) {
                for (const PaintedText* t : texts) drawText(p, l.cellOf(*t), *t);
            },
            [&](int x, int y) { canvas.setInk(x, y); });
    };
    QList<const PaintedText*> main;
    QList<const PaintedText*> picked;
    for (const PaintedText& t : laid.texts) {
        if (isLine && lineDots && (*isLine)(laid.cellOf(t)))
            picked.append(&t);
        else
            main.append(&t);
    }
    paintAll(dots, laid, main);
    if (lineDots) paintAll(*lineDots, laid, picked);
    for (const PaintedText& t : laid.texts) {
        const PosDesignCell& cell = laid.cellOf(t);
        if (!cell.box.drawsAny()) continue;
        const int index = laid.layout.cells[t.cell].index;
        if (turnedBox(cell)) {
            if (auto ink = localInkOf(cell, t)) inks.turned[index] = *ink;
        } else {
            inks.bounds[index] = inkOf(cell, t, dots.width(), dots.height());
        }
    }
    return inks;
}

void paintQr(PosDots& dots, const PosLaidCell& lc, const QString& code) {
    // The arguments must match the qrPlan call in renderSlip, which takes the box bounds from the
    // same plan.
    const auto plan = qrPlan(lc.textRect.value_or(lc.content), lc.cell, code);
    if (!plan) return;
    const int n = plan->modules;
    const int mod = plan->module;
    const int angle = lc.cell.angle360();
    auto block = [&](int col, int row, int widthModules) {
        const int x0 = plan->left + mod * col;
        const int y0 = plan->top + mod * row;
        for (int y = y0; y < y0 + mod; ++y) {
            for (int x = x0; x < x0 + mod * widthModules; ++x) dots.setInk(x, y);
        }
    };
    for (int y = 0; y < n; ++y) {
        for (const QrRun& run : plan->runs[y]) {
            // At 0, or at an angle that is no quarter turn, the modules are painted unturned, a
            // whole run at a time.
            if (angle % 90 != 0 || angle == 0) {
                block(run.start, y, run.length);
                continue;
            }
            // A turned run may be vertical, so modules are placed one by one. With n = 21 the
            // module at column 0, row 0 goes to (0, 20) at 90, to (20, 20) at 180 and to (20, 0)
            // at 270, which is an anticlockwise turn.
            for (int x = run.start; x < run.start + run.length; ++x) {
                switch (angle) {
                case 90: block(y, n - 1 - x, 1); break;
                case 180: block(n - 1 - x, n - 1 - y, 1); break;
                case 270: block(n - 1 - y, x, 1); break;
                default: break;
                }
            }
        }
    }
}

// Works in the text's own frame with the origin at the text's centre, and turns each sample onto
// the slip. The box hugs the ink, as box.fit is not consulted. Styles belong to slip sides, so
// slipSideOf finds the one for each side of the text.
void paintTurnedBox(PosDots& dots, const PosDesignCell& cell, const TurnedInk& ink) {
    const PosBox& box = cell.box;
    auto styleOf = [&](PosCellSide side) { return box.sideOf(slipSideOf(cell, side)); };
    const PosLineStyle sT = styleOf(PosCellSide::top);
    const PosLineStyle sR = styleOf(PosCellSide::right);
    const PosLineStyle sB = styleOf(PosCellSide::bottom);
    const PosLineStyle sL = styleOf(PosCellSide::left);
    const bool hasT = sT != PosLineStyle::none;
    const bool hasR = sR != PosLineStyle::none;
    const bool hasB = sB != PosLineStyle::none;
    const bool hasL = sL != PosLineStyle::none;
    const double sp = 8.0 * box.spaceMm;
    const double ld = box.lineDots();
    const int lw = box.width;
    const double w = ink.width;
    const double h = ink.height;
    const double left = ink.ink.left - w / 2 - sp - (hasL ? ld : 0);
    const double top = ink.ink.top - h / 2 - sp - (hasT ? ld : 0);
    const double right = ink.ink.right - w / 2 + sp + (hasR ? ld : 0);
    const double bottom = ink.ink.bottom - h / 2 + sp + (hasB ? ld : 0);
    // An edge from `from` along `along` for `length`, growing `across` for the line width.
    auto edge = [&](QPointF from, QPointF along, QPointF across, double length, PosLineStyle style) {
        if (length <= 0 || style == PosLineStyle::none) return;
        const int off = PosLineStyles::dashOff(style);
        const int on = PosLineStyles::dashOn(style);
        // Samples lie half a dot apart, so a slanted edge has no holes after rounding down to
        // dots. Several samples can hit one dot; as they share rank 9, one inked sample is enough
        // to keep it black.
        for (double a = 0.25; a < length; a += 0.5) {
            bool inked = true;
            if (off > 0) {
                const int period = lw * (on + off);
                // Unlike in dashOn, the pattern starts at the edge's own corner: lw 2, on 3 and
                // off 2 give a period of 10, so a = 6.25 falls in a gap.
                inked = int(std::floor(a)) % period < lw * on;
            }
            for (double c = 0.25; c < lw; c += 0.5) {
                const QPointF local = from + along * a + across * c;
                const QPointF onSlip = ink.centre + turn(cell, local);
                dots.own(int(std::floor(onSlip.x())), int(std::floor(onSlip.y())), inked, 9);
            }
        }
    };
    for (int i = 0; i < box.lines; ++i) {
        // Nested lines are spaced as in paintBox. The across vectors point inwards, so each line
        // thickens towards the text.
        const double o = i * (lw + std::max(lw, 2));
        const double x0 = left + (hasL ? o : 0);
        const double x1 = right - (hasR ? o : 0);
        const double y0 = top + (hasT ? o : 0);
        const double y1 = bottom - (hasB ? o : 0);
        edge(QPointF(x0, top + o), QPointF(1, 0), QPointF(0, 1), x1 - x0, sT);
        edge(QPointF(x0, bottom - o), QPointF(1, 0), QPointF(0, -1), x1 - x0, sB);
        edge(QPointF(left + o, y0), QPointF(0, 1), QPointF(1, 0), y1 - y0, sL);
        edge(QPointF(right - o, y0), QPointF(0, 1), QPointF(-1, 0), y1 - y0, sR);
    }
}

std::optional<PosDotRect> joined(const std::optional<PosDotRect>& a, const std::optional<PosDotRect>& b) {
    if (!a) return b;
    if (!b) return a;
    return PosDotRect{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                      std::max(a->bottom, b->bottom)};
}

// Crops the ink on lineDots and keeps its left and top, which tell where the crop sat on the slip.
// There is no cut without a second canvas, a place or any ink.
std::optional<PosLineCut> cutOf(const Slip& s) {
    if (!s.lineDots || !s.place) return std::nullopt;
    const auto r = s.lineDots->inkIn(s.lineDots->width(), s.lineDots->height());
    if (!r) return std::nullopt;
    std::vector<std::uint8_t> crop(std::size_t(r->width()) * r->height(), 0);
    for (int y = r->top; y < r->bottom; ++y) {
        for (int x = r->left; x < r->right; ++x) {
            if (s.lineDots->inkAt(x, y)) crop[std::size_t(y - r->top) * r->width() + (x - r->left)] = 1;
        }
    }
    return PosLineCut{PosBitmap::packed(r->width(), r->height(), crop.data()), r->left, r->top, *s.place};
}

PosSplitPiece renderRow(const PosSlipDesign& d, int paper, const QList<PosSlipContent>& contents,
                        const PosCellTest* isLine) {
    // Empty input and design problems throw before anything is drawn. Contents beyond perRow are
    // left out.
    if (contents.isEmpty()) throw PosSlipArgumentError(QStringLiteral("slips"), QStringLiteral("is empty"));
    if (const auto problem = d.problemFor(paper)) throw PosDesignRefused(*problem);
    PosSlipFonts::ensureLoaded();
    const int n = int(std::min<qsizetype>(contents.size(), d.perRow()));
    std::vector<Slip> slips;
    slips.reserve(n);
    for (int i = 0; i < n; ++i) slips.push_back(renderSlip(d, paper, contents[i], i, isLine));
    const int band = between(d);
    int tallest = 0;
    for (const Slip& s : slips) tallest = std::max(tallest, s.layout.height);
    // A design with a set height gets a second pass: with slips of 240 and 300 dots, the first is
    // laid out again with 300 as its minimum.
    if (d.height() > 0) {
        for (int i = 0; i < n; ++i) {
            if (slips[i].layout.height < tallest) slips[i] = renderSlip(d, paper, contents[i], i, isLine, tallest);
        }
    }
    PosDots row(paper, tallest + band);
    // Each slip has a canvas of full paper width with its ink already in place, so merging needs
    // no offsets. lineDots is not merged; its ink shows up only in the cuts.
    for (const Slip& s : slips) {
        const int h = std::min(s.dots.height(), row.height());
        const int w = std::min(s.dots.width(), row.width());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (s.dots.inkAt(x, y)) row.setInk(x, y);
            }
        }
    }
    separator(row, d, tallest, band);
    PosSplitPiece out;
    out.piece.bitmap = row.pack();
    for (const Slip& s : slips) {
        out.piece.layouts.append(s.layout);
        out.piece.naturalHeight = std::max(out.piece.naturalHeight, s.layout.naturalHeight);
    }
    if (isLine) {
        // A slip without a cut still adds an entry, which keeps cuts[i] matched to slip i.
        for (const Slip& s : slips) out.cuts.append(cutOf(s));
    }
    return out;
}

} // namespace
} // namespace pos_slip_render_detail

using namespace pos_slip_render_detail;

namespace pos_render {

// The order matters. Text comes first because its ink sizes the cell boxes; the QR and cell boxes
// come before the slip box, which may be fitted to all of that ink; grid lines come last so that
// they do not count as content. With isLine set, picked cells go to a second canvas of the same
// size.
Slip renderSlip(const PosSlipDesign& d, int paper, const PosSlipContent& content, int k, const PosCellTest* isLine,
                int minHeight) {
    const Laid laid = layoutSlip(d, paper, content, k, minHeight);
    const PosDesignLayout& l = laid.layout;
    Slip s{PosDots(paper, l.height), l, std::nullopt, std::nullopt};
    if (isLine) s.lineDots.emplace(paper, l.height);
    PosDots* lineDots = s.lineDots ? &*s.lineDots : nullptr;
    auto picked = [&](const PosDesignCell& c) { return isLine && lineDots && (*isLine)(c); };

    const Inks inks = paintText(s.dots, laid, isLine, lineDots);
    if (isLine) s.place = placeIn(laid, content.code, *isLine);

    for (const PosLaidCell& lc : l.cells) {
        if (lc.cell.element == PosDesignElement::qr) paintQr(picked(lc.cell) ? *lineDots : s.dots, lc, content.code);
    }

    const PosBox& sb = d.slipBox();
    const int lb = sb.insetOf(PosCellSide::left);
    const int rb = sb.insetOf(PosCellSide::right);
    const int tb = sb.insetOf(PosCellSide::top);
    const int bb = sb.insetOf(PosCellSide::bottom);
    const int cols = int(d.columns().size());
    for (const PosLaidCell& lc : l.cells) {
        const PosBox& box = lc.cell.box;
        if (!box.drawsAny()) continue;
        if (turnedBox(lc.cell)) {
            const auto it = inks.turned.find(lc.index);
            if (it != inks.turned.end()) paintTurnedBox(picked(lc.cell) ? *lineDots : s.dots, lc.cell, it->second);
            continue;
        }
        std::optional<PosDotRect> ink;
        // A QR's box goes round the planned square. Without a plan, or without text in the cell,
        // ink stays none and paintBox draws nothing.
        if (lc.cell.element == PosDesignElement::qr) {
            if (const auto plan = qrPlan(lc.textRect.value_or(lc.content), lc.cell, content.code)) {
                ink = PosDotRect{plan->left, plan->top, plan->left + plan->side, plan->top + plan->side};
            }
        } else if (const auto it = inks.bounds.find(lc.index); it != inks.bounds.end()) {
            ink = it->second;
        }
        const bool slipFit = box.fit == PosBoxFit::slip;
        const bool side = sideways(lc.cell);
        // With slip fit, a cell at the border of the grid reaches out to the slip box's outer
        // edge; other sides are the content widened by the box's own inset. A sideways cell with
        // an extent takes left and right from that first. For a content fit paintBox replaces this
        // rect with one round the ink.
        PosDotRect rect;
        if (side && lc.extent)
            rect.left = lc.extent->first - box.insetOf(PosCellSide::left);
        else if (slipFit && lc.cell.column == 0)
            rect.left = l.columnEdges.first() - lb;
        else
            rect.left = lc.content.left - box.insetOf(PosCellSide::left);
        if (slipFit && lc.frame.top <= d.marginDown() + tb)
            rect.top = d.marginDown();
        else
            rect.top = lc.content.top - box.insetOf(PosCellSide::top);
        if (side && lc.extent)
            rect.right = lc.extent->second + box.insetOf(PosCellSide::right);
        else if (slipFit && lc.cell.column + lc.cell.columnSpan == cols)
            rect.right = l.columnEdges.last() + rb;
        else
            rect.right = lc.content.right + box.insetOf(PosCellSide::right);
        if (slipFit && lc.frame.bottom >= l.contentBottom) {
            // In a stretched slip, a slip-fit outer box ends near l.height rather than right under
            // the content, so no room for it is added here. With contentBottom 300 and bb 6 the
            // edge is 306, or 300 in that case.
            const bool stretched = l.naturalHeight < l.height;
            const bool addRoom = sb.bottom != PosLineStyle::none && !(stretched && sb.fit == PosBoxFit::slip);
            rect.bottom = l.contentBottom + (addRoom ? bb : 0);
        } else {
            rect.bottom = lc.content.bottom + box.insetOf(PosCellSide::bottom);
        }
        // A slip-fit box stays on the main canvas even for a picked cell, as its edges can
        // coincide with the slip's own frame.
        PosDots& target = !slipFit && picked(lc.cell) ? *lineDots : s.dots;
        paintBox(target, box, ink, rect);
    }

    if (sb.drawsAny()) {
        // Ink on both canvases counts, so the slip box also encloses the picked cells. Anything
        // below contentBottom is left out.
        auto ink = s.dots.inkIn(paper, l.contentBottom);
        if (lineDots) ink = joined(ink, lineDots->inkIn(paper, l.contentBottom));
        paintBox(s.dots, sb, ink,
                 PosDotRect{l.columnEdges.first() - lb, d.marginDown(), l.columnEdges.last() + rb,
                            l.height - d.marginDown()});
    }
    paintLines(s.dots, l);
    return s;
}

} // namespace pos_render

// The base class is built before problem_, so the text is made from the argument.
PosDesignRefused::PosDesignRefused(PosDesignProblem problem) : AppException(textFor(problem)), problem_(problem) {}

QString PosDesignRefused::textFor(PosDesignProblem problem) {
    switch (problem) {
    case PosDesignProblem::badGrid:
        return QStringLiteral("This slip design cannot print: it has too many rows or columns.");
    case PosDesignProblem::outsideGrid:
        return QStringLiteral("This slip design cannot print: a cell reaches outside the slip.");
    case PosDesignProblem::overlap: return QStringLiteral("This slip design cannot print: two cells overlap.");
    case PosDesignProblem::tooWide:
        return QStringLiteral("This slip design cannot print: its columns are wider than the paper.");
    case PosDesignProblem::qrTooSmall:
        return QStringLiteral("This slip design cannot print: the QR does not fit in its cell.");
    case PosDesignProblem::noCode:
        return QStringLiteral("This slip design cannot print: nothing on it shows the voucher code.");
    }
    return QString();
}

// A centre of (12.34, 5) at 90 degrees with size 24 reads PosLinePlace(Offset(12.3, 5.0), 90°,
// 24.0).
QString PosLinePlace::toString() const {
    return QStringLiteral("PosLinePlace(Offset(%1, %2), %3\u00B0, %4)")
        .arg(centre.x(), 0, 'f', 1)
        .arg(centre.y(), 0, 'f', 1)
        .arg(degrees)
        .arg(size, 0, 'f', 1);
}

PosRenderedPiece PosSlipRenderer::renderPiece(const PosSlipDesign& design, int paperDots,
                                              const QList<PosSlipContent>& contents) {
    // Without a test there is no second canvas, so all cells land in the one bitmap and no cuts
    // are made.
    return renderRow(design, paperDots, contents, nullptr).piece;
}

PosSplitPiece PosSlipRenderer::renderSplit(const PosSlipDesign& design, int paperDots,
                                           const QList<PosSlipContent>& contents, const PosCellTest& isLine) {
    return renderRow(design, paperDots, contents, &isLine);
}

// Finds the places by layout alone. Empty contents or a design problem give an empty result
// instead of the exceptions renderRow throws. lineHeight is the tallest slip plus the band, the
// same sum that sizes renderRow's canvas.
PosLinePlacement PosSlipRenderer::placeLine(const PosSlipDesign& design, int paperDots, const PosCellTest& isLine,
                                            const QList<PosSlipContent>& contents) {
    PosLinePlacement out;
    if (contents.isEmpty() || design.problemFor(paperDots)) return out;
    PosSlipFonts::ensureLoaded();
    int tallest = 0;
    for (int i = 0; i < contents.size() && i < design.perRow(); ++i) {
        const pos_render::Laid laid = pos_render::layoutSlip(design, paperDots, contents[i], i);
        out.places.append(pos_render::placeIn(laid, contents[i].code, isLine));
        tallest = std::max(tallest, laid.layout.height);
    }
    out.lineHeight = tallest + pos_render::between(design);
    return out;
}

} // namespace qm
