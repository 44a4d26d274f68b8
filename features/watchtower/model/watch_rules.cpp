/*
 * Turns the tables of one watch pass into one finding for each rule. evaluateWatch first sorts the
 * hosts into logged in and not logged in, then folds the connection table into sums per host, and
 * hands both to the three rules that judge connections; the other rules read the tables directly.
 * The packet counters act as a referee over the connections: when they show that nothing got out,
 * trafficThrough is clean whatever the connection table holds. Nothing is stored between calls, so
 * comparing with an earlier read rests on the Before tables in the same WatchTables.
 */
#include "features/watchtower/model/watch_rules.h"

#include "core/scripts/counter_rules.h"
#include "core/scripts/lockout_script.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/plans/plan_name_of.h"
#include "core/scripts/vlan_basic_setup_script.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/router_date.h"
#include "core/vouchers/voucher_bucket.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qm {

namespace watch_rules_detail {
namespace {

const QString kTwoBlanks = QStringLiteral("  ");

// Both maps lead from a host's address to its display label. A host that is bypassed but not
// authorised is in neither, so its connections are left out of every sum.
struct HostSets {
    QHash<QString, QString> unauthorised;
    QHash<QString, QString> authorised;
    QSet<QString> routerAddresses;
    QHash<QString, RouterRow> activeByAddress;
};

// The maps mean something only when read is true; otherwise they are empty because the connection
// table was absent, not because it was quiet.
struct ConnectionSummary {
    bool read = false;
    QHash<QString, std::int64_t> through;
    // Destination texts with their ports, so one server on two ports counts twice.
    QHash<QString, QSet<QString>> destinations;
    // True when through holds growth since an earlier read and not whole totals.
    bool delta = false;
    QHash<QString, std::int64_t> dns;
    QHash<QString, int> perHost;
};

struct Counters {
    std::optional<std::int64_t> outPackets;
    std::optional<std::int64_t> outBytes;
    std::optional<std::int64_t> dnsPackets;
    // Only the gravest problem found, in the order in which countersOf tests them.
    std::optional<std::pair<WatchSeverity, WatchNote>> problem;
};

// Makes an unread table look like an empty one, so a rule that must answer notChecked has to test
// the optional itself first. The shared static list gives the returned reference something lasting
// to point at.
const RouterRows& rowsOr(const std::optional<RouterRows>& rows) {
    static const RouterRows kNone;
    return rows ? *rows : kNone;
}

// Drops empty parts before joining, so a missing address between a MAC and a time leaves no run of
// four blanks.
QString joinNonEmpty(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(kTwoBlanks);
}

HostSets hostSetsOf(const WatchTables& t) {
    HostSets s;
    QSet<QString> activeMacs, activeAddrs;
    for (const RouterRow& row : rowsOr(t.active)) {
        const QString mac = macKeyOf(strOf(row, QStringLiteral("mac-address")));
        const QString addr = strOf(row, QStringLiteral("address"));
        if (!mac.isEmpty()) activeMacs.insert(mac);
        if (!addr.isEmpty()) {
            activeAddrs.insert(addr);
            // The first session on an address wins, and later rows with the same address do not
            // replace it.
            if (!s.activeByAddress.contains(addr)) s.activeByAddress.insert(addr, row);
        }
    }
    QSet<QString> bypassedMacs, bypassedAddrs;
    for (const RouterRow& row : rowsOr(t.bindings)) {
        // Only enabled bindings of type bypassed let a device past the login, so the others say
        // nothing about a host here.
        if (isDisabledRow(row) || strOf(row, QStringLiteral("type")) != QLatin1String("bypassed")) continue;
        const QString mac = macKeyOf(strOf(row, QStringLiteral("mac-address")));
        const QString addr = strOf(row, QStringLiteral("address"));
        if (!mac.isEmpty()) bypassedMacs.insert(mac);
        if (!addr.isEmpty()) bypassedAddrs.insert(addr);
    }
    for (const RouterRow& row : rowsOr(t.hosts)) {
        const QString addr = strOf(row, QStringLiteral("address"));
        // The maps are keyed by address, so a host without one cannot be tied to a connection.
        if (addr.isEmpty()) continue;
        const QString mac = macKeyOf(strOf(row, QStringLiteral("mac-address")));
        // The row's own flag decides when the key is there, even if it says false. Only a row
        // without the key falls back on the active sessions, matched by MAC or by address; an
        // empty MAC is never matched, or all hosts without one would count as the same device.
        const bool authorised = hasKey(row, QStringLiteral("authorized"))
                                    ? flagOf(row, QStringLiteral("authorized"))
                                    : ((!mac.isEmpty() && activeMacs.contains(mac)) || activeAddrs.contains(addr));
        const bool bypassed = hasKey(row, QStringLiteral("bypassed"))
                                  ? flagOf(row, QStringLiteral("bypassed"))
                                  : ((!mac.isEmpty() && bypassedMacs.contains(mac)) || bypassedAddrs.contains(addr));
        const QString label = mac.isEmpty() ? addr : mac + kTwoBlanks + addr;
        // Authorised is tested first, so a host that is both logged in and bypassed still has its
        // connections counted for possibleSharing.
        if (authorised)
            s.authorised.insert(addr, label);
        else if (!bypassed)
            s.unauthorised.insert(addr, label);
    }
    for (const RouterRow& row : rowsOr(t.addresses)) {
        // The table gives addresses with a prefix length; only the part before the slash can be
        // compared with a connection's destination.
        const QString addr = strOf(row, QStringLiteral("address")).section(QLatin1Char('/'), 0, 0);
        if (!addr.isEmpty()) s.routerAddresses.insert(addr);
    }
    return s;
}

// The address part of an address text and its port, as `splitAddress` reads
// them, without copying.
struct AddressView {
    // Points into the text that was split and must not outlive it.
    QStringView address;
    std::optional<int> port;
};

// `QStringView::toInt` in base 10, plain digits read in place.
int decimalOf(QStringView text, bool* ok) {
    // Nine digits reach at most 999,999,999, which fits in an int, so the loop needs no overflow
    // check.
    if (!text.isEmpty() && text.size() <= 9) {
        int n = 0;
        qsizetype i = 0;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9') break;
            n = n * 10 + (c - u'0');
        }
        // Reached with i short of the end when some character was no digit; then Qt's parser
        // decides, which also handles signs.
        if (i == text.size()) {
            *ok = true;
            return n;
        }
    }
    return text.toInt(ok, 10);
}

// Splits at the last colon, and only if a valid number follows it: an address followed by ":443"
// gives the address and port 443. A text containing "::" is taken as an IPv6 address and kept
// whole, as is one that starts with its only colon or has nothing after it.
AddressView splitAddressView(QStringView text) {
    qsizetype colon = -1;
    bool doubleColon = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char(':')) continue;
        if (i > 0 && text[i - 1] == QLatin1Char(':')) doubleColon = true;
        colon = i;
    }
    if (colon > 0 && !doubleColon) {
        bool ok = false;
        const int port = decimalOf(text.mid(colon + 1), &ok);
        if (ok) return {text.left(colon), port};
    }
    return {text, std::nullopt};
}

// Reads exactly four dot-separated numbers from 0 to 255 and packs them with the first in the top
// byte, so the parts 1, 2, 3 and 4 give 0x01020304. Blanks around a part are accepted; an empty
// part, a fifth part or fewer than four give none.
std::optional<quint32> ipv4Of(QStringView text) {
    text = text.trimmed();
    quint32 n = 0;
    int parts = 0;
    for (qsizetype from = 0;;) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'), from);
        const QStringView part = text.mid(from, dot < 0 ? text.size() - from : dot - from).trimmed();
        bool ok = false;
        const int v = decimalOf(part, &ok);
        // The count is raised within the test, so a fifth part is refused before it can shift the
        // first one out of the result.
        if (!ok || v < 0 || v > 255 || ++parts > 4) return std::nullopt;
        n = (n << 8) | quint32(v);
        if (dot < 0) break;
        from = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return n;
}

// Text that does not begin with a plain number before its first dot gives 0, so an IPv6
// destination is not mistaken for multicast by the test in summaryOf.
int firstOctet(QStringView address) {
    const qsizetype dot = address.indexOf(QLatin1Char('.'));
    bool ok = false;
    const int n = decimalOf(dot < 0 ? address : address.left(dot), &ok);
    return ok ? n : 0;
}

// A walled-garden network as `watchIpInNet` reads it; none when it matches nothing.
struct Network {
    // Already masked, so a match is simply (address & mask) == base, even when the network was
    // written with host bits set.
    quint32 base = 0;
    quint32 mask = 0;
};

std::optional<Network> networkOf(QStringView network) {
    const qsizetype slash = network.indexOf(QLatin1Char('/'));
    const auto base = ipv4Of(slash < 0 ? network : network.left(slash));
    if (!base) return std::nullopt;
    // An address without a slash stands for that one host.
    int prefix = 32;
    if (slash >= 0) {
        bool ok = false;
        prefix = network.mid(slash + 1).trimmed().toInt(&ok, 10);
        if (!ok || prefix < 0 || prefix > 32) return std::nullopt;
    }
    // A prefix of 24 gives ~((1 << 8) - 1), which is 0xFFFFFF00. Prefix 0 needs its own branch
    // because shifting a 32-bit value by 32 is undefined.
    const quint32 mask = prefix == 0 ? 0u : prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
    return Network{*base & mask, mask};
}

// `watchTwoWay` of a row's protocol, tcp-state and assured texts.
std::optional<bool> twoWayOf(const QString& protocol, const QString& tcpState, const QString& assured) {
    // Gives three answers: for tcp only "established" is two-way, for other protocols the assured
    // flag decides, and a missing field gives none. The caller drops a connection only on a plain
    // false, so unknown ones stay in.
    if (protocol == QLatin1String("tcp")) {
        if (tcpState.isEmpty()) return std::nullopt;
        return tcpState == QLatin1String("established");
    }
    if (!assured.isEmpty()) return flagOfText(assured);
    return std::nullopt;
}

// A connection as the earlier read knew it: protocol, source and destination
// with their ports.
struct ConnectionKey {
    // The source port is part of the key, so two connections from one device to the same server
    // stay apart.
    QString protocol;
    QString src;
    QString dst;
    friend bool operator==(const ConnectionKey&, const ConnectionKey&) = default;
};

// Covers the same three fields as operator==, as a hash lookup requires.
size_t qHash(const ConnectionKey& k, size_t seed = 0) noexcept { return qHashMulti(seed, k.protocol, k.src, k.dst); }

// What the connection walk adds up for one host address.
struct HostTally {
    QString address;
    bool authorised = false;
    int connections = 0;
    // Kept apart from through, because a connection that passed every test can still add 0 bytes
    // and its host must be listed all the same.
    bool counted = false;
    std::int64_t through = 0;
    QSet<QString> destinations;
    bool dnsSeen = false;
    std::int64_t dns = 0;
};

// Walks the connection table once and sorts each row by its source host. Rows of unknown hosts are
// dropped, rows of logged-in hosts are only counted, and rows of hosts not logged in add to the
// DNS sum or, after a series of exclusions, to the traffic that got through.
ConnectionSummary summaryOf(const WatchTables& t, const HostSets& hosts) {
    ConnectionSummary s;
    if (!t.connections) return s;
    s.read = true;
    // One look-up per row: the host's tally by its address, read in place.
    std::vector<HostTally> tallies;
    // Room for every host is made up front, so the vector does not reallocate while tallyOf holds
    // views of the addresses stored in it.
    tallies.reserve(std::size_t(hosts.unauthorised.size() + hosts.authorised.size()));
    QHash<QStringView, std::size_t> tallyOf;
    tallyOf.reserve(hosts.unauthorised.size() + hosts.authorised.size());
    auto add = [&](const QString& address, bool authorised) {
        const auto it = tallyOf.constFind(QStringView(address));
        if (it != tallyOf.cend()) {
            // An address in both maps counts as authorised.
            tallies[*it].authorised = tallies[*it].authorised || authorised;
            return;
        }
        tallies.push_back(HostTally{address, authorised, 0, false, 0, {}, false, 0});
        // The key views the copy inside the tally and not the parameter, so it lives as long as
        // the tallies.
        tallyOf.insert(QStringView(tallies.back().address), tallies.size() - 1);
    };
    for (auto it = hosts.authorised.cbegin(); it != hosts.authorised.cend(); ++it) add(it.key(), true);
    for (auto it = hosts.unauthorised.cbegin(); it != hosts.unauthorised.cend(); ++it) add(it.key(), false);
    QSet<QStringView> routerAddresses;
    // These are views too; they stay valid because hosts outlives this function.
    for (const QString& a : hosts.routerAddresses) routerAddresses.insert(QStringView(a));

    // The key strings are made once here, so the loops below do not build them again for each row.
    const QString kSrc = QStringLiteral("src-address");
    const QString kProtocol = QStringLiteral("protocol");
    const QString kDst = QStringLiteral("dst-address");
    const QString kOrig = QStringLiteral("orig-bytes");
    const QString kRepl = QStringLiteral("repl-bytes");
    const QString kReplySrc = QStringLiteral("reply-src-address");
    const QString kTcpState = QStringLiteral("tcp-state");
    const QString kAssured = QStringLiteral("assured");

    struct Before {
        std::int64_t reply = 0;
        std::int64_t total = 0;
    };
    QHash<ConnectionKey, Before> before;
    // The earlier read is indexed by protocol and both ends, so that each current connection finds
    // its former byte counts in one look-up.
    if (t.connectionsBefore) {
        before.reserve(t.connectionsBefore->size());
        for (const RouterRow& row : *t.connectionsBefore) {
            QString src = strOf(row, kSrc);
            // Only connections from devices not logged in are compared below.
            const auto host = tallyOf.constFind(splitAddressView(src).address);
            if (host == tallyOf.cend() || tallies[*host].authorised) continue;
            const std::int64_t reply = intOf(row, kRepl);
            // src is moved only after the host look-up above, which reads a view into it. If the
            // same key occurs twice, the later row replaces the earlier one.
            before.insert(ConnectionKey{strOf(row, kProtocol), std::move(src), strOf(row, kDst)},
                          {reply, intOf(row, kOrig) + reply});
        }
    }
    std::vector<Network> gardens;
    for (const RouterRow& row : rowsOr(t.walledGardenIp)) {
        const QString dst = strOf(row, QStringLiteral("dst-address"));
        // Only enabled accept entries with a destination address open a network to devices that
        // are not logged in. Entries given by host name cannot be compared with an address here.
        if (isDisabledRow(row) || strOf(row, QStringLiteral("action")) != QLatin1String("accept") || dst.isEmpty())
            continue;
        // An entry that cannot be read as an IPv4 network is dropped, so it excuses no traffic.
        if (const auto net = networkOf(dst)) gardens.push_back(*net);
    }
    const std::int64_t growth = watchThresholds().replyGrowthBytes;
    for (const RouterRow& row : *t.connections) {
        QString srcText = strOf(row, kSrc);
        const auto host = tallyOf.constFind(splitAddressView(srcText).address);
        if (host == tallyOf.cend()) continue;
        HostTally& tally = tallies[*host];
        // For a logged-in host just the number of connections matters, so none of the byte tests
        // below apply.
        if (tally.authorised) {
            tally.connections += 1;
            continue;
        }
        QString dstText = strOf(row, kDst);
        const AddressView dst = splitAddressView(dstText);
        // DNS is summed in both directions and kept out of through, since dnsHeavy judges it by
        // its own limits. This comes before the router-address test, so queries to the router
        // itself are counted as well.
        if (dst.port == 53) {
            tally.dnsSeen = true;
            tally.dns += intOf(row, kOrig) + intOf(row, kRepl);
            continue;
        }
        // Traffic to the router itself, to multicast and reserved addresses (first number 224 and
        // up) and to the broadcast address does not count as getting out.
        if (routerAddresses.contains(dst.address) || firstOctet(dst.address) > 223 ||
            dst.address == QLatin1String("255.255.255.255"))
            continue;
        if (!gardens.empty()) {
            // A destination inside an open garden network is reachable without a login on purpose.
            // One that is not plain IPv4 matches no garden and goes on to the tests below.
            if (const auto ip = ipv4Of(dst.address);
                ip && std::any_of(gardens.cbegin(), gardens.cend(),
                                  [ip](const Network& g) { return (*ip & g.mask) == g.base; }))
                continue;
        }
        const std::int64_t reply = intOf(row, kRepl);
        // Without a single reply byte nothing came back, so an attempt alone is not counted.
        if (reply < 1) continue;
        const QString replySrc = strOf(row, kReplySrc);
        // A reply from another address than the one asked for means that the destination itself
        // did not answer, as when the router redirects a request. A row without the field is given
        // no such excuse.
        if (!replySrc.isEmpty() && splitAddressView(replySrc).address != dst.address) continue;
        QString protocol = strOf(row, kProtocol);
        const bool tcp = protocol == QLatin1String("tcp");
        // Only a known false drops the row; an absent answer compares unequal to false and passes.
        // Just the field that matters for the protocol is read.
        if (twoWayOf(protocol, tcp ? strOf(row, kTcpState) : QString(), tcp ? QString() : strOf(row, kAssured)) ==
            false)
            continue;
        std::int64_t bytes = intOf(row, kOrig) + reply;
        if (t.connectionsBefore) {
            // The key has to be built from the same texts as in the earlier read. protocol and
            // srcText are not used after this and can be moved, while dstText is copied because it
            // is stored further down.
            const auto it = before.constFind(ConnectionKey{std::move(protocol), std::move(srcText), dstText});
            if (it != before.cend()) {
                // With 500 sent and 2000 received before, and 900 and 5000 now, replies grew by
                // 3000, above the limit of 1024, and 5900 - 2500 = 3400 bytes are added. Growth of
                // 1000 would skip the row.
                if (reply - it->reply < growth) continue;
                bytes -= it->total;
            } else if (reply < growth) {
                // A connection the earlier read did not have counts in full, but only once its
                // replies reach the same limit.
                continue;
            }
            // The limit covers only the replies, so a lower sent count could still make the
            // difference negative; it must not eat into other connections' bytes.
            bytes = std::max<std::int64_t>(bytes, 0);
        }
        tally.counted = true;
        tally.through += bytes;
        tally.destinations.insert(std::move(dstText));
    }
    for (HostTally& tally : tallies) {
        // Only hosts with something to report enter the maps, so the rules can list every key they
        // find.
        if (tally.connections > 0) s.perHost.insert(tally.address, tally.connections);
        if (tally.dnsSeen) s.dns.insert(tally.address, tally.dns);
        if (tally.counted) {
            s.through.insert(tally.address, tally.through);
            s.destinations.insert(tally.address, std::move(tally.destinations));
        }
    }
    s.delta = t.connectionsBefore.has_value();
    return s;
}

// Sorts the rows by the comment that marks each counter rule, separates copies whose body still
// matches, and derives one problem and three totals. It is called for the current and the earlier
// rows, and watchRefereeOf passes the same members both times so that both are judged alike.
Counters countersOf(const RouterRows& rows, const std::optional<RouterRows>& members) {
    struct Copies {
        RouterRows all;
        RouterRows intact;
    };
    // Indexed by the enum value, so a counter numbered 3 or more would make at() throw until the
    // array grows.
    std::array<Copies, 3> byCounter;
    auto copiesOf = [&byCounter](WatchCounter c) -> Copies& { return byCounter.at(std::size_t(c)); };
    for (WatchCounter c : allWatchCounters()) {
        const WatchCounterRule rule = watchCounterRuleFor(c);
        Copies& mine = copiesOf(c);
        for (const RouterRow& row : rows) {
            // The comment only shows which rule a row claims to be; the body check below decides
            // whether it still counts what it should.
            if (strOf(row, QStringLiteral("comment")) != rule.comment) continue;
            mine.all << row;
            if (watchCounterBodyMatches(rule, row.toMap())) mine.intact << row;
        }
    }
    // With the members read, an empty list settles it. Otherwise the rules themselves are the
    // evidence: a DNS counter present without any out or log counter.
    const bool noWan = members
                           ? members->isEmpty()
                           : (!copiesOf(WatchCounter::dns).all.isEmpty() && copiesOf(WatchCounter::out).all.isEmpty() &&
                              copiesOf(WatchCounter::log).all.isEmpty());
    // Without a WAN the out and log counters have nothing to watch, so their absence must not be
    // reported as missing.
    const QList<WatchCounter> judged =
        noWan ? QList<WatchCounter>{WatchCounter::dns} : QList<WatchCounter>{allWatchCounters()};
    auto any = [&](auto pred) {
        return std::any_of(judged.cbegin(), judged.cend(), [&](WatchCounter c) { return pred(copiesOf(c)); });
    };
    Counters out;
    // The tests run from gravest to mildest and the first hit wins. One altered counter therefore
    // hides a missing one, and countersNoWan shows only when the DNS counter has nothing wrong
    // with it.
    if (any([](const Copies& c) { return !c.all.isEmpty() && c.intact.isEmpty(); }))
        out.problem = {WatchSeverity::warning, WatchNote::countersDrifted};
    else if (any([](const Copies& c) {
                 // One working copy is enough; the counter is off only if all its intact copies
                 // are disabled or invalid. The emptiness test is needed because all_of is true
                 // for an empty list.
                 return !c.intact.isEmpty() && std::all_of(c.intact.cbegin(), c.intact.cend(), [](const RouterRow& r) {
                     return flagOf(r, QStringLiteral("disabled")) || flagOf(r, QStringLiteral("invalid"));
                 });
             }))
        out.problem = {WatchSeverity::warning, WatchNote::countersOff};
    else if (any([](const Copies& c) { return c.all.isEmpty(); }))
        out.problem = {WatchSeverity::info, WatchNote::countersMissing};
    else if (any([](const Copies& c) { return c.all.size() > 1; }) ||
             std::any_of(rows.cbegin(), rows.cend(), [](const RouterRow& r) {
                 // A leftover from a retired rule counts as stale even when the current rules are
                 // complete.
                 return isRetiredWatchCounterComment(strOf(r, QStringLiteral("comment")));
             }))
        out.problem = {WatchSeverity::info, WatchNote::countersStale};
    else if (noWan)
        out.problem = {WatchSeverity::info, WatchNote::countersNoWan};
    auto sum = [](const RouterRows& intact, const char* key) -> std::optional<std::int64_t> {
        // No intact copy gives an absent total and not 0, since 0 would tell watchRefereeOf that
        // nothing went out.
        if (intact.isEmpty()) return std::nullopt;
        std::int64_t n = 0;
        for (const RouterRow& r : intact) n += intOf(r, QLatin1String(key));
        return n;
    };
    out.outPackets = sum(copiesOf(WatchCounter::out).intact, "packets");
    out.outBytes = sum(copiesOf(WatchCounter::out).intact, "bytes");
    out.dnsPackets = sum(copiesOf(WatchCounter::dns).intact, "packets");
    return out;
}

// Replaces the note and arg of a finding with the reason the pass itself gave for the missing
// connections.
WatchFinding withNote(WatchFinding f, const WatchTables& t) {
    f.note = t.note.value_or(WatchNote::readFailed);
    f.arg = t.noteArg;
    return f;
}

// Largest value first. Ties fall back to the address text, because a hash has no fixed order and
// the lines would otherwise change places from one pass to the next.
template <typename Map>
QList<QString> keysByValueDesc(const Map& map) {
    QList<QString> keys = map.keys();
    std::sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        const auto va = map.value(a);
        const auto vb = map.value(b);
        return va != vb ? va > vb : a < b;
    });
    return keys;
}

WatchFinding trafficThrough(const WatchTables& t, const ConnectionSummary& s, const HostSets& h) {
    constexpr WatchRule rule = WatchRule::trafficThrough;
    const WatchRefereeCall call = watchRefereeOf(t);
    // Counters that did not move outweigh the connection table, so the rows are not even looked
    // at.
    if (call.referee == WatchReferee::unchanged) return WatchFinding::clean(rule);
    if (!t.hosts || !s.read) {
        // The counters moved but the connections were left unread: that is enough for a serious
        // finding, which gives the number of packets and no device.
        if (call.referee == WatchReferee::grew && !t.connections && t.note == WatchNote::remoteNotRead) {
            WatchFinding f;
            f.rule = rule;
            f.severity = WatchSeverity::serious;
            f.note = WatchNote::outMoved;
            f.arg = QString::number(call.grewBy);
            return f;
        }
        if (!t.hosts) return WatchFinding::notChecked(rule);
        return withNote(WatchFinding::notChecked(rule), t);
    }
    // Tells the reader that no usable counter backed up this result, whether it is clean or
    // serious.
    const std::optional<WatchNote> note =
        call.unrefereed ? std::optional<WatchNote>(WatchNote::unrefereed) : std::nullopt;
    std::optional<qint64> gap;
    // Whole seconds, cut down and not rounded: 2500 ms reads as 2 s.
    if (t.recheckAfter) gap = std::chrono::duration_cast<std::chrono::seconds>(*t.recheckAfter).count();
    QStringList items;
    for (const QString& src : keysByValueDesc(s.through)) {
        QStringList dests = s.destinations.value(src).values();
        // Sorted because a set has no fixed order and only the first three entries may be shown.
        std::sort(dests.begin(), dests.end());
        QString shown;
        // Up to three destinations are listed in full; five become the first three followed by "
        // +2".
        if (dests.size() < 4)
            shown = dests.join(QStringLiteral(", "));
        else
            shown =
                dests.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" +") + QString::number(dests.size() - 3);
        QString amount = fmtBytes(s.through.value(src));
        if (s.delta) {
            // A plus sign marks growth since the earlier read, with the time span added when it is
            // known, as in "+3 KB in 10 s".
            amount = QLatin1Char('+') + amount;
            if (gap) amount += QStringLiteral(" in ") + QString::number(*gap) + QStringLiteral(" s");
        }
        items << h.unauthorised.value(src, src) + QStringLiteral("  →  ") + shown + QStringLiteral("  (") + amount +
                     QLatin1Char(')');
    }
    if (items.isEmpty()) return WatchFinding::clean(rule, note);
    WatchFinding f;
    f.rule = rule;
    f.severity = WatchSeverity::serious;
    f.items = items;
    f.note = note;
    return f;
}

WatchFinding watchCountersRule(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::watchCounters;
    if (!t.counterRows) return WatchFinding::notChecked(rule);
    const Counters c = countersOf(*t.counterRows, t.qmWanMembers());
    WatchCounterReading reading{c.outPackets, c.outBytes, c.dnsPackets, std::nullopt};
    const QString up = t.uptime.value_or(QString()).trimmed();
    // A blank uptime leaves the field absent, so it cannot pass for a reading.
    if (!up.isEmpty()) reading.uptime = up;
    WatchFinding f = WatchFinding::clean(rule);
    // The reading goes along with every result of this rule, clean ones included.
    f.counters = reading;
    // Packets counted by an intact out rule outrank any problem with the rules, and the finding
    // then carries no note about that problem.
    if (c.outPackets.value_or(0) > 0) {
        f.severity = WatchSeverity::serious;
    } else if (c.problem) {
        f.severity = c.problem->first;
        f.note = c.problem->second;
    }
    return f;
}

WatchFinding dnsHeavy(const WatchTables& t, const ConnectionSummary& s, const HostSets& h) {
    constexpr WatchRule rule = WatchRule::dnsHeavy;
    if (!t.hosts) return WatchFinding::notChecked(rule);
    if (!s.read) return withNote(WatchFinding::notChecked(rule), t);
    const WatchThresholds& th = watchThresholds();
    WatchFinding f = WatchFinding::clean(rule);
    // The largest sum comes first and fixes the severity, and later hosts cannot lower it. With
    // sums of 2,000,000, 300,000 and 100,000 bytes the first makes the finding serious, the second
    // is still listed, and the third falls below the warning limit and is skipped.
    for (const QString& src : keysByValueDesc(s.dns)) {
        const std::int64_t bytes = s.dns.value(src);
        if (bytes >= th.dnsSeriousBytes)
            f.severity = WatchSeverity::serious;
        else if (bytes >= th.dnsWarningBytes && f.severity != WatchSeverity::serious)
            f.severity = WatchSeverity::warning;
        else if (bytes < th.dnsWarningBytes)
            continue;
        f.items << h.unauthorised.value(src, src) + kTwoBlanks + fmtBytes(bytes);
    }
    return f;
}

WatchFinding possibleSharing(const WatchTables& t, const ConnectionSummary& s, const HostSets& h) {
    constexpr WatchRule rule = WatchRule::possibleSharing;
    if (!t.hosts) return WatchFinding::notChecked(rule);
    if (!s.read) return withNote(WatchFinding::notChecked(rule), t);
    QHash<QString, int> many;
    // Hosts at or under the limit are dropped before sorting, so the lines below hold only those
    // above it.
    for (auto it = s.perHost.cbegin(); it != s.perHost.cend(); ++it)
        if (it.value() > watchThresholds().sharingConnections) many.insert(it.key(), it.value());
    if (many.isEmpty()) return WatchFinding::clean(rule);
    WatchFinding f;
    f.rule = rule;
    f.severity = WatchSeverity::warning;
    for (const QString& addr : keysByValueDesc(many)) {
        f.items << h.authorised.value(addr, addr) + kTwoBlanks + QString::number(many.value(addr)) +
                       QStringLiteral(" connections");
        // The session on the address supplies the id and user of the target, since ending a
        // session needs more than the address.
        const RouterRow session = h.activeByAddress.value(addr);
        f.targets << WatchTarget{WatchTargetKind::session,
                                 strOf(session, QStringLiteral(".id")),
                                 strOf(session, QStringLiteral("user")),
                                 {},
                                 {}};
    }
    return f;
}

// Builds a finding with items; callers pass empty targets when there is something to show but
// nothing to act on.
WatchFinding acting(WatchRule rule, WatchSeverity severity, QStringList items, QList<WatchTarget> targets,
                    std::optional<WatchNote> note = std::nullopt) {
    WatchFinding f;
    f.rule = rule;
    f.severity = severity;
    f.items = std::move(items);
    f.targets = std::move(targets);
    f.note = note;
    return f;
}

QString commentPart(const RouterRow& row) {
    const QString comment = strOf(row, QStringLiteral("comment"));
    return comment.isEmpty() ? QString() : QStringLiteral("  (") + comment + QLatin1Char(')');
}

// Entries switched off are still listed, so their line has to say so.
QString offPart(const RouterRow& row) { return isDisabledRow(row) ? QStringLiteral("  [off]") : QString(); }

// Whether `text` starts with the shape of `pattern`: "9" an ASCII digit, "a"
// a lower-case ASCII letter, anything else itself.
bool startsWithShape(QStringView text, QLatin1String pattern) {
    if (text.size() < pattern.size()) return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char p = pattern[i].toLatin1();
        if (p == '9' ? (c < u'0' || c > u'9') : p == 'a' ? (c < u'a' || c > u'z') : c != char16_t(p)) return false;
    }
    return true;
}

// Callers must have checked with startsWithShape that the text is all digits, because any other
// character would spoil the number without an error.
int digitsOf(QStringView text) {
    int n = 0;
    for (const QChar c : text) n = n * 10 + (c.unicode() - u'0');
    return n;
}

// The end time of the first "-et:" stamp in a voucher comment (ASCII digits,
// "yyyy-MM-dd HH:mm:ss" or "mmm/dd/yyyy HH:mm:ss"); none without one or when
// its time cannot be read.
std::optional<QDateTime> endStampOf(const QString& comment) {
    const QLatin1String marker("-et:");
    // A marker followed by some other shape is passed over and the search goes on. The first stamp
    // with a known shape decides, even if its date turns out to be impossible.
    for (qsizetype at = comment.indexOf(marker); at >= 0; at = comment.indexOf(marker, at + 1)) {
        const QStringView stamp = QStringView(comment).mid(at + marker.size());
        if (startsWithShape(stamp, QLatin1String("9999-99-99 99:99:99"))) {
            // The offsets follow the fixed shape just matched: year at 0, month at 5, day at 8,
            // hours at 11, minutes at 14, seconds at 17.
            const int hours = digitsOf(stamp.mid(11, 2));
            const int minutes = digitsOf(stamp.mid(14, 2));
            const int seconds = digitsOf(stamp.mid(17, 2));
            const int month = digitsOf(stamp.mid(5, 2));
            const int day = digitsOf(stamp.mid(8, 2));
            if (hours > 23 || minutes > 59 || seconds > 59 || month < 1 || month > 12 || day < 1 || day > 31)
                return std::nullopt;
            const QDate date(digitsOf(stamp.mid(0, 4)), month, day);
            // Catches days that pass the range test but do not exist in that month, such as
            // February 30.
            if (!date.isValid()) return std::nullopt;
            return naiveDateTime(date, QTime(hours, minutes, seconds));
        }
        if (startsWithShape(stamp, QLatin1String("aaa/99/9999 99:99:99")))
            return parseRouterDateTime(stamp.left(11).toString(), stamp.mid(12, 8).toString());
    }
    return std::nullopt;
}

} // namespace
} // namespace watch_rules_detail

// Hands out copies, because the views behind it point into the caller's text. Without a valid port
// the whole text comes back unchanged.
std::pair<QString, std::optional<int>> splitAddress(const QString& text) {
    const watch_rules_detail::AddressView v = watch_rules_detail::splitAddressView(text);
    if (!v.port) return {text, std::nullopt};
    return {v.address.toString(), v.port};
}

std::optional<bool> watchTwoWay(const RouterRow& row) {
    const QString protocol = strOf(row, QStringLiteral("protocol"));
    if (protocol == QLatin1String("tcp"))
        return watch_rules_detail::twoWayOf(protocol, strOf(row, QStringLiteral("tcp-state")), {});
    return watch_rules_detail::twoWayOf(protocol, {}, strOf(row, QStringLiteral("assured")));
}

// False when either side cannot be read. A network without a prefix length matches only its own
// address.
bool watchIpInNet(const QString& address, const QString& network) {
    const auto addr = watch_rules_detail::ipv4Of(address);
    if (!addr) return false;
    const auto net = watch_rules_detail::networkOf(network);
    return net && (*addr & net->mask) == net->base;
}

// Tenths of MB from 1048576 up, plain bytes below 1024, whole KB between: 2,000,000 gives "1.9 MB"
// and 1536 rounds to "2 KB". The value just below the first limit reads "1024 KB".
QString fmtBytes(std::int64_t n) {
    if (n > 1048575) return QString::number(double(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (n < 1024) return QString::number(n) + QStringLiteral(" B");
    return QString::number(std::llround(double(n) / 1024.0)) + QStringLiteral(" KB");
}

// Decides from the out counter whether packets left the router. It answers unchanged or grew only
// on solid evidence; each doubt along the way returns early without a verdict.
WatchRefereeCall watchRefereeOf(const WatchTables& t) {
    if (!t.counterRows) return {};
    const auto members = t.qmWanMembers();
    const watch_rules_detail::Counters now = watch_rules_detail::countersOf(*t.counterRows, members);
    // Any problem makes the total unfit as evidence, even one of info level such as countersStale,
    // and the call is marked as unrefereed.
    if (now.problem || !now.outPackets) return {WatchReferee::unknown, 0, true};
    // A total of 0 needs no earlier reading to compare with.
    if (*now.outPackets == 0) return {WatchReferee::unchanged, 0, false};
    if (!t.counterRowsBefore) return {};
    const watch_rules_detail::Counters before = watch_rules_detail::countersOf(*t.counterRowsBefore, members);
    if (before.problem || !before.outPackets) return {};
    const qint64 upNow = parseRouterOsDuration(t.uptime.value_or(QString()));
    const qint64 upBefore = parseRouterOsDuration(t.uptimeBefore.value_or(QString()));
    // A shorter uptime than before means that the router restarted between the reads, so the two
    // totals do not belong to one count. Spans that do not come out above zero prove nothing
    // either.
    if (upNow <= 0 || upBefore <= 0 || upNow < upBefore) return {};
    const std::int64_t diff = *now.outPackets - *before.outPackets;
    // Totals that fell were reset or belong to replaced rules, so the difference has no meaning.
    if (diff < 0) return {};
    if (diff == 0) return {WatchReferee::unchanged, 0, false};
    return {WatchReferee::grew, diff, false};
}

std::optional<QDateTime> routerNowOf(const std::optional<RouterRow>& clock) {
    if (!clock) return std::nullopt;
    return parseRouterDateTime(strOf(*clock, QStringLiteral("date")), strOf(*clock, QStringLiteral("time")));
}

// Positive when the voucher's end lies in the past: an end at 10:00:00 and a router time of
// 10:05:00 give 300. Disabled accounts give none, as they are already cut off.
std::optional<qint64> watchSecondsLate(const RouterRow& user, const QDateTime& now) {
    if (isDisabledRow(user)) return std::nullopt;
    const std::optional<QDateTime> end = watch_rules_detail::endStampOf(strOf(user, QStringLiteral("comment")));
    if (!end) return std::nullopt;
    return end->secsTo(now);
}

bool watchOverdue(const RouterRow& user, const QDateTime& now) { return watchPastGrace(watchSecondsLate(user, now)); }

// An absent lateness is never past grace, so accounts without a readable end are not reported.
bool watchPastGrace(const std::optional<qint64>& late) {
    return late && *late > watchThresholds().expiredGrace.count();
}

WatchFinding watchHotspotOff(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::hotspotOff;
    if (!t.hotspots) return WatchFinding::notChecked(rule);
    // No hotspot at all is as serious as one switched off, but there is no server to name and so
    // nothing to turn on.
    if (t.hotspots->isEmpty()) return watch_rules_detail::acting(rule, WatchSeverity::serious, {}, {});
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.hotspots) {
        if (!isDisabledRow(row)) continue;
        const QString name = strOf(row, QStringLiteral("name"));
        items << name + watch_rules_detail::kTwoBlanks + strOf(row, QStringLiteral("interface"));
        targets << WatchTarget{WatchTargetKind::server, strOf(row, QStringLiteral(".id")), name, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
}

WatchFinding watchWalledGarden(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::walledGarden;
    // Both tables are needed, because one alone could look empty while the other holds entries.
    if (!t.walledGarden || !t.walledGardenIp) return WatchFinding::notChecked(rule);
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.walledGarden) {
        QString host = strOf(row, QStringLiteral("dst-host"));
        // An entry without a host applies to any host and is shown as a star.
        if (host.isEmpty()) host = QStringLiteral("*");
        items << host + strOf(row, QStringLiteral("path")) + watch_rules_detail::commentPart(row) +
                     watch_rules_detail::offPart(row);
        targets << WatchTarget{WatchTargetKind::garden, strOf(row, QStringLiteral(".id")), {}, {}, {}};
    }
    for (const RouterRow& row : *t.walledGardenIp) {
        QString dst = strOf(row, QStringLiteral("dst-address"));
        if (dst.isEmpty()) dst = strOf(row, QStringLiteral("dst-host"));
        if (dst.isEmpty()) dst = QStringLiteral("*");
        // Every entry is listed, whatever its action and even when disabled; the line itself shows
        // the difference.
        items << dst + watch_rules_detail::kTwoBlanks + strOf(row, QStringLiteral("action")) +
                     watch_rules_detail::commentPart(row) + watch_rules_detail::offPart(row);
        targets << WatchTarget{WatchTargetKind::gardenIp, strOf(row, QStringLiteral(".id")), {}, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
}

WatchFinding watchIpv6Door(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::ipv6Door;
    // Only a definite false counts as off; an unknown state goes on to the addresses. With IPv6
    // off the addresses need not have been read.
    if (t.ipv6Enabled == false) return WatchFinding::clean(rule, WatchNote::ipv6Off);
    if (!t.ipv6Addresses) return WatchFinding::notChecked(rule);
    QSet<QString> wan;
    // Unread members give an empty set, and then no interface counts as WAN.
    for (const RouterRow& row : watch_rules_detail::rowsOr(t.wanMembers))
        wan.insert(strOf(row, QStringLiteral("interface")));
    QStringList items, wanLines;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.ipv6Addresses) {
        if (isDisabledRow(row)) continue;
        const QString addr = strOf(row, QStringLiteral("address"));
        const QString lower = addr.toLower();
        // Global unicast addresses lie in 2000::/3 and so begin with 2 or 3. Link-local and
        // private ones are skipped.
        if (!lower.startsWith(QLatin1Char('2')) && !lower.startsWith(QLatin1Char('3'))) continue;
        const QString iface = strOf(row, QStringLiteral("interface"));
        const QString text = addr + QStringLiteral("  on ") + iface;
        if (wan.contains(iface)) {
            wanLines << text;
        } else {
            items << text;
            targets << WatchTarget{WatchTargetKind::address, strOf(row, QStringLiteral(".id")), {}, {}, {}};
        }
    }
    if (!items.isEmpty()) return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
    // WAN addresses alone are only informative and get no targets. If an inner interface has one
    // too, the finding above lists just the inner addresses.
    if (!wanLines.isEmpty())
        return watch_rules_detail::acting(rule, WatchSeverity::info, wanLines, {}, WatchNote::onWan);
    return WatchFinding::clean(rule);
}

WatchFinding watchUnmanagedAccount(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::unmanagedAccount;
    if (!t.users) return WatchFinding::notChecked(rule);
    QStringList freeItems, limitedItems;
    QList<WatchTarget> freeTargets, limitedTargets;
    for (const RouterRow& row : *t.users) {
        if (isDisabledRow(row)) continue;
        const QString name = strOf(row, QStringLiteral("name"));
        // Exempt names must match exactly, while the built-in trial account is recognised in any
        // letter case.
        if (watchThresholds().exemptAccounts.contains(name) || name.toLower() == QLatin1String("default-trial"))
            continue;
        // The basic set-up's own hotspot login.
        if (isSetupHotspotUser(name, strOf(row, QStringLiteral("profile")))) continue;
        // An account whose comment puts it in a voucher bucket is managed; only those in bucket
        // other go on.
        if (bucketOfRow(strOf(row, QStringLiteral("comment")), false) != VoucherBucket::other) continue;
        const QString item =
            (name + watch_rules_detail::kTwoBlanks + planNameOf(strOf(row, QStringLiteral("profile")))).trimmed();
        const WatchTarget target{WatchTargetKind::user, strOf(row, QStringLiteral(".id")), name, {}, {}};
        // Either a time or a byte limit above zero is enough to call an account limited.
        const bool limited = parseRouterOsDuration(strOf(row, QStringLiteral("limit-uptime"))) > 0 ||
                             intOf(row, QStringLiteral("limit-bytes-total")) > 0;
        (limited ? limitedItems : freeItems) << item;
        (limited ? limitedTargets : freeTargets) << target;
    }
    // One account without limits makes the whole finding serious. Both lists are joined in the
    // same order, so each item still lines up with its target.
    if (!freeItems.isEmpty())
        return watch_rules_detail::acting(rule, WatchSeverity::serious, freeItems + limitedItems,
                                          freeTargets + limitedTargets);
    if (!limitedItems.isEmpty())
        return watch_rules_detail::acting(rule, WatchSeverity::warning, limitedItems, limitedTargets,
                                          WatchNote::limitedOnly);
    return WatchFinding::clean(rule);
}

WatchFinding watchExpiredNotCut(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::expiredNotCut;
    if (!t.users) return WatchFinding::notChecked(rule);
    // Lateness is measured by the router's clock, since that is the clock the vouchers run on;
    // without it the rule cannot judge anything.
    const std::optional<QDateTime> now = routerNowOf(t.clock);
    if (!now) return WatchFinding::notChecked(rule, WatchNote::clockUnknown);
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.users) {
        const std::optional<qint64> lateBy = watchSecondsLate(row, *now);
        if (!watchPastGrace(lateBy)) continue;
        const qint64 late = *lateBy;
        const qint64 minutes = late / 60;
        // Minutes up to 119, then whole hours cut down: 7199 s reads "119 min", 7200 s "2 h" and
        // 10,000 s also "2 h".
        const QString age = minutes < 120 ? QString::number(minutes) + QStringLiteral(" min")
                                          : QString::number(late / 3600) + QStringLiteral(" h");
        const QString name = strOf(row, QStringLiteral("name"));
        items << name + QStringLiteral("  expired ") + age + QStringLiteral(" ago");
        targets << WatchTarget{WatchTargetKind::user, strOf(row, QStringLiteral(".id")), name, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
}

WatchFinding watchVvipDevices(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::vvipDevices;
    if (!t.bindings) return WatchFinding::notChecked(rule);
    int blocked = 0;
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.bindings) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        // Bindings made by the lockout are left to watchLockedOut, so they neither appear here nor
        // add to the blocked count.
        if (isDisabledRow(row) || comment.startsWith(QLatin1String("QM lockout [qm-lk-v"))) continue;
        const QString type = strOf(row, QStringLiteral("type"));
        // Blocked devices are not listed, only counted for arg.
        if (type == QLatin1String("blocked")) ++blocked;
        if (type != QLatin1String("bypassed")) continue;
        const QString mac = strOf(row, QStringLiteral("mac-address"));
        const QString main = watch_rules_detail::joinNonEmpty({mac, strOf(row, QStringLiteral("address"))});
        items << main + watch_rules_detail::commentPart(row);
        targets << WatchTarget{WatchTargetKind::binding, strOf(row, QStringLiteral(".id")), main, mac, {}};
    }
    // The count goes into a clean finding as well, and stays absent when it is zero.
    const std::optional<QString> arg = blocked >= 1 ? std::optional<QString>(QString::number(blocked)) : std::nullopt;
    if (items.isEmpty()) return WatchFinding::clean(rule, std::nullopt, arg);
    WatchFinding f = watch_rules_detail::acting(rule, WatchSeverity::warning, items, targets);
    f.arg = arg;
    return f;
}

WatchFinding watchLockedOut(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::lockedOut;
    if (!t.lockRecords) return WatchFinding::notChecked(rule);
    // Lets a line show the present address of a locked device, as lock records carry only its MAC.
    QHash<QString, QString> hostAddress;
    for (const RouterRow& row : watch_rules_detail::rowsOr(t.hosts))
        hostAddress.insert(macKeyOf(strOf(row, QStringLiteral("mac-address"))), strOf(row, QStringLiteral("address")));
    QSet<QString> listed;
    QStringList items;
    QList<WatchTarget> targets;
    // Shared by both loops below. It notes the MAC as listed and keeps the whole comment in the
    // target's extra field.
    auto list = [&](WatchTargetKind kind, const RouterRow& row, const QString& mac, const LockoutState& state,
                    const QString& comment) {
        const QString key = macKeyOf(mac);
        listed.insert(key);
        const QString end = lockoutTimeOf(state.until).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        items << watch_rules_detail::joinNonEmpty({mac, hostAddress.value(key), end});
        targets << WatchTarget{kind, strOf(row, QStringLiteral(".id")), mac, mac, comment};
    };
    for (const RouterRow& row : *t.lockRecords) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        if (!comment.startsWith(QLatin1String("qm-lk-v6 "))) continue;
        const std::optional<LockoutState> state = LockoutState::parse(comment);
        // An until below 1 means that the record holds no running lock.
        if (!state || state->until < 1) continue;
        // The prefix "qm-lk-v6 " takes 9 characters and a MAC 17, so the comment must be at least
        // 26 long for the MAC to be complete.
        const QString mac = comment.size() >= 26 ? comment.mid(9, 17).toUpper() : QString();
        list(WatchTargetKind::lockoutRecord, row, mac, *state, comment);
    }
    for (const RouterRow& row : watch_rules_detail::rowsOr(t.bindings)) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        if (isDisabledRow(row) || !comment.startsWith(QLatin1String("QM lockout [qm-lk-v"))) continue;
        const std::optional<LockoutState> state = LockoutState::parse(comment);
        if (!state) continue;
        // A binding that blocks is listed even without an until time, because the device is shut
        // out as long as the binding stands.
        if (state->until < 1 && strOf(row, QStringLiteral("type")) != QLatin1String("blocked")) continue;
        const QString mac = strOf(row, QStringLiteral("mac-address"));
        // The records were read first, so a device with both a record and a binding appears once,
        // as the record.
        if (listed.contains(macKeyOf(mac))) continue;
        list(WatchTargetKind::binding, row, mac, *state, comment);
    }
    if (!items.isEmpty())
        return watch_rules_detail::acting(rule, WatchSeverity::warning, items, targets, WatchNote::lockedUntil);
    // Finding nothing is clean only if the bindings were read too; a lock found in the records is
    // reported either way.
    return t.bindings ? WatchFinding::clean(rule) : WatchFinding::notChecked(rule);
}

WatchFinding watchFreePlanSessions(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::freePlanSessions;
    if (!t.active || !t.users) return WatchFinding::notChecked(rule);
    QHash<QString, RouterRow> users;
    // Indexed by name so that each session finds its account, and through it the plan, in one
    // look-up.
    for (const RouterRow& row : *t.users) users.insert(strOf(row, QStringLiteral("name")), row);
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& session : *t.active) {
        const QString name = strOf(session, QStringLiteral("user"));
        const auto it = users.constFind(name);
        // Without an account row there is no plan to judge the session by.
        if (it == users.cend()) continue;
        const QString profile = strOf(*it, QStringLiteral("profile"));
        const std::optional<qint64> price = planPriceOf(profile);
        // Only a known price other than 0 clears a session; a plan whose price cannot be told is
        // listed and marked "(no price)".
        if (price && *price != 0) continue;
        items << name + watch_rules_detail::kTwoBlanks + planNameOf(profile) +
                     (price ? watch_rules_detail::kTwoBlanks : QStringLiteral("  (no price)  ")) +
                     strOf(session, QStringLiteral("uptime"));
        targets << WatchTarget{WatchTargetKind::session, strOf(session, QStringLiteral(".id")), name, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::warning, items, targets);
}

WatchFinding watchFreeNetworkDevices(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::freeNetworkDevices;
    if (!t.leases) return WatchFinding::notChecked(rule);
    QStringList items;
    for (const RouterRow& row : *t.leases) {
        // A waiting lease is not in use by a device at the moment, so it does not count.
        if (strOf(row, QStringLiteral("status")) == QLatin1String("waiting")) continue;
        items << watch_rules_detail::joinNonEmpty({strOf(row, QStringLiteral("mac-address")),
                                                   strOf(row, QStringLiteral("address")),
                                                   strOf(row, QStringLiteral("host-name"))});
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    // No targets are given, in keeping with watchActionOf, which has no action for this rule.
    return watch_rules_detail::acting(rule, WatchSeverity::warning, items, {});
}

QList<WatchFinding> evaluateWatch(const WatchTables& tables) {
    // Built once and shared, so that the connection rules judge the same split of hosts and the
    // connection table is walked a single time.
    const watch_rules_detail::HostSets hosts = watch_rules_detail::hostSetsOf(tables);
    const watch_rules_detail::ConnectionSummary summary = watch_rules_detail::summaryOf(tables, hosts);
    // The list follows the order of the WatchRule enumerators, one finding for each; a new rule
    // belongs here at its enum position.
    return {watchHotspotOff(tables),
            watch_rules_detail::trafficThrough(tables, summary, hosts),
            watch_rules_detail::watchCountersRule(tables),
            watch_rules_detail::dnsHeavy(tables, summary, hosts),
            watchWalledGarden(tables),
            watchIpv6Door(tables),
            watchUnmanagedAccount(tables),
            watchExpiredNotCut(tables),
            watch_rules_detail::possibleSharing(tables, summary, hosts),
            watchVvipDevices(tables),
            watchLockedOut(tables),
            watchFreePlanSessions(tables),
            watchFreeNetworkDevices(tables)};
}

} // namespace qm
