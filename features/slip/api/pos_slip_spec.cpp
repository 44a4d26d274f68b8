/*
 * Turns raw slip settings into a value that keeps its ranges, and answers from it what each
 * element prints, how large it is and in which mode. The constructor does the clamping and
 * pruning, so the getters further down just look up a map entry and fall back to a default when
 * there is none. Answers that depend on the format go through the printed... methods, since
 * classic and compact ignore the stored paper, font and frame. printsAsPicture then chooses
 * between text rows and a picture from the same normalized values, and qHash takes in the fields
 * that equality compares.
 */
#include "features/slip/api/pos_slip_spec.h"

#include "core/utils/arith.h"
#include "features/slip/model/pos_enum_names.h"
#include "features/vouchers/api/voucher_printable_text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qm {

namespace pos_slip_spec_detail {
namespace {

const char* const kSpecElementNames[] = {"shopName", "qr", "plan", "code", "description", "date", "serial"};
const char* const kKindNames[] = {"text", "qr", "separator", "blank", "rule"};
// Paper, font, format, frame and separator names stand in the declaration order of their enums,
// and the lookups get nothing but the table, so a new enumerator needs its name at the same
// position.
const char* const kPaperNames[] = {"mm58", "mm80"};
const char* const kFontNames[] = {"standard", "narrow"};
const char* const kFormatNames[] = {"classic", "compact", "custom"};
const char* const kFrameNames[] = {"none", "lines", "box"};
const char* const kSeparatorNames[] = {"dashes", "equals",   "dots",  "spacedDots", "stars",
                                       "wave",   "scissors", "blank", "none"};
const char* const kSpecAlignNames[] = {"left", "center", "right"};

// The first n code points of a text (a surrogate pair counts as one).
QString firstCodePoints(const QString& text, int n) {
    qsizetype i = 0;
    int seen = 0;
    while (i < text.size() && seen < n) {
        // Both halves must be present to count as a pair; a lone surrogate moves on by one unit
        // and counts as one. With n = 3, a letter, a pair and two more letters stop at i = 1, 3,
        // 4, so four units are kept.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            i += 2;
        else
            i += 1;
        ++seen;
    }
    return text.left(i);
}

double euclidModReal(double x, double m) {
    // std::fmod keeps the sign of x, so a negative remainder is lifted by m: -30 with 360 becomes
    // 330.
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    return r;
}

template <typename V>
auto hashable(const V& v) {
    // Enum values are hashed as int, which lets hashMap serve the alignments as well as the plain
    // numbers and flags.
    if constexpr (std::is_enum_v<V>)
        return int(v);
    else
        return v;
}

template <typename K, typename V>
size_t hashMap(const std::map<K, V>& m, size_t seed) {
    // The size goes in first, so even an empty map feeds the hash and an entry moved to the next
    // map gives another input sequence. std::map iterates in key order, so insertion order has no
    // effect.
    size_t h = qHashMulti(seed, m.size());
    for (const auto& [k, v] : m) h = qHashMulti(h, int(k), hashable(v));
    return h;
}

} // namespace
} // namespace pos_slip_spec_detail

using namespace pos_slip_spec_detail;

QString nameOf(PosSlipElement e) { return posEnumName(e, kSpecElementNames); }
// Passes the name on as given, without the trimming that the lookups below do; orderFromNames
// trims each piece before it calls this.
std::optional<PosSlipElement> posSlipElementFromName(const QString& name) {
    return posEnumFromName<PosSlipElement>(name, kSpecElementNames);
}
QString nameOf(PosLineKind k) { return posEnumName(k, kKindNames); }
QString nameOf(PosPaper v) { return posEnumName(v, kPaperNames); }
QString nameOf(PosSlipFont v) { return posEnumName(v, kFontNames); }
QString nameOf(PosSlipFormat v) { return posEnumName(v, kFormatNames); }
QString nameOf(PosSlipFrame v) { return posEnumName(v, kFrameNames); }
QString nameOf(PosSeparatorStyle v) { return posEnumName(v, kSeparatorNames); }

// The fallback has wide effect here: custom is the one format under which the stored paper, font
// and frame take effect.
PosSlipFormat posSlipFormatFromName(const QString& text) {
    return posEnumFromName<PosSlipFormat>(text.trimmed(), kFormatNames).value_or(PosSlipFormat::custom);
}
PosSlipAlign posSlipAlignFromName(const QString& text) {
    return posEnumFromName<PosSlipAlign>(text.trimmed(), kSpecAlignNames).value_or(PosSlipAlign::center);
}
PosPaper posPaperFromName(const QString& text) {
    return posEnumFromName<PosPaper>(text.trimmed(), kPaperNames).value_or(PosPaper::mm58);
}
PosSeparatorStyle posSeparatorStyleFromName(const QString& text) {
    return posEnumFromName<PosSeparatorStyle>(text.trimmed(), kSeparatorNames).value_or(PosSeparatorStyle::dashes);
}
PosSlipFrame posSlipFrameFromName(const QString& text) {
    return posEnumFromName<PosSlipFrame>(text.trimmed(), kFrameNames).value_or(PosSlipFrame::none);
}

// ---- separator rows and frame rules

QString PosSeparatorStyles::pattern(PosSeparatorStyle s) {
    switch (s) {
    case PosSeparatorStyle::dashes: return QStringLiteral("-");
    case PosSeparatorStyle::equals: return QStringLiteral("=");
    case PosSeparatorStyle::dots: return QStringLiteral(".");
    case PosSeparatorStyle::spacedDots: return QStringLiteral(". ");
    case PosSeparatorStyle::stars: return QStringLiteral("*");
    case PosSeparatorStyle::wave: return QStringLiteral("~");
    // Scissors repeat the same dash as dashes; only mark() tells the two styles apart.
    case PosSeparatorStyle::scissors: return QStringLiteral("-");
    case PosSeparatorStyle::blank:
    case PosSeparatorStyle::none: return QString();
    }
    return QString();
}

std::optional<QString> PosSeparatorStyles::mark(PosSeparatorStyle s) {
    if (s == PosSeparatorStyle::scissors) return QStringLiteral("8<");
    return std::nullopt;
}

QString PosSeparatorStyles::rowFor(PosSeparatorStyle s, int width) {
    const QString p = pattern(s);
    // An empty pattern has to leave before the loop, which would never end if each pass appended
    // nothing.
    if (width <= 0 || p.isEmpty()) return QString();
    QString row;
    while (row.size() < width) row += p;
    // A pattern of two characters can overshoot: spacedDots at width 5 grows to six characters and
    // is cut back to ". . .".
    row.truncate(width);
    // The mark overwrites the middle of the row instead of being inserted, so the width stays
    // exact: at width 8, k is 3 and the row is "---8<---". A row narrower than the mark keeps its
    // plain pattern.
    if (const auto m = mark(s); m && width >= m->size()) {
        const int k = (width - int(m->size())) / 2;
        row = row.left(k) + *m + row.mid(k + m->size());
    }
    return row;
}

QString PosSlipFrames::ruleFor(PosSlipFrame f, int width) {
    if (width < 1 || f == PosSlipFrame::none) return QString();
    if (f == PosSlipFrame::lines) return QString(width, QLatin1Char('='));
    // Two corners do not fit in one column and width - 2 would be negative, so a single plus
    // stands alone. Width 2 gives "++" and width 5 gives "+---+".
    if (width == 1) return QStringLiteral("+");
    return QStringLiteral("+") + QString(width - 2, QLatin1Char('-')) + QStringLiteral("+");
}

// ---- PosOffset, PosAngle

PosOffset PosOffset::clamped() const { return {std::clamp(dx, -1200, 1200), std::clamp(dy, -1200, 1200)}; }

PosOffset PosOffset::fromStored(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) return {};
    bool okX = false;
    bool okY = false;
    // Parsed as 64-bit so that a number beyond int is clamped instead of refused: "5000000000,0"
    // gives dx 1200.
    const qint64 x = parts[0].trimmed().toLongLong(&okX);
    const qint64 y = parts[1].trimmed().toLongLong(&okY);
    // One unreadable half discards both, so a shift is never applied along one axis alone because
    // the other failed to parse.
    if (!okX || !okY) return {};
    return PosOffset{int(std::clamp<qint64>(x, -1200, 1200)), int(std::clamp<qint64>(y, -1200, 1200))};
}

int PosAngle::normalize(double value) {
    if (!std::isfinite(value)) return 0;
    // The modulus comes after the rounding because rounding can reach a full turn: 359.7 rounds to
    // 360 and ends as 0. The fmod before it keeps a huge value small enough to round to an
    // integer, and -90 ends as 270.
    return int(euclidMod(roundHalfAway(std::fmod(value, 360.0)), 360));
}

int PosAngle::nearestQuarter(double x) {
    if (!std::isfinite(x)) return 0;
    const double a = euclidModReal(x, 360.0);
    // The nearest quarter can be the fourth one, which normalize folds back: 350 / 90 rounds to 4,
    // gives 360 and returns 0.
    return normalize(double(roundHalfAway(a / 90.0) * 90));
}

int PosAngle::snapped(bool snap, double x) {
    if (!std::isfinite(x)) return 0;
    double a = euclidModReal(x, 360.0);
    if (snap) {
        const double q90 = double(roundHalfAway(a / 90.0) * 90);
        const double q45 = double(roundHalfAway(a / 45.0) * 45);
        // Quarters are tried first and catch from 6 degrees away, the 45 degree steps from 3. So
        // 85 becomes 90 and 47 becomes 45, while 50 stays because it is 5 away from 45. 357 snaps
        // to 360, which normalize turns into 0.
        if (std::abs(a - q90) <= 6.0)
            a = q90;
        else if (std::abs(a - q45) <= 3.0)
            a = q45;
    }
    return normalize(a);
}

int PosAngle::quarterIndexOf(int degrees) {
    const auto d = double(euclidMod(degrees, 360));
    // The second modulus wraps the fourth quarter to the first: 350 gives 4 and then index 0.
    return int(euclidMod(roundHalfAway(d / 90.0), 4));
}

// ---- PosSlipSpec: construction

PosSlipSpec::PosSlipSpec(Fields f) : f_(std::move(f)) {
    // Text size steps run from 1 to 4, the range that dotsOfSize and columnsAt work with.
    auto step = [](int& n) { n = std::clamp(n, 1, 4); };
    f_.serialPrefix = firstCodePoints(f_.serialPrefix, 3);
    step(f_.serialSize);
    step(f_.shopSize);
    step(f_.planSize);
    step(f_.codeSize);
    step(f_.descriptionSize);
    step(f_.dateSize);
    // After this the order holds each element of the default order once, so printedBefore and
    // printedAfter find a position for whatever they are asked about.
    f_.order = completeOrder(f_.order);
    for (auto& [e, g] : f_.gaps) g = std::clamp(g, 0, 3);
    f_.perRow = std::clamp(f_.perRow, 1, 8);
    // The map is rebuilt so that angles which come out as 0 leave no entry. Boxes that draw
    // nothing and zero offsets are dropped below for the same effect: such specs compare and hash
    // like ones that never had the entry.
    std::map<PosSlipElement, int> angles;
    for (const auto& [e, a] : f_.angles) {
        // The QR turns in quarters only, text by any whole degree: 100 is stored as 90 for the QR
        // and as 100 for the others.
        const int n = e == PosSlipElement::qr ? PosAngle::nearestQuarter(a) : PosAngle::normalize(a);
        if (n != 0) angles[e] = n;
    }
    f_.angles = std::move(angles);
    std::erase_if(f_.boxes, [](const auto& kv) { return !kv.second.drawsAny(); });
    f_.qrDots = std::clamp(f_.qrDots, 60, 240);
    std::map<PosSlipElement, PosOffset> offsets;
    for (const auto& [e, o] : f_.offsets) {
        // Clamp first, test for zero after, so the stored entry is the value that will be used.
        const PosOffset c = o.clamped();
        if (!c.isZero()) offsets[e] = c;
    }
    f_.offsets = std::move(offsets);
    // The QR has its size in qrDots and no bold setting; an entry here would be a second source
    // that sizeDotsOf does not read.
    f_.sizeDots.erase(PosSlipElement::qr);
    for (auto& [e, d] : f_.sizeDots) d = std::clamp(d, 12, 120);
    f_.bolds.erase(PosSlipElement::qr);
    // 0 is a state of its own, meaning no set height, so the lower bound applies to positive
    // values only: 5 becomes 10, but -3 becomes 0.
    f_.heightMm = f_.heightMm > 0 ? std::clamp(f_.heightMm, 10, 150) : 0;
}

PosSlipSpec PosSlipSpec::copyWith(const std::function<void(Fields&)>& change) const {
    Fields f = f_;
    change(f);
    // Undoes whatever the callback did to the frame. For another frame, pass changed Fields to the
    // constructor instead.
    f.frame = f_.frame;
    return PosSlipSpec(std::move(f));
}

int PosSlipSpec::dotsOfSize(int n) {
    if (n < 1) return 24;
    if (n > 4) return 96;
    return 24 * n;
}

const QList<PosSlipElement>& PosSlipSpec::defaultOrder() {
    static const QList<PosSlipElement> order{
        PosSlipElement::serial, PosSlipElement::shopName,    PosSlipElement::qr,  PosSlipElement::plan,
        PosSlipElement::code,   PosSlipElement::description, PosSlipElement::date};
    return order;
}

QList<PosSlipElement> PosSlipSpec::completeOrder(const QList<PosSlipElement>& list) {
    QList<PosSlipElement> out;
    for (PosSlipElement e : list) {
        // The first occurrence wins; later duplicates are dropped.
        if (!out.contains(e)) out.append(e);
    }
    // A missing serial goes to the front, while other missing elements go to the end in default
    // order. So qr, code becomes serial, qr, code, shopName, plan, description, date. A list that
    // is already complete comes back unchanged.
    if (!out.contains(PosSlipElement::serial)) out.prepend(PosSlipElement::serial);
    for (PosSlipElement e : defaultOrder()) {
        if (!out.contains(e)) out.append(e);
    }
    return out;
}

QString PosSlipSpec::orderNames() const {
    QStringList names;
    for (PosSlipElement e : f_.order) names << nameOf(e);
    return names.join(QLatin1Char(','));
}

QList<PosSlipElement> PosSlipSpec::orderFromNames(const QString& text) {
    QList<PosSlipElement> out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        // Unknown names are skipped, and completeOrder fills the gaps they leave; a text without
        // one known name therefore gives the default order.
        if (const auto e = posSlipElementFromName(piece.trimmed())) out.append(*e);
    }
    return completeOrder(out);
}

std::optional<PosSlipElement> PosSlipSpec::elementOfDesign(PosDesignElement e) {
    switch (e) {
    case PosDesignElement::shopName: return PosSlipElement::shopName;
    case PosDesignElement::qr: return PosSlipElement::qr;
    case PosDesignElement::planName: return PosSlipElement::plan;
    case PosDesignElement::code: return PosSlipElement::code;
    case PosDesignElement::customText: return PosSlipElement::description;
    case PosDesignElement::date: return PosSlipElement::date;
    case PosDesignElement::serial: return PosSlipElement::serial;
    // Design elements without a slip counterpart have no settings here, so callers must handle the
    // empty result.
    default: return std::nullopt;
    }
}

// Inverse of elementOfDesign for each slip element; note that description and customText are the
// same thing on the two sides.
PosDesignElement PosSlipSpec::designElementOf(PosSlipElement e) {
    switch (e) {
    case PosSlipElement::shopName: return PosDesignElement::shopName;
    case PosSlipElement::qr: return PosDesignElement::qr;
    case PosSlipElement::plan: return PosDesignElement::planName;
    case PosSlipElement::code: return PosDesignElement::code;
    case PosSlipElement::description: return PosDesignElement::customText;
    case PosSlipElement::date: return PosDesignElement::date;
    case PosSlipElement::serial: return PosDesignElement::serial;
    }
    return PosDesignElement::empty;
}

// ---- per element

bool PosSlipSpec::prints(PosSlipElement e) const {
    switch (e) {
    case PosSlipElement::shopName: return f_.showShopName;
    case PosSlipElement::qr: return f_.showQr;
    case PosSlipElement::plan: return f_.showPlan;
    // The code has no switch, so it prints in every spec and drawn() is never empty.
    case PosSlipElement::code: return true;
    // A description that is switched on but blank counts as not printing, so it takes no place in
    // drawn() or between neighbours.
    case PosSlipElement::description: return f_.showDescription && !f_.description.trimmed().isEmpty();
    case PosSlipElement::date: return f_.showDate;
    // Looks at the stored flag alone; printedShowsSerial also asks for the custom format.
    case PosSlipElement::serial: return f_.showSerial;
    }
    return false;
}

QList<PosSlipElement> PosSlipSpec::drawn() const {
    QList<PosSlipElement> out;
    for (PosSlipElement e : f_.order) {
        if (prints(e)) out.append(e);
    }
    return out;
}

std::optional<PosSlipElement> PosSlipSpec::printedBefore(PosSlipElement e) const {
    if (!prints(e)) return std::nullopt;
    const qsizetype at = f_.order.indexOf(e);
    // Steps back over elements that do not print, so the result is the neighbour on paper and not
    // the one in the order list.
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (prints(f_.order[i])) return f_.order[i];
    }
    return std::nullopt;
}

std::optional<PosSlipElement> PosSlipSpec::printedAfter(PosSlipElement e) const {
    if (!prints(e)) return std::nullopt;
    const qsizetype at = f_.order.indexOf(e);
    for (qsizetype i = at + 1; i < f_.order.size(); ++i) {
        if (prints(f_.order[i])) return f_.order[i];
    }
    return std::nullopt;
}

QString PosSlipSpec::shopNameFor(const QString& shopName) const {
    const QString o = f_.shopNameOverride.trimmed();
    // A blank override means none: the shop's own name is then returned as given, while a used
    // override comes back trimmed.
    return o.isEmpty() ? shopName : o;
}

bool PosSlipSpec::boldFor(PosSlipElement e) const {
    // A stored false is a choice too: it turns off the bold that the shop name and the code have
    // by default, which is why false entries must not be pruned.
    if (const auto it = f_.bolds.find(e); it != f_.bolds.end()) return it->second;
    return e == PosSlipElement::shopName || e == PosSlipElement::code;
}

PosSlipAlign PosSlipSpec::defaultAlignOf(PosSlipElement e) {
    return e == PosSlipElement::serial ? PosSlipAlign::right : PosSlipAlign::center;
}

PosSlipAlign PosSlipSpec::alignOf(PosSlipElement e) const {
    if (const auto it = f_.aligns.find(e); it != f_.aligns.end()) return it->second;
    return defaultAlignOf(e);
}

int PosSlipSpec::gapOf(PosSlipElement e) const {
    if (const auto it = f_.gaps.find(e); it != f_.gaps.end()) return std::clamp(it->second, 0, 3);
    return 0;
}

int PosSlipSpec::angleOf(PosSlipElement e) const {
    if (const auto it = f_.angles.find(e); it != f_.angles.end()) return it->second;
    return 0;
}

PosTextRotation PosSlipSpec::turnOf(PosSlipElement e) const { return PosTextRotations::fromDegrees(angleOf(e)); }

PosBox PosSlipSpec::boxOf(PosSlipElement e) const {
    if (const auto it = f_.boxes.find(e); it != f_.boxes.end()) return it->second;
    return PosBox{};
}

PosOffset PosSlipSpec::offsetOf(PosSlipElement e) const {
    if (const auto it = f_.offsets.find(e); it != f_.offsets.end()) return it->second;
    return {};
}

int PosSlipSpec::sizeStepOf(PosSlipElement e) const {
    switch (e) {
    case PosSlipElement::shopName: return f_.shopSize;
    case PosSlipElement::qr: return 1;
    case PosSlipElement::plan: return f_.planSize;
    case PosSlipElement::code: return f_.codeSize;
    case PosSlipElement::description: return f_.descriptionSize;
    case PosSlipElement::date: return f_.dateSize;
    case PosSlipElement::serial: return f_.serialSize;
    }
    return 1;
}

int PosSlipSpec::sizeDotsOf(PosSlipElement e) const {
    if (e == PosSlipElement::qr) return f_.qrDots;
    // A size in dots wins over the step. With codeSize 2 the code is 48 dots high, until an entry
    // of 60 replaces that.
    if (const auto it = f_.sizeDots.find(e); it != f_.sizeDots.end()) return it->second;
    return dotsOfSize(sizeStepOf(e));
}

int PosSlipSpec::pictureSizeDotsOf(PosSlipElement e) const {
    const int dots = sizeDotsOf(e);
    if (e == PosSlipElement::qr || printedFont() != PosSlipFont::narrow) return dots;
    // In a picture the narrow font is drawn as smaller text: 48 dots become 34. The floor of 12
    // matches the smallest size the constructor allows, as 12 alone would shrink below it.
    return std::max(12, int(roundHalfAway(dots * 17.0 / 24.0)));
}

// ---- format-dependent

PosPaper PosSlipSpec::printedPaper() const { return f_.format == PosSlipFormat::custom ? f_.paper : PosPaper::mm58; }

// Classic and compact each fix their font whatever is stored; columns() and pictureSizeDotsOf
// depend on this choice.
PosSlipFont PosSlipSpec::printedFont() const {
    switch (f_.format) {
    case PosSlipFormat::custom: return f_.font;
    case PosSlipFormat::compact: return PosSlipFont::narrow;
    case PosSlipFormat::classic: return PosSlipFont::standard;
    }
    return PosSlipFont::standard;
}

PosSlipFrame PosSlipSpec::printedFrame() const {
    return f_.format == PosSlipFormat::custom ? f_.frame : PosSlipFrame::none;
}

bool PosSlipSpec::printedShowsSerial() const { return f_.format == PosSlipFormat::custom && f_.showSerial; }

int PosSlipSpec::columns() const {
    const PosPaper p = printedPaper();
    return printedFont() == PosSlipFont::narrow ? PosPapers::charsFontB(p) : PosPapers::charsFontA(p);
}

// Whole columns only: 32 columns at step 3 hold 10 characters. Clamping n first also keeps a step
// of 0 from dividing by zero.
int PosSlipSpec::columnsAt(int n) const { return columns() / std::clamp(n, 1, 4); }

double PosSlipSpec::cellDots() const { return double(PosPapers::printableDots(printedPaper())) / columns(); }

int PosSlipSpec::textCapacity(int n) const {
    int c = columnsAt(n);
    // The box takes one column on each side after the division by the step, so 32 columns at step
    // 2 leave 16 - 2 = 14.
    if (f_.format == PosSlipFormat::custom && f_.frame == PosSlipFrame::box) c -= 2;
    return std::max(1, c);
}

bool PosSlipSpec::printsAsPicture() const {
    // Classic and compact stay text whatever placement settings are stored.
    if (f_.format != PosSlipFormat::custom) return false;
    if (f_.slipBox.drawsAny() || f_.heightMm > 0 || f_.perRow > 1) return true;
    // Only elements that print are asked, so an angle or box left on a switched-off element does
    // not force a picture.
    for (PosSlipElement e : drawn()) {
        if (angleOf(e) != 0 || boxOf(e).drawsAny() || !offsetOf(e).isZero()) return true;
        if (e == PosSlipElement::qr) {
            // Text mode keeps QR sizes in multiples of 30: 120 stays text, 100 needs a picture.
            if (f_.qrDots % 30 != 0) return true;
        } else if (const auto it = f_.sizeDots.find(e); it != f_.sizeDots.end()) {
            // Only 24, 48, 72 and 96 match a text size step. 50 fails the first test; 120 is a
            // multiple of 24 but lies above the largest step.
            if (it->second % 24 != 0 || it->second > 96) return true;
        }
    }
    return false;
}

PosSlipSpec PosSlipSpec::forPlanProfile(const std::optional<QString>& profile) const {
    // A spec that prints as text is returned unchanged, without the profile.
    if (!printsAsPicture()) return *this;
    Fields f = f_;
    // A missing profile is stored as present but empty, which neither equality nor the hash treats
    // as an unset one.
    f.planProfile = profile.value_or(QString());
    return PosSlipSpec(std::move(f));
}

// ---- printable text

QString PosSlipSpec::printable(const QString& text) {
    // Code points above U+00FF and control characters never reach the printer.
    auto refused = [](char32_t cp) { return cp > 0xFF || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); };
    bool any = false;
    // A first pass only looks, so a text with nothing to replace is returned without building a
    // new string. Both halves of a surrogate pair lie above 0xFF, so it finds those as well.
    for (QChar ch : text) {
        if (refused(ch.unicode())) {
            any = true;
            break;
        }
    }
    if (!any) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // A pair is one character and gives one question mark; handled as two units it would give
        // two. U+00E9 is kept and U+20AC is replaced.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += QLatin1Char('?');
            ++i;
        } else if (refused(ch.unicode())) {
            out += QLatin1Char('?');
        } else {
            out += ch;
        }
    }
    return out;
}

QList<PosSlipElement> PosSlipSpec::unprintableLines(const QString& plan, const QString& shopName) const {
    QList<PosSlipElement> out;
    // Each text is examined as it would print: the override already resolved and the description
    // trimmed. The code and the date are not examined here.
    const std::pair<PosSlipElement, QString> examined[] = {
        {PosSlipElement::shopName, shopNameFor(shopName)},
        {PosSlipElement::plan, plan},
        {PosSlipElement::description, f_.description.trimmed()},
        {PosSlipElement::serial, f_.serialPrefix},
    };
    for (const auto& [e, text] : examined) {
        if (prints(e) && VoucherPrintableText::hasUnprintable(text)) out.append(e);
    }
    return out;
}

bool PosSlipSpec::printsAsPictureFor(const QString& plan, const QString& shopName) const {
    // Tested first because unprintableLines ignores the format; without it, a classic or compact
    // slip could be sent to a picture by its text.
    if (f_.format != PosSlipFormat::custom) return false;
    return printsAsPicture() || !unprintableLines(plan, shopName).isEmpty();
}

size_t qHash(const PosSlipSpec& s, size_t seed) {
    // Only fields that operator== compares go in, so equal specs hash alike. A field added to
    // Fields belongs here too, or specs differing only in it collide.
    const auto& f = s.fields();
    size_t h = qHashMulti(seed, f.showShopName, f.showQr, f.showPlan, f.showPlanPrefix, f.showDescription, f.showDate,
                          f.showSerial, f.serialPrefix, f.serialPadded, f.serialOfTotal, f.serialSize, f.description,
                          f.shopNameOverride);
    h = qHashMulti(h, f.shopSize, f.planSize, f.codeSize, f.descriptionSize, f.dateSize, int(f.separator), int(f.font),
                   int(f.paper), int(f.format), f.perRow, int(f.frame), f.qrDots);
    // Hashed in sequence, so the same elements in another order give another input.
    for (PosSlipElement e : f.order) h = qHashMulti(h, int(e));
    h = hashMap(f.aligns, h);
    h = hashMap(f.gaps, h);
    for (PosSlipElement e : f.joined) h = qHashMulti(h, int(e));
    h = hashMap(f.angles, h);
    for (const auto& [e, b] : f.boxes) h = qHashMulti(h, int(e), qHash(b));
    h = qHashMulti(h, qHash(f.slipBox));
    for (const auto& [e, o] : f.offsets) h = qHashMulti(h, int(e), o.dx, o.dy);
    h = hashMap(f.sizeDots, h);
    h = hashMap(f.bolds, h);
    // Whether a profile is set is hashed beside its text, since an unset and an empty profile are
    // unequal but give the same value_or result.
    return qHashMulti(h, f.olderPrinterMode, int(f.printSpeed), f.heightMm, f.planProfile.has_value(),
                      f.planProfile.value_or(QString()));
}

} // namespace qm
