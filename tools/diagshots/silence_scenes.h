#pragma once

// The router check's screens when the router goes quiet or a way back cannot
// be kept: the open uplink line of the firewall audit, an undo whose router
// stopped answering, a press with no record store whose clock fix would jump
// over an armed restore, and a press the router stopped answering.

#include <QDir>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace qm {
class DiagnoseSwitches;
class DiagnoseViewModel;
class RouterFlagSwitches;
class SelectedRouter;
namespace sim {
class RouterSimServer;
class SimClock;
class SimRouter;
} // namespace sim
} // namespace qm

namespace diagshots {

struct SilenceStage {
    qm::sim::SimRouter& router;
    qm::sim::RouterSimServer& server;
    qm::sim::SimClock& routerClock;
    std::shared_ptr<qm::DiagnoseViewModel> model;
    qm::SelectedRouter& selection;
    qm::RouterFlagSwitches& flags;
    std::shared_ptr<qm::DiagnoseSwitches> switches;
    // Shows a screen and waits for the check it starts.
    std::function<bool(QWidget&)> shown;
    // Saves a screen under `base`-<lang>.png.
    std::function<bool(QWidget&, const char* base)> save;
    // Moves the clock back and undoes two repairs, so a press has work.
    std::function<void()> tamper;
};

// Non-zero when a scene failed. Leaves the model without a record store.
int silenceScenes(SilenceStage& s);

} // namespace diagshots
