#include "core/utils/escpos_builder.h"
#include "core/utils/pos_raster.h"
#include "tests/support/escpos_decoder.h"

#include <gtest/gtest.h>

#include <random>

using namespace qm;
using namespace std::chrono_literals;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// A bitmap of the given width whose every row byte is `fill`.
PosBitmap filled(int width, int height, unsigned char fill) {
    PosBitmap b;
    b.width = width;
    b.height = height;
    b.bytes = QByteArray(qsizetype(b.rowBytes()) * height, char(fill));
    return b;
}

void setRow(PosBitmap& b, int y, unsigned char v) {
    for (int i = 0; i < b.rowBytes(); ++i) b.bytes[qsizetype(y) * b.rowBytes() + i] = char(v);
}

PosBitmap randomBitmap(int width, int height, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> dots(std::size_t(width) * height);
    for (auto& d : dots) d = gen() % 3 == 0 ? 1 : 0;
    return PosBitmap::packed(width, height, dots.data());
}

QByteArray joined(const QList<PosPacedWrite>& writes) {
    QByteArray out;
    for (const auto& w : writes) out += w.bytes;
    return out;
}

} // namespace

TEST(PosRasterTest, GoldenRasterStream) {
    PosBitmap b;
    b.width = 16;
    b.height = 3;
    b.bytes = hex("AA55 0FF0 FF00");
    PosRasterWriter w(false, PosPrintSpeed::normal);
    w.addRasterBands(b);
    const PosRasterBytes out = w.finish(EscPosBuilder::cut(), true);
    EXPECT_EQ(out.bytes(), hex("1B40 1B3300 1D763000 0200 0300 AA550FF0FF00 1B32 0A0A0A0A0A 1D5630"));
    EXPECT_EQ(out.size(), out.bytes().size());
    EXPECT_EQ(out[0], 0x1B);
    ASSERT_EQ(out.breaks().size(), 1);
    EXPECT_EQ(out.breaks()[0], (PosRasterBytes::Break{19, false, 3}));
}

TEST(PosRasterTest, ClosingCommandsAndCutsBetweenPieces) {
    const PosBitmap b = filled(8, 2, 0x81);
    const struct {
        bool cutEach;
        bool endOfRun;
        const char* tail; // after the one band
    } cases[] = {
        {false, false, ""},
        {false, true, "1B32 0A0A0A0A0A1D5630"},
        {true, false, "1B32 0A0A0A0A0A1D5630 1B3300"},
        {true, true, "1B32 0A0A0A0A0A1D5630 1B3300 1B32"},
    };
    for (const auto& c : cases) {
        PosRasterWriter w(false, PosPrintSpeed::normal);
        w.addRasterBands(b);
        if (c.cutEach) w.addCut(EscPosBuilder::cut());
        const auto cut = !c.cutEach && c.endOfRun ? std::optional<QByteArray>(EscPosBuilder::cut()) : std::nullopt;
        const PosRasterBytes out = w.finish(cut, c.endOfRun);
        EXPECT_EQ(out.bytes(), hex("1B40 1B3300 1D763000 0100 0200 8181") + hex(c.tail)) << c.cutEach << c.endOfRun;
    }
}

TEST(PosRasterTest, OlderPrinterStripesOfA200RowBitmap) {
    PosBitmap b = filled(16, 200, 0x00);
    setRow(b, 0, 0x80);   // dot 0 of the first stripe's first row
    setRow(b, 199, 0xFF); // the last real row: stripe 8, row 7
    PosRasterWriter w(true, PosPrintSpeed::normal);
    w.addColumnBands(b);
    const PosRasterBytes out = w.finish(std::nullopt, false);
    const QByteArray& s = out.bytes();
    ASSERT_EQ(out.breaks().size(), 9);
    const qsizetype stripe = 5 + 16 * 3 + 1;
    EXPECT_EQ(s.size(), 5 + 9 * stripe);
    EXPECT_EQ(s.left(5), hex("1B40 1B3318"));
    EXPECT_EQ(s.mid(5, 5), hex("1B2A21 1000"));
    // Column 0 of stripe 0: the top dot is the most significant bit of its first byte.
    EXPECT_EQ(s.mid(10, 3), hex("800000"));
    EXPECT_EQ(s.mid(10 + 3, 3), hex("000000"));
    EXPECT_EQ(s.mid(10 + 8 * 3, 3), hex("800000"));
    EXPECT_EQ(s[5 + stripe - 1], '\n');
    // Stripe 8 holds rows 192..215: row 199 is its eighth row, the 16 after it are blank.
    const qsizetype last = 5 + 8 * stripe + 5;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(s.mid(last + 3 * x, 3), hex("010000")) << x;
    for (const auto& br : out.breaks()) {
        EXPECT_TRUE(br.columnStripe);
        EXPECT_EQ(br.rows, 24);
    }
    EXPECT_EQ(out.breaks().last().end, s.size());
}

TEST(PosRasterTest, BandHeightsFollowTheSeams) {
    auto inked = [](int height) { return filled(8, height, 0xFF); };
    PosBitmap gap = inked(300);
    setRow(gap, 100, 0x00); // an empty row: the seams above and below it are clean
    PosBitmap tie = inked(300);
    setRow(tie, 128, 0x07); // seam under row 127 shares 3 dots
    setRow(tie, 90, 0x01);  // seams at 90 and 91 share 1 dot each
    setRow(tie, 70, 0x01);
    PosBitmap slowGap = inked(200);
    setRow(slowGap, 40, 0x00);
    PosBitmap tooHigh = inked(300);
    setRow(tooHigh, 20, 0x00); // below the search floor of 64
    const struct {
        const char* what;
        PosBitmap bitmap;
        int maxRows;
        QList<int> bands;
    } cases[] = {
        {"exactly M rows", inked(128), 128, {128}},
        {"M + 1 rows, ink across every seam", inked(129), 128, {128, 1}},
        {"a clean seam ends the search", gap, 128, {101, 128, 71}},
        {"fewest shared dots, tallest on a tie", tie, 128, {91, 128, 81}},
        {"a clean seam above the floor is not reached", tooHigh, 128, {128, 128, 44}},
        {"clean at M - 1",
         [&] {
             auto b = inked(200);
             setRow(b, 128, 0);
             return b;
         }(),
         128,
         {128, 72}},
        {"slow speed: exactly 64", inked(64), 64, {64}},
        {"slow speed: 65 rows", inked(65), 64, {64, 1}},
        {"slow speed: a clean seam", slowGap, 64, {41, 64, 64, 31}},
        {"empty bitmap", inked(0), 128, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PosRaster::bandsFor(c.bitmap, c.maxRows), c.bands) << c.what;
    EXPECT_EQ(PosRaster::columnHeader(384), hex("1B2A21 8001"));
}

TEST(PosRasterTest, WaitsByRowsAndSpeed) {
    EXPECT_EQ(PosRasterBytes::waitAfter(0, PosPrintSpeed::normal), 0us);
    EXPECT_EQ(PosRasterBytes::waitAfter(128, PosPrintSpeed::normal), 200ms);
    EXPECT_EQ(PosRasterBytes::waitAfter(1, PosPrintSpeed::normal), 1562us);
    EXPECT_EQ(PosRasterBytes::waitAfter(64, PosPrintSpeed::slow), 260ms);
    EXPECT_EQ(PosRasterBytes::waitAfter(1, PosPrintSpeed::slow), 63125us);
    EXPECT_EQ(PosRasterBytes::waitAfter(-1, PosPrintSpeed::slow), 0us);
}

TEST(PosRasterTest, PacedWritesAtNormalSpeed) {
    // 384 dots: full bands of 6152 bytes never share a write; the last short band joins the second.
    PosRasterWriter w(false, PosPrintSpeed::normal);
    w.addRasterBands(filled(384, 300, 0xFF));
    const PosRasterBytes out = w.finish(EscPosBuilder::cut(), true);
    const auto writes = out.paced();
    ASSERT_EQ(writes.size(), 3);
    EXPECT_EQ(writes[0].bytes.size(), 5 + 6152);
    EXPECT_EQ(writes[1].bytes.size(), 6152 + 8 + 44 * 48);
    EXPECT_LE(writes[1].bytes.size(), PosRasterBytes::kNormalWriteLimit);
    EXPECT_EQ(writes[2].bytes, hex("1B32 0A0A0A0A0A1D5630"));
    EXPECT_EQ(writes[0].wait, 200ms);
    EXPECT_EQ(writes[1].wait, 268750us); // 172 rows
    EXPECT_EQ(writes[2].wait, 0us);
    EXPECT_EQ(joined(writes), out.bytes());

    // A stream that ends with its last band waits zero after it.
    PosRasterWriter open(false, PosPrintSpeed::normal);
    open.addRasterBands(filled(8, 10, 0xFF));
    const auto one = open.finish(std::nullopt, false).paced();
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].wait, 0us);
}

TEST(PosRasterTest, PacedWritesAtSlowSpeed) {
    PosRasterWriter w(false, PosPrintSpeed::slow);
    w.addRasterBands(filled(8, 320, 0xFF)); // five bands of 64
    const PosRasterBytes out = w.finish(EscPosBuilder::cut(), true);
    const auto writes = out.paced();
    ASSERT_EQ(writes.size(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(writes[i].wait, 260ms) << i;
    EXPECT_EQ(writes[5].wait, 0us);
    EXPECT_EQ(joined(writes), out.bytes());

    // Column stripes group up to 4700 bytes: 15 stripes of 306 bytes (the first write also holds the reset).
    PosRasterWriter s(true, PosPrintSpeed::slow);
    s.addColumnBands(filled(100, 40 * 24, 0x55));
    const PosRasterBytes stripes = s.finish(std::nullopt, true);
    const auto sw = stripes.paced();
    ASSERT_EQ(sw.size(), 4);
    EXPECT_EQ(sw[0].bytes.size(), 5 + 15 * 306);
    EXPECT_EQ(sw[1].bytes.size(), 15 * 306);
    EXPECT_EQ(sw[2].bytes.size(), 10 * 306);
    EXPECT_EQ(sw[3].bytes, hex("1B32"));
    EXPECT_EQ(sw[0].wait, 1185ms); // 360 rows
    EXPECT_EQ(sw[2].wait, 60ms + 240 * 3125us);
    EXPECT_EQ(sw[3].wait, 0us);
    for (const auto& x : sw) EXPECT_LE(x.bytes.size(), PosRasterBytes::kSlowWriteLimit);
    EXPECT_TRUE(sw[0].bytes.endsWith('\n')); // a stripe's line feed ends its own write
    EXPECT_EQ(joined(sw), stripes.bytes());
}

TEST(PosRasterTest, PlainBytesPaceAsOneWrite) {
    const QByteArray text = hex("1B4501 41 0A");
    EXPECT_EQ(PosRasterBytes::pacedOf(text), (QList<PosPacedWrite>{{text, 0us}}));
    EXPECT_EQ(PosRasterBytes::plain(text).paced(), (QList<PosPacedWrite>{{text, 0us}}));
    EXPECT_EQ(PosRasterBytes::plain(QByteArray()).paced().size(), 1);
    // A picture stream without any band is one write as well.
    PosRasterWriter w(false, PosPrintSpeed::normal);
    const auto writes = w.finish(EscPosBuilder::cut(), true).paced();
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].wait, 0us);
}

TEST(PosRasterTest, DecodingGivesTheBitmapBack) {
    for (const bool older : {false, true}) {
        const PosBitmap b = randomBitmap(61, 150, older ? 7 : 3);
        PosRasterWriter w(older, PosPrintSpeed::normal);
        if (older)
            w.addColumnBands(b);
        else
            w.addRasterBands(b);
        const auto pic = test::decodeEscPosPicture(w.finish(EscPosBuilder::cut(), true).bytes());
        EXPECT_EQ(pic.cuts, 1);
        ASSERT_GE(pic.bitmap.height, b.height);
        EXPECT_GE(pic.bitmap.width, b.width);
        int wrong = 0;
        for (int y = 0; y < pic.bitmap.height; ++y) {
            for (int x = 0; x < pic.bitmap.width; ++x) wrong += pic.bitmap.dot(x, y) != b.dot(x, y) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << older;
    }
}

TEST(PosBitmapTest, PackingAndRgba) {
    std::vector<std::uint8_t> dots(10 * 2, 0);
    dots[9] = 1;
    dots[10] = 1;
    const PosBitmap b = PosBitmap::packed(10, 2, dots.data());
    EXPECT_EQ(b.rowBytes(), 2);
    EXPECT_EQ(b.bytes, hex("0040 8000"));
    const std::uint8_t middle[] = {0, 1, 0};
    EXPECT_EQ(PosBitmap::packed(3, 1, middle).toRgba(), hex("FFFFFFFF 000000FF FFFFFFFF"));
}
