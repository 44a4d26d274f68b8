// The router password change over short-lived channels of its own.
#include "core/services/router/router_session.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/routeros/command_executor_service.h"

#include <QPointer>

namespace qm {

namespace router_password_change_detail {
namespace {

// The run channel of one change, logged in with the last password used.
struct PasswordRunChannel {
    std::shared_ptr<CommandExecutorService> channel;
    QString password;
    void close() {
        if (channel) channel->dispose();
        channel.reset();
    }
};

QCoro::Task<RouterRows> runOnPasswordChannel(RouterSession* vm, std::shared_ptr<PasswordRunChannel> run,
                                             ChannelMode mode, QString host, QString username, QString password,
                                             QStringList words) {
    if (!run->channel || run->password != password) {
        run->close();
        run->channel = vm->makeChannel(mode, host, username, password);
        run->password = password;
    }
    auto channel = run->channel;
    co_return co_await channel->execute(std::move(words));
}

} // namespace
} // namespace router_password_change_detail

QCoro::Task<PasswordChangeResult> RouterSession::changeRouterPassword(RouterModel router, QString newPassword) {
    QPointer<RouterSession> self(this);
    if (selectedRouter_ && selectedRouter_->id == router.id) router = *selectedRouter_;
    const QString host = targetAddress(router);
    const ChannelMode mode = router.channelMode();
    const QString username = router.username;
    const bool remote = router.isRemote();
    auto run = std::make_shared<router_password_change_detail::PasswordRunChannel>();
    RouterSession* vm = this;
    Clock* clock = &clock_;
    const quint16 port = seams_.apiPort;

    RouterPasswordService::Inputs in;
    in.run = [vm, run, mode, host, username](QString password, QStringList words) {
        return router_password_change_detail::runOnPasswordChannel(vm, run, mode, host, username, std::move(password),
                                                                   std::move(words));
    };
    if (remote) {
        in.verify = [vm, host, username](QString password) {
            return vm->verifyOverBridge(host, username, std::move(password));
        };
        in.retryDelay = kRemoteRetryDelay;
    } else {
        in.verify = [host, username, clock, port](QString password) {
            return RouterCredentialProbe::check({host, port, username, std::move(password)}, *clock);
        };
    }
    in.persist = [vm, router, username](QString password) -> QCoro::Task<> {
        return [](RouterSession* v, RouterModel r, QString u, QString p) -> QCoro::Task<> {
            co_await v->persistCredentials(std::move(r), std::move(u), std::move(p), true);
        }(vm, router, username, std::move(password));
    };
    const QString routerId = router.id;
    in.readBack = [vm, routerId]() { return vm->readStoredPassword(routerId); };

    RouterPasswordService service(std::move(in), clock_);
    std::exception_ptr error;
    PasswordChangeResult result;
    try {
        result = co_await service.change(router.password, newPassword, username);
    } catch (...) {
        error = std::current_exception();
    }
    run->close();
    if (error) std::rethrow_exception(error);
    if (!self) co_return result;
    if (result.outcome == PasswordChangeOutcome::currentRejected) {
        authError_ =
            RouterAuthException(result.detail.value_or(QStringLiteral("The router refused the saved password.")));
    }
    notify();
    co_return result;
}

} // namespace qm
