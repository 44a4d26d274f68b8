#pragma once

// Pieces shared by the router password screens: the reveal toggle, the secret
// block and the outcome texts.

#include "core/services/router/router_password_service.h"

#include <QString>

#include <optional>

class QLineEdit;
class QToolButton;
class QWidget;

namespace qm::routerview {

// Masks the field with "•" and returns the eye button beside it (objectName
// "revealToggle"): open eye and "Show password" while masked, crossed eye and
// "Hide password" while shown.
QToolButton* revealToggle(QLineEdit* field);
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
