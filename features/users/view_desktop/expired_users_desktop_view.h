#pragma once

// The "Expired Vouchers" panel: the expired vouchers of the selected router,
// their deletion, and the router's auto-delete switch, method and keep time.

#include "features/users/widgets/expired_users_kit.h"

class QStackedWidget;
class QToolButton;

namespace qm {

template <typename T>
class DesktopTable;

// The "Auto delete method" dialog: forced, or keep for a chosen interval.
class AutoDeleteMethodDialog : public AutoDeleteKeepDialog {
    Q_OBJECT
public:
    AutoDeleteMethodDialog(AutoDeleteMode mode, AutoDeleteInterval interval, QWidget* parent = nullptr);
    const std::optional<AutoDeleteChoice>& chosen() const { return choice_; }

private:
    void check();
    void choose(AutoDeleteChoice choice);
    AutoDeleteMode mode_;
    AutoDeleteInterval interval_;
    std::optional<AutoDeleteChoice> choice_;
};

class ExpiredUsersDesktopView : public ExpiredUsersScreen {
    Q_OBJECT
public:
    explicit ExpiredUsersDesktopView(ExpiredUsersViewModel& model, QWidget* parent = nullptr);

private:
    void buildUi();
    void rebuild() override;
    // Each page row's red "Delete" button, disabled while the list loads.
    void placeDeleteButtons();
    void showSwitched(bool on, bool saved) override;
    void showMethod(const ExpiredUsersViewModel::MethodOutcome& outcome) override;
    AutoDeleteQuestion deleteAllQuestion() const override;
    void showDeleted(const std::optional<ExpiredUser>& one, bool deleted) override;

    QToolButton* refresh_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* legacy_ = nullptr;
    QWidget* errorBar_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* ownershipBar_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QStackedWidget* content_ = nullptr;
    DesktopTable<ExpiredUser>* table_ = nullptr;
    int pageSize_ = 20;
};

} // namespace qm
