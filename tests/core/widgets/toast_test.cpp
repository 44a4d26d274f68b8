#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/utils/text_breaks.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"
#include "tests/support/test_support.h"

#include <QFontMetricsF>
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

// A word-wrapped label left to its own size hint folded short toasts into a
// narrow column several lines high.
TEST_F(ToastTest, AToastIsAsWideAsItsTextOnOneLineUpToItsRoomAndWrapsOnlyBeyond) {
    const QString longEnglish = QStringLiteral("The router did not answer in time. Check that it is switched on and "
                                               "reachable from this computer, then try again.");
    const QString longMyanmar = QStringLiteral("ရောက်တာကို စောင့်နေပါသည်။ ").repeated(8);
    struct Case {
        QString text;
        bool oneLine;
    };
    for (const Case& c : {Case{QStringLiteral("Router saved"), true}, Case{QStringLiteral("သိမ်းပြီးပါပြီ"), true},
                          Case{QStringLiteral("Could not save the lockout setting: timed out"), true},
                          Case{longEnglish, false}, Case{longMyanmar, false}}) {
        SCOPED_TRACE(c.text.toStdString());
        showAppToast(&window, c.text);
        auto* t = qobject_cast<WrappingLabel*>(currentAppToast());
        ASSERT_TRUE(t);
        const int frameHeight = t->height() - t->contentsRect().height();
        const int frameWidth = t->width() - t->contentsRect().width();
        EXPECT_GT(frameWidth, 0) << "the padding counts";
        const qreal line = hasMyanmar(c.text) ? t->lineHeight() : QFontMetricsF(t->font()).lineSpacing();
        const int lines = qRound((t->height() - frameHeight) / line);
        if (c.oneLine) {
            EXPECT_EQ(lines, 1) << t->width() << "x" << t->height();
            EXPECT_GE(t->contentsRect().width() + 1, QFontMetricsF(t->font()).horizontalAdvance(c.text));
        } else {
            EXPECT_EQ(t->width(), 520);
            EXPECT_GE(lines, 2) << t->width() << "x" << t->height();
            EXPECT_LE(lines, 6);
        }
        if (hasMyanmar(c.text)) {
            // Every line laid out fits the room the toast paints it in.
            EXPECT_EQ(t->shownLines().size(), lines);
            for (const QString& l : t->shownLines())
                EXPECT_LE(QFontMetricsF(t->font()).horizontalAdvance(l), t->contentsRect().width() + 0.5)
                    << l.toStdString();
        }
        // Centred, 48 pixels above the bottom.
        EXPECT_NEAR(t->geometry().center().x(), 400, 1);
        EXPECT_EQ(t->geometry().bottom() + 1, 600 - 48);
    }
}

TEST_F(ToastTest, EveryToastStaysThreeSecondsWhateverItsLength) {
    struct Case {
        QString text;
        std::chrono::milliseconds stay;
    };
    for (const Case& c :
         {Case{QStringLiteral("Saved"), 3000ms}, Case{QString(100, QLatin1Char('x')), 3000ms},
          Case{QStringLiteral("ရောက်တာ ").repeated(25), 3000ms}, Case{QString(1000, QLatin1Char('y')), 3000ms}}) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(appToastDuration(c.text), c.stay);
        showAppToast(&window, c.text);
        clock.advance(c.stay - 1ms);
        EXPECT_TRUE(currentAppToast());
        clock.advance(1ms);
        EXPECT_EQ(currentAppToast(), nullptr);
    }
}

// A long error must be readable whole: wrapped in the toast when the window
// has room for it, otherwise cut and opened whole with a click.
TEST_F(ToastTest, ALongErrorIsShownWholeOrOpensWholeWhenTheWindowIsTooLow) {
    const QString english = QStringLiteral("Could not upload the theme: the router closed the SSH session while the "
                                           "files were being written to flash/hotspot; check the free space on the "
                                           "router and that the SSH service is enabled, then try again.")
                                .repeated(3);
    const QString myanmar = QStringLiteral("ရောက်တာနှင့် ချိတ်ဆက်မှု ပြတ်တောက်သွားပါသည်။ ခဏစောင့်ပြီး ထပ်စမ်းကြည့်ပါ။ ").repeated(6);
    struct Case {
        int height;
        bool cut;
    };
    for (const QString& text : {english, myanmar}) {
        for (const Case& c : {Case{600, false}, Case{200, true}}) {
            SCOPED_TRACE(text.left(20).toStdString() + " in " + std::to_string(c.height));
            window.resize(800, c.height);
            showAppToast(&window, text);
            QLabel* t = currentAppToast();
            ASSERT_TRUE(t);
            EXPECT_GE(t->y(), 0);
            EXPECT_LE(t->geometry().bottom() + 1, c.height - 48) << "the whole toast is inside the window";
            EXPECT_LE(t->heightForWidth(t->width()), t->height()) << "no line is clipped";
            if (!c.cut) {
                EXPECT_EQ(t->text(), text);
                EXPECT_TRUE(t->testAttribute(Qt::WA_TransparentForMouseEvents));
                QTest::mouseClick(t, Qt::LeftButton);
                EXPECT_EQ(currentAppToastMessageWindow(&window), nullptr);
                continue;
            }
            EXPECT_NE(t->text(), text);
            const QString kept = t->text().section(QStringLiteral("…"), 0, 0);
            EXPECT_TRUE(text.startsWith(kept));
            EXPECT_FALSE(insideMyanmarSyllable(text, int(kept.size()))) << "the cut ends between syllables";
            EXPECT_FALSE(t->testAttribute(Qt::WA_TransparentForMouseEvents));
            QTest::mouseClick(t, Qt::LeftButton);
            QWidget* whole = currentAppToastMessageWindow(&window);
            ASSERT_TRUE(whole);
            EXPECT_TRUE(whole->isVisible());
            auto* full = whole->findChild<QLabel*>(QStringLiteral("appToastFullText"));
            ASSERT_TRUE(full);
            EXPECT_EQ(full->text(), text);
            // The window outlives the toast.
            clock.advance(appToastDuration(text));
            EXPECT_EQ(currentAppToast(), nullptr);
            EXPECT_EQ(currentAppToastMessageWindow(&window), whole);
            whole->close();
            test::drainEvents();
        }
    }
}
