#pragma once

// The label and value lines of the inventory's voucher detail dialog.

#include "core/vouchers/voucher_bucket.h"
#include "features/vouchers/model/voucher_detail.h"

#include <QList>
#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

struct VoucherDetailLine {
    QString label;
    QString value;
    bool operator==(const VoucherDetailLine&) const = default;
};

// The lines of the listed row (plan, status, stamps, batch time) and, once
// the router's record is held, of that record; lines with no value are left out.
QList<VoucherDetailLine> voucherDetailRows(const AppLocalizations& l10n, const BucketVoucher& row,
                                           const std::optional<VoucherDetail>& detail);

// "Expired" (disabled, in both languages), "Activated" (any stamp), or "Not used yet".
QString voucherDetailStatusText(const AppLocalizations& l10n, const BucketVoucher& row);

// An uptime stamp's seconds as hours, minutes and seconds without separators
// ("1h30m", "45s", "0s"); a value that is no whole number stays as it is.
QString stampSecondsText(const QString& value);

} // namespace qm
