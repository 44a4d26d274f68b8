#pragma once

// The link to a paired Bluetooth thermal printer: connect by address, ask
// whether it is connected, and write bytes with or without that check.

#include "platform/bluetooth/bluetooth_printer_link.h"

#include <QByteArray>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcBluetoothPrint)

namespace qm {

class PrintService {
public:
    explicit PrintService(std::shared_ptr<BluetoothPrinterLink> link);

    // True; fails with "Unable to connect to printer." when refused.
    QCoro::Task<bool> connect(QString address);
    // The link's answer; false when asking fails.
    QCoro::Task<bool> isConnected();
    // Checks the connection first ("Printer not connected."); a refused
    // write fails with "Printing has failed.".
    QCoro::Task<bool> printBytes(QByteArray bytes);
    // Writes without a connection check.
    QCoro::Task<bool> writeBand(QByteArray bytes);

    BluetoothPrinterLink& link() const { return *link_; }

private:
    std::shared_ptr<BluetoothPrinterLink> link_;
};

} // namespace qm
