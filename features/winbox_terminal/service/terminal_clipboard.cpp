/*
 * Moves text between the terminal and the system clipboard. A selection is rebuilt from buffer
 * cells into lines joined by LF and copied with CR LF, while pasted text gets CR line ends and
 * goes out in timed chunks. Pastes queue by waiting on the future of the one before. A shared
 * alive flag tells a suspended paste that the object is gone, and canSend() is asked again before
 * each chunk.
 */
#include "features/winbox_terminal/service/terminal_clipboard.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPromise>

#include <algorithm>

namespace qm::terminal_clipboard_detail {
namespace {

const QChar kEsc(0x1b);

// Cuts trailing blanks only; leading indentation stays.
QString withoutTrailingSpace(QString line) {
    qsizetype n = line.size();
    while (n > 0 && line.at(n - 1).isSpace()) --n;
    line.truncate(n);
    return line;
}

} // namespace
} // namespace qm::terminal_clipboard_detail

namespace qm {

TerminalClipboard::TerminalClipboard(TerminalEmulator& terminal, TerminalSelectionController& controller,
                                     std::function<bool()> canSend, Clock& clock)
    : terminal_(terminal), controller_(controller), canSend_(std::move(canSend)), clock_(clock) {}

// Suspended pastes hold their own reference to the flag, so they can read it after this object is
// destroyed.
TerminalClipboard::~TerminalClipboard() { *alive_ = false; }

bool TerminalClipboard::hasSelection() const { return controller_.selection().has_value(); }

void TerminalClipboard::selectAll() {
    const int lines = terminal_.lineCount();
    // An empty buffer would otherwise give a range ending at line -1.
    if (lines < 1) return;
    controller_.setSelection(TerminalRange{{0, 0}, {lines - 1, terminal_.columns()}, TerminalRange::Mode::line});
}

std::optional<QString> TerminalClipboard::selectedText() const {
    if (!controller_.selection()) return std::nullopt;
    return textOf(terminal_, *controller_.selection());
}

bool TerminalClipboard::copySelection() {
    const std::optional<QString> text = selectedText();
    // A selection of blank cells yields empty text; the clipboard and the selection then stay as
    // they were.
    if (!text || text->isEmpty()) return false;
    QString crlf = *text;
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QGuiApplication::clipboard()->setText(crlf);
    // While a selection exists Ctrl+C means copy, so clearing it hands the next Ctrl+C back to the
    // terminal.
    controller_.clearSelection();
    return true;
}

std::optional<QString> TerminalClipboard::readClipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString TerminalClipboard::prepare(const QString& text) const {
    return normalizeForPaste(text, terminal_.bracketedPasteMode());
}

QString TerminalClipboard::normalizeForPaste(QString text, bool bracketed) {
    // CR LF goes first: replacing LF alone first would turn one line end into two CRs. "a\r\nb"
    // becomes "a\rb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // Outside a bracketed paste a tab would arrive like a pressed Tab key, which shells commonly
    // take as completion.
    if (bracketed)
        text.remove(terminal_clipboard_detail::kEsc);
    else
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// Splits at CR only, so it expects text from normalizeForPaste(). "a\rb\r" gives 2, as the empty
// part after the last CR isn't counted; an empty text gives 1.
int TerminalClipboard::lineCount(const QString& text) {
    QStringList parts = text.split(QLatin1Char('\r'));
    if (parts.size() >= 2 && parts.last().isEmpty()) parts.removeLast();
    return static_cast<int>(parts.size());
}

QCoro::Task<> TerminalClipboard::paste(QString text) {
    // The previous future is taken and replaced before the first suspension, so pastes run in the
    // order of their calls: with three, the third waits for the second and that for the first.
    const QFuture<void> before = last_;
    auto mine = std::make_shared<QPromise<void>>();
    mine->start();
    last_ = mine->future();
    const std::shared_ptr<bool> alive = alive_;
    if (before.isValid() && !before.isFinished()) co_await qCoro(before).waitForFinished();
    std::exception_ptr failed;
    // The object may have been destroyed during the wait, and prepare() reads its terminal.
    if (*alive) {
        try {
            co_await send(prepare(text), alive);
        } catch (...) {
            failed = std::current_exception();
        }
    }
    // Finished after a failure as well, or the next paste in the queue would wait forever.
    mine->finish();
    if (failed) std::rethrow_exception(failed);
}

QCoro::Task<> TerminalClipboard::send(QString text, std::shared_ptr<bool> alive) {
    if (text.isEmpty() || !canSend()) co_return;
    // Read once, so the opening and closing markers agree even if the program switches the mode
    // during the paste.
    const bool bracketed = terminal_.bracketedPasteMode();
    if (bracketed) {
        // The paste cannot end the bracket itself.
        text.remove(terminal_clipboard_detail::kEsc);
        terminal_.textInput(QString(terminal_clipboard_detail::kEsc) + QStringLiteral("[200~"));
    }
    qsizetype at = 0;
    while (at < text.size()) {
        if (!*alive || !canSend()) co_return;
        qsizetype end = std::min<qsizetype>(at + chunkSize, text.size());
        // Keeps a surrogate pair in one chunk. With a high surrogate at index 255, end moves from
        // 256 to 255 and the next chunk starts with the whole pair.
        if (end - at == chunkSize && end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
        terminal_.output(text.mid(at, end - at));
        at = end;
        // Pauses between chunks only: 600 units go out as 256, 256 and 88 with two pauses.
        if (at < text.size()) {
            co_await delay(clock_, chunkPause);
            // Tested before the loop touches a member again; text and alive live in the
            // coroutine's own frame.
            if (!*alive) co_return;
        }
    }
    if (bracketed && canSend()) terminal_.textInput(QString(terminal_clipboard_detail::kEsc) + QStringLiteral("[201~"));
}

std::optional<TerminalClipboardShortcut> TerminalClipboard::shortcutFor(const QKeyEvent& event) const {
    if (event.type() != QEvent::KeyPress) return std::nullopt;
    const Qt::KeyboardModifiers m = event.modifiers();
    if (m & (Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
    const bool ctrl = m & Qt::ControlModifier;
    const bool shift = m & Qt::ShiftModifier;
    switch (event.key()) {
    case Qt::Key_C:
        // Plain Ctrl+C without a selection isn't claimed, so it can still reach the program as an
        // interrupt.
        if (ctrl && (shift || hasSelection())) return TerminalClipboardShortcut::copy;
        return std::nullopt;
    case Qt::Key_Insert:
        if (ctrl && !shift) return TerminalClipboardShortcut::copy;
        if (shift && !ctrl) return TerminalClipboardShortcut::paste;
        return std::nullopt;
    case Qt::Key_V:
        if (ctrl) return TerminalClipboardShortcut::paste;
        return std::nullopt;
    default: return std::nullopt;
    }
}

// Joins wrapped rows into the line they continue. Trimming waits until the whole line is gathered,
// so a blank at the wrap survives: the row "abc " followed by the wrapped row "def" gives "abc
// def".
QString TerminalClipboard::textOf(const TerminalLines& buffer, const TerminalRange& range) {
    namespace d = terminal_clipboard_detail;
    const TerminalRange r = range.normalized();
    QStringList out;
    // Unset means that no row has been read yet, which differs from an empty line; blank lines
    // between others are thus kept.
    std::optional<QString> gathered;
    for (const TerminalSegment& s : segmentsOf(r)) {
        // The range may reach past the buffer's current rows; those are skipped.
        if (s.line < 0 || s.line >= buffer.lineCount()) continue;
        const TerminalLine line = buffer.lineAt(s.line);
        const bool startsLine = s.line != r.begin.line && !line.wrapped;
        if (startsLine && gathered) {
            out.append(d::withoutTrailingSpace(*gathered));
            gathered.reset();
        }
        gathered = gathered.value_or(QString()) + cells(line, s.start, s.end);
    }
    if (gathered) out.append(d::withoutTrailingSpace(*gathered));
    while (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out.join(QLatin1Char('\n'));
}

QString TerminalClipboard::cells(const TerminalLine& line, std::optional<int> start, std::optional<int> end) {
    const int length = static_cast<int>(line.cells.size());
    // Columns are half-open, a missing bound means the row's edge, and both are clamped to the
    // cells present. A start at or past the end gives an empty text.
    const int from = std::clamp(start.value_or(0), 0, length);
    const int to = std::clamp(end.value_or(length), 0, length);
    QString text;
    for (int i = from; i < to; ++i) {
        const TerminalCell& cell = line.cells.at(i);
        // An empty cell becomes a space unless it is the second half of a wide character. A wide
        // character is dropped when its second half lies outside the range: width 2 at column 4
        // with an end of 5 adds nothing.
        if (cell.codePoint != 0) {
            if (i + cell.width <= to) text.append(QString::fromUcs4(&cell.codePoint, 1));
        } else if (i == 0 || line.cells.at(i - 1).width != 2) {
            text.append(QLatin1Char(' '));
        }
    }
    return text;
}

} // namespace qm
