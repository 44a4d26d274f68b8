#pragma once

// The staff password rule, its refusal type and texts.

#include "core/utils/app_exception.h"
#include "l10n/app_localizations.h"

#include <QString>

#include <optional>

namespace qm {

enum class StaffPasswordProblem { tooShort, edgeSpace, mismatch };

inline constexpr int kStaffPasswordMaxLength = 128;

// A refused or failed password call: a short reason and the text for the user.
class StaffPasswordException : public AppException {
public:
    StaffPasswordException(QString reason, QString message) : AppException(message), reason_(std::move(reason)) {}
    const QString& reason() const noexcept { return reason_; }

private:
    QString reason_;
};

// tooShort (under 6), edgeSpace (blank at either end), mismatch; none when fine.
std::optional<StaffPasswordProblem> staffPasswordProblem(const QString& password, const QString& confirmation);
QString staffPasswordProblemText(const AppLocalizations& l10n, StaffPasswordProblem problem);
// The text of a refused password action by its reason; else the message (or empty).
QString staffPasswordRefusalText(const AppLocalizations& l10n, const std::optional<QString>& reason,
                                 const std::optional<QString>& message);
// 10 characters, mixed case, from the cryptographic source.
QString generateStaffPassword();

} // namespace qm
