/*
 * Counts the selected router's hotspot users by bucket and plan, keeping the rows for the bucket
 * lists. A load binds a router handle, counts the sessions and the users, then reads the full user
 * list in up to kMaxPasses passes, merging the rows by name and publishing after each pass. After
 * each wait on the router, the load goes on only if the view model lives and the handle is
 * current. A switch of router clears the figures and starts a new load, so an overtaken one must
 * leave the shared state alone. isCounting_ admits one load at a time, and loadEnded wakes whoever
 * waits for its end.
 */
#include "features/vouchers/viewmodel/vouchers_view_model.h"

#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "features/vouchers/model/voucher_counts.h"
#include "features/vouchers/service/voucher_list_router.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QCoroSignal>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace qm {

namespace vouchers_view_model_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherLists).noquote() << QStringLiteral("[Vouchers] ") + text; }

// A count's answer; an unread one is logged and reads as unknown.
std::optional<qint64> countOf(const Outcome<std::optional<qint64>>& reply) {
    if (reply) return reply.value();
    logLine(QStringLiteral("  count failed []: ") + reply.failure().text);
    return std::nullopt;
}

} // namespace
} // namespace vouchers_view_model_detail

VouchersViewModel::VouchersViewModel(SelectedRouter& router, QObject* parent)
    : VouchersViewModel(routerBinderOf(router), nullptr, &router, parent) {}

VouchersViewModel::VouchersViewModel(RouterBinder router, Clock* clock, SelectedRouter* selection, QObject* parent)
    : QObject(parent), bind_(std::move(router)), clock_(clock ? *clock : Clock::system()) {
    // The counts of the router left behind go; a load of it still running applies nothing.
    onRouterSwitched(selection, this, [this] {
        // activeCount_ is not among what clear() resets; the next load sets it once its session
        // count is answered.
        clear();
        total_ = 0;
        error_.reset();
        failure_.reset();
        progressText_.clear();
        isPartial_ = false;
        // The overtaken load returns without touching isCounting_ or emitting loadEnded. The flag
        // is therefore dropped here, or loadCounts() below would skip, and loadEnded is sent on
        // its behalf, or a waiting loadCountsAfresh() would go on waiting.
        const bool wasCounting = isCounting_;
        isCounting_ = false;
        emit changed();
        if (wasCounting) emit loadEnded();
        detach(loadCounts(), QStringLiteral("Vouchers"));
    });
    // A count that found no open router, or one left behind, is taken again once the selected one is open.
    onRouterOpened(selection, this, [this] {
        // Nothing to retake before the first load, or while the last load's handle is still
        // current. A load that found no router leaves router_ empty and so is repeated.
        if (!loaded_ || (router_ && router_->isCurrent())) return;
        detach(loadCountsAfresh(), QStringLiteral("Vouchers"));
    });
}

QList<BucketVoucher> VouchersViewModel::rowsFor(VoucherBucket bucket) const {
    QList<BucketVoucher> out;
    for (const BucketVoucher& row : rows_)
        if (row.bucket() == bucket) out.append(row);
    return out;
}

qint64 VouchersViewModel::elapsedMs(std::chrono::milliseconds started) const {
    return (clock_.monotonic() - started).count();
}

void VouchersViewModel::clear() {
    total_ = 0;
    rowsRead_ = 0;
    routerCount_.reset();
    rows_.clear();
    bucketCounts_.clear();
    planCounts_.clear();
    planProfiles_.clear();
}

QCoro::Task<> VouchersViewModel::loadCountsAfresh() {
    // The wait is a loop because another load may have started by the time this coroutine resumes;
    // self is tested before each look at a member, since the object may be gone by then.
    QPointer<VouchersViewModel> self(this);
    while (self && isCounting_) co_await qCoro(this, &VouchersViewModel::loadEnded);
    if (!self) co_return;
    co_await loadCounts();
}

QCoro::Task<> VouchersViewModel::loadCounts() {
    if (isCounting_) {
        vouchers_view_model_detail::logLine(QStringLiteral("loadCounts: already running, skipping"));
        co_return;
    }
    QPointer<VouchersViewModel> self(this);
    isCounting_ = true;
    // Read before the counts change: true while no total is known, until the first publish() or
    // the end of the load.
    isFirstCount_ = total_ == 0;
    error_.reset();
    failure_.reset();
    progressText_ = QStringLiteral("Counting active users");
    emit changed();
    const std::chrono::milliseconds started = clock_.monotonic();
    // An empty binder is treated like one that finds no router.
    const std::optional<BoundRouter> bound = bind_ ? bind_() : std::nullopt;
    router_ = bound;
    loaded_ = true;
    if (!bound) {
        vouchers_view_model_detail::logLine(QStringLiteral("ERROR: no router selected"));
        error_ = QStringLiteral("No router selected.");
        // failure_ holds the bare reason and error_ the text for display; only here are the two
        // the same.
        failure_ = error_;
        clear();
    } else {
        const BoundRouter router = *bound;
        const VoucherListRouter lists(router);
        const Outcome<std::optional<qint64>> sessions = co_await lists.countSessions();
        // No flag is reset on this way out: after a switch they may already belong to a newer
        // load.
        if (!self || !router.isCurrent()) co_return;
        const std::optional<qint64> active = vouchers_view_model_detail::countOf(sessions);
        // An unreadable session count leaves this empty and does not stop the load.
        activeCount_ = active;
        vouchers_view_model_detail::logLine(active ? QStringLiteral("active now = %1").arg(*active)
                                                   : QStringLiteral("active now = unreadable"));
        const std::optional<QString> failure = co_await loadByReadingRows(router, started);
        if (!self || !router.isCurrent()) co_return;
        if (failure) {
            vouchers_view_model_detail::logLine(QStringLiteral("ERROR loadCounts: ") + *failure);
            error_ = QStringLiteral("Could not read vouchers: ") + *failure;
            failure_ = failure;
        } else {
            vouchers_view_model_detail::logLine(QStringLiteral("loadCounts done in %1ms - total %2, %3 plans")
                                                    .arg(elapsedMs(started))
                                                    .arg(total_)
                                                    .arg(planProfiles_.size()));
            error_.reset();
        }
    }
    // The flags fall before the signals go out, so that a waiter woken by loadEnded finds
    // isCounting_ false and can start its own load.
    isCounting_ = false;
    isFirstCount_ = false;
    isPartial_ = false;
    progressText_.clear();
    emit changed();
    emit loadEnded();
}

// Past each wait only while the view model lives and its router is still the selected one.
QCoro::Task<std::optional<QString>> VouchersViewModel::loadByReadingRows(BoundRouter router,
                                                                         std::chrono::milliseconds started) {
    QPointer<VouchersViewModel> self(this);
    const VoucherListRouter lists(router);
    const Outcome<std::optional<qint64>> counted = co_await lists.countUsers();
    if (!self || !router.isCurrent()) co_return std::nullopt;
    const std::optional<qint64> count = vouchers_view_model_detail::countOf(counted);
    // A reported zero ends the load without reading the list; an unknown count does not, and the
    // passes then run without a target.
    if (count && *count == 0) {
        vouchers_view_model_detail::logLine(QStringLiteral("router reports no hotspot users"));
        clear();
        total_ = 0;
        co_return std::nullopt;
    }
    // Each distinct user once, in the order first read, and its place there.
    QList<BucketVoucher> read;
    QHash<QString, qsizetype> placeOf;
    QStringList order;
    SharedRowTexts texts;
    // The fewest new users a later pass must bring to be worth another: one percent of the count,
    // rounded up, held between 1 and 25. A count of 250 gives 3, 1000 gives 10, and 5000 gives 25
    // rather than 50. With no count it is 1, so reading stops at the first later pass that adds
    // nothing.
    const qint64 threshold = count ? std::clamp<qint64>((*count + 99) / 100, 1, 25) : 1;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        progressText_ = count ? QStringLiteral("Reading %1 of %2").arg(read.size()).arg(*count)
                              : QStringLiteral("Reading vouchers");
        emit changed();
        const Outcome<RouterRows> passRead = co_await lists.readUsers(kPassDeadline);
        if (!self || !router.isCurrent()) co_return std::nullopt;
        // A failure in a later pass ends the load with its text, but what the earlier passes
        // published stays in place.
        if (!passRead) co_return passRead.failure().text;
        const RouterRows& reply = passRead.value();
        QStringList passOrder;
        passOrder.reserve(reply.size());
        QSet<QString> seenThisPass;
        seenThisPass.reserve(reply.size());
        int nameless = 0, repeated = 0;
        const qsizetype before = read.size();
        if (pass == 1) {
            read.reserve(reply.size());
            placeOf.reserve(reply.size());
        }
        for (const RouterRow& row : reply) {
            auto voucher = BucketVoucher::fromRow(row, &texts);
            if (!voucher) {
                ++nameless;
                continue;
            }
            // A copy, because the voucher is moved from below while the name is still needed.
            const QString name = voucher->name;
            if (seenThisPass.contains(name)) {
                ++repeated;
            } else {
                seenThisPass.insert(name);
                passOrder.append(name);
            }
            const auto at = placeOf.constFind(name);
            if (at == placeOf.constEnd()) {
                // The size before the append is the place the new row is about to take, so the
                // insert has to come first.
                placeOf.insert(name, read.size());
                read.append(std::move(*voucher));
            } else {
                // A user read again keeps the first place but takes the newer data, whether the
                // repeat is in this pass or a later one.
                read[at.value()] = std::move(*voucher);
            }
        }
        const qsizetype added = read.size() - before;
        order = mergeReadOrder(order, passOrder);
        QString line =
            QStringLiteral("pass %1: %2 rows, +%3 new -> %4").arg(pass).arg(reply.size()).arg(added).arg(read.size());
        if (count) line += QStringLiteral(" of %1").arg(*count);
        if (nameless > 0) line += QStringLiteral(", %1 nameless").arg(nameless);
        if (repeated > 0) line += QStringLiteral(", %1 repeated").arg(repeated);
        vouchers_view_model_detail::logLine(line);
        const bool reached = count && read.size() >= *count;
        // Published as partial while another pass may follow; the two early stops below come after
        // this call.
        publish(read, placeOf, order, count, !reached && pass < kMaxPasses);
        if (reached) break;
        // The first pass is exempt, so unless the count is reached or the budget spent, a second
        // one always follows. With a count of 1000, a second pass adding 4 is under 10 and ends
        // the reading.
        if (pass > 1 && added < threshold) {
            vouchers_view_model_detail::logLine(
                QStringLiteral("  pass added only %1 (< %2), stopping").arg(added).arg(threshold));
            break;
        }
        // Measured from the start of loadCounts(), so the session and user counts use up budget
        // too. It is checked only between passes: a running pass is bounded by kPassDeadline, not
        // by kBudget.
        const auto spent = clock_.monotonic() - started;
        if (std::chrono::duration_cast<std::chrono::microseconds>(spent) > kBudget) {
            vouchers_view_model_detail::logLine(QStringLiteral("  %1ms spent, stopping").arg(spent.count()));
            break;
        }
    }
    // An early stop leaves the last publish marked partial; loadCounts() announces the change with
    // its closing signal.
    isPartial_ = false;
    vouchers_view_model_detail::logLine(
        QStringLiteral("read %1 unique rows in %2ms").arg(read.size()).arg(elapsedMs(started)));
    co_return std::nullopt;
}

void VouchersViewModel::publish(const QList<BucketVoucher>& read, const QHash<QString, qsizetype>& placeOf,
                                const QStringList& order, std::optional<qint64> count, bool partial) {
    const VoucherClassification c = classifyVouchers(read);
    // Must precede the assignments below, as it also empties routerCount_ and rows_.
    clear();
    total_ = c.total;
    for (auto it = c.totals.cbegin(); it != c.totals.cend(); ++it)
        bucketCounts_.insert(static_cast<VoucherBucket>(it.key()), it.value());
    for (auto it = c.byBucketPlan.cbegin(); it != c.byBucketPlan.cend(); ++it)
        planCounts_.insert(static_cast<VoucherBucket>(it.key()), it.value());
    planProfiles_ = c.planProfiles;
    for (VoucherBucket b : allVoucherBuckets())
        vouchers_view_model_detail::logLine(QStringLiteral("%1 = %2").arg(bucketLogLabel(b)).arg(countFor(b)));

    // Mostly the merged order is the order first read: the rows are then
    // handed over as they are, shared.
    bool asRead = order.size() == read.size();
    for (qsizetype i = 0; asRead && i < read.size(); ++i) asRead = order.at(i) == read.at(i).name;
    if (asRead) {
        // Shares the list's data; when the next pass writes to its own list, Qt detaches a copy
        // and rows_ stays as published.
        rows_ = read;
    } else {
        // Rows go out in merged order, each once: names without a row and names already placed are
        // skipped, and rows the order lacks follow at the end. With rows a, b, c and the order b,
        // a, the result is b, a, c.
        QList<bool> placed(read.size(), false);
        rows_.reserve(read.size());
        for (const QString& name : order) {
            const auto it = placeOf.constFind(name);
            if (it == placeOf.constEnd() || placed.at(it.value())) continue;
            rows_.append(read.at(it.value()));
            placed[it.value()] = true;
        }
        for (qsizetype i = 0; i < read.size(); ++i)
            if (!placed.at(i)) rows_.append(read.at(i));
    }

    routerCount_ = count;
    rowsRead_ = read.size();
    // The router's own count wins over the rows classified, so the total can exceed the bucket
    // figures: 990 rows read of 1000 give a total of 1000.
    if (count) total_ = *count;
    isFirstCount_ = false;
    isPartial_ = partial;
    if (count && rowsRead_ < *count && !partial)
        vouchers_view_model_detail::logLine(
            QStringLiteral(
                "WARNING: still short - %1 of %2 after repeated reads. Bucket figures below are understated.")
                .arg(rowsRead_)
                .arg(*count));
    emit changed();
}

} // namespace qm
