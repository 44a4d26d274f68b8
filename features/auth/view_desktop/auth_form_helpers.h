#pragma once

// Shared pieces of the account pages: field error marks and message bars.

#include <QList>
#include <QString>
#include <QStringList>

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

// What a card's fields hold while the card is built again in another
// language: their texts and error marks, the one with the focus, and
// whether the password shows.
struct KeptFields {
    QStringList texts;
    QList<bool> errors;
    qsizetype focused = -1;
    bool revealed = false;
};
KeptFields keepFields(const QList<QLineEdit*>& fields, const QLineEdit* password = nullptr);
// Onto the new card's fields, given in the same order; its eye button is found in `card`.
void restoreFields(const KeptFields& kept, const QList<QLineEdit*>& fields, QWidget* card);

} // namespace qm::authview
