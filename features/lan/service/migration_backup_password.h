#pragma once

#include <QString>

namespace qm {

// A fresh password for one migration's backup: 24 random bytes from libsodium
// as hexadecimal. Never logged or shown.
QString migrationBackupPassword();

} // namespace qm
