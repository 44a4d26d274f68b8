// The relay's hourly usage recorder over the simulator's counters, into the
// embedded cloud with its rules, read back as the shop's member reads it.

#include "core/desktop/theme/usage_palette.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_service.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/traffic/view_desktop/data_usage_desktop_view.h"
#include "features/traffic/viewmodel/live_speed_view_model.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/features/settings/settings_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/usage_recorder.h"
#include "tools/routersim/sim_traffic.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::usage_recording_tests {
namespace {

using namespace std::chrono_literals;

// A simulated router's counters are sampled by the relay's recorder, written to an embedded cloud
// and read back through the member's own document store. One fake clock drives the counters, the
// recorder's hourly timer and the shop's calendar, so moving it yields exact byte figures. The
// first tests step hour by hour and check baselines, pauses, restarts and permission. The later
// ones stop the timer, take samples by hand and open the Data Usage page over the result, with
// live readings from the same simulator.
const QString kRouter = QStringLiteral("r1");
const QString kTunnel = QStringLiteral("10.8.0.9");
// Shop time 10:10 on 1 March.
const QDateTime kStart(QDate(2026, 3, 1), QTime(3, 40), QTimeZone::utc());

// The tests start at 10:10 shop time with tracking off and the recorder already running, so the
// first round falls at 11:00 and writes nothing unless a test has called track(true) before it.
class UsageRecording : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is handed over by pointer, so it must outlive the cloud.
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        const QString owner =
            test::run(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
        // The owner signs out so that the member, who signs up next and stays signed in, is the
        // one behind later calls through the cloud's documents.
        test::run(cloud->accounts().signOut());
        member =
            test::run(cloud->accounts().signUp(QStringLiteral("admin@shop.test"), QStringLiteral("pass-word"))).uid;
        cloud::WriteBatch b;
        b.set(QStringLiteral("shops/S"),
              {{QStringLiteral("owner_id"), owner}, {QStringLiteral("allowed_users"), QVariantList{owner, member}}});
        // The router.admin permission is what lets this member switch tracking on. One test
        // empties the list and expects the same write to be refused.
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
        // Membership of QM_WAN makes ether1 the measured port. The bridge stays out of the list
        // and must not add to the totals.
        router.addItem(QStringLiteral("/interface/list/member"), {{"list", "QM_WAN"}, {"interface", "ether1"}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        sim::SimTraffic& counters = sim::SimTraffic::run(*server);
        // Rates are bytes per second, so one hour gives exactly 3,600,000 down and 360,000 up. The
        // odd 7 on the bridge would show in those round figures if it were counted too.
        counters.setRate(QStringLiteral("ether1"), 1000, 100);
        counters.setRate(QStringLiteral("bridge"), 7, 7);
        // The recorder knows the router by its tunnel address, and this sends that address to the
        // simulator's local port. It has to be in place before the first round.
        backend.route(kTunnel, QStringLiteral("127.0.0.1"), server->port());
        recorder = std::make_unique<relaysim::UsageRecorder>(backend, cloud->embeddedDocuments(), clock);
        recorder->addRouter({kRouter, kTunnel, test::kSimUser, test::kSimPassword});
        recorder->start();
        // The recorder writes through the embedded store directly, while this service reads
        // through the signed-in member's documents, so reading back also exercises the member's
        // access.
        traffic = std::make_unique<TrafficService>(cloud->documents());
    }

    QString memberPath() const { return QStringLiteral("shops/S/users/") + member; }

    // Moves to the next whole shop hour and waits for the recorder's round there.
    void nextHour() {
        // The round count is taken before the clock moves, otherwise a quick round could be missed
        // and the wait would run out. The step goes to the nearest timer, 50 minutes for the first
        // call. The round talks to a real local socket, hence the wait after advancing.
        const int before = recorder->rounds();
        const auto due = clock.nextDueIn();
        ASSERT_TRUE(due.has_value());
        clock.advance(*due);
        ASSERT_TRUE(test::spinUntil([&] { return recorder->rounds() > before; }));
    }

    // Uses the same write as the settings switch, as the signed-in member, so a refusal by the
    // rules surfaces here as an exception.
    void track(bool on) {
        test::run(
            RouterFlagViewModel::writeToCloud(&cloud->documents(), TrafficTrackingViewModel::kField, kRouter, on));
    }

    // A missing document gives nullopt, which keeps a day that was not recorded apart from a
    // recorded day with zero bytes.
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

    // Declared first and so destroyed last: the database file's folder outlives the cloud that has
    // it open. The same order keeps the clock, the cloud and the backend alive until the recorder
    // is gone.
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
    // A counter reading alone says nothing about usage, so the first tracked round just stores the
    // cursor. Bytes are recorded from the second round on, as the difference between two readings.
    EXPECT_EQ(recorder->recorded(), 0);
    const TrafficCursor cursor = test::run(traffic->cursor(kRouter));
    ASSERT_TRUE(cursor.sampledAt.has_value());
    EXPECT_EQ(cursor.wan, QStringList{"ether1"});
    EXPECT_FALSE(day(QStringLiteral("2026-03-01")).has_value());

    nextHour(); // 13:00
    // The growth between 12:00 and 13:00 is filed under the hour in which it began, T12, not under
    // the hour of the reading.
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
    // The day adds up its hours: 2 x 3,600,000 bytes, two samples and 7,200 seconds.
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
    // This round, at 17:00, sets a fresh baseline and the one at 18:00 adds a single hour.
    // Measuring from the old 14:00 cursor would have charged the day for the pause as well.
    nextHour();
    nextHour();
    EXPECT_EQ(day(QStringLiteral("2026-03-01"))->rx, 7'200'000 + 3'600'000);
}

TEST_F(UsageRecording, ARestartCountsTheWholeReadingAndMarksTheDay) {
    track(true);
    nextHour(); // 11:00 baseline
    // The restart comes at 11:30, halfway between two rounds, so the counters start again from
    // zero and the next round is 30 minutes away.
    clock.advance(30min);
    server->restart(0ms);
    nextHour(); // 12:00: 30 min counted since the restart
    const std::optional<TrafficBucket> eleven = hour(QStringLiteral("2026-03-01T11"));
    ASSERT_TRUE(eleven.has_value());
    // The new reading is 1800 s x 1000 bytes. It is taken whole, because a difference from the
    // counter before the restart would have no meaning. What passed between 11:00 and 11:30 is
    // lost with the old counter, and the rebooted mark tells readers that the hour is incomplete.
    EXPECT_EQ(eleven->rx, 1'800'000);
    EXPECT_TRUE(eleven->rebooted);
    EXPECT_TRUE(day(QStringLiteral("2026-03-01"))->rebooted);
}

TEST_F(UsageRecording, AMemberWithoutRouterAdminCannotTurnItOn) {
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch().update(memberPath(), {{QStringLiteral("permissions"), QVariantList{}}}));
    EXPECT_ANY_THROW(track(true));
    // The flag is read back to show that the refused write left no trace behind.
    EXPECT_FALSE(
        test::run(RouterFlagViewModel::readFromCloud(&cloud->documents(), TrafficTrackingViewModel::kField, kRouter)));
    nextHour();
    nextHour();
    // A tracked router would have a cursor after the first of these two rounds, so its absence
    // shows that the recorder ignored the router.
    EXPECT_FALSE(test::run(traffic->cursor(kRouter)).sampledAt.has_value());
}

// The Data Usage page over what the recorder wrote and the simulator's live counters.
class UsagePageOverTheRecorder : public UsageRecording {
protected:
    void SetUp() override {
        UsageRecording::SetUp();
        // With the hourly timer stopped, moving the clock takes no samples of its own. The cursor
        // then stands exactly where a test last called recordNow.
        recorder->stop();
        copy->stored = settingstest::routerRecord(kRouter);
        channel = test::simChannel(*server, clock, false);
    }
    void TearDown() override {
        // The page goes first, since it holds pointers into the router view model and calls the
        // channel. Draining events lets its deferred work finish while both still exist.
        page.reset();
        test::drainEvents();
        routers.reset();
        if (channel) channel->dispose();
    }
    // Moves the clock to the shop time `hh:mm` of `day` (after now).
    void moveTo(const QDate& day, int hh, int mm) {
        const QDateTime at(day, QTime(hh, mm), QTimeZone(6 * 3600 + 1800));
        // The clock is advanced through the gap instead of being set, so the simulated counters
        // grow by the same span. The target is given at the shop's offset of six and a half hours.
        clock.advance(std::chrono::milliseconds(clock.now().msecsTo(at)));
    }
    void recordNow() {
        test::run(recorder->recordNow());
        test::drainEvents();
    }
    // Without a channel the page has just the recorded figures, which makes the age of the last
    // sample visible.
    void open(bool withChannel = true) {
        DataUsageDeps d;
        routers = std::make_unique<RouterViewModel>(repo, settingstest::sessionSeams(clock, copy));
        // The page keeps pointers into the router view model, which is therefore created before it
        // and reset after it.
        d.router = &routers->selection();
        d.session = &routers->session();
        d.clock = &clock;
        d.readDays = [this](QString id, QString from, QString to) { return traffic->days(id, from, to); };
        d.readCursor = [this](QString id) { return traffic->cursor(id); };
        d.fetchHours = [this](QString id, QString from, QString to, int limit) {
            return traffic->hours(id, from, to, limit);
        };
        d.mayAdmin = [] { return true; };
        d.toast = [](QString) {};
        d.hasChannel = [withChannel] { return withChannel; };
        d.execute = [this](QStringList words) { return channel->execute(words); };
        page = std::make_unique<DataUsageDesktopView>(d);
        page->resize(1180, 900);
        page->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            // The condition is never true, so each pass spends its full 30 ms of real time and the
            // six take about 180 ms. Socket replies and the reads that follow them can land, while
            // the fake clock stands still.
            test::spinUntil([] { return false; }, std::chrono::milliseconds(30));
            test::drainEvents();
        }
    }
    // One reading of the live sampler.
    void tick() {
        clock.advance(2s);
        settle();
    }
    QString text(const QString& key) const {
        auto* l = page->findChild<QLabel*>(key);
        // A hidden or missing label reads as empty text, so comparing the text also checks that
        // the user would see it.
        return l && l->isVisibleTo(page.get()) ? l->text() : QString();
    }
    bool shown(const QString& key) const {
        auto* w = page->findChild<QWidget*>(key);
        return w && w->isVisibleTo(page.get());
    }
    // Counts by the command word alone, whatever arguments came with it.
    int reads(const QStringList& words) const { return server->countReceived(words.value(0)); }

    // Holds the router records for the view model. The usage figures come from the embedded cloud
    // of the base fixture.
    cloud::InMemoryCloud routerCloud{clock};
    RouterRepository repo{routerCloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<settingstest::MemoryRouterCopy> copy = std::make_shared<settingstest::MemoryRouterCopy>();
    std::shared_ptr<CommandExecutorService> channel;
    std::unique_ptr<RouterViewModel> routers;
    std::unique_ptr<DataUsageDesktopView> page;
};

TEST_F(UsagePageOverTheRecorder, TodayReadsLiveWithItsShareOfTheGrowthSinceTheLastSample) {
    track(true);
    moveTo(QDate(2026, 3, 1), 23, 0);
    recordNow(); // the baseline
    moveTo(QDate(2026, 3, 1), 23, 40);
    recordNow(); // 40 minutes recorded; the cursor 20 minutes before the shop's midnight
    moveTo(QDate(2026, 3, 2), 0, 10);
    // 30 minutes of growth since the cursor, 10 of them today.
    open();
    tick();
    EXPECT_EQ(text(QStringLiteral("trafficTotalTitle")), "Total usage for Mar 02, 2026");
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveDot")));
    // The growth since 23:40 is 1800 s, of which the 10 minutes after midnight are a third:
    // 600,000 bytes down and 60,000 up. Nothing is recorded for 2 March yet, so this share is the
    // whole total.
    const qint64 rx = 1800 * 1000 / 3;
    const qint64 tx = 1800 * 100 / 3;
    const QString total = text(QStringLiteral("trafficUsageTotal"));
    // The reading a tick later has grown by two seconds, all of them today.
    EXPECT_TRUE(total == formatBytes(rx + tx) || total == formatBytes(rx + tx + 2 * 1100)) << total.toStdString();
    EXPECT_EQ(day(QStringLiteral("2026-03-01"))->rx, 2'400'000) << "yesterday keeps what was recorded";
}

TEST_F(UsagePageOverTheRecorder, ALastSampleThreeHoursOldShowsItsTimeInOrange) {
    track(true);
    moveTo(QDate(2026, 3, 2), 6, 0);
    recordNow();
    moveTo(QDate(2026, 3, 2), 7, 0);
    recordNow();
    moveTo(QDate(2026, 3, 2), 10, 0);
    open(false); // no live reading to top up with
    // The text names the time of the last sample, 07:00, and not that of opening the page at
    // 10:00.
    EXPECT_EQ(text(QStringLiteral("trafficAsOfText")), "as of 07:00");
    auto* l = page->findChild<QLabel*>(QStringLiteral("trafficAsOfText"));
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->styleSheet().contains(UsagePalette::problem.name())) << "three hours old is stale";
    EXPECT_FALSE(shown(QStringLiteral("trafficLiveDot")));
}

TEST_F(UsagePageOverTheRecorder, TheLiveCardOverABridgeAndVlanLayoutReadsSixListsAndStopsOnAStall) {
    router.defineMenu(QStringLiteral("/interface/list"));
    router.defineMenu(QStringLiteral("/interface/bridge/port"));
    router.defineMenu(QStringLiteral("/interface/bridge/vlan"));
    router.defineMenu(QStringLiteral("/interface/vlan"));
    router.addItem(QStringLiteral("/interface"), {{"name", "ether2"}, {"type", "ether"}});
    router.addItem(QStringLiteral("/interface"), {{"name", "ether3"}, {"type", "ether"}});
    router.addItem(QStringLiteral("/interface"), {{"name", "vlan20"}, {"type", "vlan"}});
    // This port belongs to neither the bridge nor QM_WAN, so a WAN mark on it could come from the
    // cursor alone.
    router.addItem(QStringLiteral("/interface"), {{"name", "ether4"}, {"type", "ether"}});
    router.addItem(QStringLiteral("/interface/list"), {{"name", "QM_WAN"}});
    router.addItem(QStringLiteral("/interface/bridge/port"),
                   {{"interface", "ether2"}, {"bridge", "bridge"}, {"pvid", "1"}});
    router.addItem(QStringLiteral("/interface/bridge/port"),
                   {{"interface", "ether3"}, {"bridge", "bridge"}, {"pvid", "20"}});
    router.addItem(QStringLiteral("/interface/vlan"), {{"name", "vlan20"}, {"vlan-id", "20"}, {"interface", "bridge"}});
    router.addItem(QStringLiteral("/interface/bridge/vlan"),
                   {{"bridge", "bridge"}, {"vlan-ids", "20"}, {"tagged", "bridge"}, {"untagged", "ether3"}});
    sim::SimTraffic& counters = sim::SimTraffic::run(*server);
    counters.setRate(QStringLiteral("ether2"), 50, 500);
    counters.setRate(QStringLiteral("ether4"), 20, 20);
    // The relay's last sample named another WAN port: the router's own QM_WAN wins.
    track(true);
    moveTo(QDate(2026, 3, 1), 11, 0);
    // The sample creates the cursor with ether1 as its WAN port. Overwriting it afterwards makes
    // the two sources disagree, and a further sample would undo that.
    recordNow();
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch().update(QStringLiteral("routers/") + kRouter + QStringLiteral("/traffic_meta/cursor"),
                                   {{QStringLiteral("wan"), QVariantList{QStringLiteral("ether4")}}}));
    // Forgets the recorder's own reads, so the count of six below covers the page alone.
    server->clearReceived();
    open();
    tick();
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveRow_ether1")));
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveWan_ether1")));
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveRow_ether4")));
    EXPECT_FALSE(shown(QStringLiteral("trafficLiveWan_ether4"))) << "the cursor's WAN port is not the router's";
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveRow_bridge")));
    QStringList distinct;
    // The login is left out and repeats are merged, because the counters are read again on each
    // tick and would otherwise swell the number.
    for (const sim::SimReceived& r : server->received())
        if (r.words.value(0) != QLatin1String("/login") && !distinct.contains(r.words.value(0)))
            distinct << r.words.value(0);
    EXPECT_EQ(distinct.size(), 6) << distinct.join(QLatin1Char(' ')).toStdString();

    // A counters read that never answers stops at the channel's 90 s deadline.
    sim::SimFault stall;
    stall.kind = sim::SimFault::Kind::Stall;
    stall.command = QStringLiteral("/interface/print");
    server->addFault(stall);
    tick();
    // With the tick before the loop this makes at most 47 ticks of 2 s, or 94 s, just past the 90
    // s deadline. The loop ends as soon as Retry appears.
    for (int i = 0; i < 46 && !shown(QStringLiteral("trafficLiveRetry")); ++i) tick();
    ASSERT_TRUE(shown(QStringLiteral("trafficLiveRetry")));
    EXPECT_EQ(text(QStringLiteral("trafficLiveOfflineText")), "Not connected to router");
    server->clearFaults();
    // Taken before the click, so that the later comparison counts just the layout reads that Retry
    // causes.
    const int layouts = reads(LiveSpeedViewModel::bridgePortsWords());
    page->findChild<QPushButton*>(QStringLiteral("trafficLiveRetry"))->click();
    settle();
    tick();
    tick();
    EXPECT_GT(reads(LiveSpeedViewModel::bridgePortsWords()), layouts) << "Retry reads the layout again";
    EXPECT_TRUE(shown(QStringLiteral("trafficLiveRow_ether1")));
}

} // namespace
} // namespace qm::usage_recording_tests
