#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <optional>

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

// Opens `dialog` and answers what `read` takes from it once it was accepted;
// none when it was cancelled or destroyed first. The dialog is deleted later.
template <typename T, typename Dialog, typename Read>
QCoro::Task<std::optional<T>> acceptedValue(QPointer<Dialog> dialog, Read read) {
    const int answer = co_await openDialogAndWait(dialog);
    if (!dialog) co_return std::nullopt;
    const T value = read(*dialog);
    dialog->deleteLater();
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return value;
}

} // namespace qm
