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
    for (const BucketVoucher& row : targets) codes << row.name;
    const QSet<QString> targetCodes(codes.cbegin(), codes.cend());
    const qsizetype n = codes.size();
    isLoading_ = true;
    error_.reset();
    stopNotice_.reset();
    progressText_ = QStringLiteral("Deleting %1...").arg(n);
    notify();

    std::optional<QString> lastFailure;
    qsizetype ran = 0;       // codes whose chunk ran on the router
    bool scriptLeft = false; // a chunk's script was added but could not be removed after a switch
    // A script left from before is only a leftover; the delete runs without removing it.
    const Outcome<void> dropped = co_await lists.dropDeleteScript();
    if (!dropped)
        voucher_bucket_delete_detail::logLine(QStringLiteral("temp script cleanup: ") + dropped.failure().text);
    for (qsizetype start = 0; start < n; start += kVoucherDeleteChunk) {
        // A chunk boundary: after a switch nothing more is sent.
        if (!self || !router.isCurrent()) break;
        const QStringList chunk = codes.mid(start, kVoucherDeleteChunk);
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
        progressText_ = QStringLiteral("Deleting %1 of %2...").arg(start + chunk.size()).arg(n);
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
    QSet<QString> left;
    for (const BucketVoucher& row : std::as_const(rows_))
        if (targetCodes.contains(row.name)) left.insert(row.name);
    const qsizetype survived = left.size();
    if (survived == 0) co_return true;
    voucher_bucket_delete_detail::logLine(QStringLiteral("%1 of %2 survived").arg(survived).arg(n));
    error_ = lastFailure ? QStringLiteral("Deleted %1 of %2: %3").arg(n - survived).arg(n).arg(*lastFailure)
                         : QStringLiteral("Deleted %1 of %2.").arg(n - survived).arg(n);
    notify();
    co_return false;
}

} // namespace qm
