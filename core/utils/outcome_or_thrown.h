#pragma once

#include "core/utils/outcome.h"

#include <QCoroTask>

#include <exception>
#include <utility>

namespace qm {

// The outcome a task gives, or the failure of what it threw (a deadline's
// time-out around it, say).
template <typename T>
QCoro::Task<Outcome<T>> outcomeOrThrown(QCoro::Task<Outcome<T>> task) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return Outcome<T>(failureOf(std::current_exception()));
    }
}

} // namespace qm
