#pragma once

#include <QString>

namespace qm {

// The run-once script that takes away the hotspot firewall rules of every
// earlier build before the rule set is written again: the legacy comments, bare
// and stamped, from the filter, NAT and mangle tables, every rule whose comment
// ends in any version of the stamp, and the Private Relay DNS entries. It
// enables no FastTrack rule.
QString firewallUnblockScript();

} // namespace qm
