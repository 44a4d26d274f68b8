#include "core/utils/async.h"
#include "tests/support/fake_clock.h"
#include "core/utils/clock.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qm::FakeClock;

namespace {

// Opens when released; awaiters are copied by QCoro, so they hold a pointer.
struct Gate {
    bool open = false;
    std::coroutine_handle<> waiter;
    void release() {
        open = true;
        if (waiter) std::exchange(waiter, {}).resume();
    }
};

struct GateWait {
    Gate* gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) noexcept { gate->waiter = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<int> valueAfter(std::shared_ptr<Gate> gate, int value) {
    co_await GateWait{gate.get()};
    co_return value;
}

QCoro::Task<int> failsAfter(std::shared_ptr<Gate> gate) {
    co_await GateWait{gate.get()};
    throw qm::AppException(QStringLiteral("router said no"));
}

QCoro::Task<int> immediate(int value) { co_return value; }

QCoro::Task<> marksAroundNextTurn(std::vector<std::string>* order) {
    order->push_back("before");
    co_await qm::NextTurn{};
    order->push_back("after");
}

} // namespace

TEST(FakeClock, FiresTimersInDueOrderOnlyWhenAdvanced) {
    FakeClock clock;
    std::vector<int> fired;
    auto a = clock.createTimer();
    auto b = clock.createTimer();
    auto c = clock.createTimer();
    a->start(300ms, [&] { fired.push_back(3); });
    b->start(100ms, [&] { fired.push_back(1); });
    c->start(200ms, [&] { fired.push_back(2); });
    c->cancel();
    clock.advance(99ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(201ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    EXPECT_EQ(clock.monotonic(), 300ms);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(FakeClock, DestroyedTimerNeverFires) {
    FakeClock clock;
    bool fired = false;
    {
        auto t = clock.createTimer();
        t->start(10ms, [&] { fired = true; });
    }
    clock.advance(1s);
    EXPECT_FALSE(fired);
}

TEST(FakeClock, WallTimeMovesWithTime) {
    FakeClock clock(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    clock.advance(90s);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 1, 1), QTime(0, 1, 30)));
}

TEST(Delay, ResumesAfterTheClockPassesIt) {
    FakeClock clock;
    bool done = false;
    auto task = [](FakeClock& c, bool& d) -> QCoro::Task<> {
        co_await qm::delay(c, 5s);
        d = true;
    }(clock, done);
    clock.advance(4999ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
}

TEST(WithDeadline, GivesTheResultInTime) {
    FakeClock clock;
    auto gate = std::make_shared<Gate>();
    std::optional<int> got;
    auto outer = [](FakeClock& c, std::shared_ptr<Gate> g, std::optional<int>& out) -> QCoro::Task<> {
        out = co_await qm::withDeadline(c, 5s, valueAfter(g, 7));
    }(clock, gate, got);
    clock.advance(4s);
    gate->release();
    EXPECT_EQ(got, 7);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(WithDeadline, ImmediateResult) {
    FakeClock clock;
    std::optional<int> got;
    auto outer = [](FakeClock& c, std::optional<int>& out) -> QCoro::Task<> {
        out = co_await qm::withDeadline(c, 5s, immediate(3));
    }(clock, got);
    EXPECT_EQ(got, 3);
}

TEST(WithDeadline, TimesOutWithTheClassifierWordAndDropsTheLateResult) {
    FakeClock clock;
    auto gate = std::make_shared<Gate>();
    QString error;
    bool finished = false;
    auto outer = [](FakeClock& c, std::shared_ptr<Gate> g, QString& err, bool& fin) -> QCoro::Task<> {
        try {
            co_await qm::withDeadline(c, 5s, valueAfter(g, 7), QStringLiteral("login"));
        } catch (const qm::TimeoutException& e) {
            err = e.message();
        }
        fin = true;
    }(clock, gate, error, finished);
    clock.advance(5s);
    EXPECT_TRUE(finished);
    EXPECT_EQ(error, QStringLiteral("TimeoutException after 0:00:05.000000: login"));
    gate->release(); // the late result goes nowhere
}

TEST(WithDeadline, PassesTheTasksFailureOn) {
    FakeClock clock;
    auto gate = std::make_shared<Gate>();
    QString error;
    auto outer = [](FakeClock& c, std::shared_ptr<Gate> g, QString& err) -> QCoro::Task<> {
        try {
            co_await qm::withDeadline(c, 5s, failsAfter(g));
        } catch (const qm::AppException& e) {
            err = e.message();
        }
    }(clock, gate, error);
    gate->release();
    EXPECT_EQ(error, QStringLiteral("router said no"));
}

TEST(WithDeadline, SystemClockTimesOutForReal) {
    auto gate = std::make_shared<Gate>();
    bool timedOut = false;
    bool done = false;
    auto outer = [](std::shared_ptr<Gate> g, bool& t, bool& d) -> QCoro::Task<> {
        try {
            co_await qm::withDeadline(qm::Clock::system(), 20ms, valueAfter(g, 1));
        } catch (const qm::TimeoutException&) {
            t = true;
        }
        d = true;
    }(gate, timedOut, done);
    ASSERT_TRUE(qm::test::spinUntil([&] { return done; }, 5s));
    EXPECT_TRUE(timedOut);
    gate->release();
}

TEST(Detach, ReportsFailuresToTheHandler) {
    QString tag, error;
    qm::setAsyncErrorHandler([&](const QString& t, const QString& e, const QString&) {
        tag = t;
        error = e;
    });
    qm::detach(
        []() -> QCoro::Task<> {
            throw qm::AppException(QStringLiteral("boom"));
            co_return;
        }(),
        QStringLiteral("T"));
    EXPECT_EQ(tag, QStringLiteral("T"));
    EXPECT_EQ(error, QStringLiteral("boom"));
    qm::setAsyncErrorHandler(nullptr);
}

TEST(NextTurn, ResumesFromTheEventLoopAfterWhatIsAlreadyQueued) {
    std::vector<std::string> order;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&order] { order.push_back("queued"); }, Qt::QueuedConnection);
    qm::detach(marksAroundNextTurn(&order));
    EXPECT_EQ(order, std::vector<std::string>{"before"});
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"before", "queued", "after"}));
}

TEST(TestRun, RethrowsAFailureAfterTheTaskSuspended) {
    auto failsLater = []() -> QCoro::Task<int> {
        co_await qm::delay(qm::Clock::system(), 1ms);
        throw qm::AppException(QStringLiteral("late failure"));
    };
    EXPECT_THROW(qm::test::run(failsLater()), qm::AppException);
}

// Run by TestRun.ATaskThatNeverEndsFailsItsTestAndEndsTheProgram in a child of this program.
TEST(TestRun, DISABLED_NeverEnds) {
    auto never = std::make_shared<Gate>();
    qm::test::run(valueAfter(never, 1), 200ms);
    ADD_FAILURE() << "run returned";
}

// A task that never ends fails its test after run's limit, and the program
// ends there rather than leave the task to resume into the freed test.
TEST(TestRun, ATaskThatNeverEndsFailsItsTestAndEndsTheProgram) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer took;
    took.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TestRun.DISABLED_NeverEnds"),
                                                          QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(qm::test::spinUntil([&] { return child.state() == QProcess::NotRunning; }));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("test::run: the task did not end within 0.2 s"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  FAILED  ] TestRun.DISABLED_NeverEnds"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("run returned"))) << out.toStdString();
    EXPECT_LT(took.elapsed(), 50'000);
}
