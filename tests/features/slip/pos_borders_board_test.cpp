/*
 * Checks three parts of the borders board: the model that turns picks and toggles into boxes on a
 * slip spec, the trays laid over the preview, and the painting of the lines. A model test builds a
 * board from a spec, calls pick() to choose the whole slip or some elements, acts on that pick and
 * reads the result from spec(), draft() and undoDepth(). The pick comes first because the toggles
 * and style changes work on what is picked. The tray and line tests need no model: they call free
 * functions with a hand-made layout or a small image.
 */
#include "features/slip/view_desktop/pos_borders_board.h"
#include "features/slip/viewmodel/pos_borders_board_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/slip/slip_fixtures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace qm;
using E = PosSlipElement;
using S = PosLineStyle;
using T = PosBoardTarget;

namespace pos_board_test {
namespace {

// Sides run clockwise from the top. The lines, fit and spaceMm fields keep the defaults of PosBox,
// so a test that needs others sets them afterwards.
PosBox boxWith(S top, S right, S bottom, S left, int width = 1) {
    PosBox b;
    b.top = top;
    b.right = right;
    b.bottom = bottom;
    b.left = left;
    b.width = width;
    return b;
}

// The default slip prints the shop name, the plan and the code, one row each.
class PosBordersBoardModelTest : public ::testing::Test {
protected:
    PosBordersBoardModel board{PosSlipSpec()};
};

} // namespace
} // namespace pos_board_test

using namespace pos_board_test;

// The outline goes into slipBox() and the inner lines into the elements' own boxes. Three rows
// have two gaps, so the shop name and the plan each draw a bottom line and the last row draws
// none. A second toggle removes the lines and the entries they made in boxes().
TEST_F(PosBordersBoardModelTest, OutlineOnTheWholeSlipThenLinesBetweenItsRows) {
    board.pick(T::wholeSlip(), false);
    board.presetOutline();
    EXPECT_EQ(board.spec().slipBox(), boxWith(S::thin, S::thin, S::thin, S::thin));
    EXPECT_TRUE(board.spec().boxes().empty());
    EXPECT_EQ(board.insideAbove(), (QList<E>{E::shopName, E::plan}));
    board.toggleInnerRows();
    EXPECT_TRUE(board.spec().boxOf(E::shopName).draws(PosCellSide::bottom));
    EXPECT_TRUE(board.spec().boxOf(E::plan).draws(PosCellSide::bottom));
    EXPECT_FALSE(board.spec().boxOf(E::code).drawsAny());
    EXPECT_EQ(board.undoDepth(), 2);
    board.toggleInnerRows();
    EXPECT_TRUE(board.spec().boxes().empty());
}

// The rows count as neighbours within the pick, not on the slip: the plan lies between the two but
// is not picked, so it stays bare.
TEST_F(PosBordersBoardModelTest, LinesBetweenTheFirstAndThirdRowDrawOnlyTheFirstBottom) {
    board.pick(T::of(E::shopName), false);
    board.pick(T::of(E::code), true);
    EXPECT_EQ(board.pickedRows(), (QList<QList<E>>{{E::shopName}, {E::code}}));
    board.toggleInnerRows();
    EXPECT_EQ(board.spec().boxOf(E::shopName), boxWith(S::none, S::none, S::thin, S::none));
    EXPECT_FALSE(board.spec().boxOf(E::plan).drawsAny());
    EXPECT_FALSE(board.spec().boxOf(E::code).drawsAny());
}

TEST_F(PosBordersBoardModelTest, TwoJoinedElementsGetOneLineBetweenTheirColumns) {
    PosBordersBoardModel joined(test::spec([](auto& f) {
        // Joining the code puts it on the plan's row, with one element aligned to each edge. The
        // line between them belongs to the left element as its right side; drawing the code's left
        // side too would double it.
        f.joined = {E::code};
        f.aligns = {{E::plan, PosSlipAlign::left}, {E::code, PosSlipAlign::right}};
    }));
    joined.pick(T::wholeSlip(), false);
    EXPECT_EQ(joined.insideLeft(), QList<E>{E::plan});
    joined.toggleInnerColumns();
    EXPECT_TRUE(joined.spec().boxOf(E::plan).draws(PosCellSide::right));
    EXPECT_FALSE(joined.spec().boxOf(E::code).drawsAny());
}

TEST_F(PosBordersBoardModelTest, PickingTapsAndTheDraft) {
    // With false as the second argument a pick replaces the earlier one, and picking the sole
    // picked element again clears it. With true it adds to the pick.
    board.pick(T::of(E::plan), false);
    board.pick(T::of(E::plan), false);
    EXPECT_TRUE(board.picked().isEmpty());
    board.pick(T::of(E::plan), false);
    board.pick(T::of(E::code), false);
    EXPECT_EQ(board.picked(), QList<T>{T::of(E::code)});

    PosBox boxed = boxWith(S::none, S::dashed, S::dotted, S::none, 3);
    boxed.lines = 2;
    boxed.fit = PosBoxFit::slip;
    boxed.spaceMm = 4;
    PosBordersBoardModel loaded(PosSlipSpec().withBox(E::plan, boxed));
    loaded.pick(T::of(E::code), false);
    // The code has no box, so the draft stays at its defaults. Adding the plan loads the draft
    // from its box: the style is dashed from the right side, which comes before the dotted bottom.
    EXPECT_EQ(loaded.draft(), PosBoardDraft{});
    loaded.pick(T::of(E::plan), true);
    EXPECT_EQ(loaded.draft(), (PosBoardDraft{S::dashed, 3, 2, PosBoxFit::slip, 4}));
}

TEST_F(PosBordersBoardModelTest, SideTogglesDrawOnAllThenRemoveFromAll) {
    PosBordersBoardModel some(PosSlipSpec().withBox(E::plan, boxWith(S::dotted, S::none, S::none, S::none)));
    some.pick(T::of(E::plan), false);
    some.pick(T::of(E::code), true);
    some.pickStyle(S::dashed); // restyles the plan's drawn top, leaves the bare code alone
    EXPECT_EQ(some.spec().boxOf(E::plan).top, S::dashed);
    // A mixed pick is filled before it is cleared: the plan has a top line and the code has none,
    // so the first toggle draws the code's in the draft's dashed style. Now both have one, and the
    // next toggle removes both.
    some.toggleSide(PosCellSide::top);
    EXPECT_EQ(some.spec().boxOf(E::plan).top, S::dashed);
    EXPECT_EQ(some.spec().boxOf(E::code).top, S::dashed);
    some.toggleSide(PosCellSide::top);
    EXPECT_TRUE(some.spec().boxes().empty());
}

TEST_F(PosBordersBoardModelTest, TheNoneStyle) {
    // With the draft at None a side switched on is solid.
    board.pick(T::of(E::code), false);
    // The code has no lines to remove, so this changes the draft without adding an undo step.
    board.pickStyle(S::none);
    EXPECT_EQ(board.undoDepth(), 0);
    board.toggleSide(PosCellSide::left);
    EXPECT_EQ(board.spec().boxOf(E::code).left, S::thin);
    // Choosing None removes a boxed element's lines and its box.
    board.pickStyle(S::none);
    EXPECT_TRUE(board.spec().boxes().empty());
    // The whole slip keeps its width, lines, fit and space.
    PosBox slip = boxWith(S::thin, S::thin, S::thin, S::thin, 3);
    slip.lines = 2;
    PosBordersBoardModel whole(PosSlipSpec().copyWith([&](PosSlipSpec::Fields& f) { f.slipBox = slip; }));
    whole.pick(T::wholeSlip(), false);
    whole.pickStyle(S::none);
    PosBox expected = slip;
    expected.top = expected.right = expected.bottom = expected.left = S::none;
    EXPECT_EQ(whole.spec().slipBox(), expected);
}

TEST_F(PosBordersBoardModelTest, WidthOnABoxWithoutLinesChangesOnlyTheDraft) {
    board.pick(T::of(E::code), false);
    // Two steps take the draft's width from 1 to 3. The spec takes that width when the first side
    // is drawn, so no undo step exists before then.
    board.stepWidth(1);
    board.stepWidth(1);
    EXPECT_EQ(board.draft().width, 3);
    EXPECT_EQ(board.spec(), PosSlipSpec());
    EXPECT_EQ(board.undoDepth(), 0);
    board.toggleSide(PosCellSide::top);
    EXPECT_EQ(board.spec().boxOf(E::code).width, 3);
    // A box with lines keeps its own values when a side is added.
    PosBordersBoardModel two(PosSlipSpec()
                                 .withBox(E::plan, boxWith(S::thin, S::none, S::none, S::none, 3))
                                 .withBox(E::code, boxWith(S::thin, S::none, S::none, S::none, 1)));
    two.pick(T::of(E::plan), false);
    two.pick(T::of(E::code), true);
    // The draft shows the plan's width although the code's is 1. Writing the draft back to both
    // boxes would lose the code's own width.
    EXPECT_EQ(two.draft().width, 3);
    two.toggleSide(PosCellSide::bottom);
    EXPECT_EQ(two.spec().boxOf(E::plan).width, 3);
    EXPECT_EQ(two.spec().boxOf(E::code).width, 1);
    EXPECT_TRUE(two.spec().boxOf(E::code).draws(PosCellSide::bottom));
}

TEST_F(PosBordersBoardModelTest, ADragPicksTheElementAndUndoesInOneStep) {
    PosDesignLayout layout;
    PosLaidCell lc;
    lc.cell.element = PosDesignElement::code;
    // The frame is left, top, right, bottom. The extent reaches 20 dots past it on both sides, so
    // x = 210 still hits the code, while y = 90 is below the bottom at 80 and falls through to the
    // whole slip.
    lc.frame = {0, 40, 200, 80};
    lc.extent = PosDotSpan{-20, 220};
    layout.cells = {lc};
    EXPECT_EQ(PosBordersBoardModel::hit(210, 50, layout), T::of(E::code)); // in the printed span
    EXPECT_EQ(PosBordersBoardModel::hit(100, 90, layout), T::wholeSlip());

    board.dragStart(100, 50, layout, false);
    EXPECT_EQ(board.picked(), QList<T>{T::of(E::code)});
    // Four moves of 2.5 and -1.25 add up to 10 and -5. They become one undo step at dragEnd(), and
    // undoing it restores the spec but leaves the pick alone.
    for (int i = 0; i < 4; ++i) board.drag(2.5, -1.25);
    board.dragEnd();
    EXPECT_EQ(board.spec().offsetOf(E::code), (PosOffset{10, -5}));
    EXPECT_EQ(board.undoDepth(), 1);
    board.undo();
    EXPECT_EQ(board.spec(), PosSlipSpec());
    EXPECT_EQ(board.picked(), QList<T>{T::of(E::code)});

    // Less than a dot, or back to the start: no step.
    board.dragStart(100, 50, layout, false);
    board.drag(0.4, 0.4);
    board.dragEnd();
    board.dragStart(100, 50, layout, false);
    board.drag(3, 0);
    board.drag(-3, 0);
    board.dragEnd();
    EXPECT_EQ(board.undoDepth(), 0);
    // Nothing under the drag: nothing moves.
    board.dragStart(100, 95, layout, false);
    board.drag(30, 0);
    EXPECT_EQ(board.spec(), PosSlipSpec());
}

TEST_F(PosBordersBoardModelTest, ThePreviewTextAndTurn) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    PosBordersBoardModel turned(PosSlipSpec().withAngle(E::plan, 90).withAngle(E::code, 30));
    EXPECT_EQ(turned.previewText(en, QStringLiteral("AB12"), QStringLiteral("1 Day"), QStringLiteral("Cafe")), QString());
    turned.pick(T::of(E::plan), false);
    EXPECT_EQ(turned.previewText(en, QStringLiteral("AB12"), QStringLiteral("1 Day"), QStringLiteral("Cafe")),
              QStringLiteral("Plan: 1 Day"));
    // An angle of 90 gives three quarter turns, so the two count in opposite directions. A
    // quarter-turn angle leaves the free angle at 0, so the preview does not turn twice.
    EXPECT_EQ(turned.previewQuarterTurns(), 3);
    EXPECT_EQ(turned.previewFreeAngle(), 0);
    turned.pick(T::of(E::code), true);
    EXPECT_EQ(turned.previewText(en, QStringLiteral("AB12"), QStringLiteral("1 Day"), QStringLiteral("Cafe")),
              QStringLiteral("Plan: 1 Day …"));
    turned.pick(T::of(E::code), false);
    EXPECT_EQ(turned.previewFreeAngle(), 30);
    turned.pick(T::wholeSlip(), false);
    EXPECT_EQ(turned.previewText(en, QStringLiteral("AB12"), QStringLiteral("1 Day"), QStringLiteral("Cafe")),
              QStringLiteral("Whole slip"));
}

TEST(PosBoardTraysTest, OnlyTheFirstSlipIsTrayedAndTheRestVeiled) {
    const PosSlipSpec spec = test::spec([](auto& f) { f.perRow = 3; });
    PosDesignLayout layout;
    layout.slipLeft = 0;
    layout.slipWidth = 128;
    layout.height = 100;
    PosLaidCell code;
    code.cell.element = PosDesignElement::code;
    code.frame = {0, 40, 128, 80};
    PosLaidCell empty;
    empty.frame = {0, 80, 128, 100};
    layout.cells = {code, empty};
    // At scale 0.5 the 128 by 100 slip becomes 64 by 50. The code's frame becomes 64 by 20 at y =
    // 20, and its tray is inset by 1 on each side. The cell without an element gets no tray.
    const auto trays = posBoardTrays(spec, {T::of(E::code)}, layout, 0.5, false);
    ASSERT_EQ(trays.size(), 3);
    EXPECT_EQ(trays[0].key, QStringLiteral("posBoardTray_slip"));
    EXPECT_EQ(trays[0].rect, QRectF(0, 0, 64, 50));
    EXPECT_FALSE(trays[0].picked);
    EXPECT_EQ(trays[1].key, QStringLiteral("posBoardTray_code"));
    EXPECT_EQ(trays[1].rect, QRectF(1, 21, 62, 18));
    EXPECT_TRUE(trays[1].picked);
    EXPECT_EQ(trays[2].key, QStringLiteral("posBoardRightGhost"));
    // The two slips to the right share one ghost, which starts at 64 and is 2 * 64 wide.
    EXPECT_EQ(trays[2].rect, QRectF(64, 0, 128, 50));
    EXPECT_TRUE(posBoardTrays(spec, {}, layout, 0.5, true).isEmpty());
    EXPECT_EQ(posBoardTrays(PosSlipSpec(), {}, layout, 0.5, false).size(), 2);
}

TEST(PosBoardLinesTest, DottedAndDashedStrokesAsPainted) {
    struct Case {
        S style;
        int runs;
        int firstRun;
    };
    // A 100-pixel line at stroke 2: dots of 2 every 6, dashes of 12 every 18.
    const Case cases[] = {{S::dotted, 17, 2}, {S::dashed, 6, 12}, {S::thin, 1, 100}, {S::none, 0, 0}};
    // Dots start at 0, 6, and so on up to 96, which makes 17. Dashes start at 0, 18, and so on up
    // to 90, which makes 6; the last is cut off at 100, so the length is checked on the first run.
    for (const Case& c : cases) {
        QImage img(120, 10, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            // Smoothed edges would leave grey pixels that the threshold of 128 could count either
            // way.
            p.setRenderHint(QPainter::Antialiasing, false);
            posPaintSideLine(p, QPointF(0, 5), QPointF(100, 5), c.style, 2);
        }
        QList<int> runs;
        int length = 0;
        // The extra step past the last column counts as blank, so a run touching the right edge
        // would still be closed and recorded.
        for (int x = 0; x <= img.width(); ++x) {
            const bool ink = x < img.width() && qGray(img.pixel(x, 5)) < 128;
            if (ink) {
                ++length;
            } else if (length > 0) {
                runs.append(length);
                length = 0;
            }
        }
        EXPECT_EQ(runs.size(), c.runs) << nameOf(c.style).toStdString();
        if (!runs.isEmpty()) {
            EXPECT_EQ(runs.first(), c.firstRun) << nameOf(c.style).toStdString();
        }
    }
    EXPECT_EQ(posDashes(10, 4, 2), (QList<std::pair<double, double>>{{0, 4}, {6, 10}}));
    // The inset is to the middle of the line: half of 3 for the outermost one. At width 1, index 2
    // lies 6 further in than half the width, at 6.5.
    EXPECT_DOUBLE_EQ(posBoxLineInset(0, 3), 1.5);
    EXPECT_DOUBLE_EQ(posBoxLineInset(2, 1), 2 * 3 + 0.5);
}
