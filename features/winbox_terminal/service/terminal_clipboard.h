#pragma once

#include "features/winbox_terminal/model/terminal_buffer.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace qm {

class Clock;

enum class TerminalClipboardShortcut { copy, paste };

// Copy and paste of the SSH terminal: the selection's text, pastes sent in
// chunks (wrapped in bracketed-paste markers when the program asked for them),
// the number of command lines in a paste and the copy and paste keys.
class TerminalClipboard {
public:
    static constexpr int chunkSize = 256;
    static constexpr std::chrono::milliseconds chunkPause{5};

    TerminalClipboard(TerminalEmulator& terminal, TerminalSelectionController& controller,
                      std::function<bool()> canSend, Clock& clock);
    ~TerminalClipboard();

    bool hasSelection() const;
    void selectAll();
    std::optional<QString> selectedText() const;
    // Puts the selection on the system clipboard (CR LF between lines) and clears it.
    bool copySelection();
    static std::optional<QString> readClipboard();

    QString prepare(const QString& text) const;
    // Line ends made CR; outside a bracketed paste tabs made spaces, inside it ESC removed.
    static QString normalizeForPaste(QString text, bool bracketed);
    static int lineCount(const QString& text);

    // Sends after every paste queued before it; a failure reaches this caller only.
    QCoro::Task<> paste(QString text);

    std::optional<TerminalClipboardShortcut> shortcutFor(const QKeyEvent& event) const;

    static QString textOf(const TerminalLines& buffer, const TerminalRange& range);
    static QString cells(const TerminalLine& line, std::optional<int> start, std::optional<int> end);

    bool canSend() const { return canSend_ && canSend_(); }

private:
    QCoro::Task<> send(QString text, std::shared_ptr<bool> alive);

    TerminalEmulator& terminal_;
    TerminalSelectionController& controller_;
    std::function<bool()> canSend_;
    Clock& clock_;
    QFuture<void> last_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm
