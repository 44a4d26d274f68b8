#pragma once

// The LAN Management and Rented Ports models the screenshot tools show, over
// a simulated router served in this process.

#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"

#include <QString>

#include <memory>

namespace qm {
class CommandExecutorService;
}

namespace qm::sim {
class SimRouter;
}

namespace qm::shots {

// Router "R1" of shop "S1", every right granted. The rented ports' model is
// made once the first LAN read has ended (`lanRead` false when it did not).
struct PortShotModels {
    explicit PortShotModels(sim::SimRouter& router);
    ~PortShotModels();

    // Declared in the order they are made.
    std::shared_ptr<CommandExecutorService> channel;
    LanManagementViewModel lan;
    bool lanRead = false;
    std::unique_ptr<RentedPortsViewModel> rented;
};

// The data counted so far on the rent of `port`.
void setRentedBytes(sim::SimRouter& router, const QString& port, const QString& bytes);

} // namespace qm::shots
