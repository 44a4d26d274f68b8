#pragma once

// Counting hotspot users by voucher bucket and plan, and merging the name
// orders of several reads of the same table.

#include "core/vouchers/voucher_bucket.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qm {

// The classification of a list of rows: "total" (the rows that are vouchers:
// all but the basic set-up's own hotspot login), "totals" (bucket index to
// count), "byBucketPlan" (bucket index to plan label to count) and
// "planProfiles" (plan label to its distinct full profile names, in order of
// first appearance). A bucket with no row has no entry.
struct VoucherClassification {
    qint64 total = 0;
    QMap<int, qint64> totals;
    QMap<int, QMap<QString, qint64>> byBucketPlan;
    QMap<QString, QStringList> planProfiles;
};

VoucherClassification classifyVouchers(const QList<BucketVoucher>& rows);

// One order holding every name of both lists once: the kept order stays, and
// a name only the pass saw lands right after the names before it in the pass.
QStringList mergeReadOrder(const QStringList& kept, const QStringList& pass);

// The English bucket label of debug lines and progress: "Activated",
// "Unprinted", "Printed", "Virtual", "Expired", "Others".
QString bucketLogLabel(VoucherBucket bucket);

// The six buckets in order.
const QList<VoucherBucket>& allVoucherBuckets();

} // namespace qm
