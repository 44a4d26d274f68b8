/*
 * Looks up hotspot users by name with RouterOS print commands. Both reads build their filter with
 * the same function, so for the same names they select the same users, one returning rows and the
 * other a number. A missing channel comes back as a failure value, not an exception.
 */
#include "features/printer/service/history_code_reads.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"

namespace qm {

namespace history_code_reads_detail {
namespace {

// The row read is a plain function that returns a task, so its early failure needs this small
// coroutine to wrap it.
QCoro::Task<Outcome<RouterRows>> noChannel() {
    co_return Failure{FailureKind::unavailable, QStringLiteral("No router is connected.")};
}

} // namespace
} // namespace history_code_reads_detail

QStringList historyNameQuery(const QStringList& names) {
    QStringList words;
    for (qsizetype i = 0; i < names.size(); ++i) {
        words << QStringLiteral("?name=") + names[i];
        // RouterOS evaluates query words as a stack, and this one replaces the top two results
        // with their "or". Names a, b, c give ?name=a, ?name=b, ?#|, ?name=c, ?#|, leaving one
        // result. An empty list gives no words, which leaves the print unfiltered.
        if (i > 0) words << QStringLiteral("?#|");
    }
    return words;
}

QCoro::Task<Outcome<RouterRows>> HistoryCodeReads::read(QStringList names, std::chrono::milliseconds deadline) const {
    if (!channel_) return history_code_reads_detail::noChannel();
    QStringList words{HotspotUsers::sentences().command(QStringLiteral("print")),
                      QStringLiteral("=.proplist=.id,name,comment,disabled")};
    words << historyNameQuery(names);
    return tryExecute(*channel_, std::move(words), deadline);
}

QCoro::Task<Outcome<std::optional<qint64>>> HistoryCodeReads::count(QStringList names,
                                                                    std::chrono::milliseconds deadline) const {
    if (!channel_) co_return Failure{FailureKind::unavailable, QStringLiteral("No router is connected.")};
    QStringList words{HotspotUsers::sentences().command(QStringLiteral("print"))};
    words << historyNameQuery(names) << QStringLiteral("=count-only=");
    const Outcome<RouterRows> reply = co_await tryExecute(*channel_, std::move(words), deadline);
    // A failed exchange stays distinct from an answered one without a count, which succeeds with
    // an empty optional.
    if (!reply) co_return reply.failure();
    co_return CommandExecutorService::countFrom(reply.value());
}

} // namespace qm
