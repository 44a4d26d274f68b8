#pragma once

// The network map's reads of one router, through the handle the scan bound
// when it started: its board, internet test, own Wi-Fi clients, running LAN
// ports, hotspot users behind each port and the access points on each port.
// Once another router is selected the scan stops at its next read.

#include "core/services/router/bound_router.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qm {

// One scan, each part only when its step ran.
struct TopologyScan {
    // The router read.
    QString routerId;
    std::optional<QString> modelLabel;
    std::optional<bool> internetUp;
    std::optional<int> wirelessClients;
    std::optional<QList<QVariantMap>> lanPorts;
    std::optional<QHash<QString, int>> usersByPort;
    std::optional<QHash<QString, QList<QVariantMap>>> accessPointsByPort;
    // Another router was selected during the scan.
    bool stopped = false;
};

// Whether a port row is shown on the map.
bool isShownTopologyPort(const QVariantMap& row);

// Scans the router; `onStep` hears each step from 2 to 8 as it starts.
QCoro::Task<TopologyScan> scanTopology(BoundRouter router, QString probeAddress, std::function<void(int)> onStep);

} // namespace qm
