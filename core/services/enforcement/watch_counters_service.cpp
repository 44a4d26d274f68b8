#include "core/services/enforcement/watch_counters_service.h"

#include "core/routeros/trap_reason.h"
#include "core/scripts/counter_rules.h"
#include "core/scripts/qm_wan_list.h"
#include "core/scripts/router_row_read.h"
#include "core/utils/failure_text.h"

namespace qm::watch_counters_detail {
namespace {

QString shortText(const std::exception_ptr& e) { return shortFailureText(failureText(e)); }

} // namespace
} // namespace qm::watch_counters_detail

namespace qm {

using namespace watch_counters_detail;

WatchCountersService::WatchCountersService(RouterCommandFn commands) : commands_(std::move(commands)) {}

QCoro::Task<RouterRows> WatchCountersService::readOrEmpty(QStringList words) {
    try {
        co_return co_await commands_(words, kDeadline);
    } catch (const std::exception&) {
        if (trapReasonOf(std::current_exception()) == TrapReason::noSuchCommand) co_return RouterRows{};
        throw;
    }
}

QCoro::Task<WatchCountersInstallResult> WatchCountersService::install() {
    WatchCountersInstallResult result;
    try {
        QmWanTables t;
        const QStringList listsRead{QStringLiteral("/interface/list/print")};
        t.lists = rowMaps(co_await readOrEmpty(listsRead));
        const QStringList membersRead{QStringLiteral("/interface/list/member/print")};
        t.members = rowMaps(co_await readOrEmpty(membersRead));
        const QStringList routesRead{QStringLiteral("/ip/route/print")};
        t.routes = rowMaps(co_await readOrEmpty(routesRead));
        const QStringList addressesRead{QStringLiteral("/ip/address/print")};
        t.addresses = rowMaps(co_await readOrEmpty(addressesRead));
        const QStringList arpRead{QStringLiteral("/ip/arp/print")};
        t.arp = rowMaps(co_await readOrEmpty(arpRead));
        const QStringList interfacesRead{QStringLiteral("/interface/print")};
        t.interfaces = rowMaps(co_await readOrEmpty(interfacesRead));
        const QStringList hotspotsRead{QStringLiteral("/ip/hotspot/print")};
        t.hotspots = rowMaps(co_await readOrEmpty(hotspotsRead));
        const QStringList vlansRead{QStringLiteral("/interface/vlan/print")};
        t.vlans = rowMaps(co_await readOrEmpty(vlansRead));
        const QmWanAudit audit = qmWanAudit(t);
        const QList<QStringList> wanWrites = qmWanWrites(audit);
        int wanFailures = 0;
        for (const QStringList& w : wanWrites) {
            try {
                co_await commands_(w, kDeadline);
            } catch (...) {
                ++wanFailures;
                result.failures << w.value(0) + QStringLiteral(": ") + shortText(std::current_exception());
            }
        }
        if (wanFailures == 0) {
            result.wanAdded = audit.toAdd;
            for (const QmWanMember& m : audit.toRemove) result.wanRemoved << m.interface;
        }
        result.noWan = audit.noLine();

        const QStringList mangleRead{QStringLiteral("/ip/firewall/mangle/print")};
        const RouterRows mangle = co_await commands_(mangleRead, kDeadline);
        for (const WatchCounter counter : allWatchCounters()) {
            const WatchCounterRule rule = watchCounterRuleFor(counter);
            const bool wanted = !(rule.needsQmWan && result.noWan);
            bool current = false;
            for (const RouterRow& row : mangle) {
                if (rowField(row, QStringLiteral("comment")) != rule.comment) continue;
                if (wanted && !current && watchCounterBodyMatches(rule, row)) {
                    current = true;
                    continue;
                }
                const QStringList remove{QStringLiteral("/ip/firewall/mangle/remove"),
                                         QStringLiteral("=.id=") + rowText(row, QStringLiteral(".id"))};
                try {
                    co_await commands_(remove, kDeadline);
                    result.removed << rule.comment;
                } catch (...) {
                    result.failures << QStringLiteral("remove ") + rule.comment + QStringLiteral(": ") +
                                           shortText(std::current_exception());
                }
            }
            if (!wanted || current) continue;
            QStringList add{QStringLiteral("/ip/firewall/mangle/add")};
            for (const auto& [k, v] : rule.body) add << QStringLiteral("=") + k + QStringLiteral("=") + v;
            add << QStringLiteral("=comment=") + rule.comment;
            try {
                co_await commands_(add, kDeadline);
                result.added << rule.comment;
            } catch (...) {
                result.failures << QStringLiteral("add ") + rule.comment + QStringLiteral(": ") +
                                       shortText(std::current_exception());
            }
        }
        for (const RouterRow& row : mangle) {
            const QString comment = rowField(row, QStringLiteral("comment"));
            if (!isRetiredWatchCounterComment(comment)) continue;
            const QStringList remove{QStringLiteral("/ip/firewall/mangle/remove"),
                                     QStringLiteral("=.id=") + rowText(row, QStringLiteral(".id"))};
            try {
                co_await commands_(remove, kDeadline);
                result.removed << comment;
            } catch (...) {
                result.failures << QStringLiteral("remove ") + comment + QStringLiteral(": ") +
                                       shortText(std::current_exception());
            }
        }
    } catch (...) {
        result.error = shortText(std::current_exception());
    }
    co_return result;
}

} // namespace qm
