/*
 * Declares a panel widget that sets a new password on the router selected in a RouterViewModel and
 * keeps the outcome for its owner to read. The view model is held by plain pointer, so it must
 * outlive the panel.
 */
#pragma once

#include "core/services/router/router_model.h"
#include "core/services/router/router_password_service.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qm {

class RouterPasswordChangeViewModel;
class RouterViewModel;

// The "Change Router Password" panel over the selected router. `leave` asks the
// surrounding navigator to leave the page and says whether it could.
class ChangeRouterPasswordDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit ChangeRouterPasswordDesktopView(RouterViewModel& vm, std::function<bool()> leave = {},
                                             QWidget* parent = nullptr);

    bool busy() const;
    // Empty until a change has ended, and emptied again when the next one starts.
    const std::optional<PasswordChangeResult>& result() const { return result_; }
    // Does nothing while a change is running or when no router is selected.
    void submit();

private:
    void rebuild();
    void showOutcome();

    RouterViewModel* vm_;
    RouterPasswordChangeViewModel* change_;
    std::function<bool()> leave_;
    // A copy taken by rebuild(), empty when nothing is selected.
    std::optional<RouterModel> router_;
    QStackedWidget* stack_;
    QWidget* noRouter_;
    QWidget* form_;
    QLineEdit* newPassword_;
    QLineEdit* confirm_;
    QLabel* error_;
    QWidget* busyBox_;
    QPushButton* cancel_;
    QPushButton* confirmButton_;
    QVBoxLayout* outcomeHolder_;
    // The box now shown inside outcomeHolder_, or null when there is none.
    QWidget* outcome_ = nullptr;
    std::optional<PasswordChangeResult> result_;
};

} // namespace qm
