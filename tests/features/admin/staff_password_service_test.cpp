// The staff password function's HTTP form, against a small local HTTP server.

#include "features/admin/model/staff_password.h"
#include "features/admin/service/staff_password_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace qm {
namespace {

// One canned answer per request; with no answer set the request is held open.
class FunctionsServer {
public:
    // Header names are stored in lower case, so a test must look them up in lower case whatever
    // case the client sent.
    struct Seen {
        QByteArray method, path;
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };
    // The answer is not used up: it serves each later request too, until a test sets another one.
    std::optional<std::pair<int, QByteArray>> answer;
    std::vector<Seen> seen;

    // Port 0 lets the system pick a free port, which base() then reads back. The loop empties the
    // queue of waiting connections, and the socket is the context of its own handler, so the
    // handler goes when the socket does.
    FunctionsServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { read(s); });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/fns/").arg(server_.serverPort()); }

private:
    // Gathers one request per socket. TCP may deliver it in pieces, so the method returns and
    // waits for the next readyRead until the blank line and then the whole body have come in.
    void read(QTcpSocket* s) {
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        Seen req;
        // Splitting at the line feed leaves a carriage return on the end of each line; the
        // trimmed() calls below take it off.
        const auto lines = buf.left(end).split('\n');
        const auto first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A request without this header gives 0 here and so counts as complete at the blank line.
        const int length = req.headers.value("content-length").toInt();
        // The 4 is the length of the blank-line mark itself: with end = 100 and a body of 50
        // bytes, the buffer must hold 154.
        if (buf.size() < end + 4 + length) return;
        req.body = buf.mid(end + 4, length);
        seen.push_back(req);
        if (!answer) return; // never answers
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer->first) +
                                 " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                 QByteArray::number(answer->second.size()) + "\r\n\r\n" + answer->second;
        s->write(reply);
        // Closes only after the reply has been written out. Each request thus comes on its own
        // socket, which matters because a buffer is not cleared after its request.
        s->disconnectFromHost();
    }
    QTcpServer server_;
    // Keyed by pointer: the sockets are children of server_ and are not deleted here, so no new
    // socket takes over the address and the old bytes of an earlier one.
    QHash<QTcpSocket*, QByteArray> buffers_;
};

struct PasswordCall {
    bool done = false;
    bool ok = false;
    QString reason, message;
};

// Turns the outcome of the coroutine into plain fields a test can poll. The service and out are
// held by pointer and must outlive the call; the password is a copy in the coroutine's own frame.
QCoro::Task<> callInto(StaffPasswordService* service, QString password, PasswordCall* out) {
    try {
        co_await service->setPassword(password, QStringLiteral("shop-1"), QStringLiteral("uid-7"));
        out->ok = true;
    } catch (const StaffPasswordException& e) {
        out->reason = e.reason();
        out->message = e.message();
    }
    // Set last, so whoever waits for done finds the other fields already filled.
    out->done = true;
}

// The token is taken by value, so it lives in the coroutine frame and not in the caller's.
QCoro::Task<QString> giveToken(QString t) { co_return t; }

class StaffPasswordCall : public ::testing::Test {
protected:
    FakeClock clock;
    FunctionsServer server;
    QString token = QStringLiteral("tok-123");
    // Declared after the clock, server and token it uses, since members are built in that order.
    // The token is read at each call, not when the service is made.
    StaffPasswordService service{server.base(), [this]() -> QCoro::Task<QString> { return giveToken(token); }, clock};

    // The default password holds a quote and a backslash, so each call that uses it also goes
    // through JSON escaping.
    PasswordCall call(const QString& password = QStringLiteral("n3w-Pass\"\\")) {
        PasswordCall out;
        // A QCoro task starts at once, so the returned task can be dropped; the event loop turned
        // below carries it to its end.
        callInto(&service, password, &out);
        EXPECT_TRUE(test::spinUntil([&] { return out.done; }));
        return out;
    }
};

TEST_F(StaffPasswordCall, PostsTheCallableBodyWithTheBearerToken) {
    server.answer = {{200, R"({"result":{"ok":true}})"}};
    const auto out = call();
    EXPECT_TRUE(out.ok) << out.reason.toStdString() << " " << out.message.toStdString();
    ASSERT_EQ(server.seen.size(), 1u);
    const auto& req = server.seen[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/fns/setStaffPassword") << "one trailing slash of the base is dropped";
    EXPECT_EQ(req.headers.value("authorization"), "Bearer tok-123");
    EXPECT_EQ(req.headers.value("content-type"), "application/json");
    // Compared byte for byte, so the key order counts as well. A QJsonObject would write its keys
    // sorted, with newPassword first.
    EXPECT_EQ(req.body, R"({"data":{"shopId":"shop-1","uid":"uid-7","newPassword":"n3w-Pass\"\\"}})");
    EXPECT_EQ(QJsonDocument::fromJson(req.body).object().value("data").toObject().value("newPassword").toString(),
              "n3w-Pass\"\\");
}

TEST_F(StaffPasswordCall, RefusalsAndOddAnswersBecomeReasonsAndMessages) {
    struct Case {
        int status;
        QByteArray body;
        QString reason, message;
    };
    // The reason comes from details.reason if there is one, else from the status in lower case
    // with hyphens, else it is bad-reply. A missing or empty message gives way to "HTTP 403" when
    // a status is known, and to the unexpected-reply text when the body holds no error.
    const std::vector<Case> cases = {
        {403, R"({"error":{"status":"PERMISSION_DENIED"}})", "permission-denied", "HTTP 403"},
        {401, R"({"error":{"status":"UNAUTHENTICATED","message":""}})", "unauthenticated", "HTTP 401"},
        {400, R"({"error":{"status":"FAILED_PRECONDITION","details":{"reason":"other-shop"},"message":"Elsewhere."}})",
         "other-shop", "Elsewhere."},
        {500, R"({"error":{"message":"Boom"}})", "bad-reply", "Boom"},
        {200, R"({"result":{"ok":false}})", "bad-reply", "Unexpected reply from the server (HTTP 200)."},
        {502, "<html><body>Bad gateway</body></html>", "bad-reply", "Unexpected reply from the server (HTTP 502)."},
        {200, "\xff\xfe not json", "bad-reply", "Unexpected reply from the server (HTTP 200)."},
    };
    for (const auto& c : cases) {
        server.answer = {{c.status, c.body}};
        const auto out = call();
        EXPECT_FALSE(out.ok) << c.body.toStdString();
        EXPECT_EQ(out.reason, c.reason) << c.body.toStdString();
        EXPECT_EQ(out.message, c.message) << c.body.toStdString();
    }
    const auto& l10n = AppLocalizations::lookup("en");
    // The other-shop reason has a text of its own and ignores the message; permission-denied shows
    // the message as it came.
    EXPECT_EQ(staffPasswordRefusalText(l10n, QStringLiteral("other-shop"), QStringLiteral("whatever")),
              QString::fromUtf8("This person also works in another shop — they can use Forgot password"));
    EXPECT_EQ(staffPasswordRefusalText(l10n, QStringLiteral("permission-denied"), QStringLiteral("HTTP 403")),
              "HTTP 403");
    EXPECT_EQ(staffPasswordRefusalText(l10n, std::nullopt, std::nullopt), "");
}

TEST_F(StaffPasswordCall, NoAnswerWithinFifteenSecondsIsATimeOut) {
    PasswordCall out;
    callInto(&service, QStringLiteral("secret-1"), &out);
    // The clock moves only after the request has arrived, so what is timed out is the missing
    // answer and not the connection.
    ASSERT_TRUE(test::spinUntil([&] { return !server.seen.empty(); }));
    clock.advance(std::chrono::milliseconds(14999));
    // Gives a timeout that fires too early the chance to show before the check; 14999 ms is still
    // inside the limit, 15000 is not.
    test::drainEvents();
    EXPECT_FALSE(out.done);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return out.done; }));
    EXPECT_EQ(out.reason, "timeout");
    EXPECT_EQ(out.message, "The server did not answer within 15 seconds. The password may or may not have been set.");
}

TEST(StaffPasswordCallFailures, NoNetworkAndNoSignInAreTheirOwnReasons) {
    FakeClock clock;
    // A port the system has just given out and the probe has released again, so connecting to it
    // is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    StaffPasswordService offline(
        QStringLiteral("http://127.0.0.1:%1").arg(closedPort), []() -> QCoro::Task<QString> { return giveToken("t"); },
        clock);
    PasswordCall out;
    callInto(&offline, QStringLiteral("secret-1"), &out);
    ASSERT_TRUE(test::spinUntil([&] { return out.done; }));
    EXPECT_EQ(out.reason, "network");
    EXPECT_FALSE(out.message.isEmpty());

    // With an empty token the call ends as unauthenticated and not as network, although the
    // address is one where no server is set up.
    StaffPasswordService signedOut(
        QStringLiteral("http://127.0.0.1:1"), []() -> QCoro::Task<QString> { return giveToken(""); }, clock);
    PasswordCall none;
    callInto(&signedOut, QStringLiteral("secret-1"), &none);
    ASSERT_TRUE(test::spinUntil([&] { return none.done; }));
    EXPECT_EQ(none.reason, "unauthenticated");
    EXPECT_EQ(none.message, "Not signed in.");
}

TEST(StaffPasswordRule, ProblemsInTheirOrder) {
    // Length is checked first, then spaces at the edges, then the repeat. Five characters are too
    // few and six are enough; "123456 " against "x" breaks two rules and reports the space, the
    // earlier one.
    const std::vector<std::tuple<QString, QString, std::optional<StaffPasswordProblem>>> cases = {
        {"12345", "12345", StaffPasswordProblem::tooShort},
        {" 123456", " 123456", StaffPasswordProblem::edgeSpace},
        {"123456 ", "x", StaffPasswordProblem::edgeSpace},
        {"123456", "1234567", StaffPasswordProblem::mismatch},
        {"123456", "123456", std::nullopt},
    };
    for (const auto& [p, c, want] : cases) EXPECT_EQ(staffPasswordProblem(p, c), want) << p.toStdString();
    const QString generated = generateStaffPassword();
    EXPECT_EQ(generated.size(), 10);
    // A generated password must pass the same rule as a typed one.
    EXPECT_FALSE(staffPasswordProblem(generated, generated));
    EXPECT_NE(generateStaffPassword(), generated);
}

} // namespace
} // namespace qm
