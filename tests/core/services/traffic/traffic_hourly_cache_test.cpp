// The hourly cache's stored text, its tolerant reader and the final-hour rule.

#include "core/services/prefs/preferences_store.h"
#include "core/services/traffic/traffic_hourly_cache.h"
#include "core/services/traffic/traffic_keys.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::traffic_hourly_cache_tests {
namespace {

// Makes a fully measured hour: 3600 seconds and 12 samples, the values that appear as the third
// and fourth element of each stored hour.
TrafficBucket hour(const QString& key, qint64 rx, qint64 tx, bool rebooted = false) {
    TrafficBucket b = TrafficBucket::empty(key);
    b.rx = rx;
    b.tx = tx;
    b.spanSeconds = 3600;
    b.samples = 12;
    b.rebooted = rebooted;
    return b;
}

// Pins the exact stored text and then reads it back. A change to the key names, their order or the
// layout of an hour would leave caches that are already stored unreadable, so it has to show up
// here.
TEST(TrafficHourlyCacheText, EncodesInTheStoredOrderAndReadsItBack) {
    CachedHourDays days;
    CachedHourDay d;
    d.finalHours = 2;
    d.updatedAt = 1'772'000'000'123;
    // 2^62 + 1 has no exact value as a double, so a reader or writer that passes the figure
    // through floating point would lose the final 1.
    const qint64 huge = (qint64(1) << 62) + 1;
    d.hours.insert(0, hour(QStringLiteral("2026-03-07T00"), huge, 20));
    d.hours.insert(1, hour(QStringLiteral("2026-03-07T01"), 30, 40, true));
    days.insert(QStringLiteral("2026-03-07"), d);
    days.insert(QStringLiteral("2026-03-01"), CachedHourDay{24, {}, 5});
    // An hour is stored as rx, tx, span, samples and 1 or 0 for rebooted. The days keep the order
    // they were inserted in, with 7 March before 1 March, and are not sorted by date.
    const QString text = PrefsTrafficHourlyCache::encode(days);
    EXPECT_EQ(text, QStringLiteral("{\"v\":1,\"days\":{\"2026-03-07\":{\"f\":2,\"u\":1772000000123,\"h\":{\"0\":[%1,20,"
                                   "3600,12,0],\"1\":[30,40,3600,12,1]}},\"2026-03-01\":{\"f\":24,\"u\":5,\"h\":{}}}}")
                        .arg(huge));

    const CachedHourDays back = PrefsTrafficHourlyCache::decode(text);
    ASSERT_EQ(back.size(), 2);
    const CachedHourDay* got = back.find(QStringLiteral("2026-03-07"));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->finalHours, 2);
    EXPECT_EQ(got->updatedAt, 1'772'000'000'123);
    ASSERT_EQ(got->hours.size(), 2);
    EXPECT_EQ(got->hours.value(0).rx, huge) << "64-bit figures survive the text";
    EXPECT_EQ(got->hours.value(1).key, "2026-03-07T01");
    EXPECT_TRUE(got->hours.value(1).rebooted);
    EXPECT_EQ(got->hours.value(1).samples, 12);
}

// decode never fails as a whole over one bad piece: a wrong hour is skipped, a wrong day is
// skipped, and only text that cannot be used at all, or another version, gives an empty cache.
TEST(TrafficHourlyCacheText, DamageLosesOnlyTheDamagedPart) {
    struct Case {
        const char* what;
        const char* text;
        int days;
        int hours;       // of 2026-03-07
        int finalHours;  // of 2026-03-07
        bool rebooted;   // of its hour 1
        qint64 rx;       // of its hour 1
    };
    // The final-hour count is held between 0 and 24, so 30 reads 24 and -3 reads 0, and a count
    // given as the text "2" reads 0. An hour needs at least five elements: four are too few, and a
    // sixth is ignored. Byte figures are rounded, so 12.5 reads 13.
    const std::vector<Case> cases = {
        {"not JSON", "{nope", 0, 0, 0, false, 0},
        {"another version", R"({"v":2,"days":{"2026-03-07":{"f":1,"u":1,"h":{}}}})", 0, 0, 0, false, 0},
        {"days not an object", R"({"v":1,"days":[]})", 0, 0, 0, false, 0},
        {"a four-element hour is skipped",
         R"({"v":1,"days":{"2026-03-07":{"f":1,"u":1,"h":{"1":[10,20,3600,5]}}}})", 1, 0, 1, false, 0},
        {"rebooted only for 1",
         R"({"v":1,"days":{"2026-03-07":{"f":1,"u":1,"h":{"1":[10,20,3600,5,2,99]}}}})", 1, 1, 1, false, 10},
        {"f above 24 and a real rounded",
         R"({"v":1,"days":{"2026-03-07":{"f":30,"u":1,"h":{"1":[12.5,20,3600,5,1]}}}})", 1, 1, 24, true, 13},
        {"f below 0, hour 24 and a named hour skipped",
         R"({"v":1,"days":{"2026-03-07":{"f":-3,"u":1,"h":{"24":[1,1,1,1,1],"x":[1,1,1,1,1]}}}})", 1, 0, 0, false, 0},
        {"a bad day key and a day that is no object skipped",
         R"({"v":1,"days":{"2026-13-01":{"f":1},"2026-03-08":3,"2026-03-07":{"f":"2"}}})", 1, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        const CachedHourDays got = PrefsTrafficHourlyCache::decode(QString::fromUtf8(c.text));
        EXPECT_EQ(got.size(), c.days) << c.what;
        const CachedHourDay* d = got.find(QStringLiteral("2026-03-07"));
        // The first cases have no such day to look into, and the day count above has already
        // judged them.
        if (!d) continue;
        EXPECT_EQ(d->hours.size(), c.hours) << c.what;
        EXPECT_EQ(d->finalHours, c.finalHours) << c.what;
        // Where hour 1 is meant to be skipped, the expected hour count of 0 covers it, and the
        // last two columns are not used.
        if (d->hours.contains(1)) {
            EXPECT_EQ(d->hours.value(1).rebooted, c.rebooted) << c.what;
            EXPECT_EQ(d->hours.value(1).rx, c.rx) << c.what;
        }
    }
}

// Builds 94 days, one more than is kept, all with the same stamp, so that the choice falls to the
// tie rule. The kept days come back ordered by stamp, newest first, and by later day where stamps
// are equal.
TEST(TrafficHourlyCacheText, PruneKeepsTheNewestNinetyThree) {
    CachedHourDays days;
    for (int i = 0; i < 94; ++i)
        days.insert(trafficDayKey(QDate(2026, 1, 1).addDays(i)), CachedHourDay{24, {}, 7});
    const CachedHourDays kept = PrefsTrafficHourlyCache::prune(days);
    ASSERT_EQ(kept.size(), 93);
    EXPECT_FALSE(kept.contains(QStringLiteral("2026-01-01"))) << "equal stamps: the earliest day goes";
    EXPECT_EQ(kept.keys().first(), trafficDayKey(QDate(2026, 1, 1).addDays(93))) << "the later day first";

    // A newer stamp lifts the earliest day to the front, so the day now dropped is 2 January, the
    // earliest of those still stamped 7.
    days.insert(QStringLiteral("2026-01-01"), CachedHourDay{24, {}, 8});
    const CachedHourDays fresh = PrefsTrafficHourlyCache::prune(days);
    EXPECT_EQ(fresh.keys().first(), "2026-01-01") << "the newest stamp first";
    EXPECT_FALSE(fresh.contains(QStringLiteral("2026-01-02")));
    // Pruning a cache that is already within the limit changes neither its days nor their order.
    EXPECT_EQ(PrefsTrafficHourlyCache::prune(kept).keys(), kept.keys()) << "93 days stay as they are";
}

// Each router has its own preference entry, so writing r1 leaves r2 empty.
TEST(TrafficHourlyCacheStore, ReadsAndWritesUnderTheRoutersKey) {
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")));
    PrefsTrafficHourlyCache cache(prefs);
    EXPECT_TRUE(test::run(cache.read(QStringLiteral("r1"))).isEmpty());
    CachedHourDays days;
    days.insert(QStringLiteral("2026-03-07"), CachedHourDay{1, {{0, hour(QStringLiteral("2026-03-07T00"), 1, 2)}}, 9});
    test::run(cache.write(QStringLiteral("r1"), days));
    // Compared with the raw preference, which fixes both the key, a prefix followed by the router
    // id, and the text under it.
    EXPECT_EQ(prefs.getString(QStringLiteral("traffic_hourly_cache_v1:r1")), PrefsTrafficHourlyCache::encode(days));
    EXPECT_EQ(test::run(cache.read(QStringLiteral("r1"))).keys(), QStringList{"2026-03-07"});
    EXPECT_TRUE(test::run(cache.read(QStringLiteral("r2"))).isEmpty());
    // Damaged text reads as an empty cache and raises no error.
    test::run(prefs.setString(QStringLiteral("traffic_hourly_cache_v1:r2"), QStringLiteral("not json")));
    EXPECT_TRUE(test::run(cache.read(QStringLiteral("r2"))).isEmpty());
}

TEST(TrafficFinalHours, SampledHoursAndTheNineDayRule) {
    // Shop hour h of 7 March starts at 17:30 UTC on 6 March plus h hours.
    const QDateTime dayStart = QDateTime(QDate(2026, 3, 6), QTime(17, 30), QTimeZone::utc());
    const QString key = QStringLiteral("2026-03-07");
    // 15:00 shop time on the day itself, so its last nine hours have not passed yet.
    const QDateTime now = dayStart.addSecs(15 * 3600);
    struct Case {
        const char* what;
        QString day;
        QDateTime now;
        std::optional<QDateTime> sampled;
        int final;
    };
    // An hour is final once a sample reaches its end: 14 h 20 min into the day makes hours 0 to 13
    // final, which is 14, and a sample exactly on the end of hour 13 counts too. Without a sample,
    // an hour becomes final when its start is more than nine days back. At 9 days and 30 minutes
    // that holds for hour 0 but not for hour 1, which gives 1. A malformed day key gives 0.
    const std::vector<Case> cases = {
        {"sampled 20 minutes past the end of hour 13", key, now, dayStart.addSecs(14 * 3600 + 20 * 60), 14},
        {"sampled exactly at the end of hour 13", key, now, dayStart.addSecs(14 * 3600), 14},
        {"never sampled, a recent day", key, now, std::nullopt, 0},
        {"never sampled, begun 9 days and 30 minutes ago", key, dayStart.addSecs(9 * 86400 + 1800), std::nullopt, 1},
        {"older than 9 days", key, dayStart.addSecs(10 * 86400 + 1), std::nullopt, 24},
        {"sampled past the whole day", key, now, dayStart.addSecs(86400), 24},
        {"an instant in another zone", key, now, dayStart.addSecs(14 * 3600 + 1).toTimeZone(QTimeZone(23'400)), 14},
        {"not a day key", QStringLiteral("2026-3-7"), now, dayStart.addSecs(86400), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(finalHoursOf(c.day, c.now, c.sampled), c.final) << c.what;
}

} // namespace
} // namespace qm::traffic_hourly_cache_tests
