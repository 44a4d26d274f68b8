#include "core/utils/plan_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plan_limits_test {

using namespace qm;

TEST(PlanLimitsSpeed, ofBitsPicksTheLargestCleanUnit) {
    struct Case {
        qint64 bits;
        bool bytes;
        QString label;
    };
    const Case cases[] = {
        {10'000'000, false, "10 Mbps"},   {1'500'000, false, "1.5 Mbps"}, {12'000'000, true, "1.5 MBps"},
        {1'000'000, true, "1 Mbps"},      {0, false, "0 kbps"},           {1'234'567, false, "1234.57 kbps"},
        {2'000'000'000, false, "2 Gbps"}, {999, false, "1 kbps"},         {80'000'000, true, "10 MBps"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeedValue::ofBits(c.bits, c.bytes).label(), c.label) << c.bits;
}

TEST(PlanLimitsSpeed, formatAmountKeepsAtMostTwoDecimals) {
    EXPECT_EQ(formatAmount(2.0), "2");
    EXPECT_EQ(formatAmount(2.50), "2.5");
    EXPECT_EQ(formatAmount(0.004), "0");
    EXPECT_EQ(formatAmount(1234.567), "1234.57");
    EXPECT_EQ(formatAmount(std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(formatAmount(std::nan("")), "0");
}

TEST(PlanLimitsSpeed, routerRateUsesTheLargestExactLetter) {
    EXPECT_EQ(RateLimit::routerRate(1'500'000), "1500k");
    EXPECT_EQ(RateLimit::routerRate(999), "999");
    EXPECT_EQ(RateLimit::routerRate(0), "0");
    EXPECT_EQ(RateLimit::routerRate(10'000'000), "10M");
    EXPECT_EQ(RateLimit::routerRate(3'000'000'000), "3G");
}

TEST(PlanLimitsRate, textsRoundTripThroughParseAndEncode) {
    const char* texts[] = {"2M/10M", "2M/10M 4M/20M 1M/5M 8/8 8", "0/12M", "1500k/8M", "64k/128k", "3G/1G"};
    for (const char* t : texts) EXPECT_EQ(RateLimit::parse(QString::fromLatin1(t)).encode(), t) << t;
    // With the unit mask, MBps survives the round trip through the plan name.
    const RateLimit mbps = RateLimit::parse(QStringLiteral("0/12M"), 1);
    ASSERT_TRUE(mbps.download);
    EXPECT_EQ(mbps.download->label(), "1.5 MBps");
    EXPECT_EQ(mbps.speedUnits(), 1);
    EXPECT_EQ(mbps.encode(), "0/12M");
}

TEST(PlanLimitsRate, parseReadsEachSideAndKeepsTheRest) {
    const RateLimit one = RateLimit::parse(QStringLiteral("10M"));
    ASSERT_TRUE(one.upload && one.download);
    EXPECT_EQ(one.upload->label(), "10 Mbps");
    EXPECT_EQ(one.download->label(), "10 Mbps");
    EXPECT_EQ(one.encode(), "10M/10M");

    const RateLimit burst = RateLimit::parse(QStringLiteral("2M/10M 4M/20M 1M/5M 8/8 8"));
    EXPECT_EQ(burst.rest, "4M/20M 1M/5M 8/8 8");
    EXPECT_EQ(burst.upload->label(), "2 Mbps");
    EXPECT_EQ(burst.download->label(), "10 Mbps");

    const RateLimit bad = RateLimit::parse(QStringLiteral("abc/5M"));
    EXPECT_FALSE(bad.upload);
    ASSERT_TRUE(bad.download);
    EXPECT_EQ(bad.download->label(), "5 Mbps");
    EXPECT_EQ(bad.encode(), "0/5M");

    const RateLimit masked = RateLimit::parse(QStringLiteral("1500k/8M"), 1);
    EXPECT_EQ(masked.upload->label(), "1.5 Mbps");
    EXPECT_EQ(masked.download->label(), "1 MBps");
    EXPECT_EQ(masked.speedUnits(), 1);

    for (const auto& empty : {std::optional<QString>(), std::optional<QString>(QStringLiteral("   "))}) {
        const RateLimit none = RateLimit::parse(empty);
        EXPECT_EQ(none, RateLimit{});
        EXPECT_EQ(none.encode(), "");
        EXPECT_EQ(none.summary("Unlimited speed", "Unlimited"), "Unlimited speed");
    }
}

TEST(PlanLimitsRate, summaryShowsUnsetAndZeroSidesAsUnset) {
    RateLimit r;
    r.download = SpeedValue{5, SpeedUnit::mbps};
    EXPECT_EQ(r.summary("none", "Unlimited"), QStringLiteral("↓ 5 Mbps  ↑ Unlimited"));
    r.upload = SpeedValue{0, SpeedUnit::mbps};
    EXPECT_EQ(r.summary("none", "Unlimited"), QStringLiteral("↓ 5 Mbps  ↑ Unlimited"));
    EXPECT_EQ(r.encode(), "0/5M");
}

TEST(PlanLimitsData, labelsUseGbOnlyWhenTheAmountReadsCleanly) {
    struct Case {
        qint64 mb;
        QString label;
    };
    const Case cases[] = {{256, "256 MB"},   {1024, "1 GB"}, {1280, "1.25 GB"},
                          {1100, "1100 MB"}, {0, ""},        {1536, "1.5 GB"}};
    for (const Case& c : cases) EXPECT_EQ(DataLimit{c.mb}.label(), c.label) << c.mb;
    EXPECT_EQ(DataLimit::of(DataUnit::gb, 1.5).mb, 1536);
    EXPECT_EQ(DataLimit::of(DataUnit::mb, 500).mb, 500);
}

TEST(PlanLimitsDuration, spansReadAsOneAmountInOneUnit) {
    struct Case {
        DurationSpan span;
        double amount;
        DurationUnit unit;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, DurationUnit::days},     {{2, 0, 0, 0}, 2, DurationUnit::months},
        {{0, 1, 12, 0}, 1.5, DurationUnit::days},  {{0, 1, 1, 0}, 25, DurationUnit::hours},
        {{0, 0, 1, 1}, 61, DurationUnit::minutes}, {{1, 0, 0, 30}, 720.5, DurationUnit::hours},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.span.amount(), c.amount) << c.span.toString().toStdString();
        EXPECT_EQ(c.span.unit(), c.unit) << c.span.toString().toStdString();
    }
    EXPECT_TRUE(DurationSpan{}.isZero());
}

TEST(PlanLimitsDuration, ofSplitsFractionsIntoDaysHoursAndMinutes) {
    EXPECT_EQ(DurationSpan::of(DurationUnit::days, 1.5), (DurationSpan{0, 1, 12, 0}));
    EXPECT_EQ(DurationSpan::of(DurationUnit::months, 2.5), (DurationSpan{0, 75, 0, 0}));
    EXPECT_EQ(DurationSpan::of(DurationUnit::months, 2), (DurationSpan{2, 0, 0, 0}));
    EXPECT_EQ(DurationSpan::of(DurationUnit::hours, 2.25), (DurationSpan{0, 0, 2, 15}));
    EXPECT_TRUE(DurationSpan::of(DurationUnit::hours, 0.0001).isZero());
    EXPECT_TRUE((DurationSpan{1, 0, 0, 30}).sameAs(DurationUnit::hours, 720.5));
    EXPECT_FALSE((DurationSpan{}).sameAs(DurationUnit::days, 0));
    EXPECT_EQ(DurationSpan::fromFields(" 1 ", "x", "", "5"), (DurationSpan{1, 0, 0, 5}));
    EXPECT_EQ(DurationSpan::field(0), "");
    EXPECT_EQ(DurationSpan::field(7), "7");
}

// A span whose seconds do not fit in 64 bits is out of range and reads as
// zero, as a negative one does; one just inside still counts in full.
TEST(PlanLimitsDuration, spansTooLongToHoldAreOutOfRange) {
    struct Case {
        DurationSpan span;
        qint64 seconds;
    };
    const Case cases[] = {
        {{3'558'399'705'576, 0, 0, 0}, 9'223'372'036'852'992'000},
        {{3'558'399'705'576, 20, 0, 0}, 9'223'372'036'854'720'000},
        {{3'558'399'705'577, 0, 0, 0}, 0},
        // Each part fits, their sum does not.
        {{3'558'399'705'576, 21, 0, 0}, 0},
        {{0, 0, 0, 153'722'867'280'912'930}, 9'223'372'036'854'775'800},
        {{0, 0, 0, 153'722'867'280'912'931}, 0},
        // Fourteen digits of days and of hours still fit.
        {{0, 99'999'999'999'999, 99'999'999'999'999, 0}, 8'999'999'999'999'910'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span.toString().toStdString());
        EXPECT_EQ(c.span.seconds(), c.seconds);
        EXPECT_EQ(c.span.isZero(), c.seconds == 0);
    }
    const DurationSpan typed = DurationSpan::fromFields("99999999999999", "", "", "");
    EXPECT_TRUE(typed.isZero());
    EXPECT_EQ(typed.amount(), 0);
    const PlanDuration uptime = PlanDuration::fromForm(false, {}, typed);
    EXPECT_TRUE(uptime.isNone());
    EXPECT_EQ(uptime.uptimeSeconds(), 0);
}

TEST(PlanLimitsDuration, planDurationModes) {
    const PlanDuration zeroUptime = PlanDuration::fromForm(false, {}, {});
    EXPECT_EQ(zeroUptime.mode, DurationMode::uptime);
    EXPECT_TRUE(zeroUptime.isNone());
    EXPECT_EQ(zeroUptime.formMode(), std::nullopt);

    const PlanDuration uptime = PlanDuration::fromForm(false, {0, 7, 0, 0}, {0, 0, 5, 0});
    EXPECT_EQ(uptime.formMode(), false);
    EXPECT_EQ(uptime.uptimeSeconds(), 18'000);
    EXPECT_EQ(uptime.expiry, (DurationSpan{0, 7, 0, 0}));

    const PlanDuration time = PlanDuration::fromForm(true, {}, {0, 1, 0, 0});
    EXPECT_EQ(time.formMode(), true);
    EXPECT_EQ(time.uptimeSeconds(), 0);
    EXPECT_EQ(PlanDuration::fromForm(std::nullopt, {}, {0, 1, 0, 0}).formMode(), std::nullopt);
}

} // namespace plan_limits_test
