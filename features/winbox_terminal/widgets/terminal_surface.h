#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMenu;

namespace qm {

class TerminalClipboard;
class TerminalSelectionController;
class TerminalView;
class VtermTerminal;

// The visible terminal with the program's own copy and paste: the right-click
// menu, the keys, a question before pasting several command lines and short
// toasts.
class TerminalSurface : public QWidget {
    Q_OBJECT
public:
    TerminalSurface(VtermTerminal& terminal, TerminalSelectionController& controller, TerminalClipboard& clipboard,
                    bool desktop = true, QWidget* parent = nullptr);

    TerminalView* view() const { return view_; }
    // The right-click menu as it would open now (its entries enabled or not).
    QMenu* buildMenu();
    QCoro::Task<> terminalCopy();
    QCoro::Task<> terminalPaste(bool desktop);
    // Handles a key the view received; true when it was a copy or paste key.
    bool onKey(QKeyEvent* e);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void onSecondaryTap(QPoint at);
    // Asks whether to paste `lines` lines; `answer` hears true for Paste.
    void askPasteLines(int lines, bool desktop, std::function<void(bool)> answer);

    TerminalSelectionController& controller_;
    TerminalClipboard& clipboard_;
    TerminalView* view_;
    bool desktop_;
};

} // namespace qm
