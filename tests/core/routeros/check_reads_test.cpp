#include "core/routeros/check_reads.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <coroutine>

using namespace qm;

namespace {

// A channel whose answers are set per command path; it records every sentence.
struct ScriptedChannel {
    QList<QStringList> sent;
    QList<std::chrono::milliseconds> deadlines;
    std::function<RouterRows(const QStringList&)> answer;

    RouterCommandFn fn() {
        return [this](QStringList words, std::chrono::milliseconds d) { return reply(this, std::move(words), d); };
    }
    static QCoro::Task<RouterRows> reply(ScriptedChannel* self, QStringList words, std::chrono::milliseconds d) {
        self->sent.append(words);
        self->deadlines.append(d);
        co_return self->answer(words);
    }
};

RouterRows countRows(const QString& n) { return {RouterRow{{QStringLiteral("ret"), n}}}; }

} // namespace

TEST(CheckReadsTest, SharedSendsOncePerSentenceRunAlways) {
    ScriptedChannel ch;
    ch.answer = [](const QStringList& w) { return RouterRows{RouterRow{{QStringLiteral("name"), w.first()}}}; };
    CheckReads reads(ch.fn(), std::chrono::seconds(12));
    int calls = 0;
    reads.onRead = [&] { ++calls; };
    const QStringList a{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("=.proplist=name")};
    EXPECT_EQ(test::run(reads.shared(a)).size(), 1);
    EXPECT_EQ(test::run(reads.shared(a)).size(), 1);
    EXPECT_EQ(test::run(reads.run(a)).size(), 1);
    EXPECT_EQ(test::run(reads.run(a)).size(), 1);
    EXPECT_EQ(ch.sent.size(), 3);
    EXPECT_EQ(ch.deadlines.value(0), std::chrono::seconds(12));
    EXPECT_EQ(reads.issued, 3);
    EXPECT_EQ(reads.finished, 3);
    EXPECT_EQ(reads.answered, 3);
    EXPECT_EQ(calls, 3);
    // Word lists differing only in a word boundary are different reads.
    test::run(reads.shared({QStringLiteral("/a"), QStringLiteral("b")}));
    test::run(reads.shared({QStringLiteral("/ab")}));
    EXPECT_EQ(ch.sent.size(), 5);
}

TEST(CheckReadsTest, EmptyReplyConfirmedByCount) {
    const QStringList read{QStringLiteral("/ip/firewall/filter/print"), QStringLiteral("=.proplist=.id,comment")};
    for (const QString& count : QStringList{QStringLiteral(" 0 "), QStringLiteral("3"), QString()}) {
        SCOPED_TRACE(count.toStdString());
        ScriptedChannel ch;
        ch.answer = [count](const QStringList& w) -> RouterRows {
            if (w.last() == QLatin1String("=count-only=")) return count.isEmpty() ? RouterRows{} : countRows(count);
            throw AppException(QStringLiteral("Remote command failed: RosException: UNKNOWNREPLY: !empty"));
        };
        CheckReads reads(ch.fn(), std::chrono::seconds(12));
        if (count.trimmed() == QLatin1String("0")) {
            EXPECT_TRUE(test::run(reads.run(read)).isEmpty());
            EXPECT_EQ(reads.answered, 1);
        } else {
            const auto out = test::capture(reads.run(read));
            ASSERT_TRUE(out->done);
            EXPECT_EQ(out->errorText(), "Remote command failed: RosException: UNKNOWNREPLY: !empty");
            EXPECT_EQ(reads.answered, 0);
        }
        EXPECT_EQ(reads.issued, 2);
        EXPECT_EQ(reads.finished, 2);
        ASSERT_EQ(ch.sent.size(), 2);
        EXPECT_EQ(ch.sent[1],
                  (QStringList{QStringLiteral("/ip/firewall/filter/print"), QStringLiteral("=count-only=")}));
    }
}

TEST(CheckReadsTest, EmptyReplyJudgement) {
    const struct {
        const char* text;
        bool empty;
    } cases[] = {
        {"Remote command failed: RosException: UNKNOWNREPLY", true},
        {"Remote command failed: reply was !EMPTY", true},
        {"Remote command failed after 3 attempt(s): HTTP 502: !empty", false},
        {"Local command execution failed: !empty", false},
        {"Remote command failed: no such item", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckReads::isEmptyReply(QString::fromLatin1(c.text)), c.empty) << c.text;
}

TEST(CheckReadsTest, FailedSharedReadStaysFailedAndAbandonStopsNewReads) {
    ScriptedChannel ch;
    ch.answer = [](const QStringList&) -> RouterRows {
        throw AppException(QStringLiteral("Remote command failed: busy"));
    };
    CheckReads reads(ch.fn(), std::chrono::seconds(12));
    const QStringList a{QStringLiteral("/system/resource/print")};
    EXPECT_EQ(test::capture(reads.shared(a))->errorText(), "Remote command failed: busy");
    EXPECT_EQ(test::capture(reads.shared(a))->errorText(), "Remote command failed: busy");
    EXPECT_EQ(ch.sent.size(), 1);
    EXPECT_EQ(reads.finished, 1);
    EXPECT_EQ(reads.answered, 0);

    reads.abandon();
    const auto abandoned = test::capture(reads.run(a));
    EXPECT_TRUE(abandoned->failedWith<CheckAbandoned>());
    EXPECT_EQ(abandoned->errorText(), "the check was abandoned");
    EXPECT_TRUE(test::capture(reads.shared({QStringLiteral("/new/print")}))->failedWith<CheckAbandoned>());
    // A key read before the abandonment keeps its result.
    EXPECT_EQ(test::capture(reads.shared(a))->errorText(), "Remote command failed: busy");
    EXPECT_EQ(ch.sent.size(), 1);
}

namespace {

// A read that waits until the test opens the gate.
struct ReadGate {
    std::coroutine_handle<> waiter;
    int sends = 0;
};
struct ReadGateAwaiter {
    ReadGate* g;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { g->waiter = h; }
    void await_resume() const noexcept {}
};
QCoro::Task<RouterRows> gatedRead(ReadGate* g) {
    ++g->sends;
    co_await ReadGateAwaiter{g};
    co_return RouterRows{RouterRow{{QStringLiteral("x"), QStringLiteral("1")}}};
}

} // namespace

TEST(CheckReadsTest, ConcurrentSharedCallsWaitForOneRead) {
    ReadGate gate;
    CheckReads reads([g = &gate](QStringList, std::chrono::milliseconds) { return gatedRead(g); },
                     std::chrono::seconds(12));
    const QStringList a{QStringLiteral("/interface/print")};
    auto t1 = reads.shared(a);
    auto t2 = reads.shared(a);
    EXPECT_EQ(gate.sends, 1);
    ASSERT_TRUE(gate.waiter);
    gate.waiter.resume();
    EXPECT_EQ(test::run(std::move(t1)).size(), 1);
    EXPECT_EQ(test::run(std::move(t2)).size(), 1);
    EXPECT_EQ(reads.issued, 1);
    EXPECT_EQ(reads.finished, 1);
}

TEST(CheckReadsTest, CountFormDropsProplist) {
    EXPECT_EQ(CheckReads::countForm({QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?profile=p1"),
                                     QStringLiteral("=.proplist=.id,name")}),
              (QStringList{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?profile=p1"),
                           QStringLiteral("=count-only=")}));
}
