#include "features/users/service/active_sessions_service.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/port_labels.h"
#include "core/utils/app_exception.h"
#include "core/services/router/interface_comment_service.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/users_log.h"

#include <algorithm>
#include <vector>

namespace qm::active_sessions_service {

namespace active_sessions_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcUsers).noquote() << text; }

void attachDeviceNames(QList<ActiveUser>& sessions, const CommandOutcome& leases) {
    if (leases.error) {
        logLine(QStringLiteral("Device names unavailable: ") + failureText(leases.error));
        return;
    }
    QHash<QString, QString> names;
    for (const RouterRow& r : leases.rows) {
        const QString mac = rowText(r, QStringLiteral("mac-address")).trimmed().toUpper();
        const QString host = rowText(r, QStringLiteral("host-name")).trimmed();
        if (!mac.isEmpty() && !host.isEmpty()) names.insert(mac, host);
    }
    if (names.isEmpty()) return;
    for (ActiveUser& u : sessions) {
        const auto it = names.constFind(u.macAddress.trimmed().toUpper());
        if (it != names.cend()) u = u.withHostName(*it);
    }
}

QCoro::Task<> attachPorts(BoundRouter router, ActiveSessionsRead& read, CommandOutcome hosts) {
    try {
        if (hosts.error) std::rethrow_exception(hosts.error);
        RouterRows rows = std::move(hosts.rows);
        if (!rows.isEmpty() && !bridgeHostRowsNamePorts(rows)) {
            const QStringList plain = bridgeHostWords(false);
            rows = co_await router.execute(plain);
            if (!rows.isEmpty() && !bridgeHostRowsNamePorts(rows)) {
                QStringList first;
                const QVariantMap firstRow = rows.first().toMap();
                for (auto it = firstRow.cbegin(); it != firstRow.cend(); ++it)
                    first << it.key() + QLatin1Char('=') + it.value().toString();
                read.portsUnnamed = QStringLiteral("Session ports unavailable: the bridge host rows carry neither "
                                                   "on-interface nor interface. First row: {") +
                                    first.join(QStringLiteral(", ")) + QLatin1Char('}');
                co_return;
            }
        }
        const QHash<QString, QString> ports = portByMac(rows);
        if (ports.isEmpty()) co_return;
        for (ActiveUser& u : read.sessions) {
            const auto it = ports.constFind(u.macAddress.trimmed().toUpper());
            if (it != ports.cend()) u = u.withPort(*it);
        }
    } catch (...) {
        // The ports are extra columns; the list shows without them.
        logLine(QStringLiteral("Session ports unavailable: ") + failureText(std::current_exception()));
    }
}

// The leases, the bridge hosts and the interfaces do not depend on one
// another and a failure of one stops none of the others: one batch.
QCoro::Task<> readDetails(BoundRouter router, ActiveSessionsRead& read) {
    const bool sessions = !read.sessions.isEmpty();
    std::vector<QStringList> reads;
    if (sessions) {
        reads.push_back(DhcpLeases::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("host-name")})));
        reads.push_back(bridgeHostWords(true));
    }
    reads.push_back(
        Interfaces::sentences().printWords(MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("comment")})));
    const std::size_t count = reads.size();
    std::vector<CommandOutcome> got;
    try {
        got = co_await router.executeBatch(std::move(reads));
    } catch (...) {
        // The batch as a whole failed: every read gets that failure and is judged below.
        got.assign(count, CommandOutcome{RouterRows{}, std::current_exception()});
    }
    got.resize(count);
    if (sessions) {
        attachDeviceNames(read.sessions, got[0]);
        co_await attachPorts(router, read, std::move(got[1]));
    }
    const CommandOutcome& interfaces = got.back();
    if (interfaces.error) {
        logLine(QStringLiteral("Port names unavailable: ") + failureText(interfaces.error));
        co_return;
    }
    read.portNames = portNameByInterface(interfaces.rows);
}

QCoro::Task<ActiveSessionsRead> sessions(BoundRouter router) {
    ActiveSessionsRead read;
    const QStringList countWords = HotspotActive::sentences().countWords();
    const RouterRows count = co_await router.execute(countWords);
    bool ok = false;
    const qint64 n = count.isEmpty() || !count.first().contains(QStringLiteral("ret"))
                         ? 0
                         : rowText(count.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    if (!ok || n == 0) co_return read;
    const QStringList words = HotspotActive::sentences().printWords(MenuQuery{}.only(
        {QStringLiteral(".id"), QStringLiteral("user"), QStringLiteral("address"), QStringLiteral("uptime"),
         QStringLiteral("mac-address"), QStringLiteral("bytes-in"), QStringLiteral("bytes-out")}));
    const RouterRows rows = co_await router.execute(words);
    read.sessions.reserve(rows.size());
    for (const RouterRow& r : rows) read.sessions << ActiveUser::fromJson(r);
    co_await readDetails(router, read);
    co_return read;
}

QCoro::Task<QHash<QString, std::optional<QString>>> batches(BoundRouter router, QStringList names) {
    QHash<QString, std::optional<QString>> out;
    for (qsizetype at = 0; at < names.size(); at += 50) {
        const QStringList lookup = batchLookupWords(names.mid(at, 50));
        const RouterRows rows = co_await router.execute(lookup);
        for (const RouterRow& r : rows) {
            const QString name = rowText(r, QStringLiteral("name"));
            if (name.isEmpty()) continue;
            out.insert(name, batchIdFromEmail(rowText(r, QStringLiteral("email"))));
        }
    }
    co_return out;
}

// Judges a write that failed by `stillThere` when its reply may have been lost
// after it landed: passes the failure on unless the router says it is done.
QCoro::Task<bool> gone(std::function<QCoro::Task<bool>()> stillThere) {
    const bool there = co_await stillThere();
    co_return !there;
}

QCoro::Task<> unlessDone(std::exception_ptr failed, std::function<QCoro::Task<bool>()> stillThere) {
    const std::function<QCoro::Task<bool>()> done = [stillThere] { return gone(stillThere); };
    co_await unlessLanded(failed, done);
}

// Whether any row of `countWords` is there.
QCoro::Task<bool> anyRow(BoundRouter router, QStringList countWords) {
    const std::optional<qint64> n = CommandExecutorService::countFrom(co_await router.execute(countWords));
    if (!n) throw AppException(QStringLiteral("The row count could not be read."), FailureKind::badReply);
    co_return *n > 0;
}

// Removes row `id` of `menu`; a reply lost after the removal is read back. A
// row the router's own scripts removed first (expiry, auto-delete) is gone as asked.
QCoro::Task<> removeRow(BoundRouter router, MenuSentences menu, QString id) {
    const QStringList words = menu.removeWords(id);
    std::exception_ptr failed;
    try {
        co_await router.execute(words);
    } catch (...) {
        // Judged below, after a read of the router.
        failed = std::current_exception();
    }
    if (!failed || trapReasonOf(failed) == TrapReason::noSuchItem) co_return;
    const QStringList count = menu.countWords(MenuQuery{}.where(QStringLiteral(".id"), id));
    std::function<QCoro::Task<bool>()> stillThere = [router, count] { return anyRow(router, count); };
    co_await unlessDone(failed, std::move(stillThere));
}

QCoro::Task<> end(BoundRouter router, QString sessionId) {
    co_await removeRow(router, HotspotActive::sentences(), sessionId);
}

QCoro::Task<bool> endAndRemove(BoundRouter router, QString sessionId, QString user) {
    co_await removeRow(router, HotspotActive::sentences(), sessionId);
    const QStringList find = HotspotUsers::sentences().printWords(
        MenuQuery{}.where(QStringLiteral("name"), user).only({QStringLiteral(".id"), QStringLiteral("email")}));
    const RouterRows rows = co_await router.execute(find);
    if (rows.isEmpty() || !rows.first().contains(QStringLiteral(".id"))) co_return false;
    // Only a voucher goes; the shop's own accounts are logged out and kept.
    if (!batchIdFromEmail(rowText(rows.first(), QStringLiteral("email")))) co_return true;
    co_await removeRow(router, HotspotUsers::sentences(), rowText(rows.first(), QStringLiteral(".id")));
    co_return false;
}

// A script whose run's reply was lost is judged by `stillThere`.
QCoro::Task<> runScript(BoundRouter router, QString name, QString source,
                        std::function<QCoro::Task<bool>()> stillThere) {
    std::exception_ptr failed;
    try {
        co_await runTemporaryScript(router.channel(), name, source);
    } catch (...) {
        // Judged below, after a read of the router.
        failed = std::current_exception();
    }
    if (failed) co_await unlessDone(failed, std::move(stillThere));
}

// Whether any of the sessions `listed` is left (a device back online has a new one).
QCoro::Task<bool> anySessionOf(BoundRouter router, QStringList listed) {
    const QStringList words = HotspotActive::sentences().printWords(MenuQuery{}.only({QStringLiteral(".id")}));
    const RouterRows rows = co_await router.execute(words);
    co_return std::any_of(rows.cbegin(), rows.cend(),
                          [&listed](const RouterRow& r) { return listed.contains(rowText(r, QStringLiteral(".id"))); });
}

// Whether any of `names` is still a hotspot user.
QCoro::Task<bool> anyUser(BoundRouter router, QStringList names) {
    const QHash<QString, std::optional<QString>> found = co_await batches(router, names);
    co_return !found.isEmpty();
}

QCoro::Task<> writePortName(BoundRouter router, QString port, QString name, std::function<bool(ShopPermission)> can) {
    PermissionCheck check = [can](const QString& permission) {
        return permission == wire(ShopPermission::routerAdmin) && can && can(ShopPermission::routerAdmin);
    };
    co_await InterfaceCommentService::setComment(routerCommandsOf(router.channel()), port, name, check);
}

} // namespace
} // namespace active_sessions_detail

QCoro::Task<Outcome<ActiveSessionsRead>> readSessions(BoundRouter router) {
    return outcomeOf(active_sessions_detail::sessions(std::move(router)));
}

QCoro::Task<Outcome<QHash<QString, std::optional<QString>>>> readBatches(BoundRouter router, QStringList names) {
    return outcomeOf(active_sessions_detail::batches(std::move(router), std::move(names)));
}

QCoro::Task<Outcome<void>> endSession(BoundRouter router, QString sessionId) {
    return outcomeOf(active_sessions_detail::end(std::move(router), std::move(sessionId)));
}

QCoro::Task<Outcome<bool>> endSessionAndVoucher(BoundRouter router, QString sessionId, QString user) {
    return outcomeOf(active_sessions_detail::endAndRemove(std::move(router), std::move(sessionId), std::move(user)));
}

QCoro::Task<Outcome<void>> endAllSessions(BoundRouter router, QString scriptName, QStringList listed) {
    const QString source = QStringLiteral("/ip hotspot active remove [find]");
    std::function<QCoro::Task<bool>()> stillThere = [router, listed] {
        return active_sessions_detail::anySessionOf(router, listed);
    };
    return outcomeOf(
        active_sessions_detail::runScript(std::move(router), std::move(scriptName), source, std::move(stillThere)));
}

QCoro::Task<Outcome<void>> removeVouchers(BoundRouter router, QString scriptName, QStringList vouchers) {
    const QString source = removeVouchersScript(vouchers);
    if (source.isEmpty()) co_return Outcome<void>();
    std::function<QCoro::Task<bool>()> stillThere = [router, vouchers] {
        return active_sessions_detail::anyUser(router, vouchers);
    };
    co_return co_await outcomeOf(
        active_sessions_detail::runScript(std::move(router), std::move(scriptName), source, std::move(stillThere)));
}

QCoro::Task<Outcome<void>> setPortName(BoundRouter router, QString port, QString name,
                                       std::function<bool(ShopPermission)> can) {
    return outcomeOf(
        active_sessions_detail::writePortName(std::move(router), std::move(port), std::move(name), std::move(can)));
}

} // namespace qm::active_sessions_service
