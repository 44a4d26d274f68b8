// Live speeds: parsing a reading, speeds between two, bit texts, and the
// sampler on the fake clock.

#include "core/utils/app_exception.h"
#include "features/traffic/viewmodel/live_speed_view_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace qm::live_speed_tests {
namespace {

// Checks how interface counters become speeds, first through plain functions and then through
// LiveSpeedViewModel sampling over time. parseInterfaceRows turns router rows into counters,
// computeSpeeds divides the growth between two samples by the time between them, and formatBits
// writes the result. The fixture plays the router: its execute callback answers the sampler's
// sentences from fields a test changes, and counts them by command. Time moves through step(),
// which raises the counters, advances the fake clock by one interval and drains the events, in
// that order.
RouterRow iface(const char* name, qint64 rx, qint64 tx, const char* type = "ether", const char* running = "true") {
    RouterRow r{{"name", name}, {"type", type}, {"rx-byte", QString::number(rx)}, {"tx-byte", QString::number(tx)}};
    if (running) r.insert(QStringLiteral("running"), QString::fromLatin1(running));
    return r;
}

TEST(LiveReading, RowsThatAreKept) {
    // Rows drop out for different reasons: lo and <pppoe-x> by name, since both carry type ether
    // here, ether9 for having no counters, ether3 for being dynamic. The padded name is trimmed,
    // so the last row hits the same key as the first.
    RouterRows rows = {iface(" ether1 ", 10, 20), iface("lo", 1, 1), iface("<pppoe-x>", 1, 1),
                       RouterRow{{"name", "ether9"}, {"type", "ether"}},
                       RouterRow{{"name", "ether3"}, {"dynamic", "true"}, {"rx-byte", "1"}},
                       RouterRow{{"name", "wlan1"}, {"rx-byte", 12.6}, {"tx-byte", "junk"}, {"running", "false"}},
                       iface("ether2", 5, 6, "ether", nullptr), iface("ether1", 11, 21)};
    const auto kept = parseInterfaceRows(rows);
    EXPECT_EQ(kept.keys(), (QStringList{"ether1", "wlan1", "ether2"})) << "a later row replaces in place";
    EXPECT_EQ(kept.value(QStringLiteral("ether1")).rxByte, 11);
    // A fractional counter is rounded, not cut: 12.6 gives 13. The unreadable tx text becomes 0
    // and does not cost the row its place.
    EXPECT_EQ(kept.value(QStringLiteral("wlan1")).rxByte, 13);
    EXPECT_EQ(kept.value(QStringLiteral("wlan1")).txByte, 0);
    EXPECT_FALSE(kept.value(QStringLiteral("wlan1")).running);
    EXPECT_TRUE(kept.value(QStringLiteral("ether2")).running) << "no running field counts as running";
}

TEST(LiveReading, SpeedsBetweenTwoReadings) {
    const QDateTime t0 = QDateTime(QDate(2026, 3, 7), QTime(10, 0), QTimeZone::utc());
    // Each interface is one case: ether2's rx falls from 1000 to 10 in the second sample, gone is
    // missing there, and new is missing here. A rate needs both readings and counters that did not
    // go back.
    LiveSample a{t0, parseInterfaceRows({iface("ether1", 0, 0), iface("ether2", 1000, 1000), iface("ether3", 0, 0),
                                         iface("gone", 0, 0), iface("ether4", 0, 0, "ether", "false"),
                                         iface("vlan10", 0, 0, "vlan")})};
    LiveSample b{t0.addMSecs(2000),
                 parseInterfaceRows({iface("ether1", 250'000, 0), iface("ether2", 10, 2000), iface("ether3", 500, 0),
                                     iface("new", 5, 5), iface("ether4", 1'000'000, 0, "ether", "false"),
                                     iface("vlan10", 9'000'000, 0, "vlan")})};
    // ether3 has only 500 bytes in 2 s but comes first as the WAN, and ether4 at 4 Mb/s comes last
    // because it is stopped: rank decides before speed.
    const auto speeds = computeSpeeds(a, b, {QStringLiteral("ether3")});
    QStringList order;
    for (const auto& s : speeds) order.append(s.name);
    EXPECT_EQ(order, (QStringList{"ether3", "ether1", "vlan10", "ether4"}))
        << "WAN, then running physical, running other, stopped; reset and new interfaces left out";
    // 250,000 bytes over 2 s are 125,000 bytes/s, times 8 gives 1,000,000 bits/s.
    EXPECT_DOUBLE_EQ(speeds[1].rxBps, 1'000'000);
    EXPECT_EQ(formatBits(speeds[1].rxBps), "1.0 Mb");
    EXPECT_TRUE(speeds[0].isWan);
    // b's counters under a's time leave an elapsed time of 0, which cannot be a divisor.
    EXPECT_TRUE(computeSpeeds(a, LiveSample{t0, b.counters}, {}).isEmpty()) << "the clock did not move";
}

TEST(LiveReading, BitTextsAndTheWanList) {
    struct Case {
        double bps;
        const char* text;
    };
    // Negative, NaN and infinite rates read as zero. Units step by 1000, with one decimal while
    // the scaled number is below 100 and none from there on: 99.999 kb becomes 100.0, but 100 kb
    // has no decimal. 1e15 stays in Tb instead of moving to a larger unit.
    for (const Case& c : std::vector<Case>{{-1, "0 b"},
                                           {std::numeric_limits<double>::quiet_NaN(), "0 b"},
                                           {std::numeric_limits<double>::infinity(), "0 b"},
                                           {999.4, "999 b"},
                                           {1500, "1.5 kb"},
                                           {99'999, "100.0 kb"},
                                           {100'000, "100 kb"},
                                           {1'234'567, "1.2 Mb"},
                                           {1e15, "1000 Tb"}})
        EXPECT_EQ(formatBits(c.bps), c.text) << c.bps;

    const RouterRows lists = {RouterRow{{"name", " QM_WAN "}}, RouterRow{{"name", "LAN"}}};
    const RouterRows members = {RouterRow{{"list", "QM_WAN"}, {"interface", "ether1"}, {"disabled", "false"}},
                                RouterRow{{"list", "QM_WAN"}, {"interface", "lte1"}, {"disabled", "yes"}},
                                RouterRow{{"list", "LAN"}, {"interface", "ether2"}, {"disabled", "false"}}};
    EXPECT_EQ(qmWanMembersOf(lists, members), (QSet<QString>{"ether1"}));
    // No value means there is no QM_WAN list, even though member rows name it. The empty set below
    // means the list exists but yields no interface.
    EXPECT_FALSE(qmWanMembersOf({RouterRow{{"name", "LAN"}}}, members).has_value());
    EXPECT_EQ(qmWanMembersOf(lists, {members[1]}), QSet<QString>()) << "only disabled members: no WAN";
}

// A router whose counters grow by hand, answering the sampler's sentences.
class LiveSamplerTest : public ::testing::Test {
protected:
    FakeClock clock;
    bool onScreen = true;
    bool failCounters = false;
    qint64 ether1Rx = 0;
    // Keyed by the first word, so sentences with the same command and different arguments share a
    // count.
    QMap<QString, int> reads;
    // PVID 1 matches no VLAN interface, since vlan10 has id 10, so the sampler has to ask for the
    // bridge VLAN table as well.
    RouterRows ports = {RouterRow{{"interface", "ether2"}, {"bridge", "br1"}, {"pvid", "1"}}};
    RouterRows vlans = {RouterRow{{"name", "vlan10"}, {"vlan-id", "10"}, {"interface", "br1"}}};
    RouterRows lists = {RouterRow{{"name", "QM_WAN"}}};
    RouterRows members = {RouterRow{{"list", "QM_WAN"}, {"interface", "ether1"}}};
    std::unique_ptr<LiveSpeedViewModel> vm;

    void SetUp() override {
        LiveSpeedViewModel::Execute execute = [this](QStringList words) -> QCoro::Task<RouterRows> {
            const QString command = words.value(0);
            // Counted before the answer is chosen, so a reading that fails counts too.
            ++reads[command];
            // The whole word list is compared, so a changed argument ends in the throw at the
            // bottom instead of getting rows.
            if (words == LiveSpeedViewModel::countersWords()) {
                if (failCounters) throw AppException(QStringLiteral("The router did not answer."));
                co_return RouterRows{iface("ether1", ether1Rx, 0), iface("ether2", ether1Rx / 2, 0),
                                     iface("br1", 0, 0, "bridge"), iface("vlan10", 0, 0, "vlan")};
            }
            if (words == LiveSpeedViewModel::interfaceListsWords()) co_return lists;
            if (words == LiveSpeedViewModel::listMembersWords()) co_return members;
            if (words == LiveSpeedViewModel::bridgePortsWords()) co_return ports;
            if (words == LiveSpeedViewModel::vlanInterfacesWords()) co_return vlans;
            if (words == LiveSpeedViewModel::bridgeVlansWords())
                co_return RouterRows{RouterRow{{"bridge", "br1"}, {"vlan-ids", "10"}, {"untagged", "ether2"}}};
            throw AppException(QStringLiteral("unexpected sentence"));
        };
        vm = std::make_unique<LiveSpeedViewModel>([this] { return onScreen; }, execute, std::chrono::seconds(2), clock);
    }
    void step(qint64 rxGrowth) {
        // The counter grows before the clock moves, because the tick set off by the advance reads
        // it. A growth of 250,000 gives 250,000 x 8 / 2 s = 1 Mb/s.
        ether1Rx += rxGrowth;
        clock.advance(std::chrono::seconds(2));
        test::drainEvents();
    }
};

TEST_F(LiveSamplerTest, TheFirstReadingIsABaselineAndTheLayoutIsReadOnce) {
    vm->start();
    test::drainEvents();
    EXPECT_TRUE(vm->running());
    ASSERT_TRUE(vm->sample().has_value());
    EXPECT_TRUE(vm->speeds().isEmpty());
    EXPECT_EQ(reads.value(QStringLiteral("/interface/bridge/port/print")), 1);
    EXPECT_EQ(reads.value(QStringLiteral("/interface/bridge/vlan/print")), 1) << "PVID 1 names no VLAN: the table";
    EXPECT_EQ(vm->topology().groupFor(QStringLiteral("ether2")), "vlan10");

    step(250'000);
    ASSERT_EQ(vm->speeds().size(), 4);
    EXPECT_EQ(vm->speeds().first().name, "ether1");
    EXPECT_TRUE(vm->speeds().first().isWan) << "QM_WAN names it";
    EXPECT_DOUBLE_EQ(vm->speeds().first().rxBps, 1'000'000);
    ASSERT_FALSE(vm->groups().isEmpty());
    // Group 0 is the WAN row ether1; vlan10 follows as the head over ether2.
    EXPECT_EQ(vm->groups()[1].head.name, "vlan10");
    step(250'000);
    // One reading at the start and one for each of the two steps.
    EXPECT_EQ(reads.value(QStringLiteral("/interface/print")), 3);
    EXPECT_EQ(reads.value(QStringLiteral("/interface/list/print")), 1) << "the layout is read only once";
    for (const auto& [command, n] : reads.asKeyValueRange())
        EXPECT_TRUE(command.endsWith(QLatin1String("/print"))) << command.toStdString() << ": it only reads";

    vm->stop();
    EXPECT_FALSE(vm->sample().has_value());
    EXPECT_TRUE(vm->groups().isEmpty());
    step(250'000);
    EXPECT_EQ(reads.value(QStringLiteral("/interface/print")), 3) << "stopped: no reading";
    vm->start();
    test::drainEvents();
    EXPECT_EQ(reads.value(QStringLiteral("/interface/list/print")), 1) << "a plain restart keeps the layout";
}

TEST_F(LiveSamplerTest, OffScreenTicksReadNothingAndTheNextReadingIsANewBaseline) {
    vm->start();
    step(250'000);
    ASSERT_FALSE(vm->speeds().isEmpty());
    const double before = vm->speeds().first().rxBps;
    onScreen = false;
    step(10'000'000);
    step(10'000'000);
    EXPECT_EQ(reads.value(QStringLiteral("/interface/print")), 2);
    onScreen = true;
    step(10'000'000);
    // Three steps of 10,000,000 bytes over 6 s would have come out as 40 Mb/s. The first reading
    // back on screen just sets a new baseline, and the old speeds stay up until the next one.
    EXPECT_EQ(vm->speeds().first().rxBps, before) << "no rate over the hidden time";
    step(500'000);
    EXPECT_DOUBLE_EQ(vm->speeds().first().rxBps, 2'000'000);
}

TEST_F(LiveSamplerTest, AFailedReadingStopsUntilRetryWhichReadsTheLayoutAgain) {
    vm->start();
    step(250'000);
    failCounters = true;
    step(250'000);
    EXPECT_FALSE(vm->running());
    ASSERT_TRUE(vm->error().has_value());
    EXPECT_TRUE(vm->error()->contains(QStringLiteral("did not answer")));
    EXPECT_TRUE(vm->speeds().isEmpty());
    EXPECT_FALSE(vm->sample().has_value());
    // Includes the reading that failed.
    const int readsWhenFailed = reads.value(QStringLiteral("/interface/print"));
    step(250'000);
    EXPECT_EQ(reads.value(QStringLiteral("/interface/print")), readsWhenFailed) << "the timer stopped";

    failCounters = false;
    members.clear(); // the list now has no members: the relay's WAN names count
    vm->setWanNames({QStringLiteral("ether2")});
    vm->retry();
    test::drainEvents();
    EXPECT_FALSE(vm->error().has_value());
    // Once at the start and once on retry: unlike a plain restart, a retry fetches the layout
    // again.
    EXPECT_EQ(reads.value(QStringLiteral("/interface/bridge/port/print")), 2);
    step(250'000);
    ASSERT_FALSE(vm->speeds().isEmpty());
    // A WAN interface sorts ahead of the others, so ether2 would lead here if the names from
    // setWanNames had been taken.
    EXPECT_EQ(vm->speeds().first().name, "ether1") << "QM_WAN as read before stays";
}

} // namespace
} // namespace qm::live_speed_tests
