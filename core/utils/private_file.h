#pragma once

#include <QString>

namespace qm {

// Creates `path` readable and writable by the user alone (0600) when it does
// not exist, and takes every other permission away from an existing file.
// Returns false when the file could be neither made nor changed.
bool makePrivateFile(const QString& path);

} // namespace qm
