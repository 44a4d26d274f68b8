/*
 * Checks the service's decisions without a router: rows are put into a reading in memory, and
 * functions judge it, plan from it or turn it into sentences. The Router helper builds such a
 * reading by replaying the create sentences as rows, so a test begins with what renting would
 * write, changes a few rows and compares the verdict. Other tests fill a reading by hand to steer
 * the choice of VLAN and subnet or the start time of the restore script. The last one asks of
 * single NAT rules whether they cover a rented block.
 */
#include "features/lan/api/rented_network_service.h"

#include "core/scripts/rent_network.h"

#include <gtest/gtest.h>

namespace qm::rented_network_tests {
namespace {

// Turns an add sentence into the row a router would hold. The first word is the command, so the
// loop starts at 1.
RouterRow rowOf(const QStringList& words, const QString& id) {
    QVariantMap m{{QStringLiteral(".id"), id}};
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString w = words.at(i);
        const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
        const QString key = w.mid(1, eq - 1);
        // Says where the add puts the rule and is no property of the stored row.
        if (key == QLatin1String("place-before")) continue;
        m.insert(key, w.mid(eq + 1));
    }
    return RouterRow(m);
}

// A reading of the router after the add sentences ran, the port on its new
// VLAN (pvid and untagged) as LAN management leaves it.
struct Router {
    RentReading r;
    int next = 1;

    QString add(RouterRows& table, const RouterRow& row) {
        RouterRow copy = row;
        // Ids count up in upper-case hexadecimal, so the tenth row gets "*A". The id the row came
        // with is replaced, which makes a copied row a separate one.
        const QString id = QStringLiteral("*%1").arg(next++, 0, 16).toUpper();
        copy.insert(QStringLiteral(".id"), id);
        table << copy;
        return id;
    }
    RouterRows& tableOf(const QString& command) {
        if (command.startsWith(QLatin1String("/interface/bridge/vlan"))) return r.bridgeVlans;
        if (command.startsWith(QLatin1String("/interface/vlan"))) return r.vlans;
        if (command.startsWith(QLatin1String("/ip/address"))) return r.addresses;
        if (command.startsWith(QLatin1String("/ip/pool"))) return r.pools;
        // Must be tested before the shorter "/ip/dhcp-server", which is a prefix of these commands
        // too.
        if (command.startsWith(QLatin1String("/ip/dhcp-server/network"))) return r.dhcpNetworks;
        if (command.startsWith(QLatin1String("/ip/dhcp-server"))) return r.dhcpServers;
        if (command.startsWith(QLatin1String("/ip/firewall/filter"))) return r.filters;
        if (command.startsWith(QLatin1String("/ip/firewall/address-list"))) return r.privateList;
        // Takes every command no prefix above matches. A new menu needs its own line, or its rows
        // are filed as schedulers.
        return r.schedulers;
    }
    void apply(const QList<QStringList>& sentences) {
        // Rows are appended in sentence order. With place-before dropped, the filter rules stand
        // here in the order they are sent.
        for (const QStringList& s : sentences) add(tableOf(s.first()), rowOf(s, QString()));
    }
    void rent(const QString& port, int vlan, int third) {
        const RentPlan plan{port, vlan, RentSubnet{(172u << 24) | (20u << 16) | static_cast<std::uint32_t>(third)}};
        apply(rentCreateWords(plan, std::nullopt, RentedNetworkService::privateMissingOf(r)));
        // The create sentences alone make no rental, since evaluate goes by the port's pvid as
        // well. This loop and the bridge port row after it stand in for moving the port.
        for (RouterRow& row : r.bridgeVlans)
            if (row.text(QStringLiteral("vlan-ids")) == QString::number(vlan))
                row.insert(QStringLiteral("untagged"), port);
        r.bridgePorts << RouterRow{{QStringLiteral(".id"), QStringLiteral("*B%1").arg(vlan)},
                                   {QStringLiteral("interface"), port},
                                   {QStringLiteral("pvid"), QString::number(vlan)}};
    }
    // Points into the table, so the pointer holds only until rows are added or removed; null when
    // no row has the comment. The cast is allowed because r itself is not const.
    RouterRow* find(const QString& port, RentPart part) {
        for (RouterRow& row : const_cast<RouterRows&>(r.table(rentPartMenu(part))))
            if (row.text(QStringLiteral("comment")) == rentComment(port, part)) return &row;
        return nullptr;
    }
    void drop(const QString& port, RentPart part) {
        RouterRows& t = const_cast<RouterRows&>(r.table(rentPartMenu(part)));
        // After a removal the next row slides to index i, so i steps back to look at it. Every row
        // with the comment goes, not just the first.
        for (qsizetype i = 0; i < t.size(); ++i)
            if (t.at(i).text(QStringLiteral("comment")) == rentComment(port, part)) t.removeAt(i--);
    }
};

// Each case changes a healthy rental and expects the exact toFix list. A port appears once with
// its wrong parts in brackets, while missing private rows and leftovers are entries of their own,
// apart from any port.
TEST(RentedNetworks, JudgedFromTheirRows) {
    const QString e5 = QStringLiteral("ether5");
    struct Case {
        const char* name;
        std::function<void(Router&)> change;
        QStringList toFix;
    };
    const Case cases[] = {
        {"healthy", [](Router&) {}, {}},
        {"dhcp network gone, input drop above DNS",
         [&e5](Router& t) {
             t.drop(e5, RentPart::dhcpNet);
             RouterRows& f = t.r.filters;
             // Moves the third filter rule to the top. All rules still exist, so this shows up as
             // "order", in the same entry as the missing DHCP network.
             const RouterRow drop = f.takeAt(2);
             f.insert(0, drop);
         },
         {QStringLiteral("ether5 (dhcp-net, order)")}},
        {"dst-port written 67,53",
         [&e5](Router& t) { t.find(e5, RentPart::dns)->insert(QStringLiteral("dst-port"), QStringLiteral("67,53")); },
         {}},
        {"an address that is a /27",
         [&e5](Router& t) {
             t.find(e5, RentPart::address)->insert(QStringLiteral("address"), QStringLiteral("172.20.0.17/27"));
         },
         {QStringLiteral("ether5 (address)")}},
        {"a /27 and no DHCP network: the subnet parts are all wrong",
         [&e5](Router& t) {
             t.find(e5, RentPart::address)->insert(QStringLiteral("address"), QStringLiteral("172.20.0.17/27"));
             t.find(e5, RentPart::dhcpNet)->insert(QStringLiteral("address"), QStringLiteral("10.0.0.0/28"));
         },
         {QStringLiteral("ether5 (address, pool, dhcp-net)")}},
        {"a disabled DHCP server",
         [&e5](Router& t) { t.find(e5, RentPart::dhcp)->insert(QStringLiteral("disabled"), QStringLiteral("true")); },
         {QStringLiteral("ether5 (dhcp)")}},
        {"a rent rule below a foreign rule",
         [](Router& t) {
             // The rent rules keep their order among themselves; one foreign rule above them is
             // enough to report it.
             t.r.filters.prepend(RouterRow{{QStringLiteral(".id"), QStringLiteral("*F0")},
                                           {QStringLiteral("chain"), QStringLiteral("forward")},
                                           {QStringLiteral("comment"), QStringLiteral("shop rule")}});
         },
         {QStringLiteral("ether5 (order)")}},
        {"a private range missing",
         [](Router& t) { t.r.privateList.removeAt(1); },
         {QStringLiteral("QM_RENT_PRIVATE")}},
        {"a second row of a part",
         [&e5](Router& t) {
             // Copied because add() appends to the very table find() points into. One pool row is
             // the port's part and the second is a leftover, so the port itself is not listed.
             RouterRow twin = *t.find(e5, RentPart::pool);
             t.add(t.r.pools, twin);
         },
         {QStringLiteral("leftovers")}},
    };
    for (const Case& c : cases) {
        // A new Router for each case, so no change carries over to the next.
        Router t;
        t.rent(e5, 3000, 0);
        c.change(t);
        const RentAudit a = RentedNetworkService::evaluate(t.r);
        EXPECT_EQ(a.toFix(), c.toFix) << c.name;
        ASSERT_EQ(a.ports.size(), 1) << c.name;
        // None of these changes ends the rental: the pvid is still 3000, so the port is found and
        // its faults are listed under it.
        EXPECT_EQ(a.ports.first().vlanId, 3000) << c.name;
        EXPECT_EQ(a.needsRepair(), !c.toFix.isEmpty()) << c.name;
    }
}

TEST(RentedNetworks, SubnetFromTheDhcpNetworkWhenTheAddressIsNoSlash28) {
    Router t;
    t.rent(QStringLiteral("ether5"), 3000, 0);
    t.find(QStringLiteral("ether5"), RentPart::address)
        ->insert(QStringLiteral("address"), QStringLiteral("172.20.0.17/27"));
    const RentAudit a = RentedNetworkService::evaluate(t.r);
    ASSERT_EQ(a.ports.size(), 1);
    // The address row is tried and rejected as a /27, so the block comes from the DHCP network
    // row, which still holds the /28.
    EXPECT_EQ(a.ports.first().subnet, RentSubnet::fromCidr(QStringLiteral("172.20.0.0/28")));
    // Repair sets the address back to the gateway of that /28.
    const QList<QStringList> words = RentedNetworkService::repairWords(a);
    // One wrong part gives one sentence; the correct rows are not written again.
    ASSERT_EQ(words.size(), 1);
    EXPECT_TRUE(words.first().contains(QStringLiteral("=address=172.20.0.1/28")));
}

TEST(RentedNetworks, APvidElsewhereMakesEveryRowALeftover) {
    Router t;
    t.rent(QStringLiteral("ether5"), 3000, 0);
    // Moves the port off VLAN 3000 while its rows stay. No rental is left to own them, so the
    // private rows become leftovers too.
    t.r.bridgePorts.first().insert(QStringLiteral("pvid"), QStringLiteral("1"));
    const RentAudit a = RentedNetworkService::evaluate(t.r);
    EXPECT_TRUE(a.ports.isEmpty());
    EXPECT_EQ(a.leftovers.size(), 11 + 3) << "the eleven parts and the private rows";
    // Repair sends one removal for each leftover row.
    EXPECT_EQ(RentedNetworkService::repairWords(a).size(), 14);
}

TEST(RentedNetworks, OddPortNamesAndNameClashes) {
    const QString spaced = QStringLiteral("ether 5");
    // Interface, service and scheduler names turn the space into an underscore, while the comment
    // keeps the port name as it is. "ether 5" and "ether_5" therefore share their names but not
    // their comments.
    EXPECT_EQ(rentInterfaceName(spaced), QStringLiteral("vlan_rent_ether_5"));
    EXPECT_EQ(rentServiceName(spaced), QStringLiteral("qm-rent-ether_5"));
    EXPECT_EQ(rentRestoreName(spaced), QStringLiteral("qm-rent-restore-ether_5"));
    EXPECT_EQ(rentComment(spaced, RentPart::vlan), QStringLiteral("QM rent ether 5 vlan [qm-rent-v1]"));

    Router t;
    t.rent(spaced, 3000, 0);
    EXPECT_TRUE(RentedNetworkService::evaluate(t.r).ports.first().healthy());
    // Renting ether_5 would need vlan_rent_ether_5, which "ether 5" already uses. The message has
    // to name both ports.
    const auto refused = RentedNetworkService::nameClashOf(t.r, QStringLiteral("ether_5"));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("ether_5")) && refused->contains(QStringLiteral("ether 5")))
        << refused->toStdString();
    EXPECT_EQ(RentedNetworkService::nameClashOf(t.r, QStringLiteral("ether6")), std::nullopt);
    // A port does not clash with its own rental.
    EXPECT_EQ(RentedNetworkService::nameClashOf(t.r, spaced), std::nullopt);

    // Removing ether_5 (never rented) leaves the VLAN interface ether 5's comment names.
    const QList<QStringList> words = RentedNetworkService::removeWords(t.r, QStringLiteral("ether_5"));
    // Removal must match by comment. By interface name, ether_5 would take away the network of
    // "ether 5".
    EXPECT_TRUE(words.isEmpty()) << words.size();
}

TEST(RentedNetworks, PlansSkipWhatIsTaken) {
    RentReading r;
    r.addresses << RouterRow{{QStringLiteral("address"), QStringLiteral("172.20.0.1/28")}};
    r.routes << RouterRow{{QStringLiteral("dst-address"), QStringLiteral("172.20.0.16/30")}}
             << RouterRow{{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")}};
    r.vlans << RouterRow{{QStringLiteral("vlan-id"), QStringLiteral("3000")}};
    r.bridgeVlans << RouterRow{{QStringLiteral("vlan-ids"), QStringLiteral("3001-3002")}};
    r.bridgePorts << RouterRow{{QStringLiteral("pvid"), QStringLiteral("3003")}};
    const auto plan = RentedNetworkService::planFor(r, QStringLiteral("ether5"));
    ASSERT_TRUE(plan);
    // 3000 is taken by a VLAN interface, 3001 and 3002 by the range of a bridge row and 3003 by a
    // port's pvid, so 3004 is the first free id.
    EXPECT_EQ(plan->vlanId, 3004);
    // The address takes the block at .0 and the route the one at .16, which leaves .32.
    EXPECT_EQ(plan->subnet.cidr(), QStringLiteral("172.20.0.32/28"));

    RentReading full = r;
    // The range takes every id a rental may get, so there is no plan although subnets are free.
    full.bridgeVlans << RouterRow{{QStringLiteral("vlan-ids"), QStringLiteral("3000-3999")}};
    EXPECT_EQ(RentedNetworkService::planFor(full, QStringLiteral("ether5")), std::nullopt) << "no VLAN id";
    RentReading noNet = r;
    noNet.routes << RouterRow{{QStringLiteral("dst-address"), QStringLiteral("172.16.0.0/12")}};
    EXPECT_EQ(RentedNetworkService::planFor(noNet, QStringLiteral("ether5")), std::nullopt) << "no /28";
}

TEST(RentedNetworks, RestoreArmedOnlyWithAReadableClock) {
    RentReading r;
    // Five minutes after 23:58 on the last day of the year checks the carry into day, month and
    // year; the result keeps the form the router used.
    r.clockDate = QStringLiteral("dec/31/2026");
    r.clockTime = QStringLiteral("23:58:00");
    const auto legacy = RentedNetworkService::armWords(r, QStringLiteral("ether5"), 1, QStringLiteral("ether2,ether5"));
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->contains(QStringLiteral("=start-date=jan/01/2027"))) << legacy->join(' ').toStdString();
    EXPECT_TRUE(legacy->contains(QStringLiteral("=start-time=00:03:00")));
    // Interval 0 makes RouterOS run the entry once, at its start time.
    EXPECT_TRUE(legacy->contains(QStringLiteral("=interval=0")));
    EXPECT_TRUE(legacy->contains(QStringLiteral("=comment=QM rent ether5 restore [qm-rent-v1]")));
    r.clockDate = QStringLiteral("2026-12-14");
    // An hour of one digit and no seconds are accepted; the start is written padded, as 09:05:00.
    r.clockTime = QStringLiteral("9:00");
    const auto iso = RentedNetworkService::armWords(r, QStringLiteral("ether5"), 1, QString());
    ASSERT_TRUE(iso);
    EXPECT_TRUE(iso->contains(QStringLiteral("=start-date=2026-12-14")));
    EXPECT_TRUE(iso->contains(QStringLiteral("=start-time=09:05:00")));
    r.clockDate = QStringLiteral("14.12.2026");
    // A date in neither form gives no sentence at all, not a guessed start. An empty date is
    // refused in the same way, though the time can still be read.
    EXPECT_EQ(RentedNetworkService::armWords(r, QStringLiteral("ether5"), 1, QString()), std::nullopt);
    r.clockDate.clear();
    EXPECT_EQ(RentedNetworkService::armWords(r, QStringLiteral("ether5"), 1, QString()), std::nullopt);

    // The expected text fixes the order of the steps: pvid, the rental's untagged list, the old
    // VLAN's list, the log line, and last the removal of the entry itself. Each change has its own
    // on-error, so one that fails does not stop those after it. The rental's VLAN row is found by
    // comment, the old one by id, bridge and dynamic=no.
    EXPECT_EQ(RentedNetworkService::restoreSource(QStringLiteral("ether5"), 1, QStringLiteral("ether2,ether5")),
              QStringLiteral(":do { /interface bridge port set [find interface=\"ether5\"] pvid=1 } on-error={}\n"
                             ":do { /interface bridge vlan set [find comment=\"QM rent ether5 bridge-vlan "
                             "[qm-rent-v1]\"] untagged=\"\" } on-error={}\n"
                             ":do { /interface bridge vlan set [find vlan-ids=1 bridge=QM_Bridge dynamic=no] "
                             "untagged=\"ether2,ether5\" } on-error={}\n"
                             ":log warning \"Quillmeade: rented port ether5 put back on VLAN 1\"\n"
                             ":do { /system scheduler remove [find name=\"qm-rent-restore-ether5\"] } on-error={}\n"));
    // The entry is named by its scheduler name, with the underscore, so disarming needs no reading
    // to look up an id.
    EXPECT_EQ(
        RentedNetworkService::disarmWords(QStringLiteral("ether 5")),
        (QStringList{QStringLiteral("/system/scheduler/remove"), QStringLiteral("=numbers=qm-rent-restore-ether_5")}));
}

RouterRow natRule(std::initializer_list<std::pair<QString, QVariant>> extra) {
    RouterRow r{{QStringLiteral("chain"), QStringLiteral("srcnat")},
                {QStringLiteral("action"), QStringLiteral("masquerade")}};
    // Inserting a key that is already there replaces its value; the dstnat case relies on this to
    // change the chain.
    for (const auto& [k, v] : extra) r.insert(k, v);
    return r;
}

TEST(RentedNat, CoverageOfARentedSlash28) {
    const RentSubnet first = *RentSubnet::fromCidr(QStringLiteral("172.20.0.0/28"));
    const RentSubnet second = *RentSubnet::fromCidr(QStringLiteral("172.20.0.16/28"));
    const QString iface = QStringLiteral("vlan_rent_ether5");
    RentNatTables lines;
    // The uplink is read from the active default route: the part of the gateway after '%' names
    // the interface, here ether1.
    lines.routes << RouterRow{{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                              {QStringLiteral("gateway"), QStringLiteral("10.1.1.1%ether1")},
                              {QStringLiteral("active"), QStringLiteral("true")}};
    lines.members << RouterRow{{QStringLiteral("list"), QStringLiteral("WANS")},
                               {QStringLiteral("interface"), QStringLiteral("ether1")}};
    // With no uplink known, a rule bound to an out-interface is taken to cover; compare otherLine,
    // where the known uplink ether2 rules the same rule out.
    const RentNatTables noLines;
    RentNatTables otherLine = lines;
    otherLine.routes.first().insert(QStringLiteral("gateway"), QStringLiteral("10.1.1.1%ether2"));
    const struct {
        const char* name;
        RouterRow rule;
        // Points to one of the three locals above, which outlive the table of cases.
        const RentNatTables* tables;
        bool first;
        bool second;
    } cases[] = {
        {"bare masquerade", natRule({}), &lines, true, true},
        {"out on the uplink", natRule({{QStringLiteral("out-interface"), QStringLiteral("ether1")}}), &lines, true,
         true},
        {"out on ether1, no uplink known", natRule({{QStringLiteral("out-interface"), QStringLiteral("ether1")}}),
         &noLines, true, true},
        {"out on ether1, the line is ether2", natRule({{QStringLiteral("out-interface"), QStringLiteral("ether1")}}),
         &otherLine, false, false},
        {"negated out-interface", natRule({{QStringLiteral("out-interface"), QStringLiteral("!ether1")}}), &lines,
         false, false},
        {"negated out-interface with a list holding the uplink",
         natRule({{QStringLiteral("out-interface"), QStringLiteral("!ether1")},
                  {QStringLiteral("out-interface-list"), QStringLiteral("WANS")}}),
         &lines, true, true},
        {"172.16.0.0/12", natRule({{QStringLiteral("src-address"), QStringLiteral("172.16.0.0/12")}}), &lines, true,
         true},
        {"192.168.0.0/16", natRule({{QStringLiteral("src-address"), QStringLiteral("192.168.0.0/16")}}), &lines, false,
         false},
        {"!192.168.0.0/16", natRule({{QStringLiteral("src-address"), QStringLiteral("!192.168.0.0/16")}}), &lines, true,
         true},
        {"a range of the first /28",
         natRule({{QStringLiteral("src-address"), QStringLiteral("172.20.0.0-172.20.0.15")}}), &lines, true, false},
        {"the same range high first",
         natRule({{QStringLiteral("src-address"), QStringLiteral("172.20.0.15-172.20.0.0")}}), &lines, true, false},
        {"another port's VLAN in", natRule({{QStringLiteral("in-interface"), QStringLiteral("vlan_rent_ether6")}}),
         &lines, false, false},
        {"this port's VLAN negated", natRule({{QStringLiteral("in-interface"), QStringLiteral("!vlan_rent_ether5")}}),
         &lines, false, false},
        {"this port's VLAN in", natRule({{QStringLiteral("in-interface"), QStringLiteral("vlan_rent_ether5")}}), &lines,
         true, true},
        {"an in-interface list", natRule({{QStringLiteral("in-interface-list"), QStringLiteral("LAN")}}), &lines, false,
         false},
        {"a src-address-list", natRule({{QStringLiteral("src-address-list"), QStringLiteral("all")}}), &lines, false,
         false},
        {"disabled", natRule({{QStringLiteral("disabled"), QStringLiteral("yes")}}), &lines, false, false},
        {"dstnat", natRule({{QStringLiteral("chain"), QStringLiteral("dstnat")}}), &lines, false, false},
    };
    for (const auto& c : cases) {
        // A copy, so that the rule of one case does not stay in tables other cases share.
        RentNatTables t = *c.tables;
        t.nat = {c.rule};
        EXPECT_EQ(rentNatCovers(t, first, iface), c.first) << c.name;
        EXPECT_EQ(rentNatCovers(t, second, iface), c.second) << c.name;
    }
    EXPECT_EQ(lines.uplinks(), QStringList{QStringLiteral("ether1")});
}

} // namespace
} // namespace qm::rented_network_tests
