// Usage by time of day: the window of days, the hourSlots and their highlights.

#include "core/services/traffic/traffic_keys.h"
#include "features/traffic/model/usage_by_hour.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::usage_by_hour_tests {
namespace {

// Hand-made hourly buckets go through the day window, the 24-slot build and the percentage split,
// and the results are checked against figures worked out by hand. The builder takes the days, a
// mode, the current time and the buckets as plain arguments, so no cloud or running clock is
// involved. The current time is read as the shop's wall clock: 10:15 labelled UTC puts hour 10 in
// progress, with no zone shift. Buckets are keyed by day and hour, and a missing key means that
// nothing was recorded then.
QDateTime shopAt(int day, int hour, int minute = 15) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc());
}

// The defaults describe a fully measured hour. A test passes zero for the span or the samples to
// make a bucket that exists but does not count as recorded.
TrafficBucket measuredHour(const QString& key, qint64 rx, qint64 tx = 0, qint64 span = 3600, qint64 samples = 12) {
    TrafficBucket b = TrafficBucket::empty(key);
    b.rx = rx;
    b.tx = tx;
    b.spanSeconds = span;
    b.samples = samples;
    return b;
}

TEST(UsageByHourWindow, UpToTodayAtMostTheLastThirtyOne) {
    QStringList keys;
    for (int i = 0; i < 34; ++i) keys.append(trafficDayKey(QDate(2026, 2, 1).addDays(i)));
    const QString today = trafficDayKey(QDate(2026, 2, 1).addDays(31)); // the 32nd key
    // The 34 keys run from 1 February to 6 March and today is 4 March. Dropping the two later days
    // leaves 32, so one more goes from the old end and the window starts on 2 February.
    const auto w = UsageByHourDays::of(keys, today);
    EXPECT_TRUE(w.capped);
    EXPECT_EQ(w.days.size(), 31);
    EXPECT_EQ(w.days.first(), trafficDayKey(QDate(2026, 2, 2)));
    EXPECT_EQ(w.days.last(), today) << "days after today go before counting";
    // Exactly 31 days up to today fit, so the capped flag stays off at the limit itself.
    const auto thirtyOne = UsageByHourDays::of(keys.mid(1, 31), today);
    EXPECT_FALSE(thirtyOne.capped);
    EXPECT_EQ(thirtyOne.days.size(), 31);
    EXPECT_TRUE(UsageByHourDays::of({"2026-04-01"}, QStringLiteral("2026-03-31")).days.isEmpty());
}

TEST(UsageByHourBuild, SlotStatesAndAverages) {
    const QString d1 = QStringLiteral("2026-03-05"), d2 = QStringLiteral("2026-03-06"), d3 = QStringLiteral("2026-03-07");
    TrafficBuckets b;
    b.insert(hourRowKey(d1, 9), measuredHour(hourRowKey(d1, 9), 100));
    b.insert(hourRowKey(d2, 9), measuredHour(hourRowKey(d2, 9), 201));
    b.insert(hourRowKey(d1, 3), measuredHour(hourRowKey(d1, 3), 50, 0, 0)); // no span: not measured
    b.insert(hourRowKey(d1, 4), measuredHour(hourRowKey(d1, 4), 50, 0, 3600, 0));
    // Hour 9 averages over the two days that recorded it, not over all three: (100 + 201) / 2 =
    // 150.5. At noon on the 8th all three days are past, so an empty slot is a gap and not an hour
    // still to come.
    const auto avg = UsageByHour::build({d1, d2, d3}, UsageByHourMode::average, shopAt(8, 12), b, false);
    ASSERT_EQ(avg.hourSlots.size(), 24);
    EXPECT_EQ(avg.hourSlots[9].state, HourSlotState::recorded);
    EXPECT_EQ(avg.hourSlots[9].rx, 151) << "150.5 rounds away from zero";
    EXPECT_EQ(avg.hourSlots[3].state, HourSlotState::notRecorded);
    EXPECT_EQ(avg.hourSlots[4].state, HourSlotState::notRecorded);
    EXPECT_EQ(avg.dayCount, 3);
    EXPECT_EQ(avg.recordedDays, 2);
    EXPECT_EQ(avg.recordedHours(), 1);
    EXPECT_FALSE(avg.peakHour.has_value()) << "fewer than 12 recorded hours";
    EXPECT_FALSE(avg.busiestPart.has_value());
    for (const auto& s : avg.partShares) EXPECT_FALSE(s.has_value());
    const auto total = UsageByHour::build({d1, d2, d3}, UsageByHourMode::total, shopAt(8, 12), b, true);
    EXPECT_EQ(total.hourSlots[9].rx, 301);
    EXPECT_TRUE(total.capped);
    EXPECT_EQ(total.maxTotal(), 301);

    // Today only, at 10:xx.
    const auto today = UsageByHour::build({d3}, UsageByHourMode::average, shopAt(7, 10), {}, false);
    for (int h = 0; h < 24; ++h) {
        const HourSlotState want = h < 10    ? HourSlotState::notRecorded
                                   : h == 10 ? HourSlotState::inProgress
                                             : HourSlotState::upcoming;
        EXPECT_EQ(today.hourSlots[h].state, want) << h;
    }
    // One past day in the window is enough to turn hours 10 to 23 into gaps, because yesterday had
    // its chance to record them.
    const auto withYesterday = UsageByHour::build({d2, d3}, UsageByHourMode::average, shopAt(7, 10), {}, false);
    for (const auto& s : withYesterday.hourSlots) EXPECT_EQ(s.state, HourSlotState::notRecorded) << s.hour;
    // A day after today is not counted, which leaves no day to average over and all slots
    // upcoming.
    const auto future = UsageByHour::build({QStringLiteral("2026-03-09")}, UsageByHourMode::total, shopAt(7, 10), {},
                                           false);
    EXPECT_EQ(future.dayCount, 0);
    for (const auto& s : future.hourSlots) EXPECT_EQ(s.state, HourSlotState::upcoming);
}

TEST(UsageByHourBuild, HighlightsWrapPastMidnight) {
    const QString d = QStringLiteral("2026-03-06");
    TrafficBuckets b;
    const auto put = [&](int h, qint64 rx) { b.insert(hourRowKey(d, h), measuredHour(hourRowKey(d, h), rx)); };
    // Later calls replace the buckets of hours 0 and 6. With 22 and 23 added, 14 hours are
    // recorded, above the 12 that highlights need.
    for (int h = 0; h < 12; ++h) put(h, 10);
    put(22, 100);
    put(23, 100);
    put(0, 90);
    put(6, 95);
    const auto u = UsageByHour::build({d}, UsageByHourMode::average, shopAt(8, 1), b, false);
    EXPECT_EQ(u.recordedHours(), 14);
    ASSERT_TRUE(u.peakHour.has_value());
    EXPECT_EQ(u.peakHour->start, 22) << "a tie goes to the earliest hour";
    // The ten hours left at 10 give 100, so the total is 485 and the peak hour's share is 100 /
    // 485, rounded to 21.
    const qint64 total = 90 + 10 * 10 + 95 + 200;
    EXPECT_EQ(u.peakHour->share, static_cast<int>(std::llround(100.0 * 100 / total)));
    ASSERT_TRUE(u.peakWindow.has_value());
    // Hours 22, 23 and 0 hold 290 together, more than any three hours within the one day, so the
    // window has to run across midnight.
    EXPECT_EQ(u.peakWindow->start, 22);
    EXPECT_EQ(u.peakWindow->hours, 3);
    EXPECT_EQ(u.busiestPart, DayPart::evening);
    EXPECT_FALSE(u.partShares[2].has_value()) << "no recorded afternoon hour";
    int sum = 0;
    for (const auto& s : u.partShares) sum += s.value_or(0);
    EXPECT_EQ(sum, 100);

    TrafficBuckets zeros;
    // Twelve recorded hours meet the highlight threshold, so here the zero total alone suppresses
    // the peak.
    for (int h = 0; h < 12; ++h) zeros.insert(hourRowKey(d, h), measuredHour(hourRowKey(d, h), 0));
    const auto z = UsageByHour::build({d}, UsageByHourMode::average, shopAt(8, 1), zeros, false);
    EXPECT_EQ(z.recordedHours(), 12);
    EXPECT_FALSE(z.peakHour.has_value()) << "nothing measured: no highlights";
    EXPECT_EQ(z.maxTotal(), 0);
}

TEST(UsageByHourShares, LargestRemainderAddsUpToOneHundred) {
    // Each share is 33.3, and the floors add up to 99. The missing point goes to the first of the
    // equal remainders, and the absent part stays absent instead of becoming 0.
    const auto s = UsageByHour::sharesOf({1, 1, 1, std::nullopt});
    EXPECT_EQ(s[0], 34);
    EXPECT_EQ(s[1], 33);
    EXPECT_EQ(s[2], 33);
    EXPECT_FALSE(s[3].has_value());
    const auto zero = UsageByHour::sharesOf({0, std::nullopt, 0, 0});
    EXPECT_EQ(zero[0], 0);
    EXPECT_FALSE(zero[1].has_value());
    // Three times 2^61 still fits a signed 64-bit sum, but 2^61 times 100 does not, so the split
    // must not multiply in plain 64-bit integers.
    const std::int64_t big = std::int64_t(1) << 61;
    const auto huge = UsageByHour::sharesOf({big, big, big, 1});
    EXPECT_EQ(huge[0].value() + huge[1].value() + huge[2].value() + huge[3].value(), 100);
    EXPECT_EQ(huge[3], 0);
    EXPECT_EQ(dayPartOf(5), DayPart::night);
    EXPECT_EQ(dayPartOf(18), DayPart::evening);
}

} // namespace
} // namespace qm::usage_by_hour_tests
