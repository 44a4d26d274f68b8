#pragma once

#include "core/utils/outcome.h"
#include "platform/printing/spooler_api.h"

#include <QString>

#include <memory>

struct QmSpoolerModuleApi;

namespace qm {

// The system spooler's library lives in a module of its own beside the
// application module, loaded when the program first prints and never at start.
namespace spooler_module {

// The module in the program's project folder.
QString defaultPath();

// Loads the module at `path` (or finds it loaded): a regular file that no one
// but its owner (this user or root) may write, with the entry point and
// interface version this build expects.
Outcome<const QmSpoolerModuleApi*> load(const QString& path);

// The error code of every call while the module cannot be loaded.
inline constexpr quint32 kUnavailable = 0x7FFF0001u;

} // namespace spooler_module

// The spooler of the module at `path`, loaded on its first call. Where the
// module cannot be loaded every call fails, and the error's text says that
// printing is not available and why.
std::unique_ptr<SpoolerApi> makeModuleSpoolerApi(QString path);

} // namespace qm
