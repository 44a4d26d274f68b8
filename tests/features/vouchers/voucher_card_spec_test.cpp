/*
 * Pins the rules by which VoucherCardSpec lays out a voucher card: how raw constructor input is
 * repaired, which elements are drawn, and how stepping and joining rearrange the centre rows and
 * the footer. The editing calls (withAlign, withGap, withJoined, stepped, copyWith) hand back a
 * spec, so the tests chain them and compare the result with the spec they began from. Lists are
 * flattened to text by names() and rows(), so one comparison covers both content and order. The
 * tests share no state and can run in whatever order.
 */
#include "features/vouchers/api/voucher_card_spec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm::voucher_card_spec_test {

using E = VoucherCardElement;
using A = VoucherCardAlign;
using B = VoucherBorderStyle;
using Elements = QList<VoucherCardElement>;

// Joined with bare commas, so an empty list gives an empty string, which is what the empty footer
// case in ListRepairs expects.
QString names(const Elements& list) {
    QStringList out;
    for (E e : list) out << voucherCardElementName(e);
    return out.join(QLatin1Char(','));
}

// Rows are parted by a semicolon because the text of a single row already holds commas.
QString rows(const QList<VoucherCardRow>& rs) {
    QStringList out;
    for (const auto& r : rs) out << r.toString();
    return out.join(QLatin1String("; "));
}

TEST(VoucherCardSpec, DefaultDesign) {
    const VoucherCardSpec spec;
    // order() also lists elements that are not drawn: logo, qr and description hold a place here
    // although drawnCentre() leaves them out.
    EXPECT_EQ(names(spec.order()), "logo,shopName,qr,plan,code,description");
    EXPECT_EQ(names(spec.footer()), "comment,date");
    EXPECT_EQ(names(spec.drawnCentre()), "shopName,plan,code");
    // The footer holds comment and date, but neither is drawn by default, so being listed and
    // being drawn have to be asked separately.
    EXPECT_TRUE(spec.drawnBottom().isEmpty());
    EXPECT_EQ(rows(spec.centreRows()), "VoucherCardRow(shopName, center, gap 4); VoucherCardRow(plan, center, gap 4); "
                                       "VoucherCardRow(code, center, gap 4)");
    EXPECT_FALSE(spec.centreSpansWidth());
    EXPECT_EQ(spec.alignOf(E::comment), A::left);
    EXPECT_EQ(spec.alignOf(E::date), A::right);
    EXPECT_EQ(spec.alignOf(E::qr), A::center);
}

// In these cases all eight elements end up in exactly one of the two lists. The footer is settled
// first, keeping its first three distinct elements; the centre then takes the given order without
// them, followed by the missing elements in canonical order. With date, date, qr, plan, code as
// the footer, code is the fourth distinct one and goes back to the centre.
TEST(VoucherCardSpec, ListRepairs) {
    struct Case {
        const char* what;
        std::optional<Elements> order;
        // No value and an empty list mean different things: the first gives the default comment
        // and date, the second a footer with nothing in it.
        std::optional<Elements> footer;
        const char* wantOrder;
        const char* wantFooter;
    };
    const Case cases[] = {
        {"duplicates and surplus dropped from the footer", std::nullopt,
         Elements{E::date, E::date, E::qr, E::plan, E::code}, "logo,shopName,code,description,comment", "date,qr,plan"},
        {"given order first, then the canonical rest", Elements{E::code, E::code, E::qr, E::logo},
         Elements{E::date, E::date, E::qr, E::plan, E::code}, "code,logo,shopName,description,comment", "date,qr,plan"},
        {"an empty footer puts everything in the centre", std::nullopt, Elements{},
         "logo,shopName,qr,plan,code,description,comment,date", ""},
        {"no footer argument gives comment and date", Elements{E::date, E::plan}, std::nullopt,
         "plan,logo,shopName,qr,code,description", "comment,date"},
    };
    for (const Case& c : cases) {
        const VoucherCardSpec spec({.order = c.order, .footer = c.footer});
        EXPECT_EQ(names(spec.order()), c.wantOrder) << c.what;
        EXPECT_EQ(names(spec.footer()), c.wantFooter) << c.what;
    }
}

// Scales are held to 0.5 through 2.0 and gaps to 0 through 3, so out-of-range input is pulled to
// the nearest end instead of being refused: 0.1 becomes 0.5 and a gap of 9 becomes 3.
TEST(VoucherCardSpec, ClampsScalesAndGaps) {
    // NaN compares false with every number, so it has no nearest end to be pulled to; the expected
    // result is the neutral 1.0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const VoucherCardSpec spec(
        {.codeScale = 0.1, .shopScale = 3, .logoScale = nan, .dateScale = 1.25, .gaps = {{E::plan, -2}, {E::code, 9}}});
    EXPECT_EQ(spec.codeScale(), 0.5);
    EXPECT_EQ(spec.shopScale(), 2.0);
    EXPECT_EQ(spec.logoScale(), 1.0);
    EXPECT_EQ(spec.dateScale(), 1.25);
    EXPECT_EQ(spec.gapOf(E::plan), 0);
    EXPECT_EQ(spec.gapOf(E::code), 3);
    EXPECT_EQ(spec.withGap(E::qr, 7).gapOf(E::qr), 3);
    // copyWith goes through the same clamps.
    EXPECT_EQ(VoucherCardSpec().copyWith({.planScale = 5}).planScale(), 2.0);
}

TEST(VoucherBorderStyle, NamesAndGeometry) {
    struct Case {
        B style;
        const char* name;
        // Held as a list because doubleLine has two insets and none has no inset at all.
        QList<double> insets;
        double contentInset;
    };
    // In this table the content inset is 4 plus the first and the last line inset: bold gives 4 +
    // 0.75 + 0.75 = 5.5, doubleLine 4 + 0.25 + 2.25 = 6.5, and none stays at 4.
    const Case cases[] = {
        {B::solid, "solid", {0.25}, 4.5},
        {B::bold, "bold", {0.75}, 5.5},
        {B::dashed, "dashed", {0.25}, 4.5},
        {B::dotted, "dotted", {0.5}, 5.0},
        {B::doubleLine, "doubleLine", {0.25, 2.25}, 6.5},
        {B::rounded, "rounded", {0.25}, 4.5},
        {B::none, "none", {}, 4.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voucher_border::name(c.style), c.name);
        EXPECT_EQ(voucher_border::fromName(QString::fromLatin1(c.name)), c.style);
        EXPECT_EQ(voucher_border::lineInsets(c.style), c.insets) << c.name;
        EXPECT_DOUBLE_EQ(VoucherCardSpec({.borderStyle = c.style}).contentInset(), c.contentInset) << c.name;
    }
    // Surrounding spaces are trimmed but case counts, so "Dotted" below falls back to solid, as do
    // a null string and a missing value.
    EXPECT_EQ(voucher_border::fromName(QStringLiteral("  dotted ")), B::dotted);
    for (const std::optional<QString>& bad : {std::optional<QString>(QStringLiteral("Dotted")),
                                              std::optional<QString>(QString()), std::optional<QString>()})
        EXPECT_EQ(voucher_border::fromName(bad), B::solid);
}

TEST(VoucherCardSpec, WhatIsDrawn) {
    // A description of spaces alone counts as empty, so it is not drawn even with showDescription
    // set.
    const VoucherCardSpec spec({.showLogo = true, .showDescription = true, .description = QStringLiteral("   ")});
    EXPECT_FALSE(spec.draws(E::logo, false));
    EXPECT_TRUE(spec.draws(E::logo, true));
    EXPECT_FALSE(spec.draws(E::description));
    // Without logo bytes the logo takes no row and the neighbour walk skips it.
    EXPECT_EQ(names(spec.drawnCentre(false)), "shopName,plan,code");
    EXPECT_EQ(names(spec.drawnCentre(true)), "logo,shopName,plan,code");
    EXPECT_EQ(spec.neighbour(E::shopName, -1, false), std::nullopt);
    EXPECT_EQ(spec.neighbour(E::shopName, -1, true), E::logo);
    // A step of 5 still gives the next drawn element, so the size of the step does not count. A
    // step of 0 has no direction and gives nothing.
    EXPECT_EQ(spec.neighbour(E::plan, 5), E::code);
    EXPECT_EQ(spec.neighbour(E::plan, 0), std::nullopt);
    EXPECT_EQ(spec.shopNameFor(QStringLiteral("Shop")), "Shop");
    // The override is trimmed before use, and one that trims to nothing gives way to the shop's
    // own name.
    EXPECT_EQ(spec.copyWith({.shopNameOverride = QStringLiteral("  Mine ")}).shopNameFor(QStringLiteral("Shop")),
              "Mine");
    EXPECT_EQ(spec.copyWith({.shopNameOverride = QStringLiteral("   ")}).shopNameFor(QStringLiteral("Shop")), "Shop");
    EXPECT_DOUBLE_EQ(spec.copyWith({.shopScale = 1.5, .logoScale = 2}).logoSize(), 48.0);
}

TEST(VoucherCardSpec, JoiningAPair) {
    // Plan and code take opposite sides, which lets them share a row; the gap on code shows below
    // how a joined row gets its spacing.
    const VoucherCardSpec lr =
        VoucherCardSpec().withAlign(E::plan, A::left).withAlign(E::code, A::right).withGap(E::code, 1);
    // Stepping up joins when the pair can be joined and swaps otherwise, so the checks that follow
    // rest on this answer.
    ASSERT_TRUE(lr.canJoin(E::code));
    const VoucherCardSpec joined = lr.stepped(E::code, -1);
    EXPECT_TRUE(joined.isJoined(E::code));
    EXPECT_EQ(joined.order(), lr.order());
    // The shared row has gap 8 where rows with unset gaps have 4, so the gap set on code counts
    // for the pair.
    EXPECT_EQ(rows(joined.centreRows()),
              "VoucherCardRow(shopName, center, gap 4); VoucherCardRow(plan + code, left, gap 8)");
    EXPECT_TRUE(joined.centreSpansWidth());

    // The same move with both centred swaps them instead.
    const VoucherCardSpec swapped = VoucherCardSpec().stepped(E::code, -1);
    EXPECT_EQ(names(swapped.drawnCentre()), "shopName,code,plan");
    EXPECT_FALSE(swapped.isJoined(E::code));

    // A right-aligned element before a left one: the left one comes first in the row.
    const VoucherCardSpec rl =
        VoucherCardSpec().withAlign(E::plan, A::right).withAlign(E::code, A::left).withJoined(E::code, true);
    EXPECT_EQ(rl.centreRows().last().toString(), "VoucherCardRow(code + plan, left, gap 4)");

    // Up on a joined element splits the row and puts it above its partner.
    const VoucherCardSpec split = joined.stepped(E::code, -1);
    EXPECT_FALSE(split.isJoined(E::code));
    EXPECT_EQ(names(split.drawnCentre()), "shopName,code,plan");
    // Down on a joined element only splits the row.
    const VoucherCardSpec dropped = joined.stepped(E::code, 1);
    EXPECT_FALSE(dropped.isJoined(E::code));
    // The order equals the one before the join, since joining left it alone and splitting
    // downwards does too.
    EXPECT_EQ(dropped.order(), lr.order());
}

TEST(VoucherCardSpec, NoRowOfThree) {
    // shopName | plan joined; code may not join plan's row, nor may plan join when code is joined.
    VoucherCardSpec spec = VoucherCardSpec()
                               .withAlign(E::shopName, A::left)
                               .withAlign(E::plan, A::right)
                               .withAlign(E::code, A::left)
                               .withJoined(E::plan, true);
    EXPECT_FALSE(spec.canJoin(E::code)); // its previous neighbour is joined
    spec = VoucherCardSpec()
               .withAlign(E::shopName, A::left)
               .withAlign(E::plan, A::right)
               .withAlign(E::code, A::left)
               .withJoined(E::code, true);
    EXPECT_FALSE(spec.canJoin(E::plan)); // its next neighbour is joined
    // An element that is already joined still counts as joinable with its partner.
    EXPECT_TRUE(spec.canJoin(E::code));
    EXPECT_FALSE(spec.canJoin(E::date)); // footer elements never join
}

// The join mark is kept apart from the layout: centring code leaves the mark set, but the pair no
// longer has opposite sides, so shopName, plan and code each get a row.
TEST(VoucherCardSpec, BrokenJoinDrawsSeparateRows) {
    const VoucherCardSpec joined =
        VoucherCardSpec().withAlign(E::plan, A::left).withAlign(E::code, A::right).withJoined(E::code, true);
    const VoucherCardSpec broken = joined.withAlign(E::code, A::center);
    EXPECT_TRUE(broken.isJoined(E::code));
    EXPECT_EQ(broken.centreRows().size(), 3);
    EXPECT_EQ(broken.centreRows()[1].toString(), "VoucherCardRow(plan, left, gap 4)");
}

TEST(VoucherCardSpec, MovingIntoAndOutOfTheFooter) {
    struct Case {
        const char* what;
        VoucherCardSpec spec;
        A want;
    };
    // The side given to an arriving element depends on what the footer draws, not on what it
    // lists. An empty drawn footer gives right, a drawn date takes that and leaves left, and a
    // drawn comment as well leaves the centre.
    const Case cases[] = {
        {"comment and date fill left and right",
         VoucherCardSpec({.showComment = true, .showDate = true, .comment = QStringLiteral("Hi")}), A::center},
        {"comment not drawn leaves the left slot free", VoucherCardSpec({.showDate = true}), A::left},
        {"nothing drawn in the footer", VoucherCardSpec(), A::right},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.spec.canStep(E::code, 1)) << c.what;
        const VoucherCardSpec moved = c.spec.stepped(E::code, 1);
        EXPECT_TRUE(moved.inFooter(E::code)) << c.what;
        EXPECT_FALSE(moved.order().contains(E::code)) << c.what;
        EXPECT_EQ(moved.footer().last(), E::code) << c.what;
        EXPECT_EQ(moved.alignOf(E::code), c.want) << c.what;
    }

    // Three listed elements fill the footer even though none of them is drawn here, so the step is
    // refused and stepped() returns an equal spec.
    const VoucherCardSpec full({.footer = Elements{E::comment, E::date, E::description}});
    EXPECT_FALSE(full.canStep(E::code, 1));
    EXPECT_EQ(full.stepped(E::code, 1), full);

    // Up from the footer: the last centre row, centred.
    const VoucherCardSpec dated({.showDate = true});
    EXPECT_TRUE(dated.canStep(E::date, -1));
    EXPECT_FALSE(dated.canStep(E::date, 1));
    const VoucherCardSpec up = dated.stepped(E::date, -1);
    EXPECT_EQ(names(up.footer()), "comment");
    EXPECT_EQ(up.order().last(), E::date);
    EXPECT_EQ(up.alignOf(E::date), A::center);
    EXPECT_EQ(up.centreRows().last().toString(), "VoucherCardRow(date, center, gap 4)");
    EXPECT_EQ(dated.stepped(E::date, 1), dated);
}

TEST(VoucherCardSpec, StepTests) {
    const VoucherCardSpec spec;
    EXPECT_FALSE(spec.canStep(E::shopName, -1)); // first drawn centre element
    EXPECT_TRUE(spec.canStep(E::shopName, 1));
    EXPECT_FALSE(spec.canStep(E::qr, -1)); // not drawn
    EXPECT_FALSE(spec.canStep(E::plan, 0));
    EXPECT_EQ(spec.stepped(E::qr, 1), spec);
    // Elements between two drawn ones that are not drawn keep their place.
    const VoucherCardSpec swapped = spec.stepped(E::shopName, 1);
    // Shop name and plan trade places around qr, which stays at the third position.
    EXPECT_EQ(names(swapped.order()), "logo,plan,qr,shopName,code,description");
}

TEST(VoucherCardSpec, SwapDropsNeighbouringJoins) {
    // shopName(left)|plan(right) joined, code below: moving code up swaps it with plan and breaks the pair.
    const VoucherCardSpec spec =
        VoucherCardSpec().withAlign(E::shopName, A::left).withAlign(E::plan, A::right).withJoined(E::plan, true);
    ASSERT_EQ(spec.centreRows().size(), 2);
    const VoucherCardSpec moved = spec.stepped(E::code, -1);
    EXPECT_EQ(names(moved.drawnCentre()), "shopName,code,plan");
    // The mark itself is removed by the swap, unlike in BrokenJoinDrawsSeparateRows, where it
    // stays set.
    EXPECT_TRUE(moved.joined().isEmpty());
}

TEST(VoucherCardSpec, FooterSlots) {
    struct Case {
        const char* what;
        QMap<E, A> aligns;
        VoucherFooterSlots want;
    };
    // The first listed element gets the side it asks for and the later ones fill what is left:
    // right-aligned elements come out in reverse, while centred ones put plan in the middle, code
    // before it and qr after it.
    const Elements footer{E::plan, E::code, E::qr};
    const Case cases[] = {
        {"three right-aligned",
         {{E::plan, A::right}, {E::code, A::right}, {E::qr, A::right}},
         {E::qr, E::code, E::plan}},
        {"three left-aligned", {{E::plan, A::left}, {E::code, A::left}, {E::qr, A::left}}, {E::plan, E::code, E::qr}},
        {"three centred", {}, {E::code, E::plan, E::qr}},
    };
    for (const Case& c : cases) {
        // qr is not drawn by default, so it is switched on to have three drawn elements competing
        // for the slots.
        const VoucherCardSpec spec({.showQr = true, .footer = footer, .aligns = c.aligns});
        EXPECT_EQ(spec.footerSlots(), c.want) << c.what;
    }
}

TEST(VoucherCardSpec, EqualityAndHash) {
    const VoucherCardSpec a({.aligns = {{E::plan, A::left}, {E::code, A::right}},
                             .gaps = {{E::qr, 1}, {E::plan, 2}},
                             .joined = {E::code, E::plan}});
    // The same content is inserted in another order, because neither equality nor the hash may
    // depend on how the maps and the set were filled.
    QMap<E, A> aligns;
    aligns.insert(E::code, A::right);
    aligns.insert(E::plan, A::left);
    QSet<E> joined;
    joined.insert(E::plan);
    joined.insert(E::code);
    const VoucherCardSpec b({.aligns = aligns, .gaps = {{E::plan, 2}, {E::qr, 1}}, .joined = joined});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, a.copyWith({.logoScale = 1.5}));
    EXPECT_NE(a, a.copyWith({.borderStyle = B::bold}));
    EXPECT_NE(a, a.withJoined(E::qr, true));
    EXPECT_EQ(VoucherCardSpec().copyWith({}), VoucherCardSpec());
}

} // namespace qm::voucher_card_spec_test
