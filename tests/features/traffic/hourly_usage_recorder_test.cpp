// The program's own hourly usage records, from the selected router's counters
// on the simulator, read back by the Data Usage page's hourly view model.

#include "core/services/router/bound_router.h"
#include "core/services/traffic/hourly_usage_recorder.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_service.h"
#include "features/traffic/viewmodel/usage_by_hour_view_model.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_traffic.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::hourly_usage_recorder_tests {
namespace {

using namespace std::chrono_literals;

const QString kRouter = QStringLiteral("r1");
// Shop time 10:10 on 1 March.
const QDateTime kStart(QDate(2026, 3, 1), QTime(3, 40), QTimeZone::utc());

class MemoryHourlyCache final : public TrafficHourlyCache {
public:
    QCoro::Task<CachedHourDays> read(QString routerId) override { co_return days.value(routerId); }
    QCoro::Task<> write(QString routerId, CachedHourDays d) override {
        days.insert(routerId, d);
        co_return;
    }
    QHash<QString, CachedHourDays> days;
};

class HourlyUsage : public ::testing::Test {
protected:
    void SetUp() override {
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        // The shop's member reads the records as the page does.
        const QString owner =
            test::run(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
        cloud::WriteBatch shop;
        shop.set(QStringLiteral("shops/S"),
                 {{QStringLiteral("owner_id"), owner}, {QStringLiteral("allowed_users"), QVariantList{owner}}});
        cloud->embeddedDocuments().commitTrusted(shop);
        track(true);
        router.defineMenu(QStringLiteral("/interface/list/member"));
        router.addItem(QStringLiteral("/interface"), {{"name", "ether1"}, {"type", "ether"}});
        router.addItem(QStringLiteral("/interface"), {{"name", "wifi1"}, {"type", "wifi"}});
        router.addItem(QStringLiteral("/interface/list/member"), {{"list", "QM_WAN"}, {"interface", "ether1"}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        sim::SimTraffic& counters = sim::SimTraffic::run(*server);
        counters.setRate(QStringLiteral("ether1"), 1000, 100);
        counters.setRate(QStringLiteral("wifi1"), 100, 1000);
        channel = test::simChannel(*server, clock, false);
        makeRecorder();
        traffic = std::make_unique<TrafficService>(cloud->documents());
    }
    // The recorder as the program makes it at start.
    void makeRecorder() {
        cloud::EmbeddedDocumentStore* docs = &cloud->embeddedDocuments();
        recorder = std::make_unique<HourlyUsageRecorder>(
            [this]() -> std::optional<BoundRouter> {
                if (!selected) return std::nullopt;
                return BoundRouter(kRouter, QStringLiteral("Hall"), ChannelMode::local, channel);
            },
            HourlyUsageRecorder::Documents{[docs](const QString& path) { return docs->readTrusted(path); },
                                           [docs](const cloud::WriteBatch& b) { docs->commitTrusted(b); }},
            clock);
        recorder->start();
    }
    void TearDown() override {
        recorder.reset();
        if (channel) channel->dispose();
        test::drainEvents();
    }

    void track(bool on) {
        cloud->embeddedDocuments().commitTrusted(cloud::WriteBatch().set(
            QStringLiteral("routers/") + kRouter,
            {{QStringLiteral("shop_id"), QStringLiteral("S")}, {QStringLiteral("traffic_tracking_enabled"), on}}));
    }

    // Moves to the next whole shop hour and waits for the recorder's round there.
    void nextHour() {
        const int before = recorder->rounds();
        const QDateTime shop = shopNow(clock.now());
        const QDateTime next = QDateTime(shop.date(), QTime(shop.time().hour(), 0), QTimeZone::utc()).addSecs(3600);
        clock.advance(std::chrono::milliseconds(shop.msecsTo(next)));
        ASSERT_TRUE(test::spinUntil([&] { return recorder->rounds() > before; }));
    }

    std::optional<TrafficBucket> hour(const QString& key) {
        const TrafficBuckets hours = test::run(traffic->hours(kRouter, key, key, 2));
        if (!hours.contains(key)) return std::nullopt;
        return hours.value(key);
    }

    QTemporaryDir dir;
    FakeClock clock{kStart};
    std::shared_ptr<cloud::EmbeddedCloud> cloud;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    bool selected = true;
    std::unique_ptr<HourlyUsageRecorder> recorder;
    std::unique_ptr<TrafficService> traffic;
};

TEST_F(HourlyUsage, TwoHoursOfTrafficShowAsTwoRecordedHoursOnTheDataUsagePage) {
    nextHour(); // 11:00: the baseline
    EXPECT_EQ(recorder->recorded(), 0);
    const TrafficCursor baseline = test::run(traffic->cursor(kRouter));
    ASSERT_TRUE(baseline.sampledAt.has_value());
    EXPECT_EQ(baseline.wan, QStringList{"ether1"}) << "only the QM_WAN counters";
    nextHour(); // 12:00
    nextHour(); // 13:00
    EXPECT_EQ(recorder->recorded(), 2);
    for (const char* key : {"2026-03-01T11", "2026-03-01T12"}) {
        const std::optional<TrafficBucket> b = hour(QString::fromLatin1(key));
        ASSERT_TRUE(b.has_value()) << key;
        EXPECT_EQ(b->rx, 3'600'000) << key;
        EXPECT_EQ(b->tx, 360'000) << key;
        EXPECT_EQ(b->spanSeconds, 3600) << key;
        EXPECT_EQ(b->samples, 1) << key;
    }
    const TrafficBuckets day = test::run(traffic->days(kRouter, QStringLiteral("2026-03-01"), "2026-03-01"));
    ASSERT_TRUE(day.contains(QStringLiteral("2026-03-01")));
    EXPECT_EQ(day.value(QStringLiteral("2026-03-01")).rx, 7'200'000);

    clock.advance(20min); // 13:20
    MemoryHourlyCache cache;
    UsageByHourViewModel hours(
        [this](QString id, QString from, QString to, int limit) { return traffic->hours(id, from, to, limit); }, cache,
        clock);
    hours.setMode(UsageByHourMode::total);
    hours.open();
    test::run(hours.load(test::run(traffic->cursor(kRouter)), {QStringLiteral("2026-03-01")}, kRouter));
    ASSERT_TRUE(hours.usage().has_value()) << hours.error().value_or(QString()).toStdString();
    const UsageByHour& usage = *hours.usage();
    EXPECT_EQ(usage.recordedHours(), 2);
    for (int h : {11, 12}) {
        EXPECT_EQ(usage.hourSlots[h].state, HourSlotState::recorded) << h;
        EXPECT_EQ(usage.hourSlots[h].rx, 3'600'000) << h;
        EXPECT_EQ(usage.hourSlots[h].tx, 360'000) << h;
    }
    EXPECT_EQ(usage.hourSlots[10].state, HourSlotState::notRecorded) << "the baseline's hour";
    EXPECT_EQ(usage.hourSlots[13].state, HourSlotState::inProgress);
}

TEST_F(HourlyUsage, NoTrackingOrNoRouterRecordsNothingAndTheNextReadingIsABaselineAgain) {
    track(false);
    nextHour();
    nextHour();
    EXPECT_FALSE(test::run(traffic->cursor(kRouter)).sampledAt.has_value()) << "not tracked";
    track(true);
    selected = false;
    nextHour();
    EXPECT_FALSE(test::run(traffic->cursor(kRouter)).sampledAt.has_value()) << "no router selected";
    selected = true;
    nextHour(); // 14:00: the baseline
    nextHour(); // 15:00
    EXPECT_EQ(recorder->recorded(), 1);
    EXPECT_FALSE(hour(QStringLiteral("2026-03-01T13")).has_value());
    ASSERT_TRUE(hour(QStringLiteral("2026-03-01T14")).has_value());
    EXPECT_EQ(hour(QStringLiteral("2026-03-01T14"))->rx, 3'600'000);
}

// Readings missed for hours (the router was not selected): the span's bytes
// are shared out over the shop hours and days it covers, not all put on the
// hour and the day in which it began.
TEST_F(HourlyUsage, ASpanOfSeveralHoursIsSharedOverItsHoursAndDays) {
    selected = false;
    for (int i = 0; i < 12; ++i) nextHour(); // 22:00
    selected = true;
    nextHour(); // 23:00: the baseline
    ASSERT_EQ(shopNow(clock.now()).time().hour(), 23);
    selected = false;
    nextHour(); // 00:00
    nextHour(); // 01:00
    selected = true;
    nextHour(); // 02:00: the span 23:00..02:00
    EXPECT_EQ(recorder->recorded(), 1);
    const struct {
        const char* key;
        qint64 rx;
    } hours[] = {{"2026-03-01T23", 3'600'000}, {"2026-03-02T00", 3'600'000}, {"2026-03-02T01", 3'600'000}};
    for (const auto& h : hours) {
        const std::optional<TrafficBucket> b = hour(QString::fromLatin1(h.key));
        ASSERT_TRUE(b.has_value()) << h.key;
        EXPECT_EQ(b->rx, h.rx) << h.key;
        EXPECT_EQ(b->tx, h.rx / 10) << h.key;
        EXPECT_EQ(b->spanSeconds, 3600) << h.key;
    }
    const TrafficBuckets days = test::run(traffic->days(kRouter, QStringLiteral("2026-03-01"), "2026-03-02"));
    ASSERT_TRUE(days.contains(QStringLiteral("2026-03-01")));
    ASSERT_TRUE(days.contains(QStringLiteral("2026-03-02")));
    EXPECT_EQ(days.value(QStringLiteral("2026-03-01")).rx, 3'600'000);
    EXPECT_EQ(days.value(QStringLiteral("2026-03-02")).rx, 7'200'000);
    EXPECT_EQ(days.value(QStringLiteral("2026-03-02")).spanSeconds, 7200);
}

// A member of QM_WAN that is switched off in the list is no uplink: its bytes
// are not the shop's download or upload.
TEST_F(HourlyUsage, ADisabledMemberOfTheWanListIsNotCounted) {
    router.addItem(QStringLiteral("/interface/list/member"),
                   {{"list", "QM_WAN"}, {"interface", "wifi1"}, {"disabled", "true"}});
    nextHour(); // 11:00: the baseline
    nextHour(); // 12:00
    EXPECT_EQ(test::run(traffic->cursor(kRouter)).wan, QStringList{"ether1"});
    const std::optional<TrafficBucket> eleven = hour(QStringLiteral("2026-03-01T11"));
    ASSERT_TRUE(eleven.has_value());
    EXPECT_EQ(eleven->rx, 3'600'000) << "ether1's bytes only";
    EXPECT_EQ(eleven->tx, 360'000);
}

// The program started again: its first reading goes on from the cursor it
// stored in the last two hours, so the hour the restart fell in keeps its
// bytes; an older cursor leaves the first reading a baseline.
TEST_F(HourlyUsage, AfterARestartTheFirstReadingGoesOnFromAFreshStoredCursor) {
    nextHour(); // 11:00: the baseline
    nextHour(); // 12:00
    recorder.reset();
    clock.advance(20min);
    makeRecorder();
    nextHour(); // 13:00
    EXPECT_EQ(recorder->recorded(), 1);
    const std::optional<TrafficBucket> twelve = hour(QStringLiteral("2026-03-01T12"));
    ASSERT_TRUE(twelve.has_value()) << "the hour of the restart";
    EXPECT_EQ(twelve->rx, 3'600'000);
    EXPECT_EQ(twelve->tx, 360'000);

    recorder.reset();
    clock.advance(3h); // 16:00, the cursor three hours old
    makeRecorder();
    nextHour(); // 17:00
    EXPECT_EQ(recorder->recorded(), 0) << "a baseline";
    for (const char* key : {"2026-03-01T13", "2026-03-01T14", "2026-03-01T15", "2026-03-01T16"})
        EXPECT_FALSE(hour(QString::fromLatin1(key)).has_value()) << key;

    // Tracking off for a round: the cursor of 17:00 is not gone on from.
    track(false);
    nextHour(); // 18:00
    track(true);
    nextHour(); // 19:00: a baseline
    EXPECT_EQ(recorder->recorded(), 0);
    EXPECT_FALSE(hour(QStringLiteral("2026-03-01T17")).has_value());
}

TEST_F(HourlyUsage, ARestartOfTheRouterCountsItsWholeReadingAndMarksTheHour) {
    nextHour(); // 11:00: the baseline
    clock.advance(30min);
    server->restart(0ms);
    nextHour(); // 12:00
    const std::optional<TrafficBucket> eleven = hour(QStringLiteral("2026-03-01T11"));
    ASSERT_TRUE(eleven.has_value());
    EXPECT_EQ(eleven->rx, 1'800'000);
    EXPECT_TRUE(eleven->rebooted);
}

} // namespace
} // namespace qm::hourly_usage_recorder_tests
