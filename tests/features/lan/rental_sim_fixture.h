/*
 * Prepares a simulated router for rental tests in two layers. defineRentalMenus only adds menus,
 * so a test with a router of its own can call it too, while RentalSim also puts in rows, opens a
 * channel and sets the router's time. The helpers of RentalSim read and change the router's tables
 * directly, not over the channel, so a test can set up or inspect a state without sending
 * commands.
 */
#pragma once

// A simulated router with the tables rented networks and port limits live
// in: the bridge QM_Bridge with ether2 and ether5 on the Free VLAN 1, the
// shop's own address and filter rule, and a running clock on the fake clock.

#include "core/routeros/command_executor_service.h"
#include "features/lan/model/rent_limit_input.h"
#include "tests/support/test_support.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_system.h"

namespace qm::rental_sim {

// The system menus and the tables rented networks and port limits live in.
inline void defineRentalMenus(sim::SimRouter& router) {
    // Comes first so that the hasMenu checks below already see the system menus.
    sim::defineSystemMenus(router);
    const sim::SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                             {QStringLiteral("dynamic"), QStringLiteral("false")}};
    // A menu that is already there keeps its definition. This matters to a caller that lays out
    // its VLAN tables before calling this function.
    for (const char* path : {"/interface/bridge/vlan", "/interface/bridge/port", "/ip/address", "/ip/route",
                             "/ip/dhcp-server/network", "/ip/firewall/filter", "/ip/firewall/address-list",
                             "/ip/firewall/nat", "/interface/list/member", "/ip/dhcp-server/lease"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), flags});
    // A copy of the flags, so the bytes counter is given to the mangle menu alone.
    sim::SimItem counters = flags;
    counters.insert(QStringLiteral("bytes"), QStringLiteral("0"));
    router.defineMenu(QStringLiteral("/ip/firewall/mangle"), sim::MenuSpec{false, QString(), counters});
    for (const char* path : {"/interface/vlan", "/ip/pool", "/ip/dhcp-server", "/queue/simple"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QStringLiteral("name"), flags});
}

// A rental's limit of 5 GB for 2 days.
inline RentLimitInput fiveGbTwoDays() {
    RentLimitInput in;
    in.data = true;
    in.dataAmount = QStringLiteral("5");
    in.time = true;
    in.days = QStringLiteral("2");
    return in;
}

// SetUp makes the menus before the rows that go into them. A derived fixture with a SetUp of its
// own has to call this one first.
class RentalSim : public test::SimFixture {
protected:
    void SetUp() override {
        test::SimFixture::SetUp();
        defineRentalMenus(router);
        port(QStringLiteral("ether2"), 1);
        port(QStringLiteral("ether5"), 1);
        // The untagged list has to agree with the port rows above: both ports have PVID 1 and both
        // are untagged in VLAN 1.
        freeVlan = router.addItem(QStringLiteral("/interface/bridge/vlan"),
                                  {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                                   {QStringLiteral("vlan-ids"), QStringLiteral("1")},
                                   {QStringLiteral("tagged"), QStringLiteral("QM_Bridge")},
                                   {QStringLiteral("untagged"), QStringLiteral("ether2,ether5")}});
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.88.1/24")},
                                                       {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
        // Kept in a member so that a test can find the shop's own rule again and see that it was
        // left alone.
        shopRule = router.addItem(QStringLiteral("/ip/firewall/filter"),
                                  {{QStringLiteral("chain"), QStringLiteral("forward")},
                                   {QStringLiteral("action"), QStringLiteral("accept")},
                                   {QStringLiteral("comment"), QStringLiteral("shop rule")}});
        ch = channel();
        // A fixed time in UTC keeps the end of a time limit from depending on the day or the place
        // the test runs.
        sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC));
    }

    QString port(const QString& name, int pvid) {
        return router.addItem(QStringLiteral("/interface/bridge/port"),
                              {{QStringLiteral("interface"), name},
                               {QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                               {QStringLiteral("pvid"), QString::number(pvid)}});
    }
    // Hands back a copy, so changing it does not change the router. The port must exist, as
    // value() throws on an empty optional.
    sim::SimItem portRow(const QString& name) const {
        return router.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), name).value();
    }
    void setPvid(const QString& name, int pvid) {
        router.updateItem(QStringLiteral("/interface/bridge/port"), portRow(name).value(QStringLiteral(".id")),
                          {{QStringLiteral("pvid"), QString::number(pvid)}});
    }
    // What LAN management does after the network is made: the port onto its VLAN.
    void movePort(const QString& name, int vlan) {
        // The PVID and the untagged lists are two records of one fact and are changed together.
        // Moving ether5 from VLAN 1 to 20 sets its PVID to 20, cuts "ether2,ether5" to "ether2" in
        // the row of VLAN 1 and adds ether5 to the row of VLAN 20. That row must exist already:
        // without it the port ends up untagged nowhere.
        setPvid(name, vlan);
        for (const sim::SimItem& row : router.items(QStringLiteral("/interface/bridge/vlan"))) {
            const QString id = row.value(QStringLiteral(".id"));
            // Skipping empty parts makes an empty field an empty list, so the first port added
            // gives "ether5" and not ",ether5".
            QStringList untagged = row.value(QStringLiteral("untagged")).split(QLatin1Char(','), Qt::SkipEmptyParts);
            // The whole field is compared, so a row holding several ids, such as "10,20", does not
            // count as VLAN 20 and loses the port.
            if (row.value(QStringLiteral("vlan-ids")) == QString::number(vlan))
                untagged << name;
            else
                untagged.removeAll(name);
            router.updateItem(QStringLiteral("/interface/bridge/vlan"), id,
                              {{QStringLiteral("untagged"), untagged.join(QLatin1Char(','))}});
        }
    }
    // Counts over all menus that hold rows, passing over the single ones. The match is on part of
    // the comment and heeds case, and a row counts once however often the text occurs in it.
    int rowsWithComment(const QString& part) const {
        int n = 0;
        for (const QString& menu : router.menus())
            if (!router.menuSpec(menu).single)
                for (const sim::SimItem& row : router.items(menu))
                    if (row.value(QStringLiteral("comment")).contains(part)) ++n;
        return n;
    }

    std::unique_ptr<CommandExecutorService> ch;
    QString freeVlan;
    QString shopRule;
};

} // namespace qm::rental_sim
