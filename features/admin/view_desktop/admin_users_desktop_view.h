#pragma once

// The members panel "User Accounts": the shop's team in a table, with the
// toolbar and row menu of member changes and the dialogs they open.

#include "core/desktop/table/desktop_table.h"
#include "features/admin/model/user_row.h"
#include "features/admin/view_desktop/admin_screen_hooks.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace qm {

class AdminUsersViewModel;
class Spinner;

class AdminUsersDesktopView : public QWidget {
    Q_OBJECT
public:
    AdminUsersDesktopView(AdminUsersViewModel& vm, AdminScreenHooks hooks, QWidget* parent = nullptr);

    // The rows shown (after the filter), in the view model's order.
    const std::vector<UserRow>& shownRows() const { return shown_; }
    const std::optional<QString>& selectedId() const { return selected_; }
    void selectRow(const QString& id);
    DesktopTable<UserRow>* table() const { return table_; }

    enum class Flow { remove, ban, unban, promote, demote };
    // The flows of the toolbar and the row menu.
    QCoro::Task<> confirmAndRun(UserRow row, Flow flow);
    QCoro::Task<> addFlow();
    QCoro::Task<> permissionsFlow(UserRow row);
    QCoro::Task<> creditFlow(UserRow row);
    QCoro::Task<> setPasswordFlow(UserRow row);
    QCoro::Task<> resetEmailFlow(UserRow row);
    bool passwordActionsFor(const UserRow& row) const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    void toast(const QString& text);
    std::optional<UserRow> selectedRow() const;

    AdminUsersViewModel& vm_;
    AdminScreenHooks hooks_;
    bool initialized_ = false;
    std::vector<UserRow> shown_;
    std::optional<QString> selected_;
    QLineEdit* filter_;
    QLabel* count_;
    Spinner* spinner_;
    QWidget* errorBar_;
    QLabel* errorText_;
    DesktopTable<UserRow>* table_;
    QToolButton* add_;
    QToolButton* ban_;
    QToolButton* promote_;
    QToolButton* permissions_;
    QToolButton* setPassword_;
    QToolButton* resetEmail_;
    QToolButton* remove_;
    QToolButton* refresh_;
};

// The add dialog: create a new account or invite an existing one.
class AddUserDialog : public QDialog {
    Q_OBJECT
public:
    AddUserDialog(AdminUsersViewModel& vm, QWidget* parent = nullptr);
    // "invite" or "create" once it ran; empty when cancelled.
    const QString& ranMode() const { return ran_; }
    void setMode(bool create);

private:
    void refresh();
    QCoro::Task<> submit();
    std::optional<QString> validation() const;

    AdminUsersViewModel& vm_;
    std::optional<QString> chosenIn_; // the shop the dialog was opened over
    bool create_ = true;
    QString role_ = QStringLiteral("user");
    bool submitting_ = false;
    QString ran_;
    QLabel* title_;
    QLabel* blurb_;
    QPushButton* createMode_;
    QPushButton* inviteMode_;
    QLabel* nameLabel_;
    QLineEdit* name_;
    QLabel* emailLabel_;
    QLineEdit* email_;
    QLabel* passwordLabel_;
    QWidget* passwordRow_;
    QLineEdit* password_;
    QToolButton* eye_;
    QPushButton* standard_;
    QPushButton* admin_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* submit_;
};

} // namespace qm
