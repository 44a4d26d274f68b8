#include "features/vouchers/model/voucher_sort.h"

#include "core/scripts/plans/plan_name.h"

#include <algorithm>
#include <vector>

namespace qm {

namespace voucher_sort_detail {
namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int sign(qint64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int comparePrices(const std::optional<qint64>& a, const std::optional<qint64>& b, bool highFirst) {
    if (a && b) return highFirst ? sign(*b - *a) : sign(*a - *b);
    if (a) return -1;
    if (b) return 1;
    return 0;
}

} // namespace
} // namespace voucher_sort_detail

int naturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    const qsizetype na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        const QChar ca = a.at(i), cb = b.at(j);
        if (!(voucher_sort_detail::isDigit(ca) && voucher_sort_detail::isDigit(cb))) {
            if (ca != cb) return ca.unicode() < cb.unicode() ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        qsizetype ea = i, eb = j;
        while (ea < na && voucher_sort_detail::isDigit(a.at(ea))) ++ea;
        while (eb < nb && voucher_sort_detail::isDigit(b.at(eb))) ++eb;
        qsizetype sa = i, sb = j;
        while (sa < ea - 1 && a.at(sa) == QLatin1Char('0')) ++sa;
        while (sb < eb - 1 && b.at(sb) == QLatin1Char('0')) ++sb;
        const qsizetype la = ea - sa, lb = eb - sb;
        if (la != lb) return la < lb ? -1 : 1;
        for (qsizetype k = 0; k < la; ++k) {
            const QChar da = a.at(sa + k), db = b.at(sb + k);
            if (da != db) return da.unicode() < db.unicode() ? -1 : 1;
        }
        i = ea;
        j = eb;
    }
    const qsizetype leftA = na - i, leftB = nb - j;
    if (leftA != leftB) return leftA < leftB ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compareVoucherKeys(VoucherSort sort, const VoucherSortKey& a, const VoucherSortKey& b) {
    int primary = 0;
    switch (sort) {
    case VoucherSort::newest: primary = voucher_sort_detail::sign(b.rank - a.rank); break;
    case VoucherSort::oldest: primary = voucher_sort_detail::sign(a.rank - b.rank); break;
    case VoucherSort::priceLow: primary = voucher_sort_detail::comparePrices(a.price, b.price, false); break;
    case VoucherSort::priceHigh: primary = voucher_sort_detail::comparePrices(a.price, b.price, true); break;
    case VoucherSort::code:
        primary = naturalCompare(a.code, b.code);
        if (primary == 0 && a.voucher && b.voucher) {
            const int plain = a.voucher->name.compare(b.voucher->name);
            primary = plain < 0 ? -1 : (plain > 0 ? 1 : 0);
        }
        break;
    case VoucherSort::plan: primary = naturalCompare(a.plan, b.plan); break;
    }
    if (primary != 0) return primary;
    return voucher_sort_detail::sign(b.rank - a.rank);
}

QList<BucketVoucher> sortVouchers(const QList<BucketVoucher>& rows, VoucherSort sort,
                                  const QHash<QString, qint64>& readOrder) {
    std::vector<VoucherSortKey> keys;
    keys.reserve(static_cast<size_t>(rows.size()));
    for (const BucketVoucher& row : rows) {
        VoucherSortKey k;
        k.voucher = &row;
        k.rank = readOrder.value(row.name, -1);
        if (sort == VoucherSort::priceLow || sort == VoucherSort::priceHigh) k.price = planPriceOf(row.profile);
        if (sort == VoucherSort::code) k.code = row.name.toLower();
        if (sort == VoucherSort::plan) k.plan = row.plan().toLower();
        keys.push_back(std::move(k));
    }
    std::sort(keys.begin(), keys.end(),
              [sort](const VoucherSortKey& a, const VoucherSortKey& b) { return compareVoucherKeys(sort, a, b) < 0; });
    QList<BucketVoucher> out;
    out.reserve(rows.size());
    for (const VoucherSortKey& k : keys) out.append(*k.voucher);
    return out;
}

QList<BucketVoucher> filterVouchers(const QList<BucketVoucher>& rows, const QString& search,
                                    const VoucherFilter& filter) {
    const QString needle = search.trimmed().toLower();
    QList<BucketVoucher> out;
    for (const BucketVoucher& row : rows) {
        const QString plan = row.plan();
        if (!needle.isEmpty() && !row.name.toLower().contains(needle) && !plan.toLower().contains(needle)) continue;
        if (filter.plan && *filter.plan != plan) continue;
        out.append(row);
    }
    return out;
}

} // namespace qm
