#include "features/winbox_terminal/widgets/terminal_surface.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/service/terminal_clipboard.h"
#include "features/winbox_terminal/widgets/terminal_view.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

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
    if (desktop_) view_->secondaryTap = [this](QPoint at) { onSecondaryTap(at); };
}

void TerminalSurface::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    view_->setFocus(Qt::OtherFocusReason);
}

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

QMenu* TerminalSurface::buildMenu() {
    const AppLocalizations& l10n = AppLocalizations::current();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("terminal-menu"));
    const bool canPaste = clipboard_.canSend() && TerminalClipboard::readClipboard().has_value();
    QAction* copy = menu->addAction(l10n.text("terminalCopy") + QStringLiteral("\tCtrl+C"));
    copy->setObjectName(QStringLiteral("terminal-menu-copy"));
    copy->setEnabled(clipboard_.hasSelection());
    QAction* paste = menu->addAction(l10n.text("terminalPaste") + QStringLiteral("\tCtrl+V"));
    paste->setObjectName(QStringLiteral("terminal-menu-paste"));
    paste->setEnabled(canPaste);
    menu->addSeparator();
    QAction* all = menu->addAction(l10n.text("terminalSelectAll"));
    all->setObjectName(QStringLiteral("terminal-menu-selectAll"));
    QPointer<TerminalSurface> self(this);
    connect(copy, &QAction::triggered, this, [this] { detach(terminalCopy(), QStringLiteral("TERMINAL")); });
    connect(paste, &QAction::triggered, this, [this] { detach(terminalPaste(true), QStringLiteral("TERMINAL")); });
    connect(all, &QAction::triggered, this, [this] { clipboard_.selectAll(); });
    connect(menu, &QMenu::aboutToHide, this, [self] {
        if (self) self->view_->setFocus(Qt::PopupFocusReason);
    });
    return menu;
}

void TerminalSurface::onSecondaryTap(QPoint at) {
    QMenu* menu = buildMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->mapToGlobal(at));
}

QCoro::Task<> TerminalSurface::terminalCopy() {
    QPointer<TerminalSurface> self(this);
    const bool hadFocus = view_->hasFocus();
    const bool copied = clipboard_.copySelection();
    if (!self || !isVisible()) co_return;
    if (copied) showAppToast(this, AppLocalizations::current().text("terminalCopied"));
    if (hadFocus) view_->setFocus(Qt::OtherFocusReason);
}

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
    const int lines = TerminalClipboard::lineCount(clipboard_.prepare(*text));
    const QString pasted = *text;
    const auto go = [self, hadFocus, pasted](bool yes) {
        if (!self) return;
        if (hadFocus) self->view_->setFocus(Qt::OtherFocusReason);
        if (!yes) return;
        self->controller_.clearSelection();
        detach(self->clipboard_.paste(pasted), QStringLiteral("TERMINAL"));
    };
    if (lines > 1) {
        askPasteLines(lines, desktop, go);
        co_return;
    }
    go(true);
}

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
    auto* body = new QLabel(l10n.text("terminalPasteLinesText"), dialog);
    body->setWordWrap(true);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(l10n.text("terminalCancel"), dialog);
    cancel->setObjectName(QStringLiteral("terminal-paste-cancel"));
    auto* confirm = new QPushButton(l10n.text("terminalPaste"), dialog);
    confirm->setObjectName(QStringLiteral("terminal-paste-confirm"));
    confirm->setDefault(true);
    if (!desktop) {
        DesktopTheme::setTextColour(cancel, DesktopTheme::secondary);
        DesktopTheme::setSheet(confirm, DesktopTheme::boxSheet(QStringLiteral("QPushButton"), DesktopTheme::secondary));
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
