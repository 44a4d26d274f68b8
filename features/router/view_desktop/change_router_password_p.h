/*
 * Declares the modal dialog that changes the password of the one router record it is given, and
 * keeps the outcome for reading after it closes.
 */
#pragma once

#include "core/services/router/router_model.h"
#include "core/services/router/router_password_service.h"

#include <QCoroTask>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace qm {

class RouterPasswordChangeViewModel;
class RouterViewModel;

namespace routerview {

// The change-password dialog (see showChangeRouterPasswordDialog).
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(RouterViewModel& vm, RouterModel router, QWidget* parent);

    bool busy() const;
    // Empty until the change ends and fixed from then on, because submit() refuses to start again
    // once it is set.
    const std::optional<PasswordChangeResult>& result() const { return result_; }
    void submit();
    void reject() override;

private:
    void showResult();

    RouterPasswordChangeViewModel* change_;
    RouterModel router_;
    QVBoxLayout* column_;
    QLabel* title_;
    // Null once the result is shown. The pointers from newPassword_ to confirmButton_ refer to its
    // children, so they must not be used after that either.
    QWidget* form_;
    QLineEdit* newPassword_;
    QLineEdit* confirm_;
    QLabel* error_;
    QWidget* busyRow_;
    QPushButton* cancel_;
    QPushButton* confirmButton_;
    std::optional<PasswordChangeResult> result_;
};

} // namespace routerview
} // namespace qm
