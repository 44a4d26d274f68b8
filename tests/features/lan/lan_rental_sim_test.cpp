#include "tests/features/lan/lan_sim_fixture.h"

#include "core/scripts/rent_network.h"
#include "features/lan/api/rented_network_service.h"
#include "tests/support/task_outcome.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_scheduler.h"

#include <gtest/gtest.h>

namespace qm::lan_rental_sim_tests {
namespace {

class LanRentSim : public lan_sim::LanSim {
protected:
    int rentRows() const {
        int n = 0;
        for (const QString& menu : router.menus())
            if (!router.menuSpec(menu).single)
                for (const sim::SimItem& row : router.items(menu))
                    if (row.value(QStringLiteral("comment")).contains(QStringLiteral("[qm-rent-v1]")) ||
                        row.value(QStringLiteral("name")).startsWith(QStringLiteral("qm-rent-")))
                        ++n;
        return n;
    }
    std::optional<sim::SimItem> restore(const QString& port) const {
        return router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), rentRestoreName(port));
    }
    // Runs a role change with the clock moved on while it waits.
    bool drivenRole(const QString& port, const PortRoleOption& role) {
        auto out = test::capture(vm->setRole(port, role));
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::seconds(120)));
        return out->value.value_or(false);
    }
    // ether3, its rent given up with the restore taken back, is given another
    // role and then freed: no restore of the rent moves it back meanwhile.
    void movedOnWithNoRestoreOfTheRent(sim::SimSchedulers& schedulers, std::chrono::minutes wait) {
        const LanManagementViewModel& m = *vm;
        ASSERT_TRUE(drivenRole(QStringLiteral("ether3"), option(PortRoleKind::hotspot)))
            << m.errorText().value_or(QString()).toStdString();
        clock.advance(wait);
        EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("10"));
        EXPECT_EQ(schedulers.runsOf(rentRestoreName(QStringLiteral("ether3"))), 0);
        ASSERT_TRUE(drivenRole(QStringLiteral("ether3"), option(PortRoleKind::free)))
            << m.errorText().value_or(QString()).toStdString();
        clock.advance(std::chrono::minutes(6));
        ASSERT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("30"));
    }
};

TEST_F(LanRentSim, RentingTheManagementPortArmsTheRestoreFirstAndDisarmsItAfterTheReRead) {
    place(QStringLiteral("ether3"), 30);
    LanManagementViewModel& m = model();
    ASSERT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
    server->clearReceived();
    ASSERT_TRUE(setRole(QStringLiteral("ether3"), PortRoleOption::rented()))
        << m.errorText().value_or(QString()).toStdString();
    // The restore went in before any write of the network, and out at the end.
    QStringList writes;
    for (const sim::SimReceived& r : server->received()) {
        const QString command = r.words.value(0);
        if (!command.endsWith(QLatin1String("/print"))) writes << command;
    }
    ASSERT_FALSE(writes.isEmpty());
    EXPECT_EQ(writes.first(), QStringLiteral("/system/scheduler/add"));
    EXPECT_EQ(writes.last(), QStringLiteral("/system/scheduler/remove"));
    EXPECT_FALSE(restore(QStringLiteral("ether3")));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::rented);
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("3000"));
    EXPECT_EQ(vlanRow(30).value(QStringLiteral("untagged")), QString());
    EXPECT_EQ(m.rentedInterfaceOf(QStringLiteral("ether3")), QStringLiteral("vlan_rent_ether3"));
    EXPECT_FALSE(m.errorText());
}

TEST_F(LanRentSim, WhenTheMoveCutsTheSessionTheRestorePutsThePortBackAfterFiveMinutes) {
    place(QStringLiteral("ether3"), 30);
    sim::SimSchedulers schedulers(router, clock);
    sim::SimLanLink link(*server, QStringLiteral("ether3"), 30);
    LanManagementViewModel& m = model();
    EXPECT_FALSE(drivenRole(QStringLiteral("ether3"), PortRoleOption::rented()));
    EXPECT_FALSE(link.up());
    ASSERT_TRUE(m.errorText());
    ASSERT_TRUE(restore(QStringLiteral("ether3"))) << "the restore stays armed";
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("3000"));

    clock.advance(std::chrono::seconds(310));
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("30"));
    EXPECT_EQ(vlanRow(30).value(QStringLiteral("untagged")), QStringLiteral("ether3"));
    EXPECT_TRUE(link.up());
    EXPECT_FALSE(restore(QStringLiteral("ether3")));
    EXPECT_EQ(schedulers.runsOf(rentRestoreName(QStringLiteral("ether3"))), 1);
    auto read = test::capture(m.fetchLanData());
    ASSERT_TRUE(test::drive(
        clock, [&] { return read->done; }, std::chrono::seconds(60)));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free)
        << m.errorText().value_or(QString()).toStdString();
}

// The restore's removal at the end of a rent from the management port: a
// reply lost after it landed is read back as done (the port stays rented); a
// removal the router refused leaves the restore armed and the rent failed.
TEST_F(LanRentSim, TheRestoresRemovalAfterARentIsJudgedByReadingTheRouter) {
    struct Case {
        const char* port;
        sim::SimFault::Kind fault;
        bool rented;
    };
    // ether3: the reply lost after the removal landed; ether4: the removal refused.
    const Case cases[] = {
        {"ether3", sim::SimFault::Kind::DropAfter, true},
        {"ether4", sim::SimFault::Kind::Trap, false},
    };
    for (const Case& c : cases) place(QString::fromLatin1(c.port), 30);
    sim::SimSchedulers schedulers(router, clock);
    LanManagementViewModel& m = model();
    for (const Case& c : cases) {
        const QString port = QString::fromLatin1(c.port);
        SCOPED_TRACE(c.port);
        ASSERT_EQ(m.portRoles().value(port).kind, PortRoleKind::free);
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/system/scheduler/remove");
        server->addFault(fault);
        EXPECT_EQ(drivenRole(port, PortRoleOption::rented()), c.rented)
            << m.errorText().value_or(QString()).toStdString();
        server->clearFaults();
        EXPECT_EQ(bool(restore(port)), !c.rented);
        EXPECT_EQ(bool(m.errorText()), !c.rented);
        ASSERT_TRUE(test::drive(
            clock, [&] { return !m.isLoading(); }, std::chrono::seconds(60)));
        clock.advance(std::chrono::seconds(310));
        EXPECT_EQ(portRow(port).value(QStringLiteral("pvid")),
                  c.rented ? QStringLiteral("3000") : QStringLiteral("30"));
        EXPECT_FALSE(restore(port));
        auto read = test::capture(m.fetchLanData());
        ASSERT_TRUE(test::drive(
            clock, [&] { return read->done; }, std::chrono::seconds(60)));
        EXPECT_EQ(m.portRoles().value(port).kind, c.rented ? PortRoleKind::rented : PortRoleKind::free);
    }
}

// The restore armed first whose reply is lost or late after it landed: the
// rent stops there and takes the restore back, so it cannot later move the
// port the shop has since given another role; a refused one leaves nothing.
TEST_F(LanRentSim, ARestoreArmedWithoutAnAnswerIsTakenBackAndNothingElseIsSent) {
    struct Case {
        const char* name;
        sim::SimFault::Kind fault;
    };
    const Case cases[] = {
        {"lost", sim::SimFault::Kind::DropAfter},
        {"late", sim::SimFault::Kind::Delay},
        {"refused", sim::SimFault::Kind::Trap},
    };
    place(QStringLiteral("ether3"), 30);
    sim::SimSchedulers schedulers(router, clock);
    LanManagementViewModel& m = model();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/system/scheduler/add");
        fault.delay = std::chrono::minutes(10);
        server->addFault(fault);
        server->clearReceived();
        EXPECT_FALSE(drivenRole(QStringLiteral("ether3"), PortRoleOption::rented()));
        server->clearFaults();
        ASSERT_TRUE(m.errorText());
        EXPECT_FALSE(restore(QStringLiteral("ether3"))) << "the restore is taken back";
        EXPECT_EQ(rentRows(), 0) << "nothing of the rented network was sent";
        // The shop moves the port on; no restore of the rent moves it back.
        movedOnWithNoRestoreOfTheRent(schedulers, std::chrono::minutes(11));
    }
}

// A second device, its screen read before the first rented the port, rents
// it too: the router already holds the port rented, so nothing is sent, and
// the first rent's network stays whole (no restore armed to undo it later).
TEST_F(LanRentSim, RentingAPortAnotherDeviceRentedMeanwhileSendsNothing) {
    struct Case {
        const char* port;
        int vlan;
    };
    // ether3 from the management VLAN (a rent there arms a restore), ether4 from the hotspot.
    const Case cases[] = {{"ether3", 30}, {"ether4", 10}};
    for (const Case& c : cases) place(QString::fromLatin1(c.port), c.vlan);
    sim::SimSchedulers schedulers(router, clock);
    LanManagementViewModel& first = model();
    LanManagementDeps deps;
    deps.clock = &clock;
    deps.bind = [this] { return handle(); };
    deps.can = [](ShopPermission) { return true; };
    LanManagementViewModel second(std::move(deps));
    ASSERT_TRUE(test::spinUntil([&] { return !second.isLoading(); }));
    for (const Case& c : cases) {
        const QString port = QString::fromLatin1(c.port);
        SCOPED_TRACE(c.port);
        ASSERT_TRUE(drivenRole(port, PortRoleOption::rented())) << first.errorText().value_or(QString()).toStdString();
        const QString pvid = portRow(port).value(QStringLiteral("pvid"));
        const int rows = rentRows();
        ASSERT_NE(second.portRoles().value(port).kind, PortRoleKind::rented) << "the second screen is older";
        server->clearReceived();
        auto out = test::capture(second.setRole(port, PortRoleOption::rented()));
        ASSERT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::seconds(120)));
        EXPECT_FALSE(out->value.value_or(true));
        ASSERT_TRUE(second.errorText());
        EXPECT_TRUE(second.errorText()->contains(port + QStringLiteral(" is already rented")))
            << second.errorText()->toStdString();
        for (const sim::SimReceived& r : server->received())
            EXPECT_TRUE(r.words.value(0).endsWith(QLatin1String("/print")))
                << r.words.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(rentRows(), rows);
        clock.advance(std::chrono::minutes(6));
        EXPECT_EQ(portRow(port).value(QStringLiteral("pvid")), pvid);
        EXPECT_EQ(schedulers.runsOf(rentRestoreName(port)), 0);
    }
}

// A second device, its screen read before the first rented the port, gives
// the port another role: the rental it never showed is not cut off with its
// network and limit left behind on the router; nothing is sent.
TEST_F(LanRentSim, AnotherRoleForAPortRentedMeanwhileSendsNothing) {
    const QString port = QStringLiteral("ether4");
    LanManagementViewModel& first = model();
    LanManagementDeps deps;
    deps.clock = &clock;
    deps.bind = [this] { return handle(); };
    deps.can = [](ShopPermission) { return true; };
    LanManagementViewModel second(std::move(deps));
    ASSERT_TRUE(test::spinUntil([&] { return !second.isLoading(); }));
    PortRoleOption pppoe;
    for (const PortRoleOption& o : second.roleOptions())
        if (o.kind == PortRoleKind::pppoe) pppoe = o;
    ASSERT_EQ(pppoe.kind, PortRoleKind::pppoe);

    ASSERT_TRUE(drivenRole(port, PortRoleOption::rented())) << first.errorText().value_or(QString()).toStdString();
    PortLimitForm form;
    form.dataGb = QStringLiteral("5");
    test::run(first.saveLimit(port, form));
    ASSERT_TRUE(first.limitOf(port));
    const int rows = rentRows();
    ASSERT_EQ(second.portRoles().value(port).kind, PortRoleKind::hotspot) << "the second screen is older";
    server->clearReceived();
    EXPECT_FALSE(test::run(second.setRole(port, pppoe)));
    ASSERT_TRUE(second.errorText());
    EXPECT_TRUE(second.errorText()->contains(port + QStringLiteral(" is rented"))) << second.errorText()->toStdString();
    for (const sim::SimReceived& r : server->received())
        EXPECT_TRUE(r.words.value(0).endsWith(QLatin1String("/print"))) << r.words.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(rentRows(), rows);
    EXPECT_EQ(portRow(port).value(QStringLiteral("pvid")), QStringLiteral("3000"));
    test::run(first.fetchLanData());
    EXPECT_EQ(first.portRoles().value(port).kind, PortRoleKind::rented);
    EXPECT_TRUE(first.limitOf(port));
}

// A rent whose reply was lost part-way through making the network stops
// there; pressing Rent again rents the port, with one network and nothing
// of the first attempt left over.
TEST_F(LanRentSim, ARentCutShortPartWayIsRentedByTheNextPress) {
    struct Case {
        const char* port;
        const char* command;
        int vlan;
    };
    // ether3 on the management VLAN: its restore, armed first, stays armed from the first press.
    const Case cases[] = {
        {"ether2", "/interface/bridge/vlan/add", 10},
        {"ether3", "/interface/vlan/add", 30},
        {"ether4", "/ip/dhcp-server/add", 10},
        {"ether5", "/ip/firewall/filter/add", 10},
    };
    for (const Case& c : cases) place(QString::fromLatin1(c.port), c.vlan);
    LanManagementViewModel& m = model();
    for (const Case& c : cases) {
        const QString port = QString::fromLatin1(c.port);
        SCOPED_TRACE(c.command);
        server->addFault(test::simFaultAt(QString::fromLatin1(c.command), 0, test::WriteFault::lost));
        EXPECT_FALSE(drivenRole(port, PortRoleOption::rented()));
        server->clearFaults();
        ASSERT_TRUE(drivenRole(port, PortRoleOption::rented())) << m.errorText().value_or(QString()).toStdString();
        EXPECT_EQ(m.portRoles().value(port).kind, PortRoleKind::rented);
        RentedNetworkService rents(*ch);
        const RentAudit audit = test::run(rents.audit());
        ASSERT_FALSE(audit.error) << audit.error->toStdString();
        const std::optional<RentedPort> rentedPort = audit.portOf(port);
        ASSERT_TRUE(rentedPort);
        EXPECT_TRUE(rentedPort->healthy()) << audit.toFix().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(audit.leftovers.isEmpty()) << audit.toFix().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(restore(port));
    }
}

// A rent of the management port whose network was refused (or whose reply
// was lost) before the port was touched: the restore armed for it is taken
// back, so it does not move the port back after the shop gives it another role.
TEST_F(LanRentSim, ARentStoppedBeforeThePortMovedTakesItsRestoreBack) {
    struct Case {
        const char* name;
        sim::SimFault::Kind fault;
    };
    const Case cases[] = {
        {"refused", sim::SimFault::Kind::Trap},
        {"lost", sim::SimFault::Kind::DropAfter},
    };
    place(QStringLiteral("ether3"), 30);
    sim::SimSchedulers schedulers(router, clock);
    LanManagementViewModel& m = model();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/ip/address/add");
        server->addFault(fault);
        EXPECT_FALSE(drivenRole(QStringLiteral("ether3"), PortRoleOption::rented()));
        server->clearFaults();
        ASSERT_TRUE(m.errorText());
        EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("30"));
        EXPECT_FALSE(restore(QStringLiteral("ether3"))) << "the restore is taken back";
        movedOnWithNoRestoreOfTheRent(schedulers, std::chrono::minutes(6));
    }
}

// A port left on a rented VLAN whose VLAN interface is gone (taken away by
// hand, or by a removal of an older version cut short) is not rented: it
// still takes another role, and renting it again starts afresh.
TEST_F(LanRentSim, APortOnARentedVlanWithoutItsInterfaceTakesOtherRoles) {
    const QString port = QStringLiteral("ether4");
    LanManagementViewModel& m = model();
    const auto strand = [&] {
        ASSERT_TRUE(drivenRole(port, PortRoleOption::rented())) << m.errorText().value_or(QString()).toStdString();
        const auto vlan =
            router.findItem(QStringLiteral("/interface/vlan"), QStringLiteral("name"), rentInterfaceName(port));
        ASSERT_TRUE(vlan);
        router.removeItem(QStringLiteral("/interface/vlan"), vlan->value(QStringLiteral(".id")));
        test::run(m.fetchLanData());
        ASSERT_NE(m.portRoles().value(port).kind, PortRoleKind::rented);
    };
    ASSERT_NO_FATAL_FAILURE(strand());
    EXPECT_TRUE(drivenRole(port, option(PortRoleKind::hotspot))) << m.errorText().value_or(QString()).toStdString();
    EXPECT_EQ(portRow(port).value(QStringLiteral("pvid")), QStringLiteral("10"));

    ASSERT_NO_FATAL_FAILURE(strand());
    EXPECT_TRUE(drivenRole(port, PortRoleOption::rented())) << m.errorText().value_or(QString()).toStdString();
    EXPECT_EQ(m.portRoles().value(port).kind, PortRoleKind::rented);
}

TEST_F(LanRentSim, AnUnreadableClockRefusesBeforeAnythingIsWritten) {
    place(QStringLiteral("ether3"), 30);
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command != QLatin1String("/system/clock/print")) return next();
        return sim::SimReply{{QStringLiteral("!re"), QStringLiteral("=date=someday"), QStringLiteral("=time=soon")},
                             {QStringLiteral("!done")}};
    });
    LanManagementViewModel& m = model();
    server->clearReceived();
    EXPECT_FALSE(setRole(QStringLiteral("ether3"), PortRoleOption::rented()));
    EXPECT_EQ(*m.errorText(), QStringLiteral("Exception: The router clock could not be read, so the 5-minute restore "
                                             "cannot be armed. Nothing was changed."));
    for (const sim::SimReceived& r : server->received())
        EXPECT_TRUE(r.words.value(0).endsWith(QLatin1String("/print"))) << r.words.value(0).toStdString();
    EXPECT_EQ(rentRows(), 0);
    // A port of another VLAN needs no clock.
    EXPECT_TRUE(setRole(QStringLiteral("ether4"), PortRoleOption::rented()));
}

TEST_F(LanRentSim, AHotspotPortWhoseLastReadFailsIsNotToldAsRentedAndLeavingRentedTakesItAllDown) {
    LanManagementViewModel& m = model();
    // The last layout read of the rent (after the port's move) is refused once.
    auto moved = std::make_shared<bool>(false);
    const int refuse = router.addFilter(
        [moved](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (req.command == QLatin1String("/interface/bridge/port/set") &&
                req.attribute(QStringLiteral("pvid")) == QStringLiteral("3000"))
                *moved = true;
            else if (*moved && req.command == QLatin1String("/interface/vlan/print")) {
                *moved = false;
                throw sim::SimTrap(QStringLiteral("failure: busy"));
            }
            return next();
        });
    EXPECT_FALSE(setRole(QStringLiteral("ether4"), PortRoleOption::rented()))
        << "what the router holds was not read back";
    router.removeFilter(refuse);
    ASSERT_TRUE(m.errorText()) << "the failed read still shows";
    EXPECT_FALSE(restore(QStringLiteral("ether4"))) << "a hotspot port arms no restore";
    EXPECT_EQ(portRow(QStringLiteral("ether4")).value(QStringLiteral("pvid")), QStringLiteral("3000"));
    EXPECT_GT(rentRows(), 0);
    test::run(m.fetchLanData());
    ASSERT_EQ(m.portRoles().value(QStringLiteral("ether4")).kind, PortRoleKind::rented);

    PortLimitForm form;
    form.dataGb = QStringLiteral("5");
    test::run(m.saveLimit(QStringLiteral("ether4"), form));
    ASSERT_TRUE(m.limitOf(QStringLiteral("ether4")));
    EXPECT_EQ(m.limitOf(QStringLiteral("ether4"))->stamp.limBytes, 5'368'709'120LL);
    EXPECT_FALSE(m.limitOf(QStringLiteral("ether2")));

    ASSERT_TRUE(setRole(QStringLiteral("ether4"), PortRoleOption::notUsed()))
        << m.errorText().value_or(QString()).toStdString();
    EXPECT_EQ(rentRows(), 0);
    int limitRows = 0;
    for (const char* menu : {"/ip/firewall/filter", "/ip/firewall/mangle", "/queue/simple"})
        for (const sim::SimItem& row : router.items(QString::fromLatin1(menu)))
            if (row.value(QStringLiteral("comment")).contains(QStringLiteral("[qm-pl-v1]"))) ++limitRows;
    EXPECT_EQ(limitRows, 0);
    EXPECT_TRUE(portRow(QStringLiteral("ether4")).isEmpty());
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether4")).kind, PortRoleKind::notUsed);
}

TEST_F(LanRentSim, WithoutRouterAdminNothingIsSentForRentingOrLimits) {
    admin = false;
    LanManagementViewModel& m = model();
    server->clearReceived();
    EXPECT_FALSE(setRole(QStringLiteral("ether4"), PortRoleOption::rented()));
    EXPECT_EQ(*m.errorText(), QStringLiteral("Exception: Your account does not have permission to do this "
                                             "(router.admin). Ask a shop admin."));
    EXPECT_EQ(server->received().size(), 0);
    // Plain moves stay free.
    EXPECT_TRUE(setRole(QStringLiteral("ether4"), m.roleOptions().at(2)));
}

} // namespace
} // namespace qm::lan_rental_sim_tests
