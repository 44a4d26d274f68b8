#pragma once

// The button row under a yes-or-no dialog.

#include <QString>

class QColor;
class QDialog;
class QVBoxLayout;

namespace qm {

// Adds to `col` a right-aligned row of `no` then `yes`, the latter filled with
// `yesColour` under light text; `no` rejects `dialog`, `yes` accepts it.
void addNoYesButtons(QDialog* dialog, QVBoxLayout* col, const QString& noText, const QString& noName,
                     const QString& yesText, const QString& yesName, const QColor& yesColour);

} // namespace qm
