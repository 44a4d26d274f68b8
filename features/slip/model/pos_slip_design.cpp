/*
 * Holds the value logic of a picture slip's grid design: enum names and parsing, border boxes,
 * cells, and the design that joins them. A design is built from a Fields value, which the
 * constructor partly corrects, and then answers questions about cells, lines and column widths.
 * problemFor builds on those answers and reports the first problem it meets. JSON is assembled
 * from the inside out, each box and cell supplying its own text. Readers of stored values fall
 * back to defaults instead of failing.
 */
#include "features/slip/model/pos_slip_design.h"

#include "core/utils/arith.h"
#include "core/utils/ordered_json.h"
#include "features/slip/model/pos_enum_names.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace qm {

namespace pos_slip_design_detail {
namespace {

// Each name table below follows the declaration order of its enum, so a new enumerator needs its
// name at the same position. Several of these names are also written to the stored JSON, where
// renaming one would change the format.
const char* const kAlignNames[] = {"left", "center", "right"};
const char* const kLineNames[] = {"none", "dotted", "dashed", "thin", "medium", "double_", "thick"};
const char* const kMarkNames[] = {"line", "spacedDots", "stars", "wave", "scissors"};
const char* const kRotationNames[] = {"normal", "up", "upsideDown", "down"};
const char* const kVAlignNames[] = {"middle"};
const char* const kSpeedNames[] = {"normal", "slow"};
const char* const kFitNames[] = {"content", "slip"};
const char* const kSideNames[] = {"top", "right", "bottom", "left"};
const char* const kElementNames[] = {"empty", "shopName", "code",   "planName", "validity",   "planValidity",
                                     "price", "loginUrl", "serial", "date",     "customText", "qr"};
const char* const kProblemNames[] = {"badGrid", "outsideGrid", "overlap", "tooWide", "qrTooSmall", "noCode"};

// on and off are the dash pattern in dots: dotted is 1 on and 2 off, dashed 6 on and 3 off. Both
// are 0 for styles without a pattern.
struct LineFacts {
    int dots, rank, on, off;
};
// One entry for each PosLineStyle, in enum order. The double and thick lines are both 4 dots
// thick, and only the rank (5 against 6) orders them.
constexpr LineFacts kLineFacts[] = {
    {0, 0, 0, 0}, {1, 1, 1, 2}, {1, 2, 6, 3}, {1, 3, 0, 0}, {2, 4, 0, 0}, {4, 5, 0, 0}, {4, 6, 0, 0},
};

// The enum value is the array index and is not range-checked, so s must be a declared style.
const LineFacts& facts(PosLineStyle s) { return kLineFacts[static_cast<int>(s)]; }

// A whole number of a stored JSON value: an integer unchanged, another number
// truncated, anything else its text read as an integer.
std::optional<int> wholeNumber(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        // Clamping comes before the cast because converting a double outside the range of int is
        // undefined. Truncation goes towards zero: 2.9 gives 2 and -2.9 gives -2.
        return int(std::clamp(std::trunc(d), -2147483648.0, 2147483647.0));
    }
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    QString text;
    if (v.isString())
        text = v.toString();
    else if (v.isBool())
        text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else
        return std::nullopt;
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Text must be a whole integer within the range of int: " 12 " gives 12, while "2.5" and the
    // texts made from booleans give no value.
    if (!ok) return std::nullopt;
    return n;
}

QString trackJson(const PosDesignTrack& t) {
    OrderedJsonObject o;
    // Tests whether a size is present, not its value: a fixed size of 0 is still written, while an
    // automatic track gets no key.
    if (t.dots) o.add(QStringLiteral("dots"), *t.dots);
    return o.text();
}

// The inner lines h and v are written as "none" whatever the struct holds, which agrees with its
// equality ignoring them.
QString bordersJson(const PosDesignBorders& b) {
    OrderedJsonObject o;
    o.add(QStringLiteral("t"), PosLineStyles::storedName(b.t))
        .add(QStringLiteral("r"), PosLineStyles::storedName(b.r))
        .add(QStringLiteral("b"), PosLineStyles::storedName(b.b))
        .add(QStringLiteral("l"), PosLineStyles::storedName(b.l))
        .add(QStringLiteral("h"), QStringLiteral("none"))
        .add(QStringLiteral("v"), QStringLiteral("none"));
    return o.text();
}

// The callback must return finished JSON, because its text is joined in as it stands, without
// quoting or escaping.
template <typename T>
QString arrayJson(const QList<T>& items, QString (*one)(const T&)) {
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += one(items[i]);
    }
    return out + QStringLiteral("]");
}

// A plain function wrapping the member toJson, since arrayJson takes an ordinary function pointer.
QString cellJson(const PosDesignCell& c) { return c.toJson(); }

} // namespace
} // namespace pos_slip_design_detail

using namespace pos_slip_design_detail;

QString nameOf(PosSlipAlign v) { return posEnumName(v, kAlignNames); }
// Gives "double_" for the double line; stored JSON uses PosLineStyles::storedName instead.
QString nameOf(PosLineStyle v) { return posEnumName(v, kLineNames); }
QString nameOf(PosSeparatorMark v) { return posEnumName(v, kMarkNames); }
QString nameOf(PosTextRotation v) { return posEnumName(v, kRotationNames); }
QString nameOf(PosVerticalAlign v) { return posEnumName(v, kVAlignNames); }
QString nameOf(PosPrintSpeed v) { return posEnumName(v, kSpeedNames); }
QString nameOf(PosBoxFit v) { return posEnumName(v, kFitNames); }
QString nameOf(PosCellSide v) { return posEnumName(v, kSideNames); }
QString nameOf(PosDesignElement v) { return posEnumName(v, kElementNames); }
QString nameOf(PosDesignProblem v) { return posEnumName(v, kProblemNames); }
QString textOf(PosSlipAlign v) { return QStringLiteral("PosSlipAlign.") + nameOf(v); }
QString textOf(PosLineStyle v) { return QStringLiteral("PosLineStyle.") + nameOf(v); }
QString textOf(PosSeparatorMark v) { return QStringLiteral("PosSeparatorMark.") + nameOf(v); }
QString textOf(PosTextRotation v) { return QStringLiteral("PosTextRotation.") + nameOf(v); }
QString textOf(PosVerticalAlign v) { return QStringLiteral("PosVerticalAlign.") + nameOf(v); }
QString textOf(PosPrintSpeed v) { return QStringLiteral("PosPrintSpeed.") + nameOf(v); }
QString textOf(PosBoxFit v) { return QStringLiteral("PosBoxFit.") + nameOf(v); }
QString textOf(PosCellSide v) { return QStringLiteral("PosCellSide.") + nameOf(v); }
QString textOf(PosDesignElement v) { return QStringLiteral("PosDesignElement.") + nameOf(v); }
QString textOf(PosDesignProblem v) { return QStringLiteral("PosDesignProblem.") + nameOf(v); }

int PosLineStyles::dots(PosLineStyle s) { return facts(s).dots; }
int PosLineStyles::rank(PosLineStyle s) { return facts(s).rank; }
int PosLineStyles::dashOn(PosLineStyle s) { return facts(s).on; }
int PosLineStyles::dashOff(PosLineStyle s) { return facts(s).off; }

QString PosLineStyles::storedName(PosLineStyle s) {
    // The enumerator needs its underscore because double is a C++ keyword; the stored form goes
    // without it.
    return s == PosLineStyle::double_ ? QStringLiteral("double") : nameOf(s);
}

PosLineStyle PosLineStyles::fromName(const QString& text) {
    const QString t = text.trimmed();
    // Compares against stored names, so "double" is found but "double_" gives none. The match is
    // case-sensitive, and the loop relies on thick being the last enumerator.
    for (int i = 0; i <= static_cast<int>(PosLineStyle::thick); ++i) {
        const auto s = static_cast<PosLineStyle>(i);
        if (storedName(s) == t) return s;
    }
    return PosLineStyle::none;
}

PosLineStyle PosLineStyles::fromName(const QJsonValue& value) {
    if (value.isString()) return fromName(value.toString());
    return PosLineStyle::none;
}

// Returns references to function-local statics, so the result stays valid after the call. Rows
// within one figure have equal length: 8 for the spaced dots, 10 for the stars, 12 for the wave
// and 15 for the scissors. Keep that when editing a figure.
const QStringList& PosSeparatorMarks::figure(PosSeparatorMark m) {
    static const QStringList none;
    static const QStringList spaced{QStringLiteral("##......"), QStringLiteral("##......")};
    static const QStringList stars{QStringLiteral("..#......."), QStringLiteral("#.#.#....."),
                                   QStringLiteral(".###......"), QStringLiteral("#.#.#....."),
                                   QStringLiteral("..#.......")};
    static const QStringList wave{QStringLiteral("..##......##"), QStringLiteral(".####....###"),
                                  QStringLiteral("##..##..##.."), QStringLiteral("#....####..."),
                                  QStringLiteral("......##....")};
    static const QStringList scissors{
        QStringLiteral(".###..........."), QStringLiteral("#...#.......##."), QStringLiteral("#...#.....##..."),
        QStringLiteral(".###.##.##....."), QStringLiteral("......###......"), QStringLiteral(".###.##.##....."),
        QStringLiteral("#...#.....##..."), QStringLiteral("#...#.......##."), QStringLiteral(".###...........")};
    switch (m) {
    case PosSeparatorMark::line: return none;
    case PosSeparatorMark::spacedDots: return spaced;
    case PosSeparatorMark::stars: return stars;
    case PosSeparatorMark::wave: return wave;
    case PosSeparatorMark::scissors: return scissors;
    }
    return none;
}

PosSeparatorMark PosSeparatorMarks::fromName(const QString& text) {
    const QString t = text.trimmed();
    // Relies on scissors being the last enumerator; a mark added after it would be read back as
    // the plain line until this bound moves.
    for (int i = 0; i <= static_cast<int>(PosSeparatorMark::scissors); ++i) {
        if (nameOf(static_cast<PosSeparatorMark>(i)) == t) return static_cast<PosSeparatorMark>(i);
    }
    return PosSeparatorMark::line;
}

int PosTextRotations::degrees(PosTextRotation r) {
    switch (r) {
    case PosTextRotation::normal: return 0;
    case PosTextRotation::up: return 90;
    case PosTextRotation::upsideDown: return 180;
    case PosTextRotation::down: return 270;
    }
    return 0;
}

PosTextRotation PosTextRotations::fromDegrees(int d) {
    // Only the four exact quarter turns match. 45 gives normal, the same result as 0, so callers
    // that must tell them apart need PosDesignCell::isFreeAngle.
    for (auto r : {PosTextRotation::normal, PosTextRotation::up, PosTextRotation::upsideDown, PosTextRotation::down}) {
        if (degrees(r) == d) return r;
    }
    return PosTextRotation::normal;
}

int PosTextRotations::angleFromStored(const QVariant& value) {
    double d = 0;
    const auto type = value.metaType().id();
    // The accepted types are listed because QVariant would also convert others, such as a boolean,
    // to a number; those give 0 here.
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
        type == QMetaType::ULongLong || type == QMetaType::Double || type == QMetaType::Float) {
        d = value.toDouble();
    } else if (type == QMetaType::QString) {
        bool ok = false;
        d = value.toString().trimmed().toDouble(&ok);
        if (!ok) return 0;
    } else {
        return 0;
    }
    if (!std::isfinite(d)) return 0;
    const double t = std::trunc(d);
    // Out-of-range angles are not wrapped: 360 and -90 both give 0, while 359.9 has already been
    // truncated to 359 and is kept. This differs from angle360, which wraps.
    if (t < 0 || t > 359) return 0;
    return int(t);
}

PosPrintSpeed posPrintSpeedFromName(const QString& text) {
    // The text is compared exactly, without trimming, so " slow" gives normal.
    return text == QLatin1String("slow") ? PosPrintSpeed::slow : PosPrintSpeed::normal;
}

PosBoxFit posBoxFitFromName(const QString& text) {
    return text == QLatin1String("slip") ? PosBoxFit::slip : PosBoxFit::content;
}

// ---- PosBox

PosBox PosBox::clamped() const {
    PosBox b = *this;
    b.width = std::clamp(width, 1, 4);
    b.lines = std::clamp(lines, 1, 3);
    b.spaceMm = std::clamp(spaceMm, 0, 5);
    return b;
}

// Medium, double and thick all become thin. A box expresses weight through width and lines, not
// through the style.
PosLineStyle PosBox::normalised(PosLineStyle s) {
    switch (s) {
    case PosLineStyle::none:
    case PosLineStyle::dotted:
    case PosLineStyle::dashed: return s;
    default: return PosLineStyle::thin;
    }
}

PosLineStyle PosBox::sideOf(PosCellSide side) const {
    switch (side) {
    case PosCellSide::top: return top;
    case PosCellSide::right: return right;
    case PosCellSide::bottom: return bottom;
    case PosCellSide::left: return left;
    }
    return PosLineStyle::none;
}

// Returns a changed copy and leaves this box alone. Passing none removes the side; passing thick
// stores thin, because the style is normalised first.
PosBox PosBox::withSide(PosCellSide side, PosLineStyle style) const {
    PosBox b = *this;
    const PosLineStyle s = normalised(style);
    switch (side) {
    case PosCellSide::top: b.top = s; break;
    case PosCellSide::right: b.right = s; break;
    case PosCellSide::bottom: b.bottom = s; break;
    case PosCellSide::left: b.left = s; break;
    }
    return b;
}

PosBox PosBox::restyled(PosLineStyle style) const {
    PosBox b = *this;
    const PosLineStyle s = normalised(style);
    for (PosLineStyle* side : {&b.top, &b.right, &b.bottom, &b.left}) {
        // Sides that are not drawn stay that way, so restyling never adds a line. A style of none
        // clears the whole box.
        if (*side != PosLineStyle::none) *side = s;
    }
    return b;
}

int PosBox::sideCount() const {
    int n = 0;
    for (PosLineStyle s : {top, right, bottom, left}) n += s != PosLineStyle::none ? 1 : 0;
    return n;
}

// Thickness of the parallel lines together with the gaps between them. A gap is as wide as a line
// but at least 2 dots: width 1 with 3 lines gives 3 + 2 * 2 = 7, and width 4 with 3 lines gives 12
// + 2 * 4 = 20. It expects lines to be at least 1; clamped ensures that, but the public fields do
// not.
int PosBox::lineDots() const { return lines * width + (lines - 1) * std::max(width, 2); }

int PosBox::insetOf(PosCellSide side) const {
    // A side without a line takes no room at all, not even the box's spacing.
    if (sideOf(side) == PosLineStyle::none) return 0;
    // Space is converted at 8 dots per millimetre. A drawn side with default settings takes 1 + 1
    // * 8 = 9 dots.
    return lineDots() + spaceMm * 8;
}

QString PosBox::toJson() const {
    OrderedJsonObject o;
    // Undrawn sides are left out, and fromJson reads a missing side as none, so they survive the
    // round trip. Width, lines, fit and space are written even when no side is drawn.
    if (top != PosLineStyle::none) o.add(QStringLiteral("t"), PosLineStyles::storedName(top));
    if (right != PosLineStyle::none) o.add(QStringLiteral("r"), PosLineStyles::storedName(right));
    if (bottom != PosLineStyle::none) o.add(QStringLiteral("b"), PosLineStyles::storedName(bottom));
    if (left != PosLineStyle::none) o.add(QStringLiteral("l"), PosLineStyles::storedName(left));
    o.add(QStringLiteral("w"), width)
        .add(QStringLiteral("n"), lines)
        .add(QStringLiteral("f"), nameOf(fit))
        .add(QStringLiteral("s"), spaceMm);
    return o.text();
}

PosBox PosBox::fromJson(const QJsonValue& value) {
    QJsonValue v = value;
    // A box may arrive as a JSON object or as a string holding one. The string is unpacked once,
    // and both forms then share the field reading below.
    if (v.isString()) {
        QJsonParseError err{};
        const QByteArray raw = v.toString().toUtf8();
        // A bare JSON value (not an object) cannot be a box anyway.
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) return PosBox{};
        v = doc.object();
    }
    if (!v.isObject()) return PosBox{};
    const QJsonObject o = v.toObject();
    PosBox b;
    b.top = normalised(PosLineStyles::fromName(o.value(QStringLiteral("t"))));
    b.right = normalised(PosLineStyles::fromName(o.value(QStringLiteral("r"))));
    b.bottom = normalised(PosLineStyles::fromName(o.value(QStringLiteral("b"))));
    b.left = normalised(PosLineStyles::fromName(o.value(QStringLiteral("l"))));
    // A missing or unreadable number becomes 1, the field's default, while a readable one outside
    // its range is brought to the nearest limit by clamped at the end: a "w" of 9 gives 4, and
    // "abc" gives 1.
    b.width = wholeNumber(o.value(QStringLiteral("w"))).value_or(1);
    b.lines = wholeNumber(o.value(QStringLiteral("n"))).value_or(1);
    b.spaceMm = wholeNumber(o.value(QStringLiteral("s"))).value_or(1);
    const QJsonValue f = o.value(QStringLiteral("f"));
    b.fit = f.isString() ? posBoxFitFromName(f.toString()) : PosBoxFit::content;
    return b.clamped();
}

// Wrapping the text as a JSON string sends it through the string branch of the other overload, so
// both follow the same rules.
PosBox PosBox::fromJson(const QString& text) { return fromJson(QJsonValue(text)); }

// Covers the same fields as the defaulted equality; a field added to PosBox has to be added here
// for the hash to use it.
size_t qHash(const PosBox& b, size_t seed) {
    return qHashMulti(seed, int(b.top), int(b.right), int(b.bottom), int(b.left), b.width, b.lines, int(b.fit),
                      b.spaceMm);
}

// ---- PosDesignCell

int PosDesignCell::angle360() const { return int(euclidMod(angle, 360)); }
// A free angle such as 45 comes back as normal, so check isFreeAngle before relying on this.
PosTextRotation PosDesignCell::rotation() const { return PosTextRotations::fromDegrees(angle360()); }
bool PosDesignCell::isFreeAngle() const { return angle360() % 90 != 0; }

// Angles are compared after wrapping, so 0 equals 360 and -90 equals 270. verticalAlign, spare and
// edges take no part; toJson writes fixed values for the first two and omits the third.
bool PosDesignCell::operator==(const PosDesignCell& o) const {
    return row == o.row && column == o.column && columnSpan == o.columnSpan && element == o.element && text == o.text &&
           size == o.size && bold == o.bold && align == o.align && angle360() == o.angle360() && box == o.box &&
           dx == o.dx && dy == o.dy;
}

QString PosDesignCell::toJson() const {
    OrderedJsonObject o;
    o.add(QStringLiteral("r"), row).add(QStringLiteral("c"), column);
    // Optional keys are written only when they differ from the defaults, which keeps the text
    // short. Size and alignment are written in every case.
    if (columnSpan != 1) o.add(QStringLiteral("cs"), columnSpan);
    o.add(QStringLiteral("e"), nameOf(element));
    if (!text.isEmpty()) o.add(QStringLiteral("x"), text);
    o.add(QStringLiteral("s"), size);
    if (bold) o.add(QStringLiteral("w"), true);
    o.add(QStringLiteral("a"), nameOf(align)).add(QStringLiteral("va"), QStringLiteral("middle"));
    if (angle360() != 0) o.add(QStringLiteral("o"), angle360());
    o.add(QStringLiteral("p"), 0);
    // The comparison is with a default box, not with an undrawn one: a box without sides but with
    // width 2 is still written, so its settings are kept. addRaw is used because the box is
    // already JSON.
    if (!(box == PosBox{})) o.addRaw(QStringLiteral("bx"), box.toJson());
    if (dx != 0) o.add(QStringLiteral("dx"), dx);
    if (dy != 0) o.add(QStringLiteral("dy"), dy);
    return o.text();
}

// Hashes the wrapped angle, because cells that compare equal must hash equal: with the raw angle,
// 0 and 360 would break that rule.
size_t qHash(const PosDesignCell& c, size_t seed) {
    return qHashMulti(seed, c.row, c.column, c.columnSpan, int(c.element), c.text, c.size, c.bold, int(c.align),
                      c.angle360(), qHash(c.box), c.dx, c.dy);
}

// ---- PosSlipDesign

PosSlipDesign::PosSlipDesign(Fields f) : f_(std::move(f)) {
    // perRow divides in columnAt and columnDotsOf, so it must not be 0. A value of 0 becomes 1 and
    // 12 becomes 8. The grid itself is not checked here; problemFor does that.
    f_.perRow = std::clamp(f_.perRow, 1, 8);
    if (f_.height < 0) f_.height = 0;
}

// Searches in list order, so where cells overlap the earlier one wins. Both ends of the span are
// included: column 1 with span 2 covers columns 1 and 2.
int PosSlipDesign::cellIndexAt(int row, int column) const {
    for (qsizetype i = 0; i < f_.cells.size(); ++i) {
        const PosDesignCell& c = f_.cells[i];
        if (c.row == row && column >= c.column && column <= c.column + c.columnSpan - 1) return int(i);
    }
    return -1;
}

// The pointer refers to the design's own cell list, so it must not be kept longer than the design.
const PosDesignCell* PosSlipDesign::cellAt(int row, int column) const {
    const int i = cellIndexAt(row, column);
    return i < 0 ? nullptr : &f_.cells[i];
}

// Boundary n lies above row n, so 3 rows have boundaries 0 to 3. Boundary 0 gives the top border,
// 3 the bottom one, and those between give none.
PosLineStyle PosSlipDesign::horizontalLine(int boundary, int column) const {
    const int rows = int(f_.rows.size());
    const int above = boundary > 0 ? cellIndexAt(boundary - 1, column) : -1;
    const int below = boundary < rows ? cellIndexAt(boundary, column) : -1;
    if (above >= 0 && above == below) return PosLineStyle::none;
    if (boundary == 0) return f_.borders.t;
    if (boundary == rows) return f_.borders.b;
    return PosLineStyle::none;
}

PosLineStyle PosSlipDesign::verticalLine(int row, int boundary) const {
    const int cols = int(f_.columns.size());
    const int before = boundary > 0 ? cellIndexAt(row, boundary - 1) : -1;
    const int after = boundary < cols ? cellIndexAt(row, boundary) : -1;
    // The same cell on both sides means that it spans this boundary, and no line may cut through
    // it. The test for before >= 0 keeps two empty places, both -1, from counting as one cell.
    if (before >= 0 && before == after) return PosLineStyle::none;
    if (boundary == 0) return f_.borders.l;
    if (boundary == cols) return f_.borders.r;
    return PosLineStyle::none;
}

// Fixed columns keep their size and automatic ones share the rest. Without automatic columns the
// sum may stay below the width; otherwise it fills it exactly.
std::optional<QList<int>> PosSlipDesign::columnDots(int width) const {
    int fixed = 0;
    int flexible = 0;
    for (const auto& c : f_.columns) {
        if (c.dots)
            fixed += *c.dots;
        else
            ++flexible;
    }
    const int rest = width - fixed;
    // Gives up when the fixed columns alone exceed the width, or when an automatic column would
    // get less than one dot.
    if (rest < 0 || (flexible > 0 && rest < flexible)) return std::nullopt;
    const int share = flexible > 0 ? rest / flexible : 0;
    int lastFlexible = -1;
    for (int i = 0; i < int(f_.columns.size()); ++i) {
        if (!f_.columns[i].dots) lastFlexible = i;
    }
    QList<int> out;
    out.reserve(f_.columns.size());
    for (int i = 0; i < int(f_.columns.size()); ++i) {
        const auto& c = f_.columns[i];
        if (c.dots)
            out.append(*c.dots);
        else
            out.append(i == lastFlexible ? share + (rest - flexible * share) : share);
    }
    return out;
}

int PosSlipDesign::columnAt(int x, int rowWidth) const {
    // Searches from the rightmost slip column, so the first left edge at or before x decides. With
    // rowWidth 100 and perRow 3 the edges are 33 and 66: x = 65 gives 1 and x = 66 gives 2.
    // Positions beyond either end fall to the nearest column.
    for (int n = f_.perRow - 1; n >= 1; --n) {
        if (x >= int(floorDiv(std::int64_t(rowWidth) * n, f_.perRow))) return n;
    }
    return 0;
}

int PosSlipDesign::columnDotsOf(int rowWidth, int i) const {
    // The difference of two rounded edges, not rowWidth / perRow, so the widths add up to rowWidth
    // and agree with columnAt: 100 over 3 gives 33, 33 and 34. The product is 64-bit to avoid int
    // overflow.
    return int(floorDiv(std::int64_t(rowWidth) * (i + 1), f_.perRow) - floorDiv(std::int64_t(rowWidth) * i, f_.perRow));
}

// The order of checks matters. Grid and cell bounds come first because the later steps index rows
// and column widths without checking. The result is the first problem found, or no value when
// there is none.
std::optional<PosDesignProblem> PosSlipDesign::problemFor(int paperDots) const {
    const int cols = int(f_.columns.size());
    const int rows = int(f_.rows.size());
    if (cols == 0 || rows == 0 || cols > 4 || rows > 32) return PosDesignProblem::badGrid;
    for (const auto& c : f_.cells) {
        if (c.row < 0 || c.column < 0 || c.columnSpan < 1 || c.row >= rows || c.column + c.columnSpan - 1 >= cols)
            return PosDesignProblem::outsideGrid;
    }
    for (qsizetype i = 0; i < f_.cells.size(); ++i) {
        for (qsizetype j = i + 1; j < f_.cells.size(); ++j) {
            const auto& a = f_.cells[i];
            const auto& b = f_.cells[j];
            if (a.row != b.row) continue;
            // Two inclusive column ranges meet when each starts no later than the other ends:
            // columns 0 to 1 and 1 to 1 share column 1 and overlap.
            if (a.column <= b.column + b.columnSpan - 1 && b.column <= a.column + a.columnSpan - 1)
                return PosDesignProblem::overlap;
        }
    }
    const auto plain = columnDots(contentDots(paperDots));
    if (!plain) return PosDesignProblem::tooWide;
    for (const auto& c : f_.cells) {
        if (c.element != PosDesignElement::qr) continue;
        // The slip's box narrows the columns on both sides. If they no longer fit inside it, the
        // widths worked out without the box are used instead.
        auto widths = columnDots(contentDots(paperDots) - f_.slipBox.insetOf(PosCellSide::left) -
                                 f_.slipBox.insetOf(PosCellSide::right));
        if (!widths) widths = plain;
        int across = 0;
        for (int k = c.column; k < c.column + c.columnSpan; ++k) across += (*widths)[k];
        const int leftLine = PosLineStyles::dots(verticalLine(c.row, c.column));
        const int rightLine = PosLineStyles::dots(verticalLine(c.row, c.column + c.columnSpan));
        // An outer line counts fully against its cell, while an inner one is split between its
        // neighbours, the odd dot going to the cell on its right. verticalLine gives none for
        // inner boundaries, so those shares are 0.
        across -= c.column == 0 ? leftLine : leftLine - leftLine / 2;
        across -= c.column + c.columnSpan == cols ? rightLine : rightLine / 2;
        across -= c.box.insetOf(PosCellSide::left) + c.box.insetOf(PosCellSide::right);
        int room = across;
        // Only a fixed row height limits the code vertically; an automatic row leaves the width
        // alone to decide. A fixed row of 60 dots with default top and bottom box lines leaves 60
        // - 9 - 9 = 42, which is below the limit.
        if (const auto fixed = f_.rows[c.row].dots) {
            const int down = *fixed - c.box.insetOf(PosCellSide::top) - c.box.insetOf(PosCellSide::bottom);
            room = std::min(across, down);
        }
        if (room < 54) return PosDesignProblem::qrTooSmall;
    }
    // A QR cell counts as showing the code, so either element is enough. This comes last, so
    // layout problems are reported before a missing code.
    const bool hasCode = std::any_of(f_.cells.begin(), f_.cells.end(), [](const PosDesignCell& c) {
        return c.element == PosDesignElement::code || c.element == PosDesignElement::qr;
    });
    if (!hasCode) return PosDesignProblem::noCode;
    return std::nullopt;
}

QString PosSlipDesign::toJson() const {
    OrderedJsonObject o;
    o.add(QStringLiteral("v"), 1)
        .addRaw(QStringLiteral("cols"), arrayJson<PosDesignTrack>(f_.columns, &trackJson))
        .addRaw(QStringLiteral("rows"), arrayJson<PosDesignTrack>(f_.rows, &trackJson))
        .addRaw(QStringLiteral("cells"), arrayJson<PosDesignCell>(f_.cells, &cellJson))
        .addRaw(QStringLiteral("borders"), bordersJson(f_.borders))
        .add(QStringLiteral("mx"), f_.marginAcross)
        .add(QStringLiteral("my"), f_.marginDown)
        .add(QStringLiteral("gap"), f_.gapMm)
        .add(QStringLiteral("sep"), PosLineStyles::storedName(f_.separator));
    // The mark, slip box and height are written only when they differ from their defaults, so a
    // missing "h" stands for a slip as tall as its content.
    if (f_.separatorMark != PosSeparatorMark::line) o.add(QStringLiteral("sepm"), nameOf(f_.separatorMark));
    o.add(QStringLiteral("perRow"), f_.perRow);
    if (!(f_.slipBox == PosBox{})) o.addRaw(QStringLiteral("sb"), f_.slipBox.toJson());
    if (f_.height > 0) o.add(QStringLiteral("h"), f_.height);
    return o.text();
}

bool PosSlipDesign::operator==(const PosSlipDesign& o) const {
    return f_.columns == o.f_.columns && f_.rows == o.f_.rows && f_.cells == o.f_.cells && f_.borders == o.f_.borders &&
           f_.marginAcross == o.f_.marginAcross && f_.marginDown == o.f_.marginDown && f_.gapMm == o.f_.gapMm &&
           f_.separator == o.f_.separator && f_.separatorMark == o.f_.separatorMark && f_.perRow == o.f_.perRow &&
           f_.slipBox == o.f_.slipBox && f_.height == o.f_.height;
}

size_t qHash(const PosSlipDesign& d, size_t seed) {
    size_t h = seed;
    // Hashing has_value beside the size keeps an automatic track apart from a fixed one of 0 dots.
    for (const auto& c : d.columns()) h = qHashMulti(h, c.dots.has_value(), c.dots.value_or(0));
    // The row count separates the two track lists. Without it, moving a track from the end of the
    // columns to the start of the rows would feed the same sequence into the hash.
    h = qHashMulti(h, d.rows().size());
    for (const auto& r : d.rows()) h = qHashMulti(h, r.dots.has_value(), r.dots.value_or(0));
    for (const auto& c : d.cells()) h = qHash(c, h);
    const auto& b = d.borders();
    // The inner border lines h and v are left out because equality ignores them; hashing them
    // could give equal designs different hashes.
    return qHashMulti(h, int(b.t), int(b.r), int(b.b), int(b.l), d.marginAcross(), d.marginDown(), d.gapMm(),
                      int(d.separator()), int(d.separatorMark()), d.perRow(), qHash(d.slipBox()), d.height());
}

} // namespace qm
