#pragma once

// The Bluetooth slip printer of the narrow screens: the paired devices, the
// chosen one, and the send callback that writes a batch in paced pieces.
// The desktop offers no device choice, so there no device is ever chosen.

#include "features/printer/service/print_service.h"
#include "features/printer/service/printer_bytes.h"
#include "features/slip/api/pos_slip_spec.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace qm {

class Clock;

// Stops a Bluetooth print; its text is the message.
class PrintStopped : public AppException {
public:
    using AppException::AppException;
};

class PrinterViewModel : public QObject {
    Q_OBJECT
public:
    // Starts loading the paired devices at once (not awaited).
    explicit PrinterViewModel(std::shared_ptr<BluetoothPrinterLink> link, Clock* clock = nullptr,
                              QObject* parent = nullptr);

    const QList<BluetoothDevice>& pairedDevices() const { return devices_; }
    const std::optional<BluetoothDevice>& chosenDevice() const { return chosen_; }
    void chooseDevice(std::optional<BluetoothDevice> device);
    // The slip settings and cut flag that reprints use.
    const PosSlipSpec& slipSettings() const { return slipSettings_; }
    void setSlipSettings(PosSlipSpec settings);
    bool cutAfterEach() const { return cutAfterEach_; }
    void setCutAfterEach(bool on);
    bool loading() const { return loading_; }
    PrintService& service() { return service_; }

    QCoro::Task<> loadDevices();
    // True when the chosen device is connected.
    QCoro::Task<bool> connect();
    // The send callback of a print run: every piece of the batch, in order.
    QCoro::Task<> sendBatch(PrinterBytes bytes, int batchIndex);
    PrintSend sender();

signals:
    void changed();

private:
    void notify() { emit changed(); }

    PrintService service_;
    Clock& clock_;
    QList<BluetoothDevice> devices_;
    std::optional<BluetoothDevice> chosen_;
    PosSlipSpec slipSettings_;
    bool cutAfterEach_ = false;
    bool loading_ = false;
};

} // namespace qm
