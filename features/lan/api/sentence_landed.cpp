#include "features/lan/api/sentence_landed.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/router_menu.h"
#include "core/scripts/router_row_read.h"

#include <QList>
#include <QPair>

namespace qm {

QCoro::Task<std::optional<bool>> sentenceLanded(CommandExecutorService& channel, QStringList sentence,
                                                std::chrono::milliseconds deadline) {
    const QString command = sentence.value(0);
    const qsizetype slash = command.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) co_return std::nullopt;
    const MenuSentences menu(command.left(slash));
    const QString verb = command.mid(slash + 1);
    QString id;
    QList<QPair<QString, QString>> fields;
    for (const QString& word : sentence.mid(1)) {
        const qsizetype eq = word.indexOf(QLatin1Char('='), 1);
        if (!word.startsWith(QLatin1Char('=')) || eq < 0) continue;
        const QString key = word.mid(1, eq - 1);
        if (key == QLatin1String(".id"))
            id = word.mid(eq + 1);
        else if (key != QLatin1String("place-before"))
            fields.append({key, word.mid(eq + 1)});
    }
    MenuQuery query;
    if (verb == QLatin1String("remove") || verb == QLatin1String("set")) {
        if (id.isEmpty()) co_return std::nullopt;
        query.where(QStringLiteral(".id"), id);
    } else if (verb == QLatin1String("add")) {
        // A new row is found by its comment, or by its name.
        std::optional<QPair<QString, QString>> key;
        for (const auto& field : fields)
            if (field.first == QLatin1String("comment") || (!key && field.first == QLatin1String("name"))) key = field;
        if (!key) co_return std::nullopt;
        query.where(key->first, key->second);
    } else {
        co_return std::nullopt;
    }
    const QStringList read = menu.printWords(query);
    const RouterRows rows = co_await channel.execute(read, deadline);
    if (verb == QLatin1String("remove")) co_return rows.isEmpty();
    for (const RouterRow& row : rows) {
        bool holds = true;
        for (const auto& [key, value] : fields) {
            if (key == QLatin1String("disabled"))
                holds = holds && rowFlag(row, key) == (value == QLatin1String("yes") || value == QLatin1String("true"));
            else
                holds = holds && rowField(row, key) == value.trimmed();
        }
        if (holds) co_return true;
    }
    co_return false;
}

QCoro::Task<std::optional<Failure>> sentenceTaken(CommandExecutorService& channel, QStringList sentence,
                                                  std::chrono::milliseconds deadline) {
    std::exception_ptr failed;
    try {
        co_await channel.execute(sentence, deadline);
    } catch (...) {
        failed = std::current_exception();
    }
    if (!failed) co_return std::nullopt;
    if (writeMayHaveLanded(failed)) {
        std::optional<bool> there;
        try {
            there = co_await sentenceLanded(channel, sentence, deadline);
        } catch (...) {}
        if (there == std::optional<bool>(true)) co_return std::nullopt;
    }
    co_return failureOf(failed);
}

} // namespace qm
