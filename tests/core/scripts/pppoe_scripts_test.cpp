#include "core/scripts/pppoe_scripts.h"

#include "core/scripts/router_artefacts.h"
#include "core/utils/redact.h"
#include "tests/core/scripts/script_check_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(PppoeBootstrap, CreatesEachArtefactOnlyWhenMissingInTableOrder) {
    const QString s = qm::buildPppoeBootstrapScript();
    ASSERT_TRUE(scriptcheck::parses(s));
    const char* steps[] = {
        ":log warning \"Quillmeade PPPoE: bootstrap start\"",
        "/interface bridge add name=QM_Loopback comment=\"Quillmeade PPP gateway anchor\"",
        "/ip pool add name=qm_pppoe_pool ranges=10.20.21.1-10.20.23.254",
        "/ip pool add name=qm_isolir_pool ranges=10.66.66.10-10.66.66.254",
        "[/ip address find where interface=\"vlan_pppoe\"]] = 0",
        "/ip address add address=10.66.66.1/32 network=10.66.66.1 interface=QM_Loopback comment=\"qm-isolir-gw\"",
        "/ppp profile add name=QM-EXPIRED local-address=10.66.66.1 remote-address=qm_isolir_pool rate-limit=512k/512k "
        "only-one=yes dns-server=10.66.66.1 comment=\"qm|k:isolir\"",
        "service-name=quillmeade default-profile=default-encryption one-session-per-host=yes max-mtu=1480 max-mru=1480 "
        "authentication=pap,chap,mschap1,mschap2 disabled=no",
        "tcp-flags=syn action=change-mss new-mss=clamp-to-pmtu passthrough=yes comment=\"QM PPPoE MSS clamp\"",
        "dst-port=80 src-address=10.66.66.0/24 action=dst-nat to-addresses=10.66.66.1 to-ports=8081 "
        "comment=\"qm-isolir-redirect\"",
        "chain=input protocol=tcp dst-port=8081 src-address=10.66.66.0/24 action=accept comment=\"qm-isolir-proxy\"",
        "dst-address=\"!10.66.66.1\" action=drop comment=\"qm-isolir-drop\"",
        ":log warning \"Quillmeade PPPoE: bootstrap done\"",
    };
    qsizetype at = 0;
    for (const char* step : steps) {
        const qsizetype p = s.indexOf(QString::fromUtf8(step), at);
        ASSERT_GE(p, 0) << "missing or out of order: " << step;
        at = p;
    }
    EXPECT_FALSE(s.contains(QStringLiteral("/ip proxy")));
}

TEST(PppoeEnforcement, GuardsFirstThenBothPasses) {
    const QString& s = qm::pppoeEnforcementScript();
    ASSERT_TRUE(scriptcheck::parses(s));
    EXPECT_EQ(&qm::pppoeEnforcementScript(), &s);
    EXPECT_EQ(qm::pppoeRunGuard(), qm::scriptRunGuard(QStringLiteral("Quillmeade PPPoE"),
                                                      QStringLiteral("quillmeade_pppoe"), QStringLiteral("Ppp")));
    // It steps aside for the program's writes of a secret before anything else, the run guard's globals too.
    EXPECT_EQ(qm::pppoeEnforcementStepAside(),
              qm::scriptStepAsideGuard(QStringLiteral("Quillmeade PPPoE"), {QStringLiteral("qm_pppoe_write_*")}));
    EXPECT_TRUE(s.startsWith(qm::pppoeEnforcementStepAside() + qm::pppoeRunGuard()));
    const qsizetype expiry = s.indexOf(QStringLiteral("- skipping this pass"));
    const qsizetype metering = s.indexOf(QStringLiteral("data metering pass failed"));
    EXPECT_GT(expiry, 0);
    EXPECT_GT(metering, expiry);
    EXPECT_TRUE(qm::pppoeEnforcementIsCurrent(QStringLiteral("qm-enf-12")));
    EXPECT_TRUE(s.contains(QStringLiteral("# Quillmeade PPPoE enforcement qm-enf-12\n")));
    // A router that runs the text that never steps aside for the program's writes takes the new one.
    EXPECT_FALSE(qm::pppoeEnforcementIsCurrent(QStringLiteral("qm-enf-11")));
    // A router that runs the text whose metering put back counts dropped meanwhile takes the new one.
    EXPECT_FALSE(qm::pppoeEnforcementIsCurrent(QStringLiteral("qm-enf-10")));
    // A router that runs the text before the expiry pass read comments again takes the new one.
    EXPECT_FALSE(qm::pppoeEnforcementIsCurrent(QStringLiteral("qm-enf-9")));
    EXPECT_FALSE(qm::pppoeEnforcementIsCurrent(QStringLiteral("qm-enf-8")));
}

TEST(PppoeEnforcement, GlobalArraysAreKeyedSoDigitNamesAreNeverIndices) {
    const QString& s = qm::pppoeEnforcementScript();
    // Every access to a global or working array uses a prefixed key.
    const QRegularExpression access(QStringLiteral("\\$(qmPpp\\w+|m\\w+|cur|profTimeout)->(\\$\\w+|\\(|\")"));
    int seen = 0;
    for (auto it = access.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        ++seen;
        const QString key = m.captured(2);
        EXPECT_TRUE(key == QLatin1String("$k") || key == QLatin1String("$pk") || key == QLatin1String("("))
            << m.captured(0).toStdString();
    }
    EXPECT_GT(seen, 20);
    EXPECT_TRUE(s.contains(QStringLiteral(":local k (\"u\" . $uname)")));
    EXPECT_TRUE(s.contains(QStringLiteral(":set ($qmPppLo->(\"u\" . $uname)) \"\"")));
    EXPECT_TRUE(s.contains(QStringLiteral(":local k (\"u\" . [:pick $n 7 ($nl - 1)])")));
    EXPECT_EQ(qm::pppoeGlobalKey(QStringLiteral("0912345678")), QStringLiteral("u0912345678"));
}

TEST(PppoeEnforcement, ReadsSecretsAndInterfacesOnceAndLogsItsWarnings) {
    const QString& s = qm::pppoeEnforcementScript();
    EXPECT_EQ(s.count(QStringLiteral("[/interface print as-value]")), 1);
    EXPECT_EQ(s.count(QStringLiteral("[/ppp secret print detail as-value]")), 1);
    const char* lines[] = {
        "Quillmeade PPPoE: clock reads ",
        "Quillmeade PPPoE: suspended ",
        "Quillmeade PPPoE: checked ",
        "Quillmeade PPPoE: the interface table read came back empty - usage was not updated this run",
        "Quillmeade PPPoE: data limit reached ",
        "Quillmeade PPPoE: metered ",
        " sessions ended on their byte limit between runs - counted",
        " changed during this pass - usage is written by the next run",
        "profile=QM-EXPIRED limit-bytes-in=0 limit-bytes-out=0",
    };
    for (const char* l : lines) EXPECT_TRUE(s.contains(QString::fromUtf8(l))) << l;
}

namespace pppoe_write_script_tests {

// The program's write of a secret: its guard first (the pass from before the
// step-aside, then a running pass), then what the secret must still hold, then
// the one write and what goes with it; the passwords in it are hidden wherever
// its text is told.
TEST(PppoeWrite, GuardFirstThenTheChecksThenOneWrite) {
    const QString& guard = qm::pppoeWriteGuard();
    ASSERT_TRUE(scriptcheck::parses(guard));
    const QString stepAside =
        qm::scriptStepAsideGuard(QStringLiteral("Quillmeade PPPoE write"), {QStringLiteral("quillmeade_pppoe")});
    EXPECT_TRUE(guard.endsWith(stepAside));
    EXPECT_TRUE(guard.contains(QStringLiteral("[/system script find where name=\"quillmeade_pppoe\"]")));
    EXPECT_TRUE(guard.contains(QStringLiteral(":if ($qmNum < 12) do={")));

    qm::PppoeSecretWrite write;
    write.id = QStringLiteral("*1A");
    write.name = QStringLiteral("flat7b");
    write.notePart = QString();
    write.metadata = QStringLiteral("qm|k:sub|st:active|exp:2026-05-30|nm:Tenant 7B|rn:pay1");
    write.leftToRouter = {{QStringLiteral("used"), QString()}};
    write.properties = {{QStringLiteral("password"), QStringLiteral("newpw2")}};
    write.expected = {{QStringLiteral("nm"), QStringLiteral("Tenant 7B")}, {QStringLiteral("rn"), QString()}};
    write.expectedPassword = QStringLiteral("oldpw1");
    write.dropPending = true;
    write.endSessions = true;
    const QString s = qm::pppoeSecretWriteScript(write);
    ASSERT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(s.startsWith(guard));
    const char* steps[] = {
        ":if ([:tostr [/ppp secret get $id name]] != \"flat7b\") do={",
        ":local kk \"|nm:\"",
        ":local want \"Tenant 7B\"",
        ":local kk \"|rn:\"",
        ":local want \"\"",
        ":local qmHad {password=\"oldpw1\"}",
        "/ppp secret set $id comment=$nc password=\"newpw2\"",
        ":if ([:typeof $qmPppAcc] = \"array\") do={ :set ($qmPppAcc->\"uflat7b\") 0 }",
        ":foreach qmAct in=[/ppp active find where name=\"flat7b\"] do={",
    };
    qsizetype at = guard.size();
    for (const char* step : steps) {
        const qsizetype p = s.indexOf(QString::fromUtf8(step), at);
        ASSERT_GE(p, 0) << "missing or out of order: " << step;
        at = p;
    }
    const QString told = qm::redactSecrets(s);
    EXPECT_FALSE(told.contains(QStringLiteral("oldpw1")));
    EXPECT_FALSE(told.contains(QStringLiteral("newpw2")));

    // Only the properties when the comment is left as the router holds it.
    write.writesComment = false;
    write.dropPending = write.endSessions = false;
    const QString bare = qm::pppoeSecretWriteScript(write);
    ASSERT_TRUE(scriptcheck::parses(bare));
    EXPECT_TRUE(bare.contains(QStringLiteral("\n/ppp secret set $id password=\"newpw2\"\n")));
    EXPECT_FALSE(bare.contains(QStringLiteral("comment=")));
    EXPECT_FALSE(bare.contains(QStringLiteral("qmPppAcc")));

    // The drop of one user's pending bytes steps aside as well.
    EXPECT_TRUE(qm::pppoeDropPendingScript(QStringLiteral("flat7b")).startsWith(guard));
}

TEST(PppoeWrite, WhyAWriteStoppedIsReadFromTheRoutersText) {
    using qm::PppoeWriteStop;
    const struct {
        const char* text;
        PppoeWriteStop stop;
    } cases[] = {
        {"Quillmeade PPPoE write: quillmeade_pppoe is running - stepped aside (line 12 column 60)",
         PppoeWriteStop::passRunning},
        {"Quillmeade PPPoE write: the enforcement script is older - install the current one first (line 8 column 5)",
         PppoeWriteStop::oldPass},
        {"Quillmeade PPPoE write: flat7b changed since it was read - nothing written (line 30 column 3)",
         PppoeWriteStop::changed},
        {"another secret holds this id (line 4 column 1)", PppoeWriteStop::none},
        {"no such item", PppoeWriteStop::none},
    };
    for (const auto& c : cases) EXPECT_EQ(qm::pppoeWriteStopOf(QString::fromUtf8(c.text)), c.stop) << c.text;
}

} // namespace pppoe_write_script_tests

} // namespace
