#pragma once

// The pieces the slip renderer is built from: text fitting and turned
// geometry, the layout of one slip, and the dot canvas it is painted on.

#include "features/slip/engine/pos_slip_renderer.h"

#include <QFont>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace qm::pos_render {

struct RectF {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// One run of a text laid out at one size, in one logical pixel per dot.
struct TextPainter {
    std::shared_ptr<QTextLayout> layout;
    int size = 0;
    double width = 0;
    double height = 0;
    // Draws the text with its top-left corner at `at`.
    void paint(QPainter& p, QPointF at) const;
};

struct Fit {
    TextPainter painter;
    // The text did not fit and stays at 12 dots.
    bool overflows = false;
};

// Latin face with the Myanmar face as fallback, pixel size = dots.
QFont slipFont(int size, bool bold);
TextPainter painterFor(const QString& text, const PosDesignCell& cell, int size,
                       std::optional<double> wrapWidth = std::nullopt);

bool sideways(const PosDesignCell& cell);
bool freeTurned(const PosDesignCell& cell);
bool turnedBox(const PosDesignCell& cell);
PosCellSide slipSideOf(const PosDesignCell& cell, PosCellSide side);
int turnedInset(const PosDesignCell& cell, PosCellSide side);
QPointF turn(const PosDesignCell& cell, QPointF p);
RectF turnedBounds(const PosDesignCell& cell, const RectF& r);
RectF outline(const PosDesignCell& cell, const TextPainter& p);
QPointF turnedCentre(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit);
QPointF textOffset(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit);
QPointF textCentre(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit);
PosDotSpan textExtent(const PosDesignCell& cell, const PosDotRect& rect, const Fit& fit);
std::optional<PosDotSpan> printedExtent(const PosDesignCell& cell, const PosDotRect& rect, const Fit* fit,
                                        const QString& code);
std::optional<PosDotSpan> extentOf(const PosDesignCell& cell, const PosDotRect& rect, const Fit* fit,
                                   const QString& code);

Fit fit(const QString& text, const PosDesignCell& cell, double lineLength, double lineHeight);
Fit fitTurned(const QString& text, const PosDesignCell& cell, double width, double height);

struct QrRun {
    int start;
    int length;
};

struct QrPlan {
    QList<QList<QrRun>> runs; // dark module runs per module row
    int modules = 0;          // per side
    int module = 0;           // dots per module
    int side = 0;
    int left = 0;
    int top = 0;
    bool dark(int column, int row) const;
};

std::optional<QrPlan> qrPlan(const PosDotRect& rect, const PosDesignCell& cell, const QString& code);

struct PaintedText {
    int cell = 0; // index into the layout's cells
    PosDotRect rect;
    Fit fit;
};

// One slip laid out, with the fitted texts it paints.
struct Laid {
    PosDesignLayout layout;
    QList<PaintedText> texts;
    const PosDesignCell& cellOf(const PaintedText& t) const { return layout.cells[t.cell].cell; }
};

Laid layoutSlip(const PosSlipDesign& design, int paperDots, const PosSlipContent& content, int slipIndex,
                int minHeight = 0);
// The band between two lines of slips.
int between(const PosSlipDesign& design);
std::optional<PosLinePlace> placeIn(const Laid& laid, const QString& code, const PosCellTest& isLine);

// A byte-per-dot working canvas with a layer of ranks that decides which of two
// overlapping lines wins.
class PosDots {
public:
    PosDots(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    bool inkAt(int x, int y) const { return ink_[std::size_t(y) * width_ + x] != 0; }
    int rankAt(int x, int y) const { return rank_[std::size_t(y) * width_ + x]; }
    const std::vector<std::uint8_t>& ink() const { return ink_; }
    std::vector<std::uint8_t>& ink() { return ink_; }

    // Ink without a rank (text, QR, marks); skipped outside the canvas.
    void setInk(int x, int y);
    // A line or box dot written as on or as gap with rank p.
    void own(int x, int y, bool on, int p);
    std::optional<PosDotRect> inkIn(int width, int height) const;
    void horizontal(int y, int x0, int x1, PosLineStyle style);
    void vertical(int x, int y0, int y1, PosLineStyle style);
    void strokeAcross(int y, int x0, int x1, PosLineStyle style, int thickness);
    void strokeDown(int x, int y0, int y1, PosLineStyle style, int thickness);
    PosBitmap pack() const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> ink_;
    std::vector<std::uint8_t> rank_;
};

// A slip rendered on canvases the paper's width.
struct Slip {
    PosDots dots;
    PosDesignLayout layout;
    std::optional<PosDots> lineDots;
    std::optional<PosLinePlace> place;
};

Slip renderSlip(const PosSlipDesign& design, int paperDots, const PosSlipContent& content, int slipIndex,
                const PosCellTest* isLine, int minHeight = 0);

// Painting steps.
void paintBox(PosDots& dots, const PosBox& box, const std::optional<PosDotRect>& ink, const PosDotRect& rect);
void paintLines(PosDots& dots, const PosDesignLayout& layout);
void separator(PosDots& dots, const PosSlipDesign& design, int y, int band);
void separatorMark(PosDots& dots, PosSeparatorMark mark, int y);

} // namespace qm::pos_render
