#pragma once

// The narrow "Expired Vouchers" screen (route "/expired-users" in the phone
// frame) with its auto-delete method and interval sheets.

#include "features/users/model/expired_user.h"
#include "features/users/viewmodel/expired_users_view_model.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qm {

class ExpiredUsersViewModel;

// The interval sheet: presets, or an amount and unit.
class AutoDeleteIntervalSheet : public QDialog {
    Q_OBJECT
public:
    AutoDeleteIntervalSheet(AutoDeleteInterval interval, QWidget* parent = nullptr);
    const std::optional<AutoDeleteInterval>& chosen() const { return chosen_; }
    QLineEdit* amountField() const { return amount_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* saveButton() const { return save_; }
    QComboBox* unitBox() const { return unit_; }

private:
    void check();
    std::optional<AutoDeleteInterval> chosen_;
    QLineEdit* amount_ = nullptr;
    QComboBox* unit_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* save_ = nullptr;
    QList<QPushButton*> presets_;
};

// The method sheet: forced, or keep with a preset or a custom interval.
class AutoDeleteMethodSheet : public QDialog {
    Q_OBJECT
public:
    AutoDeleteMethodSheet(AutoDeleteInterval keep, AutoDeleteMode mode, QWidget* parent = nullptr);
    const std::optional<AutoDeleteChoice>& chosen() const { return chosen_; }
    // The custom chip's text ("Custom" or the interval's label).
    QString customLabel() const;
    // Opens the interval sheet; tests replace it.
    std::function<QCoro::Task<std::optional<AutoDeleteInterval>>(AutoDeleteInterval)> pickCustom;

private:
    QCoro::Task<> custom();
    AutoDeleteInterval keep_;
    AutoDeleteMode mode_;
    std::optional<AutoDeleteChoice> chosen_;
    QPushButton* customChip_ = nullptr;
};

class ExpiredUsersView : public QWidget {
    Q_OBJECT
public:
    explicit ExpiredUsersView(ExpiredUsersViewModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    // Asks a question of the view model's flows in a dialog over this screen.
    AutoDeleteAsk ask();
    QCoro::Task<> toggleFlow(bool on);
    QCoro::Task<> methodFlow();
    QCoro::Task<> deleteAllFlow();
    QCoro::Task<> deleteOneFlow(ExpiredUser user);
    void snack(const QString& text, bool good, int ms = 2000);

    ExpiredUsersViewModel& model_;
    QCheckBox* switch_ = nullptr;
    QLabel* switchBusy_ = nullptr;
    QPushButton* methodRow_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listCol_ = nullptr;
    QPushButton* deleteAll_ = nullptr;
    bool started_ = false;
};

// "/expired-users": the narrow screen in the phone frame.
void registerExpiredUsersPage(
    const std::function<void(QString, std::function<QWidget*(const QVariantMap&)>)>& registerPage,
    std::function<ExpiredUsersViewModel*()> model);

} // namespace qm
