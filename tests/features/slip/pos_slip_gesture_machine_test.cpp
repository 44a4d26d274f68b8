/*
 * Feeds pointer, wheel and grip input to the gesture machine and records what it reports through
 * its callbacks. The probe tells the machine which element lies under a point, where each element
 * is and how many dots a pixel stands for. A press turns into either a tap, which only selects, or
 * a gesture, which reports a start, updates and a single end. In the updates pan is an increment,
 * while scale and turn are totals since the gesture began. The last test covers where the grip and
 * label are placed round an element.
 */
#include "features/slip/viewmodel/pos_slip_gesture_machine.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qm;
using E = PosSlipElement;

namespace pos_gesture_test {
namespace {

// Two elements side by side: the shop name at (0..100, 0..20), the code at (0..100, 40..80).
class PosSlipGestureMachineTest : public ::testing::Test {
protected:
    // Has to be declared before machine, whose initialiser uses it, because members are
    // constructed in declaration order.
    PosSlipProbe probe;
    PosSlipGestureMachine machine{probe};
    QList<QString> calls;
    QList<PosSlipTransform> updates;
    QList<std::optional<E>> selections;
    QList<std::pair<int, bool>> notches;
    // Read through a lambda on each call, so a test can change the scale after SetUp.
    double dotsPerPixel = 1;

    void SetUp() override {
        // Has to agree with the rectangles in rectOf. The upper bounds are exclusive, and the
        // strip from y 20 to 40 belongs to no element, which the tests use as empty ground.
        probe.elementAt = [](QPointF p) -> std::optional<E> {
            if (p.x() < 0 || p.x() >= 100) return std::nullopt;
            if (p.y() >= 0 && p.y() < 20) return E::shopName;
            if (p.y() >= 40 && p.y() < 80) return E::code;
            return std::nullopt;
        };
        probe.rectOf = [](E e) -> std::optional<QRectF> {
            if (e == E::shopName) return QRectF(0, 0, 100, 20);
            if (e == E::code) return QRectF(0, 40, 100, 40);
            return std::nullopt;
        };
        probe.dotsPerPixel = [this] { return dotsPerPixel; };
        machine.onSelect = [this](std::optional<E> e) { selections.append(e); };
        machine.onGestureStart = [this](E e) { calls.append(QStringLiteral("start ") + nameOf(e)); };
        machine.onGestureUpdate = [this](const PosSlipTransform& t) { updates.append(t); };
        machine.onGestureEnd = [this] { calls.append(QStringLiteral("end")); };
        machine.onWheel = [this](E, int n, bool turn) { notches.append({n, turn}); };
    }

    // Needs at least one point; a single point makes a press and release with no move between
    // them.
    void mouse(QList<QPointF> path) {
        machine.pointerDown({0, PosPointerKind::mouse, path.first()});
        for (int i = 1; i < path.size(); ++i) machine.pointerMove({0, PosPointerKind::mouse, path[i]});
        machine.pointerUp({0, PosPointerKind::mouse, path.last()});
    }
    void down(int id, QPointF at) { machine.pointerDown({id, PosPointerKind::touch, at}); }
    void move(int id, QPointF at) { machine.pointerMove({id, PosPointerKind::touch, at}); }
    void up(int id, QPointF at) { machine.pointerUp({id, PosPointerKind::touch, at}); }
    // Adds up the increments, so a test can check the total movement however many updates it was
    // split into.
    QPointF pan() const {
        QPointF sum;
        for (const auto& u : updates) sum += u.pan;
        return sum;
    }
};

} // namespace
} // namespace pos_gesture_test

using namespace pos_gesture_test;

// The wheel sum has to pass a threshold that 30 does not reach and 45 does. Scrolls that yield no
// notch still return true, meaning the event was consumed, and a negative delta gives a positive
// notch.
TEST_F(PosSlipGestureMachineTest, ThreeSmallScrollsMakeOneNotch) {
    machine.setSelected(E::code);
    EXPECT_TRUE(machine.wheel({50, 60}, -15, false));
    EXPECT_TRUE(machine.wheel({50, 60}, -15, false));
    EXPECT_TRUE(notches.isEmpty());
    EXPECT_TRUE(machine.wheel({50, 60}, -15, false));
    ASSERT_EQ(notches.size(), 1);
    EXPECT_EQ(notches[0], (std::pair<int, bool>{1, false}));
    // A change of direction starts the sum again; Control turns.
    machine.wheel({50, 60}, -30, true);
    machine.wheel({50, 60}, 30, true);
    EXPECT_EQ(notches.size(), 1);
    // The earlier -30 was dropped at the reversal, so the sum is now 30 + 15 = 45 and yields one
    // notch the other way.
    machine.wheel({50, 60}, 15, true);
    ASSERT_EQ(notches.size(), 2);
    EXPECT_EQ(notches[1], (std::pair<int, bool>{-1, true}));
}

TEST_F(PosSlipGestureMachineTest, TheWheelLeavesOtherPlacesAndRunningDragsAlone) {
    EXPECT_FALSE(machine.wheel({50, 60}, -60, false)); // nothing selected
    machine.setSelected(E::code);
    EXPECT_FALSE(machine.wheel({50, 10}, -60, false)); // over the shop name
    EXPECT_FALSE(machine.wheel({50, 60}, 0, false));
    machine.pointerDown({0, PosPointerKind::mouse, {50, 60}});
    // Ten pixels are enough to turn the press into a drag, and the wheel is refused while it runs.
    machine.pointerMove({0, PosPointerKind::mouse, {60, 60}});
    EXPECT_FALSE(machine.wheel({50, 60}, -60, false));
    EXPECT_TRUE(notches.isEmpty());
}

TEST_F(PosSlipGestureMachineTest, TapsSelectWhatIsUnderThePointer) {
    machine.setSelected(E::code);
    // With no element to drag, even a longer move ends as a tap, and it clears the selection.
    mouse({{50, 30}, {60, 33}}); // beside every element, moved 10 pixels
    EXPECT_EQ(selections, (QList<std::optional<E>>{std::nullopt}));
    EXPECT_TRUE(calls.isEmpty());
    mouse({{50, 10}, {54, 14}}); // on the shop name, moved under 6 pixels
    EXPECT_EQ(selections.last(), E::shopName);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(PosSlipGestureMachineTest, AMouseDragMovesInDotsAtTheFixedScale) {
    dotsPerPixel = 2; // a preview scaled down to half
    // The first move of 4 pixels is too short to start the drag, yet it is not lost: the pan
    // counts from the press, 20 x 2 = 40 and 5 x 2 = 10 dots.
    mouse({{10, 50}, {14, 50}, {20, 52}, {30, 55}});
    EXPECT_EQ(calls, (QStringList{QStringLiteral("start code"), QStringLiteral("end")}));
    EXPECT_EQ(selections, (QList<std::optional<E>>{E::code}));
    ASSERT_FALSE(updates.isEmpty());
    for (const auto& u : updates) {
        EXPECT_EQ(u.scale, 1);
        EXPECT_EQ(u.turn, 0);
        EXPECT_TRUE(u.snap);
    }
    EXPECT_EQ(pan(), QPointF(40, 10)); // 20 x 5 pixels from the press-down point
}

TEST_F(PosSlipGestureMachineTest, ASecondFingerMakesNoJump) {
    down(1, {50, 60});
    // The finger ends outside the code's rectangle, but the gesture stays with the element that
    // was pressed.
    move(1, {50, 100}); // past the pan threshold: one finger moves the code
    ASSERT_EQ(calls, QStringList{QStringLiteral("start code")});
    const QPointF before = pan();
    EXPECT_EQ(before, QPointF(0, 40));
    down(2, {150, 60}); // the focal point jumps by 50 x, -20 y
    move(2, {150, 60});
    EXPECT_EQ(pan(), before);
    EXPECT_DOUBLE_EQ(updates.last().scale, 1);
    EXPECT_DOUBLE_EQ(updates.last().turn, 0);
    // The focal point is the middle of both fingers, so 10 pixels by one of them move it by 5.
    move(1, {50, 110});
    EXPECT_EQ(pan(), before + QPointF(0, 5));
    up(2, {150, 60});
    up(1, {50, 110});
    EXPECT_EQ(calls.last(), QStringLiteral("end"));
    EXPECT_EQ(calls.count(QStringLiteral("end")), 1);
}

TEST_F(PosSlipGestureMachineTest, TwoFingersTurningPastFourDegreesClaimAtOnce) {
    machine.setSelected(E::code);
    down(1, {40, 60});
    down(2, {60, 60});
    const double a = 5 * M_PI / 180;
    // The finger travels on a circle of 20 pixels round the first one, so the distance between
    // them stays the same and only the angle changes. That is under 2 pixels of movement, so the
    // turn alone has to claim the gesture.
    move(2, {40 + 20 * std::cos(a), 60 + 20 * std::sin(a)});
    EXPECT_TRUE(machine.touchAccepted());
    ASSERT_FALSE(updates.isEmpty());
    EXPECT_NEAR(updates.last().turn, -5, 1e-9); // the line turned clockwise on screen
    up(1, {40, 60});
    up(2, {60, 60});
}

TEST_F(PosSlipGestureMachineTest, TheGripTurnsAboutTheElement) {
    machine.setSelected(E::code);
    machine.setSelectedRect(QRectF(0, 40, 100, 40));
    const QPointF c(50, 60);
    for (bool shift : {false, true}) {
        updates.clear();
        machine.gripDown(c + QPointF(30, 0));
        // A full circle in steps of 10 degrees: the total has to run on to -360 and not jump back
        // at half a turn. Clockwise on screen counts as negative, and holding Shift switches
        // snapping off.
        for (int step = 1; step <= 36; ++step) {
            const double a = step * 10 * M_PI / 180; // clockwise on screen
            machine.gripMove(c + QPointF(30 * std::cos(a), 30 * std::sin(a)), shift);
        }
        machine.gripUp();
        ASSERT_EQ(updates.size(), 36);
        EXPECT_NEAR(updates.last().turn, -360, 1e-6);
        EXPECT_EQ(updates.last().snap, !shift);
        EXPECT_EQ(updates.last().pan, QPointF());
    }
    EXPECT_EQ(calls.count(QStringLiteral("end")), 2);
}

TEST_F(PosSlipGestureMachineTest, SwitchingOffEndsTheRunningGestureOnce) {
    machine.pointerDown({0, PosPointerKind::mouse, {50, 60}});
    machine.pointerMove({0, PosPointerKind::mouse, {70, 60}});
    // Switching off sends the end itself, so the later move and release must not send another.
    machine.setEnabled(false);
    machine.pointerMove({0, PosPointerKind::mouse, {90, 60}});
    machine.pointerUp({0, PosPointerKind::mouse, {90, 60}});
    EXPECT_EQ(calls, (QStringList{QStringLiteral("start code"), QStringLiteral("end")}));
}

TEST_F(PosSlipGestureMachineTest, ACancelEndsThePressWithoutATap) {
    // A cancelled drag ends once; the release after it does nothing.
    machine.pointerDown({0, PosPointerKind::mouse, {50, 60}});
    machine.pointerMove({0, PosPointerKind::mouse, {70, 60}});
    machine.pointerCancel({0, PosPointerKind::mouse, {70, 60}});
    machine.pointerUp({0, PosPointerKind::mouse, {70, 60}});
    EXPECT_EQ(calls, (QStringList{QStringLiteral("start code"), QStringLiteral("end")}));
    EXPECT_EQ(selections, (QList<std::optional<E>>{E::code}));
    // A cancelled tap selects nothing, and the next press starts clean.
    machine.pointerDown({0, PosPointerKind::mouse, {50, 10}});
    machine.pointerCancel({0, PosPointerKind::mouse, {50, 10}});
    machine.pointerUp({0, PosPointerKind::mouse, {50, 10}});
    EXPECT_EQ(selections.size(), 1);
    mouse({{50, 10}});
    EXPECT_EQ(selections.last(), E::shopName);
    EXPECT_EQ(calls.size(), 2);
}

TEST(PosSlipChromePlaceTest, GripAndLabelKeepClearOfEachOther) {
    const QSizeF area(300, 200);
    struct Case {
        QRectF r;
        QPointF grip;
        QPointF label;
    };
    // The numbers fit a 22-pixel grip and a 78 by 20 label. In the first case the element's middle
    // is x 130, so the grip starts at 130 - 11 = 119 and the label at 130 - 39 = 91; the grip's
    // top is 80 - 22 - 6 = 52, and the label's is 52 - 20 - 4 = 28.
    const Case cases[] = {
        // Room above: the grip above, the label above the grip.
        {QRectF(100, 80, 60, 20), {119, 52}, {91, 28}},
        // At the top: the grip right of the element, the label left of it.
        {QRectF(100, 5, 60, 20), {166, 4}, {18, 5}},
        // Filling the width: the grip inside the top-right corner, the label inside the bottom.
        {QRectF(0, 5, 300, 20), {276, 7}, {111, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posGripAt(c.r, area), c.grip) << c.r.x() << "," << c.r.y();
        EXPECT_EQ(posLabelAt(c.r, true, area), c.label) << c.r.x() << "," << c.r.y();
    }
}
