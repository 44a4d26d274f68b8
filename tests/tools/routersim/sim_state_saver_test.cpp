// The --state file: written at most once a second and at the end, and the
// login's tag answered as a peer client expects.
#include "core/routeros/api_wire.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_state_saver.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::sim_state_saver_test {
namespace {

using namespace std::chrono_literals;

// Loads the file into a new router, so it sees what was really written and not what the live
// router holds. -1 means the file can't be read, which is different from a file with no users.
qsizetype usersIn(const QString& path) {
    sim::SimRouter loaded;
    if (!loaded.loadFile(path)) return -1;
    return loaded.items(QStringLiteral("/ip/hotspot/user")).size();
}

void addUser(sim::SimRouter& router, int n) {
    router.execute({QStringLiteral("/ip/hotspot/user/add"), QStringLiteral("=name=u%1").arg(n)});
}

// Times the saver on a fake clock. The first unsaved change starts a wait of one second; later
// changes join that write and don't push it back, or steady changes would never be written.
TEST(SimStateSaver, ChangesAreWrittenAtMostOnceASecondAndWhatIsLeftAtTheEnd) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("state.json"));
    FakeClock clock;
    sim::SimRouter router;
    router.defineMenu(QStringLiteral("/ip/hotspot/user"));
    {
        sim::SimStateSaver saver(router, path, clock);
        // The listener holds a reference to the saver, so it has to be taken off before the saver
        // goes out of scope.
        router.setChangeListener([&saver] { saver.changed(); });
        for (int i = 0; i < 50; ++i) {
            addUser(router, i);
            clock.advance(10ms);
        }
        EXPECT_EQ(saver.writes(), 0) << "half a second of changes writes nothing yet";
        EXPECT_FALSE(QFileInfo::exists(path));
        // The first user was added at 0 ms and the loop ended at 500, so this lands on 1000 ms,
        // when the one write for all 50 is due.
        clock.advance(500ms);
        EXPECT_EQ(saver.writes(), 1);
        EXPECT_EQ(usersIn(path), 50);

        // Changes come at 1000, 1300 and so on to 3700 ms. The first starts a wait that ends at
        // 2000; the next unsaved one, at 2200, is written at 3200; the one at 3400 is due at 4400,
        // after the loop ends at 4000. That makes two writes here, three in all.
        for (int i = 50; i < 60; ++i) {
            addUser(router, i);
            clock.advance(300ms);
        }
        EXPECT_EQ(saver.writes(), 3) << "three seconds of steady changes, a write a second";
        clock.advance(5s);
        EXPECT_EQ(saver.writes(), 4) << "the last change is written within a second";
        EXPECT_EQ(usersIn(path), 60);
        clock.advance(5s);
        EXPECT_EQ(saver.writes(), 4) << "nothing changed, nothing written";

        // The clock doesn't move after this change, so only the end of the saver can write it.
        addUser(router, 60);
        router.setChangeListener({});
    }
    EXPECT_EQ(usersIn(path), 61) << "the end writes what was left";
}

TEST(SimStateSaver, AStartFromTheStateFileEndsTheActiveSessionsAsABootDoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("state.json"));
    {
        sim::SimRouter router;
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        addUser(router, 1);
        router.addItem(QStringLiteral("/ip/hotspot/active"), {{QStringLiteral("user"), QStringLiteral("u1")},
                                                              {QStringLiteral("uptime"), QStringLiteral("5m")}});
        ASSERT_TRUE(router.saveFile(path));
    }
    // A plain load keeps the active session, which shows that it is startFromState, not the file,
    // that drops it. The users must survive both.
    sim::SimRouter loaded;
    ASSERT_TRUE(loaded.loadFile(path));
    EXPECT_EQ(loaded.items(QStringLiteral("/ip/hotspot/active")).size(), 1) << "the file holds the session";

    sim::SimRouter started;
    QString error;
    ASSERT_TRUE(sim::startFromState(started, path, &error)) << error.toStdString();
    EXPECT_TRUE(started.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    EXPECT_EQ(started.items(QStringLiteral("/ip/hotspot/user")).size(), 1);
    EXPECT_FALSE(sim::startFromState(started, dir.filePath(QStringLiteral("missing.json")), &error));
}

TEST(SimStateSaver, AFailedWriteIsReported) {
    FakeClock clock;
    sim::SimRouter router;
    sim::SimStateSaver saver(router, QStringLiteral("/nonexistent-dir/state.json"), clock);
    QString error;
    EXPECT_TRUE(saver.flush(&error)) << "nothing to write";
    // No listener is set here, so the change is reported by hand. Before it, a flush succeeds even
    // with a path that can't be written, since there is nothing to write.
    saver.changed();
    EXPECT_FALSE(saver.flush(&error));
    EXPECT_FALSE(error.isEmpty());
}

// Speaks the wire protocol over a bare socket, so the tag is checked in the sentences as they
// arrive. Both attempts use the same connection: a refused login must leave it open for the next.
TEST(SimLogin, ATaggedLoginGetsItsTagBack) {
    FakeClock clock;
    sim::SimRouter router;
    sim::RouterSimServer server(router, clock);
    server.setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
    ASSERT_TRUE(server.listen());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

    const struct {
        QString password;
        QString reply;
    } cases[] = {{QStringLiteral("wrong"), QStringLiteral("!trap")},
                 {QStringLiteral("secret"), QStringLiteral("!done")}};
    // Shared by both attempts, as it keeps the bytes of a sentence that has arrived only in part
    // until the rest is read.
    ros::SentenceDecoder decoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        socket.write(ros::encodeSentence({QStringLiteral("/login"), QStringLiteral("=name=admin"),
                                          QStringLiteral("=password=") + c.password, QStringLiteral(".tag=7")}));
        QList<QStringList> sentences;
        // Reads until !done, which ends both kinds of answer: the wrong password gives !trap first
        // and then !done. Each of these sentences has to carry the tag, not just the last.
        ASSERT_TRUE(test::spinUntil([&] {
            decoder.feed(socket.readAll());
            QList<QByteArray> words;
            while (decoder.next(words) == ros::SentenceDecoder::Status::Sentence) sentences << ros::wordsToText(words);
            return !sentences.isEmpty() && sentences.last().value(0) == QLatin1String("!done");
        }));
        ASSERT_FALSE(sentences.isEmpty());
        EXPECT_EQ(sentences.first().value(0), c.reply);
        for (const QStringList& s : sentences)
            EXPECT_TRUE(s.contains(QStringLiteral(".tag=7"))) << s.join(' ').toStdString();
    }
}

} // namespace
} // namespace qm::sim_state_saver_test
