// Extension and usage reset of the looked-up voucher, and what their dialogs
// read first: the router's plans, its clock and the sale-tracking state.
#include "features/users/viewmodel/voucher_check_view_model.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/scripts/plans/plan_session.h"
#include "core/vouchers/router_date.h"
#include "features/users/service/extension_sale_recorder.h"
#include "features/vouchers/viewmodel/voucher_lists_log.h"

#include <QPointer>

namespace qm {

namespace voucher_check_limits_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherCheck).noquote() << QStringLiteral("[VoucherCheck] ") + text; }

QString rowMac(const RouterRow& row) {
    return boundMacOf(row.contains(QStringLiteral("mac-address"))
                          ? std::optional<QString>(rowText(row, QStringLiteral("mac-address")))
                          : std::nullopt);
}

} // namespace
} // namespace voucher_check_limits_detail

QCoro::Task<QStringList> VoucherCheckViewModel::loadPlans() {
    auto ch = requireChannel();
    const QStringList words{HotspotProfiles::sentences().command(QStringLiteral("print")),
                            QStringLiteral("=.proplist=name")};
    const RouterRows rows = co_await ch->execute(words);
    QStringList plans;
    for (const RouterRow& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        if (PlanTerms::of(name).decoded) plans << name;
    }
    if (info_) {
        const QString own = info_->profile;
        plans.removeOne(own);
        if (PlanTerms::of(own).decoded) plans.prepend(own);
    }
    co_return plans;
}

QCoro::Task<std::optional<QDateTime>> VoucherCheckViewModel::readRouterClock() {
    try {
        auto ch = requireChannel();
        const QStringList words{SystemClockMenu::sentences().command(QStringLiteral("print")),
                                QStringLiteral("=.proplist=time,date")};
        const RouterRows rows = co_await ch->execute(words, kClockDeadline);
        if (rows.isEmpty()) co_return std::nullopt;
        co_return parseRouterDateTime(rowText(rows.first(), QStringLiteral("date")),
                                      rowText(rows.first(), QStringLiteral("time")));
    } catch (...) {
        // No channel or no answer: the limits are read without the router's clock.
        voucher_check_limits_detail::logLine(QStringLiteral("router clock read failed: ") +
                                             failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<SaleTracking> VoucherCheckViewModel::saleTracking() {
    try {
        co_return co_await deps_.sales->trackingState(selectedRouterId());
    } catch (...) {
        // An unread switch is "unknown", which the caller handles; it fails nothing.
    }
    co_return SaleTracking::unknown;
}

QCoro::Task<RouterRows> VoucherCheckViewModel::reconnectingSessions(std::shared_ptr<CommandExecutorService> ch,
                                                                    VoucherInfo voucher) {
    if (!info_ || info_->name != voucher.name || !planHasMacBinding(voucher.profile)) co_return RouterRows{};
    const QStringList byUser{QStringLiteral("?user=") + voucher.name};
    const QString props = QStringLiteral(".id,mac-address");
    const RouterRows cookies = co_await tableRows(ch, QString::fromLatin1(HotspotCookies::kPath), byUser, props);
    QSet<QString> macs;
    for (const RouterRow& c : cookies)
        if (const QString m = voucher_check_limits_detail::rowMac(c); !m.isEmpty()) macs.insert(m);
    if (macs.isEmpty()) co_return RouterRows{};
    const RouterRows sessions = co_await tableRows(ch, QString::fromLatin1(HotspotActive::kPath), byUser, props);
    RouterRows out;
    for (const RouterRow& s : sessions)
        if (macs.contains(voucher_check_limits_detail::rowMac(s))) out << s;
    co_return out;
}

QCoro::Task<ExtendResult> VoucherCheckViewModel::extend(ExtendEdit edit, QString planName) {
    if (auto refused = precheck(ShopPermission::voucherExtend, QStringLiteral("No voucher loaded.")))
        co_return ExtendResult{refused, ExtensionSale{}};
    if (!VoucherStamps::parse(info_->comment, info_->email).started)
        co_return ExtendResult{
            QStringLiteral("Voucher \"%1\" has not been used yet, so there is nothing to extend.").arg(info_->name),
            ExtensionSale{}};
    const VoucherRewrite rewrite = rewriteVoucherLimits(info_->comment, info_->email, edit);
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    ExtendResult result = co_await extendBody(*info_, rewrite, planName);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<ExtendResult> VoucherCheckViewModel::extendBody(VoucherInfo voucher, VoucherRewrite rewrite,
                                                            QString planName) {
    const QString code = voucher.name;
    try {
        auto ch = requireChannel();
        std::optional<QString> refused;
        if (const auto set = co_await tryExecute(*ch, rewrite.setWords(voucher.id)); !set) refused = set.failure().text;
        if (refused) {
            voucher_check_limits_detail::logLine(QStringLiteral("extend set on %1 refused: %2").arg(code, *refused));
            co_return ExtendResult{
                QStringLiteral("The router refused to extend \"%1\": %2. No sale was recorded.").arg(code, *refused),
                ExtensionSale{}};
        }
        {
            const QStringList words{RouterLog::sentences().command(QStringLiteral("info")),
                                    QStringLiteral("=message=Quillmeade: %1 extended by %2").arg(code, viewer())};
            if (const auto logged = co_await tryExecute(*ch, words); !logged)
                voucher_check_limits_detail::logLine(QStringLiteral("router log line failed: ") +
                                                     logged.failure().text);
        }
        try {
            const RouterRows sessions = co_await reconnectingSessions(ch, voucher);
            const auto error = co_await removeRows(ch, QString::fromLatin1(HotspotActive::kPath), sessions);
            if (error)
                voucher_check_limits_detail::logLine(
                    QStringLiteral("extend: a session of %1 stayed: %2").arg(code, *error));
        } catch (...) {
            // The extension is on the router already; logging its users out again is a courtesy.
            voucher_check_limits_detail::logLine(QStringLiteral("extend: left the sessions of %1 alone: %2")
                                                     .arg(code, failureText(std::current_exception())));
        }
        ExtensionSale sale;
        try {
            ExtensionSaleRequest request{selectedRouterId(), deps_.shopId ? deps_.shopId() : QString(), code, planName};
            sale = co_await saleRecorder_->record(request, ch);
        } catch (...) {
            // The sale's failure is part of the result the sheet shows, not the extension's.
            sale = ExtensionSale::failed(failureText(std::current_exception()));
        }
        if (sale.state == ExtensionSaleState::failed)
            voucher_check_limits_detail::logLine(
                QStringLiteral("extension sale for %1 failed: %2").arg(code, sale.detail.value_or(QString())));
        co_await lookupOn(router_, code);
        co_return ExtendResult{std::nullopt, sale};
    } catch (...) {
        // The flow's end: no channel or a failed read back becomes the sheet's text.
        co_return ExtendResult{QStringLiteral("Failed to extend: ") + failureText(std::current_exception()),
                               ExtensionSale{}};
    }
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::resetUsage(DataChoice data, ExpiryChoice expiry) {
    if (auto refused = precheck(ShopPermission::voucherRenew, QStringLiteral("No voucher loaded."))) co_return refused;
    const VoucherRewrite rewrite =
        rewriteVoucherLimits(info_->comment, info_->email, ResetEdit{expiry, data, PlanTerms::of(info_->profile)});
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    const std::optional<QString> result = co_await resetBody(*info_, rewrite);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::resetBody(VoucherInfo voucher, VoucherRewrite rewrite) {
    const QString code = voucher.name;
    try {
        auto ch = requireChannel();
        const QStringList byUser{QStringLiteral("?user=") + code};
        const RouterRows cookies =
            co_await tableRows(ch, QString::fromLatin1(HotspotCookies::kPath), byUser, QStringLiteral(".id"));
        const auto cookieError = co_await removeRows(ch, QString::fromLatin1(HotspotCookies::kPath), cookies);
        const RouterRows sessions =
            co_await tableRows(ch, QString::fromLatin1(HotspotActive::kPath), byUser, QStringLiteral(".id"));
        const auto sessionError = co_await removeRows(ch, QString::fromLatin1(HotspotActive::kPath), sessions);
        if (sessionError || cookieError)
            co_return QStringLiteral("Could not log \"%1\" out, so its usage was not reset: %2")
                .arg(code, sessionError ? *sessionError : *cookieError);
        std::optional<QString> refused;
        {
            const QStringList words{HotspotUsers::sentences().command(QStringLiteral("reset-counters")),
                                    QStringLiteral("=.id=") + voucher.id};
            if (const auto reset = co_await tryExecute(*ch, words); !reset) refused = reset.failure().text;
        }
        if (refused) {
            voucher_check_limits_detail::logLine(
                QStringLiteral("reset-counters on %1 refused: %2").arg(code, *refused));
            co_return QStringLiteral("The router refused to reset the usage of \"%1\": %2").arg(code, *refused);
        }
        if (const auto set = co_await tryExecute(*ch, rewrite.setWords(voucher.id)); !set) refused = set.failure().text;
        if (refused) {
            voucher_check_limits_detail::logLine(QStringLiteral("reset set on %1 refused: %2").arg(code, *refused));
            co_return QStringLiteral("The usage of \"%1\" was reset, but the router refused the new limits: %2")
                .arg(code, *refused);
        }
        {
            const QStringList words{
                RouterLog::sentences().command(QStringLiteral("info")),
                QStringLiteral("=message=Quillmeade: usage reset for %1 by %2").arg(code, viewer())};
            if (const auto logged = co_await tryExecute(*ch, words); !logged)
                voucher_check_limits_detail::logLine(QStringLiteral("router log line failed: ") +
                                                     logged.failure().text);
        }
        co_await lookupOn(router_, code);
        co_return std::nullopt;
    } catch (...) {
        // The flow's end: no channel or a failed read becomes the sheet's text.
        co_return QStringLiteral("Failed to reset usage: ") + failureText(std::current_exception());
    }
}

} // namespace qm
