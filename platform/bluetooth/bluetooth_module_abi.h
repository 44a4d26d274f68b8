#pragma once

// What the Bluetooth module gives the program: the serial link to a Bluetooth
// printer behind one entry point, so the program links no Qt Bluetooth (and
// none of what it loads) until it reaches a printer that way. The link crosses
// as the BluetoothPrinterLink interface, whose header both sides build from:
// a change to it changes the interface version.

namespace qm {
class BluetoothPrinterLink;
}

#define QM_BLUETOOTH_ENTRY_NAME "qm_bluetooth_entry"
#define QM_BLUETOOTH_ABI_VERSION 1

extern "C" {

struct QmBluetoothModuleApi {
    int abiVersion;
    // A new link, owned by the caller.
    qm::BluetoothPrinterLink* (*makeLink)();
};

typedef const QmBluetoothModuleApi* (*QmBluetoothEntry)();
}
