// The bulk delete of listed vouchers through a temporary router script.
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"

#include "core/utils/redact.h"
#include "features/vouchers/model/voucher_delete_script.h"
#include "features/vouchers/service/voucher_list_router.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QPointer>

namespace qm {

namespace voucher_bucket_delete_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherLists).noquote() << QStringLiteral("[VoucherBucket] ") + text; }

struct Checked {
    QStringList still;   // on the router and still in the list they were listed in
    QStringList changed; // on the router in another list now
};

// Read just before the delete: the router's own scripts (first login, expiry, renewal) move vouchers
// between lists; only those still where they were listed go. A code no longer there is neither.
QCoro::Task<Outcome<Checked>> stillListed(VoucherListRouter lists, QStringList codes,
                                          QHash<QString, VoucherBucket> listedIn) {
    QHash<QString, VoucherBucket> now;
    for (qsizetype at = 0; at < codes.size(); at += VoucherBucketViewModel::kUsageChunk) {
        const Outcome<RouterRows> read = co_await lists.readNamed(codes.mid(at, VoucherBucketViewModel::kUsageChunk));
        if (!read) co_return read.failure();
        for (const RouterRow& row : read.value()) {
            const QString name = rowText(row, QStringLiteral("name"));
            const QString disabled = QStringLiteral("disabled");
            now.insert(name, bucketOfRow(rowText(row, QStringLiteral("comment")),
                                         disabledFromRow(row.contains(disabled)
                                                             ? std::optional<QVariant>(rowText(row, disabled))
                                                             : std::nullopt)));
        }
    }
    Checked out;
    for (const QString& code : codes) {
        const auto it = now.constFind(code);
        if (it == now.constEnd()) continue;
        (it.value() == listedIn.value(code) ? out.still : out.changed) << code;
    }
    co_return out;
}

} // namespace
} // namespace voucher_bucket_delete_detail

QList<BucketVoucher> VoucherBucketViewModel::deleteTargets() const {
    if (selected_.isEmpty()) return visible().toList();
    QList<BucketVoucher> out;
    for (const BucketVoucher& row : visible())
        if (selected_.contains(row.name)) out.append(row);
    return out;
}

QCoro::Task<bool> VoucherBucketViewModel::executeSmartDelete(std::optional<DeleteAsked> asked) {
    if (!deps_.can(ShopPermission::voucherDelete)) {
        error_ = shopPermissionDenied(ShopPermission::voucherDelete);
        notify();
        co_return false;
    }
    // Another router was selected while the question was open: its list is not what was asked about.
    if (asked && asked->router && !asked->router->isCurrent()) {
        error_ = asked->router->switchedText();
        notify();
        co_return false;
    }
    const QList<BucketVoucher> targets = asked ? asked->targets : deleteTargets();
    if (targets.isEmpty()) {
        // A list cleared by a switch: the press is told where its codes were.
        if (listRouter_ && !listRouter_->isCurrent()) {
            error_ = listRouter_->switchedText();
            notify();
        }
        co_return false;
    }
    // The codes are the list's: they are deleted on the router they were read from, or not at all.
    const std::optional<BoundRouter> bound = asked          ? asked->router
                                             : listRouter_  ? listRouter_
                                             : deps_.router ? deps_.router()
                                                            : std::nullopt;
    if (!bound) {
        error_ = QStringLiteral("No router selected.");
        notify();
        co_return false;
    }
    const BoundRouter router = *bound;
    const VoucherListRouter lists(router);
    QPointer<VoucherBucketViewModel> self(this);
    QStringList codes;
    codes.reserve(targets.size());
    QHash<QString, VoucherBucket> listedIn;
    listedIn.reserve(targets.size());
    for (const BucketVoucher& row : targets) {
        codes << row.name;
        listedIn.insert(row.name, row.bucket());
    }
    const QSet<QString> targetCodes(codes.cbegin(), codes.cend());
    const qsizetype n = codes.size();
    isLoading_ = true;
    error_.reset();
    stopNotice_.reset();
    progressText_ = QStringLiteral("Deleting %1...").arg(n);
    notify();

    std::optional<QString> lastFailure;
    QSet<QString> changed;   // codes kept: in another list on the router now
    qsizetype ran = 0;       // codes whose chunk ran on the router
    bool scriptLeft = false; // a chunk's script was added but could not be removed after a switch
    // A script left from before is only a leftover; the delete runs without removing it.
    const Outcome<void> dropped = co_await lists.dropDeleteScript();
    if (!dropped)
        voucher_bucket_delete_detail::logLine(QStringLiteral("temp script cleanup: ") + dropped.failure().text);
    for (qsizetype start = 0; start < n; start += kVoucherDeleteChunk) {
        // A chunk boundary: after a switch nothing more is sent.
        if (!self || !router.isCurrent()) break;
        const QStringList listedChunk = codes.mid(start, kVoucherDeleteChunk);
        const Outcome<voucher_bucket_delete_detail::Checked> checked =
            co_await voucher_bucket_delete_detail::stillListed(lists, listedChunk, listedIn);
        if (!self) co_return false;
        if (!checked) {
            // Unchecked codes are not deleted: the failure is the last failure, and they count as left.
            lastFailure = checked.failure().text;
            voucher_bucket_delete_detail::logLine(
                QStringLiteral("delete chunk %1 not checked: %2").arg(start).arg(*lastFailure));
            progressText_ = QStringLiteral("Deleting %1 of %2...").arg(start + listedChunk.size()).arg(n);
            notify();
            continue;
        }
        for (const QString& code : checked.value().changed) changed.insert(code);
        const QStringList chunk = checked.value().still;
        if (chunk.isEmpty()) {
            progressText_ = QStringLiteral("Deleting %1 of %2...").arg(start + listedChunk.size()).arg(n);
            notify();
            continue;
        }
        // A chunk's failure is kept as the last failure; the next chunks and the read back still run.
        const Outcome<void> added = co_await lists.addDeleteScript(chunk);
        Outcome<void> run = added;
        if (added) run = co_await lists.runDeleteScript();
        if (run) {
            ran += chunk.size();
        } else {
            lastFailure = run.failure().text;
            voucher_bucket_delete_detail::logLine(
                QStringLiteral("delete chunk %1 reported: %2").arg(start).arg(*lastFailure));
        }
        const Outcome<void> removed = co_await lists.removeDeleteScript();
        if (!removed)
            voucher_bucket_delete_detail::logLine(QStringLiteral("temp script remove reported: ") +
                                                  removed.failure().text);
        if (!removed && added && removed.failure().kind == FailureKind::routerSwitched) scriptLeft = true;
        if (!self) co_return false;
        progressText_ = QStringLiteral("Deleting %1 of %2...").arg(start + listedChunk.size()).arg(n);
        notify();
    }
    if (!self) co_return false;
    if (!router.isCurrent()) {
        // Stopped by a switch: the text says what was done on the list's router; its list is not read again.
        QString text = router.switchedText() +
                       QStringLiteral(" Deletion ran there for %1 of %2 codes before the stop.").arg(ran).arg(n);
        if (scriptLeft)
            text +=
                QStringLiteral(" The temporary script %1 was left there.").arg(VoucherListRouter::deleteScriptName());
        // The switch ended the busy state already; a reading of the new router's list may own it now.
        error_ = text;
        stopNotice_ = text;
        notify();
        co_return false;
    }
    isLoading_ = false;
    progressText_.clear();
    notify();
    co_await refresh();
    if (!self) co_return false;
    if (error_) co_return false;
    // The kept ones are on the router still, though in another list now.
    QSet<QString> left = changed;
    for (const BucketVoucher& row : std::as_const(rows_))
        if (targetCodes.contains(row.name)) left.insert(row.name);
    const qsizetype survived = left.size();
    if (survived == 0) co_return true;
    voucher_bucket_delete_detail::logLine(QStringLiteral("%1 of %2 survived").arg(survived).arg(n));
    QString text = lastFailure ? QStringLiteral("Deleted %1 of %2: %3").arg(n - survived).arg(n).arg(*lastFailure)
                               : QStringLiteral("Deleted %1 of %2.").arg(n - survived).arg(n);
    if (!changed.isEmpty())
        text += (lastFailure ? QStringLiteral(". ") : QStringLiteral(" ")) +
                QStringLiteral("%1 kept: changed on the router since the list was read.").arg(changed.size());
    error_ = text;
    notify();
    co_return false;
}

} // namespace qm
