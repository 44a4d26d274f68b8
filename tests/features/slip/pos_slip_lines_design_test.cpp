/*
 * Checks how the settings in a PosSlipSpec turn into the grid that linesDesign() returns: which
 * cell lands in which row and column, how gaps become rows, and which sizes, borders and
 * separators come out. The tables pair a small change to the settings with the expected result;
 * spec() applies the change. Two helpers flatten a design into plain lists, so a whole layout is
 * compared at once, order included. The cases build their own spec and share no state.
 */
#include "features/slip/api/pos_slip_spec.h"

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace {

// "element@row,column/span" for each cell.
QStringList places(const PosSlipDesign& d) {
    QStringList out;
    for (const auto& c : d.cells()) {
        out << QStringLiteral("%1@%2,%3/%4").arg(nameOf(c.element)).arg(c.row).arg(c.column).arg(c.columnSpan);
    }
    return out;
}

// An empty entry is a row without a fixed height, as the element rows below have; a number is the
// height in dots of a row made from a gap.
QList<std::optional<int>> rowDots(const PosSlipDesign& d) {
    QList<std::optional<int>> out;
    for (const auto& r : d.rows()) out << r.dots;
    return out;
}

} // namespace

TEST(PosSlipLinesDesignTest, DefaultSettings) {
    const PosSlipDesign d = PosSlipSpec().linesDesign();
    EXPECT_EQ(d.columns().size(), 1);
    EXPECT_EQ(rowDots(d), (QList<std::optional<int>>{std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(places(d), (QStringList{"shopName@0,0/1", "planName@1,0/1", "code@2,0/1"}));
    // The code is set at twice the base height: 2 x 24 = 48, against 24 for the shop name.
    EXPECT_EQ(d.cells()[2].size, 48);
    EXPECT_TRUE(d.cells()[2].bold);
    EXPECT_EQ(d.cells()[0].size, 24);
    EXPECT_FALSE(d.cells()[1].bold);
    EXPECT_EQ(d.borders(), PosDesignBorders{});
    EXPECT_EQ(d.marginAcross(), 0);
    EXPECT_EQ(d.marginDown(), 0);
    EXPECT_EQ(d.gapMm(), 3);
    EXPECT_EQ(d.separator(), PosLineStyle::dashed);
    EXPECT_EQ(d.separatorMark(), PosSeparatorMark::line);
    EXPECT_EQ(d.perRow(), 1);
    EXPECT_EQ(d.height(), 0);
    EXPECT_EQ(d.problemFor(384), std::nullopt);
}

TEST(PosSlipLinesDesignTest, SharedRowsAndGaps) {
    // The expected cells follow the order of the elements, not of the columns: a code left of its
    // plan is still listed after it. An element alone in its row spans the columns that a shared
    // row has opened.
    const struct {
        const char* what;
        std::function<void(PosSlipSpec::Fields&)> change;
        QStringList places;
        QList<std::optional<int>> rows;
    } cases[] = {
        {"code joined to a left plan",
         [](auto& f) {
             // Joining puts the code on the row of the element before it. The two alignments
             // differ, so left takes column 0 and right column 1.
             f.joined = {E::code};
             f.aligns = {{E::plan, PosSlipAlign::left}, {E::code, PosSlipAlign::right}};
         },
         {"shopName@0,0/2", "planName@1,0/1", "code@1,1/1"},
         {std::nullopt, std::nullopt}},
        {"code joined to a right plan",
         [](auto& f) {
             f.joined = {E::code};
             f.aligns = {{E::plan, PosSlipAlign::right}, {E::code, PosSlipAlign::left}};
         },
         {"shopName@0,0/2", "planName@1,1/1", "code@1,0/1"},
         {std::nullopt, std::nullopt}},
        {"same alignment",
         [](auto& f) { f.joined = {E::code}; },
         {"shopName@0,0/1", "planName@1,0/1", "code@2,0/1"},
         {std::nullopt, std::nullopt, std::nullopt}},
        {"a chain of three",
         [](auto& f) {
             // The plan shares row 0 with the shop name. The code asks to join as well, but the
             // left side is taken there, so it opens row 1 and spans both columns.
             f.joined = {E::plan, E::code};
             f.aligns = {
                 {E::shopName, PosSlipAlign::left}, {E::plan, PosSlipAlign::right}, {E::code, PosSlipAlign::left}};
         },
         {"shopName@0,0/1", "planName@0,1/1", "code@1,0/2"},
         {std::nullopt, std::nullopt}},
        {"joined to the qr",
         [](auto& f) {
             // The alignments differ, yet the plan gets its own row: a QR does not share one.
             f.showQr = true;
             f.joined = {E::plan};
             f.aligns = {{E::qr, PosSlipAlign::left}, {E::plan, PosSlipAlign::right}};
         },
         {"shopName@0,0/1", "qr@1,0/1", "planName@2,0/1", "code@3,0/1"},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"gap of 2 after the plan",
         [](auto& f) {
             // The gap becomes a row of its own, 2 x 24 = 48 dots high, which moves the code from
             // row 2 to row 3.
             f.gaps = {{E::plan, 2}};
         },
         {"shopName@0,0/1", "planName@1,0/1", "code@3,0/1"},
         {std::nullopt, std::nullopt, 48, std::nullopt}},
        {"a shared row takes the larger gap",
         [](auto& f) {
             // The gaps 1 and 3 are not added up: the larger gives 3 x 24 = 72 dots. The gap row
             // is there even though no element comes after it.
             f.joined = {E::code};
             f.aligns = {{E::plan, PosSlipAlign::left}, {E::code, PosSlipAlign::right}};
             f.gaps = {{E::plan, 1}, {E::code, 3}};
         },
         {"shopName@0,0/2", "planName@1,0/1", "code@1,1/1"},
         {std::nullopt, std::nullopt, 72}},
        {"only the code drawn",
         [](auto& f) {
             f.showShopName = false;
             f.showPlan = false;
         },
         {"code@0,0/1"},
         {std::nullopt}},
    };
    for (const auto& c : cases) {
        const PosSlipDesign d = spec(c.change).linesDesign();
        EXPECT_EQ(places(d), c.places) << c.what;
        EXPECT_EQ(rowDots(d), c.rows) << c.what;
    }
}

TEST(PosSlipLinesDesignTest, CellValuesComeFromTheSettings) {
    const PosSlipSpec s = spec([](auto& f) {
        f.showDescription = true;
        f.description = QStringLiteral("  Free tea  ");
        f.order = {E::description};
        f.angles = {{E::description, 30}};
        f.offsets = {{E::description, {5, -7}}};
        f.boxes = {{E::description, PosBox{.top = PosLineStyle::dashed}}};
        f.bolds = {{E::description, true}};
        f.aligns = {{E::description, PosSlipAlign::right}};
        // The narrow font has a base height of 17 dots against 24, hence the size of 17 below.
        f.font = PosSlipFont::narrow;
        f.showQr = true;
        f.qrDots = 150;
    });
    const PosSlipDesign d = s.linesDesign();
    const PosDesignCell& c = d.cells()[0];
    EXPECT_EQ(c.element, PosDesignElement::customText);
    EXPECT_EQ(c.text, QStringLiteral("Free tea"));
    EXPECT_EQ(c.size, 17);
    EXPECT_TRUE(c.bold);
    EXPECT_EQ(c.align, PosSlipAlign::right);
    EXPECT_EQ(c.angle, 30);
    EXPECT_EQ(c.box, (PosBox{.top = PosLineStyle::dashed}));
    EXPECT_EQ(c.dx, 5);
    EXPECT_EQ(c.dy, -7);
    // The QR is looked up by its element because its index depends on the order; the check against
    // end() has to stop the test before qr is dereferenced.
    const auto qr = std::find_if(d.cells().begin(), d.cells().end(),
                                 [](const auto& x) { return x.element == PosDesignElement::qr; });
    ASSERT_NE(qr, d.cells().end());
    EXPECT_EQ(qr->size, 150);
    EXPECT_EQ(qr->text, QString());
}

TEST(PosSlipLinesDesignTest, FrameSeparatorAndSlipValues) {
    const struct {
        PosSlipFrame frame;
        PosDesignBorders borders;
        int mx;
        int my;
    } frames[] = {
        {PosSlipFrame::none, {}, 0, 0},
        {PosSlipFrame::lines,
         {PosLineStyle::double_, PosLineStyle::none, PosLineStyle::double_, PosLineStyle::none},
         0,
         4},
        {PosSlipFrame::box, {PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin, PosLineStyle::thin}, 4, 4},
    };
    for (const auto& f : frames) {
        const PosSlipDesign d = spec([&](auto& x) { x.frame = f.frame; }).linesDesign();
        EXPECT_EQ(d.borders(), f.borders) << nameOf(f.frame).toStdString();
        EXPECT_EQ(d.marginAcross(), f.mx);
        EXPECT_EQ(d.marginDown(), f.my);
    }
    // A style splits into a line and a mark. Dots, spaced dots and stars share the dotted line, so
    // the mark tells them apart. Blank and none both draw no line, but blank keeps the gap of 3 mm
    // while none cuts it to 1.
    const struct {
        PosSeparatorStyle style;
        PosLineStyle line;
        PosSeparatorMark mark;
        int gap;
    } seps[] = {
        {PosSeparatorStyle::dashes, PosLineStyle::dashed, PosSeparatorMark::line, 3},
        {PosSeparatorStyle::equals, PosLineStyle::double_, PosSeparatorMark::line, 3},
        {PosSeparatorStyle::dots, PosLineStyle::dotted, PosSeparatorMark::line, 3},
        {PosSeparatorStyle::spacedDots, PosLineStyle::dotted, PosSeparatorMark::spacedDots, 3},
        {PosSeparatorStyle::stars, PosLineStyle::dotted, PosSeparatorMark::stars, 3},
        {PosSeparatorStyle::wave, PosLineStyle::dashed, PosSeparatorMark::wave, 3},
        {PosSeparatorStyle::scissors, PosLineStyle::dashed, PosSeparatorMark::scissors, 3},
        {PosSeparatorStyle::blank, PosLineStyle::none, PosSeparatorMark::line, 3},
        {PosSeparatorStyle::none, PosLineStyle::none, PosSeparatorMark::line, 1},
    };
    for (const auto& s : seps) {
        const PosSlipDesign d = spec([&](auto& x) { x.separator = s.style; }).linesDesign();
        EXPECT_EQ(d.separator(), s.line) << nameOf(s.style).toStdString();
        EXPECT_EQ(d.separatorMark(), s.mark);
        EXPECT_EQ(d.gapMm(), s.gap);
    }
    // Heights go from millimetres to dots at 8 dots per mm: 40 x 8 = 320.
    EXPECT_EQ(spec([](auto& f) { f.heightMm = 40; }).linesDesign().height(), 320);
    // The classic format puts one slip in a row whatever perRow says; the next check shows the
    // same 3 kept without it.
    EXPECT_EQ(spec([](auto& f) {
                  f.perRow = 3;
                  f.format = PosSlipFormat::classic;
              })
                  .linesDesign()
                  .perRow(),
              1);
    EXPECT_EQ(spec([](auto& f) { f.perRow = 3; }).linesDesign().perRow(), 3);
    // The compact format uses the base height of 17, so the code gets 2 x 17 = 34. Cell 1 is the
    // QR, which follows the shop name and has its own size in dots.
    const PosSlipDesign compact = spec([](auto& f) {
                                      f.format = PosSlipFormat::compact;
                                      f.showQr = true;
                                  }).linesDesign();
    EXPECT_EQ(compact.cells()[0].size, 17);
    EXPECT_EQ(compact.cells()[1].size, 120);
    EXPECT_EQ(compact.cells()[3].size, 34);
}
