#pragma once

#include "core/services/ssh/ssh_theme_transport.h"

#include <QString>

namespace qm {

// Where the relay's HTTP bridge is: the build's default (QM_RELAY_BASE_ADDRESS),
// unless the preferences store holds another address under kRelayBaseAddressKey.
class RelaySettings {
public:
    static const QString kRelayBaseAddressKey;
    // The address the build was made with.
    static QString buildDefault();
    // The stored address when the store is open and holds a non-blank one
    // starting with http:// or https://; the build default otherwise.
    static QString baseAddress();

    // The relay's address inside the tunnel, to which the plans' on-login
    // scripts report first use: the stored IPv4 address under
    // kRelayTunnelAddressKey when there is one, else kDefaultRelayTunnelAddress.
    static const QString kRelayTunnelAddressKey;
    static QString tunnelAddress();

    // The relay's SSH account for routers used remotely: host, port (22 unless
    // set), account and host key, each from the preferences store under its
    // key when set, else the build's default. The private key is in the OS
    // credential store.
    static const QString kRelaySshHostKey;
    static const QString kRelaySshPortKey;
    static const QString kRelaySshAccountKey;
    static const QString kRelaySshHostKeyKey;
    static RelaySshAccount sshAccount();
};

} // namespace qm
