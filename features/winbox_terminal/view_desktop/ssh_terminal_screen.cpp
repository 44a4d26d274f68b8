/*
 * Builds the terminal page and owns the parts behind it: emulator, selection, SSH session and
 * clipboard, with the surface widget drawing on them. The session starts at the first show, not at
 * construction. When the session reports a changed host key, the page asks the user and, if
 * trusted, has the session store it and connect again.
 */
#include "features/winbox_terminal/view_desktop/ssh_terminal_screen.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/terminal_palette.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/service/terminal_clipboard.h"
#include "features/winbox_terminal/widgets/terminal_surface.h"
#include "core/widgets/ssh/host_key_changed_dialog.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QPointer>

#include <QLabel>
#include <QVBoxLayout>

namespace qm {

SshTerminalScreen::SshTerminalScreen(SshTerminalTarget target, SshTerminalDeps deps, bool allowed, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ssh-terminal-screen"));
    DesktopTheme::fill(this, TerminalPalette::screen);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceNone);
    // Without access only the label is built and session_ stays null, which the destructor,
    // showEvent() and offerNewHostKey() test for.
    if (!allowed) {
        auto* refused = new QLabel(AppLocalizations::current().text("terminalNoAccess"), this);
        refused->setObjectName(QStringLiteral("terminal-refused"));
        refused->setAlignment(Qt::AlignCenter);
        DesktopTheme::style(refused, DesktopTheme::Type::body);
        DesktopTheme::setTextColour(refused, TerminalPalette::onScreen);
        col->addWidget(refused);
        return;
    }
    auto* title = new QLabel(target.user + QLatin1Char('@') + target.ip, this);
    title->setObjectName(QStringLiteral("terminal-title"));
    // The user and address are shown literally; a label could otherwise take markup in them as
    // rich text.
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::style(title, DesktopTheme::Type::subtitle);
    DesktopTheme::setTextColour(title, TerminalPalette::onScreen);
    title->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceL, DesktopTheme::spaceS);
    col->addWidget(title);
    // The clock is picked here, and the router's name copied below, before deps and target are
    // moved into the session.
    Clock& clock = deps.clock ? *deps.clock : Clock::system();
    // Starts at the size startShell() requests, so an unchanged terminal needs no resize message.
    terminal_ = std::make_unique<VtermTerminal>(24, 80);
    controller_ = std::make_unique<TerminalSelectionController>();
    const QString routerName = target.ip;
    session_ = std::make_unique<SshTerminalSession>(std::move(target), *terminal_, std::move(deps));
    SshTerminalSession* session = session_.get();
    connect(session, &SshTerminalSession::hostKeyRefused, this, [this, routerName](const SshHostKeyChange& change) {
        detach(offerNewHostKey(routerName, change), QStringLiteral("TERMINAL"));
    });
    clipboard_ = std::make_unique<TerminalClipboard>(
        *terminal_, *controller_, [session] { return session->canSend(); }, clock);
    surface_ = new TerminalSurface(*terminal_, *controller_, *clipboard_, true, this);
    col->addWidget(surface_, 1);
}

// Disposing first stops the session from writing to the terminal. The surface is deleted by hand
// because QWidget would delete its children only after this class's members, and the surface
// refers to those.
SshTerminalScreen::~SshTerminalScreen() {
    if (session_) session_->dispose();
    delete surface_;
    surface_ = nullptr;
}

QCoro::Task<> SshTerminalScreen::offerNewHostKey(QString routerName, SshHostKeyChange change) {
    // The page can be closed while the question is open, so it is checked before session_ is used.
    QPointer<SshTerminalScreen> self(this);
    // Only members who administer routers reach the terminal.
    const bool trusted = co_await askTrustNewHostKey(this, routerName, change, true);
    if (!self || !trusted || !session_) co_return;
    try {
        co_await session_->trustNewHostKeyAndRetry(change.seen);
    } catch (...) {
        // Failures while connecting again are written into the terminal by start(), so what
        // arrives here comes mainly from storing the key.
        if (self)
            showAppToast(this, AppLocalizations::current().format("hostKeyTrustFailed",
                                                                  {failureText(std::current_exception())}));
    }
}

void SshTerminalScreen::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A widget is shown again after being hidden; started_ keeps that from starting a second
    // connection.
    if (started_ || !session_) return;
    started_ = true;
    detach(session_->start(), QStringLiteral("TERMINAL"));
}

} // namespace qm
