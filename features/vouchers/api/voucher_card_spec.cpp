/*
 * Repairs, lays out and edits card designs. Construction normalises the fields so that the centre
 * order and the footer together hold each element exactly once, and the other methods dereference
 * both lists on the strength of that. Layout queries filter the lists through draws(), then turn
 * stored alignments, gap steps and join marks into centre rows and footer slots. Edits change
 * copies of those collections and go back through copyWith(), so each changed design is normalised
 * again. The border functions supply the stroke measurements that contentInset() adds up.
 */
#include "features/vouchers/api/voucher_card_spec.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace qm {

namespace voucher_card_spec_detail {
namespace {

// NaN needs its own test because std::clamp compares with <, which is false for NaN, and would
// pass it through. A NaN scale would also make a design unequal to itself. Infinities are clamped
// to the nearer limit.
double clampScale(double v) {
    if (std::isnan(v)) return 1.0;
    return std::clamp(v, VoucherCardSpec::kMinScale, VoucherCardSpec::kMaxScale);
}

int clampGap(int v) { return std::clamp(v, 0, VoucherCardSpec::kMaxGapStep); }

// Reduces a direction to one step, so neighbour() treats -5 like -1 and 0 means no movement.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Used by alignOf() when a design stores no alignment for the element. Left for the comment and
// right for the date put the default footer pair in opposite slots.
VoucherCardAlign defaultAlign(VoucherCardElement e) {
    if (e == VoucherCardElement::comment) return VoucherCardAlign::left;
    if (e == VoucherCardElement::date) return VoucherCardAlign::right;
    return VoucherCardAlign::center;
}

// Accepts the two sides in either order; a centred element never forms a pair.
bool leftRightPair(VoucherCardAlign a, VoucherCardAlign b) {
    return (a == VoucherCardAlign::left && b == VoucherCardAlign::right) ||
           (a == VoucherCardAlign::right && b == VoucherCardAlign::left);
}

// The result depends on the sequence in which values are fed in, which suits the element lists,
// where order matters, but not a set.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

} // namespace
} // namespace voucher_card_spec_detail

using namespace voucher_card_spec_detail;

const QList<VoucherCardElement>& allVoucherCardElements() {
    // The constructor fills gaps in the centre order from this list, so a new enum value must be
    // added here too, or it would be missing from designs that do not name it.
    static const QList<VoucherCardElement> all{VoucherCardElement::logo,    VoucherCardElement::shopName,
                                               VoucherCardElement::qr,      VoucherCardElement::plan,
                                               VoucherCardElement::code,    VoucherCardElement::description,
                                               VoucherCardElement::comment, VoucherCardElement::date};
    return all;
}

QString voucherCardElementName(VoucherCardElement element) {
    switch (element) {
    case VoucherCardElement::logo: return QStringLiteral("logo");
    case VoucherCardElement::shopName: return QStringLiteral("shopName");
    case VoucherCardElement::qr: return QStringLiteral("qr");
    case VoucherCardElement::plan: return QStringLiteral("plan");
    case VoucherCardElement::code: return QStringLiteral("code");
    case VoucherCardElement::description: return QStringLiteral("description");
    case VoucherCardElement::comment: return QStringLiteral("comment");
    case VoucherCardElement::date: return QStringLiteral("date");
    }
    return {};
}

QString voucherCardAlignName(VoucherCardAlign align) {
    switch (align) {
    case VoucherCardAlign::left: return QStringLiteral("left");
    case VoucherCardAlign::center: return QStringLiteral("center");
    case VoucherCardAlign::right: return QStringLiteral("right");
    }
    return {};
}

namespace voucher_border {

const QList<VoucherBorderStyle>& all() {
    // fromName() searches only this list; a style left out of it would be read back as solid.
    static const QList<VoucherBorderStyle> styles{VoucherBorderStyle::solid,      VoucherBorderStyle::bold,
                                                  VoucherBorderStyle::dashed,     VoucherBorderStyle::dotted,
                                                  VoucherBorderStyle::doubleLine, VoucherBorderStyle::rounded,
                                                  VoucherBorderStyle::none};
    return styles;
}

QString name(VoucherBorderStyle style) {
    // These strings are what fromName() matches, so renaming one makes values stored under the old
    // name load as solid.
    switch (style) {
    case VoucherBorderStyle::solid: return QStringLiteral("solid");
    case VoucherBorderStyle::bold: return QStringLiteral("bold");
    case VoucherBorderStyle::dashed: return QStringLiteral("dashed");
    case VoucherBorderStyle::dotted: return QStringLiteral("dotted");
    case VoucherBorderStyle::doubleLine: return QStringLiteral("doubleLine");
    case VoucherBorderStyle::rounded: return QStringLiteral("rounded");
    case VoucherBorderStyle::none: return QStringLiteral("none");
    }
    return {};
}

VoucherBorderStyle fromName(const std::optional<QString>& text) {
    if (!text) return VoucherBorderStyle::solid;
    // Outer spaces are ignored but case counts: " bold " gives bold, while "Bold" falls through to
    // solid.
    const QString t = text->trimmed();
    for (VoucherBorderStyle s : all())
        if (name(s) == t) return s;
    return VoucherBorderStyle::solid;
}

double strokeWidth(VoucherBorderStyle style) {
    switch (style) {
    case VoucherBorderStyle::bold: return 1.5;
    case VoucherBorderStyle::dotted: return 1.0;
    case VoucherBorderStyle::none: return 0;
    // Solid, dashed, double and rounded lines share this width.
    default: return 0.5;
    }
}

int lineCount(VoucherBorderStyle style) {
    switch (style) {
    case VoucherBorderStyle::doubleLine: return 2;
    case VoucherBorderStyle::none: return 0;
    default: return 1;
    }
}

// The clear space between the facing edges of the two strokes, not between their centres;
// lineInsets() adds the stroke width for that.
double lineGap(VoucherBorderStyle style) { return style == VoucherBorderStyle::doubleLine ? 1.5 : 0; }

QList<double> dashes(VoucherBorderStyle style) {
    if (style == VoucherBorderStyle::dashed) return {3.0, 2.0};
    if (style == VoucherBorderStyle::dotted) return {1.0, 1.5};
    return {};
}

double cornerRadius(VoucherBorderStyle style) { return style == VoucherBorderStyle::rounded ? 6.0 : 0; }

QList<double> lineInsets(VoucherBorderStyle style) {
    QList<double> out;
    const double w = strokeWidth(style);
    // Half a stroke is added so that the outermost line's outer side lies on the card edge. For
    // doubleLine, with width 0.5 and gap 1.5, the insets are 0.25 and 2.25; for bold the single
    // inset is 0.75. The style none has no lines and gives an empty list.
    for (int i = 0; i < lineCount(style); ++i) out << i * (w + lineGap(style)) + w / 2;
    return out;
}

} // namespace voucher_border

QString VoucherCardRow::toString() const {
    QString s = QStringLiteral("VoucherCardRow(") + voucherCardElementName(first);
    if (second) s += QStringLiteral(" + ") + voucherCardElementName(*second);
    return s + QStringLiteral(", ") + voucherCardAlignName(align) + QStringLiteral(", gap ") + QString::number(gap) +
           QLatin1Char(')');
}

std::size_t qHash(const VoucherCardRow& row, std::size_t seed) {
    std::size_t h = seed;
    h = mix(h, static_cast<std::size_t>(row.first));
    // The added 1 keeps a row without a second element (0) apart from one whose second element is
    // logo, whose enum value is 0.
    h = mix(h, row.second ? static_cast<std::size_t>(*row.second) + 1 : 0);
    h = mix(h, static_cast<std::size_t>(row.align));
    // The leading :: is needed because the qHash overloads in this namespace hide Qt's global ones
    // for a plain double.
    h = mix(h, ::qHash(row.gap));
    return h;
}

// Every way of making a changed design ends here, so this is the one place that enforces the
// ranges and the split of elements between centre and footer.
VoucherCardSpec::VoucherCardSpec(Fields fields) : f_(std::move(fields)) {
    for (double* s : {&f_.codeScale, &f_.shopScale, &f_.logoScale, &f_.planScale, &f_.descriptionScale,
                      &f_.commentScale, &f_.dateScale})
        *s = clampScale(*s);
    for (auto it = f_.gaps.begin(); it != f_.gaps.end(); ++it) it.value() = clampGap(it.value());

    QList<VoucherCardElement> footer;
    // An absent footer means the default pair, whereas an empty list that was given stays empty,
    // so a design can have no footer elements.
    if (!f_.footer) {
        footer = {VoucherCardElement::comment, VoucherCardElement::date};
    } else {
        for (VoucherCardElement e : *f_.footer) {
            // Elements beyond the third distinct one are not lost: not being in the footer, they
            // are placed in the centre order below.
            if (footer.size() == kMaxFooter) break;
            if (!footer.contains(e)) footer << e;
        }
    }
    // The footer is settled first because it wins when an element is named in both lists. The
    // first mention of a duplicate keeps its place.
    QList<VoucherCardElement> order;
    for (VoucherCardElement e : f_.order.value_or(QList<VoucherCardElement>{}))
        if (!footer.contains(e) && !order.contains(e)) order << e;
    // Elements named nowhere are appended in canonical order. With order {code, qr} and footer
    // {date}, the result is code, qr, logo, shopName, plan, description, comment.
    for (VoucherCardElement e : allVoucherCardElements())
        if (!footer.contains(e) && !order.contains(e)) order << e;
    f_.footer = std::move(footer);
    f_.order = std::move(order);
}

// Building through the constructor keeps the lists consistent even when only one is replaced.
// Changing the footer from {comment, date} to {date} leaves comment in neither list, so it is
// appended to the centre order.
VoucherCardSpec VoucherCardSpec::copyWith(const Changes& c) const {
    Fields n = f_;
    // Only an unset change keeps the old value; an empty string, false or an empty map is a real
    // replacement.
    auto take = [](auto& field, const auto& change) {
        if (change) field = *change;
    };
    take(n.showShopName, c.showShopName);
    take(n.showLogo, c.showLogo);
    take(n.showPlan, c.showPlan);
    take(n.showQr, c.showQr);
    take(n.showDescription, c.showDescription);
    take(n.showComment, c.showComment);
    take(n.showDate, c.showDate);
    take(n.showKeyGlyph, c.showKeyGlyph);
    take(n.description, c.description);
    take(n.comment, c.comment);
    take(n.shopNameOverride, c.shopNameOverride);
    take(n.codeScale, c.codeScale);
    take(n.shopScale, c.shopScale);
    take(n.logoScale, c.logoScale);
    take(n.planScale, c.planScale);
    take(n.descriptionScale, c.descriptionScale);
    take(n.commentScale, c.commentScale);
    take(n.dateScale, c.dateScale);
    take(n.borderStyle, c.borderStyle);
    if (c.order) n.order = *c.order;
    if (c.footer) n.footer = *c.footer;
    take(n.aligns, c.aligns);
    take(n.gaps, c.gaps);
    take(n.joined, c.joined);
    return VoucherCardSpec(std::move(n));
}

// Compares stored entries, not their effect: a design with an explicit centre alignment for code
// differs from one that relies on the same default. hash() must cover no field that is left out
// here.
bool operator==(const VoucherCardSpec& x, const VoucherCardSpec& y) {
    const auto& a = x.f_;
    const auto& b = y.f_;
    return a.showShopName == b.showShopName && a.showLogo == b.showLogo && a.showPlan == b.showPlan &&
           a.showQr == b.showQr && a.showDescription == b.showDescription && a.showComment == b.showComment &&
           a.showDate == b.showDate && a.showKeyGlyph == b.showKeyGlyph && a.description == b.description &&
           a.comment == b.comment && a.shopNameOverride == b.shopNameOverride && a.codeScale == b.codeScale &&
           a.shopScale == b.shopScale && a.logoScale == b.logoScale && a.planScale == b.planScale &&
           a.descriptionScale == b.descriptionScale && a.commentScale == b.commentScale && a.dateScale == b.dateScale &&
           a.borderStyle == b.borderStyle && *a.order == *b.order && *a.footer == *b.footer && a.aligns == b.aligns &&
           a.gaps == b.gaps && a.joined == b.joined;
}

std::size_t VoucherCardSpec::hash() const {
    std::size_t h = 0;
    for (bool v : {f_.showShopName, f_.showLogo, f_.showPlan, f_.showQr, f_.showDescription, f_.showComment,
                   f_.showDate, f_.showKeyGlyph})
        h = mix(h, v ? 1 : 2);
    for (const QString* t : {&f_.description, &f_.comment, &f_.shopNameOverride}) h = mix(h, ::qHash(*t));
    for (double v :
         {f_.codeScale, f_.shopScale, f_.logoScale, f_.planScale, f_.descriptionScale, f_.commentScale, f_.dateScale})
        h = mix(h, ::qHash(v));
    h = mix(h, static_cast<std::size_t>(f_.borderStyle));
    for (VoucherCardElement e : *f_.order) h = mix(h, static_cast<std::size_t>(e));
    // A separator outside the element values 0 to 7, so that moving the boundary between order and
    // footer changes the sequence being hashed.
    h = mix(h, 99);
    for (VoucherCardElement e : *f_.footer) h = mix(h, static_cast<std::size_t>(e));
    // The maps and the set iterate in key order, so equal values hash alike.
    for (auto it = f_.aligns.cbegin(); it != f_.aligns.cend(); ++it)
        h = mix(h, static_cast<std::size_t>(it.key()) * 7 + static_cast<std::size_t>(it.value()));
    // Steps lie between 0 and 3, so key * 11 + step is a different number for each pairing of
    // element and step.
    for (auto it = f_.gaps.cbegin(); it != f_.gaps.cend(); ++it)
        h = mix(h, static_cast<std::size_t>(it.key()) * 11 + static_cast<std::size_t>(it.value()));
    // A QSet has no dependable iteration order, so its members are gathered as bits before mixing.
    // Plan (3) and code (4) give 8 + 16 = 24 whichever comes first.
    std::size_t joined = 0;
    for (VoucherCardElement e : f_.joined) joined |= std::size_t{1} << static_cast<int>(e);
    return mix(h, joined);
}

// The layout and the stepping methods all rely on this one test, so callers must pass the same
// hasLogoBytes throughout or the rows and the allowed moves will disagree.
bool VoucherCardSpec::draws(VoucherCardElement element, bool hasLogoBytes) const {
    switch (element) {
    case VoucherCardElement::logo: return f_.showLogo && hasLogoBytes;
    case VoucherCardElement::shopName: return f_.showShopName;
    case VoucherCardElement::qr: return f_.showQr;
    case VoucherCardElement::plan: return f_.showPlan;
    // The code has no switch, so the centre or the footer always has at least this element to
    // draw.
    case VoucherCardElement::code: return true;
    // Text consisting only of white space counts as absent, even when its switch is on.
    case VoucherCardElement::description: return f_.showDescription && !f_.description.trimmed().isEmpty();
    case VoucherCardElement::comment: return f_.showComment && !f_.comment.trimmed().isEmpty();
    case VoucherCardElement::date: return f_.showDate;
    }
    return false;
}

QList<VoucherCardElement> VoucherCardSpec::drawnCentre(bool hasLogoBytes) const {
    QList<VoucherCardElement> out;
    for (VoucherCardElement e : *f_.order)
        if (draws(e, hasLogoBytes)) out << e;
    return out;
}

QList<VoucherCardElement> VoucherCardSpec::drawnBottom(bool hasLogoBytes) const {
    QList<VoucherCardElement> out;
    for (VoucherCardElement e : *f_.footer)
        if (draws(e, hasLogoBytes)) out << e;
    return out;
}

VoucherCardAlign VoucherCardSpec::alignOf(VoucherCardElement element) const {
    auto it = f_.aligns.constFind(element);
    return it != f_.aligns.cend() ? it.value() : defaultAlign(element);
}

int VoucherCardSpec::gapOf(VoucherCardElement element) const {
    auto it = f_.gaps.constFind(element);
    return it != f_.gaps.cend() ? clampGap(it.value()) : 0;
}

QString VoucherCardSpec::shopNameFor(const QString& shopName) const {
    const QString o = f_.shopNameOverride.trimmed();
    // A blank override falls back to the given name, which is returned untrimmed.
    return o.isEmpty() ? shopName : o;
}

double VoucherCardSpec::contentInset() const {
    const int n = voucher_border::lineCount(f_.borderStyle);
    if (n <= 0) return 4;
    // Adds all strokes, the gaps between them and 4 points of padding. Solid gives 0.5 + 4 = 4.5,
    // doubleLine 2 * 0.5 + 1.5 + 4 = 6.5. The early return above avoids a negative gap count for
    // none.
    return n * voucher_border::strokeWidth(f_.borderStyle) + (n - 1) * voucher_border::lineGap(f_.borderStyle) + 4;
}

std::optional<VoucherCardElement> VoucherCardSpec::neighbour(VoucherCardElement element, int direction,
                                                             bool hasLogoBytes) const {
    const int step = sign(direction);
    // Past this check the element is known to be in the centre order, so indexOf() below cannot
    // return -1.
    if (step == 0 || inFooter(element) || !draws(element, hasLogoBytes)) return std::nullopt;
    const auto& order = *f_.order;
    // Hidden elements are skipped, so the neighbour may be several places away in the stored
    // order.
    for (qsizetype i = order.indexOf(element) + step; i >= 0 && i < order.size(); i += step)
        if (draws(order[i], hasLogoBytes)) return order[i];
    return std::nullopt;
}

// A join mark on an element ties it to the drawn element before it. Refusing when the previous or
// the next element is itself marked keeps rows to two elements. The element's own mark is not
// tested, so this serves both to offer a new join and to check an existing one.
bool VoucherCardSpec::canJoin(VoucherCardElement element, bool hasLogoBytes) const {
    if (inFooter(element)) return false;
    const auto prev = neighbour(element, -1, hasLogoBytes);
    if (!prev || isJoined(*prev)) return false;
    const auto next = neighbour(element, 1, hasLogoBytes);
    if (next && isJoined(*next)) return false;
    return leftRightPair(alignOf(*prev), alignOf(element));
}

QList<VoucherCardRow> VoucherCardSpec::centreRows(bool hasLogoBytes) const {
    const QList<VoucherCardElement> d = drawnCentre(hasLogoBytes);
    QList<VoucherCardRow> rows;
    for (qsizetype i = 0; i < d.size();) {
        // A stored mark takes effect only while canJoin() still holds. Otherwise the two elements
        // get separate rows and the mark stays in the design, ready to work again.
        if (i + 1 < d.size() && isJoined(d[i + 1]) && canJoin(d[i + 1], hasLogoBytes)) {
            // The left-aligned element becomes first whatever the stored order, so a right-aligned
            // plan followed by a left-aligned joined qr gives the row qr + plan.
            const bool firstLeft = alignOf(d[i]) == VoucherCardAlign::left;
            VoucherCardRow row;
            row.first = firstLeft ? d[i] : d[i + 1];
            row.second = firstLeft ? d[i + 1] : d[i];
            row.align = VoucherCardAlign::left;
            // The larger step of the two decides the row's gap: steps 0 and 2 give (2 + 1) * 4 =
            // 12 points. With steps from 0 to 3 a gap ranges from 4 to 16.
            row.gap = (std::max(gapOf(d[i]), gapOf(d[i + 1])) + 1) * 4.0;
            rows << row;
            i += 2;
        } else {
            rows << VoucherCardRow{d[i], std::nullopt, alignOf(d[i]), (gapOf(d[i]) + 1) * 4.0};
            i += 1;
        }
    }
    return rows;
}

// True as soon as one row is a pair or is not centred.
bool VoucherCardSpec::centreSpansWidth(bool hasLogoBytes) const {
    for (const VoucherCardRow& r : centreRows(hasLogoBytes))
        if (r.second || r.align != VoucherCardAlign::center) return true;
    return false;
}

VoucherFooterSlots VoucherCardSpec::footerSlots(bool hasLogoBytes) const {
    VoucherFooterSlots place;
    // The explicit reference return type lets the loop below assign straight into the result; a
    // plain deduced type would return a copy.
    auto slotOf = [&place](VoucherCardAlign a) -> std::optional<VoucherCardElement>& {
        if (a == VoucherCardAlign::left) return place.left;
        if (a == VoucherCardAlign::right) return place.right;
        return place.center;
    };
    using A = VoucherCardAlign;
    for (VoucherCardElement e : drawnBottom(hasLogoBytes)) {
        const A a = alignOf(e);
        // Elements claim slots in footer order, and a later one gives way. If comment and date are
        // both left, comment takes left and date moves to center. At most three elements meet
        // three slots, so each drawn one finds a place.
        const QList<A> prefs = a == A::left    ? QList<A>{A::left, A::center, A::right}
                               : a == A::right ? QList<A>{A::right, A::center, A::left}
                                               : QList<A>{A::center, A::left, A::right};
        for (A p : prefs) {
            auto& slot = slotOf(p);
            if (!slot) {
                slot = e;
                break;
            }
        }
    }
    return place;
}

bool VoucherCardSpec::canStep(VoucherCardElement element, int direction, bool hasLogoBytes) const {
    if (direction == 0 || !draws(element, hasLogoBytes)) return false;
    if (inFooter(element)) return direction < 0;
    if (direction < 0) return neighbour(element, -1, hasLogoBytes).has_value();
    // Down is possible as a split, a swap or a move into the footer. The footer's size counts
    // hidden elements too, so it can be full while showing fewer than three.
    return isJoined(element) || neighbour(element, 1, hasLogoBytes).has_value() || f_.footer->size() < kMaxFooter;
}

// Returns the design unchanged when the move is impossible. A move is not always a swap: joining,
// splitting and crossing between centre and footer each take a step of their own.
VoucherCardSpec VoucherCardSpec::stepped(VoucherCardElement element, int direction, bool hasLogoBytes) const {
    if (direction == 0 || !draws(element, hasLogoBytes)) return *this;
    if (inFooter(element)) {
        if (direction > 0) return *this;
        QList<VoucherCardElement> footer = *f_.footer;
        footer.removeAll(element);
        QList<VoucherCardElement> order = *f_.order;
        // Leaving the footer puts the element at the bottom of the centre column, and the centre
        // alignment replaces the side it held in the footer.
        order << element;
        auto aligns = f_.aligns;
        aligns[element] = VoucherCardAlign::center;
        return copyWith({.order = order, .footer = footer, .aligns = aligns});
    }
    if (direction < 0) {
        // Going up past a possible partner takes two steps. With qr left and plan right below it,
        // the first step joins plan to qr, and the second splits them and puts plan above.
        if (isJoined(element)) return withJoined(element, false).swapped(element, -1, hasLogoBytes);
        if (canJoin(element, hasLogoBytes)) return withJoined(element, true);
        return swapped(element, -1, hasLogoBytes);
    }
    // Down on a joined element only splits the row; its place in the order stays, as it already
    // follows its partner.
    if (isJoined(element)) return withJoined(element, false);
    if (neighbour(element, 1, hasLogoBytes)) return swapped(element, 1, hasLogoBytes);
    if (f_.footer->size() >= kMaxFooter) return *this;
    const VoucherFooterSlots place = footerSlots(hasLogoBytes);
    // Takes the first side free among the drawn footer elements, trying right, then left, then
    // center. With only the date shown on the right, the new element goes left.
    const VoucherCardAlign align = !place.right  ? VoucherCardAlign::right
                                   : !place.left ? VoucherCardAlign::left
                                                 : VoucherCardAlign::center;
    QList<VoucherCardElement> order = *f_.order;
    order.removeAll(element);
    QList<VoucherCardElement> footer = *f_.footer;
    footer << element;
    auto joined = f_.joined;
    joined.remove(element);
    auto aligns = f_.aligns;
    aligns[element] = align;
    return copyWith({.order = order, .footer = footer, .aligns = aligns, .joined = joined});
}

VoucherCardSpec VoucherCardSpec::swapped(VoucherCardElement element, int direction, bool hasLogoBytes) const {
    const auto n = neighbour(element, direction, hasLogoBytes);
    if (!n) return *this;
    auto joined = f_.joined;
    joined.remove(element);
    joined.remove(*n);
    // A mark refers to the previous drawn element, and a swap changes that for both elements and
    // for whichever follows the pair. Those marks are cleared, or an element would silently join a
    // different partner. The lookups use the old order, so they must come before the swap.
    if (auto next = neighbour(element, 1, hasLogoBytes)) joined.remove(*next);
    if (auto next = neighbour(*n, 1, hasLogoBytes)) joined.remove(*next);
    QList<VoucherCardElement> order = *f_.order;
    // Exchanges only the two positions, so hidden elements between them stay where they are.
    order.swapItemsAt(order.indexOf(element), order.indexOf(*n));
    return copyWith({.order = order, .joined = joined});
}

// Join marks are left alone: aligning one half of a pair to the centre splits the row in
// centreRows(), and restoring opposite sides brings the pair back.
VoucherCardSpec VoucherCardSpec::withAlign(VoucherCardElement element, VoucherCardAlign align) const {
    auto aligns = f_.aligns;
    aligns[element] = align;
    return copyWith({.aligns = aligns});
}

// Stores the mark without asking canJoin(); centreRows() decides whether it has any effect.
VoucherCardSpec VoucherCardSpec::withJoined(VoucherCardElement element, bool on) const {
    auto joined = f_.joined;
    if (on)
        joined.insert(element);
    else
        joined.remove(element);
    return copyWith({.joined = joined});
}

VoucherCardSpec VoucherCardSpec::withGap(VoucherCardElement element, int step) const {
    auto gaps = f_.gaps;
    // A step of 5 is stored as 3, which centreRows() turns into 16 points.
    gaps[element] = clampGap(step);
    return copyWith({.gaps = gaps});
}

} // namespace qm
