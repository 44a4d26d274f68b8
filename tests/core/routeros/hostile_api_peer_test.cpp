// Hostile API peers: one answers a command with "!re" sentences that never
// end (the client must stop at its reply bounds or at the caller's deadline,
// and drop the connection); one echoes the secrets it was sent in its refusals.
#include "core/routeros/api_client.h"
#include "core/routeros/api_wire.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/credential_probe.h"
#include "tests/core/routeros/outcome.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace hostile_api_peer_tests {

namespace {

// Accepts a login with a bare !done, then answers any other sentence with copies of one row and
// never ends that reply. One socket at a time is the streaming one; a command on another
// connection takes over streaming_.
class EndlessPeer : public QObject {
public:
    // The row has to be a whole encoded sentence, end byte included, because pump() repeats it
    // verbatim. Port 0 lets the system pick a free port, which port() then reports.
    explicit EndlessPeer(QByteArray row) : row_(std::move(row)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                // TCP may split or join sentences, so the decoder keeps unfinished bytes between
                // reads. Each connection gets its own, held alive by the readyRead lambda.
                auto decoder = std::make_shared<qm::ros::SentenceDecoder>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, decoder] {
                    decoder->feed(s->readAll());
                    QList<QByteArray> words;
                    while (decoder->next(words) == qm::ros::SentenceDecoder::Status::Sentence) {
                        if (words.value(0) == "/login") {
                            s->write(qm::ros::encodeSentence({QStringLiteral("!done")}));
                        } else {
                            streaming_ = s;
                            pump();
                        }
                    }
                });
                // Refills the queue as the client drains it, so the stream goes on without a
                // timer.
                connect(s, &QTcpSocket::bytesWritten, this, [this, s] {
                    if (s == streaming_) pump();
                });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    ++disconnects;
                    // Cleared along with the release, so that pump() can't reach a socket that is
                    // due for deletion.
                    if (s == streaming_) streaming_ = nullptr;
                    s->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

    // Bytes handed to write(), including those still queued here that the client has not read yet.
    qint64 sent = 0;
    int connections = 0;
    int disconnects = 0;

private:
    // Keeps about a megabyte on its way to the client, whatever it takes.
    void pump() {
        QTcpSocket* s = streaming_;
        if (!s) return;
        // The size is checked before a batch, so the queue may pass the mark by one batch: 256
        // rows of 20 bytes add 5120 bytes, while 256 rows with 60,000-byte values add about 15 MB.
        while (s->bytesToWrite() < 1024 * 1024) {
            QByteArray batch;
            for (int i = 0; i < 256; ++i) batch += row_;
            sent += s->write(batch);
        }
    }

    QByteArray row_;
    QTcpServer server_;
    QTcpSocket* streaming_ = nullptr;
};

// Builds one row as it goes over the wire. With 8 value bytes it takes 20 bytes: 4 for the !re
// word, 15 for the name word (a length byte and 14 characters) and the end byte.
QByteArray reRow(qsizetype valueBytes) {
    QByteArray out;
    qm::ros::appendWord(out, "!re");
    qm::ros::appendWord(out, "=name=" + QByteArray(valueBytes, 'x'));
    // The empty word ends the sentence; without it the next row's words would be read as part of
    // this one.
    out.append('\0');
    return out;
}

// The client comes as a shared pointer by value, so the coroutine's frame keeps it alive across
// both awaits.
QCoro::Task<qm::RouterRows> loginThenPrint(std::shared_ptr<qm::RouterOsApiClient> client) {
    const bool in = co_await client->login();
    if (!in) throw qm::AppException(QStringLiteral("login refused"));
    // With no reply timeout, the row and byte bounds are what has to end the print.
    client->setReplyTimeout(std::nullopt);
    QStringList words{QStringLiteral("/ip/hotspot/user/print")};
    qm::RouterRows rows = co_await client->command(std::move(words));
    co_return rows;
}

TEST(ApiClientLimits, AnEndlessReplyStopsAtItsRowOrByteBound) {
    // Each case puts one bound within reach and the other far beyond it. 5000 small rows are about
    // 100,000 bytes, nowhere near 1 << 40; with 60,000-byte values, 70 rows already pass 4,194,304
    // bytes, long before a million rows.
    struct Case {
        const char* name;
        qsizetype valueBytes;
        qm::RouterOsApiClient::ReplyLimits limits;
        const char* says;
    } cases[] = {
        {"rows", 8, {.maxRows = 5'000, .maxBytes = 1ll << 40}, "more than 5000 rows"},
        {"bytes", 60'000, {.maxRows = 1'000'000, .maxBytes = 4ll * 1024 * 1024}, "more than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qm::FakeClock clock;
        EndlessPeer peer(reRow(c.valueBytes));
        auto client = qm::RouterOsApiClient::create(
            {QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"), QStringLiteral("secret")}, clock);
        // Has to come before the task is made: a QCoro task runs as soon as it is called, up to
        // its first suspension.
        client->setReplyLimits(c.limits);
        auto out = qm::test::start(loginThenPrint(client));
        ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; })) << "the reply was read without bound";
        EXPECT_EQ(out->failure, qm::FailureKind::protocol);
        EXPECT_TRUE(out->error.contains(QLatin1String("reply is too large"))) << out->error.toStdString();
        EXPECT_TRUE(out->error.contains(QLatin1String(c.says))) << out->error.toStdString();
        // The peer learns of the close from its own socket's signal, which needs the event loop,
        // so the count has to be waited for.
        EXPECT_TRUE(qm::test::spinUntil([&] { return peer.disconnects == 1; })) << "the connection stays open";
        EXPECT_FALSE(client->isConnected());
    }
}

TEST(ApiClientLimits, TheDeadlineHoldsWhileAReplyStreams) {
    qm::FakeClock clock;
    EndlessPeer peer(reRow(40));
    const qm::RouterCredentials router{QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"),
                                       QStringLiteral("secret")};
    qm::CommandExecutorService channel(qm::ChannelMode::local, router, QString(), false,
                                       qm::CommandChannelSettings{.clock = &clock});
    auto out = qm::test::start(channel.execute({QStringLiteral("/ip/hotspot/user/print")}, 12s));
    // Far more than the socket holds: the client keeps reading, in chunks.
    ASSERT_TRUE(qm::test::spinUntil([&] { return peer.sent > 4 * 1024 * 1024; }));
    // The fake clock has not moved yet, so megabytes of rows alone must not end the command.
    // Advancing it by the full 12s must, although rows are still coming in.
    EXPECT_FALSE(out->done);
    clock.advance(12s);
    ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
    EXPECT_TRUE(out->error.startsWith(QLatin1String("Local command execution failed: "))) << out->error.toStdString();
    EXPECT_TRUE(out->error.endsWith(QLatin1String("within 12s"))) << out->error.toStdString();
    // Compared with the number of connections, so the test doesn't depend on how many the channel
    // opens.
    EXPECT_TRUE(qm::test::spinUntil([&] { return peer.disconnects == peer.connections; }));
}

// Refuses with texts that repeat what it was sent.
class EchoingPeer : public QObject {
public:
    explicit EchoingPeer(bool acceptLogin) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this, acceptLogin] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto decoder = std::make_shared<qm::ros::SentenceDecoder>();
                connect(s, &QTcpSocket::readyRead, this, [s, decoder, acceptLogin] {
                    decoder->feed(s->readAll());
                    QList<QByteArray> words;
                    while (decoder->next(words) == qm::ros::SentenceDecoder::Status::Sentence) {
                        QStringList echoed;
                        // Takes what follows the 10 characters of the key, so
                        // =password=Tiger-Lily-77 is echoed as Tiger-Lily-77. Login sentences pass
                        // through here too, which puts the router's own password into a refused
                        // login's text.
                        for (const QByteArray& w : words)
                            if (w.contains("=password="))
                                echoed << QString::fromUtf8(w.mid(w.indexOf("=password=") + 10));
                        if (words.value(0) == "/login" && acceptLogin) {
                            s->write(qm::ros::encodeSentence({QStringLiteral("!done")}));
                            continue;
                        }
                        const QString message = QStringLiteral("=message=cannot take password ") +
                                                echoed.join(QStringLiteral(" or ")) + QStringLiteral(" here");
                        // A refused command still ends with !done after its !trap, so both are
                        // sent to complete the reply.
                        s->write(qm::ros::encodeSentence({QStringLiteral("!trap"), message}));
                        s->write(qm::ros::encodeSentence({QStringLiteral("!done")}));
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

TEST(RefusalTexts, NoSecretOfTheCommandReachesTheCallersError) {
    // The two cases leak different secrets: a refused login echoes the channel's password, a
    // refused write the one among the command's own words. The kind tells that the refusal came at
    // the intended step.
    struct Case {
        const char* name;
        bool acceptLogin;
        QStringList words;
        QString kind;
    } cases[] = {
        {"refused login", false, {QStringLiteral("/system/resource/print")}, QStringLiteral("auth")},
        {"refused write",
         true,
         {QStringLiteral("/ppp/secret/add"), QStringLiteral("=name=u1"), QStringLiteral("=password=Tiger-Lily-77")},
         QStringLiteral("plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qm::FakeClock clock;
        EchoingPeer peer(c.acceptLogin);
        const qm::RouterCredentials router{QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"),
                                           QStringLiteral("Rosewood-9")};
        qm::CommandExecutorService channel(qm::ChannelMode::local, router, QString(), false,
                                           qm::CommandChannelSettings{.clock = &clock});
        auto out = qm::test::start(channel.execute(c.words, 12s));
        ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
        EXPECT_EQ(out->kind, c.kind) << out->error.toStdString();
        // Shows that the peer's text did get through; without it the two checks below would also
        // pass on an empty error.
        EXPECT_TRUE(out->error.contains(QLatin1String("cannot take password"))) << out->error.toStdString();
        EXPECT_FALSE(out->error.contains(QLatin1String("Rosewood-9"))) << out->error.toStdString();
        EXPECT_FALSE(out->error.contains(QLatin1String("Tiger-Lily-77"))) << out->error.toStdString();
    }

    // The probe on its own.
    qm::FakeClock clock;
    EchoingPeer peer(false);
    auto probe = std::make_shared<std::optional<qm::RouterProbeResult>>();
    // The credentials and the result pointer are copied into the coroutine's frame, but the clock
    // is held by reference and has to outlive the probe.
    auto task = [](qm::RouterCredentials r, qm::Clock& c,
                   std::shared_ptr<std::optional<qm::RouterProbeResult>> out) -> QCoro::Task<> {
        *out = co_await qm::RouterCredentialProbe::check(r, c);
    };
    task({QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"), QStringLiteral("Rosewood-9")}, clock,
         probe);
    ASSERT_TRUE(qm::test::spinUntil([&] { return probe->has_value(); }));
    EXPECT_EQ((*probe)->outcome, qm::RouterProbeOutcome::rejected);
    ASSERT_TRUE((*probe)->message.has_value());
    // The whole text is compared: the secret alone is replaced, and the words around it stay.
    EXPECT_EQ(*(*probe)->message, QStringLiteral("cannot take password <hidden> here"));
}

} // namespace
} // namespace hostile_api_peer_tests
