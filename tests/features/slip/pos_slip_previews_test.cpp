/*
 * Checks the widgets that show a slip on screen, from the sums that fit it into the space to the
 * gestures that change it. Text mode lays out composed lines on a character grid; picture mode
 * hands the settings to a renderer, waits for a bitmap and, during a gesture, moves a cut-out of
 * one line instead of rendering again. Renders and scale reports arrive through the event loop, so
 * tests run it before they look at results. Keys and a probe tell where parts are drawn, and the
 * gesture layer works with the same probe.
 */
#include "features/slip/widgets/pos_design_picture.h"
#include "features/slip/widgets/pos_scale_down.h"
#include "features/slip/widgets/pos_slip_gestures.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/slip/viewmodel/pos_designer_rules.h"
#include "features/slip/api/print_utils.h"
#include "tests/features/slip/designer_fixtures.h"
#include "tests/features/slip/slip_fixtures.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <memory>

using namespace qm;
using E = PosSlipElement;

namespace pos_previews_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Has a natural size set by the test, so the expected scale can be worked out by hand.
class FixedView : public PosScalableView {
public:
    explicit FixedView(QSizeF size) : size_(size) {}
    QSizeF naturalSize() const override { return size_; }

private:
    QSizeF size_;
};

// The standard renders, counted; on the event loop so tests can drain them.
struct CountedRenders {
    // The counters are shared pointers so that the copies of the renderer held by a picture and by
    // the test count in the same place. They are plain ints: with onWorker set, read them after
    // the renders have settled.
    std::shared_ptr<int> whole = std::make_shared<int>(0);
    std::shared_ptr<int> split = std::make_shared<int>(0);
    std::shared_ptr<int> place = std::make_shared<int>(0);
    // w, s and p hold the original functions before the members are overwritten, so a wrapper
    // counts the call and then passes it on to the original.
    PosPictureRenderer renderer(bool onWorker = false) const {
        PosPictureRenderer r = PosPictureRenderer::standard();
        r.onWorker = onWorker;
        auto w = r.whole;
        auto s = r.split;
        auto p = r.place;
        r.whole = [w, n = whole](const PosSlipSpec& spec, const QList<PosSlipContent>& c) {
            ++*n;
            return w(spec, c);
        };
        r.split = [s, n = split](const PosSlipSpec& spec, const QList<PosSlipContent>& c, const PosCellTest& t) {
            ++*n;
            return s(spec, c, t);
        };
        r.place = [p, n = place](const PosSlipSpec& spec, const QList<PosSlipContent>& c, const PosCellTest& t) {
            ++*n;
            return p(spec, c, t);
        };
        return r;
    }
};

PosDesignPictureInputs pictureInputs(const PosSlipSpec& spec, std::optional<E> live = std::nullopt) {
    return PosDesignPictureInputs{
        spec, QStringLiteral("Cafe"), QStringLiteral("1 Day"), QStringLiteral("AB12CD34"), 268, live, false};
}

// One sample voucher of the default settings, 268 wide.
PosSlipPreviewInputs sampleInputs() {
    PosSlipPreviewInputs in;
    in.sampleCode = QStringLiteral("AB12CD34");
    in.planName = QStringLiteral("1 Day");
    in.shopName = QStringLiteral("Cafe");
    in.width = 268;
    return in;
}

bool settled(const PosDesignPicture& p) {
    return test::spinUntil([&] { return p.pendingRenders() == 0; });
}

} // namespace
} // namespace pos_previews_test

using namespace pos_previews_test;

TEST(PosFitStripTest, WidthAtWhichAPictureFitsAHeight) {
    // At strip width w the picture is w * rendered / paper high, plus 26 that do not scale. Turned
    // round, 192 wide gives 192 * 800 / 384 + 26 = 426, the height of that case. When no room is
    // left the strip keeps the smaller of the width and 60 rather than shrinking to nothing.
    struct Case {
        double rendered, paper, width, height, expected;
    };
    const Case cases[] = {
        {0, 384, 268, 500, 268},    // nothing rendered yet
        {800, 384, 268, kInf, 268}, // unbounded height
        {800, 384, 268, 426, 192},  // (426 - 26) * 384 / 800
        {800, 384, 268, 2000, 268}, // never wider than the width
        {800, 384, 268, 26, 60},    // no room: the smaller of the width and 60
        {800, 384, 40, 10, 40},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(posFitStrip(c.rendered, c.paper, c.width, c.height), c.expected) << c.height;
    }
    // In picture mode 20 come off the height first: 426 - 20 = 406. The strip is then (406 - 26) *
    // 384 / 800 = 182.4 wide, which is shown as 68 percent of 268.
    const PosFittedPreview picture = posFittedPreview(268, 426, true, 800, 384, 1);
    EXPECT_DOUBLE_EQ(picture.width, posFitStrip(800, 384, 268, 406));
    EXPECT_EQ(picture.zoomPercent, int(std::lround(picture.width / 268 * 100)));
    EXPECT_DOUBLE_EQ(picture.scaleLimit, 406);
    // In text mode the width stays as it is and the percentage comes from the scale handed in, 0.5
    // giving 50. With an unbounded height, as in the last check, there is no percentage.
    const PosFittedPreview text = posFittedPreview(268, 300, false, 0, 384, 0.5);
    EXPECT_EQ(text.zoomPercent, 50);
    EXPECT_DOUBLE_EQ(text.width, 268);
    EXPECT_FALSE(posFittedPreview(268, kInf, false, 0, 384, 1).zoomPercent.has_value());
}

TEST(PosScaleDownTest, ShrinksToTheLimitAndReportsAfterTheFrame) {
    auto* child = new FixedView(QSizeF(200, 400));
    PosScaleDownToHeight box(child);
    QList<double> reported;
    box.onScale = [&](double s) { reported.append(s); };
    box.setMaxHeight(200);
    EXPECT_DOUBLE_EQ(box.scale(), 0.5);
    EXPECT_TRUE(reported.isEmpty()); // not during layout
    test::drainEvents();
    EXPECT_EQ(reported, QList<double>{0.5});
    // The box keeps the width of 200 and halves the height. The scaled view is 100 wide and sits
    // in the middle, which leaves (200 - 100) / 2 = 50 on the left.
    EXPECT_EQ(box.size(), QSize(200, 200));
    EXPECT_DOUBLE_EQ(child->viewDx(), 50);
    box.setMaxHeight(399.6); // taller by 0.5 pixel or less: not scaled
    EXPECT_DOUBLE_EQ(box.scale(), 1);
    box.setMaxHeight(kInf);
    EXPECT_DOUBLE_EQ(box.scale(), 1);
    test::drainEvents();
    EXPECT_EQ(reported, (QList<double>{0.5, 1}));
}

TEST(PosTextPreviewTest, AdvanceRatioFallsBackOutsideItsRange) {
    // The ratio is width / 1000, so 550 gives 0.55. The limits themselves count as outside: 100
    // and 2000 fall back to 0.6. So does a width that is not a number, for which ordered
    // comparisons with a limit are false.
    for (double width : {std::nan(""), 0.0, 100.0, 2000.0, 2500.0}) EXPECT_DOUBLE_EQ(posAdvanceRatioFrom(width), 0.6);
    EXPECT_DOUBLE_EQ(posAdvanceRatioFrom(550), 0.55);
    const double measured = posMeasureAdvanceRatio();
    EXPECT_GT(measured, 0.1);
    EXPECT_LT(measured, 2);
}

TEST(PosTextPreviewTest, LinesWrapAtThePrintersCharactersPerLine) {
    const QString forty = QStringLiteral("0123456789012345678901234567890123456789");
    // At size 1 a line holds 32 characters, so 40 need 2 pieces; at size 2 it holds 16 and they
    // need 3. The rounding up below is the same sum.
    for (int size : {1, 2}) {
        const PosSlipSpec spec = test::spec([&](auto& f) {
            f.showDescription = true;
            f.description = forty;
            f.descriptionSize = size;
        });
        const auto lines = spec.composeAll({QStringLiteral("AB12")}, QStringLiteral("01/01/26"), QStringLiteral("P"),
                                           100, {1}, QStringLiteral("Cafe"))
                               .first();
        const PosTextLayout layout = posTextLayout(spec, lines, 268, 0.6, true);
        // The paper keeps 4 pixels free, and the other 264 are shared by 32 characters: 8.25
        // pixels a cell.
        EXPECT_DOUBLE_EQ(layout.cell, (268 - 4) / 32.0);
        const PosTextRow* row = nullptr;
        for (const auto& r : layout.rows)
            if (r.line.element == E::description) row = &r;
        ASSERT_NE(row, nullptr);
        const int per = 32 / size;
        ASSERT_EQ(row->pieces.size(), (40 + per - 1) / per) << size;
        EXPECT_EQ(row->pieces.first().size(), per);
        // A character is 0.6 of the font size wide, so dividing by 0.6 makes it fill its cells:
        // 8.25 / 0.6 = 13.75 at size 1. Two pieces are then 2 * 1.15 * 13.75 = 31.625 high.
        EXPECT_DOUBLE_EQ(row->fontSize, layout.cell * size / 0.6);
        EXPECT_DOUBLE_EQ(row->rect.height(), row->pieces.size() * 1.15 * row->fontSize);
        EXPECT_EQ(layout.keyed.at(E::description), row->rect);
    }
    // Without a probe nothing is keyed.
    const PosSlipSpec plain;
    const auto lines =
        plain.composeAll({QStringLiteral("AB12")}, QString(), QStringLiteral("P"), 100, {1}, QString()).first();
    EXPECT_TRUE(posTextLayout(plain, lines, 268, 0.6, false).keyed.empty());
}

TEST(PosTextPreviewTest, TheQrSquareFollowsThePrintersModuleSize) {
    const PosSlipSpec spec = test::spec([](auto& f) {
        f.showQr = true;
        f.qrDots = 150;
    });
    const auto lines =
        spec.composeAll({QStringLiteral("AB12")}, QString(), QStringLiteral("P"), 100, {1}, QString()).first();
    const PosTextLayout layout = posTextLayout(spec, lines, 268, 0.6, true);
    for (const auto& r : layout.rows) {
        if (r.kind != PosTextRow::Kind::qr) continue;
        // A symbol of 21 modules at 5 dots each is 105 dots wide. 384 dots fill 264 pixels, so the
        // square is 264 * 105 / 384 = 72.1875 pixels.
        EXPECT_DOUBLE_EQ(r.qrRect.width(), 264.0 * (5 * 21) / 384);
        EXPECT_DOUBLE_EQ(r.rect.height(), r.qrRect.height() + 0.8 * layout.cell);
        // Leaving here on the first QR row means that a layout without one runs on to FAIL()
        // instead of passing unchecked.
        return;
    }
    FAIL() << "no QR row";
}

TEST(PosDesignPictureTest, OnlyTheLatestOfTwoQuickChangesIsShown) {
    CountedRenders counts;
    PosPictureRenderer renderer = counts.renderer(true);
    // Renders wait until both changes are in: a worker that finished the first
    // before the second change arrived would rightly show it.
    auto gate = std::make_shared<std::promise<void>>();
    renderer.whole = [w = renderer.whole, open = gate->get_future().share()](const PosSlipSpec& spec,
                                                                             const QList<PosSlipContent>& c) {
        open.wait();
        return w(spec, c);
    };
    PosDesignPicture picture(pictureInputs(test::boxedCode()), nullptr, renderer);
    QList<PosSlipSpec> rendered;
    // Settings come in three times: with the constructor, then a and b. The list may hold b alone
    // at the end, so results for the older two must not be reported.
    picture.onRendered = [&](const PosSlipSpec& s, const PosRenderedPiece&) { rendered.append(s); };
    const PosSlipSpec a = test::boxedCode().withGap(E::plan, 1);
    const PosSlipSpec b = test::boxedCode().withGap(E::plan, 3);
    picture.setInputs(pictureInputs(a));
    picture.setInputs(pictureInputs(b));
    // The gate has to open before settled(), or the renders would wait for it and the count of
    // pending ones would not reach zero.
    gate->set_value();
    ASSERT_TRUE(settled(picture));
    test::drainEvents();
    EXPECT_EQ(rendered, QList<PosSlipSpec>{b});
    ASSERT_TRUE(picture.piece().has_value());
    EXPECT_EQ(picture.piece()->bitmap,
              PosSlipRenderer::renderPiece(b.linesDesign(), 384, picture.sampleContents(b)).bitmap);
    EXPECT_EQ(picture.pictureImage().height(), picture.piece()->bitmap.height);
    // A new width or the as-printed look renders nothing.
    const int before = *counts.whole;
    PosDesignPictureInputs wider = pictureInputs(b);
    wider.width = 300;
    wider.asPrinted = true;
    picture.setInputs(wider);
    test::drainEvents();
    EXPECT_EQ(*counts.whole, before);
}

TEST(PosDesignPictureTest, DuringAGestureTheCutOutsFollowWithoutRendering) {
    CountedRenders counts;
    FakeClock clock;
    PosDesignPicture picture(pictureInputs(test::boxedCode()), nullptr, counts.renderer());
    picture.setClock(clock);
    test::drainEvents();
    ASSERT_EQ(*counts.whole, 1);
    // Naming a live element starts the gesture: one split render lifts the line of the code out,
    // at the place it has now.
    picture.setInputs(pictureInputs(test::boxedCode(), E::code));
    test::drainEvents();
    ASSERT_EQ(*counts.split, 1);
    ASSERT_TRUE(picture.hasSplit());
    PosSlipSpec moved = test::boxedCode();
    // The rounds change offset and angle, the angle going from 10 to 50, and drain the events so
    // that a render asked for by mistake would have run and been counted.
    for (int i = 1; i <= 5; ++i) {
        moved = moved.nudged(E::code, 6, 2).withAngle(E::code, 10 * i);
        picture.setInputs(pictureInputs(moved, E::code));
        test::drainEvents();
    }
    EXPECT_EQ(*counts.whole, 1);
    EXPECT_EQ(*counts.split, 1);
    const auto transforms = picture.liveTransforms();
    ASSERT_EQ(transforms.size(), 1);
    ASSERT_TRUE(transforms[0].has_value());
    // The expected transform is worked out apart from the picture: from the place of the cut-out
    // when the split was made to the place of the line under the latest settings, in screen pixels
    // through scaleK.
    const PosSplitPiece split = PosSlipRenderer::renderSplit(
        test::boxedCode().linesDesign(), 384, picture.sampleContents(test::boxedCode()), PrintUtils::isLineOf(E::code));
    const PosLinePlacement now = PosSlipRenderer::placeLine(moved.linesDesign(), 384, PrintUtils::isLineOf(E::code),
                                                            picture.sampleContents(moved));
    EXPECT_EQ(*transforms[0], PosDesignPicture::transformFor(split.cuts[0]->place, *now.places[0], picture.scaleK()));
    // The placement is worked out once per change of the settings.
    const int places = *counts.place;
    picture.liveTransforms();
    EXPECT_EQ(*counts.place, places);

    // The gesture ends: one whole render; the cut-outs go only when it is in.
    picture.setInputs(pictureInputs(moved));
    // The whole bitmap is still the one from before the gesture. Dropping the cut-outs now would
    // show the code at its old place until the new render is in.
    EXPECT_TRUE(picture.hasSplit());
    test::drainEvents();
    EXPECT_EQ(*counts.whole, 2);
    EXPECT_FALSE(picture.hasSplit());
}

TEST(PosDesignPictureTest, TheStandardRendersRunOnTheUiThread) {
    // onWorker is left as standard() sets it, since that setting is what the test is about.
    PosPictureRenderer r = PosPictureRenderer::standard();
    auto threads = std::make_shared<QList<QThread*>>();
    r.whole = [w = r.whole, threads](const PosSlipSpec& spec, const QList<PosSlipContent>& c) {
        threads->append(QThread::currentThread());
        return w(spec, c);
    };
    r.split = [s = r.split, threads](const PosSlipSpec& spec, const QList<PosSlipContent>& c, const PosCellTest& t) {
        threads->append(QThread::currentThread());
        return s(spec, c, t);
    };
    PosDesignPicture picture(pictureInputs(test::boxedCode()), nullptr, r);
    test::drainEvents();
    ASSERT_TRUE(settled(picture));
    ASSERT_TRUE(picture.piece().has_value());
    picture.setInputs(pictureInputs(test::boxedCode(), E::code));
    ASSERT_TRUE(settled(picture));
    ASSERT_TRUE(picture.hasSplit());
    // The count is checked first because the loop below would pass on an empty list.
    ASSERT_EQ(threads->size(), 2); // the whole row, then the split
    for (QThread* t : *threads) EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

TEST(PosDesignPictureTest, TheLiveTransformMovesTurnsAndScalesAboutTheCentre) {
    // Places are in dots and 0.5 is pixels per dot: the centre (100, 50) is drawn at (50, 25) and
    // the new one (110, 40) at (55, 20). Going from 24 to 48 doubles the line, so a point 10
    // pixels to the right ends up 20 above the new centre: 20 - 20 = 0.
    const PosLinePlace rendered{QPointF(100, 50), 0, 24};
    const PosLinePlace current{QPointF(110, 40), 90, 48};
    const QTransform t = PosDesignPicture::transformFor(rendered, current, 0.5);
    EXPECT_EQ(t.map(QPointF(50, 25)), QPointF(55, 20)); // the old centre lands on the new one
    const QPointF right = t.map(QPointF(60, 25));       // 10 pixels right of the centre
    EXPECT_NEAR(right.x(), 55, 1e-9);                   // turned 90 degrees counterclockwise
    EXPECT_NEAR(right.y(), 0, 1e-9);                    // and doubled
}

TEST(PosDesignPictureTest, ARefusedDesignShowsItsProblemUnderTheLastPicture) {
    PosPictureRenderer r = PosPictureRenderer::standard();
    r.onWorker = false;
    PosDesignPicture picture(pictureInputs(test::boxedCode()), nullptr, r);
    test::drainEvents();
    ASSERT_TRUE(picture.piece().has_value());
    const PosSlipSpec noCode = test::boxedCode().copyWith([](PosSlipSpec::Fields& f) {
        f.codeSize = 4;
        f.paper = PosPaper::mm58;
    });
    PosPictureRenderer refusing = r;
    // The render throws whatever the settings are, so the refusal is tested apart from the rules
    // that lead to one.
    refusing.whole = [](const PosSlipSpec&, const QList<PosSlipContent>&) -> PosRenderedPiece {
        throw PosDesignRefused(PosDesignProblem::noCode);
    };
    PosDesignPicture refused(pictureInputs(noCode), nullptr, refusing);
    test::drainEvents();
    EXPECT_EQ(refused.failure(), QStringLiteral("Nothing on this slip shows the voucher code. Add the code or a QR."));
    EXPECT_FALSE(refused.piece().has_value());
    // 13 of margin above and below make 26; between them come an empty frame of 96, a space of 8
    // and one text line of 16.
    EXPECT_DOUBLE_EQ(refused.naturalSize().height(), 26 + 96 + 8 + 16);
}

// The picture's drawn parts are found under their keys; the bitmap also under
// the probe's "picture bitmap" key, and only while a probe is wired.
TEST(PosDesignPictureTest, TheDrawnPartsAreFoundUnderTheirKeys) {
    PosPictureRenderer r = PosPictureRenderer::standard();
    r.onWorker = false;
    PosSlipProbe probe; // outlives the picture wired to it
    PosDesignPicture picture(pictureInputs(test::boxedCode()), nullptr, r);
    picture.resize(picture.naturalSize().toSize());
    test::drainEvents();
    ASSERT_TRUE(picture.piece().has_value());
    EXPECT_EQ(picture.keyedRect(QStringLiteral("posDesignPicture")), QRectF(picture.rect()));
    EXPECT_EQ(picture.keyedRect(QStringLiteral("posDesignBitmap")), picture.bitmapRect());
    EXPECT_FALSE(picture.keyedRect(QStringLiteral("posDesignFailure"))) << "no failure, no text";
    EXPECT_FALSE(picture.keyedRect(QStringLiteral("posLiveLine 0"))) << "no gesture, no cut-out";
    EXPECT_FALSE(picture.keyedRect(PosSlipProbe::keyLabel(QStringLiteral("picture bitmap"))));

    picture.setProbe(&probe);
    EXPECT_TRUE(probe.madeKey(QStringLiteral("picture bitmap")));
    EXPECT_EQ(probe.keyFor(QStringLiteral("picture bitmap")), QStringLiteral("posSlipProbe picture bitmap"));
    EXPECT_EQ(picture.keyedRect(QStringLiteral("posSlipProbe picture bitmap")), picture.bitmapRect());

    // During a gesture each slip's cut-out is found where it is drawn.
    PosSlipSpec moved = test::boxedCode().nudged(E::code, 6, 2).withAngle(E::code, 30);
    // The gesture starts with the settings unchanged so that the split is made from the old place;
    // the next inputs then move the cut-out away from it.
    picture.setInputs(pictureInputs(test::boxedCode(), E::code));
    test::drainEvents();
    picture.setInputs(pictureInputs(moved, E::code));
    test::drainEvents();
    ASSERT_TRUE(picture.hasSplit());
    picture.show();
    test::drainEvents();
    const auto live = picture.keyedRect(QStringLiteral("posLiveLine 0"));
    ASSERT_TRUE(live.has_value());
    const auto code = probe.rectOf(E::code);
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(live->contains(picture.mapFromGlobal(code->center()))) << "the cut-out holds the code as drawn";
    EXPECT_FALSE(picture.keyedRect(QStringLiteral("posLiveLine 1")));

    // A refused design: its text under the failure key, below the empty frame.
    PosPictureRenderer refusing = r;
    refusing.whole = [](const PosSlipSpec&, const QList<PosSlipContent>&) -> PosRenderedPiece {
        throw PosDesignRefused(PosDesignProblem::noCode);
    };
    PosDesignPicture refused(pictureInputs(test::boxedCode()), nullptr, refusing);
    test::drainEvents();
    EXPECT_EQ(refused.keyedRect(QStringLiteral("posDesignFailure")), QRectF(13, 13 + 96 + 8, 268, 16));
    EXPECT_FALSE(refused.keyedRect(QStringLiteral("posDesignBitmap")));
}

// Text mode: the paper and the QR under their keys; with a probe, the paper
// under "text paper" and each element's first line under its line key.
TEST(PosTextPreviewTest, ThePaperTheQrAndTheLinesAreFoundUnderTheirKeys) {
    PosSlipPreviewInputs in = sampleInputs();
    in.spec = test::spec([](auto& f) { f.showQr = true; });
    PosSlipProbe probe; // outlives the preview wired to it
    PosSlipPreview preview(in);
    ASSERT_FALSE(preview.pictureMode());
    EXPECT_EQ(preview.keyedRect(QStringLiteral("posSlipPaper")), preview.paperRect());
    const auto qr = preview.keyedRect(QStringLiteral("posSlipQr"));
    ASSERT_TRUE(qr.has_value());
    EXPECT_TRUE(preview.paperRect().contains(*qr));
    const QString codeKey = PosSlipProbe::keyLabel(PosSlipProbe::lineKey(E::code));
    EXPECT_FALSE(preview.keyedRect(codeKey)) << "without a probe nothing is keyed";
    EXPECT_FALSE(preview.keyedRect(QStringLiteral("posSlipProbe text paper")));

    preview.setProbe(&probe);
    EXPECT_TRUE(probe.madeKey(QStringLiteral("text paper")));
    EXPECT_TRUE(probe.madeKey(QStringLiteral("line code")));
    EXPECT_EQ(preview.keyedRect(QStringLiteral("posSlipProbe text paper")), preview.paperRect());
    const auto code = preview.keyedRect(codeKey);
    ASSERT_TRUE(code.has_value());
    // The layout counts from the corner of the paper, the key from that of the widget, hence the
    // shift.
    EXPECT_EQ(*code, preview.textLayout().keyed.at(E::code).translated(preview.paperRect().topLeft()));
    // The probe gives global positions, so the preview gets its natural size and is shown before
    // the two are compared.
    preview.resize(preview.naturalSize().toSize());
    preview.show();
    test::drainEvents();
    const QPointF global = preview.mapToGlobal(code->topLeft());
    EXPECT_NEAR(probe.rectOf(E::code)->left(), global.x(), 1e-6) << "the probe finds the line where its key is";
    EXPECT_NEAR(probe.rectOf(E::code)->top(), global.y(), 1e-6);
}

// The outline, the label and the grip's slot are found under their keys while
// they show: the outline 2 pixels outside the element, the slot only on the desktop.
TEST(PosSlipGesturesTest, TheOutlineLabelAndGripAreFoundUnderTheirKeys) {
    PosSlipProbe probe;
    PosSlipPreviewInputs in = sampleInputs();
    auto* preview = new PosSlipPreview(in);
    preview->setProbe(&probe);
    PosSlipGestures gestures(probe, preview);
    gestures.show();
    test::drainEvents();
    EXPECT_EQ(gestures.keyedRect(QStringLiteral("posSlipGestureArea")), QRectF(gestures.rect()));
    EXPECT_FALSE(gestures.keyedRect(QStringLiteral("posSlipSelected"))) << "nothing selected, no outline";
    gestures.setSelected(E::code);
    // The outline may not be there at once after setSelected, so the event loop runs until it is;
    // the rectangle is read after that.
    ASSERT_TRUE(test::spinUntil([&] { return gestures.outlineShown(); }));
    const QRectF code = *gestures.selectedRect();
    EXPECT_EQ(gestures.keyedRect(QStringLiteral("posSlipSelected")), code.adjusted(-2, -2, 2, 2));
    EXPECT_FALSE(gestures.keyedRect(QStringLiteral("posSlipGestureLabel"))) << "no label given";
    EXPECT_EQ(gestures.keyedRect(QStringLiteral("posSlipGripSlot")), gestures.gripRect());
    gestures.setLabel(QStringLiteral("x2 · 15°"));
    EXPECT_EQ(gestures.keyedRect(QStringLiteral("posSlipLabelSlot")), gestures.labelRect());
    EXPECT_EQ(gestures.keyedRect(QStringLiteral("posSlipGestureLabel")), gestures.labelRect());
    gestures.setDesktop(false);
    EXPECT_FALSE(gestures.keyedRect(QStringLiteral("posSlipGripSlot"))) << "no grip off the desktop";
    // Switching gestures off hides the outline and the label, although the test clears neither the
    // selection nor the label text.
    gestures.setGesturesEnabled(false);
    EXPECT_FALSE(gestures.keyedRect(QStringLiteral("posSlipSelected")));
    EXPECT_FALSE(gestures.keyedRect(QStringLiteral("posSlipLabelSlot")));
}

TEST(PosSlipGesturesTest, DraggingAHalfScaledPreviewMovesTwiceTheDots) {
    QList<double> pans;
    // The first pass shows the preview at full size, the second at half. The order matters because
    // pans is read by index afterwards.
    for (double limit : {kInf, 0.5}) {
        PosSlipProbe probe;
        PosSlipPreviewInputs in;
        in.sampleCode = QStringLiteral("AB12CD34");
        in.planName = QStringLiteral("1 Day");
        in.shopName = QStringLiteral("Cafe");
        in.width = 268;
        auto* preview = new PosSlipPreview(in);
        preview->setProbe(&probe);
        auto* scale = new PosScaleDownToHeight(preview);
        scale->setMaxHeight(limit == kInf ? kInf : preview->naturalSize().height() * limit);
        PosSlipGestures gestures(probe, scale);
        // Adds up the pans over the gesture, so the result does not depend on how the 20 pixels
        // are split between the moves.
        QPointF moved;
        gestures.machine().onGestureUpdate = [&](const PosSlipTransform& t) { moved += t.pan; };
        gestures.show();
        test::drainEvents();
        const auto code = probe.rectOf(E::code);
        ASSERT_TRUE(code.has_value());
        QWidget* area = gestures.findChild<QWidget*>(QStringLiteral("posSlipGestureArea"));
        // The press has to land on the code, whose place the probe gives in global coordinates, so
        // it is mapped into the area that takes the mouse.
        const QPoint from = area->mapFromGlobal(code->center().toPoint());
        QTest::mousePress(area, Qt::LeftButton, {}, from);
        QTest::mouseMove(area, from + QPoint(10, 0));
        QTest::mouseMove(area, from + QPoint(20, 0));
        QTest::mouseRelease(area, Qt::LeftButton, {}, from + QPoint(20, 0));
        pans.append(moved.x());
        EXPECT_EQ(moved.y(), 0);
    }
    ASSERT_EQ(pans.size(), 2);
    // 384 dots are drawn on 268 pixels, so 20 pixels are 20 * 384 / 268, about 28.66 dots. At half
    // scale a pixel covers twice as many, which gives about 57.31.
    EXPECT_NEAR(pans[0], 20 * 384 / 268.0, 1e-6);
    EXPECT_NEAR(pans[1], 2 * pans[0], 1e-6);
}
