#pragma once

// The Wi-Fi panel refusing a password outside the WPA rule, the Wi-Fi screens
// when the router refuses the stored password, and a hotspot server whose
// creation met a router restart: its clean-up could not read the router back.

#include <QDir>
#include <QString>

namespace qm {
class HotspotServersViewModel;
class WifiViewModel;
namespace sim {
class RouterSimServer;
}
} // namespace qm

namespace netshots {

struct SilenceStage {
    qm::sim::RouterSimServer& server;
    qm::HotspotServersViewModel& servers;
    qm::WifiViewModel& wifi;
    QString lang;
    QDir out;
};

// Non-zero when a scene failed. Leaves the router restarted and answering again.
int silenceScenes(SilenceStage& s);

} // namespace netshots
