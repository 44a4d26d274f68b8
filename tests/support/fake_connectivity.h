#pragma once

// Network answers for the router session's tests: a fixed internet verdict
// and a fixed list of this computer's interfaces.

#include "core/services/router/connectivity.h"

namespace qm::test {

class FixedConnectivity final : public ConnectivityProbe {
public:
    explicit FixedConnectivity(bool online = true) : online(online) {}
    QCoro::Task<bool> reachesInternet() override { co_return online; }
    bool online;
};

class FixedInterfaces final : public NetworkInterfaces {
public:
    explicit FixedInterfaces(std::optional<QList<DeviceInterface>> interfaces = QList<DeviceInterface>{})
        : interfaces(std::move(interfaces)) {}
    std::optional<QList<DeviceInterface>> list() override { return interfaces; }
    std::optional<QList<DeviceInterface>> interfaces;
};

} // namespace qm::test
