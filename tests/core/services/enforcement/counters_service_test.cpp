#include "core/services/enforcement/usage_counters_service.h"
#include "core/services/enforcement/watch_counters_service.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/task_outcome.h"

#include <gtest/gtest.h>

namespace qm {
namespace counters_service_tests {

const QString kMangle = QStringLiteral("/ip/firewall/mangle");
const QString kMembers = QStringLiteral("/interface/list/member");

class CountersSim : public test::EnrolmentSim {
protected:
    using SimItemExtra = sim::SimItem;
    void member(const QString& list, const QString& interface, const QString& comment = {}) {
        router.addItem(kMembers, {{QStringLiteral("list"), list},
                                  {QStringLiteral("interface"), interface},
                                  {QStringLiteral("comment"), comment}});
    }
    void uplink(const QString& interface) {
        router.addItem(QStringLiteral("/ip/route"),
                       {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                        {QStringLiteral("gateway"), QStringLiteral("192.168.1.1")},
                        {QStringLiteral("immediate-gw"), QStringLiteral("192.168.1.1%") + interface},
                        {QStringLiteral("active"), QStringLiteral("true")}});
    }
    QString addRow(const RowBody& body, const QString& comment, const SimItemExtra& extra = {}) {
        sim::SimItem item;
        for (const auto& [k, v] : body) item.insert(k, v);
        item.insert(QStringLiteral("comment"), comment);
        for (auto it = extra.begin(); it != extra.end(); ++it) item.insert(it.key(), it.value());
        return router.addItem(kMangle, item);
    }
    QStringList mangleComments() const {
        QStringList out;
        for (const auto& i : router.items(kMangle)) out << i.value(QStringLiteral("comment"));
        return out;
    }
    QList<QStringList> sentWrites() const {
        QList<QStringList> out;
        for (const auto& w : sent())
            if (CommandExecutorService::isWriteCommand(w)) out << w;
        return out;
    }
};

using UsageCountersSim = CountersSim;

TEST_F(UsageCountersSim, NeitherListHasAMemberSoEveryRuleWaits) {
    UsageCountersService usage(commands());
    const UsageCountersAudit a = test::run(usage.audit());
    ASSERT_EQ(a.statuses.size(), 10);
    for (const auto& s : a.statuses) EXPECT_EQ(s.state, CounterState::notApplicable) << s.rule.key.toStdString();
    EXPECT_TRUE(a.healthy());
    EXPECT_FALSE(a.needsInstall());
    EXPECT_FALSE(a.allTen());
    EXPECT_TRUE(a.waitingOnWan());
    EXPECT_TRUE(a.toString().endsWith(QStringLiteral(", hs-noauth-up and self-* wait on QM_WAN, no QM_HOTSPOT list)")))
        << a.toString().toStdString();
    server->clearReceived();
    const UsageCountersInstallResult r = test::run(usage.install());
    EXPECT_EQ(r.summary(), QStringLiteral("0 added, 0 removed - hs-noauth-up and self-* wait on QM_WAN"));
    EXPECT_TRUE(sentWrites().isEmpty());
}

TEST_F(UsageCountersSim, HotspotRulesGoInAndTheUplinkRulesWait) {
    member(QStringLiteral("QM_HOTSPOT"), QStringLiteral("bridge"));
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-a")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-b")},
                                                   {QStringLiteral("interface"), QStringLiteral("ether3")}});
    UsageCountersService usage(commands());
    const UsageCountersAudit before = test::run(usage.audit());
    EXPECT_TRUE(before.needsInstall());
    EXPECT_EQ(before.pendingOnWan,
              (QStringList{QStringLiteral("hs-noauth-up"), QStringLiteral("self-out"), QStringLiteral("self-in")}));
    EXPECT_EQ(before.hotspotOutside, QStringList{QStringLiteral("ether3")});
    EXPECT_EQ(before.toFix().size(), 7);
    const UsageCountersInstallResult r = test::run(usage.install());
    EXPECT_TRUE(r.ok()) << r.summary().toStdString();
    EXPECT_EQ(r.summary(), QStringLiteral("7 added, 0 removed - hs-noauth-up and self-* wait on QM_WAN"));
    const UsageCountersAudit after = test::run(usage.audit());
    EXPECT_TRUE(after.healthy()) << after.toString().toStdString();
    EXPECT_FALSE(after.allTen());
}

TEST_F(UsageCountersSim, DriftedTwinAndFirstVersionRowsAreMendedInPlace) {
    member(QStringLiteral("QM_HOTSPOT"), QStringLiteral("bridge"));
    member(QStringLiteral("QM_WAN"), QStringLiteral("ether1"));
    const QString head = addRow(
        {{QStringLiteral("chain"), QStringLiteral("input")}, {QStringLiteral("action"), QStringLiteral("accept")}},
        QStringLiteral("owner's first input rule"));
    const UsageCounterRule hsIn = usageCounterRuleFor(UsageCounter::hsIn);
    addRow(hsIn.body, hsIn.comment, {{QStringLiteral("in-interface"), QStringLiteral("ether2")}});
    const UsageCounterRule hsOut = usageCounterRuleFor(UsageCounter::hsOut);
    addRow(hsOut.body, hsOut.comment);
    const QString twin = addRow(hsOut.body, hsOut.comment);
    const QString v1 = addRow(hsOut.body, usageCounterV1Comment(UsageCounter::selfIn));
    const UsageCounterRule fenced = usageCounterRuleFor(UsageCounter::selfOut);
    const QString stamped = addRow(fenced.body, fenced.comment + QStringLiteral(" [qm-fw-v2]"));

    UsageCountersService usage(commands());
    const UsageCountersAudit a = test::run(usage.audit());
    EXPECT_EQ(a.statuses[0].state, CounterState::drifted);
    EXPECT_EQ(a.statuses[3].state, CounterState::duplicated);
    EXPECT_EQ(a.statuses[3].extraIds, QStringList{twin});
    EXPECT_EQ(a.retiredIds, QStringList{v1});

    server->clearReceived();
    const UsageCountersInstallResult r = test::run(usage.install());
    EXPECT_TRUE(r.ok()) << r.summary().toStdString();
    EXPECT_EQ(r.removed, 3) << "the drifted row, the twin and the first-version row";
    EXPECT_EQ(r.added, 9);
    const QList<QStringList> writes = sentWrites();
    ASSERT_FALSE(writes.isEmpty());
    EXPECT_EQ(writes[0], (QStringList{QStringLiteral("/ip/firewall/mangle/remove"), QStringLiteral("=.id=") + v1}));
    bool anchored = false;
    for (const QStringList& w : writes)
        if (w.contains(QStringLiteral("=comment=") + hsIn.comment))
            anchored = w.contains(QStringLiteral("=place-before=") + head);
    EXPECT_TRUE(anchored) << "a re-added rule goes before its chain's first static row";
    const QStringList comments = mangleComments();
    EXPECT_LT(comments.indexOf(hsIn.comment), comments.indexOf(QStringLiteral("owner's first input rule")));
    EXPECT_TRUE(router.item(kMangle, stamped)) << "a firewall-stamped row is never removed";
    EXPECT_TRUE(test::run(usage.audit()).allTen());
}

// An add or a remove that lands while its reply comes too late is read back, not named a failure.
TEST_F(UsageCountersSim, AWriteWhoseReplyIsLateIsReadBack) {
    for (const char* verb : {"add", "remove"}) {
        SCOPED_TRACE(verb);
        router.clearMenu(kMangle);
        router.clearMenu(kMembers);
        router.clearMenu(QStringLiteral("/ip/hotspot"));
        member(QStringLiteral("QM_HOTSPOT"), QStringLiteral("bridge"));
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-a")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge")}});
        const UsageCounterRule hsOut = usageCounterRuleFor(UsageCounter::hsOut);
        addRow(hsOut.body, hsOut.comment);
        const QString twin = addRow(hsOut.body, hsOut.comment);
        server->clearFaults();
        server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Delay,
                                       .command = kMangle + QLatin1Char('/') + QLatin1String(verb),
                                       .delay = std::chrono::seconds(20)});
        UsageCountersService usage(commands());
        auto out = test::capture(usage.install());
        for (int i = 0; i < 120 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(out->done);
        ASSERT_TRUE(out->value.has_value()) << out->errorText().toStdString();
        const UsageCountersInstallResult& r = *out->value;
        EXPECT_TRUE(r.ok()) << r.summary().toStdString();
        EXPECT_EQ(r.summary(), QStringLiteral("6 added, 1 removed - hs-noauth-up and self-* wait on QM_WAN"));
        EXPECT_FALSE(router.item(kMangle, twin));
        EXPECT_EQ(mangleComments().count(hsOut.comment), 1);
        EXPECT_TRUE(test::run(usage.audit()).healthy());
    }
}

TEST_F(UsageCountersSim, AnUnreadableTableThatCountsZeroIsEmpty) {
    member(QStringLiteral("QM_HOTSPOT"), QStringLiteral("bridge"));
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = kMangle + QStringLiteral("/print"),
                                   .message = QStringLiteral("Remote command failed: !empty")});
    UsageCountersService usage(commands());
    const UsageCountersAudit a = test::run(usage.audit());
    EXPECT_FALSE(a.error) << a.error.value_or(QString()).toStdString();
    EXPECT_EQ(a.toFix().size(), 7);

    addRow(usageCounterRuleFor(UsageCounter::hsIn).body, QStringLiteral("x"));
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = kMangle + QStringLiteral("/print"),
                                   .message = QStringLiteral("failure: table lost")});
    const UsageCountersAudit failed = test::run(usage.audit());
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->startsWith(QStringLiteral("Could not read the mangle table: ")));
    EXPECT_TRUE(failed.error->endsWith(QStringLiteral("..."))) << "the router's long text is cut";
    EXPECT_EQ(failed.error->size(), QStringLiteral("Could not read the mangle table: ").size() + 120);
    EXPECT_FALSE(failed.needsInstall());
    EXPECT_FALSE(failed.healthy());
}

using WatchCountersSim = CountersSim;

TEST_F(WatchCountersSim, WithoutAnUplinkOnlyTheDnsRuleGoesIn) {
    WatchCountersService watch(commands());
    const WatchCountersAudit a = test::run(watch.audit());
    EXPECT_EQ(a.toFix(), QStringList{QStringLiteral("dns")});
    EXPECT_TRUE(a.toString().contains(QStringLiteral("out notApplicable, log notApplicable, QM_WAN has no member")))
        << a.toString().toStdString();
    const WatchCountersInstallResult r = test::run(watch.install());
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.noWan);
    EXPECT_EQ(r.summary(), QStringLiteral("1 added, 0 removed - QM_WAN has no member, dns rule only"));
    EXPECT_FALSE(test::run(watch.audit()).needsInstall());
}

TEST_F(WatchCountersSim, AnUplinkJoinsQmWanFirstThenAllThreeGoIn) {
    uplink(QStringLiteral("ether1"));
    WatchCountersService watch(commands());
    const WatchCountersAudit a = test::run(watch.audit());
    EXPECT_TRUE(a.qmWanStale());
    EXPECT_TRUE(a.qmWanWillHaveMember());
    server->clearReceived();
    const WatchCountersInstallResult r = test::run(watch.install());
    EXPECT_TRUE(r.ok()) << r.problem().value_or(QString()).toStdString();
    EXPECT_EQ(r.summary(), QStringLiteral("3 added, 0 removed, QM_WAN += ether1"));
    const QList<QStringList> writes = sentWrites();
    ASSERT_GE(writes.size(), 5);
    EXPECT_EQ(writes[0][0], QStringLiteral("/interface/list/add"));
    EXPECT_EQ(writes[1][0], QStringLiteral("/interface/list/member/add"));
    EXPECT_EQ(writes[2][0], QStringLiteral("/ip/firewall/mangle/add"));
    const WatchCountersAudit after = test::run(watch.audit());
    EXPECT_FALSE(after.needsInstall()) << after.toString().toStdString();
}

TEST_F(WatchCountersSim, AGoneOwnMemberLeavesAndAHandMadeOneStays) {
    uplink(QStringLiteral("ether1"));
    router.addItem(QStringLiteral("/interface/list"), {{QStringLiteral("name"), QStringLiteral("QM_WAN")}});
    member(QStringLiteral("QM_WAN"), QStringLiteral("ether1"), QStringLiteral("QM uplink [qm-wan-v1]"));
    member(QStringLiteral("QM_WAN"), QStringLiteral("ether9"), QStringLiteral("QM uplink [qm-wan-v1]"));
    member(QStringLiteral("QM_WAN"), QStringLiteral("ether8"));
    WatchCountersService watch(commands());
    const WatchCountersInstallResult r = test::run(watch.install());
    EXPECT_EQ(r.summary(), QStringLiteral("3 added, 0 removed, QM_WAN -= ether9")) << r.summary().toStdString();
    bool handMade = false;
    for (const auto& m : router.items(kMembers))
        if (m.value(QStringLiteral("interface")) == QLatin1String("ether8")) handMade = true;
    EXPECT_TRUE(handMade);
}

TEST_F(WatchCountersSim, AnUnreadableRouteTableStillJudgesTheCounters) {
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = QStringLiteral("/ip/route/print"),
                                   .times = -1,
                                   .message = QStringLiteral("failure: busy")});
    WatchCountersService watch(commands());
    const WatchCountersAudit a = test::run(watch.audit());
    EXPECT_FALSE(a.error);
    EXPECT_FALSE(a.qmWan);
    EXPECT_TRUE(a.toString().endsWith(QStringLiteral(", QM_WAN not read)"))) << a.toString().toStdString();
    EXPECT_EQ(a.statuses.size(), 3);
}

} // namespace counters_service_tests
} // namespace qm
