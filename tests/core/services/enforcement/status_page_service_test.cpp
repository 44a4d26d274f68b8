/*
 * Runs the status page service against a simulated router that has, or lacks, a web proxy and the
 * suspension notice of the PPPoE set-up. The tests follow write(), audit() and remove() through
 * the proxy settings, the proxy access list, the nat and filter rules and the restore script. Much
 * depends on order, both of the rows in a table and of the writes themselves, so whole lists are
 * compared. The fixture plants an address but no proxy; a test that needs one calls addProxy()
 * before addNotice(), which fills the access table that addProxy() defines.
 */
#include "core/services/enforcement/status_page_service.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/write_faults.h"

#include <gtest/gtest.h>

namespace qm {
namespace status_page_service_tests {

const QString kProxy = QStringLiteral("/ip/proxy");
const QString kAccess = QStringLiteral("/ip/proxy/access");
const QString kNat = QStringLiteral("/ip/firewall/nat");
const QString kFilter = QStringLiteral("/ip/firewall/filter");

// A settings table holds one set of values instead of rows, which is why addProxy() fills it with
// setValues() and not with addItem().
sim::MenuSpec settingsMenu() {
    sim::MenuSpec s;
    s.single = true;
    return s;
}

// Access rows have no name, so the key field is cleared; one test adds identical deny rows. The
// default for "disabled" makes a row planted without that field read as enabled.
sim::MenuSpec rowsMenu() {
    sim::MenuSpec s;
    s.keyField.clear();
    s.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
    return s;
}

class StatusPageSim : public test::EnrolmentSim {
protected:
    void SetUp() override {
        EnrolmentSim::SetUp();
        // The only PPPoE address the fixture plants. Without its /22 it is the gateway that
        // write() returns and that the allow row must carry.
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.20.20.254/22")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_pppoe")},
                                                       {QStringLiteral("network"), QStringLiteral("10.20.20.0")}});
    }
    // These values are the state to return to. The restore script must later hold them in its
    // comment, and remove() must put the parent proxy back to "::".
    void addProxy() {
        router.defineMenu(kProxy, settingsMenu());
        router.setValues(kProxy, {{QStringLiteral("enabled"), QStringLiteral("false")},
                                  {QStringLiteral("port"), QStringLiteral("8081")},
                                  {QStringLiteral("parent-proxy"), QStringLiteral("::")},
                                  {QStringLiteral("parent-proxy-port"), QStringLiteral("0")},
                                  {QStringLiteral("max-cache-size"), QStringLiteral("unlimited")},
                                  {QStringLiteral("cache-on-disk"), QStringLiteral("false")},
                                  {QStringLiteral("anonymous"), QStringLiteral("false")}});
        router.defineMenu(kAccess, rowsMenu());
    }
    // The suspension notice as the PPPoE set-up leaves it: its redirect and proxy rules and a deny-all.
    void addNotice() {
        router.addItem(kNat, {{QStringLiteral("chain"), QStringLiteral("dstnat")},
                              {QStringLiteral("action"), QStringLiteral("redirect")},
                              {QStringLiteral("comment"), QStringLiteral("qm-isolir-redirect")}});
        router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                 {QStringLiteral("action"), QStringLiteral("accept")},
                                 {QStringLiteral("comment"), QStringLiteral("qm-isolir-proxy")}});
        router.addItem(kAccess, {{QStringLiteral("action"), QStringLiteral("deny")}});
    }
    // Gives the comments in table order, so a position in the list is the position of the rule,
    // which the order checks rely on.
    QStringList comments(const QString& menu) const {
        QStringList out;
        for (const sim::SimItem& i : router.items(menu)) out << i.value(QStringLiteral("comment"));
        return out;
    }
    QStringList accessRows() const {
        QStringList out;
        for (const sim::SimItem& i : router.items(kAccess))
            out << (i.value(QStringLiteral("action")) + QLatin1Char(' ') + i.value(QStringLiteral("dst-address")))
                       .trimmed();
        return out;
    }
};

TEST_F(StatusPageSim, ARouterWithoutAWebProxyIsRefusedBeforeAnyWrite) {
    StatusPageService s(commands());
    // The call is expected to fail, so its outcome is captured and the error's text and type can
    // be examined.
    auto out = test::capture(s.write());
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), QStringLiteral("This RouterOS build has no web proxy (/ip proxy)."));
    EXPECT_TRUE(out->failedWith<StatusPageException>());
    EXPECT_TRUE(writes().isEmpty());
    // Asking for the notice's state reports the missing proxy as a state of its own and not as an
    // error.
    EXPECT_EQ(test::run(s.isolirNotice()), IsolirNoticeState::noProxy);

    // Leftovers of an earlier set-up on a router that has lost its proxy. remove() must still
    // clear them, although write() refuses such a router.
    router.addItem(kNat, {{QStringLiteral("chain"), QStringLiteral("dstnat")},
                          {QStringLiteral("comment"), QStringLiteral("QM Status Page Redirect [qm-st-v1]")}});
    router.addItem(QStringLiteral("/system/script"),
                   {{QStringLiteral("name"), QStringLiteral("qm-status-page-restore")},
                    {QStringLiteral("comment"), QStringLiteral("qm-st-v1|yes|::|0|unlimited|no|no")}});
    server->clearReceived();
    test::run(s.remove());
    // The order counts too. The script goes last, since its comment is where the old proxy values
    // are kept.
    EXPECT_EQ(writes(),
              (QStringList{QStringLiteral("/ip/firewall/nat/remove"), QStringLiteral("/system/script/remove")}))
        << "no proxy setting is touched";
}

TEST_F(StatusPageSim, NoPppoeAddressIsRefused) {
    addProxy();
    // Takes away the address that SetUp() planted; the proxy is present, so the address is the one
    // thing missing.
    router.clearMenu(QStringLiteral("/ip/address"));
    StatusPageService s(commands());
    auto out = test::capture(s.write());
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), QStringLiteral("The PPPoE network has no address on this router. Enable PPPoE first."));
    EXPECT_TRUE(writes().isEmpty());
}

// The notice is planted first, so its rules already stand in the tables and write() has to insert
// its own before them, not append them.
TEST_F(StatusPageSim, WritePutsItsRulesBeforeTheNoticeAndTheDenyAllLast) {
    addProxy();
    addNotice();
    StatusPageService s(commands());
    const StatusPageNetwork n = test::run(s.write());
    EXPECT_EQ(n.gateway, QStringLiteral("10.20.20.254"));
    // RouterOS takes the first access rule that matches, so a deny-all above the allow row would
    // shut out the page itself.
    EXPECT_EQ(accessRows(), (QStringList{QStringLiteral("allow 10.20.20.254"), QStringLiteral("deny")}))
        << "allow first, deny-all last";
    // The first nat row is skipped. It is not the status page's, for it is also skipped, still in
    // place, after remove() in the next test.
    EXPECT_EQ(comments(kNat).mid(1), (QStringList{QStringLiteral("QM Status Page Redirect [qm-st-v1]"),
                                                  QStringLiteral("qm-isolir-redirect")}));
    const QStringList filter = comments(kFilter);
    EXPECT_LT(filter.indexOf(QStringLiteral("QM Status Page Proxy In [qm-st-v1]")),
              filter.indexOf(QStringLiteral("qm-isolir-proxy")));
    EXPECT_TRUE(filter.contains(QStringLiteral("Block Customers to Tunnel [qm-fw-v2]")));
    const auto script = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                        QStringLiteral("qm-status-page-restore"));
    ASSERT_TRUE(script);
    // Stamp first, then the settings from addProxy(): not enabled, parent "::", parent port 0,
    // unlimited cache, and the two remaining flags off. The proxy's own port 8081 is not among
    // them.
    EXPECT_EQ(script->value(QStringLiteral("comment")), QStringLiteral("qm-st-v1|no|::|0|unlimited|no|no"));
    EXPECT_EQ(router.values(kProxy).value(QStringLiteral("parent-proxy")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(router.values(kProxy).value(QStringLiteral("parent-proxy-port")), QStringLiteral("8090"));
    EXPECT_EQ(test::run(s.isolirNotice()), IsolirNoticeState::ready);

    server->clearReceived();
    test::run(s.write());
    // Every part is compared with the router before it is written, so repeating write() on a
    // finished router is harmless.
    EXPECT_EQ(writes(), QStringList{}) << "a second write sends nothing";

    const StatusPageAudit a = test::run(s.audit(nullptr, true));
    EXPECT_TRUE(a.problems.isEmpty()) << a.toString().toStdString();
    EXPECT_FALSE(a.needsWrite());
}

TEST_F(StatusPageSim, RemovePutsTheProxyBackAndKeepsTheNotice) {
    addProxy();
    addNotice();
    StatusPageService s(commands());
    test::run(s.write());
    test::run(s.remove());
    // The deny-all was there before the status page and belongs to the notice, so it must survive
    // the take-down.
    EXPECT_EQ(accessRows(), QStringList{QStringLiteral("deny")});
    EXPECT_EQ(comments(kNat).mid(1), QStringList{QStringLiteral("qm-isolir-redirect")});
    // The tunnel block came with write() but is not taken away by remove(), unlike the proxy rule
    // checked next.
    EXPECT_TRUE(comments(kFilter).contains(QStringLiteral("Block Customers to Tunnel [qm-fw-v2]")));
    EXPECT_FALSE(comments(kFilter).contains(QStringLiteral("QM Status Page Proxy In [qm-st-v1]")));
    EXPECT_EQ(router.values(kProxy).value(QStringLiteral("parent-proxy")), QStringLiteral("::"));
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                 QStringLiteral("qm-status-page-restore")));

    // Without the restore script only the parent proxy goes back.
    router.setValues(kProxy, {{QStringLiteral("enabled"), QStringLiteral("true")},
                              {QStringLiteral("parent-proxy"), QStringLiteral("10.0.0.1")},
                              {QStringLiteral("parent-proxy-port"), QStringLiteral("8090")}});
    server->clearReceived();
    test::run(s.remove());
    QList<QStringList> sets;
    for (const QStringList& w : sent(QStringLiteral("/ip/proxy/set"))) sets << w;
    // Whole sentences are compared. There is no "enabled" word, because without the script it is
    // unknown whether the proxy was on before.
    EXPECT_EQ(sets, (QList<QStringList>{{QStringLiteral("/ip/proxy/set"), QStringLiteral("=parent-proxy=::"),
                                         QStringLiteral("=parent-proxy-port=0")}}));
}

TEST_F(StatusPageSim, DenyAllRowsInTheMiddleGoAndOneIsAppended) {
    addProxy();
    router.addItem(kAccess, {{QStringLiteral("action"), QStringLiteral("deny")}});
    router.addItem(kAccess, {{QStringLiteral("action"), QStringLiteral("deny")}});
    // A disabled deny has no effect on traffic, so it must neither be removed nor count as the
    // deny-all that belongs at the end.
    router.addItem(kAccess, {{QStringLiteral("action"), QStringLiteral("deny")},
                             {QStringLiteral("disabled"), QStringLiteral("true")}});
    router.addItem(kAccess, {{QStringLiteral("dst-address"), QStringLiteral("10.20.20.254")},
                             {QStringLiteral("action"), QStringLiteral("allow")}});
    StatusPageService s(commands());
    // Returns true when the table had to change. Of deny, deny, disabled deny, allow, the two
    // enabled denies go and a new one is added after the allow.
    EXPECT_TRUE(test::run(s.ensureDenyAllLast()));
    EXPECT_EQ(accessRows(),
              (QStringList{QStringLiteral("deny"), QStringLiteral("allow 10.20.20.254"), QStringLiteral("deny")}))
        << "the disabled deny stays";
    // With the deny-all already last there is nothing to change, which the false result tells the
    // caller.
    EXPECT_FALSE(test::run(s.ensureDenyAllLast()));
}

TEST_F(StatusPageSim, AnAuditOfAnOffRouterWithoutTheNoticeReadsOneTable) {
    StatusPageService s(commands());
    const StatusPageAudit a = test::run(s.audit(nullptr, false));
    EXPECT_FALSE(a.on);
    EXPECT_FALSE(a.applicable);
    EXPECT_TRUE(a.problems.isEmpty());
    // Neither the page nor the notice is in use, so a single read is enough to find the audit not
    // applicable.
    EXPECT_EQ(sent().size(), 1);
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = QStringLiteral("/ip/firewall/nat/print"),
                                   .message = QStringLiteral("failure: a refusal long enough to be cut by the other "
                                                             "router services but never by the status page audit, "
                                                             "which keeps every word of it")});
    // With true as the second argument the audit applies even though the notice is absent, and the
    // failed read ends up in its error at full length.
    const StatusPageAudit failed = test::run(s.audit(nullptr, true));
    EXPECT_TRUE(failed.applicable);
    EXPECT_TRUE(failed.error.contains(QStringLiteral("which keeps every word of it"))) << failed.error.toStdString();
}

// The last write of a set-up or a take-down whose reply is lost or late: the
// router is read before the caller is told. Held, it is done; never taken, it
// is the failure it was.
TEST_F(StatusPageSim, ALastWriteWhoseReplyIsLostIsJudgedByReadingTheRouter) {
    for (const bool settingUp : {true, false}) {
        for (const test::WriteFault fault : {test::WriteFault::lost, test::WriteFault::late}) {
            SCOPED_TRACE(std::string(settingUp ? "set-up " : "take-down ") + test::writeFaultName(fault));
            router.clearMenu(kNat);
            router.clearMenu(kFilter);
            router.clearMenu(QStringLiteral("/system/script"));
            addProxy();
            router.clearMenu(kAccess);
            addNotice();
            StatusPageService s(commands());
            // A take-down needs a finished set-up to undo. It runs before the fault is planted, so
            // it is not disturbed by it.
            if (!settingUp) test::run(s.write());
            // Set-up ends with the nat redirect and take-down with the script's removal. If the
            // order of writes in the service changes, these two commands must change with it, or
            // the fault strikes a write that is not the last.
            const QString last = settingUp ? QStringLiteral("/ip/firewall/nat/add") : QStringLiteral("/system/script/remove");
            server->addFault(test::simFaultAt(last, 0, fault));
            // The continuation throws the network away, so both branches of the conditional have
            // the same task type as remove().
            auto out = test::capture(settingUp ? s.write().then([](StatusPageNetwork) {}) : s.remove());
            ASSERT_TRUE(test::drive(
                clock, [&] { return out->done; }, std::chrono::minutes(5)));
            // The next pass may start with an undisturbed write(), so a fault left over from this
            // one must not reach it.
            server->clearFaults();
            EXPECT_FALSE(out->error) << out->errorText().toStdString();
            // Both marks follow settingUp: redirect and script are present after a set-up and
            // absent after a take-down, whatever became of the reply.
            EXPECT_EQ(comments(kNat).contains(QStringLiteral("QM Status Page Redirect [qm-st-v1]")), settingUp);
            EXPECT_EQ(bool(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                           QStringLiteral("qm-status-page-restore"))),
                      settingUp);
        }
    }
    // Never taken: still a failure.
    router.clearMenu(kNat);
    addNotice();
    // Here the add gets no answer and does not take effect. The read afterwards finds no redirect,
    // so write() must end in an error.
    server->addFault(sim::SimFault{sim::SimFault::Kind::Stall, QStringLiteral("/ip/firewall/nat/add")});
    StatusPageService s(commands());
    auto out = test::capture(s.write());
    ASSERT_TRUE(test::drive(
        clock, [&] { return out->done; }, std::chrono::minutes(5)));
    server->clearFaults();
    EXPECT_TRUE(out->error);
}

} // namespace status_page_service_tests
} // namespace qm
