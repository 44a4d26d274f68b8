#include "core/services/enforcement/enforcement_reads.h"

#include "core/routeros/lost_reply.h"
#include "core/utils/failure_text.h"

#include <functional>

namespace qm::enforcement_reads_detail {
namespace {

// Whether the row of `path` named by `key` holds every field.
QCoro::Task<bool> rowHolds(RouterCommandFn commands, QString path, QString key, QList<QPair<QString, QString>> fields) {
    const QStringList print{path + QStringLiteral("/print")};
    const RouterRows rows = co_await commands(print, kEnforcementDeadline);
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral(".id")) != key && rowText(r, QStringLiteral("name")) != key) continue;
        for (const auto& [field, value] : fields)
            if (rowText(r, field) != value) co_return false;
        co_return true;
    }
    co_return false;
}

} // namespace
} // namespace qm::enforcement_reads_detail

namespace qm {

QCoro::Task<RouterRows> enforcementRead(RouterCommandFn commands, CheckReads* reads, QStringList words) {
    if (reads) co_return co_await reads->shared(words);
    co_return co_await commands(words, kEnforcementDeadline);
}

QCoro::Task<> enforcementSetJudged(RouterCommandFn commands, QStringList sentence, QString path, QString key,
                                   QList<QPair<QString, QString>> fields) {
    const std::function<QCoro::Task<>()> send = [commands, sentence]() -> QCoro::Task<> {
        co_await commands(sentence, kEnforcementDeadline);
    };
    const std::function<QCoro::Task<bool>()> landed = [commands, path, key, fields] {
        return enforcement_reads_detail::rowHolds(commands, path, key, fields);
    };
    co_await writeJudged(send, landed);
}

QString enforcementFailure(const std::exception_ptr& error) { return shortFailureText(failureText(error)); }

} // namespace qm
