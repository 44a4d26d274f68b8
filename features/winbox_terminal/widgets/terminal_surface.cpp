/*
 * Puts the program's own copy, paste and select-all around a terminal view. Keys and pointer
 * events reach the surface through callbacks it installs on the view; from there they go to the
 * clipboard helper or decide when the menu or the touch toolbar appears. The shortcut, the menu
 * and the toolbar all end in the same two coroutines, so checks, toasts and focus handling are
 * shared. A paste counts its lines first and continues through a callback, either at once or after
 * the dialog is answered. The last pointer position and the pointer-down flag link the pointer
 * events to the toolbar's place and timing.
 */
#include "features/winbox_terminal/widgets/terminal_surface.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/terminal_palette.h"
#include "core/utils/async.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/service/terminal_clipboard.h"
#include "features/winbox_terminal/widgets/terminal_view.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace qm::terminal_surface_detail {
namespace {

// Sizes in pixels; the gap is the distance kept between the toolbar and the last pointer position,
// above it or below it.
constexpr int kEntryHeight = 36;
constexpr int kIconSize = 18;
constexpr int kToolbarGap = 24;

// One entry of the right-click menu: icon, label and key hint; it runs its
// action once the menu has closed.
class MenuRow : public QWidget {
public:
    // The key names the row, and its labels take the same key with a suffix. The enabled state is
    // fixed here for both the colours and the mouse handling, so a row never changes after it is
    // built.
    MenuRow(QMenu* menu, QAction* action, const QString& key, const QString& icon, const QString& label,
            const QString& hint, bool enabled)
        : QWidget(menu), menu_(menu), action_(action), enabled_(enabled) {
        setObjectName(key);
        setFixedHeight(kEntryHeight);
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceNone, DesktopTheme::spaceL,
                                DesktopTheme::spaceNone);
        row->setSpacing(DesktopTheme::spaceM);
        const QColor ink = enabled ? TerminalPalette::menuLabel : TerminalPalette::menuDisabled;
        auto* glyph = new QLabel(this);
        glyph->setObjectName(key + QStringLiteral("-icon"));
        glyph->setFixedSize(kIconSize, kIconSize);
        AppIcons::show(glyph, icon, kIconSize, enabled ? TerminalPalette::menuIcon : TerminalPalette::menuDisabled);
        row->addWidget(glyph);
        auto* text = new QLabel(label, this);
        text->setObjectName(key + QStringLiteral("-label"));
        DesktopTheme::setType(text, DesktopTheme::Type::bodySmall);
        DesktopTheme::setTextColour(text, ink);
        row->addWidget(text, 1);
        if (!hint.isEmpty()) {
            auto* keys = new QLabel(hint, this);
            keys->setObjectName(key + QStringLiteral("-hint"));
            DesktopTheme::setType(keys, DesktopTheme::Type::caption);
            DesktopTheme::setTextColour(keys, TerminalPalette::menuIcon);
            row->addWidget(keys);
        }
        DesktopTheme::fill(this, TerminalPalette::menuBackground);
    }

protected:
    void enterEvent(QEnterEvent*) override {
        if (enabled_) DesktopTheme::fill(this, TerminalPalette::menuHover);
    }
    void leaveEvent(QEvent*) override { DesktopTheme::fill(this, TerminalPalette::menuBackground); }
    // Taking the press keeps it from travelling on to the menu, so the row alone decides what a
    // click does.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        // A release outside the row cancels the click. A disabled row still swallows its click, so
        // the menu stays open.
        if (!enabled_ || !rect().contains(e->pos())) return;
        // Closing first lets aboutToHide give the focus back to the view before the action runs.
        // Delete-on-close only schedules the deletion, so action_ is still valid for the trigger
        // on the next line.
        menu_->close();
        action_->trigger();
    }

private:
    QMenu* menu_;
    QAction* action_;
    bool enabled_;
};

// The returned action is what callers connect to, while the MenuRow inside it does the drawing and
// the clicking. Both get the same enabled flag and must agree, as the row checks only its own
// copy.
QAction* addEntry(QMenu* menu, const QString& key, const QString& icon, const QString& label, const QString& hint,
                  bool enabled) {
    auto* action = new QWidgetAction(menu);
    action->setObjectName(key);
    action->setText(label);
    action->setEnabled(enabled);
    action->setDefaultWidget(new MenuRow(menu, action, key, icon, label, hint, enabled));
    menu->addAction(action);
    return action;
}

} // namespace
} // namespace qm::terminal_surface_detail

namespace qm {

// The controller and the clipboard are kept as references and must outlive the surface. The
// pointer kind is passed on as an int because the header only forward-declares TerminalView and so
// can't name its nested enum.
TerminalSurface::TerminalSurface(VtermTerminal& terminal, TerminalSelectionController& controller,
                                 TerminalClipboard& clipboard, bool desktop, QWidget* parent)
    : QWidget(parent), controller_(controller), clipboard_(clipboard),
      view_(new TerminalView(terminal, controller, this)), desktop_(desktop) {
    setObjectName(QStringLiteral("terminal-surface"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    col->addWidget(view_);
    view_->keyHandler = [this](QKeyEvent* e) { return onKey(e); };
    view_->pointer = [this](TerminalView::Pointer kind, QPoint at) { onPointer(static_cast<int>(kind), at); };
    // Without desktop behaviour the callback stays empty and a right click opens no menu.
    if (desktop_) view_->secondaryTap = [this](QPoint at) { onSecondaryTap(at); };
    connect(&controller_, &TerminalSelectionController::changed, this, &TerminalSurface::onSelectionChanged);
}

TerminalSurface::~TerminalSurface() { hideToolbar(); }

// Takes the focus at each show, so that typing reaches the terminal without a click first.
void TerminalSurface::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    view_->setFocus(Qt::OtherFocusReason);
}

// Returning true stops the view from sending the key to the terminal; a key that is no shortcut
// returns false and is typed as usual. Repeats of a shortcut are swallowed too, otherwise they
// would be typed into the shell.
bool TerminalSurface::onKey(QKeyEvent* e) {
    const std::optional<TerminalClipboardShortcut> shortcut = clipboard_.shortcutFor(*e);
    if (!shortcut) return false;
    if (e->isAutoRepeat()) return true; // a held key pastes once
    if (*shortcut == TerminalClipboardShortcut::copy)
        detach(terminalCopy(), QStringLiteral("TERMINAL"));
    else
        detach(terminalPaste(desktop_), QStringLiteral("TERMINAL"));
    return true;
}

// The enabled states are read once, here, and don't follow later changes while the menu is open;
// terminalPaste therefore checks again. The menu is a child of the surface, and a caller that
// doesn't set delete-on-close keeps it until the surface goes.
QMenu* TerminalSurface::buildMenu() {
    namespace d = terminal_surface_detail;
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("terminal-menu"));
    DesktopTheme::apply(menu, DesktopTheme::Role::terminalMenu);
    // The system clipboard is read only when sending is possible.
    const bool canPaste = clipboard_.canSend() && TerminalClipboard::readClipboard().has_value();
    QAction* copy = d::addEntry(menu, QStringLiteral("terminal-menu-copy"), QStringLiteral("content_copy"),
                                l10n.text("terminalCopy"), QStringLiteral("Ctrl+C"), clipboard_.hasSelection());
    QAction* paste = d::addEntry(menu, QStringLiteral("terminal-menu-paste"), QStringLiteral("content_paste"),
                                 l10n.text("terminalPaste"), QStringLiteral("Ctrl+V"), canPaste);
    menu->addSeparator();
    QAction* all = d::addEntry(menu, QStringLiteral("terminal-menu-selectAll"), QStringLiteral("select_all"),
                               l10n.text("terminalSelectAll"), QString(), true);
    connect(copy, &QAction::triggered, this, [this] { runMenuAction(MenuAction::copy); });
    connect(paste, &QAction::triggered, this, [this] { runMenuAction(MenuAction::paste); });
    connect(all, &QAction::triggered, this, [this] { runMenuAction(MenuAction::selectAll); });
    QPointer<TerminalSurface> self(this);
    // Whatever was chosen, also when the menu was dismissed, typing goes to the terminal again.
    connect(menu, &QMenu::aboutToHide, this, [self] {
        if (self) self->view_->setFocus(Qt::PopupFocusReason);
    });
    return menu;
}

// Does nothing once the surface is hidden. Paste passes true for the desktop look of the question,
// since a right click opens this menu only with desktop behaviour.
void TerminalSurface::runMenuAction(MenuAction action) {
    if (!isVisible()) return;
    switch (action) {
    case MenuAction::copy: detach(terminalCopy(), QStringLiteral("TERMINAL")); break;
    case MenuAction::paste: detach(terminalPaste(true), QStringLiteral("TERMINAL")); break;
    case MenuAction::selectAll: clipboard_.selectAll(); break;
    }
    view_->setFocus(Qt::PopupFocusReason);
}

void TerminalSurface::onSecondaryTap(QPoint at) {
    // The menu is built anew for each click, so its entries match the selection and clipboard of
    // that moment. popup() returns at once, which is why the menu has to delete itself on closing.
    QMenu* menu = buildMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->mapToGlobal(at));
}

// Keeps the position and the pressed state that showToolbar needs. A press hides the toolbar, and
// only a release with a selection brings it up; a cancelled touch clears the pressed state but
// shows nothing.
void TerminalSurface::onPointer(int kind, QPoint at) {
    switch (static_cast<TerminalView::Pointer>(kind)) {
    case TerminalView::Pointer::down:
        pointerDown_ = true;
        lastPointer_ = at;
        hideToolbar();
        break;
    case TerminalView::Pointer::move: lastPointer_ = at; break;
    case TerminalView::Pointer::up:
        // Must be cleared before showToolbar, which refuses to open while the pointer is down.
        pointerDown_ = false;
        lastPointer_ = at;
        if (!desktop_ && clipboard_.hasSelection()) showToolbar();
        break;
    case TerminalView::Pointer::cancel: pointerDown_ = false; break;
    }
}

// Only hides: a selection that grows during a drag must not open the toolbar before the finger is
// lifted.
void TerminalSurface::onSelectionChanged() {
    if (!clipboard_.hasSelection()) hideToolbar();
}

// The toolbar's own buttons call this from their click handlers, so the bar is deleted later and
// not in the middle of its signal. Clearing the pointer makes a second call harmless.
void TerminalSurface::hideToolbar() {
    if (!toolbar_) return;
    toolbar_->hide();
    toolbar_->deleteLater();
    toolbar_ = nullptr;
}

// Needs a pointer position seen earlier and no pointer down. An existing bar is replaced, so the
// paste button and the place are worked out afresh each time.
void TerminalSurface::showToolbar() {
    if (!lastPointer_ || pointerDown_) return;
    hideToolbar();
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("terminal-toolbar"));
    DesktopTheme::apply(bar, DesktopTheme::Role::terminalToolbar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceXs, DesktopTheme::spaceXs, DesktopTheme::spaceXs, DesktopTheme::spaceXs);
    row->setSpacing(DesktopTheme::spaceXs);
    const auto button = [bar, row](const char* key, const QString& text) {
        auto* b = new QPushButton(text, bar);
        b->setObjectName(QLatin1String(key));
        // Without this a tap would move the focus to the button, and terminalCopy and
        // terminalPaste would find the view without focus and not give it back.
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    QPointer<TerminalSurface> self(this);
    connect(button("terminal-toolbar-copy", l10n.text("terminalCopy")), &QPushButton::clicked, this, [self] {
        if (!self) return;
        self->hideToolbar();
        detach(self->terminalCopy(), QStringLiteral("TERMINAL"));
    });
    // Unlike the menu, which greys its entry out, the toolbar leaves paste out when nothing can be
    // sent.
    if (clipboard_.canSend())
        connect(button("terminal-toolbar-paste", l10n.text("terminalPaste")), &QPushButton::clicked, this, [self] {
            if (!self) return;
            self->hideToolbar();
            detach(self->terminalPaste(false), QStringLiteral("TERMINAL"));
        });
    connect(button("terminal-toolbar-selectAll", l10n.text("terminalSelectAll")), &QPushButton::clicked, this, [self] {
        if (!self) return;
        // The bar is a sibling of the view, so taps on it don't change lastPointer_ and the new
        // bar opens at the old place.
        self->clipboard_.selectAll();
        self->showToolbar();
    });
    // The bar needs its final size now, as the placement below uses its width and height.
    bar->adjustSize();
    // At the last pointer: 24 pixels above it when there is room, else below.
    const QPoint at = view_->mapTo(this, *lastPointer_);
    // Centred on the pointer and kept inside the surface: with a width of 400 and a bar of 120, x
    // = 30 gives 0 and x = 390 gives 280. The inner max keeps the upper bound from going below 0
    // when the bar is wider than the surface.
    const int x = std::clamp(at.x() - bar->width() / 2, 0, std::max(0, width() - bar->width()));
    // With a bar 40 high, a pointer at y = 50 gives 50 - 24 - 40 = -14, so the bar goes below, to
    // 74, or higher up if it would pass the bottom edge.
    int y = at.y() - terminal_surface_detail::kToolbarGap - bar->height();
    if (y < 0) y = std::min(at.y() + terminal_surface_detail::kToolbarGap, std::max(0, height() - bar->height()));
    bar->move(x, y);
    bar->show();
    bar->raise();
    toolbar_ = bar;
}

// Whether the view had the focus is noted before anything else happens, and the focus returns only
// in that case. The toast appears only if something was copied and the surface is still visible.
QCoro::Task<> TerminalSurface::terminalCopy() {
    QPointer<TerminalSurface> self(this);
    const bool hadFocus = view_->hasFocus();
    const bool copied = clipboard_.copySelection();
    if (!self || !isVisible()) co_return;
    if (copied) showAppToast(this, AppLocalizations::current().text("terminalCopied"));
    if (hadFocus) view_->setFocus(Qt::OtherFocusReason);
}

// Leaves silently when nothing can be sent, but shows a toast when the clipboard has no text. The
// desktop flag only picks the look of the question.
QCoro::Task<> TerminalSurface::terminalPaste(bool desktop) {
    if (!clipboard_.canSend()) co_return;
    QPointer<TerminalSurface> self(this);
    const bool hadFocus = view_->hasFocus();
    const std::optional<QString> text = TerminalClipboard::readClipboard();
    if (!self) co_return;
    if (!text) {
        showAppToast(this, AppLocalizations::current().text("terminalNothingToPaste"));
        co_return;
    }
    // Lines are counted on the prepared text, while the text as read is what goes to paste().
    const int lines = TerminalClipboard::lineCount(clipboard_.prepare(*text));
    const QString pasted = *text;
    // Captures by value, because with a question this runs after the coroutine has ended. A
    // refusal only restores the focus; a yes also clears the selection before pasting.
    const auto go = [self, hadFocus, pasted](bool yes) {
        if (!self) return;
        if (hadFocus) self->view_->setFocus(Qt::OtherFocusReason);
        if (!yes) return;
        self->controller_.clearSelection();
        detach(self->clipboard_.paste(pasted), QStringLiteral("TERMINAL"));
    };
    // One line is pasted straight away; from two lines on the user is asked.
    if (lines > 1) {
        askPasteLines(lines, desktop, go);
        co_return;
    }
    go(true);
}

// Returns at once; the answer comes later through the dialog's finished signal. Cancel, Escape and
// closing the window all count as no.
void TerminalSurface::askPasteLines(int lines, bool desktop, std::function<void(bool)> answer) {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("terminal-paste-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.format("terminalPasteLinesTitle", {QString::number(lines)}));
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);
    auto* title = new QLabel(dialog->windowTitle(), dialog);
    title->setObjectName(QStringLiteral("terminal-paste-title"));
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    col->addWidget(title);
    auto* body = new WrappingLabel(l10n.text("terminalPasteLinesText"), dialog);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(l10n.text("terminalCancel"), dialog);
    cancel->setObjectName(QStringLiteral("terminal-paste-cancel"));
    auto* confirm = new QPushButton(l10n.text("terminalPaste"), dialog);
    confirm->setObjectName(QStringLiteral("terminal-paste-confirm"));
    // Enter confirms the paste.
    confirm->setDefault(true);
    if (!desktop) {
        // Touch behaviour: both buttons in the blue accent.
        DesktopTheme::setTextColour(cancel, TerminalPalette::touchAccent);
        DesktopTheme::apply(confirm, DesktopTheme::Role::terminalConfirm);
    }
    row->addWidget(cancel);
    row->addWidget(confirm);
    col->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(dialog, &QDialog::finished, this, [answer](int result) { answer(result == QDialog::Accepted); });
    dialog->open();
}

} // namespace qm
