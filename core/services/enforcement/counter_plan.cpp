#include "core/services/enforcement/counter_plan.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/queued_sentences.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/services/enforcement/enforcement_reads.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace qm::counter_plan_detail {
namespace {

// A value as sent against the value read back: the router shows "yes" and "no" as "true" and "false".
bool sameValue(const QString& sent, const QString& read) {
    if (sent == read) return true;
    const auto flag = [](const QString& v) -> std::optional<bool> {
        if (v == QLatin1String("yes") || v == QLatin1String("true")) return true;
        if (v == QLatin1String("no") || v == QLatin1String("false")) return false;
        return std::nullopt;
    };
    return flag(sent) && flag(sent) == flag(read);
}

// After a reply lost or late: whether the mangle table holds what `sentence`
// did, a row with its every word for an add, no row of its id for a remove.
QCoro::Task<bool> counterWriteLanded(RouterCommandFn commands, QStringList sentence, bool adding) {
    const QStringList print{FirewallMangle::sentences().command(QStringLiteral("print"))};
    const RouterRows rows = co_await commands(print, kEnforcementDeadline);
    if (!adding) {
        const QString id = sentenceWord(sentence, QStringLiteral(".id"));
        co_return std::none_of(rows.cbegin(), rows.cend(),
                               [&id](const RouterRow& r) { return rowText(r, QStringLiteral(".id")) == id; });
    }
    QList<QPair<QString, QString>> words;
    for (const QString& w : sentence.mid(1)) {
        const qsizetype second = w.indexOf(QLatin1Char('='), 1);
        if (!w.startsWith(QLatin1Char('=')) || second < 0) continue;
        const QString key = w.mid(1, second - 1);
        if (key != QLatin1String("place-before")) words.append({key, w.mid(second + 1)});
    }
    co_return std::any_of(rows.cbegin(), rows.cend(), [&words](const RouterRow& r) {
        return std::all_of(words.cbegin(), words.cend(),
                           [&r](const QPair<QString, QString>& w) { return sameValue(w.second, rowText(r, w.first)); });
    });
}

} // namespace
} // namespace qm::counter_plan_detail

namespace qm {

QList<QStringList> planCounterSentences(const RouterRows& mangle, const QStringList& removeIds,
                                        const QList<CounterAdd>& adds) {
    QStringList removing;
    for (const QString& id : removeIds)
        if (!id.isEmpty() && !removing.contains(id)) removing << id;
    QList<QStringList> out;
    for (const QString& id : removing) out << FirewallMangle::sentences().removeWords(id);
    const QSet<QString> removingSet(removing.begin(), removing.end());
    for (const CounterAdd& a : adds) {
        const QString chain = a.body.isEmpty() ? QString() : a.body.first().second;
        out << counterAddWords(a.body, a.comment, firstStaticOf(mangle, chain, removingSet));
    }
    return out;
}

QString mangleReadFailure(const std::exception_ptr& failure) {
    return QStringLiteral("Could not read the mangle table: ") + enforcementFailure(failure);
}

QString counterStateName(CounterState state) {
    switch (state) {
    case CounterState::missing: return QStringLiteral("missing");
    case CounterState::current: return QStringLiteral("current");
    case CounterState::drifted: return QStringLiteral("drifted");
    case CounterState::duplicated: return QStringLiteral("duplicated");
    case CounterState::notApplicable: return QStringLiteral("notApplicable");
    }
    return QString();
}

bool counterFlag(const RouterRow& row, const QString& field) {
    const QVariant v = row.value(field);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString t = v.toString().trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

CounterJudgement classifyCounter(const QString& comment, const RouterRows& rows, bool applicable,
                                 const std::function<bool(const RouterRow&)>& matches) {
    CounterJudgement j;
    if (!applicable) {
        j.state = CounterState::notApplicable;
        return j;
    }
    RouterRows named;
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral("comment")).trimmed() == comment) named.append(r);
    if (named.isEmpty()) return j;
    int kept = -1;
    for (int i = 0; i < named.size(); ++i) {
        if (!matches(named.at(i)) || counterFlag(named.at(i), QStringLiteral("disabled"))) continue;
        if (kept < 0) kept = i;
        if (!counterFlag(named.at(i), QStringLiteral("invalid"))) {
            kept = i;
            break;
        }
    }
    for (int i = 0; i < named.size(); ++i)
        if (i != kept) j.extraIds << rowText(named.at(i), QStringLiteral(".id")).trimmed();
    if (kept < 0) {
        j.state = CounterState::drifted;
        return j;
    }
    j.state = j.extraIds.isEmpty() ? CounterState::current : CounterState::duplicated;
    j.invalid = counterFlag(named.at(kept), QStringLiteral("invalid"));
    return j;
}

QStringList counterAddWords(const RowBody& body, const QString& comment, const std::optional<QString>& anchor) {
    MenuAttributes attributes;
    for (const auto& [k, v] : body) attributes.append({k, v});
    attributes.append({QStringLiteral("comment"), comment});
    if (anchor) attributes.append({QStringLiteral("place-before"), *anchor});
    return FirewallMangle::sentences().addWords(attributes);
}

std::optional<QString> firstStaticOf(const RouterRows& rows, const QString& chain, const QSet<QString>& removing) {
    for (const RouterRow& r : rows) {
        if (rowText(r, QStringLiteral("chain")).trimmed() != chain) continue;
        if (counterFlag(r, QStringLiteral("dynamic"))) continue;
        const QString id = rowText(r, QStringLiteral(".id")).trimmed();
        if (id.isEmpty() || removing.contains(id)) continue;
        return id;
    }
    return std::nullopt;
}

QCoro::Task<RouterRows> readOrCountedEmpty(RouterCommandFn commands, QStringList words) {
    std::exception_ptr first;
    try {
        co_return co_await commands(words, kEnforcementDeadline);
    } catch (...) {
        first = std::current_exception();
    }
    std::optional<qint64> n;
    try {
        const RouterRows counted = co_await commands(CheckReads::countForm(words), kEnforcementDeadline);
        n = CommandExecutorService::countFrom(counted);
    } catch (...) {
        // The first failure is the one that counts.
    }
    if (n == std::optional<qint64>(0)) co_return RouterRows{};
    std::rethrow_exception(first);
}

QCoro::Task<CounterWrites> sendCounterPlan(RouterCommandFn commands, QList<QStringList> sentences) {
    std::vector<CommandOutcome> outcomes = co_await sendQueued(commands, sentences, kEnforcementDeadline);
    co_return co_await judgeCounterPlan(std::move(commands), std::move(sentences), std::move(outcomes));
}

QCoro::Task<CounterWrites> judgeCounterPlan(RouterCommandFn commands, QList<QStringList> sentences,
                                            std::vector<CommandOutcome> outcomes) {
    CounterWrites out;
    const QString add = FirewallMangle::sentences().command(QStringLiteral("add"));
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const QStringList& s = sentences[i];
        const bool adding = s.value(0) == add;
        try {
            if (const std::exception_ptr failed = outcomes[static_cast<std::size_t>(i)].error) {
                const std::function<QCoro::Task<bool>()> landed = [commands, s, adding] {
                    return counter_plan_detail::counterWriteLanded(commands, s, adding);
                };
                co_await unlessLanded(failed, landed);
            }
            if (adding)
                ++out.added;
            else
                ++out.removed;
        } catch (...) {
            const QString cut = enforcementFailure(std::current_exception());
            if (adding) {
                QString comment = sentenceWord(s, QStringLiteral("comment"));
                if (comment.isEmpty()) comment = QStringLiteral("add");
                out.failures << comment + QStringLiteral(": ") + cut;
            } else {
                out.failures << QStringLiteral("could not remove ") + sentenceWord(s, QStringLiteral(".id")) +
                                    QStringLiteral(": ") + cut;
            }
        }
    }
    co_return out;
}

} // namespace qm
