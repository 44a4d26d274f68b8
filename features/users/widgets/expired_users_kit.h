#pragma once

// What the narrow auto-delete sheets and the desktop method dialog share: the
// keep interval's fields, the dialog opener and the questions' dialog.

#include "core/utils/auto_delete_interval.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/users/viewmodel/expired_users_view_model.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QCheckBox;
class QComboBox;
class QPushButton;
class QLabel;
class QLineEdit;
class QWidget;

namespace qm {

// The unit of the unit box's row `index` (minutes, hours, days).
AutoDeleteUnit autoDeleteUnitAt(int index);

// The object names of the keep fields.
struct AutoDeleteKeepNames {
    QString amount;
    QString unit;
    QString error;
};

// The keep interval's amount (five digits at most) and unit, and the error line under them.
struct AutoDeleteKeepFields {
    QLineEdit* amount = nullptr;
    QComboBox* unit = nullptr;
    QLabel* error = nullptr;

    // The interval as typed.
    AutoDeleteInterval typed() const;
    // Shows the typed amount's error; the interval when it is valid.
    std::optional<AutoDeleteInterval> check() const;
};
AutoDeleteKeepFields makeAutoDeleteKeepFields(AutoDeleteInterval interval, const AutoDeleteKeepNames& names,
                                              QWidget* parent);

// What both expired-voucher screens build on: the view model, the questions' dialog, the method
// dialog, and the start on first show.
class ExpiredUsersScreen : public QWidget {
public:
    static inline const QString kTag = QStringLiteral("ExpiredUsers");

protected:
    ExpiredUsersScreen(ExpiredUsersViewModel& model, QWidget* parent);
    // Asks in dialogs `askWidth` wide (the deletes `deleteWidth`) and picks the method with `pick`; starts the
    // screen on the view model and rebuilds now and on every change of it.
    void follow(int askWidth, int deleteWidth, AutoDeletePick pick);
    void showEvent(QShowEvent* e) override;
    // Names `button` and opens the method dialog on its clicks.
    QPushButton* methodButton(QPushButton* button, const QString& name);

    // The flows of both screens, each shown through the hooks below.
    QCoro::Task<> toggleFlow(bool on);
    QCoro::Task<> methodFlow();
    QCoro::Task<> deleteAllFlow();
    QCoro::Task<> deleteOneFlow(ExpiredUser user);

    virtual void rebuild() = 0;
    // Auto-delete was switched `on`, and saved or not.
    virtual void showSwitched(bool on, bool saved) = 0;
    virtual void showMethod(const ExpiredUsersViewModel::MethodOutcome& outcome) = 0;
    virtual AutoDeleteQuestion deleteAllQuestion() const = 0;
    // After a confirmed delete of `one` voucher, or of all when none.
    virtual void showDeleted(const std::optional<ExpiredUser>& one, bool deleted) = 0;

    ExpiredUsersViewModel& model_;
    // The auto-delete switch with its busy mark, the method row and the delete-all button.
    QCheckBox* switch_ = nullptr;
    QWidget* switchBusy_ = nullptr;
    QPushButton* methodRow_ = nullptr;
    QPushButton* deleteAll_ = nullptr;

private:
    AutoDeleteAsk ask_;
    AutoDeleteAsk askDelete_;
    AutoDeletePick pick_;
    bool started_ = false;
};

// The narrow interval sheet and the desktop method dialog: the keep fields and a save button.
class AutoDeleteKeepDialog : public QDialog {
public:
    QLineEdit* amountField() const { return fields_.amount; }
    QLabel* amountError() const { return fields_.error; }
    QPushButton* saveButton() const { return save_; }
    QComboBox* unitBox() const { return fields_.unit; }

protected:
    using QDialog::QDialog;
    AutoDeleteKeepFields fields_;
    QPushButton* save_ = nullptr;
};

// Asks the view model's questions in a destructive dialog `width` wide over `view`; no once it is gone.
AutoDeleteAsk askOver(QWidget* view, int width);

// Opens `dialog` (deleted on close) and gives its chosen() once accepted.
template <typename Dialog, typename Chosen = std::remove_cvref_t<decltype(std::declval<Dialog&>().chosen())>>
QCoro::Task<Chosen> choiceIn(Dialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Dialog> guard(dialog);
    Chosen choice;
    QObject::connect(dialog, &QDialog::accepted, dialog, [&choice, guard] {
        if (guard) choice = guard->chosen();
    });
    co_await openDialogAndWait(dialog);
    co_return choice;
}

} // namespace qm
