#include "core/widgets/fields/switch_box.h"
#include "tests/support/test_support.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace qm;

namespace {
// How many pixels of the track's middle row have the knob's white.
int whiteOnRow(const QImage& img, int y, int from, int to) {
    int n = 0;
    for (int x = from; x < to; ++x)
        if (img.pixelColor(x, y).lightness() > 240) ++n;
    return n;
}
} // namespace

// A check box drawn by the style sheet's indicator rules showed the sale
// tracking switch as a plain filled square.
TEST(SwitchBox, DrawsARoundedTrackWithItsKnobOnTheSideOfItsState) {
    QWidget window;
    auto* box = new SwitchBox(&window);
    box->resize(box->sizeHint());
    window.resize(box->sizeHint() + QSize(4, 4));
    window.show();
    test::drainEvents();
    EXPECT_EQ(box->sizeHint(), QSize(SwitchBox::kTrackWidth, SwitchBox::kTrackHeight));

    auto knobSide = [&](bool on) {
        box->setChecked(on);
        const QImage img = box->grab().toImage();
        const int mid = box->trackRect().center().y();
        const int half = SwitchBox::kTrackWidth / 2;
        return std::pair{whiteOnRow(img, mid, 0, half), whiteOnRow(img, mid, half, SwitchBox::kTrackWidth)};
    };
    const auto [offLeft, offRight] = knobSide(false);
    EXPECT_GT(offLeft, 6);
    EXPECT_LT(offRight, 3);
    const auto [onLeft, onRight] = knobSide(true);
    EXPECT_LT(onLeft, 3);
    EXPECT_GT(onRight, 6);
    // Rounded: the track's corners are not painted.
    const QImage img = box->grab().toImage();
    const QColor corner = img.pixelColor(box->trackRect().topLeft());
    const QColor middle = img.pixelColor(box->trackRect().center() + QPoint(-8, 0));
    EXPECT_NE(corner, middle);
}

TEST(SwitchBox, AClickSwitchesItAndADisabledOneStaysPut) {
    SwitchBox box(QStringLiteral("Sale tracking"));
    box.resize(box.sizeHint());
    box.show();
    EXPECT_GT(box.sizeHint().width(), SwitchBox::kTrackWidth);
    int clicks = 0;
    QObject::connect(&box, &QCheckBox::clicked, [&] { ++clicks; });
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.trackRect().center());
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(box.knobRect().right(), box.trackRect().right() - 2);
    box.setEnabled(false);
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.trackRect().center());
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(clicks, 1);
}
