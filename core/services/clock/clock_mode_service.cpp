#include "core/services/clock/clock_mode_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/scripts/vlan_migration_script.h"
#include "core/scripts/voucher_expiry_script.h"
#include "core/services/clock/clock_log.h"
#include "core/vouchers/voucher_expiry_service.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"

namespace qm {

namespace clock_mode_service_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcClock).noquote() << QStringLiteral("[ClockMode] ") + text; }

QString noteName() { return QLatin1String(kClockManualNoteName); }

QString scriptPrint() { return QStringLiteral("/system/script/print"); }
QString schedulerPrint() { return QStringLiteral("/system/scheduler/print"); }

} // namespace
} // namespace clock_mode_service_detail

namespace cms = clock_mode_service_detail;

QString clockManualNoteSource() {
    return QStringLiteral("# Quillmeade: this router clock was set by hand on the Router Clock screen.\n"
                          "# While this script exists, Diagnose leaves the clock alone.\n"
                          "# Router Clock > Set automatically removes it. It does nothing when run.");
}

RouterClockModeService::RouterClockModeService(RouterCommandFn channel) : channel_(std::move(channel)) {}
RouterClockModeService::RouterClockModeService(CommandExecutorService& channel) : channel_(routerCommandsOf(channel)) {}

QCoro::Task<bool> RouterClockModeService::exists(QString printCommand, QString name) {
    const QStringList words{printCommand, QStringLiteral("?name=") + name, QStringLiteral("=count-only=")};
    const RouterRows rows = co_await channel_(words, kDeadline);
    const auto count = CommandExecutorService::countFrom(rows);
    if (!count)
        throw AppException(QStringLiteral("the router did not say whether ") + name + QStringLiteral(" exists"));
    co_return *count > 0;
}

QCoro::Task<bool> RouterClockModeService::noteIs(bool wanted) {
    co_return co_await exists(cms::scriptPrint(), cms::noteName()) == wanted;
}

QCoro::Task<ClockGuard> RouterClockModeService::read() {
    ClockGuard guard;
    VoucherExpiryService expiry(channel_);
    const VoucherExpiry wipe = co_await expiry.read();
    if (!wipe.error) {
        guard.wipeArmed = wipe.scheduled;
        if (wipe.scheduled) {
            guard.wipeAt = wipe.scheduledAt;
        } else {
            // A second look: an unarmed answer must not let a clock change through by mistake.
            std::exception_ptr failure;
            try {
                guard.wipeArmed = co_await exists(cms::schedulerPrint(), QLatin1String(kVoucherExpiryName));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                guard.wipeArmed.reset();
                cms::logLine(QStringLiteral("could not confirm there is no voucher wipe: ") + failureText(failure));
            }
        }
    }

    std::exception_ptr failure;
    try {
        guard.rollbackArmed = co_await exists(cms::schedulerPrint(), QLatin1String(kRollbackScheduler));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) cms::logLine(QStringLiteral("could not read the layout rollback: ") + failureText(failure));

    failure = nullptr;
    try {
        guard.setByHand = co_await exists(cms::scriptPrint(), cms::noteName());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) cms::logLine(QStringLiteral("could not read the set-by-hand note: ") + failureText(failure));

    failure = nullptr;
    try {
        const QStringList words{QStringLiteral("/ppp/secret/print"), QStringLiteral("=count-only=")};
        const RouterRows rows = co_await channel_(words, kDeadline);
        if (const auto count = CommandExecutorService::countFrom(rows)) guard.hasPppoe = *count > 0;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) cms::logLine(QStringLiteral("could not read the PPPoE subscribers: ") + failureText(failure));
    co_return guard;
}

QCoro::Task<Outcome<void>> RouterClockModeService::changeNote(bool wanted, QStringList words, QString failedLog,
                                                              QString failedText, QString doneLog) {
    std::exception_ptr failure;
    bool sent = false;
    try {
        if (co_await exists(cms::scriptPrint(), cms::noteName()) == wanted) co_return Outcome<void>{};
        sent = true;
        co_await channel_(words, kDeadline);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && sent) {
        // A reply lost after the sentence left: the router's scripts say whether the write took.
        const std::function<QCoro::Task<bool>()> landed = [this, wanted] { return noteIs(wanted); };
        try {
            co_await unlessLanded(failure, landed);
            failure = nullptr;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        const QString text = failureText(failure);
        cms::logLine(failedLog + text);
        co_return Failure{failureKindOf(failure), failedText + shortFailureText(text)};
    }
    cms::logLine(doneLog);
    co_return Outcome<void>{};
}

QCoro::Task<Outcome<void>> RouterClockModeService::markSetByHand() {
    const QStringList words{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + cms::noteName(),
                            QStringLiteral("=source=") + clockManualNoteSource(),
                            QStringLiteral("=comment=") + QLatin1String(kClockManualNoteVersion)};
    return changeNote(true, words, QStringLiteral("could not note set by hand: "),
                      QStringLiteral("The router did not keep its note that the clock was set by hand, so Diagnose "
                                     "may offer to put it back on Myanmar time: "),
                      QStringLiteral("noted as set by hand"));
}

QCoro::Task<Outcome<void>> RouterClockModeService::clearSetByHand() {
    const QStringList words{QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=") + cms::noteName()};
    return changeNote(false, words, QStringLiteral("could not remove the set-by-hand note: "),
                      QStringLiteral("The router kept its note that the clock was set by hand, so Diagnose will go "
                                     "on leaving the clock alone: "),
                      QStringLiteral("set-by-hand note removed"));
}

} // namespace qm
