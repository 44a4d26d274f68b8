/*
 * Pins down how a slip design is validated, laid out and stored: which problem is reported first,
 * how columns share the dots, which border a grid line shows, and the exact JSON text. Designs
 * come from a Fields value or the grid helper, so a test that alters its Fields constructs a new
 * design before asking again. Boxes matter twice, through their own JSON and dot arithmetic and as
 * room taken from a QR cell. Reading falls back to usable values, while writing is compared
 * character by character.
 */
#include "features/slip/model/pos_slip_design.h"

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

namespace pos_slip_design_tests {

using namespace qm;
using qm::test::cell;

namespace {

// The design's own separator stays.
PosSlipDesign grid(QList<PosDesignTrack> cols, QList<PosDesignTrack> rows, QList<PosDesignCell> cells) {
    return qm::test::design(std::move(cols), std::move(rows), std::move(cells),
                            [](auto& f) { f.separator = PosLineStyle::dashed; });
}

} // namespace

namespace {

// A track built with a dot count keeps that size; a default-built one, written {} in the tests, is
// flexible and shares what the fixed tracks leave.
PosDesignTrack fixedTrack(int dots) { return PosDesignTrack{dots}; }

const PosDesignCell kCode = cell(0, 0, PosDesignElement::code);

} // namespace

// One problem comes back per design, so the order of the checks is part of the contract. The first
// case has both five columns and a zero span, and badGrid wins over outsideGrid.
TEST(PosSlipDesignTest, ProblemForTakesTheFirstFailingTestInOrder) {
    const QList<PosDesignTrack> one{PosDesignTrack{}};
    QList<PosDesignTrack> five(5), thirtyThree(33), thirtyTwo(32);
    PosDesignCell spanZero = cell(0, 0, PosDesignElement::code, 24, 0);
    PosDesignCell boxedQr = cell(0, 0, PosDesignElement::qr);
    // Each boxed side costs 1 line dot plus 8 dots for the default 1 mm space, so two sides leave
    // 60 - 18 = 42 dots. The same column without a box passes.
    boxedQr.box = PosBox{.right = PosLineStyle::thin, .left = PosLineStyle::thin};
    const struct {
        const char* what;
        PosSlipDesign d;
        // Empty for a design that passes. An empty cell still occupies its place, hence the
        // overlap case, and two flexible columns cannot share the single dot left by 384 - 383.
        std::optional<PosDesignProblem> problem;
    } cases[] = {
        {"five columns, bad cell too", grid(five, one, {spanZero}), PosDesignProblem::badGrid},
        {"33 rows", grid(one, thirtyThree, {kCode}), PosDesignProblem::badGrid},
        {"no row", grid(one, {}, {kCode}), PosDesignProblem::badGrid},
        {"no column", grid({}, one, {kCode}), PosDesignProblem::badGrid},
        {"32 rows pass", grid(one, thirtyTwo, {kCode}), std::nullopt},
        {"span 0", grid(one, one, {spanZero}), PosDesignProblem::outsideGrid},
        {"row past the grid", grid(one, one, {cell(1, 0, PosDesignElement::code)}), PosDesignProblem::outsideGrid},
        {"span past the grid", grid(one, one, {cell(0, 0, PosDesignElement::code, 24, 2)}),
         PosDesignProblem::outsideGrid},
        {"overlap with an empty cell",
         grid({{}, {}}, one, {cell(0, 0, PosDesignElement::code, 24, 2), cell(0, 1, PosDesignElement::empty)}),
         PosDesignProblem::overlap},
        {"two fixed columns of 200", grid({fixedTrack(200), fixedTrack(200)}, one, {kCode}), PosDesignProblem::tooWide},
        {"two flexible with 1 dot", grid({fixedTrack(383), {}, {}}, one, {kCode}), PosDesignProblem::tooWide},
        {"qr boxed in 60 dots", grid({fixedTrack(60), {}}, one, {boxedQr}), PosDesignProblem::qrTooSmall},
        {"qr in 60 dots", grid({fixedTrack(60), {}}, one, {cell(0, 0, PosDesignElement::qr)}), std::nullopt},
        {"qr in a 50-dot row", grid(one, {fixedTrack(50)}, {cell(0, 0, PosDesignElement::qr)}),
         PosDesignProblem::qrTooSmall},
        {"only a shop name", grid(one, one, {cell(0, 0, PosDesignElement::shopName)}), PosDesignProblem::noCode},
        {"no cells", grid(one, one, {}), PosDesignProblem::noCode},
    };
    for (const auto& c : cases) EXPECT_EQ(c.d.problemFor(384), c.problem) << c.what;
}

TEST(PosSlipDesignTest, QrRoomCountsOutlineLinesAndTheSlipBox) {
    // A 60-dot column at the slip's left edge under a thick outline keeps 56 dots;
    // a slip box with a 1 mm space takes 9 dots of the flexible column's share.
    PosSlipDesign::Fields f;
    f.columns = {fixedTrack(60), {}};
    f.rows = {{}};
    f.cells = {cell(0, 0, PosDesignElement::qr)};
    f.borders.l = PosLineStyle::thick;
    EXPECT_EQ(PosSlipDesign(f).problemFor(384), std::nullopt);
    f.columns = {fixedTrack(57), {}};
    EXPECT_EQ(PosSlipDesign(f).problemFor(384), PosDesignProblem::qrTooSmall);

    PosSlipDesign::Fields g;
    g.columns = {fixedTrack(325), {}};
    g.rows = {{}};
    g.cells = {cell(0, 1, PosDesignElement::qr)};
    EXPECT_EQ(PosSlipDesign(g).problemFor(384), std::nullopt); // 59 dots
    // The line is on the slip's left, yet the QR column on the right shrinks: the fixed column
    // keeps its 325 dots, and the flexible one drops to 375 - 325 = 50.
    g.slipBox = PosBox{.left = PosLineStyle::thin};            // 1 + 8 taken from 59
    EXPECT_EQ(PosSlipDesign(g).problemFor(384), PosDesignProblem::qrTooSmall);
}

// Fixed columns are served first and the rest is split evenly, with the odd dot going to the last
// flexible column: 31 - 10 = 21 becomes 10 and 11. No value comes back when the fixed columns
// overflow or leave 1 dot for two flexible ones.
TEST(PosSlipDesignTest, ColumnWidthsShareTheRest) {
    const QList<PosDesignTrack> one{PosDesignTrack{}};
    EXPECT_EQ(grid({{}, {}, {}}, one, {}).columnDots(100), (QList<int>{33, 33, 34}));
    EXPECT_EQ(grid({fixedTrack(380), {}}, one, {}).columnDots(384), (QList<int>{380, 4}));
    EXPECT_EQ(grid({{}, fixedTrack(10), {}}, one, {}).columnDots(31), (QList<int>{10, 10, 11}));
    EXPECT_EQ(grid({fixedTrack(100)}, one, {}).columnDots(384), (QList<int>{100}));
    EXPECT_FALSE(grid({fixedTrack(380), {}, {}}, one, {}).columnDots(381));
    EXPECT_FALSE(grid({fixedTrack(385)}, one, {}).columnDots(384));
}

TEST(PosSlipDesignTest, SlipColumnsAcrossARow) {
    PosSlipDesign::Fields f;
    f.perRow = 3;
    const PosSlipDesign d(f);
    for (int x : {0, 127}) EXPECT_EQ(d.columnAt(x, 384), 0) << x;
    for (int x : {128, 255}) EXPECT_EQ(d.columnAt(x, 384), 1) << x;
    // Each slip is 384 / 3 = 128 dots wide, so 256 starts the third. Position 500 lies past the
    // paper and is held at the last slip.
    for (int x : {256, 383, 500}) EXPECT_EQ(d.columnAt(x, 384), 2) << x;
    EXPECT_EQ(d.columnDotsOf(100, 0), 33);
    EXPECT_EQ(d.columnDotsOf(100, 1), 33);
    EXPECT_EQ(d.columnDotsOf(100, 2), 34);
    f.perRow = 12;
    f.height = -5;
    EXPECT_EQ(PosSlipDesign(f).perRow(), 8);
    EXPECT_EQ(PosSlipDesign(f).height(), 0);
}

TEST(PosSlipDesignTest, GridLinesFollowTheOutlineAndStopInsideACell) {
    PosSlipDesign::Fields f;
    f.columns = {{}, {}};
    f.rows = {{}, {}};
    f.cells = {cell(0, 0, PosDesignElement::code, 24, 2), cell(1, 0, PosDesignElement::date)};
    // The order is top, right, bottom, left. The inner styles stay at none, which is what
    // horizontalLine(1, 0) returns.
    f.borders = PosDesignBorders{PosLineStyle::thin, PosLineStyle::thick, PosLineStyle::double_, PosLineStyle::dotted};
    const PosSlipDesign d(f);
    EXPECT_EQ(d.horizontalLine(0, 1), PosLineStyle::thin);
    EXPECT_EQ(d.horizontalLine(1, 0), PosLineStyle::none);
    EXPECT_EQ(d.horizontalLine(2, 1), PosLineStyle::double_);
    EXPECT_EQ(d.verticalLine(0, 0), PosLineStyle::dotted);
    EXPECT_EQ(d.verticalLine(0, 1), PosLineStyle::none);
    EXPECT_EQ(d.verticalLine(1, 2), PosLineStyle::thick);
    // The cell that starts in column 0 spans two, so column 1 finds it as well. A place without a
    // cell gives a null pointer, which callers have to test for.
    EXPECT_EQ(d.cellAt(0, 1)->element, PosDesignElement::code);
    EXPECT_EQ(d.cellAt(1, 1), nullptr);
}

TEST(PosSlipDesignTest, BoxJsonKeepsKeyOrderAndReadsLeniently) {
    const PosBox b{.top = PosLineStyle::thin,
                   .left = PosLineStyle::dashed,
                   .width = 2,
                   .lines = 3,
                   .fit = PosBoxFit::slip,
                   .spaceMm = 0};
    EXPECT_EQ(b.toJson(), QStringLiteral(R"({"t":"thin","l":"dashed","w":2,"n":3,"f":"slip","s":0})"));
    EXPECT_EQ(PosBox{}.toJson(), QStringLiteral(R"({"w":1,"n":1,"f":"content","s":1})"));
    EXPECT_EQ(PosBox::fromJson(b.encode()), b);

    const struct {
        const char* stored;
        PosBox box;
    } cases[] = {
        {R"({"t":"thick","w":9,"n":0,"s":-3})",
         PosBox{.top = PosLineStyle::thin, .width = 4, .lines = 1, .spaceMm = 0}},
        {R"({"r":" double ","b":"dotted","w":2.9,"n":"2","s":"x","f":"slip "})",
         PosBox{.right = PosLineStyle::thin, .bottom = PosLineStyle::dotted, .width = 2, .lines = 2, .spaceMm = 1}},
        {R"({"l":"Thin","w":0})", PosBox{}},
        {"not json", PosBox{}},
        {"[1,2]", PosBox{}},
        {"", PosBox{}},
    };
    for (const auto& c : cases) EXPECT_EQ(PosBox::fromJson(QString::fromUtf8(c.stored)), c.box) << c.stored;
}

TEST(PosSlipDesignTest, BoxSidesRoomAndRestyling) {
    const PosBox b =
        PosBox{}.withSide(PosCellSide::top, PosLineStyle::thick).withSide(PosCellSide::left, PosLineStyle::dotted);
    EXPECT_EQ(b.top, PosLineStyle::thin);
    EXPECT_EQ(b.sideCount(), 2);
    EXPECT_EQ(b.restyled(PosLineStyle::dashed), (PosBox{.top = PosLineStyle::dashed, .left = PosLineStyle::dashed}));
    const PosBox bundle{.top = PosLineStyle::thin, .width = 3, .lines = 2, .spaceMm = 2};
    // Line widths plus the gaps between them: two 3-dot lines and one 3-dot gap make 9. With 1-dot
    // lines the gap is 2, so three lines make 3 + 4 = 7.
    EXPECT_EQ(bundle.lineDots(), 2 * 3 + 1 * 3);
    // At 8 dots per mm, 2 mm of space add 16. A side without a line has no inset, whatever the
    // space setting.
    EXPECT_EQ(bundle.insetOf(PosCellSide::top), 9 + 16);
    EXPECT_EQ(bundle.insetOf(PosCellSide::bottom), 0);
    EXPECT_EQ((PosBox{.top = PosLineStyle::thin, .width = 1, .lines = 3}).lineDots(), 3 + 2 * 2);
}

// The text is compared as a whole, so a renamed or reordered key fails here. The second cell shows
// which keys are dropped at their defaults: span, bold, angle, box and offsets. Key w means bold
// in a cell but line width in a box.
TEST(PosSlipDesignTest, DesignJsonKeepsTheKeyOrder) {
    PosSlipDesign::Fields f;
    f.columns = {fixedTrack(100), {}};
    f.rows = {{}, fixedTrack(24)};
    PosDesignCell a = cell(0, 0, PosDesignElement::customText, 24, 2);
    a.text = QStringLiteral("Hi \"you\"");
    a.size = 30;
    a.bold = true;
    a.align = PosSlipAlign::left;
    a.angle = -90;
    a.box = PosBox{.bottom = PosLineStyle::thin};
    a.dx = 3;
    a.dy = -2;
    f.cells = {a, cell(1, 1, PosDesignElement::code)};
    f.borders.t = PosLineStyle::double_;
    f.marginAcross = 4;
    f.separatorMark = PosSeparatorMark::wave;
    f.height = 320;
    f.slipBox = PosBox{.left = PosLineStyle::thin};
    EXPECT_EQ(PosSlipDesign(f).toJson(),
              QStringLiteral(
                  R"({"v":1,"cols":[{"dots":100},{}],"rows":[{},{"dots":24}],"cells":[)"
                  R"({"r":0,"c":0,"cs":2,"e":"customText","x":"Hi \"you\"","s":30,"w":true,"a":"left","va":"middle",)"
                  R"("o":270,"p":0,"bx":{"b":"thin","w":1,"n":1,"f":"content","s":1},"dx":3,"dy":-2},)"
                  R"({"r":1,"c":1,"e":"code","s":24,"a":"center","va":"middle","p":0}],)"
                  R"("borders":{"t":"double","r":"none","b":"none","l":"none","h":"none","v":"none"},)"
                  R"("mx":4,"my":0,"gap":0,"sep":"dashed","sepm":"wave","perRow":1,)"
                  R"("sb":{"l":"thin","w":1,"n":1,"f":"content","s":1},"h":320})"));
    // Back at their defaults, the mark, slip box and height leave the text, so perRow becomes the
    // last key.
    f.separatorMark = PosSeparatorMark::line;
    f.slipBox = PosBox{};
    f.height = 0;
    const QString plain = PosSlipDesign(f).toJson();
    EXPECT_FALSE(plain.contains(QStringLiteral("sepm")));
    EXPECT_FALSE(plain.contains(QStringLiteral("\"sb\"")));
    EXPECT_TRUE(plain.endsWith(QStringLiteral(R"("sep":"dashed","perRow":1})")));
}

TEST(PosSlipDesignTest, CellAnglesCompareModulo360) {
    PosDesignCell a = kCode;
    a.angle = -90;
    PosDesignCell b = kCode;
    b.angle = 270;
    EXPECT_EQ(a, b);
    // Equal cells need equal hashes or hashed containers would miss them, so the hash has to treat
    // -90 and 270 alike too.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.rotation(), PosTextRotation::down);
    a.angle = 45;
    EXPECT_EQ(a.rotation(), PosTextRotation::normal);
    EXPECT_TRUE(a.isFreeAngle());
    b.spare = 7; // the spare number is not compared
    b.angle = 45;
    EXPECT_EQ(a, b);
}

TEST(PosSlipDesignTest, NamesAndStoredForms) {
    EXPECT_EQ(textOf(PosLineStyle::double_), QStringLiteral("PosLineStyle.double_"));
    // The enumerator has an underscore because double is a C++ keyword; the stored name has none,
    // and the enumerator's spelling is not read back.
    EXPECT_EQ(PosLineStyles::storedName(PosLineStyle::double_), QStringLiteral("double"));
    EXPECT_EQ(PosLineStyles::fromName(QStringLiteral(" double ")), PosLineStyle::double_);
    EXPECT_EQ(PosLineStyles::fromName(QStringLiteral("double_")), PosLineStyle::none);
    EXPECT_EQ(posPrintSpeedFromName(QStringLiteral("slow")), PosPrintSpeed::slow);
    EXPECT_EQ(posPrintSpeedFromName(QStringLiteral(" slow")), PosPrintSpeed::normal);
    EXPECT_EQ(posBoxFitFromName(QStringLiteral("slip")), PosBoxFit::slip);
    EXPECT_EQ(posBoxFitFromName(QStringLiteral("Slip")), PosBoxFit::content);
    // Numbers and numeric text are cut to whole degrees. Values outside 0 to 359 become 0 and are
    // not wrapped, so -90 gives 0 here, although a cell's own angle treats it as 270. Booleans,
    // missing values and NaN also give 0.
    const struct {
        QVariant stored;
        int angle;
    } angles[] = {
        {QVariant(90), 90},     {QVariant(QStringLiteral(" 90 ")), 90}, {QVariant(359.9), 359}, {QVariant(360), 0},
        {QVariant(-90), 0},     {QVariant(QStringLiteral("x")), 0},     {QVariant(true), 0},    {QVariant(), 0},
        {QVariant(qQNaN()), 0},
    };
    for (const auto& a : angles)
        EXPECT_EQ(PosTextRotations::angleFromStored(a.stored), a.angle) << a.stored.toString().toStdString();
}

} // namespace pos_slip_design_tests
