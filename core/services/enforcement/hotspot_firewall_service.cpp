#include "core/services/enforcement/hotspot_firewall_service.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/port_limit_script.h"
#include "core/scripts/qm_wan_list.h"
#include "core/scripts/rent_network.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/enforcement/counter_plan.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"
#include "core/utils/failure_text.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace qm::hotspot_firewall_detail {
namespace {

const QString kPrivateRelayComment = QStringLiteral("Quillmeade: disable iCloud Private Relay");

QString cut(const std::exception_ptr& e) { return enforcementFailure(e); }

QString comment(const RouterRow& row) { return rowText(row, QStringLiteral("comment")); }

bool isOn(const QString& flag) {
    const QString f = flag.toLower();
    return f == QLatin1String("true") || f == QLatin1String("yes");
}

bool isDynamic(const RouterRow& row) {
    return rowText(row, QStringLiteral("dynamic")).toLower() == QLatin1String("true");
}

// Filter rows that the hotspot rules must open: static, and neither a port-limit
// nor a rented-port rule (those may stand above them).
RouterRows eligibleRows(const RouterRows& rows) {
    RouterRows out;
    for (const RouterRow& r : rows) {
        if (isDynamic(r)) continue;
        const QString c = comment(r);
        if (isPortLimitComment(c) || isRentComment(c)) continue;
        out.append(r);
    }
    return out;
}

QStringList topComments() {
    return {hotspotRuleComment(QStringLiteral("Allow Established/Related")),
            hotspotRuleComment(QStringLiteral("Allow Hotspot & API"))};
}

QString ttlValue(bool block) { return block ? QStringLiteral("set:1") : QStringLiteral("set:64"); }

QString filterPath() { return QString::fromLatin1(FirewallFilter::kPath); }

} // namespace
} // namespace qm::hotspot_firewall_detail

namespace qm {

// ---- the audit's value ----

bool FirewallAudit::stale() const {
    return legacy >= 1 || establishedScoped == false || ordered == false ||
           (expected > 0 && present > 0 && present + waitingForLine.size() < expected) || fastTrackUnscoped >= 1 ||
           upstreamLanPlain == false || !disabled.isEmpty() || !uplinkOpen.isEmpty() ||
           (uplinkListed == false && present > 0);
}

QString FirewallAudit::namesOf(const QStringList& names) {
    if (names.size() <= 2) return names.join(QStringLiteral(" and "));
    return names.at(0) + QStringLiteral(", ") + names.at(1) + QStringLiteral(" and ") +
           QString::number(names.size() - 2) + QStringLiteral(" more");
}

std::optional<QString> FirewallAudit::finding() const {
    if (error) return error;
    if (legacy > 0)
        return QString::number(legacy) +
               QStringLiteral(" rule(s) the qm-fw-v2 set no longer writes are still on the router — an old shape that "
                              "lets a download survive logout, or a retired block that breaks phones' DNS — Upgrade & "
                              "Repair removes them");
    if (uplinkListed == false && uplinkScopedPresent > 0)
        return QStringLiteral("the uplink list QM_WAN has no member, so the rules kept off the internet line (the API "
                              "and WinBox ports among them) answer it too — press Upgrade & Repair to fill it from "
                              "the router's default route");
    if (!uplinkOpen.isEmpty())
        return QStringLiteral("open to the internet uplink: ") + namesOf(uplinkOpen) +
               QStringLiteral(" — press Upgrade & Repair to scope them away from QM_WAN");
    if (establishedScoped == false)
        return QStringLiteral("\"Allow Established/Related\" is not scoped away from QM_HOTSPOT — an already-running "
                              "download survives logout and voucher deletion");
    if (fastTrackUnscoped > 0)
        return QString::number(fastTrackUnscoped) +
               QStringLiteral(" FastTrack rule(s) still cover QM_HOTSPOT — fasttracked packets skip the TTL rule, so a "
                              "phone can share the hotspot, and skip the logout rules, so a running download survives "
                              "it");
    if (upstreamLanPlain == false)
        return QStringLiteral("Block Upstream LAN (Starlink) still carries an interface qualifier, so it only blocks "
                              "the upstream LAN on the path that leaves through it — press Upgrade & Repair to replace "
                              "the rule");
    if (!disabled.isEmpty())
        return QStringLiteral("switched off on the router: ") + namesOf(disabled) +
               QStringLiteral(" — press Upgrade & Repair to put them back");
    if (ordered == false)
        return QStringLiteral("the hotspot rules are not at the top of the filter table, so they are reached after "
                              "rules that should come second");
    if (expected > 0 && present + waitingForLine.size() < expected) {
        if (present == 0 && waitingForLine.isEmpty())
            return QStringLiteral("all %1 rules are missing — the set has never been applied to this router")
                .arg(expected);
        if (!missing.isEmpty()) return QStringLiteral("missing: ") + missingNames();
        return QStringLiteral("%1 of %2 rules are missing").arg(expected - present).arg(expected);
    }
    return std::nullopt;
}

QString FirewallAudit::toString() const {
    const auto flag = [](const std::optional<bool>& b) {
        return b ? (*b ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("-");
    };
    if (error) return QStringLiteral("FirewallAudit(error: ") + *error + QLatin1Char(')');
    return QStringLiteral("FirewallAudit(%1/%2 present, legacy %3, retired %4, scoped %5, ordered %6, fasttrack %7, "
                          "upstream plain %8, disabled %9, sharing blocked %10)")
               .arg(present)
               .arg(expected)
               .arg(legacy)
               .arg(retired)
               .arg(flag(establishedScoped), flag(ordered))
               .arg(fastTrackUnscoped)
               .arg(flag(upstreamLanPlain))
               .arg(disabled.size())
               .arg(flag(sharingBlocked)) +
           (uplinkListed == false ? QStringLiteral(", QM_WAN empty") : QString()) +
           (noInternetLine ? QStringLiteral(", no internet line") : QString()) +
           (waitingForLine.isEmpty()
                ? QString()
                : QStringLiteral(", waiting for a line: ") + waitingForLine.join(QLatin1Char(','))) +
           (uplinkOpen.isEmpty() ? QString()
                                 : QStringLiteral(" open on the uplink: ") + uplinkOpen.join(QLatin1Char(',')));
}

QString FirewallApplyResult::summary() const {
    QString s = QStringLiteral("%1 added, %2 already in place").arg(added).arg(already);
    if (!failures.isEmpty()) s += QStringLiteral(", %1 failed").arg(failures.size());
    s += QStringLiteral(" — %1 hotspot interface").arg(hotspotInterfaces);
    if (hotspotInterfaces != 1) s += QLatin1Char('s');
    if (ordered == false) s += QStringLiteral(", ordering did not stick");
    return s;
}

// ---- the set and its lists ----

QList<FirewallSetRule> HotspotFirewallService::rulesFor(bool block) {
    QList<FirewallSetRule> out;
    const QList<HotspotFirewallRule> rules = hotspotFirewallRules(block);
    for (const HotspotFirewallRule& r : rules)
        out.append({QStringLiteral("/ip/firewall/") + r.table, r.name, r.apiWords(), r.needsUplink()});
    return out;
}

const QStringList& HotspotFirewallService::tablePaths() {
    static const QStringList kPaths = {QString::fromLatin1(FirewallFilter::kPath),
                                       QString::fromLatin1(FirewallNat::kPath),
                                       QString::fromLatin1(FirewallMangle::kPath)};
    return kPaths;
}

const QStringList& HotspotFirewallService::legacyComments() { return hotspotFirewallLegacyComments(); }

const QStringList& HotspotFirewallService::retiredComments() {
    static const QStringList kRetired = [] {
        QStringList out;
        const QStringList& legacy = hotspotFirewallLegacyComments();
        for (const QString& c : legacy)
            if (c.endsWith(QStringLiteral(" [") + QLatin1String(kHotspotFirewallTag) + QLatin1Char(']'))) out << c;
        return out;
    }();
    return kRetired;
}

// ---- judges ----

std::optional<RouterRow> HotspotFirewallService::rowWhere(const RouterRows& rows, const QString& wanted) {
    for (const RouterRow& r : rows)
        if (hotspot_firewall_detail::comment(r) == wanted) return r;
    return std::nullopt;
}

std::optional<bool> HotspotFirewallService::evaluateOrder(const RouterRows& filterRows) {
    const RouterRows eligible = hotspot_firewall_detail::eligibleRows(filterRows);
    if (eligible.isEmpty()) return std::nullopt;
    const QStringList top = hotspot_firewall_detail::topComments();
    for (const QString& c : top)
        if (!rowWhere(eligible, c)) return std::nullopt;
    if (eligible.size() < top.size()) return false;
    const QSet<QString> firstTwo{hotspot_firewall_detail::comment(eligible.at(0)),
                                 hotspot_firewall_detail::comment(eligible.at(1))};
    return firstTwo == QSet<QString>(top.begin(), top.end());
}

RouterRows HotspotFirewallService::unscopedFastTrack(const RouterRows& filterRows) {
    RouterRows out;
    const QString scoped = QStringLiteral("!QM_HOTSPOT");
    for (const RouterRow& r : filterRows) {
        if (rowText(r, QStringLiteral("action")) != QLatin1String("fasttrack-connection")) continue;
        if (rowText(r, QStringLiteral("in-interface-list")) == scoped &&
            rowText(r, QStringLiteral("out-interface-list")) == scoped)
            continue;
        out.append(r);
    }
    return out;
}

RouterRows HotspotFirewallService::uplinkOpenRows(const RouterRows& filterRows) {
    QSet<QString> scoped;
    for (const HotspotFirewallRule& r : hotspotFirewallRules(false))
        if (r.uplinkScoped()) scoped.insert(hotspotRuleComment(r.name));
    RouterRows out;
    for (const RouterRow& r : filterRows)
        if (scoped.contains(hotspot_firewall_detail::comment(r)) &&
            rowText(r, QStringLiteral("in-interface-list")) != QLatin1String("!QM_WAN"))
            out.append(r);
    return out;
}

std::optional<bool> HotspotFirewallService::evaluateUpstreamLanBody(const RouterRows& filterRows) {
    const auto row = rowWhere(filterRows, hotspotRuleComment(QStringLiteral("Block Upstream LAN (Starlink)")));
    if (!row) return std::nullopt;
    return rowText(*row, QStringLiteral("out-interface-list")).isEmpty() &&
           rowText(*row, QStringLiteral("out-interface")).isEmpty();
}

std::optional<bool> HotspotFirewallService::readRouterSharing(const RouterRows& mangleRows) {
    const auto row = rowWhere(mangleRows, hotspotRuleComment(QStringLiteral("TTL")));
    if (!row) return std::nullopt;
    const QString ttl = rowText(*row, QStringLiteral("new-ttl"));
    if (ttl == QLatin1String("set:1")) return true;
    if (ttl == QLatin1String("set:64")) return false;
    return std::nullopt;
}

QString HotspotFirewallService::membersPath() { return QString::fromLatin1(InterfaceListMembers::kPath); }

FirewallAudit HotspotFirewallService::evaluate(const FirewallTables& tables) {
    using namespace hotspot_firewall_detail;
    FirewallAudit a;
    if (const auto members = tables.constFind(membersPath()); members != tables.constEnd()) {
        a.uplinkListed = false;
        for (const RouterRow& m : *members)
            if (rowText(m, QStringLiteral("list")).trimmed() == QLatin1String(kQmWanList) &&
                rowText(m, QStringLiteral("disabled")) != QLatin1String("true"))
                a.uplinkListed = true;
    }
    const QSet<QString> legacy(legacyComments().begin(), legacyComments().end());
    const QSet<QString> retired(retiredComments().begin(), retiredComments().end());
    bool stamped = false;
    for (const QString& path : tablePaths()) {
        const auto it = tables.constFind(path);
        if (it == tables.constEnd()) continue;
        for (const RouterRow& r : *it) {
            const QString c = comment(r);
            if (c.isEmpty()) continue;
            if (legacy.contains(c)) ++a.legacy;
            if (retired.contains(c)) ++a.retired;
            if (c.contains(QLatin1String(kHotspotFirewallTag))) stamped = true;
        }
    }
    const QList<FirewallSetRule> rules = rulesFor(false);
    for (const FirewallSetRule& rule : rules) {
        const auto it = tables.constFind(rule.menu);
        if (it == tables.constEnd()) continue;
        const auto row = rowWhere(*it, hotspotRuleComment(rule.name));
        if (!row) {
            a.missing << rule.name;
            continue;
        }
        ++a.present;
        if (rule.needsUplink) ++a.uplinkScopedPresent;
        if (isOn(rowText(*row, QStringLiteral("disabled")))) a.disabled << rule.name;
    }
    const RouterRows filter = tables.value(filterPath());
    const auto established = rowWhere(filter, hotspotRuleComment(QStringLiteral("Allow Established/Related")));
    if (established)
        a.establishedScoped =
            rowText(*established, QStringLiteral("in-interface-list")) == QLatin1String("!QM_HOTSPOT") &&
            rowText(*established, QStringLiteral("out-interface-list")) == QLatin1String("!QM_HOTSPOT");
    else if (stamped)
        a.establishedScoped = false;
    const RouterRows open = uplinkOpenRows(filter);
    for (const FirewallSetRule& rule : rules)
        if (rowWhere(open, hotspotRuleComment(rule.name))) a.uplinkOpen << rule.name;
    a.expected = ruleCount;
    a.ordered = evaluateOrder(filter);
    a.fastTrackUnscoped = int(unscopedFastTrack(filter).size());
    a.upstreamLanPlain = evaluateUpstreamLanBody(filter);
    a.sharingBlocked = readRouterSharing(tables.value(QString::fromLatin1(FirewallMangle::kPath)));
    return a;
}

std::optional<std::pair<QString, QString>> HotspotFirewallService::plannedMove(const RouterRows& filterRows,
                                                                               const QString& wanted) {
    if (filterRows.isEmpty()) return std::nullopt;
    const RouterRows eligible = hotspot_firewall_detail::eligibleRows(filterRows);
    if (eligible.isEmpty()) return std::nullopt;
    const QString destination = rowText(eligible.first(), QStringLiteral(".id"));
    const auto rule = rowWhere(filterRows, wanted);
    if (!rule) return std::nullopt;
    const QString id = rowText(*rule, QStringLiteral(".id"));
    if (id.isEmpty() || destination.isEmpty() || id == destination) return std::nullopt;
    return std::make_pair(id, destination);
}

// ---- reading ----

HotspotFirewallService::HotspotFirewallService(RouterCommandFn commands, QString upstreamDnsServers)
    : commands_(std::move(commands)), upstreamDnsServers_(std::move(upstreamDnsServers)) {}

QCoro::Task<qint64> HotspotFirewallService::count(QString path, QStringList words) {
    QStringList sentence{path};
    sentence << words << QStringLiteral("=count-only=");
    const RouterRows rows = co_await commands_(sentence, kDeadline);
    if (!rows.isEmpty() && rows.first().contains(QStringLiteral("ret"))) {
        bool ok = false;
        const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
        co_return ok ? n : 0;
    }
    co_return rows.size();
}

QCoro::Task<RouterRows> HotspotFirewallService::list(QString path, QStringList words) {
    QStringList queries;
    for (const QString& w : words)
        if (w.startsWith(QLatin1Char('?'))) queries << w;
    const qint64 n = co_await count(path, queries);
    if (n == 0) co_return RouterRows{};
    QStringList sentence{path};
    sentence << words;
    co_return co_await commands_(sentence, kDeadline);
}

QCoro::Task<FirewallTables> HotspotFirewallService::readTables(QStringList* failures) {
    FirewallTables tables;
    for (const QString& table : tablePaths()) {
        try {
            tables.insert(table, co_await list(table + QStringLiteral("/print"), QStringList()));
        } catch (...) {
            failures->append(QStringLiteral("could not read ") + table + QStringLiteral(": ") +
                             hotspot_firewall_detail::cut(std::current_exception()));
        }
    }
    co_return tables;
}

QCoro::Task<FirewallAudit> HotspotFirewallService::audit(CheckReads* reads) {
    FirewallTables tables;
    std::exception_ptr failed;
    try {
        for (const QString& table : tablePaths()) {
            const QString print = table + QStringLiteral("/print");
            const QStringList words{print};
            if (reads)
                tables.insert(table, co_await reads->shared(words));
            else
                tables.insert(table, co_await list(print, QStringList()));
        }
        const QString members = membersPath() + QStringLiteral("/print");
        const QStringList membersWords{members};
        const QStringList ofWan{QStringLiteral("?list=") + QLatin1String(kQmWanList)};
        if (reads)
            tables.insert(membersPath(), co_await reads->shared(membersWords));
        else
            tables.insert(membersPath(), co_await list(members, ofWan));
    } catch (...) {
        failed = std::current_exception();
    }
    FirewallAudit a;
    if (failed) {
        a.error = QStringLiteral("Could not read the firewall rules: ") + hotspot_firewall_detail::cut(failed);
        qCDebug(lcEnforcement).noquote() << "[Firewall] " + failureText(failed);
    } else {
        a = evaluate(tables);
        QStringList missingUplinkRules;
        for (const FirewallSetRule& rule : rulesFor(false))
            if (rule.needsUplink && a.missing.contains(rule.name)) missingUplinkRules << rule.name;
        if (a.uplinkListed == false && (a.present > 0 || !missingUplinkRules.isEmpty())) {
            // An empty QM_WAN is a fault only where there is an internet line to list:
            // on a router without one nothing reaches the rules from outside, and no
            // write could fill the list; the rules scoped by it wait for one.
            std::optional<QmWanAudit> wan;
            try {
                wan = co_await readWanAudit();
            } catch (...) {
                qCDebug(lcEnforcement).noquote()
                    << "[Firewall] internet lines not read: " + failureText(std::current_exception());
            }
            if (wan && wan->noLine()) {
                a.uplinkListed.reset();
                a.noInternetLine = true;
                a.waitingForLine = missingUplinkRules;
                for (const QString& name : missingUplinkRules) a.missing.removeAll(name);
            }
        }
        qCDebug(lcEnforcement).noquote() << "[Firewall] " + a.toString();
    }
    co_return a;
}

// ---- writing ----

QCoro::Task<> HotspotFirewallService::sendJudged(QStringList sentence, std::function<QCoro::Task<bool>()> landed) {
    const std::function<QCoro::Task<>()> send = [this, sentence]() -> QCoro::Task<> {
        co_await commands_(sentence, kDeadline);
    };
    co_await writeJudged(send, std::move(landed));
}

QCoro::Task<std::optional<RouterRow>> HotspotFirewallService::rowById(QString path, QString id) {
    const RouterRows rows = co_await list(path + QStringLiteral("/print"), QStringList());
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral(".id")) == id) co_return r;
    co_return std::nullopt;
}

QCoro::Task<bool> HotspotFirewallService::rowGone(QString path, QString id) {
    const std::optional<RouterRow> row = co_await rowById(path, id);
    co_return !row.has_value();
}

QCoro::Task<int> HotspotFirewallService::rebuildHotspotList(QStringList* failures) {
    const QString listName = QString::fromLatin1(kHotspotInterfaceList);
    const MenuSentences lists = InterfaceLists::sentences();
    const MenuSentences members = InterfaceListMembers::sentences();
    QStringList interfaces;
    std::exception_ptr failed;
    try {
        const QStringList byName{QStringLiteral("?name=") + listName};
        if (co_await count(lists.command(QStringLiteral("print")), byName) == 0) {
            const QStringList sentence = lists.addWords({{QStringLiteral("name"), listName}});
            co_await commands_(sentence, kDeadline);
        }
        const QStringList ofList{QStringLiteral("?list=") + listName, QStringLiteral("=.proplist=.id")};
        const RouterRows stale = co_await list(members.command(QStringLiteral("print")), ofList);
        for (const RouterRow& m : stale) {
            const QString id = rowText(m, QStringLiteral(".id"));
            if (id.isEmpty()) continue;
            try {
                {
                    const QStringList sentence =
                        members.words(QStringLiteral("remove"), {{QStringLiteral("numbers"), id}});
                    co_await commands_(sentence, kDeadline);
                }
            } catch (...) {
                qCDebug(lcEnforcement).noquote()
                    << "[Firewall] could not drop stale member " + id + ": " + failureText(std::current_exception());
            }
        }
        const QStringList interfaceOnly{QStringLiteral("=.proplist=interface")};
        const RouterRows servers =
            co_await list(HotspotServers::sentences().command(QStringLiteral("print")), interfaceOnly);
        for (const RouterRow& s : servers) {
            const QString name = rowText(s, QStringLiteral("interface"));
            if (!name.isEmpty() && !interfaces.contains(name)) interfaces << name;
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        failures->append(QStringLiteral("Could not rebuild QM_HOTSPOT: ") + hotspot_firewall_detail::cut(failed));
        co_return 0;
    }
    int added = 0;
    for (const QString& name : interfaces) {
        try {
            {
                const QStringList sentence =
                    members.addWords({{QStringLiteral("list"), listName}, {QStringLiteral("interface"), name}});
                const std::function<QCoro::Task<bool>()> listed = [this, listName, name]() -> QCoro::Task<bool> {
                    const QStringList ofList{QStringLiteral("?list=") + listName,
                                             QStringLiteral("=.proplist=interface")};
                    const RouterRows rows =
                        co_await list(InterfaceListMembers::sentences().command(QStringLiteral("print")), ofList);
                    co_return std::any_of(rows.cbegin(), rows.cend(), [&name](const RouterRow& m) {
                        return rowText(m, QStringLiteral("interface")) == name;
                    });
                };
                co_await sendJudged(sentence, listed);
            }
            ++added;
        } catch (...) {
            failures->append(QStringLiteral("QM_HOTSPOT membership for ") + name + QStringLiteral(": ") +
                             hotspot_firewall_detail::cut(std::current_exception()));
        }
    }
    if (added == 0)
        failures->append(
            QStringLiteral("No hotspot server found — the hotspot rules will match nothing until one exists."));
    co_return added;
}

QCoro::Task<QmWanAudit> HotspotFirewallService::readWanAudit() {
    const auto print = [](const MenuSentences& menu, QStringList words) {
        words.prepend(menu.command(QStringLiteral("print")));
        return words;
    };
    QmWanTables t;
    const QStringList lists = print(InterfaceLists::sentences(), {QStringLiteral("=.proplist=name")});
    const QStringList members = print(InterfaceListMembers::sentences(),
                                      {QStringLiteral("=.proplist=.id,list,interface,comment,dynamic,disabled")});
    const QStringList routes = print(IpRoutes::sentences(), {QStringLiteral("?dst-address=0.0.0.0/0")});
    const QStringList interfaces = print(Interfaces::sentences(), {QStringLiteral("=.proplist=name,type")});
    const QStringList hotspots = print(HotspotServers::sentences(), {QStringLiteral("=.proplist=interface")});
    const QStringList vlans = print(VlanInterfaces::sentences(), {QStringLiteral("=.proplist=name,interface")});
    const QStringList addresses =
        print(IpAddresses::sentences(), {QStringLiteral("=.proplist=address,interface,disabled")});
    const QStringList arp = print(IpArp::sentences(), {QStringLiteral("=.proplist=address,interface")});
    t.lists = rowMaps(co_await readOrCountedEmpty(commands_, lists));
    t.members = rowMaps(co_await readOrCountedEmpty(commands_, members));
    t.routes = rowMaps(co_await readOrCountedEmpty(commands_, routes));
    t.interfaces = rowMaps(co_await readOrCountedEmpty(commands_, interfaces));
    t.hotspots = rowMaps(co_await readOrCountedEmpty(commands_, hotspots));
    t.vlans = rowMaps(co_await readOrCountedEmpty(commands_, vlans));
    if (qmWanNeedsAddressLookup(t)) {
        t.addresses = rowMaps(co_await readOrCountedEmpty(commands_, addresses));
        if (qmWanNeedsArpLookup(t)) t.arp = rowMaps(co_await readOrCountedEmpty(commands_, arp));
    }
    co_return qmWanAudit(t);
}

QCoro::Task<HotspotFirewallService::UplinkListed> HotspotFirewallService::fillWanList(QStringList* failures) {
    QmWanAudit wan;
    try {
        wan = co_await readWanAudit();
    } catch (...) {
        failures->append(QStringLiteral("Could not read the internet lines for QM_WAN: ") +
                         hotspot_firewall_detail::cut(std::current_exception()));
        co_return UplinkListed::unread;
    }
    if (wan.noLine()) co_return UplinkListed::noLine;
    int listed = int(wan.members.size());
    const QString membersPrint = InterfaceListMembers::sentences().command(QStringLiteral("print"));
    for (const QStringList& w : qmWanWrites(wan)) {
        const QString command = w.value(0);
        // A reply lost or late: the list, read again, says whether the write landed.
        const std::function<QCoro::Task<bool>()> landed = [this, w, command, membersPrint]() -> QCoro::Task<bool> {
            if (command.endsWith(QLatin1String("/member/remove"))) {
                const QString path = InterfaceListMembers::sentences().path();
                const QString id = sentenceWord(w, QStringLiteral(".id"));
                co_return co_await rowGone(path, id);
            }
            if (!command.endsWith(QLatin1String("/member/add"))) {
                const QString listsPrint = InterfaceLists::sentences().command(QStringLiteral("print"));
                const QStringList byName{QStringLiteral("?name=") + QLatin1String(kQmWanList)};
                co_return co_await count(listsPrint, byName) > 0;
            }
            const QStringList ofList{QStringLiteral("?list=") + QLatin1String(kQmWanList),
                                     QStringLiteral("=.proplist=interface")};
            const RouterRows rows = co_await list(membersPrint, ofList);
            const QString interface = sentenceWord(w, QStringLiteral("interface"));
            co_return std::any_of(rows.cbegin(), rows.cend(), [&interface](const RouterRow& m) {
                return rowText(m, QStringLiteral("interface")) == interface;
            });
        };
        try {
            co_await sendJudged(w, landed);
            if (command.endsWith(QLatin1String("/member/add"))) ++listed;
            if (command.endsWith(QLatin1String("/member/remove"))) --listed;
        } catch (...) {
            failures->append(QStringLiteral("Could not bring QM_WAN in line: ") +
                             hotspot_firewall_detail::cut(std::current_exception()));
        }
    }
    co_return listed < 1 ? UplinkListed::empty : UplinkListed::yes;
}

QCoro::Task<int> HotspotFirewallService::removeUplinkOpen(RouterRows open, QSet<QString> replaced,
                                                          QStringList* failures) {
    int removed = 0;
    for (const RouterRow& r : open) {
        const QString c = hotspot_firewall_detail::comment(r);
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty() || !replaced.contains(c)) continue;
        try {
            const std::function<QCoro::Task<bool>()> gone = [this, id] {
                return rowGone(hotspot_firewall_detail::filterPath(), id);
            };
            co_await sendJudged(FirewallFilter::sentences().removeWords(id), gone);
            ++removed;
        } catch (...) {
            failures->append(QStringLiteral("could not remove \"") + c + QStringLiteral("\" open on the uplink: ") +
                             hotspot_firewall_detail::cut(std::current_exception()));
        }
    }
    if (removed > 0)
        qCDebug(lcEnforcement).noquote()
            << QStringLiteral("[Firewall] replaced %1 rule(s) open on the uplink").arg(removed);
    co_return removed;
}

QCoro::Task<int> HotspotFirewallService::sweepLegacy(FirewallTables tables, QStringList* failures) {
    const QSet<QString> legacy(legacyComments().begin(), legacyComments().end());
    int removed = 0;
    for (const QString& table : tablePaths()) {
        if (!tables.contains(table)) continue;
        QSet<QString> done;
        for (const RouterRow& r : tables.value(table)) {
            const QString c = hotspot_firewall_detail::comment(r);
            const QString id = rowText(r, QStringLiteral(".id"));
            if (!legacy.contains(c) || id.isEmpty() || done.contains(id)) continue;
            done.insert(id);
            try {
                const std::function<QCoro::Task<bool>()> gone = [this, table, id] { return rowGone(table, id); };
                co_await sendJudged(MenuSentences(table).removeWords(id), gone);
                ++removed;
            } catch (...) {
                failures->append(QStringLiteral("could not remove old \"") + c + QStringLiteral("\": ") +
                                 hotspot_firewall_detail::cut(std::current_exception()));
            }
        }
    }
    if (removed > 0)
        qCDebug(lcEnforcement).noquote()
            << QStringLiteral("[Firewall] migrated %1 rule(s) off the old shape").arg(removed);
    co_return removed;
}

QCoro::Task<int> HotspotFirewallService::sweepPrivateRelay(QStringList* failures) {
    const MenuSentences dns = DnsStatic::sentences();
    RouterRows rows;
    std::exception_ptr failed;
    try {
        const QStringList relay{QStringLiteral("?comment=") + hotspot_firewall_detail::kPrivateRelayComment};
        rows = co_await list(dns.command(QStringLiteral("print")), relay);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        failures->append(QStringLiteral("could not read /ip/dns/static: ") + hotspot_firewall_detail::cut(failed));
        co_return 0;
    }
    int removed = 0;
    for (const RouterRow& r : rows) {
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        try {
            const std::function<QCoro::Task<bool>()> gone = [this, path = dns.path(), id] { return rowGone(path, id); };
            co_await sendJudged(dns.removeWords(id), gone);
            ++removed;
        } catch (...) {
            failures->append(QStringLiteral("could not remove a Private Relay DNS entry: ") +
                             hotspot_firewall_detail::cut(std::current_exception()));
        }
    }
    if (removed > 0)
        qCDebug(lcEnforcement).noquote()
            << QStringLiteral("[Firewall] removed %1 Private Relay DNS entries").arg(removed);
    co_return removed;
}

QCoro::Task<> HotspotFirewallService::scopeFastTrack(QStringList* failures) {
    const QString filter = hotspot_firewall_detail::filterPath();
    RouterRows rows;
    std::exception_ptr failed;
    try {
        rows = co_await list(filter + QStringLiteral("/print"), QStringList());
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        failures->append(QStringLiteral("could not read the filter table to scope FastTrack: ") +
                         hotspot_firewall_detail::cut(failed));
        co_return;
    }
    const RouterRows unscoped = unscopedFastTrack(rows);
    for (const RouterRow& r : unscoped) {
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        try {
            {
                const QStringList sentence = FirewallFilter::sentences().setWords(
                    id, {{QStringLiteral("in-interface-list"), QStringLiteral("!QM_HOTSPOT")},
                         {QStringLiteral("out-interface-list"), QStringLiteral("!QM_HOTSPOT")}});
                const std::function<QCoro::Task<bool>()> scoped = [this, filter, id]() -> QCoro::Task<bool> {
                    const std::optional<RouterRow> now = co_await rowById(filter, id);
                    if (!now) co_return false;
                    co_return rowText(*now, QStringLiteral("in-interface-list")) == QLatin1String("!QM_HOTSPOT") &&
                        rowText(*now, QStringLiteral("out-interface-list")) == QLatin1String("!QM_HOTSPOT");
                };
                co_await sendJudged(sentence, scoped);
            }
            qCDebug(lcEnforcement).noquote() << "[Firewall] FastTrack rule " + id + " scoped away from QM_HOTSPOT";
        } catch (...) {
            failures->append(QStringLiteral("FastTrack scoping: ") +
                             hotspot_firewall_detail::cut(std::current_exception()));
        }
    }
}

QCoro::Task<> HotspotFirewallService::moveToTop(QString wanted, QStringList* failures) {
    try {
        const RouterRows rows =
            co_await list(hotspot_firewall_detail::filterPath() + QStringLiteral("/print"), QStringList());
        const auto move = plannedMove(rows, wanted);
        if (!move) co_return;
        {
            const QStringList sentence = FirewallFilter::sentences().words(
                QStringLiteral("move"),
                {{QStringLiteral("numbers"), move->first}, {QStringLiteral("destination"), move->second}});
            co_await commands_(sentence, kDeadline);
        }
    } catch (...) {
        failures->append(QStringLiteral("could not order \"") + wanted + QStringLiteral("\": ") +
                         hotspot_firewall_detail::cut(std::current_exception()));
        qCDebug(lcEnforcement).noquote() << "[Firewall] could not reorder \"" + wanted +
                                                "\": " + failureText(std::current_exception());
    }
}

QCoro::Task<FirewallApplyResult> HotspotFirewallService::apply(bool block, Progress onProgress) {
    const auto progress = [&onProgress](const QString& text) {
        if (onProgress) onProgress(text);
    };
    FirewallApplyResult result;
    result.expected = ruleCount;
    progress(QStringLiteral("Collecting hotspot interfaces..."));
    result.hotspotInterfaces = co_await rebuildHotspotList(&result.failures);
    // The rules scoped by QM_WAN match by it: without a member the ones kept off the uplink would match every
    // interface, so they wait for the list to hold an internet line; the rest are written now.
    const UplinkListed uplink = co_await fillWanList(&result.failures);
    const bool lined = uplink == UplinkListed::yes;
    QStringList waiting;
    progress(QStringLiteral("Reading the rule tables..."));
    FirewallTables tables = co_await readTables(&result.failures);
    progress(QStringLiteral("Removing superseded rules..."));
    co_await sweepLegacy(tables, &result.failures);
    // A rule still open on the uplink counts as missing: the scoped one is added
    // first and the open one removed after it, so the port is never left shut.
    RouterRows uplinkOpen;
    if (tables.contains(hotspot_firewall_detail::filterPath())) {
        RouterRows& filterRows = tables[hotspot_firewall_detail::filterPath()];
        uplinkOpen = uplinkOpenRows(filterRows);
        const RouterRows open = uplinkOpen;
        filterRows.erase(std::remove_if(filterRows.begin(), filterRows.end(),
                                        [&open](const RouterRow& r) {
                                            return std::any_of(open.begin(), open.end(), [&r](const RouterRow& o) {
                                                return rowText(o, QStringLiteral(".id")) ==
                                                       rowText(r, QStringLiteral(".id"));
                                            });
                                        }),
                         filterRows.end());
    }
    QSet<QString> inPlace;
    co_await sweepPrivateRelay(&result.failures);

    const QList<FirewallSetRule> rules = rulesFor(block);
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const FirewallSetRule& rule = rules.at(i);
        progress(QStringLiteral("Applying rule %1 of %2...").arg(i + 1).arg(rules.size()));
        const QString ruleComment = hotspotRuleComment(rule.name);
        try {
            std::optional<RouterRow> row;
            bool present = false;
            if (tables.contains(rule.menu)) {
                row = rowWhere(tables.value(rule.menu), ruleComment);
                present = row.has_value();
            } else {
                const QStringList byComment{QStringLiteral("?comment=") + ruleComment};
                present = co_await count(rule.menu + QStringLiteral("/print"), byComment) > 0;
            }
            if (!present && rule.needsUplink && !lined) {
                waiting << rule.name;
                continue;
            }
            if (present) {
                ++result.already;
                inPlace.insert(ruleComment);
                if (rule.name == QLatin1String("TTL") && row) {
                    const QString want = hotspot_firewall_detail::ttlValue(block);
                    if (rowText(*row, QStringLiteral("new-ttl")) != want) {
                        const QString id = rowText(*row, QStringLiteral(".id"));
                        const QStringList sentence =
                            FirewallMangle::sentences().setWords(id, {{QStringLiteral("new-ttl"), want}});
                        const std::function<QCoro::Task<bool>()> set = [this, id, want]() -> QCoro::Task<bool> {
                            const std::optional<RouterRow> now =
                                co_await rowById(QString::fromLatin1(FirewallMangle::kPath), id);
                            if (!now) co_return false;
                            co_return rowText(*now, QStringLiteral("new-ttl")) == want;
                        };
                        co_await sendJudged(sentence, set);
                        qCDebug(lcEnforcement).noquote() << "[Firewall] TTL converged to " + want;
                    }
                }
                continue;
            }
            QStringList add{rule.menu + QStringLiteral("/add")};
            add << rule.words << QStringLiteral("=comment=") + ruleComment;
            // A reply lost or late: the router says whether the rule landed.
            const std::function<QCoro::Task<>()> send = [this, add]() -> QCoro::Task<> {
                co_await commands_(add, kDeadline);
            };
            const QString print = rule.menu + QStringLiteral("/print");
            const QStringList byComment{QStringLiteral("?comment=") + ruleComment};
            const std::function<QCoro::Task<bool>()> landed = [this, print, byComment]() -> QCoro::Task<bool> {
                co_return co_await count(print, byComment) > 0;
            };
            if (co_await writeJudged(send, landed))
                qCDebug(lcEnforcement).noquote() << "[Firewall] " + rule.name + " is on the router; its reply was lost";
            ++result.added;
            inPlace.insert(ruleComment);
        } catch (...) {
            result.failures.append(rule.name + QStringLiteral(": ") +
                                   hotspot_firewall_detail::cut(std::current_exception()));
            qCDebug(lcEnforcement).noquote()
                << "[Firewall] " + rule.name + " failed: " + failureText(std::current_exception());
        }
    }

    if (!waiting.isEmpty()) {
        const QString names = waiting.join(QStringLiteral(", "));
        result.failures.append(
            uplink == UplinkListed::noLine
                ? QStringLiteral("No internet line found: the router has no active default route, so QM_WAN stays "
                                 "empty. Left until it has one: ") +
                      names + QStringLiteral(" — the next apply adds them once the router has an internet line.")
                : QStringLiteral("Left until QM_WAN holds an internet line: ") + names +
                      QStringLiteral(" — the next apply adds them."));
        qCDebug(lcEnforcement).noquote() << "[Firewall] waiting for an internet line: " + names;
    }
    co_await removeUplinkOpen(uplinkOpen, inPlace, &result.failures);

    progress(QStringLiteral("Scoping FastTrack..."));
    co_await scopeFastTrack(&result.failures);
    progress(QStringLiteral("Ordering rules..."));
    const QStringList top = hotspot_firewall_detail::topComments();
    for (const QString& c : top) co_await moveToTop(c, &result.failures);
    try {
        const RouterRows filter =
            co_await list(hotspot_firewall_detail::filterPath() + QStringLiteral("/print"), QStringList());
        result.ordered = evaluateOrder(filter);
        if (result.ordered == false)
            result.failures.append(QStringLiteral("the rules were moved but did not land at the top of the filter "
                                                  "table — RouterOS may be renormalising the move"));
    } catch (...) {
        qCDebug(lcEnforcement).noquote() << "[Firewall] could not verify ordering: " +
                                                failureText(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[Firewall] " + result.summary();
    co_return result;
}

QCoro::Task<RetiredSweepResult> HotspotFirewallService::sweepRetired() {
    RetiredSweepResult result;
    const FirewallTables tables = co_await readTables(&result.failures);
    const QSet<QString> retired(retiredComments().begin(), retiredComments().end());
    for (const QString& table : tablePaths()) {
        if (!tables.contains(table)) continue;
        for (const RouterRow& r : tables.value(table)) {
            const QString c = hotspot_firewall_detail::comment(r);
            const QString id = rowText(r, QStringLiteral(".id"));
            if (!retired.contains(c) || id.isEmpty()) continue;
            try {
                co_await commands_(MenuSentences(table).removeWords(id), kDeadline);
                ++result.removed;
            } catch (...) {
                result.failures.append(QStringLiteral("could not remove retired \"") + c + QStringLiteral("\": ") +
                                       hotspot_firewall_detail::cut(std::current_exception()));
            }
        }
    }
    result.removed += co_await sweepPrivateRelay(&result.failures);
    if (result.removed > 0)
        qCDebug(lcEnforcement).noquote()
            << QStringLiteral("[Firewall] removed %1 retired rule(s) unprompted").arg(result.removed);
    co_return result;
}

QCoro::Task<bool> HotspotFirewallService::convergeRouterSharing(bool block) {
    const QString mangle = QString::fromLatin1(FirewallMangle::kPath);
    const RouterRows rows = co_await list(mangle + QStringLiteral("/print"), QStringList());
    const auto ttl = rowWhere(rows, hotspotRuleComment(QStringLiteral("TTL")));
    if (!ttl || rowText(*ttl, QStringLiteral(".id")).isEmpty()) co_return false;
    const QString want = hotspot_firewall_detail::ttlValue(block);
    if (rowText(*ttl, QStringLiteral("new-ttl")) != want) {
        const QStringList sentence = FirewallMangle::sentences().setWords(rowText(*ttl, QStringLiteral(".id")),
                                                                          {{QStringLiteral("new-ttl"), want}});
        // A set whose reply was lost or late may have landed: the rule says.
        const std::function<QCoro::Task<bool>()> landed = [this, mangle, block]() -> QCoro::Task<bool> {
            const RouterRows again = co_await list(mangle + QStringLiteral("/print"), QStringList());
            co_return readRouterSharing(again) == std::optional<bool>(block);
        };
        co_await sendJudged(sentence, landed);
        qCDebug(lcEnforcement).noquote() << "[Firewall] router sharing -> " + want;
    }
    co_return true;
}

// ---- the rule set's script ----

QCoro::Task<> HotspotFirewallService::removeTempScript() {
    const MenuSentences scripts = Scripts::sentences();
    const QStringList find = scripts.printWords(
        MenuQuery{}.where(QStringLiteral("name"), QLatin1String(kTempScript)).only({QStringLiteral(".id")}));
    const RouterRows rows = co_await commands_(find, kScriptDeadline);
    for (const RouterRow& r : rows) {
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        co_await commands_(scripts.removeWords(id), kScriptDeadline);
    }
}

QCoro::Task<> HotspotFirewallService::runRuleScript(bool block) {
    co_await removeTempScript();
    const MenuSentences scripts = Scripts::sentences();
    const QStringList add =
        scripts.addWords({{QStringLiteral("name"), QLatin1String(kTempScript)},
                          {QStringLiteral("source"), buildVpnBlockingScript(block, upstreamDnsServers_)}});
    co_await commands_(add, kScriptDeadline);
    std::exception_ptr runFailure;
    try {
        const QStringList run =
            scripts.words(QStringLiteral("run"), {{QStringLiteral("number"), QLatin1String(kTempScript)}});
        co_await commands_(run, kScriptDeadline);
    } catch (...) {
        runFailure = std::current_exception();
    }
    co_await removeTempScript();
    // A run whose reply was lost or late may have put the rules on: what the
    // router holds says so (missingRules), not the missing reply.
    if (runFailure && writeMayHaveLanded(runFailure)) {
        qCDebug(lcEnforcement).noquote() << "[Firewall] the rule script's run was not answered: " +
                                                failureText(runFailure);
        co_return;
    }
    if (runFailure) std::rethrow_exception(runFailure);
}

QCoro::Task<QStringList> HotspotFirewallService::missingRules(bool block) {
    std::map<QString, QSet<QString>> comments;
    QStringList missing;
    const QList<HotspotFirewallRule> rules = hotspotFirewallRules(block);
    for (const HotspotFirewallRule& rule : rules) {
        if (!comments.count(rule.table)) {
            const QStringList read{QStringLiteral("/ip/firewall/") + rule.table + QStringLiteral("/print"),
                                   QStringLiteral("=.proplist=comment,disabled")};
            const RouterRows rows = co_await commands_(read, kDeadline);
            QSet<QString> seen;
            for (const RouterRow& r : rows) {
                if (hotspot_firewall_detail::isOn(rowText(r, QStringLiteral("disabled")))) continue;
                seen.insert(rowText(r, QStringLiteral("comment")));
            }
            comments[rule.table] = seen;
        }
        if (!comments[rule.table].contains(hotspotRuleComment(rule.name))) missing << rule.shortName;
    }
    co_return missing;
}

} // namespace qm
