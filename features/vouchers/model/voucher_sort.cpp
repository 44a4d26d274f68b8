#include "features/vouchers/model/voucher_sort.h"

#include "core/scripts/plans/plan_name.h"

#include <algorithm>
#include <map>
#include <utility>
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

VoucherSortKey VoucherKeyMaker::keyOf(const BucketVoucher& row, qint64 rank) {
    auto it = plans_.constFind(row.profile);
    if (it == plans_.constEnd()) {
        PlanKeys k;
        k.label = row.plan();
        k.lower = k.label.toLower();
        k.price = planPriceOf(row.profile);
        auto number = labelNumbers_.constFind(k.label);
        if (number == labelNumbers_.constEnd()) {
            number = labelNumbers_.insert(k.label, int(labels_.size()));
            labels_ << k.label;
        }
        k.label = labels_.at(number.value()); // one text for every profile of the label
        k.number = number.value();
        it = plans_.insert(row.profile, std::move(k));
    }
    VoucherSortKey key;
    key.voucher = &row;
    key.rank = rank;
    key.price = it->price;
    key.code = row.name.toLower();
    key.plan = it->lower;
    key.planLabel = it->label;
    key.label = it->number;
    return key;
}

namespace voucher_sort_detail {
namespace {

// The places of `keys` in the order `less` gives, into `out`; equal keys
// share a place. The number of distinct places.
template <typename Less>
quint32 placeBy(const std::vector<VoucherSortKey>& keys, Less less, std::vector<quint32>& out) {
    std::vector<qsizetype> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = qsizetype(i);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return less(keys[std::size_t(a)], keys[std::size_t(b)]); });
    out.assign(keys.size(), 0);
    quint32 at = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && less(keys[std::size_t(order[i - 1])], keys[std::size_t(order[i])])) ++at;
        out[std::size_t(order[i])] = at;
    }
    return keys.empty() ? 0 : at + 1;
}

// A text's natural order as one run of numbers compared element by element,
// as naturalCompare compares: a code unit as itself + 1; a digit run as '0' + 1
// (beside another unit it compares as any digit would), its length without
// leading zeros, then its digits + 1; 0 at the end (before everything).
void appendNaturalKey(const QString& text, std::vector<char32_t>& out) {
    const QChar* u = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (!isDigit(u[i])) {
            out.push_back(char32_t(u[i].unicode()) + 1);
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && isDigit(u[end])) ++end;
        qsizetype from = i;
        while (from < end - 1 && u[from] == QLatin1Char('0')) ++from;
        out.push_back(char32_t(u'0') + 1);
        out.push_back(char32_t(end - from));
        for (qsizetype k = from; k < end; ++k) out.push_back(char32_t(u[k].unicode()) + 1);
        i = end;
    }
    out.push_back(0);
}

// The code order's places (see placeBy): each code's natural key made once,
// the keys compared as numbers; codes whose keys are equal (they differ at
// most in leading zeros, or in case) by naturalCompare and then their names.
quint32 placeByCodes(const std::vector<VoucherSortKey>& keys, std::vector<quint32>& out) {
    std::vector<char32_t> units;
    std::vector<std::size_t> start(keys.size() + 1, 0);
    units.reserve(keys.size() * 12);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        start[i] = units.size();
        appendNaturalKey(keys[i].code, units);
    }
    start[keys.size()] = units.size();
    const char32_t* const base = units.data();
    // Negative, zero or positive as naturalCompare then the names give.
    const auto compare = [&](quint32 a, quint32 b) {
        const char32_t* x = base + start[a];
        const char32_t* y = base + start[b];
        while (*x == *y && *x != 0) {
            ++x;
            ++y;
        }
        if (*x != *y) return *x < *y ? -1 : 1;
        const VoucherSortKey& ka = keys[a];
        const VoucherSortKey& kb = keys[b];
        const int c = naturalCompare(ka.code, kb.code);
        if (c != 0) return c;
        if (!ka.voucher || !kb.voucher) return 0;
        const int named = ka.voucher->name.compare(kb.voucher->name);
        return named < 0 ? -1 : (named > 0 ? 1 : 0);
    };
    std::vector<quint32> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = quint32(i);
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) { return compare(a, b) < 0; });
    out.assign(keys.size(), 0);
    quint32 at = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare(order[i - 1], order[i]) < 0) ++at;
        out[order[i]] = at;
    }
    return keys.empty() ? 0 : at + 1;
}

// `in` stably ordered by `key` (of each place), which lies below `buckets`.
template <typename Key>
VoucherPlaces countingSort(const VoucherPlaces& in, Key key, quint32 buckets) {
    std::vector<quint32> starts(std::size_t(buckets) + 1, 0);
    for (const quint32 at : in) ++starts[std::size_t(key(at)) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    VoucherPlaces out(in.size());
    for (const quint32 at : in) out[starts[std::size_t(key(at))]++] = at;
    return out;
}

// Where the rows of each place start when the places go in `order`.
std::vector<quint32> startsOf(const std::vector<quint32>& counts, const std::vector<quint32>& order) {
    std::vector<quint32> starts(counts.size(), 0);
    quint32 sum = 0;
    for (const quint32 p : order) {
        starts[p] = sum;
        sum += counts[p];
    }
    return starts;
}

// The newest order stably ordered by price, from the lowest and from the
// highest, and by plan (each row's place in those orders, by its place in
// the list), whose rows of each place start at the `next` of each: one pass,
// the rows of each place written from its start on. `Reversed`: the newest
// order is the places from the last to the first, and is not read.
template <bool Reversed>
void groupNewest(const quint32* newest, std::size_t n, const quint32* price, const quint32* plan,
                 std::vector<quint32> nextLow, std::vector<quint32> nextHigh, std::vector<quint32> nextPlan,
                 quint32* low, quint32* high, quint32* byPlan) {
    quint32* const lowAt = nextLow.data();
    quint32* const highAt = nextHigh.data();
    quint32* const planAt = nextPlan.data();
    const quint32 last = quint32(n) - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const quint32 at = Reversed ? last - quint32(i) : newest[i];
        const quint32 p = price[at];
        low[lowAt[p]++] = at;
        high[highAt[p]++] = at;
        byPlan[planAt[plan[at]]++] = at;
    }
}

std::vector<quint32> countsOf(const std::vector<quint32>& places, quint32 distinct) {
    std::vector<quint32> counts(distinct, 0);
    for (const quint32 p : places) ++counts[p];
    return counts;
}

// Of `from`, in order, the places whose label is `wanted`: each row's label
// read once and its place kept without a branch.
template <typename Label>
SharedPlaces withLabel(const VoucherPlaces& from, const Label* label, quint32 wanted) {
    auto out = std::make_shared<VoucherPlaces>(from.size());
    quint32* const into = out->data();
    std::size_t kept = 0;
    for (const quint32 at : from) {
        into[kept] = at;
        kept += label[at] == wanted ? 1 : 0;
    }
    out->resize(kept);
    return out;
}

SharedPlaces orEmpty(const SharedPlaces& places) { return places ? places : std::make_shared<const VoucherPlaces>(); }

} // namespace
} // namespace voucher_sort_detail

VoucherSortIndex VoucherSortIndex::of(const std::vector<VoucherSortKey>& keys, QStringList labels) {
    using namespace voucher_sort_detail;
    VoucherSortIndex index;
    const std::size_t n = keys.size();
    index.labels = std::move(labels);
    std::vector<quint32> rank(n);
    index.narrowLabel.resize(n);
    int topLabel = 0;
    quint32 ranks = 1;
    bool unpriced = false;
    // Ranks rising with the places put the newest order back to front.
    bool rising = true;
    for (std::size_t i = 0; i < n; ++i) {
        rank[i] = quint32(keys[i].rank + 1);
        if (i > 0 && rank[i] <= rank[i - 1]) rising = false;
        ranks = std::max(ranks, rank[i] + 1);
        const int label = std::max(0, keys[i].label);
        topLabel = std::max(topLabel, label);
        index.narrowLabel[i] = quint8(label);
        if (!keys[i].price) unpriced = true;
    }
    if (topLabel > 255) {
        // Some label number needs more than one byte: four for each.
        index.narrowLabel = {};
        index.label.resize(n);
        for (std::size_t i = 0; i < n; ++i) index.label[i] = quint32(std::max(0, keys[i].label));
    }
    std::vector<quint32> code, plan, price;
    const quint32 codes = placeByCodes(keys, code);
    const auto planLess = [](const VoucherSortKey& a, const VoucherSortKey& b) {
        return naturalCompare(a.plan, b.plan) < 0;
    };
    const bool labelled = std::all_of(keys.begin(), keys.end(), [&index](const VoucherSortKey& k) {
        return k.label >= 0 && k.label < index.labels.size();
    });
    quint32 plans = 0;
    if (labelled) {
        // Few labels: each placed once, then looked up per row.
        std::vector<VoucherSortKey> distinct(std::size_t(index.labels.size()));
        for (std::size_t j = 0; j < distinct.size(); ++j) distinct[j].plan = index.labels.at(qsizetype(j)).toLower();
        std::vector<quint32> placeOfLabel;
        plans = placeBy(distinct, planLess, placeOfLabel);
        plan.resize(n);
        for (std::size_t i = 0; i < n; ++i) plan[i] = placeOfLabel[std::size_t(keys[i].label)];
    } else {
        plans = placeBy(keys, planLess, plan);
    }
    // Few prices too: the lowest first, the rows without one after all others.
    std::map<qint64, quint32> priceAt;
    for (const VoucherSortKey& k : keys)
        if (k.price) priceAt.emplace(*k.price, 0);
    quint32 priced = 0;
    for (auto& [value, at] : priceAt) at = priced++;
    const quint32 prices = priced + (unpriced ? 1 : 0);
    price.resize(n);
    for (std::size_t i = 0; i < n; ++i) price[i] = keys[i].price ? priceAt.at(*keys[i].price) : priced;
    VoucherPlaces places(n);
    for (std::size_t i = 0; i < n; ++i) places[i] = quint32(i);
    const quint32 top = ranks - 1;
    auto newest = std::make_shared<const VoucherPlaces>(countingSort(
        places, [&](quint32 at) { return top - rank[std::size_t(at)]; }, ranks));
    index.oldest = std::make_shared<const VoucherPlaces>(countingSort(
        places, [&](quint32 at) { return rank[std::size_t(at)]; }, ranks));
    index.byCode = std::make_shared<const VoucherPlaces>(countingSort(
        *newest, [&](quint32 at) { return code[std::size_t(at)]; }, codes));
    // Every order but oldest puts the higher rank first among equal
    // primaries: by price and by plan, a stable pass over the newest order.
    std::vector<quint32> lowOrder, highOrder, planOrder;
    for (quint32 p = 0; p < prices; ++p) lowOrder.push_back(p);
    // The highest price first; the rows without one (the last place) stay last.
    for (quint32 p = priced; p > 0; --p) highOrder.push_back(p - 1);
    if (unpriced) highOrder.push_back(priced);
    for (quint32 p = 0; p < plans; ++p) planOrder.push_back(p);
    const std::vector<quint32> priceCounts = countsOf(price, prices);
    const std::vector<quint32> planCounts = countsOf(plan, plans);
    auto low = std::make_shared<VoucherPlaces>(n);
    auto high = std::make_shared<VoucherPlaces>(n);
    auto byPlan = std::make_shared<VoucherPlaces>(n);
    (rising ? groupNewest<true> : groupNewest<false>)(newest->data(), n, price.data(), plan.data(),
                                                      startsOf(priceCounts, lowOrder), startsOf(priceCounts, highOrder),
                                                      startsOf(planCounts, planOrder), low->data(), high->data(),
                                                      byPlan->data());
    index.priceLow = std::move(low);
    index.priceHigh = std::move(high);
    index.byPlan = std::move(byPlan);
    index.newest = std::move(newest);
    return index;
}

SharedPlaces sortedPlaces(const VoucherSortIndex& index, VoucherSort sort) {
    using namespace voucher_sort_detail;
    switch (sort) {
    case VoucherSort::newest: return orEmpty(index.newest);
    case VoucherSort::oldest: return orEmpty(index.oldest);
    case VoucherSort::code: return orEmpty(index.byCode);
    case VoucherSort::priceLow: return orEmpty(index.priceLow);
    case VoucherSort::priceHigh: return orEmpty(index.priceHigh);
    case VoucherSort::plan: return orEmpty(index.byPlan);
    }
    return orEmpty(index.newest);
}

SharedPlaces filteredPlaces(const std::vector<VoucherSortKey>& keys, const VoucherSortIndex& index,
                            const SharedPlaces& places, const QString& search, const VoucherFilter& filter) {
    const SharedPlaces from = voucher_sort_detail::orEmpty(places);
    const QString needle = search.trimmed().toLower();
    if (needle.isEmpty() && !filter.plan) return from;
    std::optional<quint32> wanted;
    if (filter.plan) {
        const qsizetype number = index.labels.indexOf(*filter.plan);
        if (number < 0) return voucher_sort_detail::orEmpty(nullptr);
        wanted = quint32(number);
    }
    if (needle.isEmpty())
        return index.narrowLabel.empty() ? voucher_sort_detail::withLabel(*from, index.label.data(), *wanted)
                                         : voucher_sort_detail::withLabel(*from, index.narrowLabel.data(), *wanted);
    auto out = std::make_shared<VoucherPlaces>();
    out->reserve(from->size());
    for (const quint32 at : *from) {
        if (wanted && index.labelOf(at) != *wanted) continue;
        const VoucherSortKey& k = keys[std::size_t(at)];
        if (!k.code.contains(needle) && !k.plan.contains(needle)) continue;
        out->push_back(at);
    }
    return out;
}

QList<BucketVoucher> VoucherRows::toList() const {
    QList<BucketVoucher> out;
    out.reserve(size());
    for (const BucketVoucher& row : *this) out.append(row);
    return out;
}

QList<BucketVoucher> sortVouchers(const QList<BucketVoucher>& rows, VoucherSort sort,
                                  const QHash<QString, qint64>& readOrder) {
    VoucherKeyMaker maker;
    std::vector<VoucherSortKey> keys;
    keys.reserve(std::size_t(rows.size()));
    for (const BucketVoucher& row : rows) keys.push_back(maker.keyOf(row, readOrder.value(row.name, -1)));
    return VoucherRows(rows, *sortedPlaces(VoucherSortIndex::of(keys, maker.labels()), sort)).toList();
}

QList<BucketVoucher> filterVouchers(const QList<BucketVoucher>& rows, const QString& search,
                                    const VoucherFilter& filter) {
    VoucherKeyMaker maker;
    std::vector<VoucherSortKey> keys;
    keys.reserve(std::size_t(rows.size()));
    auto places = std::make_shared<VoucherPlaces>();
    places->reserve(std::size_t(rows.size()));
    for (const BucketVoucher& row : rows) {
        places->push_back(quint32(keys.size()));
        keys.push_back(maker.keyOf(row, -1));
    }
    const VoucherSortIndex index = VoucherSortIndex::of(keys, maker.labels());
    return VoucherRows(rows, *filteredPlaces(keys, index, places, search, filter)).toList();
}

} // namespace qm
