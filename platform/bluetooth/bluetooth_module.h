#pragma once

#include "core/utils/outcome.h"
#include "platform/bluetooth/bluetooth_printer_link.h"

#include <QString>

#include <memory>

struct QmBluetoothModuleApi;

namespace qm {

// Qt Bluetooth lives in a module of its own beside the application module,
// loaded when a link first reaches a printer and never at start.
namespace bluetooth_module {

// The module in the program's project folder.
QString defaultPath();

// Loads the module at `path` (or finds it loaded): a regular file that no one
// but its owner (this user or root) may write, with the entry point and
// interface version this build expects.
Outcome<const QmBluetoothModuleApi*> load(const QString& path);

} // namespace bluetooth_module

// The link of the module at `path`, loaded on its first call. Where the module
// cannot be loaded every call fails (no permission, no devices, no connection,
// no write) and the reason is logged once.
std::unique_ptr<BluetoothPrinterLink> makeModulePrinterLink(QString path);

} // namespace qm
