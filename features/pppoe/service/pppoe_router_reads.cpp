#include "features/pppoe/service/pppoe_router_reads.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/utils/app_exception.h"
#include "features/pppoe/pppoe_log.h"

#include <QHash>

#include <algorithm>

namespace qm::pppoe_reads {

QCoro::Task<> writeJudged(BoundRouter router, QStringList words, std::function<QCoro::Task<bool>()> landed,
                          QString what) {
    const std::function<QCoro::Task<>()> send = [router, words]() -> QCoro::Task<> { co_await router.execute(words); };
    const std::optional<QString> lost = co_await qm::writeJudged(send, std::move(landed));
    if (lost) qCDebug(lcPppoe).noquote() << QStringLiteral("%1: reply lost, the router holds the write").arg(what);
}

QCoro::Task<RouterRows> countedRead(BoundRouter router, QString path, QStringList words) {
    if (!router.isBound()) throw AppException(kNoRouter, FailureKind::unavailable);
    QStringList count{path};
    for (const QString& w : words)
        if (w.startsWith(QLatin1Char('?'))) count << w;
    count << QStringLiteral("=count-only=");
    const RouterRows counted = co_await router.execute(count, kReadDeadline);
    if (CommandExecutorService::countFrom(counted) == 0) co_return RouterRows{};
    QStringList all{path};
    all << words;
    RouterRows rows = co_await router.execute(all, kReadDeadline);
    co_return rows;
}

BoundRouter need(const std::optional<BoundRouter>& router) {
    if (!router || !router->isBound())
        throw AppException(QStringLiteral("Exception: ") + kNoRouter, FailureKind::unavailable);
    return *router;
}

bool owedReadDue(bool& owed, const std::function<std::optional<BoundRouter>()>& bind) {
    if (!owed || !bind || !bind()) return false;
    owed = false;
    return true;
}

bool anyComment(const RouterRows& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const RouterRow& r) { return !rowText(r, QStringLiteral("comment")).isEmpty(); });
}

RouterRows mergeComments(RouterRows rows, const RouterRows& narrow) {
    QHash<QString, QString> comments;
    for (const RouterRow& r : narrow) {
        const QString id = rowText(r, QStringLiteral(".id"));
        const QString comment = rowText(r, QStringLiteral("comment"));
        if (!id.isEmpty() && !comment.isEmpty()) comments.insert(id, comment);
    }
    for (RouterRow& r : rows) {
        const auto it = comments.constFind(rowText(r, QStringLiteral(".id")));
        if (it != comments.constEnd()) r.insert(QStringLiteral("comment"), *it);
    }
    return rows;
}

void SharedRun::finish() {
    finished = true;
    const std::vector<std::coroutine_handle<>> woken = std::move(waiters);
    for (std::coroutine_handle<> h : woken) h.resume();
}

} // namespace qm::pppoe_reads
