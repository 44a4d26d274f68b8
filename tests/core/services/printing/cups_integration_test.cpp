#include "core/services/printing/windows_raw_printer.h"
#include "tests/support/port_listener.h"
#include "core/utils/clock.h"
#include "platform/printing/spooler_module.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace qm::cups_integration_test {

using namespace std::chrono_literals;
using test::PortListener;

QString runCups(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// A batch as a raw stream: ESC/POS set-up, text, every byte value once, a cut.
QByteArray goldenBatch() {
    QByteArray b("\x1b@\x1b"
                 "a\x01QM0001X\n",
                 13);
    for (int i = 0; i < 256; ++i) b.append(char(i));
    b.append("\n\x1dV\x42\x00", 5);
    return b;
}

struct CupsRig {
    PortListener listener;
    QString queue = QStringLiteral("qm") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    std::unique_ptr<WindowsRawPrinter> printer;

    CupsRig() {
        runCups(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                                            QStringLiteral("socket://127.0.0.1:%1").arg(listener.port()),
                                            QStringLiteral("-m"), QStringLiteral("raw")});
        // Between job polls: until the printer has taken the whole stream, or a poll's time.
        PortListener* l = &listener;
        printer = std::make_unique<WindowsRawPrinter>(
            [] {
                // The spooler module as built, beside the test programs' folder.
                return makeModuleSpoolerApi(
                    QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/spooler_cups.so")));
            },
            [l](std::chrono::milliseconds by) { return waitForListener(l, by); });
    }
    ~CupsRig() { runCups(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue}); }

    static QCoro::Task<> waitForListener(PortListener* l, std::chrono::milliseconds by) {
        if (!l->closed)
            co_await qCoro(l, &PortListener::finished, by);
        else
            co_await qCoro(l, &PortListener::finished, std::chrono::milliseconds(by / 5));
    }
};

bool cupsRunning() { return !qEnvironmentVariable("QM_CUPSD_DIR").isEmpty(); }

// Runs against a private cupsd under tests/support/with_cupsd.sh.
TEST(CupsIntegration, RawJobReachesThePrinterUnchanged) {
    if (!cupsRunning()) GTEST_SKIP() << "needs the private cupsd";
    CupsRig rig;
    EXPECT_TRUE(rig.printer->listPrinters().contains(rig.queue));
    const QByteArray bytes = goldenBatch();
    test::run(rig.printer->printRaw(rig.queue, bytes, 130s, QStringLiteral("Quillmeade vouchers")));
    EXPECT_EQ(rig.listener.connections, 1);
    EXPECT_EQ(rig.listener.received.toHex(), bytes.toHex());
    const QString done = runCups(QStringLiteral("lpstat"),
                                 {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), rig.queue});
    EXPECT_TRUE(done.contains(rig.queue + QStringLiteral("-"))) << done.toStdString();
}

TEST(CupsIntegration, PausedQueueRefusesBeforeSending) {
    if (!cupsRunning()) GTEST_SKIP() << "needs the private cupsd";
    CupsRig rig;
    runCups(QStringLiteral("cupsdisable"), {rig.queue});
    try {
        test::run(rig.printer->printRaw(rig.queue, goldenBatch(), 130s, QStringLiteral("Quillmeade vouchers")));
        FAIL() << "printed on a paused queue";
    } catch (const WindowsPrinterException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Get-Printer-Attributes (\"") + rig.queue +
                                   QStringLiteral("\"): the printer queue is paused"));
        EXPECT_EQ(e.step(), RawPrintStep::status);
    }
    test::drainEvents();
    EXPECT_EQ(rig.listener.connections, 0);
    const QString jobs = runCups(QStringLiteral("lpstat"),
                                 {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o"), rig.queue});
    EXPECT_FALSE(jobs.contains(rig.queue + QStringLiteral("-"))) << jobs.toStdString();
}

TEST(CupsIntegration, UnknownPrinterAndDefault) {
    if (!cupsRunning()) GTEST_SKIP() << "needs the private cupsd";
    CupsRig rig;
    runCups(QStringLiteral("lpadmin"), {QStringLiteral("-d"), rig.queue});
    EXPECT_EQ(rig.printer->defaultPrinter(), rig.queue);
    try {
        test::run(rig.printer->printRaw(QStringLiteral("no-such-queue"), "x", 32s, QStringLiteral("d")));
        FAIL();
    } catch (const WindowsPrinterException& e) {
        EXPECT_EQ(e.step(), RawPrintStep::open);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("cupsGetNamedDest failed (\"no-such-queue\")")))
            << e.message().toStdString();
        EXPECT_TRUE(e.code().has_value());
    }
}

} // namespace qm::cups_integration_test
