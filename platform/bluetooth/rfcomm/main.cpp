// The Bluetooth module's one exported symbol.
#include "platform/bluetooth/bluetooth_module_abi.h"
#include "platform/bluetooth/rfcomm/rfcomm_printer_link.h"

namespace {

qm::BluetoothPrinterLink* makeLink() { return qm::makeQtRfcommPrinterLink().release(); }

constexpr QmBluetoothModuleApi kApi{QM_BLUETOOTH_ABI_VERSION, &makeLink};

} // namespace

extern "C" __attribute__((visibility("default"))) const QmBluetoothModuleApi* qm_bluetooth_entry() { return &kApi; }
