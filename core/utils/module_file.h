#pragma once

#include <QString>

#include <optional>

namespace qm {

// Why the module file at `path` is not safe to load, or none: it must be an
// absolute path to a regular file owned by this user or root that no one else
// may write, so only code no other user could have written is loaded.
std::optional<QString> unsafeModuleFile(const QString& path);

} // namespace qm
