#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/relay_tunnel_check.h"
#include "core/routeros/remote_command_executor.h"
#include "core/routeros/router_error_text.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/relaysim/relay_sim.h"
#include "tools/relaysim/table_router_backend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace qm;
using namespace std::chrono_literals;
using relaysim::RelayFault;

namespace {

// Records the delay of every timer started, so tests see attempts (one bound
// per request) and the pauses between them.
class SpyTimer final : public Timer {
public:
    SpyTimer(std::unique_ptr<Timer> inner, QList<qint64>* log) : inner_(std::move(inner)), log_(log) {}
    void start(std::chrono::milliseconds delay, std::function<void()> onFire) override {
        log_->append(delay.count());
        inner_->start(delay, std::move(onFire));
    }
    void cancel() override { inner_->cancel(); }
    bool active() const override { return inner_->active(); }

private:
    std::unique_ptr<Timer> inner_;
    QList<qint64>* log_;
};

class SpyClock final : public Clock {
public:
    QDateTime now() const override { return fake.now(); }
    std::chrono::milliseconds monotonic() const override { return fake.monotonic(); }
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<SpyTimer>(fake.createTimer(), &starts); }
    qsizetype pauses() const { return starts.count(2000); }

    FakeClock fake;
    QList<qint64> starts;
};

const QString kTunnel = QStringLiteral("10.8.0.5");

class RemoteExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = backend.addRouter(kTunnel, QStringLiteral("admin"), QStringLiteral("s3cret"));
        r.tables[QStringLiteral("/ip/hotspot/user")] = {};
        backend.addRow(kTunnel, QStringLiteral("/ip/hotspot/user"),
                       QJsonObject{{QStringLiteral("name"), QStringLiteral("u1")},
                                   {QStringLiteral("profile"), QStringLiteral("1h")}});
        ASSERT_TRUE(relay.listen());
        executor = makeRemoteCommandExecutor(relay.baseAddress() + QStringLiteral("/"),
                                             {kTunnel, 0, QStringLiteral("admin"), QStringLiteral("s3cret")}, clock);
    }

    std::shared_ptr<test::TaskOutcome<RouterRows>> start(QStringList words, std::chrono::milliseconds deadline = 30s) {
        return test::capture(executor->execute(std::move(words), deadline));
    }
    // Runs real I/O until the outcome is in, stepping the fake clock over each 2 s pause.
    void finish(const std::shared_ptr<test::TaskOutcome<RouterRows>>& out) {
        for (int guard = 0; guard < 5 && !out->done; ++guard) {
            const qsizetype pauses = clock.pauses();
            ASSERT_TRUE(test::spinUntil([&] { return out->done || clock.pauses() > pauses; }));
            if (!out->done) clock.fake.advance(2s);
        }
        ASSERT_TRUE(out->done);
    }
    std::shared_ptr<test::TaskOutcome<RouterRows>> runToEnd(QStringList words,
                                                            std::chrono::milliseconds deadline = 30s) {
        auto out = start(std::move(words), deadline);
        finish(out);
        return out;
    }

    relaysim::TableRouterBackend backend;
    relaysim::RelaySim relay{backend};
    SpyClock clock;
    std::unique_ptr<CommandExecutor> executor;
};

const QStringList kRead{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("=.proplist=name,profile")};
const QStringList kWrite{QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=u2"),
                         QStringLiteral("=profile=1h")};

} // namespace

TEST_F(RemoteExecutorTest, SendsOneOrderedJsonRequestAndGivesRows) {
    const auto out = runToEnd(kRead);
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    ASSERT_EQ(out->value->size(), 1);
    EXPECT_EQ(rowText(out->value->first(), QStringLiteral("name")), "u1");
    EXPECT_FALSE(out->value->first().contains(QStringLiteral(".id")));
    ASSERT_EQ(relay.executeRequests(), 1);
    // The base address was given with a trailing "/": still one "/" before the path.
    EXPECT_EQ(
        relay.executeBodies().first(),
        QByteArray(
            R"({"ip":"10.8.0.5","username":"admin","password":"s3cret","command":"/ip/hotspot/user/print","params":["=.proplist=name,profile"]})"));

    const auto single = runToEnd({QStringLiteral("/ip/hotspot/active/print")});
    ASSERT_TRUE(single->value);
    EXPECT_TRUE(single->value->isEmpty());
    EXPECT_TRUE(relay.executeBodies().last().endsWith(R"("params":[]})"));

    const auto added = runToEnd(kWrite);
    ASSERT_TRUE(added->value);
    EXPECT_TRUE(rowText(added->value->first(), QStringLiteral("ret")).startsWith(QLatin1Char('*')));
    EXPECT_EQ(backend.rows(kTunnel, QStringLiteral("/ip/hotspot/user")).size(), 2);
}

TEST_F(RemoteExecutorTest, NoCommandsAndNoTimeLeft) {
    const auto empty = runToEnd({});
    EXPECT_EQ(empty->errorText(), "No commands provided");
    const auto late = runToEnd(kRead, 0ms);
    EXPECT_EQ(late->errorText(), "Remote command failed after 0 attempt(s): no attempt was made");
    EXPECT_EQ(relay.executeRequests(), 0);
}

TEST_F(RemoteExecutorTest, ErrorPageIsReadThreeTimesTwoSecondsApart) {
    relay.setStandingFault(RelayFault::htmlBadGateway);
    const auto out = runToEnd(kRead, 10s);
    EXPECT_EQ(relay.executeRequests(), 3);
    EXPECT_TRUE(
        out->errorText().startsWith(QLatin1String("Remote command failed after 3 attempt(s): HTTP 502: <html>")))
        << out->errorText().toStdString();
    // Request bounds shrink by the pauses: 10 s, pause, 8 s, pause, 6 s.
    EXPECT_EQ(clock.starts, (QList<qint64>{10000, 2000, 8000, 2000, 6000}));
    EXPECT_EQ(classifyRemoteLoginError(out->error), RouterLoginFailure::cloudDown);
}

TEST_F(RemoteExecutorTest, WriteIsNotRepeatedOnceTheBridgeHadIt) {
    for (RelayFault fault : {RelayFault::htmlBadGateway, RelayFault::closeWithoutReply, RelayFault::emptyBody}) {
        SCOPED_TRACE(int(fault));
        const int before = relay.executeRequests();
        relay.setStandingFault(fault);
        const auto out = runToEnd(kWrite, 30s);
        EXPECT_EQ(relay.executeRequests() - before, 1);
        EXPECT_TRUE(out->errorText().startsWith(QLatin1String("Remote command failed after 1 attempt(s): ")))
            << out->errorText().toStdString();
    }
    // The same answers to a read are tried three times.
    relay.setStandingFault(RelayFault::closeWithoutReply);
    const int before = relay.executeRequests();
    const auto read = runToEnd(kRead, 30s);
    EXPECT_EQ(relay.executeRequests() - before, 3);
    EXPECT_TRUE(
        read->errorText().startsWith(QLatin1String("Remote command failed after 3 attempt(s): ClientException: ")))
        << read->errorText().toStdString();
    EXPECT_EQ(classifyRemoteLoginError(read->error), std::nullopt);
}

TEST_F(RemoteExecutorTest, RefusedConnectionsAreRepeatedWhileTimeAllows) {
    relay.setRefuseConnections(true);
    // Plenty of time: three attempts, also for a write, which never reached the bridge.
    const auto write = runToEnd(kWrite, 10s);
    EXPECT_TRUE(write->errorText().startsWith(
        QLatin1String("Remote command failed after 3 attempt(s): SocketException: Connection refused")))
        << write->errorText().toStdString();
    EXPECT_EQ(classifyRemoteLoginError(write->error), std::nullopt);

    // 3 s deadline, the first refusal arriving after 1.5 s: 1.5 s left, no second attempt.
    clock.starts.clear();
    auto out = start(kRead, 3s);
    clock.fake.advance(1500ms);
    finish(out);
    EXPECT_EQ(out->errorText().left(45), "Remote command failed after 1 attempt(s): Soc");
    EXPECT_EQ(clock.starts, (QList<qint64>{3000}));

    // 3 s deadline, instant refusals: 3 s left > 2 s, so one more attempt with 1 s.
    clock.starts.clear();
    const auto two = runToEnd(kRead, 3s);
    EXPECT_TRUE(two->errorText().startsWith(QLatin1String("Remote command failed after 2 attempt(s): ")));
    EXPECT_EQ(clock.starts, (QList<qint64>{3000, 2000, 1000}));
    EXPECT_EQ(relay.executeRequests(), 0);

    relay.setRefuseConnections(false);
    EXPECT_TRUE(runToEnd(kRead)->value.has_value());
}

TEST_F(RemoteExecutorTest, SlowBridgeRunsIntoTheDeadlineOnce) {
    relay.setSlowDelay(60s);
    relay.setStandingFault(RelayFault::slow);
    auto out = start({QStringLiteral("/system/resource/print")}, 5s);
    ASSERT_TRUE(test::spinUntil([&] { return relay.executeRequests() == 1; }));
    clock.fake.advance(5s);
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), "Remote command failed after 1 attempt(s): TimeoutException after 0:00:05.000000: the "
                                "relay bridge did not answer \"/system/resource/print\" in time");
    EXPECT_EQ(relay.executeRequests(), 1);
    EXPECT_EQ(classifyRemoteLoginError(out->error), RouterLoginFailure::overloaded);
    EXPECT_EQ(routerErrorSummary(out->errorText()), out->errorText());
}

namespace {

// Sends one read and drops the executor where the read ends.
QCoro::Task<> readThenDrop(std::unique_ptr<CommandExecutor>& owner, QStringList words, bool& done) {
    try {
        co_await owner->execute(std::move(words), 5s);
    } catch (...) {}
    owner.reset();
    done = true;
}

// Counts the network managers deleted from the event loop.
class ManagersDeletedLater final : public QObject {
public:
    ManagersDeletedLater() { QCoreApplication::instance()->installEventFilter(this); }
    ~ManagersDeletedLater() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QNetworkAccessManager*>(watched)) ++count;
        return false;
    }
    int count = 0;
};

} // namespace

// The code a timed-out attempt resumes runs inside its reply's abort(), and an
// owner may drop the executor there (another router selected meanwhile). The
// manager, which owns the reply, must go from the event loop: freed at once,
// Qt writes to the freed reply as abort() returns.
TEST_F(RemoteExecutorTest, AnExecutorDroppedWhereItsTimedOutAttemptEndsKeepsItsReplyToTheEndOfTheSignal) {
    relay.setSlowDelay(60s);
    relay.setStandingFault(RelayFault::slow);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ManagersDeletedLater deletes;
    bool ended = false;
    auto task = readThenDrop(executor, {QStringLiteral("/system/resource/print")}, ended);
    ASSERT_TRUE(test::spinUntil([&] { return relay.executeRequests() == 1; }));
    clock.fake.advance(5s);
    ASSERT_TRUE(test::spinUntil([&] { return ended; }));
    EXPECT_FALSE(executor);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(deletes.count, 1);
}

// Every answer of the bridge, as the executor turns it into a failure and the
// remote login classifier and the summary read it.
TEST_F(RemoteExecutorTest, BridgeAnswersBecomeTheThreeKindsOfFailure) {
    enum class Kind { auth, unreachable, plain };
    const struct {
        RelayFault fault;
        Kind kind;
        std::optional<RouterLoginFailure> verdict;
        int requests;
        const char* text;
    } cases[] = {
        {RelayFault::invalidCredentials, Kind::auth, RouterLoginFailure::wrongPassword, 1,
         "The router refused the saved password: RosException: invalid user name or password (6)"},
        {RelayFault::hostUnreachable, Kind::unreachable, RouterLoginFailure::routerOffline, 1,
         "The router did not answer: RosException: connect failed: -113 No route to host"},
        {RelayFault::apiRefused, Kind::unreachable, RouterLoginFailure::apiOff, 1,
         "The router did not answer: RosException: connect failed: -111 Connection refused"},
        {RelayFault::routerTimedOut, Kind::unreachable, RouterLoginFailure::overloaded, 1,
         "The router did not answer: RosException: connect failed: -110 Connection timed out"},
        {RelayFault::connectionReset, Kind::unreachable, RouterLoginFailure::tooManySessions, 1,
         "The router did not answer: RosException: read failed: -104 Connection reset by peer"},
        {RelayFault::brokenPipe, Kind::unreachable, RouterLoginFailure::tooManySessions, 1,
         "The router did not answer: RosException: write failed: -32 Broken pipe"},
        {RelayFault::loginDidNotFinish, Kind::unreachable, RouterLoginFailure::overloaded, 1,
         "The router did not answer: Error: login did not finish within 10 s"},
        {RelayFault::emptyTableReply, Kind::plain, RouterLoginFailure::unknown, 1,
         "Remote command failed: RosException: UNKNOWNREPLY: !empty"},
        {RelayFault::emptyBody, Kind::plain, RouterLoginFailure::unknown, 3,
         "Remote command failed after 3 attempt(s): HTTP 200: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int before = relay.executeRequests();
        relay.setStandingFault(c.fault);
        const auto out = runToEnd(kRead);
        EXPECT_EQ(relay.executeRequests() - before, c.requests);
        EXPECT_EQ(out->errorText(), QString::fromUtf8(c.text));
        EXPECT_EQ(out->failedWith<RouterAuthException>(), c.kind == Kind::auth);
        EXPECT_EQ(out->failedWith<RouterUnreachableException>(), c.kind == Kind::unreachable);
        EXPECT_EQ(classifyRemoteLoginError(out->error), c.verdict);
    }
    // A router refusal is passed on after one request, with the router's reason.
    relay.setStandingFault(std::nullopt);
    const QStringList dup{QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=u1")};
    const int before = relay.executeRequests();
    const auto out = runToEnd(dup);
    EXPECT_EQ(out->errorText(), "Remote command failed: RosException: failure: already have such entry");
    EXPECT_EQ(relay.executeRequests() - before, 1);
    EXPECT_EQ(routerErrorSummary(out->errorText()), "RosException: failure: already have such entry");
    EXPECT_EQ(trapReasonOf(out->error), TrapReason::alreadyExists);
    // Wrong credentials of the router itself.
    auto wrong = makeRemoteCommandExecutor(relay.baseAddress(),
                                           {kTunnel, 0, QStringLiteral("admin"), QStringLiteral("nope")}, clock);
    const auto refused = test::capture(wrong->execute(kRead, 30s));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }));
    EXPECT_TRUE(refused->failedWith<RouterAuthException>());
}

TEST_F(RemoteExecutorTest, EmptyTableReadAsCountThroughCheckReads) {
    backend.router(kTunnel)->emptyAsUnknownReply = true;
    CheckReads reads(
        [ex = executor.get()](QStringList w, std::chrono::milliseconds d) { return ex->execute(std::move(w), d); },
        12s);
    auto out = test::capture(
        reads.run({QStringLiteral("/ip/firewall/filter/print"), QStringLiteral("=.proplist=.id,comment")}));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    EXPECT_TRUE(out->value->isEmpty());
    EXPECT_EQ(reads.issued, 2);
    EXPECT_EQ(reads.finished, 2);
    EXPECT_EQ(reads.answered, 1);
    ASSERT_EQ(relay.calls().size(), 2);
    EXPECT_EQ(relay.calls()[1].params, QStringList{QStringLiteral("=count-only=")});

    // A table that is not empty while the router still says "!empty": the error stays.
    relay.queueFault(RelayFault::emptyTableReply);
    auto users = test::capture(reads.run({QStringLiteral("/ip/hotspot/user/print")}));
    ASSERT_TRUE(test::spinUntil([&] { return users->done; }));
    EXPECT_EQ(users->errorText(), "Remote command failed: RosException: UNKNOWNREPLY: !empty");
    EXPECT_EQ(reads.issued, 4);
    EXPECT_EQ(reads.answered, 1);
}

TEST_F(RemoteExecutorTest, TunnelCheck) {
    backend.addRouter(QStringLiteral("10.8.0.9"), QStringLiteral("admin"), QString()).online = false;
    const auto ask = [&](const QString& address) {
        auto out = test::capture(checkRelayTunnel(relay.baseAddress() + QStringLiteral("/"), address, clock));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return out->value.value_or(TunnelCheck::noAnswer);
    };
    EXPECT_EQ(ask(QStringLiteral("10.8.0.5/32")), TunnelCheck::online);
    EXPECT_EQ(relay.tunnelIps().last(), kTunnel);
    EXPECT_EQ(ask(QStringLiteral("10.8.0.9")), TunnelCheck::offline);
    // Outside text cannot add query members.
    EXPECT_EQ(ask(QStringLiteral("10.8.0.5&ip=10.8.0.9 #x")), TunnelCheck::offline);
    EXPECT_EQ(relay.tunnelIps().last(), "10.8.0.5&ip=10.8.0.9 #x");
    EXPECT_EQ(tunnelCheckUrl(QStringLiteral("http://relay:3000/"), QStringLiteral("a b&c/24")),
              "http://relay:3000/check-tunnel?ip=a%20b%26c");
    relay.setTunnelCheckBroken(true);
    EXPECT_EQ(ask(kTunnel), TunnelCheck::serverError);

    // No answer within 20 s.
    relay.setTunnelCheckSilent(true);
    const int before = relay.tunnelChecks();
    auto silent = test::capture(checkRelayTunnel(relay.baseAddress(), kTunnel, clock));
    ASSERT_TRUE(test::spinUntil([&] { return relay.tunnelChecks() > before; }));
    clock.fake.advance(19'999ms);
    test::drainEvents();
    EXPECT_FALSE(silent->done);
    clock.fake.advance(1ms);
    ASSERT_TRUE(test::spinUntil([&] { return silent->done; }));
    EXPECT_EQ(silent->value, TunnelCheck::noAnswer);
    relay.setTunnelCheckSilent(false);
    relay.setRefuseConnections(true);
    EXPECT_EQ(ask(kTunnel), TunnelCheck::noAnswer);
}

TEST_F(RemoteExecutorTest, TunnelAnswerSaysWhyForTheLog) {
    backend.addRouter(QStringLiteral("10.8.0.9"), QStringLiteral("admin"), QString()).online = false;
    const auto ask = [&](const QString& address) {
        auto out = test::capture(askRelayTunnel(relay.baseAddress(), address, clock));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return out->value.value_or(TunnelAnswer{});
    };
    EXPECT_EQ(ask(kTunnel).detail, "online");
    EXPECT_EQ(ask(QStringLiteral("10.8.0.9")).detail, "the server says the router is offline");
    relay.setTunnelCheckBroken(true);
    const TunnelAnswer broken = ask(kTunnel);
    EXPECT_EQ(broken.check, TunnelCheck::serverError);
    EXPECT_TRUE(broken.detail.startsWith(QStringLiteral("the server answered HTTP "))) << broken.detail.toStdString();
    relay.setTunnelCheckBroken(false);

    relay.setTunnelCheckSilent(true);
    const int before = relay.tunnelChecks();
    auto silent = test::capture(askRelayTunnel(relay.baseAddress(), kTunnel, clock));
    ASSERT_TRUE(test::spinUntil([&] { return relay.tunnelChecks() > before; }));
    clock.fake.advance(20'000ms);
    ASSERT_TRUE(test::spinUntil([&] { return silent->done; }));
    EXPECT_EQ(silent->value->check, TunnelCheck::noAnswer);
    EXPECT_EQ(silent->value->detail, "TimeoutException after 0:00:20.000000: tunnel check");
}

TEST_F(RemoteExecutorTest, ChannelInRemoteModeUsesTheBridge) {
    CommandChannelSettings settings;
    settings.clock = &clock;
    CommandExecutorService channel(relay.baseAddress(), QStringLiteral("remote"), QStringLiteral("s3cret"), kTunnel,
                                   QStringLiteral("admin"), true, settings);
    CheckReads reads(routerCommandsOf(channel), 12s);
    auto out = test::capture(reads.shared({QStringLiteral("/ip/hotspot/user/print")}));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    EXPECT_EQ(out->value->size(), 1);
    EXPECT_EQ(relay.calls().last().command, "/ip/hotspot/user/print");
    EXPECT_EQ(relay.calls().last().username, "admin");
}

namespace {

// A router side whose error echoes the password it was given.
class EchoingBackend final : public relaysim::RouterBackend {
public:
    QCoro::Task<relaysim::BackendReply> execute(relaysim::BridgeCall call) override {
        co_return relaysim::BackendReply::failure(QStringLiteral("bad login for admin with ") + call.password);
    }
    bool tunnelOnline(const QString&) const override { return true; }
};

} // namespace

TEST(RemoteExecutorSecrets, EchoedPasswordIsHiddenInTheErrorText) {
    EchoingBackend backend;
    relaysim::RelaySim relay(backend);
    ASSERT_TRUE(relay.listen());
    FakeClock clock;
    auto ex = makeRemoteCommandExecutor(relay.baseAddress(),
                                        {kTunnel, 0, QStringLiteral("admin"), QStringLiteral("Zq9-secret")}, clock);
    auto out = test::capture(ex->execute({QStringLiteral("/system/identity/print")}, 30s));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), "Remote command failed: bad login for admin with <hidden>");
}
