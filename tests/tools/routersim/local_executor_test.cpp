/*
 * Runs the local command executor against a simulated router over a real connection, while a fake
 * clock decides when idle times and deadlines pass. A test gets a channel from the fixture, starts
 * a command on it, and compares the outcome with what the server recorded: commands received,
 * logins and connections. Faults are queued on the server for a named command before that command
 * is sent. The order matters in timed tests: they wait until the server has received the command
 * before they move the clock, and then spin the event loop until the outcome is done.
 */
#include "core/utils/async.h"
#include "core/routeros/api_client.h"
#include "core/routeros/local_command_executor.h"
#include "core/routeros/trap_reason.h"
#include "tests/support/task_outcome.h"
#include "tests/tools/routersim/sim_fixture.h"

using namespace std::chrono_literals;
using qm::sim::SimFault;

namespace local_executor_tests {

namespace {

// The same paths serve to aim faults, to wait for commands and to count them. A path that differed
// from what the executor sends would make a "not sent" count of zero pass without proving
// anything.
const QString kLogin = QStringLiteral("/login");
const QString kIdentity = QStringLiteral("/system/identity/print");
const QString kPrint = QStringLiteral("/ip/hotspot/user/print");
const QString kAdd = QStringLiteral("/ip/hotspot/user/add");

class LocalExecutor : public qm::test::SimFixture {};

// Keeps only the first word of each sentence, so a comparison checks which commands arrived, how
// many and in what order, whatever their arguments.
QStringList commandsOf(const QList<qm::sim::SimReceived>& received) {
    QStringList out;
    for (const auto& r : received) out << r.words.value(0);
    return out;
}

} // namespace

// The idle time is counted from the last command, not from the login: the session lives through 10
// s and then another 59 s because a read came between them.
TEST_F(LocalExecutor, SessionIsReusedAndClosedAfterSixtyIdleSeconds) {
    auto ch = channel();
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("a")}});
    auto first = run(*ch, print());
    ASSERT_EQ(first->error, QString());
    ASSERT_EQ(first->rows.size(), 1);
    // The first item added to the empty menu gets the id *1, so the row has really come from this
    // router.
    EXPECT_EQ(qm::rowText(first->rows[0], QStringLiteral(".id")), QStringLiteral("*1"));
    EXPECT_EQ(server->countReceived(kLogin), 1);

    clock.advance(10s);
    EXPECT_EQ(run(*ch, print())->error, QString());
    EXPECT_EQ(server->countReceived(kLogin), 1);
    EXPECT_EQ(server->connectionsAccepted(), 1);

    // At 59 s the session must still be open. The next step makes it 61 s, past the limit of 60.
    clock.advance(59s);
    EXPECT_EQ(server->activeSessions(), 1);
    clock.advance(2s);
    // The clock only triggers the close; the server learns of it through the connection, so the
    // event loop has to run first.
    ASSERT_TRUE(qm::test::spinUntil([&] { return server->activeSessions() == 0; }));
    EXPECT_EQ(run(*ch, print())->error, QString());
    // The closed session is not an error for the caller: the next command logs in again on a
    // second connection.
    EXPECT_EQ(server->countReceived(kLogin), 2);
    EXPECT_EQ(server->connectionsAccepted(), 2);
}

// Before a write, a session that has been quiet for too long is tested with a harmless read. The
// steps below move around the limit of five seconds: 6 s before a read, 4 s before a write, then 6
// s before a write.
TEST_F(LocalExecutor, WriteAfterFiveQuietSecondsChecksTheSessionFirst) {
    auto ch = channel();
    ASSERT_EQ(run(*ch, print())->error, QString());
    clock.advance(6s);
    ASSERT_EQ(run(*ch, print())->error, QString());
    EXPECT_EQ(server->countReceived(kIdentity), 0) << "reads never pay the check";
    clock.advance(4s);
    // Ten seconds have passed since the first command but only four since the last read, so this
    // also shows that a read starts the quiet time again.
    ASSERT_EQ(run(*ch, add(QStringLiteral("a")))->error, QString());
    EXPECT_EQ(server->countReceived(kIdentity), 0) << "4 s is not quiet enough";
    clock.advance(6s);
    // Empties the record, so that the list compared below holds this write and its check and
    // nothing earlier.
    server->clearReceived();
    ASSERT_EQ(run(*ch, add(QStringLiteral("b")))->error, QString());
    EXPECT_EQ(commandsOf(server->received()), (QStringList{kIdentity, kAdd}));

    // A session that no longer answers the check is replaced before the write.
    clock.advance(6s);
    server->clearReceived();
    server->addFault({SimFault::Kind::Stall, kIdentity});
    auto out = qm::test::start(ch->execute(add(QStringLiteral("c")), 30s));
    ASSERT_TRUE(waitReceived(kIdentity, 1));
    // The write itself has 30 s, yet 4 s are enough to give up on the check, so a dead session
    // costs the caller only a small part of the deadline.
    clock.advance(4s);
    ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->error, QString());
    // The write appears once, after the new login. It was not sent on the session that failed its
    // check.
    EXPECT_EQ(commandsOf(server->received()), (QStringList{kIdentity, kLogin, kAdd}));
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 3);
}

// When a login fails, the executor may log in a second time as a probe, and the answer to that
// probe decides which error the caller sees.
TEST_F(LocalExecutor, LoginFailuresEndInTheProbesVerdict) {
    struct Case {
        const char* name;
        int stalledLogins; // logins the router never answers
        bool challenge;
        QString password;
        QString kind;
        QString error;
        qm::FailureKind failure;
    };
    using FK = qm::FailureKind;
    // One stalled login means that the probe is answered and the password is known to be good;
    // with two the probe stalls as well and the verdict is a timeout. A wrong password and a
    // challenge login are answered at once, so those cases need no clock.
    const Case cases[] = {
        {"stalled login, probe accepted", 1, false, "secret", "plain",
         "Local command execution failed: the login attempt failed but the credentials are valid; the connection "
         "dropped mid-handshake",
         FK::loginDropped},
        {"stalled login, probe unanswered", 2, false, "secret", "plain",
         "Local command execution failed: the router did not answer /login", FK::timeout},
        {"wrong password", 0, false, "wrong", "auth",
         "The router refused the saved password: invalid user name or password (6)", FK::credentialsRefused},
        {"pre-6.43 router", 0, true, "secret", "plain",
         "Local command execution failed: this router wants the pre-6.43 challenge login", FK::challengeLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases, so faults, records and the challenge setting are put
        // back before each one.
        server->clearFaults();
        server->clearReceived();
        server->setChallengeLogin(c.challenge);
        if (c.stalledLogins > 0) server->addFault({SimFault::Kind::Stall, kLogin, 0ms, 0, {}, false, c.stalledLogins});
        // A new channel for each case, so that no session from an earlier case can spare it the
        // login.
        auto ch = channel(true, c.password);
        auto out = qm::test::start(ch->execute(print(), 90s));
        if (c.stalledLogins > 0) {
            ASSERT_TRUE(waitReceived(kLogin, 1));
            // 7999 ms and then 1 ms pin the login's own limit at exactly 8 s, although the command
            // was given 90 s.
            clock.advance(7999ms);
            EXPECT_FALSE(out->done);
            clock.advance(1ms);
            if (c.stalledLogins > 1) {
                // The second /login is the probe. It must have arrived before the clock moves, and
                // it is given up within 4 s.
                ASSERT_TRUE(waitReceived(kLogin, 2));
                clock.advance(4s);
            }
        }
        ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
        EXPECT_EQ(out->kind, c.kind);
        EXPECT_EQ(out->error, c.error);
        EXPECT_EQ(out->failure, c.failure);
        // The command must not go out when the login did not succeed, not even with read retries
        // switched on.
        EXPECT_EQ(server->countReceived(kPrint), 0);
    }
}

TEST_F(LocalExecutor, UnreachableRouter) {
    // The port has to be read before the server is destroyed. Afterwards nothing of this test
    // listens on it, so connecting fails.
    const quint16 port = server->port();
    server.reset();
    auto ch = channel(true, QStringLiteral("secret"), port);
    auto out = run(*ch, print());
    EXPECT_EQ(out->kind, QStringLiteral("unreachable"));
    // Only the fixed start of the text is compared; the reason after the colon is left open.
    EXPECT_TRUE(out->error.startsWith(QStringLiteral("The router did not answer: "))) << out->error.toStdString();
}

// A read can be sent again without harm. A write whose answer is lost may already have been
// carried out, so a second send could apply it twice; the caller gets the error instead.
TEST_F(LocalExecutor, TransportFaultsRetryReadsOnceAndNeverWrites) {
    struct Case {
        const char* name;
        bool retryReads;
        QStringList words;
        SimFault fault;
        // A stalled command ends only when the clock reaches its deadline. A dropped connection is
        // noticed without any clock step.
        bool advanceDeadline;
        // How often the router receives the command in all: 2 is the first send and one retry.
        int sends;
        QString error; // empty: success
    };
    const QString within = QStringLiteral("Local command execution failed: TimeoutException after 0:00:12.000000: "
                                          "router did not answer \"%1\" within 12s");
    const Case cases[] = {
        {"stalled read, retried", true, print(), {SimFault::Kind::Stall, kPrint}, true, 2, {}},
        {"stalled read, no retry", false, print(), {SimFault::Kind::Stall, kPrint}, true, 1, within.arg(kPrint)},
        {"stalled write", true, add(QStringLiteral("w")), {SimFault::Kind::Stall, kAdd}, true, 1, within.arg(kAdd)},
        {"dropped read, retried", true, print(), {SimFault::Kind::DropAfter, kPrint}, false, 2, {}},
        {"dropped write",
         true,
         add(QStringLiteral("d")),
         {SimFault::Kind::DropAfter, kAdd},
         false,
         1,
         "Local command execution failed: connection closed by the router"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ch = channel(c.retryReads);
        // Opens the session beforehand, so the fault hits a command on a working connection and
        // not the login. Clearing the record then keeps this read out of the count of sends.
        ASSERT_EQ(run(*ch, print())->error, QString());
        server->clearReceived();
        const int connections = server->connectionsAccepted();
        server->addFault(c.fault);
        auto out = qm::test::start(ch->execute(c.words, 12s));
        ASSERT_TRUE(waitReceived(c.words.first(), 1));
        if (c.advanceDeadline) {
            // Just before the 12 s are over the command must still be waiting; the last
            // millisecond ends the first attempt. The retried read then finishes with no further
            // clock step, since the stall applied to the first send only.
            clock.advance(11999ms);
            EXPECT_FALSE(out->done);
            clock.advance(1ms);
        }
        ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
        EXPECT_EQ(out->error, c.error);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(out->failure, c.advanceDeadline ? qm::FailureKind::timeout : qm::FailureKind::connectionClosed);
        }
        EXPECT_EQ(server->countReceived(c.words.first()), c.sends);
        // Every fault leaves a fresh connection; the retry logged in on it.
        EXPECT_EQ(server->connectionsAccepted(), connections + (c.sends == 2 ? 1 : 0));
        // Either way the total is one connection more: a retried read has already opened it, and
        // after a failure this command does.
        ASSERT_EQ(run(*ch, print())->error, QString());
        EXPECT_EQ(server->connectionsAccepted(), connections + 1);
        server->clearFaults();
    }
}

// A trap is a proper answer from the router, so the connection is still good. It must not lead to
// a new login or a retry.
TEST_F(LocalExecutor, TrapIsARefusalThatKeepsTheSession) {
    auto ch = channel();
    ASSERT_EQ(run(*ch, add(QStringLiteral("a")))->error, QString());
    // Adding the same name again makes the router refuse; the failure kind tells a refusal from a
    // lost connection even though the error kind is the same "plain".
    auto dup = run(*ch, add(QStringLiteral("a")));
    EXPECT_EQ(dup->kind, QStringLiteral("plain"));
    EXPECT_EQ(dup->failure, qm::FailureKind::routerTrap);
    EXPECT_EQ(dup->error, QStringLiteral("Local command execution failed: Command: [/ip/hotspot/user/add, =name=a]\n"
                                         "Returned an error: [[!trap, =message=failure: item with such name already "
                                         "exists], [!done]]"));
    // A trap whose text holds transport words is still only a refusal: no new
    // session and no second send of the read.
    router.setHandler(kPrint, [](qm::sim::SimRouter&, const qm::sim::SimRequest&) -> qm::sim::SimReply {
        throw qm::sim::SimTrap(QStringLiteral("connection timeout: login socket closed"));
    });
    auto trapped = run(*ch, print());
    EXPECT_TRUE(trapped->error.startsWith(QStringLiteral("Local command execution failed: Command: [")));
    EXPECT_TRUE(trapped->error.contains(QStringLiteral("Returned an error: [[!trap, =message=connection timeout")));
    // This channel does retry reads, so a single print received proves that the trap was not taken
    // for a lost connection because of its wording.
    EXPECT_EQ(server->countReceived(kPrint), 1);
    EXPECT_EQ(server->countReceived(kLogin), 1);
    EXPECT_EQ(server->connectionsAccepted(), 1);

    // Secrets in the sent words never reach the error text.
    auto secret = run(*ch, {kAdd, QStringLiteral("=name=a"), QStringLiteral("=password=hunter2")});
    EXPECT_EQ(secret->error, QStringLiteral("Local command execution failed: Command: [/ip/hotspot/user/add, =name=a, "
                                            "=password=<hidden>]\nReturned an error: [[!trap, =message=failure: item "
                                            "with such name already exists], [!done]]"));

    // Rows sent before the trap appear in the text in their place.
    router.setHandler(kPrint, [](qm::sim::SimRouter&, const qm::sim::SimRequest&) -> qm::sim::SimReply {
        // Here the handler returns a complete reply with its own !done, where the one before threw
        // a SimTrap. That is what allows a row to stand ahead of the trap.
        return {{"!re", "=name=x"}, {"!trap", "=message=interrupted"}, {"!done"}};
    });
    EXPECT_EQ(run(*ch, print())->error,
              QStringLiteral("Local command execution failed: Command: [/ip/hotspot/user/print]\n"
                             "Returned an error: [[!re, =name=x], [!trap, =message=interrupted], [!done]]"));
}

// The setting takes effect on an open channel, with no new channel needed.
TEST_F(LocalExecutor, RetryReadsCanBeSwitchedOnLater) {
    auto ch = channel(false);
    ASSERT_EQ(run(*ch, print())->error, QString());
    ch->setRetryReads(true);
    server->addFault({SimFault::Kind::DropAfter, kPrint});
    EXPECT_EQ(run(*ch, print())->error, QString());
    // One read to open the session, one that was dropped, and its retry: three in all.
    EXPECT_EQ(server->countReceived(kPrint), 3);
}

// All three commands are started without waiting, so the later two stand in the queue when the
// first is refused. The refusal must neither cancel them nor change their order.
TEST_F(LocalExecutor, QueuedCommandsKeepTheirOrderWhenOneFails) {
    auto ch = channel();
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("a")}});
    auto bad = qm::test::start(ch->execute(add(QStringLiteral("a"))));
    auto good = qm::test::start(ch->execute(add(QStringLiteral("b"))));
    auto count = qm::test::start(ch->execute({kPrint, QStringLiteral("=count-only=")}));
    // Waiting for the last command is enough, because the channel finishes them in order; the next
    // line checks just that.
    ASSERT_TRUE(qm::test::spinUntil([&] { return count->done; }));
    EXPECT_TRUE(bad->done && good->done);
    EXPECT_TRUE(bad->error.contains(QStringLiteral("already exists")));
    EXPECT_EQ(good->error, QString());
    // "a" holds *1 and the refused add used up no id, so "b" gets *2.
    EXPECT_EQ(qm::rowText(good->rows.value(0), QStringLiteral("ret")), QStringLiteral("*2"));
    EXPECT_EQ(qm::CommandExecutorService::countFrom(count->rows), 2);
    // One login serves all three commands, and the refused add was not sent again.
    EXPECT_EQ(commandsOf(server->received()), (QStringList{kLogin, kAdd, kAdd, kPrint}));
}

// Broken replies must end in an error that says what was wrong, and the connection must then be
// given up, because the reader can no longer tell where the next word begins.
TEST_F(LocalExecutor, BadBytesFromTheWireGiveAClearErrorAndAFreshConnection) {
    struct Case {
        const char* name;
        QByteArray raw;
        bool closeAfter;
        bool needsDeadline;
        QString error;
    };
    // On the wire a word is its length followed by its bytes, and a zero length ends the sentence.
    // The first case announces 5 bytes and sends 3; the second announces 268435456; the last has
    // two whole words but no ending zero. The sizes are passed explicitly because the second case
    // contains zero bytes, at which a plain C string would stop.
    const Case cases[] = {
        {"truncated word", QByteArray("\x05!re", 4), true, false,
         "Local command execution failed: connection closed by the router in the middle of a sentence"},
        {"length over the limit", QByteArray("\xF0\x10\x00\x00\x00", 5), false, false,
         "Local command execution failed: connection closed: malformed reply: word length 268435456 over the limit of "
         "16777216 bytes"},
        {"reserved control byte", QByteArray("\x03!re\xF8", 5), false, false,
         "Local command execution failed: connection closed: malformed reply: reserved control byte 0xF8"},
        {"sentence that never ends", QByteArray("\x03!re\x05=a=bc", 10), false, true,
         "Local command execution failed: TimeoutException after 0:00:12.000000: router did not answer "
         "\"/ip/hotspot/user/print\" within 12s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Retries are off, otherwise a second send could succeed and hide the error under test.
        auto ch = channel(false);
        ASSERT_EQ(run(*ch, print())->error, QString());
        const int connections = server->connectionsAccepted();
        SimFault f{SimFault::Kind::Raw, kPrint};
        f.raw = c.raw;
        f.closeAfter = c.closeAfter;
        server->addFault(f);
        auto out = qm::test::start(ch->execute(print(), 12s));
        if (c.needsDeadline) {
            // The second print is the one with the fault; the first opened the session.
            ASSERT_TRUE(waitReceived(kPrint, 2));
            // Lets the bytes sent so far reach the reader. A sentence without an end is not an
            // error yet, so only the deadline can finish this command.
            qm::test::drainEvents();
            EXPECT_FALSE(out->done);
            clock.advance(12s);
        }
        ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
        EXPECT_EQ(out->error, c.error);
        auto next = run(*ch, print());
        EXPECT_EQ(next->error, QString());
        EXPECT_EQ(server->connectionsAccepted(), connections + 1);
        // Needed by the wait for the second print above: with records left over from earlier cases
        // it would be satisfied at once.
        server->clearReceived();
    }
}

// A connection that is lost while no command is running has no caller to report to. It must not
// surface through the handler for unhandled async errors.
TEST_F(LocalExecutor, SocketErrorsBetweenCommandsAreContained) {
    QStringList reported;
    // The handler is global and refers to a local list, so the test takes it away again before
    // that list goes out of scope.
    qm::setAsyncErrorHandler(
        [&](const QString& tag, const QString& error, const QString&) { reported << tag + error; });
    auto ch = channel();
    ASSERT_EQ(run(*ch, print())->error, QString());
    server->dropAllConnections();
    ASSERT_TRUE(qm::test::spinUntil([&] { return server->activeSessions() == 0; }));
    // Gives the client's side the chance to notice the closed connection before the next command
    // is sent.
    qm::test::drainEvents();
    // The read finds the dead session, starts over and is sent again.
    auto out = run(*ch, print());
    EXPECT_EQ(out->error, QString());
    EXPECT_EQ(server->countReceived(kLogin), 2);
    EXPECT_EQ(reported, QStringList());
    qm::setAsyncErrorHandler({});
}

// dispose() ends the session but not the usefulness of the channel: the next command opens a new
// one.
TEST_F(LocalExecutor, CommandAfterDisposeLogsInAgain) {
    auto ch = channel();
    ASSERT_EQ(run(*ch, print())->error, QString());
    ch->dispose();
    auto out = run(*ch, print());
    EXPECT_EQ(out->error, QString());
    EXPECT_EQ(server->countReceived(kLogin), 2);
}

TEST_F(LocalExecutor, ReadOnlyAndTransportFaultRules) {
    using E = qm::LocalCommandExecutor;
    // An empty command is not a read, so it gets none of the treatment reserved for reads.
    EXPECT_FALSE(E::isReadOnly({}));
    // Spaces around the path and the case of its letters do not matter.
    EXPECT_TRUE(E::isReadOnly({QStringLiteral(" /IP/Hotspot/User/Print ")}));
    EXPECT_TRUE(E::isReadOnly({QStringLiteral("/system/script/get")}));
    // Listen and monitor commands keep sending data, so they do not count as plain reads that may
    // be repeated.
    EXPECT_FALSE(E::isReadOnly({QStringLiteral("/log/listen")}));
    EXPECT_FALSE(E::isReadOnly({QStringLiteral("/interface/monitor-traffic")}));
    // The rule takes an exception pointer, so each text is wrapped in one. A plain exception is
    // judged by its words.
    auto plain = [](const char* t) { return std::make_exception_ptr(qm::AppException(QString::fromLatin1(t))); };
    EXPECT_TRUE(E::looksLikeTransportFault(plain("Broken pipe")));
    EXPECT_TRUE(E::looksLikeTransportFault(plain("os error 104")));
    EXPECT_FALSE(E::looksLikeTransportFault(plain("no such item")));
    // The type decides here, since the text "x" says nothing. The trap below is the opposite case:
    // its words sound like a transport fault, but its type rules that out.
    EXPECT_TRUE(E::looksLikeTransportFault(std::make_exception_ptr(qm::TimeoutException(QStringLiteral("x")))));
    EXPECT_FALSE(E::looksLikeTransportFault(std::make_exception_ptr(
        qm::RouterTrapException(QStringLiteral("Returned an error: connection login timeout")))));
}

// The length in front of a word takes one byte up to 127, two up to 16383, three up to 2097151 and
// four after that. Each pair is the last length of one form and the first of the next.
TEST_F(LocalExecutor, WordsAtLengthBoundariesCrossTheWire) {
    auto ch = channel();
    const QString prefix = QStringLiteral("=comment=");
    const int lengths[] = {127, 128, 16383, 16384, 2097151, 2097152};
    for (int len : lengths) {
        // The length under test is that of the whole word, prefix included: for 127, the 9
        // characters of "=comment=" leave 118 letters.
        const QString word = prefix + QString(len - prefix.size(), QLatin1Char('c'));
        auto added = run(*ch, {kAdd, QStringLiteral("=name=n%1").arg(len), word});
        ASSERT_EQ(added->error, QString()) << len;
        const QString id = qm::rowText(added->rows.value(0), QStringLiteral("ret"));
        // Looks into the router directly, which tests the sending side by itself. The print below
        // then tests the receiving side, where the reply word has the same length again.
        EXPECT_EQ(router.item(QStringLiteral("/ip/hotspot/user"), id)->value(QStringLiteral("comment")).size(),
                  len - prefix.size());
        auto back = run(*ch, {kPrint, QStringLiteral("=.proplist=comment"), QStringLiteral("?.id=") + id});
        ASSERT_EQ(back->rows.size(), 1) << len;
        EXPECT_EQ(qm::rowText(back->rows[0], QStringLiteral("comment")).size() + prefix.size(), len);
    }
}

// The reason comes from the router's words, through the channel's failure and
// its redaction, never from the words sent.
TEST_F(LocalExecutor, TrapReasonSurvivesTheChannel) {
    using qm::TrapReason;
    router.defineMenu(QStringLiteral("/system/script"));
    // These faults make the router answer with a fixed text, so the reason can be tested whatever
    // the simulator itself would say to the command.
    server->addFault(SimFault{.kind = SimFault::Kind::Trap,
                              .command = QStringLiteral("/ip/hotspot/user/set"),
                              .message = QStringLiteral("failure: already have user with this name")});
    server->addFault(SimFault{.kind = SimFault::Kind::Trap,
                              .command = QStringLiteral("/system/script/add"),
                              .message = QStringLiteral("failure: refused")});
    // In the last case the script sent contains "no such item" while the router says only
    // "refused". The result must be "other", which shows that the sent words are not searched.
    const struct {
        QStringList words;
        TrapReason reason;
    } cases[] = {
        {{QStringLiteral("/ip/hotspot/user/remove"), QStringLiteral("=.id=*99")}, TrapReason::noSuchItem},
        {{QStringLiteral("/ip/nothing/print")}, TrapReason::noSuchCommand},
        {{QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=*1"), QStringLiteral("=password=p1")},
         TrapReason::alreadyExists},
        {{QStringLiteral("/system/script/add"), QStringLiteral("=name=s"),
          QStringLiteral("=source=:log info \"no such item\"")},
         TrapReason::other},
    };
    auto ch = channel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.join(QLatin1Char(' ')).toStdString());
        // capture keeps the exception itself, not just its text, because both functions below read
        // the kind and the reason from it.
        auto out = qm::test::capture(ch->execute(c.words, 12s));
        ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->error);
        EXPECT_EQ(qm::failureKindOf(out->error), qm::FailureKind::routerTrap);
        EXPECT_EQ(qm::trapReasonOf(out->error), c.reason);
    }
}

} // namespace local_executor_tests
