#pragma once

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
};

} // namespace qm
