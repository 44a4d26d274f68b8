// Data use of the listed codes: the hotspot user counters in chunks, plus the
// live sessions.
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"

#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/vouchers/service/voucher_list_router.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QPointer>

#include <algorithm>

namespace qm {

namespace voucher_bucket_usage_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherLists).noquote() << QStringLiteral("[VoucherBucket] ") + text; }

// A session counter: a whole number of 0 or more, else 0.
qint64 sessionBytes(const RouterRow& row, const QString& key) {
    // A value too large for 64 bits clears ok as well, so it adds 0 to the user's sum instead of a
    // wrapped figure.
    bool ok = false;
    const qint64 v = rowText(row, key).trimmed().toLongLong(&ok);
    return ok && v >= 0 ? v : 0;
}

} // namespace
} // namespace voucher_bucket_usage_detail

// Abandons a running usage read. The raised generation makes the read's next overtaken() check
// true, so it returns without writing. Figures already in usage_ stay, but the remembered
// automatic code set goes, so the next replaceRows() marks usage stale and the interrupted read
// can run again.
void VoucherBucketViewModel::leaveBucket() {
    if (!usageReading_) return;
    ++usageGeneration_;
    usageReading_ = false;
    usagePending_.clear();
    autoUsageCodes_.reset();
}

// Drops the figures and overtakes a read still waiting on the router; the generation goes up even
// when none is running.
void VoucherBucketViewModel::clearUsage() {
    ++usageGeneration_;
    usage_.clear();
    usageReading_ = false;
    usageIncomplete_ = false;
    usagePending_.clear();
    usageTotal_ = 0;
    usageDone_ = 0;
}

// An empty result means no figure is held: the code was not read yet, or its last read found no
// row for it.
std::optional<VoucherUsage> VoucherBucketViewModel::usageOf(const QString& code) const {
    const auto it = usage_.constFind(code);
    return it == usage_.constEnd() ? std::nullopt : std::optional<VoucherUsage>(it.value());
}

// During a second read a code that still has an older figure is not pending, so that figure stays
// on show until the new one replaces it.
bool VoucherBucketViewModel::isUsagePending(const QString& code) const {
    return usageReading_ && usagePending_.contains(code) && !usage_.contains(code);
}

std::optional<double> VoucherBucketViewModel::usageProgress() const {
    if (!usageReading_) return std::nullopt;
    // Guards the division. Otherwise 150 codes done of 200 gives 0.75.
    if (usageTotal_ == 0) return 0.0;
    return std::clamp(double(usageDone_) / double(usageTotal_), 0.0, 1.0);
}

// A read that was overtaken must not end the state of a newer one, hence the generation check.
void VoucherBucketViewModel::endUsageRead(qint64 generation) {
    if (usageGeneration_ != generation) return;
    usageReading_ = false;
    usagePending_.clear();
    notify();
}

// Reads one chunk and, when the print fails, finds out why by counting the same codes. If all of
// them were deleted on the router, the count is 0 and the chunk is gone; otherwise it is failed.
// The result is only returned, never stored, so the caller can check for an overtaken read before
// using it.
QCoro::Task<VoucherBucketViewModel::ChunkRead> VoucherBucketViewModel::readUsageChunk(BoundRouter router,
                                                                                      QStringList codes) {
    ChunkRead out;
    const VoucherListRouter lists(router);
    Outcome<RouterRows> printed = co_await lists.readUsage(codes, kUsageDeadline);
    if (printed) {
        out.rows = std::move(printed).value();
        out.outcome = ChunkOutcome::rows;
        co_return out;
    }
    voucher_bucket_usage_detail::logLine(
        QStringLiteral("usage: print of %1 failed: %2").arg(codes.size()).arg(printed.failure().text));
    if (const Outcome<std::optional<qint64>> reply = co_await lists.countNamed(codes, kUsageDeadline); reply) {
        const std::optional<qint64> count = reply.value();
        // A reply without a number is not taken for 0: only a definite 0 lets the caller drop
        // these codes' old figures.
        out.outcome = (count && *count == 0) ? ChunkOutcome::gone : ChunkOutcome::failed;
    } else {
        voucher_bucket_usage_detail::logLine(
            QStringLiteral("usage: count of %1 failed: %2").arg(codes.size()).arg(reply.failure().text));
        out.outcome = ChunkOutcome::failed;
    }
    co_return out;
}

// Reads the use of the shown codes, first the live sessions, then the codes' own rows. False means
// that nothing was started or that the read was overtaken; true means it ran to its end, even if
// usageIncomplete_ is set.
QCoro::Task<bool> VoucherBucketViewModel::readUsage(std::optional<int> limit) {
    if (usageReading_ || isLoading_) co_return false;
    QStringList codes;
    QSet<QString> distinct;
    for (const BucketVoucher& row : visible()) {
        // The limit counts distinct codes, not rows: with a limit of 2, the rows A, A, B, C give A
        // and B.
        if (limit && codes.size() >= *limit) break;
        if (distinct.contains(row.name)) continue;
        distinct.insert(row.name);
        codes << row.name;
    }
    if (codes.isEmpty()) co_return false;

    QPointer<VoucherBucketViewModel> self(this);
    const qint64 generation = usageGeneration_;
    // Must be asked after each wait and before members are used. The self test comes first, since
    // usageGeneration_ is gone with the object.
    const auto overtaken = [&] { return !self || usageGeneration_ != generation; };
    usageReading_ = true;
    usagePending_ = distinct;
    usageIncomplete_ = false;
    usageTotal_ = codes.size();
    usageDone_ = 0;
    notify();

    const std::optional<BoundRouter> router = listHandle();
    if (!router) {
        usageIncomplete_ = true;
        endUsageRead(generation);
        co_return true;
    }
    const VoucherListRouter lists(*router);
    try {
        // Live sessions.
        QHash<QString, qint64> live;
        // Stays empty when the count fails, and the sessions are then read anyway; only a definite
        // 0 saves that read.
        std::optional<qint64> sessions;
        {
            const Outcome<std::optional<qint64>> reply = co_await lists.countSessions(kUsageDeadline);
            if (reply)
                sessions = reply.value();
            else
                voucher_bucket_usage_detail::logLine(QStringLiteral("usage: session count failed: ") +
                                                     reply.failure().text);
        }
        if (overtaken()) co_return false;
        if (!sessions || *sessions > 0) {
            RouterRows rows;
            bool readFailed = false;
            {
                Outcome<RouterRows> read = co_await lists.readSessions(kUsageDeadline);
                if (read) {
                    rows = std::move(read).value();
                } else {
                    voucher_bucket_usage_detail::logLine(QStringLiteral("usage: session read failed: ") +
                                                         read.failure().text);
                    readFailed = true;
                }
            }
            if (overtaken()) co_return false;
            if (readFailed) {
                // Without the sessions the read ends before the codes' own rows are asked for, and
                // earlier figures stay in usage_.
                usageIncomplete_ = true;
                endUsageRead(generation);
                co_return true;
            }
            if (sessions && rows.size() < *sessions)
                voucher_bucket_usage_detail::logLine(
                    QStringLiteral("usage: %1 sessions counted, %2 read").arg(*sessions).arg(rows.size()));
            for (const RouterRow& row : rows) {
                const QString user = rowText(row, QStringLiteral("user"));
                if (user.isEmpty()) continue;
                // A user can have several sessions, so they add up: 100 in and 50 out plus 30 in
                // and 20 out make 200.
                live[user] += voucher_bucket_usage_detail::sessionBytes(row, QStringLiteral("bytes-in")) +
                              voucher_bucket_usage_detail::sessionBytes(row, QStringLiteral("bytes-out"));
            }
        }

        // The codes' own rows, in up to three passes over what is still missing.
        RouterRows kept;
        // Codes whose print failed without proof that they are gone. They are not asked for again
        // in this read.
        QSet<QString> failed;
        QStringList missing = codes;
        // Only codes that a successful print left out go into the next pass; those of gone or
        // failed chunks are settled at once.
        for (int pass = 1; pass <= kUsagePasses && !missing.isEmpty(); ++pass) {
            QStringList next;
            for (qsizetype at = 0; at < missing.size(); at += kUsageChunk) {
                const QStringList chunk = missing.mid(at, kUsageChunk);
                const ChunkRead read = co_await readUsageChunk(*router, chunk);
                if (overtaken()) co_return false;
                if (read.outcome == ChunkOutcome::rows) {
                    const QSet<QString> wanted(chunk.cbegin(), chunk.cend());
                    QSet<QString> found;
                    for (const RouterRow& row : read.rows) {
                        const QString name = rowText(row, QStringLiteral("name"));
                        if (!distinct.contains(name)) continue;
                        kept << row;
                        // A code counts as found only in its own chunk, so usageDone_ counts it
                        // once even if a row turns up in another chunk's reply.
                        if (wanted.contains(name)) found.insert(name);
                    }
                    for (const QString& code : chunk) {
                        if (found.contains(code))
                            ++usageDone_;
                        else
                            next << code;
                    }
                } else {
                    usageDone_ += chunk.size();
                    if (read.outcome == ChunkOutcome::failed)
                        for (const QString& code : chunk) failed.insert(code);
                }
                notify();
            }
            missing = next;
        }
        if (!missing.isEmpty())
            voucher_bucket_usage_detail::logLine(QStringLiteral("usage: %1 code(s) still missing after %2 passes")
                                                     .arg(missing.size())
                                                     .arg(kUsagePasses));

        const QHash<QString, VoucherUsage> fresh = voucherUsageFrom(live, kept);
        for (const QString& code : codes) {
            // A failed code keeps its earlier figure. A code that was asked for but has no fresh
            // figure loses it below, as the old one no longer holds.
            if (failed.contains(code)) continue;
            const auto it = fresh.constFind(code);
            if (it == fresh.constEnd())
                usage_.remove(code);
            else
                usage_.insert(code, it.value());
        }
        // The list may have been reloaded during the waits, so figures of codes that have left it
        // are dropped here, as replaceRows() does.
        if (bucket_ == VoucherBucket::activated) {
            for (auto it = usage_.begin(); it != usage_.end();)
                it = readOrder_.contains(it.key()) ? std::next(it) : usage_.erase(it);
        }
        if (!failed.isEmpty()) usageIncomplete_ = true;
        endUsageRead(generation);
        co_return true;
    } catch (...) {
        // Only to end the read's state; the caller's handler gets the failure.
        if (self) endUsageRead(generation);
        throw;
    }
}

// Reads usage without a press, once per set of listed codes. The stale mark is cleared before the
// read starts, so a repeated call does nothing until replaceRows() sees a different set or
// startScreen() sets the mark again.
QCoro::Task<bool> VoucherBucketViewModel::autoReadUsage() {
    if (bucket_ != VoucherBucket::activated || !usageStale_ || isLoading_ || usageReading_) co_return false;
    QSet<QString> codes;
    codes.reserve(readOrder_.size());
    for (auto it = readOrder_.cbegin(); it != readOrder_.cend(); ++it) codes.insert(it.key());
    // The whole list is remembered, though only the first kAutoUsageLimit shown codes are read: a
    // new sort or filter alone does not make usage stale.
    autoUsageCodes_ = codes;
    usageStale_ = false;
    co_return co_await readUsage(kAutoUsageLimit);
}

} // namespace qm
