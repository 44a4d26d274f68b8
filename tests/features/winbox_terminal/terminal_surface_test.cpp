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
#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace terminal_surface_tests {

using namespace qm;

// A real terminal with the surface on top of it, and the bytes meant for the shell gathered in
// sent. The surface is declared last, so it is destroyed first, while the terminal, controller and
// clipboard it was made from still exist.
struct Rig {
    FakeClock clock;
    VtermTerminal terminal{24, 80};
    TerminalSelectionController controller;
    bool connected = true;
    TerminalClipboard clipboard{terminal, controller, [this] { return connected; }, clock};
    QByteArray sent;
    std::unique_ptr<TerminalSurface> surface;

    // With desktop false the surface takes its touch behaviour: a toolbar after a selection in
    // place of the right-click menu. The events are drained at the end so that a test starts with
    // a surface that has been laid out and shown.
    explicit Rig(bool desktop = true) {
        // The tests compare visible text such as "Paste 2 lines?", so the language must not come
        // from the machine.
        LocaleController::instance().setLocale(QStringLiteral("en"));
        // Set before the surface is made, so nothing it causes the terminal to send is lost. The
        // bytes add up until a test clears them.
        terminal.onOutput = [this](const QByteArray& b) { sent += b; };
        surface = std::make_unique<TerminalSurface>(terminal, controller, clipboard, desktop);
        surface->resize(640, 400);
        surface->show();
        test::drainEvents();
    }
    // Finds an entry by its object name, which does not change with the language. Gives null when
    // the menu has no such entry.
    QAction* entry(QMenu* menu, const char* name) {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name)) return a;
        return nullptr;
    }
    // The question shown now (a closed one may wait for its deletion).
    QDialog* dialog() {
        // A closed question can still be found among the children, so being visible is what
        // counts.
        for (QDialog* d : surface->findChildren<QDialog*>(QStringLiteral("terminal-paste-dialog")))
            if (d->isVisible()) return d;
        return nullptr;
    }
};

// Whether an entry is enabled is settled when the menu is built. After a change of clipboard,
// connection or selection the test therefore builds a new menu; the old one would still show the
// earlier state.
TEST(TerminalSurface, MenuEntriesAreGreyedWithoutASelectionTextOrShell) {
    Rig rig;
    rig.terminal.write(QStringLiteral("hello"));
    QGuiApplication::clipboard()->clear();
    rig.connected = false;
    // The caller owns the menu that buildMenu returns.
    std::unique_ptr<QMenu> menu(rig.surface->buildMenu());
    ASSERT_TRUE(rig.entry(menu.get(), "terminal-menu-copy"));
    EXPECT_FALSE(rig.entry(menu.get(), "terminal-menu-copy")->isEnabled());
    EXPECT_FALSE(rig.entry(menu.get(), "terminal-menu-paste")->isEnabled());
    EXPECT_TRUE(rig.entry(menu.get(), "terminal-menu-selectAll")->isEnabled());

    QGuiApplication::clipboard()->setText(QStringLiteral("ls"));
    menu.reset(rig.surface->buildMenu());
    // There is text to paste now, so the missing connection alone keeps the entry greyed.
    EXPECT_FALSE(rig.entry(menu.get(), "terminal-menu-paste")->isEnabled()) << "no shell: no paste";
    rig.connected = true;
    rig.entry(menu.get(), "terminal-menu-selectAll")->trigger();
    menu.reset(rig.surface->buildMenu());
    EXPECT_TRUE(rig.entry(menu.get(), "terminal-menu-copy")->isEnabled());
    EXPECT_TRUE(rig.entry(menu.get(), "terminal-menu-paste")->isEnabled());
    rig.entry(menu.get(), "terminal-menu-copy")->trigger();
    test::drainEvents();
    // Select all took in the whole screen, but the blank rows under the text leave no line breaks
    // in the copy.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    EXPECT_FALSE(rig.clipboard.hasSelection());
}

// The text ends with a line break, which closes the second line and does not start a third, so the
// question speaks of 2 lines.
TEST(TerminalSurface, SeveralLinesAskFirstAndCancelSendsNothing) {
    Rig rig;
    QGuiApplication::clipboard()->setText(QStringLiteral("/ip address print\n/system reboot\n"));
    // The paste waits for the answer, so it is detached, and the test spins the event loop until
    // the question is visible.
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
    // Line feeds arrive as carriage returns, the last one too, so both commands run. No markers
    // surround them, as no program has turned bracketed paste on.
    EXPECT_EQ(rig.sent, QByteArray("/ip address print\r/system reboot\r"));
}

TEST(TerminalSurface, AHeldCtrlVPastesOnceAndCtrlCWithoutASelectionReachesTheShell) {
    Rig rig;
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    TerminalView* view = rig.surface->view();
    // One real press and then two repeats, as a held key gives them. A paste for each would send
    // "xxx".
    for (const bool repeat : {false, true, true}) {
        // The event carries the control character that Ctrl+V would type. It must not reach the
        // shell beside the pasted text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"), repeat);
        QApplication::sendEvent(view, &press);
    }
    EXPECT_TRUE(test::drive(rig.clock, [&] { return !rig.sent.isEmpty(); }));
    // Gives a second paste, had a repeat started one, the chance to arrive before the comparison.
    test::drainEvents();
    EXPECT_EQ(rig.sent, QByteArray("x"));

    rig.sent.clear();
    QKeyEvent interrupt(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QApplication::sendEvent(view, &interrupt);
    // No clock and no event loop run in between: the key goes straight through to the shell.
    EXPECT_EQ(rig.sent, QByteArray("\x03"));
}

// A point just inside the left edge of a cell of the view.
QPoint cellCentre(TerminalView* view, int column, int row) {
    // One pixel inside the left edge makes a drag end exactly before that column: from column 0 to
    // column 6 it selects the six characters 0 to 5.
    return {column * view->cellSize().width() + 1, row * view->cellSize().height() + view->cellSize().height() / 2};
}

// Sends one mouse event straight to the widget, without the window system. A drag is a press, one
// or more moves and a release, in that order.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Qt tells the button that caused an event from the buttons held during it. A release no
    // longer counts its button as held; a move has a held button but none that caused it.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QApplication::sendEvent(w, &e);
}

void wheel(QWidget* w, QPoint at, int notches) {
    // Qt counts 120 for one notch of a usual wheel. A positive number of notches turns the wheel
    // up, a negative one down.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// The darkest pixel of a widget's picture (its lightness).
int darkest(QWidget* w) {
    // The picture includes the child widgets. The search starts at 255, so a purely white widget
    // gives 255.
    const QImage img = w->grab().toImage();
    int out = 255;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) out = std::min(out, qGray(img.pixel(x, y)));
    return out;
}

TEST(TerminalSurface, TheMenuHasItsIconsHintsAndLookWithGreyedEntriesAtHalfOpacity) {
    Rig rig;
    rig.terminal.write(QStringLiteral("hello"));
    QGuiApplication::clipboard()->clear();
    // A selection with an empty clipboard gives one enabled entry, Copy, and one greyed, Paste, to
    // compare in the same menu.
    rig.clipboard.selectAll();
    std::unique_ptr<QMenu> menu(rig.surface->buildMenu());
    // popup returns at once, where exec would wait for a choice, so the rows can be measured while
    // the menu is open.
    menu->popup(QPoint(0, 0));
    test::drainEvents();
    const QStringList keys{QStringLiteral("terminal-menu-copy"), QStringLiteral("terminal-menu-paste"),
                           QStringLiteral("terminal-menu-selectAll")};
    const QStringList hints{QStringLiteral("Ctrl+C"), QStringLiteral("Ctrl+V"), QString()};
    for (int i = 0; i < keys.size(); ++i) {
        // The row widgets bear the same object names as the actions. The label, hint and icon are
        // found inside their row by that name with an ending.
        auto* row = menu->findChild<QWidget*>(keys.at(i), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(row) << keys.at(i).toStdString();
        EXPECT_EQ(row->height(), 36);
        auto* icon = row->findChild<QLabel*>(keys.at(i) + QStringLiteral("-icon"));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size(), QSize(18, 18));
        EXPECT_FALSE(icon->pixmap().isNull()) << "an icon for " << keys.at(i).toStdString();
        auto* label = row->findChild<QLabel*>(keys.at(i) + QStringLiteral("-label"));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->font().pixelSize(), 13);
        auto* hint = row->findChild<QLabel*>(keys.at(i) + QStringLiteral("-hint"));
        // Select all has no shortcut to show, so a missing hint and an empty one both pass.
        EXPECT_EQ(hint ? hint->text() : QString(), hints.at(i));
        if (hint) {
            EXPECT_EQ(hint->font().pixelSize(), 12);
        }
    }
    QWidget* copy = menu->findChild<QWidget*>(keys.at(0), Qt::FindDirectChildrenOnly);
    QWidget* paste = menu->findChild<QWidget*>(keys.at(1), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(paste->grab().toImage().pixelColor(1, 1), QColor(Qt::white)) << "a white menu";
    // Copy is enabled (a selection): its label is dark; Paste (an empty
    // clipboard) is greyed: nothing in it darker than grey at half opacity.
    auto* pasteHint = paste->findChild<QLabel*>(keys.at(1) + QStringLiteral("-hint"));
    // Hidden so that the darkest pixel of the row comes from its icon and label alone.
    pasteHint->hide();
    EXPECT_LT(darkest(copy->findChild<QLabel*>(keys.at(0) + QStringLiteral("-label"))), 80);
    // Half opacity on white moves a colour halfway to 255: ink of lightness 60 would come to about
    // 157. The limits of 80 and 150 lie far enough apart that smoothed letter edges do not decide
    // the result.
    EXPECT_GT(darkest(paste), 150);
    EXPECT_FALSE(menu->actions().at(1)->isEnabled());
    menu->close();
}

TEST(TerminalSurface, ADismissedRightClickMenuGivesTheKeysBackToTheTerminal) {
    Rig rig;
    // Without an active window Qt reports no focus widget, and the check below could not tell who
    // has the keys.
    QApplication::setActiveWindow(rig.surface.get());
    test::drainEvents();
    TerminalView* view = rig.surface->view();
    ASSERT_EQ(QApplication::focusWidget(), view) << "the terminal takes the focus when shown";
    mouse(view, QEvent::MouseButtonPress, cellCentre(view, 2, 2), Qt::RightButton);
    QMenu* menu = nullptr;
    // The menu is not the test's own here: it comes up from the press, so it is looked for as the
    // application's active pop-up.
    ASSERT_TRUE(test::spinUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    EXPECT_EQ(menu->objectName(), QStringLiteral("terminal-menu"));
    menu->close();
    test::drainEvents();
    // The window's focus is the terminal's again (offscreen, no window is
    // made active again once a pop-up has closed).
    ASSERT_EQ(rig.surface->focusWidget(), view);
    // Sent to whichever widget holds the focus, so the letter reaches the shell only if that is
    // the terminal.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(rig.surface->focusWidget(), &key);
    EXPECT_EQ(rig.sent, QByteArray("a"));
}

TEST(TerminalSurface, TouchSelectionShowsTheToolbarAboveThePointerWithPasteOnlyWhileConnected) {
    Rig rig(false);
    // Eight short lines push the last one down to row 8, which leaves room for the toolbar above
    // it.
    rig.terminal.write(QStringLiteral("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\nfourth line"));
    TerminalView* view = rig.surface->view();
    EXPECT_FALSE(view->secondaryTap) << "no right-click menu in touch behaviour";
    const QPoint end = cellCentre(view, 6, 8);
    mouse(view, QEvent::MouseButtonPress, cellCentre(view, 0, 8));
    mouse(view, QEvent::MouseMove, end);
    EXPECT_FALSE(rig.surface->toolbar()) << "not while the pointer is down";
    mouse(view, QEvent::MouseButtonRelease, end);
    QFrame* bar = rig.surface->toolbar();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    // In Qt, bottom() is the last row of pixels inside the rectangle, so one is added to get the
    // edge itself.
    EXPECT_EQ(bar->geometry().bottom() + 1, end.y() - 24) << "24 pixels above the pointer";
    QStringList buttons;
    for (auto* b : bar->findChildren<QPushButton*>()) buttons << b->objectName();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("terminal-toolbar-copy"), QStringLiteral("terminal-toolbar-paste"),
                                    QStringLiteral("terminal-toolbar-selectAll")}));

    bar->findChild<QPushButton*>(QStringLiteral("terminal-toolbar-copy"))->click();
    test::drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("fourth"));
    EXPECT_FALSE(rig.surface->toolbar()) << "hidden by its button";

    // Near the top there is no room above: below it; no shell, no Paste.
    rig.connected = false;
    const QPoint top = cellCentre(view, 4, 0);
    mouse(view, QEvent::MouseButtonPress, cellCentre(view, 0, 0));
    mouse(view, QEvent::MouseMove, top);
    mouse(view, QEvent::MouseButtonRelease, top);
    bar = rig.surface->toolbar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->geometry().top(), top.y() + 24);
    EXPECT_FALSE(bar->findChild<QPushButton*>(QStringLiteral("terminal-toolbar-paste")));
    bar->findChild<QPushButton*>(QStringLiteral("terminal-toolbar-selectAll"))->click();
    EXPECT_TRUE(rig.surface->toolbar() && rig.surface->toolbar()->isVisible()) << "shown again after Select all";
    // Nine lines have eight breaks between them; the blank rows below add none.
    EXPECT_EQ(rig.clipboard.selectedText().value_or(QString()).count(QLatin1Char('\n')), 8);
    rig.controller.clearSelection();
    EXPECT_FALSE(rig.surface->toolbar()) << "a lost selection hides it";
    // A press and a release at one point, with no move between, select nothing.
    mouse(view, QEvent::MouseButtonPress, top);
    mouse(view, QEvent::MouseButtonRelease, top);
    EXPECT_FALSE(rig.surface->toolbar()) << "a tap without a selection shows nothing";
}

TEST(TerminalSurface, FullScreenProgramsGetMouseReportsWhenTheyAskAndCursorKeysOtherwise) {
    Rig rig;
    TerminalView* view = rig.surface->view();
    const QPoint at = cellCentre(view, 4, 2); // column 5, row 3 as the program counts
    // A program that asked for mouse reports gets three for one notch: button 64 for up, 65 for
    // down, then column and row counted from 1. A full-screen program that did not ask gets three
    // cursor-up keys for a notch up. On the normal screen nothing is sent.
    const struct {
        const char* modes;
        bool altScreen;
        int notches;
        QByteArray sent;
    } wheels[] = {
        {"\x1b[?1049h\x1b[?1000h\x1b[?1006h", true, 1, "\x1b[<64;5;3M\x1b[<64;5;3M\x1b[<64;5;3M"},
        {"\x1b[?1049h\x1b[?1000h\x1b[?1006h", true, -1, "\x1b[<65;5;3M\x1b[<65;5;3M\x1b[<65;5;3M"},
        {"\x1b[?1049h", true, 1, "\x1b[A\x1b[A\x1b[A"},
        {"", false, 1, ""},
    };
    for (const auto& w : wheels) {
        // The rows share one terminal, so the modes of the row before are switched off first;
        // otherwise the third row would still get mouse reports.
        rig.terminal.feed("\x1b[?1000l\x1b[?1006l\x1b[?1049l");
        rig.terminal.feed(w.modes);
        ASSERT_EQ(rig.terminal.altScreen(), w.altScreen);
        rig.sent.clear();
        wheel(view, at, w.notches);
        EXPECT_EQ(rig.sent, w.sent) << w.modes << " " << w.notches;
    }

    // Mode 1002 also reports moves while a button is held, which mode 1000 does not.
    rig.terminal.feed("\x1b[?1049h\x1b[?1002h\x1b[?1006h");
    rig.sent.clear();
    mouse(view, QEvent::MouseButtonPress, at);
    mouse(view, QEvent::MouseMove, cellCentre(view, 6, 2), Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, cellCentre(view, 6, 2));
    // The press is button 0 at column 5. The move adds 32 to the button and gives column 7. The
    // release ends in a small m in place of the capital one.
    EXPECT_EQ(rig.sent, QByteArray("\x1b[<0;5;3M\x1b[<32;7;3M\x1b[<0;7;3m"));
    EXPECT_FALSE(rig.clipboard.hasSelection()) << "the program has the mouse";

    rig.sent.clear();
    // The program's mouse mode is still on here. Shift keeps the events from it, so the same
    // gesture selects text.
    mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::ShiftModifier);
    mouse(view, QEvent::MouseMove, cellCentre(view, 8, 2), Qt::LeftButton, Qt::ShiftModifier);
    mouse(view, QEvent::MouseButtonRelease, cellCentre(view, 8, 2), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(rig.sent.isEmpty()) << "Shift keeps the mouse for selecting";
    EXPECT_TRUE(rig.clipboard.hasSelection());
}

} // namespace terminal_surface_tests
