#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QMenu;

namespace qm {

class TerminalClipboard;
class TerminalSelectionController;
class TerminalView;
class VtermTerminal;

// The visible terminal with the program's own copy and paste: the right-click
// menu (desktop behaviour) or a floating toolbar after a touch selection
// (touch behaviour), the keys, a question before pasting several command
// lines and short toasts.
class TerminalSurface : public QWidget {
    Q_OBJECT
public:
    enum class MenuAction { copy, paste, selectAll };

    TerminalSurface(VtermTerminal& terminal, TerminalSelectionController& controller, TerminalClipboard& clipboard,
                    bool desktop = true, QWidget* parent = nullptr);
    ~TerminalSurface() override;

    TerminalView* view() const { return view_; }
    // The right-click menu as it would open now (its entries enabled or not).
    QMenu* buildMenu();
    QCoro::Task<> terminalCopy();
    QCoro::Task<> terminalPaste(bool desktop);
    // Handles a key the view received; true when it was a copy or paste key.
    bool onKey(QKeyEvent* e);
    // The touch toolbar ("terminal-toolbar"), shown or not.
    QFrame* toolbar() const { return toolbar_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void onSecondaryTap(QPoint at);
    void onPointer(int kind, QPoint at);
    void onSelectionChanged();
    void showToolbar();
    void hideToolbar();
    void runMenuAction(MenuAction action);
    // Asks whether to paste `lines` lines; `answer` hears true for Paste.
    void askPasteLines(int lines, bool desktop, std::function<void(bool)> answer);

    TerminalSelectionController& controller_;
    TerminalClipboard& clipboard_;
    TerminalView* view_;
    bool desktop_;
    QFrame* toolbar_ = nullptr;
    bool pointerDown_ = false;
    std::optional<QPoint> lastPointer_;
};

} // namespace qm
