/*
 * Checks how the designer's history groups edits into undo steps. Wheel notches, drags and
 * pinches, and typed text each gather into one open step, closed by a pause, by the end of the
 * gesture or by leaving the field. A discrete set() or work on another element closes the open
 * step first. Time comes from a fake clock, so a test moves it forward by hand to let a wheel
 * burst end.
 */
#include "features/slip/viewmodel/pos_designer_history.h"
#include "tests/features/slip/slip_fixtures.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

using namespace qm;
using E = PosSlipElement;
using namespace std::chrono_literals;

namespace pos_history_test {
namespace {

class PosDesignerHistoryTest : public ::testing::Test {
protected:
    // Declared before the history because members are built in order and the history is given this
    // clock in its initializer.
    FakeClock clock;
    PosDesignerHistory history{PosSlipSpec(), clock};

    // Builds a whole spec from the current one without changing the history; typed() takes the
    // spec, not the bare text.
    PosSlipSpec withDescription(const QString& text) const {
        return history.spec().copyWith([&](PosSlipSpec::Fields& f) { f.description = text; });
    }
    // Moves are the distance since the previous update, so their sum is the length of the drag.
    // Scale 1 and turn 0 leave the size and angle alone.
    void drag(E e, QList<QPointF> moves) {
        history.gestureStart(e);
        for (QPointF m : moves) history.gestureUpdate(PosSlipTransform{1, 0, m, true});
        history.gestureEnd();
    }
};

} // namespace
} // namespace pos_history_test

using namespace pos_history_test;

TEST_F(PosDesignerHistoryTest, TenWheelNotchesWithinTheBurstAreOneStep) {
    for (int i = 0; i < 10; ++i) {
        history.wheel(E::code, 1, false);
        // Each notch restarts the wait, so pauses of 600 ms keep the burst open for 6 seconds in
        // total. Ten notches of 4 dots give 48 + 40. The last 100 ms complete the 700 that end it.
        clock.advance(600ms);
    }
    EXPECT_EQ(history.spec().sizeDotsOf(E::code), 48 + 40);
    EXPECT_EQ(history.gestureElement(), E::code);
    clock.advance(100ms);
    EXPECT_FALSE(history.gestureElement().has_value());
    EXPECT_EQ(history.undoDepth(), 1);
    history.undoOnce();
    EXPECT_EQ(history.spec(), PosSlipSpec());
}

TEST_F(PosDesignerHistoryTest, ANotchOnAnotherElementEndsTheBurstAsItsOwnStep) {
    history.wheel(E::code, 1, false);
    history.wheel(E::code, 1, false);
    // This closes the code's burst at once, without waiting for the clock; the advance below
    // closes the plan's. One undo then returns the plan to 24 and leaves the code at 48 + 2 * 4.
    history.wheel(E::plan, 1, false);
    clock.advance(700ms);
    EXPECT_EQ(history.undoDepth(), 2);
    history.undoOnce();
    EXPECT_EQ(history.spec().sizeDotsOf(E::plan), 24);
    EXPECT_EQ(history.spec().sizeDotsOf(E::code), 56);
}

TEST_F(PosDesignerHistoryTest, WheelStepsAndBoundsPerElement) {
    struct Case {
        E element;
        bool turn;
        int notches;
        int expected; // degrees when turning, else dots
    };
    const Case cases[] = {
        {E::qr, true, 1, 90},      {E::qr, true, -1, 270},    {E::qr, false, 1, 130},   {E::qr, false, 20, 240},
        {E::qr, false, -20, 60},   {E::plan, true, 1, 5},     {E::plan, true, -1, 355}, {E::plan, false, 1, 28},
        {E::plan, false, 40, 120}, {E::plan, false, -40, 12},
    };
    for (const Case& c : cases) {
        // A fresh history for each case keeps sizes from adding up. Angles wrap, so -5 reads as
        // 355, and sizes stop at a bound: 40 notches up from 24 would be 184 but end at 120.
        PosDesignerHistory h(test::spec([](auto& f) { f.showQr = true; }), clock);
        for (int i = 0; i < std::abs(c.notches); ++i) h.wheel(c.element, c.notches > 0 ? 1 : -1, c.turn);
        const int got = c.turn ? h.spec().angleOf(c.element) : h.spec().sizeDotsOf(c.element);
        EXPECT_EQ(got, c.expected) << nameOf(c.element).toStdString() << (c.turn ? " turn " : " size ") << c.notches;
        // Drops the burst timer still pending on the shared clock before this history goes out of
        // scope.
        h.close();
    }
}

TEST_F(PosDesignerHistoryTest, AWheelNotchDuringADragDoesNothing) {
    history.gestureStart(E::code);
    history.wheel(E::code, 1, false);
    EXPECT_EQ(history.spec().sizeDotsOf(E::code), 48);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(PosDesignerHistoryTest, TypingAWordIsOneStepAndUndoTellsTheFields) {
    int syncs = 0;
    history.onSyncFields = [&] { ++syncs; };
    for (const QString& text : {QStringLiteral("T"), QStringLiteral("Te"), QStringLiteral("Tea")})
        history.typed(QStringLiteral("posDescription"), withDescription(text));
    history.fieldLeft(QStringLiteral("posDescription"));
    EXPECT_EQ(history.undoDepth(), 1);
    history.undoOnce();
    EXPECT_EQ(history.spec().description(), QString());
    // The undo calls back once so that the text fields can catch up with the spec; the typing
    // itself made no call.
    EXPECT_EQ(syncs, 1);
    history.redoOnce();
    EXPECT_EQ(history.spec().description(), QStringLiteral("Tea"));
}

TEST_F(PosDesignerHistoryTest, ADiscreteChangeWhileTypingGivesTwoSteps) {
    history.typed(QStringLiteral("posDescription"), withDescription(QStringLiteral("Tea")));
    // The open typing is stored as its own step before the bold change, although the field was not
    // left.
    history.set(history.spec().withBold(E::plan, true));
    EXPECT_EQ(history.undoDepth(), 2);
    history.undoOnce();
    EXPECT_EQ(history.spec().description(), QStringLiteral("Tea"));
    EXPECT_FALSE(history.spec().boldFor(E::plan));
    history.undoOnce();
    EXPECT_EQ(history.spec(), PosSlipSpec());
}

TEST_F(PosDesignerHistoryTest, ADragBackToItsStartLeavesNoStep) {
    // Both axes add up to 0. Rounding each move alone would give 6 + 5 - 10 and leave the code one
    // dot off.
    drag(E::code, {{5.6, 0}, {4.8, 1}, {-10.4, -1}});
    EXPECT_EQ(history.spec(), PosSlipSpec());
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.undoDepth(), 0);
}

TEST_F(PosDesignerHistoryTest, SlowDragsCarryTheFractionsOfADot) {
    // Ten moves of 0.25 make 2.5, of which 2 whole dots show. Rounded one by one, they would never
    // move the code sideways.
    drag(E::code, QList<QPointF>(10, QPointF(0.25, -0.5)));
    EXPECT_EQ(history.spec().offsetOf(E::code), (PosOffset{2, -5}));
    EXPECT_EQ(history.undoDepth(), 1);
}

TEST_F(PosDesignerHistoryTest, APinchTurnsOnlyOnceItReachesFourDegrees) {
    history.gestureStart(E::code);
    history.gestureUpdate(PosSlipTransform{1.5, 3.5, {}, true});
    EXPECT_EQ(history.spec().sizeDotsOf(E::code), 72);
    EXPECT_EQ(history.spec().angleOf(E::code), 0);
    // The turn is the total since the gesture began, so the angle becomes 10, not 13.5. Once past
    // the threshold it applies in full, with nothing taken off.
    history.gestureUpdate(PosSlipTransform{1.5, 10, {}, false});
    EXPECT_EQ(history.spec().angleOf(E::code), 10);
    history.gestureEnd();
    EXPECT_EQ(history.undoDepth(), 1);
    // A turn alone turns at once; the QR keeps to quarter turns.
    history.gestureStart(E::qr);
    history.gestureUpdate(PosSlipTransform{1, 50, {}, true});
    history.gestureEnd();
    EXPECT_EQ(history.spec().angleOf(E::qr), 90);
}

TEST_F(PosDesignerHistoryTest, TheLabelShowsSizeAndAngleWhileAGestureRuns) {
    EXPECT_FALSE(history.gestureLabel().has_value());
    history.gestureStart(E::plan);
    history.gestureUpdate(PosSlipTransform{2, 90, {}, true});
    EXPECT_EQ(history.gestureLabel(), QStringLiteral("48 · 90°"));
    history.gestureEnd();
    EXPECT_FALSE(history.gestureLabel().has_value());
}

TEST_F(PosDesignerHistoryTest, ANewChangeAfterUndoEmptiesRedo) {
    history.set(history.spec().withGap(E::code, 2));
    history.undoOnce();
    EXPECT_TRUE(history.canRedo());
    history.set(history.spec().withBold(E::plan, true));
    EXPECT_FALSE(history.canRedo());
}

TEST_F(PosDesignerHistoryTest, NothingChangesOnceClosed) {
    history.wheel(E::code, 1, false);
    history.close();
    EXPECT_EQ(clock.pendingTimers(), 0);
    const PosSlipSpec before = history.spec();
    history.set(before.withBold(E::plan, true));
    history.gestureEnd();
    EXPECT_EQ(history.spec(), before);
}
