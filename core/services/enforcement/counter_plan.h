#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/rent_network.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// A flag read leniently: the boolean true, or "true"/"yes" in any case.
bool counterFlag(const RouterRow& row, const QString& field);

// The rows whose comment is `comment`, judged by `matches` (the rule's body).
CounterJudgement classifyCounter(const QString& comment, const RouterRows& rows, bool applicable,
                                 const std::function<bool(const RouterRow&)>& matches);

// "/ip/firewall/mangle/add", the body, the comment, then "=place-before=" the anchor.
QStringList counterAddWords(const RowBody& body, const QString& comment, const std::optional<QString>& anchor);
// The first static row of `chain` that stays (its id not among `removing`).
std::optional<QString> firstStaticOf(const RouterRows& rows, const QString& chain, const QSet<QString>& removing);

// The value of a sentence's "=<key>=" word; empty when it has none.
QString sentenceWord(const QStringList& sentence, const QString& key);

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
// Sends the planned sentences one by one; a failure is recorded and the rest go on.
QCoro::Task<CounterWrites> sendCounterPlan(RouterCommandFn commands, QList<QStringList> sentences);

} // namespace qm
