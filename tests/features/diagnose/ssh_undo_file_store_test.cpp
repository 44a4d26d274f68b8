// The undo record store over SSH and SFTP: on a private OpenSSH server, on the
// simulator's SSH side through an OpenSSH jump host, and under the undo service.
#include "features/diagnose/service/ssh_undo_file_store.h"

#include "core/services/enforcement/upgrade_undo_service.h"
#include "core/services/ssh/router_host_key_record.h"
#include "core/services/ssh/ssh_session.h"
#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_ssh.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace qm {
namespace ssh_undo_file_store_tests {

using namespace std::chrono_literals;

// Every process below the sshd that serves `sshd`: its connection children and their sftp-server.
QList<int> childrenOf(const test::LocalSshd& sshd) {
    // The listener is told apart from any other sshd on the machine by its config path, which lies
    // next to root() and appears on its command line.
    const QString config = QFileInfo(sshd.root()).path() + QStringLiteral("/sshd_config");
    QHash<int, int> parent;
    int listener = -1;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the directory listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString s = QString::fromLatin1(stat.readAll());
        // In /proc/PID/stat the process name sits in parentheses and may itself hold spaces or a
        // ")", so the split starts after the last one. From "812 (sshd) S 790 812" the cut leaves
        // "S 790 812", and field 1, counted from 0, is the parent 790.
        parent.insert(pid, s.mid(s.lastIndexOf(QLatin1Char(')')) + 2).section(QLatin1Char(' '), 1, 1).toInt());
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmd.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(cmd.readAll()).contains(config)) listener = pid;
    }
    QList<int> out;
    // The hash has no fixed order, so a grandchild can come up before its parent. Passes repeat
    // until one adds nothing: with listener 100, child 101 and grandchild 102, a pass that meets
    // 102 first takes 101, and the next one takes 102. If no listener was found it stays -1, no
    // parent matches, and the list is empty, which the callers assert against.
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto it = parent.cbegin(); it != parent.cend(); ++it)
            if ((it.value() == listener || out.contains(it.value())) && !out.contains(it.key())) {
                out << it.key();
                grew = true;
            }
    }
    return out;
}

// The results of kill are ignored, so a process that has already gone is passed over. An empty
// list sends nothing, which TearDown relies on when a test stopped no process.
void signalAll(const QList<int>& pids, int sig) {
    for (int pid : pids) ::kill(pid, sig);
}

// Runs the store against a real OpenSSH server started for each test, whose files the test can
// also read straight from disk under root(). The server lives in real time, while the store's
// limits run on the fake clock.
class StoreOnOpenSsh : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    }
    // Stopped processes cannot react to an orderly shutdown, so they are killed. The kill goes out
    // before SIGCONT so that none of them resumes its work in between. gtest runs this before the
    // members are destroyed, while sshd still exists.
    void TearDown() override {
        signalAll(stopped, SIGKILL);
        signalAll(stopped, SIGCONT);
    }
    // Signs in with the fixture's client key and moves the transport into the store. Each call
    // makes a session of its own, and both steps are awaited here, so a failed sign-in surfaces at
    // the call.
    std::unique_ptr<SshUndoFileStore> open() {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = sshd.port();
        e.user = sshd.user();
        e.privateKeyPem = sshd.clientKey();
        std::unique_ptr<ThemeUploadTransport> t = SshThemeTransport::over(test::run(SshSession::open(e)));
        return test::run(SshUndoFileStore::over(std::move(t), clock));
    }
    // A missing file and an empty one both come back as an empty array, so a check has to compare
    // with content that is not empty.
    QByteArray onDisk(const QString& path) const {
        QFile f(sshd.root() + QLatin1Char('/') + path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The store measures its bounds on this clock, so a test reaches a limit of 22 s by advancing
    // it instead of waiting.
    FakeClock clock;
    test::LocalSshd sshd;
    // Ids of the processes a test has sent SIGSTOP, kept in the fixture so that TearDown ends them
    // even when an assertion leaves the test early.
    QList<int> stopped;
};

// The bound is 20 s plus one second for each full 5,120 bytes, with the remainder dropped: 5,119
// bytes add nothing, 5,120 add one second, and 1,048,576 / 5,120 = 204.8 adds 204, which gives 224
// s.
TEST(SshUndoFileStoreBounds, TwentySecondsAndOneMorePerFiveKib) {
    const QList<std::pair<qint64, std::chrono::milliseconds>> cases = {
        {0, 20s}, {5'119, 20s}, {5'120, 21s}, {10'240, 22s}, {1'048'576, 224s}};
    for (const auto& [bytes, bound] : cases) EXPECT_EQ(SshUndoFileStore::boundFor(bytes), bound) << bytes;
}

// Takes records and plain router files through writing, listing, reading and removing, where later
// steps build on the files that earlier ones left. Records are named within the store's folder,
// other files by their path from the server's root.
TEST_F(StoreOnOpenSsh, RecordsAndRouterFilesWithoutAFlashDisk) {
    auto store = open();
    EXPECT_EQ(store->folder(), QStringLiteral("quillmeade-undo")) << "no flash at the root";
    EXPECT_EQ(test::run(store->listRecords()), QStringList{}) << "no folder yet is no failure";

    const QByteArray record(10'240, 'r');
    test::run(store->writeRecord(QStringLiteral("u-1.json"), record));
    EXPECT_EQ(onDisk(QStringLiteral("quillmeade-undo/u-1.json")), record) << "the first write makes the folder";
    test::run(store->writeRecord(QStringLiteral("u-2.json"), QByteArray("two")));
    QStringList names = test::run(store->listRecords());
    // The listing's order is not part of what is tested, so the names are sorted before the
    // comparison.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("u-1.json"), QStringLiteral("u-2.json")}));
    EXPECT_EQ(test::run(store->readRecord(QStringLiteral("u-1.json"))), record);

    // A path that does not exist answers nullopt for content and size alike, so a caller can tell
    // it from an empty file.
    EXPECT_EQ(test::run(store->readPath(QStringLiteral("quillmeade-theme/login.html"))), std::nullopt);
    EXPECT_EQ(test::run(store->sizeOfPath(QStringLiteral("quillmeade-theme/login.html"))), std::nullopt);
    // The folder is made directly on disk, so the test does not count on writePath to create
    // parent folders.
    QDir().mkpath(sshd.root() + QStringLiteral("/quillmeade-theme"));
    test::run(store->writePath(QStringLiteral("quillmeade-theme/login.html"), QByteArray("<html>")));
    EXPECT_EQ(test::run(store->readPath(QStringLiteral("quillmeade-theme/login.html"))),
              std::optional<QByteArray>(QByteArray("<html>")));
    EXPECT_EQ(test::run(store->sizeOfPath(QStringLiteral("quillmeade-theme/login.html"))), std::optional<qint64>(6));
    test::run(store->removePath(QStringLiteral("quillmeade-theme/login.html")));
    EXPECT_NO_THROW(test::run(store->removePath(QStringLiteral("quillmeade-theme/login.html")))) << "missing is fine";
    test::run(store->removeRecord(QStringLiteral("u-2.json")));
    EXPECT_NO_THROW(test::run(store->removeRecord(QStringLiteral("u-2.json"))));
    EXPECT_EQ(test::run(store->listRecords()), QStringList{QStringLiteral("u-1.json")});
    // u-2.json was removed just above. Removing a missing record is accepted, but reading one is
    // an error, unlike readPath with its nullopt.
    EXPECT_ANY_THROW(test::run(store->readRecord(QStringLiteral("u-2.json"))));
    test::run(store->close());
    EXPECT_ANY_THROW(test::run(store->listRecords())) << "closed";
}

// A server that falls silent without dropping the connection must fail the call at its bound and
// close the session. The payload of 10,240 bytes gives 20 s + 2 s = 22 s, so the test looks at 21
// s and then exactly at the limit.
TEST_F(StoreOnOpenSsh, AStoppedServerEndsTheSessionAfterTheBound) {
    auto store = open();
    // This write shows that the session works and has its server processes running before they are
    // listed; a process started after the listing would not be stopped.
    test::run(store->writeRecord(QStringLiteral("u-1.json"), QByteArray("one")));
    stopped = childrenOf(sshd);
    ASSERT_FALSE(stopped.isEmpty());
    // SIGSTOP freezes the processes with their sockets open. The client sees no disconnect, so it
    // takes the time limit to end the write.
    signalAll(stopped, SIGSTOP);
    auto write = test::capture(store->writePath(QStringLiteral("u-2.json"), QByteArray(10'240, 'w')));
    // Moves the fake clock, then lets the event loop run for up to 200 ms of real time so that a
    // timer now due can finish the write. The result of spinUntil is dropped because the first
    // call is expected to run out.
    auto pass = [&](std::chrono::milliseconds by) {
        clock.advance(by);
        test::spinUntil([&] { return write->done; }, 200ms);
    };
    pass(21s);
    EXPECT_FALSE(write->done) << "10,240 bytes have 22 s";
    pass(1s);
    ASSERT_TRUE(write->done);
    EXPECT_TRUE(write->errorText().contains(QStringLiteral("the router stopped answering over SFTP")))
        << write->errorText().toStdString();
    // The message names the bound worked out for this payload, 22 s, and not the base of 20 s.
    EXPECT_TRUE(write->errorText().contains(QStringLiteral("0:00:22"))) << write->errorText().toStdString();
    EXPECT_TRUE(write->failedWith<TimeoutException>());
    // The undo service tells a missing answer by noAnswer, so the store's exception must keep a
    // form that it recognises.
    EXPECT_TRUE(UpgradeUndoService::noAnswer(write->error));
    // The clock is not advanced again and the server is still stopped, so this call can end only
    // because the timeout closed the session.
    auto later = test::capture(store->listRecords());
    ASSERT_TRUE(test::spinUntil([&] { return later->done; }));
    EXPECT_FALSE(later->errorText().isEmpty()) << "the session is closed";
}

// A remote router: the simulator's SSH side with a flash disk, reached
// through an OpenSSH jump host standing in for the relay.
class StoreViaRelay : public ::testing::Test {
protected:
    void SetUp() override {
        router.defineMenu(QStringLiteral("/file"));
        router.defineMenu(QStringLiteral("/user"));
        // remoteRouter() signs in with this name and password, so the two must be changed
        // together.
        router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                                 {QStringLiteral("password"), QStringLiteral("Rtr-Pass-1")}});
        // The flash disk is what puts the store's folder at flash/quillmeade-undo; the OpenSSH
        // fixture has none and gets the folder at the root.
        sim::addFlashDisk(router);
        server = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(server->listen());
        QString error;
        ASSERT_TRUE(jump.start(&error)) << error.toStdString();
    }
    void TearDown() override {
        signalAll(stopped, SIGKILL);
        signalAll(stopped, SIGCONT);
    }
    // Points the connection at local servers: endpoints gives the simulator's port for whatever
    // address is asked, and relay describes the jump host with its account and fingerprint. The
    // lambdas capture this, so the seams must not be used after the fixture is gone.
    ThemeTransportSeams seams() {
        ThemeTransportSeams s;
        s.endpoints = [this](const QString&) {
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.sshPort = server->port();
            return e;
        };
        s.relay = [this] {
            RelaySshAccount a;
            a.host = QStringLiteral("127.0.0.1");
            a.port = jump.port();
            a.account = jump.user();
            a.hostKey = jump.hostFingerprint();
            return a;
        };
        s.relayKey = [this]() -> QCoro::Task<QString> { co_return jump.clientKey(); };
        return s;
    }
    // Remote mode is what brings the relay into the path. The endpoints seam ignores the address
    // it is given, so the addresses here do not decide where the connection ends.
    RouterModel remoteRouter() const {
        RouterModel r;
        r.routerIp = QStringLiteral("192.168.88.1");
        r.remoteIp = QStringLiteral("10.8.0.7/32");
        r.username = QStringLiteral("admin");
        r.password = QStringLiteral("Rtr-Pass-1");
        r.mode = ChannelMode::remote;
        return r;
    }

    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::SimSshServer> server;
    test::LocalSshd jump;
    QList<int> stopped;
};

TEST_F(StoreViaRelay, RecordsLiveOnTheFlashDiskAndASilentRelayEndsTheSession) {
    auto store = test::run(SshUndoFileStore::connect(remoteRouter(), RouterHostKeyPin{}, seams(), clock));
    EXPECT_EQ(store->folder(), QStringLiteral("flash/quillmeade-undo"));
    test::run(store->writeRecord(QStringLiteral("u-7.json"), QByteArray("seven")));
    test::run(store->writeRecord(QStringLiteral("u-8.json"), QByteArray("eight")));
    // The bytes are taken from the simulator itself, so a matching mistake in the store's writing
    // and reading could not hide here.
    EXPECT_EQ(sim::simFileBytes(router, QStringLiteral("flash/quillmeade-undo/u-7.json")), QByteArray("seven"));
    EXPECT_EQ(test::run(store->readRecord(QStringLiteral("u-8.json"))), QByteArray("eight"));
    EXPECT_EQ(test::run(store->readPath(QStringLiteral("flash/none.txt"))), std::nullopt);
    EXPECT_NO_THROW(test::run(store->removeRecord(QStringLiteral("u-9.json"))));

    // Only the jump host's processes are frozen. The simulator's server is an object of this test
    // and could still answer, so the silence comes from the relay alone.
    stopped = childrenOf(jump);
    ASSERT_FALSE(stopped.isEmpty());
    signalAll(stopped, SIGSTOP);
    auto read = test::capture(store->sizeOfPath(QStringLiteral("flash/quillmeade-undo/u-7.json")));
    // A size query carries no payload, so the bare 20 s bound applies: still waiting at 19 s,
    // failed at 20 s.
    clock.advance(19s);
    test::spinUntil([&] { return read->done; }, 200ms);
    EXPECT_FALSE(read->done);
    clock.advance(1s);
    ASSERT_TRUE(test::spinUntil([&] { return read->done; }));
    EXPECT_TRUE(read->errorText().contains(QStringLiteral("the router stopped answering over SFTP")))
        << read->errorText().toStdString();
}

// The undo service over the simulator's SFTP: begin, the upgrade, finish and undo.
class UndoOverSimSftp : public test::EnrolmentSim {
protected:
    void SetUp() override {
        // The base fixture goes first, because everything below is added to the router it
        // prepares.
        EnrolmentSim::SetUp();
        sim::addFlashDisk(router);
        ssh = std::make_unique<sim::SimSshServer>(router);
        // These must match the user and password in service() and in the router models that the
        // tests build themselves.
        ssh->setCredentials(QStringLiteral("admin"), QStringLiteral("pw"));
        ASSERT_TRUE(ssh->listen());
        router.defineMenu(QStringLiteral("/queue/type"));
        router.addItem(QStringLiteral("/file"), {{QStringLiteral("name"), QStringLiteral("flash/quillmeade-theme")},
                                                 {QStringLiteral("type"), QStringLiteral("directory")}});
        // This pool range and the firewall rule "A" are the state that the undo test changes and
        // expects back.
        router.addItem(QStringLiteral("/ip/pool"),
                       {{QStringLiteral("name"), QStringLiteral("hs-pool-1")},
                        {QStringLiteral("ranges"), QStringLiteral("10.5.50.2-10.5.50.254")}});
        router.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("input")},
                                                               {QStringLiteral("action"), QStringLiteral("accept")},
                                                               {QStringLiteral("comment"), QStringLiteral("A")}});
    }
    // Builds the service with a factory that opens a new SFTP session each time it is called. The
    // factory copies the router model and the seams but reaches ssh and clock through this, so a
    // service must not outlive the fixture.
    UpgradeUndoService service() {
        RouterModel r;
        r.routerIp = QStringLiteral("192.168.88.1");
        r.username = QStringLiteral("admin");
        r.password = QStringLiteral("pw");
        ThemeTransportSeams s;
        s.endpoints = [this](const QString&) {
            RouterEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.sshPort = ssh->port();
            return e;
        };
        return UpgradeUndoService(
            commands(),
            [this, r, s]() -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
                // connect yields a pointer to the concrete store; this base pointer takes it over
                // so that the coroutine returns the type the service expects.
                std::unique_ptr<UndoFileStore> store =
                    co_await SshUndoFileStore::connect(r, RouterHostKeyPin{}, s, clock);
                co_return store;
            },
            QStringLiteral("r1"), QString(), QString(), clock);
    }
    void send(const QStringList& words) { test::run(commands()(words, 12s)); }
    QStringList recordFiles() const {
        QStringList out;
        for (const sim::SimItem& f : router.items(QStringLiteral("/file"))) {
            // Names are normalised first so that the prefix test sees one form of path. The slash
            // at the end of the prefix keeps the folder's own entry out of the result.
            const QString name = sim::SimSshServer::normalPath(f.value(QStringLiteral("name")));
            if (name.startsWith(QStringLiteral("flash/quillmeade-undo/"))) out << name;
        }
        return out;
    }
    std::unique_ptr<sim::SimSshServer> ssh;
};

// Runs one full cycle: an old login page, begin, changes to a pool, a rule and the page, finish,
// then undo and forget. Each stage is checked on the simulator as well as in the service's
// answers.
TEST_F(UndoOverSimSftp, BeginRepairFinishAndUndoRestoreTheRouter) {
    const QString login = QStringLiteral("flash/quillmeade-theme/login.html");
    {
        auto store = test::run(SshUndoFileStore::connect(
            [] {
                RouterModel r;
                r.routerIp = QStringLiteral("192.168.88.1");
                r.username = QStringLiteral("admin");
                r.password = QStringLiteral("pw");
                return r;
            }(),
            RouterHostKeyPin{},
            [this] {
                ThemeTransportSeams s;
                s.endpoints = [this](const QString&) {
                    RouterEndpoint e;
                    e.host = QStringLiteral("127.0.0.1");
                    e.sshPort = ssh->port();
                    return e;
                };
                return s;
            }(),
            clock));
        test::run(store->writePath(login, QByteArray("<html>before</html>")));
        test::run(store->close());
    }
    UpgradeUndoService s = service();
    // begin must run before the changes below, because it takes down the state that undo returns
    // to. The login page is named by path so that its content is recorded too.
    const UndoRecording rec = test::run(s.begin(std::make_shared<UndoCancel>(), {login}, {}, {}, {}));
    EXPECT_EQ(recordFiles(), QStringList{QStringLiteral("flash/quillmeade-undo/") + rec.record.name});

    const QString pool =
        router.findItem(QStringLiteral("/ip/pool"), QStringLiteral("name"), QStringLiteral("hs-pool-1"))
            ->value(QStringLiteral(".id"));
    send({QStringLiteral("/ip/pool/set"), QStringLiteral("=.id=") + pool, QStringLiteral("=ranges=10.5.50.9")});
    // Placing the new rule before "A" makes one command count twice among the recorded items, as
    // an added rule and as a changed order.
    send({QStringLiteral("/ip/firewall/filter/add"), QStringLiteral("=chain=forward"), QStringLiteral("=action=drop"),
          QStringLiteral("=place-before=") +
              router.findItem(QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"), QStringLiteral("A"))
                  ->value(QStringLiteral(".id"))});
    {
        auto store = test::run(s.openStore()());
        test::run(store->writePath(login, QByteArray("<html>after</html>")));
        test::run(store->close());
    }
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    // The name comes from what finish returned and not from rec, and the list must hold just that
    // one file, so no earlier record may be left beside it.
    EXPECT_EQ(recordFiles(), QStringList{QStringLiteral("flash/quillmeade-undo/") + done->name});
    EXPECT_EQ(done->items.size(), 4) << "pool, rule, order and the login page";

    // undo is given what latest offers, not the record held in done, so the way a later caller
    // finds the record is tested as well.
    const auto offered = test::run(s.latest({}));
    ASSERT_TRUE(offered);
    const UndoResult result = test::run(s.undo(*offered));
    EXPECT_TRUE(result.failed.isEmpty()) << (result.failed.isEmpty() ? "" : result.failed[0].text().toStdString());
    EXPECT_EQ(router.findItem(QStringLiteral("/ip/pool"), QStringLiteral("name"), QStringLiteral("hs-pool-1"))
                  ->value(QStringLiteral("ranges")),
              QStringLiteral("10.5.50.2-10.5.50.254"));
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/filter")).size(), 1);
    EXPECT_EQ(sim::simFileBytes(router, login), QByteArray("<html>before</html>"));
    test::run(s.forget(*offered));
    EXPECT_TRUE(recordFiles().isEmpty());
}

// The undo store signs in as every SSH session does: the first key seen is
// recorded, the kept key is checked, and a changed key is refused before the
// sign-in (no file is read or written).
TEST_F(UndoOverSimSftp, TheStoreRecordsAFirstHostKeyAndRefusesAChangedOne) {
    RouterModel r;
    r.id = QStringLiteral("r1");
    r.routerIp = QStringLiteral("192.168.88.1");
    r.username = QStringLiteral("admin");
    r.password = QStringLiteral("pw");
    ThemeTransportSeams s;
    s.endpoints = [this](const QString&) {
        RouterEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.sshPort = ssh->port();
        return e;
    };
    // Captures the outcome instead of running the task, so that a refusal can be examined. In this
    // lambda router is the model passed in, not the fixture's simulator of the same name.
    const auto open = [&](const RouterModel& router, RouterHostKeyPin pin) {
        return test::capture(SshUndoFileStore::connect(router, std::move(pin), s, clock));
    };
    QStringList remembered;
    // r has no host key set, so this is a first meeting. The remember callback is replaced to show
    // which fingerprint would be stored.
    RouterHostKeyPin first = recordedHostKeyPin(r, nullptr, nullptr);
    first.remember = [&remembered](QString seen) -> QCoro::Task<> {
        remembered << seen;
        co_return;
    };
    auto fresh = open(r, first);
    ASSERT_TRUE(test::spinUntil([&] { return fresh->done; }));
    // Two conditions are needed: the task delivered a value, and the store pointer inside it is
    // not null.
    ASSERT_TRUE(fresh->value && *fresh->value) << fresh->errorText().toStdString();
    test::run((*fresh->value)->close());
    EXPECT_EQ(remembered, QStringList{ssh->hostKeyFingerprint()});

    const struct {
        const char* what;
        QString kept;
        bool refused;
    } cases[] = {
        {"the recorded key", ssh->hostKeyFingerprint(), false},
        {"a changed key", QStringLiteral("SHA256:pJ2v1b0Tq9yMfS0x3vXc7s6r5q4p3o2n1m0l9k8j7i6"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RouterModel kept = r;
        kept.sshHostKey = c.kept;
        // The first connection left its fingerprint in the list, which would make the check at the
        // end of the round fail.
        remembered.clear();
        RouterHostKeyPin pin = recordedHostKeyPin(kept, nullptr, nullptr);
        pin.remember = [&remembered](QString seen) -> QCoro::Task<> {
            remembered << seen;
            co_return;
        };
        // Counted before connecting, so that a folder made ahead of the key check would show as a
        // difference.
        const auto files = router.items(QStringLiteral("/file")).size();
        auto opened = open(kept, pin);
        ASSERT_TRUE(test::spinUntil([&] { return opened->done; }));
        if (c.refused) {
            EXPECT_FALSE(opened->value && *opened->value);
            EXPECT_TRUE(opened->failedWith<SshHostKeyMismatch>()) << opened->errorText().toStdString();
            EXPECT_EQ(router.items(QStringLiteral("/file")).size(), files) << "no folder made";
        } else {
            ASSERT_TRUE(opened->value && *opened->value) << opened->errorText().toStdString();
            test::run((*opened->value)->close());
        }
        EXPECT_TRUE(remembered.isEmpty()) << "a kept key is not replaced";
    }
}

} // namespace ssh_undo_file_store_tests
} // namespace qm
