#include "core/scripts/main_enforcement_script.h"

#include "core/scripts/router_artefacts.h"
#include "tests/core/scripts/script_check_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(MainEnforcementScript, HeaderGuardAndBodyInThatOrder) {
    const QString& s = qm::QuillmeadeScripts::mainScript();
    ASSERT_TRUE(scriptcheck::parses(s));
    EXPECT_EQ(&qm::QuillmeadeScripts::mainScript(), &s);
    const QStringList lines = s.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.first(), QStringLiteral("# Quillmeade enforcement v1.3.7"));
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(lines.at(i).startsWith(QStringLiteral("# "))) << i;
    const QString guard =
        qm::scriptRunGuard(QStringLiteral("Quillmeade"), QStringLiteral("Quillmeade"), QStringLiteral("Qm"));
    const QString header = lines.mid(0, 15).join(QLatin1Char('\n')) + QLatin1Char('\n');
    EXPECT_TRUE(s.mid(header.size()).startsWith(guard));
    EXPECT_TRUE(qm::mainScriptIsCurrent(QStringLiteral(" v1.3.7 ")));
    // A router that runs the text that cut from the first reading takes the new one.
    EXPECT_FALSE(qm::mainScriptIsCurrent(QStringLiteral("v1.3.6")));
    EXPECT_FALSE(qm::mainScriptIsCurrent(QStringLiteral("v1.3.5")));
}

TEST(MainEnforcementScript, WorkingArraysAreKeyedByPrefixNeverByTheBareName) {
    const QString& s = qm::QuillmeadeScripts::mainScript();
    // Every array access goes through a key built with "v" or "a" in front.
    const QRegularExpression access(QStringLiteral("->\\$(\\w+)"));
    for (auto it = access.globalMatch(s); it.hasNext();) {
        const QString var = it.next().captured(1);
        EXPECT_TRUE(var == QLatin1String("k") || var == QLatin1String("pk")) << var.toStdString();
    }
    EXPECT_TRUE(s.contains(QStringLiteral(":local k (\"v\" . $username)")));
    EXPECT_TRUE(s.contains(QStringLiteral("($online->(\"a\" . [:tostr ($a->\"address\")]))")));
}

TEST(MainEnforcementScript, TablesReadOnceAndNoConnectionSearch) {
    const QString& s = qm::QuillmeadeScripts::mainScript();
    EXPECT_EQ(s.count(QStringLiteral("/ip hotspot active print")), 1);
    EXPECT_EQ(s.count(QStringLiteral("/ip hotspot host print")), 1);
    EXPECT_EQ(s.count(QStringLiteral("/ip hotspot cookie print")), 1);
    EXPECT_EQ(s.count(QStringLiteral("/file print")), 1);
    EXPECT_EQ(s.count(QStringLiteral("/ip hotspot user print as-value where disabled=no")), 1);
    EXPECT_EQ(s.count(QStringLiteral("/ip hotspot user print as-value where disabled=yes")), 1);
    EXPECT_FALSE(s.contains(QStringLiteral("firewall connection")));
    // The target filter matches the e-mail expiry by the domain's first label.
    EXPECT_TRUE(s.contains(QStringLiteral("email~\"[0-9]{14}@vouchers\"")));
}

TEST(MainEnforcementScript, CarriesTheLogLinesItPromises) {
    const QString& s = qm::QuillmeadeScripts::mainScript();
    const char* lines[] = {
        "--- [Quillmeade] Monitor Start ---",
        "DEBUG: System Date=$currentDateTime | Parsed=$nowNum",
        "Quillmeade: the router clock is not synchronised - no voucher cut by time this run",
        "Quillmeade: could not list the status files - none removed this run",
        "Quillmeade: could not read the online list - live usage not counted, no status file removed this run",
        "Quillmeade: could not read the host table - no status file removed this run",
        "Quillmeade: could not read the vouchers to check - none checked this run",
        "DEBUG: Found $userCount active users to check.",
        "DEBUG EMAIL EXP $username: Now=$nowNum | Exp=$expNum",
        "DEBUG TIME $username: Now=$nowNum | Exp=$expNum",
        "DEBUG DATA $username: Plan=$dataLimit MB | Used=$totalUsed bytes | Limit=$limitBytes bytes",
        "DEBUG UPTIME $username: Limit=$limitDur | Used=$totalUptime (Hist:$uptimeHistory + Live:$uptimeActive)",
        ">>> DISABLED $username: $disableReason",
        "Quillmeade: could not read the disabled users - none of their sessions ended this run",
        "Quillmeade: could not read the hotspot cookies - none removed this run",
        "--- [Quillmeade] Check Complete ---",
        "\" vouchers checked, \" . $cutCount . \" cut, \" . $filesRemoved . \" status files removed, \"",
    };
    for (const char* l : lines) EXPECT_TRUE(s.contains(QString::fromUtf8(l))) << l;
}

} // namespace

namespace {

// The parser is a real check on these long texts: small damage anywhere is caught.
TEST(MainEnforcementScript, DamagedCopiesAreRejected) {
    const QString& s = qm::QuillmeadeScripts::mainScript();
    struct Damage {
        const char* name;
        QString text;
    };
    const qsizetype lastBrace = s.lastIndexOf(QLatin1Char('}'));
    const qsizetype aQuote = s.indexOf(QLatin1Char('"'), s.size() / 2);
    const Damage cases[] = {
        {"closing brace dropped", QString(s).remove(lastBrace, 1)},
        {"quote dropped", QString(s).remove(aQuote, 1)},
        {"verb misspelt",
         QString(s).replace(QStringLiteral("/ip hotspot cookie remove"), QStringLiteral("/ip hotspot cookie delete"))},
        {"bracket dropped",
         QString(s).replace(QStringLiteral("[/system clock get time]\n"), QStringLiteral("[/system clock get time\n"))},
    };
    for (const Damage& d : cases) EXPECT_FALSE(scriptcheck::parses(d.text)) << d.name;
}

} // namespace
