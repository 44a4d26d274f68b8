#pragma once

// Tells the shop of an action that a router switch stopped on the router left
// behind: a toast on the window the shop sees now, naming that router.

#include <QString>

class QWidget;

namespace qm {

class SelectedRouter;

// The toast's text for a stop on `routerName`, in the active language.
QString stoppedActionText(const QString& routerName);
// The same for a stop whose action took back what it had begun on `routerName`.
QString takenBackActionText(const QString& routerName);
// The window a toast goes to now: the one that stays of the active window (its main
// window when a dialog, such as the busy dialog of a router opening, is in front), else
// the first shown top-level window.
QWidget* windowShopSees();
// From now on every action the selection's retired channels stop is told so, in the
// action's own words when it gives them.
void toastStoppedActions(SelectedRouter& selection);

} // namespace qm
