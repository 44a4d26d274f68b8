/*
 * Fixes the numbers and the state changes of the desktop workspace. The geometry, taskbar and
 * breakpoint functions are checked as tables of input and result. The controller tests open
 * windows, act on them by identifier and read the outcome back through find, windows and
 * focusedId, while a signal spy counts the changed notifications. A new window starts maximised
 * but already has the frame it will be restored to, so tests that move a window toggle it first.
 */
#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/shell/desktop_workspace_controller.h"
#include "core/desktop/shell/taskbar_layout.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace qm;

namespace {
// The tests look at frames, flags and identifiers, so a null view is enough and no widget is made.
PanelBuilder noView() {
    return [] { return static_cast<QWidget*>(nullptr); };
}
} // namespace

TEST(WorkspaceRules, DefaultSizeAndCascadeFollowTheVisibleWindows) {
    DesktopWorkspaceController c;
    const QSize ws(1400, 900);
    // Without a wanted size the window gets 72% of the width and 80% of the height: 1400 x 900
    // gives 1008 x 720. The result is held by value, so later changes have to be read through the
    // controller.
    const DesktopWindow a = c.open(noView(), false, std::nullopt, QStringLiteral("A"), ws);
    EXPECT_EQ(a.frame, QRect(24, 24, 1008, 720));
    EXPECT_TRUE(a.maximised);
    EXPECT_FALSE(a.minimised);
    EXPECT_EQ(a.id, 1);
    const DesktopWindow b = c.open(noView(), false, std::nullopt, QStringLiteral("B"), ws);
    // One visible window moves the next by 28 on both axes: 24 + 28 = 52.
    EXPECT_EQ(b.frame.topLeft(), QPoint(52, 52));
    EXPECT_EQ(c.focusedId(), b.id);

    // Minimised windows do not count.
    c.minimize(a.id);
    c.minimize(b.id);
    const DesktopWindow d = c.open(noView(), false, std::nullopt, QStringLiteral("C"), ws);
    EXPECT_EQ(d.frame.topLeft(), QPoint(24, 24));
}

// The offset is 24 + 28 times the number of windows already visible. Seven give 220, and 220 +
// 1180 passes the width of 1200, so the count is taken modulo 6; a window 600 wide ends at 820 and
// keeps 220.
TEST(WorkspaceRules, CascadeWrapsWhenTheWindowWouldStickOut) {
    struct Case {
        QSize workspace;
        QSize window;
        int visible;
        int expected;
    };
    const Case cases[] = {
        {{1200, 800}, {1180, 760}, 7, 52},                                    // 220 sticks out: 24 + 28 * (7 % 6)
        {{1200, 800}, {600, 400}, 7, 220},                                    // fits: no wrap
        {{1200, 800}, {600, 400}, 0, 24},  {{1200, 800}, {1180, 760}, 6, 24}, // 6 % 6 = 0
        {{1400, 900}, {1008, 720}, 1, 52},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(WorkspaceGeometry::cascadeOffset(k.workspace, k.window, k.visible), QPoint(k.expected, k.expected))
            << k.visible << " windows, " << k.window.width();
    }
}

TEST(WorkspaceRules, DefaultSizeIsClamped) {
    struct Case {
        QSize workspace;
        QSize expected;
    };
    // The 72% and 80% shares are held between 480 x 360 and 1100 x 900. For 500 x 300 they would
    // be 360 x 240, so the minimum wins, even though 360 is higher than the workspace; for 3000 x
    // 2000 both maxima apply.
    const Case cases[] = {
        {{1400, 900}, {1008, 720}},
        {{500, 300}, {480, 360}},
        {{3000, 2000}, {1100, 900}},
        {{1200, 800}, {864, 640}},
    };
    for (const Case& k : cases) EXPECT_EQ(WorkspaceGeometry::defaultWindowSize(k.workspace), k.expected);
}

TEST(WorkspaceRules, ClampKeepsEightyPixelsAndTheTitleBarInside) {
    const QSize area(1200, 762);
    struct Case {
        QRect in;
        QPoint expected;
    };
    // The left edge stays between 80 - width and area width - 80, here -520 and 1120. The top
    // stays between 0 and area height - 36, here 726, so the title bar can still be reached.
    const Case cases[] = {
        {{-900, 100, 600, 400}, {-520, 100}}, // 80 px of 600 stay
        {{1190, 100, 600, 400}, {1120, 100}}, {{100, -50, 600, 400}, {100, 0}},
        {{100, 900, 600, 400}, {100, 726}},   {{100, 100, 600, 400}, {100, 100}},
    };
    for (const Case& k : cases) {
        const QRect out = WorkspaceGeometry::clamp(k.in, area);
        EXPECT_EQ(out.topLeft(), k.expected);
        // Clamping only moves a window; fit is the function that may shrink it.
        EXPECT_EQ(out.size(), k.in.size());
    }
    // A tiny area keeps the title bar at the top instead of failing.
    EXPECT_EQ(WorkspaceGeometry::clamp(QRect(10, 10, 400, 300), QSize(500, 20)).top(), 0);
}

TEST(WorkspaceRules, ResizeKeepsTheMinimumOnTheDraggedSide) {
    const QSize area(1200, 800);
    const QRect frame(200, 100, 600, 400);
    struct Case {
        const char* name;
        QPoint offset;
        ResizeEdges edges;
        QRect expected;
    };
    // The edge flags stand in the order bottom, left, right, top. The minimum is 360 x 240, and
    // the side opposite the dragged one does not move: dragging the left edge from 200 to 600
    // would leave 200 of width, so it stops at 800 - 360 = 440.
    const Case cases[] = {
        {"left shrinks past min, right edge stays", {400, 0}, {false, true, false, false}, QRect(440, 100, 360, 400)},
        {"right shrinks past min, left edge stays", {-400, 0}, {false, false, true, false}, QRect(200, 100, 360, 400)},
        {"top shrinks past min, bottom stays", {0, 300}, {false, false, false, true}, QRect(200, 260, 600, 240)},
        {"bottom shrinks past min, top stays", {0, -300}, {true, false, false, false}, QRect(200, 100, 600, 240)},
        {"bottom-right corner grows", {50, 30}, {true, false, true, false}, QRect(200, 100, 650, 430)},
        {"top-left corner grows", {-50, -30}, {false, true, false, true}, QRect(150, 70, 650, 430)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(WorkspaceGeometry::resize(frame, k.offset, area, k.edges), k.expected) << k.name;
}

TEST(WorkspaceRules, TaskbarButtonWidths) {
    struct Case {
        int windows;
        double width;
        double expected;
        bool label;
        bool icon;
    };
    // For a bar of 1000 the rows follow (988 - 4 * windows) / windows: 10 windows give 948 / 10 =
    // 94.8. Narrow results drop the label and are held between 26 and 34, middle ones drop the
    // icon, and wide ones show both, up to 168.
    const Case cases[] = {
        {20, 1000, 34, false, true},                                // 45.4: icon only, clamped to 34
        {5, 1000, 168, true, true},                                 // 193.6 clamped to 168
        {10, 1000, 94.8, true, false},                              // label without icon between 56 and 104
        {1, 1000, 168, true, true},    {40, 1000, 26, false, true}, // below 26
    };
    for (const Case& k : cases) {
        const auto m = taskbarButtonMetrics(k.windows, k.width);
        // 94.8 has no exact binary form, hence the tolerance.
        EXPECT_NEAR(m.width, k.expected, 1e-9) << k.windows;
        EXPECT_EQ(m.showLabel, k.label) << k.windows;
        EXPECT_EQ(m.showIcon, k.icon) << k.windows;
    }
}

TEST(WorkspaceRules, Breakpoints) {
    struct Case {
        double width;
        Breakpoint expected;
    };
    // The lower bounds belong to the wider class: 700 is already medium and 1100 already expanded.
    const Case cases[] = {{699, Breakpoint::compact},
                          {700, Breakpoint::medium},
                          {1099, Breakpoint::medium},
                          {1100, Breakpoint::expanded},
                          {420, Breakpoint::compact}};
    for (const Case& k : cases) EXPECT_EQ(breakpointForWidth(k.width), k.expected) << k.width;
}

TEST(WorkspaceController, FocusMinimiseCloseAndOrder) {
    DesktopWorkspaceController c;
    QSignalSpy spy(&c, &DesktopWorkspaceController::changed);
    const int a = c.open(noView(), false, QSize(600, 400), QStringLiteral("A")).id;
    const int b = c.open(noView(), false, QSize(600, 400), QStringLiteral("B")).id;
    const int d = c.open(noView(), false, QSize(600, 400), QStringLiteral("C")).id;
    // These calls set the stacking order to d, a, b with the top window last, while the open order
    // stays a, b, d. The minimising steps below walk down this stack.
    c.focus(d);
    c.focus(a);
    c.focus(b);
    const auto open = c.windowsInOpenOrder();
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0].id, a);
    EXPECT_EQ(open[2].id, d);
    EXPECT_EQ(c.windows().back().id, b);

    // Focusing the focused top window notifies nobody.
    spy.clear();
    c.focus(b);
    EXPECT_EQ(spy.count(), 0);

    // Minimising the focused window passes the focus to the topmost visible one.
    c.minimize(b);
    EXPECT_EQ(c.focusedId(), a);
    c.minimize(a);
    EXPECT_EQ(c.focusedId(), d);
    c.minimize(d);
    EXPECT_FALSE(c.focusedId().has_value());

    // minimizeAll with nothing left to minimise does not notify.
    spy.clear();
    // All three windows were minimised one by one above.
    c.minimizeAll();
    EXPECT_EQ(spy.count(), 0);

    // Focusing a minimised window shows it and puts it on top.
    c.focus(a);
    EXPECT_FALSE(c.find(a)->minimised);
    EXPECT_EQ(c.windows().back().id, a);

    // Closing the focused one passes focus to the topmost visible other, or none.
    c.close(a);
    // The other two are still minimised, and closing a window does not bring them back.
    EXPECT_FALSE(c.focusedId().has_value());
    c.closeFocused(); // none focused: nothing
    EXPECT_EQ(c.windows().size(), 2u);

    // Unknown identifiers do nothing.
    spy.clear();
    // 99 was never given out; a stale identifier must neither change anything nor notify.
    c.focus(99);
    c.close(99);
    c.minimize(99);
    c.toggleMaximize(99);
    c.moveBy(99, QPoint(5, 5), QSize(1000, 800));
    EXPECT_EQ(spy.count(), 0);
}

TEST(WorkspaceController, MaximiseRestoreAndMoveOnlyWhenNotMaximised) {
    DesktopWorkspaceController c;
    const DesktopWindow w = c.open(noView(), false, QSize(600, 400), QStringLiteral("A"), QSize(1200, 800));
    c.moveBy(w.id, QPoint(100, 100), QSize(1200, 762)); // maximised: no move
    EXPECT_EQ(c.find(w.id)->frame, w.frame);
    c.toggleMaximize(w.id);
    EXPECT_FALSE(c.find(w.id)->maximised);
    EXPECT_EQ(c.find(w.id)->frame, QRect(24, 24, 600, 400)); // never moved: its cascade place
    // The frame is clamped while moving: the left edge stops at 80 - 600 = -520 and the top at 0.
    c.moveBy(w.id, QPoint(-5000, -5000), QSize(1200, 762));
    EXPECT_EQ(c.find(w.id)->frame.topLeft(), QPoint(-520, 0));
    c.toggleMaximize(w.id);
    EXPECT_TRUE(c.find(w.id)->maximised);
    // No area is passed here, so the frame comes back as it was left, although most of it lies
    // outside.
    c.toggleMaximize(w.id);
    EXPECT_EQ(c.find(w.id)->frame.topLeft(), QPoint(-520, 0));
    // Toggling a minimised window shows it again.
    c.minimize(w.id);
    c.toggleMaximize(w.id);
    EXPECT_FALSE(c.find(w.id)->minimised);
    EXPECT_EQ(c.focusedId(), w.id);
}

TEST(WorkspaceRules, FitKeepsTheWholeWindowInsideTheArea) {
    struct Case {
        const char* name;
        QRect frame;
        QSize area;
        QRect fitted;
    };
    // The size is first cut to the area, but not below 360 x 240, then the position is pulled in:
    // 700 + 400 passes 1000, so the left edge becomes 600. When the minimum is larger than the
    // area the window starts at 0, 0 and reaches beyond the right and the bottom.
    const Case cases[] = {
        {"already inside", {24, 24, 600, 400}, {1200, 762}, {24, 24, 600, 400}},
        {"larger than the area", {24, 24, 1100, 800}, {900, 560}, {0, 0, 900, 560}},
        {"out at the right and the bottom", {700, 500, 400, 300}, {1000, 700}, {600, 400, 400, 300}},
        {"dragged out at the left", {-520, 0, 600, 400}, {1200, 762}, {0, 0, 600, 400}},
        {"area below the minimum size", {50, 50, 600, 400}, {300, 200}, {0, 0, 360, 240}},
    };
    for (const Case& c : cases) EXPECT_EQ(WorkspaceGeometry::fit(c.frame, c.area), c.fitted) << c.name;
}

TEST(WorkspaceController, RestoringIntoASmallerAreaAndAShrinkingAreaKeepWindowsInside) {
    DesktopWorkspaceController c;
    // Opened while the workspace was large, restored after it became small.
    const DesktopWindow big = c.open(noView(), false, std::nullopt, QStringLiteral("A"), QSize(1800, 1000));
    // 72% of 1800 would be 1296, so the width stops at 1100; 80% of 1000 is 800.
    ASSERT_EQ(big.frame, QRect(24, 24, 1100, 800));
    // Passing the present area makes the restore fit the frame into it.
    c.toggleMaximize(big.id, QSize(900, 560));
    EXPECT_FALSE(c.find(big.id)->maximised);
    EXPECT_EQ(c.find(big.id)->frame, QRect(0, 0, 900, 560));
    // Maximising again keeps the frame for the next restore.
    c.toggleMaximize(big.id, QSize(900, 560));
    EXPECT_TRUE(c.find(big.id)->maximised);
    EXPECT_EQ(c.find(big.id)->frame, QRect(0, 0, 900, 560));
    // With no window left the cascade starts again at 24, which the positions below build on.
    c.close(big.id);

    const DesktopWindow inside = c.open(noView(), false, QSize(600, 400), QStringLiteral("B"), QSize(1200, 800));
    c.toggleMaximize(inside.id);
    c.moveBy(inside.id, QPoint(500, 300), QSize(1200, 762)); // (524, 324): whole inside
    // One window is visible, so this one starts at 52 and lands at 1052 after the move, still
    // under the clamp's limit of 1200 - 80 = 1120.
    const DesktopWindow out = c.open(noView(), false, QSize(600, 400), QStringLiteral("C"), QSize(1200, 800));
    c.toggleMaximize(out.id);
    c.moveBy(out.id, QPoint(1000, 0), QSize(1200, 762)); // dragged out at the right on purpose
    const QRect outBefore = c.find(out.id)->frame;
    ASSERT_EQ(outBefore.left(), 1052);
    QSignalSpy spy(&c, &DesktopWorkspaceController::changed);
    EXPECT_FALSE(c.keepInside(QSize(1200, 762), QSize(1400, 900))) << "a growing area moves nothing";
    EXPECT_EQ(spy.count(), 0);
    // The old area decides the treatment. A window that was wholly inside is fitted: 800 - 600 =
    // 200 and 500 - 400 = 100. One that was partly outside is only clamped, so its left edge
    // becomes 720 and it stays partly outside. Both changes share one notification.
    EXPECT_TRUE(c.keepInside(QSize(1200, 762), QSize(800, 500)));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c.find(inside.id)->frame, QRect(200, 100, 600, 400));
    EXPECT_EQ(c.find(out.id)->frame, WorkspaceGeometry::clamp(outBefore, QSize(800, 500)));
    EXPECT_FALSE(c.keepInside(QSize(800, 500), QSize(800, 500)));
}

TEST(WorkspaceController, IdentifiersAreNeverReusedAndDisposeEndsNotifications) {
    DesktopWorkspaceController c;
    const int a = c.open(noView(), false, std::nullopt, QStringLiteral("A")).id;
    c.close(a);
    EXPECT_EQ(c.open(noView(), false, std::nullopt, QStringLiteral("B")).id, 2);
    QSignalSpy spy(&c, &DesktopWorkspaceController::changed);
    // The spy already listens, so the final count covers dispose itself as well as the open after
    // it.
    c.dispose();
    EXPECT_TRUE(c.isEmpty());
    c.open(noView(), false, std::nullopt, QStringLiteral("C"));
    EXPECT_EQ(spy.count(), 0);
}
