#pragma once

#include "core/routeros/command_executor.h"
#include "core/routeros/credential_probe.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class Clock;

enum class PasswordChangeOutcome {
    success,
    currentRejected,
    currentUnreachable,
    setFailed,
    newLoginFailedOldRestored,
    newLoginFailedBothUnknown,
    persistFailed,
};

QString passwordChangeOutcomeName(PasswordChangeOutcome outcome);

struct PasswordChangeResult {
    PasswordChangeOutcome outcome = PasswordChangeOutcome::setFailed;
    std::optional<QString> detail;
    // Only for newLoginFailedBothUnknown.
    std::optional<QString> oldPassword;
    // For newLoginFailedBothUnknown and persistFailed.
    std::optional<QString> newPassword;
};

// None when the password may be set on a router, else the first rule's message.
std::optional<QString> validateRouterPassword(const QString& password);

// The router password change as confirmed steps, with an undo on the router
// when the new login does not work.
class RouterPasswordService {
public:
    static constexpr std::chrono::milliseconds kStoreBound{15'000};

    struct Inputs {
        // (login password, words): one sentence run while logged in with that password.
        std::function<QCoro::Task<RouterRows>(QString, QStringList)> run;
        // (password): never throws.
        std::function<QCoro::Task<RouterProbeResult>(QString)> verify;
        // (new password): saves it in the router record.
        std::function<QCoro::Task<>(QString)> persist;
        // The password the record holds now.
        std::function<QCoro::Task<std::optional<QString>>()> readBack;
        // Set for a remote router: one more check of an unanswered new login.
        std::optional<std::chrono::milliseconds> retryDelay;
        int persistRetries = 2;
    };

    RouterPasswordService(Inputs inputs, Clock& clock);

    // Never throws a step's failure: every path ends in a result.
    QCoro::Task<PasswordChangeResult> change(QString current, QString next, QString username);

private:
    QCoro::Task<RouterProbeResult> verifySafely(QString password);

    Inputs in_;
    Clock& clock_;
};

} // namespace qm
