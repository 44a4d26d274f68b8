#pragma once

// The search, plan filter and sort orders of a bucket list.

#include "core/vouchers/voucher_bucket.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace qm {

// In this order.
enum class VoucherSort { newest, oldest, priceLow, priceHigh, code, plan };

struct VoucherFilter {
    std::optional<QString> plan;
    bool operator==(const VoucherFilter&) const = default;
};

// Made once per row before a sort.
struct VoucherSortKey {
    const BucketVoucher* voucher = nullptr;
    qint64 rank = -1;
    std::optional<qint64> price;
    QString code; // lower case
    QString plan; // lower case
};

// Texts with their digit runs compared as numbers ("a2" < "a10"); equal
// runs with other leading zeros fall back to the plain order ("a007" < "a7").
int naturalCompare(const QString& a, const QString& b);

// Negative when `a` goes first. Equal primaries put the higher rank first.
int compareVoucherKeys(VoucherSort sort, const VoucherSortKey& a, const VoucherSortKey& b);

// The rows in `sort` order; `readOrder` gives each code's rank (absent: -1).
QList<BucketVoucher> sortVouchers(const QList<BucketVoucher>& rows, VoucherSort sort,
                                  const QHash<QString, qint64>& readOrder);

// The rows, in order, whose code or plan label holds the trimmed search text
// (both lower case) and whose plan label is the filter's plan when it has one.
QList<BucketVoucher> filterVouchers(const QList<BucketVoucher>& rows, const QString& search,
                                    const VoucherFilter& filter);

} // namespace qm
