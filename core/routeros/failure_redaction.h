#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace qm {

// The secrets of a command: the login password and every secret word's value
// ("=password=...", "=private-key=..."), for redaction.
QStringList commandSecrets(const QStringList& words, const QString& loginPassword);

// The failure with every secret hidden in its texts; the same failure when
// nothing had to be hidden. The kind and the type the callers tell apart
// (refused, unreachable, command failure, time-out) are kept.
std::exception_ptr redactFailure(const std::exception_ptr& error, const QStringList& secrets);

} // namespace qm
