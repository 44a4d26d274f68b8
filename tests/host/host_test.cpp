/*
 * Covers the host at two levels: its parts called in this process, and the real program run as a
 * child. The program tests need QM_HOST_BINARY and are skipped without it. They follow the child
 * through its printed log: waitForOutput collects the text until a known line appears, and some
 * tests then compare the positions of lines to prove an order. Each test that touches files uses
 * its own temporary folder, so locks, sockets and stores of different tests never meet.
 */
#include "host/host_window.h"
#include "host/module_libraries.h"
#include "host/module_loader.h"
#include "host/single_instance.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

TEST(HostArguments, DropTheProgramPathKeepOrderAndBlankInvalidUnicode) {
    // The first half of a surrogate pair with no second half, which has no valid UTF-8 form.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one emoji, a surrogate pair
    const auto out = qm::host::commandLineArgumentsUtf8(
        {QStringLiteral("/usr/bin/quillmeade"), QStringLiteral("a"), lone, QString::fromUtf8("မြန်မာ"), pair});
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[0], QByteArray("a"));
    // The invalid argument becomes empty and keeps its place. Dropping it would move the later
    // arguments to other positions.
    EXPECT_EQ(out[1], QByteArray());
    EXPECT_EQ(out[2], QString::fromUtf8("မြန်မာ").toUtf8());
    EXPECT_EQ(out[3], QByteArray("\xF0\x9F\x98\x80"));
    EXPECT_TRUE(qm::host::commandLineArgumentsUtf8({QStringLiteral("prog")}).isEmpty());
}

// The window has its size from the start but stays hidden until showFirstFrame. Bringing it to the
// front must also undo a minimised state, or a second start would seem to do nothing.
TEST(HostWindow, FixedTitleGeometryAndMinimumSize) {
    qm::host::HostWindow w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Quillmeade"));
    EXPECT_EQ(w.geometry().size(), QSize(1280, 720));
    EXPECT_EQ(w.minimumSize(), QSize(960, 640));
    EXPECT_FALSE(w.isVisible());
    w.showFirstFrame();
    EXPECT_TRUE(w.isVisible());
    w.showMinimized();
    w.bringToFront();
    EXPECT_FALSE(w.isMinimized());
}

TEST(SingleInstance, SecondAcquireFailsAndSignalsTheFirst) {
    QTemporaryDir dir;
    qm::host::SingleInstance first(dir.path(), QStringLiteral("qm-test"));
    ASSERT_TRUE(first.acquire());
    QSignalSpy raised(&first, &qm::host::SingleInstance::activationRequested);

    // The lock belongs to the process; the program test below covers a second process.
    qm::host::SingleInstance second(dir.path(), QStringLiteral("qm-test"));
    bool answered = false;
    // Signal from a nested loop so the first can accept the connection.
    QTimer::singleShot(0, [&] { answered = second.signalFirst(2000); });
    ASSERT_TRUE(qm::test::spinUntil([&] { return raised.count() > 0; }, 5s));
    EXPECT_TRUE(answered);
}

TEST(SingleInstance, ASocketLeftBehindIsReplacedByOneOnlyTheUserCanReach) {
    QTemporaryDir dir;
    {
        // What a crashed instance leaves beside its lock: the socket's file.
        QFile left(dir.filePath(QStringLiteral("qm-test.sock")));
        // An ordinary file stands where the socket has to go. A socket cannot be bound to a path
        // that exists, so acquire has to clear it away first.
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    }
    qm::host::SingleInstance first(dir.path(), QStringLiteral("qm-test"));
    ASSERT_TRUE(first.acquire());
    QSignalSpy raised(&first, &qm::host::SingleInstance::activationRequested);
    const QFileInfo socket(first.socketPath());
    EXPECT_FALSE(socket.isFile()) << "the file left behind is gone";
    // The mask picks out the read and write rights of group and others, and none of them may be
    // set.
    EXPECT_EQ(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions{});

    // Two later starts, each heard once; a connection that says nothing is not a start.
    qm::host::SingleInstance later(dir.path(), QStringLiteral("qm-test"));
    QTimer::singleShot(0, [&] {
        // A raw connection that is closed without a word. If connecting alone counted as a start,
        // the count would come to three.
        const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(first.socketPath());
        // The structure was zeroed, so the copied path is followed by a zero byte as long as it is
        // shorter than sun_path. The temporary folder's path must therefore stay short.
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        EXPECT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(silent);
        EXPECT_TRUE(later.signalFirst(2000));
        EXPECT_TRUE(later.signalFirst(2000));
    });
    // Reaching two is not enough: the events still waiting are handled afterwards, and the count
    // is read again to catch a third.
    ASSERT_TRUE(qm::test::spinUntil([&] { return raised.count() == 2; }, 5s));
    QCoreApplication::processEvents();
    EXPECT_EQ(raised.count(), 2);
}

TEST(SingleInstance, NoFirstToSignalWhenNoneListens) {
    QTemporaryDir dir;
    qm::host::SingleInstance lone(dir.path(), QStringLiteral("qm-test"));
    EXPECT_FALSE(lone.signalFirst(200)) << "no socket";
    {
        // The path exists now, but nothing listens there, so signalling has to fail as it did
        // without a file.
        QFile left(lone.socketPath());
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(lone.signalFirst(200)) << "a plain file where the socket was";
}

TEST(SingleInstance, TheLockHoldsWhileItsHolderLivesAndAFileLeftBehindDoesNotBlock) {
    QTemporaryDir dir;
    {
        // What a crashed instance leaves: the file, and no one holding it.
        QFile left(dir.filePath(QStringLiteral("qm-test.lock")));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        // This is longer than the process number that acquire writes. The exact comparison further
        // down thus also proves that the old content was cut off and not merely overwritten at its
        // start.
        left.write("4242\nquillmeade\n");
    }
    auto first = std::make_unique<qm::host::SingleInstance>(dir.path(), QStringLiteral("qm-test"));
    ASSERT_TRUE(first->acquire()) << "a file no one holds is taken";
    {
        qm::host::SingleInstance second(dir.path(), QStringLiteral("qm-test"));
        EXPECT_FALSE(second.acquire()) << "held by the first";
    }
    QFile held(first->lockPath());
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    EXPECT_EQ(held.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + '\n') << "names its holder";
    // Destroying the holder frees the lock, with no separate call to release it.
    first.reset();
    qm::host::SingleInstance third(dir.path(), QStringLiteral("qm-test"));
    EXPECT_TRUE(third.acquire()) << "let go with its holder";
}

namespace {

// Runs the real host program with a private HOME and runtime folder.
class HostProcess {
public:
    // The extra variables go in first and the fixed ones after them, so a test cannot by mistake
    // point the program at the real home folder or a real display. The constructor starts the
    // program and returns without waiting for it.
    explicit HostProcess(const QString& home, const QString& program, const QStringList& extraEnv = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        // The name ends at the first equals sign and the rest is the value.
        // "QT_LOGGING_RULES=qm.app.debug=true" sets QT_LOGGING_RULES to "qm.app.debug=true".
        for (const QString& kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QDir().mkpath(home + QStringLiteral("/run"));
        // A runtime folder is expected to be open to its owner alone, so the test's folder gets
        // those rights too.
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        proc.setProcessEnvironment(env);
        proc.setWorkingDirectory(home);
        // Merges the error stream into the output, so log lines are found whichever stream they
        // were written to, and in one order.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(program, {});
    }
    // Ends a program that still runs when a test stops early. The tests declare the temporary
    // folder before the process, so the folder is removed only after this has run.
    ~HostProcess() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Waits until the text has appeared, the program has ended or the time is up, and returns true
    // only in the first case. The output of earlier calls is kept, so a line that already came is
    // found at once.
    bool waitForOutput(const QByteArray& text, std::chrono::milliseconds limit = 60s) {
        return qm::test::spinUntil(
                   [&] {
                       out += proc.readAll();
                       return out.contains(text) || proc.state() == QProcess::NotRunning;
                   },
                   limit) &&
               out.contains(text);
    }
    QProcess proc;
    QByteArray out;
};

// Empty when the variable is not set; the program tests check this before anything else.
QString hostBinary() { return qEnvironmentVariable("QM_HOST_BINARY"); }

// The module lies in the data folder beside the program.
QString hostModule() { return QFileInfo(hostBinary()).dir().filePath(QStringLiteral("data/app.so")); }

} // namespace

TEST(HostProgram, StartsShowsTheWindowKeepsOneInstanceAndExitsZeroOnClose) {
    if (hostBinary().isEmpty()) GTEST_SKIP() << "QM_HOST_BINARY not set";
    QTemporaryDir home;
    HostProcess first(home.path(), hostBinary());
    ASSERT_TRUE(first.waitForOutput("[Host] first frame")) << first.out.toStdString();

    QFile log(home.path() + QStringLiteral("/data/Quillmeade/logs/quillmeade.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("--- session start "));

    // Libraries the program loads on first use only, never at start.
    {
        // Linux lists here each file mapped into the process. It is read after the first frame, so
        // a library pulled in anywhere during the start would show.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(first.proc.processId()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char* library :
             {"/libcups.so", "/libQt6Bluetooth.so", "/libssh.so", "/libQt6Pdf.so", "/libQt6PdfWidgets.so"})
            EXPECT_FALSE(mapped.contains(library)) << library << " is mapped at start";
        // The store key seals with libsodium where the CPU has AES-NI; libcrypto
        // is left for a CPU without it.
        if (sodium_init() >= 0 && crypto_aead_aes256gcm_is_available() == 1) {
            // sodium_init returns a negative number on failure and has to run before the question
            // about the processor. On a processor without the AES instructions this check is left
            // out.
            EXPECT_FALSE(mapped.contains("/libcrypto.so")) << "/libcrypto.so is mapped at start";
        }
    }

    // The same home gives the same runtime folder, so this start finds the first instance, signals
    // it and ends with 0 without showing a window.
    HostProcess second(home.path(), hostBinary());
    ASSERT_TRUE(second.proc.waitForFinished(30000));
    EXPECT_EQ(second.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.proc.exitCode(), 0);
    EXPECT_FALSE(second.proc.readAll().contains("[Host] first frame"));
    EXPECT_TRUE(first.waitForOutput("[Host] brought to the front by a second start", 30s)) << first.out.toStdString();

    // A pid of 0 would signal the whole process group, the test runner included.
    const auto pid = static_cast<pid_t>(first.proc.processId());
    ASSERT_GT(pid, 0) << "the first instance ended early: " << first.out.toStdString();
    ::kill(pid, SIGTERM); // closes the window like the user would
    ASSERT_TRUE(first.proc.waitForFinished(30000));
    EXPECT_EQ(first.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.proc.exitCode(), 0);
}

// A first run shows its first page without the cloud's store, and an idle
// first page never makes it: only a first use does (the start-up test).
TEST(HostProgram, AFirstRunShowsItsFirstPageAndIdlesWithoutMakingTheCloudStore) {
    if (hostBinary().isEmpty()) GTEST_SKIP() << "QM_HOST_BINARY not set";
    QTemporaryDir home;
    const QString store = home.path() + QStringLiteral("/data/Quillmeade/cloud/quillmeade_cloud.sqlite");
    // The start-up lines looked for below are debug messages, so their category has to be switched
    // on.
    HostProcess first(home.path(), hostBinary(), {QStringLiteral("QT_LOGGING_RULES=qm.app.debug=true")});
    ASSERT_TRUE(first.waitForOutput("[Host] first frame")) << first.out.toStdString();
    const qsizetype frame = first.out.indexOf("[Host] first frame");
    for (const char* line : {"AppStartup: relaunch state", "AppStartup: Auth restore settled (user: <none>)"})
        EXPECT_LT(first.out.indexOf(line), frame) << line << "\n" << first.out.toStdString();
    // Past the latest the store was once made at (3 s after the start).
    EXPECT_FALSE(first.waitForOutput("AppStartup: voucher uses are", 4s)) << first.out.toStdString();
    // The wait above also comes back false when the program ends early. Only a program that still
    // runs shows that it idled for the whole time.
    EXPECT_EQ(first.proc.state(), QProcess::Running) << first.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(store));
}

TEST(HostProgram, ExitsOneWhenTheModuleIsMissing) {
    if (hostBinary().isEmpty()) GTEST_SKIP() << "QM_HOST_BINARY not set";
    QTemporaryDir home;
    const QString copy = home.path() + QStringLiteral("/quillmeade");
    ASSERT_TRUE(QFile::copy(hostBinary(), copy)); // no data/app.so beside the copy
    HostProcess host(home.path(), copy);
    // The program has to give up by itself: with no module it must neither hang nor end with 0.
    ASSERT_TRUE(host.proc.waitForFinished(30000));
    EXPECT_EQ(host.proc.exitCode(), 1);
    EXPECT_TRUE(host.proc.readAll().contains("could not be started"));
}

TEST(HostProgram, DrawsTheFirstPageFromItsFamiliesAloneThenListsEveryInstalledFace) {
    if (hostBinary().isEmpty()) GTEST_SKIP() << "QM_HOST_BINARY not set";
    // Counts the installed fonts apart from the program, as the number its widened list has to
    // reach.
    FcConfig* system = FcInitLoadConfigAndFonts();
    ASSERT_NE(system, nullptr);
    // The font set belongs to the configuration, so the number is copied out before the
    // configuration is destroyed.
    const int installed = FcConfigGetFonts(system, FcSetSystem)->nfont;
    FcConfigDestroy(system);

    QTemporaryDir home;
    HostProcess host(home.path(), hostBinary(), {QStringLiteral("QT_LOGGING_RULES=qm.startup.debug=true")});
    // The widening comes after the first frame, so waiting for its line means the earlier lines
    // are in the output as well.
    ASSERT_TRUE(host.waitForOutput("host: fonts widened")) << host.out.toStdString();
    const QString out = QString::fromUtf8(host.out);
    // The first group is the number of faces, the second the family names, parted by a comma and a
    // blank.
    const auto narrowed =
        QRegularExpression(QStringLiteral("host: fonts for the first page: (\\d+) faces of ([^\n]*)")).match(out);
    const auto widened = QRegularExpression(QStringLiteral("host: fonts widened to (\\d+) faces")).match(out);
    ASSERT_TRUE(narrowed.hasMatch() && widened.hasMatch()) << out.toStdString();
    const QStringList families = narrowed.captured(2).split(QStringLiteral(", "));
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans Myanmar"))) << out.toStdString();
    EXPECT_GT(families.size(), 4) << "the platform's font is kept beside the Myanmar ones: " << out.toStdString();

    // Narrowed before the first frame, whole again after it.
    const int firstFrame = out.indexOf(QStringLiteral("[Host] first frame"));
    // Positions in the one collected output stand for time: narrowed, first frame, widened.
    EXPECT_LT(narrowed.capturedStart(), firstFrame);
    EXPECT_GT(widened.capturedStart(), firstFrame);
    EXPECT_GT(narrowed.captured(1).toInt(), 0);
    // The narrowed list is a part of the installed faces. On a machine with few fonts it may be
    // all of them, so equal numbers pass.
    EXPECT_LE(narrowed.captured(1).toInt(), installed);
    EXPECT_EQ(widened.captured(1).toInt(), installed);
}

TEST(ModuleLibraries, NamesWhatTheModuleNeedsAndNothingFromAFileItCannotRead) {
    if (hostBinary().isEmpty()) GTEST_SKIP() << "QM_HOST_BINARY not set";
    const auto names = qm::host::neededLibraries(hostModule());
    for (const char* library : {"libQt6Widgets.so.6", "libQt6Core.so.6", "libc.so.6"})
        EXPECT_NE(std::find(names.begin(), names.end(), library), names.end()) << library;
    // The names are those the dynamic linker searches for, such as "libc.so.6", and not paths.
    for (const std::string& name : names) EXPECT_EQ(name.find('/'), std::string::npos) << name;

    QFile module(hostModule());
    ASSERT_TRUE(module.open(QIODevice::ReadOnly));
    // The file header and the segment table; the dynamic section lies far beyond.
    const QByteArray start = module.read(4096);
    QTemporaryDir dir;
    // What the loader would refuse or could not find the names in.
    const struct {
        const char* what;
        QByteArray bytes;
    } unreadable[] = {
        {"no file", {}},
        {"not an ELF file", QByteArray("#!/bin/sh\necho module\n")},
        {"the file header alone", start.left(64)},
        {"cut before its dynamic section", start},
    };
    for (const auto& c : unreadable) {
        const QString path = dir.filePath(QString::fromLatin1(c.what));
        // Null bytes mean that no file is made at all, which differs from making an empty one.
        if (!c.bytes.isNull()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        EXPECT_TRUE(qm::host::neededLibraries(path).empty()) << c.what;
    }
}

// The program loads the module's libraries ahead of the module itself and logs how many it got.
TEST(HostProgram, LoadsTheModuleAndEveryLibraryItNamesBesideTheFonts) {
    if (hostBinary().isEmpty()) GTEST_SKIP() << "QM_HOST_BINARY not set";
    QTemporaryDir home;
    HostProcess host(home.path(), hostBinary(), {QStringLiteral("QT_LOGGING_RULES=qm.startup.debug=true")});
    ASSERT_TRUE(host.waitForOutput("[Host] first frame")) << host.out.toStdString();
    const QString out = QString::fromUtf8(host.out);
    const QRegularExpression line(
        QStringLiteral("host: waited for the module's libraries \\((\\d+) loaded, the module (\\w+)\\)"));
    const auto waited = line.match(out);
    ASSERT_TRUE(waited.hasMatch()) << out.toStdString();
    // The expected number comes from the module file itself, so it follows the module when its
    // libraries change. One library that failed to load would make the two differ.
    EXPECT_EQ(waited.captured(1).toInt(), static_cast<int>(qm::host::neededLibraries(hostModule()).size()));
    EXPECT_EQ(waited.captured(2), QStringLiteral("too"));
    // The wait has to be over before the module is entered, since the module's code uses these
    // libraries.
    EXPECT_LT(waited.capturedStart(), out.indexOf(QStringLiteral("host: module loaded and entered")));
}
