// A role change of the port the computer comes in on (the management VLAN):
// a restore is armed on the router first; when the change cuts the program
// off, the router puts the port and its VLAN rows back five minutes later;
// when the program reaches the router again, the restore is removed.
#include "tests/features/lan/lan_sim_fixture.h"

#include "tests/support/task_outcome.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_scheduler.h"

#include <gtest/gtest.h>

namespace qm::lan_role_restore_tests {
namespace {

using namespace std::chrono_literals;

class LanRoleRestore : public lan_sim::LanSim {
protected:
    std::optional<sim::SimItem> restore(const QString& port) const {
        for (const sim::SimItem& row : router.items(QStringLiteral("/system/scheduler")))
            if (row.value(QStringLiteral("name")).startsWith(QStringLiteral("qm-port-restore-")) &&
                row.value(QStringLiteral("name")).endsWith(port))
                return row;
        return std::nullopt;
    }
    bool drivenRole(const QString& port, const PortRoleOption& role) {
        auto out = test::capture(vm->setRole(port, role));
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, 120s));
        return out->value.value_or(false);
    }
    // The static bridge VLAN rows and the port's row, without their ids.
    QStringList lanState(const QString& port) const {
        QStringList out;
        for (const sim::SimItem& row : router.items(QStringLiteral("/interface/bridge/vlan")))
            if (row.value(QStringLiteral("dynamic")) != QLatin1String("true"))
                out << row.value(QStringLiteral("vlan-ids")) + QStringLiteral(" t=") +
                           row.value(QStringLiteral("tagged")) + QStringLiteral(" u=") +
                           row.value(QStringLiteral("untagged"));
        const sim::SimItem p = portRow(port);
        out << port + QStringLiteral(" pvid=") + p.value(QStringLiteral("pvid")) + QStringLiteral(" frames=") +
                   p.value(QStringLiteral("frame-types"));
        return out;
    }
};

struct RoleCase {
    const char* name;
    PortRoleKind kind;
};

const RoleCase kRoles[] = {{"hotspot", PortRoleKind::hotspot},
                           {"pppoe", PortRoleKind::pppoe},
                           {"trunk", PortRoleKind::trunk},
                           {"not used", PortRoleKind::notUsed}};

class EveryRole : public LanRoleRestore, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(EveryRole, AMoveThatCutsTheProgramOffIsPutBackByTheRouterInFiveMinutes) {
    {
        const RoleCase c = GetParam();
        place(QStringLiteral("ether3"), 30);
        sim::SimSchedulers schedulers(router, clock);
        LanManagementViewModel& m = model();
        ASSERT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
        const PortRoleOption to = option(c.kind);
        ASSERT_EQ(to.kind, c.kind);
        const QStringList before = lanState(QStringLiteral("ether3"));
        {
            sim::SimLanLink link(*server, QStringLiteral("ether3"), 30);
            EXPECT_FALSE(drivenRole(QStringLiteral("ether3"), to));
            EXPECT_FALSE(link.up());
            ASSERT_TRUE(m.errorText());
            ASSERT_TRUE(restore(QStringLiteral("ether3"))) << "no restore armed before the move";

            clock.advance(310s);
            EXPECT_TRUE(schedulers.failures().isEmpty()) << schedulers.failures().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(lanState(QStringLiteral("ether3")), before);
            EXPECT_TRUE(link.up());
            EXPECT_FALSE(restore(QStringLiteral("ether3"))) << "the restore removes itself";
        }
        // A read the screen started while the router was away ends first; a new one then sees the port back.
        ASSERT_TRUE(test::drive(
            clock, [&] { return !m.isLoading(); }, 60s));
        auto read = test::capture(m.fetchLanData());
        ASSERT_TRUE(test::drive(
            clock, [&] { return read->done; }, 60s));
        EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
    }
}

INSTANTIATE_TEST_SUITE_P(ManagementPort, EveryRole, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<RoleCase>& info) {
                             std::string out = info.param.name;
                             for (char& ch : out)
                                 if (ch == ' ') ch = '_';
                             return out;
                         });

TEST_F(LanRoleRestore, AMoveTheProgramSurvivesArmsFirstAndDisarmsAfterTheReRead) {
    place(QStringLiteral("ether3"), 30);
    LanManagementViewModel& m = model();
    server->clearReceived();
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), option(PortRoleKind::hotspot)))
        << m.errorText().value_or(QString()).toStdString();
    QStringList writes;
    for (const sim::SimReceived& r : server->received())
        if (!r.words.value(0).endsWith(QLatin1String("/print"))) writes << r.words.value(0);
    ASSERT_FALSE(writes.isEmpty());
    EXPECT_EQ(writes.first(), QStringLiteral("/system/scheduler/add"));
    EXPECT_EQ(writes.last(), QStringLiteral("/system/scheduler/remove"));
    EXPECT_FALSE(restore(QStringLiteral("ether3")));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::hotspot);

    // A port on another role needs no restore.
    server->clearReceived();
    ASSERT_TRUE(setRole(QStringLiteral("ether4"), option(PortRoleKind::pppoe)));
    EXPECT_EQ(sent(QStringLiteral("/system/scheduler/add")), 0);
}

TEST_F(LanRoleRestore, APortMovedOntoTheManagementVlanAfterTheReadIsStillArmedFirst) {
    LanManagementViewModel& m = model();
    ASSERT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::hotspot);
    // Another device puts ether3 on the management VLAN; this screen still shows it on the hotspot.
    place(QStringLiteral("ether3"), 30);
    server->clearReceived();
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), option(PortRoleKind::pppoe)))
        << m.errorText().value_or(QString()).toStdString();
    QStringList writes;
    for (const sim::SimReceived& r : server->received())
        if (!r.words.value(0).endsWith(QLatin1String("/print"))) writes << r.words.value(0);
    ASSERT_FALSE(writes.isEmpty());
    EXPECT_EQ(writes.first(), QStringLiteral("/system/scheduler/add")) << writes.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(writes.last(), QStringLiteral("/system/scheduler/remove"));
    EXPECT_FALSE(restore(QStringLiteral("ether3")));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("20"));
}

// The restore's removal after a move the program survived: a reply lost after
// it landed is read back as done; a removal the router refused leaves the
// restore armed, says so, and the port goes back when it fires.
TEST_F(LanRoleRestore, TheRestoresRemovalIsJudgedByReadingTheRouter) {
    place(QStringLiteral("ether3"), 30);
    sim::SimSchedulers schedulers(router, clock);
    LanManagementViewModel& m = model();
    sim::SimFault lost;
    lost.kind = sim::SimFault::Kind::DropAfter;
    lost.command = QStringLiteral("/system/scheduler/remove");
    server->addFault(lost);
    EXPECT_TRUE(drivenRole(QStringLiteral("ether3"), option(PortRoleKind::hotspot)))
        << m.errorText().value_or(QString()).toStdString();
    EXPECT_FALSE(restore(QStringLiteral("ether3")));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("10"));

    ASSERT_TRUE(test::drive(
        clock, [&] { return !m.isLoading(); }, 60s));
    place(QStringLiteral("ether4"), 30);
    auto read = test::capture(m.fetchLanData());
    ASSERT_TRUE(test::drive(
        clock, [&] { return read->done; }, 60s));
    const QStringList before = lanState(QStringLiteral("ether4"));
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/system/scheduler/remove");
    server->addFault(refused);
    EXPECT_FALSE(drivenRole(QStringLiteral("ether4"), option(PortRoleKind::pppoe)));
    ASSERT_TRUE(m.errorText());
    EXPECT_TRUE(m.errorText()->contains(QStringLiteral("the router puts ether4 back on its old role")))
        << m.errorText()->toStdString();
    ASSERT_TRUE(restore(QStringLiteral("ether4")));
    clock.advance(310s);
    EXPECT_EQ(lanState(QStringLiteral("ether4")), before);
    EXPECT_FALSE(restore(QStringLiteral("ether4")));
}

TEST_F(LanRoleRestore, AnUnreadableClockRefusesBeforeAnythingIsWritten) {
    place(QStringLiteral("ether3"), 30);
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command != QLatin1String("/system/clock/print")) return next();
        return sim::SimReply{{QStringLiteral("!re"), QStringLiteral("=date=someday"), QStringLiteral("=time=soon")},
                             {QStringLiteral("!done")}};
    });
    LanManagementViewModel& m = model();
    const QStringList before = lanState(QStringLiteral("ether3"));
    server->clearReceived();
    EXPECT_FALSE(setRole(QStringLiteral("ether3"), option(PortRoleKind::pppoe)));
    ASSERT_TRUE(m.errorText());
    EXPECT_TRUE(m.errorText()->contains(QStringLiteral("the 5-minute restore cannot be armed. Nothing was changed.")));
    for (const sim::SimReceived& r : server->received())
        EXPECT_TRUE(r.words.value(0).endsWith(QLatin1String("/print"))) << r.words.value(0).toStdString();
    EXPECT_EQ(lanState(QStringLiteral("ether3")), before);
}

} // namespace
} // namespace qm::lan_role_restore_tests
