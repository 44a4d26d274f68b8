#pragma once

// The toast text of a network-map customisation's outcome.

#include "features/network/model/topology_node.h"

#include <QString>

namespace qm {

class AppLocalizations;

QString topologyFeedbackText(const AppLocalizations& l10n, TopologyNodeError outcome);

} // namespace qm
