/*
 * Sizes and places a cell's text or QR code inside its rectangle, in printer dots, and reports
 * which dots across the slip it covers. fit and fitTurned try painterFor at shrinking sizes and
 * return a Fit that holds the finished layout; textCentre, textExtent and extentOf then need that
 * Fit with the same rectangle. Angles that are not a multiple of 90 go through turn, turnedBounds
 * and outline, which work around the text's own centre. QR cells use no font: qrPlan scales the
 * matrix that matrixOf keeps per thread.
 */
#include "features/slip/engine/pos_render_parts.h"

#include "core/utils/arith.h"
#include "core/utils/text_breaks.h"
#include "features/slip/engine/pos_slip_fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::pos_render {

namespace pos_slip_text_detail {
namespace {

constexpr double kTextPi = 3.14159265358979323846;

double radiansOf(const PosDesignCell& cell) { return cell.angle360() * kTextPi / 180.0; }

// Lays the text out unbounded (lines end only at its line breaks); gives its content width and height.
void layOut(QTextLayout& layout, double& width, double& height) {
    // Lines have to be created and placed between beginLayout and endLayout. Each goes below the
    // ones before it, so y ends as the total height and w as the widest line.
    layout.beginLayout();
    double y = 0;
    double w = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(1.0e6);
        line.setPosition(QPointF(0, y));
        y += line.height();
        w = std::max(w, line.naturalTextWidth());
    }
    layout.endLayout();
    width = w;
    height = y;
}

// The QR matrix of the last code asked for: encoding is the same for every
// rectangle a cell is planned on.
struct QrMatrix {
    QString code;
    int modules = 0;
    QList<QList<QrRun>> runs;
};

// The pointer leads to thread-local storage that the next call with a different code overwrites,
// so a caller must copy what it needs first. Null means there is no matrix to print.
const QrMatrix* matrixOf(const QString& code) {
    thread_local QrMatrix last;
    thread_local bool valid = false;
    if (valid && last.code == code) return last.modules > 0 ? &last : nullptr;
    // Storing the code with zero modules before encoding makes the early returns below leave a
    // remembered failure, so the same code is not encoded again on the next call.
    last = QrMatrix{code, 0, {}};
    valid = true;
    const QByteArray bytes = code.toUtf8();
    QRcode* qr = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                   QR_ECLEVEL_L);
    if (!qr) return nullptr;
    const int n = qr->width;
    bool anyDark = false;
    QList<QList<QrRun>> runs(n);
    for (int y = 0; y < n; ++y) {
        int x = 0;
        while (x < n) {
            // Only the lowest bit of a module's byte tells dark from light. A row reading 1, 1, 1,
            // 0, 1 becomes the runs {0, 3} and {4, 1}.
            if (qr->data[y * n + x] & 1) {
                const int start = x;
                while (x < n && (qr->data[y * n + x] & 1)) ++x;
                runs[y].append(QrRun{start, x - start});
                anyDark = true;
            } else {
                ++x;
            }
        }
    }
    QRcode_free(qr);
    if (!anyDark) return nullptr;
    last.modules = n;
    last.runs = std::move(runs);
    return &last;
}

} // namespace
} // namespace pos_slip_text_detail

using namespace pos_slip_text_detail;

void TextPainter::paint(QPainter& p, QPointF at) const {
    if (layout) layout->draw(&p, at);
}

QFont slipFont(int size, bool bold) {
    QFont f;
    f.setFamilies(PosSlipFonts::families());
    f.setPixelSize(std::max(1, size));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Fixed once so that the red < 128 rule gives the same dots everywhere.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    f.setKerning(true);
    return f;
}

TextPainter painterFor(const QString& text, const PosDesignCell& cell, int size, std::optional<double> wrapWidth) {
    TextPainter p;
    p.size = size;
    const QFont font = slipFont(size, cell.bold);
    QString t = text;
    // QTextLayout ends a line at the Unicode line separator, not at '\n'.
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption opt(Qt::AlignLeft);
    opt.setTextDirection(Qt::LeftToRight);
    opt.setWrapMode(QTextOption::ManualWrap);
    double width = 0;
    double height = 0;
    if (wrapWidth) {
        // The wrapped width is the limit, or the text's own width when narrower.
        QTextLayout probe(t, font);
        probe.setTextOption(opt);
        double natural = 0;
        double unused = 0;
        layOut(probe, natural, unused);
        // Qt's breaker cuts Myanmar inside syllables: the lines break where
        // breakLines says, and the layout only sets them.
        t = breakLines(text, *wrapWidth, QFontMetricsF(font)).join(QChar::LineSeparator);
        p.layout = std::make_shared<QTextLayout>(t, font);
        p.layout->setTextOption(opt);
        layOut(*p.layout, width, height);
        // Under a limit of 100, text 80 dots wide keeps 80, while text 250 wide reports 100 even
        // if its broken lines come out narrower.
        width = std::min(natural, *wrapWidth);
    } else {
        p.layout = std::make_shared<QTextLayout>(t, font);
        p.layout->setTextOption(opt);
        layOut(*p.layout, width, height);
    }
    p.width = width;
    p.height = height;
    return p;
}

bool sideways(const PosDesignCell& cell) {
    const int t = cell.angle360();
    return cell.element != PosDesignElement::qr && (t == 90 || t == 270);
}

bool freeTurned(const PosDesignCell& cell) { return cell.element != PosDesignElement::qr && cell.angle360() % 90 != 0; }

bool turnedBox(const PosDesignCell& cell) {
    return freeTurned(cell) && cell.box.drawsAny() && cell.box.fit == PosBoxFit::content;
}

// Maps a side of the text to the slip side it faces once turned, to the nearest quarter. The cycle
// runs counter-clockwise, as turn does: at 100 degrees q is 1, so the text's top faces left; at
// 350 degrees the quotient rounds to 4, wraps to 0, and top stays top.
PosCellSide slipSideOf(const PosDesignCell& cell, PosCellSide side) {
    static const PosCellSide cycle[] = {PosCellSide::top, PosCellSide::left, PosCellSide::bottom, PosCellSide::right};
    const int q = int(euclidMod(roundHalfAway(cell.angle360() / 90.0), 4));
    int i = 0;
    while (cycle[i] != side) ++i;
    return cycle[(i + q) % 4];
}

int turnedInset(const PosDesignCell& cell, PosCellSide side) {
    return turnedBox(cell) ? cell.box.insetOf(slipSideOf(cell, side)) : 0;
}

// Rotates counter-clockwise about the origin as seen on the slip, where y grows downward: at 90
// degrees (1, 0) becomes (0, -1), so what pointed right points up.
QPointF turn(const PosDesignCell& cell, QPointF p) {
    const double t = radiansOf(cell);
    const double c = std::cos(t);
    const double s = std::sin(t);
    return {p.x() * c + p.y() * s, -p.x() * s + p.y() * c};
}

RectF turnedBounds(const PosDesignCell& cell, const RectF& r) {
    const QPointF corners[] = {turn(cell, {r.left, r.top}), turn(cell, {r.right, r.top}),
                               turn(cell, {r.right, r.bottom}), turn(cell, {r.left, r.bottom})};
    RectF out{corners[0].x(), corners[0].y(), corners[0].x(), corners[0].y()};
    for (const QPointF& p : corners) {
        out.left = std::min(out.left, p.x());
        out.top = std::min(out.top, p.y());
        out.right = std::max(out.right, p.x());
        out.bottom = std::max(out.bottom, p.y());
    }
    return out;
}

// Bounds of the turned text with its box insets, relative to the text's centre. Unequal insets
// make them lopsided, so their middle need not be that centre.
RectF outline(const PosDesignCell& cell, const TextPainter& p) {
    const double w = p.width;
    const double h = p.height;
    const RectF box{-w / 2 - turnedInset(cell, PosCellSide::left), -h / 2 - turnedInset(cell, PosCellSide::top),
                    w / 2 + turnedInset(cell, PosCellSide::right), h / 2 + turnedInset(cell, PosCellSide::bottom)};
    return turnedBounds(cell, box);
}

// Aligns the outline, not the bare text, and returns where the text's centre then falls. In a
// rectangle from 0 to 100, an outline from -20 to 30 is centred by 0 + (100 - 50) / 2 + 20 = 45,
// so it covers 25 to 75.
QPointF turnedCentre(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit) {
    const RectF o = outline(cell, fit.painter);
    double x = rect.left - o.left;
    if (!fit.overflows) {
        switch (cell.align) {
        case PosSlipAlign::right: x = rect.right - o.right; break;
        case PosSlipAlign::center: x = rect.left + (rect.width() - o.width()) / 2 - o.left; break;
        case PosSlipAlign::left: x = rect.left - o.left; break;
        }
    }
    const double y = rect.top + (rect.height() - o.height()) / 2 - o.top;
    return {x, y};
}

// Offset of the text's corner in its own reading direction: x along the line, y across it.
// Sideways text runs along the rectangle's height, less the end room at both ends. Overflowing
// text ignores the alignment and starts at the line's beginning.
QPointF textOffset(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit) {
    const int t = PosSlipRenderer::turnEndDots(cell);
    const bool side = sideways(cell);
    const double length = side ? rect.height() - 2.0 * t : rect.width();
    const double room = side ? rect.width() : rect.height();
    double a = 0;
    if (!fit.overflows) {
        switch (cell.align) {
        case PosSlipAlign::left: a = 0; break;
        case PosSlipAlign::center: a = (length - fit.painter.width) / 2; break;
        case PosSlipAlign::right: a = length - fit.painter.width; break;
        }
    }
    const double b = (room - fit.painter.height) / 2;
    return {t + a, b};
}

QPointF textCentre(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit) {
    if (freeTurned(cell)) return turnedCentre(cell, rect, fit);
    const QPointF o = textOffset(cell, rect, fit);
    const double cx = o.x() + fit.painter.width / 2;
    const double cy = o.y() + fit.painter.height / 2;
    // Upward text begins at the rectangle's bottom, so the distance along the line is taken from
    // bottom and the distance across is added to left. Downward text begins at the top and stacks
    // its lines from the right.
    switch (cell.rotation()) {
    case PosTextRotation::normal: return {rect.left + cx, rect.top + cy};
    case PosTextRotation::up: return {rect.left + cy, rect.bottom - cx};
    case PosTextRotation::upsideDown: return {rect.right - cx, rect.bottom - cy};
    case PosTextRotation::down: return {rect.right - cy, rect.top + cx};
    }
    return {};
}

PosDotSpan textExtent(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit) {
    const double w = fit.painter.width;
    const double h = fit.painter.height;
    double x0 = 0;
    double x1 = 0;
    if (freeTurned(cell)) {
        const QPointF c = turnedCentre(cell, rect, fit);
        const RectF b = turnedBounds(cell, RectF{-w / 2, -h / 2, w / 2, h / 2});
        x0 = c.x() + b.left;
        x1 = c.x() + b.right;
    } else {
        const QPointF o = textOffset(cell, rect, fit);
        switch (cell.rotation()) {
        case PosTextRotation::normal:
            x0 = rect.left + o.x();
            x1 = x0 + w;
            break;
        case PosTextRotation::up:
            x0 = rect.left + o.y();
            x1 = x0 + h;
            break;
        case PosTextRotation::upsideDown:
            x1 = rect.right - o.x();
            x0 = x1 - w;
            break;
        case PosTextRotation::down:
            x1 = rect.right - o.y();
            x0 = x1 - h;
            break;
        }
    }
    if (cell.element != PosDesignElement::code) {
        x0 = std::max(x0, double(rect.left));
        x1 = std::min(x1, double(rect.right));
    }
    // Rounding outward covers partly touched dots: 10.2 to 20.1 becomes 10 to 21. Clipping can
    // leave x1 below x0, which the max turns into an empty span.
    const int start = int(std::floor(x0));
    return {start, std::max(start, int(std::ceil(x1)))};
}

std::optional<PosDotSpan> printedExtent(const PosDesignCell& cell, const PosDotRect& rect, const Fit* fit,
                                        const QString& code) {
    if (cell.element == PosDesignElement::qr) {
        const auto plan = qrPlan(rect, cell, code);
        if (!plan) return std::nullopt;
        return PosDotSpan{plan->left - plan->module, plan->left + plan->side + plan->module};
    }
    if (fit) return textExtent(cell, rect, *fit);
    return std::nullopt;
}

std::optional<PosDotSpan> extentOf(const PosDesignCell& cell, const PosDotRect& rect, const Fit* fit,
                                   const QString& code) {
    const auto printed = printedExtent(cell, rect, fit, code);
    if (!printed) return std::nullopt;
    // The outline of a turned box already includes its insets. Below, the printed range is
    // returned as it is when no box is drawn or the box does not follow the text's width;
    // otherwise the left and right insets widen it.
    if (turnedBox(cell) && fit) {
        const QPointF c = turnedCentre(cell, rect, *fit);
        const RectF o = outline(cell, fit->painter);
        return PosDotSpan{int(std::floor(c.x() + o.left)), int(std::ceil(c.x() + o.right))};
    }
    if ((freeTurned(cell) && !turnedBox(cell)) || !cell.box.drawsAny()) return printed;
    if (cell.box.fit == PosBoxFit::slip && !sideways(cell)) return printed;
    return PosDotSpan{printed->first - cell.box.insetOf(PosCellSide::left),
                      printed->second + cell.box.insetOf(PosCellSide::right)};
}

// Returns the largest size that fits, counting down from cell.size to 12. Other text then stays at
// 12, marked as overflowing, but a code is wrapped at the line length and shrunk as far as 6,
// which is accepted even when still too tall.
Fit fit(const QString& text, const PosDesignCell& cell, double lineLength, double lineHeight) {
    for (int size = cell.size; size >= 12; --size) {
        TextPainter p = painterFor(text, cell, size);
        if (p.width <= lineLength && p.height <= lineHeight) return Fit{std::move(p), false};
    }
    if (cell.element != PosDesignElement::code) return Fit{painterFor(text, cell, 12), true};
    const double limit = std::max(1.0, std::isfinite(lineLength) ? lineLength : 1.0);
    for (int size = 12; size >= 6; --size) {
        TextPainter p = painterFor(text, cell, size, limit);
        if (p.height <= lineHeight) return Fit{std::move(p), false};
    }
    return Fit{painterFor(text, cell, 6, limit), false};
}

// Searches like fit, but measures the turned outline and never wraps. Text other than a code stops
// at 12 as overflowing; if it starts below 12 it misses that test and can shrink to 6, as a code
// does.
Fit fitTurned(const QString& text, const PosDesignCell& cell, double width, double height) {
    for (int size = cell.size; size >= 6; --size) {
        TextPainter p = painterFor(text, cell, size);
        const RectF o = outline(cell, p);
        if (o.width() <= width && o.height() <= height) return Fit{std::move(p), false};
        if (size == 12 && cell.element != PosDesignElement::code) return Fit{std::move(p), true};
    }
    return Fit{painterFor(text, cell, 6), false};
}

bool QrPlan::dark(int column, int row) const {
    if (row < 0 || row >= runs.size()) return false;
    for (const QrRun& r : runs[row]) {
        if (column >= r.start && column < r.start + r.length) return true;
    }
    return false;
}

std::optional<QrPlan> qrPlan(const PosDotRect& rect, const PosDesignCell& cell, const QString& code) {
    if (code.isEmpty()) return std::nullopt;
    const QrMatrix* m = matrixOf(code);
    if (!m) return std::nullopt;
    const int n = m->modules;
    const int cap = cell.size < 54 ? 120 : cell.size;
    // The two extra modules reserve a light margin of one module on each side. For 21 modules in a
    // 100 by 100 rectangle and a cell.size below 54, the module is min(100, 120) / 23 = 4 dots and
    // the side 84, so the code starts at 4, 8 or 12 for left, centre or right. A rectangle under n
    // + 2 dots gives no plan.
    const int module = std::min({rect.width(), rect.height(), cap}) / (n + 2);
    if (module <= 0) return std::nullopt;
    QrPlan plan;
    // The plan holds its own list, which stays valid when matrixOf replaces its stored matrix.
    plan.runs = m->runs;
    plan.modules = n;
    plan.module = module;
    plan.side = n * module;
    switch (cell.align) {
    case PosSlipAlign::right: plan.left = rect.left + rect.width() - plan.side - module; break;
    case PosSlipAlign::center: plan.left = rect.left + (rect.width() - plan.side) / 2; break;
    case PosSlipAlign::left: plan.left = rect.left + module; break;
    }
    plan.top = rect.top + (rect.height() - plan.side) / 2;
    return plan;
}

} // namespace qm::pos_render

namespace qm {

int PosSlipRenderer::turnEndDots(const PosDesignCell& cell) {
    if (!pos_render::sideways(cell)) return 0;
    // Size 30 gives 5 dots; size 12 gives 2, raised to the minimum of 4.
    return std::max(int(std::ceil(cell.size / 6.0)), 4);
}

} // namespace qm
