#pragma once

// Shared pieces of the account pages: field error marks and message bars.

#include <QString>

class QLineEdit;
class QToolButton;
class QWidget;

namespace qm::authview {

enum class Tone { Warning, Error };

void setFieldError(QLineEdit* edit, bool error);
bool fieldError(const QLineEdit* edit);
// A floating bar on the warning (orange) or error (red) colour.
void showMessage(QWidget* context, const QString& text, Tone tone, int milliseconds);
// The eye button of a password field: switches masking and its tooltip.
QToolButton* passwordEye(QLineEdit* edit);

} // namespace qm::authview
