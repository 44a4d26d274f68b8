#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The policy list of every script and scheduler the program installs.
inline constexpr const char* kRouterScriptPolicy = "ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon";

// Current tag of the hotspot firewall rules.
inline constexpr const char* kHotspotFirewallTag = "qm-fw-v2";

// Names and versions of the scheduled scripts.
inline constexpr const char* kMainScriptName = "Quillmeade";
inline constexpr const char* kMainScriptVersion = "v1.3.7";
inline constexpr const char* kDebugScriptName = "qm-debug";
inline constexpr const char* kAutoDeleteScriptName = "quillmeade_auto_delete";
inline constexpr const char* kPppoeScriptName = "quillmeade_pppoe";
inline constexpr const char* kPppoeScriptVersion = "qm-enf-12";
inline constexpr const char* kHotspotInterfaceList = "QM_HOTSPOT";

// A hotspot firewall rule's comment: the name, " [qm-fw-v2]".
QString hotspotRuleComment(const QString& name);

// The run guard placed at the top of a scheduled script: one run at a time; a
// run still going 30 minutes of router uptime after a later start first saw it
// is removed. `suffix` names the two globals ("qmRunSeen" + suffix,
// "qmRunSince" + suffix) and must be letters and digits.
QString scriptRunGuard(const QString& label, const QString& script, const QString& suffix);

// The words a script stopped by its step-aside guard ends with.
inline constexpr const char* kStepAsideWords = "stepped aside";

// A guard placed at the top of a script that must never run beside the scripts
// named in `others` (a name, or a name prefix ending in "*"): while a job of one
// of them runs, this run stops at once, before any change, with
// "<label>: <name> is running - stepped aside". Two scripts that each carry the
// other's name never run at once: a job exists before its first statement, so
// of two that start together at least one sees the other. Names must be ASCII
// letters, digits, "-" and "_".
QString scriptStepAsideGuard(const QString& label, const QStringList& others);
// Whether a script's failure text is its step-aside guard's (the other script
// ran; nothing was changed).
bool isStepAsideFailure(const QString& failureText);

// The guard's stale limit.
inline constexpr const char* kRunGuardStaleLimit = "00:30:00";

} // namespace qm
