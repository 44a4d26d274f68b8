/*
 * Replays scripted pointer steps through a press object on a fake clock and compares the callbacks
 * it fires, as text and in order, with the list expected for the case. Every run builds a new
 * press and a new clock, so no state carries over between cases. The table sets out the ways a
 * press can end: as a tap, a hold, a drag or nothing at all.
 */
#include "features/slip/viewmodel/pos_picture_press.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

using namespace qm;

namespace pos_picture_press_test {
namespace {

struct Step {
    enum Kind { move, wait, release, cancel } kind;
    // Read for move and release; wait and cancel ignore it, so their cases pass {}.
    QPointF at;
};

QString pointText(QPointF p) { return QString::number(p.x()) + QLatin1Char(',') + QString::number(p.y()); }

// What a press reports: one line per callback, in order.
QStringList run(bool onLine, const QList<Step>& steps) {
    FakeClock clock;
    PosPicturePress press(clock, 10);
    QStringList calls;
    press.setWired(true, true, true);
    press.onTap = [&](QPointF p) { calls << QStringLiteral("tap ") + pointText(p); };
    press.onHold = [&](QPointF p) { calls << QStringLiteral("hold ") + pointText(p); };
    press.onDragStart = [&](QPointF p) { calls << QStringLiteral("start ") + pointText(p); };
    press.onDrag = [&](QPointF d) { calls << QStringLiteral("drag ") + pointText(d); };
    press.onDragEnd = [&] { calls << QStringLiteral("end"); };
    // The press lands at the origin, so the point of a move step is also its offset from the
    // press.
    press.press({0, 0}, onLine);
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::move: press.move(s.at); break;
        case Step::wait: clock.advance(std::chrono::milliseconds(PosPicturePress::kHoldMs)); break;
        case Step::release: press.release(s.at); break;
        case Step::cancel: press.cancel(); break;
        }
    }
    return calls;
}

} // namespace
} // namespace pos_picture_press_test

using namespace pos_picture_press_test;

// The first drag step carries the whole way since the press: (6,0) stays under the threshold of
// 10, (12,0) sends start 0,0 and drag 12,0, and (15,4) then adds just 3,4. After a hold, (8,0) is
// already enough to start a drag. The wait itself sends nothing there, so a hold is reported on
// release, with the press point, while a tap reports its release point.
TEST(PosPicturePressTest, DragsStartAtThePressAndHandOnEachStep) {
    struct Case {
        const char* name;
        bool onLine;
        QList<Step> steps;
        QStringList calls;
    };
    const Case cases[] = {
        {"past the threshold on a line; a still move sends nothing",
         true,
         {{Step::move, {6, 0}},
          {Step::move, {12, 0}},
          {Step::move, {15, 4}},
          {Step::move, {15, 4}},
          {Step::release, {15, 4}}},
         {"start 0,0", "drag 12,0", "drag 3,4", "end"}},
        {"a hold moved past its slop on a line",
         true,
         {{Step::wait, {}}, {Step::move, {5, 0}}, {Step::move, {8, 0}}, {Step::move, {9, 1}}, {Step::release, {9, 1}}},
         {"start 0,0", "drag 8,0", "drag 1,1", "end"}},
        {"a cancel ends the drag",
         true,
         {{Step::move, {20, 0}}, {Step::cancel, {}}},
         {"start 0,0", "drag 20,0", "end"}},
        {"a hold released in place",
         true,
         {{Step::wait, {}}, {Step::move, {3, 0}}, {Step::release, {3, 0}}},
         {"hold 0,0"}},
        {"a tap", true, {{Step::move, {4, 0}}, {Step::release, {4, 0}}}, {"tap 4,0"}},
        {"off a line nothing drags", false, {{Step::move, {30, 0}}, {Step::release, {30, 0}}}, {}},
        {"a hold moved off a line is neither a hold nor a drag",
         false,
         {{Step::wait, {}}, {Step::move, {30, 0}}, {Step::release, {30, 0}}},
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.onLine, c.steps), c.calls) << c.name;
}
