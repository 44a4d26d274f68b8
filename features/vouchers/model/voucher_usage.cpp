/*
 * Turns router rows into usage figures per name, writes one as text, and builds query words that
 * match several names. voucherUsageFrom() reads the counters through counterOf(), which decides
 * whether a row survives, then adds the live bytes kept under the same name.
 */
#include "features/vouchers/model/voucher_usage.h"

#include "features/vouchers/model/voucher_detail.h"

namespace qm {

namespace voucher_usage_detail {
namespace {

// A counter that is present: its whole value of 0 or more, else none (the row is skipped).
bool counterOf(const RouterRow& row, const QString& key, qint64* value, bool* present) {
    *present = row.contains(key) && !rowText(row, key).trimmed().isEmpty();
    *value = 0;
    // A missing key or blank text is accepted as 0 with `present` false, while text such as "12k"
    // or "-1" returns false.
    if (!row.contains(key)) return true;
    const QString text = rowText(row, key).trimmed();
    if (text.isEmpty()) return true;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < 0) return false;
    *value = v;
    return true;
}

} // namespace
} // namespace voucher_usage_detail

QHash<QString, VoucherUsage> voucherUsageFrom(const QHash<QString, qint64>& liveBytes, const RouterRows& rows) {
    QHash<QString, VoucherUsage> out;
    for (const RouterRow& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (name.isEmpty()) continue;
        qint64 in = 0, outBytes = 0, limit = 0;
        bool hasIn = false, hasOut = false, hasLimit = false;
        if (!voucher_usage_detail::counterOf(row, QStringLiteral("bytes-in"), &in, &hasIn)) continue;
        if (!voucher_usage_detail::counterOf(row, QStringLiteral("bytes-out"), &outBytes, &hasOut)) continue;
        if (!voucher_usage_detail::counterOf(row, QStringLiteral("limit-bytes-total"), &limit, &hasLimit)) continue;
        // One counter is enough: bytes-in of 500 without bytes-out stores 500.
        if (!hasIn && !hasOut) continue;
        VoucherUsage u;
        u.storedBytes = in + outBytes;
        // A limit of 0 stays unset, so nearLimit() is false and the text shows `noLimitText`.
        if (hasLimit && limit > 0) u.limitTotal = limit;
        u.liveBytes = liveBytes.value(name, 0);
        out.insert(name, u);
    }
    return out;
}

QString voucherUsageText(const std::optional<VoucherUsage>& usage, const QString& noLimitText) {
    if (!usage) return QStringLiteral("—");
    return VoucherDetail::formatBytes(usage->used()) + QStringLiteral(" / ") +
           (usage->limitTotal ? VoucherDetail::formatBytes(usage->limitTotal) : noLimitText);
}

QStringList voucherNameQuery(const QStringList& codes) {
    QStringList words;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        words << QStringLiteral("?name=") + codes.at(i);
        // The operator follows its operands, joining the two results before it: a, b, c become
        // ?name=a ?name=b ?#| ?name=c ?#|. No codes give no words, hence no condition.
        if (i > 0) words << QStringLiteral("?#|");
    }
    return words;
}

} // namespace qm
