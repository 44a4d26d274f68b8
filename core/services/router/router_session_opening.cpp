// Opening a router, locally or through the relay, with the checks that come
// before it counts as selected.
#include "core/services/router/router_session.h"

#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/relay_tunnel_check.h"
#include "core/services/router/router_log.h"

#include <QPointer>
#include <QCoroAbstractSocket>
#include <QCoroSignal>
#include <QTcpSocket>

namespace qm {

namespace router_opening_detail {
namespace {

// The read both openings send as their proof that the login works.
const QStringList kResourcePrint{QStringLiteral("/system/resource/print")};

// Keeps the socket alive for as long as the wait runs.
QCoro::Task<bool> waitConnected(std::shared_ptr<QTcpSocket> socket) {
    // Ends on connected or on failure (a refusal, or an abort at the deadline).
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState) {
        // A connecting socket passes through several states (host lookup, connecting), so each
        // change only leads back to the loop's test.
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    }
    co_return socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace
} // namespace router_opening_detail

// Tests whether the port accepts a TCP connection and sends nothing over it. None means it does; a
// refusal, another socket error or a wait beyond kPreflightBound (5 s) comes back as a PortFailure
// for the caller to classify.
QCoro::Task<std::optional<PortFailure>> RouterSession::preflightError(QString host, quint16 port) {
    // Shared with waitConnected(), so the socket outlives whichever of the two ends first.
    auto socket = std::make_shared<QTcpSocket>();
    socket->connectToHost(host, port);
    try {
        const bool ok = co_await withDeadline(clock_, kPreflightBound, router_opening_detail::waitConnected(socket),
                                              QStringLiteral("pre-flight"));
        if (ok) {
            socket->abort();
            co_return std::nullopt;
        }
        // The socket fell back to unconnected by itself. Errors other than the two tested below
        // keep the default kind, connectionFailed.
        PortFailure failure;
        failure.text = socket->errorString();
        if (socket->error() == QAbstractSocket::ConnectionRefusedError) failure.kind = FailureKind::connectionRefused;
        if (socket->error() == QAbstractSocket::SocketTimeoutError) failure.kind = FailureKind::timeout;
        socket->abort();
        co_return failure;
    } catch (...) {
        // The abort turns the socket unconnected, which also ends a waitConnected() that is still
        // running after the deadline.
        socket->abort();
        co_return PortFailure{failureKindOf(std::current_exception()), exceptionText(std::current_exception())};
    }
}

// The relay is asked about the bare address: an allowedIp ending in "/32" is cut before the slash.
QCoro::Task<std::pair<TunnelCheck, QString>> RouterSession::checkRemoteTunnel(QString allowedIp) {
    const TunnelAnswer answer = co_await askRelayTunnel(relayBase(), beforeSlash(allowedIp), clock_);
    if (answer.check == TunnelCheck::noAnswer)
        qCDebug(lcRouter).noquote() << "Check failed (Timeout or Network): " + answer.detail;
    co_return std::make_pair(answer.check, answer.detail);
}

// Used after the cloud side failed, to tell which end is at fault. Internet reached means
// cloudDown; a negative answer, an error or more than kInternetJudgeBound (4 s) means noInternet.
QCoro::Task<RouterLoginFailure> RouterSession::cloudOrNoInternet() {
    try {
        const bool online = co_await withDeadline(clock_, kInternetJudgeBound, seams_.connectivity->reachesInternet(),
                                                  QStringLiteral("internet check"));
        co_return online ? RouterLoginFailure::cloudDown : RouterLoginFailure::noInternet;
    } catch (...) {
        co_return RouterLoginFailure::noInternet;
    }
}

// Logs the verdict and keeps it in loginProblem_, without telling listeners itself. The detail is
// redacted before either use, and a non-empty saved password is handed to the redaction as a
// further secret, because router error texts are put into the detail as they come.
void RouterSession::loginFailed(RouterLoginProblem problem, const QString& savedPassword) {
    if (problem.detail) {
        problem.detail =
            redactSecrets(*problem.detail, savedPassword.isEmpty() ? QStringList() : QStringList{savedPassword});
    }
    QString line = QStringLiteral("[CONN] login verdict: ") + routerLoginFailureName(problem.failure) +
                   QStringLiteral(" — ") + problem.detail.value_or(QStringLiteral("no detail"));
    // The bracket depends on the router address. With all three values it reads like "(router R,
    // device D, waited 3s)"; without an address the device network and the wait are not logged
    // either.
    if (!problem.routerIp.isEmpty()) {
        line += QStringLiteral(" (router ") + problem.routerIp;
        if (problem.deviceNetwork) line += QStringLiteral(", device ") + *problem.deviceNetwork;
        if (problem.seconds) line += QStringLiteral(", waited %1s").arg(*problem.seconds);
        line += QLatin1Char(')');
    }
    qCDebug(lcRouter).noquote() << line;
    loginProblem_ = std::move(problem);
}

// The selection names the router from the start, before it is known to answer. The steps below
// rely on this: after a wait they compare the selection with their own router to learn whether
// they were overtaken. A failed opening takes the selection back with clearSelectedRouter().
QCoro::Task<bool> RouterSession::selectRouter(RouterModel router) {
    selectedRouter_ = router;
    // Has to follow the new selection, since it is the selection that decides whether the
    // installed channel is retired.
    retireIfLeft();
    errorMessage_.reset();
    authError_.reset();
    loginProblem_.reset();
    const QString routerAddress = beforeSlash(router.routerIp);
    // Screens drop what they read of the router left behind now, and hear of
    // the new one once it is open: until then no handle is given, so nothing
    // they read waits in its channel ahead of the opening's own login.
    opening_ = true;
    // Numbers this opening. If run 4 is still waiting when run 5 begins, run 4 comes back to find
    // openingRun_ at 5 and leaves opening_ set for run 5.
    const quint64 run = ++openingRun_;
    tellSwitch();
    QPointer<RouterSession> self(this);
    // Read out beforehand because router is moved into the call below.
    const bool remote = router.isRemote();
    const bool opened = remote ? co_await openRemote(std::move(router), routerAddress)
                               : co_await openLocal(std::move(router), routerAddress);
    // Every way out of an opening ends it; one begun since is left running.
    if (self && opening_ && openingRun_ == run) {
        opening_ = false;
        notify();
    }
    co_return opened;
}

// The common end of both openings: fills in the model, stores the device copy and only then lowers
// opening_, so no handle is given before the record is stored. A failed store is rethrown after
// the selection is cleared, so callers of selectRouter() can meet an exception as well as false.
QCoro::Task<bool> RouterSession::finishOpening() {
    QPointer<RouterSession> self(this);
    const QString routerId = selectedRouter_ ? selectedRouter_->id : QString();
    co_await backfillModel();
    if (!self) co_return false;
    // The selection was cleared or moved on meanwhile: this opening is over.
    if (!selectedRouter_ || selectedRouter_->id != routerId) co_return false;
    // Kept for later instead of handled in the catch block: clearing the selection must be
    // awaited, and C++ allows no co_await inside a handler.
    std::exception_ptr storeError;
    try {
        auto copy = seams_.deviceCopy;
        co_await copy->store(*selectedRouter_);
    } catch (...) {
        storeError = std::current_exception();
    }
    if (!self) {
        // Even when the session is gone, the failed store reaches the caller as an exception and
        // not as a plain false.
        if (storeError) std::rethrow_exception(storeError);
        co_return false;
    }
    // Another router selected while the record was stored: its opening goes on.
    if (!selectedRouter_ || selectedRouter_->id != routerId) co_return false;
    // Lowered before notify(), so that a listener asking for a handle on that notice is not turned
    // away because of the opening.
    opening_ = false;
    if (storeError) {
        // Nothing stays selected when the caller hears of a failure.
        errorMessage_ = QStringLiteral("Could not save the router on this device: ") + exceptionText(storeError);
        co_await clearSelectedRouter();
        // storeError is a local of this coroutine, so rethrowing it needs no check that the
        // session still exists.
        std::rethrow_exception(storeError);
    }
    notify();
    co_return true;
}

// Opens over the local network in steps: port pre-flight, login read, serial check where the
// record has a serial, then finishOpening(). A failing step records its verdict, clears the
// selection and returns false. An opening overtaken by another selection returns false without a
// verdict.
QCoro::Task<bool> RouterSession::openLocal(RouterModel router, QString routerAddress) {
    QPointer<RouterSession> self(this);
    const QString saved = router.password;
    // Not awaited: a local opening does not need the cloud, so a slow or failing write must not
    // hold it up.
    writeInBackground(repository_.updateRouterActiveState(router.id, false), QStringLiteral("is_active=false"));
    selectedRouter_ = router;
    selectedRouter_->isActive = false;
    // The open channel serves only when it reaches the router as the record says.
    const bool reusable = executor_ && installedId_ == router.id && !executor_->isRetired() &&
                          executor_->mode() == ChannelMode::local && executor_->host() == targetAddress(router) &&
                          executor_->username() == router.username && executor_->logsInWith(router.password);
    // Any difference, such as a changed password in the record, calls for a new channel. The
    // pre-flight and the login read run even on a reused one.
    if (!reusable) setupExecutor();
    if (!executor_) {
        // selectRouter() cleared errorMessage_, so what it holds now stems from this opening and
        // serves as the detail.
        RouterLoginProblem p{RouterLoginFailure::unknown, routerAddress, std::nullopt, std::nullopt, errorMessage_};
        loginFailed(std::move(p), saved);
        co_await clearSelectedRouter();
        co_return false;
    }

    // Compared by pointer after the pre-flight, not by router id, so the same router opened again
    // on a new channel ends this run too.
    const auto installed = executor_;
    const auto preflight = co_await preflightError(routerAddress, seams_.apiPort);
    if (!self) co_return false;
    // The selection was cleared or moved on meanwhile: this opening is over.
    if (!executor_ || executor_ != installed) co_return false;
    if (preflight) {
        errorMessage_ = QStringLiteral("Router Unreachable: Ensure you are connected to the correct Wi-Fi network.");
        // Gives a pair: first is the device's network, second the failure. The problem built below
        // takes them in the opposite order.
        const auto verdict =
            classifyLocalPreflight(preflight->kind, seams_.interfaces->list(), routerAddress, seams_.gatewayFor);
        loginFailed(
            {verdict.second, routerAddress, verdict.first, std::nullopt,
             QStringLiteral("pre-flight to %1:%2: %3").arg(routerAddress).arg(seams_.apiPort).arg(preflight->text)},
            saved);
        co_await clearSelectedRouter();
        co_return false;
    }

    // A share of its own keeps the channel alive across the waits, even when the session installs
    // another one meanwhile.
    auto channel = executor_;
    // The selection was cleared or moved on meanwhile: this opening is over,
    // and what it met is no news of the router selected now.
    const auto givenUp = [&] { return !selectedRouter_ || selectedRouter_->id != router.id || executor_ != channel; };
    const auto started = clock_.monotonic();
    std::exception_ptr error;
    try {
        // Two limits apply: the command gets kLocalLoginDeadline (20 s) inside the channel, and
        // kLoginLimit (25 s) bounds the wait from outside in case the channel does not end it.
        const RouterRows rows = co_await withDeadline(
            clock_, kLoginLimit, channel->execute(router_opening_detail::kResourcePrint, kLocalLoginDeadline),
            QStringLiteral("local login"));
        // An answer without rows proves nothing about the login, so it takes the failure path as
        // emptyReply.
        if (rows.isEmpty()) throw AppException(QStringLiteral("Empty response"), FailureKind::emptyReply);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || givenUp()) co_return false;
    const int seconds = wholeSeconds(clock_.monotonic() - started);
    if (error) {
        // Rethrown just to sort the error by type: a refusal, no answer, or something else after
        // the port had answered.
        try {
            std::rethrow_exception(error);
        } catch (const RouterAuthException& e) {
            const RouterLoginFailure kind = refusalReason(e.error());
            // Refusals for another reason leave authError_ empty, as selectRouter() reset it; they
            // show only in errorMessage_ and the verdict.
            if (kind == RouterLoginFailure::wrongPassword) authError_ = e;
            errorMessage_ = e.message();
            loginFailed({kind, routerAddress, std::nullopt, seconds, QStringLiteral("local login: ") + e.message()},
                        saved);
        } catch (const RouterUnreachableException& e) {
            errorMessage_ = QStringLiteral("Router Unreachable: ") +
                            e.error().value_or(QStringLiteral("the router did not answer"));
            loginFailed({classifyLocalLoginError(error), routerAddress, std::nullopt, seconds,
                         QStringLiteral("local login: ") + e.message()},
                        saved);
        } catch (...) {
            const QString text = exceptionText(error);
            errorMessage_ = QStringLiteral("Login failed after the API port answered: ") + text;
            loginFailed({classifyLocalLoginError(error), routerAddress, std::nullopt, seconds,
                         QStringLiteral("local login: ") + text},
                        saved);
        }
        co_await clearSelectedRouter();
        co_return false;
    }

    // A local address does not identify a router, since the same one can be in use on many
    // networks. The serial tells them apart; a record without one skips the check.
    if (!router.serialNumber.isEmpty()) {
        const auto serial = co_await getRouterSerial(channel);
        if (!self || givenUp()) co_return false;
        // A serial that cannot be read ends the opening just as a different one does. Only the
        // verdict differs: unknown for the first, differentRouter for the second.
        if (!serial || *serial != router.serialNumber) {
            if (serial) {
                errorMessage_ =
                    QStringLiteral("Security Alert: You are connected to the wrong router! (Hardware Mismatch)");
                loginFailed({RouterLoginFailure::differentRouter, routerAddress, std::nullopt, std::nullopt,
                             QStringLiteral("serial mismatch: saved ") + router.serialNumber +
                                 QStringLiteral(", read ") + *serial},
                            saved);
            } else {
                errorMessage_ = QStringLiteral("Could not read the router's serial to confirm it is the saved router.");
                loginFailed({RouterLoginFailure::unknown, routerAddress, std::nullopt, std::nullopt,
                             QStringLiteral("the serial could not be read after the login")},
                            saved);
            }
            co_await clearSelectedRouter();
            co_return false;
        }
    }
    co_return co_await finishOpening();
}

// Opens through the relay: marks the router active in the cloud, asks the relay for its tunnel,
// then logs in over it. Unlike in openLocal(), the active flag is awaited and its failure ends the
// opening. A failure up to the login, or a move to another router, writes the flag back to false.
QCoro::Task<bool> RouterSession::openRemote(RouterModel router, QString routerAddress) {
    QPointer<RouterSession> self(this);
    const QString saved = router.password;
    // Separates a failed login from a failure before it. The verdict, the message and the prefix
    // of the detail at the end depend on it.
    bool loginReached = false;
    std::optional<int> seconds;
    std::exception_ptr error;
    try {
        co_await withDeadline(clock_, kActiveWriteBound, repository_.updateRouterActiveState(router.id, true),
                              QStringLiteral("is_active=true"));
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return false;
    // The selection was cleared or moved on meanwhile: this opening is over.
    const auto givenUp = [&] { return !selectedRouter_ || selectedRouter_->id != router.id; };
    if (givenUp()) {
        // The write above may have reached the cloud, so it is taken back. It names this router's
        // id and leaves the one selected now alone.
        writeInBackground(repository_.updateRouterActiveState(router.id, false), QStringLiteral("is_active=false"));
        co_return false;
    }
    if (!error) {
        selectedRouter_ = router;
        selectedRouter_->isActive = true;
        const std::pair<TunnelCheck, QString> answer = co_await checkRemoteTunnel(router.allowedIp);
        const TunnelCheck check = answer.first;
        const QString detail = answer.second;
        if (!self) co_return false;
        if (givenUp()) {
            writeInBackground(repository_.updateRouterActiveState(router.id, false), QStringLiteral("is_active=false"));
            co_return false;
        }
        // Only online goes on. Offline becomes routerOffline, serverError stays cloudDown, and a
        // missing answer calls for the internet check to choose between cloudDown and noInternet.
        if (check != TunnelCheck::online) {
            qCDebug(lcRouter).noquote() << "[CONN] tunnel check: " + detail;
            writeInBackground(repository_.updateRouterActiveState(router.id, false), QStringLiteral("is_active=false"));
            co_await clearSelectedRouter();
            if (!self) co_return false;
            RouterLoginFailure kind = RouterLoginFailure::cloudDown;
            if (check == TunnelCheck::offline) {
                errorMessage_ =
                    QStringLiteral("Remote connection failed: Router is powered off or lost its internet connection.");
                kind = RouterLoginFailure::routerOffline;
            } else if (check == TunnelCheck::serverError) {
                errorMessage_ = QStringLiteral("Tunnel check failed: ") + detail;
            } else {
                errorMessage_ = QStringLiteral("Tunnel check got no answer: ") + detail;
                kind = co_await cloudOrNoInternet();
                if (!self) co_return false;
            }
            loginFailed({kind, routerAddress, std::nullopt, std::nullopt, QStringLiteral("tunnel check: ") + detail},
                        saved);
            // The selection was cleared before the message and the verdict were set, so listeners
            // need this further notice to see them.
            notify();
            co_return false;
        }
        // Runs only once the relay has reported the tunnel as online.
        setupExecutor();
        auto channel = executor_;
        if (!channel) {
            // A missing channel joins the common error path below. As loginReached is still false,
            // it is judged there like a cloud failure.
            error = std::make_exception_ptr(
                AppException(errorMessage_.value_or(QStringLiteral("no channel")), FailureKind::unavailable));
        } else {
            loginReached = true;
            const auto started = clock_.monotonic();
            try {
                // There is no outer bound here; kLoginLimit goes to the channel as the command's
                // own limit.
                const RouterRows rows = co_await channel->execute(router_opening_detail::kResourcePrint, kLoginLimit);
                if (rows.isEmpty()) throw AppException(QStringLiteral("Empty response"), FailureKind::emptyReply);
            } catch (...) {
                error = std::current_exception();
            }
            if (!self) co_return false;
            // Another router selected meanwhile, or this one opened again.
            if (givenUp()) {
                writeInBackground(repository_.updateRouterActiveState(router.id, false),
                                  QStringLiteral("is_active=false"));
                co_return false;
            }
            // The router is the same but the channel is not, so a newer opening of it is at work.
            // The active flag is left alone, because writing false could undo what that opening
            // set.
            if (executor_ != channel) co_return false;
            seconds = wholeSeconds(clock_.monotonic() - started);
        }
    }
    if (!error) co_return co_await finishOpening();

    // A refusal is the router's own answer, so its verdict is settled at once. Other errors are
    // judged after the selection is cleared, since that may take another awaited check.
    bool refused = false;
    try {
        std::rethrow_exception(error);
    } catch (const RouterAuthException& e) {
        refused = true;
        const RouterLoginFailure kind = refusalReason(e.error());
        if (kind == RouterLoginFailure::wrongPassword) authError_ = e;
        errorMessage_ = e.message();
        loginFailed({kind, routerAddress, std::nullopt, seconds, QStringLiteral("remote login: ") + e.message()},
                    saved);
    } catch (...) {}
    writeInBackground(repository_.updateRouterActiveState(router.id, false), QStringLiteral("is_active=false"));
    if (!refused) qCDebug(lcRouter).noquote() << "Remote Error: " + exceptionText(error);
    co_await clearSelectedRouter();
    if (!self) co_return false;
    if (!refused) {
        const QString text = exceptionText(error);
        std::optional<RouterLoginFailure> kind;
        // When no login was tried, or the classifier gives no kind for the error, the internet
        // check decides between cloudDown and noInternet.
        if (loginReached) kind = classifyRemoteLoginError(error);
        if (kind) {
            errorMessage_ = QStringLiteral("Remote login failed: ") + text;
        } else {
            kind = co_await cloudOrNoInternet();
            if (!self) co_return false;
            errorMessage_ = QStringLiteral("Cloud server unreachable. Check your app's internet connection.");
        }
        loginFailed({*kind, routerAddress, std::nullopt, loginReached ? seconds : std::nullopt,
                     (loginReached ? QStringLiteral("remote login: ") : QStringLiteral("cloud: ")) + text},
                    saved);
    }
    notify();
    co_return false;
}

// Joins the software id and the MAC without colons, both in upper case: "ab12-cd34" and
// "02:00:00:aa:bb:cc" give "AB12-CD34_020000AABBCC". openLocal() compares the whole text with the
// saved serial, so a change of this form would make it reject routers saved under the old one.
QCoro::Task<std::optional<QString>> RouterSession::getRouterSerial(std::shared_ptr<CommandExecutorService> via) {
    auto channel = via ? std::move(via) : executor_;
    if (!channel) co_return std::nullopt;
    try {
        const RouterRows license = co_await channel->execute(sentence(QStringLiteral("/system/license/print")));
        QString swid;
        // The first row with a software-id, or failing that a system-id, supplies the value.
        for (const auto& row : license) {
            swid = rowText(row, QStringLiteral("software-id")).trimmed();
            if (swid.isEmpty()) swid = rowText(row, QStringLiteral("system-id")).trimmed();
            if (!swid.isEmpty()) break;
        }
        // An absent value becomes fixed text and the fingerprint is still built; none is returned
        // when there is no channel or a read throws.
        if (swid.isEmpty()) swid = QStringLiteral("UNKNOWN-SWID");
        const auto firstMac = [](const RouterRows& rows) {
            return rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral("mac-address")).trimmed();
        };
        // Matched by default-name, which stays the same when the port is renamed, so the
        // fingerprint does not change with the name.
        const QStringList ether1{QStringLiteral("/interface/ethernet/print"), QStringLiteral("?default-name=ether1"),
                                 QStringLiteral("=.proplist=mac-address")};
        QString mac = firstMac(co_await channel->execute(ether1));
        if (mac.isEmpty()) {
            // With no MAC found for ether1, the first ethernet interface the router lists stands
            // in.
            const QStringList any{QStringLiteral("/interface/ethernet/print"),
                                  QStringLiteral("=.proplist=mac-address")};
            mac = firstMac(co_await channel->execute(any));
        }
        if (mac.isEmpty()) mac = QStringLiteral("UNKNOWN-MAC");
        const QString serial = swid.toUpper() + QLatin1Char('_') + mac.toUpper().remove(QLatin1Char(':'));
        qCDebug(lcRouter).noquote() << "🔐 Secure Fingerprint Generated: " + serial;
        co_return serial;
    } catch (...) {
        qCDebug(lcRouter).noquote() << "⚠️ Error fetching composite data: " +
                                           exceptionText(std::current_exception());
        co_return std::nullopt;
    }
}

} // namespace qm
