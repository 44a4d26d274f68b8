#pragma once

// The words the inventory shows for a bucket and for a voucher's terms.

#include "core/vouchers/voucher_bucket.h"

#include <QString>

namespace qm {

class AppLocalizations;

// "Activated", "Unprinted", "Printed", "Virtual", "Expired", "Others"; the
// virtual and expired labels are the same in both languages.
QString bucketLabel(const AppLocalizations& l10n, VoucherBucket bucket);

// The "Ends at" cell: the end stamp, else the data stamp with " MB", else the
// uptime stamp with " s", else "Expired" (disabled), "Not used yet" (no
// activation stamp) or "No limit".
QString voucherTermsText(const AppLocalizations& l10n, const BucketVoucher& row);

} // namespace qm
