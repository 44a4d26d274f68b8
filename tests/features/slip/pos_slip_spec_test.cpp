/*
 * Checks how PosSlipSpec turns raw settings into the values a slip prints with. Tests fill a
 * Fields through the spec() fixture, the constructor clamps numbers and drops entries that change
 * nothing, and the getters are read back. Later tests cover what is derived from those values:
 * columns and cell width, the order of drawn elements, dot sizes, and whether a slip has to go out
 * as a picture. The stored-name parsers and PosAngle are tested on their own, since bad input
 * there ends in a fallback value. Each test builds its own specs, so no state passes between them.
 */
#include "features/slip/api/pos_slip_spec.h"

#include "tests/features/slip/slip_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace {} // namespace

// The order lists seven elements but drawn() holds three, because serial, qr, description and date
// are off by default. The cell width follows from the paper: 384 dots on mm58 / 32 columns = 12.0.
TEST(PosSlipSpecTest, DefaultValue) {
    const PosSlipSpec s;
    EXPECT_EQ(s.format(), PosSlipFormat::custom);
    EXPECT_EQ(s.paper(), PosPaper::mm58);
    EXPECT_EQ(s.font(), PosSlipFont::standard);
    EXPECT_EQ(s.separator(), PosSeparatorStyle::dashes);
    EXPECT_EQ(s.frame(), PosSlipFrame::none);
    EXPECT_EQ(s.codeSize(), 2);
    EXPECT_EQ(s.qrDots(), 120);
    EXPECT_EQ(s.order(), PosSlipSpec::defaultOrder());
    EXPECT_EQ(s.orderNames(), QStringLiteral("serial,shopName,qr,plan,code,description,date"));
    EXPECT_EQ(s.drawn(), (QList<E>{E::shopName, E::plan, E::code}));
    EXPECT_FALSE(s.printsAsPicture());
    EXPECT_EQ(s.columns(), 32);
    EXPECT_EQ(s.cellDots(), 12.0);
}

TEST(PosSlipSpecTest, ConstructionClampsAndDrops) {
    const PosSlipSpec s = spec([](auto& f) {
        // Numbers outside their range move to the nearest limit: qrDots 50 to 60, codeSize 9 to 4,
        // a gap of 7 to 3 and one of -2 to 0.
        f.qrDots = 50;
        f.heightMm = 5;
        f.perRow = 0;
        f.shopSize = 0;
        f.codeSize = 9;
        f.gaps = {{E::plan, 7}, {E::code, -2}};
        // Angles wrap into 0..359, so 450 becomes 90 and -30 becomes 330, while 360 becomes 0 and
        // is dropped as no turn. The QR code is held to quarter turns, so its 100 becomes 90, but
        // the serial keeps 44.
        f.angles = {{E::plan, 450}, {E::date, -30}, {E::code, 360}, {E::qr, 100}, {E::serial, 44}};
        // Each axis is held to -1200..1200, and {0, 0} is dropped because it moves nothing.
        f.offsets = {{E::plan, {1500, 0}}, {E::code, {0, 0}}, {E::date, {-3000, 5}}};
        // The QR size lives in qrDots, so its entry here is dropped. Text sizes are held to
        // 12..120 dots: 8 becomes 12 and 500 becomes 120.
        f.sizeDots = {{E::qr, 90}, {E::plan, 8}, {E::code, 500}};
        f.bolds = {{E::qr, true}, {E::plan, true}};
        // A default PosBox has no line to draw and is dropped, so the code's box is the one entry
        // left.
        f.boxes = {{E::plan, PosBox{}}, {E::code, PosBox{.top = PosLineStyle::thin}}};
        f.serialPrefix = QStringLiteral("No.-#");
    });
    EXPECT_EQ(s.qrDots(), 60);
    EXPECT_EQ(s.heightMm(), 10);
    EXPECT_EQ(s.perRow(), 1);
    EXPECT_EQ(s.shopSize(), 1);
    EXPECT_EQ(s.codeSize(), 4);
    EXPECT_EQ(s.gapOf(E::plan), 3);
    EXPECT_EQ(s.gapOf(E::code), 0);
    EXPECT_EQ(s.angles(), (std::map<E, int>{{E::plan, 90}, {E::date, 330}, {E::qr, 90}, {E::serial, 44}}));
    EXPECT_EQ(s.offsets(), (std::map<E, PosOffset>{{E::plan, {1200, 0}}, {E::date, {-1200, 5}}}));
    EXPECT_EQ(s.sizeDots(), (std::map<E, int>{{E::plan, 12}, {E::code, 120}}));
    EXPECT_EQ(s.bolds(), (std::map<E, bool>{{E::plan, true}}));
    EXPECT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.serialPrefix(), QStringLiteral("No."));

    EXPECT_EQ(spec([](auto& f) { f.qrDots = 300; }).qrDots(), 240);
    EXPECT_EQ(spec([](auto& f) { f.heightMm = 200; }).heightMm(), 150);
    // The lower limit of 10 applies to positive heights: 5 rises to 10, but -3 falls to 0, which
    // is a value of its own outside 10..150.
    EXPECT_EQ(spec([](auto& f) { f.heightMm = -3; }).heightMm(), 0);
    EXPECT_EQ(spec([](auto& f) { f.perRow = 12; }).perRow(), 8);
    // For the QR code 44 goes to the nearest quarter, 0, and a turn of 0 is then dropped. Dropping
    // before rounding would leave a useless entry in the map.
    EXPECT_EQ(spec([](auto& f) { f.angles = {{E::qr, 44}}; }).angles().size(), 0u);
    // Three characters outside the Basic Multilingual Plane count as three.
    const QString emoji = QStringLiteral("\U0001F600\U0001F601\U0001F602\U0001F603");
    // Each of these characters takes two UTF-16 units in a QString, so three characters are
    // left(6). Cutting by units instead would split a pair.
    EXPECT_EQ(spec([&](auto& f) { f.serialPrefix = emoji; }).serialPrefix(), emoji.left(6));
}

// copyWith keeps the frame the spec was built with, even when the change sets another. The other
// changed fields go through the same limits as at construction, so qrDots 5 comes out as 60.
TEST(PosSlipSpecTest, CopiesKeepTheFrameAndClampAgain) {
    const PosSlipSpec boxed = spec([](auto& f) { f.frame = PosSlipFrame::box; });
    const PosSlipSpec copy = boxed.copyWith([](auto& f) {
        f.frame = PosSlipFrame::none;
        f.qrDots = 5;
    });
    EXPECT_EQ(copy.frame(), PosSlipFrame::box);
    EXPECT_EQ(copy.qrDots(), 60);
}

TEST(PosSlipSpecTest, EqualityAndHashIgnoreMapOrder) {
    const PosSlipSpec a = spec([](auto& f) {
        f.gaps = {{E::plan, 1}, {E::code, 2}};
        f.planProfile = QString();
    });
    // The same gaps go in here in the opposite order. Equal specs must also hash alike, or a QHash
    // lookup keyed by a spec would miss.
    const PosSlipSpec b = spec([](auto& f) {
        f.gaps[E::code] = 2;
        f.gaps[E::plan] = 1;
        f.planProfile = QString();
    });
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, spec([](auto& f) { f.gaps = {{E::plan, 1}, {E::code, 2}}; })); // planProfile none vs ""
    EXPECT_NE(a, a.copyWith([](auto& f) { f.slipBox.spaceMm = 2; }));
    // The constructor completes {code} to serial, code, shopName and so on, which still differs
    // from the default order, where code comes fifth.
    EXPECT_NE(a, a.copyWith([](auto& f) { f.order = {E::code}; }));
}

TEST(PosSlipSpecTest, FormatsDecideWhatPrints) {
    // The font and paper in the classic and compact rows differ from what prints, which shows that
    // those formats ignore them and stay 384 dots wide. For custom slips mm80 gives 576 dots: 576
    // / 48 = 12 and 576 / 64 = 9.
    const struct {
        PosSlipFormat format;
        PosSlipFont font;
        PosPaper paper;
        int columns;
        double cell;
    } cases[] = {
        {PosSlipFormat::classic, PosSlipFont::narrow, PosPaper::mm80, 32, 12.0},
        {PosSlipFormat::compact, PosSlipFont::standard, PosPaper::mm80, 42, 384.0 / 42},
        {PosSlipFormat::custom, PosSlipFont::standard, PosPaper::mm58, 32, 12.0},
        {PosSlipFormat::custom, PosSlipFont::narrow, PosPaper::mm58, 42, 384.0 / 42},
        {PosSlipFormat::custom, PosSlipFont::standard, PosPaper::mm80, 48, 12.0},
        {PosSlipFormat::custom, PosSlipFont::narrow, PosPaper::mm80, 64, 9.0},
    };
    for (const auto& c : cases) {
        const PosSlipSpec s = spec([&](auto& f) {
            f.format = c.format;
            f.font = c.font;
            f.paper = c.paper;
            // The frame and serial are asked for in every case, so the checks below can show that
            // classic and compact leave them out.
            f.frame = PosSlipFrame::box;
            f.showSerial = true;
        });
        EXPECT_EQ(s.columns(), c.columns) << nameOf(c.format).toStdString();
        EXPECT_DOUBLE_EQ(s.cellDots(), c.cell);
        const bool custom = c.format == PosSlipFormat::custom;
        EXPECT_EQ(s.printedPaper(), custom ? c.paper : PosPaper::mm58);
        EXPECT_EQ(s.printedFrame(), custom ? PosSlipFrame::box : PosSlipFrame::none);
        EXPECT_EQ(s.printedShowsSerial(), custom);
        // The sides of the box take one column each, so the custom slip with 48 columns has 46
        // left for text.
        EXPECT_EQ(s.textCapacity(1), c.columns - (custom ? 2 : 0));
    }
    const PosSlipSpec s;
    // A larger text size divides the columns and rounds down, so size 3 gives 32 / 3 = 10. Size 9
    // counts as 4 and gives 8.
    EXPECT_EQ((QList<int>{s.columnsAt(1), s.columnsAt(2), s.columnsAt(3), s.columnsAt(4), s.columnsAt(9)}),
              (QList<int>{32, 16, 10, 8, 8}));
}

TEST(PosSlipSpecTest, ElementQueries) {
    const PosSlipSpec s = spec([](auto& f) {
        f.showDescription = true;
        // A description of nothing but spaces does not print, even with showDescription on.
        f.description = QStringLiteral("   ");
        f.showDate = true;
        f.order = {E::date, E::code};
        f.bolds = {{E::code, false}};
        f.shopNameOverride = QStringLiteral("  Net  ");
        f.font = PosSlipFont::narrow;
        f.sizeDots = {{E::plan, 12}};
    });
    EXPECT_FALSE(s.prints(E::description));
    EXPECT_EQ(s.order(), (QList<E>{E::serial, E::date, E::code, E::shopName, E::qr, E::plan, E::description}));
    EXPECT_EQ(s.drawn(), (QList<E>{E::date, E::code, E::shopName, E::plan}));
    // Neighbours are looked up among the drawn elements, not in order(). The serial stands before
    // the date in the order but is not shown, so the date has nothing before it.
    EXPECT_EQ(s.printedBefore(E::code), E::date);
    EXPECT_EQ(s.printedBefore(E::date), std::nullopt);
    EXPECT_EQ(s.printedAfter(E::code), E::shopName);
    EXPECT_EQ(s.printedBefore(E::qr), std::nullopt); // qr does not print
    EXPECT_FALSE(s.boldFor(E::code));
    EXPECT_TRUE(s.boldFor(E::shopName));
    EXPECT_EQ(s.alignOf(E::serial), PosSlipAlign::right);
    EXPECT_EQ(s.alignOf(E::plan), PosSlipAlign::center);
    // An override is trimmed and replaces the given name. Without one, the given name comes back
    // with its spaces untouched.
    EXPECT_EQ(s.shopNameFor(QStringLiteral(" Cafe ")), QStringLiteral("Net"));
    EXPECT_EQ(PosSlipSpec().shopNameFor(QStringLiteral(" Cafe ")), QStringLiteral(" Cafe "));
    // The QR size comes from qrDots. The code has no entry in sizeDots, so its default size 2
    // gives 2 x 24 = 48 dots.
    EXPECT_EQ(s.sizeDotsOf(E::qr), 120);
    EXPECT_EQ(s.sizeDotsOf(E::code), 48);
    // The narrow font scales text by 17 / 24 in a picture, so the code's 48 dots become 34. The QR
    // code has no font and keeps its 120.
    EXPECT_EQ(s.pictureSizeDotsOf(E::shopName), 17); // 24 x 17 / 24
    EXPECT_EQ(s.pictureSizeDotsOf(E::plan), 12);     // floor of 12, not 9
    EXPECT_EQ(s.pictureSizeDotsOf(E::code), 34);
    EXPECT_EQ(s.pictureSizeDotsOf(E::qr), 120);
    // A size is held to 1..4 and multiplied by 24, so 0 gives 24 and 5 gives 96.
    EXPECT_EQ((QList<int>{PosSlipSpec::dotsOfSize(0), PosSlipSpec::dotsOfSize(3), PosSlipSpec::dotsOfSize(5)}),
              (QList<int>{24, 72, 96}));
}

TEST(PosSlipSpecTest, CompleteOrderAndStoredNames) {
    // A missing serial goes to the front, and other missing elements follow the given ones in
    // default order. A serial that is listed stays where it was put, and a repeated element counts
    // once.
    EXPECT_EQ(PosSlipSpec::completeOrder({E::shopName, E::code}),
              (QList<E>{E::serial, E::shopName, E::code, E::qr, E::plan, E::description, E::date}));
    EXPECT_EQ(PosSlipSpec::completeOrder({E::code, E::serial, E::code}),
              (QList<E>{E::code, E::serial, E::shopName, E::qr, E::plan, E::description, E::date}));
    EXPECT_EQ(PosSlipSpec::completeOrder({}), PosSlipSpec::defaultOrder());
    // Names are trimmed, and unknown or empty ones are skipped. The remaining date and code are
    // then completed in the same way as above.
    EXPECT_EQ(PosSlipSpec::orderFromNames(QStringLiteral(" date , bogus,code,,Code")),
              (QList<E>{E::serial, E::date, E::code, E::shopName, E::qr, E::plan, E::description}));
    EXPECT_EQ(PosSlipSpec::orderFromNames(QString()), PosSlipSpec::defaultOrder());

    // The name parsers trim spaces but match case, so "MM80" is unknown and falls back to mm58.
    // Their fallbacks are the same values a default spec has.
    EXPECT_EQ(posPaperFromName(QStringLiteral(" mm80 ")), PosPaper::mm80);
    EXPECT_EQ(posPaperFromName(QStringLiteral("MM80")), PosPaper::mm58);
    EXPECT_EQ(posSeparatorStyleFromName(QString()), PosSeparatorStyle::dashes);
    EXPECT_EQ(posSeparatorStyleFromName(QStringLiteral("spacedDots")), PosSeparatorStyle::spacedDots);
    EXPECT_EQ(posSlipFormatFromName(QStringLiteral("compact")), PosSlipFormat::compact);
    EXPECT_EQ(posSlipFormatFromName(QStringLiteral("x")), PosSlipFormat::custom);
    EXPECT_EQ(posSlipAlignFromName(QStringLiteral("Left")), PosSlipAlign::center);
    EXPECT_EQ(posSlipFrameFromName(QStringLiteral(" box")), PosSlipFrame::box);

    const struct {
        const char* stored;
        // A stored offset must be exactly two whole numbers, otherwise it reads as {0, 0}. The
        // limits apply here too, so 5000 becomes 1200.
        PosOffset offset;
    } offsets[] = {{"12, -4", {12, -4}}, {"12", {}}, {"a,b", {}}, {"1,2,3", {}}, {"5000, 1", {1200, 1}}, {"", {}}};
    for (const auto& o : offsets) EXPECT_EQ(PosOffset::fromStored(QString::fromUtf8(o.stored)), o.offset) << o.stored;
}

TEST(PosSlipSpecTest, PrintsAsPicture) {
    const struct {
        const char* what;
        std::function<void(PosSlipSpec::Fields&)> change;
        bool picture;
    } cases[] = {
        {"default", [](auto&) {}, false},
        {"qr at 100 shown",
         [](auto& f) {
             // Text mode has whole QR module sizes, one per 30 dots (60 gives 2, 240 gives 8). A
             // size of 100 falls between two of them and needs a picture, while 150 does not.
             f.showQr = true;
             f.qrDots = 100;
         },
         true},
        {"qr at 100 hidden", [](auto& f) { f.qrDots = 100; }, false},
        {"qr at 150 shown",
         [](auto& f) {
             f.showQr = true;
             f.qrDots = 150;
         },
         false},
        {"plan at 72 dots",
         [](auto& f) {
             // Text mode can print multiples of 24 dots up to size 4. So 72 is size 3 and stays
             // text, but 120 would be size 5 and 30 is no multiple, and both need a picture.
             f.sizeDots = {{E::plan, 72}};
         },
         false},
        {"plan at 120 dots",
         [](auto& f) {
             f.sizeDots = {{E::plan, 120}};
         },
         true},
        {"plan at 30 dots",
         [](auto& f) {
             f.sizeDots = {{E::plan, 30}};
         },
         true},
        {"hidden date at 30 dots",
         [](auto& f) {
             // An odd size on an element that is not drawn does not force a picture.
             f.sizeDots = {{E::date, 30}};
         },
         false},
        {"turned plan",
         [](auto& f) {
             f.angles = {{E::plan, 90}};
         },
         true},
        {"moved code",
         [](auto& f) {
             f.offsets = {{E::code, {0, 3}}};
         },
         true},
        {"boxed plan",
         [](auto& f) {
             f.boxes = {{E::plan, PosBox{.left = PosLineStyle::thin}}};
         },
         true},
        {"slip box", [](auto& f) { f.slipBox.top = PosLineStyle::dotted; }, true},
        {"fixed height", [](auto& f) { f.heightMm = 40; }, true},
        {"two per row", [](auto& f) { f.perRow = 2; }, true},
        {"two per row, classic",
         [](auto& f) {
             // The classic format ignores perRow, so the same setting that makes a custom slip a
             // picture leaves this one as text.
             f.perRow = 2;
             f.format = PosSlipFormat::classic;
         },
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(spec(c.change).printsAsPicture(), c.picture) << c.what;

    // A slip printed as a picture takes the profile, and a missing one becomes a set but empty
    // name. A text slip keeps nullopt, so its spec does not vary with the profile.
    const PosSlipSpec pic = spec([](auto& f) { f.perRow = 2; });
    EXPECT_EQ(pic.forPlanProfile(QStringLiteral("Day_1")).planProfile(), QStringLiteral("Day_1"));
    EXPECT_EQ(pic.forPlanProfile(std::nullopt).planProfile(), QString());
    EXPECT_EQ(PosSlipSpec().forPlanProfile(QStringLiteral("Day_1")).planProfile(), std::nullopt);
}

TEST(PosSlipSpecTest, Angles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PosAngle::normalize(-90), 270);
    // The value is rounded before it wraps: 359.5 becomes 360 and then 0, while -0.5 becomes -1
    // and then 359. NaN has no direction and gives 0.
    EXPECT_EQ(PosAngle::normalize(359.5), 0);
    EXPECT_EQ(PosAngle::normalize(-0.5), 359);
    EXPECT_EQ(PosAngle::normalize(nan), 0);
    EXPECT_EQ(PosAngle::nearestQuarter(100), 90);
    // Halfway values go up to the next quarter, so 315 becomes 360, which is 0.
    EXPECT_EQ(PosAngle::nearestQuarter(315), 0);
    EXPECT_EQ(PosAngle::nearestQuarter(-100), 270);
    EXPECT_EQ(PosAngle::nearestQuarter(inf), 0);
    const struct {
        // With snap on, an angle a few degrees from a multiple of 45 moves onto it: 93 to 90 and
        // 47 to 45. 52 is 7 degrees from 45 and stays. Wrapping counts too, so -4 and 362 both
        // reach 0.
        bool snap;
        double x;
        int out;
    } snaps[] = {{true, 93, 90}, {true, 47, 45}, {true, 52, 52}, {false, 93, 93},
                 {true, -4, 0},  {true, 362, 0}, {true, nan, 0}};
    for (const auto& s : snaps) EXPECT_EQ(PosAngle::snapped(s.snap, s.x), s.out) << s.x;
    // Each quarter owns the 90 degrees around it, with the lower edge included: 45..134 is 1,
    // 135..224 is 2, 225..314 is 3, and 315 starts 0 again.
    const std::pair<int, int> quarters[] = {{45, 1},  {44, 0},  {315, 0}, {134, 1}, {135, 2},
                                            {224, 2}, {225, 3}, {314, 3}, {-90, 3}};
    for (const auto& [d, q] : quarters) EXPECT_EQ(PosAngle::quarterIndexOf(d), q) << d;
    EXPECT_TRUE(PosAngle::isQuarter(-180));
    EXPECT_FALSE(PosAngle::isQuarter(45));
}
