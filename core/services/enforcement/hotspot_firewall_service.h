#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/qm_wan_list.h"

#include <QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

// One rule of the hotspot firewall set as API words.
struct FirewallSetRule {
    QString menu;      // "/ip/firewall/filter", "/ip/firewall/nat" or "/ip/firewall/mangle"
    QString name;      // bare name; the comment is hotspotRuleComment(name)
    QStringList words; // attribute words, without the comment
    // Names the uplink list QM_WAN: written only once the list holds an internet line.
    bool needsUplink = false;
};

// The judgement of one reading of the three firewall tables.
struct FirewallAudit {
    int legacy = 0;
    int retired = 0;
    int present = 0;
    int expected = 14;
    QStringList missing;
    std::optional<bool> establishedScoped;
    std::optional<bool> ordered;
    int fastTrackUnscoped = 0;
    std::optional<bool> upstreamLanPlain;
    QStringList disabled;
    // Present rules that must only take traffic from outside QM_WAN but lack that scope.
    QStringList uplinkOpen;
    std::optional<bool> sharingBlocked;
    // Whether the uplink list QM_WAN has a member; none when it was not read.
    // An empty or missing list leaves every rule of the set scoped away from it
    // open to the uplink: with a rule of the set present, the audit is stale.
    std::optional<bool> uplinkListed;
    // Present rules of the set that name QM_WAN.
    int uplinkScopedPresent = 0;
    // QM_WAN is empty and the router has no internet line to put in it.
    bool noInternetLine = false;
    // Rules of the set scoped by QM_WAN that are missing on a router with no
    // internet line: they wait for one and are not due until then.
    QStringList waitingForLine;
    std::optional<QString> error;

    bool stale() const;
    bool healthy() const { return !error && !stale(); }
    bool secure() const { return healthy() && expected > 0 && present + waitingForLine.size() == expected; }
    // The first thing wrong, in words for the shop's staff.
    std::optional<QString> finding() const;
    QString missingNames() const { return namesOf(missing); }
    // "A", "A and B", "A, B and 3 more".
    static QString namesOf(const QStringList& names);
    QString toString() const;
};

struct FirewallApplyResult {
    int added = 0;
    int already = 0;
    int hotspotInterfaces = 0;
    int expected = 14;
    std::optional<bool> ordered;
    QStringList failures;

    bool ok() const { return failures.isEmpty(); }
    QString summary() const;
};

struct RetiredSweepResult {
    QStringList failures;
    int removed = 0;
};

// Table path to its rows; an absent table was not read.
using FirewallTables = QMap<QString, RouterRows>;

// The hotspot firewall rule set on one router: audited by the rules' comments,
// repaired rule by rule over the API, or written whole by the rule set's script.
class HotspotFirewallService {
public:
    static constexpr const char* kTempScript = "quillmeade_temp_security";
    static constexpr std::chrono::milliseconds kDeadline{12'000};
    // The rule set's script runs longer than one sentence.
    static constexpr std::chrono::milliseconds kScriptDeadline{30'000};
    static constexpr int ruleCount = 14;
    using Progress = std::function<void(const QString&)>;

    explicit HotspotFirewallService(RouterCommandFn commands,
                                    QString upstreamDnsServers = QStringLiteral("1.1.1.1,9.9.9.9"));

    // Reads the filter, NAT and mangle tables (through `reads` when given) and
    // judges them. Never throws: a failed read is the audit's error.
    QCoro::Task<FirewallAudit> audit(CheckReads* reads = nullptr);

    // Brings the set into shape sentence by sentence: QM_HOTSPOT rebuilt, QM_WAN
    // made when missing and filled from the router's default routes, old rules and rules open on the uplink swept,
    // missing rules added, TTL converged, FastTrack scoped, the two top rules moved up. While QM_WAN holds no internet
    // line the rules scoped by it are left (the result names them) and the rest are written; a later apply adds them.
    // Router failures land in the result.
    QCoro::Task<FirewallApplyResult> apply(bool blockRouterSharing, Progress onProgress = {});
    // Removes only the retired policing rules and the Private Relay DNS entries.
    QCoro::Task<RetiredSweepResult> sweepRetired();

    // Runs the rule set's script as a temporary router script: a leftover of it
    // is removed first, and the script is removed after its run whatever the run
    // did. Throws when the script cannot be added or its run is refused; a run
    // whose reply was lost or late is left to missingRules to judge.
    QCoro::Task<> runRuleScript(bool blockRouterSharing);
    // The short names of the rules of the script's set that are not on the router.
    QCoro::Task<QStringList> missingRules(bool blockRouterSharing);
    // Sets the TTL rule's new-ttl in place ("set:1" when blocking, else "set:64");
    // false when the rule is not there. Failures are thrown; a set whose reply was
    // lost or late counts when the rule, read again, holds the value.
    QCoro::Task<bool> convergeRouterSharing(bool blockRouterSharing);

    // The expected set, in the order it is written.
    static QList<FirewallSetRule> rulesFor(bool blockRouterSharing);
    static const QStringList& tablePaths();
    static const QStringList& legacyComments();
    static const QStringList& retiredComments();
    // The members table, where the audit finds the uplink list.
    static QString membersPath();

    // Judges (no router access).
    static FirewallAudit evaluate(const FirewallTables& tables);
    static std::optional<bool> evaluateOrder(const RouterRows& filterRows);
    static std::optional<RouterRow> rowWhere(const RouterRows& rows, const QString& comment);
    static std::optional<bool> readRouterSharing(const RouterRows& mangleRows);
    static std::optional<bool> evaluateUpstreamLanBody(const RouterRows& filterRows);
    static RouterRows unscopedFastTrack(const RouterRows& filterRows);
    // Stamped rows of the rules scoped away from QM_WAN that still take traffic from it.
    static RouterRows uplinkOpenRows(const RouterRows& filterRows);
    // The rule's id and the id it goes in front of, or none when it stands first.
    static std::optional<std::pair<QString, QString>> plannedMove(const RouterRows& filterRows, const QString& comment);

private:
    QCoro::Task<> removeTempScript();
    // One write; a reply lost or late counts when `landed` reads that the router holds it.
    QCoro::Task<> sendJudged(QStringList sentence, std::function<QCoro::Task<bool>()> landed);
    // Whether the row `id` of `path` is gone, read again.
    QCoro::Task<bool> rowGone(QString path, QString id);
    // The row `id` of `path` as it stands, none when it is gone.
    QCoro::Task<std::optional<RouterRow>> rowById(QString path, QString id);
    QCoro::Task<qint64> count(QString path, QStringList words);
    QCoro::Task<RouterRows> list(QString path, QStringList words);
    QCoro::Task<FirewallTables> readTables(QStringList* failures);
    QCoro::Task<int> rebuildHotspotList(QStringList* failures);
    // The router's internet lines against QM_WAN, read afresh.
    QCoro::Task<QmWanAudit> readWanAudit();
    // Whether QM_WAN holds an internet line once brought in line with the default routes.
    enum class UplinkListed { yes, noLine, unread, empty };
    QCoro::Task<UplinkListed> fillWanList(QStringList* failures);
    QCoro::Task<int> sweepLegacy(FirewallTables tables, QStringList* failures);
    QCoro::Task<int> removeUplinkOpen(RouterRows open, QSet<QString> replaced, QStringList* failures);
    QCoro::Task<int> sweepPrivateRelay(QStringList* failures);
    QCoro::Task<> scopeFastTrack(QStringList* failures);
    QCoro::Task<> moveToTop(QString comment, QStringList* failures);

    RouterCommandFn commands_;
    QString upstreamDnsServers_;
};

} // namespace qm
