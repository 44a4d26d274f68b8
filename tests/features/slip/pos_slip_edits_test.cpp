/*
 * Checks the edits a user can make to a slip spec: size, angle, offset, weight, gap, box and
 * placement, plus the sample codes for a preview. Each edit returns a new spec and leaves the one
 * it was called on as it was, so one base spec serves many checks. Edits limit their input, and
 * several that lead back to the neutral value remove the stored entry, which keeps such a spec
 * equal to an untouched one.
 */
#include "features/slip/api/pos_slip_spec.h"

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace {} // namespace

TEST(PosSlipEditsTest, SizesSnapToPrinterSteps) {
    // The stored size is a base height times the step: 50 becomes 48 = 2 x 24, and 130 becomes 120
    // = 4 x 30. The step is read back from the edited spec, not from the requested dots.
    const struct {
        E element;
        int dots;
        int stored;
        int step;
    } cases[] = {
        {E::plan, 50, 48, 2}, {E::plan, 60, 60, 3}, {E::plan, 14, 14, 1},   {E::plan, 130, 120, 4},
        {E::plan, 22, 24, 1}, {E::code, 95, 96, 4}, {E::serial, 70, 72, 3},
    };
    for (const auto& c : cases) {
        const PosSlipSpec s = PosSlipSpec().withSizeDots(c.element, c.dots);
        EXPECT_EQ(s.sizeDots().at(c.element), c.stored) << c.dots;
        EXPECT_EQ(s.sizeStepOf(c.element), c.step) << c.dots;
    }
    // The QR code follows its own rule: 118 snaps to 120, but 115 is kept and makes the slip print
    // as a picture. Requests under the minimum give 60, and the size is not held in the sizeDots
    // map.
    const PosSlipSpec qr = spec([](auto& f) { f.showQr = true; });
    EXPECT_EQ(qr.withSizeDots(E::qr, 118).qrDots(), 120);
    EXPECT_EQ(qr.withSizeDots(E::qr, 115).qrDots(), 115);
    EXPECT_TRUE(qr.withSizeDots(E::qr, 115).printsAsPicture());
    EXPECT_EQ(qr.withSizeDots(E::qr, 20).qrDots(), 60);
    EXPECT_TRUE(qr.withSizeDots(E::qr, 20).sizeDots().empty());
}

TEST(PosSlipEditsTest, AnglesAndTurns) {
    const PosSlipSpec s;
    EXPECT_EQ(s.withAngle(E::plan, 360), s);
    EXPECT_EQ(s.withAngle(E::plan, -90).angleOf(E::plan), 270);
    EXPECT_EQ(s.withAngle(E::qr, 100).angleOf(E::qr), 90);
    EXPECT_TRUE(s.withAngle(E::plan, 30).withAngle(E::plan, 0).angles().empty());
    // The QR code ignores withTurn and turnedOnce; withAngle does reach it, but rounds to a
    // quarter turn, 100 to 90.
    EXPECT_EQ(s.withTurn(E::qr, PosTextRotation::up), s);
    EXPECT_EQ(s.withTurn(E::date, PosTextRotation::down).angleOf(E::date), 270);

    QList<int> cycle;
    PosSlipSpec t = s;
    // The quarter turns run 90, 270, 180, 0, not in rising order, and the return to 0 removes the
    // entry. An angle off the quarters just gains 90, so 30 becomes 120.
    for (int i = 0; i < 4; ++i) {
        t = t.turnedOnce(E::plan);
        cycle << t.angleOf(E::plan);
    }
    EXPECT_EQ(cycle, (QList<int>{90, 270, 180, 0}));
    EXPECT_TRUE(t.angles().empty());
    EXPECT_EQ(s.withAngle(E::plan, 30).turnedOnce(E::plan).angleOf(E::plan), 120);
    EXPECT_EQ(s.turnedOnce(E::qr), s);
}

TEST(PosSlipEditsTest, NudgeBoldGapBox) {
    const PosSlipSpec s;
    // Sideways offsets are limited to the paper width either way, 384 dots here and 576 on 80 mm
    // paper; downwards the limit is 1200.
    EXPECT_EQ(s.nudged(E::code, 500, 0).offsetOf(E::code), (PosOffset{384, 0}));
    EXPECT_EQ(s.nudged(E::code, -500, 0).offsetOf(E::code), (PosOffset{-384, 0}));
    const PosSlipSpec wide = spec([](auto& f) {
        f.paper = PosPaper::mm80;
        f.format = PosSlipFormat::classic;
    });
    EXPECT_EQ(wide.nudged(E::code, 900, 0).offsetOf(E::code), (PosOffset{576, 0}));
    EXPECT_EQ(s.nudged(E::code, 0, 5000).offsetOf(E::code), (PosOffset{0, 1200}));
    EXPECT_TRUE(s.nudged(E::code, 3, 4).nudged(E::code, -3, -4).offsets().empty());

    EXPECT_FALSE(s.withBold(E::code, false).boldFor(E::code));
    EXPECT_EQ(s.withBold(E::qr, true), s);
    EXPECT_EQ(s.withGap(E::plan, 5).gapOf(E::plan), 3);
    // A gap of 0 stays in the map as an explicit choice, unlike a zero offset or an empty box,
    // whose entries disappear.
    EXPECT_EQ(s.withGap(E::plan, -1).gaps().at(E::plan), 0);
    const PosBox box{.top = PosLineStyle::thin};
    EXPECT_EQ(s.withBox(E::plan, box).boxOf(E::plan), box);
    EXPECT_TRUE(s.withBox(E::plan, box).withBox(E::plan, PosBox{}).boxes().empty());
}

TEST(PosSlipEditsTest, PlacementAndBorders) {
    const PosSlipSpec s;
    EXPECT_FALSE(s.hasPlacement());
    EXPECT_FALSE(spec([](auto& f) { f.aligns = {{E::plan, PosSlipAlign::center}}; }).hasPlacement());
    EXPECT_TRUE(spec([](auto& f) { f.aligns = {{E::plan, PosSlipAlign::left}}; }).hasPlacement());
    // Centre counts as placement for the serial but not for the plan, so alignments are judged
    // against each element's own default.
    EXPECT_TRUE(spec([](auto& f) { f.aligns = {{E::serial, PosSlipAlign::center}}; }).hasPlacement());
    EXPECT_TRUE(spec([](auto& f) { f.joined = {E::code}; }).hasPlacement());
    EXPECT_TRUE(spec([](auto& f) { f.order = {E::code}; }).hasPlacement());
    EXPECT_TRUE(s.nudged(E::plan, 1, 0).hasPlacement());

    const PosSlipSpec placed = spec([](auto& f) {
        f.order = {E::code};
        f.aligns = {{E::plan, PosSlipAlign::left}};
        f.joined = {E::code};
        f.offsets = {{E::plan, {3, 3}}};
        f.angles = {{E::plan, 90}};
        f.gaps = {{E::plan, 2}};
        f.sizeDots = {{E::plan, 30}};
        f.boxes = {{E::plan, PosBox{.left = PosLineStyle::thin}}};
        f.bolds = {{E::plan, true}};
    });
    const PosSlipSpec reset = placed.placementReset();
    EXPECT_FALSE(reset.hasPlacement());
    // Comparing whole specs proves that the reset touches just these four fields; angles, gaps,
    // sizes, boxes and bold survive. The order returns to the default list, not to an empty one.
    EXPECT_EQ(reset, placed.copyWith([](auto& f) {
        f.order = PosSlipSpec::defaultOrder();
        f.aligns.clear();
        f.joined.clear();
        f.offsets.clear();
    }));
    EXPECT_EQ(reset.angleOf(E::plan), 90);

    const PosSlipSpec boxed = spec([](auto& f) {
        f.slipBox = PosBox{.top = PosLineStyle::thin, .bottom = PosLineStyle::thin};
        f.boxes = {
            {E::plan, PosBox{.top = PosLineStyle::thin, .right = PosLineStyle::thin, .left = PosLineStyle::thin}},
            {E::date, PosBox{.top = PosLineStyle::thin}}}; // the date is not drawn
    });
    // Two sides of the slip box plus three of the plan; the undrawn date's side is left out.
    EXPECT_EQ(boxed.borderSideCount(), 5);
}

TEST(PosSlipEditsTest, Samples) {
    const PosSlipSpec five = spec([](auto& f) { f.perRow = 5; });
    // The second sample is the code reversed, and the later ones rotate it by 1, 2 and 3
    // characters. The classic format gives one sample even with perRow at 5.
    EXPECT_EQ(five.sampleCodes(QStringLiteral("ABCD")), (QStringList{"ABCD", "DCBA", "BCDA", "CDAB", "DABC"}));
    EXPECT_EQ(five.sampleSerials(), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(five.sampleCodes(QString()), (QStringList(5, QString())));
    const PosSlipSpec classic = five.copyWith([](auto& f) { f.format = PosSlipFormat::classic; });
    EXPECT_EQ(classic.sampleCodes(QStringLiteral("ABCD")), QStringList{"ABCD"});
    EXPECT_EQ(classic.sampleSerials(), QList<int>{1});
    EXPECT_EQ(PosSlipSpec::sampleCodeOfLength(6), QStringLiteral("A7K92M"));
    EXPECT_EQ(PosSlipSpec::sampleCodeOfLength(0), QStringLiteral("A"));
    // Lengths are held between 1 and 32, and the longest sample still ends in the six-character
    // one.
    const QString longest = PosSlipSpec::sampleCodeOfLength(40);
    EXPECT_EQ(longest.size(), 32);
    EXPECT_EQ(longest.mid(26), QStringLiteral("A7K92M"));
}
