#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// The one-off PPPoE set-up: server, suspension profile, pools, gateway and rules.
QString buildPppoeBootstrapScript();

// The run guard of the PPPoE enforcement script.
const QString& pppoeRunGuard();

// What every script of the program that writes a PPP secret or the enforcement
// script's globals is named with, and the enforcement script steps aside for.
inline constexpr const char* kPppoeWriteScriptPrefix = "qm_pppoe_write_";
// The first enforcement script ("qm-enf-12") that steps aside for those scripts.
inline constexpr int kPppoeFirstSteppingAsideVersion = 12;

// The step-aside guard of the enforcement script: a run that finds one of the
// program's write scripts running stops at once, before any change.
const QString& pppoeEnforcementStepAside();

// The PPPoE enforcement script "quillmeade_pppoe" (comment "qm-enf-12"): the
// step-aside guard, the run guard, the expiry pass and the metering pass. Built once.
const QString& pppoeEnforcementScript();

// The guard at the top of each of the program's write scripts: it stops, before
// any change, while the router's enforcement script is one from before the
// step-aside (which never steps aside itself), so that the current one goes in
// first, and while the enforcement script runs.
const QString& pppoeWriteGuard();

// Why one of the program's write scripts stopped before any change, read from
// the router's failure text.
enum class PppoeWriteStop {
    none,
    // The enforcement script runs: try again when it has ended.
    passRunning,
    // The router's enforcement script is older than the step-aside: install the current one.
    oldPass,
    // The secret no longer holds what the write was built on.
    changed,
};
PppoeWriteStop pppoeWriteStopOf(const QString& failureText);

// The key of a PPP user in the script's global arrays ("qmPppAcc" and the
// others): "u" and the name, so an all-digit name is never a numeric index.
QString pppoeGlobalKey(const QString& userName);

// Sets the user's bytes counted and not yet written into "used" to 0 in the
// script's "qmPppAcc", leaving every other user's. Its guard comes first.
QString pppoeDropPendingScript(const QString& userName);

// One write of a PPP secret that keeps what the router's own passes wrote
// since the program read it. The comment is the program's, but each pair of
// `leftToRouter` ("st", "op", "used": the pairs the passes write) is taken from
// the comment as the router holds it at the write: replaced in place, put in
// before `anchor` (the pair it goes in front of, "|pd:"; empty for the end) or
// dropped when the router's comment has none.
struct PppoeSecretWrite {
    struct RouterPair {
        QString key;
        QString anchor;
    };
    QString id;
    // Checked before the write: another secret under the id is never written.
    QString name;
    // The text in front of the marker with its space ("Rooftop unit "), or
    // none to keep the router's own.
    std::optional<QString> notePart;
    // The comment from its marker on ("qm|k:sub|st:active").
    QString metadata;
    QList<RouterPair> leftToRouter;
    // Other properties set in the same command (profile, disabled, byte limits).
    QList<QPair<QString, QString>> properties;
    // Pairs the router's comment must still hold as given (an empty value: no
    // such pair), and the password the secret must still have; else nothing is
    // written and the script stops as changed.
    QList<QPair<QString, QString>> expected;
    std::optional<QString> expectedPassword;
    // When false the comment is left as the router holds it; only the properties are set.
    bool writesComment = true;
    // In the same run, after the write: the user's pending bytes in "qmPppAcc"
    // set to 0, or every user's dropped; the user's sessions ended.
    bool dropPending = false;
    bool dropAllPending = false;
    bool endSessions = false;
};

// The script of that write, its guard first: it reads the secret, checks what
// it must still hold and sets it in the same run.
QString pppoeSecretWriteScript(const PppoeSecretWrite& write);

// True when an installed enforcement script's comment is the current version.
bool pppoeEnforcementIsCurrent(const QString& scriptComment);

} // namespace qm
