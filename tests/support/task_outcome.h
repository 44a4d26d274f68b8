#pragma once

#include "core/utils/async.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace qm::test {

// The end of a task that may fail: QCoro::waitFor cannot carry a failure, so
// tests start the task with `capture` and look at this once it is done.
// A task of no value gives `true` when it ends without failing.
template <typename T>
struct TaskOutcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;

    QString errorText() const { return error ? exceptionText(error) : QString(); }
    template <typename E>
    bool failedWith() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {}
        return false;
    }
};

namespace detail {
template <typename T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
} // namespace detail

// Starts awaiting `task`; the outcome fills in when it ends.
template <typename T>
std::shared_ptr<TaskOutcome<T>> capture(QCoro::Task<T> task) {
    auto out = std::make_shared<TaskOutcome<T>>();
    detail::captureInto<T>(std::move(task), out);
    return out;
}

} // namespace qm::test
