#pragma once

// What a router session over simulated routers is given in the tests: the
// test's clock, the simulators' API port, a device copy in memory, an
// internet that answers, no interfaces of its own and a relay nobody serves;
// and the cloud record of a router at a simulated address.
#include "core/services/router/router_session.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"

#include <QVariantMap>

#include <memory>

namespace qm::test {

inline RouterSessionSeams simSessionSeams(FakeClock& clock, quint16 apiPort, std::shared_ptr<MemoryDeviceCopy> copy,
                                          FixedConnectivity& online, FixedInterfaces& interfaces) {
    RouterSessionSeams seams;
    seams.clock = &clock;
    seams.apiPort = apiPort;
    seams.deviceCopy = std::move(copy);
    seams.connectivity = &online;
    seams.interfaces = &interfaces;
    seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
    return seams;
}

// A router of shop "shop1" logged into as admin/secret, with the factory preset's serial.
inline QVariantMap simRouterRecord(const QString& name, const QString& address) {
    return QVariantMap{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("router_ip"), address},
                       {QStringLiteral("username"), QStringLiteral("admin")},
                       {QStringLiteral("password"), QStringLiteral("secret")},
                       {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_488F5A010203")},
                       {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
}

} // namespace qm::test
