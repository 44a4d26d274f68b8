#pragma once

// One reading of a router's interface counters and the speeds between two.

#include "core/routeros/router_row.h"
#include "core/services/traffic/keyed_list.h"
#include "features/traffic/model/port_topology.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

struct PortCounters {
    QString name;
    std::int64_t rxByte = 0;
    std::int64_t txByte = 0;
    QString type;
    bool running = true;
    bool operator==(const PortCounters& o) const = default;
};

struct LiveSample {
    QDateTime at;
    KeyedList<PortCounters> counters;
};

// One entry per kept row, in reply order (loopback, dynamic and "<...>" rows left out).
KeyedList<PortCounters> parseInterfaceRows(const RouterRows& rows);
// Speeds of the interfaces both readings hold and whose counters did not fall;
// WAN first, then running, physical, busiest, by name.
QList<PortSpeed> computeSpeeds(const LiveSample& previous, const LiveSample& current, const QSet<QString>& wanNames);
// The enabled members of the list "QM_WAN"; none when the router has no such list.
std::optional<QSet<QString>> qmWanMembersOf(const RouterRows& lists, const RouterRows& members);
// Bits per second in decimal units, without "/s" ("999 b", "1.5 kb", "100.0 kb").
QString formatBits(double bitsPerSecond);

} // namespace qm
