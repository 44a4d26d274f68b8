// The phone-style screens the application shows scale their texts to the
// window against the 360 x 690 design size, by the smaller of the two factors.
#include "app/my_app.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qm::app_screen_scaling_tests {
namespace {

// 420 pixels of display inside a phone frame, the window's height.
double frameFactor(double height) { return std::min(420.0 / 360.0, height / 690.0); }

int scaledPixels(int px, double factor) { return static_cast<int>(std::lround(px * factor)); }

struct NarrowScreen {
    QWidget* content = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(content);
    QLabel* body = new QLabel(QStringLiteral("Body text"), content);
    QLabel* inherits = new QLabel(QStringLiteral("Plain text"), content);
    QLabel* points = new QLabel(QStringLiteral("Row title"), content);
    NarrowScreen() {
        DesktopTheme::style(body, DesktopTheme::Type::body);
        QFont f = points->font();
        f.setPointSizeF(16);
        points->setFont(f);
        column->addWidget(body);
        column->addWidget(inherits);
        column->addWidget(points);
    }
};

TEST(AppScreenScaling, NarrowScreensTextsFollowTheWindowByTheSmallerFactor) {
    MyApp app;
    NarrowScreen screen;
    auto* frame = new DesktopPhoneFrame(screen.content);
    app.outlet()->addWidget(frame);
    app.outlet()->setCurrentWidget(frame);
    // Shorter than the design size: the height's factor is the smaller one.
    app.resize(900, 500);
    app.show();
    test::drainEvents();
    double f = frameFactor(500);
    ASSERT_LT(f, 1.0);
    EXPECT_EQ(screen.body->font().pixelSize(), scaledPixels(14, f));
    EXPECT_NEAR(screen.points->font().pointSizeF(), 16 * f, 0.01);
    const QFont app14 = QApplication::font();
    if (app14.pointSizeF() > 0)
        EXPECT_NEAR(screen.inherits->font().pointSizeF(), app14.pointSizeF() * f, 0.01);
    else
        EXPECT_EQ(screen.inherits->font().pixelSize(), scaledPixels(app14.pixelSize(), f));
    // The texts never grow wider than their box.
    EXPECT_LE(screen.body->fontMetrics().horizontalAdvance(screen.body->text()), screen.body->width());

    // The window grows: the scale is recomputed.
    app.resize(1200, 800);
    test::drainEvents();
    f = frameFactor(800);
    EXPECT_EQ(screen.body->font().pixelSize(), scaledPixels(14, f));
    EXPECT_NEAR(screen.points->font().pointSizeF(), 16 * f, 0.01);

    // A row the screen adds later, and a new text style it gives a label, scale too.
    auto* row = new QLabel(QStringLiteral("New row"));
    DesktopTheme::style(row, DesktopTheme::Type::caption);
    screen.column->addWidget(row);
    test::drainEvents();
    EXPECT_EQ(row->font().pixelSize(), scaledPixels(12, f));
    DesktopTheme::style(screen.body, DesktopTheme::Type::title);
    test::drainEvents();
    EXPECT_EQ(screen.body->font().pixelSize(), scaledPixels(18, f));

    // The desktop screens outside the phone frame keep their sizes.
    auto* desktop = new QLabel(QStringLiteral("Desktop"));
    DesktopTheme::style(desktop, DesktopTheme::Type::body);
    app.outlet()->addWidget(desktop);
    app.outlet()->setCurrentWidget(desktop);
    test::drainEvents();
    EXPECT_EQ(desktop->font().pixelSize(), 14);
}

} // namespace
} // namespace qm::app_screen_scaling_tests
