/*
 * Checks the value side of a port's limits without a router: the state a limit is in, the parsing
 * and formatting of amounts and spans, the form and input checks, extensions, plan names and
 * display texts. Two helpers build a stamp and wrap it in a complete limit, and the tests vary one
 * part at a time and compare the result with fixed figures. Moments are packed decimal numbers
 * such as 20260310120000, and one before 2026 counts as a router clock that is not set. The tests
 * share constants but no changing state, so they do not depend on their order.
 */
#include "features/lan/model/port_limit.h"
#include "features/lan/model/port_limit_texts.h"
#include "features/lan/model/rent_limit_input.h"
#include "l10n/app_localizations.h"
#include "tests/support/fake_clock.h"

#include <gtest/gtest.h>

namespace qm::port_limit_values_tests {
namespace {

// Binary units: 1 GB is 1024 MB, or 1073741824 bytes. Amounts typed in GB are expected as
// multiples of this figure, not of 1000000000.
constexpr std::int64_t kGb = 1073741824LL;
constexpr std::int64_t kMb = 1048576LL;
// 2026-03-10 12:00:00 written as yyyyMMddHHmmss. The digits are calendar fields, not seconds, so
// adding 1 gives one second later but adding 100 gives 12:01:00.
constexpr std::int64_t kNow = 20260310120000LL;

// Gives each id list one entry, so the limit counts as complete until a test removes or misplaces
// an id. The counted bytes come on top of the used bytes booked in the stamp.
PortLimit limitOf(PortLimitStamp stamp, std::int64_t counted = 0, bool dropOn = false, QString maxLimit = {}) {
    PortLimit l;
    l.interfaceName = QStringLiteral("vlan_rent_ether5");
    l.stamp = stamp;
    l.ruleId = QStringLiteral("*1");
    l.countedBytes = counted;
    l.dropOn = dropOn;
    l.twinIds = {QStringLiteral("*2")};
    l.downIds = {QStringLiteral("*3")};
    l.upIds = {QStringLiteral("*4")};
    l.maxLimit = std::move(maxLimit);
    return l;
}

// A cap of 0 stands for no data limit and an end of 0 for no time limit. The start moment is not
// set, so tests about it fill it in themselves.
PortLimitStamp stamp(std::int64_t lim, std::int64_t used, std::int64_t until = 0, bool held = false) {
    PortLimitStamp s;
    s.limBytes = lim;
    s.usedBytes = used;
    s.untilNum = until;
    s.held = held;
    return s;
}

// Several rows fit more than one state, and the expected value shows which rule comes first. The
// held row is also over its cap (2000 of 1000) and past its end, yet reports held. Usage is booked
// plus counted: 900 + 100 reaches 1000, and reaching the cap is enough. An end makes the clock
// matter: an absent or pre-2026 clock pauses the limit, while a limit without an end stays active.
// The end moment itself already counts as ended.
TEST(PortLimitStates, FirstRuleThatAppliesWins) {
    const struct {
        const char* name;
        PortLimit limit;
        std::optional<std::int64_t> now;
        PortLimitState state;
    } cases[] = {
        {"held wins over used up and ended", limitOf(stamp(1000, 2000, 20260101000000, true)), kNow,
         PortLimitState::held},
        {"900 booked + 100 counted of 1000", limitOf(stamp(1000, 900), 100), kNow, PortLimitState::usedUp},
        {"the same with the drop on", limitOf(stamp(1000, 900), 100, true), kNow, PortLimitState::active},
        {"an end with the clock before 2026", limitOf(stamp(0, 0, 20260401000000)), 20251231235959,
         PortLimitState::paused},
        {"an end and no clock", limitOf(stamp(0, 0, 20260401000000)), std::nullopt, PortLimitState::paused},
        {"no end, clock unset", limitOf(stamp(0, 5)), 20250101000000, PortLimitState::active},
        {"now at the end", limitOf(stamp(0, 0, kNow)), kNow, PortLimitState::timeEnded},
        {"now before the end", limitOf(stamp(0, 0, kNow + 1)), kNow, PortLimitState::active},
    };
    for (const auto& c : cases) EXPECT_EQ(c.limit.stateAt(c.now), c.state) << c.name;
}

// A limit is partial in two ways: a needed id list is empty, or some id is listed as wrong. In the
// second half the lists are all filled, so the wrong id alone must cause it.
TEST(PortLimitStates, PartialWithoutEveryPart) {
    PortLimit l = limitOf(stamp(0, 0));
    EXPECT_FALSE(l.partial());
    l.twinIds.clear();
    EXPECT_TRUE(l.partial());
    l = limitOf(stamp(0, 0));
    l.wrongIds = {QStringLiteral("*3")};
    EXPECT_TRUE(l.partial());
}

// An empty text means 0 bytes, while an unreadable or out-of-range one gives no value, and callers
// rely on that difference. A comma works as the decimal point: 1,5 is 1.5 x 1073741824 =
// 1610612736. The ceiling of 16384 GB is itself allowed, and exponent notation is refused.
TEST(PortLimitParsing, GigabytesAndSpans) {
    const struct {
        const char* text;
        std::optional<std::int64_t> bytes;
    } gb[] = {
        {"1,5", 1610612736LL}, {"16384", 16384 * kGb}, {"16384.1", std::nullopt},
        {"-1", std::nullopt},  {"lots", std::nullopt}, {"", 0},
        {"  2  ", 2 * kGb},    {"1e3", std::nullopt},
    };
    for (const auto& c : gb) EXPECT_EQ(portLimitGbToBytes(QString::fromUtf8(c.text)), c.bytes) << c.text;

    // The three parts are added up before the ceiling is checked: 3650 days are 315360000 seconds
    // and pass, but one more minute fails. Empty parts count as 0 and outer spaces are dropped, so
    // " 2 " hours gives 7200.
    const struct {
        const char* days;
        const char* hours;
        const char* minutes;
        std::optional<std::int64_t> seconds;
    } spans[] = {
        {"3650", "", "", 315360000LL},
        {"3650", "", "1", std::nullopt},
        {"", " 2 ", "", 7200},
        {"", "2h", "", std::nullopt},
        {"", "", "", 0},
        {"-1", "", "", std::nullopt},
    };
    for (const auto& c : spans)
        EXPECT_EQ(portLimitDurationSeconds(QString::fromUtf8(c.days), QString::fromUtf8(c.hours),
                                           QString::fromUtf8(c.minutes)),
                  c.seconds)
            << c.days << "/" << c.hours << "/" << c.minutes;
}

// Time left is cut down, not rounded, and shows at most two units: 90061 seconds are 1 day, 1
// hour, 1 minute and 1 second, but read "1d 1h". The spaced form differs only in the blank between
// figure and unit.
TEST(PortLimitFormatting, LeftEndBytesSpeed) {
    const struct {
        std::int64_t seconds;
        const char* text;
        const char* spaced;
    } left[] = {
        {0, "0m", "0 m"},     {90, "1m", "1 m"},           {3600, "1h", "1 h"},         {5400, "1h 30m", "1 h 30 m"},
        {86400, "1d", "1 d"}, {90061, "1d 1h", "1 d 1 h"}, {90000, "1d 1h", "1 d 1 h"},
    };
    for (const auto& c : left) {
        EXPECT_EQ(formatLimitLeft(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
        EXPECT_EQ(formatLimitLeftSpaced(c.seconds), QString::fromLatin1(c.spaced)) << c.seconds;
    }
    // Sizes divide by 1024 and round to one decimal, dropping a zero decimal: 1500 / 1024 is about
    // 1.46 and shows as 1.5 KB, 153600 / 1024 as 150 KB. TB is the largest unit, so 2 to the 50th
    // stays 1024 TB.
    const struct {
        std::int64_t bytes;
        const char* text;
    } bytes[] = {
        {1023, "1023 B"},   {1024, "1 KB"},        {1500, "1.5 KB"},       {1536, "1.5 KB"},
        {153600, "150 KB"}, {150 * kMb, "150 MB"}, {1LL << 50, "1024 TB"},
    };
    for (const auto& c : bytes) EXPECT_EQ(formatLimitBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    // The seconds are left out, not rounded: 07:30:09 shows as 07:30.
    EXPECT_EQ(formatLimitEnd(20260305073009), QStringLiteral("2026-03-05 07:30"));

    // No speed in either direction gives no text at all, so a caller can leave the part out. With
    // one direction set, the other is printed as unlimited.
    EXPECT_EQ(portLimitSpeedText(RateLimit{}), std::nullopt);
    RateLimit downOnly;
    downOnly.download = SpeedValue{10, SpeedUnit::mbps};
    EXPECT_EQ(portLimitSpeedText(downOnly), QStringLiteral("↓ 10 Mbps  ↑ ∞"));
}

// One form is changed step by step, so each expectation depends on the lines before it. Inserting
// or moving a step changes what the later ones test.
TEST(PortLimitForms, ProblemsAndStamps) {
    PortLimitForm f;
    EXPECT_EQ(f.problem(kNow), PortLimitProblem::nothing);
    f.dataGb = QStringLiteral("x");
    EXPECT_EQ(f.problem(kNow), PortLimitProblem::data);
    f.dataGb = QStringLiteral("5");
    f.timeMode = PortLimitTimeMode::endAt;
    EXPECT_EQ(f.problem(kNow), PortLimitProblem::endAt) << "no end time";
    // The end must lie after now. An end equal to now is refused, and the next step moves it to
    // 12:01:00, which passes.
    f.endTime = portLimitTimeOf(kNow);
    EXPECT_EQ(f.problem(kNow), PortLimitProblem::endAt) << "an end at now";
    f.endTime = portLimitTimeOf(kNow + 100);
    EXPECT_EQ(f.problem(kNow), std::nullopt);
    // The mode decides which time fields are read. The valid end time is still in the form but no
    // longer counts, so the empty span fields are reported.
    f.timeMode = PortLimitTimeMode::duration;
    EXPECT_EQ(f.problem(kNow), PortLimitProblem::noDuration);
    f.spanHours = QStringLiteral("2h");
    EXPECT_EQ(f.problem(kNow), PortLimitProblem::duration);
    f.spanHours = QStringLiteral("2");
    // Two hours after 12:00 give an end of 14:00, and the passed 77 becomes the used bytes. The
    // start stays 0 because it is filled in separately by portLimitWithFrom.
    const PortLimitStamp s = f.stamp(kNow, 77);
    EXPECT_EQ(s.limBytes, 5 * kGb);
    EXPECT_EQ(s.usedBytes, 77);
    EXPECT_EQ(s.untilNum, 20260310140000LL);
    EXPECT_EQ(s.fromNum, 0);
}

// The start moment belongs to the end it was set with. It survives when the end is unchanged or
// when keeping is requested, and becomes now when the end moves without that request.
TEST(PortLimitForms, FromIsKeptOnlyWhereItShould) {
    PortLimitStamp old = stamp(0, 0, 20260401000000);
    old.fromNum = 20260301000000;
    PortLimitStamp next = old;
    EXPECT_EQ(portLimitWithFrom(next, old, kNow, false).fromNum, old.fromNum) << "the end did not move";
    next.untilNum = 20260501000000;
    EXPECT_EQ(portLimitWithFrom(next, old, kNow, false).fromNum, kNow) << "a new end starts now";
    EXPECT_EQ(portLimitWithFrom(next, old, kNow, true).fromNum, old.fromNum) << "keeping was asked";
    // Without an end there is no period, so the start is 0 even though keeping was asked for.
    next.untilNum = 0;
    EXPECT_EQ(portLimitWithFrom(next, old, kNow, true).fromNum, 0);
}

// The stamp books 11 GB and the counter adds 1 GB, so 12 GB are used against a cap of 10. Adding 5
// GB must give 17, not 15, or the buyer would get only 3 usable GB. With no days added, the
// missing end stays missing.
TEST(PortLimitExtensions, AddsFromWhatWasReallyUsed) {
    const PortLimit twelveOfTen = limitOf(stamp(10 * kGb, 11 * kGb), kGb);
    const PortLimitExtension fiveGb{QStringLiteral("5"), QString(), QString()};
    EXPECT_EQ(fiveGb.apply(twelveOfTen, kNow).limBytes, 17 * kGb);
    EXPECT_EQ(fiveGb.apply(twelveOfTen, kNow).untilNum, 0);

    // The limit ended on March 1 and now is March 10, 12:00. A day added to the old end would
    // already be over, so the new end is March 11, 12:00.
    const PortLimit ended = limitOf(stamp(0, 0, 20260301000000));
    const PortLimitExtension oneDay{QString(), QStringLiteral("1"), QString()};
    EXPECT_EQ(oneDay.apply(ended, kNow).untilNum, 20260311120000LL) << "from now, not from the old end";

    // Zeros are valid figures but add nothing: the problem is reported, and applying the extension
    // anyway returns the stamp unchanged.
    const PortLimitExtension nothing{QStringLiteral("0"), QStringLiteral("0"), QString()};
    EXPECT_EQ(nothing.problem(), PortLimitProblem::nothing);
    EXPECT_EQ(nothing.apply(twelveOfTen, kNow), twelveOfTen.stamp);
    EXPECT_EQ((PortLimitExtension{QStringLiteral("x"), {}, {}}).problem(), PortLimitProblem::data);
    // Span parts must be whole numbers, so 1.5 days is refused although GB amounts accept a
    // decimal.
    EXPECT_EQ((PortLimitExtension{{}, QStringLiteral("1.5"), {}}).problem(), PortLimitProblem::duration);
}

// The packed numbers have to be turned into real times before subtracting. From 00:00:00 to
// 00:01:00 is 60 seconds, whereas the raw numbers differ by 100.
TEST(PortLimitLeft, SecondsLeftNeedsASetClock) {
    const PortLimit l = limitOf(stamp(0, 0, 20260101000100));
    EXPECT_EQ(l.secondsLeft(20251231235959), std::nullopt);
    EXPECT_EQ(l.secondsLeft(20260101000000), 60);
    EXPECT_EQ(l.secondsLeft(20260102000000), 0) << "never negative";
}

// A router time is taken when it is plausible. One before 2026 is passed over for the local clock,
// converted to the same packed form.
TEST(PortLimitNow, RouterTimeOrTheLocalClock) {
    FakeClock clock(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
    EXPECT_EQ(portLimitNow(kNow, clock), kNow);
    EXPECT_EQ(portLimitNow(20250101000000, clock), portLimitNumberOf(clock.now().toLocalTime()));
}

// The input is filled back from a stored limit, and the unit follows the size: 500 MB stays in MB,
// while 1 GB and 1.5 GB are shown in GB.
TEST(RentLimitInputs, OfALimit) {
    const RentLimitInput mb = RentLimitInput::of(limitOf(stamp(500 * kMb, 0)));
    EXPECT_TRUE(mb.data);
    EXPECT_TRUE(mb.dataInMb);
    EXPECT_EQ(mb.dataAmount, QStringLiteral("500"));
    EXPECT_EQ(RentLimitInput::of(limitOf(stamp(kGb, 0))).dataAmount, QStringLiteral("1"));
    EXPECT_FALSE(RentLimitInput::of(limitOf(stamp(kGb, 0))).dataInMb);
    EXPECT_EQ(RentLimitInput::of(limitOf(stamp(kGb + kGb / 2, 0))).dataAmount, QStringLiteral("1.5"));

    // A stored end opens in end-at mode with the span fields empty. Without an end, time is off
    // and the mode falls back to duration.
    const RentLimitInput ends = RentLimitInput::of(limitOf(stamp(0, 0, 20260401083000)));
    EXPECT_TRUE(ends.time);
    EXPECT_EQ(ends.timeMode, PortLimitTimeMode::endAt);
    EXPECT_EQ(ends.endAt, portLimitTimeOf(20260401083000));
    EXPECT_TRUE(ends.days.isEmpty());
    const RentLimitInput open = RentLimitInput::of(limitOf(stamp(0, 0)));
    EXPECT_FALSE(open.time);
    EXPECT_EQ(open.timeMode, PortLimitTimeMode::duration);

    // RouterOS writes a max-limit as upload/download, so "5M/20M" means 5 up and 20 down. Swapping
    // the halves would give the buyer the reverse speeds.
    const RentLimitInput fast = RentLimitInput::of(limitOf(stamp(0, 0), 0, false, QStringLiteral("5M/20M")));
    EXPECT_TRUE(fast.speed);
    EXPECT_EQ(fast.downMbps, QStringLiteral("20"));
    EXPECT_EQ(fast.upMbps, QStringLiteral("5"));
    EXPECT_EQ(RentLimitInput::of(std::nullopt), RentLimitInput::empty());
}

TEST(RentLimitInputs, PickersAndProblems) {
    const RentLimitInput base;
    // The picker's month counts as 30 days, so 1 month and 2 days become 32 days. A span of all
    // zeros turns the time limit off again.
    const RentLimitInput span = base.withSpan(DurationSpan{1, 2, 0, 0});
    EXPECT_TRUE(span.time);
    EXPECT_EQ(span.days, QStringLiteral("32"));
    EXPECT_FALSE(span.withSpan(DurationSpan{}).time);

    // The picked amount is in MB. 2048 is a whole number of GB and becomes 2 GB, 1000 is not and
    // stays in MB, and 0 switches the data limit off and clears its text.
    EXPECT_EQ(base.withDataLimit(DataLimit{2048}).dataAmount, QStringLiteral("2"));
    EXPECT_FALSE(base.withDataLimit(DataLimit{2048}).dataInMb);
    EXPECT_EQ(base.withDataLimit(DataLimit{1000}).dataAmount, QStringLiteral("1000"));
    EXPECT_TRUE(base.withDataLimit(DataLimit{1000}).dataInMb);
    EXPECT_FALSE(base.withDataLimit(DataLimit{0}).data);
    EXPECT_TRUE(base.withDataLimit(DataLimit{0}).dataAmount.isEmpty());

    // The form knows only GB, so 1536 MB is passed on as 1.5. An unreadable amount is passed on as
    // a text that also fails to parse, since an empty one would be read as no limit.
    RentLimitInput mb;
    mb.data = true;
    mb.dataInMb = true;
    mb.dataAmount = QStringLiteral("1536");
    EXPECT_EQ(mb.toForm().dataGb, QStringLiteral("1.5"));
    mb.dataAmount = QStringLiteral("lots");
    EXPECT_EQ(mb.toForm().dataGb, QStringLiteral("x"));
    EXPECT_EQ(mb.problem(kNow), PortLimitProblem::data);

    // A switched-on speed limit needs at least one direction above zero. "0" parses but sets no
    // direction, and the comma in "2,5" is read as a decimal point.
    RentLimitInput speed;
    speed.speed = true;
    EXPECT_EQ(speed.problem(kNow), PortLimitProblem::speed) << "both texts empty, nothing picked";
    speed.downMbps = QStringLiteral("0");
    EXPECT_EQ(speed.problem(kNow), PortLimitProblem::speed) << "0 is not bad, but no direction";
    speed.upMbps = QStringLiteral("2,5");
    EXPECT_EQ(speed.problem(kNow), std::nullopt);
    // Unlike an empty PortLimitForm, an empty rent input has no problem, because a port may be
    // rented without a limit.
    EXPECT_EQ(RentLimitInput::empty().problem(kNow), std::nullopt);
}

// The figures after the name include the data in MB, the days, the hours and, last, the price: 5
// GB become 5120. An underscore ends the port's name, so one inside the name is turned into a
// hyphen. Time goes to the nearest hour, so 10 minutes give 0 and 45 give 1, and an end already
// past gives 0.
TEST(RentSalePlanNames, RentAndRenew) {
    RentLimitInput in;
    in.data = true;
    in.dataAmount = QStringLiteral("5");
    in.time = true;
    in.days = QStringLiteral("2");
    EXPECT_EQ(rentPlanName(in, kNow, QStringLiteral("ether3"), 3000),
              QStringLiteral("Rent ether3_5120:1:0:2:0:0:3000"));
    RentLimitInput minutes;
    minutes.time = true;
    minutes.minutes = QStringLiteral("10");
    EXPECT_EQ(rentPlanName(minutes, kNow, QStringLiteral("ether_3"), 0), QStringLiteral("Rent ether-3_0:1:0:0:0:0:0"));
    minutes.minutes = QStringLiteral("45");
    EXPECT_EQ(rentPlanName(minutes, kNow, QStringLiteral("e"), 0), QStringLiteral("Rent e_0:1:0:0:1:0:0"));
    RentLimitInput past;
    past.time = true;
    past.timeMode = PortLimitTimeMode::endAt;
    past.endAt = portLimitTimeOf(20260301000000);
    EXPECT_EQ(rentPlanName(past, kNow, QStringLiteral("e"), 0), QStringLiteral("Rent e_0:1:0:0:0:0:0"));

    // 2592000 seconds are 30 days of 86400.
    EXPECT_EQ(renewPlanName(2592000, 5 * kGb, QStringLiteral("ether_5"), 5000),
              QStringLiteral("Rent ether-5_5120:1:0:30:0:0:5000"));
    // The halfway point is 5400 seconds, an hour and a half: one second less rounds down to 1
    // hour, and the exact half rounds up to 2.
    EXPECT_EQ(renewPlanName(5399, 0, QStringLiteral("e"), 0), QStringLiteral("Rent e_0:1:0:0:1:0:0"));
    EXPECT_EQ(renewPlanName(5400, 0, QStringLiteral("e"), 0), QStringLiteral("Rent e_0:1:0:0:2:0:0"));
    // A port named with a "%": the fields after it keep their own figures.
    EXPECT_EQ(rentPlanName(in, kNow, QStringLiteral("lan%1"), 3000), QStringLiteral("Rent lan%1_5120:1:0:2:0:0:3000"));
    EXPECT_EQ(renewPlanName(2592000, 5 * kGb, QStringLiteral("p%2x"), 5000),
              QStringLiteral("Rent p%2x_5120:1:0:30:0:0:5000"));
    EXPECT_EQ(rentSaleCode(QStringLiteral("ether5")), QStringLiteral("rent-ether5"));
    // Outer spaces are dropped. An empty or negative price gives no value, which must stay
    // distinct from 0, because 0 is a real price.
    EXPECT_EQ(rentPriceOf(QStringLiteral(" 3000 ")), 3000);
    EXPECT_EQ(rentPriceOf(QStringLiteral("-5")), std::nullopt);
    EXPECT_EQ(rentPriceOf(QString()), std::nullopt);
}

TEST(PortLimitTexts, CardLinesAndSummaries) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    const PortLimit plain = limitOf(stamp(0, 1500));
    EXPECT_EQ(portLimitCardLine(en, plain, kNow), QStringLiteral("1.5 KB · Active"));
    EXPECT_EQ(portLimitSummary(en, plain, kNow), QStringLiteral("1.5 KB · Active"));

    // The same ended limit reads differently by clock: with a pre-2026 router time it is paused
    // instead of ended, but the end date is still shown.
    const PortLimit ended = limitOf(stamp(0, 0, 20260301083000));
    EXPECT_EQ(portLimitCardLine(en, ended, kNow), QStringLiteral("0 B · Ends 2026-03-01 08:30 · Time ended"));
    EXPECT_EQ(portLimitCardLine(en, ended, 20250101000000),
              QStringLiteral("0 B · Ends 2026-03-01 08:30 · Paused (clock not set)"));

    // From March 10, 12:00 to March 12, 15:00 is 2 days and 3 hours. The card uses the spaced form
    // and leaves the speed out, while the summary uses the short form and includes it. An upload
    // of 0 in "0/10M" means unlimited.
    const PortLimit running = limitOf(stamp(5 * kGb, kGb, 20260312150000), 0, false, QStringLiteral("0/10M"));
    EXPECT_EQ(portLimitCardLine(en, running, kNow), QStringLiteral("1 GB of 5 GB · 2 d 3 h left · Active"));
    EXPECT_EQ(portLimitSummary(en, running, kNow),
              QStringLiteral("1 GB / 5 GB · 2d 3h left · ↓ 10 Mbps  ↑ ∞ · Active"));

    const PortLimit heldUp = limitOf(stamp(1000, 2000, 0, true));
    EXPECT_EQ(portLimitStateLabel(en, heldUp.stateAt(kNow)), QStringLiteral("Blocked by you"));
    EXPECT_EQ(rentedStatusLabel(en, RentedPortStatus::timeOver), QStringLiteral("Blocked: time over"));
    EXPECT_EQ(rentedStatusColor(RentedPortStatus::needsRepair), 0xFFEF6C00);
    EXPECT_EQ(portLimitPortsLine(en, {QStringLiteral("ether3"), QStringLiteral("ether4")}),
              QStringLiteral("Ports: ether3, ether4"));
    EXPECT_EQ(portLimitProblemText(en), QStringLiteral("invalid"));

    // The amount is grouped by thousands. A failed sale carries its reason and still says the port
    // is rented, and a missing sale gives no text.
    EXPECT_EQ(rentSaleText(en, ExtensionSale::recorded(), 5000), QStringLiteral("Sale recorded: 5,000 Ks"));
    EXPECT_EQ(rentSaleText(en, ExtensionSale::trackingOff(), 5000),
              QStringLiteral("Sale tracking is off — not recorded"));
    EXPECT_EQ(rentSaleText(en, ExtensionSale::failed(QStringLiteral("no VPS")), 1),
              QStringLiteral("The port is rented; the sale was not recorded: no VPS"));
    EXPECT_EQ(rentSaleText(en, std::nullopt, 1), std::nullopt);

    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    // Checks just the beginning of the line, so the test fixes the order of the amounts and leaves
    // the rest of the translation free to change.
    const QString myLine = portLimitCardLine(my, running, kNow);
    EXPECT_TRUE(myLine.startsWith(QStringLiteral("5 GB"))) << "the Myanmar form names the cap first";
    EXPECT_NE(portLimitTimeText(my, ended, kNow), portLimitTimeText(en, ended, kNow));
}

// Failures take the place of the written count in the text. An overall error comes before the
// single failures when the problem is asked for.
TEST(PortLimitResults, InstallResultText) {
    PortLimitInstallResult r;
    r.written = 3;
    EXPECT_EQ(r.toString(), QStringLiteral("PortLimitInstallResult(3 written)"));
    r.failures = {QStringLiteral("/a: x"), QStringLiteral("/b: y")};
    EXPECT_EQ(r.toString(), QStringLiteral("PortLimitInstallResult(/a: x; /b: y)"));
    r.error = QStringLiteral("Could not read the port limits: gone");
    EXPECT_EQ(r.problem(), r.error);
}

} // namespace
} // namespace qm::port_limit_values_tests
