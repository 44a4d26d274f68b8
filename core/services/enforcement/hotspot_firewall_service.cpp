#include "core/services/enforcement/hotspot_firewall_service.h"

#include "core/scripts/hotspot_firewall_script.h"
#include "core/scripts/router_artefacts.h"

#include <QSet>

#include <map>

namespace qm {

HotspotFirewallService::HotspotFirewallService(RouterCommandFn commands, QString upstreamDnsServers)
    : commands_(std::move(commands)), upstreamDnsServers_(std::move(upstreamDnsServers)) {}

QCoro::Task<> HotspotFirewallService::removeTempScript() {
    const QStringList find{QStringLiteral("/system/script/print"),
                           QStringLiteral("?name=") + QLatin1String(kTempScript), QStringLiteral("=.proplist=.id")};
    const RouterRows rows = co_await commands_(find, kDeadline);
    for (const RouterRow& r : rows) {
        const QString id = rowText(r, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        const QStringList remove{QStringLiteral("/system/script/remove"), QStringLiteral("=.id=") + id};
        co_await commands_(remove, kDeadline);
    }
}

QCoro::Task<> HotspotFirewallService::runRuleScript(bool block) {
    co_await removeTempScript();
    const QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + QLatin1String(kTempScript),
                          QStringLiteral("=source=") + buildVpnBlockingScript(block, upstreamDnsServers_)};
    co_await commands_(add, kDeadline);
    std::exception_ptr runFailure;
    try {
        const QStringList run{QStringLiteral("/system/script/run"),
                              QStringLiteral("=number=") + QLatin1String(kTempScript)};
        co_await commands_(run, kDeadline);
    } catch (...) {
        runFailure = std::current_exception();
    }
    co_await removeTempScript();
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
                const QString disabled = rowText(r, QStringLiteral("disabled")).toLower();
                if (disabled == QLatin1String("true") || disabled == QLatin1String("yes")) continue;
                seen.insert(rowText(r, QStringLiteral("comment")));
            }
            comments[rule.table] = seen;
        }
        if (!comments[rule.table].contains(hotspotRuleComment(rule.name))) missing << rule.shortName;
    }
    co_return missing;
}

QCoro::Task<FirewallApplyResult> HotspotFirewallService::apply(bool block) {
    co_await runRuleScript(block);
    FirewallApplyResult result;
    result.failures = co_await missingRules(block);
    co_return result;
}

QCoro::Task<bool> HotspotFirewallService::convergeRouterSharing(bool block) {
    const QStringList find{QStringLiteral("/ip/firewall/mangle/print"),
                           QStringLiteral("?comment=") + hotspotRuleComment(QStringLiteral("TTL")),
                           QStringLiteral("=.proplist=.id,new-ttl")};
    const RouterRows rows = co_await commands_(find, kDeadline);
    if (rows.isEmpty() || rowText(rows.first(), QStringLiteral(".id")).isEmpty()) co_return false;
    const QString want = block ? QStringLiteral("set:1") : QStringLiteral("set:64");
    if (rowText(rows.first(), QStringLiteral("new-ttl")) != want) {
        const QStringList set{QStringLiteral("/ip/firewall/mangle/set"),
                              QStringLiteral("=.id=") + rowText(rows.first(), QStringLiteral(".id")),
                              QStringLiteral("=new-ttl=") + want};
        co_await commands_(set, kDeadline);
    }
    co_return true;
}

} // namespace qm
