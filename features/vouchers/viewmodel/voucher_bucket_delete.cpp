// The bulk delete of listed vouchers through a temporary router script.
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/vouchers/model/voucher_delete_script.h"
#include "features/vouchers/viewmodel/voucher_lists_log.h"

#include <QPointer>

namespace qm {

namespace voucher_bucket_delete_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherLists).noquote() << QStringLiteral("[VoucherBucket] ") + text; }

QString scriptName() { return QString::fromLatin1(kVoucherDeleteScript); }

} // namespace
} // namespace voucher_bucket_delete_detail

QList<BucketVoucher> VoucherBucketViewModel::deleteTargets() const {
    if (selected_.isEmpty()) return visible().toList();
    QList<BucketVoucher> out;
    for (const BucketVoucher& row : visible())
        if (selected_.contains(row.name)) out.append(row);
    return out;
}

QCoro::Task<> VoucherBucketViewModel::dropTempScript(std::shared_ptr<CommandExecutorService> ch) {
    try {
        const QStringList countWords{Scripts::sentences().command(QStringLiteral("print")),
                                     QStringLiteral("?name=") + voucher_bucket_delete_detail::scriptName(),
                                     QStringLiteral("=count-only=")};
        const RouterRows reply = co_await ch->execute(countWords);
        const auto count = CommandExecutorService::countFrom(reply);
        if (count && *count == 0) co_return;
        const QStringList removeWords{Scripts::sentences().command(QStringLiteral("remove")),
                                      QStringLiteral("=numbers=") + voucher_bucket_delete_detail::scriptName()};
        co_await ch->execute(removeWords);
    } catch (...) {
        // A script left from before is only a leftover; the delete runs without removing it.
        voucher_bucket_delete_detail::logLine(QStringLiteral("temp script cleanup: ") +
                                              failureText(std::current_exception()));
    }
}

QCoro::Task<bool> VoucherBucketViewModel::executeSmartDelete() {
    if (!deps_.can(ShopPermission::voucherDelete)) {
        error_ = shopPermissionDenied(ShopPermission::voucherDelete);
        notify();
        co_return false;
    }
    const QList<BucketVoucher> targets = deleteTargets();
    if (targets.isEmpty()) {
        // A list cleared by a switch: the press is told where its codes were.
        if (listRouter_ && !listRouter_->isCurrent()) {
            error_ = listRouter_->switchedText();
            notify();
        }
        co_return false;
    }
    // The codes are the list's: they are deleted on the router they were read from, or not at all.
    const std::optional<BoundRouter> bound = listRouter_ ? listRouter_ : deps_.router ? deps_.router() : std::nullopt;
    if (!bound) {
        error_ = QStringLiteral("No router selected.");
        notify();
        co_return false;
    }
    const BoundRouter router = *bound;
    const std::shared_ptr<CommandExecutorService> ch = router.sharedChannel();
    QPointer<VoucherBucketViewModel> self(this);
    QStringList codes;
    codes.reserve(targets.size());
    for (const BucketVoucher& row : targets) codes << row.name;
    const QSet<QString> targetCodes(codes.cbegin(), codes.cend());
    const qsizetype n = codes.size();
    isLoading_ = true;
    error_.reset();
    progressText_ = QStringLiteral("Deleting %1...").arg(n);
    notify();

    std::optional<QString> lastFailure;
    qsizetype ran = 0;       // codes whose chunk ran on the router
    bool scriptLeft = false; // a chunk's script was added but could not be removed after a switch
    try {
        co_await dropTempScript(ch);
        for (qsizetype start = 0; start < n; start += kVoucherDeleteChunk) {
            // A chunk boundary: after a switch nothing more is sent.
            if (!router.isCurrent()) break;
            const QStringList chunk = codes.mid(start, kVoucherDeleteChunk);
            bool added = false;
            try {
                const QStringList add{Scripts::sentences().command(QStringLiteral("add")),
                                      QStringLiteral("=name=") + voucher_bucket_delete_detail::scriptName(),
                                      QStringLiteral("=source=") + voucherDeleteSource(chunk)};
                co_await ch->execute(add);
                added = true;
                const QStringList runWords{Scripts::sentences().command(QStringLiteral("run")),
                                           QStringLiteral("=number=") + voucher_bucket_delete_detail::scriptName()};
                co_await ch->execute(runWords);
                ran += chunk.size();
            } catch (...) {
                // A chunk's failure is kept as the last failure; the next chunks and the read back still run.
                const QString text = failureText(std::current_exception());
                lastFailure = text;
                voucher_bucket_delete_detail::logLine(
                    QStringLiteral("delete chunk %1 reported: %2").arg(start).arg(text));
            }
            {
                const QStringList removeWords{Scripts::sentences().command(QStringLiteral("remove")),
                                              QStringLiteral("=numbers=") + voucher_bucket_delete_detail::scriptName()};
                const auto removed = co_await tryExecute(*ch, removeWords);
                if (!removed)
                    voucher_bucket_delete_detail::logLine(QStringLiteral("temp script remove reported: ") +
                                                          removed.failure().text);
                if (!removed && added && removed.failure().kind == FailureKind::routerSwitched) scriptLeft = true;
            }
            if (!self) co_return false;
            progressText_ = QStringLiteral("Deleting %1 of %2...").arg(start + chunk.size()).arg(n);
            notify();
        }
    } catch (...) {
        // Only to end the busy state; the caller's handler gets the failure.
        if (self) {
            isLoading_ = false;
            progressText_.clear();
            notify();
        }
        throw;
    }
    if (!self) co_return false;
    if (!router.isCurrent()) {
        // Stopped by a switch: the text says what was done on the list's router; its list is not read again.
        QString text = router.switchedText() +
                       QStringLiteral(" Deletion ran there for %1 of %2 codes before the stop.").arg(ran).arg(n);
        if (scriptLeft)
            text += QStringLiteral(" The temporary script %1 was left there.")
                        .arg(voucher_bucket_delete_detail::scriptName());
        isLoading_ = false;
        progressText_.clear();
        error_ = text;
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
