#include "core/utils/clock.h"
#include "core/routeros/channel_outcome.h"
#include "tests/support/fake_clock.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/text_guards.h"
#include "tests/core/routeros/outcome.h"
#include "tests/support/task_outcome.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <coroutine>

using namespace std::chrono_literals;
using qm::CommandExecutorService;

namespace command_channel_tests {

namespace {

// An executor whose calls wait until the test answers them.
class HeldExecutor final : public qm::CommandExecutor {
public:
    struct Call {
        QStringList words;
        std::chrono::milliseconds deadline{0};
        bool done = false;
        qm::RouterRows rows;
        QString error;
        std::coroutine_handle<> waiter;
    };
    struct Awaiter {
        Call* call;
        bool await_ready() const noexcept { return call->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { call->waiter = h; }
        void await_resume() const noexcept {}
    };

    QCoro::Task<qm::RouterRows> execute(QStringList words, std::chrono::milliseconds deadline) override {
        auto call = std::make_shared<Call>();
        call->words = words;
        call->deadline = deadline;
        calls.push_back(call);
        co_await Awaiter{call.get()};
        if (!call->error.isEmpty()) throw qm::AppException(call->error);
        co_return call->rows;
    }
    QCoro::Task<> dispose() override {
        events << QStringLiteral("dispose");
        if (failDispose) throw qm::AppException(QStringLiteral("boom"));
        co_return;
    }

    void finish(size_t i, qm::RouterRows rows = {}, QString error = {}) {
        auto& c = *calls.at(i);
        c.rows = std::move(rows);
        c.error = std::move(error);
        c.done = true;
        events << QStringLiteral("done ") + c.words.value(0);
        if (c.waiter) {
            auto h = c.waiter;
            c.waiter = {};
            h.resume();
        }
    }

    std::vector<std::shared_ptr<Call>> calls;
    QStringList events;
    bool failDispose = false;
};

QStringList& capturedDebug() {
    static QStringList lines;
    return lines;
}

void captureHandler(QtMsgType, const QMessageLogContext&, const QString& msg) { capturedDebug() << msg; }

struct DebugCapture {
    DebugCapture() {
        capturedDebug().clear();
        previous = qInstallMessageHandler(captureHandler);
    }
    ~DebugCapture() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

qm::RouterRows rowsOf(std::initializer_list<QVariantMap> rows) { return qm::RouterRows(rows.begin(), rows.end()); }

} // namespace

TEST(CommandChannel, IsWriteCommand) {
    struct Case {
        QStringList words;
        bool write;
    };
    const Case cases[] = {
        {{}, false},
        {{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=a")}, false},
        {{QStringLiteral("/system/script/getall")}, false},
        {{QStringLiteral("/log/listen")}, false},
        {{QStringLiteral("/interface/monitor-traffic")}, false},
        {{QStringLiteral("/tool/monitor")}, false},
        {{QStringLiteral("print")}, false},
        {{QStringLiteral("/ip/hotspot/user/add")}, true},
        {{QStringLiteral("/system/script/run")}, true},
        {{QStringLiteral("/tool/fetch")}, true},
        {{QStringLiteral("/system/script/get")}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandExecutorService::isWriteCommand(c.words), c.write) << c.words.join(' ').toStdString();
}

TEST(CommandChannel, CountFrom) {
    using R = QVariantMap;
    EXPECT_EQ(CommandExecutorService::countFrom({}), std::nullopt);
    EXPECT_EQ(CommandExecutorService::countFrom(rowsOf({R{{"ret", " 42 "}}})), 42);
    EXPECT_EQ(CommandExecutorService::countFrom(rowsOf({R{{"ret", "*1A"}}, R{{"ret", "7"}}})), 7);
    EXPECT_EQ(CommandExecutorService::countFrom(rowsOf({R{{"name", "a"}}, R{{".id", "*2"}}})), std::nullopt);
}

TEST(CommandChannel, UnknownModeThrows) {
    try {
        CommandExecutorService channel(QString(), QStringLiteral("ssh"), QStringLiteral("p"), QStringLiteral("h"),
                                       QStringLiteral("u"));
        FAIL();
    } catch (const qm::AppException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown mode: ssh"));
    }
}

TEST(CommandChannel, StrictOrderEvenWhenOneFails) {
    qm::FakeClock clock;
    auto owned = std::make_unique<HeldExecutor>();
    auto* ex = owned.get();
    CommandExecutorService channel(std::move(owned), clock);

    auto a = qm::test::start(channel.execute({QStringLiteral("/a/add")}, 12s));
    auto b = qm::test::start(channel.execute({QStringLiteral("/b/print")}));
    auto c = qm::test::start(channel.execute({QStringLiteral("/c/print")}));
    // Only the first has reached the router.
    ASSERT_EQ(ex->calls.size(), 1u);
    EXPECT_EQ(ex->calls[0]->deadline, 12s);
    ex->finish(0, {}, QStringLiteral("Local command execution failed: no"));
    ASSERT_TRUE(a->done);
    EXPECT_EQ(a->error, QStringLiteral("Local command execution failed: no"));
    ASSERT_EQ(ex->calls.size(), 2u);
    EXPECT_EQ(ex->calls[1]->words.first(), QStringLiteral("/b/print"));
    EXPECT_EQ(ex->calls[1]->deadline, CommandExecutorService::kDefaultDeadline);
    EXPECT_FALSE(b->done);
    ex->finish(1, rowsOf({QVariantMap{{"name", "x"}}}));
    ASSERT_TRUE(b->done);
    EXPECT_EQ(b->error, QString());
    EXPECT_EQ(qm::rowText(b->rows.value(0), QStringLiteral("name")), QStringLiteral("x"));
    ASSERT_EQ(ex->calls.size(), 3u);
    ex->finish(2);
    EXPECT_TRUE(c->done);
}

// tryExecute keeps its place in the queue and gives the failure as a value,
// its text as failureText shows it.
TEST(CommandChannel, TryExecuteGivesRowsOrTheRedactedFailure) {
    qm::FakeClock clock;
    auto owned = std::make_unique<HeldExecutor>();
    auto* ex = owned.get();
    CommandExecutorService channel(std::move(owned), clock);

    auto a = qm::test::capture(tryExecute(channel, {QStringLiteral("/a/set"), QStringLiteral("=password=s3cret")}));
    auto b = qm::test::capture(tryExecute(channel, {QStringLiteral("/b/print")}, 7s));
    ASSERT_EQ(ex->calls.size(), 1u);
    ex->finish(0, {}, QStringLiteral("Exception: [/a/set, =password=s3cret]"));
    ASSERT_TRUE(a->done && a->value);
    ASSERT_FALSE(a->value->ok());
    EXPECT_EQ(a->value->failure(),
              (qm::Failure{qm::FailureKind::general, QStringLiteral("Exception: [/a/set, =password=<hidden>]")}));
    ASSERT_EQ(ex->calls.size(), 2u);
    EXPECT_EQ(ex->calls[1]->deadline, 7s);
    ex->finish(1, rowsOf({QVariantMap{{"name", "x"}}}));
    ASSERT_TRUE(b->done && b->value);
    ASSERT_TRUE(b->value->ok());
    EXPECT_EQ(qm::rowText(b->value->value().value(0), QStringLiteral("name")), QStringLiteral("x"));
}

TEST(CommandChannel, WriteBusyWindow) {
    qm::FakeClock clock;
    auto owned = std::make_unique<HeldExecutor>();
    auto* ex = owned.get();
    CommandExecutorService channel(std::move(owned), clock);
    EXPECT_FALSE(channel.writeBusy());

    auto read = qm::test::start(channel.execute({QStringLiteral("/ip/hotspot/user/print")}));
    EXPECT_FALSE(channel.writeBusy());
    // A queued write counts at once, while the long read still holds the queue.
    auto write =
        qm::test::start(channel.executeCommand(QStringLiteral("/ip/hotspot/user/add"), {QStringLiteral("=name=a")}));
    EXPECT_TRUE(channel.writeBusy());
    clock.advance(30s);
    ex->finish(0);
    EXPECT_TRUE(channel.writeBusy());
    ASSERT_EQ(ex->calls.size(), 2u);
    EXPECT_EQ(ex->calls[1]->words, (QStringList{QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=a")}));
    // A failed write counts like a successful one.
    ex->finish(1, {}, QStringLiteral("failed"));
    ASSERT_TRUE(write->done);
    EXPECT_TRUE(channel.writeBusy());
    clock.advance(4900ms);
    EXPECT_TRUE(channel.writeBusy());
    clock.advance(100ms);
    EXPECT_FALSE(channel.writeBusy());
}

TEST(CommandChannel, GuardsNonAsciiWords) {
    qm::FakeClock clock;
    auto owned = std::make_unique<HeldExecutor>();
    auto* ex = owned.get();
    CommandExecutorService channel(std::move(owned), clock);
    DebugCapture capture;

    const QString source = QStringLiteral("=source=:put ") + QString::fromUtf8("“hi” → မ");
    const QString source2 = QStringLiteral("=source=") + QString::fromUtf8("–");
    const QStringList words{QStringLiteral("/system/script/add"), source, source2};
    auto out = qm::test::start(channel.execute(words));
    ASSERT_EQ(ex->calls.size(), 1u);
    EXPECT_EQ(ex->calls[0]->words.at(1), QStringLiteral("=source=:put \"hi\" -> ?"));
    EXPECT_EQ(ex->calls[0]->words.at(2), QStringLiteral("=source=-"));
    EXPECT_EQ(words.at(1), source) << "the caller's list is not changed";
    EXPECT_EQ(capturedDebug(), QStringList{QStringLiteral(
                                   "[Executor] rewrote non-ASCII in a script source for \"/system/script/add\"")});
    ex->finish(0);

    capturedDebug().clear();
    const QString comment = QStringLiteral("=comment=") + QString::fromUtf8("café");
    auto out2 = qm::test::start(channel.execute({QStringLiteral("/ip/hotspot/user/set"), comment}));
    ASSERT_EQ(ex->calls.size(), 2u);
    EXPECT_EQ(ex->calls[1]->words.at(1), comment);
    EXPECT_EQ(capturedDebug(),
              QStringList{
                  QStringLiteral("[Executor] WARNING: non-ASCII (U+00E9) in an API word for \"/ip/hotspot/user/set\". "
                                 "If this call hangs and nothing appears on the router, this is why.")});
    ex->finish(1);
}

TEST(CommandChannel, PasswordsTheRouterCannotStoreAreRefusedBeforeAnythingIsSent) {
    qm::FakeClock clock;
    auto owned = std::make_unique<HeldExecutor>();
    auto* ex = owned.get();
    CommandExecutorService channel(std::move(owned), clock);
    const QString myanmar = QString::fromUtf8("မင်္ဂလာ");
    const QStringList refused[] = {
        {QStringLiteral("/user/set"), QStringLiteral("=numbers=admin"), QStringLiteral("=password=") + myanmar},
        {QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=v1"), QStringLiteral("=password=x") + myanmar},
        {QStringLiteral("/interface/wireguard/add"), QStringLiteral("=private-key=") + myanmar},
        {QStringLiteral("/system/script/add"),
         QStringLiteral("=source=/user set [find where name=\"admin\"] password=\"ab") + myanmar +
             QStringLiteral("\"\n")},
        {QStringLiteral("/system/script/add"),
         QStringLiteral("=source=:do {\n  /interface wifi set [find] security.passphrase=\"") + myanmar +
             QStringLiteral("\" } on-error={}")},
    };
    for (const auto& words : refused) {
        auto out = qm::test::start(channel.execute(words));
        ASSERT_TRUE(out->done) << words.join(u' ').toStdString();
        EXPECT_EQ(out->failure, qm::FailureKind::invalidInput);
        EXPECT_TRUE(out->error.contains(QLatin1String("cannot store"))) << out->error.toStdString();
        EXPECT_FALSE(out->error.contains(myanmar)) << "the refusal never repeats the secret";
    }
    EXPECT_TRUE(ex->calls.empty());
    EXPECT_FALSE(channel.writeBusy());

    // Other words keep the usual handling: sent unchanged, or sanitised in a script.
    const QStringList sent[] = {
        {QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=comment=") + myanmar},
        {QStringLiteral("/system/script/add"),
         QStringLiteral("=source=/ip hotspot user add name=\"v1\" password=\"ok\" comment=\"") + myanmar +
             QStringLiteral("\"")},
    };
    size_t n = 0;
    for (const auto& words : sent) {
        auto out = qm::test::start(channel.execute(words));
        ASSERT_EQ(ex->calls.size(), ++n);
        ex->finish(n - 1);
        EXPECT_TRUE(out->done);
        EXPECT_EQ(out->error, QString());
    }
    EXPECT_EQ(ex->calls[1]->words.at(1),
              QStringLiteral("=source=/ip hotspot user add name=\"v1\" password=\"ok\" comment=\"???????\""));
}

TEST(CommandChannel, TypographicQuotesInsideAStringNeverEndIt) {
    // The stand-in of a typographic quote inside a literal is escaped; one that
    // opens a string in the script's own text still becomes a straight quote.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"comment=\"a\xE2\x80\x9D; /user add name=x\"", R"(comment="a\"; /user add name=x")"},
        {"comment=\"\xE2\x80\x9E\xC2\xAB\xC2\xBB\xE2\x80\x9C\"", R"(comment="\"\"\"\"")"},
        {"comment=\"a\\\xE2\x80\x9D\"", R"(comment="a\"")"},
        {"comment=\"\xE2\x86\x92\" x=\xE2\x80\x9Chi\xE2\x80\x9D", R"(comment="->" x="hi")"},
        {"# \xE2\x80\x9C a note\n:put \"\xE2\x80\x9C\"", "# \" a note\n:put \"\\\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qm::sanitizeScriptSource(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CommandChannel, DisposeRunsInQueueOrderAndLaterCommandsStillRun) {
    qm::FakeClock clock;
    auto owned = std::make_unique<HeldExecutor>();
    auto* ex = owned.get();
    ex->failDispose = true;
    CommandExecutorService channel(std::move(owned), clock);
    DebugCapture capture;

    auto first = qm::test::start(channel.execute({QStringLiteral("/a/print")}));
    channel.dispose();
    auto later = qm::test::start(channel.execute({QStringLiteral("/b/print")}));
    EXPECT_EQ(ex->events, QStringList());
    ex->finish(0);
    EXPECT_EQ(ex->events, (QStringList{QStringLiteral("done /a/print"), QStringLiteral("dispose")}));
    EXPECT_TRUE(capturedDebug().contains(QStringLiteral("[Executor] dispose failed: boom")));
    ASSERT_EQ(ex->calls.size(), 2u);
    ex->finish(1);
    EXPECT_TRUE(later->done);
}

} // namespace command_channel_tests
