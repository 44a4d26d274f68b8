/*
 * Runs the rented network service against a simulated router and checks the rows it leaves there.
 * The fixture's helpers open a short-lived service on the shared channel: a reading is taken, a
 * plan is made from it, its sentences are sent, and the port is moved onto the new VLAN. The tests
 * then damage that state through the simulator, audit it, repair it and audit again. The
 * parameterised test arms a scheduler entry before renting and moves the clock until the entry
 * undoes the port change. Readings are snapshots, so a step that depends on an earlier write needs
 * a new one.
 */
#include "features/lan/api/rented_network_service.h"

#include "tests/features/lan/rental_sim_fixture.h"
#include "tools/routersim/sim_scheduler.h"

#include <gtest/gtest.h>

namespace qm::rented_network_sim_tests {
namespace {

class RentedNetworkSim : public rental_sim::RentalSim {
protected:
    // A failed read is recorded by EXPECT and gives an empty reading, so the caller goes on and
    // its later checks may fail as well.
    RentReading reading() {
        RentedNetworkService service(*ch);
        const Outcome<RentReading> r = test::run(service.read());
        EXPECT_TRUE(r.ok()) << (r.ok() ? std::string() : r.failure().text.toStdString());
        return r.ok() ? r.value() : RentReading{};
    }
    RentAudit audit() {
        RentedNetworkService service(*ch);
        return test::run(service.audit());
    }
    // ASSERT_TRUE returns from this method alone: after a failed send the calling test goes on,
    // with the failure recorded.
    void send(const QList<QStringList>& words) {
        RentedNetworkService service(*ch);
        const Outcome<void> sent = test::run(service.send(words));
        ASSERT_TRUE(sent.ok()) << sent.failure().text.toStdString();
    }
    // The network created as renting does it, and the port moved onto it.
    RentPlan rent(const QString& name) {
        // Clash check, plan, evaluation and missing private rows all come from this one reading,
        // so the sentences fit a single state of the router.
        const RentReading r = reading();
        EXPECT_EQ(RentedNetworkService::nameClashOf(r, name), std::nullopt);
        const auto plan = RentedNetworkService::planFor(r, name);
        EXPECT_TRUE(plan);
        // ASSERT needs a void function, so a missing plan is handled by hand; at this point
        // nothing has been sent and the port has not moved.
        if (!plan) return {};
        send(RentedNetworkService::createWords(RentedNetworkService::evaluate(r), *plan,
                                               RentedNetworkService::privateMissingOf(r)));
        // The port moves last, when the rows for its new pvid are already on the router.
        movePort(name, plan->vlanId);
        return *plan;
    }
    RentRepairResult repair() {
        RentedNetworkService service(*ch);
        return test::run(service.repair());
    }
};

TEST_F(RentedNetworkSim, ACreatedNetworkAuditsHealthyAndRepairPutsItsRulesBackInOrder) {
    const RentPlan plan = rent(QStringLiteral("ether5"));
    EXPECT_EQ(plan.vlanId, 3000);
    EXPECT_EQ(plan.subnet.cidr(), QStringLiteral("172.20.0.0/28"));
    RentAudit a = audit();
    ASSERT_FALSE(a.error) << a.error->toStdString();
    ASSERT_EQ(a.ports.size(), 1);
    EXPECT_TRUE(a.ports.first().healthy()) << a.toFix().join(QStringLiteral("; ")).toStdString();
    EXPECT_FALSE(a.needsRepair());
    EXPECT_EQ(a.toString(), QStringLiteral("RentAudit(ether5:3000, leftovers 0, private missing 0)"));
    // The five rules went above the shop's rule.
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/filter")).last().value(QStringLiteral(".id")), shopRule);

    // Finds a rule by its full comment, which stays the same wherever the rule stands. The result
    // is dereferenced at once, so the rule must exist.
    const auto rule = [this](const char* token) {
        return router
            .findItem(QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"),
                      QStringLiteral("QM rent ether5 %1 [qm-rent-v1]").arg(QLatin1String(token)))
            ->value(QStringLiteral(".id"));
    };
    // Puts one rule out of place. No row is missing or changed, so the audit names the order and
    // no part.
    router.moveItem(QStringLiteral("/ip/firewall/filter"), rule("no-router"), rule("dns"));
    a = audit();
    EXPECT_EQ(a.toFix(), QStringList{QStringLiteral("ether5 (order)")});
    const RentRepairResult fixed = repair();
    EXPECT_FALSE(fixed.error);
    EXPECT_TRUE(fixed.failures.isEmpty()) << fixed.failures.join(QStringLiteral("; ")).toStdString();
    // One misplaced rule costs five sentences, as many as there are rent rules.
    EXPECT_EQ(fixed.written, 5);
    a = audit();
    EXPECT_FALSE(a.needsRepair()) << a.toFix().join(QStringLiteral("; ")).toStdString();
}

TEST_F(RentedNetworkSim, AChangedPvidMakesEveryRowALeftoverThatRepairRemoves) {
    rent(QStringLiteral("ether5"));
    setPvid(QStringLiteral("ether5"), 1);
    const RentAudit a = audit();
    EXPECT_TRUE(a.ports.isEmpty());
    // The port's pvid ties the rows to a rental. With pvid 1 no port uses VLAN 3000, so all its
    // rows are left over: six network parts, five filter rules and three private rows make 14.
    EXPECT_EQ(a.leftovers.size(), 14);
    EXPECT_TRUE(a.needsRepair());
    const RentRepairResult fixed = repair();
    EXPECT_EQ(fixed.written, 14);
    EXPECT_EQ(rowsWithComment(QStringLiteral("[qm-rent-v1]")), 0);
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/filter")).size(), 1) << "the shop's rule stays";
}

// The health check's repair whose reply is lost after the router applied a
// sentence: the router is read, and a sentence it holds counts as written.
TEST_F(RentedNetworkSim, ARepairSentenceWhoseReplyIsLostCountsWhenTheRouterHoldsIt) {
    struct Case {
        const char* name;
        const char* lost;
        std::function<void()> breakIt;
        // Includes the sentence whose reply was lost: 14 leftovers removed, or the one DHCP
        // network added back.
        int written;
    };
    const std::vector<Case> cases = {
        {"a leftover's removal", "/ip/firewall/filter/remove", [this] { setPvid(QStringLiteral("ether5"), 1); }, 14},
        {"a missing part's add", "/ip/dhcp-server/network/add",
         [this] {
             const auto row = router.findItem(QStringLiteral("/ip/dhcp-server/network"), QStringLiteral("comment"),
                                              QStringLiteral("QM rent ether5 dhcp-net [qm-rent-v1]"));
             // ASSERT leaves only the lambda here. If the row is not found nothing gets broken,
             // and the needsRepair check after breakIt ends the test.
             ASSERT_TRUE(row);
             router.removeItem(QStringLiteral("/ip/dhcp-server/network"), row->value(QStringLiteral(".id")));
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case may have left: with ether5 on VLAN 1 its rows count as
        // leftovers, the repair removes them, and rent() starts without a rental.
        for (const sim::SimItem& row : router.items(QStringLiteral("/interface/bridge/port")))
            if (row.value(QStringLiteral("interface")) == QLatin1String("ether5")) setPvid(QStringLiteral("ether5"), 1);
        ASSERT_TRUE(repair().failures.isEmpty());
        rent(QStringLiteral("ether5"));
        c.breakIt();
        ASSERT_TRUE(audit().needsRepair());
        sim::SimFault lost;
        lost.kind = sim::SimFault::Kind::DropAfter;
        // Ties the fault to one command, so repair sentences of other commands still get their
        // replies.
        lost.command = QString::fromLatin1(c.lost);
        server->addFault(lost);
        const RentRepairResult fixed = repair();
        // Takes the fault out before the next case, whose clean-up also runs a repair.
        server->clearFaults();
        EXPECT_TRUE(fixed.failures.isEmpty()) << fixed.failures.join(QStringLiteral("; ")).toStdString();
        EXPECT_EQ(fixed.written, c.written);
        EXPECT_FALSE(audit().needsRepair()) << audit().toFix().join(QStringLiteral("; ")).toStdString();
    }
}

TEST_F(RentedNetworkSim, TheLastRentalTakesThePrivateRowsWithIt) {
    // In the same list as the private rows but with another comment. Ownership goes by the
    // comment, so this row is neither counted among the three nor removed with them.
    router.addItem(QStringLiteral("/ip/firewall/address-list"),
                   {{QStringLiteral("list"), QStringLiteral("QM_RENT_PRIVATE")},
                    {QStringLiteral("address"), QStringLiteral("100.64.0.0/10")},
                    {QStringLiteral("comment"), QStringLiteral("added by hand")}});
    port(QStringLiteral("ether6"), 1);
    rent(QStringLiteral("ether5"));
    const RentPlan second = rent(QStringLiteral("ether6"));
    EXPECT_EQ(second.vlanId, 3001);
    EXPECT_EQ(second.subnet.cidr(), QStringLiteral("172.20.0.16/28"));
    EXPECT_EQ(audit().ports.size(), 2);

    send(RentedNetworkService::removeWords(reading(), QStringLiteral("ether5")));
    // The trailing space keeps a port such as ether50 from matching.
    EXPECT_EQ(rowsWithComment(QStringLiteral("QM rent ether5 ")), 0);
    EXPECT_EQ(rowsWithComment(QStringLiteral("QM rent private")), 3) << "one of two keeps them";
    // Needs a new reading that shows ether5's rows gone, because the private rows go only with the
    // last rental.
    send(RentedNetworkService::removeWords(reading(), QStringLiteral("ether6")));
    EXPECT_EQ(rowsWithComment(QStringLiteral("[qm-rent-v1]")), 0);
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/address-list")).size(), 1) << "a row of another comment stays";
}

TEST_F(RentedNetworkSim, NatCoverageAndLeasesReadFromTheRouter) {
    rent(QStringLiteral("ether5"));
    router.addItem(QStringLiteral("/ip/firewall/nat"),
                   {{QStringLiteral("chain"), QStringLiteral("srcnat")},
                    {QStringLiteral("action"), QStringLiteral("masquerade")},
                    {QStringLiteral("src-address"), QStringLiteral("192.168.88.0/24")}});
    RentedNetworkService service(*ch);
    Outcome<QStringList> uncovered = test::run(service.natUncovered(audit()));
    ASSERT_TRUE(uncovered.ok());
    EXPECT_EQ(uncovered.value(), QStringList{QStringLiteral("ether5")});
    router.addItem(QStringLiteral("/ip/firewall/nat"), {{QStringLiteral("chain"), QStringLiteral("srcnat")},
                                                        {QStringLiteral("action"), QStringLiteral("masquerade")}});
    uncovered = test::run(service.natUncovered(audit()));
    ASSERT_TRUE(uncovered.ok());
    EXPECT_TRUE(uncovered.value().isEmpty());

    // The lease is tied to the port through the DHCP server's name, which is derived from the port
    // name.
    router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                   {{QStringLiteral("server"), QStringLiteral("qm-rent-ether5")},
                    {QStringLiteral("status"), QStringLiteral("bound")}});
    const Outcome<std::optional<qint64>> leases = test::run(service.boundLeases(QStringLiteral("ether5")));
    ASSERT_TRUE(leases.ok());
    EXPECT_EQ(leases.value(), 1);
}

TEST_F(RentedNetworkSim, ARouterWithoutRentalsCostsOneRead) {
    // Compared with its earlier value, as the setup may have read this menu already. With no
    // rental found, the audit ends without asking for the bridge VLANs.
    const int before = server->countReceived(QStringLiteral("/interface/bridge/vlan/print"));
    const RentAudit a = audit();
    EXPECT_TRUE(a.ports.isEmpty());
    EXPECT_FALSE(a.needsRepair());
    EXPECT_EQ(server->countReceived(QStringLiteral("/interface/bridge/vlan/print")), before);
}

struct RestoreCase {
    // Becomes the suffix of the test name, where GoogleTest wants letters, digits and underscores,
    // so a port name with a quote in it could not serve.
    const char* name;
    const char* port;
    sim::SimDateForm form;
};

class RentRestoreSim : public RentedNetworkSim, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RentRestoreSim, PutsThePortBackAfterFiveMinutesAndRemovesItself) {
    const QString name = QString::fromUtf8(GetParam().port);
    // Must come before the reading, since armWords works out the start from the date as the router
    // prints it.
    sim::SimClock::of(router)->setDateForm(GetParam().form);
    port(name, 1);
    router.updateItem(QStringLiteral("/interface/bridge/vlan"), freeVlan,
                      {{QStringLiteral("untagged"), QStringLiteral("ether2,ether5,") + name}});
    // ether2 stays in VLAN 1's untagged list with pvid 20. The restore writes the whole list back
    // but sets the pvid of the rented port alone, so the 20 must survive.
    setPvid(QStringLiteral("ether2"), 20);
    router.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("keep-me")},
                                                         {QStringLiteral("interval"), QStringLiteral("1d")},
                                                         {QStringLiteral("on-event"), QStringLiteral(":put 1")}});
    // Runs due entries as the clock moves, so it has to exist before the clock is advanced.
    sim::SimSchedulers schedulers(router, clock);
    const RentReading before = reading();
    // Read before rent() moves the port, because this list is what the script has to write back.
    const QString oldUntagged = RentedNetworkService::untaggedOf(before, 1);
    EXPECT_EQ(oldUntagged, QStringLiteral("ether2,ether5,") + name);
    const auto arm = RentedNetworkService::armWords(before, name, 1, oldUntagged);
    ASSERT_TRUE(arm);
    send({*arm});
    const RentPlan plan = rent(name);
    EXPECT_EQ(portRow(name).value(QStringLiteral("pvid")), QString::number(plan.vlanId));

    // Five minutes are 300 s: after 298 the port must still be on the rented VLAN, and four
    // seconds later, at 302, the entry has run.
    clock.advance(std::chrono::seconds(298));
    EXPECT_EQ(portRow(name).value(QStringLiteral("pvid")), QString::number(plan.vlanId)) << "not before 300 s";
    clock.advance(std::chrono::seconds(4));
    EXPECT_EQ(portRow(name).value(QStringLiteral("pvid")), QStringLiteral("1"));
    EXPECT_EQ(portRow(QStringLiteral("ether2")).value(QStringLiteral("pvid")), QStringLiteral("20"));
    EXPECT_EQ(portRow(QStringLiteral("ether5")).value(QStringLiteral("pvid")), QStringLiteral("1"));
    EXPECT_EQ(router.item(QStringLiteral("/interface/bridge/vlan"), freeVlan)->value(QStringLiteral("untagged")),
              oldUntagged);
    const auto rentRow = router.findItem(QStringLiteral("/interface/bridge/vlan"), QStringLiteral("comment"),
                                         rentComment(name, RentPart::bridgeVlan));
    ASSERT_TRUE(rentRow);
    // The rental's VLAN row stays but loses the port, which would otherwise be untagged in two
    // VLANs.
    EXPECT_EQ(rentRow->value(QStringLiteral("untagged")), QString());
    EXPECT_EQ(router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), rentRestoreName(name)),
              std::nullopt);
    EXPECT_TRUE(
        router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("keep-me")));
    ASSERT_EQ(schedulers.runsOf(rentRestoreName(name)), 1);
    EXPECT_TRUE(schedulers.failures().isEmpty()) << schedulers.failures().join(QStringLiteral("; ")).toStdString();
    const sim::SimSchedulerRun& run = schedulers.runs().last();
    ASSERT_FALSE(run.log.isEmpty());
    // The script logs before it removes its own entry, so the warning is the last line of the run.
    EXPECT_EQ(run.log.last().level, QStringLiteral("warning"));
    EXPECT_EQ(run.log.last().message,
              QStringLiteral("Quillmeade: rented port ") + name + QStringLiteral(" put back on VLAN 1"));
    // The next audit reports the network's rows as leftovers.
    EXPECT_TRUE(audit().ports.isEmpty());
}

// The first two cases differ only in the date form. The third port name holds a quote, a dollar
// sign and a bracket, which mean something in RouterOS scripts, so it passes only if the script
// source escapes them.
INSTANTIATE_TEST_SUITE_P(DateForms, RentRestoreSim,
                         ::testing::Values(RestoreCase{"iso", "ether7", sim::SimDateForm::v7},
                                           RestoreCase{"legacy", "ether7", sim::SimDateForm::v6},
                                           RestoreCase{"quoted", "eth\"7$x]", sim::SimDateForm::v7}),
                         [](const ::testing::TestParamInfo<RestoreCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace qm::rented_network_sim_tests
