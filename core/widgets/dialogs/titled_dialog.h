#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace qm {

struct TitledDialogSpec {
    // The object names of the dialog and of its heading.
    QString name;
    QString title;
    QString titleName;
    bool wrapTitle = false;
    bool dismissOutside = false;
};

// A modal, framed dialog over `owner`'s window that deletes itself when closed.
// Its layout is a column with the title on top; the caller adds the rest.
QDialog* titledDialog(QWidget* owner, const TitledDialogSpec& spec);

} // namespace qm
