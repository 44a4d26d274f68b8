#pragma once

// Salted slow password hashes: PBKDF2-HMAC-SHA256 with a random 16-byte salt
// per account. The stored form "pbkdf2-sha256$<iterations>$<salt>$<hash>"
// (base64) carries its own iteration count.

#include <QByteArray>
#include <QString>

namespace qm::cloud {

inline constexpr int kDefaultPbkdf2Iterations = 310'000;

QString hashPassword(const QString& password, int iterations);
bool verifyPassword(const QString& password, const QString& stored);

} // namespace qm::cloud
