/*
 * Exercises the terminal's clipboard service against a fake terminal and a fake clock: text
 * prepared for a paste, the text of a selection, copying, the keyboard shortcuts, and pastes cut
 * into timed chunks. The Fixture joins the fake terminal, a selection controller, a connection
 * flag and the clock into one TerminalClipboard. A paste is a coroutine, so a test detaches it,
 * lets test::drive run until a flag says it has ended, and then reads the terminal's record. The
 * system clipboard is shared by the whole process, so the copy test sets it before relying on what
 * it holds.
 */
#include "features/winbox_terminal/service/terminal_clipboard.h"

#include "core/utils/async.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace terminal_clipboard_tests {

using namespace qm;
using namespace std::chrono_literals;

const QString kEsc = QString(QChar(0x1b));

// A terminal whose lines, width and paste mode the test sets; it keeps what
// went to the shell with the time it went.
class FakeTerminal final : public TerminalEmulator {
public:
    // The clock is kept by reference and must outlive the terminal. It is the one the clipboard
    // service gets too, so the recorded times show the pauses between chunks.
    explicit FakeTerminal(FakeClock& clock) : clock_(clock) {}
    QList<TerminalLine> lines;
    int width = 80;
    bool bracketed = false;
    // The typed flag tells the two ways in apart: true for textInput, false for output.
    struct Sent {
        QString text;
        bool typed;
        std::chrono::milliseconds at;
    };
    QList<Sent> sent;
    // Runs after a chunk has been recorded, so a test can change the state between two chunks.
    // Text sent through textInput does not call it.
    std::function<void()> afterOutput;

    int lineCount() const override { return static_cast<int>(lines.size()); }
    TerminalLine lineAt(int index) const override { return lines.at(index); }
    int columns() const override { return width; }
    bool bracketedPasteMode() const override { return bracketed; }
    void textInput(const QString& text) override { sent.append({text, true, clock_.monotonic()}); }
    void output(const QString& text) override {
        sent.append({text, false, clock_.monotonic()});
        if (afterOutput) afterOutput();
    }
    // Joins typed and output text alike in order of arrival, so paste markers appear where the
    // shell would get them.
    QString all() const {
        QString t;
        for (const Sent& s : sent) t += s.text;
        return t;
    }

private:
    FakeClock& clock_;
};

// The order of the members matters: they are built from top to bottom, and the clipboard takes the
// terminal, the controller and the clock, so it stands last. The connection flag is read through a
// lambda at the moment of asking, so a test may flip it in the middle of a paste.
struct Fixture {
    FakeClock clock;
    FakeTerminal terminal{clock};
    TerminalSelectionController controller;
    bool connected = true;
    TerminalClipboard clipboard{terminal, controller, [this] { return connected; }, clock};

    // Starts a paste and moves the fake clock until it has ended. The lambda captures nothing and
    // takes its values as parameters, because a coroutine keeps its parameters in its own frame,
    // while captures would die with the temporary lambda at the end of the statement.
    void pasteAndDrive(const QString& text) {
        bool done = false;
        detach([](TerminalClipboard* c, QString t, bool* d) -> QCoro::Task<> {
            co_await c->paste(std::move(t));
            *d = true;
        }(&clipboard, text, &done));
        EXPECT_TRUE(test::drive(clock, [&] { return done; }));
    }
};

// A carriage return at the end closes the last line and opens no new one: "a\r" is one line, and
// "a\r\r" is two, the second being empty. Empty text still counts as one line.
TEST(TerminalClipboard, LineCountOfPreparedTexts) {
    const struct {
        const char* text;
        int lines;
    } cases[] = {{"", 1}, {"a", 1}, {"a\r", 1}, {"a\rb", 2}, {"a\r\r", 2}, {"a\rb\r", 2}, {"\r", 1}};
    for (const auto& c : cases) EXPECT_EQ(TerminalClipboard::lineCount(QString::fromLatin1(c.text)), c.lines) << c.text;
}

// A CR LF pair becomes one CR, not two, or the shell would see an empty line. Inside a bracket
// tabs stay, but the escape character is taken out, so "\x1b[201~" in the text turns into the
// harmless letters "[201~". Outside a bracket escapes pass unchanged.
TEST(TerminalClipboard, NormalizeForPasteMakesLineEndsCrAndTabsSpacesOutsideABracket) {
    const struct {
        const char* text;
        bool bracketed;
        const char* want;
    } cases[] = {
        {"a\r\nb\nc\rd", false, "a\rb\rc\rd"}, {"a\tb", false, "a b"},        {"a\tb", true, "a\tb"},
        {"x\x1b[201~y", true, "x[201~y"},      {"x\x1b[A", false, "x\x1b[A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalClipboard::normalizeForPaste(QString::fromLatin1(c.text), c.bracketed),
                  QString::fromLatin1(c.want))
            << c.text;
}

TEST(TerminalClipboard, TextOfJoinsSoftWrapsDropsTrailingBlanksAndKeepsWideCharactersWhole) {
    const QList<TerminalLine> lines = {
        TerminalLine::of(QStringLiteral("abcde")),         // 0
        TerminalLine::of(QStringLiteral("fg   "), true),   // 1: continues 0
        TerminalLine::of(QStringLiteral("x  ")),           // 2
        TerminalLine::of(QString()),                       // 3
        TerminalLine::of(QStringLiteral("\u4e2d\u6587z")), // 4: two wide characters, then z
        TerminalLine::of(QString()),                       // 5
        TerminalLine::of(QStringLiteral("   ")),           // 6
    };
    const TerminalLineList buffer(lines);
    using M = TerminalRange::Mode;
    // The end column is exclusive. A wide character belongs to the text when its first column is
    // in the range: from 0 to 3 the second one is cut and dropped, from 1 to 4 the first one is.
    // The block takes columns 1 and 2 of three lines: "bc", then "g" joined to it by the wrap,
    // then blanks that go. Lines before the first or after the last one are left out without an
    // error.
    const struct {
        TerminalRange range;
        QString want;
    } cases[] = {
        {{{0, 0}, {1, 5}, M::line}, QStringLiteral("abcdefg")},
        {{{1, 5}, {0, 0}, M::line}, QStringLiteral("abcdefg")}, // backwards
        {{{0, 2}, {2, 3}, M::line}, QStringLiteral("cdefg\nx")},
        {{{2, 0}, {4, 5}, M::line}, QStringLiteral("x\n\n\u4e2d\u6587z")},
        {{{4, 0}, {4, 3}, M::line}, QStringLiteral("\u4e2d")}, // the second's other half lies beyond
        {{{4, 1}, {4, 4}, M::line}, QStringLiteral("\u6587")},
        {{{4, 0}, {6, 3}, M::line}, QStringLiteral("\u4e2d\u6587z")}, // empty lines at the end go
        {{{0, 1}, {2, 3}, M::block}, QStringLiteral("bcg")},
        {{{-3, 0}, {0, 2}, M::line}, QStringLiteral("ab")},
        {{{6, 0}, {40, 2}, M::line}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalClipboard::textOf(buffer, c.range), c.want)
            << c.range.begin.line << ":" << c.range.begin.column << "-" << c.range.end.line << ":"
            << c.range.end.column;
}

TEST(TerminalClipboard, CopyUsesCrLfClearsTheSelectionAndLeavesTheClipboardWithoutOne) {
    Fixture f;
    f.terminal.lines = {TerminalLine::of(QStringLiteral("one")), TerminalLine::of(QStringLiteral("two"))};
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // With nothing selected the copy reports false and must not overwrite what the user had on the
    // clipboard.
    EXPECT_FALSE(f.clipboard.copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

    f.clipboard.selectAll();
    ASSERT_TRUE(f.clipboard.hasSelection());
    // Select all ends at the terminal's width, 80, and not at the length of the last line's text.
    EXPECT_EQ(f.controller.selection()->end, (TerminalPoint{1, 80}));
    EXPECT_TRUE(f.clipboard.copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\r\ntwo"));
    EXPECT_FALSE(f.clipboard.hasSelection());
    EXPECT_EQ(TerminalClipboard::readClipboard(), std::optional<QString>(QStringLiteral("one\r\ntwo")));
    QGuiApplication::clipboard()->clear();
    // An empty clipboard reads as no value, not as an empty string.
    EXPECT_EQ(TerminalClipboard::readClipboard(), std::nullopt);
}

TEST(TerminalClipboard, PastesGoInChunksOf256With5msPausesAndNeverSplitASurrogatePair) {
    const auto chunksOf = [](const QString& text) {
        // A new fixture for each text, so the times start from zero again.
        Fixture f;
        f.pasteAndDrive(text);
        QList<std::pair<qsizetype, std::chrono::milliseconds>> out;
        for (const auto& s : f.terminal.sent) out.append({s.text.size(), s.at});
        return out;
    };
    using Chunks = QList<std::pair<qsizetype, std::chrono::milliseconds>>;
    // 600 characters go as 256, 256 and 88, with one pause before the second chunk and one before
    // the third. A text of exactly 256 leaves no empty chunk behind it.
    EXPECT_EQ(chunksOf(QString(600, QLatin1Char('a'))), (Chunks{{256, 0ms}, {256, 5ms}, {88, 10ms}}));
    EXPECT_EQ(chunksOf(QString(256, QLatin1Char('a'))), (Chunks{{256, 0ms}}));
    // The emoji takes two UTF-16 units, at positions 255 and 256, so a cut after 256 units would
    // part them. The first chunk stops at 255, and the pair goes with "bc" as the next 4 units.
    QString pair = QString(255, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("bc");
    EXPECT_EQ(chunksOf(pair), (Chunks{{255, 0ms}, {4, 5ms}}));
}

TEST(TerminalClipboard, MarkersOnlyInBracketedPasteModeAndThePasteCannotEndTheBracket) {
    for (const bool bracketed : {false, true}) {
        Fixture f;
        f.terminal.bracketed = bracketed;
        f.pasteAndDrive(QStringLiteral("ls\t-l\n") + kEsc + QStringLiteral("[201~rm"));
        const QString want = bracketed ? kEsc + QStringLiteral("[200~ls\t-l\r[201~rm") + kEsc + QStringLiteral("[201~")
                                       : QStringLiteral("ls -l\r") + kEsc + QStringLiteral("[201~rm");
        EXPECT_EQ(f.terminal.all(), want) << bracketed;
        if (bracketed) {
            // The start marker, the text and the end marker. The markers go in as typed input, the
            // text itself as output.
            ASSERT_EQ(f.terminal.sent.size(), 3);
            EXPECT_TRUE(f.terminal.sent.first().typed);
            EXPECT_FALSE(f.terminal.sent.at(1).typed);
            EXPECT_TRUE(f.terminal.sent.last().typed);
        }
    }
}

TEST(TerminalClipboard, AShellThatGoesAwayStopsThePasteBeforeTheNextChunkAndTheEndMarker) {
    Fixture f;
    f.terminal.bracketed = true;
    // The connection drops right after the first chunk. What has been sent by then is the start
    // marker and 256 characters; the other 344 and the end marker must not follow.
    f.terminal.afterOutput = [&f] { f.connected = false; };
    f.pasteAndDrive(QString(600, QLatin1Char('a')));
    ASSERT_EQ(f.terminal.sent.size(), 2);
    EXPECT_EQ(f.terminal.sent.at(1).text.size(), 256);

    Fixture idle;
    idle.connected = false;
    idle.pasteAndDrive(QStringLiteral("ls"));
    EXPECT_TRUE(idle.terminal.sent.isEmpty());
}

TEST(TerminalClipboard, TwoPastesBackToBackArriveOneAfterTheOther) {
    Fixture f;
    int done = 0;
    // Both pastes start before the clock moves. The second has to wait for the first to end, or
    // its text would slip into the pause after the first 256 characters. The record is therefore
    // 256 and 44 of a, then 256 and 44 of b.
    for (const QString& text : {QString(300, QLatin1Char('a')), QString(300, QLatin1Char('b'))})
        detach([](TerminalClipboard* c, QString t, int* d) -> QCoro::Task<> {
            co_await c->paste(std::move(t));
            ++*d;
        }(&f.clipboard, text, &done));
    EXPECT_TRUE(test::drive(f.clock, [&] { return done == 2; }));
    EXPECT_EQ(f.terminal.all(), QString(300, QLatin1Char('a')) + QString(300, QLatin1Char('b')));
    ASSERT_EQ(f.terminal.sent.size(), 4);
    EXPECT_EQ(f.terminal.sent.at(1).text, QString(44, QLatin1Char('a')));
}

TEST(TerminalClipboard, ShortcutsOfCopyAndPaste) {
    Fixture f;
    f.terminal.lines = {TerminalLine::of(QStringLiteral("x"))};
    using S = std::optional<TerminalClipboardShortcut>;
    const S copy = TerminalClipboardShortcut::copy;
    const S paste = TerminalClipboardShortcut::paste;
    // Ctrl+C copies only with a selection; without one it gives no shortcut, which leaves the key
    // free to interrupt the program in the shell. With Shift added it copies either way. A key
    // release, or Alt or Meta held as well, gives none.
    const struct {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers mods;
        bool selection;
        S want;
    } cases[] = {
        {QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, false, std::nullopt},
        {QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, true, copy},
        {QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false, copy},
        {QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, true, std::nullopt},
        {QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, true, std::nullopt},
        {QEvent::KeyPress, Qt::Key_Insert, Qt::ControlModifier, false, copy},
        {QEvent::KeyPress, Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier, false, std::nullopt},
        {QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, false, paste},
        {QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, false, paste},
        {QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::MetaModifier, false, std::nullopt},
        {QEvent::KeyPress, Qt::Key_Insert, Qt::ShiftModifier, false, paste},
        {QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the selection is set or cleared for each, or one row
        // would change the result of the next.
        if (c.selection)
            f.clipboard.selectAll();
        else
            f.controller.clearSelection();
        const QKeyEvent event(c.type, c.key, c.mods);
        EXPECT_EQ(f.clipboard.shortcutFor(event), c.want) << c.key << " " << c.mods.toInt() << " " << c.selection;
    }
}

} // namespace terminal_clipboard_tests
