/*
 * Checks router discovery from the bytes of one datagram up to the list of routers found. The
 * parser tests turn hand-built announcements into a DiscoveredRouter. The scan tests run a
 * MndpScannerService, or a RouterDiscovery with the same settings, against a simulated responder
 * over loopback sockets. Timers follow the fake clock and datagrams follow the event loop, so a
 * test first advances the clock to send a probe and then spins until the answer has arrived.
 */
#include "core/services/enrolment/mndp.h"

#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_router.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace qm {
namespace {

using mndp::record;

QByteArray u32le(quint32 v) {
    // The buffer needs its four bytes before data() is written to. 90061 becomes cd 5f 01 00.
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// Four zero bytes stand for the header that precedes the records.
QByteArray announcement(const QList<QByteArray>& records) {
    QByteArray out(4, '\0');
    for (const QByteArray& r : records) out += r;
    return out;
}

const QByteArray kMac = record(mndp::kMac, QByteArray::fromHex("488f5a0a0b0c"));
// The byte e9 is a letter in Latin-1 but not valid UTF-8 here, so the identity survives only when
// it is decoded as Latin-1.
const QByteArray kIdentity = record(mndp::kIdentity, "Shop \xe9 router");

TEST(MndpParser, Announcements) {
    struct Case {
        const char* name;
        QByteArray datagram;
        QString sender;
        std::optional<DiscoveredRouter> want;
    };
    const QString u = QStringLiteral("Unknown");
    const QString identity = QString::fromLatin1("Shop \xe9 router");
    const Case cases[] = {
        {"full",
         announcement({kMac, kIdentity, record(mndp::kVersion, "7.16.2 (stable)"), record(mndp::kUptime, u32le(90061)),
                       record(mndp::kBoard, "hAP ac2"), record(99, "skipped"),
                       record(mndp::kIpv4Address, QByteArray::fromHex("c0a85801"))}),
         QStringLiteral("192.168.88.1"),
         DiscoveredRouter{QStringLiteral("192.168.88.1"), QStringLiteral("48:8F:5A:0A:0B:0C"), identity,
                          QStringLiteral("hAP ac2"), QStringLiteral("7.16.2 (stable)"), QStringLiteral("1d 1h 1m 1s")}},
        {"sender 0.0.0.0 takes the payload address",
         announcement({kMac, kIdentity, record(mndp::kIpv4Address, QByteArray::fromHex("0a0a0afe"))}),
         QStringLiteral("0.0.0.0"),
         DiscoveredRouter{QStringLiteral("10.10.10.254"), QStringLiteral("48:8F:5A:0A:0B:0C"), identity, u, u, u}},
        {"0.0.0.0 without a payload address", announcement({kMac, kIdentity}), QStringLiteral("0.0.0.0"), std::nullopt},
        {"no identity", announcement({kMac}), QStringLiteral("10.0.0.1"), std::nullopt},
        {"no MAC", announcement({kIdentity}), QStringLiteral("10.0.0.1"), std::nullopt},
        {"short uptime stays unknown", announcement({kMac, kIdentity, record(mndp::kUptime, "\x01\x02")}),
         QStringLiteral("10.0.0.1"),
         DiscoveredRouter{QStringLiteral("10.0.0.1"), QStringLiteral("48:8F:5A:0A:0B:0C"), identity, u, u, u}},
        {"a last record running past the end keeps what came before",
         announcement({kMac, kIdentity, record(mndp::kBoard, "RB5009")}) + QByteArray::fromHex("0007 0040 3737"),
         QStringLiteral("10.0.0.1"),
         DiscoveredRouter{QStringLiteral("10.0.0.1"), QStringLiteral("48:8F:5A:0A:0B:0C"), identity,
                          QStringLiteral("RB5009"), u, u}},
        {"header only", QByteArray(4, '\0'), QStringLiteral("10.0.0.1"), std::nullopt},
        {"too short", QByteArray(3, '\0'), QStringLiteral("10.0.0.1"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = mndp::parseAnnouncement(c.datagram);
        // Both steps return an optional, so a refusal by either one compares equal to a case that
        // wants no router.
        const auto r = a ? mndp::routerFrom(*a, c.sender) : std::nullopt;
        EXPECT_EQ(r, c.want) << c.name;
    }
}

TEST(MndpParser, UptimeTexts) {
    // The text starts at the largest unit that is not zero, and the smaller ones then stay even at
    // zero: 3600 gives 1h 0m 0s. 90061 is 86400 + 3600 + 60 + 1.
    const std::pair<quint32, const char*> cases[] = {
        {0, "0s"}, {59, "59s"}, {61, "1m 1s"}, {3600, "1h 0m 0s"}, {86400, "1d 0h 0m 0s"}, {90061, "1d 1h 1m 1s"}};
    for (const auto& [s, text] : cases) EXPECT_EQ(mndp::uptimeText(s), QString::fromLatin1(text)) << s;
}

// Runs at once up to the first wait, so the sockets are bound when the call returns; started turns
// true when the wait is over. The pointers live in the coroutine frame as parameters, but what
// they point to must outlive the task.
QCoro::Task<> startAndMark(MndpScannerService* scanner, bool* started) {
    co_await scanner->startScanning();
    *started = true;
}

// Each test program uses its own loopback block so parallel runs never meet.
QString loopback(int host) {
    // The third part stays within 20 to 219: process 4321 gives 4321 % 200 + 20 = 141, so host 11
    // is 127.77.141.11.
    return QStringLiteral("127.77.%1.%2").arg(QCoreApplication::applicationPid() % 200 + 20).arg(host);
}

class MndpScan : public ::testing::Test {
protected:
    void SetUp() override {
        router.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), QStringLiteral("Bench hAP")}});
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("version"), QStringLiteral("7.12.1")},
                                                              {QStringLiteral("board-name"), QStringLiteral("hAP ax2")},
                                                              {QStringLiteral("uptime"), QStringLiteral("1h2m3s")}});
        router.addItem(QStringLiteral("/interface/ethernet"),
                       {{QStringLiteral("name"), QStringLiteral("ether1")},
                        {QStringLiteral("default-name"), QStringLiteral("ether1")},
                        {QStringLiteral("mac-address"), QStringLiteral("48:8F:5A:01:02:03")}});
        // The responder listens on the address that settings() gives as the probe target.
        ASSERT_TRUE(responder.listen(QHostAddress(loopback(20)), mndp::kPort));
    }
    MndpScannerSettings settings() {
        MndpScannerSettings s;
        s.clock = &clock;
        s.probeTarget = QHostAddress(loopback(20));
        s.fallbackAddress = QHostAddress(loopback(30));
        // Reads the member at each call, so a test can change the list while a scan runs.
        s.interfaces = [this] { return interfaces; };
        return s;
    }
    FakeClock clock;
    sim::SimRouter router;
    sim::SimMndpResponder responder{router};
    std::optional<QList<InterfaceAddress>> interfaces;
};

TEST_F(MndpScan, FindsTheSimulatedRouterFromEveryAddress) {
    interfaces =
        QList<InterfaceAddress>{{loopback(11), QStringLiteral("lo-a")}, {loopback(12), QStringLiteral("lo-b")}};
    MndpScannerService scanner(settings());
    QList<QList<DiscoveredRouter>> published;
    QObject::connect(&scanner, &MndpScannerService::routersUpdated,
                     [&](const QList<DiscoveredRouter>& r) { published << r; });
    bool started = false;
    auto task = startAndMark(&scanner, &started);
    EXPECT_EQ(scanner.boundAddresses(), (QStringList{loopback(11), loopback(12)}));
    ASSERT_EQ(published.size(), 1);
    EXPECT_TRUE(published[0].isEmpty());
    EXPECT_EQ(responder.probesAnswered(), 0) << "the first probe waits 200 ms";
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(started);
    // Both local addresses send a probe and the one router answers each. Waiting for two answers
    // keeps the size of 1 below from resting on the first answer alone.
    ASSERT_TRUE(test::spinUntil([&] { return !scanner.routers().isEmpty() && responder.probesAnswered() >= 2; }));
    ASSERT_EQ(scanner.routers().size(), 1) << "one entry per answering address";
    const DiscoveredRouter r = scanner.routers().first();
    EXPECT_EQ(r, (DiscoveredRouter{loopback(20), QStringLiteral("48:8F:5A:01:02:03"), QStringLiteral("Bench hAP"),
                                   QStringLiteral("hAP ax2"), QStringLiteral("7.12.1"), QStringLiteral("1h 2m 3s")}));

    // A new uptime updates the row in place; probes repeat every 1.5 s.
    router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("version"), QStringLiteral("7.12.1")},
                                                          {QStringLiteral("board-name"), QStringLiteral("hAP ax2")},
                                                          {QStringLiteral("uptime"), QStringLiteral("1h2m9s")}});
    const int before = responder.probesAnswered();
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(test::spinUntil([&] { return scanner.routers().value(0).uptime == QStringLiteral("1h 2m 9s"); }));
    EXPECT_GT(responder.probesAnswered(), before);
    EXPECT_EQ(scanner.routers().size(), 1);

    scanner.stopScanning();
    EXPECT_TRUE(scanner.boundAddresses().isEmpty());
    EXPECT_EQ(scanner.routers().size(), 1) << "stopping keeps the routers found";
    const int stopped = responder.probesAnswered();
    // Five seconds would cover three more probe periods of 1.5 s. Draining the events lets a probe
    // still under way be counted before the check.
    clock.advance(std::chrono::seconds(5));
    test::drainEvents();
    EXPECT_EQ(responder.probesAnswered(), stopped);
}

TEST_F(MndpScan, LateAndUnbindableAddressesAndTheFallback) {
    // 192.0.2.1 is not on this machine: its bind fails and nothing is sent from it.
    interfaces = QList<InterfaceAddress>{{QStringLiteral("192.0.2.1"), QStringLiteral("gone")}};
    {
        // The inner scope ends the first scanner before the second one starts.
        MndpScannerService scanner(settings());
        auto start = scanner.startScanning();
        EXPECT_TRUE(scanner.boundAddresses().isEmpty());
        EXPECT_TRUE(scanner.hasFallback()) << "nothing bound: the fallback socket";
        clock.advance(std::chrono::milliseconds(200));
        ASSERT_TRUE(test::spinUntil([&] { return !scanner.routers().isEmpty(); }));
        scanner.stopScanning();
        EXPECT_FALSE(scanner.hasFallback());
    }
    interfaces = QList<InterfaceAddress>{{QStringLiteral("192.0.2.1"), QStringLiteral("gone")},
                                         {loopback(13), QStringLiteral("lo-a")}};
    MndpScannerService scanner(settings());
    auto task = scanner.startScanning();
    EXPECT_EQ(scanner.boundAddresses(), QStringList{loopback(13)});
    interfaces->append({loopback(14), QStringLiteral("lo-late")});
    // The first probe is due at 200 ms and the next tick at 1700 ms; that tick reads the
    // interfaces again and binds the new one. The address that cannot be bound does not hold up
    // the others.
    clock.advance(std::chrono::milliseconds(200 + 1500));
    EXPECT_EQ(scanner.boundAddresses(), (QStringList{loopback(13), loopback(14)})) << "bound at the next tick";
    EXPECT_FALSE(scanner.hasFallback());
}

TEST_F(MndpScan, DiscoveryFlagsItsFirstSecondsAndKeepsTheList) {
    interfaces = QList<InterfaceAddress>{{loopback(15), QStringLiteral("lo-a")}};
    RouterDiscovery discovery(settings());
    int changes = 0;
    QObject::connect(&discovery, &RouterDiscovery::changed, [&] { ++changes; });
    auto task = discovery.startDiscovery();
    EXPECT_TRUE(discovery.isScanning());
    // Were this call to start a second scan, its probe would raise the count below to 2.
    auto again = discovery.startDiscovery();
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(test::spinUntil([&] { return discovery.discoveredRouters().size() == 1; }));
    EXPECT_EQ(responder.probesAnswered(), 1) << "a second start while scanning does nothing";
    // The flag drops 4000 ms after the first probe: it is still set 4199 ms from the start and
    // cleared at 4200.
    clock.advance(std::chrono::milliseconds(3999));
    EXPECT_TRUE(discovery.isScanning());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(discovery.isScanning());
    discovery.stopDiscovery();
    EXPECT_EQ(discovery.discoveredRouters().size(), 1);
    EXPECT_GT(changes, 3);
}

} // namespace
} // namespace qm
