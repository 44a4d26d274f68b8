#pragma once

#include "core/utils/app_exception.h"
#include "core/utils/pos_bitmap.h"
#include "features/slip/model/pos_slip_content.h"
#include "features/slip/model/pos_slip_design.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace qm {

// A rectangle of whole dots; right and bottom exclusive.
struct PosDotRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    PosDotRect moved(int dx, int dy = 0) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const PosDotRect&) const = default;
};

// The printed x range of a cell: start inclusive, end exclusive.
using PosDotSpan = std::pair<int, int>;

struct PosLaidCell {
    PosDesignCell cell;
    int index = 0; // the cell's place in the design's cell list
    PosDotRect frame;
    PosDotRect content;
    std::optional<PosDotSpan> extent;
    // Present only when several slips print in a row.
    std::optional<PosDotRect> textRect;
};

// One slip laid out in printer dots.
struct PosDesignLayout {
    PosSlipDesign design;
    int slipLeft = 0;
    int slipWidth = 0;
    int height = 0;
    int naturalHeight = 0;
    int contentBottom = 0;
    QList<int> columnEdges;
    QList<int> rowEdges;
    QList<PosLaidCell> cells;
    QList<QList<PosLineStyle>> rowLines;    // per row edge, per column
    QList<QList<PosLineStyle>> columnLines; // per column edge, per row
};

// Where one element of a slip lands.
struct PosLinePlace {
    QPointF centre;
    int degrees = 0;
    double size = 0;
    QString toString() const;
    bool operator==(const PosLinePlace&) const = default;
};

struct PosLinePlacement {
    QList<std::optional<PosLinePlace>> places;
    int lineHeight = 0;
};

struct PosRenderedPiece {
    PosBitmap bitmap;
    QList<PosDesignLayout> layouts;
    int naturalHeight = 0;
    const PosDesignLayout& layout() const { return layouts.first(); }
};

// The picked line's dots of one slip, cropped to their bounds.
struct PosLineCut {
    PosBitmap bitmap;
    int left = 0;
    int top = 0;
    PosLinePlace place;
};

struct PosSplitPiece {
    PosRenderedPiece piece;
    QList<std::optional<PosLineCut>> cuts;
};

// A design that cannot print on the paper it was given.
class PosDesignRefused : public AppException {
public:
    explicit PosDesignRefused(PosDesignProblem problem);
    PosDesignProblem problem() const { return problem_; }
    static QString textFor(PosDesignProblem problem);

private:
    PosDesignProblem problem_;
};

// The toolkit gave no pixels for a slip picture.
class PosSlipNotDrawn : public AppException {
public:
    PosSlipNotDrawn() : AppException(QStringLiteral("The slip could not be drawn.")) {}
};

// A render was asked for no slips at all.
class PosSlipArgumentError : public AppException {
public:
    PosSlipArgumentError(const QString& name, const QString& message)
        : AppException(QStringLiteral("Invalid argument (") + name + QStringLiteral("): ") + message) {}
};

using PosCellTest = std::function<bool(const PosDesignCell&)>;

// Picture slips: one row of slips laid out, painted in printer dots and packed.
// Runs on the UI thread; nothing is kept between calls but the loaded fonts.
class PosSlipRenderer {
public:
    // The first min(contents, perRow) slips of a row side by side on paperDots
    // dots, with the separator band below. Throws PosDesignRefused,
    // PosSlipArgumentError (no contents), PosSlipNotDrawn, or the fonts' failure.
    static PosRenderedPiece renderPiece(const PosSlipDesign& design, int paperDots,
                                        const QList<PosSlipContent>& contents);
    // The same with the cells that pass isLine painted apart and returned as cuts.
    static PosSplitPiece renderSplit(const PosSlipDesign& design, int paperDots, const QList<PosSlipContent>& contents,
                                     const PosCellTest& isLine);
    // Where the picked element lands on each slip of a line of slips.
    static PosLinePlacement placeLine(const PosSlipDesign& design, int paperDots, const PosCellTest& isLine,
                                      const QList<PosSlipContent>& contents);
    // Room kept free at both ends of a text turned a quarter.
    static int turnEndDots(const PosDesignCell& cell);
};

} // namespace qm
