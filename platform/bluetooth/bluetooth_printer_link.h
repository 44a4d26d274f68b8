#pragma once

// A Bluetooth thermal printer as the app reaches it: the permission request,
// the paired devices, and one serial (RFCOMM) link to connect, ask and write.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace qm {

struct BluetoothDevice {
    QString name;
    QString address; // the device (MAC) address
    friend bool operator==(const BluetoothDevice&, const BluetoothDevice&) = default;
};

class BluetoothPrinterLink {
public:
    virtual ~BluetoothPrinterLink() = default;
    // The Bluetooth, scan and connect permissions: true when all are granted.
    virtual QCoro::Task<bool> requestPermissions() = 0;
    virtual QCoro::Task<QList<BluetoothDevice>> pairedDevices() = 0;
    // True when connected; false when the printer refused.
    virtual QCoro::Task<bool> connect(QString address) = 0;
    virtual QCoro::Task<bool> isConnected() = 0;
    // True when every byte was taken; false when the write was refused.
    virtual QCoro::Task<bool> writeBytes(QByteArray bytes) = 0;
};

// The serial port profile over Qt Bluetooth.
std::unique_ptr<BluetoothPrinterLink> makeRfcommPrinterLink();

} // namespace qm
