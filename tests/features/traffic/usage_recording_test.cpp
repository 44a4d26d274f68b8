// The relay's hourly usage recorder over the simulator's counters, into the
// embedded cloud with its rules, read back as the shop's member reads it.

#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_service.h"
#include "features/settings/viewmodel/router_flag_view_model.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/usage_recorder.h"
#include "tools/routersim/sim_traffic.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::usage_recording_tests {
namespace {

using namespace std::chrono_literals;

const QString kRouter = QStringLiteral("r1");
const QString kTunnel = QStringLiteral("10.8.0.9");
// Shop time 10:10 on 1 March.
const QDateTime kStart(QDate(2026, 3, 1), QTime(3, 40), QTimeZone::utc());

class UsageRecording : public ::testing::Test {
protected:
    void SetUp() override {
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        const QString owner =
            test::run(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
        test::run(cloud->accounts().signOut());
        member =
            test::run(cloud->accounts().signUp(QStringLiteral("admin@shop.test"), QStringLiteral("pass-word"))).uid;
        cloud::WriteBatch b;
        b.set(QStringLiteral("shops/S"),
              {{QStringLiteral("owner_id"), owner}, {QStringLiteral("allowed_users"), QVariantList{owner, member}}});
        b.set(memberPath(), {{QStringLiteral("role"), QStringLiteral("user")},
                             {QStringLiteral("email"), QStringLiteral("admin@shop.test")},
                             {QStringLiteral("permissions"), QVariantList{QStringLiteral("router.admin")}}});
        b.set(QStringLiteral("routers/") + kRouter, {{QStringLiteral("shop_id"), QStringLiteral("S")},
                                                     {QStringLiteral("name"), QStringLiteral("Hall")},
                                                     {QStringLiteral("traffic_tracking_enabled"), false}});
        cloud->embeddedDocuments().commitTrusted(b);

        router.defineMenu(QStringLiteral("/interface/list/member"));
        router.addItem(QStringLiteral("/interface"), {{"name", "ether1"}, {"type", "ether"}});
        router.addItem(QStringLiteral("/interface"), {{"name", "bridge"}, {"type", "bridge"}});
        router.addItem(QStringLiteral("/interface/list/member"), {{"list", "QM_WAN"}, {"interface", "ether1"}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        sim::SimTraffic& counters = sim::SimTraffic::run(*server);
        counters.setRate(QStringLiteral("ether1"), 1000, 100);
        counters.setRate(QStringLiteral("bridge"), 7, 7);
        backend.route(kTunnel, QStringLiteral("127.0.0.1"), server->port());
        recorder = std::make_unique<relaysim::UsageRecorder>(backend, cloud->embeddedDocuments(), clock);
        recorder->addRouter({kRouter, kTunnel, test::kSimUser, test::kSimPassword});
        recorder->start();
        traffic = std::make_unique<TrafficService>(cloud->documents());
    }

    QString memberPath() const { return QStringLiteral("shops/S/users/") + member; }

    // Moves to the next whole shop hour and waits for the recorder's round there.
    void nextHour() {
        const int before = recorder->rounds();
        const auto due = clock.nextDueIn();
        ASSERT_TRUE(due.has_value());
        clock.advance(*due);
        ASSERT_TRUE(test::spinUntil([&] { return recorder->rounds() > before; }));
    }

    void track(bool on) {
        test::run(
            RouterFlagViewModel::writeToCloud(&cloud->documents(), TrafficTrackingViewModel::kField, kRouter, on));
    }

    std::optional<TrafficBucket> day(const QString& key) {
        const TrafficBuckets days = test::run(traffic->days(kRouter, key, key));
        if (!days.contains(key)) return std::nullopt;
        return days.value(key);
    }

    std::optional<TrafficBucket> hour(const QString& key) {
        const TrafficBuckets hours = test::run(traffic->hours(kRouter, key, key, 2));
        if (!hours.contains(key)) return std::nullopt;
        return hours.value(key);
    }

    QTemporaryDir dir;
    FakeClock clock{kStart};
    std::shared_ptr<cloud::EmbeddedCloud> cloud;
    QString member;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    relaysim::ApiRouterBackend backend{clock, 60s};
    std::unique_ptr<relaysim::UsageRecorder> recorder;
    std::unique_ptr<TrafficService> traffic;
};

TEST_F(UsageRecording, TheFirstTrackedHourIsABaselineTheNextRecordsAndOffRecordsNothingMore) {
    nextHour(); // 11:00, not tracked
    EXPECT_FALSE(test::run(traffic->cursor(kRouter)).sampledAt.has_value());
    track(true);
    nextHour(); // 12:00: the baseline
    EXPECT_EQ(recorder->recorded(), 0);
    const TrafficCursor cursor = test::run(traffic->cursor(kRouter));
    ASSERT_TRUE(cursor.sampledAt.has_value());
    EXPECT_EQ(cursor.wan, QStringList{"ether1"});
    EXPECT_FALSE(day(QStringLiteral("2026-03-01")).has_value());

    nextHour(); // 13:00
    const std::optional<TrafficBucket> noon = hour(QStringLiteral("2026-03-01T12"));
    ASSERT_TRUE(noon.has_value());
    EXPECT_EQ(noon->rx, 3'600'000);
    EXPECT_EQ(noon->tx, 360'000);
    EXPECT_EQ(noon->spanSeconds, 3600);
    EXPECT_EQ(noon->samples, 1);
    EXPECT_FALSE(noon->rebooted);
    nextHour(); // 14:00
    std::optional<TrafficBucket> today = day(QStringLiteral("2026-03-01"));
    ASSERT_TRUE(today.has_value());
    EXPECT_EQ(today->rx, 7'200'000);
    EXPECT_EQ(today->samples, 2);
    EXPECT_EQ(today->spanSeconds, 7200);

    track(false);
    nextHour();
    nextHour();
    today = day(QStringLiteral("2026-03-01"));
    EXPECT_EQ(today->rx, 7'200'000) << "nothing more while off";
    EXPECT_EQ(recorder->recorded(), 2);
    // On again: a new baseline first, not the hours it was off.
    track(true);
    nextHour();
    nextHour();
    EXPECT_EQ(day(QStringLiteral("2026-03-01"))->rx, 7'200'000 + 3'600'000);
}

TEST_F(UsageRecording, ARestartCountsTheWholeReadingAndMarksTheDay) {
    track(true);
    nextHour(); // 11:00 baseline
    clock.advance(30min);
    server->restart(0ms);
    nextHour(); // 12:00: 30 min counted since the restart
    const std::optional<TrafficBucket> eleven = hour(QStringLiteral("2026-03-01T11"));
    ASSERT_TRUE(eleven.has_value());
    EXPECT_EQ(eleven->rx, 1'800'000);
    EXPECT_TRUE(eleven->rebooted);
    EXPECT_TRUE(day(QStringLiteral("2026-03-01"))->rebooted);
}

TEST_F(UsageRecording, AMemberWithoutRouterAdminCannotTurnItOn) {
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch().update(memberPath(), {{QStringLiteral("permissions"), QVariantList{}}}));
    EXPECT_ANY_THROW(track(true));
    EXPECT_FALSE(
        test::run(RouterFlagViewModel::readFromCloud(&cloud->documents(), TrafficTrackingViewModel::kField, kRouter)));
    nextHour();
    nextHour();
    EXPECT_FALSE(test::run(traffic->cursor(kRouter)).sampledAt.has_value());
}

} // namespace
} // namespace qm::usage_recording_tests
