/*
 * Sends three vouchers through the desktop print view model to a real CUPS queue and compares what
 * comes out with the slip engine's own bytes. The queue's device is a socket in this process, so
 * the data goes from the view model through the spooler module and cupsd and back to the listener.
 * The listener must exist before the queue, which needs its port, and the queue before the printer
 * list is refreshed. Vouchers, history and the clock come from the shared rig, while the spooling
 * itself runs in real time.
 */
#include "core/services/prefs/preferences_store.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/slip/api/print_utils.h"
#include "platform/printing/spooler_module.h"
#include "tests/features/printer/print_run_fixture.h"
#include "tests/support/port_listener.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QProcess>
#include <QDeadlineTimer>
#include <QUuid>

#include <gtest/gtest.h>

namespace qm::cups_queue_integration_test {

using namespace std::chrono_literals;

// Blocks for up to 30 seconds and returns both output streams joined. The exit code isn't part of
// the result.
QString runCups(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Serves as the view model's delay. It waits in real time but ends early once the listener reports
// the job finished. After that the signal may not come again, so later waits are cut to a fifth
// and don't slow the test.
QCoro::Task<> waitForListener(test::PortListener* l, std::chrono::milliseconds by) {
    if (!l->closed)
        co_await qCoro(l, &test::PortListener::finished, by);
    else
        co_await qCoro(l, &test::PortListener::finished, std::chrono::milliseconds(by / 5));
}

QCoro::Task<QList<UnusedUser>> usersOf(QList<UnusedUser> users) { co_return users; }

// Runs beside a private cupsd under tests/support/with_cupsd.sh: the desktop
// queue prints one plan on a raw queue whose device is a local listener.
TEST(CupsQueueIntegration, TheListenerGetsExactlyTheBatchsStream) {
    // The check comes before any lpadmin call, so a machine without the private server gets no
    // test queue.
    if (qEnvironmentVariable("QM_CUPSD_DIR").isEmpty()) GTEST_SKIP() << "needs the private cupsd";
    test::PrintRig rig;
    test::PortListener listener;
    const QString queue = QStringLiteral("qmq") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // The raw model passes data through unfiltered, which the byte comparison below depends on.
    // "-E" after the name enables the queue and lets it accept jobs.
    runCups(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                                        QStringLiteral("socket://127.0.0.1:%1").arg(listener.port()),
                                        QStringLiteral("-m"), QStringLiteral("raw")});
    QTemporaryDir dir;
    PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")));
    auto counters = std::make_shared<test::FakeReportCounters>();
    UsbPosPrintViewModel::Services sv;
    sv.channel = [&rig]() -> std::optional<SelectedRouterChannel> {
        return SelectedRouterChannel{rig.selectedRouter, rig.channel};
    };
    sv.routerId = [] { return std::optional<QString>(QStringLiteral("r1")); };
    sv.shopId = [] { return std::optional<QString>(QStringLiteral("shop1")); };
    sv.vouchers = [&rig](QList<Voucher> v) { return rig.save(std::move(v)); };
    sv.reports = [counters] { return std::static_pointer_cast<ReportCounters>(counters); };
    sv.prefs = &prefs;
    test::PortListener* l = &listener;
    sv.delay = [l](std::chrono::milliseconds by) { return waitForListener(l, by); };
    sv.recorder = std::make_shared<PrintHistoryRecorder>(rig.history.store, PrintHistoryRecorder::IdentityReader{},
                                                         &rig.history.clock);
    sv.clock = &rig.history.clock;
    // The spooler module as built, beside the test programs' folder.
    sv.spooler = [] {
        return makeModuleSpoolerApi(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/spooler_cups.so")));
    };
    UsbPosPrintViewModel vm(sv);
    test::run(vm.refreshPrinters());
    vm.selectPrinter(queue);
    // Stops here if the queue wasn't selected, since the remaining checks would only wait for data
    // that can't arrive.
    ASSERT_EQ(vm.selectedPrinter(), queue);

    const QList<UnusedUser> users = rig.seedUsers(3);
    UsbPlanBatch plan;
    plan.loader = [users]() { return usersOf(users); };
    plan.planName = QStringLiteral("1 Day");
    plan.codeCount = 3;
    // The golden stream: the slip engine's bytes of this batch, as the run builds them.
    const QByteArray golden =
        test::run(PrintUtils::generateReceipt(users, QStringLiteral("Golden Net"), QStringLiteral("1 Day"), true, false,
                                              3, {1, 2, 3}, PosSlipSpec(), rig.history.clock.now()))
            .bytes();
    auto out = test::capture(vm.printBatches({plan}, QStringLiteral("Golden Net"), QStringLiteral("Aye")));
    QDeadlineTimer limit(30'000);
    // Two clocks are at work: the fake one moves 10 ms each turn for the run's own timing, while
    // spinUntil gives the sockets and cupsd real time. The 30-second limit is real time too, so a
    // stuck job ends the loop.
    while (!out->done && !limit.hasExpired()) {
        rig.history.clock.advance(10ms);
        test::spinUntil([&] { return out->done; }, 10ms);
    }
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(*out->value) << vm.failureDetail().toStdString();
    EXPECT_EQ(listener.connections, 1);
    // Compared as hex so that a mismatch in binary printer data can be read in the failure
    // message.
    EXPECT_EQ(listener.received.toHex(), golden.toHex());
    EXPECT_EQ(rig.saved.size(), 3);
    EXPECT_EQ(rig.commentOf(users[0].code), "printed");
    runCups(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
}

} // namespace qm::cups_queue_integration_test
