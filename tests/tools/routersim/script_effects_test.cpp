// The scripts library's texts run against the simulator's tables.
#include "core/scripts/auto_delete_script.h"
#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/lease_idle_queue_judges.h"
#include "core/scripts/lockout_script.h"
#include "core/scripts/main_enforcement_script.h"
#include "core/scripts/port_limit_script.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/status_page_rules.h"
#include "core/scripts/vlan_basic_setup_script.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/scripts/voucher_rewrite_script.h"
#include "core/scripts/vlan_migration_script.h"
#include "core/scripts/voucher_marker.h"
#include "core/utils/routeros_quote.h"
#include "tools/routersim/script/ros_script_interpreter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using qm::sim::MenuSpec;
using qm::sim::rosIsMenuWord;
using qm::sim::rosIsVerb;
using qm::sim::RosRunResult;
using qm::sim::RosScriptInterpreter;
using qm::sim::SimItem;
using qm::sim::SimReply;
using qm::sim::SimRouter;

// Turns a run into the text shown beside a failed check: each log entry as "[level] message" on a
// line of its own, then "error line:column" and the reason when the run stopped on one. A run that
// logged nothing and met no error gives an empty string. The result is a std::string so that it
// can be streamed straight into a gtest message.
std::string fxDescribe(const RosRunResult& r) {
    // Built as QString: g++ 12 at -O3 takes "[" + std::string&& for an overlapping copy (-Wrestrict).
    QString out;
    for (const auto& l : r.log)
        out += QLatin1Char('[') + l.level + QStringLiteral("] ") + l.message + QLatin1Char('\n');
    if (r.error) out += QStringLiteral("error %1:%2 ").arg(r.error->line).arg(r.error->column) + r.error->reason;
    return out.toStdString();
}

// A table whose rows carry no unique name, with RouterOS's flags.
MenuSpec fxRuleTable() {
    MenuSpec m;
    // Without a key field the table takes several rows that look alike, which firewall rules,
    // sessions and script jobs need. A spec left with its key refuses a second row of the same
    // name, as the clash test below shows for hotspot users.
    m.keyField.clear();
    // A row added without these flags reads "false" for both, so a test or a script can compare
    // the flag without first asking whether the row was given one.
    m.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")},
                  {QStringLiteral("dynamic"), QStringLiteral("false")}};
    return m;
}

// Looks at the first sentence of the reply only and returns its last word, which for a failed run
// is the whole "=message=..." word, prefix included. That is why callers match with contains() or
// with startsWith("=message=..."). An empty result means the command did not trap.
QString fxTrapOf(const SimReply& reply) {
    if (reply.isEmpty() || reply.first().value(0) != QLatin1String("!trap")) return {};
    return reply.first().last();
}

// Compares the stored text exactly, so "no" and "false" would count as different values here.
// Tests use the count for "exactly once" and "none left" checks, where findItem would hide a
// duplicate row.
int fxCount(const SimRouter& router, const QString& path, const QString& field, const QString& value) {
    int n = 0;
    for (const SimItem& i : router.items(path))
        if (i.value(field) == value) ++n;
    return n;
}

// ------------------------------------------------ temporary scripts that add items

// Voucher users written as the batch creation writes them: one add line per
// code, 300 lines to a temporary script (lines joined with " ; "), each chunk
// added, run and removed over the API.
class TemporaryAddScripts : public ::testing::Test {
protected:
    // The user menu keeps its key field, so adding a name twice fails; the clash test depends on
    // that. The script menu is keyed in the same way, which lets run and remove address a
    // temporary script by its name.
    void SetUp() override {
        MenuSpec users;
        users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
        router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
        router.defineMenu(QStringLiteral("/system/script"));
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("1 Day_1d_500")}});
    }

    static QString email() { return QStringLiteral("batch_1765000000000@") + QLatin1String(qm::kVoucherMarkerDomain); }

    // The template puts no quotes around the name, profile and email places, so rosQuote has to
    // supply them along with the escapes. The profile "1 Day_1d_500" has spaces and would fall
    // apart into several words without that. All three values go through one arg() call, which
    // substitutes in a single pass: a "%2" inside a code is not taken for a place to fill.
    static QStringList addLines(const QStringList& codes) {
        QStringList lines;
        for (const QString& code : codes)
            lines << QStringLiteral(
                         "/ip hotspot user add name=%1 password=\"\" profile=%2 server=\"all\" comment=\"pdf\" "
                         "email=%3 limit-uptime=1d")
                         .arg(qm::rosQuote(code), qm::rosQuote(QStringLiteral("1 Day_1d_500")), qm::rosQuote(email()));
        return lines;
    }

    // Returns the trap text of the first failing command, or empty.
    QString writeInChunks(const QStringList& lines) {
        // Steps through the lines by 300, and mid() cuts the last chunk short. With 301 lines the
        // offsets are 0 and 300: the first script holds 300 add lines and the second holds one. An
        // empty list makes no script and returns an empty result.
        for (qsizetype offset = 0; offset < lines.size(); offset += 300) {
            // The offset in the name keeps the chunks of one batch apart: 301 lines give names
            // ending in _0 and _300.
            const QString name = QStringLiteral("batch_1765000000000_%1").arg(offset);
            const QString source = lines.mid(offset, 300).join(QStringLiteral(" ; "));
            // The order add, run, remove is fixed, since the later two find the script by the name
            // the first one stored. A trap at any step returns at once, so a run that fails skips
            // its own removal and leaves the script on the router, and the chunks after it are not
            // sent.
            for (const QStringList& words :
                 {QStringList{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + name,
                              QStringLiteral("=source=") + source},
                  QStringList{QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name},
                  QStringList{QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + name}}) {
                const QString trap = fxTrapOf(router.execute(words));
                if (!trap.isEmpty()) return trap;
            }
        }
        return {};
    }

    SimRouter router;
};

// 301 codes are one more than a chunk holds, so the test passes only if the second script is
// written and run as well, even though it carries a single line.
TEST_F(TemporaryAddScripts, EveryLineOfEveryChunkAddsItsUser) {
    QStringList codes;
    // Each code is padded to four digits and followed by a quote, a dollar sign and an x, as in
    // c0007"$x. Inside a RouterOS string the quote would end the text and the dollar would start a
    // variable, so a code that arrives unchanged shows that the escaping holds through both the
    // stored source and the run.
    for (int i = 0; i < 301; ++i) codes << QStringLiteral("c%1\"$x").arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(writeInChunks(addLines(codes)), QString());
    const auto users = router.items(QStringLiteral("/ip/hotspot/user"));
    // An ASSERT, because first(), last() and at(7) below must not be reached on a short list.
    ASSERT_EQ(users.size(), 301);
    EXPECT_EQ(users.first().value(QStringLiteral("name")), codes.first());
    EXPECT_EQ(users.last().value(QStringLiteral("name")), codes.last());
    // Counting by email shows that the marker landed on every user and not just on the sampled
    // rows. Row 7 then stands in for the remaining fields, including a profile with spaces and an
    // empty password.
    EXPECT_EQ(fxCount(router, QStringLiteral("/ip/hotspot/user"), QStringLiteral("email"), email()), 301);
    EXPECT_EQ(users.at(7).value(QStringLiteral("profile")), QStringLiteral("1 Day_1d_500"));
    EXPECT_EQ(users.at(7).value(QStringLiteral("password")), QString());
    EXPECT_EQ(users.at(7).value(QStringLiteral("limit-uptime")), QStringLiteral("1d"));
    // Both temporary scripts were removed again.
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
}

// A script runs line by line and keeps what it has done when a line fails; nothing is rolled back.
// With c0003 already taken, c0000 to c0002 are added, the fourth line traps, and c0004 and c0005
// are not tried.
TEST_F(TemporaryAddScripts, AClashStopsTheChunkAtThatLineAndLeavesTheScript) {
    // This user is added without an email, so the count by email further down sees the rows the
    // script added and not this one.
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("c0003")}});
    QStringList codes;
    for (int i = 0; i < 6; ++i) codes << QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0'));
    const QString trap = writeInChunks(addLines(codes));
    EXPECT_TRUE(trap.contains(QLatin1String("failure: item with such name already exists"))) << trap.toStdString();
    // The three lines before the clash landed; none after it.
    EXPECT_EQ(fxCount(router, QStringLiteral("/ip/hotspot/user"), QStringLiteral("email"), email()), 3);
    // A script that went on past the error would have added c0004, since that name is free.
    EXPECT_FALSE(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("c0004")));
    // The source stays on the router because writeInChunks returned before its remove command.
    EXPECT_EQ(router.items(QStringLiteral("/system/script")).size(), 1);
}

// The hotspot firewall rule set, stored as a temporary script, run once and removed.
class TemporaryFirewallScript : public ::testing::Test {
protected:
    // Lays out a small router with just what the rule script reads: a hotspot on vlan_hotspot, an
    // active default route through ether1, one DHCP network and a DNS resolver closed to remote
    // requests. The firewall tables take unnamed rows, while the interface lists, the hotspots and
    // the scripts are keyed by name.
    void SetUp() override {
        for (const char* t : {"/ip/firewall/filter", "/ip/firewall/nat", "/ip/firewall/mangle",
                              "/interface/list/member", "/ip/route", "/ip/dhcp-server/network", "/ip/dns/static"})
            router.defineMenu(QString::fromLatin1(t), fxRuleTable());
        router.defineMenu(QStringLiteral("/interface/list"));
        router.defineMenu(QStringLiteral("/ip/hotspot"));
        router.defineMenu(QStringLiteral("/system/script"));
        // Starts as false so that the later "true" can come from the script alone.
        router.setValues(QStringLiteral("/ip/dns"),
                         {{QStringLiteral("allow-remote-requests"), QStringLiteral("false")}});
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        router.addItem(QStringLiteral("/ip/route"),
                       {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                        {QStringLiteral("active"), QStringLiteral("true")},
                        {QStringLiteral("immediate-gw"), QStringLiteral("192.168.1.1%ether1")}});
        router.addItem(QStringLiteral("/ip/dhcp-server/network"),
                       {{QStringLiteral("address"), QStringLiteral("10.10.8.0/22")},
                        {QStringLiteral("gateway"), QStringLiteral("10.10.10.254")}});
        // A rule of an older shape, and one that is not ours.
        router.addItem(QStringLiteral("/ip/firewall/filter"),
                       {{QStringLiteral("chain"), QStringLiteral("input")},
                        {QStringLiteral("comment"), QStringLiteral("Allow ICMP")}});
        // The counterpart of the ICMP row above it: the sweep must take that one out by its
        // comment and leave this one alone. It also stands in the table before the script's rules,
        // so it shows whether those are moved to the top.
        router.addItem(QStringLiteral("/ip/firewall/filter"),
                       {{QStringLiteral("chain"), QStringLiteral("forward")},
                        {QStringLiteral("comment"), QStringLiteral("shop rule")}});
    }

    // Stores the rule script, runs it if storing worked, and removes it whatever happened. The
    // removal is not conditional because a second call uses the same name again and would clash
    // with a script left behind. The result is the trap of the add or the run, empty when both
    // went through; the reply to the removal is not looked at.
    QString runOnce() {
        const QString name = QStringLiteral("quillmeade_temp_security");
        // The flag false must be the one handed to hotspotFirewallRules in the test, otherwise the
        // test would check one rule set and install another.
        const QString source = qm::buildVpnBlockingScript(false, QStringLiteral("1.1.1.1,9.9.9.9"));
        QString trap = fxTrapOf(router.execute({QStringLiteral("/system/script/add"), QStringLiteral("=name=") + name,
                                                QStringLiteral("=source=") + source}));
        if (trap.isEmpty())
            trap = fxTrapOf(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name}));
        router.execute({QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + name});
        return trap;
    }

    // One total over the three firewall tables, taken before and after a second run to see that no
    // row was added or lost overall.
    int ruleRows() const {
        return static_cast<int>(router.items(QStringLiteral("/ip/firewall/filter")).size() +
                                router.items(QStringLiteral("/ip/firewall/nat")).size() +
                                router.items(QStringLiteral("/ip/firewall/mangle")).size());
    }

    SimRouter router;
};

// Two runs on the same router. The first must leave one row per rule with the surrounding settings
// in place; the second must find all of it there and add nothing. This is the property that lets
// the script be sent again at any time.
TEST_F(TemporaryFirewallScript, AddsEveryRuleOnceAndTheSecondRunAddsNothing) {
    ASSERT_EQ(runOnce(), QString());
    // The expected rules come from the same list the library publishes, so a rule added there is
    // checked here without a change to the test. A count of exactly 1 catches both a rule that was
    // skipped and one that was added twice.
    for (const qm::HotspotFirewallRule& rule : qm::hotspotFirewallRules(false)) {
        EXPECT_EQ(fxCount(router, QStringLiteral("/ip/firewall/") + rule.table, QStringLiteral("comment"),
                          qm::hotspotRuleComment(rule.name)),
                  1)
            << rule.name.toStdString();
    }
    // The API and management rule opens only off the uplink.
    const auto api = router.findItem(QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"),
                                     qm::hotspotRuleComment(QStringLiteral("Allow Hotspot & API")));
    // findItem returns an optional, so this has to stop the test before the two dereferences
    // below.
    ASSERT_TRUE(api);
    EXPECT_EQ(api->value(QStringLiteral("in-interface-list")), QStringLiteral("!QM_WAN"));
    EXPECT_EQ(api->value(QStringLiteral("dst-port")), QStringLiteral("80,443,8728,8291"));
    // The hoisted rules sit at the top, the older shape is swept, the shop's rule stays.
    const auto filter = router.items(QStringLiteral("/ip/firewall/filter"));
    // Position matters because RouterOS takes filter rules from the top and the first terminating
    // match decides. The script's rules are added to a table that already holds the shop's rule,
    // so they reach places 0 and 1 only by being moved or placed there.
    EXPECT_EQ(filter.at(0).value(QStringLiteral("comment")),
              qm::hotspotRuleComment(QStringLiteral("Allow Hotspot & API")));
    EXPECT_EQ(filter.at(1).value(QStringLiteral("comment")),
              qm::hotspotRuleComment(QStringLiteral("Allow Established/Related")));
    EXPECT_EQ(
        fxCount(router, QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"), QStringLiteral("Allow ICMP")),
        0);
    EXPECT_EQ(
        fxCount(router, QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"), QStringLiteral("shop rule")),
        1);
    // The interface lists: the hotspot's interface, and the default route's uplink.
    EXPECT_EQ(fxCount(router, QStringLiteral("/interface/list/member"), QStringLiteral("interface"),
                      QStringLiteral("vlan_hotspot")),
              1);
    // Finds the row by list name and then checks its interface, which shows that the part after
    // the percent sign was split off the route's gateway.
    const auto wan =
        router.findItem(QStringLiteral("/interface/list/member"), QStringLiteral("list"), QStringLiteral("QM_WAN"));
    ASSERT_TRUE(wan);
    EXPECT_EQ(wan->value(QStringLiteral("interface")), QStringLiteral("ether1"));
    EXPECT_EQ(router.values(QStringLiteral("/ip/dns")).value(QStringLiteral("allow-remote-requests")),
              QStringLiteral("true"));
    EXPECT_EQ(router.values(QStringLiteral("/ip/dns")).value(QStringLiteral("servers")),
              QStringLiteral("1.1.1.1,9.9.9.9"));
    // The subscribers are pointed at the router itself for DNS, which works only together with
    // allow-remote-requests set to true and the two upstream servers checked above.
    EXPECT_EQ(router.items(QStringLiteral("/ip/dhcp-server/network")).first().value(QStringLiteral("dns-server")),
              QStringLiteral("10.10.10.254"));
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());

    // Taken after the first run, so the later comparison is against the finished set and not the
    // bare fixture.
    const int rows = ruleRows();
    const int members = static_cast<int>(router.items(QStringLiteral("/interface/list/member")).size());
    ASSERT_EQ(runOnce(), QString());
    EXPECT_EQ(ruleRows(), rows);
    EXPECT_EQ(router.items(QStringLiteral("/interface/list/member")).size(), members);
    // Equal row counts alone would also fit a run that removed the rules and added them back. The
    // script's own closing line, "0 added, 0 failed", rules that out.
    const auto last = router.items(QStringLiteral("/log")).last().value(QStringLiteral("message"));
    EXPECT_TRUE(last.startsWith(QLatin1String("Quillmeade: security rules applied - 0 added, 0 failed, 1 hotspot")))
        << last.toStdString();
}

// ------------------------------------------------ run guard

class RunGuard : public ::testing::Test {
protected:
    // The script under test is the run guard followed by one log line. Whatever the guard does,
    // "body ran" shows up in the log exactly when it let the run through, so counting that line
    // counts the passes.
    void SetUp() override {
        router.defineMenu(QStringLiteral("/system/script"));
        router.defineMenu(QStringLiteral("/system/script/job"), fxRuleTable());
        // The guard measures waiting time by uptime, which moves only when a test sets it. That
        // makes the 30-minute limit testable to the second without any real waiting.
        setUptime(QStringLiteral("1d00:00:00"));
        const QString source =
            qm::scriptRunGuard(QStringLiteral("Guarded"), QStringLiteral("guarded"), QStringLiteral("Tg")) +
            QStringLiteral(":log info \"body ran\"\n");
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), QStringLiteral("guarded")}, {QStringLiteral("source"), source}});
    }
    // Replaces the uptime the script will read next. Nothing advances it in between, so two runs
    // without a call to this happen at the same moment.
    void setUptime(const QString& uptime) {
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("uptime"), uptime}});
    }
    // An earlier start of the script that is still going.
    QString earlierRun(const QString& script = QStringLiteral("guarded")) {
        return router.addItem(QStringLiteral("/system/script/job"), {{QStringLiteral("script"), script}});
    }
    // Goes through the API's run command rather than a bare interpreter. A skipped run comes back
    // as a trap whose text is the guard's message, and a run that reached its end comes back
    // empty.
    QString run() {
        return fxTrapOf(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=guarded")}));
    }
    // Reads the router's own log table, which collects over all runs of a test; the expected
    // numbers therefore add up from one run to the next.
    int bodyRuns() const {
        return fxCount(router, QStringLiteral("/log"), QStringLiteral("message"), QStringLiteral("body ran"));
    }

    SimRouter router;
};

// The first two runs follow each other directly, so the second would be held back if the first
// left its job behind. The third has a foreign job in the table and must still pass: the guard
// compares script names and does not just look for any job.
TEST_F(RunGuard, ARunAloneGoesThrough) {
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(bodyRuns(), 2);
    // Another script's job does not hold it back.
    earlierRun(QStringLiteral("other"));
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(bodyRuns(), 3);
}

// Follows one stuck job over three attempts. The first, at 1d00:00:00, meets it and is skipped.
// The second comes 1799 seconds later and is skipped too. The third, at 1800 seconds, removes the
// stuck job and runs the body. The time counts from the first meeting, since the test gives the
// job itself no start time.
TEST_F(RunGuard, ARunWhileAnotherIsGoingIsSkippedUntilThatOneIsStale) {
    const QString stuck = earlierRun();
    const QString skipped = QStringLiteral("=message=Guarded: previous run still going - this one skipped");
    EXPECT_TRUE(run().startsWith(skipped));
    // One second short of the limit, so a comparison that is off by one, or that rounds to
    // minutes, would show here.
    setUptime(QStringLiteral("1d00:29:59"));
    EXPECT_TRUE(run().startsWith(skipped));
    EXPECT_EQ(bodyRuns(), 0);
    // A skipped run must leave the other job alone; removing it early would stop work that may
    // still be going properly.
    EXPECT_TRUE(router.item(QStringLiteral("/system/script/job"), stuck).has_value());
    // 30 minutes of uptime after this run first met it, the stuck run is removed and this one goes on.
    setUptime(QStringLiteral("1d00:30:00"));
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(bodyRuns(), 1);
    EXPECT_FALSE(router.item(QStringLiteral("/system/script/job"), stuck).has_value());
    EXPECT_EQ(fxCount(router, QStringLiteral("/log"), QStringLiteral("message"),
                      QStringLiteral("Guarded: a run going for over 30 minutes was stopped - this one runs instead")),
              1);
    // The stuck job is gone, and the run that replaced it has left no job of its own either. The
    // next start finds the way clear.
    EXPECT_TRUE(router.items(QStringLiteral("/system/script/job")).isEmpty());
}

// The guard keeps the time of the first meeting between runs, so it has to forget it once the
// contention is over. The uncontended run in the middle gives it the chance to do so.
TEST_F(RunGuard, ANewContentionIsTimedAfresh) {
    // A stuck run that ended by itself, then much later a new one: the clock of the first does not carry over.
    const QString first = earlierRun();
    EXPECT_FALSE(run().isEmpty());
    router.removeItem(QStringLiteral("/system/script/job"), first);
    EXPECT_EQ(run(), QString());
    // Two days after the first contention. If that first time were still in force, the new job
    // would look far older than 30 minutes and be stopped at once; a skip here shows that its
    // waiting time starts from zero.
    setUptime(QStringLiteral("3d00:00:00"));
    earlierRun();
    EXPECT_FALSE(run().isEmpty());
    // The one pass is the run in the middle. Both contended runs stopped before the body.
    EXPECT_EQ(bodyRuns(), 1);
}

// ------------------------------------------------ lease script

class LeaseScript : public ::testing::Test {
protected:
    // The three sessions are chosen to tell the matching rules apart: v1 and v2 share a phone but
    // not an address, while v3 shares v1's address but belongs to another device. A script that
    // matched by address alone would get v3 wrong.
    void SetUp() override {
        router.defineMenu(QStringLiteral("/ip/hotspot/active"), fxRuleTable());
        router.defineMenu(QStringLiteral("/ip/dhcp-server"));
        addSession(QStringLiteral("v1"), kPhone, QStringLiteral("10.10.10.20"));
        addSession(QStringLiteral("v2"), kPhone, QStringLiteral("10.10.10.21"));
        addSession(QStringLiteral("v3"), QStringLiteral("AA:BB:CC:00:00:09"), QStringLiteral("10.10.10.20"));
    }
    void addSession(const QString& user, const QString& mac, const QString& address) {
        router.addItem(QStringLiteral("/ip/hotspot/active"), {{QStringLiteral("user"), user},
                                                              {QStringLiteral("mac-address"), mac},
                                                              {QStringLiteral("address"), address}});
    }
    // Returns the names in table order, so the expected lists have to be written in the order the
    // sessions were added.
    QStringList users() const {
        QStringList out;
        for (const SimItem& s : router.items(QStringLiteral("/ip/hotspot/active")))
            out << s.value(QStringLiteral("user"));
        return out;
    }
    // RouterOS hands a lease script its facts as variables, not arguments, so they are set up here
    // under the names the script reads. A leaseBound of "1" means that a lease was given and "0"
    // that one ended. Each call uses a new interpreter on the same router, so what an earlier run
    // changed in the tables is still there.
    RosRunResult runLease(const QString& source, const QString& bound, const QString& mac, const QString& ip) {
        qm::sim::RosRunOptions options;
        options.variables = {{QStringLiteral("leaseBound"), bound},
                             {QStringLiteral("leaseActMAC"), mac},
                             {QStringLiteral("leaseActIP"), ip},
                             {QStringLiteral("leaseServerName"), QStringLiteral("dhcp_code")}};
        RosScriptInterpreter interp(router);
        return interp.run(source, options);
    }

    const QString kPhone = QStringLiteral("AA:BB:CC:00:00:01");
    SimRouter router;
};

TEST_F(LeaseScript, ANewAddressEndsThePhonesOtherSessionsOnly) {
    struct Case {
        const char* name;
        const char* bound;
        const char* ip;
        QStringList left;
    };
    const Case cases[] = {
        {"bound to .21: the .20 session of that phone ends", "1", "10.10.10.21", {"v2", "v3"}},
        {"a lease that ends changes nothing", "0", "10.10.10.21", {"v1", "v2", "v3"}},
        {"no address given changes nothing", "1", "", {"v1", "v2", "v3"}},
    };
    for (const Case& c : cases) {
        SetUp();
        // The cases share one fixture and the first of them removes a session. Clearing the menu
        // and adding the three again gives each case the same start, with no session in the table
        // twice.
        router.clearMenu(QStringLiteral("/ip/hotspot/active"));
        addSession(QStringLiteral("v1"), kPhone, QStringLiteral("10.10.10.20"));
        addSession(QStringLiteral("v2"), kPhone, QStringLiteral("10.10.10.21"));
        addSession(QStringLiteral("v3"), QStringLiteral("AA:BB:CC:00:00:09"), QStringLiteral("10.10.10.20"));
        // The source is run directly here; the test after this one covers the form that has been
        // through quoting.
        const RosRunResult r =
            runLease(qm::leaseScriptSource(), QString::fromUtf8(c.bound), kPhone, QString::fromUtf8(c.ip));
        EXPECT_TRUE(r.ok()) << c.name << ": " << fxDescribe(r);
        EXPECT_EQ(users(), c.left) << c.name;
    }
}

TEST_F(LeaseScript, TheQuotedFormStoresTheSameScript) {
    // As the set-up script writes it onto a DHCP server.
    RosScriptInterpreter interp(router);
    // The script sits inside a quoted argument of another script, so each quote, dollar and
    // backslash in it must be escaped once more. Running this statement undoes one level, and what
    // is stored must then be a script that works by itself.
    const RosRunResult write =
        interp.run(QStringLiteral("/ip dhcp-server add name=dhcp_code interface=vlan_hotspot lease-script=\"") +
                   qm::leaseScriptQuoted() + QStringLiteral("\"\n"));
    ASSERT_TRUE(write.ok()) << fxDescribe(write);
    const QString stored =
        router.findItem(QStringLiteral("/ip/dhcp-server"), QStringLiteral("name"), QStringLiteral("dhcp_code"))
            ->value(QStringLiteral("lease-script"));
    // Carriage returns do not survive into the stored text, so they are taken out of the expected
    // text as well. The copy into a QString is needed because remove() changes the string it is
    // called on.
    EXPECT_EQ(stored, QString(qm::leaseScriptSource()).remove(QLatin1Char('\r')));
    // The judge is what tells a server with the present script from one with another text. A
    // stored copy it did not recognise as current would look out of date although it had just been
    // written.
    EXPECT_EQ(qm::judgeLeaseScript(stored), qm::LeaseScriptState::current);
    // Runs the stored text and not the library's, this time bound to .20. That turns the outcome
    // round: v2 at .21 ends and v1 stays. v3 stays as well, although it holds the address the
    // phone was just given.
    const RosRunResult r = runLease(stored, QStringLiteral("1"), kPhone, QStringLiteral("10.10.10.20"));
    EXPECT_TRUE(r.ok()) << fxDescribe(r);
    EXPECT_EQ(users(), (QStringList{QStringLiteral("v1"), QStringLiteral("v3")}));
}

// ------------------------------------------------ auto-delete

class AutoDeleteRun : public ::testing::Test {
protected:
    // Sets the clock to noon on 15 December 2026, the moment the ages in the tests are counted
    // from. A stamp of 20261215100000 is therefore two hours old unless a test moves the clock.
    void SetUp() override {
        MenuSpec users;
        users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
        router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
        router.defineMenu(QStringLiteral("/system/script/job"), fxRuleTable());
        setClock(QStringLiteral("2026-12-15"), QStringLiteral("12:00:00"));
    }
    // Date and time are plain text, so a test can also give the older date form or a clock that
    // was not set.
    void setClock(const QString& date, const QString& time) {
        router.setValues(QStringLiteral("/system/clock"),
                         {{QStringLiteral("date"), date}, {QStringLiteral("time"), time}});
    }
    // Builds the email that marks a voucher: "1765000000000" becomes batch_1765000000000@ plus the
    // marker domain. A batch text with a suffix such as "-e20261214000000" puts an expiry time
    // into the same address.
    static QString marker(const QString& batch) {
        return QStringLiteral("batch_") + batch + QLatin1Char('@') + QLatin1String(qm::kVoucherMarkerDomain);
    }
    // An empty email or comment is left out of the row instead of being stored as empty text, so
    // the script meets a user that does not have the field.
    void user(const QString& name, bool disabled, const QString& email, const QString& comment) {
        SimItem u{{QStringLiteral("name"), name},
                  {QStringLiteral("disabled"), disabled ? QStringLiteral("true") : QStringLiteral("false")}};
        if (!email.isEmpty()) u.insert(QStringLiteral("email"), email);
        if (!comment.isEmpty()) u.insert(QStringLiteral("comment"), comment);
        router.addItem(QStringLiteral("/ip/hotspot/user"), u);
    }
    std::optional<SimItem> find(const QString& name) const {
        return router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), name);
    }
    // The interpreter is new on each call, while the router and its users carry over.
    RosRunResult run(const QString& source) {
        RosScriptInterpreter interp(router);
        qm::sim::RosRunOptions options;
        options.scriptName = QLatin1String(qm::kAutoDeleteScriptName);
        return interp.run(source, options);
    }

    SimRouter router;
};

// Each user differs in one respect from a voucher that is due. To be removed, a user must be
// disabled, carry the batch marker and hold a readable stamp more than 90 minutes old, which at
// 12:00 means before 10:30. Disabled vouchers without a readable stamp get one instead and wait
// for a later run.
TEST_F(AutoDeleteRun, RemovesOnlyExpiredVouchersCarryingTheBatchMarker) {
    const QString old = QStringLiteral("-xd:20261215100000");   // 2 hours ago: past the 90 minutes
    const QString fresh = QStringLiteral("-xd:20261215113000"); // 30 minutes ago
    user(QStringLiteral("expired"), true, marker(QStringLiteral("1765000000000")), QStringLiteral("pdf ") + old);
    // The suffix behind the batch number must not stop the marker from being recognised.
    user(QStringLiteral("expired-exp"), true, marker(QStringLiteral("1765000000000-e20261214000000")), old);
    user(QStringLiteral("recent"), true, marker(QStringLiteral("1765000000000")), QStringLiteral("pdf ") + fresh);
    user(QStringLiteral("unstamped"), true, marker(QStringLiteral("1765000000000")), QStringLiteral("pdf"));
    // "-xd:2026x" has the tag but not the digits. It must neither count as an old stamp, which
    // would delete the voucher at once, nor stay as it is, which would keep the voucher for good;
    // it is replaced by a proper one.
    user(QStringLiteral("bad-stamp"), true, marker(QStringLiteral("1765000000000")), QStringLiteral("pdf -xd:2026x"));
    // Text in another script stands before the broken stamp and more text after it. Both must come
    // through unchanged, so the replacement has to cut out exactly the stamp and put the rest back
    // together.
    user(QStringLiteral("myanmar"), true, marker(QStringLiteral("1765000000000")),
         QString::fromUtf8("ဈေးဆိုင် -xd:2026x tail"));
    user(QStringLiteral("in-use"), false, marker(QStringLiteral("1765000000000")), old);
    // These three carry an old stamp and are disabled, so the email alone protects them: none at
    // all, an ordinary one, and one that begins like a batch but ends in another domain. The user
    // above them is a marked voucher that is still enabled.
    user(QStringLiteral("hand-made"), true, QString(), old);
    user(QStringLiteral("shop-disabled"), true, QStringLiteral("owner@example.com"), old);
    user(QStringLiteral("look-alike"), true, QStringLiteral("batch_1@example.com"), old);

    const RosRunResult r = run(qm::autoDeleteForcedScriptSource());
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    for (const char* gone : {"expired", "expired-exp"}) EXPECT_FALSE(find(QString::fromUtf8(gone))) << gone;
    for (const char* kept :
         {"recent", "unstamped", "bad-stamp", "myanmar", "in-use", "hand-made", "shop-disabled", "look-alike"})
        EXPECT_TRUE(find(QString::fromUtf8(kept))) << kept;
    // The first run that sees a voucher disabled stamps it with the router's time.
    EXPECT_EQ(find(QStringLiteral("unstamped"))->value(QStringLiteral("comment")),
              QStringLiteral("pdf -xd:20261215120000"));
    // The broken tag is replaced in its place and not followed by a second one, so the comment
    // holds a single stamp.
    EXPECT_EQ(find(QStringLiteral("bad-stamp"))->value(QStringLiteral("comment")),
              QStringLiteral("pdf -xd:20261215120000"));
    // A good stamp is left as it was. Writing the present time over it on each run would push the
    // removal back without end.
    EXPECT_EQ(find(QStringLiteral("recent"))->value(QStringLiteral("comment")), QStringLiteral("pdf ") + fresh);
    EXPECT_EQ(find(QStringLiteral("myanmar"))->value(QStringLiteral("comment")),
              QString::fromUtf8("ဈေးဆိုင် -xd:20261215120000 tail"));
    // Accounts that are not vouchers are never stamped either.
    for (const char* other : {"hand-made", "shop-disabled", "look-alike", "in-use"})
        EXPECT_EQ(find(QString::fromUtf8(other))->value(QStringLiteral("comment")), old) << other;
    ASSERT_FALSE(r.log.isEmpty());
    // The totals follow from the list: unstamped, bad-stamp and myanmar are stamped, expired and
    // expired-exp are removed. The four kept are those three and recent. Users that are not
    // disabled vouchers are in none of the counts.
    EXPECT_EQ(r.log.last().message, QStringLiteral("Quillmeade auto-delete: 3 stamped, 2 removed, 4 kept"));
}

// Each case uses two users: v has a stamp from 10:00 and shows whether the run removes, and w has
// no comment and shows whether it stamps. At 11:25 the stamp is 85 minutes old, past the one hour
// asked for but under the 90-minute floor, so v stays; at 11:31 it is 91 minutes old and v goes.
TEST_F(AutoDeleteRun, KeepModeAndTheOlderDateFormAndAClockNotSet) {
    struct Case {
        const char* name;
        const char* date;
        const char* time;
        std::int64_t keepSeconds;
        bool removed;
        bool stamped;
    };
    // The last three cases are about reading the clock. "dec/15/2026" must give the same number as
    // 2026-12-15. With "dec/5/2026" the day needs a leading zero: 20261205 lies before the stamp
    // and keeps v, whereas a number one digit short would not compare properly. A clock in 1970
    // must stop both the stamping and the removing.
    const Case cases[] = {
        {"keep 3 hours: a stamp 2 hours old stays", "2026-12-15", "12:00:00", 3 * 3600, false, true},
        {"keep 1 hour: the 90-minute floor still holds it", "2026-12-15", "11:25:00", 3600, false, true},
        {"keep 1 hour: past the floor it goes", "2026-12-15", "11:31:00", 3600, true, true},
        {"older date form", "dec/15/2026", "12:00:00", 5400, true, true},
        {"older date form, one-digit day", "dec/5/2026", "12:00:00", 5400, false, true},
        {"clock before 2026: nothing stamped or removed", "jan/01/1970", "00:10:00", 5400, false, false},
    };
    for (const Case& c : cases) {
        // The case before may have removed v and will have left w behind, and a second user of the
        // same name would be refused.
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        user(QStringLiteral("v"), true, marker(QStringLiteral("1")), QStringLiteral("-xd:20261215100000"));
        user(QStringLiteral("w"), true, marker(QStringLiteral("1")), QString());
        setClock(QString::fromUtf8(c.date), QString::fromUtf8(c.time));
        const qm::AutoDeleteInterval interval(c.keepSeconds);
        const RosRunResult r = run(qm::autoDeleteScriptSource(qm::AutoDeleteMode::keep, interval));
        ASSERT_TRUE(r.ok()) << c.name << ": " << fxDescribe(r);
        EXPECT_EQ(!find(QStringLiteral("v")).has_value(), c.removed) << c.name << ": " << fxDescribe(r);
        // w survives in all the cases, since a voucher stamped in this run is not old enough to go
        // in it; the dereference relies on that. Its comment was empty, so a new stamp stands at
        // the very start.
        EXPECT_EQ(find(QStringLiteral("w"))->value(QStringLiteral("comment")).startsWith(QLatin1String("-xd:")),
                  c.stamped)
            << c.name;
    }
}

// The look-up's rewrite of a voucher, run as the router runs it: written only over the comment and e-mail it
// was computed from, quoted values (a code, a comment with quotes, "$" and a backslash) stored as they are; a
// voucher changed meanwhile, or gone, ends the run in an error and nothing is written.
TEST_F(AutoDeleteRun, TheVoucherRewriteWritesOnlyOverWhatItWasComputedFrom) {
    // The code holds the three characters that matter inside a RouterOS string: a quote, a dollar
    // sign and a backslash. The script has to find the user by this name, so a mistake in quoting
    // shows as a voucher not found, even in the unchanged case.
    const QString code = QStringLiteral("a\"b$c\\d");
    const QString read = QStringLiteral("-at:2026-12-13 10:00:00 -et:2026-12-14 10:00:00 \"$x\"");
    const QString email = marker(QStringLiteral("1765000000000"));
    // The three things that can have become of the voucher between the look-up and the write:
    // nothing, a new comment, or removal.
    enum class Then { unchanged, changed, gone };
    for (const Then then : {Then::unchanged, Then::changed, Then::gone}) {
        SCOPED_TRACE(int(then));
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            router.removeItem(QStringLiteral("/ip/hotspot/user"), row.value(QStringLiteral(".id")));
        user(code, true, email, read);
        // A second user with the same email and comment. A script that searched by those alone,
        // and not by the code, would write this one too.
        user(QStringLiteral("other"), true, email, read);
        const QString id = find(code)->value(QStringLiteral(".id"));
        // Puts a new time in front of the old comment, so the old text is still contained in the
        // new. A check that only looked for it inside the comment would wrongly pass; the script
        // has to compare the whole.
        if (then == Then::changed)
            router.updateItem(QStringLiteral("/ip/hotspot/user"), id,
                              {{QStringLiteral("comment"), QStringLiteral("-at:2026-12-14 09:00:00 ") + read}});
        if (then == Then::gone) router.removeItem(QStringLiteral("/ip/hotspot/user"), id);
        // Taken after the change or removal, so it is the state the script meets. For a voucher
        // that is gone it is an empty item, and the comparison below then also shows that the
        // script did not create the user again.
        const SimItem before = find(code).value_or(SimItem{});
        // The first three values are what the look-up read and the script must find again; the
        // rest is what it writes. The new comment carries a variable and a command in square
        // brackets, both of which RouterOS would evaluate inside a string if they were not
        // escaped. They have to be stored as plain text.
        qm::VoucherRewriteWrite write{code,
                                      read,
                                      email,
                                      QStringLiteral("-et:2026-12-15 10:00:00 \"$y\" [/system reset]"),
                                      marker(QStringLiteral("1765000000000-e20261215100000")),
                                      1048576,
                                      QStringLiteral("1d2h")};

        RosScriptInterpreter interp(router);
        const RosRunResult r = interp.run(qm::voucherRewriteScript(write));

        EXPECT_EQ(find(QStringLiteral("other"))->value(QStringLiteral("comment")), read) << "no other user is written";
        // A rewrite that does not apply must end in an error and not in silence, because the
        // caller has no other sign that its values were not written.
        if (then != Then::unchanged) {
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(find(code).value_or(SimItem{}), before) << "nothing written";
            continue;
        }
        ASSERT_TRUE(r.ok()) << fxDescribe(r);
        const SimItem after = *find(code);
        EXPECT_EQ(after.value(QStringLiteral("comment")), write.comment);
        EXPECT_EQ(after.value(QStringLiteral("email")), *write.email);
        EXPECT_EQ(after.value(QStringLiteral("limit-bytes-total")), QStringLiteral("1048576"));
        EXPECT_EQ(after.value(QStringLiteral("limit-uptime")), QStringLiteral("1d2h"));
        // The voucher went in disabled, so this shows that the rewrite also enables it.
        // simValuesEqual takes the place of a text comparison for this flag.
        EXPECT_TRUE(qm::sim::simValuesEqual(after.value(QStringLiteral("disabled")), QStringLiteral("false")));
    }
}

// The voucher expiry fires while the shop turns a voucher into a hand-made account (gives it a password)
// after the expiry listed the users: read again before its removal, that account stays; the others go.
TEST_F(AutoDeleteRun, TheVoucherExpiryLeavesAUserGivenAPasswordSinceItsListing) {
    user(QStringLiteral("V1"), false, marker(QStringLiteral("1765000000000")), QStringLiteral("printed"));
    user(QStringLiteral("V2"), false, marker(QStringLiteral("1765000000000")), QStringLiteral("printed"));
    // The id is looked up before the run because the change made from inside it addresses the user
    // by id, as the API does.
    const QString kept = find(QStringLiteral("V2"))->value(QStringLiteral(".id"));
    bool edited = false;
    qm::sim::RosRunOptions options;
    options.scriptName = QLatin1String(qm::kVoucherExpiryName);
    // The hook runs in the middle of the script, after it has listed a menu, which places the
    // shop's change exactly between the listing and the removals. The flag lets it act once; a
    // later listing of the same menu goes by untouched.
    options.afterList = [&](const QString& path) {
        if (edited || path != QLatin1String("/ip/hotspot/user")) return;
        edited = true;
        router.execute({QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=") + kept,
                        QStringLiteral("=password=counter1")});
    };
    RosScriptInterpreter interp(router);
    const RosRunResult r = interp.run(qm::voucherExpiryScriptSource(), options);
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    // Proves that the change really fell into the run. Without it, a script that no longer lists
    // this menu would be tested against a situation that did not arise.
    ASSERT_TRUE(edited);
    EXPECT_FALSE(find(QStringLiteral("V1"))) << "a voucher goes";
    ASSERT_TRUE(find(QStringLiteral("V2"))) << "the account made meanwhile stays";
    EXPECT_EQ(find(QStringLiteral("V2"))->value(QStringLiteral("password")), QStringLiteral("counter1"));
    ASSERT_FALSE(r.log.isEmpty());
    // The total counts removals that took place, not users listed: two were listed and one was
    // removed.
    EXPECT_EQ(r.log.last().message,
              QStringLiteral("Quillmeade: voucher expiry fired - 1 voucher(s) removed, 0 session(s) ended"));
}

// The script judges from a listing that can be out of date by the time it writes. In four cases
// the shop renews the voucher just after that listing, and the script must notice and leave it
// alone. The last two cases are not touched and show that removing and stamping still work.
TEST_F(AutoDeleteRun, AVoucherTheShopRenewsWhileTheRunGoesIsNeitherRemovedNorRestamped) {
    // "-xd:20261215100000" is past the 90 minutes at 12:00.
    struct Case {
        const char* name;
        const char* comment;
        const char* email;       // batch marker
        const char* commentThen; // written by the shop, with the voucher enabled again
        const char* emailThen;   // nullptr: unchanged
        bool removed;
        const char* commentAfter; // nullptr: as the shop wrote it
    };
    // The fourth case is the hardest to notice: its comment stays the same, old stamp included,
    // and the renewal shows only in the enabled flag and the email's new expiry. A script that
    // read just the comment again would delete it.
    const Case cases[] = {
        {"renewed-due", "pdf -xd:20261215100000", "1765000000000", "pdf -et:2026-12-16 12:00:00", nullptr, false,
         nullptr},
        {"renewed-unstamped", "pdf", "1765000000000", "pdf -et:2026-12-16 12:00:00", nullptr, false, nullptr},
        {"renewed-bad-stamp", "pdf -xd:2026x", "1765000000000", "pdf -et:2026-12-16 12:00:00", nullptr, false, nullptr},
        {"mail-renewed-due", "-xd:20261215100000", "1765000000000-e20261215000000", "-xd:20261215100000",
         "1765000000000-e20261216000000", false, nullptr},
        {"due", "pdf -xd:20261215100000", "1765000000000", nullptr, nullptr, true, nullptr},
        {"unstamped", "pdf", "1765000000000", nullptr, nullptr, false, "pdf -xd:20261215120000"},
    };
    QMap<QString, QString> ids;
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        user(name, true, marker(QString::fromUtf8(c.email)), QString::fromUtf8(c.comment));
        ids[name] = find(name)->value(QStringLiteral(".id"));
    }
    // The hook can be called for more than one listing, and the shop's changes belong after the
    // first listing of the users.
    bool landed = false;
    qm::sim::RosRunOptions options;
    options.scriptName = QLatin1String(qm::kAutoDeleteScriptName);
    options.afterList = [&](const QString& path) {
        if (landed || path != QLatin1String("/ip/hotspot/user")) return;
        landed = true;
        for (const Case& c : cases) {
            // A case without a new comment stands for a voucher the shop did not touch.
            if (!c.commentThen) continue;
            QStringList words{
                QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=") + ids[QString::fromUtf8(c.name)],
                QStringLiteral("=comment=") + QString::fromUtf8(c.commentThen), QStringLiteral("=disabled=no")};
            if (c.emailThen) words << QStringLiteral("=email=") + marker(QString::fromUtf8(c.emailThen));
            router.execute(words);
        }
    };
    RosScriptInterpreter interp(router);
    const RosRunResult r = interp.run(qm::autoDeleteForcedScriptSource(), options);
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    ASSERT_TRUE(landed);
    for (const Case& c : cases) {
        // A removed voucher leaves nothing more to compare, so the loop goes on to the next case.
        // That also covers "due", which has no expected comment in either column; its null
        // pointers are not turned into a string.
        const auto row = find(QString::fromUtf8(c.name));
        EXPECT_EQ(!row.has_value(), c.removed) << c.name << "\n" << fxDescribe(r);
        if (!row) continue;
        const char* want = c.commentAfter ? c.commentAfter : c.commentThen;
        EXPECT_EQ(row->value(QStringLiteral("comment")), QString::fromUtf8(want)) << c.name;
    }
    ASSERT_FALSE(r.log.isEmpty());
    // One stamped is "unstamped" and one removed is "due". The five kept are all the others left
    // in the table: the four renewed vouchers and the one just stamped.
    EXPECT_EQ(r.log.last().message, QStringLiteral("Quillmeade auto-delete: 1 stamped, 1 removed, 5 kept"));
}

// ------------------------------------------------ port limit

class PortLimitRun : public ::testing::Test {
protected:
    // The shop's rule goes in first, so the port rules added later stand below it. Whether they
    // end up above it is then the work of the script.
    void SetUp() override {
        router.defineMenu(QStringLiteral("/ip/firewall/filter"), fxRuleTable());
        router.defineMenu(QStringLiteral("/ip/firewall/mangle"), fxRuleTable());
        router.defineMenu(QStringLiteral("/system/script/job"), fxRuleTable());
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-15")},
                                                           {QStringLiteral("time"), QStringLiteral("12:00:00")}});
        router.addItem(QStringLiteral("/ip/firewall/filter"),
                       {{QStringLiteral("chain"), QStringLiteral("forward")},
                        {QStringLiteral("comment"), QStringLiteral("shop rule")}});
    }
    // Sets up a port the way the program leaves it: a drop rule whose comment carries the state, a
    // twin rule, and one counter for each direction. An enabled drop rule is what blocks the port,
    // so blocked maps to disabled=false. The result is the id of the rule with the state, which is
    // what the tests read back.
    QString limitedPort(const QString& port, const QString& stateComment, bool blocked, qint64 downBytes,
                        qint64 upBytes) {
        const QString rule =
            router.addItem(QStringLiteral("/ip/firewall/filter"),
                           {{QStringLiteral("chain"), QStringLiteral("forward")},
                            {QStringLiteral("action"), QStringLiteral("drop")},
                            {QStringLiteral("disabled"), blocked ? QStringLiteral("false") : QStringLiteral("true")},
                            {QStringLiteral("comment"), stateComment}});
        router.addItem(QStringLiteral("/ip/firewall/filter"),
                       {{QStringLiteral("chain"), QStringLiteral("forward")},
                        {QStringLiteral("disabled"), blocked ? QStringLiteral("false") : QStringLiteral("true")},
                        {QStringLiteral("comment"), qm::portLimitTwinComment(port)}});
        counter(port, qm::PortLimitDirection::down, downBytes);
        counter(port, qm::PortLimitDirection::up, upBytes);
        return rule;
    }
    // Sets the counter to a value and does not add to it. A row that exists is updated in place,
    // so a test can call this again between two runs to stand for traffic since the last one.
    void counter(const QString& port, qm::PortLimitDirection d, qint64 bytes) {
        const QString comment = qm::portLimitCounterComment(port, d);
        if (const auto row =
                router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"), comment)) {
            router.updateItem(QStringLiteral("/ip/firewall/mangle"), row->value(QStringLiteral(".id")),
                              {{QStringLiteral("bytes"), QString::number(bytes)}});
            return;
        }
        router.addItem(QStringLiteral("/ip/firewall/mangle"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                               {QStringLiteral("bytes"), QString::number(bytes)},
                                                               {QStringLiteral("comment"), comment}});
    }
    // Expects the counter to exist and dereferences the find directly; use it for ports made by
    // limitedPort.
    qint64 counted(const QString& port, qm::PortLimitDirection d) const {
        return router
            .findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                      qm::portLimitCounterComment(port, d))
            ->value(QStringLiteral("bytes"))
            .toLongLong();
    }
    // Returns a copy as of now. Tests call it again after each run, since an item held from before
    // would still show the old comment.
    SimItem rule(const QString& id) const { return *router.item(QStringLiteral("/ip/firewall/filter"), id); }
    RosRunResult run() {
        RosScriptInterpreter interp(router);
        qm::sim::RosRunOptions options;
        options.scriptName = QLatin1String(qm::kPortLimitScriptName);
        return interp.run(qm::portLimitScriptSource(), options);
    }

    SimRouter router;
};

// The first run books 100 + 300 + 50 = 450 of 1000 bytes and leaves the port open. The second
// finds 600 more, reaches 1050 and blocks. The rule's comment is the only place where the sum is
// kept between the runs.
TEST_F(PortLimitRun, BooksCountedBytesAndBlocksWhenTheDataIsUsedUp) {
    qm::PortLimitStamp stamp;
    stamp.limBytes = 1000;
    stamp.usedBytes = 100;
    const QString id = limitedPort(QStringLiteral("ether3"), qm::portLimitStateComment(QStringLiteral("ether3"), stamp),
                                   false, 300, 50);

    RosRunResult r = run();
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    auto parsed = qm::parsePortLimitComment(rule(id).value(QStringLiteral("comment")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->stamp.usedBytes, 450);
    EXPECT_EQ(parsed->stamp.limBytes, 1000);
    // The counters go back to zero once their bytes are in the comment. Otherwise the next run
    // would book the same 350 bytes a second time.
    EXPECT_EQ(counted(QStringLiteral("ether3"), qm::PortLimitDirection::down), 0);
    EXPECT_EQ(counted(QStringLiteral("ether3"), qm::PortLimitDirection::up), 0);
    EXPECT_EQ(rule(id).value(QStringLiteral("disabled")), QStringLiteral("true"));

    // Only the downward counter is raised; the upward one is still at the zero the first run left,
    // so the second sum is 450 + 600 + 0.
    counter(QStringLiteral("ether3"), qm::PortLimitDirection::down, 600);
    r = run();
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    parsed = qm::parsePortLimitComment(rule(id).value(QStringLiteral("comment")));
    EXPECT_EQ(parsed->stamp.usedBytes, 1050);
    EXPECT_EQ(rule(id).value(QStringLiteral("disabled")), QStringLiteral("false"));
    // Both rules of the port have to change together. With just one of them enabled the port would
    // be blocked in part, while the state comment said it was blocked.
    const auto twin = router.findItem(QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"),
                                      qm::portLimitTwinComment(QStringLiteral("ether3")));
    EXPECT_EQ(twin->value(QStringLiteral("disabled")), QStringLiteral("false"));
    EXPECT_EQ(r.log.last().message, QStringLiteral("Quillmeade port limit: ether3 blocked - data used up"));
    // The blocking rules were moved above the shop's rule.
    const auto filter = router.items(QStringLiteral("/ip/firewall/filter"));
    ASSERT_EQ(filter.size(), 3);
    // Below the shop's rule the drop could come too late, if that rule let the traffic through
    // first. The two blocking rules also keep their order: the one with the state, then its twin.
    EXPECT_EQ(filter.at(0).value(QStringLiteral(".id")), id);
    EXPECT_EQ(filter.at(1).value(QStringLiteral("comment")), qm::portLimitTwinComment(QStringLiteral("ether3")));
    EXPECT_EQ(filter.at(2).value(QStringLiteral("comment")), QStringLiteral("shop rule"));
    // The comment is judged the same way the program reads it.
    EXPECT_EQ(qm::portLimitDecide(false, 0,
                                  qm::portLimitNumberOf(QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)),
                                  parsed->stamp),
              qm::PortLimitDecision::on);
}

// "-used:12x" cannot be read as a number. If the script booked the 520 waiting bytes and set the
// counters to zero, the traffic would be lost with the sum it belongs to. It leaves counters and
// comment as they are, so nothing is lost while the stamp cannot be read.
TEST_F(PortLimitRun, AnUnreadableStampLeavesTheCountersAlone) {
    const QString id =
        limitedPort(QStringLiteral("ether4"), QStringLiteral("QM port limit ether4 [qm-pl-v1] -lim:1000 -used:12x"),
                    false, 500, 20);
    const QString before = rule(id).value(QStringLiteral("comment"));
    const RosRunResult r = run();
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    EXPECT_EQ(counted(QStringLiteral("ether4"), qm::PortLimitDirection::down), 500);
    EXPECT_EQ(counted(QStringLiteral("ether4"), qm::PortLimitDirection::up), 20);
    EXPECT_EQ(rule(id).value(QStringLiteral("comment")), before);
}

// Three ports, all starting open, one for each reason to block or not: ether5 has passed its time,
// ether6 has until tomorrow, and ether7 has the same time as ether6 but is held by hand. None of
// them sets a data limit, so the 10 counted bytes cannot be what blocks a port.
TEST_F(PortLimitRun, TimeLimitAndHeldByHand) {
    qm::PortLimitStamp timed;
    timed.usedBytes = 0;
    // Times are stored as the digits of year, month, day, hour, minute and second, so comparing
    // the numbers compares the times: 20261215110000 is less than the clock's 20261215120000.
    timed.untilNum = 20261215110000; // an hour ago
    const QString expired =
        limitedPort(QStringLiteral("ether5"), qm::portLimitStateComment(QStringLiteral("ether5"), timed), false, 0, 0);
    qm::PortLimitStamp later = timed;
    later.untilNum = 20261216110000;
    const QString open =
        limitedPort(QStringLiteral("ether6"), qm::portLimitStateComment(QStringLiteral("ether6"), later), false, 10, 0);
    qm::PortLimitStamp held = later;
    held.held = true;
    const QString byHand =
        limitedPort(QStringLiteral("ether7"), qm::portLimitStateComment(QStringLiteral("ether7"), held), false, 10, 0);
    const RosRunResult r = run();
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    EXPECT_EQ(rule(expired).value(QStringLiteral("disabled")), QStringLiteral("false"));
    EXPECT_EQ(rule(open).value(QStringLiteral("disabled")), QStringLiteral("true"));
    EXPECT_EQ(qm::parsePortLimitComment(rule(open).value(QStringLiteral("comment")))->stamp.usedBytes, 10);
    // The rule went in disabled, so the run itself has enabled it because of the held mark, even
    // though the time has not run out.
    EXPECT_EQ(rule(byHand).value(QStringLiteral("disabled")), QStringLiteral("false"));
    // A port held by hand books nothing.
    EXPECT_EQ(qm::parsePortLimitComment(rule(byHand).value(QStringLiteral("comment")))->stamp.usedBytes, 0);
}

// ------------------------------------------------ main enforcement

class MainEnforcementRun : public ::testing::Test {
protected:
    // The clock counts as synchronised and the router has been up for two days, so vouchers may be
    // cut by time unless a test changes these values. Users are keyed by name; sessions, cookies
    // and hosts are not.
    void SetUp() override {
        MenuSpec users;
        users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
        router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
        for (const char* t : {"/ip/hotspot/active", "/ip/hotspot/cookie", "/ip/hotspot/host", "/system/script/job"})
            router.defineMenu(QString::fromLatin1(t), fxRuleTable());
        router.defineMenu(QStringLiteral("/system/script"));
        router.defineMenu(QStringLiteral("/file"));
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-15")},
                                                           {QStringLiteral("time"), QStringLiteral("12:00:00")}});
        router.setValues(QStringLiteral("/system/ntp/client"),
                         {{QStringLiteral("enabled"), QStringLiteral("true")},
                          {QStringLiteral("status"), QStringLiteral("synchronized")}});
        router.setValues(QStringLiteral("/system/resource"),
                         {{QStringLiteral("uptime"), QStringLiteral("2d03:00:00")}});
    }
    // The fields in more are added to and passed on, so a test can give usage counters or a
    // disabled flag along with the name. An empty comment or email is left out of the row.
    void user(const QString& name, const QString& comment, const QString& email = {}, SimItem more = {}) {
        more.insert(QStringLiteral("name"), name);
        if (!comment.isEmpty()) more.insert(QStringLiteral("comment"), comment);
        if (!email.isEmpty()) more.insert(QStringLiteral("email"), email);
        router.addItem(QStringLiteral("/ip/hotspot/user"), more);
    }
    // Adds a login cookie together with the session. If a cut left the cookie behind, the device
    // could log in again by it, so the tests check both tables.
    void session(const QString& name, const QString& address, SimItem more = {}) {
        more.insert(QStringLiteral("user"), name);
        more.insert(QStringLiteral("address"), address);
        router.addItem(QStringLiteral("/ip/hotspot/active"), more);
        router.addItem(QStringLiteral("/ip/hotspot/cookie"), {{QStringLiteral("user"), name}});
    }
    QString disabled(const QString& name) const {
        return router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), name)
            ->value(QStringLiteral("disabled"));
    }
    // The names come in the order the sessions were added, which is also the order the tests
    // expect them in.
    QStringList online() const {
        QStringList out;
        for (const SimItem& s : router.items(QStringLiteral("/ip/hotspot/active")))
            out << s.value(QStringLiteral("user"));
        return out;
    }
    SimRouter router;
};

// Covers each way a voucher can run out: data, an end time in the comment, an end time in the
// email, and time online. Beside them stand a voucher with allowance left, an account without any
// stamp, and a voucher cut earlier whose session is still open.
TEST_F(MainEnforcementRun, CutsVouchersWhoseStampsRanOutAndEndsTheirSessions) {
    const QString domain = QLatin1String(qm::kVoucherMarkerDomain);
    // The user row holds 800000 bytes and the open session 300000. Neither reaches a megabyte
    // alone, but the sum of 1100000 does, so the voucher is cut only if the script adds the
    // running session to the stored usage.
    user(QStringLiteral("data"), QStringLiteral("-dl:1"), {},
         {{QStringLiteral("bytes-in"), QStringLiteral("400000")},
          {QStringLiteral("bytes-out"), QStringLiteral("400000")}});
    session(QStringLiteral("data"), QStringLiteral("10.10.10.20"),
            {{QStringLiteral("bytes-in"), QStringLiteral("200000")},
             {QStringLiteral("bytes-out"), QStringLiteral("100000")},
             {QStringLiteral("uptime"), QStringLiteral("10m")}});
    user(QStringLiteral("ended"), QStringLiteral("-et:2026-12-15 11:59:00"));
    user(QStringLiteral("mail-exp"), {}, QStringLiteral("batch_1-e20261215110000@") + domain);
    // The same idea for time: 30 minutes stored and 31 in the session make 3660 seconds, just over
    // the 3600 allowed.
    user(QStringLiteral("uptime"), QStringLiteral("-ut:3600"), {}, {{QStringLiteral("uptime"), QStringLiteral("30m")}});
    session(QStringLiteral("uptime"), QStringLiteral("10.10.10.21"),
            {{QStringLiteral("bytes-in"), QStringLiteral("1")},
             {QStringLiteral("bytes-out"), QStringLiteral("1")},
             {QStringLiteral("uptime"), QStringLiteral("31m")}});
    // Has all three kinds of limit that the first three vouchers run out of, and is well inside
    // each, so it is cut if any one of them is misread.
    user(QStringLiteral("fine"), QStringLiteral("-dl:100 -et:2026-12-16 12:00:00"),
         QStringLiteral("batch_1-e20261216110000@") + domain,
         {{QStringLiteral("bytes-in"), QStringLiteral("1000")}, {QStringLiteral("bytes-out"), QStringLiteral("1000")}});
    session(QStringLiteral("fine"), QStringLiteral("10.10.10.22"),
            {{QStringLiteral("bytes-in"), QStringLiteral("5")},
             {QStringLiteral("bytes-out"), QStringLiteral("5")},
             {QStringLiteral("uptime"), QStringLiteral("1m")}});
    user(QStringLiteral("hand-made"), QStringLiteral("owner's phone"));
    // Already disabled, so it needs no cut and is not among the vouchers checked. Its session must
    // still end: disabling a user does not close a session that is open.
    user(QStringLiteral("was-cut"), QStringLiteral("-et:2026-12-14 10:00:00"), {},
         {{QStringLiteral("disabled"), QStringLiteral("true")}});
    session(QStringLiteral("was-cut"), QStringLiteral("10.10.10.23"),
            {{QStringLiteral("bytes-in"), QStringLiteral("5")}, {QStringLiteral("bytes-out"), QStringLiteral("5")}});
    // The three files test the clean-up. The first belongs to an address that stays online and is
    // kept, the second to an address without a session and is removed, and the third is one of the
    // hotspot's own pages and must not be matched.
    router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), QStringLiteral("hotspot/qm-10.10.10.22.txt")}});
    router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), QStringLiteral("hotspot/qm-10.10.10.99.json")}});
    router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), QStringLiteral("hotspot/login.html")}});

    RosScriptInterpreter interp(router);
    qm::sim::RosRunOptions options;
    options.scriptName = QLatin1String(qm::kMainScriptName);
    const RosRunResult r = interp.run(qm::QuillmeadeScripts::mainScript(), options);
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    for (const char* cut : {"data", "ended", "mail-exp", "uptime"})
        EXPECT_EQ(disabled(QString::fromUtf8(cut)), QStringLiteral("true")) << cut;
    for (const char* kept : {"fine", "hand-made"})
        EXPECT_EQ(disabled(QString::fromUtf8(kept)), QStringLiteral("false")) << kept;
    EXPECT_EQ(online(), QStringList{QStringLiteral("fine")});
    // Four cookies went in, one with each session. Those of data, uptime and was-cut are removed,
    // which gives the three in the closing log line.
    ASSERT_EQ(router.items(QStringLiteral("/ip/hotspot/cookie")).size(), 1);
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/cookie")).first().value(QStringLiteral("user")),
              QStringLiteral("fine"));
    QStringList files;
    for (const SimItem& f : router.items(QStringLiteral("/file"))) files << f.value(QStringLiteral("name"));
    EXPECT_EQ(files, (QStringList{QStringLiteral("hotspot/qm-10.10.10.22.txt"), QStringLiteral("hotspot/login.html")}));
    ASSERT_FALSE(r.log.isEmpty());
    // The five checked are data, ended, mail-exp, uptime and fine; the first four of them are cut.
    // The hand-made account has no stamp, and was-cut was disabled before the run.
    EXPECT_TRUE(r.log.last().message.startsWith(
        QLatin1String("Quillmeade: 5 vouchers checked, 4 cut, 1 status files removed, 3 cookies removed")))
        << r.log.last().message.toStdString();
}

// After a restart the clock may be wrong, and an end time compared with it could cut vouchers that
// are still good. The script therefore leaves time alone until the clock is synchronised, but goes
// on cutting by data, which needs no clock.
TEST_F(MainEnforcementRun, NoCutByTimeWhileTheClockIsNotSynchronised) {
    router.setValues(QStringLiteral("/system/ntp/client"), {{QStringLiteral("status"), QStringLiteral("waiting")}});
    // The state of a router just started: five minutes up, with the time client still waiting.
    router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("uptime"), QStringLiteral("00:05:00")}});
    user(QStringLiteral("ended"), QStringLiteral("-et:2026-12-15 11:59:00"));
    user(QStringLiteral("data"), QStringLiteral("-dl:1"), {},
         {{QStringLiteral("bytes-in"), QStringLiteral("2000000")}, {QStringLiteral("bytes-out"), QStringLiteral("0")}});
    RosScriptInterpreter interp(router);
    const RosRunResult r = interp.run(qm::QuillmeadeScripts::mainScript());
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    EXPECT_EQ(disabled(QStringLiteral("ended")), QStringLiteral("false"));
    EXPECT_EQ(disabled(QStringLiteral("data")), QStringLiteral("true"));
    // The first log line and not the last: the notice comes ahead of the closing totals and tells
    // the shop why a voucher past its end is still on.
    EXPECT_EQ(r.log.first().message,
              QStringLiteral("Quillmeade: the router clock is not synchronised - no voucher cut by time this run"));
}

// The shop changes vouchers after the run has listed them. The run must judge by what the voucher
// holds when it is about to be cut: a real extension saves it, while a change that still leaves it
// past its end does not.
TEST_F(MainEnforcementRun, AVoucherExtendedWhileTheRunGoesIsJudgedOnWhatItHoldsThen) {
    const QString domain = QLatin1String(qm::kVoucherMarkerDomain);
    struct Case {
        const char* name;
        const char* comment;
        const char* email;
        const char* commentThen; // written by the shop after the run listed the vouchers
        const char* emailThen;
        bool cut;
    };
    // "re-stamped-but-ended" shows that a change alone is not enough to be spared: its new end,
    // 11:30, is later than the old one but still before 12:00. "topped-up" goes from 1 to 500
    // megabytes with 2000000 bytes used, so the new limit covers it.
    const Case cases[] = {
        {"extended", "-et:2026-12-15 11:00:00", "", "-et:2026-12-16 11:00:00", "", false},
        {"topped-up", "-dl:1", "", "-dl:500", "", false},
        {"mail-extended", "", "batch_1-e20261215110000@", "", "batch_1-e20261216110000@", false},
        {"re-stamped-but-ended", "-et:2026-12-15 11:00:00", "", "pdf -et:2026-12-15 11:30:00", "", true},
        {"untouched", "-et:2026-12-15 11:00:00", "", nullptr, nullptr, true},
    };
    QMap<QString, QString> ids;
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SimItem more{{QStringLiteral("bytes-in"), QStringLiteral("2000000")},
                     {QStringLiteral("bytes-out"), QStringLiteral("0")}};
        // An empty prefix means no email at all. Adding the domain to it regardless would give the
        // user an address that consists of the domain alone.
        const QString email = *c.email ? QString::fromUtf8(c.email) + domain : QString();
        user(name, QString::fromUtf8(c.comment), email, more);
        ids[name] = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), name)
                        ->value(QStringLiteral(".id"));
        session(name, QStringLiteral("10.10.10.%1").arg(ids.size() + 20));
    }
    bool landed = false;
    qm::sim::RosRunOptions options;
    options.scriptName = QLatin1String(qm::kMainScriptName);
    options.afterList = [&](const QString& path) {
        if (landed || path != QLatin1String("/ip/hotspot/user")) return;
        landed = true;
        for (const Case& c : cases) {
            // A null pointer means the shop did not touch the voucher, whereas an empty text is a
            // real value: for "mail-extended" an empty comment is written along with the new
            // email.
            if (!c.commentThen) continue;
            QStringList words{QStringLiteral("/ip/hotspot/user/set"),
                              QStringLiteral("=.id=") + ids[QString::fromUtf8(c.name)],
                              QStringLiteral("=comment=") + QString::fromUtf8(c.commentThen)};
            if (*c.emailThen) words << QStringLiteral("=email=") + QString::fromUtf8(c.emailThen) + domain;
            router.execute(words);
        }
    };
    RosScriptInterpreter interp(router);
    const RosRunResult r = interp.run(qm::QuillmeadeScripts::mainScript(), options);
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    ASSERT_TRUE(landed);
    QStringList stillOnline;
    for (const Case& c : cases) {
        EXPECT_EQ(disabled(QString::fromUtf8(c.name)), c.cut ? QStringLiteral("true") : QStringLiteral("false"))
            << c.name << "\n"
            << fxDescribe(r);
        // Built in the order of the cases, which is the order the sessions were added in, so it
        // can be compared with online() without sorting.
        if (!c.cut) stillOnline << QString::fromUtf8(c.name);
    }
    EXPECT_EQ(online(), stillOnline);
    // The two cuts are "re-stamped-but-ended" and "untouched". The spared vouchers are still
    // counted as checked.
    EXPECT_TRUE(r.log.last().message.startsWith(QLatin1String("Quillmeade: 5 vouchers checked, 2 cut")))
        << r.log.last().message.toStdString();
}

// ------------------------------------------------ PPPoE enforcement

class PppoeRun : public ::testing::Test {
protected:
    // Profiles and secrets are keyed by name; active sessions, interfaces and jobs are not. The
    // tests give the date as 2026-12-15, which decides who is past due.
    void SetUp() override {
        for (const char* t : {"/ppp/active", "/interface", "/system/script/job"})
            router.defineMenu(QString::fromLatin1(t), fxRuleTable());
        router.defineMenu(QStringLiteral("/ppp/secret"));
        router.defineMenu(QStringLiteral("/ppp/profile"));
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-15")},
                                                           {QStringLiteral("time"), QStringLiteral("12:00:00")}});
        router.setValues(QStringLiteral("/system/resource"),
                         {{QStringLiteral("uptime"), QStringLiteral("1d00:00:00")}});
    }
    // Without sessionBytes the subscriber is offline and gets a secret only. Otherwise a session
    // and its interface are added, and the bytes are split between received and sent: 100 go to
    // sent and the rest to received. Values under 100 are held at zero received, so the total is
    // 100 at least; a test that counts bytes must ask for 100 or more.
    void subscriber(const QString& name, const QString& comment, const QString& profile,
                    std::optional<qint64> sessionBytes) {
        router.addItem(QStringLiteral("/ppp/secret"), {{QStringLiteral("name"), name},
                                                       {QStringLiteral("comment"), comment},
                                                       {QStringLiteral("profile"), profile}});
        if (!sessionBytes) return;
        router.addItem(QStringLiteral("/ppp/active"), {{QStringLiteral("name"), name}});
        router.addItem(QStringLiteral("/interface"),
                       {{QStringLiteral("name"), QStringLiteral("<pppoe-") + name + QLatin1Char('>')},
                        {QStringLiteral("rx-byte"), QString::number(std::max<qint64>(0, *sessionBytes - 100))},
                        {QStringLiteral("tx-byte"), QStringLiteral("100")}});
    }
    SimItem secret(const QString& name) const {
        return *router.findItem(QStringLiteral("/ppp/secret"), QStringLiteral("name"), name);
    }
    bool online(const QString& name) const {
        return router.findItem(QStringLiteral("/ppp/active"), QStringLiteral("name"), name).has_value();
    }
    SimRouter router;
};

// The names are phone numbers on purpose, since text made up of digits is easily taken for a
// number and would lose its leading zero. The five subscribers are one past due, one due today,
// one over the data limit, one under it, and one account made by hand.
TEST_F(PppoeRun, SuspendsPastDueAndMetersPhoneNumberSubscribers) {
    subscriber(QStringLiteral("0912345678"), QStringLiteral("qm|exp:2026-12-14|st:active"), QStringLiteral("p1"), 0);
    subscriber(QStringLiteral("0912345679"), QStringLiteral("qm|exp:2026-12-15|st:active"), QStringLiteral("p1"), 0);
    subscriber(QStringLiteral("0955500011"), QStringLiteral("qm|dl:2|used:0|st:active"), QStringLiteral("p2"),
               2 * 1048576 + 5000);
    // 100 bytes over two whole megabytes. The comment counts whole megabytes only, so these 100
    // bytes have to be kept elsewhere, which the check on the accumulators at the end looks for.
    subscriber(QStringLiteral("0955500022"), QStringLiteral("qm|dl:100|used:0|st:active"), QStringLiteral("p2"),
               2 * 1048576 + 100);
    subscriber(QStringLiteral("hand"), QStringLiteral("owner"), QStringLiteral("p1"), 1);

    RosScriptInterpreter interp(router);
    qm::sim::RosRunOptions options;
    options.scriptName = QLatin1String(qm::kPppoeScriptName);
    const RosRunResult r = interp.run(qm::pppoeEnforcementScript(), options);
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    // The script can log a step that failed and still reach its end, so r.ok() is not enough by
    // itself.
    for (const auto& line : r.log) EXPECT_FALSE(line.message.contains(QLatin1String("failed"))) << fxDescribe(r);

    // Past its due date: suspended, its old profile kept in the comment, its session ended.
    EXPECT_EQ(secret(QStringLiteral("0912345678")).value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED"));
    EXPECT_EQ(secret(QStringLiteral("0912345678")).value(QStringLiteral("comment")),
              QStringLiteral("qm|exp:2026-12-14|st:expired|op:p1"));
    EXPECT_FALSE(online(QStringLiteral("0912345678")));
    // Due today: still on.
    EXPECT_EQ(secret(QStringLiteral("0912345679")).value(QStringLiteral("profile")), QStringLiteral("p1"));
    EXPECT_TRUE(online(QStringLiteral("0912345679")));
    // Over its 2 MB: capped.
    EXPECT_EQ(secret(QStringLiteral("0955500011")).value(QStringLiteral("comment")),
              QStringLiteral("qm|dl:2|used:2|st:expired|op:p2"));
    // Running out of data leads to the same state as a missed due date: the expired profile, the
    // old one kept behind "op:", and no open session.
    EXPECT_EQ(secret(QStringLiteral("0955500011")).value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED"));
    EXPECT_FALSE(online(QStringLiteral("0955500011")));
    // Under its 100 MB: the whole megabytes booked, the rest of the allowance as its byte limits.
    EXPECT_EQ(secret(QStringLiteral("0955500022")).value(QStringLiteral("comment")),
              QStringLiteral("qm|dl:100|used:2|st:active"));
    // The allowance is 104857600 bytes and 2097252 are used, which leaves 102760348. The limit
    // counts the odd 100 bytes although the comment does not.
    EXPECT_EQ(secret(QStringLiteral("0955500022")).value(QStringLiteral("limit-bytes-in")),
              QString::number(100 * 1048576 - (2 * 1048576 + 100)));
    EXPECT_TRUE(online(QStringLiteral("0955500022")));
    EXPECT_EQ(secret(QStringLiteral("hand")).value(QStringLiteral("comment")), QStringLiteral("owner"));
    // The accumulators are keyed "u" + name: a phone number is never an array index.
    const qm::sim::RosValue acc = router.scriptGlobals().values.value(QStringLiteral("qmPppAcc"));
    ASSERT_TRUE(acc.isArray());
    // Two entries, for the two subscribers with a data limit. Those with only a due date are not
    // metered, though they have sessions and traffic too.
    ASSERT_EQ(acc.entries.size(), 2u);
    EXPECT_EQ(acc.entries.at(0).key, qm::pppoeGlobalKey(QStringLiteral("0955500011")));
    EXPECT_EQ(acc.entries.at(1).key, qm::pppoeGlobalKey(QStringLiteral("0955500022")));
    // What is left after the two booked megabytes. Carrying it to the next run is what keeps the
    // remainders from being lost each time.
    EXPECT_EQ(acc.entries.at(1).value.toText(), QStringLiteral("100"));
}

// ------------------------------------------------ every script runs to its end

// A router with every menu a script names (empty tables, RouterOS's flags), a
// few settings menus, ports and the default users, and backups that succeed.
void fxRouterFor(SimRouter& router, const QString& script) {
    // Takes a slash and the lower-case words, spaces and slashes that follow, so both "/ip hotspot
    // user" and "/ip/hotspot/user" match. It stops at other characters such as "=", and it can
    // also match a slash inside plain text, so the words are checked one by one below.
    static const QRegularExpression kPath(QStringLiteral("/[a-z][a-z0-9 /-]*"));
    static const QRegularExpression kSplit(QStringLiteral("[ /]"));
    auto it = kPath.globalMatch(script);
    while (it.hasNext()) {
        QString path;
        for (const QString& w : it.next().captured(0).split(kSplit, Qt::SkipEmptyParts)) {
            // The path ends at the first verb or at a word no menu has. From "/ip hotspot user add
            // name" the words ip, hotspot and user are taken and add ends it.
            if (rosIsVerb(w) || !rosIsMenuWord(w)) break;
            path += QLatin1Char('/') + w;
            // Defines each step on the way, /ip, then /ip/hotspot, then /ip/hotspot/user. A menu
            // already there is left alone, since scripts name the same one many times.
            if (!router.hasMenu(path)) router.defineMenu(path, fxRuleTable());
        }
    }
    router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-15")},
                                                       {QStringLiteral("time"), QStringLiteral("12:00:00")}});
    router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("uptime"), QStringLiteral("1d00:00:00")}});
    router.setValues(QStringLiteral("/ip/dns"), {{QStringLiteral("servers"), QString()}});
    router.setValues(QStringLiteral("/ip/proxy"), {{QStringLiteral("enabled"), QStringLiteral("true")}});
    // Three ports with their default names; ether2 and ether3 are the ones the migration plan
    // below moves.
    for (const char* port : {"ether1", "ether2", "ether3"})
        router.addItem(QStringLiteral("/interface/ethernet"),
                       {{QStringLiteral("name"), QString::fromLatin1(port)},
                        {QStringLiteral("default-name"), QString::fromLatin1(port)}});
    for (const char* menu : {"/user", "/ip/hotspot/profile", "/ip/hotspot/user/profile"})
        router.addItem(QString::fromLatin1(menu), {{QStringLiteral("name"), QStringLiteral("default")}});
    router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")}});
    router.addItem(QStringLiteral("/ppp/secret"), {{QStringLiteral("name"), QStringLiteral("0912345678")},
                                                   {QStringLiteral("profile"), QStringLiteral("p1")},
                                                   {QStringLiteral("comment"), QStringLiteral("qm|dl:100|used:0")}});
    // Stands in for a real backup by adding a file with the name asked for plus ".backup", so a
    // script that looks for the file after saving finds it.
    router.setHandler(QStringLiteral("/system/backup/save"), [](SimRouter& r, const qm::sim::SimRequest& req) {
        r.addItem(QStringLiteral("/file"),
                  {{QStringLiteral("name"),
                    req.attribute(QStringLiteral("name")).value_or(QString()) + QStringLiteral(".backup")}});
        return SimRouter::doneReply();
    });
    // Answers as done and changes nothing, so the rollback script can run to its end without the
    // router's tables being replaced.
    router.setHandler(QStringLiteral("/system/backup/load"),
                      [](SimRouter&, const qm::sim::SimRequest&) { return SimRouter::doneReply(); });
}

// A broad check that each script the library builds can be parsed and run through on a router that
// has the menus it names. What the scripts do is tested in detail elsewhere for several of them;
// here it counts that none stops on an error or logs a failure.
TEST(LibraryScripts, EveryInstalledScriptRunsToItsEnd) {
    qm::VlanSetupSettings setup;
    // A quote and a dollar sign in the password, so the set-up script breaks here if it puts the
    // value in without escaping.
    setup.adminPassword = QStringLiteral("pa\"ss$word");
    setup.hotspotAdminPassword = QStringLiteral("hs");
    qm::VlanMigrationPlan plan;
    plan.hotspotBridge = QStringLiteral("bridge1");
    plan.ports = {{QStringLiteral("ether2"), QStringLiteral("bridge1"), qm::PortRole::hotspot},
                  {QStringLiteral("ether3"), QStringLiteral("bridge1"), qm::PortRole::management}};
    qm::StatusPageNetwork network;
    network.gateway = QStringLiteral("10.10.10.254");
    network.sourceNetwork = QStringLiteral("10.10.8.0/22");
    struct Case {
        const char* name;
        QString script;
        const char* lastLog; // empty: none expected
        QMap<QString, QString> variables = {};
        const char* storedScript = nullptr; // a script that must already be on the router
    };
    // The lease script reads these from its surroundings and not from a table, so it is the one
    // case that needs variables.
    const QMap<QString, QString> lease = {{QStringLiteral("leaseBound"), QStringLiteral("1")},
                                          {QStringLiteral("leaseActMAC"), QStringLiteral("AA:BB:CC:00:00:01")},
                                          {QStringLiteral("leaseActIP"), QStringLiteral("10.10.10.20")}};
    const Case cases[] = {
        {"main enforcement", qm::QuillmeadeScripts::mainScript(), ""},
        {"auto-delete", qm::autoDeleteForcedScriptSource(), ""},
        {"port limit", qm::portLimitScriptSource(), ""},
        {"lease", qm::leaseScriptSource(), "", lease},
        {"PPPoE bootstrap", qm::buildPppoeBootstrapScript(), "Quillmeade PPPoE: bootstrap done"},
        {"PPPoE enforcement", qm::pppoeEnforcementScript(), ""},
        {"lockout", qm::lockoutScriptSource(), ""},
        {"hotspot firewall", qm::buildVpnBlockingScript(true, QStringLiteral("1.1.1.1")), ""},
        {"basic set-up", qm::buildVlanBasicSetupScript(setup), "quillmeade-setup: done"},
        {"VLAN migration", qm::buildVlanMigrationScript(plan), "Quillmeade migrate: DONE - awaiting app verification"},
        {"rollback arm", qm::buildRollbackArmScript(plan, QStringLiteral("bk")), "", {}, "qm_rollback_exec"},
        {"rollback payload", qm::buildRollbackPayloadScript(QStringLiteral("bk")), ""},
        {"status page restore", qm::buildStatusPageRestoreScript(qm::StatusPageProxyRecord{}, network),
         "Quillmeade: subscriber status page removed, web proxy put back"},
    };
    for (const Case& c : cases) {
        // A new router for each case, holding the menus that this script names. What one script
        // leaves behind cannot help or disturb the next.
        SimRouter router;
        fxRouterFor(router, c.script);
        // Arming the rollback refers to a script that is stored beforehand, so an entry with that
        // name has to exist. A name is enough, as the stored script is not given a source.
        if (c.storedScript)
            router.addItem(QStringLiteral("/system/script"),
                           {{QStringLiteral("name"), QString::fromUtf8(c.storedScript)}});
        RosScriptInterpreter interp(router);
        qm::sim::RosRunOptions options;
        options.variables = c.variables;
        const RosRunResult r = interp.run(c.script, options);
        // An EXPECT, so one broken script does not keep the others from being tried.
        EXPECT_TRUE(r.ok()) << c.name << ": " << fxDescribe(r);
        // The capitals matter: contains() is case-sensitive by default, so a summary such as "0
        // added, 0 failed" passes and only the marked failures are caught.
        for (const auto& line : r.log)
            EXPECT_FALSE(line.message.contains(QLatin1String("FAILED"))) << c.name << ": " << fxDescribe(r);
        // An empty lastLog skips the check of the closing line. The scripts that do name one show
        // by it that they reached their last step and did not leave early without an error.
        if (*c.lastLog) {
            ASSERT_FALSE(r.log.isEmpty()) << c.name;
            EXPECT_EQ(r.log.last().message.toStdString(), std::string(c.lastLog)) << c.name << ": " << fxDescribe(r);
        }
    }
}

} // namespace

// ------------------------------------------------ lockout

namespace {

// Two devices are locked in the same way, and the shop unlocks one of them in the middle of the
// run. The script must not write back the locked state it had already read for that device, and
// must still keep the other one locked.
TEST(LockoutRun, ADeviceTheShopUnlocksWhileTheRunGoesIsNotLockedAgain) {
    SimRouter router;
    fxRouterFor(router, qm::lockoutScriptSource());
    // The lock files stand below this html-directory, which is why their names in the test begin
    // with "hotspot/".
    router.addItem(QStringLiteral("/ip/hotspot/profile"),
                   {{QStringLiteral("name"), QStringLiteral("hsprof")},
                    {QStringLiteral("html-directory"), QStringLiteral("hotspot")}});
    router.addItem(QStringLiteral("/system/scheduler"), {{QStringLiteral("name"), QStringLiteral("QM-lockout")},
                                                         {QStringLiteral("comment"), QStringLiteral("qm-lk-v1 c:0")}});
    const QString mac = QStringLiteral("AA:BB:CC:00:11:22");
    router.addItem(QStringLiteral("/ip/hotspot/host"),
                   {{QStringLiteral("mac-address"), mac}, {QStringLiteral("address"), QStringLiteral("10.10.10.30")}});
    // Worked out from the same date and time that fxRouterFor gives the router's clock, read as
    // UTC. The record times below are therefore relative to the script's own idea of now.
    const std::int64_t now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
    // Locked at 11:30 and until 12:30, so at 12:00 the lock is half over. The script has every
    // reason to keep it in force unless it sees the unlock.
    const qm::LockoutState locked{.strikes = 0, .lockouts = 1, .until = now + 1800, .last = now - 1800};
    const QString address = qm::lockoutRecordAddress(mac);
    // A lock has three parts that belong together: this record with the state in its comment, an
    // entry for the device's present address in the lock list, and a file named after the MAC
    // without its colons. The ids are kept so that the hook can remove exactly these rows.
    const QString recordId = router.addItem(QStringLiteral("/ip/firewall/address-list"),
                                            {{QStringLiteral("list"), QLatin1String(qm::kLockoutRecordList)},
                                             {QStringLiteral("address"), address},
                                             {QStringLiteral("comment"), locked.toRecord(mac)}});
    const QString listed = router.addItem(QStringLiteral("/ip/firewall/address-list"),
                                          {{QStringLiteral("list"), QLatin1String(qm::kLockoutLockList)},
                                           {QStringLiteral("address"), QStringLiteral("10.10.10.30")},
                                           {QStringLiteral("comment"), qm::lockoutListComment(mac)}});
    const QString file = QStringLiteral("hotspot/qm-lock-AABBCC001122.txt");
    const QString fileId = router.addItem(
        QStringLiteral("/file"), {{QStringLiteral("name"), file}, {QStringLiteral("contents"), QStringLiteral("x")}});
    // Worked out before the run, from the same record, so the hook and the final comparison use
    // one value.
    const qm::LockoutState unlocked = *qm::lockoutUnlocked(locked.toRecord(mac));
    // Another locked device the shop leaves alone stays locked.
    const QString other = QStringLiteral("AA:BB:CC:00:11:33");
    router.addItem(QStringLiteral("/ip/hotspot/host"), {{QStringLiteral("mac-address"), other},
                                                        {QStringLiteral("address"), QStringLiteral("10.10.10.31")}});
    router.addItem(QStringLiteral("/ip/firewall/address-list"),
                   {{QStringLiteral("list"), QLatin1String(qm::kLockoutRecordList)},
                    {QStringLiteral("address"), qm::lockoutRecordAddress(other)},
                    {QStringLiteral("comment"), locked.toRecord(other)}});
    router.addItem(QStringLiteral("/ip/firewall/address-list"),
                   {{QStringLiteral("list"), QLatin1String(qm::kLockoutLockList)},
                    {QStringLiteral("address"), QStringLiteral("10.10.10.31")},
                    {QStringLiteral("comment"), qm::lockoutListComment(other)}});
    const QString otherFile = QStringLiteral("hotspot/qm-lock-AABBCC001133.txt");
    router.addItem(QStringLiteral("/file"),
                   {{QStringLiteral("name"), otherFile}, {QStringLiteral("contents"), QStringLiteral("x")}});

    // The shop's unlock lands right after the run has read the device's record:
    // the record written anew, the lock list entry and the lock file removed.
    bool landed = false;
    qm::sim::RosRunOptions options;
    options.scriptName = QLatin1String(qm::kLockoutScriptName);
    // Fires when the script reads a comment from the address list, at which point it holds the
    // old, locked state. The flag limits the unlock to the first such read, and the device's
    // record was the first row added to that table.
    options.afterGet = [&](const QString& path, const QString& field) {
        if (landed || path != QLatin1String("/ip/firewall/address-list") || field != QLatin1String("comment")) return;
        landed = true;
        // The record is removed and added again, not updated, so its id changes. A script that
        // held on to the old id would find nothing there, and one that wrote by address could put
        // the locked state back.
        router.removeItem(QStringLiteral("/ip/firewall/address-list"), recordId);
        router.addItem(QStringLiteral("/ip/firewall/address-list"),
                       {{QStringLiteral("list"), QLatin1String(qm::kLockoutRecordList)},
                        {QStringLiteral("address"), address},
                        {QStringLiteral("comment"), unlocked.toRecord(mac)}});
        router.removeItem(QStringLiteral("/ip/firewall/address-list"), listed);
        router.removeItem(QStringLiteral("/file"), fileId);
    };
    RosScriptInterpreter interp(router);
    const RosRunResult r = interp.run(qm::lockoutScriptSource(), options);
    ASSERT_TRUE(r.ok()) << fxDescribe(r);
    ASSERT_TRUE(landed);

    // The lock list entry and the file were removed by the hook, so finding either one now would
    // mean that the run had created it again.
    EXPECT_EQ(fxCount(router, QStringLiteral("/ip/firewall/address-list"), QStringLiteral("comment"),
                      qm::lockoutListComment(mac)),
              0)
        << fxDescribe(r);
    EXPECT_FALSE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), file)) << fxDescribe(r);
    // Exactly one entry: the other device is still locked, and the run has not listed it a second
    // time.
    EXPECT_EQ(fxCount(router, QStringLiteral("/ip/firewall/address-list"), QStringLiteral("comment"),
                      qm::lockoutListComment(other)),
              1);
    EXPECT_TRUE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), otherFile));
    QStringList records;
    for (const SimItem& e : router.items(QStringLiteral("/ip/firewall/address-list")))
        if (e.value(QStringLiteral("list")) == QLatin1String(qm::kLockoutRecordList))
            records << e.value(QStringLiteral("comment"));
    // Adding the unlocked record again moved it behind the other one, and the order has no meaning
    // here, so both lists are sorted first.
    records.sort();
    QStringList want{locked.toRecord(other), unlocked.toRecord(mac)};
    want.sort();
    // Comparing the whole list shows three things at once: there is one record for each device,
    // the shop's record is as the shop wrote it, and the other device's record has not changed.
    EXPECT_EQ(records, want);
}

} // namespace
