// Usage by hour: the cache takes the final days, the cloud only the open hours.

#include "core/services/prefs/preferences_store.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_service.h"
#include "core/utils/async.h"
#include "features/traffic/viewmodel/traffic_view_model.h"
#include "features/traffic/viewmodel/usage_by_hour_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::usage_by_hour_view_model_tests {
namespace {

// Usage by hour is loaded through a real traffic service over an in-memory cloud, with a device
// cache kept in a temporary preferences file. A load takes final hours from the cache, queries the
// cloud for the rest, builds the slots and stores what has become final. The sampling cursor
// decides finality, so the tests steer it together with the clock. The store's list of seen
// queries shows what was really read. Later tests attach the view model to the page's own model
// and check when it loads and which router's answer it accepts.
class UsageByHourViewModelTest : public ::testing::Test {
protected:
    // 12:00 shop time on 1 April 2026.
    FakeClock clock{QDateTime(QDate(2026, 4, 1), QTime(5, 30), QTimeZone::utc())};
    cloud::InMemoryCloud cloud{clock};
    cloud::InMemoryDocumentStore& store = cloud.memoryDocuments();
    TrafficService service{store};
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    PrefsTrafficHourlyCache cache{prefs};
    // Read at the start of each fetch, so a test can switch failures on and off between loads of
    // the same view model.
    bool failFetch = false;
    // The hourly read of this router waits for `held` to pass a minute.
    std::optional<QString> heldRouter;
    // Separate from the shop clock: advancing it releases a held read without changing which hours
    // are past or in progress.
    FakeClock held;
    // The fetch parameters are taken by value because the coroutine can be suspended in the delay,
    // and references to the caller's strings might not last that long. A failure is thrown before
    // the service is asked, so it adds no query to the store's list.
    UsageByHourViewModel vm{
        [this](QString id, QString from, QString to, int limit) -> QCoro::Task<TrafficBuckets> {
            if (failFetch) throw AppException(QStringLiteral("[cloud_firestore/unavailable] The service is unavailable."));
            if (heldRouter == id) co_await delay(held, std::chrono::minutes(1));
            co_return co_await service.hours(id, from, to, limit);
        },
        cache, clock};

    static QStringList march() {
        return trafficDayKeysBetween(QDate(2026, 3, 1), QDate(2026, 3, 31));
    }
    // The key serves both as the document's id and as its hour field, and the two have to agree.
    // Span and samples are those of a full hour, so the slot counts as recorded.
    void hour(const QString& key, qint64 rx) {
        store.serverSet(TrafficService::hourlyRef(QStringLiteral("r1")) + QLatin1Char('/') + key,
                        {{"hour", key}, {"rx", rx}, {"tx", 1}, {"span_s", 3600}, {"samples", 12}});
    }
    // With the last sample at the clock's noon on 1 April, all March hours lie before it and are
    // final.
    TrafficCursor sampledNow() const {
        TrafficCursor c;
        c.sampledAt = clock.now();
        return c;
    }
};

TEST_F(UsageByHourViewModelTest, TheSecondOpeningReadsNothingOnceTheDaysAreFinal) {
    for (const QString& d : march()) hour(hourRowKey(d, 20), 1000);
    test::run(vm.load(sampledNow(), march(), QStringLiteral("r1")));
    ASSERT_EQ(store.queriesSeen().size(), 1u);
    // A cold cache leaves all 31 days open, so one range query asks for up to 744 hours instead of
    // one query per day.
    EXPECT_EQ(store.queriesSeen()[0].limitCount, 31 * 24);
    ASSERT_TRUE(vm.usage().has_value());
    EXPECT_EQ(vm.usage()->hourSlots[20].rx, 1000);
    EXPECT_EQ(vm.usage()->recordedDays, 31);
    EXPECT_FALSE(vm.loading());

    test::run(vm.load(sampledNow(), march(), QStringLiteral("r1")));
    EXPECT_EQ(store.queriesSeen().size(), 1u) << "every day came from the device";
    EXPECT_EQ(vm.usage()->hourSlots[20].rx, 1000);
}

TEST_F(UsageByHourViewModelTest, OnlyTheOpenHoursAreQueried) {
    CachedHourDays cached;
    const QStringList days = march();
    // A final day may have no hour records at all: 24 final hours with an empty list still means
    // that there is nothing left to read.
    for (int i = 0; i < 29; ++i) cached.insert(days[i], CachedHourDay{24, {}, 1});
    // Five final hours cover 00 to 04, so the first open hour of 30 March is 05. The 31st is not
    // in the cache and is open from its start.
    cached.insert(days[29], CachedHourDay{5, {}, 1});
    test::run(cache.write(QStringLiteral("r1"), cached));
    test::run(vm.load(sampledNow(), days, QStringLiteral("r1")));
    ASSERT_EQ(store.queriesSeen().size(), 1u);
    const cloud::Query& q = store.queriesSeen()[0];
    // The limit counts whole days, 2 x 24, although the range itself spans 19 + 24 = 43 hours.
    EXPECT_EQ(q.limitCount, 48);
    ASSERT_EQ(q.filters.size(), 2u);
    EXPECT_EQ(q.filters[0].value.toString(), "2026-03-30T05");
    EXPECT_EQ(q.filters[1].value.toString(), "2026-03-31T23");
}

TEST_F(UsageByHourViewModelTest, TodaysOpenHoursAreShownButNeverStored) {
    const QString today = QStringLiteral("2026-04-01");
    for (int h = 0; h < 12; ++h) hour(hourRowKey(today, h), 10 + h);
    TrafficCursor cursor;
    cursor.sampledAt = QDateTime(QDate(2026, 4, 1), QTime(2, 50), QTimeZone::utc()); // 09:20 shop time
    test::run(vm.load(cursor, {today}, QStringLiteral("r1")));
    // Display and storage part here: hours 0 to 11 are shown because the cloud has them, but the
    // last sample at 09:20 makes just 0 to 8 final. Hour 9 was still being sampled, and storing it
    // would freeze a partial figure.
    EXPECT_EQ(vm.usage()->recordedHours(), 12);
    EXPECT_EQ(vm.usage()->hourSlots[12].state, HourSlotState::inProgress);
    const CachedHourDays stored = test::run(cache.read(QStringLiteral("r1")));
    ASSERT_TRUE(stored.contains(today));
    EXPECT_EQ(stored.find(today)->finalHours, 9);
    EXPECT_EQ(stored.find(today)->hours.size(), 9);
}

TEST_F(UsageByHourViewModelTest, AFailedReadKeepsTheSameViewsFiguresAndModeSurvives) {
    for (const QString& d : march()) hour(hourRowKey(d, 3), 5);
    const QStringList week = march().mid(0, 7);
    TrafficCursor never; // never sampled: recent hours are never final
    // Noon on 8 March puts the week just behind the clock, where finality depends on the cursor.
    // The hours stay open, so the retries below have to fetch and can meet the failure.
    clock.setWallTime(QDateTime(QDate(2026, 3, 8), QTime(5, 30), QTimeZone::utc()));
    test::run(vm.load(never, week, QStringLiteral("r1")));
    ASSERT_TRUE(vm.usage().has_value());
    // Changing the mode rebuilds the figures at once from the buckets already loaded, with no load
    // to wait for: seven days of 5 make 35.
    vm.setMode(UsageByHourMode::total);
    EXPECT_EQ(vm.usage()->hourSlots[3].rx, 35);
    failFetch = true;
    test::run(vm.retry());
    EXPECT_EQ(vm.error(), QStringLiteral("read-failed"));
    EXPECT_TRUE(vm.usage().has_value()) << "the same view keeps its figures";
    EXPECT_EQ(vm.mode(), UsageByHourMode::total);
    failFetch = false;
    test::run(vm.retry());
    EXPECT_FALSE(vm.error().has_value());
}

TEST_F(UsageByHourViewModelTest, FollowsThePageAndLoadsOnlyWhileOpen) {
    TrafficViewModel::ReadDays days = [this](QString id, QString f, QString t) { return service.days(id, f, t); };
    TrafficViewModel::ReadCursor cur = [this](QString id) { return service.cursor(id); };
    TrafficViewModel traffic(days, cur, clock);
    vm.follow(&traffic);
    test::run(traffic.attach(QStringLiteral("r1")));
    // Following the page starts work that nobody awaits, so pending events must run before the
    // queries are counted.
    test::drainEvents();
    EXPECT_EQ(store.queriesSeen().size(), 1u) << "closed: the page's day read only";
    vm.open();
    test::drainEvents();
    EXPECT_EQ(store.queriesSeen().size(), 2u);
    ASSERT_TRUE(vm.usage().has_value());
    // After closing, the page's change to March must not start an hourly read, so the count rises
    // by one and not by two.
    vm.close();
    test::run(traffic.setPeriod(TrafficPeriod::month(2026, 3)));
    test::drainEvents();
    EXPECT_EQ(store.queriesSeen().size(), 3u) << "closed again: only the page reads";
    test::run(traffic.attach(QStringLiteral("")));
    EXPECT_FALSE(vm.usage().has_value()) << "the router went: everything cleared";
}

// The page reloads for another router while the old router's hourly read is
// still out: its answer is not shown under the new router.
TEST_F(UsageByHourViewModelTest, ALoadAnsweredAfterARouterSwitchIsNotShown) {
    const QString today = QStringLiteral("2026-04-01");
    hour(hourRowKey(today, 3), 1000);
    store.serverSet(TrafficService::hourlyRef(QStringLiteral("r2")) + QLatin1Char('/') + hourRowKey(today, 3),
                    {{"hour", hourRowKey(today, 3)}, {"rx", 7}, {"tx", 1}, {"span_s", 3600}, {"samples", 12}});
    // A second gate, for the page's day read. With it the two answers can be released in a chosen
    // order: the old router's hours first, the new router's page afterwards.
    FakeClock pageGate;
    TrafficViewModel::ReadDays days = [this, &pageGate](QString id, QString f,
                                                        QString t) -> QCoro::Task<TrafficBuckets> {
        if (id == QLatin1String("r2")) co_await delay(pageGate, std::chrono::minutes(1));
        co_return co_await service.days(id, f, t);
    };
    TrafficViewModel::ReadCursor cur = [this](QString id) { return service.cursor(id); };
    TrafficViewModel traffic(days, cur, clock);
    vm.follow(&traffic);
    test::run(traffic.attach(QStringLiteral("r1")));
    // Set after the first attach, so the page for r1 is already complete and just the hourly read
    // is caught.
    heldRouter = QStringLiteral("r1");
    vm.open();
    test::drainEvents();
    EXPECT_TRUE(vm.loading());

    // Detached, not awaited: this attach cannot finish until the page gate moves, and the test has
    // to act in between.
    detach(traffic.attach(QStringLiteral("r2")), QStringLiteral("test"));
    test::drainEvents();
    ASSERT_TRUE(traffic.loading());
    // The answer for r1 arrives while the page is still loading r2. It must be dropped, and
    // loading stays on because the hours of r2 have not come yet.
    held.advance(std::chrono::minutes(1));
    test::drainEvents();
    EXPECT_FALSE(vm.usage().has_value()) << "r1's hours under r2";
    EXPECT_TRUE(vm.loading());

    // Once the page has r2, the hourly read for it starts and passes unheld, since the hold names
    // r1. The figure 7 tells it apart from the 1000 of r1.
    pageGate.advance(std::chrono::minutes(1));
    test::drainEvents();
    EXPECT_FALSE(vm.loading());
    ASSERT_TRUE(vm.usage().has_value());
    EXPECT_EQ(vm.usage()->hourSlots[3].rx, 7);
}

} // namespace
} // namespace qm::usage_by_hour_view_model_tests
