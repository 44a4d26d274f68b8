#include "core/services/enforcement/hotspot_pools_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"
#include "core/utils/failure_text.h"

namespace qm {

QString HotspotPoolsAudit::toString() const {
    if (error) return QStringLiteral("HotspotPoolsAudit(error: ") + *error + QLatin1Char(')');
    if (faults.isEmpty()) return QStringLiteral("HotspotPoolsAudit(clean)");
    QStringList parts;
    for (const PoolFault& f : faults) parts << f.toString();
    return QStringLiteral("HotspotPoolsAudit(") + parts.join(QStringLiteral("; ")) + QLatin1Char(')');
}

QCoro::Task<HotspotPoolsAudit> HotspotPoolsService::audit(CheckReads* reads) {
    HotspotPoolsAudit a;
    try {
        const RouterRows dhcp = co_await enforcementRead(commands_, reads, DhcpServers::sentences().printWords());
        if (dhcp.isEmpty()) co_return a;
        const RouterRows pools = co_await enforcementRead(commands_, reads, IpPools::sentences().printWords());
        if (pools.isEmpty()) co_return a;
        const RouterRows hotspots =
            co_await enforcementRead(commands_, reads, HotspotServers::sentences().printWords());
        const RouterRows addresses = co_await enforcementRead(commands_, reads, IpAddresses::sentences().printWords());
        a.faults = judgeHotspotPools(rowMaps(addresses), rowMaps(dhcp), rowMaps(hotspots), rowMaps(pools));
    } catch (...) {
        a.faults.clear();
        a.error = QStringLiteral("Could not read the address pools: ") + enforcementFailure(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[Pools] " + a.toString();
    co_return a;
}

QCoro::Task<std::optional<QString>> HotspotPoolsService::fix() {
    const HotspotPoolsAudit a = co_await audit();
    if (a.error) co_return a.error;
    QStringList failures;
    for (const PoolFault& f : a.faults) {
        if (f.correctedRanges.isEmpty()) {
            failures << f.name + QStringLiteral(": only the router's own address is in it");
            continue;
        }
        try {
            {
                const QStringList sentence =
                    IpPools::sentences().setWords(f.id, {{QStringLiteral("ranges"), f.correctedRanges}});
                const QList<QPair<QString, QString>> wanted{{QStringLiteral("ranges"), f.correctedRanges}};
                const QString path = IpPools::sentences().path();
                co_await enforcementSetJudged(commands_, sentence, path, f.id, wanted);
            }
            qCDebug(lcEnforcement).noquote() << "[Pools] " + f.name + ": " + f.ranges + " -> " + f.correctedRanges;
        } catch (...) {
            failures << f.name + QStringLiteral(": ") + enforcementFailure(std::current_exception());
        }
    }
    if (failures.isEmpty()) co_return std::nullopt;
    co_return failures.join(QStringLiteral("; "));
}

QStringList HotspotIdleAudit::toSet() const {
    QStringList out;
    for (const HotspotIdleServer& s : servers)
        if (s.idleTimeout == QLatin1String("none")) out << s.name;
    return out;
}

QString HotspotIdleAudit::toString() const {
    if (error) return QStringLiteral("HotspotIdleAudit(error: ") + *error + QLatin1Char(')');
    QStringList parts;
    for (const HotspotIdleServer& s : servers) parts << s.name + QLatin1Char(' ') + s.idleTimeout;
    return QStringLiteral("HotspotIdleAudit(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QCoro::Task<HotspotIdleAudit> HotspotIdleService::audit(CheckReads* reads) {
    HotspotIdleAudit a;
    const MenuSentences servers = HotspotServers::sentences();
    const QStringList sharedWords = servers.printWords();
    const QStringList countWords = servers.countWords();
    const QStringList ownWords = servers.printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("idle-timeout")}));
    try {
        RouterRows rows;
        bool none = false;
        if (reads) {
            rows = co_await reads->shared(sharedWords);
        } else {
            const RouterRows counted = co_await commands_(countWords, kEnforcementDeadline);
            none = CommandExecutorService::countFrom(counted) == std::optional<qint64>(0);
            if (!none) rows = co_await commands_(ownWords, kEnforcementDeadline);
        }
        a.servers = judgeHotspotServers(rowMaps(rows));
    } catch (...) {
        a.servers.clear();
        a.error = QStringLiteral("Could not read the hotspot servers: ") + enforcementFailure(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[HotspotIdle] " + a.toString();
    co_return a;
}

QCoro::Task<std::optional<QString>> HotspotIdleService::install() {
    const HotspotIdleAudit a = co_await audit();
    if (a.error) co_return a.error;
    QStringList failures;
    for (const HotspotIdleServer& s : a.servers) {
        if (s.idleTimeout != QLatin1String("none")) continue;
        try {
            {
                const QStringList sentence = HotspotServers::sentences().setWords(
                    s.id, {{QStringLiteral("idle-timeout"), QStringLiteral("5m")}});
                const QList<QPair<QString, QString>> wanted{{QStringLiteral("idle-timeout"), QStringLiteral("5m")}};
                const QString path = HotspotServers::sentences().path();
                co_await enforcementSetJudged(commands_, sentence, path, s.id, wanted);
            }
            qCDebug(lcEnforcement).noquote() << "[HotspotIdle] " + s.name + " idle-timeout set";
        } catch (...) {
            failures << s.name + QStringLiteral(": ") + enforcementFailure(std::current_exception());
        }
    }
    if (failures.isEmpty()) co_return std::nullopt;
    co_return failures.join(QStringLiteral("; "));
}

} // namespace qm
