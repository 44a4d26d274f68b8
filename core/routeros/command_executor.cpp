#include "core/routeros/command_executor.h"

namespace qm {

QString rowText(const RouterRow& row, const QString& key) { return row.text(key); }

bool rowHas(const RouterRow& row, const QString& key) { return row.contains(key); }

QString sentenceWord(const QStringList& sentence, const QString& key) {
    const QString prefix = QLatin1Char('=') + key + QLatin1Char('=');
    for (const QString& w : sentence)
        if (w.startsWith(prefix)) return w.mid(prefix.size());
    return QString();
}

RouterAuthException RouterAuthException::withError(std::optional<QString> error) {
    RouterAuthException e(error ? QStringLiteral("The router refused the saved password: ") + *error
                                : QStringLiteral("The router refused the saved password."));
    e.error_ = std::move(error);
    return e;
}

RouterUnreachableException RouterUnreachableException::withError(std::optional<QString> error) {
    RouterUnreachableException e(error ? QStringLiteral("The router did not answer: ") + *error
                                       : QStringLiteral("The router did not answer."));
    e.error_ = std::move(error);
    return e;
}

QCoro::Task<std::vector<CommandOutcome>> CommandExecutor::executeBatch(std::vector<QStringList> sentences,
                                                                       std::chrono::milliseconds deadline) {
    std::vector<CommandOutcome> out(sentences.size());
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        try {
            out[i].rows = co_await execute(std::move(sentences[i]), deadline);
        } catch (...) {
            out[i].error = std::current_exception();
        }
    }
    co_return out;
}

} // namespace qm
