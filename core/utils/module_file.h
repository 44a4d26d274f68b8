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

// The interface a module file gives through its entry point `entryName` (a
// function without arguments that returns `const Api*`), when the interface is
// of `version` and `complete` holds for it. A failure's text names the module
// (`what`, such as "print spooler module") and its path.
template <typename Api>
Outcome<const Api*> moduleApi(const QString& path, const char* entryName, const QString& what, int version,
                              bool (*complete)(const Api&)) {
    const auto refused = [&](const QString& why) {
        return Failure{FailureKind::general, QStringLiteral("%1 %2: %3").arg(what, path, why)};
    };
    const Outcome<QFunctionPointer> entry = moduleEntry(path, entryName);
    if (!entry) return refused(entry.failure().text);
    const Api* api = reinterpret_cast<const Api* (*)()>(entry.value())();
    if (!api || api->abiVersion != version || !complete(*api))
        return refused(QStringLiteral("another interface version"));
    return api;
}

} // namespace qm
