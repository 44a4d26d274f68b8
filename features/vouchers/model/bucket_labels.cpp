/*
 * Picks the words for a bucket and for a voucher's terms, some of them translated and some fixed.
 */
#include "features/vouchers/model/bucket_labels.h"

#include "l10n/app_localizations.h"

namespace qm {

QString bucketLabel(const AppLocalizations& l10n, VoucherBucket bucket) {
    switch (bucket) {
    case VoucherBucket::activated: return l10n.text("voucherListBucketActivated");
    case VoucherBucket::newly: return l10n.text("voucherListBucketUnprinted");
    case VoucherBucket::printed: return l10n.text("voucherListBucketPrinted");
    case VoucherBucket::virtual_: return QStringLiteral("Virtual");
    case VoucherBucket::expired: return QStringLiteral("Expired");
    // Leaves the switch for the shared "Others" text, which also covers a value outside the enum.
    case VoucherBucket::other: break;
    }
    return l10n.text("voucherListBucketOthers");
}

QString voucherTermsText(const AppLocalizations& l10n, const BucketVoucher& row) {
    // The first match wins, so a disabled row that still has an end stamp shows the stamp and not
    // "Expired".
    if (const auto end = row.endsAt()) return *end;
    if (const auto data = row.dataLimitMarker()) return *data + QStringLiteral(" MB");
    if (const auto uptime = row.uptimeLimitMarker()) return *uptime + QStringLiteral(" s");
    // Tested before the activation stamp, so a disabled voucher that was never used does not read
    // as "Not used yet".
    if (row.disabled) return QStringLiteral("Expired");
    if (!row.activatedAt()) return l10n.text("voucherListNotUsedYet");
    return l10n.text("voucherListNoLimit");
}

} // namespace qm
