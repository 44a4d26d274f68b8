#include "features/network/model/topology_feedback.h"

#include "l10n/app_localizations.h"

namespace qm {

QString topologyFeedbackText(const AppLocalizations& l10n, TopologyNodeError outcome) {
    switch (outcome) {
    case TopologyNodeError::none: return l10n.text("topoSaved");
    case TopologyNodeError::notReady: return l10n.text("topoNotReady");
    case TopologyNodeError::denied: return l10n.text("topoDenied");
    case TopologyNodeError::offline: return l10n.text("topoOfflineSave");
    case TopologyNodeError::badImage: return l10n.text("topoBadImage");
    case TopologyNodeError::tooLarge: return l10n.text("topoTooLarge");
    case TopologyNodeError::changedElsewhere: return l10n.text("topoChangedElsewhere");
    case TopologyNodeError::unknown: break;
    }
    return l10n.text("topoUnknown");
}

} // namespace qm
