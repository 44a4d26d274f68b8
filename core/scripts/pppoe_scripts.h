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

// The PPPoE enforcement script "quillmeade_pppoe" (comment "qm-enf-11"): the run
// guard, the expiry pass and the metering pass. Built once.
const QString& pppoeEnforcementScript();

// The key of a PPP user in the script's global arrays ("qmPppAcc" and the
// others): "u" and the name, so an all-digit name is never a numeric index.
QString pppoeGlobalKey(const QString& userName);

// Sets the user's bytes counted and not yet written into "used" to 0 in the
// script's "qmPppAcc", leaving every other user's.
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
};

// The script of that write: it reads the secret and sets it in the same run.
QString pppoeSecretWriteScript(const PppoeSecretWrite& write);

// True when an installed enforcement script's comment is the current version.
bool pppoeEnforcementIsCurrent(const QString& scriptComment);

} // namespace qm
