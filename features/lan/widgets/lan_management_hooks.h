#pragma once

// The steps the LAN Management screens hand to port rental (a missing one
// shows "not available yet"), and the Network Layout screens' question about
// the internet line.

#include "core/scripts/uplink_overlap.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace qm {

struct LanManagementHooks {
    std::function<QCoro::Task<>(QWidget* context, QString port)> rentFlow;
    std::function<void(QString port)> openRented;
    std::function<QCoro::Task<>(QWidget* context, QString port, int action)> limitAction;
};

// Asks whether to go on although the internet line overlaps the planned
// networks of the VLAN migration; true to go on.
using UplinkOverlapConfirm =
    std::function<QCoro::Task<bool>(QWidget* context, QList<UplinkOverlap> overlaps, QString suggested)>;

} // namespace qm
