#include "core/desktop/kit/breakpoint.h"
#include "tests/support/fake_clock.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/kit/support_footer.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/screen_scaling.h"
#include "core/desktop/language/language_choice.h"
#include "l10n/app_localizations.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace qm;

TEST(PhoneFrame, ViewsInsideSeeACompactDisplayAndFramesAreCounted) {
    QWidget window;
    window.resize(1400, 900);
    auto* plain = new QLabel(&window);
    const int before = DesktopPhoneFrame::liveCount();
    auto* inner = new QLabel(QStringLiteral("inside"));
    auto* frame = new DesktopPhoneFrame(inner, &window);
    auto* second = new DesktopPhoneFrame(new QLabel, &window);
    EXPECT_EQ(DesktopPhoneFrame::liveCount(), before + 2);
    EXPECT_EQ(breakpointOf(plain), Breakpoint::expanded);
    EXPECT_EQ(breakpointOf(inner), Breakpoint::compact);
    EXPECT_EQ(displayWidthOf(inner), 420);
    delete frame;
    EXPECT_EQ(DesktopPhoneFrame::liveCount(), before + 1);
    delete second;
    EXPECT_EQ(DesktopPhoneFrame::liveCount(), before);
}

// The design size is 360 x 690; a window narrower or shorter scales texts by
// the smaller factor.
TEST(ScreenScaling, TextsScaleByTheSmallerFactorOfTheWindow) {
    struct Case {
        QSizeF window;
        double text;
    };
    const Case cases[] = {{{360, 690}, 1.0},
                          {{300, 690}, 300.0 / 360},
                          {{360, 500}, 500.0 / 690},
                          {{300, 500}, 500.0 / 690},
                          {{1400, 900}, 900.0 / 690}};
    for (const Case& c : cases) {
        ScreenScaling scaling;
        scaling.setWindowSize(c.window);
        EXPECT_DOUBLE_EQ(scaling.textFactor(), c.text) << c.window.width() << "x" << c.window.height();
        EXPECT_DOUBLE_EQ(scaling.scale().widthFactor, c.window.width() / 360);
    }
}

TEST(ScreenScaling, PhoneFramesGiveA420WideDisplayUntilTheLastOneCloses) {
    QWidget window;
    auto* scaling = new ScreenScaling(&window);
    window.resize(1400, 900);
    scaling->setWindowSize(window.size());
    int told = 0;
    QObject::connect(scaling, &ScreenScaling::changed, [&told] { ++told; });
    auto* first = new DesktopPhoneFrame(new QLabel(QStringLiteral("one")), &window);
    auto* second = new DesktopPhoneFrame(new QLabel(QStringLiteral("two")), &window);
    EXPECT_EQ(first->scaling(), nullptr) << "joins once shown";
    window.show();
    test::drainEvents();
    EXPECT_EQ(first->scaling(), scaling);
    EXPECT_EQ(second->scaling(), scaling);
    EXPECT_EQ(scaling->phoneFrames(), 2);
    EXPECT_EQ(scaling->display(), QSizeF(420, 900));
    EXPECT_DOUBLE_EQ(scaling->textFactor(), 420.0 / 360);
    EXPECT_EQ(told, 1);
    delete first;
    EXPECT_EQ(scaling->display(), QSizeF(420, 900)) << "one frame is still open";
    // The window's new height reaches the frame's display.
    scaling->setWindowSize(QSizeF(1400, 600));
    EXPECT_EQ(scaling->display(), QSizeF(420, 600));
    delete second;
    EXPECT_EQ(scaling->display(), QSizeF(1400, 600)) << "full-width scaling again";
    EXPECT_EQ(scaling->phoneFrames(), 0);
}

// Outside the application no facility is found and the frame leaves the texts alone.
TEST(ScreenScaling, AFrameOutsideTheApplicationScalesNothing) {
    QWidget window;
    window.resize(1400, 900);
    auto* label = new QLabel(QStringLiteral("text"));
    DesktopTheme::style(label, DesktopTheme::Type::body);
    auto* frame = new DesktopPhoneFrame(label, &window);
    window.show();
    test::drainEvents();
    EXPECT_EQ(frame->scaling(), nullptr);
    EXPECT_EQ(label->font().pixelSize(), 14);
}

TEST(ScaledTexts, EachWidgetKeepsItsOwnSizeAsItsBase) {
    QWidget root;
    auto* column = new QVBoxLayout(&root);
    auto* sized = new QLabel(QStringLiteral("sized"));
    DesktopTheme::style(sized, DesktopTheme::Type::subtitle); // 16 px
    auto* bold = new QLabel(QStringLiteral("bold only"));
    QFont weight;
    weight.setBold(true);
    bold->setFont(weight); // no size of its own: the root's
    auto* box = new QWidget;
    auto* inner = new QLabel(QStringLiteral("inner"), box);
    DesktopTheme::style(inner, DesktopTheme::Type::caption); // 12 px
    column->addWidget(sized);
    column->addWidget(bold);
    column->addWidget(box);
    QFont rootFont = root.font();
    rootFont.setPixelSize(10);
    root.setFont(rootFont);
    root.show();
    test::drainEvents();

    ScaledTexts texts(&root);
    texts.setFactor(1.5);
    EXPECT_EQ(root.font().pixelSize(), 15);
    EXPECT_EQ(sized->font().pixelSize(), 24);
    EXPECT_EQ(inner->font().pixelSize(), 18);
    EXPECT_EQ(bold->font().pixelSize(), 15) << "scaled once, through the root";
    EXPECT_TRUE(bold->font().bold());
    texts.setFactor(2.0);
    EXPECT_EQ(sized->font().pixelSize(), 32) << "from the base, not from the scaled size";
    EXPECT_EQ(bold->font().pixelSize(), 20);
    // A row added later, with a weight of its own only, is scaled once too;
    // a label given a new text style takes it as its base.
    auto* later = new QLabel(QStringLiteral("later"));
    later->setFont(weight);
    column->addWidget(later);
    DesktopTheme::style(inner, DesktopTheme::Type::title); // 18 px
    test::drainEvents();
    EXPECT_EQ(later->font().pixelSize(), 20);
    EXPECT_TRUE(later->font().bold());
    EXPECT_EQ(inner->font().pixelSize(), 36);
    DesktopTheme::style(inner, DesktopTheme::Type::caption);
    texts.setFactor(1.0);
    EXPECT_EQ(root.font().pixelSize(), 10);
    EXPECT_EQ(sized->font().pixelSize(), 16);
    EXPECT_EQ(inner->font().pixelSize(), 12);
    EXPECT_EQ(ScaledTexts::scaledFont(QFont(QStringLiteral("Sans"), 10), 1.25).pointSizeF(), 12.5);
}

TEST(SupportFooter, HeightsAndStacking) {
    struct Case {
        double width;
        double textScale;
        bool trailing;
        double height;
        bool stacks;
    };
    const Case cases[] = {
        {470, 1.0, true, 72, true},
        {500, 1.0, true, 44, false},
        {470, 1.0, false, 44, true},
        {900, 2.0, false, 44, true},
        {900, 1.5, true, 44 + 6 * 1.35, false},    // 18 px text: extra 8.1
        {700, 1.5, true, 72 + 2 * 6 * 1.35, true}, // below 480 x 1.5
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(SupportFooter::heightFor(k.width, k.textScale, k.trailing), k.height, 1e-9) << k.width;
        EXPECT_EQ(SupportFooter::stacks(k.width, k.textScale), k.stacks) << k.width;
    }
    // The on-screen keyboard hides the footer.
    EXPECT_EQ(SupportFooter::reservedHeight(470, 1.0, 300, true), 0);
    EXPECT_EQ(SupportFooter::reservedHeight(470, 1.0, 0, true), 72);
}

TEST(LandingLanguageChoice, MarksTheCurrentLanguage) {
    LocaleController::instance().setLocale(QStringLiteral("my"));
    LandingLanguageChoice choice;
    auto* en = choice.findChild<QLabel*>(QStringLiteral("landingLanguageEnglish"));
    auto* my = choice.findChild<QLabel*>(QStringLiteral("landingLanguageMyanmar"));
    EXPECT_TRUE(my->property("selected").toBool());
    EXPECT_FALSE(en->property("selected").toBool());
    EXPECT_TRUE(en->text().contains(QStringLiteral("href")));
    LocaleController::instance().setLocale(QStringLiteral("en"));
    EXPECT_TRUE(en->property("selected").toBool());
    EXPECT_FALSE(my->property("selected").toBool());
}

TEST(LanguageDesktopView, ClickingTheCurrentRowSwitchesAgain) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    QStringList asked;
    setLanguageSwitcher([&asked](const QString& code) {
        asked << code;
        LocaleController::instance().setLocale(code);
    });
    LanguageDesktopView view;
    view.show();
    EXPECT_EQ(view.markedCode(), QStringLiteral("en"));
    switchAppLanguage(QStringLiteral("en"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("en")});
    EXPECT_EQ(view.markedCode(), QStringLiteral("en"));
    setLanguageSwitcher({});
}

#include "core/desktop/kit/desktop_cards.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/shell/terminal_target.h"
#include "core/utils/clock.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>

TEST(SupportFooter, TapOpensTheChatAndAFailureShowsTheSnackBar) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    FakeClock clock;
    setUiClock(&clock);
    QList<QUrl> opened;
    bool launchWorks = true;
    SupportFooter::setLauncherForTests([&](const QUrl& url) {
        opened << url;
        return launchWorks;
    });
    QWidget page;
    page.resize(800, 600);
    auto* shell = new SupportFooterShell(new QWidget, nullptr, &page);
    shell->resize(800, 600);
    page.show();
    test::drainEvents();
    auto* pill = shell->footer()->findChild<QLabel*>(QStringLiteral("supportFooterHelp"));
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->text(), QStringLiteral("Get help at @quillmeade_support"));
    EXPECT_EQ(shell->footer()->height(), 44);
    QTest::mouseClick(pill, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(currentSnackBar(&page), nullptr);
    launchWorks = false;
    QTest::mouseClick(pill, Qt::LeftButton);
    QWidget* bar = currentSnackBar(&page);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("floatingSnackBarText"))->text(),
              QStringLiteral("Couldn't open Telegram. Search for @quillmeade_support in the Telegram app."));
    // It floats above the footer.
    EXPECT_LE(bar->geometry().bottom(), shell->footer()->mapTo(&page, QPoint(0, 0)).y());
    // A long press copies the handle without the at sign and shows "Copied".
    QTest::mousePress(pill, Qt::LeftButton);
    clock.advance(std::chrono::milliseconds(600));
    QTest::mouseRelease(pill, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("quillmeade_support"));
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Copied"));
    clock.advance(std::chrono::seconds(5));
    SupportFooter::setLauncherForTests({});
    page.hide();
    test::drainEvents();
    setUiClock(nullptr);
}

TEST(AuthCard, BusyIgnoresPressesAndAMissingLogoShowsTheIcon) {
    int pressed = 0;
    AuthCardOptions o;
    o.title = QStringLiteral("Sign in");
    o.primaryLabel = QStringLiteral("Sign in");
    o.primaryAction = [&pressed] { ++pressed; };
    o.logoPath = QStringLiteral("/nonexistent/qm.jpg");
    DesktopAuthCard card(o);
    card.show();
    EXPECT_FALSE(card.logoLoaded());
    QTest::mouseClick(card.primaryButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    card.setBusy(true);
    QTest::mouseClick(card.primaryButton(), Qt::LeftButton);
    card.primaryButton()->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(card.primaryButton()->text().isEmpty());
    card.setBusy(false);
    EXPECT_EQ(card.primaryButton()->text(), QStringLiteral("Sign in"));
}

// A long subtitle wraps inside the card and the back button shows all of its
// label, in either language.
TEST(PreShellPage, LongSubtitleWrapsAndTheBackLabelIsWhole) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Wipes router and installs the standard Quillmeade configuration (Hotspot, Bridges, DHCP)."),
         QStringLiteral("Back to discovery")},
        {QStringLiteral("Router ကို ရှင်းလင်းပြီး Quillmeade ၏ configuration (Hotspot, Bridges, DHCP) ကို တပ်ဆင်ပါမည်။"),
         QStringLiteral("ရှာဖွေမှုသို့ ပြန်သွားရန်")},
    };
    for (const auto& [subtitle, backLabel] : cases) {
        PreShellPageOptions o;
        o.title = QStringLiteral("Apply Basic Setup");
        o.subtitle = subtitle;
        o.backLabel = backLabel;
        DesktopPreShellPage page(o);
        page.resize(1280, 720);
        page.show();
        test::drainEvents();
        auto* back = page.findChild<QPushButton*>(QStringLiteral("preShellBack"));
        ASSERT_NE(back, nullptr);
        EXPECT_GE(back->width(), back->sizeHint().width()) << backLabel.toStdString();
        QLabel* sub = nullptr;
        for (auto* l : page.findChildren<QLabel*>())
            if (l->text() == subtitle) sub = l;
        ASSERT_NE(sub, nullptr);
        EXPECT_TRUE(sub->wordWrap());
        EXPECT_LE(sub->geometry().right(), sub->parentWidget()->contentsRect().right()) << subtitle.toStdString();
        EXPECT_GE(sub->height(), sub->heightForWidth(sub->width())) << subtitle.toStdString();
    }
}

TEST(NotOnDesktop, NamesTheFeatureAndGoesBack) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    int back = 0;
    NotOnDesktop page(
        QStringLiteral("Receipt"),
        QStringLiteral("Receipt printing uses a Bluetooth thermal printer, which is not supported on Windows."),
        [&back] { ++back; });
    QStringList texts;
    for (QLabel* l : page.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Receipt is not available on Windows")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Use the Quillmeade phone app for this.")));
    page.findChild<QPushButton*>(QStringLiteral("notOnDesktopBack"))->click();
    EXPECT_EQ(back, 1);
}

TEST(TerminalTarget, RemoteUsesTheAddressBeforeTheSlash) {
    struct Case {
        QJsonObject router;
        QString host;
        bool remote;
    };
    const Case cases[] = {
        {QJsonObject{{"mode", "remote"}, {"remote_ip", "10.8.0.5/24"}, {"router_ip", "192.168.88.1"}}, "10.8.0.5",
         true},
        {QJsonObject{{"mode", "remote"}}, "", true},
        {QJsonObject{{"mode", "local"}, {"remote_ip", "10.8.0.5/24"}, {"router_ip", "192.168.88.1"}}, "192.168.88.1",
         false},
        {QJsonObject{{"router_ip", "192.168.88.1"}, {"username", "admin"}}, "192.168.88.1", false},
    };
    for (const Case& k : cases) {
        const TerminalTarget t = terminalTargetFor(k.router);
        EXPECT_EQ(t.host, k.host);
        EXPECT_EQ(t.remote, k.remote);
        EXPECT_EQ(t.port, 22);
    }
    EXPECT_EQ(terminalTargetFor(QJsonObject{{"username", "admin"}}).username, QStringLiteral("admin"));
}
