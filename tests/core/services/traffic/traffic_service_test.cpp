// The usage reader over a document store: one range query per read, a cursor
// that falls back and never fails.

#include "core/services/traffic/traffic_service.h"
#include "tests/support/cloud/faulty_store.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::traffic_service_tests {
namespace {

class TrafficServiceTest : public ::testing::Test {
protected:
    FakeClock clock;
    cloud::InMemoryCloud cloud{clock};
    cloud::InMemoryDocumentStore& store = cloud.memoryDocuments();
    TrafficService service{store};

    void day(const QString& key, qint64 rx) {
        store.serverSet(TrafficService::dailyRef(QStringLiteral("r1")) + QLatin1Char('/') + key,
                        {{"day", key}, {"rx", rx}, {"samples", 1}});
    }
};

TEST_F(TrafficServiceTest, DaysAreOneOrderedQueryOfTheirRange) {
    day(QStringLiteral("2026-02-28"), 1);
    day(QStringLiteral("2026-03-01"), 2);
    day(QStringLiteral("2026-03-02"), 3);
    day(QStringLiteral("2026-03-10"), 4);
    store.serverSet(QStringLiteral("routers/r2/traffic_daily/2026-03-01"), {{"day", "2026-03-01"}, {"rx", 9}});

    const TrafficBuckets got =
        test::run(service.days(QStringLiteral("r1"), QStringLiteral("2026-03-01"), QStringLiteral("2026-03-09")));
    EXPECT_EQ(got.keys(), (QStringList{"2026-03-01", "2026-03-02"}));
    EXPECT_EQ(got.value(QStringLiteral("2026-03-02")).rx, 3);
    ASSERT_EQ(store.queriesSeen().size(), 1u);
    const cloud::Query& q = store.queriesSeen().front();
    EXPECT_EQ(q.collection, "routers/r1/traffic_daily");
    EXPECT_EQ(q.orderField, "day");
    EXPECT_EQ(q.limitCount, 400);

    EXPECT_TRUE(
        test::run(service.days(QStringLiteral("r1"), QStringLiteral("2026-03-09"), QStringLiteral("2026-03-01"))).isEmpty());
    EXPECT_EQ(store.queriesSeen().size(), 1u) << "a reversed range reads nothing";
}

TEST_F(TrafficServiceTest, HoursTakeTheirLimitAndAFailedQueryReachesTheCaller) {
    for (int h = 3; h < 8; ++h) {
        const QString key = QStringLiteral("2026-03-01T0") + QString::number(h);
        store.serverSet(TrafficService::hourlyRef(QStringLiteral("r1")) + QLatin1Char('/') + key,
                        {{"hour", key}, {"rx", h}});
    }
    const TrafficBuckets got = test::run(
        service.hours(QStringLiteral("r1"), QStringLiteral("2026-03-01T04"), QStringLiteral("2026-03-01T23"), 2));
    EXPECT_EQ(got.keys(), (QStringList{"2026-03-01T04", "2026-03-01T05"}));
    EXPECT_EQ(store.queriesSeen().back().limitCount, 2);

    cloud::FaultyStore faulty(store);
    faulty.failQueries = 1;
    TrafficService failing(faulty);
    EXPECT_THROW(test::run(failing.days(QStringLiteral("r1"), QStringLiteral("2026-03-01"), QStringLiteral("2026-03-02"))),
                 cloud::CloudException);
}

TEST_F(TrafficServiceTest, TheCursorFallsBackToTheRouterRecordThenToNothing) {
    const QDateTime at = QDateTime(QDate(2026, 3, 7), QTime(10, 0), QTimeZone::utc());
    store.serverSet(QStringLiteral("routers/r1"),
                    {{"shop_id", "S"},
                     {"traffic_cursor", QVariantMap{{"sampled_at", at}}},
                     {"traffic_wan", QVariantList{"ether1"}}});
    TrafficCursor c = test::run(service.cursor(QStringLiteral("r1")));
    EXPECT_EQ(c.sampledAt, at) << "no cursor document: the router record's form";
    EXPECT_EQ(c.wan, QStringList{"ether1"});

    store.serverSet(TrafficService::cursorPath(QStringLiteral("r1")),
                    {{"sampled_at", at.addSecs(60)}, {"wan", QVariantList{"lte1"}}});
    c = test::run(service.cursor(QStringLiteral("r1")));
    EXPECT_EQ(c.sampledAt, at.addSecs(60)) << "the cursor document wins";
    EXPECT_EQ(c.wan, QStringList{"lte1"});

    cloud::FaultyStore faulty(store);
    TrafficService failing(faulty);
    faulty.failGets = 1;
    c = test::run(failing.cursor(QStringLiteral("r1")));
    EXPECT_EQ(c.wan, QStringList{"ether1"}) << "a failed cursor read: the router record";
    faulty.failGets = -1;
    c = test::run(failing.cursor(QStringLiteral("r1")));
    EXPECT_FALSE(c.sampledAt.has_value()) << "both reads failed: the empty cursor";
    EXPECT_TRUE(c.wan.isEmpty());
    EXPECT_FALSE(test::run(service.cursor(QStringLiteral("nobody"))).sampledAt.has_value());
}

} // namespace
} // namespace qm::traffic_service_tests
