#pragma once

#include <QString>

namespace qm {

// The script run before the VLAN migration: removes the application's firewall
// filter, NAT and mangle rules (by their older comments, by their names with
// the rule set's stamp, and any comment ending in a "[qm-fw-v<n>]" stamp), one
// table at a time, and the retired DNS static entries by their comment.
QString buildFirewallUnblockScript();

} // namespace qm
