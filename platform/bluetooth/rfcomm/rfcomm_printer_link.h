#pragma once

#include "platform/bluetooth/bluetooth_printer_link.h"

namespace qm {

// The serial port profile over Qt Bluetooth, as the Bluetooth module makes it.
std::unique_ptr<BluetoothPrinterLink> makeQtRfcommPrinterLink();

} // namespace qm
