#pragma once

#include "features/winbox_terminal/service/ssh_terminal_session.h"

#include <QWidget>

#include <memory>

namespace qm {

class TerminalClipboard;
class TerminalSelectionController;
class TerminalSurface;
class VtermTerminal;

// An SSH shell on a router: a black title with the login and the terminal
// surface; the session starts when the screen is first shown and ends when it
// is closed. Without router administration it refuses.
class SshTerminalScreen : public QWidget {
    Q_OBJECT
public:
    SshTerminalScreen(SshTerminalTarget target, SshTerminalDeps deps, bool allowed, QWidget* parent = nullptr);
    ~SshTerminalScreen() override;

    VtermTerminal* terminal() const { return terminal_.get(); }
    SshTerminalSession* session() const { return session_.get(); }
    TerminalSurface* surface() const { return surface_; }
    TerminalClipboard* clipboard() const { return clipboard_.get(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QCoro::Task<> offerNewHostKey(QString routerName, SshHostKeyChange change);
    std::unique_ptr<VtermTerminal> terminal_;
    std::unique_ptr<TerminalSelectionController> controller_;
    std::unique_ptr<SshTerminalSession> session_;
    std::unique_ptr<TerminalClipboard> clipboard_;
    TerminalSurface* surface_ = nullptr;
    bool started_ = false;
};

} // namespace qm
