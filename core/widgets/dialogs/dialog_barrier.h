#pragma once

// A dialog that a click beside it closes, also while it has dialogs of its own
// open: the screen's window is covered by a dimmed layer, a press on which
// rejects the dialog. The dialog is not modal: the layer takes the clicks on
// the screen instead. (A dialog with no dialogs of its own may be a popup
// instead: frameDialog's `dismissOutside`.)

#include <QCoroTask>

class QDialog;
class QWidget;

namespace qm {

// Shows the dialog over the layer on the screen's window; completes with its
// result (Rejected when it was destroyed first).
QCoro::Task<int> openDialogDismissible(QDialog* dialog, QWidget* screen);

// The same for an opener that answers at once: waits in a loop of its own, as
// exec() does, and gives the result.
int execDialogDismissible(QDialog* dialog, QWidget* screen);

} // namespace qm
