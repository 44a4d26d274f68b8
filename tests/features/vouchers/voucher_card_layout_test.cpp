/*
 * Checks the draw operations that VoucherCardLayout returns for one voucher cell. Each test builds
 * a VoucherCardSpec, sends it through layoutOf with a shared cell size, and reads the kinds,
 * rectangles, font sizes and flags of the resulting ops. Ops are taken by index where row order is
 * part of the expectation, and by text prefix through textOp elsewhere. One test also paints an
 * op, to see the text that is really drawn after cutting. The locale is process-wide state, so the
 * test that switches it must put it back.
 */
#include "features/vouchers/api/voucher_sheet_geometry.h"
#include "features/vouchers/service/voucher_card_layout.h"
#include "l10n/app_localizations.h"
#include "tests/support/myanmar_text.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace qm::voucher_card_layout_test {

using E = VoucherCardElement;
using A = VoucherCardAlign;

// Expected edges are derived from this cell and follow it if the grid changes, but the literal
// font sizes 8, 7 and 9 hold only while the default rows fit without being shrunk.
const SheetSize kCell = VoucherSheetGeometry::cellSize(4, QStringLiteral("A4"), 11);
// Day 7 and month 3 differ, so the expected footer text "07/03/26" also proves that the day comes
// first.
const CardFace kFace{QStringLiteral("QM12345"), QStringLiteral("1 Day"), QStringLiteral("Golden Net"),
                     QDate(2026, 3, 7)};

// A logo row needs both hasLogo and an image, so a test that wants one passes the two together.
QList<CardOp> layoutOf(const VoucherCardSpec& spec, CardTarget target = CardTarget::pdf, const CardFace& face = kFace,
                       bool hasLogo = false, const QImage& logo = {}) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
    // cannot be used in a function that returns a list.
    EXPECT_TRUE(CardFonts::ensureLoaded());
    return VoucherCardLayout(spec, kCell.width, kCell.height, hasLogo, false, target).layout(face, logo, QImage());
}

// Returns the first text op with the given prefix, or null when there is none. The pointer refers
// into the caller's list, so that list has to stay alive and unmodified while it is used.
const CardOp* textOp(const QList<CardOp>& ops, const QString& startsWith) {
    for (const CardOp& op : ops)
        if (op.kind == CardOp::Kind::text && op.text.startsWith(startsWith)) return &op;
    return nullptr;
}

TEST(VoucherCardLayout, DefaultCardIsACentredColumn) {
    const auto ops = layoutOf(VoucherCardSpec());
    // A wrong count ends the test here, before the indexing below could run past the list.
    ASSERT_EQ(ops.size(), 3);
    EXPECT_EQ(ops[0].text, "Golden Net");
    EXPECT_EQ(ops[1].text, "Plan: 1 Day");
    EXPECT_EQ(ops[2].text, "QM12345");
    EXPECT_TRUE(ops[2].bold);
    EXPECT_DOUBLE_EQ(ops[0].fontSize, 8);
    EXPECT_DOUBLE_EQ(ops[1].fontSize, 7);
    EXPECT_DOUBLE_EQ(ops[2].fontSize, 9);
    for (const CardOp& op : ops) EXPECT_NEAR(op.rect.center().x(), kCell.width / 2, 0.01) << op.text.toStdString();
    // Rows follow each other with a 4 point gap, the block centred vertically.
    EXPECT_NEAR(ops[1].rect.top() - ops[0].rect.bottom(), 4, 0.01);
    EXPECT_NEAR(ops[2].rect.top() - ops[1].rect.bottom(), 4, 0.01);
    // Takes the 4.5 inset off both ends: the space above the first row must equal the space below
    // the last.
    EXPECT_NEAR(ops[0].rect.top() - 4.5, kCell.height - 4.5 - ops[2].rect.bottom(), 0.01);
}

// The card's own texts have no Myanmar form and its font sets no Myanmar letters:
// on a Myanmar screen it prints "Plan: " and a new shop's name as stored, both
// printable, where a Myanmar shop name would show struck through on the preview.
TEST(VoucherCardLayout, OnAMyanmarScreenTheCardPrintsItsTextsAsStored) {
    // The destructor restores English even when a failed ASSERT leaves the test early; otherwise
    // later tests would run with the Myanmar locale.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    const CardFace face{QStringLiteral("QM12345"), QStringLiteral("1 Day"), QStringLiteral("New Shop 7"),
                        QDate(2026, 3, 7)};
    for (const CardTarget target : {CardTarget::pdf, CardTarget::preview}) {
        const auto ops = layoutOf(VoucherCardSpec(), target, face);
        ASSERT_EQ(ops.size(), 3);
        EXPECT_EQ(ops[0].text, "New Shop 7");
        EXPECT_EQ(ops[1].text, "Plan: 1 Day");
        for (const CardOp& op : ops) EXPECT_FALSE(op.strike) << op.text.toStdString();
    }
}

TEST(VoucherCardLayout, LogoWithoutBytesTakesNoRow) {
    // The spec asks for a logo but hasLogo stays false, so the shop name must still be the first
    // row.
    const auto ops = layoutOf(VoucherCardSpec({.showLogo = true}));
    ASSERT_EQ(ops.size(), 3);
    EXPECT_EQ(ops[0].text, "Golden Net");
    QImage logo(200, 100, QImage::Format_RGB32);
    logo.fill(Qt::red);
    const auto withLogo =
        layoutOf(VoucherCardSpec({.showLogo = true, .logoScale = 1.5}), CardTarget::pdf, kFace, true, logo);
    ASSERT_EQ(withLogo.size(), 4);
    EXPECT_EQ(withLogo[0].kind, CardOp::Kind::image);
    // 16 x 1.5 high, its proportions kept, shrunk with the whole block.
    const double blockScale = withLogo[3].fontSize / 9;
    EXPECT_LT(blockScale, 1);
    EXPECT_NEAR(withLogo[0].rect.height(), 24 * blockScale, 0.01);
    EXPECT_NEAR(withLogo[0].rect.width(), 48 * blockScale, 0.01);
}

TEST(VoucherCardLayout, LongTextsShrinkTheBlockAndCommentsAreCut) {
    // 160 letters without a space offer no word break, so the text can only fit by being scaled or
    // cut.
    const QString longText(160, QLatin1Char('W'));
    const auto shrunk = layoutOf(VoucherCardSpec({.showDescription = true, .description = longText}));
    const CardOp* code = textOp(shrunk, QStringLiteral("QM"));
    ASSERT_TRUE(code);
    EXPECT_LT(code->fontSize, 9);
    for (const CardOp& op : shrunk) {
        EXPECT_GE(op.rect.left(), 4.5 - 0.01);
        EXPECT_LE(op.rect.right(), kCell.width - 4.5 + 0.01);
    }

    const VoucherCardSpec comment({.showComment = true, .showDate = true, .comment = longText});
    for (CardTarget target : {CardTarget::pdf, CardTarget::preview}) {
        const auto ops = layoutOf(comment, target);
        const CardOp* c = textOp(ops, QStringLiteral("WWW"));
        ASSERT_TRUE(c);
        EXPECT_DOUBLE_EQ(c->fontSize, 7); // cut, not scaled
        EXPECT_EQ(c->overflow, target == CardTarget::pdf ? CardOp::Overflow::clip : CardOp::Overflow::ellipsis);
        const CardOp* date = textOp(ops, QStringLiteral("07/03/26"));
        ASSERT_TRUE(date);
        // The comment and the date share the footer line: the date holds the right edge and the
        // comment must end where the date begins.
        EXPECT_LE(c->rect.right(), date->rect.left() + 0.01);
        EXPECT_NEAR(date->rect.right(), kCell.width - 4.5, 0.01);
        EXPECT_NEAR(date->rect.bottom(), c->rect.bottom(), 0.01);
        EXPECT_NEAR(date->rect.bottom(), kCell.height - 4.5, 0.01);
    }
    // The centre block stays above the footer line.
    const auto ops = layoutOf(comment);
    EXPECT_LE(textOp(ops, QStringLiteral("QM"))->rect.bottom(), textOp(ops, QStringLiteral("07/"))->rect.top() + 0.01);
}

// A Myanmar comment too long for the card's preview is cut between syllables.
TEST(VoucherCardLayout, APreviewCutsAMyanmarCommentBetweenSyllables) {
    // The plans' "Limit by total uptime", three times.
    const QString run = QString::fromUtf8("စုစုပေါင်းအသုံးပြုသောအချိန်ဖြင့်ဖြတ်မည်");
    const QString comment = run + run + run;
    const auto ops =
        layoutOf(VoucherCardSpec({.showComment = true, .showDate = true, .comment = comment}), CardTarget::preview);
    // Four UTF-16 units of the run are enough to tell the comment from the other texts on the
    // card.
    const CardOp* c = textOp(ops, run.left(4));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->overflow, CardOp::Overflow::ellipsis);
    // At the card's width and narrower ones.
    for (double width = c->rect.width(); width > 10; width -= 3) {
        SCOPED_TRACE(width);
        CardOp op = *c;
        op.rect.setWidth(width);
        test::TextRecordingDevice device;
        {
            // The inner scope ends the painter before the recorded texts are read.
            QPainter p(&device);
            paintCardOps(p, QPointF(0, 0), QList<CardOp>{op}, CardTarget::preview);
        }
        // The text may reach the device in several pieces, so they are joined before the check.
        const QString shown = device.texts().join(QString());
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        // Removes the ellipsis, which the ASSERT above has confirmed to be the last character. As
        // what remains is a prefix of the comment, its length is also the index of the first
        // dropped character, and that one must begin a syllable.
        const QString kept = shown.chopped(1);
        EXPECT_TRUE(comment.startsWith(kept));
        EXPECT_TRUE(test::myanmarSyllableStart(comment, static_cast<int>(kept.size()))) << shown.toStdString();
    }
}

TEST(VoucherCardLayout, JoinedPairSitsAtTheEdges) {
    // Joining the code puts it on the plan's row. The code comes after the plan by default, yet
    // its left alignment must win and place it at the left edge.
    const VoucherCardSpec spec = VoucherCardSpec({.borderStyle = VoucherBorderStyle::doubleLine})
                                     .withAlign(E::plan, A::right)
                                     .withAlign(E::code, A::left)
                                     .withJoined(E::code, true);
    const auto ops = layoutOf(spec);
    const CardOp* plan = textOp(ops, QStringLiteral("Plan: "));
    const CardOp* code = textOp(ops, QStringLiteral("QM"));
    ASSERT_TRUE(plan && code);
    // With the double line the inset is 6.5, 2 points more than the 4.5 seen with the default
    // border.
    EXPECT_NEAR(code->rect.left(), 6.5, 0.01); // the left element of the pair, inside the double line
    EXPECT_NEAR(plan->rect.right(), kCell.width - 6.5, 0.01);
    EXPECT_NEAR(plan->rect.bottom(), code->rect.bottom(), 0.01);
    // The shop name row spans the width, centred.
    EXPECT_NEAR(textOp(ops, QStringLiteral("Golden"))->rect.center().x(), kCell.width / 2, 0.01);
}

TEST(VoucherCardLayout, PreviewMatchesThePdfAndMarksUnprintableText) {
    const VoucherCardSpec spec({.showQr = true, .showDate = true, .description = QStringLiteral("Enjoy")});
    const auto pdf = layoutOf(spec, CardTarget::pdf);
    const auto preview = layoutOf(spec, CardTarget::preview);
    ASSERT_EQ(pdf.size(), preview.size());
    for (qsizetype i = 0; i < pdf.size(); ++i) {
        EXPECT_EQ(pdf[i].kind, preview[i].kind);
        // Compared exactly, without a tolerance: the target may change how a text is marked or
        // cut, but not where it sits.
        EXPECT_EQ(pdf[i].rect, preview[i].rect) << i;
        EXPECT_EQ(pdf[i].fontSize, preview[i].fontSize) << i;
    }
    // Myanmar prints in its own face, unmarked; a character no font has
    // prints as "?" and the preview strikes its text through.
    const CardFace myanmar{QStringLiteral("QM1"), QStringLiteral("ရက်"), QStringLiteral("ဆိုင်"), QDate(2026, 1, 1)};
    const auto printedMm = layoutOf(VoucherCardSpec(), CardTarget::pdf, myanmar);
    const auto shownMm = layoutOf(VoucherCardSpec(), CardTarget::preview, myanmar);
    EXPECT_EQ(printedMm[0].text, myanmar.shopName);
    EXPECT_EQ(printedMm[1].text, QStringLiteral("Plan: ရက်"));
    for (const auto& op : shownMm) EXPECT_FALSE(op.strike) << op.text.toStdString();
    EXPECT_EQ(shownMm[0].rect, printedMm[0].rect);
    EXPECT_GT(printedMm[0].rect.width(), 5); // shaped glyphs, not empty boxes of no width
    // U+0378 is an unassigned code point, so no font is expected to have a glyph for it.
    const CardFace noGlyph{QStringLiteral("QM1"), QStringLiteral("Day \u0378"), QStringLiteral("Shop\u0378\u0378"),
                           QDate(2026, 1, 1)};
    const auto printed = layoutOf(VoucherCardSpec(), CardTarget::pdf, noGlyph);
    EXPECT_EQ(printed[0].text, "Shop??"); // one "?" per code point
    EXPECT_FALSE(printed[0].strike);
    const auto shown = layoutOf(VoucherCardSpec(), CardTarget::preview, noGlyph);
    // The preview keeps the stored text and marks it by strike and colour, while the PDF op has
    // the replaced text and no strike.
    EXPECT_EQ(shown[0].text, noGlyph.shopName);
    EXPECT_TRUE(shown[0].strike);
    EXPECT_EQ(shown[0].color, CardColors::unprintable);
    EXPECT_TRUE(shown[1].strike); // the plan line is tested by its plan name
    // The mark is set per op: the code "QM1" is printable and stays plain beside two struck rows.
    EXPECT_FALSE(shown[2].strike);
}

} // namespace qm::voucher_card_layout_test
