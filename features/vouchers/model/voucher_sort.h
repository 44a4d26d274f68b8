#pragma once

// The search, plan filter and sort orders of a bucket list.

#include "core/vouchers/voucher_bucket.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// In this order.
enum class VoucherSort { newest, oldest, priceLow, priceHigh, code, plan };
inline constexpr std::size_t kVoucherSortCount = std::size_t(VoucherSort::plan) + 1;

struct VoucherFilter {
    std::optional<QString> plan;
    bool operator==(const VoucherFilter&) const = default;
};

// Made once per row when a list takes it: what every sort order and the
// search and plan filter compare.
struct VoucherSortKey {
    const BucketVoucher* voucher = nullptr;
    qint64 rank = -1;
    std::optional<qint64> price;
    QString code;      // lower case
    QString plan;      // lower case
    QString planLabel; // as BucketVoucher::plan() gives it
    int label = -1;    // the plan label's number among the labels of one VoucherKeyMaker
};

// Sort keys of many rows: the plan's texts and price are made once per
// profile, and the rows of one profile share them.
class VoucherKeyMaker {
public:
    VoucherSortKey keyOf(const BucketVoucher& row, qint64 rank);
    // The distinct plan labels, by their number.
    const QStringList& labels() const { return labels_; }

private:
    struct PlanKeys {
        QString label;
        QString lower;
        std::optional<qint64> price;
        int number = -1;
    };
    QHash<QString, PlanKeys> plans_;
    QHash<QString, int> labelNumbers_;
    QStringList labels_;
};

// Leaves the places a list is made with unset: each is written before it is
// read, and a large list is not written twice.
template <typename T>
struct UnsetPlaces : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetPlaces<U>;
    };
    UnsetPlaces() = default;
    template <typename U>
    UnsetPlaces(const UnsetPlaces<U>&) noexcept {}
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(at)) U;
        else
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// Places of rows in a list, in some order.
using VoucherPlaces = std::vector<quint32, UnsetPlaces<quint32>>;
// An order held once and shared by the views that show it; never changed.
using SharedPlaces = std::shared_ptr<const VoucherPlaces>;

// Every order of a list's rows, made once per list from one small number per
// row and field: the orders by rank and by code sorted, those by price and by
// plan in one pass over the newest order.
struct VoucherSortIndex {
    SharedPlaces newest;    // places, the higher rank first, then by place
    SharedPlaces oldest;    // the lower rank first, then by place
    SharedPlaces byCode;    // code order (equal codes by the newest order)
    SharedPlaces priceLow;  // the lowest price first, unpriced last (equal prices by the newest order)
    SharedPlaces priceHigh; // the highest price first, unpriced last (likewise)
    SharedPlaces byPlan;    // plan order (equal plans by the newest order)
    // The key's label number by place: one byte each when the labels are
    // 256 or fewer, else four.
    std::vector<quint8> narrowLabel;
    std::vector<quint32> label;
    QStringList labels;

    // Of the keys of one maker, with its labels.
    static VoucherSortIndex of(const std::vector<VoucherSortKey>& keys, QStringList labels);
    std::size_t size() const { return narrowLabel.empty() ? label.size() : narrowLabel.size(); }
    quint32 labelOf(std::size_t at) const { return narrowLabel.empty() ? label[at] : narrowLabel[at]; }
};

// Places of the index's rows in `sort` order, as compareVoucherKeys orders
// them; rows equal in it keep their places' order. Never null; made with
// the index, so this only hands it over.
SharedPlaces sortedPlaces(const VoucherSortIndex& index, VoucherSort sort);

// Of `places` (into `keys`), in order, those whose code or plan label holds
// the trimmed search text (both lower case) and whose plan label is the
// filter's plan when it has one; `places` itself when nothing narrows.
SharedPlaces filteredPlaces(const std::vector<VoucherSortKey>& keys, const VoucherSortIndex& index,
                            const SharedPlaces& places, const QString& search, const VoucherFilter& filter);

// Rows of a list in an order given by their places: a view that holds no
// row, valid while the list and the order it was made from stay unchanged.
class VoucherRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = BucketVoucher;
        using difference_type = std::ptrdiff_t;
        using pointer = const BucketVoucher*;
        using reference = const BucketVoucher&;

        const_iterator() = default;
        const_iterator(const QList<BucketVoucher>* rows, const quint32* at) : rows_(rows), at_(at) {}
        reference operator*() const { return rows_->at(*at_); }
        pointer operator->() const { return &rows_->at(*at_); }
        reference operator[](difference_type n) const { return rows_->at(at_[n]); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --at_;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        const QList<BucketVoucher>* rows_ = nullptr;
        const quint32* at_ = nullptr;
    };
    using value_type = BucketVoucher;
    using iterator = const_iterator;

    VoucherRows(const QList<BucketVoucher>& rows, const VoucherPlaces& places) : rows_(&rows), places_(&places) {}

    qsizetype size() const { return qsizetype(places_->size()); }
    bool isEmpty() const { return places_->empty(); }
    const BucketVoucher& at(qsizetype i) const { return rows_->at((*places_)[std::size_t(i)]); }
    const BucketVoucher& operator[](qsizetype i) const { return at(i); }
    const BucketVoucher& first() const { return at(0); }
    const_iterator begin() const { return {rows_, places_->data()}; }
    const_iterator end() const { return {rows_, places_->data() + places_->size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // The rows copied out, in order.
    QList<BucketVoucher> toList() const;

private:
    const QList<BucketVoucher>* rows_;
    const VoucherPlaces* places_;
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
