#include "features/lan/service/migration_backup_password.h"

#include <QByteArray>

#include <sodium.h>

#include <stdexcept>

namespace qm {

QString migrationBackupPassword() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    QByteArray bytes(24, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    const QString password = QString::fromLatin1(bytes.toHex());
    sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    return password;
}

} // namespace qm
