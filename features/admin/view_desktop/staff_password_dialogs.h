#pragma once

// The desktop dialogs of staff passwords: setting one (typed or generated),
// showing a generated one once, and confirming a reset e-mail.

#include <QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace qm {

class AdminUsersViewModel;
class Spinner;

struct StaffPasswordResult {
    bool generated = false;
    QString password;
};

class SetStaffPasswordDialogDesktop : public QDialog {
    Q_OBJECT
public:
    SetStaffPasswordDialogDesktop(AdminUsersViewModel& vm, QString uid, const QString& name, QWidget* parent = nullptr);
    const std::optional<StaffPasswordResult>& result() const { return result_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void refresh();
    void generate();
    QCoro::Task<> submit();

    AdminUsersViewModel& vm_;
    std::optional<QString> chosenIn_; // the shop the dialog was opened over
    QString uid_;
    QLineEdit* newField_;
    QLineEdit* confirmField_;
    QToolButton* revealNew_;
    QToolButton* revealConfirm_;
    QPushButton* generate_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* submit_;
    Spinner* spinner_;
    bool submitting_ = false;
    std::optional<QString> lastGenerated_;
    std::optional<QString> refusal_;
    std::optional<StaffPasswordResult> result_;
};

// None when cancelled; the view model's refusal is cleared afterwards.
QCoro::Task<std::optional<StaffPasswordResult>>
showSetStaffPasswordDialogDesktop(QWidget* context, QString uid, QString name, AdminUsersViewModel* vm);
QCoro::Task<> showGeneratedStaffPasswordDialogDesktop(QWidget* context, QString password);
// True when confirmed and sent.
QCoro::Task<bool> confirmAndSendResetEmailDesktop(QWidget* context, QString email, QString uid,
                                                  AdminUsersViewModel* vm);

} // namespace qm
