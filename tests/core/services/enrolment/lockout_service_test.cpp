/*
 * Tests installing, auditing and removing the lockout in two ways. The LockoutTest cases run the
 * whole service against a simulated router and check the commands sent and the state left behind.
 * The LockoutEvaluate cases need no router: they fill a LockoutReading by hand, let evaluate turn
 * it into an audit that gives each piece a state, and let plan turn the audit into an ordered list
 * of commands.
 */
#include "core/services/enrolment/lockout_service.h"

#include "core/scripts/lockout_script.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"

namespace qm {
namespace {

RouterRow rrow(std::initializer_list<std::pair<const char*, const char*>> kv) {
    RouterRow r;
    for (const auto& [k, v] : kv) r.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return r;
}

// Each call builds a new service, so what a second call knows comes from the router and not from
// an earlier run. With wanted false, install removes the pieces and audit calls their absence
// healthy.
class LockoutTest : public test::EnrolmentSim {
protected:
    LockoutInstallResult install(bool wanted) { return test::run(LockoutService(commands(), wanted).install()); }
    LockoutAudit audit(bool wanted) { return test::run(LockoutService(commands(), wanted).audit()); }
};

TEST_F(LockoutTest, ABareRouterGetsEveryPieceThenIsHealthy) {
    const LockoutInstallResult r = install(true);
    EXPECT_TRUE(r.ok()) << r.toString().toStdString();
    // The buffer comes before the log rule because the rule names it as its action. The two raw
    // rules are the http and the https one, which makes six writes.
    EXPECT_EQ(writes(),
              (QStringList{QStringLiteral("/system/logging/action/add"), QStringLiteral("/system/logging/add"),
                           QStringLiteral("/system/script/add"), QStringLiteral("/system/scheduler/add"),
                           QStringLiteral("/ip/firewall/raw/add"), QStringLiteral("/ip/firewall/raw/add")}));
    EXPECT_EQ(r.toString(), QStringLiteral("LockoutInstallResult(6 written)"));
    const LockoutAudit a = audit(true);
    EXPECT_TRUE(a.healthy()) << a.toString().toStdString();
    EXPECT_TRUE(a.toFix().isEmpty());
    EXPECT_TRUE(router.findItem(QStringLiteral("/ip/firewall/raw"), QStringLiteral("comment"),
                                QStringLiteral("QM lockout login https [qm-lk-v5]")));

    server->clearReceived();
    EXPECT_EQ(install(true).written, 0) << "a current router gets no write";

    // Switched off: every piece goes, then the off audit is healthy.
    router.addItem(QStringLiteral("/ip/firewall/address-list"),
                   {{QStringLiteral("list"), QStringLiteral("qm-locked")},
                    {QStringLiteral("address"), QStringLiteral("10.10.9.9")}});
    // One file with the lockout's name and one without: the count of 1 below means that keep.txt
    // was spared.
    router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), QStringLiteral("flash/qm-lock-AA.txt")}});
    router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), QStringLiteral("keep.txt")}});
    const LockoutInstallResult off = install(false);
    EXPECT_TRUE(off.ok()) << off.toString().toStdString();
    EXPECT_TRUE(items("/ip/firewall/raw").isEmpty());
    EXPECT_TRUE(items("/system/logging").isEmpty());
    EXPECT_TRUE(items("/system/logging/action").isEmpty());
    EXPECT_TRUE(items("/ip/firewall/address-list").isEmpty());
    EXPECT_EQ(items("/file").size(), 1);
    EXPECT_TRUE(audit(false).healthy());
    EXPECT_TRUE(LockoutService::plan(audit(false)).isEmpty());
}

TEST(LockoutEvaluate, PartJudges) {
    LockoutReading r;
    // This row has no source text: the name and the version in the comment are enough to be
    // current.
    r.scripts = {rrow({{".id", "*1"}, {"name", "QM-lockout"}, {"comment", "qm-lk-v8"}})};
    r.schedulers = {rrow({{".id", "*2"},
                          {"name", "QM-lockout"},
                          {"interval", "1m"},
                          {"policy", ""},
                          {"on-event", "/system script run QM-lockout"},
                          {"disabled", "false"}})};
    r.actions = {rrow({{".id", "*3"}, {"name", "qmlkv1"}, {"target", "memory"}, {"memory-lines", "1000"}}),
                 rrow({{".id", "*4"}, {"name", "qm-lk-v1"}})};
    // Topics compare without regard to order or blanks, so both rows match. The first is kept as
    // the rule and *6 becomes a leftover.
    r.logRules = {rrow({{".id", "*5"}, {"topics", "info, hotspot"}, {"action", "qmlkv1"}}),
                  rrow({{".id", "*6"}, {"topics", "hotspot,info"}, {"action", "qmlkv1"}})};
    LockoutAudit a = LockoutService::evaluate(r, true);
    EXPECT_EQ(a.script, LockoutPartState::current);
    EXPECT_EQ(a.scheduler, LockoutPartState::current) << "1m is 00:01:00 and an empty policy is accepted";
    EXPECT_EQ(a.buffer, LockoutPartState::current);
    EXPECT_EQ(a.rule, LockoutPartState::current);
    EXPECT_EQ(a.leftoverRuleIds, QStringList{QStringLiteral("*6")});
    EXPECT_EQ(a.leftoverActionIds, QStringList{QStringLiteral("*4")});
    EXPECT_EQ(a.raw, LockoutPartState::missing);
    EXPECT_EQ(a.toFix(), (QStringList{QStringLiteral("firewall rule"), QStringLiteral("https firewall rule"),
                                      QStringLiteral("leftovers")}));

    // The router's texts are judged trimmed; a value that differs is wrong.
    r.raw = {rrow({{".id", "*7"},
                   {"comment", "QM lockout login [qm-lk-v5]"},
                   {"chain", "prerouting "},
                   {"protocol", "tcp"},
                   {"dst-port", " 80"},
                   {"content", "POST /login"},
                   {"src-address-list", "qm-locked"},
                   {"action", "drop"}})};
    EXPECT_EQ(LockoutService::evaluate(r, true).raw, LockoutPartState::current);
    r.raw[0].insert(QStringLiteral("dst-port"), QStringLiteral("8080"));
    EXPECT_EQ(LockoutService::evaluate(r, true).raw, LockoutPartState::wrong);
    r.raw.clear();

    // An extra topic makes the rule wrong, even a negated one. Likewise an empty policy was
    // accepted above, but a policy that is given must be complete.
    r.logRules = {rrow({{".id", "*5"}, {"topics", "hotspot,info,!debug"}, {"action", "qmlkv1"}})};
    r.schedulers[0].insert(QStringLiteral("policy"), QStringLiteral("read,write"));
    a = LockoutService::evaluate(r, true);
    EXPECT_EQ(a.rule, LockoutPartState::wrong);
    EXPECT_EQ(a.scheduler, LockoutPartState::wrong) << "a policy that lacks words";
    const QList<QStringList> plan = LockoutService::plan(a);
    ASSERT_FALSE(plan.isEmpty());
    // The leftover action goes first. The wrong rule is then repaired in place by its id, so no
    // second rule appears, and disabled=no is sent along to keep it switched on.
    EXPECT_EQ(plan[0], (QStringList{QStringLiteral("/system/logging/action/remove"), QStringLiteral("=.id=*4")}));
    EXPECT_EQ(plan[1], (QStringList{QStringLiteral("/system/logging/set"), QStringLiteral("=.id=*5"),
                                    QStringLiteral("=topics=hotspot,info"), QStringLiteral("=disabled=no")}));
}

TEST(LockoutEvaluate, OldBindingRowsBecomeRecords) {
    LockoutReading r;
    // The u value is the end of the lock and comes back as carry->until. Row *A has no record, so
    // its state is carried. For *B the record ends at 1900000000, later than the row's 1700000000,
    // so the record wins. Rows write the MAC in lower case and the record in upper case, and they
    // must still match.
    r.bindings = {
        rrow({{".id", "*A"},
              {"mac-address", "aa:bb:cc:00:00:01"},
              {"type", "blocked"},
              {"comment", "QM lockout [qm-lk-v1] s:0 n:2 u:1800000000 t:1700000000"}}),
        rrow({{".id", "*B"},
              {"mac-address", "aa:bb:cc:00:00:02"},
              {"type", "blocked"},
              {"comment", "QM lockout [qm-lk-v1] s:0 n:1 u:1700000000 t:1600000000"}}),
    };
    r.records = {rrow({{".id", "*R"}, {"comment", "qm-lk-v6 AA:BB:CC:00:00:02 s:0 n:3 u:1900000000 t:1800000000"}})};
    const LockoutAudit a = LockoutService::evaluate(r, true);
    ASSERT_EQ(a.leftoverRows.size(), 2);
    EXPECT_TRUE(a.leftoverRows[0].carry.has_value()) << "no record: the row's state is carried";
    EXPECT_EQ(a.leftoverRows[0].carry->until, 1800000000);
    EXPECT_FALSE(a.leftoverRows[1].carry.has_value()) << "the record is later: only the binding goes";
    // Two devices, not three entries: the second has both a row and a record and counts once.
    EXPECT_EQ(a.locked, 2);
    const QList<QStringList> plan = LockoutService::plan(a);
    QStringList tail;
    // The plan opens with the missing pieces, so the rows are checked from its end. The record is
    // added before either row is removed; the other way round, an install cut short in between
    // would lose the state of a locked device.
    for (const auto& w : plan.mid(plan.size() - 3)) tail << w[0];
    EXPECT_EQ(tail, (QStringList{QStringLiteral("/ip/firewall/address-list/add"),
                                 QStringLiteral("/ip/hotspot/ip-binding/remove"),
                                 QStringLiteral("/ip/hotspot/ip-binding/remove")}));
    EXPECT_TRUE(plan[plan.size() - 3].contains(QStringLiteral("=comment=") +
                                               a.leftoverRows[0].carry->toRecord(QStringLiteral("AA:BB:CC:00:00:01"))));
}

// The rule add goes queued with the other pieces (so a started install ends
// whole on its router); after a failed buffer add its outcome is not told.
TEST_F(LockoutTest, AFailedBufferAddTellsOnlyTheBuffersFailure) {
    router.setHandler(QStringLiteral("/system/logging/action/add"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("too many actions"));
                      });
    const LockoutInstallResult r = install(true);
    EXPECT_FALSE(r.ok());
    ASSERT_EQ(r.failures.size(), 1);
    EXPECT_TRUE(r.failures[0].startsWith(QStringLiteral("/system/logging/action/add: ")))
        << r.failures[0].toStdString();
    EXPECT_EQ(sent(QStringLiteral("/system/logging/add")).size(), 1);
    // Six adds, less the failed buffer and the rule whose outcome is not told: the script, the
    // scheduler and both raw rules remain.
    EXPECT_EQ(r.written, 4);
}

TEST_F(LockoutTest, AnOldRowBecomesOneRecordAlsoWhenTheRoutersScriptMovesItMeanwhile) {
    // An old blocked row without a record: the install carries it into a record.
    // The router's own script may move it first, while the install writes the
    // pieces before it, with the device locked again since.
    const QString mac = QStringLiteral("AA:BB:CC:00:00:01");
    const QString rowState = QStringLiteral("s:0 n:2 u:1800000000 t:1700000000");
    const QString scriptRecord = QStringLiteral("qm-lk-v6 AA:BB:CC:00:00:01 s:0 n:3 u:1900000000 t:1800000000");
    struct Case {
        const char* name;
        bool scriptRuns;
        bool scriptRemovesTheRow;
        QString record; // the one record the device has after the install
    };
    // The script's record ends later than the old row, 1900000000 against 1800000000, so it must
    // survive. Without a script run the row's four values pass into the record unchanged.
    const Case cases[] = {
        {"no script run meanwhile", false, false, QStringLiteral("qm-lk-v6 AA:BB:CC:00:00:01 ") + rowState},
        {"the script moved the row", true, true, scriptRecord},
        {"the script wrote the record, the row still there", true, false, scriptRecord},
    };
    for (const Case& c : cases) {
        // googletest calls SetUp once per test, so each case rebuilds the fixture by hand. The
        // channel is disposed before the router beneath it is replaced.
        TearDown();
        router = sim::SimRouter();
        SetUp();
        router.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
                       {{QStringLiteral("mac-address"), mac},
                        {QStringLiteral("type"), QStringLiteral("blocked")},
                        {QStringLiteral("comment"), QStringLiteral("QM lockout [qm-lk-v1] ") + rowState}});
        // Shared between the test and the filter that the router stores. The filter captures by
        // value because it can outlive this pass of the loop.
        auto ran = std::make_shared<bool>(false);
        router.addFilter([ran, scriptRuns = c.scriptRuns, removesRow = c.scriptRemovesTheRow, mac, scriptRecord](
                             sim::SimRouter& r, const sim::SimRequest& q, const std::function<sim::SimReply()>& next) {
            // The install's own add is carried out first, then the script's work is slipped in
            // behind it. By then the install has read the old row and still means to carry it, as
            // the record add comes after the raw rules. Two raw rules are added, so the flag
            // limits this to the first.
            const sim::SimReply reply = next();
            if (scriptRuns && !*ran && q.path == QLatin1String("/ip/firewall/raw") && q.verb == QLatin1String("add")) {
                *ran = true;
                r.addItem(QStringLiteral("/ip/firewall/address-list"),
                          {{QStringLiteral("list"), QStringLiteral("qm-lk-state")},
                           {QStringLiteral("address"), lockoutRecordAddress(mac)},
                           {QStringLiteral("comment"), scriptRecord}});
                // With the row gone, the install must still end ok; with the row left, removing it
                // is up to the install.
                if (removesRow)
                    for (const auto& b : r.items(QStringLiteral("/ip/hotspot/ip-binding")))
                        r.removeItem(QStringLiteral("/ip/hotspot/ip-binding"), b.value(QStringLiteral(".id")));
            }
            return reply;
        });
        const LockoutInstallResult result = install(true);
        EXPECT_EQ(*ran, c.scriptRuns) << c.name;
        EXPECT_TRUE(result.ok()) << c.name << ": " << result.toString().toStdString();
        QStringList records;
        for (const auto& e : items("/ip/firewall/address-list"))
            if (e.value(QStringLiteral("list")) == QLatin1String("qm-lk-state"))
                records << e.value(QStringLiteral("comment"));
        // Comparing the whole list also catches a second record for the same device.
        EXPECT_EQ(records, QStringList{c.record}) << c.name;
        EXPECT_TRUE(items("/ip/hotspot/ip-binding").isEmpty()) << c.name;
    }
}

// A router that could not be read is not a router without the lockout: the audit carries the error
// and asks for no install, and an install started anyway writes nothing.
TEST_F(LockoutTest, AReadFailureIsTheAuditsError) {
    router.clearMenu(QStringLiteral("/system/logging/action"));
    router.setHandler(QStringLiteral("/system/logging/action/print"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("no such command prefix"));
                      });
    const LockoutAudit a = audit(true);
    ASSERT_TRUE(a.error.has_value());
    EXPECT_TRUE(a.error->startsWith(QStringLiteral("Could not read the lockout: ")));
    EXPECT_FALSE(a.needsInstall());
    EXPECT_EQ(install(true).written, 0);
}

} // namespace
} // namespace qm
