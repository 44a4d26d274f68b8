#pragma once

// LAN Management and Network Layout when a reply is lost or a change cannot
// start: a role change and a rent whose router restarted at the write and did
// not answer the read-back, the migration refused while an upgrade runs, and
// the migration refused for a bridge name the router would receive changed.

#include <QDir>
#include <QString>

namespace qm::sim {
class SimRouter;
}

namespace lanshots {

// Seeds of main.cpp: a router on the VLAN layout, and an old two-bridge router.
void seedLayout(qm::sim::SimRouter& router);
void seedOldRouter(qm::sim::SimRouter& router);

// Non-zero when a scene failed.
int silenceScenes(const QString& lang, const QDir& out);

} // namespace lanshots
