/*
 * Feeds raw shell output to the libvterm-backed terminal and checks the lines, colours, modes and
 * bytes that come out. Output is often cut in the middle of a character or an escape sequence, as
 * reads from a connection may be, and the parser has to carry its state from one feed to the next.
 * Text is read back through TerminalClipboard, so the wrap flags are checked together with the
 * code that uses them.
 */
#include "features/winbox_terminal/model/vterm_terminal.h"
#include "features/winbox_terminal/service/terminal_clipboard.h"

#include <gtest/gtest.h>

namespace vterm_terminal_tests {

using namespace qm;

// Blanks at both ends are removed, so an indent would not show in a comparison.
QString textAt(const VtermTerminal& t, int line) {
    return TerminalClipboard::cells(t.lineAt(line), std::nullopt, std::nullopt).trimmed();
}

TEST(VtermTerminal, SplitSequencesJoinAndMalformedBytesShowAsReplacementWithoutStoppingTheOutput) {
    VtermTerminal t(4, 20);
    t.feed(QByteArray("\xe1\x80", 2)); // U+1000 split across two reads
    t.feed(QByteArray("\x80", 1));
    t.feed("\x1b[3");
    t.feed("1mred\x1b[0m");
    // The literal is split because "\xffb" would be read as one hex number. The length of 5 counts
    // both line-end characters.
    t.feed(QByteArray("a\xff"
                      "b\r\n",
                      5));
    t.feed("still here");
    EXPECT_EQ(textAt(t, 0), QStringLiteral("\u1000red") + QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(textAt(t, 1), QStringLiteral("still here"));
    const QList<TerminalStyledCell> cells = t.styledLineAt(0).cells;
    ASSERT_GE(cells.size(), 2);
    EXPECT_EQ(t.styledLineAt(0).textAt(1), QStringLiteral("r"));
    EXPECT_EQ(cells.at(1).fg.kind, TerminalColour::Kind::indexed);
    EXPECT_EQ(cells.at(1).fg.index, 1);
    EXPECT_EQ(cells.at(0).fg.kind, TerminalColour::Kind::byDefault);
}

TEST(VtermTerminal, KeepsItsOwnSoftWrapFlagIntoTheScrollBack) {
    VtermTerminal t(3, 5);
    t.feed("abcdefgh\r\nxy\r\n12345");
    t.feed("6\r\nlast");
    // abcde / fgh / xy / 12345 / 6 / last: two lines went to the scroll-back.
    ASSERT_EQ(t.lineCount(), 6);
    EXPECT_EQ(t.scrollbackCount(), 3);
    const QList<bool> wrapped = {false, true, false, false, true, false};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.lineAt(i).wrapped, wrapped.at(i)) << i;
    EXPECT_EQ(TerminalClipboard::textOf(t, {{0, 0}, {5, 5}, TerminalRange::Mode::line}),
              QStringLiteral("abcdefgh\nxy\n123456\nlast"));
}

TEST(VtermTerminal, BracketedPasteModeIsReadWithoutWritingToTheShell) {
    VtermTerminal t;
    QByteArray sent;
    t.onOutput = [&sent](const QByteArray& b) { sent += b; };
    EXPECT_FALSE(t.bracketedPasteMode());
    t.feed("\x1b[?2004h");
    EXPECT_TRUE(t.bracketedPasteMode());
    t.feed("\x1b[?20");
    t.feed("04l");
    EXPECT_FALSE(t.bracketedPasteMode());
    EXPECT_TRUE(sent.isEmpty());
    t.typeKey(Qt::Key_C, Qt::ControlModifier, QString());
    t.typeKey(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    t.typeKey(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // Split so that the a is not taken as part of the hex escape.
    EXPECT_EQ(sent, QByteArray("\x03"
                               "a\r"));
}

TEST(VtermTerminal, KeepsAtMostTenThousandLinesAndTellsItsNewSize) {
    VtermTerminal t(24, 80);
    QByteArray many;
    for (int i = 0; i < 10100; ++i) many += "line " + QByteArray::number(i) + "\r\n";
    t.feed(many);
    EXPECT_EQ(t.lineCount(), VtermTerminal::kMaxLines);
    // The cursor waits on the screen's last row, under the last line written.
    EXPECT_EQ(textAt(t, t.lineCount() - 2), QStringLiteral("line 10099"));
    // 10100 written lines and the cursor's empty one make 10101. With 10000 kept, numbers 0 to 100
    // are gone.
    EXPECT_EQ(textAt(t, 0), QStringLiteral("line 101"));
    std::optional<std::pair<int, int>> size;
    // The signal gives columns first, while resize takes rows first.
    QObject::connect(&t, &VtermTerminal::resized, [&size](int c, int r) { size = {c, r}; });
    t.resize(30, 100);
    EXPECT_EQ(size, (std::pair<int, int>{100, 30}));
    EXPECT_EQ(t.columns(), 100);
    EXPECT_LE(t.lineCount(), VtermTerminal::kMaxLines);
}

} // namespace vterm_terminal_tests
