// A rented port's limit change whose reply is lost after the router applied
// it: the router is read before the shop is told. A write read back as
// landed: the change is done (a renewal's sale is recorded). One that never
// ran: the change failed, and no sale is recorded.

#include "tests/features/lan/rented_ports_fixture.h"

#include "core/scripts/rent_network.h"

#include <gtest/gtest.h>

namespace qm::rented_ports_lost_reply_tests {
namespace {

using rented_ports_test::RentedPortsSim;

const QString kPort = QStringLiteral("ether3");

class RentedPortsLostReply : public RentedPortsSim {
protected:
    PortLimitStamp stampNow() const {
        return parsePortLimitComment(stateRule(kPort).value(QStringLiteral("comment")))
            .value_or(PortLimitComment{})
            .stamp;
    }
    void lostAt(const QString& command, int after) {
        sim::SimFault lost;
        lost.kind = sim::SimFault::Kind::DropAfter;
        lost.command = command;
        lost.after = after;
        server->addFault(lost);
    }
};

TEST_F(RentedPortsLostReply, TheRouterSaysWhetherTheChangeLanded) {
    struct Case {
        const char* name;
        bool heldFirst;
        // The sentence whose reply is lost: its command and how many such went before it.
        const char* command;
        int after;
        std::function<std::optional<QString>()> change;
        bool done;
        std::function<void(const PortLimitStamp& before, const PortLimitStamp& after)> expect;
    };
    // The state rule, its twins and the counters' resets go as one script on
    // the router: its run's reply is the one lost.
    const std::vector<Case> cases = {
        {"block", false, "/system/script/run", 0, [this] { return go(rp->blockNow(kPort)); }, true,
         [](const PortLimitStamp&, const PortLimitStamp& s) { EXPECT_TRUE(s.held); }},
        {"unblock", true, "/system/script/run", 0, [this] { return go(rp->unblock(kPort)); }, true,
         [](const PortLimitStamp&, const PortLimitStamp& s) { EXPECT_FALSE(s.held); }},
        {"renew", false, "/system/script/run", 0, [this] { return go(rp->renew(kPort, {}, 4000)); }, true,
         [](const PortLimitStamp& b, const PortLimitStamp& s) { EXPECT_GT(s.untilNum, b.untilNum); }},
        {"edit", false, "/system/script/run", 0,
         [this] {
             const RentLimitInput in = rp->limitInputOf(kPort).copyWith({.dataAmount = QStringLiteral("6")});
             return go(rp->editLimit(kPort, in));
         },
         true, [](const PortLimitStamp&, const PortLimitStamp& s) { EXPECT_EQ(s.limBytes, 6 * 1073741824LL); }},
        // The script's add is lost: it never ran, the new period never went.
        {"renew cut short", false, "/system/script/add", 0, [this] { return go(rp->renew(kPort, {}, 4000)); }, false,
         [](const PortLimitStamp& b, const PortLimitStamp& s) { EXPECT_EQ(s, b); }},
    };
    QDate day(2026, 12, 14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimClock::run(*server).setRouterTime(QDateTime(day, QTime(9, 0), Qt::UTC));
        RentedPortsViewModel& m = rented();
        ASSERT_TRUE(setRole(kPort, PortRoleOption::notUsed()));
        load();
        ASSERT_EQ(go(m.rent(kPort, fiveGbTwoDays(), std::nullopt)), std::nullopt);
        if (c.heldFirst) {
            ASSERT_EQ(go(m.blockNow(kPort)), std::nullopt);
        }
        // A day into the two: a renewal moves the end.
        day = day.addDays(1);
        sim::SimClock::run(*server).setRouterTime(QDateTime(day, QTime(9, 0), Qt::UTC));
        load();
        sales.recorded.clear();
        sales.renewals.clear();
        const PortLimitStamp before = stampNow();
        lostAt(QString::fromLatin1(c.command), c.after);
        const std::optional<QString> said = c.change();
        server->clearFaults();
        if (c.done) {
            EXPECT_EQ(said, std::nullopt) << said->toStdString();
        } else {
            EXPECT_TRUE(said);
        }
        c.expect(before, stampNow());
        if (std::string(c.name).rfind("renew", 0) == 0) {
            EXPECT_EQ(sales.recorded.size(), c.done ? 1 : 0);
            EXPECT_EQ(sales.renewals.isEmpty(), !c.done) << "the period's mark follows the router";
        }
        ASSERT_EQ(go(m.stopRenting(kPort)), std::nullopt);
        rp.reset();
        day = day.addDays(3);
    }
}

// A rent whose role change landed but whose read-back failed: what the router
// holds was not read back, so the rent is told as failed, with the read's
// error, and neither a limit nor a sale is written on that guess.
TEST_F(RentedPortsLostReply, ARentWhoseReadBackFailedIsToldAsFailedAndWritesNoLimitOrSale) {
    const QString firstRead = QStringLiteral("/interface/vlan/print");
    const auto readsBeforeTheLimit = [this, &firstRead] {
        int reads = 0, last = -1;
        for (const sim::SimReceived& r : server->received()) {
            const QString command = r.words.value(0);
            if (command == QLatin1String("/ip/firewall/mangle/add")) return last;
            if (command == firstRead) last = reads++;
        }
        return last;
    };
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC));
    RentedPortsViewModel& m = rented();
    ASSERT_TRUE(setRole(kPort, PortRoleOption::notUsed()));
    load();
    // A rent as it goes: the last layout read before the limit's first write is the read-back.
    server->clearReceived();
    ASSERT_EQ(go(m.rent(kPort, fiveGbTwoDays(), 4000)), std::nullopt);
    const int readBack = readsBeforeTheLimit();
    ASSERT_GE(readBack, 0);
    ASSERT_EQ(go(m.stopRenting(kPort)), std::nullopt);
    ASSERT_TRUE(setRole(kPort, PortRoleOption::notUsed()));
    load();
    sales.recorded.clear();

    server->clearReceived();
    sim::SimFault fails;
    fails.kind = sim::SimFault::Kind::Trap;
    fails.command = firstRead;
    fails.after = readBack;
    server->addFault(fails);
    const std::optional<QString> said = go(m.rent(kPort, fiveGbTwoDays(), 4000));
    server->clearFaults();
    ASSERT_TRUE(said) << "not told as rented";
    EXPECT_TRUE(said->contains(QLatin1String("refused"))) << said->toStdString();
    EXPECT_TRUE(stateRule(kPort).value(QStringLiteral("comment")).isEmpty()) << "no limit on a guess";
    EXPECT_TRUE(sales.recorded.isEmpty());
}

} // namespace
} // namespace qm::rented_ports_lost_reply_tests

namespace qm::rented_ports_lost_reply_tests {
namespace {

// A repair whose reply is lost after the router applied it: the router is
// read before the shop is told, what it holds is not sent again, and what is
// still missing goes.
TEST_F(RentedPortsLostReply, ARepairWhoseReplyIsLostIsJudgedByTheRouter) {
    struct Case {
        const char* name;
        QStringList broken; // menus whose rows of the network are taken away
        const char* lost;   // the add whose reply is lost
    };
    const Case cases[] = {
        {"the only add", {QStringLiteral("/ip/dhcp-server/network")}, "/ip/dhcp-server/network/add"},
        {"the first of two", {QStringLiteral("/ip/pool"), QStringLiteral("/ip/dhcp-server/network")}, "/ip/pool/add"},
    };
    RentedPortsViewModel& m = rented();
    ASSERT_TRUE(setRole(kPort, PortRoleOption::notUsed()));
    load();
    ASSERT_EQ(go(m.rent(kPort, fiveGbTwoDays(), std::nullopt)), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& menu : c.broken)
            for (const sim::SimItem& row : router.items(menu))
                if (row.value(QStringLiteral("comment")).startsWith(QStringLiteral("QM rent ") + kPort))
                    router.removeItem(menu, row.value(QStringLiteral(".id")));
        load();
        ASSERT_TRUE(m.cardOf(kPort));
        server->clearReceived();
        lostAt(QString::fromLatin1(c.lost), 0);
        const std::optional<QString> said = go(m.repair(kPort));
        server->clearFaults();
        EXPECT_EQ(said, std::nullopt) << said.value_or(QString()).toStdString();
        for (const QString& menu : c.broken) {
            EXPECT_EQ(sent(menu + QStringLiteral("/add")), 1) << menu.toStdString();
        }
        ASSERT_TRUE(m.cardOf(kPort));
        EXPECT_EQ(m.cardOf(kPort)->status, RentedPortStatus::active);
    }
}

} // namespace
} // namespace qm::rented_ports_lost_reply_tests
