#include "core/vouchers/voucher_expiry_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/vouchers/vouchers_log.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"

#include <functional>

namespace qm {

namespace voucher_expiry_service_detail {
namespace {

QString expiryName() { return QLatin1String(kVoucherExpiryName); }

void logLine(const QString& text) { qCDebug(lcVouchers).noquote() << QStringLiteral("[VoucherExpiry] ") + text; }

// The menu's count for the query words: the count-only reply, or its rows.
QCoro::Task<qint64> countOf(RouterCommandFn channel, QString command, QStringList queries) {
    QStringList words{command};
    words << queries << QStringLiteral("=count-only=");
    const RouterRows rows = co_await channel(std::move(words), VoucherExpiryService::kDeadline);
    co_return CommandExecutorService::countFrom(rows).value_or(rows.size());
}

QCoro::Task<VoucherExpiry> readExpiry(RouterCommandFn channel) {
    VoucherExpiry out;
    RouterRows clock;
    try {
        QStringList words{QStringLiteral("/system/clock/print")};
        clock = co_await channel(std::move(words), VoucherExpiryService::kDeadline);
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        logLine(QStringLiteral("could not read the clock: ") + failure);
        out.error = QStringLiteral("Could not read the router clock: ") + shortFailureText(failure);
        co_return out;
    }
    if (!clock.isEmpty()) {
        const QString date = rowText(clock.first(), QStringLiteral("date"));
        out.routerNow = parseRouterDateTime(date, rowText(clock.first(), QStringLiteral("time")));
        out.dateFormat = routerDateFormatOf(date);
    }
    if (!out.routerNow || !out.dateFormat) {
        VoucherExpiry unreadable;
        unreadable.error = QStringLiteral("The router reported a date this app could not read.");
        co_return unreadable;
    }

    const QString byName = QStringLiteral("?name=") + expiryName();
    try {
        const QString print = QStringLiteral("/system/scheduler/print");
        const QStringList queries{byName};
        const qint64 count = co_await countOf(channel, print, queries);
        if (count == 0) co_return out;
        QStringList words{print, byName};
        const RouterRows rows = co_await channel(std::move(words), VoucherExpiryService::kDeadline);
        if (rows.isEmpty()) co_return out;
        out.scheduled = true;
        out.scheduledAt = parseRouterDateTime(rowText(rows.first(), QStringLiteral("start-date")),
                                              rowText(rows.first(), QStringLiteral("start-time")));
        co_return out;
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        logLine(QStringLiteral("could not read the scheduler: ") + failure);
        VoucherExpiry failed;
        failed.error = QStringLiteral("Could not read the schedule: ") + shortFailureText(failure);
        co_return failed;
    }
}

QCoro::Task<> send(RouterCommandFn channel, QStringList words) {
    co_await channel(std::move(words), VoucherExpiryService::kDeadline);
}

// Whether some (`some`) or no scripts match `queries`, read after a write whose answer did not come.
QCoro::Task<bool> scriptsAre(RouterCommandFn channel, QStringList queries, bool some) {
    const qint64 n = co_await countOf(channel, QStringLiteral("/system/script/print"), std::move(queries));
    co_return some ? n > 0 : n == 0;
}

// Sends a write; a failure whose answer may have been lost passes when `queries` read as `some` says.
QCoro::Task<> sendJudged(RouterCommandFn channel, QStringList words, QStringList queries, bool some) {
    const std::function<QCoro::Task<>()> write = [channel, words] { return send(channel, words); };
    const std::function<QCoro::Task<bool>()> landed = [channel, queries, some] {
        return scriptsAre(channel, queries, some);
    };
    const std::optional<QString> lost = co_await writeJudged(write, landed);
    if (lost) logLine(QStringLiteral("unanswered, found on the router: ") + *lost);
}

QCoro::Task<std::optional<QString>> reinstall(RouterCommandFn channel) {
    try {
        const QString print = QStringLiteral("/system/script/print");
        const QStringList byName{QStringLiteral("?name=") + expiryName()};
        const qint64 present = co_await countOf(channel, print, byName);
        if (present > 0) {
            QStringList remove{QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + expiryName()};
            co_await sendJudged(channel, std::move(remove), byName, false);
        }
        QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + expiryName(),
                        QStringLiteral("=source=") + voucherExpiryScriptSource(),
                        QStringLiteral("=comment=") + QLatin1String(kVoucherExpiryVersion)};
        // Once the old script is gone, a script of that name and version is the one just added.
        const QStringList added{QStringLiteral("?name=") + expiryName(),
                                QStringLiteral("?comment=") + QLatin1String(kVoucherExpiryVersion)};
        co_await sendJudged(channel, std::move(add), added, true);
    } catch (...) {
        const QString failure = failureText(std::current_exception());
        logLine(QStringLiteral("reinstall failed: ") + failure);
        co_return QStringLiteral("The router refused the script: ") + shortFailureText(failure);
    }
    logLine(QStringLiteral("script reinstalled"));
    co_return std::nullopt;
}

} // namespace
} // namespace voucher_expiry_service_detail

VoucherExpiryService::VoucherExpiryService(CommandExecutorService& channel) : channel_(routerCommandsOf(channel)) {}
VoucherExpiryService::VoucherExpiryService(RouterCommandFn channel) : channel_(std::move(channel)) {}

QCoro::Task<VoucherExpiry> VoucherExpiryService::read() { return voucher_expiry_service_detail::readExpiry(channel_); }

QCoro::Task<std::optional<QString>> VoucherExpiryService::reinstallScript() {
    return voucher_expiry_service_detail::reinstall(channel_);
}

} // namespace qm
