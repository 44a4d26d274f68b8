#pragma once

#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class RouterViewModel;

namespace routerview {

// The credential recovery dialog (see showRouterAuthRecoveryDialogDesktop).
class RecoveryDialog : public QDialog {
    Q_OBJECT
public:
    RecoveryDialog(RouterViewModel& vm, RouterModel router, QWidget* parent);

    const std::optional<RouterModel>& saved() const { return saved_; }
    bool busy() const { return busy_; }
    // Runs the submission (also by Enter in the password field); nothing while busy.
    void submit();
    // Escape while busy does nothing.
    void reject() override;

private:
    QCoro::Task<> runSubmit();
    void setBusy(bool busy);
    void setError(const QString& text);

    RouterViewModel* vm_;
    RouterModel router_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* verify_;
    bool busy_ = false;
    std::optional<RouterModel> saved_;
};

} // namespace routerview
} // namespace qm
