#pragma once

#include <QString>

#include <functional>

namespace qm {

// Where this computer reaches a router address: the API, SSH and hotspot HTTP
// ports of one host. The program reaches the address itself; tests map the
// layout's addresses to loopback.
struct RouterEndpoint {
    QString host;
    quint16 apiPort = 8728;
    quint16 sshPort = 22;
    quint16 httpPort = 80;
};
using RouterAddressMap = std::function<RouterEndpoint(const QString& address)>;

} // namespace qm
