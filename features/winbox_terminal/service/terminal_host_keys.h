#pragma once

#include "core/services/ssh/ssh_host_key_pin.h"

#include <QString>

namespace qm {

// Host keys recorded at the first session to an address that belongs to no
// router record of the shop, in a private file of this computer; an address
// through the relay and the same address on the shop's network are kept apart.
class TerminalHostKeys {
public:
    explicit TerminalHostKeys(QString filePath);

    // The key kept for the address (empty when none) and its recording.
    RouterHostKeyPin pinFor(const QString& address, quint16 port, bool remote) const;
    QString keptFor(const QString& address, quint16 port, bool remote) const;

private:
    static QString keyOf(const QString& address, quint16 port, bool remote);
    bool store(const QString& key, const QString& fingerprint) const;
    QString path_;
};

} // namespace qm
