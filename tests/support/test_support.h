#pragma once

#include <QCoroTask>
#include "tests/support/fake_clock.h"
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <functional>

namespace qm::test {

// How long `run` gives a task, in real time: a slow sanitizer run on a loaded
// machine ends well within it, a task that never ends fails its test long
// before the shard's own time limit.
inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::minutes(3);

namespace detail {

template <typename T>
using RunResult = std::conditional_t<std::is_void_v<T>, bool, T>;

// QCoro's waitFor never returns when the task throws after suspending, so the
// failure is caught inside and rethrown outside.
template <typename T>
QCoro::Task<> captureRun(QCoro::Task<T> task, std::optional<RunResult<T>>* out, std::exception_ptr* error) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->emplace(true);
        } else {
            out->emplace(co_await std::move(task));
        }
    } catch (...) {
        *error = std::current_exception();
    }
}

// Quits `loop` once `task` (which throws nothing) has ended.
inline QCoro::Task<> quitAfter(QCoro::Task<> task, bool* ended, QEventLoop* loop) {
    co_await std::move(task);
    *ended = true;
    loop->quit();
}

// Fails the running test and ends the program: the task still waits with
// pointers into the test, and would resume into it once it is gone.
[[noreturn]] void abandonRun(std::chrono::milliseconds limit);

} // namespace detail

// Runs a task to its end on the event loop and gives its result (or rethrows
// its failure). A task still running after `limit` ends the program with the
// test failed.
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = kRunLimit) {
    std::optional<detail::RunResult<T>> out;
    std::exception_ptr error;
    bool ended = false;
    QEventLoop loop;
    detail::quitAfter(detail::captureRun<T>(std::move(task), &out, &error), &ended, &loop);
    if (!ended) {
        QTimer overrun;
        overrun.setSingleShot(true);
        QObject::connect(&overrun, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        overrun.start(limit);
        if (loop.exec() != 0 && !ended) detail::abandonRun(limit);
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// Spins the event loop until `done` holds or `limit` passes (real time, for
// real sockets and processes only; never for app timers, which use FakeClock).
// The limit is generous: a passing wait ends as soon as `done` holds, and a
// thousand loopback sentences under the sanitizers on a loaded machine can
// take well over ten seconds; a task left running past its test's end would
// then resume into the freed test.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// How long `drive` keeps going: clock moves at most, real time without I/O or
// a timer due, and real time in all (a wait that never ends fails the test
// rather than outliving it). Bytes or work on their way that stay the same
// for `stuck` (a peer that reads nothing by design) no longer hold the clock.
struct DrivePatience {
    int moves = 400;
    std::chrono::milliseconds quiet = std::chrono::seconds(60);
    std::chrono::milliseconds total = std::chrono::seconds(180);
    std::chrono::milliseconds stuck = std::chrono::seconds(1);
};

// Lets I/O run and moves `clock` to each timer due within `within` (the
// operation's own waits) until `done` holds. Replies already on their way come
// first: the clock moves only once every event ready is handled and nothing is
// left in this process's sockets, pipes or worker pool (a reply the kernel has
// not delivered yet on a loaded machine included).
bool drive(FakeClock& clock, const std::function<bool()>& done,
           std::chrono::milliseconds within = std::chrono::seconds(5), DrivePatience patience = {});

// Processes pending events.
void drainEvents();

// The source tree (for data files).
QString sourceDir();

} // namespace qm::test
