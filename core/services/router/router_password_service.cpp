#include "core/services/router/router_password_service.h"

#include "core/routeros/lost_reply.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/services/router/router_log.h"

namespace qm {

namespace router_password_detail {
namespace {

const QString kSafePasswordCharacters =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@#%._+-");

QStringList nonEmptyIds(const RouterRows& rows) {
    QStringList ids;
    for (const auto& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (!id.isEmpty()) ids.append(id);
    }
    return ids;
}

void passwordLog(const QString& text) { qCDebug(lcRouter).noquote() << "[RouterPassword]" << text; }

} // namespace
} // namespace router_password_detail

QString passwordChangeOutcomeName(PasswordChangeOutcome outcome) {
    switch (outcome) {
    case PasswordChangeOutcome::success: return QStringLiteral("success");
    case PasswordChangeOutcome::currentRejected: return QStringLiteral("currentRejected");
    case PasswordChangeOutcome::currentUnreachable: return QStringLiteral("currentUnreachable");
    case PasswordChangeOutcome::setFailed: return QStringLiteral("setFailed");
    case PasswordChangeOutcome::newLoginFailedOldRestored: return QStringLiteral("newLoginFailedOldRestored");
    case PasswordChangeOutcome::newLoginFailedBothUnknown: return QStringLiteral("newLoginFailedBothUnknown");
    case PasswordChangeOutcome::persistFailed: return QStringLiteral("persistFailed");
    }
    return QStringLiteral("unknown");
}

std::optional<QString> validateRouterPassword(const QString& password) {
    if (password.isEmpty()) return QStringLiteral("Enter a password.");
    if (password.contains(QLatin1Char('$'))) {
        return QStringLiteral("A password cannot contain $ — RouterOS expands $name inside the quoted command the app "
                              "sends, so part of the password would be silently dropped and you would be locked out.");
    }
    if (password.contains(QLatin1Char('"'))) {
        return QStringLiteral("A password cannot contain \" — it ends the quoted command the app sends to the router.");
    }
    if (password.contains(QLatin1Char('\\'))) {
        return QStringLiteral("A password cannot contain \\ — RouterOS treats it as an escape character inside the "
                              "quoted command the app sends.");
    }
    if (password.contains(QLatin1Char(' '))) {
        return QStringLiteral("A password cannot contain a space — it survives the command but not the operator who "
                              "has to read it back.");
    }
    if (password.size() > 32) {
        return QStringLiteral("Use at most 32 characters (this one has %1).").arg(password.size());
    }
    for (const QChar c : password) {
        if (!router_password_detail::kSafePasswordCharacters.contains(c)) {
            return QStringLiteral("A password cannot contain \"%1\". Letters, digits and @ # % . _ + - are safe in the "
                                  "command the app sends to the router.")
                .arg(c);
        }
    }
    return std::nullopt;
}

RouterPasswordService::RouterPasswordService(Inputs inputs, Clock& clock) : in_(std::move(inputs)), clock_(clock) {}

QCoro::Task<RouterProbeResult> RouterPasswordService::verifySafely(QString password) {
    try {
        co_return co_await in_.verify(password);
    } catch (...) {
        RouterProbeResult r;
        r.outcome = RouterProbeOutcome::uncertain;
        r.detail = exceptionText(std::current_exception());
        co_return r;
    }
}

QCoro::Task<PasswordChangeResult> RouterPasswordService::change(QString current, QString next, QString username) {
    PasswordChangeResult result;
    // 1. The current password must still log in.
    const RouterProbeResult before = co_await verifySafely(current);
    if (before.outcome == RouterProbeOutcome::unreachable || before.outcome == RouterProbeOutcome::uncertain) {
        result.outcome = PasswordChangeOutcome::currentUnreachable;
        result.detail = before.detail;
        co_return result;
    }
    if (before.outcome == RouterProbeOutcome::rejected) {
        result.outcome = PasswordChangeOutcome::currentRejected;
        result.detail = before.message;
        co_return result;
    }

    // 2-3. Find the login user and set the new password.
    QString userId;
    try {
        const QStringList findUser{QStringLiteral("/user/print"), QStringLiteral("?name=") + username,
                                   QStringLiteral("=.proplist=.id")};
        const RouterRows users = co_await in_.run(current, findUser);
        const QStringList ids = router_password_detail::nonEmptyIds(users);
        if (ids.isEmpty()) {
            result.outcome = PasswordChangeOutcome::setFailed;
            result.detail = QStringLiteral("the router has no user named ") + username + QLatin1Char('"');
            co_return result;
        }
        userId = ids.first();
    } catch (...) {
        result.outcome = PasswordChangeOutcome::setFailed;
        result.detail = exceptionText(std::current_exception());
        co_return result;
    }
    std::exception_ptr setError;
    try {
        const QStringList setUser{QStringLiteral("/user/set"), QStringLiteral("=.id=") + userId,
                                  QStringLiteral("=password=") + next};
        co_await in_.run(current, setUser);
    } catch (...) {
        setError = std::current_exception();
    }
    if (setError) {
        result.detail = exceptionText(setError);
        result.outcome = PasswordChangeOutcome::setFailed;
        // A lost or late reply says nothing of the router: the new login tells.
        if (!writeMayHaveLanded(setError)) co_return result;
        const RouterProbeResult landed = co_await verifySafely(next);
        if (landed.outcome == RouterProbeOutcome::rejected) co_return result;
        if (landed.outcome != RouterProbeOutcome::accepted) {
            result.outcome = PasswordChangeOutcome::newLoginFailedBothUnknown;
            result.oldPassword = current;
            result.newPassword = next;
            co_return result;
        }
        result = PasswordChangeResult{};
    }

    // 4. The hotspot user "admin" follows; its failure does not stop the change.
    try {
        const QStringList findAdmin{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=admin"),
                                    QStringLiteral("=.proplist=.id")};
        const RouterRows admins = co_await in_.run(next, findAdmin);
        const QStringList ids = router_password_detail::nonEmptyIds(admins);
        if (ids.isEmpty())
            router_password_detail::passwordLog(
                QStringLiteral("no hotspot admin user on this router; skipped (early-shop shape)"));
        for (const QString& id : ids) {
            const QStringList setAdmin{QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=") + id,
                                       QStringLiteral("=password=") + next};
            co_await in_.run(next, setAdmin);
        }
    } catch (...) {
        router_password_detail::passwordLog(QStringLiteral("hotspot admin update failed: ") +
                                            exceptionText(std::current_exception()));
    }

    // 5. The new password must log in.
    RouterProbeResult after = co_await verifySafely(next);
    if (in_.retryDelay && after.outcome == RouterProbeOutcome::unreachable) {
        router_password_detail::passwordLog(
            QStringLiteral("the new password got no answer; asking once more in %1s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(*in_.retryDelay).count()));
        co_await delay(clock_, *in_.retryDelay);
        after = co_await verifySafely(next);
    }

    if (after.outcome == RouterProbeOutcome::accepted) {
        // 6. Save and read back.
        QString lastError;
        for (int attempt = 0; attempt <= in_.persistRetries; ++attempt) {
            try {
                co_await withDeadline(clock_, kStoreBound, in_.persist(next),
                                      QStringLiteral("saving the new password"));
                const std::optional<QString> stored = co_await withDeadline(
                    clock_, kStoreBound, in_.readBack(), QStringLiteral("reading the saved password back"));
                if (stored && *stored == next) {
                    result.outcome = PasswordChangeOutcome::success;
                    co_return result;
                }
                lastError = QStringLiteral("the store accepted the write but read back ") +
                            (stored ? QStringLiteral("a different value") : QStringLiteral("nothing"));
            } catch (...) {
                lastError = exceptionText(std::current_exception());
            }
        }
        result.outcome = PasswordChangeOutcome::persistFailed;
        result.detail = lastError;
        result.newPassword = next;
        co_return result;
    }

    // 7. Undo on the router: the login user gets the old password back.
    const std::optional<QString> checkDetail = after.detail ? after.detail : after.message;
    bool restored = false;
    std::exception_ptr undoError;
    try {
        const QStringList undo{QStringLiteral("/user/set"), QStringLiteral("=.id=") + userId,
                               QStringLiteral("=password=") + current};
        co_await in_.run(next, undo);
    } catch (...) {
        undoError = std::current_exception();
        router_password_detail::passwordLog(QStringLiteral("rollback failed: ") + exceptionText(undoError));
    }
    // A lost or late reply to the undo says nothing of the router: the old login tells.
    if (!undoError || writeMayHaveLanded(undoError)) {
        const RouterProbeResult back = co_await verifySafely(current);
        restored = back.outcome == RouterProbeOutcome::accepted;
    }
    result.detail = checkDetail;
    if (restored) {
        result.outcome = PasswordChangeOutcome::newLoginFailedOldRestored;
    } else {
        result.outcome = PasswordChangeOutcome::newLoginFailedBothUnknown;
        result.oldPassword = current;
        result.newPassword = next;
    }
    co_return result;
}

} // namespace qm
