/*
 * Holds the voucher list of one bucket and keeps it consistent while router reads, router switches
 * and bucket changes overlap. Rows come from loadFromRouter() or are handed over through
 * showSeeded(), and both paths end in replaceRows(), which rebuilds the sort keys and drops state
 * of codes no longer listed. order_ is then the sorted list and shown_ its filtered part, so
 * sorting has to precede filtering. A direct load notes listGeneration_ at its start and gives up
 * after a wait if the number has moved on. Details of single codes are fetched separately and kept
 * per code.
 */
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"

#include "core/services/sales/sales_port.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/vouchers/model/voucher_counts.h"
#include "features/vouchers/service/voucher_list_router.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace qm {

namespace voucher_bucket_view_model_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherLists).noquote() << QStringLiteral("[VoucherBucket] ") + text; }

} // namespace
} // namespace voucher_bucket_view_model_detail

VoucherBucketViewModel::VoucherBucketViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                                               QObject* parent)
    : VoucherBucketViewModel(
          [&router, &scopes, sales] {
              VoucherListDeps d = routerScreenDeps<VoucherListDeps>(router, scopes, sales);
              // The callback keeps the address of scopes, so scopes must outlive this object.
              d.isHidden = [s = &scopes](ShopScreen screen) { return s->shop.isHidden(screen); };
              return d;
          }(),
          parent) {}

VoucherBucketViewModel::VoucherBucketViewModel(VoucherListDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()),
      searchTimer_(clock_.createTimer()) {
    onRouterSwitched(deps_.selection, this, [this] { resetForSwitch(); });
    // A list read on no open router, or on one left behind, is read again once the selected one is open.
    onRouterOpened(deps_.selection, this, [this] {
        // Generation 0 means no list was asked for yet, so opening a router does not start a read
        // by itself. Handed-over lists and running loads are left alone too.
        if (listGeneration_ == 0 || seeded_ || isLoading_ || !supportsDirectRead(bucket_)) return;
        // A list already read from the router now open needs no second read.
        if (listRouter_ && listRouter_->isCurrent()) return;
        detach(loadFromRouter(bucket_), QStringLiteral("VoucherBucket"));
    });
}

// Empties everything tied to the router left behind, then reads the same bucket from the new one
// if the list was read directly.
void VoucherBucketViewModel::resetForSwitch() {
    // Raised first, so that a loadFromRouter() or readUsage() still waiting on the old router
    // returns without writing its answer here.
    ++listGeneration_;
    ++usageGeneration_;
    clearUsage();
    details_.clear();
    detailsLoading_.clear();
    detailErrors_.clear();
    selected_.clear();
    error_.reset();
    stopNotice_.reset();
    ownCount_.reset();
    mineOnly_ = false;
    // Cleared by hand because the overtaken load returns before finishLoad(), and loadFromRouter()
    // below refuses to start while this is set.
    isLoading_ = false;
    usageReading_ = false;
    progressText_.clear();
    replaceRows({});
    // A handed-over list is handed over again by the counts of the new router.
    if (!seeded_ && supportsDirectRead(bucket_)) detach(loadFromRouter(bucket_), QStringLiteral("VoucherBucket"));
}

// The search timer's callback checks this flag, so it is cleared before the timer is cancelled and
// a late call does nothing.
VoucherBucketViewModel::~VoucherBucketViewModel() {
    *alive_ = false;
    if (searchTimer_) searchTimer_->cancel();
}

// Prefers the router the list was read from, so details and usage are asked where the codes came
// from, and falls back to the selected router.
std::optional<BoundRouter> VoucherBucketViewModel::listHandle() const {
    if (listRouter_) return listRouter_;
    return deps_.router ? deps_.router() : std::nullopt;
}

// A bucket without a query can be filled only through showSeeded(); loadFromRouter() returns at
// once for it.
bool VoucherBucketViewModel::supportsDirectRead(VoucherBucket bucket) {
    return VoucherListRouter::hasBucketQuery(bucket);
}

// A fresh owner session makes later batch look-ups start anew, while a keepOwn() still running
// holds the old one. The stale mark lets autoReadUsage() run again even if the list has not
// changed.
void VoucherBucketViewModel::startScreen() {
    ownerSession_ = std::make_shared<BatchOwnerSession>();
    clearUsage();
    autoUsageCodes_.reset();
    usageStale_ = true;
}

void VoucherBucketViewModel::showSeeded(VoucherBucket bucket, QList<BucketVoucher> rows, Reseed reseed,
                                        std::optional<BoundRouter> from) {
    // Handed-over virtual vouchers are not narrowed to the user's own, so for anyone but an admin
    // the rows are dropped and loadFromRouter() does the narrowing.
    if (bucket == VoucherBucket::virtual_ && !deps_.ownership.isAdmin()) {
        detach(loadFromRouter(VoucherBucket::virtual_), QStringLiteral("VoucherBucket"));
        return;
    }
    // A hand-over without a reseed keeps the earlier one, but only for the same seeded bucket.
    // This has to be settled before bucket_ and seeded_ change below.
    Reseed kept = (bucket == bucket_ && seeded_) ? reseed_ : Reseed{};
    if (bucket != bucket_) leaveBucket();
    // Overtakes a direct load still waiting, which would otherwise replace these rows. That load
    // no longer reaches finishLoad(), so the busy state is cleared here.
    ++listGeneration_;
    bucket_ = bucket;
    seeded_ = true;
    reseed_ = reseed ? std::move(reseed) : std::move(kept);
    error_.reset();
    isLoading_ = false;
    progressText_.clear();
    mineOnly_ = false;
    // Without a given router the rows are bound to the selected one, which later details and usage
    // reads then ask.
    listRouter_ = from ? std::move(from) : deps_.router ? deps_.router() : std::nullopt;
    replaceRows(std::move(rows));
}

void VoucherBucketViewModel::finishLoad() {
    isLoading_ = false;
    progressText_.clear();
    notify();
}

// Shows an empty list with an error when ownership cannot be settled, rather than vouchers that
// may be someone else's.
void VoucherBucketViewModel::closeForOwnership() {
    error_ = kOwnershipFailed;
    mineOnly_ = false;
    ownCount_.reset();
    replaceRows({});
}

// Reads a bucket straight from the router: settle whose vouchers may be shown, count, read,
// narrow, then replace the rows. It does nothing while another load runs, and it turns a seeded
// list into a direct one.
QCoro::Task<> VoucherBucketViewModel::loadFromRouter(VoucherBucket bucket) {
    if (!supportsDirectRead(bucket) || isLoading_) co_return;
    QPointer<VoucherBucketViewModel> self(this);
    if (bucket != bucket_) leaveBucket();
    const qint64 generation = ++listGeneration_;
    bucket_ = bucket;
    seeded_ = false;
    reseed_ = {};
    isLoading_ = true;
    // A delete's stop on the router left behind stays told over the new router's list.
    error_ = stopNotice_;
    mineOnly_ = false;
    progressText_ = QStringLiteral("Reading router...");
    notify();
    // To be checked after each wait before members are touched: the object may be gone, or a
    // switch or hand-over may own the list by now.
    const auto current = [&] { return self && listGeneration_ == generation; };

    // Set once the list must be limited to the user's own vouchers. From then on any failure
    // empties the list instead of leaving the earlier rows.
    bool narrowing = false;
    std::exception_ptr failure;
    std::optional<QString> readFailure;
    try {
        if (bucket == VoucherBucket::virtual_ && deps_.isHidden(ShopScreen::virtualVouchers)) {
            replaceRows({});
        } else if (listRouter_ = deps_.router ? deps_.router() : std::nullopt; !listRouter_) {
            error_ = QStringLiteral("No router selected.");
            replaceRows({});
        } else {
            const VoucherListRouter lists(*listRouter_);
            VoucherScope scope = VoucherScope::everything;
            QString routerId;
            if (bucket == VoucherBucket::virtual_ && !deps_.ownership.isAdmin()) {
                narrowing = true;
                routerId = listRouter_->id();
                // Stays unknown without a sales port, and unknown blocks the list. Only tracking
                // that is on limits it to the user's own batches, and only tracking that is off
                // shows everything.
                SaleTracking tracking = SaleTracking::unknown;
                if (deps_.sales) tracking = co_await deps_.sales->trackingState(routerId);
                if (!current()) co_return;
                scope = tracking == SaleTracking::on    ? VoucherScope::mine
                        : tracking == SaleTracking::off ? VoucherScope::everything
                                                        : VoucherScope::blocked;
            }
            if (scope == VoucherScope::blocked) {
                closeForOwnership();
            } else {
                // Counting first spares the full read for an empty bucket and gives the progress
                // text its number. A reply without a number does not count as empty: the rows are
                // read all the same.
                const Outcome<std::optional<qint64>> counted = co_await lists.countBucket(bucket);
                if (!current()) co_return;
                const std::optional<qint64> count = counted ? counted.value() : std::nullopt;
                if (!counted) {
                    readFailure = counted.failure().text;
                } else if (count && *count == 0) {
                    if (bucket == VoucherBucket::virtual_) ownCount_ = 0;
                    replaceRows({});
                } else {
                    progressText_ =
                        count ? QStringLiteral("Loading %1 vouchers...").arg(*count) : QStringLiteral("Loading...");
                    notify();
                    const Outcome<RouterRows> read = co_await lists.readBucket(bucket);
                    if (!current()) co_return;
                    if (!read) {
                        readFailure = read.failure().text;
                    } else {
                        const RouterRows& reply = read.value();
                        QList<BucketVoucher> rows;
                        rows.reserve(reply.size());
                        SharedRowTexts texts;
                        // Rows that fromRow() turns down are left out, so the list can be shorter
                        // than the reply.
                        for (const RouterRow& row : reply)
                            if (auto v = BucketVoucher::fromRow(row, &texts)) rows.append(std::move(*v));
                        if (scope == VoucherScope::mine) {
                            rows = co_await keepOwn(routerId, std::move(rows));
                            if (!current()) co_return;
                            mineOnly_ = true;
                        }
                        // Taken after the narrowing, so it is the user's own number under that
                        // scope and the full number otherwise.
                        if (bucket == VoucherBucket::virtual_) ownCount_ = rows.size();
                        replaceRows(std::move(rows));
                    }
                }
            }
        }
    } catch (...) {
        // The load's end: a failed sale tracking or batch owner look-up becomes the list's error below.
        failure = std::current_exception();
    }
    // A failure can arrive after a switch too. The busy state and the error then belong to a newer
    // load, so nothing is written.
    if (!current()) co_return;
    if (failure) readFailure = failureText(failure);
    if (readFailure) {
        const QString text = *readFailure;
        voucher_bucket_view_model_detail::logLine(
            QStringLiteral("load %1 failed: %2").arg(bucketLogLabel(bucket), text));
        if (narrowing) {
            closeForOwnership();
        } else {
            // The rows of the previous reading stay listed under this error.
            error_ = QStringLiteral("Could not read vouchers: ") + text;
            notify();
        }
    }
    finishLoad();
}

// Keeps the rows whose batch belongs to the user, asking for each batch id once. Rows of batches
// A, A, B and one without a batch ask for A and B; if only A is owned, two rows are kept. A row
// without a batch id has no owner to prove and is dropped.
QCoro::Task<QList<BucketVoucher>> VoucherBucketViewModel::keepOwn(QString routerId, QList<BucketVoucher> rows) {
    QStringList ids;
    QSet<QString> seen;
    for (const BucketVoucher& row : rows) {
        if (row.batchId && !seen.contains(*row.batchId)) {
            seen.insert(*row.batchId);
            ids << *row.batchId;
        }
    }
    // The session is held here: a new screen opening may replace the member.
    const std::shared_ptr<BatchOwnerSession> session = ownerSession_;
    const QSet<QString> own = co_await deps_.ownership.ownBatches(routerId, ids, session.get());
    QList<BucketVoucher> kept;
    for (const BucketVoucher& row : rows)
        if (row.batchId && own.contains(*row.batchId)) kept.append(row);
    co_return kept;
}

// Reads the list again the way it came: from the router, or through the reseed of a handed-over
// list. Without a reseed it changes nothing.
QCoro::Task<> VoucherBucketViewModel::refresh() {
    if (!seeded_) {
        co_await loadFromRouter(bucket_);
        co_return;
    }
    if (!reseed_) co_return;
    QPointer<VoucherBucketViewModel> self(this);
    isLoading_ = true;
    progressText_ = QStringLiteral("Reading router...");
    notify();
    // A copy is run, because showSeeded() can replace reseed_ during the wait and would destroy
    // the callable in use.
    const Reseed reseed = reseed_;
    try {
        co_await reseed();
    } catch (...) {
        // The seam's failure becomes the list's error, the log keeping its text.
        const QString text = failureText(std::current_exception());
        voucher_bucket_view_model_detail::logLine(QStringLiteral("reseed failed: ") + text);
        if (self) error_ = QStringLiteral("Could not read vouchers: ") + text;
    }
    if (!self) co_return;
    finishLoad();
}

// Each new set of rows passes through here. The order matters: keys need the read order, the index
// needs all keys, sorting needs the index, and filtering comes last and notifies.
void VoucherBucketViewModel::replaceRows(QList<BucketVoucher> rows) {
    rows_ = std::move(rows);
    const QList<BucketVoucher>& held = std::as_const(rows_);
    readOrder_.clear();
    readOrder_.reserve(held.size());
    keys_.clear();
    keys_.reserve(std::size_t(held.size()));
    VoucherKeyMaker maker;
    for (qsizetype i = 0; i < held.size(); ++i) {
        const BucketVoucher& row = held.at(i);
        auto at = readOrder_.constFind(row.name);
        // A code listed twice keeps its first place: the rows A, B, A get places 0, 1, 0, and
        // readOrder_ holds two codes for three rows.
        if (at == readOrder_.constEnd()) at = readOrder_.insert(row.name, i);
        keys_.push_back(maker.keyOf(row, at.value()));
    }
    index_ = VoucherSortIndex::of(keys_, maker.labels());
    sortAll();
    // readOrder_ holds each code of the rows once.
    for (auto it = selected_.begin(); it != selected_.end();)
        it = readOrder_.contains(*it) ? std::next(it) : selected_.erase(it);
    for (auto it = details_.begin(); it != details_.end();)
        it = readOrder_.contains(it.key()) ? std::next(it) : details_.erase(it);
    for (auto it = detailErrors_.begin(); it != detailErrors_.end();)
        it = readOrder_.contains(it.key()) ? std::next(it) : detailErrors_.erase(it);
    // Under other buckets the figures are left alone, so they can still be there when the
    // activated list is shown again.
    if (bucket_ == VoucherBucket::activated)
        for (auto it = usage_.begin(); it != usage_.end();)
            it = readOrder_.contains(it.key()) ? std::next(it) : usage_.erase(it);
    // Equal sizes with every remembered code still listed means the same set. Going from A, B to
    // A, C keeps the size, but B is missing, so usage is stale; a mere change of order is not.
    usageStale_ = !autoUsageCodes_ || autoUsageCodes_->size() != readOrder_.size() ||
                  std::any_of(autoUsageCodes_->cbegin(), autoUsageCodes_->cend(),
                              [this](const QString& code) { return !readOrder_.contains(code); });
    applyFilters();
}

// Orders all rows, whatever the filter. shown_ still follows the old order until applyFilters()
// runs.
void VoucherBucketViewModel::sortAll() { order_ = sortedPlaces(index_, sort_); }

// Picks from the already sorted order_, so a changed search or filter needs no new sort.
void VoucherBucketViewModel::applyFilters() {
    shown_ = filteredPlaces(keys_, index_, order_, search_, filter_);
    notify();
}

// The text is stored at once but the list follows after the debounce; an applyFilters() in
// between, as from setFilter(), already uses the new text.
void VoucherBucketViewModel::setSearch(const QString& text) {
    search_ = text;
    std::weak_ptr<bool> alive = alive_;
    searchTimer_->start(kSearchDebounce, [this, alive] {
        // The timer's callback holds only a weak reference to the flag, so it can tell that the
        // view model is gone before touching it.
        if (auto a = alive.lock(); a && *a) applyFilters();
    });
}

void VoucherBucketViewModel::setFilter(VoucherFilter filter) {
    filter_ = std::move(filter);
    applyFilters();
}

// Resets the filter only; the search text stays in force.
void VoucherBucketViewModel::clearFilters() {
    filter_ = VoucherFilter{};
    applyFilters();
}

void VoucherBucketViewModel::setSort(VoucherSort sort) {
    // An unchanged sort returns without sorting or notifying.
    if (sort == sort_) return;
    sort_ = sort;
    sortAll();
    applyFilters();
}

QStringList VoucherBucketViewModel::plans() const {
    QStringList out = index_.labels;
    // Sorts a copy, leaving index_ as it is. The comparison is case-sensitive by character code,
    // so "Zeta" comes before "alpha".
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return out;
}

void VoucherBucketViewModel::clearSelection() {
    if (selected_.isEmpty()) return;
    selected_.clear();
    notify();
}

// Codes are taken unchecked. One that is not listed falls out at the next replaceRows(), and
// deleteTargets() picks only from visible rows.
void VoucherBucketViewModel::setSelection(QSet<QString> codes) {
    selected_ = std::move(codes);
    notify();
}

// Fetches one code's router row once: a held detail or a request under way ends the call. A former
// error does not, so calling again is a retry, and the old error is cleared first.
QCoro::Task<> VoucherBucketViewModel::loadDetail(QString code) {
    if (code.isEmpty() || details_.contains(code) || detailsLoading_.contains(code)) co_return;
    QPointer<VoucherBucketViewModel> self(this);
    detailsLoading_.insert(code);
    detailErrors_.remove(code);
    notify();
    const std::optional<BoundRouter> router = listHandle();
    if (!router) {
        detailErrors_.insert(code, QStringLiteral("No router selected."));
    } else {
        const VoucherListRouter lists(*router);
        const Outcome<RouterRows> reply = co_await lists.readUser(code);
        if (!reply)
            voucher_bucket_view_model_detail::logLine(
                QStringLiteral("detail %1 failed: %2").arg(code, reply.failure().text));
        if (!self) co_return;
        // Another router was selected meanwhile: the answer is the old router's, and the list is not its own.
        if (!router->isCurrent()) co_return;
        if (!reply)
            detailErrors_.insert(code, reply.failure().text);
        else if (reply.value().isEmpty())
            detailErrors_.insert(code, kNotFound);
        else
            details_.insert(code, VoucherDetail::fromRow(reply.value().first()));
    }
    detailsLoading_.remove(code);
    notify();
}

std::optional<VoucherDetail> VoucherBucketViewModel::detailFor(const QString& code) const {
    const auto it = details_.constFind(code);
    return it == details_.constEnd() ? std::nullopt : std::optional<VoucherDetail>(it.value());
}

// An empty result means no failure is held, which is also the case before the first request and
// while one is under way.
std::optional<QString> VoucherBucketViewModel::detailErrorFor(const QString& code) const {
    const auto it = detailErrors_.constFind(code);
    return it == detailErrors_.constEnd() ? std::nullopt : std::optional<QString>(it.value());
}

// Drops the held answer so that the next loadDetail() asks the router again instead of returning
// early.
void VoucherBucketViewModel::forgetDetail(const QString& code) {
    details_.remove(code);
    detailErrors_.remove(code);
    notify();
}

} // namespace qm
