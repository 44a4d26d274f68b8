#pragma once

#include "core/routeros/check_reads.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace qm {

struct FirewallApplyResult {
    // The short names of the rules the router did not take.
    QStringList failures;
    bool ok() const { return failures.isEmpty(); }
};

// The hotspot firewall rule set on one router: written by the rule set's
// script, judged by the rules' comments.
class HotspotFirewallService {
public:
    static constexpr const char* kTempScript = "quillmeade_temp_security";
    static constexpr std::chrono::milliseconds kDeadline{30'000};

    explicit HotspotFirewallService(RouterCommandFn commands,
                                    QString upstreamDnsServers = QStringLiteral("1.1.1.1,9.9.9.9"));

    // Runs the rule set's script as a temporary router script: a leftover of it
    // is removed first, and the script is removed after its run whatever the run
    // did. Throws when the script cannot be added or run.
    QCoro::Task<> runRuleScript(bool blockRouterSharing);
    // Writes the whole rule set, then names the rules that are not on the router.
    QCoro::Task<FirewallApplyResult> apply(bool blockRouterSharing);
    // The short names of the rules of the set that are not on the router.
    QCoro::Task<QStringList> missingRules(bool blockRouterSharing);
    // Sets the TTL rule's new-ttl in place ("set:1" when blocking, else "set:64");
    // false when the rule is not there.
    QCoro::Task<bool> convergeRouterSharing(bool blockRouterSharing);

private:
    QCoro::Task<> removeTempScript();

    RouterCommandFn commands_;
    QString upstreamDnsServers_;
};

} // namespace qm
