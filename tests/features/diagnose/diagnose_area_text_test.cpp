// The info and finding texts of the check's enforcement and counter rows, and
// the texts both check screens build their rows from.
#include "features/diagnose/model/diagnose_area_text.h"

#include "features/diagnose/view/diagnose_view.h"
#include "features/diagnose/view_desktop/diagnose_check_table.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace qm::diagnose_area_text_test {
namespace {

// Looked up by language code, so the texts do not depend on the locale an earlier test has set.
const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }
const AppLocalizations& my() { return AppLocalizations::lookup(QStringLiteral("my")); }

// Each part is as this app writes it. Tests take this as the start and spoil one field. The number
// locked out is a plain count, so an audit with 3 devices is as clean as one with none.
LockoutAudit cleanLockout(int locked = 0) {
    LockoutAudit a;
    const auto c = LockoutPartState::current;
    a.script = a.scheduler = a.buffer = a.rule = a.raw = a.httpsRaw = c;
    a.locked = locked;
    return a;
}

// The addresses are the router's own ones that the pool could give to a phone. Several in one pool
// make one fault and not several.
PoolFault fault(const QString& name, QStringList addresses) {
    PoolFault p;
    p.name = name;
    p.addresses = std::move(addresses);
    return p;
}

TEST(DiagnoseAreaText, PoolFindingsAndTheFixMessage) {
    DiagnoseFindings f;
    // Without an audit nothing has been looked at, so the row has neither finding nor info. The
    // fix message still owes an answer to the press and says that the pools could not be read.
    EXPECT_TRUE(hotspotPoolsFindings(en(), f).isEmpty());
    EXPECT_EQ(hotspotPoolsInfo(en(), f), std::nullopt);
    EXPECT_EQ(hotspotPoolsFixMessage(en(), f),
              QStringLiteral("Could not read the address pools. Check the connection and open Diagnose again"));

    f.hotspotPools = HotspotPoolsAudit{};
    f.hotspotPools->faults << fault(QStringLiteral("hs-pool"), {QStringLiteral("10.5.50.1")})
                           << fault(QStringLiteral("vlan20"),
                                    {QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")});
    // Two faulty pools give two lines, and the error passed in adds a third after them. vlan20 has
    // two addresses but still one line, with the addresses joined by a comma.
    const QStringList lines = hotspotPoolsFindings(en(), f, QStringLiteral("timed out"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0),
              QStringLiteral("Pool hs-pool can hand out 10.5.50.1, the router's own address: a phone given it "
                             "gets no internet. Fix splits the range around it."));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Pool vlan20 can hand out 10.20.0.1, 10.20.0.2, the router's")));
    EXPECT_EQ(lines.at(2), QStringLiteral("Last fix did not finish: timed out"));
    EXPECT_EQ(hotspotPoolsInfo(en(), f), std::nullopt);
    // mid(0, 2) leaves out the last-fix line. Called without an error, the message is the two pool
    // lines, one under the other.
    EXPECT_EQ(hotspotPoolsFixMessage(en(), f), lines.mid(0, 2).join(QLatin1Char('\n')));

    // The audit read after the fix shows no fault: the fixed sentence, whatever else the run holds.
    f.hotspotPools->faults.clear();
    f.runError = QStringLiteral("something else failed");
    // A read audit without faults decides the message. Neither the run's error nor the "x" passed
    // as the fix's error gets through.
    EXPECT_EQ(hotspotPoolsFixMessage(en(), f, QStringLiteral("x")),
              QStringLiteral("Pools fixed: no pool hands out the router's own address now."));
    EXPECT_EQ(hotspotPoolsInfo(en(), f), QStringLiteral("No pool hands out the router's own address"));
    // Once the audit has an error, its empty fault list proves nothing, so no text may say the
    // pools are fixed. The message falls back on the run's error, and the info line on the
    // sentence about reading.
    f.hotspotPools->error = QStringLiteral("trap");
    EXPECT_EQ(hotspotPoolsFixMessage(en(), f), QStringLiteral("something else failed"));
    EXPECT_EQ(hotspotPoolsInfo(en(), f),
              QStringLiteral("Could not read the address pools. Check the connection and open Diagnose again"));
}

// In each case exactly one side has text. A stale lockout, or one that should be gone, speaks
// through a finding; clean and unread ones speak through the info line.
TEST(DiagnoseAreaText, LockoutStatesGiveTheirInfoAndFindings) {
    struct Case {
        const char* what;
        bool switchOn;
        LockoutAudit audit;
        std::optional<QString> info;
        QStringList findings;
    };
    LockoutAudit stale = cleanLockout();
    // One missing part is enough to make the lockout stale, and the finding names it. The five
    // parts that are current are not listed.
    stale.scheduler = LockoutPartState::missing;
    LockoutAudit offButThere = cleanLockout();
    offButThere.off = true;
    // Both audits below the switch are off. The removal command still to be sent is what tells a
    // lockout left on the router from one that is gone.
    offButThere.removals << QStringList{QStringLiteral("/system/script/remove")};
    LockoutAudit offClean = cleanLockout();
    offClean.off = true;
    // The parts keep their defaults here. No finding is drawn from them, since the error says that
    // they were not read.
    LockoutAudit unread;
    unread.error = QStringLiteral("timeout");
    const Case cases[] = {
        {"on and clean", true, cleanLockout(3), QStringLiteral("In place · 3 devices locked out now"), {}},
        {"on and stale",
         true,
         stale,
         std::nullopt,
         {QStringLiteral("Not as this app writes it: scheduler. Press Upgrade & Repair.")}},
        {"off and clean", false, offClean, QStringLiteral("Off (your choice)"), {}},
        {"off, still there",
         false,
         offButThere,
         std::nullopt,
         {QStringLiteral("Off, but still on the router. Press Upgrade & Repair to remove it.")}},
        {"unread",
         true,
         unread,
         QStringLiteral("Could not read the lockout. Check the connection and open Diagnose again"),
         {}},
    };
    // The findings are made anew for each case, so an audit or a switch cannot carry over into the
    // next one.
    for (const Case& c : cases) {
        DiagnoseFindings f;
        f.lockoutSwitchOn = c.switchOn;
        f.lockout = c.audit;
        EXPECT_EQ(lockoutInfo(en(), f), c.info) << c.what;
        EXPECT_EQ(lockoutFindings(en(), f), c.findings) << c.what;
    }
    DiagnoseFindings none;
    EXPECT_EQ(lockoutInfo(en(), none), std::nullopt);
    EXPECT_EQ(lockoutFindings(en(), none, QStringLiteral("refused")),
              QStringList{QStringLiteral("Last install did not finish: refused")})
        << "the last-write line shows without an audit";
}

TEST(DiagnoseAreaText, QueuesIdleLeaseAndSubscriberPage) {
    DiagnoseFindings f;
    // The audit and its reading are optionals, one inside the other. The outer one is filled
    // first, because reaching through an empty optional is undefined.
    f.customerQueues = CustomerQueueAudit{};
    f.customerQueues->reading = CustomerQueueReading{};
    f.customerQueues->reading->state = CustomerQueueState::routerDefault;
    EXPECT_EQ(customerQueuesInfo(en(), f), std::nullopt) << "the finding speaks";
    EXPECT_EQ(customerQueuesFindings(en(), f).size(), 1);
    EXPECT_TRUE(
        customerQueuesFindings(en(), f).at(0).startsWith(QStringLiteral("default-small is still RouterOS's pfifo")));
    // The state alone moves the row from its finding to its info line; nothing else in the audit
    // changes.
    f.customerQueues->reading->state = CustomerQueueState::sfq;
    EXPECT_EQ(customerQueuesInfo(en(), f), QStringLiteral("default-small is SFQ"));
    EXPECT_TRUE(customerQueuesFindings(en(), f).isEmpty());

    f.hotspotIdle = HotspotIdleAudit{};
    // An audit without servers is an answer too: the router was read and has none. That gives an
    // info line, where a missing reading would leave the question open.
    EXPECT_EQ(hotspotIdleInfo(en(), f), QStringLiteral("This router has no Quillmeade hotspot server"));
    // The value none turns hs1 into a finding and silences the info line. The text names the
    // server and leaves out its id, *1.
    f.hotspotIdle->servers << HotspotIdleServer{QStringLiteral("*1"), QStringLiteral("hs1"), QStringLiteral("none")};
    EXPECT_EQ(hotspotIdleInfo(en(), f), std::nullopt);
    ASSERT_EQ(hotspotIdleFindings(en(), f).size(), 1);
    EXPECT_TRUE(hotspotIdleFindings(en(), f).at(0).startsWith(QStringLiteral("hs1: devices that never log in")));

    f.leaseScript = LeaseScriptAudit{};
    EXPECT_EQ(leaseScriptInfo(en(), f), QStringLiteral("This router has no DHCP server on a hotspot"));
    // A server with a lease-script of its own replaces the "no DHCP server" sentence. The info
    // line names it and says that the script was left as it was.
    f.leaseScript->servers << LeaseScriptServer{QStringLiteral("*2"), QStringLiteral("dhcp-hs"),
                                                QStringLiteral("own script")};
    EXPECT_EQ(leaseScriptInfo(en(), f),
              QStringLiteral("DHCP server dhcp-hs has its own lease-script; Quillmeade did not change it."));

    // On and healthy without a known network: the page of 10.20.20.254.
    f.subscriberPage = StatusPageAudit{};
    f.subscriberPage->on = true;
    f.subscriberPage->applicable = true;
    EXPECT_TRUE(subscriberPageShown(f));
    EXPECT_EQ(subscriberPageInfo(en(), f), QStringLiteral("On, at http://10.20.20.254/"));
    f.subscriberPage->problems = {StatusPageProblem::redirectMissing, StatusPageProblem::cacheOn};
    const QStringList found = subscriberPageFindings(en(), f);
    // The first two lines follow the order of the problems set above. The size is a lower bound,
    // so further lines may come after them.
    ASSERT_GE(found.size(), 2);
    EXPECT_EQ(found.at(0), QStringLiteral("The port 80 redirect is missing"));
    EXPECT_EQ(found.at(1), QStringLiteral("The web proxy keeps a cache"));
    f.subscriberPage->on = false;
    // The switch alone is not the case tested here: the leftover problems have to go as well
    // before the page counts as clean.
    f.subscriberPage->problems.clear();
    EXPECT_FALSE(subscriberPageShown(f)) << "off and clean: no row";
}

TEST(DiagnoseAreaText, RentedPortsCountAndNatNote) {
    DiagnoseFindings f;
    EXPECT_EQ(portLimitInfo(en(), f), std::nullopt);
    f.portLimit = PortLimitAudit{};
    // Whether one missing part makes the audit amber is asked of portLimitAmber below. If it does,
    // the info line is silent; if not, the line counts 0 rented.
    f.portLimit->scriptState = PortLimitPartState::missing;
    // A port-limit audit without a rented-network audit counts no rented ports.
    EXPECT_EQ(portLimitInfo(en(), f),
              f.portLimitAmber() ? std::nullopt : std::optional<QString>(QStringLiteral("In place · 0 rented")));
    f.rent = RentAudit{};
    // A rent audit that failed takes over the info line, because "0 rented" would pass for a
    // figure that was read.
    f.rent->error = QStringLiteral("trap");
    EXPECT_EQ(portLimitInfo(en(), f),
              QStringLiteral("Could not read the rented ports. Check the connection and open Diagnose again"));
    f.rent->error.reset();
    f.rentNatUncovered = {QStringLiteral("ether4")};
    // Looked for among the lines and not compared with the whole list, since the missing script
    // may bring lines of its own.
    EXPECT_TRUE(portLimitFindings(en(), f).contains(
        QStringLiteral("Internet sharing (NAT) may not cover: ether4. Check the NAT.")));
}

TEST(DiagnoseAreaText, InternetListsAndCounters) {
    DiagnoseFindings f;
    f.watchCounters = WatchCountersAudit{};
    f.watchCounters->qmWan = QmWanAudit{};
    // A reference into the optional, so each change to wan below is a change to f. It stays valid
    // as long as qmWan itself is neither reset nor replaced.
    QmWanAudit& wan = *f.watchCounters->qmWan;
    wan.toAdd = {QStringLiteral("ether1")};
    wan.byHand = {QStringLiteral("wlan9")};
    wan.noAddress = {QStringLiteral("lte1")};
    wan.wanListDynamic = true;
    // No member and nothing the add would leave: no line, but the other lines still show.
    wan.toAdd.clear();
    // The whole list is compared, so the order counts: first that no internet line was found, then
    // wlan9 added by hand, then lte1 without an address, and last the note on detect-internet.
    EXPECT_EQ(
        qmWanFindings(en(), f),
        (QStringList{QStringLiteral("No internet line found: no active default route and no static member in the "
                                    "WAN list. Nothing is written."),
                     QStringLiteral("QM_WAN holds wlan9, added by hand and not an internet line. Remove it in WinBox."),
                     QStringLiteral("lte1 is in the WAN list but has no IP address, so Quillmeade does not count "
                                    "it as an internet line."),
                     QStringLiteral("This router's WAN list is managed by detect-internet; Quillmeade uses QM_WAN")}));
    wan.toAdd = {QStringLiteral("ether1")};
    // With ether1 to add, the first line names it and takes the place of "No internet line found".
    EXPECT_EQ(qmWanFindings(en(), f).at(0), QStringLiteral("QM_WAN is missing ether1. Press Upgrade & Repair."));
    // Assigned through the reference, this wipes the earlier faults inside f. A single member is
    // then enough for the info line.
    wan = QmWanAudit{};
    wan.members << QmWanMember{QStringLiteral("*1"), QStringLiteral("ether1"), true};
    EXPECT_EQ(qmWanInfo(en(), f), QStringLiteral("QM_WAN holds ether1"));
    // The error is set on the counters' audit and not on qmWan, yet both info lines give way to
    // it. ether1 is still among the members but is no longer shown, as it may not be true of this
    // router now.
    f.watchCounters->error = QStringLiteral("trap");
    EXPECT_EQ(qmWanInfo(en(), f),
              QStringLiteral("Could not read the interface lists. Check the connection and open Diagnose again"));
    EXPECT_EQ(watchCountersInfo(en(), f),
              QStringLiteral("Could not read the mangle table. Check the connection and open Diagnose again"));
    EXPECT_TRUE(watchCountersFindings(en(), f).isEmpty()) << "nothing found from an audit that was not read";

    f.usageCounters = UsageCountersAudit{};
    f.usageCounters->hotspotOutside = {QStringLiteral("ether5"), QStringLiteral("ether6")};
    const QStringList usage = usageCountersFindings(en(), f, QStringLiteral("refused"));
    // The audit may put lines about its rules in front, so the size is a lower bound and the lines
    // below are counted from the end.
    ASSERT_GE(usage.size(), 4);
    // From the end backwards the list holds ether6, ether5, the failed install and the empty
    // QM_HOTSPOT. With two interfaces outside the list, that puts the empty list's line at size
    // minus 4.
    EXPECT_EQ(usage.at(usage.size() - 4),
              QStringLiteral("No interface is in QM_HOTSPOT, so the seven hotspot rules do not apply."));
    EXPECT_EQ(usage.at(usage.size() - 3), QStringLiteral("Last install did not finish: refused"));
    EXPECT_EQ(usage.last(), QStringLiteral("ether6 has a hotspot server but is not in QM_HOTSPOT; its traffic is not "
                                           "counted by the usage rules"))
        << "the interface lines come last";
}

TEST(DiagnoseAreaText, PairVersionsSchedulesAndAppConnections) {
    ScriptPairHealth pair(QStringLiteral("v1.4.0"), QStringLiteral("1m"), QStringLiteral("quillmeade"));
    struct Case {
        QString comment;
        QString version;
    };
    // The comment on the router's script is its version stamp. No stamp, the app's own version and
    // a different version each have their form; only the last one shows both versions with an
    // arrow between them.
    const Case cases[] = {
        {QString(), QStringLiteral("unstamped (app has v1.4.0)")},
        {QStringLiteral("v1.4.0"), QStringLiteral("v1.4.0")},
        {QStringLiteral("v1.3.2"), QStringLiteral("v1.3.2 → app has v1.4.0")},
    };
    for (const Case& c : cases) {
        pair.comment = c.comment;
        EXPECT_EQ(diagnosePairVersion(pair), c.version) << c.comment.toStdString();
    }
    // The 1m given to the constructor does not make a schedule. The line appears once the router's
    // own scheduler interval is filled in.
    EXPECT_EQ(diagnosePairSchedule(pair), std::nullopt);
    pair.schedulerInterval = QStringLiteral("1m");
    pair.runCount = QStringLiteral("12");
    pair.nextRunNote = QStringLiteral("14:05");
    EXPECT_EQ(diagnosePairSchedule(pair), QStringLiteral("every 1m · runs: 12 · next run at 14:05"));
    // The stamp and the schedule are still filled, but a pair that does not apply to this router
    // shows neither.
    pair.applies = false;
    EXPECT_EQ(diagnosePairVersion(pair), std::nullopt);
    EXPECT_EQ(diagnosePairSchedule(pair), std::nullopt);

    DiagnoseFindings f;
    // Neither the sessions nor the firewall has been read, and each line has its own words for
    // that.
    EXPECT_EQ(diagnoseSessionsLine(en(), f), QStringLiteral("Could not read"));
    EXPECT_EQ(diagnoseSharingLabel(en(), f), QStringLiteral("Rules not applied"));
    // The first figure is the connections in use and the last one the router's limit setting.
    // Without a limit there is no limit line, and a single device takes the singular.
    f.apiSessions = ApiSessions{1, 1, 1, std::nullopt};
    EXPECT_EQ(diagnoseSessionsLine(en(), f), QStringLiteral("1 in use, from 1 device"));
    EXPECT_EQ(diagnoseSessionsLimit(en(), f), std::nullopt);
    f.apiSessions = ApiSessions{5, 3, 3, 20};
    EXPECT_EQ(diagnoseSessionsLine(en(), f), QStringLiteral("5 in use, from 3 devices"));
    EXPECT_EQ(diagnoseSessionsLimit(en(), f), QStringLiteral("RouterOS connection limit setting: 20"));
    // Just the absence of the English plural is checked, so the Myanmar wording may change without
    // breaking this test.
    EXPECT_FALSE(diagnoseSessionsLine(my(), f).contains(QStringLiteral("devices")))
        << "Myanmar has its own counter words";
    f.firewall = FirewallAudit{};
    // With an audit present, this flag alone picks "Blocked" or "Allowed". "Rules not applied" was
    // the answer while there was no audit.
    f.firewall->sharingBlocked = true;
    EXPECT_EQ(diagnoseSharingLabel(en(), f), QStringLiteral("Blocked"));
    f.firewall->sharingBlocked = false;
    EXPECT_EQ(diagnoseSharingLabel(en(), f), QStringLiteral("Allowed"));

    // Plan names are cut at the first underscore: 1Hour_1000_x shows as 1Hour and Day_3000 as Day.
    // The 2 in the sentence is the number of profiles.
    f.staleProfiles = {QStringLiteral("1Hour_1000_x"), QStringLiteral("Day_3000")};
    EXPECT_EQ(diagnosePlanLine(en(), f),
              QStringLiteral("2 plan(s) need updating (activation script or session timeouts): 1Hour, Day"));
    f.tunnelFindings = {QStringLiteral("peer missing"), QStringLiteral("address wrong")};
    f.keepaliveScheduler = true;
    // The two tunnel findings share one line, joined by a comma, while the leftover scheduler gets
    // a line of its own after them.
    EXPECT_EQ(diagnoseTunnelLines(en(), f),
              (QStringList{QStringLiteral("peer missing, address wrong"),
                           QStringLiteral("a leftover wireguard-keepalive scheduler is failing every 30s")}));
    // An error passed in replaces the other lines, although the findings and the scheduler flag
    // are still set.
    EXPECT_EQ(diagnoseTunnelLines(en(), f, QStringLiteral("relay refused")),
              QStringList{QStringLiteral("relay refused")});
}

// A run that found a router set up as this build sets it up.
DiagnoseFindings healthyRun() {
    DiagnoseFindings f;
    const QString full = ScriptPairHealth::fullPolicies().join(QLatin1Char(','));
    // Fills a pair with what the app itself would write: its own version as the comment, all the
    // policies on both rows, and a scheduler that calls the script by name.
    const auto fill = [&full](ScriptPairHealth& pair, const QString& interval, bool disabled = false) {
        RouterRow script{{QStringLiteral("comment"), pair.version()}, {QStringLiteral("policy"), full}};
        RouterRow scheduler{{QStringLiteral("interval"), interval},
                            {QStringLiteral("on-event"), pair.name()},
                            {QStringLiteral("disabled"), disabled ? QStringLiteral("true") : QStringLiteral("false")},
                            {QStringLiteral("policy"), full}};
        // The script goes in twice, as the row itself and under its name, which is the name the
        // scheduler's on-event refers to.
        pair.fill(script, scheduler, {{pair.name(), script}});
    };
    fill(f.corePair, QStringLiteral("1m"));
    fill(f.autoDeletePair, QStringLiteral("5m"));
    // Nothing of PPPoE is on the router. With applies off that is no fault, and the row reads "Not
    // enabled on this router".
    f.pppoePair.fill(std::nullopt, std::nullopt, {});
    f.pppoePair.applies = false;
    f.checked = true;
    f.loginMethodsOk = true;
    return f;
}

// Returns a reference into rows, so the vector has to outlive it. With a temporary vector the
// result may be used within the same expression and no longer. Titles are compared exactly, in the
// language the rows were built in.
const DiagnoseCheck& rowOf(const std::vector<DiagnoseCheck>& rows, const QString& title) {
    for (const DiagnoseCheck& c : rows)
        if (c.title == title) return c;
    // A missing row still needs something to refer to. The failure is recorded and the test goes
    // on with an empty row instead of stopping the program.
    static const DiagnoseCheck none;
    ADD_FAILURE() << "no row " << title.toStdString();
    return none;
}

// The same lookup for the narrow card's rows, with the same rule on how long the vector must live.
const DiagnoseStatusRow& statusOf(const std::vector<DiagnoseStatusRow>& rows, const QString& title) {
    for (const DiagnoseStatusRow& r : rows)
        if (r.title == title) return r;
    static const DiagnoseStatusRow none;
    ADD_FAILURE() << "no row " << title.toStdString();
    return none;
}

TEST(DiagnoseCheckRows, TheTableRowsOfHandMadeRuns) {
    using St = DiagnoseCheckStatus;
    DiagnoseRowContext admin{AutoDeleteInterval(5400)};
    // Set for the whole test, so the actions below are those offered to someone with admin rights.
    admin.mayAdmin = true;
    DiagnoseFindings f = healthyRun();
    std::vector<DiagnoseCheck> rows = diagnoseCheckRows(en(), f, admin);
    // This count is without the subscriber page. Its row joins further down, once that audit is
    // on, and makes it 23.
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows.front().title, QStringLiteral("Quillmeade Core"));
    EXPECT_EQ(rows.back().title, QStringLiteral("Remote Access"));
    EXPECT_EQ(rowOf(rows, QStringLiteral("Quillmeade Core")).status, St::ok);
    EXPECT_EQ(rowOf(rows, QStringLiteral("Quillmeade Core")).version, f.corePair.version()) << "a matching stamp alone";
    const DiagnoseCheck& pppoe = rowOf(rows, QStringLiteral("PPPoE Enforcement"));
    EXPECT_EQ(pppoe.status, St::notApplicable);
    EXPECT_EQ(pppoe.schedule, QStringLiteral("Not enabled on this router"));
    EXPECT_EQ(pppoe.version, std::nullopt);
    const DiagnoseCheck& apps = rowOf(rows, QStringLiteral("App connections"));
    // Figures that could not be read leave the row grey. It is not an issue, as nothing is known
    // to be wrong.
    EXPECT_EQ(apps.status, St::notApplicable);
    EXPECT_EQ(apps.schedule, QStringLiteral("Could not read"));
    EXPECT_EQ(rowOf(rows, QStringLiteral("Router sharing")).status, St::info);
    EXPECT_EQ(diagnoseChipText(en(), rowOf(rows, QStringLiteral("Router sharing"))),
              QStringLiteral("Rules not applied"));

    f.corePair.comment.clear();
    f.apiSessions = ApiSessions{1, 1, 1, std::nullopt};
    f.hotspotPools = HotspotPoolsAudit{};
    f.hotspotPools->faults << fault(QStringLiteral("hs-pool"), {QStringLiteral("10.5.50.1")});
    f.subscriberPage = StatusPageAudit{};
    f.subscriberPage->on = true;
    f.subscriberPage->applicable = true;
    // The assignment replaces the rows that pppoe and apps refer to, so neither may be used from
    // here on.
    rows = diagnoseCheckRows(en(), f, admin);
    EXPECT_EQ(rows.size(), 23u) << "the subscriber page row joins";
    // Only the start is compared, which keeps the app's current script version out of the test.
    EXPECT_TRUE(
        rowOf(rows, QStringLiteral("Quillmeade Core")).version->startsWith(QStringLiteral("unstamped (app has ")));
    EXPECT_EQ(rowOf(rows, QStringLiteral("App connections")).version, QStringLiteral("1 in use, from 1 device"));
    const DiagnoseCheck& pools = rowOf(rows, QStringLiteral("Router address in a pool"));
    EXPECT_EQ(pools.status, St::issue);
    EXPECT_EQ(pools.action, DiagnoseCheckAction::fixPools);
    EXPECT_EQ(pools.actionLabel, QStringLiteral("Fix pools"));
    // Each context is a copy of admin with one flag raised, so a press and an undo are each shown
    // to withhold the fix by themselves.
    DiagnoseRowContext pressing = admin;
    pressing.pressing = true;
    EXPECT_EQ(rowOf(diagnoseCheckRows(en(), f, pressing), pools.title).action, DiagnoseCheckAction::none)
        << "no pools fix while a press runs";
    DiagnoseRowContext undoing = admin;
    undoing.undoing = true;
    EXPECT_EQ(rowOf(diagnoseCheckRows(en(), f, undoing), pools.title).action, DiagnoseCheckAction::none);

    // A failed script read: the pair rows rest grey with the read sentence.
    DiagnoseFindings failed = healthyRun();
    // healthyRun filled the pairs as healthy, and this flag overrides that: a row may not give a
    // verdict on scripts that were not read. PPPoE loses its "Not enabled" line for the same
    // reason.
    failed.scriptsReadFailed = true;
    for (const char* title : {"Quillmeade Core", "Auto-Cleanup", "PPPoE Enforcement"}) {
        // The vector has a name because c refers into it and is used in the lines that follow.
        const std::vector<DiagnoseCheck> failedRows = diagnoseCheckRows(en(), failed, admin);
        const DiagnoseCheck& c = rowOf(failedRows, QString::fromUtf8(title));
        EXPECT_EQ(c.status, St::notApplicable) << title;
        EXPECT_EQ(c.findings, QStringList{en().text("diagReadFailed")}) << title;
    }
    // The firewall switched off offers Apply Now.
    DiagnoseFindings off = healthyRun();
    off.firewall = FirewallAudit{};
    // The audit exists and counts no rules, so the router was read and has none. That is a
    // different state from a missing audit, with a sentence and an action of its own.
    off.firewall->present = 0;
    const std::vector<DiagnoseCheck> offRows = diagnoseCheckRows(en(), off, admin);
    const DiagnoseCheck& firewall = rowOf(offRows, QStringLiteral("Firewall Rules"));
    EXPECT_EQ(firewall.status, St::notApplicable);
    EXPECT_EQ(firewall.schedule, QStringLiteral("None on this router. Apply Now puts them on"));
    EXPECT_EQ(firewall.action, DiagnoseCheckAction::applyFirewall);
    // Myanmar: the localised titles and chips, the English-only ones kept.
    const std::vector<DiagnoseCheck> mine = diagnoseCheckRows(my(), healthyRun(), admin);
    EXPECT_EQ(mine.front().title, QStringLiteral("Quillmeade Core"));
    // The translated texts are compared as unlike the English ones, so a reworded translation
    // passes and a missing one that falls back to English does not.
    EXPECT_NE(mine.at(1).title, QStringLiteral("Auto-Cleanup"));
    EXPECT_NE(diagnoseChipText(my(), mine.front()), QStringLiteral("Active"));
}

TEST(DiagnoseCheckRows, TheNarrowCardOfHandMadeRuns) {
    DiagnoseRowContext context{AutoDeleteInterval(5400)};
    DiagnoseFindings f = healthyRun();
    std::vector<DiagnoseStatusRow> rows = diagnoseStatusRows(en(), f, context);
    const DiagnoseStatusRow& apps = statusOf(rows, QStringLiteral("App connections"));
    EXPECT_TRUE(apps.neutral);
    EXPECT_EQ(apps.info, QStringLiteral("Could not read"));
    const DiagnoseStatusRow& sharing = statusOf(rows, QStringLiteral("Router sharing"));
    // Neutral and healthy at once: the row gives no verdict and raises no alarm. The wide table
    // words the same run as "Rules not applied", while the card leaves the label out.
    EXPECT_TRUE(sharing.neutral && sharing.healthy);
    EXPECT_EQ(sharing.neutralLabel, std::nullopt) << "the badge reads a dash";
    EXPECT_TRUE(statusOf(rows, QStringLiteral("Quillmeade Core")).healthy);
    EXPECT_EQ(statusOf(rows, QStringLiteral("PPPoE Enforcement")).info, QStringLiteral("Not enabled on this router"));

    f.apiSessions = ApiSessions{1, 1, 1, std::nullopt};
    f.hotspotPools = HotspotPoolsAudit{};
    f.hotspotPools->faults << fault(QStringLiteral("hs-pool"), {QStringLiteral("10.5.50.1")});
    f.firewall = FirewallAudit{};
    f.firewall->present = 0;
    // apps and sharing refer to the rows replaced here, so each row is looked up again below.
    rows = diagnoseStatusRows(en(), f, context);
    EXPECT_EQ(statusOf(rows, QStringLiteral("App connections")).info, QStringLiteral("1 in use, from 1 device"));
    EXPECT_FALSE(statusOf(rows, QStringLiteral("App connections")).neutral);
    EXPECT_EQ(statusOf(rows, QStringLiteral("Router address in a pool")).link, DiagnoseStatusRow::Link::fixPools);
    // The same audit as in the table test, with no rules present. The card sends the user to the
    // shield on Home, where the table offers Apply Now.
    EXPECT_EQ(statusOf(rows, QStringLiteral("Firewall Rules")).info,
              QStringLiteral("None on this router. The shield on Home turns them on"));
    // Set on the context itself and not on a copy, as nothing after this needs the flag down. The
    // pool fault is still there; the undo alone takes the link away.
    context.undoing = true;
    EXPECT_EQ(statusOf(diagnoseStatusRows(en(), f, context), QStringLiteral("Router address in a pool")).link,
              DiagnoseStatusRow::Link::none);
}

} // namespace
} // namespace qm::diagnose_area_text_test
