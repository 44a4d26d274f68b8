#include "core/services/enforcement/hotspot_firewall_service.h"

#include "core/utils/failure_text.h"
#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/task_outcome.h"

#include <gtest/gtest.h>

#include <functional>

namespace qm {
namespace hotspot_firewall_tests {

const QString kFilter = QStringLiteral("/ip/firewall/filter");
const QString kNat = QStringLiteral("/ip/firewall/nat");
const QString kMangle = QStringLiteral("/ip/firewall/mangle");

RouterRow row(const QString& comment, QVariantMap fields = {}) {
    fields.insert(QStringLiteral("comment"), comment);
    return RouterRow(fields);
}

QString stamped(const QString& name) { return name + QStringLiteral(" [qm-fw-v2]"); }

// A rule as the router lists it after an add of its words.
RouterRow ruleRow(const FirewallSetRule& r) {
    QVariantMap fields;
    for (const QString& w : r.words) {
        const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
        fields.insert(w.mid(1, eq - 1), w.mid(eq + 1));
    }
    return row(stamped(r.name), fields);
}

// Every rule of the set in its table, the two top rules first in the filter table.
FirewallTables fullSet() {
    FirewallTables t{{kFilter, {}}, {kNat, {}}, {kMangle, {}}};
    const QList<FirewallSetRule> rules = HotspotFirewallService::rulesFor(false);
    for (const char* top : {"Allow Hotspot & API", "Allow Established/Related"})
        for (const FirewallSetRule& r : rules)
            if (r.name == QLatin1String(top)) t[kFilter] << ruleRow(r);
    for (const FirewallSetRule& r : rules) {
        if (r.name == QLatin1String("Allow Hotspot & API") || r.name == QLatin1String("Allow Established/Related"))
            continue;
        t[r.menu] << ruleRow(r);
    }
    return t;
}

QStringList setNames() {
    QStringList out;
    for (const FirewallSetRule& r : HotspotFirewallService::rulesFor(false)) out << r.name;
    return out;
}

TEST(FirewallAuditJudge, ThreeEmptyTablesWereNeverApplied) {
    const FirewallAudit a = HotspotFirewallService::evaluate({{kFilter, {}}, {kNat, {}}, {kMangle, {}}});
    EXPECT_EQ(a.present, 0);
    EXPECT_EQ(a.expected, 14);
    EXPECT_EQ(a.missing, setNames());
    EXPECT_FALSE(a.establishedScoped);
    EXPECT_FALSE(a.ordered);
    EXPECT_FALSE(a.upstreamLanPlain);
    EXPECT_FALSE(a.sharingBlocked);
    EXPECT_FALSE(a.stale());
    EXPECT_TRUE(a.healthy());
    EXPECT_FALSE(a.secure());
    EXPECT_EQ(a.finding(), std::optional<QString>(QStringLiteral(
                               "all 14 rules are missing — the set has never been applied to this router")));
}

TEST(FirewallAuditJudge, FindingsOfOneReading) {
    struct Case {
        const char* what;
        std::function<void(FirewallTables&)> change;
        bool secure;
        bool stale;
        std::optional<QString> finding;
    };
    const QString orderFinding = QStringLiteral(
        "the hotspot rules are not at the top of the filter table, so they are reached after rules that should "
        "come second");
    const QList<Case> cases = {
        {"the whole set", [](FirewallTables&) {}, true, false, std::nullopt},
        {"top rules in the other order", [](FirewallTables& t) { t[kFilter].swapItemsAt(0, 1); }, true, false,
         std::nullopt},
        {"a dynamic counter, a port-limit and a rented-port rule above them",
         [](FirewallTables& t) {
             t[kFilter].prepend(row(QStringLiteral("QM rent ether5 [qm-rent-v1]")));
             t[kFilter].prepend(row(QStringLiteral("QM port limit ether4 [qm-pl-v1]")));
             t[kFilter].prepend(RouterRow({{QStringLiteral("dynamic"), QStringLiteral("true")},
                                           {QStringLiteral("action"), QStringLiteral("passthrough")}}));
         },
         true, false, std::nullopt},
        {"one other static rule above them",
         [](FirewallTables& t) { t[kFilter].prepend(row(QStringLiteral("defconf: accept ICMP"))); }, false, true,
         orderFinding},
        {"the established rule gone from a stamped set", [](FirewallTables& t) { t[kFilter].removeAt(1); }, false, true,
         QStringLiteral("\"Allow Established/Related\" is not scoped away from QM_HOTSPOT — an already-running "
                        "download survives logout and voucher deletion")},
        {"one rule switched off",
         [](FirewallTables& t) { t[kFilter][3].insert(QStringLiteral("disabled"), QStringLiteral("yes")); }, false,
         true,
         QStringLiteral("switched off on the router: Allow WireGuard Input — press Upgrade & Repair to put them back")},
        {"four rules switched off",
         [](FirewallTables& t) {
             for (int i = 2; i < 6; ++i) t[kFilter][i].insert(QStringLiteral("disabled"), QStringLiteral("true"));
         },
         false, true,
         QStringLiteral("switched off on the router: Allow Established Input, Allow WireGuard Input and 2 more — press "
                        "Upgrade & Repair to put them back")},
        {"thirteen of fourteen", [](FirewallTables& t) { t[kMangle].clear(); }, false, true,
         QStringLiteral("missing: TTL")},
        {"a retired rule", [](FirewallTables& t) { t[kFilter].append(row(stamped(QStringLiteral("Allow NTP")))); },
         false, true,
         QStringLiteral("1 rule(s) the qm-fw-v2 set no longer writes are still on the router — an old shape that "
                        "lets a download survive logout, or a retired block that breaks phones' DNS — Upgrade & "
                        "Repair removes them")},
        {"an unscoped FastTrack rule",
         [](FirewallTables& t) {
             t[kFilter].append(RouterRow({{QStringLiteral("action"), QStringLiteral("fasttrack-connection")}}));
         },
         false, true,
         QStringLiteral("1 FastTrack rule(s) still cover QM_HOTSPOT — fasttracked packets skip the TTL rule, so a "
                        "phone can share the hotspot, and skip the logout rules, so a running download survives "
                        "it")},
        {"the API rule of the older shape, open on the uplink",
         [](FirewallTables& t) { t[kFilter][0].remove(QStringLiteral("in-interface-list")); }, false, true,
         QStringLiteral("open to the internet uplink: Allow Hotspot & API — press Upgrade & Repair to scope them away "
                        "from QM_WAN")},
        {"the three uplink-scoped rules open, the router's DNS by another list",
         [](FirewallTables& t) {
             for (RouterRow& r : t[kFilter]) {
                 const QString c = r.text(QStringLiteral("comment"));
                 if (c == stamped(QStringLiteral("Allow Hotspot & API")))
                     r.remove(QStringLiteral("in-interface-list"));
                 else if (c.startsWith(QStringLiteral("Allow Router DNS")))
                     r.insert(QStringLiteral("in-interface-list"), QStringLiteral("LAN"));
             }
         },
         false, true,
         QStringLiteral("open to the internet uplink: Allow Hotspot & API, Allow Router DNS (UDP) and 1 more — press "
                        "Upgrade & Repair to scope them away from QM_WAN")},
        {"the upstream rule with an interface",
         [](FirewallTables& t) {
             for (RouterRow& r : t[kFilter])
                 if (r.text(QStringLiteral("comment")) == stamped(QStringLiteral("Block Upstream LAN (Starlink)")))
                     r.insert(QStringLiteral("out-interface"), QStringLiteral("ether1"));
         },
         false, true,
         QStringLiteral("Block Upstream LAN (Starlink) still carries an interface qualifier, so it only blocks the "
                        "upstream LAN on the path that leaves through it — press Upgrade & Repair to replace the "
                        "rule")},
    };
    for (const Case& c : cases) {
        FirewallTables t = fullSet();
        c.change(t);
        const FirewallAudit a = HotspotFirewallService::evaluate(t);
        EXPECT_EQ(a.secure(), c.secure) << c.what;
        EXPECT_EQ(a.stale(), c.stale) << c.what;
        EXPECT_EQ(a.finding(), c.finding) << c.what << ": " << a.finding().value_or(QString()).toStdString();
    }
}

TEST(FirewallAuditJudge, CountsAndFlagsOfSingleRules) {
    FirewallTables t = fullSet();
    t[kFilter][3].insert(QStringLiteral("disabled"), QStringLiteral("yes"));
    t[kFilter].append(row(stamped(QStringLiteral("Allow NTP"))));
    t[kNat].append(row(QStringLiteral("TTL")));
    t[kMangle][0].insert(QStringLiteral("new-ttl"), QStringLiteral("set:5"));
    const FirewallAudit a = HotspotFirewallService::evaluate(t);
    EXPECT_EQ(a.present, 14) << "a switched-off rule is present";
    EXPECT_EQ(a.disabled, QStringList{QStringLiteral("Allow WireGuard Input")});
    EXPECT_EQ(a.legacy, 2);
    EXPECT_EQ(a.retired, 1);
    EXPECT_FALSE(a.sharingBlocked) << "set:5 says neither";
    EXPECT_EQ(a.establishedScoped, std::optional<bool>(true));
    EXPECT_EQ(a.upstreamLanPlain, std::optional<bool>(true));

    t = fullSet();
    t[kMangle][0].insert(QStringLiteral("new-ttl"), QStringLiteral("set:1"));
    EXPECT_EQ(HotspotFirewallService::evaluate(t).sharingBlocked, std::optional<bool>(true));
    t.remove(kNat);
    const FirewallAudit noNat = HotspotFirewallService::evaluate(t);
    EXPECT_EQ(noNat.present, 12) << "an absent table is neither present nor missing";
    EXPECT_TRUE(noNat.missing.isEmpty());
    EXPECT_EQ(noNat.finding(), std::optional<QString>(QStringLiteral("2 of 14 rules are missing")));
}

TEST(FirewallAuditJudge, OrderNeedsBothTopRulesAndTwoEligibleRows) {
    const RouterRow api =
        row(stamped(QStringLiteral("Allow Hotspot & API")), {{QStringLiteral(".id"), QStringLiteral("*2")}});
    const RouterRow est =
        row(stamped(QStringLiteral("Allow Established/Related")), {{QStringLiteral(".id"), QStringLiteral("*3")}});
    const RouterRow other = row(QStringLiteral("mine"), {{QStringLiteral(".id"), QStringLiteral("*1")}});
    EXPECT_FALSE(HotspotFirewallService::evaluateOrder({}));
    EXPECT_FALSE(HotspotFirewallService::evaluateOrder({other, api})) << "not judged while one is missing";
    EXPECT_EQ(HotspotFirewallService::evaluateOrder({other, api, est}), std::optional<bool>(false));
    EXPECT_EQ(HotspotFirewallService::evaluateOrder({est, api, other}), std::optional<bool>(true));

    const auto move =
        HotspotFirewallService::plannedMove({other, api, est}, stamped(QStringLiteral("Allow Hotspot & API")));
    ASSERT_TRUE(move);
    EXPECT_EQ(move->first, QStringLiteral("*2"));
    EXPECT_EQ(move->second, QStringLiteral("*1"));
    EXPECT_FALSE(HotspotFirewallService::plannedMove({api, other}, stamped(QStringLiteral("Allow Hotspot & API"))))
        << "already first";
    EXPECT_FALSE(HotspotFirewallService::plannedMove({other}, stamped(QStringLiteral("Allow Hotspot & API"))));
}

TEST(FirewallAuditJudge, NamesOfAList) {
    const QList<std::pair<QStringList, QString>> cases = {
        {{}, QString()},
        {{QStringLiteral("A")}, QStringLiteral("A")},
        {{QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("A and B")},
        {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("A, B and 1 more")},
        {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")},
         QStringLiteral("A, B and 3 more")},
    };
    for (const auto& [names, text] : cases) EXPECT_EQ(FirewallAudit::namesOf(names), text) << text.toStdString();
}

TEST(FirewallAuditJudge, FailureTextCut) {
    const QString x120(120, QLatin1Char('x'));
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("Exception: no reply"), QStringLiteral("no reply")},
        {x120, x120},
        {x120 + QLatin1Char('y'), x120.left(117) + QStringLiteral("...")},
        {QStringLiteral("Exception: ") + x120, x120},
        {QStringLiteral("read: Exception: gone\nagain"), QStringLiteral("read: Exception: gone\nagain")},
        {QString(), QString()},
        {QString(121, QChar(0x1000)), QString(117, QChar(0x1000)) + QStringLiteral("...")},
    };
    for (const auto& [text, cut] : cases) {
        EXPECT_EQ(shortFailureText(text), cut) << text.toStdString();
        EXPECT_LE(shortFailureText(text).size(), 120);
    }
}

// A reset router with one hotspot server on "bridge-hs".
class FirewallServiceSim : public test::EnrolmentSim {
protected:
    void SetUp() override {
        EnrolmentSim::SetUp();
        router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("bridge-hs")}});
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge-hs")}});
        for (const char* menu : {"/ip/route", "/interface/vlan", "/ip/arp", "/ip/address"})
            if (!router.hasMenu(QString::fromLatin1(menu))) router.defineMenu(QString::fromLatin1(menu));
        // The internet line: ether1, by the default route.
        defaultRoute = router.addItem(QStringLiteral("/ip/route"),
                                      {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                       {QStringLiteral("gateway"), QStringLiteral("192.0.2.1%ether1")},
                                       {QStringLiteral("active"), QStringLiteral("true")},
                                       {QStringLiteral("disabled"), QStringLiteral("false")}});
    }
    QStringList uplinkMembers() const {
        QStringList out;
        for (const auto& m : router.items(QStringLiteral("/interface/list/member")))
            if (m.value(QStringLiteral("list")) == QLatin1String("QM_WAN")) out << m.value(QStringLiteral("interface"));
        return out;
    }
    QString defaultRoute;
    QStringList filterComments() const {
        QStringList out;
        for (const auto& i : router.items(kFilter)) out << i.value(QStringLiteral("comment"));
        return out;
    }
    HotspotFirewallService fw() { return HotspotFirewallService(commands()); }
};

TEST_F(FirewallServiceSim, ApplyOnAFreshRouterAddsTheSetAndPutsTheTopRulesFirst) {
    QStringList progress;
    HotspotFirewallService service = fw();
    const FirewallApplyResult r = test::run(service.apply(false, [&](const QString& p) { progress << p; }));
    EXPECT_TRUE(r.ok()) << r.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(r.summary(), QStringLiteral("14 added, 0 already in place — 1 hotspot interface"));
    EXPECT_EQ(r.ordered, std::optional<bool>(true));
    EXPECT_EQ(progress.first(), QStringLiteral("Collecting hotspot interfaces..."));
    EXPECT_TRUE(progress.contains(QStringLiteral("Applying rule 14 of 14...")));
    EXPECT_EQ(progress.last(), QStringLiteral("Ordering rules..."));
    const QStringList filter = filterComments();
    ASSERT_GE(filter.size(), 2);
    EXPECT_EQ(filter.mid(0, 2), (QStringList{stamped(QStringLiteral("Allow Hotspot & API")),
                                             stamped(QStringLiteral("Allow Established/Related"))}));
    const auto members = router.items(QStringLiteral("/interface/list/member"));
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].value(QStringLiteral("interface")), QStringLiteral("bridge-hs"));
    EXPECT_EQ(uplinkMembers(), QStringList{QStringLiteral("ether1")}) << "the uplink list is filled";
    EXPECT_TRUE(test::run(service.audit()).secure());

    server->clearReceived();
    const FirewallApplyResult again = test::run(service.apply(false));
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(again.summary(), QStringLiteral("0 added, 14 already in place — 1 hotspot interface"));
    EXPECT_EQ(filterComments().mid(0, 2), filter.mid(0, 2));
    for (const QStringList& w : sent()) {
        const bool firewallEdit = w[0].startsWith(QStringLiteral("/ip/firewall")) &&
                                  (w[0].endsWith(QStringLiteral("/add")) || w[0].endsWith(QStringLiteral("/remove")) ||
                                   w[0].endsWith(QStringLiteral("/set")));
        EXPECT_FALSE(firewallEdit || w[0] == QStringLiteral("/interface/list/add"))
            << w.join(QLatin1Char(' ')).toStdString();
    }
}

// Without a member in QM_WAN every rule kept off the uplink ("!QM_WAN") takes
// traffic from it: the audit says so. On a router whose default route names no
// internet line, apply writes every rule that does not name QM_WAN and says
// which it left; once a default route names the line, the next apply adds them.
TEST_F(FirewallServiceSim, AnEmptyUplinkListIsOpenAndApplyFillsItFirst) {
    HotspotFirewallService service = fw();
    const FirewallAudit before = test::run(service.audit());
    EXPECT_FALSE(before.secure());
    EXPECT_EQ(before.uplinkListed, std::optional<bool>(false));

    router.removeItem(QStringLiteral("/ip/route"), defaultRoute);
    const QStringList uplinkRules{QStringLiteral("Allow Hotspot & API"), QStringLiteral("Allow Router DNS (UDP)"),
                                  QStringLiteral("Allow Router DNS (TCP)"), QStringLiteral("Drop Uplink DNS (UDP)"),
                                  QStringLiteral("Drop Uplink DNS (TCP)")};
    const FirewallApplyResult lineless = test::run(service.apply(false));
    ASSERT_FALSE(lineless.ok());
    ASSERT_EQ(lineless.failures.size(), 1) << lineless.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(lineless.failures[0],
              QStringLiteral("No internet line found: the router has no active default route, so QM_WAN stays "
                             "empty. Left until it has one: ") +
                  uplinkRules.join(QStringLiteral(", ")) +
                  QStringLiteral(" — the next apply adds them once the router has an internet line."));
    EXPECT_EQ(lineless.added, 9);
    EXPECT_EQ(lineless.hotspotInterfaces, 1);
    for (const FirewallSetRule& rule : HotspotFirewallService::rulesFor(false)) {
        EXPECT_EQ(rule.needsUplink, uplinkRules.contains(rule.name)) << rule.name.toStdString();
        const bool written = router.findItem(rule.menu, QStringLiteral("comment"), stamped(rule.name)).has_value();
        EXPECT_EQ(written, !uplinkRules.contains(rule.name)) << rule.name.toStdString();
    }
    EXPECT_EQ(filterComments().value(0), stamped(QStringLiteral("Allow Established/Related")));
    EXPECT_TRUE(uplinkMembers().isEmpty());
    // Left for want of a line, the rules are not due: the set counts as whole.
    const FirewallAudit waiting = test::run(service.audit());
    EXPECT_TRUE(waiting.secure()) << waiting.toString().toStdString();
    EXPECT_FALSE(waiting.stale());
    EXPECT_EQ(waiting.finding(), std::nullopt);
    EXPECT_EQ(waiting.waitingForLine, uplinkRules);

    router.addItem(QStringLiteral("/ip/route"), {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                                 {QStringLiteral("gateway"), QStringLiteral("192.0.2.1%ether1")},
                                                 {QStringLiteral("active"), QStringLiteral("true")}});
    const FirewallAudit lined = test::run(service.audit());
    EXPECT_TRUE(lined.stale()) << "with a line the rules left are due";
    EXPECT_EQ(lined.finding(), QStringLiteral("missing: Allow Hotspot & API, Allow Router DNS (UDP) and 3 more"));
    const FirewallApplyResult applied = test::run(service.apply(false));
    EXPECT_TRUE(applied.ok()) << applied.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(applied.summary(), QStringLiteral("5 added, 9 already in place — 1 hotspot interface"));
    EXPECT_EQ(filterComments().mid(0, 2), (QStringList{stamped(QStringLiteral("Allow Hotspot & API")),
                                                       stamped(QStringLiteral("Allow Established/Related"))}));
    EXPECT_EQ(uplinkMembers(), QStringList{QStringLiteral("ether1")});
    const FirewallAudit after = test::run(service.audit());
    EXPECT_TRUE(after.secure()) << after.toString().toStdString();
    EXPECT_EQ(after.uplinkListed, std::optional<bool>(true));

    // The rule set over an empty list, as an older apply left it: open.
    for (const auto& m : router.items(QStringLiteral("/interface/list/member")))
        if (m.value(QStringLiteral("list")) == QLatin1String("QM_WAN"))
            router.removeItem(QStringLiteral("/interface/list/member"), m.value(QStringLiteral(".id")));
    const FirewallAudit empty = test::run(service.audit());
    EXPECT_EQ(empty.present, empty.expected);
    EXPECT_FALSE(empty.secure());
    EXPECT_TRUE(empty.stale());
    EXPECT_TRUE(empty.finding().value_or(QString()).contains(QStringLiteral("QM_WAN has no member")))
        << empty.finding().value_or(QString()).toStdString();
    const FirewallApplyResult refilled = test::run(service.apply(false));
    EXPECT_TRUE(refilled.ok());
    EXPECT_EQ(uplinkMembers(), QStringList{QStringLiteral("ether1")});
    EXPECT_TRUE(test::run(service.audit()).secure());
}

// A router without an internet line (no active default route) has nothing to
// put in QM_WAN: the rule set over the empty list is not due, so an unattended
// run does not write it again and call the update unfinished; once a default
// route names a line, the empty list is due again.
TEST_F(FirewallServiceSim, AnEmptyUplinkListIsNotDueWhereThereIsNoInternetLine) {
    HotspotFirewallService service = fw();
    ASSERT_TRUE(test::run(service.apply(false)).ok());
    for (const auto& m : router.items(QStringLiteral("/interface/list/member")))
        if (m.value(QStringLiteral("list")) == QLatin1String("QM_WAN"))
            router.removeItem(QStringLiteral("/interface/list/member"), m.value(QStringLiteral(".id")));
    router.removeItem(QStringLiteral("/ip/route"), defaultRoute);

    const FirewallAudit lineless = test::run(service.audit());
    EXPECT_EQ(lineless.present, lineless.expected);
    EXPECT_FALSE(lineless.stale()) << lineless.toString().toStdString();
    EXPECT_TRUE(lineless.secure());
    EXPECT_EQ(lineless.finding(), std::nullopt);
    EXPECT_TRUE(lineless.noInternetLine);
    EXPECT_TRUE(lineless.toString().contains(QStringLiteral("no internet line")));

    router.addItem(QStringLiteral("/ip/route"), {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                                 {QStringLiteral("gateway"), QStringLiteral("192.0.2.1%ether1")},
                                                 {QStringLiteral("active"), QStringLiteral("true")}});
    const FirewallAudit lined = test::run(service.audit());
    EXPECT_TRUE(lined.stale());
    EXPECT_EQ(lined.uplinkListed, std::optional<bool>(false));
    EXPECT_FALSE(lined.noInternetLine);
}

// Every sentence of one run, in order: the reads by count first, QM_WAN made
// for the scoped rules, each rule's words as the set gives them and nothing
// besides, then the two moves.
TEST_F(FirewallServiceSim, ApplySendsExactlyTheSetsSentencesInOrder) {
    const auto w = [](std::initializer_list<const char*> words) {
        QStringList out;
        for (const char* word : words) out << QString::fromUtf8(word);
        return out;
    };
    HotspotFirewallService service = fw();
    const FirewallApplyResult r = test::run(service.apply(true));
    ASSERT_TRUE(r.ok()) << r.failures.join(QStringLiteral("; ")).toStdString();
    const auto idOf = [&](const char* name) {
        const auto item = router.findItem(kFilter, QStringLiteral("comment"), stamped(QString::fromUtf8(name)));
        return item ? item->value(QStringLiteral(".id")) : QString();
    };
    const QString api = idOf("Allow Hotspot & API");
    const QString established = idOf("Allow Established/Related");
    ASSERT_FALSE(api.isEmpty());
    ASSERT_FALSE(established.isEmpty());

    QList<QStringList> expected = {
        w({"/interface/list/print", "?name=QM_HOTSPOT", "=count-only="}),
        w({"/interface/list/add", "=name=QM_HOTSPOT"}),
        w({"/interface/list/member/print", "?list=QM_HOTSPOT", "=count-only="}),
        w({"/ip/hotspot/print", "=count-only="}),
        w({"/ip/hotspot/print", "=.proplist=interface"}),
        w({"/interface/list/member/add", "=list=QM_HOTSPOT", "=interface=bridge-hs"}),
        w({"/interface/list/print", "=.proplist=name"}),
        w({"/interface/list/member/print", "=.proplist=.id,list,interface,comment,dynamic,disabled"}),
        w({"/ip/route/print", "?dst-address=0.0.0.0/0"}),
        w({"/interface/print", "=.proplist=name,type"}),
        w({"/ip/hotspot/print", "=.proplist=interface"}),
        w({"/interface/vlan/print", "=.proplist=name,interface"}),
        w({"/interface/list/add", "=name=QM_WAN", "=comment=Quillmeade internet lines [qm-wan-v1]"}),
        w({"/interface/list/member/add", "=list=QM_WAN", "=interface=ether1", "=comment=QM uplink [qm-wan-v1]"}),
        w({"/ip/firewall/filter/print", "=count-only="}),
        w({"/ip/firewall/nat/print", "=count-only="}),
        w({"/ip/firewall/nat/print"}),
        w({"/ip/firewall/mangle/print", "=count-only="}),
        w({"/ip/dns/static/print", "?comment=Quillmeade: disable iCloud Private Relay", "=count-only="}),
    };
    for (const FirewallSetRule& rule : HotspotFirewallService::rulesFor(true))
        expected << (QStringList{rule.menu + QStringLiteral("/add")}
                     << rule.words << QStringLiteral("=comment=") + stamped(rule.name));
    const QStringList filterCount = w({"/ip/firewall/filter/print", "=count-only="});
    const QStringList filterRead = w({"/ip/firewall/filter/print"});
    expected << filterCount << filterRead // FastTrack
             << filterCount << filterRead // the first move
             << (w({"/ip/firewall/filter/move"})
                 << QStringLiteral("=numbers=") + established << QStringLiteral("=destination=") + api)
             << filterCount << filterRead // the second move
             << (w({"/ip/firewall/filter/move"})
                 << QStringLiteral("=numbers=") + api << QStringLiteral("=destination=") + established)
             << filterCount << filterRead; // the check
    const QList<QStringList> got = sent();
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << i << ": " << got[i].join(QLatin1Char(' ')).toStdString();

    // The fourteen bodies, word for word: management and the router's DNS only
    // off the uplink, the uplink's DNS dropped.
    const QList<QStringList> adds = [&] {
        QList<QStringList> out;
        for (const QStringList& s : got)
            if (s[0].endsWith(QStringLiteral("/add")) && s[0].startsWith(QStringLiteral("/ip/firewall/"))) out << s;
        return out;
    }();
    const QList<QStringList> bodies = {
        w({"/ip/firewall/filter/add", "=chain=input", "=protocol=tcp", "=dst-port=80,443,8728,8291",
           "=in-interface-list=!QM_WAN", "=action=accept", "=comment=Allow Hotspot & API [qm-fw-v2]"}),
        w({"/ip/firewall/nat/add", "=chain=dstnat", "=protocol=udp", "=dst-port=53", "=in-interface-list=QM_HOTSPOT",
           "=action=redirect", "=to-ports=53", "=comment=UDP_Redirect DNS (Hotspot Only) [qm-fw-v2]"}),
        w({"/ip/firewall/nat/add", "=chain=dstnat", "=protocol=tcp", "=dst-port=53", "=in-interface-list=QM_HOTSPOT",
           "=action=redirect", "=to-ports=53", "=comment=TCP_Redirect DNS (Hotspot Only) [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=input", "=connection-state=established,related", "=action=accept",
           "=comment=Allow Established Input [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=input", "=protocol=udp", "=dst-port=51820", "=action=accept",
           "=comment=Allow WireGuard Input [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=input", "=protocol=udp", "=dst-port=53", "=in-interface-list=!QM_WAN",
           "=action=accept", "=comment=Allow Router DNS (UDP) [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=input", "=protocol=tcp", "=dst-port=53", "=in-interface-list=!QM_WAN",
           "=action=accept", "=comment=Allow Router DNS (TCP) [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=input", "=protocol=udp", "=dst-port=53", "=in-interface-list=QM_WAN",
           "=action=drop", "=comment=Drop Uplink DNS (UDP) [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=input", "=protocol=tcp", "=dst-port=53", "=in-interface-list=QM_WAN",
           "=action=drop", "=comment=Drop Uplink DNS (TCP) [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=forward", "=connection-state=established,related",
           "=in-interface-list=!QM_HOTSPOT", "=out-interface-list=!QM_HOTSPOT", "=action=accept",
           "=comment=Allow Established/Related [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=forward", "=connection-state=invalid", "=action=drop",
           "=comment=Drop Invalid [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=forward", "=dst-address=192.168.1.0/24", "=src-address=!192.168.100.0/23",
           "=action=drop", "=comment=Block Upstream LAN (Starlink) [qm-fw-v2]"}),
        w({"/ip/firewall/filter/add", "=chain=forward", "=dst-address=10.0.0.0/21", "=src-address=!192.168.100.0/23",
           "=action=drop", "=comment=Block Customers to Tunnel [qm-fw-v2]"}),
        w({"/ip/firewall/mangle/add", "=chain=postrouting", "=out-interface-list=QM_HOTSPOT", "=action=change-ttl",
           "=new-ttl=set:1", "=comment=TTL [qm-fw-v2]"}),
    };
    EXPECT_EQ(adds, bodies);
    EXPECT_EQ(router.items(kFilter).size(), 11);
}

TEST_F(FirewallServiceSim, ApplySweepsOldRulesConvergesTtlAndScopesFastTrack) {
    router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("forward")},
                             {QStringLiteral("action"), QStringLiteral("fasttrack-connection")},
                             {QStringLiteral("comment"), QStringLiteral("defconf: fasttrack")}});
    router.addItem(kFilter, {{QStringLiteral("comment"), QStringLiteral("Allow Hotspot & API")}});
    router.addItem(kFilter, {{QStringLiteral("comment"), stamped(QStringLiteral("Block Proxies"))}});
    router.addItem(kMangle, {{QStringLiteral("comment"), QStringLiteral("TTL")}});
    router.addItem(kMangle, {{QStringLiteral("comment"), stamped(QStringLiteral("TTL"))},
                             {QStringLiteral("chain"), QStringLiteral("postrouting")},
                             {QStringLiteral("new-ttl"), QStringLiteral("set:64")}});
    router.addItem(QStringLiteral("/ip/dns/static"),
                   {{QStringLiteral("name"), QStringLiteral("mask.icloud.com")},
                    {QStringLiteral("comment"), QStringLiteral("Quillmeade: disable iCloud Private Relay")}});
    HotspotFirewallService service = fw();
    const FirewallApplyResult r = test::run(service.apply(true));
    EXPECT_TRUE(r.ok()) << r.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(r.added, 13);
    EXPECT_EQ(r.already, 1) << "the TTL rule set in place counts as already there";
    const auto ttl = router.findItem(kMangle, QStringLiteral("comment"), stamped(QStringLiteral("TTL")));
    ASSERT_TRUE(ttl);
    EXPECT_EQ(ttl->value(QStringLiteral("new-ttl")), QStringLiteral("set:1"));
    EXPECT_FALSE(router.findItem(kMangle, QStringLiteral("comment"), QStringLiteral("TTL")));
    EXPECT_FALSE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("Allow Hotspot & API")));
    EXPECT_FALSE(router.findItem(kFilter, QStringLiteral("comment"), stamped(QStringLiteral("Block Proxies"))));
    EXPECT_TRUE(router.items(QStringLiteral("/ip/dns/static")).isEmpty());
    const auto fast = router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("defconf: fasttrack"));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->value(QStringLiteral("in-interface-list")), QStringLiteral("!QM_HOTSPOT"));
    EXPECT_EQ(fast->value(QStringLiteral("out-interface-list")), QStringLiteral("!QM_HOTSPOT"));
    EXPECT_TRUE(test::run(service.audit()).secure());
}

TEST_F(FirewallServiceSim, AMoveThatDoesNotLandAndNoHotspotServer) {
    router.clearMenu(QStringLiteral("/ip/hotspot"));
    router.addItem(kFilter, {{QStringLiteral("comment"), QStringLiteral("mine")}});
    router.setHandler(kFilter + QStringLiteral("/move"),
                      [](sim::SimRouter&, const sim::SimRequest&) { return sim::SimRouter::doneReply(); });
    HotspotFirewallService service = fw();
    const FirewallApplyResult r = test::run(service.apply(false));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.ordered, std::optional<bool>(false));
    EXPECT_EQ(r.summary(), QStringLiteral("14 added, 0 already in place, 2 failed — 0 hotspot interfaces, ordering did "
                                          "not stick"));
    EXPECT_EQ(r.failures,
              (QStringList{QStringLiteral("No hotspot server found — the hotspot rules will match nothing until "
                                          "one exists."),
                           QStringLiteral("the rules were moved but did not land at the top of the filter table — "
                                          "RouterOS may be renormalising the move")}));
}

TEST_F(FirewallServiceSim, AFailedAddIsNamedAndTheRestGoOn) {
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = kFilter + QStringLiteral("/add"),
                                   .after = 2,
                                   .message = QStringLiteral("failure: out of memory")});
    HotspotFirewallService service = fw();
    const FirewallApplyResult r = test::run(service.apply(false));
    EXPECT_EQ(r.added, 13);
    ASSERT_EQ(r.failures.size(), 1) << r.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(r.failures[0].startsWith(QStringLiteral("Allow WireGuard Input: "))) << r.failures[0].toStdString();
    EXPECT_LE(r.failures[0].size(), QStringLiteral("Allow WireGuard Input: ").size() + 120);
    EXPECT_EQ(test::run(service.audit()).finding(),
              std::optional<QString>(QStringLiteral("missing: Allow WireGuard Input")));
}

TEST_F(FirewallServiceSim, AnAddWhoseReplyIsLateIsReadBackAndCountsAsAdded) {
    // The third filter add lands at once; its reply comes after the deadline.
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Delay,
                                   .command = kFilter + QStringLiteral("/add"),
                                   .delay = std::chrono::seconds(20),
                                   .after = 2});
    HotspotFirewallService service = fw();
    auto out = test::capture(service.apply(false));
    for (int i = 0; i < 120 && !out->done; ++i) {
        test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
        if (!out->done) clock.advance(std::chrono::seconds(1));
    }
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->value.has_value()) << out->errorText().toStdString();
    const FirewallApplyResult& r = *out->value;
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(r.added, r.expected);
    EXPECT_EQ(r.already, 0);
    EXPECT_EQ(filterComments().count(stamped(QStringLiteral("Allow WireGuard Input"))), 1) << "added once";
}

// A set or a remove that lands while its reply comes too late is read back, not named a failure.
TEST_F(FirewallServiceSim, ASetOrRemoveWhoseReplyIsLateIsReadBack) {
    struct Case {
        const char* name;
        QString command;
        std::function<void()> plant;
        std::function<void()> check;
        // Matching sentences let through first.
        int after = 0;
    };
    const QList<Case> cases{
        {"hotspot interface listed", QStringLiteral("/interface/list/member/add"), [] {},
         [this] {
             QStringList listed;
             for (const auto& m : router.items(QStringLiteral("/interface/list/member")))
                 if (m.value(QStringLiteral("list")) == QLatin1String("QM_HOTSPOT"))
                     listed << m.value(QStringLiteral("interface"));
             EXPECT_EQ(listed, QStringList{QStringLiteral("bridge-hs")});
         }},
        {"uplink listed", QStringLiteral("/interface/list/member/add"), [] {},
         [this] {
             EXPECT_EQ(uplinkMembers(), QStringList{QStringLiteral("ether1")});
             EXPECT_EQ(filterComments().count(stamped(QStringLiteral("Allow Hotspot & API"))), 1)
                 << "the rules went on";
         },
         1},
        {"TTL converged", kMangle + QStringLiteral("/set"),
         [this] {
             router.addItem(kMangle, {{QStringLiteral("comment"), stamped(QStringLiteral("TTL"))},
                                      {QStringLiteral("chain"), QStringLiteral("postrouting")},
                                      {QStringLiteral("new-ttl"), QStringLiteral("set:64")}});
         },
         [this] {
             const auto ttl = router.findItem(kMangle, QStringLiteral("comment"), stamped(QStringLiteral("TTL")));
             ASSERT_TRUE(ttl);
             EXPECT_EQ(ttl->value(QStringLiteral("new-ttl")), QStringLiteral("set:1"));
         }},
        {"old rule removed", kFilter + QStringLiteral("/remove"),
         [this] {
             router.addItem(kFilter, {{QStringLiteral("comment"), QStringLiteral("Allow Hotspot & API")}});
         },
         [this] {
             EXPECT_FALSE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("Allow Hotspot & API")));
         }},
        {"rule open on the uplink replaced", kFilter + QStringLiteral("/remove"),
         [this] {
             router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                      {QStringLiteral("action"), QStringLiteral("accept")},
                                      {QStringLiteral("comment"), stamped(QStringLiteral("Allow Hotspot & API"))}});
         },
         [this] {
             EXPECT_EQ(filterComments().count(stamped(QStringLiteral("Allow Hotspot & API"))), 1);
             const auto kept =
                 router.findItem(kFilter, QStringLiteral("comment"), stamped(QStringLiteral("Allow Hotspot & API")));
             ASSERT_TRUE(kept);
             EXPECT_EQ(kept->value(QStringLiteral("in-interface-list")), QStringLiteral("!QM_WAN"));
         }},
        {"Private Relay entry removed", QStringLiteral("/ip/dns/static/remove"),
         [this] {
             router.addItem(QStringLiteral("/ip/dns/static"),
                            {{QStringLiteral("name"), QStringLiteral("mask.icloud.com")},
                             {QStringLiteral("comment"), QStringLiteral("Quillmeade: disable iCloud Private Relay")}});
         },
         [this] { EXPECT_TRUE(router.items(QStringLiteral("/ip/dns/static")).isEmpty()); }},
        {"FastTrack scoped", kFilter + QStringLiteral("/set"),
         [this] {
             router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("forward")},
                                      {QStringLiteral("action"), QStringLiteral("fasttrack-connection")},
                                      {QStringLiteral("comment"), QStringLiteral("defconf: fasttrack")}});
         },
         [this] {
             const auto fast =
                 router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("defconf: fasttrack"));
             ASSERT_TRUE(fast);
             EXPECT_EQ(fast->value(QStringLiteral("in-interface-list")), QStringLiteral("!QM_HOTSPOT"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& table :
             {kFilter, kNat, kMangle, QStringLiteral("/ip/dns/static"), QStringLiteral("/interface/list/member")})
            router.clearMenu(table);
        c.plant();
        server->clearFaults();
        server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Delay,
                                       .command = c.command,
                                       .delay = std::chrono::seconds(20),
                                       .after = c.after});
        HotspotFirewallService service = fw();
        auto out = test::capture(service.apply(true));
        for (int i = 0; i < 240 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(out->done);
        ASSERT_TRUE(out->value.has_value()) << out->errorText().toStdString();
        EXPECT_TRUE(out->value->failures.isEmpty()) << out->value->failures.join(QStringLiteral("; ")).toStdString();
        c.check();
    }
}

TEST_F(FirewallServiceSim, ConvergingWithoutTheTtlRuleWritesNothing) {
    HotspotFirewallService service = fw();
    EXPECT_FALSE(test::run(service.convergeRouterSharing(true)));
    EXPECT_TRUE(writes().isEmpty());
}

TEST_F(FirewallServiceSim, SweepRetiredRemovesOnlyRetiredRulesAndRelayEntries) {
    HotspotFirewallService service = fw();
    test::run(service.apply(false));
    server->clearReceived();
    const RetiredSweepResult none = test::run(service.sweepRetired());
    EXPECT_EQ(none.removed, 0);
    EXPECT_TRUE(none.failures.isEmpty());
    EXPECT_TRUE(writes().isEmpty());

    router.addItem(kFilter, {{QStringLiteral("comment"), stamped(QStringLiteral("Block DoH - Google"))}});
    router.addItem(kMangle, {{QStringLiteral("comment"), stamped(QStringLiteral("Limit Connections (Anti-Proxy)"))}});
    router.addItem(kFilter, {{QStringLiteral("comment"), QStringLiteral("Block Proxies")}});
    router.addItem(QStringLiteral("/ip/dns/static"),
                   {{QStringLiteral("name"), QStringLiteral("mask.icloud.com")},
                    {QStringLiteral("comment"), QStringLiteral("Quillmeade: disable iCloud Private Relay")}});
    const RetiredSweepResult swept = test::run(service.sweepRetired());
    EXPECT_EQ(swept.removed, 3);
    EXPECT_TRUE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("Block Proxies")))
        << "a bare legacy name waits for the repair";
    EXPECT_EQ(test::run(service.audit()).present, 14);
}

TEST_F(FirewallServiceSim, AuditReadsEmptyTablesByCountAndNeverThrows) {
    HotspotFirewallService service = fw();
    router.clearMenu(kNat);
    const FirewallAudit empty = test::run(service.audit());
    EXPECT_FALSE(empty.error);
    EXPECT_EQ(empty.present, 0);
    for (const QStringList& w : sent())
        if (w[0] == kNat + QStringLiteral("/print")) {
            EXPECT_TRUE(w.contains(QStringLiteral("=count-only="))) << "an empty table costs one count";
        }

    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = kNat + QStringLiteral("/print"),
                                   .message = QStringLiteral("failure: relay lost the table")});
    const FirewallAudit failed = test::run(service.audit());
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->startsWith(QStringLiteral("Could not read the firewall rules: ")))
        << failed.error->toStdString();
    EXPECT_TRUE(failed.error->contains(QStringLiteral("/ip/firewall/nat/print")));
    EXPECT_LE(failed.error->size(), QStringLiteral("Could not read the firewall rules: ").size() + 120);
    EXPECT_EQ(failed.finding(), failed.error);
    EXPECT_EQ(failed.present, 0);
    EXPECT_EQ(failed.expected, 14);
    EXPECT_TRUE(failed.missing.isEmpty());
    EXPECT_FALSE(failed.stale());
    EXPECT_FALSE(failed.healthy());
}

TEST_F(FirewallServiceSim, AuditThroughCheckReadsSharesOneReadATable) {
    HotspotFirewallService service = fw();
    test::run(service.apply(false));
    CheckReads reads(commands(), std::chrono::seconds(12));
    server->clearReceived();
    EXPECT_TRUE(test::run(service.audit(&reads)).secure());
    EXPECT_TRUE(test::run(service.audit(&reads)).secure());
    EXPECT_EQ(sent(QStringLiteral("/ip/firewall/")).size(), 3);
    for (const QStringList& w : sent()) EXPECT_FALSE(w.contains(QStringLiteral("=count-only=")));
}

// A router repaired by an older build: the management and router-DNS rules
// stamped but open on every interface.
TEST_F(FirewallServiceSim, RulesOpenOnTheUplinkAreReplacedScopedAddingBeforeRemoving) {
    const QStringList openNames = {QStringLiteral("Allow Hotspot & API"), QStringLiteral("Allow Router DNS (UDP)"),
                                   QStringLiteral("Allow Router DNS (TCP)")};
    const auto plant = [this, &openNames] {
        QStringList ids;
        for (const QString& name : openNames)
            ids << router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                            {QStringLiteral("action"), QStringLiteral("accept")},
                                            {QStringLiteral("comment"), stamped(name)}});
        return ids;
    };
    const QStringList oldIds = plant();
    HotspotFirewallService service = fw();
    EXPECT_EQ(test::run(service.audit()).uplinkOpen, openNames);

    const FirewallApplyResult r = test::run(service.apply(false));
    EXPECT_TRUE(r.ok()) << r.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(r.summary(), QStringLiteral("14 added, 0 already in place — 1 hotspot interface"));
    for (const QString& name : openNames) {
        EXPECT_EQ(filterComments().count(stamped(name)), 1) << name.toStdString();
        const auto item = router.findItem(kFilter, QStringLiteral("comment"), stamped(name));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->value(QStringLiteral("in-interface-list")), QStringLiteral("!QM_WAN")) << name.toStdString();
    }
    // Each open rule goes only after every scoped add.
    const QList<QStringList> got = sent();
    qsizetype lastAdd = -1;
    QList<qsizetype> removes;
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (got[i][0] == kFilter + QStringLiteral("/add")) lastAdd = i;
        if (got[i][0] == kFilter + QStringLiteral("/remove")) {
            removes << i;
            EXPECT_TRUE(oldIds.contains(got[i].value(1).section(QLatin1Char('='), 2)))
                << got[i].join(QLatin1Char(' ')).toStdString();
        }
    }
    ASSERT_EQ(removes.size(), 3);
    EXPECT_GT(removes.first(), lastAdd);
    EXPECT_TRUE(test::run(service.audit()).secure());
    EXPECT_TRUE(test::run(service.missingRules(false)).isEmpty());

    // A scoped add that fails keeps the open rule: the port stays answered.
    router.clearMenu(kFilter);
    plant();
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = kFilter + QStringLiteral("/add"),
                                   .message = QStringLiteral("failure: out of memory")});
    const FirewallApplyResult failed = test::run(service.apply(false));
    ASSERT_EQ(failed.failures.size(), 1) << failed.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(failed.failures[0].startsWith(QStringLiteral("Allow Hotspot & API: ")));
    const auto kept = router.findItem(kFilter, QStringLiteral("comment"), stamped(openNames[0]));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->value(QStringLiteral("in-interface-list")).isEmpty());
    EXPECT_EQ(filterComments().count(stamped(openNames[1])), 1);
    EXPECT_EQ(test::run(service.audit()).finding(),
              std::optional<QString>(QStringLiteral("open to the internet uplink: Allow Hotspot & API — press Upgrade "
                                                    "& Repair to scope them away from QM_WAN")));
}

// The enrolment's run-once script and the API repair write the same rules, and
// each accepts what the other wrote without writing a rule again.
TEST_F(FirewallServiceSim, TheRuleScriptAndApplyWriteTheSameRules) {
    const auto snapshot = [this] {
        QMap<QString, sim::SimItem> out;
        for (const FirewallSetRule& rule : HotspotFirewallService::rulesFor(true)) {
            const auto item = router.findItem(rule.menu, QStringLiteral("comment"), stamped(rule.name));
            if (!item) continue;
            sim::SimItem fields = *item;
            fields.remove(QStringLiteral(".id"));
            out.insert(stamped(rule.name), fields);
        }
        return out;
    };
    const auto firewallEdits = [this] {
        QStringList out;
        for (const QStringList& w : sent(QStringLiteral("/ip/firewall/")))
            if (w[0].endsWith(QStringLiteral("/add")) || w[0].endsWith(QStringLiteral("/remove")) ||
                w[0].endsWith(QStringLiteral("/set")))
                out << w.join(QLatin1Char(' '));
        return out;
    };
    HotspotFirewallService service = fw();
    test::run(service.runRuleScript(true));
    const QMap<QString, sim::SimItem> byScript = snapshot();
    ASSERT_EQ(byScript.size(), HotspotFirewallService::ruleCount);
    EXPECT_TRUE(router.findItem(QStringLiteral("/interface/list"), QStringLiteral("name"), QStringLiteral("QM_WAN")));
    EXPECT_TRUE(test::run(service.audit()).secure()) << test::run(service.audit()).toString().toStdString();

    server->clearReceived();
    const FirewallApplyResult over = test::run(service.apply(true));
    EXPECT_TRUE(over.ok()) << over.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(over.summary(), QStringLiteral("0 added, 14 already in place — 1 hotspot interface"));
    EXPECT_EQ(firewallEdits(), QStringList());
    EXPECT_EQ(sent(QStringLiteral("/interface/list/add")).size(), 0) << "QM_WAN is the script's";

    for (const QString& table : HotspotFirewallService::tablePaths()) router.clearMenu(table);
    const FirewallApplyResult fresh = test::run(service.apply(true));
    EXPECT_TRUE(fresh.ok()) << fresh.failures.join(QStringLiteral("; ")).toStdString();
    const QMap<QString, sim::SimItem> byApply = snapshot();
    ASSERT_EQ(byApply.keys(), byScript.keys());
    for (auto it = byScript.cbegin(); it != byScript.cend(); ++it)
        EXPECT_EQ(byApply.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(test::run(service.missingRules(true)).isEmpty()) << "the enrolment's check accepts it";
    EXPECT_EQ(filterComments().mid(0, 2), (QStringList{stamped(QStringLiteral("Allow Hotspot & API")),
                                                       stamped(QStringLiteral("Allow Established/Related"))}));
}

} // namespace hotspot_firewall_tests
} // namespace qm
