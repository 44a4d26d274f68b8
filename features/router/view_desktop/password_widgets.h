#pragma once

// Pieces shared by the router password screens: the reveal toggle, the secret
// block and the outcome texts.

#include "core/services/router/router_password_service.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace qm {
class RouterPasswordChangeViewModel;
}

namespace qm::routerview {

// The controls of a password change entry.
struct PasswordChangeForm {
    QLineEdit* newPassword = nullptr;
    QLineEdit* confirm = nullptr;
    QLabel* error = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirmButton = nullptr;
    QWidget* busy = nullptr;
};

// Keeps the form in step with the change while `owner` lives: the inputs off
// and the busy indicator on while it runs, a refusal's text shown; `started`
// runs when a change starts, `finished` when it ended.
void followPasswordChange(RouterPasswordChangeViewModel& change, QWidget* owner, PasswordChangeForm form,
                          std::function<void()> started, std::function<void()> finished);

// Masks the field with "•" and returns the eye button beside it (objectName
// "revealToggle"): open eye and "Show password" while masked, crossed eye and
// "Hide password" while shown.
QToolButton* revealToggle(QLineEdit* field);
// A captioned password entry with its reveal toggle, added to `column`: as
// wide as `fixedWidth` when given, else as wide as the column.
QLineEdit* passwordField(const QString& name, const QString& caption, QWidget* parent, QVBoxLayout* column,
                         int fixedWidth = 0);
// The form's error line (objectName "changePasswordError") in the error tone,
// added to `column`; it keeps its room while empty, so nothing below it moves.
QLabel* passwordErrorLine(QWidget* parent, QVBoxLayout* column);
// Turns off text help (prediction, capitals) in a password field.
void plainPasswordInput(QLineEdit* field);

// A small grey caption above the password in large bold monospace, masked at
// first, with a reveal toggle; once revealed it can be selected and copied.
QWidget* secretBlock(const QString& caption, const QString& password, QWidget* parent = nullptr);

// The content of an outcome; currentRejected joins its two sentences with a
// blank when `oneLine`, else with a line break.
QWidget* outcomeContent(const PasswordChangeResult& result, bool oneLine, QWidget* parent = nullptr);

// Outline colour of the panel's outcome box.
QString outcomeColour(PasswordChangeOutcome outcome);

} // namespace qm::routerview
