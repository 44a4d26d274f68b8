// The network map on a shop with two routers: what the map shows is the scan
// of the router it read, and a scan that another router's selection cut off
// shows nothing of the router left behind and sends nothing to the new one.
#include "features/network/viewmodel/topology_view_model.h"
#include "tests/support/two_routers.h"
#include "tools/routersim/sim_hotspot_servers.h"

#include <QTemporaryDir>

namespace topology_two_routers_tests {

using namespace qm;
using namespace qm::test;

// Front has Lobby AP on ether2, Back has Yard AP on ether3; each port runs.
void prepareMap(sim::SimRouter& r, const QString& port, const QString& ap, const QString& mac) {
    sim::installPingRows(r);
    for (const char* path : {"/ip/hotspot/active", "/interface/bridge/host", "/ip/neighbor"})
        if (!r.hasMenu(QString::fromLatin1(path))) r.defineMenu(QString::fromLatin1(path));
    const auto row = r.findItem(QStringLiteral("/interface"), QStringLiteral("name"), port);
    ASSERT_TRUE(row);
    r.updateItem(QStringLiteral("/interface"), row->value(QStringLiteral(".id")),
                 {{QStringLiteral("running"), QStringLiteral("true")}});
    r.addItem(
        QStringLiteral("/ip/neighbor"),
        {{QStringLiteral("interface"), port}, {QStringLiteral("identity"), ap}, {QStringLiteral("mac-address"), mac}});
}

class TopologyTwoRoutersTest : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        prepareMap(front, QStringLiteral("ether2"), QStringLiteral("Lobby AP"), QStringLiteral("00:11:AA:BB:CC:DD"));
        prepareMap(back, QStringLiteral("ether3"), QStringLiteral("Yard AP"), QStringLiteral("00:11:AA:BB:CC:FF"));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        TopologyViewModelDeps deps;
        deps.probeAddress = [] { return QStringLiteral("127.0.0.1"); };
        deps.cloud.documents = &cloud.documents();
        deps.cloud.storage = &cloud.storage();
        deps.cloud.signedInUid = [] { return std::optional<QString>(); };
        deps.cloud.clock = &clock;
        deps.appSupportDir = [this] { return dir.path(); };
        deps.prefs = [] { return static_cast<PreferencesStore*>(nullptr); };
        deps.scanNow = false;
        map = std::make_unique<TopologyViewModel>(vm->selection(), std::move(deps));
    }
    void TearDown() override {
        map.reset();
        TwoRouters::TearDown();
    }
    void scan() {
        auto out = capture(map->fetchTopology());
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        drainEvents();
    }
    QStringList accessPoints() const {
        QStringList out;
        for (auto it = map->accessPointsByPort().cbegin(); it != map->accessPointsByPort().cend(); ++it)
            for (const QVariantMap& ap : it.value())
                out << it.key() + QLatin1Char(':') + ap.value(QStringLiteral("originalName")).toString();
        return out;
    }
    QStringList ports() const {
        QStringList out;
        for (const QVariantMap& p : map->lanPorts()) out << p.value(QStringLiteral("name")).toString();
        return out;
    }
    // The scan's sentences a server heard since `from`.
    static int scanSentences(const sim::RouterSimServer& server, qsizetype from) {
        int n = 0;
        const auto& got = server.received();
        for (qsizetype i = from; i < got.size(); ++i) {
            const QString w = got[i].words.value(0);
            if (w == QLatin1String("/ping") || w == QLatin1String("/ip/neighbor/print") ||
                w == QLatin1String("/interface/print") || w == QLatin1String("/ip/hotspot/active/print"))
                ++n;
        }
        return n;
    }

    QTemporaryDir dir;
    std::unique_ptr<TopologyViewModel> map;
};

TEST_F(TopologyTwoRoutersTest, TheMapShowsOnlyTheRouterItsScanRead) {
    scan();
    EXPECT_EQ(map->scannedRouter(), QStringLiteral("r1"));
    EXPECT_EQ(ports(), QStringList{QStringLiteral("ether2")});
    EXPECT_EQ(accessPoints(), QStringList{QStringLiteral("ether2:Lobby AP")});

    // Selecting Back takes Front's scan off the map at once.
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    EXPECT_FALSE(map->scannedRouter());
    EXPECT_TRUE(ports().isEmpty());
    EXPECT_TRUE(accessPoints().isEmpty());
    EXPECT_EQ(map->modelLabel(), QStringLiteral("Fetching..."));

    const qsizetype frontHeard = frontServer->received().size();
    scan();
    EXPECT_EQ(map->scannedRouter(), QStringLiteral("r2"));
    EXPECT_EQ(ports(), QStringList{QStringLiteral("ether3")});
    EXPECT_EQ(accessPoints(), QStringList{QStringLiteral("ether3:Yard AP")});
    EXPECT_EQ(scanSentences(*frontServer, frontHeard), 0);
}

TEST_F(TopologyTwoRoutersTest, AScanCutOffByBacksSelectionShowsNothingOfFrontAndAsksBackNothing) {
    // Each step that Back's selection can follow: the ports, the users, the neighbours.
    for (const char* step : {"/interface/print", "/ip/hotspot/active/print", "/ip/neighbor/print"}) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        const qsizetype backHeard = backServer->received().size();
        const QString word = QString::fromLatin1(step);
        selectBackWhenFrontHears([word](const QStringList& w) { return w.value(0) == word; });
        scan();
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        QObject::disconnect(switchConnection);
        backOpening.reset();
        drainEvents();

        EXPECT_FALSE(map->loading());
        EXPECT_FALSE(map->scannedRouter());
        EXPECT_TRUE(ports().isEmpty());
        EXPECT_TRUE(accessPoints().isEmpty());
        EXPECT_EQ(map->modelLabel(), QStringLiteral("Fetching..."));
        EXPECT_EQ(scanSentences(*backServer, backHeard), 0);
    }
}

} // namespace topology_two_routers_tests
