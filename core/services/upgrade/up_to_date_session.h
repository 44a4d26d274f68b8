#pragma once

#include "core/services/upgrade/up_to_date_step.h"

#include <QSet>
#include <QString>

namespace qm {

// What the up-to-date runs remember for the rest of the session, per router:
// routers found current, steps held back after a failed run, and routers whose
// undo record could not be saved. Emptied only by `reset` (sign-out).
class UpToDateSession {
public:
    static void reset();
    static void markCurrent(const QString& routerId);
    static bool isCurrent(const QString& routerId);
    // Records nothing for an empty id or a set of progress markers only.
    static void holdBack(const QString& routerId, const QSet<UpToDateStep>& steps);
    static QSet<UpToDateStep> heldBack(const QString& routerId);
    static void noteUndoNotSaved(const QString& routerId, bool notSaved);
    static bool undoNotSaved(const QString& routerId);
};

} // namespace qm
