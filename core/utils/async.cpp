#include "core/utils/async.h"
#include "core/utils/utils_log.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qm {

namespace {

AsyncErrorHandler& asyncHandler() {
    static AsyncErrorHandler handler;
    return handler;
}

struct DelayAwaiter {
    Timer* timer;
    std::chrono::milliseconds by;
    bool await_ready() const noexcept { return by.count() <= 0; }
    void await_suspend(std::coroutine_handle<> h) {
        timer->start(by, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

QCoro::Task<> detachedRunner(QCoro::Task<> task, QString tag) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportAsyncError(tag, exceptionText(std::current_exception()));
    }
}

} // namespace

QString exceptionText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

FailureKind failureKindOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.kind();
    } catch (...) {}
    return FailureKind::general;
}

const char* failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::general: return "general";
    case FailureKind::timeout: return "timeout";
    case FailureKind::superseded: return "superseded";
    case FailureKind::connectionRefused: return "connectionRefused";
    case FailureKind::connectionClosed: return "connectionClosed";
    case FailureKind::connectionFailed: return "connectionFailed";
    case FailureKind::protocol: return "protocol";
    case FailureKind::emptyReply: return "emptyReply";
    case FailureKind::badReply: return "badReply";
    case FailureKind::serverError: return "serverError";
    case FailureKind::credentialsRefused: return "credentialsRefused";
    case FailureKind::unreachable: return "unreachable";
    case FailureKind::loginDropped: return "loginDropped";
    case FailureKind::challengeLogin: return "challengeLogin";
    case FailureKind::routerTrap: return "routerTrap";
    case FailureKind::notAttempted: return "notAttempted";
    case FailureKind::invalidInput: return "invalidInput";
    case FailureKind::notFound: return "notFound";
    case FailureKind::unavailable: return "unavailable";
    case FailureKind::storage: return "storage";
    case FailureKind::routerSwitched: return "routerSwitched";
    case FailureKind::alreadyExists: return "alreadyExists";
    }
    return "general";
}

QString timeoutText(std::chrono::milliseconds limit, const QString& what) {
    const qint64 ms = limit.count();
    const qint64 h = ms / 3'600'000;
    const qint64 m = (ms / 60'000) % 60;
    const qint64 s = (ms / 1000) % 60;
    const qint64 micros = (ms % 1000) * 1000;
    return QStringLiteral("TimeoutException after %1:%2:%3.%4: %5")
        .arg(h)
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'))
        .arg(what);
}

QCoro::Task<> delay(Clock& clock, std::chrono::milliseconds by) {
    auto timer = clock.createTimer();
    co_await DelayAwaiter{timer.get(), by};
}

void setAsyncErrorHandler(AsyncErrorHandler handler) { asyncHandler() = std::move(handler); }

void reportAsyncError(const QString& tag, const QString& error) {
    if (asyncHandler()) {
        asyncHandler()(tag, error, QString());
    } else {
        qCWarning(lcAsync).noquote() << "UNCAUGHT (" + tag + "): " + error;
    }
}

void detach(QCoro::Task<> task, QString tag) { detachedRunner(std::move(task), std::move(tag)); }

bool NextTurn::await_ready() const noexcept { return QCoreApplication::instance() == nullptr; }

void NextTurn::await_suspend(std::coroutine_handle<> h) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

} // namespace qm
