#pragma once

#include <QCoroTask>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace qm::test {

// Runs a task to its end on the event loop and gives its result.
template <typename T>
T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Spins the event loop until `done` holds or `limit` passes (real time, for
// real sockets and processes only; never for app timers, which use FakeClock).
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Processes pending events.
void drainEvents();

// The source tree (for data files).
QString sourceDir();

} // namespace qm::test
