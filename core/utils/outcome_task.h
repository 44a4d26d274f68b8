#pragma once

#include "core/utils/outcome.h"

#include <QCoroTask>

#include <exception>
#include <type_traits>
#include <utility>

namespace qm {

// The outcome of a task that throws on failure: the task's value, or the
// failure of what it threw (failureOf).
template <typename T>
QCoro::Task<Outcome<T>> outcomeOf(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Outcome<void>();
        } else {
            co_return Outcome<T>(co_await std::move(task));
        }
    } catch (...) {
        co_return Outcome<T>(failureOf(std::current_exception()));
    }
}

} // namespace qm
