#pragma once

#include <QString>

namespace qm {

// The one-off PPPoE set-up: server, suspension profile, pools, gateway and rules.
QString buildPppoeBootstrapScript();

// The run guard of the PPPoE enforcement script.
const QString& pppoeRunGuard();

// The PPPoE enforcement script "quillmeade_pppoe" (comment "qm-enf-10"): the run
// guard, the expiry pass and the metering pass. Built once.
const QString& pppoeEnforcementScript();

// The key of a PPP user in the script's global arrays ("qmPppAcc" and the
// others): "u" and the name, so an all-digit name is never a numeric index.
QString pppoeGlobalKey(const QString& userName);

// Sets the user's bytes counted and not yet written into "used" to 0 in the
// script's "qmPppAcc", leaving every other user's.
QString pppoeDropPendingScript(const QString& userName);

// True when an installed enforcement script's comment is the current version.
bool pppoeEnforcementIsCurrent(const QString& scriptComment);

} // namespace qm
