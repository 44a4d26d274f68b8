// Shop time, periods, the usage of a period and its live top-up, byte texts.

#include "features/traffic/model/traffic_usage.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::traffic_usage_tests {
namespace {

// Checks the arithmetic behind the usage figures with fixed instants and hand-made buckets,
// without widgets or a backend. Shop days give the keys, periods list those keys, and
// TrafficUsage::of adds up the buckets found under them. A live top-up then adds what the counters
// have gained since the last sample, cut down to the part that belongs to today. The last test
// covers how byte counts become text. Times are given in UTC, so the results do not depend on the
// computer's zone.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// One sample is the default because a bucket with none counts as missing, whatever bytes it holds.
TrafficBucket measured(const QString& key, qint64 rx, qint64 tx, qint64 samples = 1, bool rebooted = false) {
    TrafficBucket b = TrafficBucket::empty(key);
    b.rx = rx;
    b.tx = tx;
    b.samples = samples;
    b.rebooted = rebooted;
    return b;
}

TEST(TrafficShopTime, TheShopDayTurnsAtHalfPastFiveUtc) {
    // Shop time is 6 hours 30 minutes ahead of UTC: 17:29:59 is 23:59:59 on 6 March, and one
    // second later 7 March begins.
    EXPECT_EQ(trafficDayKey(shopNow(utc(2026, 3, 6, 17, 29, 59))), "2026-03-06");
    EXPECT_EQ(trafficDayKey(shopNow(utc(2026, 3, 6, 17, 30, 0))), "2026-03-07");
    // The same instant written as 12:30 at five hours behind UTC.
    const QDateTime local = utc(2026, 3, 6, 17, 30).toTimeZone(QTimeZone(-5 * 3600));
    EXPECT_EQ(trafficDayKey(shopNow(local)), "2026-03-07") << "the computer's zone plays no part";
    // 03:00 UTC is 09:30 in the shop on 7 March, a day that began at 17:30 UTC on the 6th.
    EXPECT_EQ(shopDayStartUtc(shopNow(utc(2026, 3, 7, 3, 0))), utc(2026, 3, 6, 17, 30));
    // The year is padded to four digits, which keeps the order of the keys as text equal to the
    // order of the dates.
    EXPECT_EQ(trafficDayKey(QDate(987, 1, 2)), "0987-01-02");
    EXPECT_EQ(hourRowKey(QStringLiteral("2026-03-07"), 5), "2026-03-07T05");
    // Each of these signs becomes one underscore, so the closing bracket, star and backtick leave
    // three at the end. Different names can therefore end up with the same key.
    EXPECT_EQ(trafficIfaceKey(QStringLiteral("vlan.10/a[1]*`")), "vlan_10_a_1___");

    // Both ends are included, across the turn of the year. Reversed ends give an empty list here,
    // whereas TrafficPeriod::range swaps them.
    EXPECT_EQ(trafficDayKeysBetween(QDate(2025, 12, 30), QDate(2026, 1, 2)),
              (QStringList{"2025-12-30", "2025-12-31", "2026-01-01", "2026-01-02"}));
    EXPECT_TRUE(trafficDayKeysBetween(QDate(2026, 1, 2), QDate(2025, 12, 30)).isEmpty());
}

TEST(TrafficPeriods, KindsAndTheirDays) {
    EXPECT_EQ(TrafficPeriod::month(2024, 2).end(), QDate(2024, 2, 29));
    EXPECT_EQ(TrafficPeriod::month(2025, 12).end(), QDate(2025, 12, 31));
    EXPECT_EQ(TrafficPeriod::year(2025).dayKeys().size(), 365);
    const QDate a(2026, 3, 1), b(2026, 3, 5);
    EXPECT_EQ(TrafficPeriod::range(b, a), TrafficPeriod::range(a, b));
    EXPECT_EQ(TrafficPeriod::range(b, a).start(), a);
    EXPECT_NE(TrafficPeriod::range(a, a), TrafficPeriod::day(a)) << "the kind counts";
    EXPECT_TRUE(TrafficPeriod::day(a).isSingleDay());
    // The last day belongs to the period up to its end, not just its midnight.
    EXPECT_TRUE(TrafficPeriod::range(a, b).includes(QDateTime(b, QTime(23, 59), QTimeZone::utc())));
    EXPECT_FALSE(TrafficPeriod::range(a, b).includes(b.addDays(1)));
    EXPECT_EQ(TrafficPeriod::range(a, b).text(), "TrafficPeriod.range(2026-03-01..2026-03-05)");
    // Equal periods must hash alike, or a hash keyed by period would miss an entry made with the
    // ends swapped.
    EXPECT_EQ(qHash(TrafficPeriod::range(b, a)), qHash(TrafficPeriod::range(a, b)));
}

TEST(TrafficUsageOf, MissingDaysAndDayCounts) {
    const QStringList keys = {"2026-03-01", "2026-03-02", "2026-03-03"};
    struct Case {
        const char* what;
        TrafficBuckets buckets;
        int missing;
        bool empty;
    };
    TrafficBuckets first;
    first.insert(keys[0], measured(keys[0], 10, 5));
    TrafficBuckets unsampled;
    unsampled.insert(keys[0], measured(keys[0], 10, 5, 0));
    // The second row holds bytes but no samples, and still counts as three missing days and an
    // empty usage.
    const std::vector<Case> cases = {
        {"the first day only", first, 2, false},
        {"the first day without samples", unsampled, 3, true},
        {"nothing", {}, 3, true},
    };
    for (const auto& c : cases) {
        const TrafficUsage u = TrafficUsage::of(keys, c.buckets);
        EXPECT_EQ(u.days.size(), 3) << c.what;
        EXPECT_EQ(u.missing, c.missing) << c.what;
        EXPECT_EQ(u.isEmpty(), c.empty) << c.what;
        EXPECT_EQ(u.measuredDays(), 3 - c.missing) << c.what;
        // Each key gets a day in key order, even without a bucket, so positions in days match
        // those in keys.
        EXPECT_EQ(u.days[1].key, keys[1]) << c.what;
    }
    TrafficBuckets rebooted;
    rebooted.insert(keys[1], measured(keys[1], 1, 2, 1, true));
    // 2^62 + 1 does not fit a double exactly, so a sum taken through floating point would lose the
    // 1 from the day before.
    rebooted.insert(keys[2], measured(keys[2], std::int64_t(1) << 62, std::int64_t(1) << 61));
    const TrafficUsage u = TrafficUsage::of(keys, rebooted);
    // One rebooted day marks the whole period.
    EXPECT_TRUE(u.rebooted);
    EXPECT_EQ(u.rx, (std::int64_t(1) << 62) + 1);
    EXPECT_EQ(u.tx, (std::int64_t(1) << 61) + 2);
    EXPECT_TRUE(TrafficUsage().isEmpty());
}

TEST(TrafficUsageOf, SumsTakeOnlyTheDaysThatPassTheirTests) {
    const auto detailed = [](const QString& key, UsageByType type, UsageByType down, UsageByType up,
                             TrafficBytes plan, TrafficBytes planDown) {
        TrafficBucket b = measured(key, 100, 100);
        b.byType = type;
        b.byTypeDown = down;
        b.byTypeUp = up;
        b.byPlan = plan;
        b.byPlanDown = planDown;
        TrafficBytes iface;
        iface.insert(QStringLiteral("ether2"), 7);
        b.byIface = iface;
        return b;
    };
    TrafficBytes p1, p1d, p2, p2d;
    p1.insert(QStringLiteral("Day"), 80);
    p1.insert(QStringLiteral("Week"), 20);
    p1d.insert(QStringLiteral("Day"), 50);
    p2.insert(QStringLiteral("Month"), 100);
    p2d.insert(QStringLiteral("Month"), 120);
    TrafficBuckets buckets;
    buckets.insert(QStringLiteral("a"), detailed(QStringLiteral("a"), {100, 0, 0, 0}, {60, 0, 0, 0}, {40, 0, 0, 0}, p1, p1d));
    buckets.insert(QStringLiteral("b"), detailed(QStringLiteral("b"), {100, 0, 0, 0}, {70, 0, 0, 0}, {30, 0, 0, 0}, p2, p2d));
    TrafficBucket unsampled = detailed(QStringLiteral("c"), {5, 0, 0, 0}, {5, 0, 0, 0}, {0, 0, 0, 0}, p1, p1d);
    // Without samples, day c must drop out of every sum and count below. If it were added, byType
    // would be 205 instead of 200 and the download part 135 instead of 130.
    unsampled.samples = 0;
    buckets.insert(QStringLiteral("c"), unsampled);
    const TrafficUsage u = TrafficUsage::of({"a", "b", "c"}, buckets);
    EXPECT_EQ(u.detailDays(), 2);
    EXPECT_EQ(u.directionDays(), 2);
    EXPECT_EQ(u.planDays(), 2);
    EXPECT_EQ(u.planDirectionDays(), 2);
    EXPECT_EQ(u.portDetailDays(), 2);
    EXPECT_EQ(*u.byType(), (UsageByType{200, 0, 0, 0}));
    EXPECT_EQ(*u.byTypeDown(), (UsageByType{130, 0, 0, 0}));
    // Day and Week come from bucket a, Month from b. Sorted keys would put Month before Week.
    EXPECT_EQ(u.byPlan()->keys(), (QStringList{"Day", "Week", "Month"})) << "keys in the order first seen";
    // Upload per plan is the total less the download: 80 - 50 = 30 for Day, 20 - 0 = 20 for Week,
    // and 100 - 120 held at 0 for Month.
    EXPECT_EQ(u.byPlanUp()->value(QStringLiteral("Day")), 30);
    EXPECT_EQ(u.byPlanUp()->value(QStringLiteral("Week")), 20) << "no download figure: all of it";
    EXPECT_EQ(u.byPlanUp()->value(QStringLiteral("Month")), 0) << "never below 0";
    EXPECT_EQ(u.byIface()->value(QStringLiteral("ether2")), 14);
    // With no detailed day the result has no value, which keeps "not known" apart from a measured
    // zero.
    EXPECT_FALSE(TrafficUsage::of({"x"}, {}).byType().has_value());
    EXPECT_FALSE(TrafficUsage::of({"x"}, {}).byIface().has_value());
}

TEST(TrafficTopUps, TodaysShareOfTheCountersSinceTheLastSample) {
    const QDateTime midnight = utc(2026, 3, 6, 17, 30); // the shop's 7 March begins
    // The sample is from 17:10 UTC and the reading from 17:40, with the shop's midnight at 17:30
    // between them, so 10 of the 30 minutes are today's.
    const QDateTime before = midnight.addSecs(-20 * 60);
    const QDateTime after = midnight.addSecs(10 * 60);
    TrafficCursor cursor;
    cursor.sampledAt = before;
    // "gone" has neither a cursor entry nor a live counter, and it must not spoil the total of the
    // other two.
    cursor.wan = {"ether1", "lte1", "gone"};
    cursor.ifaces.insert(QStringLiteral("ether1"), {1000, 600});
    cursor.ifaces.insert(QStringLiteral("lte1"), {0, 0});
    TrafficCounters live;
    // ether1 grew by 2999 and 300, lte1 by 1 and 0: together 3000 received and 300 sent. A third
    // of that is the 1000 and 100 of the first case.
    live.insert(QStringLiteral("ether1"), {1000 + 2999, 600 + 300});
    live.insert(QStringLiteral("lte1"), {1, 0});

    ASSERT_TRUE(todayShareSince(before, after).has_value());
    EXPECT_DOUBLE_EQ(*todayShareSince(before, after), 1.0 / 3.0);
    EXPECT_EQ(*todayShareSince(after.addSecs(-60), after), 1.0) << "a sample from today";
    // No time has passed, so there is no interval to take a share of; a sample later than now
    // gives none either.
    EXPECT_FALSE(todayShareSince(after, after).has_value());
    EXPECT_FALSE(todayShareSince(after.addSecs(1), after).has_value());

    struct Case {
        const char* what;
        QDateTime sampled;
        QDateTime now;
        bool suppressed;
        std::optional<TrafficTopUp> expect;
    };
    const std::vector<Case> cases = {
        {"10 of 30 minutes fall into today", before, after, false, TrafficTopUp{1000, 100, false}},
        {"a sample after midnight: the whole growth", midnight.addSecs(60), after, false, TrafficTopUp{3000, 300, false}},
        {"exactly 2 hours old still counts", after.addSecs(-7200), after, false, TrafficTopUp{250, 25, false}},
        {"2 hours and 1 second old: none", after.addSecs(-7201), after, false, std::nullopt},
        {"tracking off: none", before, after, true, std::nullopt},
    };
    for (const auto& c : cases) {
        TrafficCursor cur = cursor;
        cur.sampledAt = c.sampled;
        EXPECT_EQ(liveTopUp(c.now, cur, live, c.suppressed), c.expect) << c.what;
    }

    TrafficCounters restarted = live;
    // Received fell from 1000 to 500, which means a restart, so both directions count from zero:
    // 500 and 700, not 700 - 600. lte1 adds its 1, giving 501. The sample is from today, so
    // nothing is cut.
    restarted.insert(QStringLiteral("ether1"), {500, 700});
    cursor.sampledAt = midnight.addSecs(60);
    EXPECT_EQ(liveTopUp(after, cursor, restarted, false), (TrafficTopUp{501, 700, true}))
        << "counters below the cursor's: the whole reading";
    TrafficCursor never = cursor;
    never.sampledAt.reset();
    EXPECT_FALSE(liveTopUp(after, never, live, false).has_value());
    TrafficCursor other = cursor;
    other.wan = {"wlan9"};
    EXPECT_FALSE(liveTopUp(after, other, live, false).has_value()) << "no WAN name matched";

    // No buckets, so the day starts out missing; the top-up alone makes it a live, measured one.
    const TrafficUsage day = TrafficUsage::of({"2026-03-07"}, {});
    const TrafficUsage shown = day.withTopUp(QStringLiteral("2026-03-07"), TrafficTopUp{501, 700, true});
    EXPECT_TRUE(shown.live);
    EXPECT_TRUE(shown.rebooted);
    EXPECT_EQ(shown.missing, 0) << "a live day is not missing";
    EXPECT_EQ(shown.rx, 501);
    EXPECT_TRUE(shown.days[0].live);
    // 8 March is not among the days, so the top-up is ignored.
    const TrafficUsage same = day.withTopUp(QStringLiteral("2026-03-08"), TrafficTopUp{1, 1, true});
    EXPECT_FALSE(same.live);
    EXPECT_EQ(same.rx, 0);
}

TEST(TrafficTopUps, ExactNearTheTopOfSixtyFourBits) {
    const std::int64_t big = std::int64_t(1) << 62;
    struct Case {
        TrafficShare share;
        std::int64_t bytes, expect;
    };
    // The results are whole bytes rounded to nearest, with halves going up: 2/3 of 1 gives 1, 1/3
    // gives 0, and half of 2^62 + 1 gives 2^61 + 1. Multiplying 2^62 by a part such as 7,199,999
    // overflows 64 bits, and a double is too coarse for the last digits.
    for (const Case& c : std::vector<Case>{{{1, 3}, big, 1537228672809129301},
                                           {{1, 2}, big + 1, (big >> 1) + 1},
                                           {{2, 3}, 1, 1},
                                           {{1, 3}, 1, 0},
                                           {{7'199'999, 7'200'000}, big, 4611685377915440900},
                                           {{0, 5}, big, 0},
                                           {{5, 5}, big, big}}) {
        EXPECT_EQ(c.share.of(c.bytes), c.expect) << c.share.part << "/" << c.share.whole << " of " << c.bytes;
    }
}

TEST(TrafficTopUps, PortsFoldOntoTheirKeys) {
    const QDateTime now = utc(2026, 3, 7, 3, 0);
    TrafficCursor cursor;
    // Ten minutes before 09:30 shop time is still today, so the growth counts in full.
    cursor.portsSampledAt = now.addSecs(-600);
    cursor.portsCursor.insert(QStringLiteral("vlan_10"), {100, 100});
    cursor.portsCursor.insert(QStringLiteral("ether3"), {100, 100});
    cursor.portsCursor.insert(QStringLiteral("ether9"), {1, 1});
    TrafficCounters live;
    // Both names fold to vlan_10 and are added before the comparison: 200 and 150 against 100 and
    // 100 give 100 and 50. Compared alone, the second port's 50 would look like a restart.
    live.insert(QStringLiteral("vlan.10"), {150, 120});
    live.insert(QStringLiteral("vlan_10"), {50, 30});
    // 40 is below the cursor's 100, so the whole reading counts and the restart is marked. ether9
    // has no live counter and gets no entry.
    live.insert(QStringLiteral("ether3"), {40, 200});
    const auto got = livePortTopUps(now, cursor, live, false);
    EXPECT_EQ(got.keys(), (QStringList{"vlan_10", "ether3"}));
    EXPECT_EQ(got.value(QStringLiteral("vlan_10")), (TrafficTopUp{100, 50, false}));
    EXPECT_EQ(got.value(QStringLiteral("ether3")), (TrafficTopUp{40, 200, true}));
    EXPECT_TRUE(livePortTopUps(now, cursor, live, true).isEmpty());
    // Ports follow the same limit as the WAN counters: two hours and one second is too old.
    cursor.portsSampledAt = now.addSecs(-7201);
    EXPECT_TRUE(livePortTopUps(now, cursor, live, false).isEmpty());
}

TEST(TrafficByteTexts, DecimalUnitsWithTheirQuirks) {
    struct Case {
        std::int64_t bytes;
        std::optional<int> decimals;
        const char* text;
    };
    // By default a scaled value below 100 gets one decimal and a larger one none; a given count
    // overrides that. The unit is chosen before rounding, so 999,999 reads 1000 kB and not 1.0 MB.
    // PB is the largest unit, so 2^62 bytes, about 4611.7 PB, reads 4612 PB.
    const std::vector<Case> cases = {
        {0, {}, "0 B"},
        {999, {}, "999 B"},
        {1000, {}, "1.0 kB"},
        {1000, 2, "1.00 kB"},
        {150'000, {}, "150 kB"},
        {123'456, {}, "123 kB"},
        {99'949, {}, "99.9 kB"},
        {999'999, {}, "1000 kB"},
        {1'000'000, {}, "1.0 MB"},
        {1'234'567'890, {}, "1.2 GB"},
        {1'000'000'000'000'000'000, {}, "1000 PB"},
        {std::int64_t(1) << 62, {}, "4612 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes, c.decimals), c.text) << c.bytes;
}

} // namespace
} // namespace qm::traffic_usage_tests
