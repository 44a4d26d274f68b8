#pragma once

// Texts of allowance balances and ledger rows.

#include "core/services/credit/voucher_credit_service.h"
#include "l10n/app_localizations.h"

#include <QString>

#include <optional>

namespace qm {

// The number with digit grouping (1250 gives "1,250").
QString creditFmt(qint64 value);
// "No limit" for none, else creditFmt.
QString creditBalanceLabel(const AppLocalizations& l10n, const std::optional<qint64>& balance);
QString creditKindLabel(const AppLocalizations& l10n, const CreditLogEntry& entry);
// "Top-up · Day × 5 · note"
QString creditEntryTitle(const AppLocalizations& l10n, const CreditLogEntry& entry);
// "Dec 14, 2026 16:05", or empty without a time.
QString creditEntryWhen(const AppLocalizations& l10n, const CreditLogEntry& entry);
// "50 → 40", or empty when both balances are none.
QString creditEntryRange(const AppLocalizations& l10n, const CreditLogEntry& entry);
// "+25", "−1,500" (U+2212), or empty for a delta of 0.
QString creditEntryAmount(const CreditLogEntry& entry);

} // namespace qm
