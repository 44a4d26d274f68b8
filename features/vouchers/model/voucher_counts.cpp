/*
 * Counts rows by bucket and plan, merges name orders and lists the buckets. Counting goes by full
 * profile name first and is folded into plan labels at the end, so a label is made once per
 * profile and not once per row. The merge is independent of the counting and works on names alone.
 */
#include "features/vouchers/model/voucher_counts.h"

#include "core/scripts/vlan_basic_setup_script.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace qm {

VoucherClassification classifyVouchers(const QList<BucketVoucher>& rows) {
    VoucherClassification out;
    // The basic set-up's own hotspot login is listed with the others but is no voucher on the router.
    out.total = rows.size() - std::count_if(rows.cbegin(), rows.cend(), [](const BucketVoucher& row) {
                    return isSetupHotspotUser(row.name, row.profile);
                });
    // Counted by bucket and profile first (profiles repeat, often as one
    // shared text); each profile's plan label is made once, at the end.
    constexpr int kBuckets = 6; // the values of VoucherBucket
    // One table per bucket, indexed by the enum's number, so kBuckets must grow with
    // VoucherBucket.
    QHash<QString, qint64> byProfile[kBuckets];
    const QString* last = nullptr;
    qint64* lastCount = nullptr;
    int lastBucket = -1;
    QStringList profiles; // in order of first appearance
    QSet<QString> seen;
    for (const BucketVoucher& row : rows) {
        const int bucket = static_cast<int>(bucketOfRow(row.comment, row.disabled));
        out.totals[bucket] += 1;
        // Equal data pointer and size mean the same shared text, so a run of such rows skips the
        // hashing. Equal texts in separate buffers just take the longer way to the same count.
        if (last && bucket == lastBucket && last->constData() == row.profile.constData() &&
            last->size() == row.profile.size()) {
            ++*lastCount;
            continue;
        }
        // An insertion can move a QHash's entries, so the pointer is taken afresh at each look-up;
        // no insertion happens while the old one is in use.
        lastCount = &byProfile[bucket][row.profile];
        ++*lastCount;
        last = &row.profile;
        lastBucket = bucket;
        if (!seen.contains(row.profile)) {
            seen.insert(row.profile);
            profiles << row.profile;
        }
    }
    QHash<QString, QString> planOf;
    for (const QString& profile : profiles) {
        // A row with nothing but the profile set is enough to ask for the label.
        BucketVoucher v;
        v.profile = profile;
        const QString plan = v.plan();
        planOf.insert(profile, plan);
        out.planProfiles[plan].append(profile);
    }
    for (int bucket = 0; bucket < kBuckets; ++bucket)
        for (auto it = byProfile[bucket].cbegin(); it != byProfile[bucket].cend(); ++it)
            out.byBucketPlan[bucket][planOf.value(it.key())] += it.value();
    return out;
}

QStringList mergeReadOrder(const QStringList& kept, const QStringList& pass) {
    // Where each kept name stands; for a name kept twice the later place wins.
    QHash<QString, qsizetype> position;
    position.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) position.insert(kept.at(i), i);
    QStringList out;
    out.reserve(kept.size() + pass.size());
    QSet<QString> appended;
    appended.reserve(kept.size() + pass.size());
    // Each name goes out once, at its first chance. The merge relies on this, since the cursor
    // below can step back over names already written.
    const auto append = [&](const QString& name) {
        if (!appended.contains(name)) {
            appended.insert(name);
            out.append(name);
        }
    };
    qsizetype cursor = 0;
    for (const QString& name : pass) {
        const auto it = position.constFind(name);
        if (it == position.constEnd()) {
            append(name);
            continue;
        }
        // A known name first brings along the kept names before it. With A B C D kept and B X D as
        // the pass: B writes A B, X follows, and D writes C D, giving A B X C D.
        for (qsizetype i = cursor; i <= it.value(); ++i) append(kept.at(i));
        // If the pass names C before A, the cursor moves back here; the names met again are
        // skipped by append.
        cursor = it.value() + 1;
    }
    // Kept names that the pass did not reach follow at the end, so none is lost.
    for (qsizetype i = cursor; i < kept.size(); ++i) append(kept.at(i));
    return out;
}

QString bucketLogLabel(VoucherBucket bucket) {
    switch (bucket) {
    case VoucherBucket::activated: return QStringLiteral("Activated");
    case VoucherBucket::newly: return QStringLiteral("Unprinted");
    case VoucherBucket::printed: return QStringLiteral("Printed");
    case VoucherBucket::virtual_: return QStringLiteral("Virtual");
    case VoucherBucket::expired: return QStringLiteral("Expired");
    case VoucherBucket::other: break;
    }
    return QStringLiteral("Others");
}

const QList<VoucherBucket>& allVoucherBuckets() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const QList<VoucherBucket> all{VoucherBucket::activated, VoucherBucket::newly,   VoucherBucket::printed,
                                          VoucherBucket::virtual_,  VoucherBucket::expired, VoucherBucket::other};
    return all;
}

} // namespace qm
