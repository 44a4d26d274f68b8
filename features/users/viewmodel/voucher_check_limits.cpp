// Extension and usage reset of the looked-up voucher, and what their dialogs
// read first: the router's plans, its clock and the sale-tracking state.
#include "features/users/viewmodel/voucher_check_view_model.h"

#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/scripts/plans/plan_session.h"
#include "features/users/service/extension_sale_recorder.h"
#include "features/users/service/voucher_check_service.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QPointer>

namespace qm {

namespace voucher_check_limits_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherCheck).noquote() << QStringLiteral("[VoucherCheck] ") + text; }

} // namespace
} // namespace voucher_check_limits_detail

QCoro::Task<QStringList> VoucherCheckViewModel::loadPlans() {
    const BoundRouter router = requireRouter();
    const Outcome<QStringList> read = co_await voucher_check_service::readPlans(router);
    if (!read) throw AppException(read.failure().text, read.failure().kind);
    QStringList plans = read.value();
    if (info_) {
        const QString own = info_->profile;
        plans.removeOne(own);
        if (PlanTerms::of(own).decoded) plans.prepend(own);
    }
    co_return plans;
}

QCoro::Task<std::optional<QDateTime>> VoucherCheckViewModel::readRouterClock() {
    const std::optional<BoundRouter> router = actionRouter();
    Outcome<std::optional<QDateTime>> read = Failure{FailureKind::general, kNoChannel};
    if (router) read = co_await voucher_check_service::readClock(*router, kClockDeadline);
    // No channel or no answer: the limits are read without the router's clock.
    if (!read) voucher_check_limits_detail::logLine(QStringLiteral("router clock read failed: ") + read.failure().text);
    co_return read.valueOr(std::nullopt);
}

QCoro::Task<SaleTracking> VoucherCheckViewModel::saleTracking() {
    try {
        co_return co_await deps_.sales->trackingState(selectedRouterId());
    } catch (...) {
        // An unread switch is "unknown", which the caller handles; it fails nothing.
    }
    co_return SaleTracking::unknown;
}

QCoro::Task<ExtendResult> VoucherCheckViewModel::extend(ExtendEdit edit, QString planName) {
    if (auto refused = precheck(ShopPermission::voucherExtend, QStringLiteral("No voucher loaded.")))
        co_return ExtendResult{refused, ExtensionSale{}};
    if (!VoucherStamps::parse(info_->comment, info_->email).started)
        co_return ExtendResult{
            QStringLiteral("Voucher \"%1\" has not been used yet, so there is nothing to extend.").arg(info_->name),
            ExtensionSale{}};
    RewriteOf rewriteOf = [edit](const QString& comment, const QString& email) {
        return rewriteVoucherLimits(comment, email, edit);
    };
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    ExtendResult result = co_await extendBody(*info_, std::move(rewriteOf), planName);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<ExtendResult> VoucherCheckViewModel::extendBody(VoucherInfo voucher, RewriteOf rewriteOf,
                                                            QString planName) {
    const QString code = voucher.name;
    try {
        const BoundRouter router = requireRouter();
        // The sale is the shop's the extension was pressed in, whichever is selected once the router answers.
        const QString shopId = deps_.shopId ? deps_.shopId() : QString();
        // Sessions of devices the voucher knows would log straight in again on its old limits.
        const bool logOut = info_ && info_->name == voucher.name && planHasMacBinding(voucher.profile);
        const Outcome<std::optional<QString>> applied =
            co_await voucher_check_service::applyExtension(router, voucher, rewriteOf, viewer(), logOut);
        if (!applied) throw AppException(applied.failure().text, applied.failure().kind);
        if (const std::optional<QString> refused = applied.value())
            co_return ExtendResult{
                QStringLiteral("The router refused to extend \"%1\": %2. No sale was recorded.").arg(code, *refused),
                ExtensionSale{}};
        ExtensionSale sale;
        try {
            ExtensionSaleRequest request{router.id(), shopId, code, planName};
            sale = co_await saleRecorder_->record(request, router.sharedChannel());
        } catch (...) {
            // The sale's failure is part of the result the sheet shows, not the extension's.
            sale = ExtensionSale::failed(failureText(std::current_exception()));
        }
        if (sale.state == ExtensionSaleState::failed)
            voucher_check_limits_detail::logLine(
                QStringLiteral("extension sale for %1 failed: %2").arg(code, sale.detail.value_or(QString())));
        // A look-up made meanwhile (on another router, or of another code) stays shown.
        if (shows(router, code)) {
            const std::optional<BoundRouter> ranOn = router;
            co_await lookupOn(ranOn, code);
        }
        co_return ExtendResult{std::nullopt, sale};
    } catch (...) {
        // The flow's end: no channel or a failed read back becomes the sheet's text.
        co_return ExtendResult{QStringLiteral("Failed to extend: ") + failureText(std::current_exception()),
                               ExtensionSale{}};
    }
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::resetUsage(DataChoice data, ExpiryChoice expiry) {
    if (auto refused = precheck(ShopPermission::voucherRenew, QStringLiteral("No voucher loaded."))) co_return refused;
    const ResetEdit edit{expiry, data, PlanTerms::of(info_->profile)};
    RewriteOf rewriteOf = [edit](const QString& comment, const QString& email) {
        return rewriteVoucherLimits(comment, email, edit);
    };
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    const std::optional<QString> result = co_await resetBody(*info_, std::move(rewriteOf));
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::resetBody(VoucherInfo voucher, RewriteOf rewriteOf) {
    const QString code = voucher.name;
    try {
        const BoundRouter router = requireRouter();
        const Outcome<std::optional<QString>> reset =
            co_await voucher_check_service::resetUsage(router, voucher, rewriteOf, viewer());
        if (!reset) throw AppException(reset.failure().text, reset.failure().kind);
        if (reset.value()) co_return reset.value();
        // A look-up made meanwhile (on another router, or of another code) stays shown.
        if (shows(router, code)) {
            const std::optional<BoundRouter> ranOn = router;
            co_await lookupOn(ranOn, code);
        }
        co_return std::nullopt;
    } catch (...) {
        // The flow's end: no channel or a failed read becomes the sheet's text.
        co_return QStringLiteral("Failed to reset usage: ") + failureText(std::current_exception());
    }
}

} // namespace qm
