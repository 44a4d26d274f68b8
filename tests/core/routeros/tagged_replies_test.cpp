// A peer that answers tagged commands out of their order: each reply reaches
// the command whose tag it carries, and replies with tags no command in
// flight carries are dropped.
#include "core/routeros/api_wire.h"
#include "core/routeros/command_executor_service.h"
#include "tests/support/batch_outcome.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace tagged_replies_tests {

namespace {

// Holds the answers until `hold` commands came, then sends them last first;
// the command named "/fail" is answered with a trap. Each row names the
// command it answers.
class ReversingPeer : public QObject {
public:
    explicit ReversingPeer(int hold) : hold_(hold) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto decoder = std::make_shared<qm::ros::SentenceDecoder>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, decoder] {
                    decoder->feed(s->readAll());
                    QList<QByteArray> words;
                    while (decoder->next(words) == qm::ros::SentenceDecoder::Status::Sentence) {
                        if (words.value(0) == "/login") {
                            s->write(qm::ros::encodeSentence({QStringLiteral("!done")}));
                            continue;
                        }
                        held_.push_back(words);
                        if (static_cast<int>(held_.size()) == hold_) answer(s);
                    }
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QList<QByteArray> tags;

private:
    void answer(QTcpSocket* s) {
        QByteArray out;
        // A reply no command waits for comes first.
        qm::ros::appendSentence(out, {QStringLiteral("!done"), QStringLiteral("=ret=*FF"), QStringLiteral(".tag=99")});
        for (auto it = held_.crbegin(); it != held_.crend(); ++it) {
            const QString command = QString::fromUtf8(it->value(0));
            QString tag;
            for (const QByteArray& w : *it)
                if (w.startsWith(".tag=")) tag = QString::fromUtf8(w);
            tags << tag.toUtf8();
            if (command == QLatin1String("/fail")) {
                qm::ros::appendSentence(out,
                                        {QStringLiteral("!trap"), QStringLiteral("=message=no such command"), tag});
            } else {
                qm::ros::appendSentence(out, {QStringLiteral("!re"), QStringLiteral("=name=") + command, tag});
                qm::ros::appendSentence(out, {QStringLiteral("!re"), QStringLiteral("=n=2"), tag});
            }
            qm::ros::appendSentence(out, {QStringLiteral("!done"), tag});
        }
        held_.clear();
        s->write(out);
    }

    int hold_;
    std::vector<QList<QByteArray>> held_;
    QTcpServer server_;
};

} // namespace

TEST(TaggedReplies, RepliesOutOfOrderReachTheirOwnCommands) {
    qm::FakeClock clock;
    ReversingPeer peer(5);
    qm::CommandExecutorService channel(
        qm::ChannelMode::local,
        {QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"), QStringLiteral("secret")}, QString(), false,
        qm::CommandChannelSettings{.clock = &clock});
    const std::vector<QStringList> sentences{{QStringLiteral("/a/print")},
                                             {QStringLiteral("/b/print")},
                                             {QStringLiteral("/fail")},
                                             {QStringLiteral("/d/print")},
                                             {QStringLiteral("/e/print")}};
    auto out = qm::test::startBatch(channel.executeBatch(sentences, 12s));
    ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; }));
    ASSERT_EQ(out->outcomes.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (i == 2) continue;
        ASSERT_EQ(out->errorAt(i), QString());
        const auto& rows = out->outcomes[i].rows;
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(qm::rowText(rows[0], QStringLiteral("name")), sentences[i].first());
        EXPECT_EQ(qm::rowText(rows[1], QStringLiteral("n")), QStringLiteral("2"));
    }
    EXPECT_EQ(out->errorAt(2),
              QStringLiteral("Local command execution failed: Command: [/fail]\nReturned an error: [[!trap, "
                             "=message=no such command], [!done]]"));
    // Five different tags, answered last first.
    ASSERT_EQ(peer.tags.size(), 5);
    EXPECT_EQ(QSet<QByteArray>(peer.tags.cbegin(), peer.tags.cend()).size(), 5);
}

} // namespace tagged_replies_tests
