#include "tools/routersim/sim_lan.h"

#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_router.h"

#include <gtest/gtest.h>

namespace qm::sim {
namespace {

QString errorOf(const SimReply& reply) {
    for (const QStringList& sentence : reply)
        if (sentence.value(0) == QLatin1String("!trap"))
            for (const QString& w : sentence)
                if (w.startsWith(QLatin1String("=message="))) return w.mid(9);
    return {};
}

class SimBridgeVlans : public ::testing::Test {
protected:
    SimBridgeVlans() {
        installLanBridge(router);
        router.defineMenu(QStringLiteral("/interface/bridge"), MenuSpec{false, QStringLiteral("name"), {}});
        for (const char* b : {"QM_Bridge", "other"})
            router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QString::fromLatin1(b)}});
        ten = vlan(QStringLiteral("QM_Bridge"), QStringLiteral("10"));
        // An unclaimed pvid shows a dynamic row for VLAN 40.
        router.addItem(QStringLiteral("/interface/bridge/port"),
                       {{QStringLiteral("interface"), QStringLiteral("ether5")},
                        {QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                        {QStringLiteral("pvid"), QStringLiteral("40")}});
    }
    QString vlan(const QString& bridge, const QString& ids) {
        const SimReply reply =
            router.execute({QStringLiteral("/interface/bridge/vlan/add"), QStringLiteral("=bridge=") + bridge,
                            QStringLiteral("=vlan-ids=") + ids});
        return errorOf(reply).isEmpty() ? reply.last().value(1).mid(5) : QString();
    }
    qsizetype staticRows() const {
        qsizetype n = 0;
        for (const SimItem& row : router.items(QStringLiteral("/interface/bridge/vlan")))
            if (row.value(QStringLiteral("dynamic")) != QLatin1String("true")) ++n;
        return n;
    }
    SimRouter router;
    QString ten;
};

TEST_F(SimBridgeVlans, ASecondRowForAVlanIdOfTheSameBridgeIsRefused) {
    const struct {
        const char* bridge;
        const char* ids;
        bool refused;
    } cases[] = {
        {"QM_Bridge", "10", true}, {"QM_Bridge", "5-12", true}, {"QM_Bridge", "20,10", true},
        {"other", "10", false},    {"QM_Bridge", "40", false},  {"QM_Bridge", "11", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bridge) + " " + c.ids);
        const qsizetype before = staticRows();
        const SimReply reply = router.execute({QStringLiteral("/interface/bridge/vlan/add"),
                                               QStringLiteral("=bridge=") + QString::fromLatin1(c.bridge),
                                               QStringLiteral("=vlan-ids=") + QString::fromLatin1(c.ids)});
        if (c.refused) {
            EXPECT_EQ(errorOf(reply), QStringLiteral("failure: vlan 10 already added to bridge QM_Bridge"));
            EXPECT_EQ(staticRows(), before);
        } else {
            EXPECT_EQ(errorOf(reply), QString());
        }
    }
}

TEST_F(SimBridgeVlans, ASetOntoATakenIdIsRefusedAndARowMayKeepItsOwn) {
    const QString twenty = vlan(QStringLiteral("QM_Bridge"), QStringLiteral("20"));
    ASSERT_FALSE(twenty.isEmpty());
    const auto set = [this](const QString& id, const QString& field, const QString& value) {
        return errorOf(router.execute({QStringLiteral("/interface/bridge/vlan/set"), QStringLiteral("=.id=") + id,
                                       QLatin1Char('=') + field + QLatin1Char('=') + value}));
    };
    EXPECT_EQ(set(twenty, QStringLiteral("vlan-ids"), QStringLiteral("10")),
              QStringLiteral("failure: vlan 10 already added to bridge QM_Bridge"));
    EXPECT_EQ(router.item(QStringLiteral("/interface/bridge/vlan"), twenty)->value(QStringLiteral("vlan-ids")),
              QStringLiteral("20"));
    EXPECT_EQ(set(ten, QStringLiteral("vlan-ids"), QStringLiteral("10")), QString());
    EXPECT_EQ(set(ten, QStringLiteral("untagged"), QStringLiteral("ether2")), QString());
    const QString otherTen = vlan(QStringLiteral("other"), QStringLiteral("10"));
    EXPECT_EQ(set(otherTen, QStringLiteral("bridge"), QStringLiteral("QM_Bridge")),
              QStringLiteral("failure: vlan 10 already added to bridge QM_Bridge"));
}

TEST_F(SimBridgeVlans, AScriptsSecondRowStopsTheScript) {
    RosScriptInterpreter interpreter(router);
    const RosRunResult result =
        interpreter.run(QStringLiteral("/interface bridge vlan add bridge=QM_Bridge vlan-ids=30\n"
                                       "/interface bridge vlan add bridge=QM_Bridge vlan-ids=30\n"
                                       ":log info after\n"),
                        {});
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->reason.contains(QStringLiteral("vlan 30 already added")))
        << result.error->reason.toStdString();
}

} // namespace
} // namespace qm::sim
