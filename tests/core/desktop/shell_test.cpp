#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/language/language_choice.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/shell/desktop_taskbar.h"
#include "core/desktop/shell/desktop_workspace.h"
#include "core/desktop/shell/rail_visibility.h"
#include "core/utils/app_exception.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "l10n/app_localizations.h"
#include "core/widgets/ui_clock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_tip_rest.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace qm;

namespace {

QWidget* shellTestPanel(const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("panel-") + name);
    auto* col = new QVBoxLayout(w);
    auto* edit = new QLineEdit(w);
    edit->setObjectName(QStringLiteral("edit-") + name);
    col->addWidget(edit);
    return w;
}

// `selectedRouter`: what the terminal panel reads when it builds its view.
PanelRegistry shellTestPanels(const QString* selectedRouter) {
    PanelRegistry r;
    for (const char* id :
         {"diagnostics", "rentedPorts", "hotspot.printHistory", "shops.routers", "dataUsage", "account"}) {
        const QString name = QString::fromLatin1(id);
        r.add(name, [name] { return shellTestPanel(name); });
    }
    r.add(QStringLiteral("dashboard"), [] {
        auto* d = new QLabel(QStringLiteral("dashboard"));
        d->setObjectName(QStringLiteral("dashboardView"));
        return d;
    });
    r.add(QStringLiteral("winbox"), []() -> QWidget* { throw AppException(QStringLiteral("boom")); });
    r.add(QStringLiteral("language"), [] { return new LanguageDesktopView; });
    // Like the app's terminal: the router selected when the view is built.
    r.add(QStringLiteral("terminal"), [selectedRouter] {
        auto* t = new QLabel(*selectedRouter);
        t->setObjectName(QStringLiteral("terminalFor-") + *selectedRouter);
        return t;
    });
    return r;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        installErrorWidget();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        setLanguageSwitcher([](const QString& code) { LocaleController::instance().setLocale(code); });
        while (DesktopOpenRequest::take()) {}
        membership = new StaticRailVisibility;
        membership->setPermissions({}, true);
        shell = std::make_unique<DesktopShell>(membership, shellTestPanels(&selectedRouter));
        shell->resize(1620, 900);
        shell->show();
        QApplication::setActiveWindow(shell.get());
        test::drainEvents();
    }
    void TearDown() override {
        shell.reset();
        delete membership;
        setLanguageSwitcher({});
        LocaleController::instance().setLocale(QStringLiteral("en"));
        test::drainEvents();
    }
    DesktopWorkspaceController& c() { return *shell->controller(); }

    QString selectedRouter = QStringLiteral("Front");
    StaticRailVisibility* membership = nullptr;
    std::unique_ptr<DesktopShell> shell;
};

} // namespace

TEST_F(ShellTest, OpeningAPanelFromTheRailTwiceGivesTwoWindows) {
    auto* tile = shell->findChild<QWidget*>(QStringLiteral("rail-diagnostics"));
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile, Qt::LeftButton);
    test::drainEvents();
    QTest::mouseClick(shell->findChild<QWidget*>(QStringLiteral("rail-diagnostics")), Qt::LeftButton);
    test::drainEvents();
    const auto windows = c().windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, QStringLiteral("Diagnostics"));
    EXPECT_EQ(windows[1].title, QStringLiteral("Diagnostics"));
    EXPECT_EQ(windows[0].frame.size(), QSize(1240, 680));
    EXPECT_NE(shell->workspace()->frameFor(1), nullptr);
    // Views inside the workspace reach its controller.
    EXPECT_EQ(DesktopWorkspace::controllerOf(shell->workspace()->frameFor(1)->view()), shell->controller());
    EXPECT_EQ(DesktopWorkspace::controllerOf(shell->findChild<QWidget*>(QStringLiteral("rail-diagnostics"))), nullptr);
    EXPECT_NE(shell->workspace()->frameFor(2), nullptr);
    // The workspace is the area right of the 220-pixel rail and its divider.
    EXPECT_EQ(shell->workspaceSize(), QSize(1620 - 221, 900));
    // The taskbar shows, the window area is 38 pixels shorter.
    EXPECT_TRUE(shell->workspace()->taskbar()->isVisible());
    EXPECT_EQ(shell->workspace()->windowAreaSize(), QSize(1399, 862));
    EXPECT_TRUE(shell->findChild<QWidget*>(QStringLiteral("mdiTask-1")));
    EXPECT_TRUE(shell->findChild<QLabel*>(DesktopWorkspaceController::mdiTitleKey(2)));
}

TEST_F(ShellTest, TheRoutersPanelGetsTheComputedSize) {
    shell->tapRail(QStringLiteral("shops.routers"));
    ASSERT_EQ(c().windows().size(), 1u);
    EXPECT_EQ(c().windows()[0].frame,
              QRect(QPoint(24, 24), WorkspaceGeometry::defaultWindowSize(shell->workspaceSize())));
}

// Before the workspace area's first layout the shell's workspace is 1200 x
// 800: a window opened then takes its default size and cascade from it.
TEST(ShellFirstLayout, AWindowOpenedBeforeTheFirstLayoutUsesTheFirstWorkspaceSize) {
    StaticRailVisibility membership;
    membership.setPermissions({}, true);
    const QString router = QStringLiteral("Front");
    DesktopShell shell(&membership, shellTestPanels(&router));
    EXPECT_EQ(shell.workspaceSize(), QSize(1200, 800));
    const std::optional<DesktopWindow> opened =
        shell.openWindow(*resolveNavItem(shell.railItems(), QStringLiteral("shops.routers")));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->frame, QRect(QPoint(24, 24), QSize(864, 640)));
    // Once laid out the shell records the area it was given.
    shell.resize(1020, 700);
    shell.show();
    test::drainEvents();
    EXPECT_EQ(shell.workspaceSize(), QSize(1020 - 221, 700));
}

TEST_F(ShellTest, EscapeClosesTheFocusedWindowOnly) {
    shell->tapRail(QStringLiteral("diagnostics"));
    shell->tapRail(QStringLiteral("account"));
    test::drainEvents();
    ASSERT_EQ(c().focusedId(), 2);
    auto* edit = shell->workspace()->frameFor(2)->findChild<QLineEdit*>(QStringLiteral("edit-account"));
    ASSERT_TRUE(edit);
    // The keyboard focus follows the focused window.
    EXPECT_TRUE(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Escape);
    test::drainEvents();
    ASSERT_EQ(c().windows().size(), 1u);
    EXPECT_EQ(c().windows()[0].id, 1);
    EXPECT_EQ(c().focusedId(), 1);
    // Escape with a modifier does nothing; with no focused window nothing happens.
    QTest::keyClick(shell->workspace(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(c().windows().size(), 1u);
    c().minimize(1);
    QTest::keyClick(shell->workspace(), Qt::Key_Escape);
    EXPECT_EQ(c().windows().size(), 1u);
    // Closing the last window removes the taskbar and the area grows by 38 pixels.
    c().close(1);
    test::drainEvents();
    EXPECT_FALSE(shell->workspace()->taskbar()->isVisible());
    EXPECT_EQ(shell->workspace()->windowAreaSize(), QSize(1399, 900));
}

TEST_F(ShellTest, OpenRequestsHonourWhatTheMemberMaySee) {
    membership->setPermissions({QStringLiteral("voucher.print")});
    DesktopOpenRequest::open(QStringLiteral("rentedPorts")); // needs router.admin
    EXPECT_TRUE(c().isEmpty());
    // "hotspot.sales" is shown in the rail but has no view in this registry.
    ASSERT_TRUE(resolveNavItem(shell->railItems(), QStringLiteral("hotspot.sales")));
    for (const char* id : {"dashboard", "hotspot", "pppoe", "nope", "hotspot.sales"}) {
        DesktopOpenRequest::open(QString::fromLatin1(id));
        EXPECT_TRUE(c().isEmpty()) << id;
    }
    EXPECT_FALSE(DesktopOpenRequest::instance().pending().has_value());
    // A child is found inside its group and opens without unfolding it.
    DesktopOpenRequest::open(QStringLiteral("hotspot.printHistory"));
    ASSERT_EQ(c().windows().size(), 1u);
    EXPECT_EQ(c().windows()[0].title, QStringLiteral("Print history"));
    EXPECT_FALSE(shell->openGroupId().has_value());
    // Traffic tracking known off removes Data Usage.
    membership->setTrafficTrackingOff(true);
    DesktopOpenRequest::open(QStringLiteral("dataUsage"));
    EXPECT_EQ(c().windows().size(), 1u);
    EXPECT_EQ(shell->railItems()[1].id, QStringLiteral("pppoe"));
    // With the permission, two requests give two windows.
    membership->setPermissions({}, true);
    DesktopOpenRequest::open(QStringLiteral("rentedPorts"));
    DesktopOpenRequest::open(QStringLiteral("rentedPorts"));
    EXPECT_EQ(c().windows().size(), 3u);
}

TEST_F(ShellTest, ARequestPostedBeforeTheShellIsTakenAfterItsFirstFrame) {
    shell.reset();
    DesktopOpenRequest::open(QStringLiteral("diagnostics"));
    EXPECT_EQ(DesktopOpenRequest::instance().pending(), QStringLiteral("diagnostics"));
    shell = std::make_unique<DesktopShell>(membership, shellTestPanels(&selectedRouter));
    shell->resize(1400, 900);
    shell->show();
    test::drainEvents();
    EXPECT_EQ(c().windows().size(), 1u);
    EXPECT_FALSE(DesktopOpenRequest::instance().pending().has_value());
}

TEST_F(ShellTest, APanelWhoseBuildThrowsShowsThePlaceholderInItsWindow) {
    shell->tapRail(QStringLiteral("winbox"));
    test::drainEvents();
    auto* frame = shell->workspace()->frameFor(1);
    ASSERT_TRUE(frame);
    auto* text = frame->findChild<QLabel*>(QStringLiteral("panelFailedText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("This panel failed to load — details in the log"));
    EXPECT_TRUE(frame->titleBar()->isVisible());
    // The window still works.
    c().minimize(1);
    EXPECT_TRUE(c().find(1)->minimised);
    shell->tapRail(QStringLiteral("diagnostics"));
    EXPECT_EQ(c().windows().size(), 2u);
}

TEST_F(ShellTest, GroupsUnfoldOneAtATimeAndContentMinimisesEveryWindow) {
    shell->tapRail(QStringLiteral("hotspot"));
    EXPECT_EQ(shell->openGroupId(), QStringLiteral("hotspot"));
    EXPECT_TRUE(shell->findChild<QWidget*>(QStringLiteral("railChild-hotspot.printHistory")));
    EXPECT_TRUE(shell->findChild<QWidget*>(QStringLiteral("rail-hotspot"))->property("highlighted").toBool());
    shell->tapRail(QStringLiteral("pppoe"));
    EXPECT_EQ(shell->openGroupId(), QStringLiteral("pppoe"));
    shell->tapRail(QStringLiteral("pppoe"));
    EXPECT_FALSE(shell->openGroupId().has_value());
    shell->tapRail(QStringLiteral("hotspot"));
    shell->tapRail(QStringLiteral("hotspot.printHistory"));
    EXPECT_FALSE(shell->openGroupId().has_value());
    EXPECT_EQ(c().windows().size(), 1u);
    EXPECT_TRUE(shell->findChild<QWidget*>(QStringLiteral("rail-dashboard"))->property("highlighted").toBool());
    shell->tapRail(QStringLiteral("dashboard"));
    EXPECT_TRUE(c().find(1)->minimised);
    EXPECT_FALSE(c().focusedId().has_value());
    EXPECT_TRUE(shell->findChild<QLabel*>(QStringLiteral("dashboardView")));
}

TEST_F(ShellTest, ClickingAWindowBehindBringsItToTheTop) {
    shell->tapRail(QStringLiteral("diagnostics"));
    shell->tapRail(QStringLiteral("account"));
    c().toggleMaximize(1);
    c().toggleMaximize(2);
    c().moveBy(2, QPoint(400, 0), shell->workspace()->windowAreaSize());
    c().focus(2);
    test::drainEvents();
    auto* edit = shell->workspace()->frameFor(1)->findChild<QLineEdit*>(QStringLiteral("edit-diagnostics"));
    QTest::mouseClick(edit, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(c().focusedId(), 1);
    EXPECT_EQ(c().windows().back().id, 1);
    EXPECT_TRUE(edit->hasFocus());
    // The taskbar keeps the opening order.
    auto* first = shell->findChild<QWidget*>(QStringLiteral("mdiTask-1"));
    auto* second = shell->findChild<QWidget*>(QStringLiteral("mdiTask-2"));
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->x(), second->x());
    // A taskbar tap brings a minimised window back.
    c().minimize(2);
    test::drainEvents();
    QTest::mouseClick(shell->findChild<QWidget*>(QStringLiteral("mdiTask-2")), Qt::LeftButton);
    EXPECT_FALSE(c().find(2)->minimised);
    EXPECT_EQ(c().focusedId(), 2);
}

TEST_F(ShellTest, SwitchingLanguageKeepsWindowsAndTheirState) {
    shell->tapRail(QStringLiteral("language"));
    shell->tapRail(QStringLiteral("account"));
    test::drainEvents();
    auto* edit = shell->workspace()->frameFor(2)->findChild<QLineEdit*>(QStringLiteral("edit-account"));
    edit->setText(QStringLiteral("typed"));
    auto* view = shell->workspace()->frameFor(1)->findChild<LanguageDesktopView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->markedCode(), QStringLiteral("en"));
    const auto framesBefore = c().windows();
    QTest::mouseClick(view->findChild<QWidget*>(QStringLiteral("languageRow-my")), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(LocaleController::instance().locale(), QStringLiteral("my"));
    ASSERT_EQ(c().windows().size(), 2u);
    // The panels are drawn again in Myanmar, with what was typed and where they stood.
    edit = shell->workspace()->frameFor(2)->findChild<QLineEdit*>(QStringLiteral("edit-account"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));
    view = shell->workspace()->frameFor(1)->findChild<LanguageDesktopView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->markedCode(), QStringLiteral("my"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("languageTitle"))->text(), QString::fromUtf8("ဘာသာစကားရွေးမည်"));
    ASSERT_EQ(c().windows().size(), framesBefore.size());
    for (const DesktopWindow& before : framesBefore) {
        const DesktopWindow* now = c().find(before.id);
        ASSERT_TRUE(now) << before.id;
        EXPECT_EQ(now->frame, before.frame) << before.id;
        EXPECT_EQ(now->maximised, before.maximised) << before.id;
        EXPECT_TRUE(shell->workspace()->frameFor(before.id)->isVisible()) << before.id;
    }
    auto* label = shell->findChild<QLabel*>(QStringLiteral("rail-diagnostics-label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("fullText").toString(), QString::fromUtf8("စစ်ဆေးခြင်း"));
    // Rail labels stand on one line; one too long for the rail ends in an
    // ellipsis, and every tile is tall enough for its script.
    for (QLabel* l : shell->findChildren<QLabel*>()) {
        if (!l->objectName().startsWith(QStringLiteral("rail-")) || !l->objectName().endsWith(QStringLiteral("-label")))
            continue;
        const QString full = l->property("fullText").toString();
        EXPECT_FALSE(l->text().contains(QLatin1Char('\n'))) << l->objectName().toStdString();
        if (l->text() != full) {
            EXPECT_TRUE(l->text().endsWith(QChar(0x2026))) << l->objectName().toStdString();
            EXPECT_TRUE(full.startsWith(l->text().chopped(1))) << l->objectName().toStdString();
        }
        EXPECT_GE(l->height(), l->fontMetrics().lineSpacing()) << l->objectName().toStdString();
    }
    // Window titles stay as they were opened, in the title bar and the taskbar;
    // the tooltips around them follow the language.
    EXPECT_EQ(c().windowsInOpenOrder()[0].title, QStringLiteral("Language"));
    auto* title = shell->workspace()->frameFor(1)->findChild<QLabel*>(DesktopWorkspaceController::mdiTitleKey(1));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Language"));
    auto* task = shell->findChild<QToolButton*>(QStringLiteral("mdiTask-1"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->property("fullTitle").toString(), QStringLiteral("Language"));
    EXPECT_TRUE(task->toolTip().startsWith(QStringLiteral("Language\n"))) << task->toolTip().toStdString();
    EXPECT_TRUE(task->toolTip().endsWith(QString::fromUtf8("ရှေ့သို့ ယူဆောင်ရန်"))) << task->toolTip().toStdString();
}

TEST_F(ShellTest, ATerminalWindowKeepsTheRouterItWasOpenedForAcrossALanguageSwitch) {
    shell->tapRail(QStringLiteral("terminal"));
    test::drainEvents();
    QPointer<QWidget> front = shell->workspace()->frameFor(1)->view();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->objectName(), QStringLiteral("terminalFor-Front"));
    // Another router is selected; a terminal opened now is for it.
    selectedRouter = QStringLiteral("Back");
    shell->tapRail(QStringLiteral("terminal"));
    test::drainEvents();
    EXPECT_EQ(shell->workspace()->frameFor(2)->view()->objectName(), QStringLiteral("terminalFor-Back"));

    LocaleController::instance().setLocale(QStringLiteral("my"));
    test::drainEvents();
    // The first window is still the terminal of the router it was opened for,
    // its very view (its session) and not one built again.
    ASSERT_TRUE(shell->workspace()->frameFor(1));
    QWidget* first = shell->workspace()->frameFor(1)->view();
    EXPECT_EQ(first, front.data());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), QStringLiteral("terminalFor-Front"));
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(shell->workspace()->frameFor(2)->view()->objectName(), QStringLiteral("terminalFor-Back"));
    // Its frame follows the language all the same.
    EXPECT_EQ(c().find(1)->title, QString::fromUtf8("Terminal"));
    EXPECT_EQ(shell->workspace()->frameFor(1)->findChild<QToolButton*>(QStringLiteral("mdiMinimise-1"))->toolTip(),
              AppLocalizations::current().text("desktopMinimise"));
}

TEST(ShellScope, ScaffoldTakesItsFormFromWhereItIsShown) {
    installErrorWidget();
    auto* inside = new DesktopScaffold(QStringLiteral("Plans"), new QLabel(QStringLiteral("body")));
    PanelRegistry r;
    r.add(QStringLiteral("account"), [inside] { return inside; });
    StaticRailVisibility v;
    DesktopShell shell(&v, r);
    shell.resize(1400, 900);
    shell.show();
    shell.tapRail(QStringLiteral("account"));
    test::drainEvents();
    EXPECT_TRUE(inside->insideShell());
    EXPECT_FALSE(inside->findChild<QWidget*>(QStringLiteral("desktopScaffoldTopBar"))->isVisible());
    EXPECT_FALSE(inside->findChild<QWidget*>(QStringLiteral("desktopScaffoldHeader"))->isVisible());

    DesktopScaffold outside(QStringLiteral("Plans"), new QLabel(QStringLiteral("body")));
    outside.resize(800, 600);
    outside.show();
    test::drainEvents();
    EXPECT_FALSE(outside.insideShell());
    EXPECT_TRUE(outside.findChild<QWidget*>(QStringLiteral("desktopScaffoldTopBar"))->isVisible());
}

TEST_F(ShellTest, TheKeyboardFocusFollowsTheFocusedWindow) {
    shell->tapRail(QStringLiteral("diagnostics"));
    test::drainEvents();
    auto* first = shell->workspace()->frameFor(1)->findChild<QLineEdit*>(QStringLiteral("edit-diagnostics"));
    EXPECT_TRUE(first->hasFocus());
    shell->tapRail(QStringLiteral("account"));
    test::drainEvents();
    auto* second = shell->workspace()->frameFor(2)->findChild<QLineEdit*>(QStringLiteral("edit-account"));
    EXPECT_TRUE(second->hasFocus());
    c().minimize(2);
    test::drainEvents();
    EXPECT_FALSE(second->hasFocus());
    EXPECT_TRUE(first->hasFocus());
    c().minimize(1);
    test::drainEvents();
    EXPECT_FALSE(first->hasFocus());
    EXPECT_TRUE(shell->workspace()->hasFocus());
}

TEST_F(ShellTest, TaskbarTooltipsTellWhatATapDoes) {
    FakeClock clock;
    setUiClock(&clock);
    shell->tapRail(QStringLiteral("diagnostics"));
    shell->tapRail(QStringLiteral("account"));
    c().minimize(1);
    test::drainEvents();
    auto* minimised = shell->findChild<QWidget*>(QStringLiteral("mdiTask-1"));
    auto* shown = shell->findChild<QWidget*>(QStringLiteral("mdiTask-2"));
    ASSERT_TRUE(minimised && shown);
    EXPECT_EQ(minimised->toolTip(), QStringLiteral("Diagnostics\nRestore"));
    EXPECT_EQ(shown->toolTip(), QStringLiteral("Account\nBring to front"));
    EXPECT_TRUE(minimised->font().italic());
    EXPECT_EQ(shown->width(), 168);
    // The tooltip shows once the pointer has rested on the button for half a second.
    EXPECT_EQ(test::toolTipAfterRest(shown, QPoint(10, 10), clock, std::chrono::milliseconds(500)),
              QStringLiteral("Account\nBring to front"));
    setUiClock(nullptr);
}

TEST_F(ShellTest, AForwardingPageAsksTheShellAndLeaves) {
    int left = 0;
    OpenInDesktopShell page(QStringLiteral("dataUsage"), [&left] { ++left; });
    page.show();
    test::drainEvents();
    EXPECT_EQ(left, 1);
    ASSERT_EQ(c().windows().size(), 1u);
    EXPECT_EQ(c().windows()[0].title, QStringLiteral("Data Usage"));
    // A hidden page does nothing.
    OpenInDesktopShell hidden(QStringLiteral("dataUsage"), [&left] { ++left; });
    hidden.show();
    hidden.hide();
    test::drainEvents();
    EXPECT_EQ(left, 1);
}

// A panel opened in a large main window and restored after the main window
// became smaller stays whole inside it, title bar buttons included.
TEST_F(ShellTest, RestoringAPanelAfterTheMainWindowShrankKeepsItInside) {
    shell->resize(1920, 1080); // the main window maximised
    test::drainEvents();
    shell->tapRail(QStringLiteral("diagnostics"));
    test::drainEvents();
    const QRect opened = c().find(1)->frame;
    ASSERT_GT(opened.width(), 900);
    ASSERT_GT(opened.bottom(), 560);
    auto inside = [&](const char* when) {
        DesktopWindowFrame* frame = shell->workspace()->frameFor(1);
        const QRect area(QPoint(0, 0), shell->workspace()->windowAreaSize());
        EXPECT_TRUE(area.contains(frame->geometry())) << when;
        EXPECT_EQ(frame->geometry(), c().find(1)->frame) << when;
        for (const char* button : {"mdiMinimise-1", "mdiMaximise-1", "mdiClose-1"}) {
            auto* b = frame->findChild<QWidget*>(QString::fromLatin1(button));
            const QRect onShell(b->mapTo(shell.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(shell->rect().contains(onShell)) << when << ": " << button;
        }
    };
    shell->resize(1000, 600); // restored to a small main window
    test::drainEvents();
    QTest::mouseClick(shell->workspace()->frameFor(1)->findChild<QWidget*>(QStringLiteral("mdiMaximise-1")),
                      Qt::LeftButton);
    test::drainEvents();
    ASSERT_FALSE(c().find(1)->maximised);
    inside("restored in the smaller window");
    // Growing and shrinking again while restored.
    shell->resize(1620, 900);
    test::drainEvents();
    shell->resize(820, 520);
    test::drainEvents();
    inside("after the window shrank again");
    // Maximising and restoring once more keeps it there.
    QTest::mouseClick(shell->workspace()->frameFor(1)->findChild<QWidget*>(QStringLiteral("mdiMaximise-1")),
                      Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(shell->workspace()->frameFor(1)->geometry(), QRect(QPoint(0, 0), shell->workspace()->windowAreaSize()));
    QTest::mouseClick(shell->workspace()->frameFor(1)->findChild<QWidget*>(QStringLiteral("mdiMaximise-1")),
                      Qt::LeftButton);
    test::drainEvents();
    inside("restored once more");
}

TEST_F(ShellTest, TheTitleBarDragsAndDoubleClickMaximises) {
    shell->tapRail(QStringLiteral("language")); // 560 x 320
    c().toggleMaximize(1);
    test::drainEvents();
    const QRect before = c().find(1)->frame;
    DesktopTitleBar* bar = shell->workspace()->frameFor(1)->titleBar();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(100, 10));
    QTest::mouseMove(bar, QPoint(160, 50));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(160, 50));
    EXPECT_EQ(c().find(1)->frame.topLeft(), before.topLeft() + QPoint(60, 40));
    EXPECT_EQ(shell->workspace()->frameFor(1)->geometry(), c().find(1)->frame);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_TRUE(c().find(1)->maximised);
    test::drainEvents();
    EXPECT_EQ(shell->workspace()->frameFor(1)->geometry(), QRect(QPoint(0, 0), shell->workspace()->windowAreaSize()));
    // The title bar buttons minimise and close.
    QTest::mouseClick(bar->findChild<QWidget*>(QStringLiteral("mdiMinimise-1")), Qt::LeftButton);
    EXPECT_TRUE(c().find(1)->minimised);
    test::drainEvents();
    EXPECT_FALSE(shell->workspace()->frameFor(1)->isVisible());
    c().focus(1);
    QTest::mouseClick(bar->findChild<QWidget*>(QStringLiteral("mdiClose-1")), Qt::LeftButton);
    EXPECT_TRUE(c().isEmpty());
}
