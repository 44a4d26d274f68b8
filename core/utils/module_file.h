#pragma once

#include "core/utils/outcome.h"

#include <QString>

#include <optional>

namespace qm {

// Where the program keeps the module `fileName`: its data folder, beside it.
QString moduleBesideProgram(const QString& fileName);

// Why the module file at `path` is not safe to load, or none: it must be an
// absolute path to a regular file owned by this user or root that no one else
// may write, so only code no other user could have written is loaded.
std::optional<QString> unsafeModuleFile(const QString& path);

// The entry point `entryName` of the module file at `path`, loaded once that
// file passes the check above and never unloaded (what the module makes may
// live until the process ends). A failure's text says why, as the check's do.
Outcome<QFunctionPointer> moduleEntry(const QString& path, const char* entryName);

} // namespace qm
