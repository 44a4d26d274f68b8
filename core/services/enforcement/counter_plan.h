#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/rent_network.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// How one counter rule stands in the mangle table.
enum class CounterState { missing, current, drifted, duplicated, notApplicable };
QString counterStateName(CounterState state);

// One rule's judgement: its state, the rows to remove for it, and whether the
// kept row is marked invalid.
struct CounterJudgement {
    CounterState state = CounterState::missing;
    QStringList extraIds;
    bool invalid = false;
};

// One rule of an audit and how it stands in the mangle table.
template <typename Rule>
struct CounterStatus {
    Rule rule;
    CounterState state = CounterState::missing;
    QStringList extraIds;
    bool invalid = false;
};

// Whether retired rows wait to go or an applicable rule is not current.
template <typename Rule>
bool countersNeedWork(const QList<CounterStatus<Rule>>& statuses, const QStringList& retiredIds) {
    if (!retiredIds.isEmpty()) return true;
    for (const CounterStatus<Rule>& s : statuses)
        if (s.state != CounterState::notApplicable && s.state != CounterState::current) return true;
    return false;
}

// The names (`nameOf` a rule) of the applicable rules whose kept row is marked invalid.
template <typename Rule, typename NameOf>
QStringList invalidCounters(const QList<CounterStatus<Rule>>& statuses, NameOf nameOf) {
    QStringList out;
    for (const CounterStatus<Rule>& s : statuses)
        if (s.state != CounterState::notApplicable && s.invalid) out << nameOf(s.rule);
    return out;
}

// The names of the applicable rules that are not current.
template <typename Rule, typename NameOf>
QStringList countersToFix(const QList<CounterStatus<Rule>>& statuses, NameOf nameOf) {
    QStringList out;
    for (const CounterStatus<Rule>& s : statuses)
        if (s.state != CounterState::notApplicable && s.state != CounterState::current) out << nameOf(s.rule);
    return out;
}

// "<what>(<name> <state>[ invalid], ...[, retired N]": an audit's text up to
// its own notes and the closing bracket.
template <typename Rule, typename NameOf>
QString countersText(const QString& what, const QList<CounterStatus<Rule>>& statuses, const QStringList& retiredIds,
                     NameOf nameOf) {
    QStringList parts;
    for (const CounterStatus<Rule>& s : statuses)
        parts << nameOf(s.rule) + QLatin1Char(' ') + counterStateName(s.state) +
                     (s.invalid ? QStringLiteral(" invalid") : QString());
    QString out = what + QLatin1Char('(') + parts.join(QStringLiteral(", "));
    if (!retiredIds.isEmpty()) out += QStringLiteral(", retired %1").arg(retiredIds.size());
    return out;
}

// "Could not read the mangle table: " and why.
QString mangleReadFailure(const std::exception_ptr& failure);

// The reading an install starts from; on a failure, none, with `error` set
// to mangleReadFailure.
template <typename Reading>
QCoro::Task<std::optional<Reading>> mangleReading(QCoro::Task<Reading> reading, std::optional<QString>* error) {
    try {
        co_return co_await std::move(reading);
    } catch (...) {
        *error = mangleReadFailure(std::current_exception());
    }
    co_return std::nullopt;
}

// A flag read leniently: the boolean true, or "true"/"yes" in any case.
bool counterFlag(const RouterRow& row, const QString& field);

// The rows whose comment is `comment`, judged by `matches` (the rule's body).
CounterJudgement classifyCounter(const QString& comment, const RouterRows& rows, bool applicable,
                                 const std::function<bool(const RouterRow&)>& matches);

// "/ip/firewall/mangle/add", the body, the comment, then "=place-before=" the anchor.
QStringList counterAddWords(const RowBody& body, const QString& comment, const std::optional<QString>& anchor);
// The first static row of `chain` that stays (its id not among `removing`).
std::optional<QString> firstStaticOf(const RouterRows& rows, const QString& chain, const QSet<QString>& removing);

// One counter rule to add: its body (chain first) and comment.
struct CounterAdd {
    RowBody body;
    QString comment;
};
// The install's sentences: one remove per id (each once, in order), then the
// adds, each anchored before the first static row of its chain that stays.
QList<QStringList> planCounterSentences(const RouterRows& mangle, const QStringList& removeIds,
                                        const QList<CounterAdd>& adds);

// A read that, when it fails, is counted instead: a count of exactly 0 is an
// empty table; otherwise the first failure stands.
QCoro::Task<RouterRows> readOrCountedEmpty(RouterCommandFn commands, QStringList words);

struct CounterWrites {
    int added = 0;
    int removed = 0;
    QStringList failures;
};
// Sends the planned sentences, all queued at once; a failure is recorded and the rest go on.
QCoro::Task<CounterWrites> sendCounterPlan(RouterCommandFn commands, QList<QStringList> sentences);
// What the sent sentences did, one outcome each: a failure whose reply was lost
// or late counts when the router is read to hold the write.
QCoro::Task<CounterWrites> judgeCounterPlan(RouterCommandFn commands, QList<QStringList> sentences,
                                            std::vector<CommandOutcome> outcomes);

} // namespace qm
