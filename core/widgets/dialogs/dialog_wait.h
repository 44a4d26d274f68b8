#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QObject>

namespace qm {

// Relays the end of a dialog, also when the dialog is destroyed unfinished.
class DialogEndRelay : public QObject {
    Q_OBJECT
public:
    explicit DialogEndRelay(QDialog* dialog);

signals:
    void ended(int result);

private:
    bool done_ = false;
};

// Opens the dialog with open() (never exec()) and completes when it ends;
// answers its result, or QDialog::Rejected when it was destroyed first.
QCoro::Task<int> openDialogAndWait(QDialog* dialog);

} // namespace qm
