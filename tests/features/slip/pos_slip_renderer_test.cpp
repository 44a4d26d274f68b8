/*
 * Checks how voucher slips are drawn as one-bit pictures for a receipt printer, from single line
 * strokes up to whole printed pieces. The lower tests call the building blocks directly: the dot
 * canvas, text fitting, the QR plan and the layout of one slip. The later ones render whole pieces
 * through PosSlipRenderer or PrintUtils and read the dots back, comparing ink rectangles with the
 * layout that came with the picture. Rectangles and spans are half-open, so right and bottom lie
 * one past the last inked dot. Tests that lay out text use the fixture that loads the fonts first,
 * because exact sizes and ink positions depend on them.
 */
#include "features/slip/engine/pos_render_parts.h"
#include "features/slip/engine/pos_slip_fonts.h"
#include "features/slip/api/print_utils.h"
#include "core/utils/text_breaks.h"
#include "tests/support/escpos_decoder.h"
#include "tests/support/myanmar_text.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QImage>
#include <QTextLayout>

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::cell;
using qm::test::design;
using qm::test::spec;
using namespace qm::pos_render;
using E = PosSlipElement;

namespace {

// A complete voucher with fixed values, so a test changes just the field it is about. An empty
// code is a valid argument and stands for a slip whose code and QR have nothing to show.
PosSlipContent sample(const QString& code = QStringLiteral("K7M2PQ")) {
    PosSlipContent c;
    c.shopName = QStringLiteral("Cafe Net");
    c.planText = QStringLiteral("Plan: 1 Day");
    c.planProfile = QStringLiteral("1 Day_1024:1:0:1:0:0:500:1:0:0:0:0");
    c.code = code;
    c.date = QStringLiteral("05/03/26");
    c.serial = QStringLiteral("#001");
    return c;
}

// Finds the smallest rectangle around a bitmap's ink by copying its dots to a PosDots canvas and
// asking that for its bounds. The result is empty when no dot is set, which is how the tests
// recognise a blank picture.
std::optional<PosDotRect> inkOf(const PosBitmap& b) {
    std::vector<std::uint8_t> dots(std::size_t(b.width) * b.height);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) dots[std::size_t(y) * b.width + x] = b.dot(x, y) ? 1 : 0;
    PosDots d(b.width, b.height);
    // The assignment replaces the canvas's own dots, so the vector must hold width * height
    // entries in row order, index y * width + x.
    d.ink() = dots;
    return d.inkIn(b.width, b.height);
}

// The ink of the dots in [x0, x1) x [y0, y1).
std::optional<PosDotRect> inkWithin(const PosBitmap& b, int x0, int y0, int x1, int y1) {
    // The canvas has the size of the whole bitmap rather than of the window, so the rectangle
    // found is in the bitmap's own coordinates and can be compared with layout edges directly. The
    // window has to lie inside the bitmap.
    PosDots d(b.width, b.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (b.dot(x, y)) d.setInk(x, y);
    return d.inkIn(b.width, b.height);
}

// Saves the picture when QM_SLIP_PNG_DIR names a folder (to look at it).
void keep(const PosBitmap& b, const char* name) {
    const QByteArray dir = qgetenv("QM_SLIP_PNG_DIR");
    if (dir.isEmpty()) return;
    const QByteArray rgba = b.toRgba();
    // This QImage reads the bytes in place without copying them, so rgba must stay alive while img
    // is in use. The fourth argument is the row length in bytes, 4 per dot.
    QImage img(reinterpret_cast<const uchar*>(rgba.constData()), b.width, b.height, b.width * 4,
               QImage::Format_RGBA8888);
    img.copy().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

// Adds up the stored values, which gives a count because an inked dot is stored as 1 and a blank
// one as 0.
int inkCount(const PosDots& d) {
    int n = 0;
    for (auto v : d.ink()) n += v;
    return n;
}

// Loads the slip fonts before each test that measures or draws text. The PosDotsTest and
// PosSlipContentTest cases draw no text and do without it.
class PosSlipRendererTest : public ::testing::Test {
protected:
    void SetUp() override { PosSlipFonts::ensureLoaded(); }
};

} // namespace

// Every drawn line owns its dots with a rank, its gaps included. Where two lines meet, the higher
// rank decides the dot, so a gap can clear what a lower line inked, while ink that belongs to no
// line survives.
TEST(PosDotsTest, HigherRanksWinAndGapsEraseOnlyOwnedInk) {
    PosDots a(12, 8);
    a.horizontal(2, 0, 12, PosLineStyle::thick);
    a.vertical(5, 0, 8, PosLineStyle::dotted);
    for (int y = 2; y < 6; ++y) EXPECT_TRUE(a.inkAt(5, y) || a.rankAt(5, y) == 6) << y;
    EXPECT_EQ(a.rankAt(5, 3), 6);
    for (int x = 0; x < 12; ++x) EXPECT_TRUE(a.inkAt(x, 3)) << x; // the thick line keeps its dots

    PosDots b(12, 1);
    b.horizontal(0, 0, 12, PosLineStyle::dotted); // on at 0, 3, 6, 9
    b.horizontal(0, 0, 12, PosLineStyle::dashed); // on at 0..5, off at 6..8, on at 9..11
    QString row;
    for (int x = 0; x < 12; ++x) row += b.inkAt(x, 0) ? QLatin1Char('#') : QLatin1Char('.');
    // Dots 0, 3 and 9 of the dotted line fall under dashes, but dot 6 falls into the dashed line's
    // gap from 6 to 8 and is erased. Were gaps not owned, the row would read ######+..### with dot
    // 6 still inked.
    EXPECT_EQ(row, QStringLiteral("######...###"));

    PosDots c(4, 4);
    c.horizontal(1, 0, 4, PosLineStyle::thin);
    c.horizontal(0, 0, 4, PosLineStyle::double_); // rows 0 and 3 on, 1 and 2 gap
    // The thin line was drawn on row 1, which is inside the double line's gap, so the double line
    // clears it.
    EXPECT_FALSE(c.inkAt(0, 1));
    EXPECT_TRUE(c.inkAt(0, 0));
    EXPECT_TRUE(c.inkAt(0, 3));

    PosDots t(9, 1);
    for (int x = 0; x < 9; ++x) t.setInk(x, 0); // text ink
    t.horizontal(0, 0, 9, PosLineStyle::dashed);
    // The dashes cover 0 to 5 and the gap 6 to 8 still holds the three text dots, which makes 9.
    EXPECT_EQ(inkCount(t), 9); // the gaps of a single line leave text ink alone

    PosDots s(4, 2);
    s.horizontal(0, -5, 40, PosLineStyle::thick); // cut at the canvas edges
    // The canvas has 4 columns and 2 rows, and the thick line fills both rows over the full width.
    // A start of -5 and an end of 40 must neither write outside the store nor shift the line.
    EXPECT_EQ(inkCount(s), 8);
}

TEST(PosDotsTest, SeparatorMarksOn384Dots) {
    PosDots sc(384, 9);
    separatorMark(sc, PosSeparatorMark::scissors, 0);
    // The bounds are taken over the first four rows only, since the dashes on the fifth row would
    // widen the rectangle to the whole paper.
    EXPECT_EQ(sc.inkIn(384, 4), (PosDotRect{184, 0, 198, 4}));
    // Dashes on the fifth row from 0 to 180 and from 203 to the edge, 6 on and 3 off.
    QString left, right;
    for (int x = 0; x < 184; ++x) left += sc.inkAt(x, 4) ? '#' : '.';
    EXPECT_EQ(left.left(18), QStringLiteral("######...######..."));
    EXPECT_EQ(left.lastIndexOf('#'), 176); // the run from 171 to 176; the line stops at 180
    EXPECT_FALSE(sc.inkAt(199, 4) || sc.inkAt(202, 4));
    // The dash pattern counts from column 0 of the paper and not from where the right-hand part
    // starts, so both parts keep the same rhythm around the scissors.
    EXPECT_TRUE(sc.inkAt(203, 4)); // 203 mod 9 = 5: inside a dash
    EXPECT_TRUE(sc.inkAt(383, 4) == (383 % 9 < 6));

    PosDots wave(384, 5);
    separatorMark(wave, PosSeparatorMark::wave, 0);
    // The figures repeat every 12 dots and 32 * 12 = 384, so the paper holds them without a
    // remainder. The last one starts at column 372.
    for (int k = 0; k < 32; ++k) EXPECT_TRUE(wave.inkAt(12 * k + 2, 0)) << k;
    EXPECT_TRUE(wave.inkAt(383, 1)); // the 32nd figure ends exactly at the edge

    PosDots stars(384, 5);
    separatorMark(stars, PosSeparatorMark::stars, 0);
    EXPECT_TRUE(stars.inkAt(380 + 2, 0)); // the 39th figure, cut after 4 columns
    EXPECT_TRUE(stars.inkAt(380 + 3, 2));
    int figures = 0;
    // Looks at column 2 of each 10-dot figure: 2, 12, up to 382, which are 39 places. The last of
    // them is in the figure that the paper's edge cuts, so a cut figure still has to be drawn.
    for (int x = 2; x < 384; x += 10) figures += stars.inkAt(x, 4) ? 1 : 0;
    EXPECT_EQ(figures, 39);
}

// A wrapped text's lines break between Myanmar syllables, each within the width.
TEST_F(PosSlipRendererTest, AWrappedTextBreaksMyanmarBetweenSyllables) {
    const PosDesignCell code = cell(0, 0, PosDesignElement::code, 12);
    // The plans' "Devices per card".
    const QString text = QString::fromUtf8("တစ်ကဒ်လျှင်သုံးနိုင်သောစက်အရေအတွက်");
    // Three widths make the breaks fall at different places, so the syllable rule is not met by
    // the luck of one width.
    for (double width : {30.0, 60.0, 90.0}) {
        SCOPED_TRACE(width);
        const TextPainter p = painterFor(text, code, 12, width);
        ASSERT_TRUE(p.layout);
        QStringList lines;
        for (int i = 0; i < p.layout->lineCount(); ++i) {
            const QTextLine line = p.layout->lineAt(i);
            // The layout's text can hold line separators that the source text does not have. They
            // are taken out so that the joined lines equal the source and the line starts can be
            // looked up in it.
            lines << p.layout->text().mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
            if (line.naturalTextWidth() > width + 0.5) {
                // A line may be wider than asked only when it is a single cluster with no place
                // inside to break. The half dot in the condition above allows for fractional text
                // widths.
                EXPECT_TRUE(clusterBoundaries(lines.last()).empty());
            }
        }
        EXPECT_GT(lines.size(), 1);
        EXPECT_EQ(lines.join(QString()), text);
        for (int at : test::lineStartsIn(text, lines)) EXPECT_TRUE(test::myanmarSyllableStart(text, at)) << at;
        EXPECT_LE(p.width, width);
    }
}

// Follows the fitting rules from plain text to turned text. A size is lowered step by step until
// the text fits; at the smallest size the text is reported as overflowing, except for the code,
// which has its own way out.
TEST_F(PosSlipRendererTest, TextFittingAndTurnEnds) {
    PosDesignCell c = cell(0, 0, PosDesignElement::shopName, 14);
    const TextPainter at14 = painterFor(QStringLiteral("Cafe Net"), c, 14);
    const TextPainter at13 = painterFor(QStringLiteral("Cafe Net"), c, 13);
    EXPECT_EQ(fit(QStringLiteral("Cafe Net"), c, at14.width, 1000).painter.size, 14);
    // Half a dot less than the width needed at 14 is enough to drop to 13, so the width limit is
    // compared exactly and not rounded up.
    EXPECT_EQ(fit(QStringLiteral("Cafe Net"), c, at14.width - 0.5, 1000).painter.size, 13);
    EXPECT_FALSE(fit(QStringLiteral("Cafe Net"), c, at13.width, 1000).overflows);
    const Fit over = fit(QStringLiteral("Cafe Net"), c, 10, 1000);
    // 12 is the smallest size for this text. The fit stops there even though 10 dots are far too
    // narrow, and tells the caller through overflows.
    EXPECT_EQ(over.painter.size, 12);
    EXPECT_TRUE(over.overflows);
    // The code wraps and shrinks instead, and never overflows.
    PosDesignCell code = cell(0, 0, PosDesignElement::code, 48);
    const Fit wrapped = fit(QStringLiteral("ABCDEFGHIJKLMNOP"), code, 40, 1000);
    EXPECT_FALSE(wrapped.overflows);
    // With plenty of height the code stops at 12 and wraps to stay within 40 dots; the height
    // check below shows at least two lines.
    EXPECT_EQ(wrapped.painter.size, 12);
    EXPECT_GT(wrapped.painter.height, 2 * painterFor(QStringLiteral("A"), code, 12).height - 1);
    // When the height is the tight side, here 4 dots, the code goes on below 12, down to 6.
    EXPECT_EQ(fit(QStringLiteral("ABCDEFGHIJKLMNOP"), code, 40, 4).painter.size, 6);

    // An overflowing text starts at the rectangle's left whatever its alignment and reaches only to
    // its edges; the code's reach is never cut.
    c.align = PosSlipAlign::right;
    const PosDotRect narrow{100, 0, 110, 40};
    const Fit tooLong = fit(QStringLiteral("Cafe Net"), c, narrow.width(), narrow.height());
    EXPECT_TRUE(tooLong.overflows);
    // Right alignment would push a text wider than its rectangle out past the left edge. The
    // offset of 0 keeps its beginning readable, and the extent is held to the rectangle's 100 to
    // 110.
    EXPECT_EQ(textOffset(c, narrow, tooLong).x(), 0);
    EXPECT_EQ(textExtent(c, narrow, tooLong), (PosDotSpan{100, 110}));
    code.align = PosSlipAlign::left;
    // Built by hand instead of by fit(), which would have wrapped the code into 10 dots. This
    // gives an unwrapped code wider than its rectangle, so its extent must run past 110.
    const Fit codeFit{painterFor(QStringLiteral("K7M2PQ"), code, 12), false};
    EXPECT_GT(textExtent(code, narrow, codeFit).second, 110);
    // Turned 45 degrees with a turned box, in a cell narrower than its outline at 12 dots.
    PosDesignCell turned = cell(0, 0, PosDesignElement::shopName, 24);
    turned.angle = 45;
    turned.box = PosBox{.top = PosLineStyle::thin, .bottom = PosLineStyle::thin};
    ASSERT_TRUE(turnedBox(turned));
    const Fit t = fitTurned(QStringLiteral("Cafe Net"), turned, 30, 200);
    // For a slanted text the size search looks at the turned outline against both width and
    // height. 30 dots are too narrow even at 12, while 300 by 300 has room.
    EXPECT_TRUE(t.overflows);
    EXPECT_EQ(t.painter.size, 12);
    EXPECT_FALSE(fitTurned(QStringLiteral("Cafe Net"), turned, 300, 300).overflows);

    // The expected values match a sixth of the text size with a lower limit of 4: 24 gives 4, 30
    // gives 5, 48 gives 8, and 12 would give 2 but is raised to 4. A text at 45 degrees gets none.
    for (const auto& [size, end] : {std::pair{24, 4}, std::pair{30, 5}, std::pair{48, 8}, std::pair{12, 4}}) {
        PosDesignCell s = cell(0, 0, PosDesignElement::planName, size);
        s.angle = 90;
        EXPECT_EQ(PosSlipRenderer::turnEndDots(s), end) << size;
        s.angle = 45;
        EXPECT_EQ(PosSlipRenderer::turnEndDots(s), 0);
    }
}

// Checks the QR arithmetic without drawing. The numbers fit a code of 21 modules plus one blank
// module on each side, 23 in all, with a whole number of dots per module: 120 / 23 gives 5, and
// the dark part is 21 * 5 = 105 dots wide.
TEST_F(PosSlipRendererTest, QrPlan) {
    PosDesignCell qr = cell(0, 0, PosDesignElement::qr, 120);
    const auto plan = qrPlan(PosDotRect{0, 0, 120, 200}, qr, QStringLiteral("K7M2PQ"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->modules, 21);
    EXPECT_EQ(plan->module, 5);
    EXPECT_EQ(plan->side, 105);
    // Centring leaves (120 - 105) / 2 = 7.5 dots at the left and (200 - 105) / 2 = 47.5 at the
    // top, both rounded down.
    EXPECT_EQ(plan->left, 7);
    EXPECT_EQ(plan->top, 47);
    // Finder patterns in three corners.
    auto finder = [&](int col, int row) {
        const int dx = col == 0 ? 1 : -1;
        const int dy = row == 0 ? 1 : -1;
        return plan->dark(col, row) && !plan->dark(col + dx, row + dy) && plan->dark(col + 3 * dx, row + 3 * dy);
    };
    EXPECT_TRUE(finder(0, 0) && finder(20, 0) && finder(0, 20));
    EXPECT_FALSE(finder(20, 20));
    qr.align = PosSlipAlign::left;
    // Aligned to a side, the code still keeps one module, 5 dots, free at that edge.
    EXPECT_EQ(qrPlan(PosDotRect{0, 0, 120, 200}, qr, QStringLiteral("K7M2PQ"))->left, 5);
    qr.align = PosSlipAlign::right;
    EXPECT_EQ(qrPlan(PosDotRect{0, 0, 120, 200}, qr, QStringLiteral("K7M2PQ"))->left, 120 - 105 - 5);
    qr.size = 40; // below 54: the cap is 120
    EXPECT_EQ(qrPlan(PosDotRect{0, 0, 300, 300}, qr, QStringLiteral("K7M2PQ"))->module, 5);
    qr.size = 54;
    // 54 is the first size here that is taken as asked: 54 / 23 gives 2 dots per module.
    EXPECT_EQ(qrPlan(PosDotRect{0, 0, 300, 300}, qr, QStringLiteral("K7M2PQ"))->module, 2);
    EXPECT_FALSE(qrPlan(PosDotRect{0, 0, 300, 300}, qr, QString()));
    // 22 dots would hold the 21 modules at one dot each, but not the blank module on both sides,
    // so there is no plan.
    EXPECT_FALSE(qrPlan(PosDotRect{0, 0, 22, 300}, qr, QStringLiteral("K7M2PQ")));
}

TEST_F(PosSlipRendererTest, QrTurnedAQuarterMovesTheFinders) {
    for (const int angle : {0, 90, 180, 270}) {
        PosDesignCell qr = cell(0, 0, PosDesignElement::qr, 120);
        qr.angle = angle;
        const PosSlipDesign d = design({PosDesignTrack{}}, {PosDesignTrack{}}, {qr});
        const PosRenderedPiece piece = PosSlipRenderer::renderPiece(d, 384, {sample()});
        // The plan is used only for the position and the module size. Whether a module is dark is
        // read from the rendered bitmap, which is what shows that the drawing itself was turned.
        const auto plan = qrPlan(piece.layout().cells[0].content, qr, QStringLiteral("K7M2PQ"));
        ASSERT_TRUE(plan);
        auto darkAt = [&](int col, int row) {
            // Two dots in from the module's corner is the middle of a 5-dot module, away from its
            // edges.
            return piece.bitmap.dot(plan->left + col * plan->module + 2, plan->top + row * plan->module + 2);
        };
        const int n = plan->modules - 1;
        auto finder = [&](int col, int row) {
            const int dx = col == 0 ? 1 : -1;
            const int dy = row == 0 ? 1 : -1;
            return darkAt(col, row) && !darkAt(col + dx, row + dy) && darkAt(col + 3 * dx, row + 3 * dy);
        };
        // The corner without a finder pattern: bottom-right upright; at 90 degrees (turned
        // counter-clockwise) the top-right one, whose finder moved to the top-left.
        const std::pair<int, int> free = angle == 0     ? std::pair{n, n}
                                         : angle == 90  ? std::pair{n, 0}
                                         : angle == 180 ? std::pair{0, 0}
                                                        : std::pair{0, n};
        for (const auto& corner : {std::pair{0, 0}, std::pair{n, 0}, std::pair{0, n}, std::pair{n, n}}) {
            // Checks all four corners, so the three finders have to be present and the free corner
            // must not look like one.
            EXPECT_EQ(finder(corner.first, corner.second), corner != free)
                << angle << " " << corner.first << "," << corner.second;
        }
    }
}

TEST_F(PosSlipRendererTest, RowHeightsAndUsedRows) {
    const PosSlipContent c = sample();
    // An auto row without a cell that asks height is 12 dots; a fixed row keeps its size.
    const PosSlipDesign d = design({PosDesignTrack{}}, {PosDesignTrack{}, PosDesignTrack{}, PosDesignTrack{20}},
                                   {cell(0, 0, PosDesignElement::customText), cell(1, 0, PosDesignElement::code, 48),
                                    cell(2, 0, PosDesignElement::shopName, 48)});
    const Laid laid = layoutSlip(d, 384, c, 0);
    const auto& e = laid.layout.rowEdges;
    ASSERT_EQ(e.size(), 4);
    EXPECT_EQ(e[1] - e[0], 12);
    EXPECT_EQ(e[3] - e[2], 20);
    // The empty custom text produces no laid-out text, so index 0 is the code and index 1 the shop
    // name.
    EXPECT_EQ(laid.texts.size(), 2);
    EXPECT_LT(laid.texts[1].fit.painter.size, 20); // shrunk into its fixed row
    EXPECT_EQ(laid.layout.contentBottom, e[3]);
    EXPECT_EQ(laid.layout.naturalHeight, e[3]);
    EXPECT_EQ(laid.layout.columnEdges, (QList<int>{0, 384}));
    EXPECT_FALSE(laid.layout.cells[0].textRect);

    // Rows whose cells are all moved are vacated, with the fixed empty rows after them:
    // the first used row starts at my.
    PosDesignCell moved = cell(0, 0, PosDesignElement::shopName);
    moved.dy = 100;
    // Takes moved by reference, so each call builds the design with the offsets moved has at that
    // time. Row 0 holds just the moved cell, row 1 is a fixed empty row of 24 dots and row 2 holds
    // the code.
    auto vacating = [&](const std::function<void(PosSlipDesign::Fields&)>& more) {
        return design({PosDesignTrack{}}, {PosDesignTrack{}, PosDesignTrack{24}, PosDesignTrack{}},
                      {moved, cell(2, 0, PosDesignElement::code)}, more);
    };
    const Laid vl = layoutSlip(vacating([](auto& f) { f.marginDown = 5; }), 384, c, 0);
    // Row 2 is the first used row, so its top edge equals the top margin of 5 and neither row 0
    // nor the 24 dots of row 1 push the code down.
    EXPECT_EQ(vl.layout.rowEdges[2], 5);
    EXPECT_EQ(vl.layout.contentBottom, std::max(vl.layout.rowEdges[3], vl.layout.rowEdges[2] + 100));
    EXPECT_EQ(vl.layout.cells[0].frame.top, vl.layout.rowEdges[0] + 100);
    // Any grid line keeps the whole grid.
    const Laid ll = layoutSlip(vacating([](auto& f) { f.borders.l = PosLineStyle::thin; }), 384, c, 0);
    EXPECT_EQ(ll.layout.rowEdges[0], 0);
    // Moved up above the first row: every row moves down.
    moved.dy = -10;
    const Laid ul = layoutSlip(
        design({PosDesignTrack{}}, {PosDesignTrack{}, PosDesignTrack{}}, {moved, cell(1, 0, PosDesignElement::code)}),
        384, c, 0);
    // The cell would start 10 dots above the paper. The whole grid is shifted by those 10 dots,
    // which brings the cell's top to 0 and keeps its distance to the rows.
    EXPECT_EQ(ul.layout.rowEdges[0], 10);
    EXPECT_EQ(ul.layout.cells[0].frame.top, 0);
}

TEST_F(PosSlipRendererTest, SlipsSideBySide) {
    const PosSlipDesign d = design({PosDesignTrack{}}, {PosDesignTrack{}}, {cell(0, 0, PosDesignElement::code)},
                                   [](auto& f) { f.perRow = 3; });
    const struct {
        int k;
        int left;
        int width;
        QList<int> edges;
    } cases[] = {{0, 0, 192, {0, 186}}, {1, 192, 192, {198, 378}}, {2, 384, 192, {390, 576}}};
    for (const auto& c : cases) {
        const Laid l = layoutSlip(d, 576, sample(), c.k);
        EXPECT_EQ(l.layout.slipLeft, c.left);
        EXPECT_EQ(l.layout.slipWidth, c.width);
        EXPECT_EQ(l.layout.columnEdges, c.edges) << c.k;
        ASSERT_TRUE(l.layout.cells[0].textRect);
        // The centred code keeps its size and lands in the middle of the slip's share.
        const auto ext = l.layout.cells[0].extent;
        ASSERT_TRUE(ext);
        // The text's extent is in whole dots, so its middle may differ slightly from the middle of
        // the columns.
        EXPECT_NEAR((ext->first + ext->second) / 2.0, (c.edges[0] + c.edges[1]) / 2.0, 1.5) << c.k;
    }
    // A share narrower than a quarter of its room for margins prints over the whole inner range.
    const PosSlipDesign wide =
        design({PosDesignTrack{}}, {PosDesignTrack{}}, {cell(0, 0, PosDesignElement::code)}, [](auto& f) {
            f.perRow = 8;
            f.marginAcross = 30;
        });
    const Laid w = layoutSlip(wide, 384, sample(), 1);
    // The share is 384 / 8 = 48 dots, from 48 to 96, and 6 dots off each side leave 54 to 90.
    // Margins of 30 on both sides would need more than these 36 dots, so they are dropped.
    EXPECT_EQ(w.layout.columnEdges, (QList<int>{54, 90}));
}

TEST_F(PosSlipRendererTest, OffsetsStayInsideTheContentRange) {
    PosDesignCell c = cell(0, 0, PosDesignElement::date);
    c.align = PosSlipAlign::left;
    c.dx = 500;
    const Laid l = layoutSlip(design({PosDesignTrack{}}, {PosDesignTrack{}}, {c}), 384, sample(), 0);
    ASSERT_TRUE(l.layout.cells[0].extent);
    // The offset of 500 is larger than the paper. The text is stopped with its right end at the
    // edge instead of being cut off or lost, and likewise at 0 for the negative offset.
    EXPECT_EQ(l.layout.cells[0].extent->second, 384);
    c.dx = -500;
    const Laid r = layoutSlip(design({PosDesignTrack{}}, {PosDesignTrack{}}, {c}), 384, sample(), 0);
    EXPECT_EQ(r.layout.cells[0].extent->first, 0);
}

TEST_F(PosSlipRendererTest, BoxesAroundNothingAreNotDrawn) {
    PosDesignCell empty = cell(0, 0, PosDesignElement::customText);
    empty.box = PosBox{PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin};
    PosDesignCell emptySlip = empty;
    emptySlip.row = 1;
    emptySlip.box.fit = PosBoxFit::slip;
    const PosSlipDesign d = design({PosDesignTrack{}}, {PosDesignTrack{}, PosDesignTrack{}, PosDesignTrack{}},
                                   {empty, emptySlip, cell(2, 0, PosDesignElement::qr)},
                                   [](auto& f) { f.slipBox = PosBox{.top = PosLineStyle::thin}; });
    PosSlipContent noCode = sample(QString()); // no code: the QR draws nothing either
    const PosRenderedPiece piece = PosSlipRenderer::renderPiece(d, 384, {noCode});
    EXPECT_FALSE(inkOf(piece.bitmap));
}

TEST_F(PosSlipRendererTest, RowsOfSlips) {
    const PosSlipDesign four = design({PosDesignTrack{}}, {PosDesignTrack{}}, {cell(0, 0, PosDesignElement::code)},
                                      [](auto& f) { f.perRow = 4; });
    QList<PosSlipContent> six;
    for (int i = 0; i < 6; ++i) six.append(sample(QStringLiteral("C%1").arg(i)));
    // A piece is one row of slips, so it takes no more than perRow of them. Callers with more
    // vouchers have to hand them over row by row.
    EXPECT_EQ(PosSlipRenderer::renderPiece(four, 384, six).layouts.size(), 4);

    // Two slips of different heights: the row is as tall as the taller one.
    PosSlipDesign::Fields f = design({PosDesignTrack{}}, {PosDesignTrack{}},
                                     {cell(0, 0, PosDesignElement::date), cell(0, 0, PosDesignElement::code, 12)})
                                  .fields();
    f.rows = {PosDesignTrack{}, PosDesignTrack{}};
    // Both cells were created in row 0. The code moves to the second row before a PosSlipDesign is
    // built from the fields.
    f.cells[1].row = 1;
    f.perRow = 2;
    f.gapMm = 1;
    f.cells[0].box = PosBox{.bottom = PosLineStyle::thin, .fit = PosBoxFit::slip};
    PosSlipContent tall = sample();
    PosSlipContent low = sample();
    tall.date = QStringLiteral("A\nB\nC\nD");
    low.date = QStringLiteral("A");
    const PosRenderedPiece free = PosSlipRenderer::renderPiece(PosSlipDesign(f), 384, {tall, low});
    ASSERT_EQ(free.layouts.size(), 2);
    EXPECT_GT(free.layouts[0].height, free.layouts[1].height);
    // The gap of 1 mm adds 8 dots below the taller slip.
    EXPECT_EQ(free.bitmap.height, free.layouts[0].height + 8);
    EXPECT_EQ(free.naturalHeight, free.layouts[0].naturalHeight);
    f.height = 20;
    const PosRenderedPiece fixed = PosSlipRenderer::renderPiece(PosSlipDesign(f), 384, {tall, low});
    // With a height set, both slips become equally high. The four date lines need more than the
    // set 20, so the taller slip keeps its free height and is not cut.
    EXPECT_EQ(fixed.layouts[1].height, fixed.layouts[0].height);
    EXPECT_EQ(fixed.layouts[0].height, free.layouts[0].height);
    EXPECT_EQ(fixed.naturalHeight, free.naturalHeight);
}

TEST_F(PosSlipRendererTest, RefusalsAndEmptyRows) {
    const PosSlipDesign shopOnly =
        design({PosDesignTrack{}}, {PosDesignTrack{}}, {cell(0, 0, PosDesignElement::shopName)});
    try {
        PosSlipRenderer::renderPiece(shopOnly, 384, {sample()});
        FAIL() << "no refusal";
    } catch (const PosDesignRefused& e) {
        // The refusal depends on the design alone: the sample voucher has a code, but no cell
        // would show it.
        EXPECT_EQ(e.problem(), PosDesignProblem::noCode);
        EXPECT_EQ(e.message(), QStringLiteral("This slip design cannot print: nothing on it shows the voucher code."));
    }
    // A printable design with no slips is the caller's mistake and raises a different error from a
    // design that cannot print.
    EXPECT_THROW(PosSlipRenderer::renderPiece(PosSlipSpec().linesDesign(), 384, {}), PosSlipArgumentError);
    // Asking for places does not throw in either case; a design without the picked line and an
    // empty list of slips both give an empty answer.
    EXPECT_EQ(PosSlipRenderer::placeLine(shopOnly, 384, PrintUtils::isLineOf(E::code), {sample()}).places.size(), 0);
    const auto none = PosSlipRenderer::placeLine(PosSlipSpec().linesDesign(), 384, PrintUtils::isLineOf(E::code), {});
    EXPECT_EQ(none.places.size(), 0);
    EXPECT_EQ(none.lineHeight, 0);
    // Runs through the problems by number and relies on noCode being the last one. A problem added
    // after it would not be reached by this loop.
    for (int p = 0; p <= int(PosDesignProblem::noCode); ++p) {
        EXPECT_TRUE(PosDesignRefused::textFor(PosDesignProblem(p))
                        .startsWith(QStringLiteral("This slip design cannot print: ")));
    }
}

TEST_F(PosSlipRendererTest, SplitWithoutAPickedLineIsThePiece) {
    const PosSlipSpec s = spec([](auto& f) {
        f.perRow = 2;
        f.showQr = true;
        f.showDate = true;
    });
    const auto contents =
        PrintUtils::slipContents(s, s.sampleCodes(QStringLiteral("K7M2PQ")), QStringLiteral("05/03/26"),
                                 QStringLiteral("1 Day"), 100, {1, 2}, QStringLiteral("Cafe Net"));
    const PosSlipDesign d = s.linesDesign();
    const PosRenderedPiece piece = PosSlipRenderer::renderPiece(d, 384, contents);
    const PosSplitPiece none =
        PosSlipRenderer::renderSplit(d, 384, contents, [](const PosDesignCell&) { return false; });
    EXPECT_EQ(none.piece.bitmap, piece.bitmap);
    ASSERT_EQ(none.cuts.size(), 2);
    // There is one entry for each slip even when nothing was picked, so cuts can be indexed by
    // slip; an entry without a cut is empty.
    EXPECT_FALSE(none.cuts[0] || none.cuts[1]);

    // With the code picked, the piece leaves it out and every cut holds it.
    const PosSplitPiece code = PosSlipRenderer::renderSplit(d, 384, contents, PrintUtils::isLineOf(E::code));
    ASSERT_EQ(code.cuts.size(), 2);
    ASSERT_TRUE(code.cuts[0] && code.cuts[1]);
    int inPiece = 0, inCuts = 0, without = 0;
    for (int y = 0; y < piece.bitmap.height; ++y)
        for (int x = 0; x < 384; ++x) {
            inPiece += piece.bitmap.dot(x, y);
            without += code.piece.bitmap.dot(x, y);
        }
    for (const auto& c : code.cuts)
        for (int y = 0; y < c->bitmap.height; ++y)
            for (int x = 0; x < c->bitmap.width; ++x) inCuts += c->bitmap.dot(x, y);
    // Every inked dot has to end up in the piece or in a cut. A dot lost in the split, or drawn in
    // both, would change the sum.
    EXPECT_EQ(without + inCuts, inPiece);
    // A cut's left is measured on the paper and not within the slip, so the second slip's cut
    // starts in the right half.
    EXPECT_GE(code.cuts[1]->left, 192);
    const auto placed = PosSlipRenderer::placeLine(d, 384, PrintUtils::isLineOf(E::code), contents);
    ASSERT_EQ(placed.places.size(), 2);
    // placeLine finds the place without rendering the split, and the two must agree.
    EXPECT_EQ(placed.places[0], code.cuts[0]->place);
    EXPECT_EQ(placed.lineHeight, piece.bitmap.height);
    const auto qr = PosSlipRenderer::placeLine(d, 384, PrintUtils::isLineOf(E::qr), contents);
    ASSERT_TRUE(qr.places[0]);
    EXPECT_EQ(qr.places[0]->degrees, 0);
}

TEST_F(PosSlipRendererTest, DefaultSlipOfASampleVoucher) {
    const PosSlipSpec s;
    const PosRenderedPiece piece = PrintUtils::picturePiece(s, {QStringLiteral("K7M2PQ")}, QStringLiteral("05/03/26"),
                                                            QStringLiteral("1 Day"), 0, {}, QStringLiteral("Cafe Net"));
    keep(piece.bitmap, "default-slip");
    EXPECT_EQ(piece.bitmap.width, 384);
    const auto ink = inkOf(piece.bitmap);
    ASSERT_TRUE(ink);
    // The separator: a dashed line across the whole width in the 24-dot band.
    EXPECT_EQ(ink->left, 0);
    EXPECT_EQ(ink->right, 384);
    EXPECT_EQ(piece.bitmap.height, piece.layout().height + 24);
    const PosDesignLayout& l = piece.layout();
    // Three rows of Roboto (32, 32 and 64 dots), each text centred on dot 192.
    EXPECT_EQ(l.rowEdges, (QList<int>{0, 32, 64, 128}));
    // Exact ink rectangles in paper dots, so a change of font or text drawing shows up here. The
    // last row's middle is (99 + 286) / 2 = 192.5, half a dot off because its ink is an odd 187
    // dots wide.
    const PosDotRect rows[] = {{146, 7, 238, 25}, {134, 39, 250, 62}, {99, 79, 286, 120}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(inkWithin(piece.bitmap, 0, l.rowEdges[r], 384, l.rowEdges[r + 1]), rows[r]) << r;
    }
    // Stops at the slip's height, so the separator band below does not count, and the result is
    // the three row rectangles joined.
    EXPECT_EQ(inkWithin(piece.bitmap, 0, 0, 384, l.height), (PosDotRect{99, 7, 286, 120}));
    // Its bytes decode back to the same picture.
    PosRasterWriter w(false, PosPrintSpeed::normal);
    w.addRasterBands(piece.bitmap);
    // Writes the bitmap as printer bytes and decodes them again. The comparison covers the blank
    // dots and the size as well as the ink.
    EXPECT_EQ(test::decodeEscPosPicture(w.finish(std::nullopt, false).bytes()).bitmap, piece.bitmap);
}

TEST_F(PosSlipRendererTest, BoxedTurnedTwoPerRowDesign) {
    const PosSlipSpec s = spec([](auto& f) {
        f.perRow = 2;
        f.showQr = true;
        f.qrDots = 90;
        f.codeSize = 1; // texts keep the size they have on the whole paper
        f.angles = {{E::plan, 90}, {E::shopName, 20}};
        f.boxes = {{E::code, PosBox{.top = PosLineStyle::thin,
                                    .right = PosLineStyle::thin,
                                    .bottom = PosLineStyle::thin,
                                    .left = PosLineStyle::thin,
                                    .spaceMm = 0}},
                   {E::shopName, PosBox{.bottom = PosLineStyle::dashed, .spaceMm = 0}}};
        f.slipBox = PosBox{
            PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, 1, 1, PosBoxFit::slip, 1};
        f.separator = PosSeparatorStyle::scissors;
    });
    ASSERT_TRUE(s.printsAsPicture());
    const PosRenderedPiece piece =
        PrintUtils::picturePiece(s, s.sampleCodes(QStringLiteral("K7M2PQ")), QStringLiteral("05/03/26"),
                                 QStringLiteral("1 Day"), 100, {1, 2}, QStringLiteral("Cafe Net"));
    keep(piece.bitmap, "boxed-turned-two");
    ASSERT_EQ(piece.layouts.size(), 2);
    EXPECT_EQ(piece.layouts[1].slipLeft, 192);
    // Each slip's outline runs along its share.
    for (const auto& l : piece.layouts) {
        // The slip's outline is drawn outside the columns, 9 dots to the left of the first edge.
        // Row 20 is a row that its side line passes through.
        const int left = l.columnEdges.first() - 9;
        EXPECT_TRUE(piece.bitmap.dot(left, 20)) << l.slipLeft;
    }
    const auto ink = inkOf(piece.bitmap);
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->left, 0);
    EXPECT_EQ(ink->right, 384);
    EXPECT_EQ(piece.bitmap.height, 358);
    // The ink inside each cell: shop name (turned, underlined), QR, plan (sideways), boxed code.
    // The second slip is the first moved by 198 dots, but for its own code.
    const PosDotRect cells[2][4] = {
        {{49, 19, 140, 66}, {61, 86, 124, 149}, {84, 169, 107, 285}, {46, 299, 141, 321}},
        {{247, 19, 338, 66}, {259, 86, 322, 149}, {282, 169, 305, 285}, {242, 299, 339, 321}},
    };
    for (int k = 0; k < 2; ++k) {
        const auto& lay = piece.layouts[k];
        ASSERT_EQ(lay.cells.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const PosDotRect r = lay.cells[i].content;
            // Looks inside the layout's content rectangle of each cell, so a box line or a
            // neighbour's ink outside it does not count.
            EXPECT_EQ(inkWithin(piece.bitmap, r.left, r.top, r.right, r.bottom), cells[k][i]) << k << " " << i;
        }
    }
}

TEST_F(PosSlipRendererTest, MyanmarShopNameIsShaped) {
    const QString myanmar = QStringLiteral("\u1019\u103C\u1014\u103A\u1019\u102C \u1000\u1031\u102C\u103A\u1016\u102E");
    const PosSlipSpec s;
    ASSERT_TRUE(s.printsAsPictureFor(QStringLiteral("1 Day"), myanmar));
    const PosRenderedPiece piece =
        PrintUtils::picturePiece(s, {QStringLiteral("K7M2PQ")}, QString(), QStringLiteral("1 Day"), 0, {}, myanmar);
    keep(piece.bitmap, "myanmar-shop");
    const PosDesignLayout& l = piece.layout();
    ASSERT_TRUE(l.cells[0].extent);
    // The name is drawn, centred, in the Myanmar face: it has ink in its row.
    int ink = 0;
    for (int y = l.rowEdges[0]; y < l.rowEdges[1]; ++y)
        for (int x = 0; x < 384; ++x) ink += piece.bitmap.dot(x, y);
    // A lower limit instead of an exact rectangle: it tells a drawn name from a blank row but does
    // not check the letter shapes.
    EXPECT_GT(ink, 100);
    const auto bounds = inkOf(piece.bitmap);
    ASSERT_TRUE(bounds);

    // Framed as a box, with the wave mark between slips: thin outline lines 4 dots in from the paper's edges.
    const PosSlipSpec framed = spec([](auto& f) {
        f.frame = PosSlipFrame::box;
        f.separator = PosSeparatorStyle::wave;
        f.showDate = true;
    });
    const PosRenderedPiece boxed = PrintUtils::picturePiece(
        framed, {QStringLiteral("K7M2PQ")}, QStringLiteral("05/03/26"), QStringLiteral("1 Day"), 0, {}, myanmar);
    keep(boxed.bitmap, "myanmar-shop-box");
    const PosDesignLayout& b = boxed.layout();
    for (int y = b.rowEdges.first(); y < b.rowEdges.last(); ++y) {
        // Column 4 and its mirror 379 = 383 - 4 must be inked on every row of the grid, which
        // proves the side lines have no breaks. Column 3 must stay blank, so the line does not
        // start further out.
        EXPECT_TRUE(boxed.bitmap.dot(4, y) && boxed.bitmap.dot(379, y) && !boxed.bitmap.dot(3, y)) << y;
    }
    EXPECT_EQ(b.rowEdges.first(), 4);
    EXPECT_EQ(b.height, b.rowEdges.last() + 4);
}

TEST(PosSlipContentTest, DerivedTexts) {
    // Sets the profile and nothing else, so the result shows what validityText() reads from that
    // one string.
    auto validity = [](const char* profile) {
        PosSlipContent c;
        c.planProfile = QString::fromLatin1(profile);
        return c.validityText();
    };
    // Fields after the first "_": data MB, mode, months, days, hours, minutes, price, ...
    EXPECT_EQ(validity("Day_1536:1:0:1:1:0:500:1:0:0:0:0"), QStringLiteral("1 day 1 hour 1536 MB"));
    EXPECT_EQ(validity("Hour_2048:1:0:0:1:0:500:1:0:0:0:0"), QStringLiteral("1 hour 2 GB"));
    // A month is counted as 30 days, and a data amount of 0 adds nothing to the text.
    EXPECT_EQ(validity("Month_0:1:1:0:0:0:9000:1:0:0:0:0"), QStringLiteral("30 days"));
    EXPECT_EQ(validity("Short_0:1:0:0:0:2:1:1:0:0:0:0"), QStringLiteral("2 min"));
    EXPECT_EQ(validity("Days_0:1:0:3:5:7:1:1:0:0:0:0"), QStringLiteral("3 days 5 hours 7 min"));
    // Without the "_" there are no fields to read, so the text is empty rather than an error.
    EXPECT_EQ(validity("Broken"), QString());
    EXPECT_EQ(PosSlipContent().validityText(), QString());

    PosSlipContent c;
    c.planText = QStringLiteral("Plan: 1 Day");
    PosDesignCell pv;
    pv.element = PosDesignElement::planValidity;
    // Without a profile the plan text stands alone, with no trailing space; with one, the validity
    // follows after a space.
    EXPECT_EQ(c.textOf(pv), QStringLiteral("Plan: 1 Day"));
    c.planProfile = QStringLiteral("1 Day_0:1:0:1:0:0:500:1:0:0:0:0");
    EXPECT_EQ(c.textOf(pv), QStringLiteral("Plan: 1 Day 1 day"));
    EXPECT_EQ(c.priceText(), QStringLiteral("500.00"));
    c.planProfile = QStringLiteral("Free_0:1:0:1:0:0:x:1");
    // A price that is not a number gives an empty text and not 0.00.
    EXPECT_EQ(c.priceText(), QString());

    PosDesignCell login;
    login.element = PosDesignElement::loginUrl;
    login.text = QStringLiteral("   ");
    EXPECT_EQ(c.textOf(login), QStringLiteral("Login: http://10.10.10.254"));
    login.text = QStringLiteral(" wifi.local ");
    // Blank text is replaced by the default login line, but text with content is returned as
    // typed, with its outer spaces.
    EXPECT_EQ(c.textOf(login), QStringLiteral(" wifi.local "));
    PosDesignCell q;
    q.element = PosDesignElement::qr;
    EXPECT_EQ(c.textOf(q), QString());
}
