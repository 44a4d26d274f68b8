#pragma once

#include "core/utils/pos_raster.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace qm {

// Horizontal alignment of a slip line or a design cell.
enum class PosSlipAlign { left, center, right };

enum class PosLineStyle { none, dotted, dashed, thin, medium, double_, thick };
enum class PosSeparatorMark { line, spacedDots, stars, wave, scissors };
enum class PosTextRotation { normal, up, upsideDown, down };
enum class PosVerticalAlign { middle };
enum class PosBoxFit { content, slip };
enum class PosCellSide { top, right, bottom, left };
enum class PosDesignElement {
    empty,
    shopName,
    code,
    planName,
    validity,
    planValidity,
    price,
    loginUrl,
    serial,
    date,
    customText,
    qr
};
enum class PosDesignProblem { badGrid, outsideGrid, overlap, tooWide, qrTooSmall, noCode };

// Value names ("double_" for the double line) and the "Enum.value" text forms.
QString nameOf(PosSlipAlign v);
QString nameOf(PosLineStyle v);
QString nameOf(PosSeparatorMark v);
QString nameOf(PosTextRotation v);
QString nameOf(PosVerticalAlign v);
QString nameOf(PosPrintSpeed v);
QString nameOf(PosBoxFit v);
QString nameOf(PosCellSide v);
QString nameOf(PosDesignElement v);
QString nameOf(PosDesignProblem v);
QString textOf(PosSlipAlign v);
QString textOf(PosLineStyle v);
QString textOf(PosSeparatorMark v);
QString textOf(PosTextRotation v);
QString textOf(PosVerticalAlign v);
QString textOf(PosPrintSpeed v);
QString textOf(PosBoxFit v);
QString textOf(PosCellSide v);
QString textOf(PosDesignElement v);
QString textOf(PosDesignProblem v);

// Thickness, rank and dash pattern of a line style, and its stored name.
struct PosLineStyles {
    static int dots(PosLineStyle s);
    static int rank(PosLineStyle s);
    static int dashOn(PosLineStyle s);
    static int dashOff(PosLineStyle s);
    // "double" for the double line, else the value name.
    static QString storedName(PosLineStyle s);
    // The style whose stored name equals the trimmed text; none otherwise.
    static PosLineStyle fromName(const QString& text);
    static PosLineStyle fromName(const QJsonValue& value);
};

struct PosSeparatorMarks {
    // Rows of the mark's figure, "#" a dot and "." paper; empty for the plain line.
    static const QStringList& figure(PosSeparatorMark m);
    static PosSeparatorMark fromName(const QString& text);
};

struct PosTextRotations {
    static int degrees(PosTextRotation r);
    // The rotation of exactly these degrees, else normal.
    static PosTextRotation fromDegrees(int degrees);
    // A finite number (or a text that reads as one), truncated, kept when in 0..359; else 0.
    static int angleFromStored(const QVariant& value);
};

PosPrintSpeed posPrintSpeedFromName(const QString& text);
PosBoxFit posBoxFitFromName(const QString& text);

// The border box of one cell or of the whole slip.
struct PosBox {
    PosLineStyle top = PosLineStyle::none;
    PosLineStyle right = PosLineStyle::none;
    PosLineStyle bottom = PosLineStyle::none;
    PosLineStyle left = PosLineStyle::none;
    int width = 1; // line width in dots, 1..4
    int lines = 1; // parallel lines, 1..3
    PosBoxFit fit = PosBoxFit::content;
    int spaceMm = 1; // space between the box and what it frames, 0..5 mm

    bool operator==(const PosBox&) const = default;

    // The box with width, lines and space clamped to their ranges.
    PosBox clamped() const;
    // Boxes keep only none, dotted, dashed and thin.
    static PosLineStyle normalised(PosLineStyle s);
    PosLineStyle sideOf(PosCellSide side) const;
    PosBox withSide(PosCellSide side, PosLineStyle style) const;
    PosBox restyled(PosLineStyle style) const;
    int sideCount() const;
    bool drawsAny() const { return sideCount() > 0; }
    bool draws(PosCellSide side) const { return sideOf(side) != PosLineStyle::none; }
    int lineDots() const;
    int insetOf(PosCellSide side) const;

    // Compact JSON with the keys t, r, b, l (drawn sides only), w, n, f, s.
    QString toJson() const;
    QString encode() const { return toJson(); }
    // Never fails: anything unreadable gives the default box or the field defaults.
    static PosBox fromJson(const QJsonValue& value);
    static PosBox fromJson(const QString& text);
};

size_t qHash(const PosBox& b, size_t seed = 0);

// Never set on any side: every value equals every other.
struct PosEdges {
    bool operator==(const PosEdges&) const { return true; }
};

// Fields of a design cell; the JSON key of each is given beside it.
struct PosDesignCell {
    int row = 0;                                               // r
    int column = 0;                                            // c
    int columnSpan = 1;                                        // cs
    PosDesignElement element = PosDesignElement::empty;        // e
    QString text;                                              // x
    int size = 24;                                             // s
    bool bold = false;                                         // w
    PosSlipAlign align = PosSlipAlign::center;                 // a
    PosVerticalAlign verticalAlign = PosVerticalAlign::middle; // va
    int angle = 0;                                             // o
    int spare = 0;                                             // p
    PosEdges edges;                                            // always the empty one
    PosBox box;                                                // bx
    int dx = 0;                                                // dx
    int dy = 0;                                                // dy

    // The angle brought into 0..359.
    int angle360() const;
    PosTextRotation rotation() const;
    bool isFreeAngle() const;

    bool operator==(const PosDesignCell& o) const;
    QString toJson() const;
};

size_t qHash(const PosDesignCell& c, size_t seed = 0);

// One column or row of the grid: a fixed size in dots, or automatic.
struct PosDesignTrack {
    std::optional<int> dots;
    bool operator==(const PosDesignTrack&) const = default;
};

struct PosDesignBorders {
    PosLineStyle t = PosLineStyle::none;
    PosLineStyle r = PosLineStyle::none;
    PosLineStyle b = PosLineStyle::none;
    PosLineStyle l = PosLineStyle::none;
    PosLineStyle h = PosLineStyle::none;
    PosLineStyle v = PosLineStyle::none;
    bool operator==(const PosDesignBorders& o) const { return t == o.t && r == o.r && b == o.b && l == o.l; }
};

// The grid of one picture slip.
class PosSlipDesign {
public:
    struct Fields {
        QList<PosDesignTrack> columns;
        QList<PosDesignTrack> rows;
        QList<PosDesignCell> cells;
        PosDesignBorders borders;
        int marginAcross = 0;                                    // mx
        int marginDown = 0;                                      // my
        int gapMm = 0;                                           // gap
        PosLineStyle separator = PosLineStyle::dashed;           // sep
        PosSeparatorMark separatorMark = PosSeparatorMark::line; // sepm
        int perRow = 1;
        PosBox slipBox; // sb
        int height = 0; // h, dots; 0 = as tall as the content
    };

    PosSlipDesign() : PosSlipDesign(Fields{}) {}
    explicit PosSlipDesign(Fields f);

    const QList<PosDesignTrack>& columns() const { return f_.columns; }
    const QList<PosDesignTrack>& rows() const { return f_.rows; }
    const QList<PosDesignCell>& cells() const { return f_.cells; }
    const PosDesignBorders& borders() const { return f_.borders; }
    int marginAcross() const { return f_.marginAcross; }
    int marginDown() const { return f_.marginDown; }
    int gapMm() const { return f_.gapMm; }
    PosLineStyle separator() const { return f_.separator; }
    PosSeparatorMark separatorMark() const { return f_.separatorMark; }
    int perRow() const { return f_.perRow; }
    const PosBox& slipBox() const { return f_.slipBox; }
    int height() const { return f_.height; }
    const Fields& fields() const { return f_; }

    // The first cell on that row whose columns include the column; -1 when none.
    int cellIndexAt(int row, int column) const;
    const PosDesignCell* cellAt(int row, int column) const;
    PosLineStyle horizontalLine(int boundary, int column) const;
    PosLineStyle verticalLine(int row, int boundary) const;
    int contentDots(int paperDots) const { return paperDots - 2 * f_.marginAcross; }
    std::optional<QList<int>> columnDots(int width) const;
    int columnAt(int x, int rowWidth) const;
    int columnDotsOf(int rowWidth, int slipColumn) const;
    std::optional<PosDesignProblem> problemFor(int paperDots) const;

    QString toJson() const;

    bool operator==(const PosSlipDesign& o) const;

private:
    Fields f_;
};

size_t qHash(const PosSlipDesign& d, size_t seed = 0);

} // namespace qm
