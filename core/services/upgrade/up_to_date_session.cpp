#include "core/services/upgrade/up_to_date_session.h"

#include <QHash>

namespace qm {

namespace {

struct SessionStores {
    QSet<QString> current;
    QHash<QString, QSet<UpToDateStep>> held;
    QSet<QString> undoNotSaved;
};

SessionStores& stores() {
    static SessionStores s;
    return s;
}

} // namespace

void UpToDateSession::reset() {
    stores().current.clear();
    stores().held.clear();
    stores().undoNotSaved.clear();
}

void UpToDateSession::markCurrent(const QString& routerId) {
    if (!routerId.isEmpty()) stores().current.insert(routerId);
}

bool UpToDateSession::isCurrent(const QString& routerId) { return stores().current.contains(routerId); }

void UpToDateSession::holdBack(const QString& routerId, const QSet<UpToDateStep>& steps) {
    if (routerId.isEmpty()) return;
    QSet<UpToDateStep> real = steps;
    real.remove(UpToDateStep::checking);
    real.remove(UpToDateStep::rechecking);
    if (real.isEmpty()) return;
    stores().held[routerId].unite(real);
}

QSet<UpToDateStep> UpToDateSession::heldBack(const QString& routerId) { return stores().held.value(routerId); }

void UpToDateSession::noteUndoNotSaved(const QString& routerId, bool notSaved) {
    if (notSaved)
        stores().undoNotSaved.insert(routerId);
    else
        stores().undoNotSaved.remove(routerId);
}

bool UpToDateSession::undoNotSaved(const QString& routerId) { return stores().undoNotSaved.contains(routerId); }

} // namespace qm
