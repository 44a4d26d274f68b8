// The watch rules over tables read from JSON fixtures.

#include "core/scripts/plans/plan_name_of.h"
#include "features/watchtower/model/watch_rules.h"
#include "tests/features/watchtower/watch_fixture.h"

#include <gtest/gtest.h>

namespace qm::watch_rules_tests {
namespace {

using watch_fixture::allCounters;
using watch_fixture::tablesOf;

// Feeds hand-written tables to the watch rules and compares severity, items, targets and notes
// with what a router in that state should give. Most tests go through evaluateWatch(), whose list
// holds one finding per rule in enum order, so the rule's number is its index; the table rules are
// also called directly. withConnections() and conn() put connection rows on top of a common set of
// hosts, and compactOf() repeats a whole evaluation with rows in the form of an API reply.
WatchFinding findingOf(const WatchTables& t, WatchRule rule) { return evaluateWatch(t).at(int(rule)); }

// One device not logged in (10.5.50.9), one logged in (10.5.50.2), the router at 10.5.50.1.
const QByteArray kHostsBase = R"(
  "hosts": [
    {"mac-address": "aa:bb:cc:00:00:09", "address": "10.5.50.9", "authorized": "false", "bypassed": "false"},
    {"mac-address": "AA:BB:CC:00:00:02", "address": "10.5.50.2", "authorized": "true", "bypassed": "false"}
  ],
  "active": [{".id": "*A1", "user": "v100", "address": "10.5.50.2", "mac-address": "AA:BB:CC:00:00:02"}],
  "addresses": [{"address": "10.5.50.1/24", "interface": "hs-bridge"}],
  "walledGardenIp": [
    {".id": "*G1", "dst-address": "93.184.216.0/24", "action": "accept", "disabled": "false"},
    {".id": "*G2", "dst-address": "8.8.4.0/24", "action": "accept", "disabled": "true"}
  ]
)";

// The connections are the text of a JSON array. Whatever is passed as more is pasted in behind it
// and so must begin with a comma.
WatchTables withConnections(const QByteArray& connections, const QByteArray& more = {}) {
    return tablesOf("{" + kHostsBase + R"(, "connections": )" + connections + more + "}");
}

// UDP is the default because such a row needs no tcp-state. The extra text lands behind the closed
// repl-bytes value and has to bring its own leading comma.
QByteArray conn(const char* src, const char* dst, int reply, int orig = 100, const char* extra = "") {
    return QByteArray(R"({"protocol": "udp", "src-address": ")") + src + R"(", "dst-address": ")" + dst +
           R"(", "orig-bytes": ")" + QByteArray::number(orig) + R"(", "repl-bytes": ")" + QByteArray::number(reply) +
           "\"" + extra + "}";
}

TEST(WatchEvaluation, NothingReadGivesThirteenNotCheckedFindings) {
    const QList<WatchFinding> all = evaluateWatch(tablesOf("{}"));
    ASSERT_EQ(all.size(), kWatchRuleCount);
    for (int i = 0; i < kWatchRuleCount; ++i) {
        // Pins the order of the list to the enum, which findingOf() relies on when it uses the
        // rule as an index.
        EXPECT_EQ(all.at(i).rule, WatchRule(i));
        // Unread tables must not look like a good result: without data each rule says notChecked,
        // with no items or targets.
        EXPECT_EQ(all.at(i).severity, WatchSeverity::notChecked) << i;
        EXPECT_TRUE(all.at(i).items.isEmpty());
        EXPECT_TRUE(all.at(i).targets.isEmpty());
    }
}

TEST(WatchEvaluation, ReplyGrowthBelowTheThresholdIsIgnored) {
    struct Case {
        int grewBy;
        bool counted;
    };
    // The limit is 1024 bytes of reply growth. The sent bytes also grow by 100, yet 1023 stays
    // clean although both together make 1123, so just the replies are held against the limit.
    for (const Case& c : {Case{1023, false}, Case{1024, true}}) {
        const QByteArray before = "[" + conn("10.5.50.9:5000", "1.1.1.1:443", 5000, 200) + "]";
        const QByteArray now = "[" + conn("10.5.50.9:5000", "1.1.1.1:443", 5000 + c.grewBy, 300) + "]";
        WatchTables t = withConnections(now, R"(, "connectionsBefore": )" + before);
        // 3400 ms appear as "3 s" in the item, cut to whole seconds.
        t.recheckAfter = std::chrono::milliseconds(3400);
        const WatchFinding f = findingOf(t, WatchRule::trafficThrough);
        if (!c.counted) {
            EXPECT_EQ(f.severity, WatchSeverity::clean) << c.grewBy;
            continue;
        }
        ASSERT_EQ(f.severity, WatchSeverity::serious);
        // Growth of orig and reply together: 100 + 1024 bytes, "+1 KB in 3 s".
        EXPECT_EQ(f.items, QStringList{"AA:BB:CC:00:00:09  10.5.50.9  →  1.1.1.1:443  (+1 KB in 3 s)"});
    }
}

TEST(WatchEvaluation, NewConnectionAfterAnEarlierReadNeedsTheWholeThreshold) {
    const QByteArray before = "[" + conn("10.5.50.9:1", "1.1.1.1:443", 5000) + "]";
    // Source ports 2 and 3 do not occur in the earlier read, so their whole reply counts as
    // growth: 1023 bytes fall short and 1024 are enough.
    const QByteArray now =
        "[" + conn("10.5.50.9:2", "1.1.1.1:443", 1023) + "," + conn("10.5.50.9:3", "1.1.1.2:443", 1024) + "]";
    const WatchFinding f =
        findingOf(withConnections(now, R"(, "connectionsBefore": )" + before), WatchRule::trafficThrough);
    ASSERT_EQ(f.items.size(), 1);
    EXPECT_TRUE(f.items.first().contains(QLatin1String("1.1.1.2:443")));
    // Without an earlier read a single reply byte counts.
    const WatchFinding once =
        findingOf(withConnections("[" + conn("10.5.50.9:2", "1.1.1.1:443", 1, 10) + "]"), WatchRule::trafficThrough);
    // One reply byte and ten sent bytes make the 11 B. There is no "+" and no time span, because
    // nothing was compared.
    EXPECT_EQ(once.items, QStringList{"AA:BB:CC:00:00:09  10.5.50.9  →  1.1.1.1:443  (11 B)"});
}

TEST(WatchEvaluation, DestinationsThatAreNeverCounted) {
    const QList<QByteArray> passed{
        conn("10.5.50.9:1", "224.0.0.251:5353", 2000), conn("10.5.50.9:1", "239.255.255.250:1900", 2000),
        conn("10.5.50.9:1", "255.255.255.255:67", 2000), conn("10.5.50.9:1", "10.5.50.1:80", 2000),
        conn("10.5.50.9:1", "93.184.216.34:443", 2000), conn("10.5.50.9:1", "1.1.1.1:443", 0),
        conn("10.5.50.9:1", "1.1.1.1:80", 2000, 10, R"(, "reply-src-address": "9.9.9.9:80")"),
        QByteArray(
            R"({"protocol": "tcp", "tcp-state": "syn-sent", "src-address": "10.5.50.9:7", "dst-address": "1.1.1.3:443", "repl-bytes": "900"})"),
        // A logged-in device only raises its connection count.
        conn("10.5.50.2:1", "1.1.1.1:443", 900000)};
    // Each row is judged in a table of its own, so a failure names the row that caused it.
    for (const QByteArray& row : passed) {
        const WatchFinding f = findingOf(withConnections("[" + row + "]"), WatchRule::trafficThrough);
        EXPECT_EQ(f.severity, WatchSeverity::clean) << row.constData();
    }
    // The disabled garden network and a TCP row without a state are counted.
    for (
        const QByteArray& row :
        {conn("10.5.50.9:1", "8.8.4.4:443", 2000),
         QByteArray(
             R"({"protocol": "tcp", "src-address": "10.5.50.9:7", "dst-address": "1.1.1.3:443", "repl-bytes": "900"})")}) {
        const WatchFinding f = findingOf(withConnections("[" + row + "]"), WatchRule::trafficThrough);
        EXPECT_EQ(f.severity, WatchSeverity::serious) << row.constData();
    }
}

TEST(WatchEvaluation, FourDestinationsShowAsThreeAndTheRest) {
    // The rows come in the order 4, 1, 3, 2 but are shown sorted, the first three by name and the
    // fourth as "+1". The bytes cover all four: 4 times 10 is 40 B.
    const QByteArray rows =
        "[" + conn("10.5.50.9:1", "4.4.4.4:443", 10, 0) + "," + conn("10.5.50.9:1", "1.1.1.1:443", 10, 0) + "," +
        conn("10.5.50.9:1", "3.3.3.3:443", 10, 0) + "," + conn("10.5.50.9:1", "2.2.2.2:443", 10, 0) + "]";
    const WatchFinding f = findingOf(withConnections(rows), WatchRule::trafficThrough);
    EXPECT_EQ(f.items,
              QStringList{"AA:BB:CC:00:00:09  10.5.50.9  →  1.1.1.1:443, 2.2.2.2:443, 3.3.3.3:443 +1  (40 B)"});
}

TEST(WatchEvaluation, DnsOfADeviceNotLoggedInCountsEvenToTheRouter) {
    // Traffic to the router's own address is passed by in trafficThrough, but port 53 is still
    // counted here. 1,000,000 and 100,000 bytes are 1.05 times 1048576, shown as 1.0 MB.
    const QByteArray rows = "[" + conn("10.5.50.9:1", "10.5.50.1:53", 1000000, 100000) + "]";
    const WatchFinding f = findingOf(withConnections(rows), WatchRule::dnsHeavy);
    EXPECT_EQ(f.severity, WatchSeverity::serious);
    EXPECT_EQ(f.items, QStringList{"AA:BB:CC:00:00:09  10.5.50.9  1.0 MB"});
    // The finding names the device but carries no target, so there is nothing to act on.
    EXPECT_FALSE(f.canAct());
}

TEST(WatchEvaluation, TheOutCounterReferees) {
    // Out counter at 0: clean whatever the connection table says.
    WatchTables quiet = withConnections("[" + conn("10.5.50.9:1", "1.1.1.1:443", 5000) + "]");
    // The counter is the stronger witness: with no packet out, the 5000 reply bytes in the
    // connection table do not raise the finding.
    quiet.counterRows = allCounters(0);
    EXPECT_EQ(findingOf(quiet, WatchRule::trafficThrough).severity, WatchSeverity::clean);

    // After a restart (a smaller uptime) the referee cannot tell; no unrefereed note.
    WatchTables rebooted = quiet;
    // The counter rose from 10 to 50, but the uptime fell from one hour to five minutes. The two
    // figures belong to different runs of the router, so their difference of 40 means nothing.
    rebooted.counterRows = allCounters(50);
    rebooted.counterRowsBefore = allCounters(10);
    rebooted.uptime = QStringLiteral("5m");
    rebooted.uptimeBefore = QStringLiteral("1h");
    // The last field says whether the counter was unusable. After a restart it is false, so the
    // finding is judged from the connections without the unrefereed note.
    EXPECT_EQ(watchRefereeOf(rebooted), (WatchRefereeCall{WatchReferee::unknown, 0, false}));
    const WatchFinding judged = findingOf(rebooted, WatchRule::trafficThrough);
    EXPECT_EQ(judged.severity, WatchSeverity::serious);
    EXPECT_FALSE(judged.note.has_value());

    WatchTables grew = rebooted;
    // Now the uptime has moved forward, so the same two figures are comparable and 50 less 10
    // gives 40.
    grew.uptime = QStringLiteral("1h1m");
    EXPECT_EQ(watchRefereeOf(grew), (WatchRefereeCall{WatchReferee::grew, 40, false}));

    // A missing counter cannot referee at all.
    WatchTables missing = quiet;
    // An empty table means the rows were read and no counter was found, which differs from an
    // unset table. The connections then decide alone, and the finding says so with its note.
    missing.counterRows = RouterRows{};
    EXPECT_EQ(watchRefereeOf(missing), (WatchRefereeCall{WatchReferee::unknown, 0, true}));
    EXPECT_EQ(findingOf(missing, WatchRule::trafficThrough).note, WatchNote::unrefereed);

    // The out counter grew on a remote router whose connections were not read.
    WatchTables remote = tablesOf(R"({"hosts": [], "note": "remoteNotRead"})");
    // 12 now and 5 before give the 7 in the argument. The growth of the counter is enough for a
    // serious finding, even with no connection to name.
    remote.counterRows = allCounters(12);
    remote.counterRowsBefore = allCounters(5);
    remote.uptime = QStringLiteral("2h");
    remote.uptimeBefore = QStringLiteral("1h59m");
    const WatchFinding moved = findingOf(remote, WatchRule::trafficThrough);
    EXPECT_EQ(moved.severity, WatchSeverity::serious);
    EXPECT_EQ(moved.note, WatchNote::outMoved);
    EXPECT_EQ(moved.arg, QStringLiteral("7"));
    // Equal figures mean no packet went out between the reads. The total of 12 does not matter,
    // just the change.
    remote.counterRowsBefore = allCounters(12);
    EXPECT_EQ(findingOf(remote, WatchRule::trafficThrough).severity, WatchSeverity::clean);
}

TEST(WatchEvaluation, WatchCountersFinding) {
    // The uptime carries blanks at both ends on purpose; the reading below must come out trimmed.
    WatchTables t =
        tablesOf(R"({"wanMembers": [{"interface": "ether1", "list": "QM_WAN"}], "uptime": " 3d04:00:00 "})");
    // 17 DNS packets are reported in the reading but do not raise the severity, which stays clean
    // while the out counter is 0.
    t.counterRows = allCounters(0, 17);
    WatchFinding f = findingOf(t, WatchRule::watchCounters);
    EXPECT_EQ(f.severity, WatchSeverity::clean);
    ASSERT_TRUE(f.counters.has_value());
    EXPECT_EQ(f.counters->outPackets, 0);
    EXPECT_EQ(f.counters->dnsPackets, 17);
    EXPECT_EQ(f.counters->uptime, QStringLiteral("3d04:00:00"));

    // Empty QM_WAN: only dns is judged.
    WatchTables noWan = tablesOf(R"({"wanMembers": [{"interface": "ether1", "list": "WAN"}]})");
    noWan.counterRows = RouterRows{watch_fixture::counterRow(WatchCounter::dns, 3)};
    f = findingOf(noWan, WatchRule::watchCounters);
    EXPECT_EQ(f.severity, WatchSeverity::info);
    EXPECT_EQ(f.note, WatchNote::countersNoWan);
    // Unset and not 0, since without QM_WAN members there is no figure for outgoing packets.
    EXPECT_FALSE(f.counters->outPackets.has_value());

    struct Case {
        const char* name;
        RouterRows rows;
        WatchSeverity severity;
        std::optional<WatchNote> note;
    };
    RouterRow drifted = watch_fixture::counterRow(WatchCounter::out, 0);
    // The row keeps the counter's comment but no longer matches the rule's body, which makes it
    // drifted and not missing.
    drifted.insert(QStringLiteral("dst-port"), QStringLiteral("80"));
    RouterRow off = watch_fixture::counterRow(WatchCounter::log, 0);
    off.insert(QStringLiteral("disabled"), QStringLiteral("true"));
    // A changed or disabled row gives a warning, a missing or doubled one just an info. Intact
    // counters with 9 packets out are serious and carry no note, because the figures speak for
    // themselves.
    const QList<Case> cases{
        {"drifted",
         {watch_fixture::counterRow(WatchCounter::dns, 0), drifted, watch_fixture::counterRow(WatchCounter::log, 0)},
         WatchSeverity::warning,
         WatchNote::countersDrifted},
        {"off",
         {watch_fixture::counterRow(WatchCounter::dns, 0), watch_fixture::counterRow(WatchCounter::out, 0), off},
         WatchSeverity::warning,
         WatchNote::countersOff},
        {"missing",
         {watch_fixture::counterRow(WatchCounter::dns, 0), watch_fixture::counterRow(WatchCounter::out, 0)},
         WatchSeverity::info,
         WatchNote::countersMissing},
        {"doubled", allCounters(0) + RouterRows{watch_fixture::counterRow(WatchCounter::dns, 0)}, WatchSeverity::info,
         WatchNote::countersStale},
        {"counted", allCounters(9), WatchSeverity::serious, std::nullopt}};
    for (const Case& c : cases) {
        // A copy of the first tables, so the WAN member and the uptime stay the same and the
        // counter rows alone make the difference.
        WatchTables one = t;
        one.counterRows = c.rows;
        const WatchFinding got = findingOf(one, WatchRule::watchCounters);
        EXPECT_EQ(got.severity, c.severity) << c.name;
        EXPECT_EQ(got.note, c.note) << c.name;
    }
}

TEST(WatchEvaluation, PossibleSharingNamesTheSession) {
    QByteArray rows = "[";
    // All 401 rows are alike: the rule counts rows for a device, not different destinations.
    for (int i = 0; i < 401; ++i) rows += (i ? "," : "") + conn("10.5.50.2:1", "1.1.1.1:443", 10);
    rows += "]";
    WatchFinding f = findingOf(withConnections(rows), WatchRule::possibleSharing);
    EXPECT_EQ(f.severity, WatchSeverity::warning);
    EXPECT_EQ(f.items, QStringList{"AA:BB:CC:00:00:02  10.5.50.2  401 connections"});
    // The target comes from the active list, which supplies the session's id and user name so that
    // the session can be ended.
    EXPECT_EQ(f.targets, (QList<WatchTarget>{{WatchTargetKind::session, "*A1", "v100", {}, {}}}));

    // Authorised by its flag, with no active session: a target without id and name.
    WatchTables lone = tablesOf(R"({"hosts": [{"address": "10.5.50.3", "authorized": "true"}], "connections": []})");
    // The empty "connections" array in the JSON is needed here: it sets the optional that this
    // line reaches into. A source address is all a row needs to be counted.
    for (int i = 0; i < 401; ++i) lone.connections->append(RouterRow{{"src-address", "10.5.50.3:9"}});
    f = findingOf(lone, WatchRule::possibleSharing);
    ASSERT_EQ(f.targets.size(), 1);
    EXPECT_TRUE(f.targets.first().id.isEmpty());
    EXPECT_TRUE(f.targets.first().name.isEmpty());

    // Connections not read: not checked with the pass's note.
    const WatchTables busy = tablesOf(R"({"hosts": [], "note": "tooBusy", "noteArg": "20001"})");
    // An empty host list together with unread connections; the reason and the number pass
    // unchanged from the tables to the finding.
    f = findingOf(busy, WatchRule::possibleSharing);
    EXPECT_EQ(f.severity, WatchSeverity::notChecked);
    EXPECT_EQ(f.note, WatchNote::tooBusy);
    EXPECT_EQ(f.arg, QStringLiteral("20001"));
}

// The same tables as the API client hands them over: compact rows.
RouterRows compactOf(const RouterRows& rows) {
    RouterRowBlock block;
    for (const RouterRow& row : rows) {
        const QVariantMap map = row.toMap();
        // Holds the UTF-8 texts that the views in fields point to, so it has to stay alive until
        // addRow() has returned.
        std::vector<QByteArray> bytes;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            bytes.push_back(it.key().toUtf8());
            // Values are turned into text whatever their JSON type was, as a router reply carries
            // nothing but text.
            bytes.push_back(it.value().toString().toUtf8());
        }
        std::vector<std::pair<QByteArrayView, QByteArrayView>> fields;
        // Keys and values alternate in bytes, so each step takes the key at i and its value at i +
        // 1.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) fields.emplace_back(bytes[i], bytes[i + 1]);
        block.addRow(fields);
    }
    return block.take();
}

// Works on its own copy, so the caller can go on judging the tables made of maps.
WatchTables compactOf(WatchTables t) {
    // The tables are named one by one. A table added to WatchTables but not to this list would
    // stay a map and go uncompared; unset ones stay unset.
    for (std::optional<RouterRows>* table :
         {&t.hotspots, &t.hosts, &t.active, &t.bindings, &t.lockRecords, &t.walledGarden, &t.walledGardenIp,
          &t.ipv6Addresses, &t.wanMembers, &t.users, &t.leases, &t.addresses, &t.connections, &t.connectionsBefore,
          &t.counterRows, &t.counterRowsBefore})
        if (*table) *table = compactOf(**table);
    // The clock is a single row, so it is wrapped in a table of one, converted, and taken out
    // again.
    if (t.clock) t.clock = compactOf(RouterRows{*t.clock}).first();
    return t;
}

TEST(WatchEvaluation, RowsOfAnApiReplyJudgeAsTheirMaps) {
    const QByteArray before = "[" + conn("10.5.50.9:5000", "1.1.1.1:443", 5000, 200) + "," +
                              conn("10.5.50.7:5000", "1.1.1.1:443", 5000, 200) + "]";
    QByteArray now =
        "[" + conn("10.5.50.9:5000", "1.1.1.1:443", 9000, 300) + "," +
        conn("10.5.50.9:5001", "2.2.2.2:443", 4000, 100) + "," +
        conn("10.5.50.9:5002", "3.3.3.3:443", 4000, 100, R"(, "reply-src-address": " 3.3.3.3:443 ")") + "," +
        conn("10.5.50.9:5003", "4.4.4.4:443", 4000, 100, R"(, "reply-src-address": "9.9.9.9:443")") + "," +
        conn("10.5.50.9", "5.5.5.5:443", 4000, 100, R"(, "assured": " Yes ")") + "," +
        conn("10.5.50.9:5004", "6.6.6.6:443", 4000, 100, R"(, "assured": "false")") + "," +
        conn("10.5.50.9:5005", "10.5.50.1:53", 300000, 1000) + "," + conn("10.5.50.9:5006", "93.184.216.9:443", 4000) +
        "," + conn("10.5.50.7:5000", "1.1.1.1:443", 9000, 300) + "," +
        R"({"protocol": "tcp", "tcp-state": "established", "src-address": "10.5.50.9:7", "dst-address": "7.7.7.7:443", "repl-bytes": "4000"})";
    // Gives the logged-in device enough connections for possibleSharing, so that rule too has
    // something to compare.
    for (int i = 0; i < 401; ++i) now += "," + conn("10.5.50.2:1", "1.1.1.1:443", 10);
    now += "]";
    WatchTables t = tablesOf("{" + kHostsBase + R"(,
      "connections": )" + now +
                             R"(, "connectionsBefore": )" + before + R"(,
      "clock": {"date": "2026-03-01", "time": "10:00:00"},
      "hotspots": [{".id": "*H1", "name": "hs1", "interface": "bridge", "disabled": "yes"}],
      "users": [{".id": "*U1", "name": "v1", "profile": "Day_1:0:86400:0:0:0:500", "comment": "-et:2026-03-01 08:00:00"},
                {".id": "*U2", "name": "boss", "profile": "Free_1:0:0:0:0:0:0", "comment": "own"}],
      "bindings": [{".id": "*B1", "mac-address": "AA:00:00:00:00:01", "address": "10.5.50.7", "type": "bypassed"}],
      "leases": [{"mac-address": "AA:00:00:00:00:03", "address": "10.9.0.7", "status": "bound"}]})");
    // A host for the bypassed binding: its connection grew by as much as the counted one, yet it
    // must not show up in the traffic.
    t.hosts->append(RouterRow{{"mac-address", "AA:00:00:00:00:01"}, {"address", "10.5.50.7"}});
    // An active session for the free-plan user; it is joined to the users table by name.
    t.active->append(RouterRow{{".id", "*A2"}, {"user", "boss"}, {"address", "10.5.50.8"}, {"uptime", "1m"}});
    t.recheckAfter = std::chrono::milliseconds(3000);
    const QList<WatchFinding> maps = evaluateWatch(t);
    const QList<WatchFinding> compact = evaluateWatch(compactOf(t));
    ASSERT_EQ(compact.size(), maps.size());
    for (int i = 0; i < kWatchRuleCount; ++i) {
        // The two lists are compared rule by rule, and the trace adds the rule's number to a
        // failure.
        SCOPED_TRACE(i);
        EXPECT_EQ(compact.at(i).severity, maps.at(i).severity);
        EXPECT_EQ(compact.at(i).items, maps.at(i).items);
        EXPECT_EQ(compact.at(i).targets, maps.at(i).targets);
        EXPECT_EQ(compact.at(i).note, maps.at(i).note);
    }
    // 1.1.1.1 grew by 4100 bytes; 2.2.2.2, 3.3.3.3 (answered from its own
    // address), 5.5.5.5 (assured) and 7.7.7.7 are new; the rest are passed by.
    // The bypassed device (10.5.50.7) and the logged-in one count nothing.
    EXPECT_EQ(maps.at(int(WatchRule::trafficThrough)).items,
              QStringList{"AA:BB:CC:00:00:09  10.5.50.9  →  1.1.1.1:443, 2.2.2.2:443, 3.3.3.3:443 +2  "
                          "(+20 KB in 3 s)"});
    // 300000 and 1000 bytes are 301000, divided by 1024 about 294 KB.
    EXPECT_EQ(maps.at(int(WatchRule::dnsHeavy)).items, QStringList{"AA:BB:CC:00:00:09  10.5.50.9  294 KB"});
    EXPECT_EQ(maps.at(int(WatchRule::possibleSharing)).items,
              QStringList{"AA:BB:CC:00:00:02  10.5.50.2  401 connections"});
    EXPECT_EQ(maps.at(int(WatchRule::expiredNotCut)).items, QStringList{"v1  expired 2 h ago"});
    // The comment "own" is none of the known marks, so boss is listed; v1 carries an end stamp and
    // is passed by. The profile name is cut before its encoded terms.
    EXPECT_EQ(maps.at(int(WatchRule::unmanagedAccount)).items, QStringList{"boss  Free"});
    EXPECT_EQ(maps.at(int(WatchRule::freePlanSessions)).items, QStringList{"boss  Free  1m"});
    // These rules are held just to one item each, so that both evaluations above had something to
    // compare and not two empty lists.
    for (WatchRule r : {WatchRule::hotspotOff, WatchRule::vvipDevices, WatchRule::freeNetworkDevices})
        EXPECT_EQ(maps.at(int(r)).items.size(), 1) << int(r);
}

TEST(WatchRowHelpers, AddressesAndBytes) {
    EXPECT_EQ(splitAddress("10.0.0.1:80"), (std::pair<QString, std::optional<int>>{"10.0.0.1", 80}));
    // A text with "::" is taken as an IPv6 address without a port; splitting at the last colon
    // would otherwise read its final 1 as one.
    EXPECT_EQ(splitAddress("2001:db8::1"), (std::pair<QString, std::optional<int>>{"2001:db8::1", std::nullopt}));
    EXPECT_EQ(splitAddress("10.0.0.1"), (std::pair<QString, std::optional<int>>{"10.0.0.1", std::nullopt}));
    // The split is made at the last colon, and just when a number that fits follows and something
    // stands before it. In all other cases the text comes back whole and without a port, so
    // nothing is lost.
    const struct {
        const char* text;
        const char* address;
        std::optional<int> port;
    } splits[] = {{"10.0.0.1:0080", "10.0.0.1", 80},
                  {"10.0.0.1:x", "10.0.0.1:x", std::nullopt},
                  {"10.0.0.1:99999999999", "10.0.0.1:99999999999", std::nullopt},
                  {":80", ":80", std::nullopt},
                  {"a:b:53", "a:b", 53},
                  {"fe80::1:53", "fe80::1:53", std::nullopt},
                  {"10.0.0.1:", "10.0.0.1:", std::nullopt}};
    for (const auto& c : splits)
        EXPECT_EQ(splitAddress(QString::fromLatin1(c.text)),
                  (std::pair<QString, std::optional<int>>{QString::fromLatin1(c.address), c.port}))
            << c.text;
    EXPECT_FALSE(watchIpInNet("10.0.0.5", "10.0.0.0/-1"));
    // An octet of 256 is no address, so even the network that holds everything does not take it.
    EXPECT_FALSE(watchIpInNet("10.0.0.256", "0.0.0.0/0"));
    EXPECT_FALSE(watchIpInNet("10.0.0", "0.0.0.0/0"));
    EXPECT_FALSE(watchIpInNet("10.0.0.5.1", "0.0.0.0/0"));
    EXPECT_FALSE(watchIpInNet("10.0.0.5", "10.0.0/8"));
    // Blanks around the address and behind the slash are allowed.
    EXPECT_TRUE(watchIpInNet(" 10.0.0.5 ", "10.0.0.0/ 8"));
    // A /31 spans two addresses, here .4 and .5; the /32 below is .4 alone.
    EXPECT_TRUE(watchIpInNet("10.0.0.5", "10.0.0.4/31"));
    EXPECT_FALSE(watchIpInNet("10.0.0.5", "10.0.0.4/32"));
    EXPECT_TRUE(watchIpInNet("10.0.0.5", "10.0.0.0/8"));
    // A network without a prefix stands for one address.
    EXPECT_TRUE(watchIpInNet("10.0.0.5", "10.0.0.5"));
    // A prefix over 32 fits nothing, like the negative one above, instead of being pulled into
    // range.
    EXPECT_FALSE(watchIpInNet("10.0.0.5", "10.0.0.0/33"));
    EXPECT_TRUE(watchIpInNet("203.0.113.9", "0.0.0.0/0"));
    EXPECT_FALSE(watchIpInNet("10.0.0.5", "10.0.1.0/24"));
    EXPECT_EQ(fmtBytes(1023), "1023 B");
    // 1536 bytes are 1.5 KB and are rounded to a whole number; from 1048576 on, the figure has one
    // decimal.
    EXPECT_EQ(fmtBytes(1536), "2 KB");
    EXPECT_EQ(fmtBytes(1048576), "1.0 MB");
    const RouterRow row{{"a", " Yes "}, {"b", "1"}, {"n", " 42 "}, {"r", "12.5"}, {"t", true}};
    EXPECT_TRUE(flagOf(row, "a"));
    // "1" is not a flag. Text counts when it reads yes or true in any case, with blanks trimmed,
    // and a real boolean counts as well.
    EXPECT_FALSE(flagOf(row, "b"));
    EXPECT_FALSE(flagOf(row, "missing"));
    EXPECT_TRUE(flagOf(row, "t"));
    EXPECT_EQ(intOf(row, "n"), 42);
    // A decimal number is not cut to 12 but read as 0, like other text that is no whole number.
    EXPECT_EQ(intOf(row, "r"), 0);

    // Texts read as the router writes them, and the ones that only look so.
    const struct {
        const char* text;
        bool flag;
    } flags[] = {{"TRUE", true},
                 {"\tyes\n", true},
                 {"YeS", true},
                 {"truee", false},
                 {"ye", false},
                 {"no", false},
                 {"false", false},
                 {"", false},
                 {"t rue", false},
                 {"\xc5\xbf"
                  "es",
                  false}};
    for (const auto& c : flags) EXPECT_EQ(flagOf(RouterRow{{"f", QString::fromUtf8(c.text)}}, "f"), c.flag) << c.text;
    // The 19-digit value still fits 64 bits, while the 20-digit one overflows and gives 0 and not
    // a wrapped or capped number. Signs and leading zeros are accepted, inner blanks and hex are
    // not.
    const struct {
        const char* text;
        std::int64_t value;
    } ints[] = {{"0", 0},
                {"007", 7},
                {"123456789012345678", 123456789012345678},
                {"1234567890123456789", 1234567890123456789},
                {"99999999999999999999", 0},
                {"+5", 5},
                {"-12", -12},
                {"1 2", 0},
                {"0x10", 0},
                {"", 0}};
    for (const auto& c : ints) EXPECT_EQ(intOf(RouterRow{{"n", QString::fromLatin1(c.text)}}, "n"), c.value) << c.text;
}

TEST(WatchTablesTest, QmWanMembersKeepOnlyThatList) {
    const WatchTables t = tablesOf(
        R"({"wanMembers": [{"interface": "ether1", "list": "QM_WAN"}, {"interface": "ether2", "list": "WAN"}]})");
    ASSERT_TRUE(t.qmWanMembers().has_value());
    ASSERT_EQ(t.qmWanMembers()->size(), 1);
    EXPECT_EQ(strOf(t.qmWanMembers()->first(), "interface"), "ether1");
    // If the list members were not read, the filtered list is unset too and not empty, so a rule
    // can tell "no member" from "unknown".
    EXPECT_FALSE(tablesOf("{}").qmWanMembers().has_value());
}

TEST(WatchFindingTest, DisplayOrderActionsAndTargets) {
    EXPECT_TRUE(orderedForDisplay({}).isEmpty());
    WatchFinding seriousLast;
    seriousLast.rule = WatchRule::freeNetworkDevices;
    seriousLast.severity = WatchSeverity::serious;
    // The rule is left at its default, which the order check below finds as hotspotOff.
    WatchFinding warnFirst;
    warnFirst.severity = WatchSeverity::warning;
    const WatchFinding info = WatchFinding{WatchRule::ipv6Door, WatchSeverity::info, {}, {}, {}, {}, {}};
    const WatchFinding unread = WatchFinding::notChecked(WatchRule::lockedOut);
    // Severity decides the order, not the rule's number: serious, warning, notChecked, info. An
    // unread rule stands above an info so that it is not overlooked.
    const QList<WatchFinding> ordered = orderedForDisplay({info, warnFirst, unread, seriousLast});
    ASSERT_EQ(ordered.size(), 4);
    EXPECT_EQ(ordered.at(0).rule, WatchRule::freeNetworkDevices);
    EXPECT_EQ(ordered.at(1).rule, WatchRule::hotspotOff);
    EXPECT_EQ(ordered.at(2).severity, WatchSeverity::notChecked);
    EXPECT_EQ(ordered.at(3).severity, WatchSeverity::info);

    WatchFinding on;
    on.targets << WatchTarget{WatchTargetKind::server, "*1", "hs1", {}, {}};
    EXPECT_TRUE(on.canAct());
    WatchFinding dns;
    dns.rule = WatchRule::dnsHeavy;
    // An item alone gives nothing to act on; it takes a target, as in the finding before.
    dns.items << "x";
    EXPECT_FALSE(dns.canAct());

    // The two differ just in the extra text. Equality leaves it out, so a record whose figures
    // changed between two reads is still the same target, and the hash has to leave it out as well
    // for equal targets to meet in a set.
    const WatchTarget a{WatchTargetKind::lockoutRecord, "*5", "AA", "AA", "qm-lk-v6 AA s:1"};
    const WatchTarget b{WatchTargetKind::lockoutRecord, "*5", "AA", "AA", "qm-lk-v6 AA s:2"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.toString(), "WatchTarget(lockoutRecord, id: *5, name: AA, mac: AA)");
}

TEST(PlanNameOf, CutsOnlyEncodedTerms) {
    // The part after the last underscore is cut when it is made of numbers joined by colons.
    // "Plan_12" has no colon, "3:4x" is not all numbers, and "_1:2" would leave an empty name, so
    // these stay whole.
    const QList<std::pair<QString, QString>> cases{{"Day1_1:0:86400:0:0:0:500", "Day1"},
                                                   {"Plan_12", "Plan_12"},
                                                   {"_1:2", "_1:2"},
                                                   {"VIP", "VIP"},
                                                   {"a_b_3:4", "a_b"},
                                                   {"a_b_3:4x", "a_b_3:4x"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(planNameOf(in), out) << in.toStdString();
}

TEST(WatchTableRules, HotspotGardenAndIpv6) {
    // A router with no hotspot server at all is as serious as one switched off, but there is no
    // server to turn on and so no action.
    EXPECT_EQ(watchHotspotOff(tablesOf(R"({"hotspots": []})")).severity, WatchSeverity::serious);
    EXPECT_FALSE(watchHotspotOff(tablesOf(R"({"hotspots": []})")).canAct());
    const WatchFinding off = watchHotspotOff(tablesOf(
        R"({"hotspots": [{".id": "*1", "name": "hs1", "interface": "bridge", "disabled": "true"}, {".id": "*2", "name": "hs2", "disabled": "false"}]})"));
    // hs2 is running and is left out; the interface follows the name, parted by two blanks as the
    // cell split expects.
    EXPECT_EQ(off.items, QStringList{"hs1  bridge"});
    EXPECT_EQ(off.targets, (QList<WatchTarget>{{WatchTargetKind::server, "*1", "hs1", {}, {}}}));

    const WatchFinding garden = watchWalledGarden(tablesOf(R"({
      "walledGarden": [{".id": "*1", "dst-host": "", "path": "", "disabled": "true"},
                       {".id": "*2", "dst-host": "pay.example", "path": "/api", "comment": "pay"}],
      "walledGardenIp": [{".id": "*3", "dst-address": "", "dst-host": "", "action": "accept"}]})"));
    EXPECT_EQ(garden.severity, WatchSeverity::serious);
    // An empty host shows as "*", a disabled entry is marked and still listed, and a host and its
    // path are joined. Rows of the IP list come after those of the host list.
    EXPECT_EQ(garden.items, (QStringList{"*  [off]", "pay.example/api  (pay)", "*  accept"}));
    // Targets run parallel to the items, and the kind tells which of the two router lists the id
    // belongs to.
    EXPECT_EQ(garden.targets.at(2).kind, WatchTargetKind::gardenIp);

    // The array is left open on purpose: each use below adds its own rows or fields and closes it.
    const QByteArray v6 = R"(
      "wanMembers": [{"interface": "ether1", "list": "WAN"}],
      "ipv6Addresses": [{".id": "*1", "address": "fe80::1/64", "interface": "bridge"},
                        {".id": "*2", "address": "fd00::1/64", "interface": "bridge"},
                        {".id": "*3", "address": "2001:db8::1/64", "interface": "ether1"})";
    const WatchFinding wanOnly = watchIpv6Door(tablesOf("{" + v6 + "]}"));
    // The link-local fe80 and the private fd00 addresses are passed by. The public one sits on a
    // WAN interface, where it is expected, so it gives just an info with no target.
    EXPECT_EQ(wanOnly.severity, WatchSeverity::info);
    EXPECT_EQ(wanOnly.note, WatchNote::onWan);
    EXPECT_TRUE(wanOnly.targets.isEmpty());
    const WatchFinding open = watchIpv6Door(
        tablesOf("{" + v6 + R"(, {".id": "*4", "address": "2001:db8:1::1/64", "interface": "bridge"}]})"));
    EXPECT_EQ(open.severity, WatchSeverity::serious);
    // With a public address on the bridge the finding is serious, and the one on the WAN interface
    // is no longer listed.
    EXPECT_EQ(open.items, QStringList{"2001:db8:1::1/64  on bridge"});
    // Switched-off IPv6 decides first, although addresses are still in the table.
    EXPECT_EQ(watchIpv6Door(tablesOf("{" + v6 + R"(], "ipv6Enabled": false})")).note, WatchNote::ipv6Off);
}

TEST(WatchTableRules, UnmanagedAccounts) {
    // Passed by are the trial user in any case of letters, the comments printed, new and virtual,
    // a comment with an end stamp, and a disabled user. That leaves cap and boss.
    const WatchFinding f = watchUnmanagedAccount(tablesOf(R"({"users": [
      {".id": "*1", "name": "Default-Trial"}, {".id": "*2", "name": "p", "comment": "printed"},
      {".id": "*3", "name": "n", "comment": "new"}, {".id": "*4", "name": "v", "comment": "virtual"},
      {".id": "*5", "name": "s", "comment": "x -et:2026-01-01 10:00:00"}, {".id": "*6", "name": "off", "disabled": "true"},
      {".id": "*7", "name": "cap", "profile": "Day_1:0:86400:0:0:0:500", "limit-bytes-total": "1000"},
      {".id": "*8", "name": "boss", "profile": "default"}]})"));
    EXPECT_EQ(f.severity, WatchSeverity::serious);
    // boss comes first although it stands last in the table. It has no limit, which makes the
    // whole finding serious.
    EXPECT_EQ(f.items, (QStringList{"boss  default", "cap  Day"}));
    const WatchFinding limited = watchUnmanagedAccount(
        tablesOf(R"({"users": [{".id": "*7", "name": "cap", "profile": "Day", "limit-bytes-total": "1000"}]})"));
    // If each account found has a byte limit, the finding drops to a warning and its note says
    // why.
    EXPECT_EQ(limited.severity, WatchSeverity::warning);
    EXPECT_EQ(limited.note, WatchNote::limitedOnly);
}

TEST(WatchTableRules, ExpiredAfterTheGrace) {
    struct Case {
        const char* end;
        std::optional<QString> item;
    };
    // The router's clock stands at 10:00:00. An end exactly 120 s back is still within the grace,
    // and 121 s is reported as 2 min. Minutes are cut, so 7199 s give 119 min, and from 7200 s on
    // the text changes to hours.
    const QList<Case> cases{{"2026-03-01 09:58:00", std::nullopt},
                            {"2026-03-01 09:57:59", "v1  expired 2 min ago"},
                            {"2026-03-01 08:00:01", "v1  expired 119 min ago"},
                            {"2026-03-01 08:00:00", "v1  expired 2 h ago"},
                            {"mar/01/2026 07:00:00", "v1  expired 3 h ago"}};
    for (const Case& c : cases) {
        const WatchFinding f = watchExpiredNotCut(tablesOf(
            QByteArray(
                R"({"clock": {"date": "2026-03-01", "time": "10:00:00"}, "users": [{".id": "*1", "name": "v1", "comment": "m -et:)") +
            c.end + R"("}]})"));
        if (!c.item) {
            EXPECT_EQ(f.severity, WatchSeverity::clean) << c.end;
            continue;
        }
        EXPECT_EQ(f.items, QStringList{*c.item}) << c.end;
    }
    const WatchFinding noClock = watchExpiredNotCut(tablesOf(R"({"users": []})"));
    // Without the router's clock nothing can be called expired, even with an empty user list; the
    // rule says so instead of passing as clean.
    EXPECT_EQ(noClock.note, WatchNote::clockUnknown);

    // The first stamp of the comment decides, read or not; a look-alike that is
    // no stamp (other digits, one-digit hours) is passed by; other scripts
    // around the stamp change nothing.
    struct Comment {
        QString comment;
        std::optional<QString> item;
    };
    // Month 13 and 30 February have the form of a stamp, so they decide and the valid stamp behind
    // them is not used. "Mar" with a capital is no stamp, so the second one counts: 09:00 to 10:00
    // is 60 min, still shown in minutes.
    const QList<Comment> comments{
        {"-et:2026-13-01 08:00:00 -et:2026-03-01 08:00:00", std::nullopt},
        {"-et:2026-02-30 08:00:00 -et:2026-03-01 08:00:00", std::nullopt},
        {"-et:2026-03-01 24:00:00", std::nullopt},
        {"-et:2026-03-01 8:00:00 -et:2026-03-01 08:00:00", "v1  expired 2 h ago"},
        {"-et:Mar/01/2026 07:00:00 -et:mar/01/2026 09:00:00", "v1  expired 60 min ago"},
        {"-et:feb/30/2026 07:00:00", std::nullopt},
        {QString::fromUtf8("ဈေး -et:2026-03-01 08:00:00 ၁၀၀၀"), "v1  expired 2 h ago"},
        {QString::fromUtf8("-et:２０２６-03-01 06:00:00 -et:2026-03-01 08:00:00"), "v1  expired 2 h ago"},
        {"et:2026-03-01 08:00:00", std::nullopt}};
    for (const Comment& c : comments) {
        WatchTables t = tablesOf(R"({"clock": {"date": "2026-03-01", "time": "10:00:00"}, "users": []})");
        // Added as a row and not through JSON text, so the comment reaches the rule exactly as
        // written.
        t.users->append(RouterRow{{".id", "*1"}, {"name", "v1"}, {"comment", c.comment}});
        const WatchFinding f = watchExpiredNotCut(t);
        EXPECT_EQ(f.items, c.item ? QStringList{*c.item} : QStringList{}) << c.comment.toStdString();
    }
}

TEST(WatchTableRules, VvipAndLockouts) {
    const WatchFinding blockedOnly = watchVvipDevices(tablesOf(R"({"bindings": [{".id": "*1", "type": "blocked"}]})"));
    EXPECT_EQ(blockedOnly.severity, WatchSeverity::clean);
    // Blocked bindings are no VVIP devices, so the finding stays clean, but their number is passed
    // on for the note.
    EXPECT_EQ(blockedOnly.arg, QStringLiteral("1"));
    const WatchFinding vvip = watchVvipDevices(tablesOf(
        R"({"bindings": [{".id": "*2", "type": "bypassed", "mac-address": "AA:00:00:00:00:01", "address": "10.5.50.7", "comment": "boss"}]})"));
    EXPECT_EQ(vvip.items, QStringList{"AA:00:00:00:00:01  10.5.50.7  (boss)"});
    // The target's name holds the MAC and the address without the comment.
    EXPECT_EQ(vvip.targets.first().name, "AA:00:00:00:00:01  10.5.50.7");

    // L1 and B1 concern the same device in different case and give one entry, for which the record
    // counts. L2 has u:0 and is not locked, and B2 is not of type blocked. B3 is listed for being
    // blocked, though its u:0 reads as 1970.
    const WatchFinding locked = watchLockedOut(tablesOf(R"({
      "hosts": [{"mac-address": "aa:00:00:00:00:05", "address": "10.5.50.5"}],
      "lockRecords": [{".id": "*L1", "comment": "qm-lk-v6 aa:00:00:00:00:05 s:0 n:2 u:1767225600 t:0"},
                      {".id": "*L2", "comment": "qm-lk-v6 AA:00:00:00:00:06 s:3 n:1 u:0 t:5"}],
      "bindings": [{".id": "*B1", "mac-address": "AA:00:00:00:00:05", "type": "blocked", "comment": "QM lockout [qm-lk-v1] s:0 n:1 u:0 t:0"},
                   {".id": "*B2", "mac-address": "AA:00:00:00:00:07", "type": "regular", "comment": "QM lockout [qm-lk-v1] s:0 n:1 u:0 t:0"},
                   {".id": "*B3", "mac-address": "AA:00:00:00:00:08", "type": "blocked", "comment": "QM lockout [qm-lk-v1] s:0 n:1 u:0 t:0"}]})"));
    EXPECT_EQ(locked.severity, WatchSeverity::warning);
    EXPECT_EQ(locked.note, WatchNote::lockedUntil);
    // u:1767225600 is the first second of 2026 in UTC. The address comes from the host list,
    // matched by MAC without regard to case; the second device is no host and shows none.
    EXPECT_EQ(locked.items,
              (QStringList{"AA:00:00:00:00:05  10.5.50.5  2026-01-01 00:00", "AA:00:00:00:00:08  1970-01-01 00:00"}));
    EXPECT_EQ(locked.targets.at(0).kind, WatchTargetKind::lockoutRecord);
    // The record's comment is kept letter for letter, with the MAC in its own case, while the item
    // shows it in capitals.
    EXPECT_EQ(locked.targets.at(0).extra, "qm-lk-v6 aa:00:00:00:00:05 s:0 n:2 u:1767225600 t:0");
    EXPECT_EQ(locked.targets.at(1).id, "*B3");
    // Both tables are needed: with the bindings unread, a lockout kept there could go unseen, so
    // an empty record list is not enough to be clean.
    EXPECT_EQ(watchLockedOut(tablesOf(R"({"lockRecords": []})")).severity, WatchSeverity::notChecked);
    EXPECT_EQ(watchLockedOut(tablesOf(R"({"lockRecords": [], "bindings": []})")).severity, WatchSeverity::clean);
}

TEST(WatchTableRules, FreePlansAndFreeNetwork) {
    const WatchFinding f = watchFreePlanSessions(tablesOf(R"({
      "users": [{"name": "a", "profile": "Free_1:0:0:0:0:0:0"}, {"name": "b", "profile": "Guest"},
                {"name": "c", "profile": "Day_1:0:0:0:0:0:500"}],
      "active": [{".id": "*1", "user": "a", "uptime": "5m"}, {".id": "*2", "user": "b", "uptime": "1h"},
                 {".id": "*3", "user": "c", "uptime": "2m"}, {".id": "*4", "user": "gone", "uptime": "1m"}]})"));
    // The last term of the profile is the price: 0 counts as free and 500 does not. "Guest" has no
    // terms and is listed with that remark, and a session whose user is not in the table is left
    // out.
    EXPECT_EQ(f.items, (QStringList{"a  Free  5m", "b  Guest  (no price)  1h"}));
    EXPECT_EQ(f.targets.at(1), (WatchTarget{WatchTargetKind::session, "*2", "b", {}, {}}));

    const WatchFinding leases = watchFreeNetworkDevices(tablesOf(R"({"leases": [
      {"mac-address": "AA:00:00:00:00:01", "address": "10.9.0.5", "status": "waiting"},
      {"mac-address": "AA:00:00:00:00:02", "address": "10.9.0.6", "status": "bound"},
      {"mac-address": "AA:00:00:00:00:03", "address": "10.9.0.7", "host-name": "tv", "status": "bound"}]})"));
    // A lease still waiting has no device behind it and is skipped. The host name is added when
    // there is one, without a gap when there is none.
    EXPECT_EQ(leases.items, (QStringList{"AA:00:00:00:00:02  10.9.0.6", "AA:00:00:00:00:03  10.9.0.7  tv"}));
    EXPECT_TRUE(leases.targets.isEmpty());
}

} // namespace
} // namespace qm::watch_rules_tests
