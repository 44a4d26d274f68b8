/*
 * Pins the printer bytes that PrintUtils makes from a slip spec and a list of codes. Tests mostly
 * take one of two paths: cafeBytes calls textReceipt directly, while pictureReceipt runs
 * generateReceipt, which chooses text or picture from the settings and the text. Expected commands
 * are spelled in hex through hexBytes, and pictures are checked by counting cuts and stripes with
 * decodeEscPosPicture. Cuts depend on endOfRun and cutEach, and each batch sets its own starting
 * style. The last test looks at the values a slip shows rather than at bytes.
 */
#include "features/slip/api/print_utils.h"
#include "tests/support/escpos_decoder.h"
#include "tests/support/test_support.h"

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace {

// The code, shop, plan and date are fixed, so two results differ only through the spec or the cut
// flags. The date reaches the bytes only when the spec shows it.
QByteArray cafeBytes(const PosSlipSpec& s, bool endOfRun = false, bool cutEach = false) {
    return PrintUtils::textReceipt({QStringLiteral("K7M2PQ")}, QStringLiteral("Cafe Net"), QStringLiteral("1 Day"),
                                   endOfRun, cutEach, 0, {}, s, QStringLiteral("05/03/26"));
}

// Codes count from 0, so two users give CODE0 and CODE1.
QList<UnusedUser> sampleUsers(int n) {
    QList<UnusedUser> out;
    for (int i = 0; i < n; ++i) out.append(UnusedUser{QString(), QStringLiteral("CODE%1").arg(i)});
    return out;
}

// Runs generateReceipt to its end and returns the finished bytes. The spec decides the form: a
// default PosSlipSpec gives plain text here, and a setting such as perRow = 3 gives a picture. The
// date is fixed so the result does not depend on the day of the run.
PosRasterBytes pictureReceipt(const PosSlipSpec& s, int n, bool endOfRun, bool cutEach,
                              QList<std::optional<int>> serials = {}) {
    return test::run(PrintUtils::generateReceipt(sampleUsers(n), QStringLiteral("Cafe Net"), QStringLiteral("1 Day"),
                                                 endOfRun, cutEach, 100, std::move(serials), s,
                                                 QDateTime(QDate(2026, 3, 5), QTime(10, 0))));
}

// Five line feeds come before the GS V 0 cut, so the last printed line has moved on before the
// paper is cut.
const QByteArray kCutBytes = qm::test::hexBytes("0A0A0A0A0A 1D5630");
const QByteArray kDashes32(32, '-');

} // namespace

// The first line of a batch sends the whole style: alignment, bold, font and size. Later lines
// send only what changed, as the plan line does with bold off, and 1C2E comes before each line of
// text. A style command added or left out anywhere therefore shows up as a byte difference.
TEST(PrintUtilsTest, WorkedExamplesAsBytes) {
    EXPECT_EQ(cafeBytes(spec([](auto& f) { f.format = PosSlipFormat::classic; })),
              qm::test::hexBytes("1B6131 1B4501 1B4D00 1D2100 1C2E") + "Cafe Net\n" +
                  qm::test::hexBytes("1B4500 1C2E") + "Plan: 1 Day\n" + qm::test::hexBytes("1B4501 1D2111 1C2E") +
                  "Code: K7M2PQ\n" + qm::test::hexBytes("1B4500 1D2100 1C2E") + kDashes32 + "\n");
    // Compact puts plan and code on one line in the narrow font at double size. Its separator is
    // 37 dashes, although columns() gives 42.
    EXPECT_EQ(cafeBytes(spec([](auto& f) { f.format = PosSlipFormat::compact; })),
              qm::test::hexBytes("1B6131 1B4501 1B4D01 1D2111 1C2E") + "1 Day : K7M2PQ\n" +
                  qm::test::hexBytes("1B4500 1D2100 1C2E") + QByteArray(37, '-') + "\n");
    // A default custom slip prints the bare code, without the "Code: " label of the classic
    // format.
    EXPECT_EQ(cafeBytes(PosSlipSpec()), qm::test::hexBytes("1B6131 1B4501 1B4D00 1D2100 1C2E") + "Cafe Net\n" +
                                            qm::test::hexBytes("1B4500 1C2E") + "Plan: 1 Day\n" +
                                            qm::test::hexBytes("1B4501 1D2111 1C2E") + "K7M2PQ\n" +
                                            qm::test::hexBytes("1B4500 1D2100 1C2E") + kDashes32 + "\n");
    // The box fills all 32 columns: two corners and 30 dashes. Text is padded to the 30 columns
    // between the sides, and an odd space goes to the right, so "Plan: 1 Day" gets 9 before and 10
    // after. The code at double size has 16 columns, 14 of them inside.
    const QByteArray rule = "+" + QByteArray(30, '-') + "+\n";
    EXPECT_EQ(cafeBytes(spec([](auto& f) { f.frame = PosSlipFrame::box; })),
              qm::test::hexBytes("1B40") + qm::test::hexBytes("1B6131 1B4500 1B4D00 1D2100 1C2E") + rule +
                  qm::test::hexBytes("1B4501 1C2E") + "|           Cafe Net           |\n" +
                  qm::test::hexBytes("1B4500 1C2E") + "|         Plan: 1 Day          |\n" +
                  qm::test::hexBytes("1B4501 1D2111 1C2E") + "|    K7M2PQ    |\n" +
                  qm::test::hexBytes("1B4500 1D2100 1C2E") + rule + qm::test::hexBytes("1C2E") + kDashes32 + "\n");
    // The pair split at column 5: the plan from dot 0, the size-2 code ending 5 dots before the edge
    // (383 - 5 - 6 x 24 = 234).
    const PosSlipSpec pair = spec([](auto& f) {
        // Joining the code puts it on the line of the element before it, the plan. The line is
        // placed by dot positions with left alignment, and the separator then has to switch back
        // to centre. Position 234 is 0x00EA and goes out low byte first, as EA00.
        f.joined = {E::code};
        f.aligns = {{E::plan, PosSlipAlign::left}, {E::code, PosSlipAlign::right}};
    });
    EXPECT_EQ(cafeBytes(pair), qm::test::hexBytes("1B6131 1B4501 1B4D00 1D2100 1C2E") + "Cafe Net\n" +
                                   qm::test::hexBytes("1B2400 00 1B6130 1B4500 1C2E") + "Plan: 1 Day" +
                                   qm::test::hexBytes("1B24EA00 1B4501 1D2111 1C2E") + "K7M2PQ\n" +
                                   qm::test::hexBytes("1B6131 1B4500 1D2100 1C2E") + kDashes32 + "\n");
}

TEST(PrintUtilsTest, QrBlock) {
    const QByteArray out = cafeBytes(spec([](auto& f) { f.showQr = true; }));
    // The default 120 dots give module size 4. The length 0900 counts the three bytes 315030 and
    // the six characters of the code, 3 + 6 = 9, so it has to change with the length of the code.
    const QByteArray qr = qm::test::hexBytes("1B4500 1C2E") + qm::test::hexBytes("1D286B0300 3143 04") +
                          qm::test::hexBytes("1D286B0300 314530") + qm::test::hexBytes("1D286B 0900 315030") +
                          "K7M2PQ" + qm::test::hexBytes("1D286B0300 315130");
    // Bold was already turned off ahead of the QR code, so the plan line that follows sends no
    // bold command.
    EXPECT_TRUE(out.startsWith(qm::test::hexBytes("1B6131 1B4501 1B4D00 1D2100 1C2E") + "Cafe Net\n" + qr +
                               qm::test::hexBytes("1C2E") + "Plan: 1 Day\n"))
        << out.toHex().toStdString();
    // Module sizes at the clamp edges: 60 dots give 2, 240 give 8.
    for (const auto& [dots, module] : {std::pair{60, 2}, std::pair{240, 8}}) {
        const QByteArray b = cafeBytes(spec([d = dots](auto& f) {
            f.showQr = true;
            f.qrDots = d;
        }));
        EXPECT_TRUE(b.contains(qm::test::hexBytes("1D286B0300 3143") + char(module))) << dots;
    }
}

TEST(PrintUtilsTest, TextModeCutsAndReset) {
    // Counts the cut command alone, without the feeds before it.
    auto cuts = [](const QByteArray& b) { return b.count(qm::test::hexBytes("1D5630")); };
    const QStringList three{QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("C3")};
    auto batch = [&](const PosSlipSpec& s, bool endOfRun, bool cutEach) {
        return PrintUtils::textReceipt(three, QStringLiteral("Cafe"), QStringLiteral("1 Day"), endOfRun, cutEach, 0, {},
                                       s, QString());
    };
    const PosSlipSpec s;
    EXPECT_EQ(cuts(batch(s, false, false)), 0);
    EXPECT_EQ(cuts(batch(s, true, false)), 1);
    EXPECT_TRUE(batch(s, true, false).endsWith(kCutBytes));
    // With cutEach on, the last voucher's own cut also ends the run, so three codes give three
    // cuts and not four.
    EXPECT_EQ(cuts(batch(s, true, true)), 3);
    EXPECT_EQ(cuts(batch(s, false, true)), 3);
    // The cut comes after the separator, so the dashes stay on the voucher they close.
    EXPECT_TRUE(batch(s, false, true).endsWith(kDashes32 + QByteArray("\n") + kCutBytes));
    // The ESC @ reset is sent when the slip prints a serial or a frame. Classic leaves the serial
    // out even when it is asked for, so it starts without a reset.
    EXPECT_FALSE(batch(s, true, false).startsWith(qm::test::hexBytes("1B40")));
    EXPECT_FALSE(batch(spec([](auto& f) {
                           f.format = PosSlipFormat::classic;
                           f.showSerial = true;
                       }),
                       true, false)
                     .startsWith(qm::test::hexBytes("1B40")));
    EXPECT_TRUE(batch(spec([](auto& f) { f.showSerial = true; }), true, false).startsWith(qm::test::hexBytes("1B40")));
    // A blank line is exactly one line feed.
    const QByteArray blank = batch(spec([](auto& f) { f.separator = PosSeparatorStyle::blank; }), false, false);
    // The first line feed ends the code line and the second is the separator. No style command
    // comes between them.
    EXPECT_TRUE(blank.endsWith("C3\n\n"));
}

TEST(PrintUtilsTest, EveryBatchStartsWithTheFullStyle) {
    // A batch that ends on a bold size-2 code cannot leave that style to the next batch.
    const PosSlipSpec s = spec([](auto& f) {
        f.showShopName = false;
        f.separator = PosSeparatorStyle::none;
    });
    const QByteArray first = cafeBytes(s);
    EXPECT_TRUE(first.endsWith(qm::test::hexBytes("1B4501 1D2111 1C2E") + "K7M2PQ\n"));
    const QByteArray next = cafeBytes(s);
    EXPECT_TRUE(next.startsWith(qm::test::hexBytes("1B6131 1B4500 1B4D00 1D2100 1C2E") + "Plan: 1 Day\n"));
}

TEST(PrintUtilsTest, TextFromOutsideNeverReachesThePrinterAsACommand) {
    // A shop name carrying ESC @ and a cut prints as plain characters.
    const QByteArray out =
        PrintUtils::textReceipt({QStringLiteral("K7")}, QStringLiteral("Net\x1B@\x1D\x56\x30"),
                                QStringLiteral("1\nDay"), false, false, 0, {}, PosSlipSpec(), QString());
    // ESC, GS and the line feed each become "?", while the printable characters after them stay.
    // "@" and "V0" are then plain text, because no command byte precedes them.
    EXPECT_TRUE(out.contains("Net?@?V0\n"));
    EXPECT_TRUE(out.contains("Plan: 1?Day\n"));
    // Both cut flags are off, so a cut found here could only come from the shop name.
    EXPECT_EQ(out.count(qm::test::hexBytes("1D5630")), 0);
}

TEST(PrintUtilsTest, TextModeBatchesThroughGenerateReceipt) {
    const PosRasterBytes out = pictureReceipt(PosSlipSpec(), 2, true, false);
    EXPECT_TRUE(out.isPlain());
    EXPECT_TRUE(out.bytes().contains("CODE1\n"));
    // A short text batch goes out as one write, even with two vouchers in it.
    EXPECT_EQ(out.paced().size(), 1);
    // A Myanmar shop name makes a custom slip a picture, and a classic one prints "?".
    const QString myanmar = QStringLiteral("\u1019\u103C\u1014\u103A");
    const PosRasterBytes classic = test::run(PrintUtils::generateReceipt(
        sampleUsers(1), myanmar, QStringLiteral("1 Day"), false, false, 0, {},
        spec([](auto& f) { f.format = PosSlipFormat::classic; }), QDateTime(QDate(2026, 3, 5), QTime())));
    // The name has four characters, and each one becomes a "?".
    EXPECT_TRUE(classic.bytes().contains("????\n"));
    const PosRasterBytes custom =
        test::run(PrintUtils::generateReceipt(sampleUsers(1), myanmar, QStringLiteral("1 Day"), false, false, 0, {},
                                              PosSlipSpec(), QDateTime(QDate(2026, 3, 5), QTime())));
    EXPECT_FALSE(custom.isPlain());
    // 3000 is the row width in bytes, low byte first: 48 bytes x 8 = 384 dots, the full width of
    // mm58.
    EXPECT_TRUE(custom.bytes().startsWith(qm::test::hexBytes("1B40 1B3300 1D763000 3000")));
}

TEST(PrintUtilsTest, PictureBatchesByRowsOfSlips) {
    const PosSlipSpec three = spec([](auto& f) { f.perRow = 3; });
    // 7 vouchers in rows of 3, 3 and 1, a cut after each row.
    const PosRasterBytes cutEach = pictureReceipt(three, 7, true, true);
    const auto pic = test::decodeEscPosPicture(cutEach.bytes());
    // Cuts follow rows of slips, not vouchers, because slips side by side share the same paper.
    // The last row is cut although it holds a single voucher.
    EXPECT_EQ(pic.cuts, 3);
    EXPECT_TRUE(cutEach.bytes().startsWith(qm::test::hexBytes("1B40 1B3300")));
    // A picture is sent with line spacing 0, so 1B32 must restore the default before the cut, or
    // its line feeds would move no paper. Spacing goes back to 0 after each cut and is restored
    // once more at the end.
    EXPECT_TRUE(cutEach.bytes().endsWith(qm::test::hexBytes("1B32") + kCutBytes + qm::test::hexBytes("1B3300 1B32")));
    const PosRasterBytes once = pictureReceipt(three, 7, true, false);
    EXPECT_EQ(test::decodeEscPosPicture(once.bytes()).cuts, 1);
    EXPECT_TRUE(once.bytes().endsWith(qm::test::hexBytes("1B32") + kCutBytes));
    const PosRasterBytes open = pictureReceipt(three, 7, false, false);
    EXPECT_EQ(test::decodeEscPosPicture(open.bytes()).cuts, 0);
    EXPECT_FALSE(open.bytes().endsWith(qm::test::hexBytes("1B32")));
    // The older-printer form starts with a 24-dot line spacing and sends column stripes.
    const PosRasterBytes older =
        pictureReceipt(three.copyWith([](auto& f) { f.olderPrinterMode = true; }), 3, true, false);
    // 18 is 24 dots of line spacing, the height of one stripe, so stripes join without a gap. 8001
    // is 0x0180 = 384 columns, low byte first.
    EXPECT_TRUE(older.bytes().startsWith(qm::test::hexBytes("1B40 1B3318 1B2A21 8001")));
    EXPECT_GT(test::decodeEscPosPicture(older.bytes()).columnStripes, 0);
    // The joined paced writes are the stream.
    QByteArray joined;
    // Pacing may split the stream into writes but must not add, lose or reorder a byte.
    for (const auto& w : cutEach.paced()) joined += w.bytes;
    EXPECT_EQ(joined, cutEach.bytes());
}

TEST(PrintUtilsTest, ContentsDatesAndLineTests) {
    const PosSlipSpec s = spec([](auto& f) {
        f.showSerial = true;
        f.perRow = 3;
    });
    const QStringList codes{"A", "B", "C", "D", "E", "F", "G"};
    // Serials are matched to codes by position. There are five for seven codes, so the last two
    // slips get an empty serial. The number 5 is padded to three digits after the default prefix:
    // "#005".
    const auto contents = PrintUtils::slipContents(s, codes, QStringLiteral("05/03/26"), QStringLiteral("1 Day"), 150,
                                                   {1, 2, 3, 4, 5}, QStringLiteral("Cafe"));
    // Stops the test here if the count is wrong, since the lines below index up to contents[6].
    ASSERT_EQ(contents.size(), 7);
    EXPECT_EQ(contents[4].serial, QStringLiteral("#005"));
    EXPECT_EQ(contents[5].serial, QString());
    EXPECT_EQ(contents[6].serial, QString());
    EXPECT_EQ(contents[0].planText, QStringLiteral("Plan: 1 Day"));
    EXPECT_EQ(contents[0].date, QStringLiteral("05/03/26"));
    EXPECT_EQ(PrintUtils::slipContents(s.copyWith([](auto& f) { f.showPlanPrefix = false; }), codes, QString(),
                                       QStringLiteral("1 Day"), 0, {}, QString())[0]
                  .planText,
              QStringLiteral("1 Day"));
    // Dates print as day/month/two-digit year whatever the time of day, so 2000 gives "00" and
    // 2099 gives "99".
    EXPECT_EQ(PrintUtils::formatSlipDate(QDateTime(QDate(2026, 3, 5), QTime(23, 59))), QStringLiteral("05/03/26"));
    EXPECT_EQ(PrintUtils::formatSlipDate(QDateTime(QDate(2099, 12, 31), QTime())), QStringLiteral("31/12/99"));
    EXPECT_EQ(PrintUtils::formatSlipDate(QDateTime(QDate(2000, 1, 9), QTime())), QStringLiteral("09/01/00"));

    // isLineOf returns a test for design cells. The plan matches the planName cell but not
    // planValidity, and the description matches customText.
    const auto isPlan = PrintUtils::isLineOf(E::plan);
    PosDesignCell c;
    c.element = PosDesignElement::planName;
    EXPECT_TRUE(isPlan(c));
    c.element = PosDesignElement::planValidity;
    EXPECT_FALSE(isPlan(c));
    c.element = PosDesignElement::customText;
    EXPECT_TRUE(PrintUtils::isLineOf(E::description)(c));
}
