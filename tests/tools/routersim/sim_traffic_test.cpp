// Interface counters that grow on the simulator's clock and restart from zero.
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_traffic.h"

namespace qm::sim_traffic_tests {
namespace {

using namespace std::chrono_literals;

class SimTrafficTest : public test::SimFixture {
protected:
    QMap<QString, QString> row(const QString& name) {
        const SimReply reply = router.execute({QStringLiteral("/interface/print")});
        for (const QStringList& sentence : reply) {
            if (sentence.value(0) != QLatin1String("!re")) continue;
            QMap<QString, QString> values;
            for (const QString& w : sentence.mid(1)) {
                const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
                values.insert(w.mid(1, eq - 1), w.mid(eq + 1));
            }
            if (values.value(QStringLiteral("name")) == name) return values;
        }
        return {};
    }
};

TEST_F(SimTrafficTest, CountersGrowAtTheirRateAndARestartZeroesThem) {
    router.addItem(QStringLiteral("/interface"), {{"name", "ether1"}, {"type", "ether"}});
    router.addItem(QStringLiteral("/interface"), {{"name", "ether2"}, {"type", "ether"}});
    sim::SimTraffic& traffic = sim::SimTraffic::run(*server);
    EXPECT_EQ(&traffic, &sim::SimTraffic::run(*server)) << "one per router";
    traffic.setRate(QStringLiteral("ether1"), 1000, 100);
    clock.advance(10s);
    auto ether1 = row(QStringLiteral("ether1"));
    EXPECT_EQ(ether1.value(QStringLiteral("rx-byte")), "10000");
    EXPECT_EQ(ether1.value(QStringLiteral("tx-byte")), "1000");
    EXPECT_FALSE(row(QStringLiteral("ether2")).contains(QStringLiteral("rx-byte"))) << "no rate: left alone";

    server->restart(5s);
    EXPECT_EQ(traffic.counters(QStringLiteral("ether1")).first, 0);
    EXPECT_EQ(traffic.counters(QStringLiteral("ether1")).second, 0);
    clock.advance(5s);
    EXPECT_EQ(traffic.counters(QStringLiteral("ether1")).first, 0) << "down: nothing counted";
    clock.advance(2s);
    ether1 = row(QStringLiteral("ether1"));
    EXPECT_EQ(ether1.value(QStringLiteral("rx-byte")), "2000");
    EXPECT_EQ(ether1.value(QStringLiteral("tx-byte")), "200");
}

TEST_F(SimTrafficTest, TheStandaloneUplinkWifiAndBridgeMoveWithTime) {
    for (const char* name : {"ether1", "wifi1", "bridge-hotspot", "ether2"})
        router.addItem(QStringLiteral("/interface"), {{"name", QString::fromLatin1(name)}, {"type", "ether"}});
    sim::SimTraffic::run(*server).addStandaloneRates();
    clock.advance(2s);
    QMap<QString, std::pair<qint64, qint64>> first;
    for (const char* name : {"ether1", "wifi1", "bridge-hotspot"}) {
        const auto r = row(QString::fromLatin1(name));
        first.insert(QString::fromLatin1(name), {r.value(QStringLiteral("rx-byte")).toLongLong(),
                                                 r.value(QStringLiteral("tx-byte")).toLongLong()});
        EXPECT_GT(first.last().first, 0) << name;
    }
    clock.advance(2s);
    for (auto it = first.cbegin(); it != first.cend(); ++it) {
        const auto r = row(it.key());
        EXPECT_GT(r.value(QStringLiteral("rx-byte")).toLongLong(), it->first) << it.key().toStdString();
        EXPECT_GT(r.value(QStringLiteral("tx-byte")).toLongLong(), it->second) << it.key().toStdString();
    }
    // The Wi-Fi sends the customers what the uplink received.
    EXPECT_GT(row(QStringLiteral("wifi1")).value(QStringLiteral("tx-byte")).toLongLong(),
              row(QStringLiteral("wifi1")).value(QStringLiteral("rx-byte")).toLongLong());
    EXPECT_FALSE(row(QStringLiteral("ether2")).contains(QStringLiteral("rx-byte")));
}

} // namespace
} // namespace qm::sim_traffic_tests
