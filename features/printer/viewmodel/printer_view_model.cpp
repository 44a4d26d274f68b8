/*
 * Drives a Bluetooth slip printer for a print run: it lists the paired devices, holds the chosen
 * one, connects on demand and writes each batch piece by piece. The callback from sender() goes
 * through sendThrough to sendBatch, which connects if needed and throws PrintStopped to end the
 * run. QPointer checks after an await keep loadDevices and connect from touching a view model
 * deleted in the meantime.
 */
#include "features/printer/viewmodel/printer_view_model.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QPointer>

namespace qm {

namespace printer_vm_detail {
namespace {
// Being a free coroutine with by-value parameters, it holds its arguments in its own frame, so the
// task does not depend on the sender lambda's closure staying alive.
QCoro::Task<> sendThrough(QPointer<PrinterViewModel> vm, PrinterBytes bytes, int index) {
    if (!vm)
        throw PrintStopped(QStringLiteral("Printer disconnected during batch ") + QString::number(index + 1) +
                           QLatin1Char('.'));
    co_await vm->sendBatch(std::move(bytes), index);
}
} // namespace
} // namespace printer_vm_detail

PrinterViewModel::PrinterViewModel(std::shared_ptr<BluetoothPrinterLink> link, Clock* clock, QObject* parent)
    : QObject(parent), service_(std::move(link)), clock_(clock ? *clock : Clock::system()) {
    detach(loadDevices(), QStringLiteral("PrinterViewModel"));
}

void PrinterViewModel::chooseDevice(std::optional<BluetoothDevice> device) {
    chosen_ = std::move(device);
    notify();
}

void PrinterViewModel::setSlipSettings(PosSlipSpec settings) {
    slipSettings_ = std::move(settings);
    notify();
}

void PrinterViewModel::setCutAfterEach(bool on) {
    if (cutAfterEach_ == on) return;
    cutAfterEach_ = on;
    notify();
}

QCoro::Task<> PrinterViewModel::loadDevices() {
    loading_ = true;
    notify();
    QPointer<PrinterViewModel> self(this);
    try {
        const bool granted = co_await service_.link().requestPermissions();
        if (granted && self) {
            const QList<BluetoothDevice> paired = co_await service_.link().pairedDevices();
            // An empty answer does not clear devices_; an earlier list stays.
            if (self && !paired.isEmpty()) {
                devices_ = paired;
                notify();
            }
        }
    } catch (...) {
        // A refused permission or a failing plug-in leaves the list as it was.
    }
    if (!self) co_return;
    loading_ = false;
    notify();
}

QCoro::Task<bool> PrinterViewModel::connect() {
    // Without a chosen device the service is not asked, and sendBatch turns this false into
    // PrintStopped.
    if (!chosen_) {
        notify();
        co_return false;
    }
    loading_ = true;
    notify();
    QPointer<PrinterViewModel> self(this);
    bool ok = false;
    try {
        ok = co_await service_.connect(chosen_->address);
    } catch (...) {
        // A printer that cannot be reached is not connected; the screen shows that state.
        ok = false;
        if (self) notify();
    }
    if (!self) co_return false;
    loading_ = false;
    notify();
    co_return ok;
}

QCoro::Task<> PrinterViewModel::sendBatch(PrinterBytes bytes, int batchIndex) {
    // Later batches of a picture print go band after band without a check.
    const bool paced = batchIndex > 0 && bytes.isRaster();
    // Batch 0 and batches that are not raster check the link first and reconnect if it is down;
    // raster batch 3, say, skips this and relies on the result of its writes.
    if (!paced) {
        const bool connected = co_await service_.isConnected();
        if (!connected && !co_await connect())
            throw PrintStopped(QStringLiteral("Printer disconnected during batch ") + QString::number(batchIndex + 1) +
                               QLatin1Char('.'));
    }
    const QList<PrinterWrite> pieces = bytes.pieces();
    for (qsizetype j = 0; j < pieces.size(); ++j) {
        if (j > 0) {
            // The wait belongs to the piece just written and is rounded up, so 1.2 ms becomes 2 ms
            // and is not cut short; the last piece's wait is not served here.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pieces[j - 1].wait);
            if (wait.count() > 0) co_await delay(clock_, wait);
        }
        const bool ok = !paced && j == 0 ? co_await service_.printBytes(pieces[j].bytes)
                                         : co_await service_.writeBand(pieces[j].bytes);
        if (!ok)
            throw PrintStopped(QStringLiteral("Printing failed in batch ") + QString::number(batchIndex + 1) +
                               QLatin1Char('.'));
    }
}

PrintSend PrinterViewModel::sender() {
    QPointer<PrinterViewModel> self(this);
    return [self](PrinterBytes bytes, int index) -> QCoro::Task<> {
        return printer_vm_detail::sendThrough(self, std::move(bytes), index);
    };
}

} // namespace qm
