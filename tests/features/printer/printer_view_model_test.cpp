#include "features/printer/viewmodel/printer_view_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::printer_view_model_test {

using namespace std::chrono_literals;

// A Bluetooth printer whose answers the test sets; it notes every call with the time.
class FakeLink final : public BluetoothPrinterLink {
public:
    explicit FakeLink(Clock& clock) : clock_(clock) {}
    QStringList calls;
    bool granted = true;
    QList<BluetoothDevice> paired{{QStringLiteral("POS-58"), QStringLiteral("00:11:22:33:44:55")}};
    bool connected = false;
    bool connectOk = true;
    int refuseWrite = -1; // the n-th write (from 0) is refused
    int writes = 0;

    QCoro::Task<bool> requestPermissions() override { co_return granted; }
    // A copy: co_return moves from a member it is given.
    QCoro::Task<QList<BluetoothDevice>> pairedDevices() override { co_return QList<BluetoothDevice>(paired); }
    QCoro::Task<bool> connect(QString address) override {
        calls << QStringLiteral("connect ") + address;
        connected = connectOk;
        co_return connectOk;
    }
    QList<bool> connectedAnswers; // answered first, one per check
    QCoro::Task<bool> isConnected() override {
        calls << QStringLiteral("check");
        if (!connectedAnswers.isEmpty()) co_return connectedAnswers.takeFirst();
        co_return connected;
    }
    QCoro::Task<bool> writeBytes(QByteArray bytes) override {
        calls << QStringLiteral("write %1 @%2").arg(QString::fromLatin1(bytes)).arg(clock_.monotonic().count());
        co_return writes++ != refuseWrite;
    }

private:
    Clock& clock_;
};

struct Rig {
    FakeClock clock;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>(clock);
    std::unique_ptr<PrinterViewModel> vm;
    explicit Rig(bool choose = true) {
        vm = std::make_unique<PrinterViewModel>(link, &clock);
        test::drainEvents();
        if (choose) vm->chooseDevice(link->paired.first());
    }
    QString send(PrinterBytes bytes, int index) {
        auto out = test::capture(vm->sendBatch(std::move(bytes), index));
        for (int i = 0; i < 1000 && !out->done; ++i) clock.advance(1ms);
        return out->errorText();
    }
};

PrinterBytes raster(const QString& tag) {
    PrinterBytes b;
    b.bytes = (tag + QStringLiteral("a") + tag + QStringLiteral("b") + tag + QStringLiteral("c")).toLatin1();
    b.paced = {{(tag + QStringLiteral("a")).toLatin1(), 20ms},
               {(tag + QStringLiteral("b")).toLatin1(), 30ms},
               {(tag + QStringLiteral("c")).toLatin1(), 0ms}};
    return b;
}

TEST(PrinterViewModel, LoadsPairedDevices) {
    Rig rig(false);
    EXPECT_EQ(rig.vm->pairedDevices(), rig.link->paired);
    EXPECT_FALSE(rig.vm->loading());
    for (bool refuse : {true, false}) {
        FakeClock clock;
        auto link = std::make_shared<FakeLink>(clock);
        link->granted = !refuse;
        if (!refuse) link->paired.clear();
        PrinterViewModel vm(link, &clock);
        test::drainEvents();
        EXPECT_TRUE(vm.pairedDevices().isEmpty());
        EXPECT_FALSE(vm.loading());
    }
}

TEST(PrinterViewModel, PictureBatchesArePacedAfterTheFirst) {
    Rig rig;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.send(raster(QString::number(i + 1)), i), "");
    EXPECT_EQ(rig.link->calls,
              (QStringList{// batch 1: the check, a reconnection, the check of printBytes, then the bands with waits
                           "check", "connect 00:11:22:33:44:55", "check", "write 1a @0", "write 1b @20", "write 1c @50",
                           // batches 2 and 3: band after band, no check
                           "write 2a @50", "write 2b @70", "write 2c @100", "write 3a @100", "write 3b @120",
                           "write 3c @150"}));
}

TEST(PrinterViewModel, TextBatchesAreCheckedEveryTime) {
    Rig rig;
    rig.link->connected = true;
    EXPECT_EQ(rig.send(PrinterBytes::plain("t1"), 0), "");
    EXPECT_EQ(rig.send(PrinterBytes::plain("t2"), 1), "");
    EXPECT_EQ(rig.link->calls, (QStringList{"check", "check", "write t1 @0", "check", "check", "write t2 @0"}));
}

TEST(PrinterViewModel, StopsWithThePartsTexts) {
    {
        Rig rig;
        rig.link->connectOk = false;
        EXPECT_EQ(rig.send(raster(QStringLiteral("1")), 0), "Printer disconnected during batch 1.");
        EXPECT_TRUE(rig.link->calls.filter(QStringLiteral("write")).isEmpty());
    }
    {
        Rig rig;
        rig.link->connected = true;
        rig.link->refuseWrite = 4; // the second band of batch 2
        EXPECT_EQ(rig.send(raster(QStringLiteral("1")), 0), "");
        EXPECT_EQ(rig.send(raster(QStringLiteral("2")), 1), "Printing has failed.");
        EXPECT_EQ(rig.link->calls.filter(QStringLiteral("write")).size(), 5);
    }
    {
        Rig rig(false); // no device chosen: connecting fails at once
        EXPECT_EQ(rig.send(PrinterBytes::plain("t"), 2), "Printer disconnected during batch 3.");
        EXPECT_FALSE(rig.link->calls.contains("connect 00:11:22:33:44:55"));
    }
    {
        Rig rig;
        // The connection drops between the batch's check and printBytes' own.
        rig.link->connectedAnswers = {true, false};
        EXPECT_EQ(rig.send(PrinterBytes::plain("t"), 0), "Printer not connected.");
        EXPECT_TRUE(rig.link->calls.filter(QStringLiteral("write")).isEmpty());
    }
}

} // namespace qm::printer_view_model_test
