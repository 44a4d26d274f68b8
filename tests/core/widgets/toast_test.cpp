#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {
class ToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUiClock(&clock);
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override {
        window.hide();
        test::drainEvents();
        setUiClock(nullptr);
    }
    FakeClock clock;
    QWidget window;
};
} // namespace

TEST_F(ToastTest, ASecondToastReplacesTheFirstAndLivesThreeSecondsFromItsStart) {
    auto* child = new QWidget(&window);
    showAppToast(child, QStringLiteral("first <b>plain</b>"));
    QLabel* first = currentAppToast();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->textFormat(), Qt::PlainText);
    EXPECT_EQ(first->parentWidget(), &window);
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    // 48 pixels above the bottom, centred.
    EXPECT_EQ(first->geometry().bottom() + 1, 600 - 48);
    EXPECT_NEAR(first->geometry().center().x(), 400, 1);
    clock.advance(1s);
    showAppToast(&window, QStringLiteral("second"));
    EXPECT_FALSE(first->isVisible());
    QLabel* second = currentAppToast();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), QStringLiteral("second"));
    clock.advance(2500ms); // the first one's timer is gone: 3.5 s after the first
    EXPECT_EQ(currentAppToast(), second);
    EXPECT_TRUE(second->isVisible());
    clock.advance(500ms);
    EXPECT_EQ(currentAppToast(), nullptr);
    EXPECT_FALSE(second->isVisible());
}

TEST_F(ToastTest, NoWindowShowsNothing) {
    showAppToast(nullptr, QStringLiteral("lost"));
    EXPECT_EQ(currentAppToast(), nullptr);
    showFloatingSnackBar(nullptr, QStringLiteral("lost"));
}

TEST_F(ToastTest, SnackBarsReplaceEachOtherAndOneWithAnActionStays) {
    showFloatingSnackBar(&window, QStringLiteral("one"));
    QWidget* one = currentSnackBar(&window);
    ASSERT_TRUE(one);
    int pressed = 0;
    SnackBarOptions withAction;
    withAction.action = SnackBarAction{QStringLiteral("Undo"), [&pressed] { ++pressed; }};
    showFloatingSnackBar(&window, QStringLiteral("two"), withAction);
    QWidget* two = currentSnackBar(&window);
    ASSERT_TRUE(two);
    EXPECT_NE(one, two);
    EXPECT_FALSE(one->isVisible());
    clock.advance(10s);
    EXPECT_EQ(currentSnackBar(&window), two);
    // The bar stands 16 pixels above the bottom and from the sides.
    EXPECT_EQ(two->x(), 16);
    EXPECT_EQ(two->width(), 800 - 32);
    EXPECT_EQ(two->geometry().bottom() + 1, 600 - 16);
    auto* button = two->findChild<QPushButton*>(QStringLiteral("floatingSnackBarAction"));
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(currentSnackBar(&window), nullptr);
    // Without an action the bar goes after its duration (2 s by default).
    showFloatingSnackBar(&window, QStringLiteral("three"));
    clock.advance(1900ms);
    EXPECT_TRUE(currentSnackBar(&window));
    clock.advance(100ms);
    EXPECT_EQ(currentSnackBar(&window), nullptr);
}
