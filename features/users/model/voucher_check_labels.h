#pragma once

// The look-up's phone and view-only labels, and the wording of action results.

#include "features/users/model/voucher_info.h"

#include <QString>

namespace qm {

class AppLocalizations;

// The view model's refusal of a change to a voucher the member may only view.
inline const QString kVoucherViewOnlyRefusal = QStringLiteral(
    "This voucher is view only for your account: only the user who created it or a shop admin can change it.");

// "could not be read", "not connected now", or the phone's parts joined by " · ".
QString voucherPhoneText(const AppLocalizations& l10n, const VoucherPhone& phone);
// The phone text, then " (<MAC>)" when the MAC is known.
QString voucherPhoneRowValue(const AppLocalizations& l10n, const VoucherPhone& phone);
QString voucherViewOnlyText(const AppLocalizations& l10n, VoucherViewOnly viewOnly);
// An action's result as shown: the view-only refusal in its display wording, any other text unchanged.
QString voucherCheckMessage(const AppLocalizations& l10n, const QString& result);

} // namespace qm
