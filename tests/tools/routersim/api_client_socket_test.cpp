// The API client on either socket against the simulator: sessions, replies
// that span many reads, refusals and dropped connections; and the simulator's
// streamed prints, which must answer as its whole-reply path does.
#include "core/routeros/api_client.h"
#include "core/routeros/api_wire.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_voucher_lists.h"

#include <QCoroTask>
#include <QTcpServer>

namespace api_client_socket_tests {

namespace {

using qm::ApiSocket;
using qm::sim::SimFault;

// Menu path that the tests extend with /print, /add, /remove or /getall to form a command; seed()
// uses it bare as the path for its rows.
const QString kUsers = QStringLiteral("/ip/hotspot/user");

// What one client call ended with.
struct Call {
    bool done = false;
    bool loggedIn = false;
    qm::RouterRows rows;
    QString error;
    // Keeps this default when the call succeeds, so it tells something only where a failure is
    // expected.
    qm::FailureKind kind = qm::FailureKind::general;
};

// Logs in, then sends the words and stores rows or failure in `out`. The shared pointers are taken
// by value so that the coroutine's frame keeps client and result alive while it is suspended.
QCoro::Task<> loginThen(std::shared_ptr<qm::RouterOsApiClient> client, QStringList words, std::shared_ptr<Call> out) {
    try {
        out->loggedIn = co_await client->login();
        // Comes after the login, so the login itself still runs under the timeout the client had
        // before.
        client->setReplyTimeout(std::nullopt);
        // Empty words mean a login only, and rows stay empty.
        if (out->loggedIn && !words.isEmpty()) out->rows = co_await client->command(std::move(words));
    } catch (...) {
        out->error = qm::exceptionText(std::current_exception());
        out->kind = qm::failureKindOf(std::current_exception());
    }
    // Reached on success and failure alike, and set last: call() stops waiting on this flag and
    // then reads the other fields.
    out->done = true;
}

class ApiClientSockets : public qm::test::SimFixture {
protected:
    // Port 0 stands for the simulator's own port; a test passes another one to reach a port where
    // nothing listens.
    std::shared_ptr<qm::RouterOsApiClient> client(ApiSocket::Kind kind, QString host = QStringLiteral("127.0.0.1"),
                                                  quint16 port = 0) {
        return qm::RouterOsApiClient::create(
            {std::move(host), port ? port : server->port(), QStringLiteral("admin"), QStringLiteral("secret")}, clock,
            kind);
    }

    // Runs one login and command to its end and returns a fresh result, so nothing carries over
    // from an earlier call.
    std::shared_ptr<Call> call(const std::shared_ptr<qm::RouterOsApiClient>& c, QStringList words) {
        auto out = std::make_shared<Call>();
        // The returned task is dropped; the coroutine has already started and goes on from the
        // event loop that spinUntil turns.
        loginThen(c, std::move(words), out);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(qm::test::spinUntil([&] { return out->done; })) << "the call did not end";
        return out;
    }

    // Adds users u0, u1 and so on, each with a comment of one repeated letter that cycles through
    // a to z by row number.
    void seed(int rows, qsizetype commentBytes) {
        for (int i = 0; i < rows; ++i)
            router.addItem(kUsers, {{QStringLiteral("name"), QStringLiteral("u%1").arg(i)},
                                    {QStringLiteral("comment"), QString(commentBytes, QLatin1Char('a' + i % 26))}});
    }
};

} // namespace

// Both passes share one router, so each has to leave the 40 seeded rows as it found them. The
// steps build on each other: the refusal must keep the session, while the two drops end it before
// the client logs in anew.
TEST_F(ApiClientSockets, EitherSocketCarriesSessionsRepliesAndFaults) {
    // Over a megabyte in one reply: many reads, several passes of the loop.
    seed(40, 30'000);
    for (const ApiSocket::Kind kind : {ApiSocket::Kind::native, ApiSocket::Kind::qt}) {
        SCOPED_TRACE(kind == ApiSocket::Kind::native ? "native" : "qt");
        // Faults queued by the first pass must not hit the plain print that opens the second.
        server->clearFaults();
        auto c = client(kind);
        auto out = call(c, {kUsers + QStringLiteral("/print")});
        ASSERT_TRUE(out->loggedIn);
        ASSERT_EQ(out->error, QString());
        ASSERT_EQ(out->rows.size(), 40);
        EXPECT_EQ(qm::rowText(out->rows[39], QStringLiteral("name")), QStringLiteral("u39"));
        // Row 39 has the letter at 39 % 26 = 13, counted from a, which is n.
        EXPECT_EQ(qm::rowText(out->rows[39], QStringLiteral("comment")), QString(30'000, QLatin1Char('n')));

        // A refusal keeps the session.
        out = call(c, {kUsers + QStringLiteral("/add"), QStringLiteral("=name=u1")});
        // The name u1 is already among the seeded rows, so the add is refused.
        EXPECT_EQ(out->kind, qm::FailureKind::routerTrap) << out->error.toStdString();
        EXPECT_TRUE(out->error.contains(QLatin1String("already exists"))) << out->error.toStdString();
        EXPECT_TRUE(c->isConnected());

        // A word past ASCII goes as its UTF-8, between sentences of ASCII alone.
        const QString name = QString::fromUtf8("ကဒ်-") + QString::number(static_cast<int>(kind));
        out = call(c, {kUsers + QStringLiteral("/add"), QStringLiteral("=name=") + name});
        ASSERT_EQ(out->error, QString());
        out = call(c, {kUsers + QStringLiteral("/print"), QStringLiteral("?name=") + name});
        ASSERT_EQ(out->rows.size(), 1) << out->error.toStdString();
        EXPECT_EQ(qm::rowText(out->rows[0], QStringLiteral("name")), name);
        // Without the removal the second pass would count 41 rows instead of 40.
        out = call(c, {kUsers + QStringLiteral("/remove"),
                       QStringLiteral("=.id=") + qm::rowText(out->rows[0], QStringLiteral(".id"))});
        ASSERT_EQ(out->error, QString());

        // The router drops the connection halfway through a reply.
        server->addFault(
            {.kind = SimFault::Kind::DropAfter, .command = kUsers + QStringLiteral("/print"), .afterSentences = 3});
        // Three sentences out of forty rows arrive before the drop, so the reply has begun but is
        // not finished.
        out = call(c, {kUsers + QStringLiteral("/print")});
        EXPECT_EQ(out->kind, qm::FailureKind::connectionClosed) << out->error.toStdString();
        EXPECT_EQ(out->error, QStringLiteral("connection closed by the router"));
        EXPECT_FALSE(c->isConnected());

        // ... or in the middle of a sentence.
        QByteArray half = qm::ros::encodeSentence({QStringLiteral("!re"), QStringLiteral("=name=x")});
        // Cuts the closing zero byte and the last two characters of the word. Its length prefix
        // still promises 7 bytes but only 5 follow, so the end falls inside a word.
        half.chop(3);
        server->addFault({.kind = SimFault::Kind::Raw,
                          .command = kUsers + QStringLiteral("/print"),
                          .raw = half,
                          .closeAfter = true});
        out = call(c, {kUsers + QStringLiteral("/print")});
        EXPECT_EQ(out->error, QStringLiteral("connection closed by the router in the middle of a sentence"));

        // The same client logs in again afterwards, here by the host's name.
        auto named = client(kind, QStringLiteral("localhost"));
        out = call(named, {QStringLiteral("/system/identity/print")});
        EXPECT_TRUE(out->loggedIn);
        // value(0) gives an empty row when there is none, so a failed login shows as a failed
        // check and not as an out-of-range access.
        EXPECT_EQ(qm::rowText(out->rows.value(0), QStringLiteral("name")), QStringLiteral("MikroTik"));
        out = call(c, {QStringLiteral("/system/identity/print")});
        EXPECT_TRUE(out->loggedIn) << out->error.toStdString();
        EXPECT_EQ(out->rows.size(), 1);
    }
}

TEST_F(ApiClientSockets, AClosedPortIsRefusedOnEitherSocket) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Read before close(), since a server that is not listening reports port 0. The system picked
    // the port, and after closing nothing listens there.
    const quint16 closed = probe.serverPort();
    probe.close();
    QStringList reported;
    for (const ApiSocket::Kind kind : {ApiSocket::Kind::native, ApiSocket::Kind::qt}) {
        auto c = client(kind, QStringLiteral("127.0.0.1"), closed);
        c->setSocketErrorHandler([&](int code, const QString& text) { reported << QString::number(code) + text; });
        // No words are needed, as the connection already fails during login.
        auto out = call(c, {});
        EXPECT_FALSE(out->loggedIn);
        EXPECT_FALSE(c->isConnected());
    }
    // ConnectionRefusedError is 0, so the expected text is "0Connection refused".
    const QString refused =
        QString::number(QAbstractSocket::ConnectionRefusedError) + QStringLiteral("Connection refused");
    // Comparing the whole list also checks that each socket reports exactly once, with the same
    // code and text.
    EXPECT_EQ(reported, QStringList({refused, refused}));
}

// Compares what the client receives over the socket with what the router returns when asked
// directly. The sentences range from all 3000 rows to one row for u7, and 116 rows for the comment
// of c's (rows 2, 28, up to 2992).
TEST_F(ApiClientSockets, AStreamedPrintAnswersAsTheWholeReplyDoes) {
    // Several pieces of the stream.
    seed(3000, 120);
    const QList<QStringList> sentences = {
        {kUsers + QStringLiteral("/print")},
        {kUsers + QStringLiteral("/print"), QStringLiteral("=.proplist=name,comment"), QStringLiteral("?name=u7")},
        {kUsers + QStringLiteral("/print"), QStringLiteral("=count-only=")},
        {kUsers + QStringLiteral("/print"), QStringLiteral("=.tag=9")},
        {kUsers + QStringLiteral("/getall"), QStringLiteral("?comment=") + QString(120, QLatin1Char('c'))},
        {QStringLiteral("/system/identity/print")},
        {QStringLiteral("/no/such/print")},
    };
    auto c = client(ApiSocket::Kind::native);
    for (const QStringList& words : sentences) {
        SCOPED_TRACE(words.join(QLatin1Char(' ')).toStdString());
        QList<QList<QByteArray>> whole;
        // Runs the sentence on the router without a socket; the words are turned into UTF-8 bytes
        // because rowsFromSentences takes them in that form.
        for (const QStringList& s : router.execute(words)) {
            QList<QByteArray> raw;
            for (const QString& w : s) raw << w.toUtf8();
            whole << raw;
        }
        auto out = call(c, words);
        // The unknown path ends in a trap, so there are no rows to compare, only the kind of
        // failure.
        if (words.first().startsWith(QLatin1String("/no/"))) {
            EXPECT_EQ(out->kind, qm::FailureKind::routerTrap);
            continue;
        }
        ASSERT_EQ(out->error, QString());
        // Both sides are compared as parsed rows, in order, so a row lost, doubled or moved
        // between pieces of the stream would show.
        EXPECT_EQ(out->rows, qm::RouterOsApiClient::rowsFromSentences(whole));
    }
    // A filter that changes the reply still sees all of it.
    const int filter = qm::sim::limitPrintedRows(router, kUsers, [](int, int) { return 2; });
    auto out = call(c, {kUsers + QStringLiteral("/print")});
    EXPECT_EQ(out->rows.size(), 2);
    router.removeFilter(filter);
}

} // namespace api_client_socket_tests
