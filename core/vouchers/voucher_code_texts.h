#pragma once

// Screen texts of the voucher codes, English or Myanmar by the localisation.

#include "core/vouchers/voucher_codes.h"

namespace qm {

class AppLocalizations;

// "Numeric", "Alphabetic", "Alphanumeric", "Complex".
QString passwordTypeDisplayName(const AppLocalizations& l10n, PasswordType type);
// "Mixed", "UPPERCASE", "lowercase".
QString letterCaseDisplayName(const AppLocalizations& l10n, LetterCase letterCase);
// "Not enough possible codes. <length> characters from ... Use at least <n> characters."
QString voucherKeyspaceMessage(const AppLocalizations& l10n, const VoucherKeyspaceException& refusal);

} // namespace qm
