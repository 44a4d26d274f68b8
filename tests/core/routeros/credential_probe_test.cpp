#include "core/utils/clock.h"
#include "tests/support/fake_clock.h"
#include "core/routeros/credential_probe.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using qm::RouterCredentialProbe;
using qm::RouterProbeOutcome;
using namespace std::chrono_literals;

namespace credential_probe_tests {

namespace {

QByteArray probeSentence(const QStringList& words) {
    QByteArray out;
    for (const QString& w : words) {
        const QByteArray b = w.toUtf8();
        out += RouterCredentialProbe::encodeLength(b.size()) + b;
    }
    return out + QByteArray(1, '\0');
}

struct ProbeOutcomeBox {
    bool done = false;
    qm::RouterProbeResult result;
};

QCoro::Task<> runProbe(QString host, quint16 port, qm::Clock* clock, std::shared_ptr<ProbeOutcomeBox> box) {
    const qm::RouterCredentials router{host, port, QStringLiteral("admin"), QStringLiteral("pw")};
    box->result = co_await RouterCredentialProbe::check(router, *clock);
    box->done = true;
}

} // namespace

TEST(CredentialProbe, EncodeLength) {
    struct Case {
        qint64 length;
        int bytes;
    };
    for (const Case& c : {Case{0, 1}, Case{127, 1}, Case{128, 2}, Case{16383, 2}, Case{16384, 3}, Case{2097151, 3}})
        EXPECT_EQ(RouterCredentialProbe::encodeLength(c.length).size(), c.bytes) << c.length;
    EXPECT_EQ(RouterCredentialProbe::encodeLength(128), QByteArray("\x80\x80", 2));
    try {
        RouterCredentialProbe::encodeLength(2097152);
        FAIL();
    } catch (const qm::AppException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("word too long for a login sentence: 2097152"));
    }
    EXPECT_THROW(RouterCredentialProbe::encodeLength(-1), qm::AppException);
}

TEST(CredentialProbe, DecodeSentence) {
    const QByteArray bytes = probeSentence({QStringLiteral("!trap"), QStringLiteral("=message=") + QString(200, 'm')});
    // A chunk that splits the second word's two length bytes.
    const qsizetype cut = 1 + 5 + 1;
    EXPECT_EQ(RouterCredentialProbe::decodeSentence(bytes.left(cut)), std::nullopt);
    const auto words = RouterCredentialProbe::decodeSentence(bytes);
    ASSERT_TRUE(words);
    EXPECT_EQ(words->size(), 2);
    EXPECT_EQ(RouterCredentialProbe::decodeSentence(QByteArray("\xF0\x01", 2)),
              QStringList{QStringLiteral("!unparsed")});
    EXPECT_EQ(RouterCredentialProbe::decodeSentence(QByteArray()), std::nullopt);
}

TEST(CredentialProbe, ClassifyLoginReply) {
    struct Case {
        QStringList words;
        RouterProbeOutcome outcome;
        QString text;
    };
    const Case cases[] = {
        {{},
         RouterProbeOutcome::uncertain,
         "RouterProbeResult(uncertain, the router closed the connection without replying)"},
        {{"!trap", "=category=0", "=message=invalid user name or password (6)"},
         RouterProbeOutcome::rejected,
         "RouterProbeResult(rejected, \"invalid user name or password (6)\")"},
        {{"!trap"}, RouterProbeOutcome::rejected, "RouterProbeResult(rejected)"},
        {{"!done"}, RouterProbeOutcome::accepted, "RouterProbeResult(accepted)"},
        {{"!done", "=ret=abcdef"},
         RouterProbeOutcome::uncertain,
         "RouterProbeResult(uncertain, this router wants the pre-6.43 challenge login)"},
        {{"!fatal", "too many"}, RouterProbeOutcome::uncertain, "RouterProbeResult(uncertain, too many)"},
        {{"!fatal"}, RouterProbeOutcome::uncertain, "RouterProbeResult(uncertain, !fatal)"},
        {{"!unparsed"},
         RouterProbeOutcome::uncertain,
         "RouterProbeResult(uncertain, unrecognised login reply: !unparsed)"},
    };
    for (const auto& c : cases) {
        const auto r = RouterCredentialProbe::classifyLoginReply(c.words);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.toString(), c.text);
    }
}

// A peer on loopback that answers the probe's login with fixed bytes.
TEST(CredentialProbe, CheckAgainstLoopbackPeers) {
    struct Case {
        const char* name;
        QByteArray answer; // sent in two halves
        bool closeAfter;
        QString expected;
    };
    const Case cases[] = {
        {"accepted", probeSentence({"!done"}), false, "RouterProbeResult(accepted)"},
        {"rejected", probeSentence({"!trap", "=message=invalid user name or password (6)"}), false,
         "RouterProbeResult(rejected, \"invalid user name or password (6)\")"},
        {"closed", QByteArray(), true,
         "RouterProbeResult(uncertain, the router closed the connection without replying)"},
        {"unparsed", QByteArray("\xF0", 1), false, "RouterProbeResult(uncertain, unrecognised login reply: !unparsed)"},
    };
    for (const auto& c : cases) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QByteArray seen;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                seen += s->readAll();
                if (!seen.endsWith(QByteArray(1, '\0')) || seen.count('\0') == 0) return;
                s->write(c.answer.left(c.answer.size() / 2));
                s->flush();
                s->write(c.answer.mid(c.answer.size() / 2));
                if (c.closeAfter) s->disconnectFromHost();
            });
        });
        qm::FakeClock clock;
        auto box = std::make_shared<ProbeOutcomeBox>();
        runProbe(QStringLiteral("127.0.0.1"), server.serverPort(), &clock, box);
        ASSERT_TRUE(qm::test::spinUntil([&] { return box->done; })) << c.name;
        EXPECT_EQ(box->result.toString(), c.expected) << c.name;
        EXPECT_TRUE(seen.startsWith(probeSentence({"/login", "=name=admin", "=password=pw"}))) << c.name;
    }
}

TEST(CredentialProbe, SilentPeerAndRefusedPort) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    QByteArray seen;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] { seen += peer->readAll(); });
    });
    qm::FakeClock clock;
    auto box = std::make_shared<ProbeOutcomeBox>();
    runProbe(QStringLiteral("127.0.0.1"), server.serverPort(), &clock, box);
    ASSERT_TRUE(qm::test::spinUntil([&] { return seen.endsWith(QByteArray(1, '\0')); }));
    // The probe's waiter resumes from the event loop: let it run before each look.
    clock.advance(3999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(box->done);
    clock.advance(1ms);
    ASSERT_TRUE(qm::test::spinUntil([&] { return box->done; }));
    EXPECT_EQ(box->result.toString(), QStringLiteral("RouterProbeResult(uncertain, the router did not answer /login)"));

    // A closed port refuses the connection.
    const quint16 port = server.serverPort();
    server.close();
    auto refused = std::make_shared<ProbeOutcomeBox>();
    runProbe(QStringLiteral("127.0.0.1"), port, &clock, refused);
    ASSERT_TRUE(qm::test::spinUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->result.outcome, RouterProbeOutcome::unreachable);
    EXPECT_TRUE(refused->result.detail.value_or(QString()).contains(QLatin1String("refused"), Qt::CaseInsensitive))
        << refused->result.toString().toStdString();
}

} // namespace credential_probe_tests
