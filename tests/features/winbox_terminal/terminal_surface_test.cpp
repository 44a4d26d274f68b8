// The terminal surface offscreen: its menu, the several-lines question and the keys.
#include "features/winbox_terminal/widgets/terminal_surface.h"

#include "core/utils/async.h"
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/service/terminal_clipboard.h"
#include "features/winbox_terminal/widgets/terminal_view.h"
#include "l10n/app_localizations.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace terminal_surface_tests {

using namespace qm;

struct Rig {
    FakeClock clock;
    VtermTerminal terminal{24, 80};
    TerminalSelectionController controller;
    bool connected = true;
    TerminalClipboard clipboard{terminal, controller, [this] { return connected; }, clock};
    QByteArray sent;
    std::unique_ptr<TerminalSurface> surface;

    Rig() {
        LocaleController::instance().setLocale(QStringLiteral("en"));
        terminal.onOutput = [this](const QByteArray& b) { sent += b; };
        surface = std::make_unique<TerminalSurface>(terminal, controller, clipboard);
        surface->resize(640, 400);
        surface->show();
        test::drainEvents();
    }
    QAction* entry(QMenu* menu, const char* name) {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name)) return a;
        return nullptr;
    }
    // The question shown now (a closed one may wait for its deletion).
    QDialog* dialog() {
        for (QDialog* d : surface->findChildren<QDialog*>(QStringLiteral("terminal-paste-dialog")))
            if (d->isVisible()) return d;
        return nullptr;
    }
};

TEST(TerminalSurface, MenuEntriesAreGreyedWithoutASelectionTextOrShell) {
    Rig rig;
    rig.terminal.write(QStringLiteral("hello"));
    QGuiApplication::clipboard()->clear();
    rig.connected = false;
    std::unique_ptr<QMenu> menu(rig.surface->buildMenu());
    ASSERT_TRUE(rig.entry(menu.get(), "terminal-menu-copy"));
    EXPECT_FALSE(rig.entry(menu.get(), "terminal-menu-copy")->isEnabled());
    EXPECT_FALSE(rig.entry(menu.get(), "terminal-menu-paste")->isEnabled());
    EXPECT_TRUE(rig.entry(menu.get(), "terminal-menu-selectAll")->isEnabled());

    QGuiApplication::clipboard()->setText(QStringLiteral("ls"));
    menu.reset(rig.surface->buildMenu());
    EXPECT_FALSE(rig.entry(menu.get(), "terminal-menu-paste")->isEnabled()) << "no shell: no paste";
    rig.connected = true;
    rig.entry(menu.get(), "terminal-menu-selectAll")->trigger();
    menu.reset(rig.surface->buildMenu());
    EXPECT_TRUE(rig.entry(menu.get(), "terminal-menu-copy")->isEnabled());
    EXPECT_TRUE(rig.entry(menu.get(), "terminal-menu-paste")->isEnabled());
    rig.entry(menu.get(), "terminal-menu-copy")->trigger();
    test::drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    EXPECT_FALSE(rig.clipboard.hasSelection());
}

TEST(TerminalSurface, SeveralLinesAskFirstAndCancelSendsNothing) {
    Rig rig;
    QGuiApplication::clipboard()->setText(QStringLiteral("/ip address print\n/system reboot\n"));
    detach(rig.surface->terminalPaste(true));
    ASSERT_TRUE(test::spinUntil([&] { return rig.dialog() != nullptr; }));
    auto* title = rig.dialog()->findChild<QLabel*>(QStringLiteral("terminal-paste-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Paste 2 lines?"));
    rig.dialog()->findChild<QPushButton*>(QStringLiteral("terminal-paste-cancel"))->click();
    test::drainEvents();
    EXPECT_TRUE(test::drive(rig.clock, [] { return true; }));
    EXPECT_TRUE(rig.sent.isEmpty());

    detach(rig.surface->terminalPaste(true));
    ASSERT_TRUE(test::spinUntil([&] { return rig.dialog() != nullptr; }));
    rig.dialog()->findChild<QPushButton*>(QStringLiteral("terminal-paste-confirm"))->click();
    EXPECT_TRUE(test::drive(rig.clock, [&] { return !rig.sent.isEmpty(); }));
    EXPECT_EQ(rig.sent, QByteArray("/ip address print\r/system reboot\r"));
}

TEST(TerminalSurface, AHeldCtrlVPastesOnceAndCtrlCWithoutASelectionReachesTheShell) {
    Rig rig;
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    TerminalView* view = rig.surface->view();
    for (const bool repeat : {false, true, true}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"), repeat);
        QApplication::sendEvent(view, &press);
    }
    EXPECT_TRUE(test::drive(rig.clock, [&] { return !rig.sent.isEmpty(); }));
    test::drainEvents();
    EXPECT_EQ(rig.sent, QByteArray("x"));

    rig.sent.clear();
    QKeyEvent interrupt(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QApplication::sendEvent(view, &interrupt);
    EXPECT_EQ(rig.sent, QByteArray("\x03"));
}

} // namespace terminal_surface_tests
