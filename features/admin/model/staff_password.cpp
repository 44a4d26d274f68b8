#include "features/admin/model/staff_password.h"

#include "core/vouchers/voucher_codes.h"

namespace qm {

std::optional<StaffPasswordProblem> staffPasswordProblem(const QString& password, const QString& confirmation) {
    if (password.size() < 6) return StaffPasswordProblem::tooShort;
    if (password.trimmed() != password) return StaffPasswordProblem::edgeSpace;
    if (password != confirmation) return StaffPasswordProblem::mismatch;
    return std::nullopt;
}

QString staffPasswordProblemText(const AppLocalizations& l10n, StaffPasswordProblem problem) {
    switch (problem) {
    case StaffPasswordProblem::tooShort: return l10n.text("spTooShort");
    case StaffPasswordProblem::edgeSpace: return l10n.text("spEdgeSpace");
    case StaffPasswordProblem::mismatch: return l10n.text("spMismatch");
    }
    return {};
}

QString staffPasswordRefusalText(const AppLocalizations& l10n, const std::optional<QString>& reason,
                                 const std::optional<QString>& message) {
    const QString r = reason.value_or(QString());
    if (r == QLatin1String("self")) return l10n.text("spSelf");
    if (r == QLatin1String("not-plain-staff")) return l10n.text("spNotPlainStaff");
    if (r == QLatin1String("not-admin")) return l10n.text("spNotAdmin");
    if (r == QLatin1String("other-shop")) return l10n.text("spOtherShop");
    return message.value_or(QString());
}

QString generateStaffPassword() { return generateRandomPassword(10, LetterCase::mixed); }

} // namespace qm
