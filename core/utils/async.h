#pragma once

#include "core/utils/app_exception.h"
#include "core/utils/clock.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace qm {

// "TimeoutException after 0:00:05.000000: <what>", the form the classifiers expect.
QString timeoutText(std::chrono::milliseconds limit, const QString& what);

// Waits `by` on the given clock.
QCoro::Task<> delay(Clock& clock, std::chrono::milliseconds by);

// Receives failures of detached work: a tag, the error text and a stack (may be empty).
using AsyncErrorHandler = std::function<void(const QString& tag, const QString& error, const QString& stack)>;
void setAsyncErrorHandler(AsyncErrorHandler handler);
void reportAsyncError(const QString& tag, const QString& error);

// Runs a task to its end without anyone waiting for it; a failure goes to the
// async error handler instead of vanishing.
void detach(QCoro::Task<> task, QString tag = QStringLiteral("ASYNC"));

// `co_await NextTurn{}` resumes from the event loop on a later turn, after what
// is queued now; without an application object it goes on at once.
struct NextTurn {
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h) const;
    void await_resume() const noexcept {}
};

namespace detail {

template <typename T>
struct DeadlineState {
    std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>> value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    std::unique_ptr<Timer> timer;

    void wake() {
        if (waiter) {
            auto h = waiter;
            waiter = {};
            h.resume();
        }
    }
};

template <typename T>
QCoro::Task<> runDeadlineTask(std::shared_ptr<DeadlineState<T>> st, QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            st->value.emplace(true);
        } else {
            st->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        st->error = std::current_exception();
    }
    st->finished = true;
    if (!st->timedOut) {
        if (st->timer) st->timer->cancel();
        st->wake();
    }
}

// Holds a plain pointer: g++ 12 may destroy temporaries of a co_await
// expression twice, so nothing with a destructor goes in one.
template <typename T>
struct DeadlineAwaiter {
    DeadlineState<T>* st;
    bool await_ready() const noexcept { return st->finished || st->timedOut; }
    void await_suspend(std::coroutine_handle<> h) noexcept { st->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace detail

// Waits for `task` at most `limit` on `clock`. On time-out throws TimeoutException;
// the task itself runs on to its end and its result is dropped.
template <typename T>
QCoro::Task<T> withDeadline(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<T> task,
                            QString what = QStringLiteral("Future not completed")) {
    auto st = std::make_shared<detail::DeadlineState<T>>();
    st->timer = clock.createTimer();
    std::weak_ptr<detail::DeadlineState<T>> weak = st;
    st->timer->start(limit, [weak] {
        if (auto s = weak.lock()) {
            if (!s->finished) {
                s->timedOut = true;
                s->wake();
            }
        }
    });
    // Started eagerly; it keeps itself alive through its own frame.
    detail::runDeadlineTask<T>(st, std::move(task));
    co_await detail::DeadlineAwaiter<T>{st.get()};
    st->timer->cancel();
    if (!st->finished) throw TimeoutException(timeoutText(limit, what));
    if (st->error) std::rethrow_exception(st->error);
    if constexpr (!std::is_void_v<T>) {
        T result = std::move(*st->value);
        co_return result;
    }
}

} // namespace qm
