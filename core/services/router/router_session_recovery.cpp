// The connection test, credential recovery and the credential store shared
// with the password change.
#include "core/services/router/router_session.h"

#include "core/scripts/quillmeade_subnets.h"

#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/router_log.h"

#include <QPointer>
#include <QRegularExpression>

namespace qm {

namespace router_recovery_detail {
namespace {

QString masked(QString text) {
    static const QRegularExpression ipv4(QStringLiteral("\\b\\d{1,3}(?:\\.\\d{1,3}){3}\\b"));
    return text.replace(ipv4, QStringLiteral("<addr>"));
}

QString refusedText(const std::optional<QString>& routerText) {
    if (routerText && !routerText->isEmpty())
        return QStringLiteral("The router refused that password too: ") + *routerText;
    return QStringLiteral("The router refused that password too.");
}

QString exceptionKind(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const TimeoutException&) {
        return QStringLiteral("TimeoutException");
    } catch (const RouterUnreachableException&) {
        return QStringLiteral("RouterUnreachableException");
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

} // namespace
} // namespace router_recovery_detail

QCoro::Task<bool> RouterSession::testConnection(QString address, QString username, QString password) {
    QPointer<RouterSession> self(this);
    errorMessage_.reset();
    connectionFailure_.reset();
    connectionWaitSeconds_.reset();
    const QString host = address.trimmed();
    QString label = QStringLiteral("ok");
    auto finish = [&](bool ok) {
        QString line = QStringLiteral("[CONN] verdict: ") + label;
        if (errorMessage_)
            line += QStringLiteral(" — \"") + router_recovery_detail::masked(*errorMessage_) + QLatin1Char('"');
        qCDebug(lcRouter).noquote() << line;
        notify();
        return ok;
    };

    qCDebug(lcRouter).noquote() << "[CONN] 1/2 opening socket to the API port …";
    const auto portStart = clock_.monotonic();
    const auto portError = co_await preflightError(host, seams_.apiPort);
    if (!self) co_return false;
    const auto portMs = (clock_.monotonic() - portStart).count();
    if (portError) {
        qCDebug(lcRouter).noquote() << QStringLiteral("[CONN] 1/2 FAILED after %1ms: socket — %2")
                                           .arg(portMs)
                                           .arg(router_recovery_detail::masked(portError->text));
        // The system's text of a failure other than a refusal or a time-out is all there is to go on.
        const QString lower = portError->text.toLower();
        const bool other = portError->kind == FailureKind::connectionFailed;
        const bool refused =
            portError->kind == FailureKind::connectionRefused || (other && lower.contains(QLatin1String("refused")));
        const std::optional<QString> hotspot = refused ? hotspotSideOf(host) : std::nullopt;
        if (hotspot) {
            errorMessage_ = QStringLiteral("This phone is on the hotspot network (") + *hotspot +
                            QStringLiteral(") and is not logged in to it, so the router resets every connection "
                                           "except the login page — the password was never sent. Log in to the "
                                           "hotspot first, or connect to the management port (ether2, "
                                           "192.168.100.x) and try again.");
            connectionFailure_ = ConnectionFailure::hotspotSide;
            label = QStringLiteral("hotspot-side via ") + *hotspot;
        } else if (refused) {
            errorMessage_ =
                QStringLiteral("The router refused the connection on port 8728. Check that the API service is "
                               "enabled (/ip service print).");
            connectionFailure_ = ConnectionFailure::apiClosed;
            label = QStringLiteral("api-closed");
        } else if (portError->kind == FailureKind::timeout || (other && (lower.contains(QLatin1String("timed out")) ||
                                                                         lower.contains(QLatin1String("timeout"))))) {
            errorMessage_ =
                QStringLiteral("The router did not answer on port 8728 within 5 seconds. Check the firewall "
                               "input chain, and that the phone is on the router's own network.");
            connectionFailure_ = ConnectionFailure::noAnswer;
            label = QStringLiteral("no-answer");
        } else {
            errorMessage_ =
                QStringLiteral("Could not reach ") + host + QStringLiteral(" on port 8728. ") + portError->text;
            connectionFailure_ = ConnectionFailure::unreachable;
            label = QStringLiteral("unreachable");
        }
        co_return finish(false);
    }
    qCDebug(lcRouter).noquote() << QStringLiteral("[CONN] 1/2 OK in %1ms").arg(portMs);

    auto channel = makeChannel(ChannelMode::local, host, username, password, false);
    qCDebug(lcRouter).noquote() << "[CONN] 2/2 logging in …";
    const auto started = clock_.monotonic();
    std::exception_ptr error;
    RouterRows rows;
    try {
        rows = co_await withDeadline(
            clock_, kLoginLimit,
            channel->execute(sentence(QStringLiteral("/system/resource/print")), kLocalLoginDeadline),
            QStringLiteral("connection test"));
    } catch (...) {
        error = std::current_exception();
    }
    channel->dispose();
    if (!self) co_return false;
    if (!error) {
        qCDebug(lcRouter).noquote() << QStringLiteral("[CONN] 2/2 OK — %1 row(s) returned").arg(rows.size());
        if (rows.isEmpty()) {
            qCDebug(lcRouter).noquote() << "[CONN] 2/2 empty response — treating as failure";
            connectionFailure_ = ConnectionFailure::emptyReply;
            label = QStringLiteral("empty-reply");
            co_return finish(false);
        }
        co_return finish(true);
    }
    const int seconds = wholeSeconds(clock_.monotonic() - started);
    connectionWaitSeconds_ = seconds;
    try {
        std::rethrow_exception(error);
    } catch (const RouterAuthException& e) {
        errorMessage_ = QStringLiteral("Incorrect username or password.");
        connectionFailure_ = ConnectionFailure::authFailed;
        label = QStringLiteral("auth-failed (") + routerLoginFailureName(refusalReason(e.error())) + QLatin1Char(')');
        co_return finish(false);
    } catch (...) {}
    const RouterLoginFailure kind = classifyLocalLoginError(error);
    const QString text = redactSecrets(exceptionText(error), {password});
    qCDebug(lcRouter).noquote() << QStringLiteral("[CONN] 2/2 FAILED after %1s: %2 — %3")
                                       .arg(seconds)
                                       .arg(router_recovery_detail::exceptionKind(error),
                                            router_recovery_detail::masked(text));
    if (kind == RouterLoginFailure::overloaded) {
        errorMessage_ =
            QStringLiteral("The router is too busy to answer: it did not answer the login within %1 seconds. "
                           "Wait a minute and try again.")
                .arg(seconds);
        connectionFailure_ = ConnectionFailure::overloaded;
        label = QStringLiteral("overloaded");
    } else if (kind == RouterLoginFailure::tooManySessions) {
        errorMessage_ =
            QStringLiteral("Too many connections to the router: it accepted the connection and closed it "
                           "without answering the login. Close Quillmeade on other devices, wait a minute and "
                           "try again.");
        connectionFailure_ = ConnectionFailure::tooManySessions;
        label = QStringLiteral("too-many-sessions");
    } else {
        errorMessage_ = QStringLiteral("Connection failed: ") + text;
        connectionFailure_ = ConnectionFailure::other;
        label = QStringLiteral("failed (") + routerLoginFailureName(kind) + QLatin1Char(')');
    }
    co_return finish(false);
}

std::optional<QString> RouterSession::hotspotSideOf(const QString& address) {
    const auto onHotspot = [this](const QString& a) {
        const auto gateway = seams_.gatewayFor ? seams_.gatewayFor(a) : std::nullopt;
        return gateway && *gateway != QLatin1String(kManagementGateway) && *gateway != QLatin1String(kPppoeGateway);
    };
    if (onHotspot(address)) return address.trimmed();
    const auto interfaces = seams_.interfaces->list();
    if (!interfaces) return std::nullopt;
    for (const DeviceInterface& i : *interfaces) {
        for (const QString& a : i.addresses) {
            if (onHotspot(a)) return a;
        }
    }
    return std::nullopt;
}

QCoro::Task<RouterProbeResult> RouterSession::verifyOverBridge(QString host, QString username, QString password) {
    auto channel = makeChannel(ChannelMode::remote, host, username, password);
    RouterProbeResult result;
    std::exception_ptr error;
    try {
        const RouterRows rows =
            co_await channel->execute(sentence(QStringLiteral("/system/resource/print")), kLoginLimit);
        if (rows.isEmpty()) {
            result.outcome = RouterProbeOutcome::unreachable;
            result.detail = QStringLiteral("the router did not answer: an empty reply");
        } else {
            result.outcome = RouterProbeOutcome::accepted;
        }
    } catch (...) {
        error = std::current_exception();
    }
    channel->dispose();
    if (!error) co_return result;
    try {
        std::rethrow_exception(error);
    } catch (const RouterAuthException& e) {
        result.outcome = RouterProbeOutcome::rejected;
        result.message = e.message();
    } catch (const RouterUnreachableException& e) {
        result.outcome = RouterProbeOutcome::unreachable;
        result.detail = e.message();
    } catch (const TimeoutException& e) {
        result.outcome = RouterProbeOutcome::unreachable;
        result.detail = e.message();
    } catch (...) {
        const auto kind = classifyRemoteLoginError(error);
        result.outcome =
            kind == RouterLoginFailure::overloaded ? RouterProbeOutcome::unreachable : RouterProbeOutcome::uncertain;
        result.detail = exceptionText(error);
    }
    co_return result;
}

QCoro::Task<RouterRecovery> RouterSession::recoverCredentials(QString password, RouterModel router, QString username) {
    QPointer<RouterSession> self(this);
    RouterRecovery out;
    const QString host = targetAddress(router);
    if (router.isRemote()) {
        auto channel = makeChannel(ChannelMode::remote, host, username, password);
        std::exception_ptr error;
        try {
            co_await channel->execute(sentence(QStringLiteral("/system/resource/print")), kLoginLimit);
        } catch (...) {
            error = std::current_exception();
        }
        channel->dispose();
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const RouterAuthException& e) {
                out.error = router_recovery_detail::refusedText(e.error());
            } catch (const RouterUnreachableException& e) {
                out.error =
                    QStringLiteral("The router stopped answering: ") + e.error().value_or(QStringLiteral("no reply"));
            } catch (...) {
                out.error = QStringLiteral("Could not check the password: ") + exceptionText(error);
            }
            co_return out;
        }
    } else {
        // Named outside the co_await expression (g++ 12 destroys its temporaries twice).
        const RouterCredentials probed{host, seams_.apiPort, username, password};
        const RouterProbeResult probe = co_await RouterCredentialProbe::check(probed, clock_);
        switch (probe.outcome) {
        case RouterProbeOutcome::accepted: break;
        case RouterProbeOutcome::rejected:
            out.error = router_recovery_detail::refusedText(probe.message);
            co_return out;
        case RouterProbeOutcome::unreachable:
            out.error =
                QStringLiteral("The router stopped answering: ") + probe.detail.value_or(QStringLiteral("no reply"));
            co_return out;
        case RouterProbeOutcome::uncertain:
            out.error = QStringLiteral("Could not confirm the password: ") +
                        probe.detail.value_or(QStringLiteral("unexpected reply"));
            co_return out;
        }
    }
    if (!self) co_return out;
    try {
        out.router = co_await persistCredentials(router, username, password);
    } catch (...) {
        out.error =
            QStringLiteral("The password works, but it could not be saved: ") + exceptionText(std::current_exception());
        co_return out;
    }
    if (self) {
        authError_.reset();
        notify();
    }
    co_return out;
}

QCoro::Task<RouterModel> RouterSession::persistCredentials(RouterModel router, QString username, QString password,
                                                           bool stampChangedAt) {
    QPointer<RouterSession> self(this);
    co_await repository_.updateRouterCredentials(router.id, username, password, stampChangedAt);
    const RouterModel::Changes c{.username = username, .password = password};
    RouterModel updated = router.copyWith(c);
    if (!self) co_return updated;
    // The listed record as it stands takes the login; what it took on since `router` was read stays.
    // The mode stays the one `router` is opened in.
    for (const RouterModel& listed : routers_) {
        if (listed.id != router.id) continue;
        updated = listed.copyWith(c);
        updated.mode = router.mode;
    }
    replaceInList(updated);
    if (selectedRouter_ && selectedRouter_->id == router.id) {
        selectedRouter_ = selectedRouter_->copyWith(c);
        const RouterModel selected = *selectedRouter_;
        auto copy = seams_.deviceCopy;
        co_await copy->store(selected);
        if (!self) co_return updated;
        // Another router selected while the record was stored keeps its own channel.
        if (selectedRouter_ && selectedRouter_->id == router.id) setupExecutor();
        notify();
    }
    co_return updated;
}

QCoro::Task<std::optional<QString>> RouterSession::readStoredPassword(QString routerId) {
    const auto doc = co_await repository_.readRouter(routerId);
    if (!doc || !doc->contains(QStringLiteral("password"))) co_return std::nullopt;
    co_return doc->value(QStringLiteral("password")).toString();
}

QCoro::Task<ConnectRecoveryResult> connectWithAuthRecovery(ConnectAttemptFn attempt, CredentialsFn credentials,
                                                           RouterModel router) {
    bool recovered = false;
    RouterModel current = std::move(router);
    for (;;) {
        const ConnectAttempt a = co_await attempt(current);
        if (a == ConnectAttempt::connected) co_return ConnectRecoveryResult{ConnectRecoveryOutcome::connected};
        if (a == ConnectAttempt::failed) co_return ConnectRecoveryResult{ConnectRecoveryOutcome::failed};
        if (recovered) co_return ConnectRecoveryResult{ConnectRecoveryOutcome::stillRefused};
        std::optional<RouterModel> next = co_await credentials(current);
        if (!next) co_return ConnectRecoveryResult{ConnectRecoveryOutcome::cancelled};
        recovered = true;
        current = *next;
    }
}

RouterLoginProblem loginFailureAfter(ConnectRecoveryOutcome outcome, const std::optional<RouterLoginProblem>& problem,
                                     const std::optional<QString>& detail, const QString& routerAddress) {
    if (outcome == ConnectRecoveryOutcome::stillRefused) {
        RouterLoginProblem p;
        p.failure = RouterLoginFailure::wrongPassword;
        p.routerIp = problem ? problem->routerIp : routerAddress;
        return p;
    }
    if (!problem) {
        RouterLoginProblem p;
        p.failure = RouterLoginFailure::unknown;
        p.routerIp = routerAddress;
        p.detail = detail;
        return p;
    }
    return *problem;
}

} // namespace qm
