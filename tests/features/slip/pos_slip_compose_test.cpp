/*
 * Checks how a slip spec turns voucher texts into printed lines, and how texts that the printer
 * cannot show are found and replaced. Many tests change a few fields of a default spec, compose
 * one fixed voucher and compare the lines or their text form. Others call the helpers for joins,
 * serials, separators, wrapping and printable text directly. The expected values rest on a 58 mm
 * row of 32 columns, where size 2 halves the number of characters that fit and a box takes one
 * character at each side.
 */
#include "features/slip/api/pos_slip_spec.h"
#include "features/vouchers/api/voucher_card_spec.h"
#include "features/vouchers/api/voucher_printable_text.h"

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace {

// The text form holds kind, text, element, size, weight, alignment and any shared half, so one
// comparison covers the whole line and a mismatch can be read in the test output.
QStringList lineForms(const QList<PosSlipLine>& lines) {
    QStringList out;
    for (const auto& l : lines) out << l.toString();
    return out;
}

// The voucher texts are fixed, so results differ by the spec and the serial numbers alone. The
// code has six characters, a length that the width sums in the tests below depend on.
QList<PosSlipLine> cafeLines(const PosSlipSpec& s, std::optional<int> serial = std::nullopt,
                             std::optional<int> total = std::nullopt) {
    return s.compose(QStringLiteral("K7M2PQ"), QStringLiteral("05/03/26"), QStringLiteral("1 Day"),
                     QStringLiteral("Cafe Net"), serial, total);
}

// A full row at size 1 on 58 mm paper.
const QString kLineDashes(32, QLatin1Char('-'));

} // namespace

// One voucher goes through the three formats, then through a box and a shared line. Classic puts
// "Code: " before the code, compact puts plan and code into one text, and the default custom
// format prints the code bare.
TEST(PosSlipComposeTest, WorkedExamplesOn58mm) {
    EXPECT_EQ(lineForms(cafeLines(spec([](auto& f) { f.format = PosSlipFormat::classic; }))),
              (QStringList{R"(PosSlipLine(text, "Cafe Net", shopName, x1, bold))",
                           R"(PosSlipLine(text, "Plan: 1 Day", plan, x1))",
                           R"(PosSlipLine(text, "Code: K7M2PQ", code, x2, bold))",
                           QStringLiteral("PosSlipLine(separator, \"%1\", null, x1)").arg(kLineDashes)}));
    EXPECT_EQ(lineForms(cafeLines(spec([](auto& f) { f.format = PosSlipFormat::compact; }))),
              (QStringList{R"(PosSlipLine(text, "1 Day : K7M2PQ", code, x2, bold))",
                           QStringLiteral("PosSlipLine(separator, \"%1\", null, x1)").arg(QString(37, '-'))}));
    EXPECT_EQ(
        lineForms(cafeLines(PosSlipSpec())),
        (QStringList{R"(PosSlipLine(text, "Cafe Net", shopName, x1, bold))",
                     R"(PosSlipLine(text, "Plan: 1 Day", plan, x1))", R"(PosSlipLine(text, "K7M2PQ", code, x2, bold))",
                     QStringLiteral("PosSlipLine(separator, \"%1\", null, x1)").arg(kLineDashes)}));
    // Two corners and 30 dashes fill the 32 columns. Texts inside are centred with spaces: "Cafe
    // Net" has 8 characters and gets 11 on both sides, while "Plan: 1 Day" leaves 19, so the odd
    // one goes to the right (9 and 10). At size 2 a row holds 16 characters, which leaves 14
    // between the edges, and the six of the code get 4 spaces on both sides.
    const QString rule = QStringLiteral("+") + QString(30, '-') + QStringLiteral("+");
    EXPECT_EQ(lineForms(cafeLines(spec([](auto& f) { f.frame = PosSlipFrame::box; }))),
              (QStringList{QStringLiteral("PosSlipLine(rule, \"%1\", null, x1)").arg(rule),
                           R"(PosSlipLine(text, "|           Cafe Net           |", shopName, x1, bold))",
                           R"(PosSlipLine(text, "|         Plan: 1 Day          |", plan, x1))",
                           R"(PosSlipLine(text, "|    K7M2PQ    |", code, x2, bold))",
                           QStringLiteral("PosSlipLine(rule, \"%1\", null, x1)").arg(rule),
                           QStringLiteral("PosSlipLine(separator, \"%1\", null, x1)").arg(kLineDashes)}));
    // The joined element moves up onto the line of the element before it, which works only when
    // the two are aligned to opposite sides. The texts fit: the plan takes 11 columns and the code
    // 6 * 2 = 12 of the 32.
    const PosSlipSpec pair = spec([](auto& f) {
        f.joined = {E::code};
        f.aligns = {{E::plan, PosSlipAlign::left}, {E::code, PosSlipAlign::right}};
    });
    EXPECT_EQ(
        lineForms(cafeLines(pair)),
        (QStringList{R"(PosSlipLine(text, "Cafe Net", shopName, x1, bold))",
                     R"(PosSlipLine(text, "Plan: 1 Day", plan, x1, left + PosSlipShare("K7M2PQ", code, x2, bold, /5)))",
                     QStringLiteral("PosSlipLine(separator, \"%1\", null, x1)").arg(kLineDashes)}));
}

TEST(PosSlipComposeTest, ClassicIgnoresTheCustomSettings) {
    const PosSlipSpec s = spec([](auto& f) {
        f.format = PosSlipFormat::classic;
        f.showShopName = false;
        f.showPlanPrefix = false;
        f.shopNameOverride = QStringLiteral("Other");
        f.showSerial = true;
        f.frame = PosSlipFrame::box;
    });
    const auto lines = cafeLines(s, 3, 10);
    // The four lines are shop name, plan, code and separator. There is no serial line in spite of
    // showSerial and serial 3 of 10, there are no box rules, and the shop name is the argument,
    // not the override.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].text, QStringLiteral("Cafe Net"));
    EXPECT_EQ(lines[1].text, QStringLiteral("Plan: 1 Day"));
    EXPECT_EQ(lines[2].text, QStringLiteral("Code: K7M2PQ"));
}

TEST(PosSlipComposeTest, JoinsThatCannotBeHonoured) {
    // Built once from the default spec and passed to all cases, so a case changes the conditions
    // for a join but never the texts.
    const PosSlipSpec::Texts texts =
        PosSlipSpec().textsFor(QStringLiteral("K7M2PQ"), QString(), QStringLiteral("1 Day"), std::nullopt, std::nullopt,
                               QStringLiteral("Cafe Net"));
    // Puts neighbouring elements on opposite sides, as a join needs. A case that uses this and is
    // still refused is refused for another reason.
    auto leftRight = [](auto& f) {
        f.aligns = {{E::shopName, PosSlipAlign::left}, {E::plan, PosSlipAlign::right}, {E::code, PosSlipAlign::left}};
    };
    const struct {
        const char* what;
        std::function<void(PosSlipSpec::Fields&)> change;
        E element;
        // Empty means that the join is refused and the element keeps a line of its own.
        std::optional<int> split;
    } cases[] = {
        {"plan to shop name",
         [&](auto& f) {
             leftRight(f);
             f.joined = {E::plan};
         },
         E::plan, 4},
        {"same alignment", [](auto& f) { f.joined = {E::code}; }, E::code, std::nullopt},
        {"a chain of three",
         [&](auto& f) {
             leftRight(f);
             // Plan and code both ask to move up, which would put three elements on one line.
             // Neither join is honoured, not even the one that works alone in the first case.
             f.joined = {E::plan, E::code};
         },
         E::plan, std::nullopt},
        {"the chain's end",
         [&](auto& f) {
             leftRight(f);
             f.joined = {E::plan, E::code};
         },
         E::code, std::nullopt},
        {"two per row",
         [&](auto& f) {
             leftRight(f);
             f.joined = {E::plan};
             // The same join as in the first case, refused because two slips share the row.
             f.perRow = 2;
         },
         E::plan, std::nullopt},
        {"right after the qr",
         [](auto& f) {
             f.showQr = true;
             // The element before the plan is now the QR code, and a text cannot share its line,
             // opposite sides or not.
             f.joined = {E::plan};
             f.aligns = {{E::qr, PosSlipAlign::left}, {E::plan, PosSlipAlign::right}};
         },
         E::plan, std::nullopt},
        {"too long at size 4",
         [&](auto& f) {
             leftRight(f);
             f.joined = {E::plan};
             // At size 4 the 8 characters of "Cafe Net" take 8 * 4 = 32 columns, the whole row, so
             // nothing is left for the plan.
             f.shopSize = 4;
         },
         E::plan, std::nullopt},
        {"boxed frame adds an edge",
         [&](auto& f) {
             leftRight(f);
             f.joined = {E::plan};
             // The two edges cost columns, but both texts still fit and the split stays at the 4
             // of the unboxed case.
             f.frame = PosSlipFrame::box;
         },
         E::plan, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(spec(c.change).joinSplit(c.element, texts), c.split) << c.what;
    EXPECT_EQ(PosSlipSpec().joinSplit(E::qr, texts), std::nullopt);
}

TEST(PosSlipComposeTest, AJoinThatDoesNotFitPrintsTwoLinesWithTheirOwnGaps) {
    const PosSlipSpec s = spec([](auto& f) {
        f.joined = {E::code};
        f.aligns = {{E::plan, PosSlipAlign::left}, {E::code, PosSlipAlign::right}};
        // At size 4 the code takes 6 * 4 = 24 columns, and with 11 for the plan that makes 35 of
        // 32, so the join is dropped.
        f.codeSize = 4;
        f.gaps = {{E::plan, 1}, {E::code, 2}};
        f.separator = PosSeparatorStyle::none;
    });
    const auto lines = cafeLines(s);
    // Shop name, plan, its one blank, code, its two blanks. The separator style none adds no line,
    // so the gap of the code comes last.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[1].text, QStringLiteral("Plan: 1 Day"));
    EXPECT_EQ(lines[1].align, PosSlipAlign::left);
    EXPECT_EQ(lines[2], PosSlipLine::blank());
    EXPECT_EQ(lines[3].text, QStringLiteral("K7M2PQ"));
    EXPECT_EQ(lines[3].align, PosSlipAlign::right);
    EXPECT_EQ(lines[4], PosSlipLine::blank());
    EXPECT_EQ(lines[5], PosSlipLine::blank());
}

TEST(PosSlipComposeTest, SharedLinesTakeTheLargerGapAndTheirOrderByAlignment) {
    // The code comes first but is aligned left, so it holds the left column.
    const PosSlipSpec s = spec([](auto& f) {
        f.order = {E::code, E::plan};
        f.joined = {E::plan};
        f.aligns = {{E::code, PosSlipAlign::left}, {E::plan, PosSlipAlign::right}};
        // Gaps on a shared line do not add up: the larger of 1 and 2 counts, which gives two gap
        // lines and not three.
        f.gaps = {{E::code, 1}, {E::plan, 2}};
        f.showShopName = false;
        f.frame = PosSlipFrame::box;
        f.separator = PosSeparatorStyle::blank;
    });
    const auto lines = cafeLines(s);
    // Top rule, shared line, two gap lines, bottom rule and the blank separator.
    ASSERT_EQ(lines.size(), 6);
    // The halves carry one box edge each: the left text begins with it and the right text ends
    // with it.
    EXPECT_EQ(lines[1].toString(),
              R"(PosSlipLine(text, "|K7M2PQ", code, x2, bold, left + PosSlipShare("Plan: 1 Day|", plan, x1, /6)))");
    // A gap between the rules keeps its side edges, so the box has no holes.
    const QString gap = QStringLiteral("|") + QString(30, ' ') + QStringLiteral("|");
    EXPECT_EQ(lines[2].text, gap);
    EXPECT_EQ(lines[3].text, gap);
    EXPECT_EQ(lines[4].kind, PosLineKind::rule);
    EXPECT_EQ(lines[5], PosSlipLine::blank());
}

TEST(PosSlipComposeTest, BoxedTextsWrapAndQrGapsStayPlain) {
    const PosSlipSpec s = spec([](auto& f) {
        f.frame = PosSlipFrame::box;
        f.showQr = true;
        f.gaps = {{E::qr, 1}};
        f.showPlanPrefix = false;
        f.aligns = {{E::plan, PosSlipAlign::right}};
        f.showDescription = true;
        f.description = QStringLiteral("x");
    });
    const auto lines =
        s.compose(QStringLiteral("K7"), QString(), QString(), QStringLiteral("A long shop name over one lines"));
    // rule, shop (2 lines), qr, blank, plan (empty), code, description, rule, separator
    QStringList texts;
    for (const auto& l : lines) texts << l.text;
    // The slice skips the top rule and stops after the code. The shop name has 31 characters for
    // the 30 inside the box, so it is cut after the 30th, inside a word, and the lone "s" is
    // centred with 14 and 15 spaces. The QR line holds the bare code and its gap has no edges,
    // while the empty plan still prints a boxed row of spaces.
    EXPECT_EQ(texts.mid(1, 6), (QStringList{QStringLiteral("|A long shop name over one line|"),
                                            QStringLiteral("|              s               |"), QStringLiteral("K7"),
                                            QString(), QStringLiteral("|") + QString(30, ' ') + QStringLiteral("|"),
                                            QStringLiteral("|      K7      |")}));
    EXPECT_EQ(lines[3].kind, PosLineKind::qr);
    EXPECT_EQ(lines[4], PosSlipLine::blank());
    EXPECT_EQ(lines[5].element, E::plan);
}

TEST(PosSlipComposeTest, SerialLines) {
    const PosSlipSpec s = spec([](auto& f) {
        f.showSerial = true;
        f.serialOfTotal = true;
    });
    // The number is padded to the digits of the total: 150 gives 007 and 20 gives 07. With no
    // total, or a total of 0, it is padded to three digits and nothing follows it.
    const struct {
        std::optional<int> total;
        bool padded;
        const char* text;
    } cases[] = {{150, true, "#007/150"},
                 {std::nullopt, true, "#007"},
                 {20, true, "#07/20"},
                 {150, false, "#7/150"},
                 {0, true, "#007"}};
    for (const auto& c : cases) {
        const PosSlipSpec t = s.copyWith([&](auto& f) { f.serialPadded = c.padded; });
        EXPECT_EQ(t.serialTextFor(7, c.total), QString::fromUtf8(c.text));
    }
    // The total still sets the padding, two digits for 20, although it is no longer printed.
    EXPECT_EQ(s.copyWith([](auto& f) { f.serialOfTotal = false; }).serialTextFor(7, 20), QStringLiteral("#07"));

    // Two codes come with a single serial number. The first slip gets 005, and the second has no
    // serial line, so it begins with the shop name.
    const auto all = s.composeAll({QStringLiteral("A1"), QStringLiteral("B2")}, QString(), QStringLiteral("1 Day"), 150,
                                  {5}, QStringLiteral("Cafe"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0][0].toString(), R"(PosSlipLine(text, "#005/150", serial, x1, right))");
    EXPECT_EQ(all[1][0].element, E::shopName);
}

TEST(PosSlipComposeTest, SeparatorRowsAndFrameRules) {
    // At 32 columns the scissors mark sits in the middle with 15 dashes on both sides; at 1 its
    // two characters have no room and a dash is left. Spaced dots at width 7 begin and end with a
    // dot. Width 0 gives an empty row, as does the blank style at any width tried here.
    const struct {
        PosSeparatorStyle style;
        int width;
        const char* row;
    } rows[] = {
        {PosSeparatorStyle::scissors, 32, "---------------8<---------------"},
        {PosSeparatorStyle::scissors, 1, "-"},
        {PosSeparatorStyle::spacedDots, 7, ". . . ."},
        {PosSeparatorStyle::equals, 3, "==="},
        {PosSeparatorStyle::dashes, 0, ""},
        {PosSeparatorStyle::blank, 10, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(PosSeparatorStyles::rowFor(r.style, r.width), QString::fromUtf8(r.row));
    // The corners come first: width 1 has room for a single one, and width 4 puts two dashes
    // between two of them.
    EXPECT_EQ(PosSlipFrames::ruleFor(PosSlipFrame::box, 1), QStringLiteral("+"));
    EXPECT_EQ(PosSlipFrames::ruleFor(PosSlipFrame::box, 4), QStringLiteral("+--+"));
    EXPECT_EQ(PosSlipFrames::ruleFor(PosSlipFrame::lines, 3), QStringLiteral("==="));
    EXPECT_EQ(PosSlipFrames::ruleFor(PosSlipFrame::none, 3), QString());

    // The style blank prints an empty line while none prints nothing, so with none the code is the
    // last line.
    EXPECT_EQ(cafeLines(spec([](auto& f) { f.separator = PosSeparatorStyle::blank; })).last(), PosSlipLine::blank());
    EXPECT_EQ(cafeLines(spec([](auto& f) { f.separator = PosSeparatorStyle::none; })).last().element, E::code);
}

TEST(PosSlipComposeTest, OverflowAndWrap) {
    const PosSlipSpec s;
    // At size 2 a line holds 16 characters, and the text is cut at that count, so 20 become 16 and
    // 4.
    EXPECT_EQ(s.wrap(QString(20, 'a'), 2), (QStringList{QString(16, 'a'), QString(4, 'a')}));
    EXPECT_EQ(s.wrap(QStringLiteral("short"), 2), QStringList{QStringLiteral("short")});
    // Sixteen characters are the most that fit at size 2. A box takes two of them for its edges,
    // so 15 already overflow there.
    EXPECT_TRUE(s.overflows(QString(17, 'a'), 2));
    EXPECT_FALSE(s.overflows(QString(16, 'a'), 2));
    EXPECT_TRUE(spec([](auto& f) { f.frame = PosSlipFrame::box; }).overflows(QString(15, 'a'), 2));
}

TEST(PosSlipComposeTest, PrintableReplacesWhatThePrinterCannotPrint) {
    // Replacement goes by code point and not by QString unit: the emoji is a pair of two units but
    // becomes one "?", and half a pair on its own becomes one too. Myanmar vowel and consonant
    // signs count separately, so four code points give four marks. U+0085 is a control character
    // and is replaced, while U+00A0 passes.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("Caf\u00E9"), QStringLiteral("Caf\u00E9")},
        {QStringLiteral("5\u20AC"), QStringLiteral("5?")},
        {QStringLiteral("a\U0001F600b"), QStringLiteral("a?b")},
        {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("?x")},
        {QStringLiteral("\u1019\u103C\u1014\u103A"), QStringLiteral("????")},
        // Control characters never reach the printer as commands.
        {QStringLiteral("a\x1B@b\nc\x7F\u0085\u00A0"), QStringLiteral("a?@b?c??\u00A0")},
    };
    for (const auto& c : cases) EXPECT_EQ(PosSlipSpec::printable(c.in), c.out) << c.in.toStdString();
    // Here the question is whether a card has a glyph for the text. The escape character is not
    // reported, although printable() above replaces it, but half a surrogate pair is.
    EXPECT_FALSE(VoucherPrintableText::hasUnprintable(QStringLiteral("Caf\u00E9\x1B")));
    EXPECT_TRUE(VoucherPrintableText::hasUnprintable(QString(QChar(0xDC00))));

    // The card's fields: only drawn ones count, in their fixed order. The cards
    // print Myanmar and the euro sign; an unassigned code point has no glyph.
    const QString myanmar = QStringLiteral("\u1019\u103C\u1014\u103A");
    const QString noGlyph = QStringLiteral("a\u0378");
    VoucherCardSpec::Fields all;
    all.showDescription = true;
    all.showComment = true;
    all.description = QStringLiteral("Wi-Fi \u0378");
    all.comment = noGlyph;
    using E = VoucherCardElement;
    struct CardCase {
        VoucherCardSpec card;
        QString plan, shop;
        QList<E> want;
    };
    // The comment keeps its unprintable text and is merely hidden, so it must not be reported.
    VoucherCardSpec::Fields noComment = all;
    noComment.showComment = false;
    VoucherCardSpec::Fields plainTexts = all;
    plainTexts.description = QStringLiteral("Caf\u00E9");
    plainTexts.comment = QStringLiteral("ok");
    const CardCase cardCases[] = {
        {VoucherCardSpec(all), noGlyph, noGlyph, {E::shopName, E::plan, E::description, E::comment}},
        {VoucherCardSpec(noComment), QStringLiteral("Day"), QStringLiteral("Shop"), {E::description}},
        {VoucherCardSpec(plainTexts), QStringLiteral("Day"), QStringLiteral("Shop"), {}},
        {VoucherCardSpec(plainTexts), myanmar, myanmar + QStringLiteral(" 5\u20AC"), {}},
    };
    // The result begins with the shop name although the plan is the first argument. The last case
    // passes Myanmar and the euro sign, which the slip printer would get as "?" but a card can
    // show.
    for (const auto& c : cardCases) EXPECT_EQ(VoucherPrintableText::unprintableFields(c.plan, c.shop, c.card), c.want);

    // A code with a control character is marked substituted.
    const auto lines =
        PosSlipSpec().compose(QStringLiteral("K7\x1B"), QString(), QStringLiteral("1"), QStringLiteral("S"));
    // Index 2 is the code, after the shop name and the plan.
    EXPECT_EQ(lines[2].text, QStringLiteral("K7?"));
    EXPECT_TRUE(lines[2].substituted);
    // Typographic marks become plain ones: the curly apostrophe and the acute accent turn into ',
    // the closing guillemet into ", and the bullet into a full stop.
    EXPECT_EQ(PosSlipSpec::asGeneratorSends(QStringLiteral("it\u2019s \u00B4\u00BB\u2022")),
              QStringLiteral("it's '\"."));
}

TEST(PosSlipComposeTest, PictureOrTextByTheTexts) {
    const QString myanmar = QStringLiteral("\u1019\u103C\u1014\u103A\u1019\u102C");
    const struct {
        const char* what;
        std::function<void(PosSlipSpec::Fields&)> change;
        QString plan;
        QString shop;
        QList<E> lines;
        bool picture;
    } cases[] = {
        {"myanmar shop name", [](auto&) {}, QStringLiteral("1 Day"), myanmar, {E::shopName}, true},
        {"shop name hidden", [](auto& f) { f.showShopName = false; }, QStringLiteral("1 Day"), myanmar, {}, false},
        {"override examined",
         [](auto& f) { f.shopNameOverride = QStringLiteral(" Net "); },
         QStringLiteral("1"),
         myanmar,
         {},
         false},
        {"hidden description",
         [&](auto& f) { f.description = myanmar; },
         QStringLiteral("1"),
         QStringLiteral("S"),
         {},
         false},
        {"shown description",
         [&](auto& f) {
             f.description = myanmar;
             // The same text as in the case before; showing it is what makes it count.
             f.showDescription = true;
         },
         QStringLiteral("1"),
         QStringLiteral("S"),
         {E::description},
         true},
        {"serial prefix",
         [](auto& f) {
             f.showSerial = true;
             // The prefix alone makes the serial line unprintable. The result lists the plan
             // before the serial, although the serial line is printed first, so it does not follow
             // the order on paper.
             f.serialPrefix = QStringLiteral("\u2116");
         },
         myanmar,
         QStringLiteral("S"),
         {E::plan, E::serial},
         true},
        {"classic",
         [](auto& f) { f.format = PosSlipFormat::classic; },
         QStringLiteral("1"),
         myanmar,
         {E::shopName},
         false},
    };
    for (const auto& c : cases) {
        const PosSlipSpec s = spec(c.change);
        // What is examined is the text that would be printed: an override takes the place of the
        // Myanmar shop name, and hidden elements are passed over.
        EXPECT_EQ(s.unprintableLines(c.plan, c.shop), c.lines) << c.what;
        // A custom slip turns into a picture as soon as one shown line is unprintable. Classic
        // reports the line as well but stays text.
        EXPECT_EQ(s.printsAsPictureFor(c.plan, c.shop), c.picture) << c.what;
    }
    const auto classic = spec([](auto& f) {
                             f.format = PosSlipFormat::classic;
                         }).compose(QStringLiteral("K7"), QString(), QStringLiteral("1"), myanmar);
    // As classic stays text, the six code points of the shop name come out as six question marks
    // and the line is marked as substituted.
    EXPECT_EQ(classic[0].text, QStringLiteral("??????"));
    EXPECT_TRUE(classic[0].substituted);
}
