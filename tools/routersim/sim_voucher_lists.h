#pragma once

// What the voucher lists and the voucher look-up need of the simulated router:
// log lines written over the API, hotspot user counter resets, and switches
// that make the router misbehave the way real ones do (a trap for one
// sentence, prints that miss rows, rows that cannot be removed, a device that
// logs straight back in, the answers of the fetch tool).

#include "tools/routersim/sim_router.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace qm::sim {

// "/log/info", "/log/warning", "/log/error" and "/log/debug" with "=message="
// add a row to "/log" (topics "script,<level>"), as the script command does;
// "/ip/hotspot/user/reset-counters" zeroes a user's bytes, packets and uptime.
// Every SimRouter has them.
void installVoucherListHandlers(SimRouter& router);

// The messages of "/log" rows, in order; only those of `level` when one is given.
QStringList simLogMessages(const SimRouter& router, const QString& level = {});

// Traps the nth sentence (1 for the first) whose command word is `command` and
// that holds the word `word` (any sentence of that command when `word` is
// empty); the other sentences run. Gives the filter's id.
int trapNthSentence(SimRouter& router, QString command, QString word, int nth, QString message);

// Prints of `path` that are not count-only show only the first `rows(nth,
// total)` of their rows, nth counting those prints from 1; counts stay true.
int limitPrintedRows(SimRouter& router, QString path, std::function<int(int nth, int total)> rows);

// Removals from `path` of rows whose `field` equals `value` are refused with
// "failure: item is in use" (over the API and in scripts alike); a removal of
// several rows then removes none of them.
inline const QString kSimRemoveRefusal = QStringLiteral("failure: item is in use");
int refuseRemoval(SimRouter& router, QString path, QString field, QString value);

// A device that keeps the code: whenever a session of `user` on `mac` is
// removed from "/ip/hotspot/active", it logs straight back in, giving a new
// session and a new cookie on the same MAC.
int keepLoggingBackIn(SimRouter& router, QString user, QString mac, QString address = QStringLiteral("10.5.50.77"));

// One answer of "/tool/fetch ... =output=user".
struct SimFetchAnswer {
    enum class Kind { body, trap, silence };
    Kind kind = Kind::silence;
    QString text;
    // The body is sent split into this many "data" values.
    int pieces = 1;

    static SimFetchAnswer body(QString text, int pieces = 1) { return {Kind::body, std::move(text), pieces}; }
    static SimFetchAnswer trap(QString message) { return {Kind::trap, std::move(message), 1}; }
    // No reply at all: the caller's deadline passes.
    static SimFetchAnswer silence() { return {}; }
};

// The fetches the router was asked for and the answers still to give.
struct SimFetchScript {
    // Given in order; the last one repeats once the others are used.
    QList<SimFetchAnswer> answers;
    // Every "=output=user" fetch seen, as its attributes ("url", "output", ...).
    QList<SimItem> requests;
    int filterId = 0;
};

// Answers "/tool/fetch" sentences with "=output=user" from `answers`; other
// fetches run on as before.
std::shared_ptr<SimFetchScript> scriptFetches(SimRouter& router, QList<SimFetchAnswer> answers);

} // namespace qm::sim
