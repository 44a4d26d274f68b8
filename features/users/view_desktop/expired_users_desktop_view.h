#pragma once

// The "Expired Vouchers" panel: the expired vouchers of the selected router,
// their deletion, and the router's auto-delete switch, method and keep time.

#include "features/users/model/expired_user.h"
#include "features/users/viewmodel/expired_users_view_model.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm {

class ExpiredUsersViewModel;
template <typename T>
class DesktopTable;

// The "Auto delete method" dialog: forced, or keep for a chosen interval.
class AutoDeleteMethodDialog : public QDialog {
    Q_OBJECT
public:
    AutoDeleteMethodDialog(AutoDeleteMode mode, AutoDeleteInterval interval, QWidget* parent = nullptr);
    const std::optional<AutoDeleteChoice>& choice() const { return choice_; }
    QLineEdit* amountField() const { return amount_; }
    QLabel* amountError() const { return error_; }
    QPushButton* saveButton() const { return save_; }
    QComboBox* unitBox() const { return unit_; }

private:
    void check();
    void choose(AutoDeleteChoice choice);
    AutoDeleteMode mode_;
    AutoDeleteInterval interval_;
    std::optional<AutoDeleteChoice> choice_;
    QLineEdit* amount_ = nullptr;
    QComboBox* unit_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
};

class ExpiredUsersDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit ExpiredUsersDesktopView(ExpiredUsersViewModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void buildUi();
    void rebuild();
    // Asks a question of the view model's flows in a dialog over this screen.
    AutoDeleteAsk ask();
    QCoro::Task<> toggleFlow(bool on);
    QCoro::Task<> methodFlow();
    QCoro::Task<> deleteAllFlow();
    QCoro::Task<> deleteOneFlow(ExpiredUser user);

    ExpiredUsersViewModel& model_;
    QToolButton* refresh_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QLabel* switchBusy_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* deleteAll_ = nullptr;
    QPushButton* methodRow_ = nullptr;
    QLabel* legacy_ = nullptr;
    QWidget* errorBar_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* ownershipBar_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QStackedWidget* content_ = nullptr;
    DesktopTable<ExpiredUser>* table_ = nullptr;
    int pageSize_ = 20;
    bool started_ = false;
};

} // namespace qm
