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

} // namespace
} // namespace qm::sim_traffic_tests
