#pragma once

// The info and finding texts of the enforcement rows of the router check
// (address pools, lease script, subscriber page, idle time-out, customer
// queues, rented ports, lockout) and of its counter rows (Watch Tower
// counters, QM_WAN, usage counters). Pure: they read what a check run left.

#include "core/utils/auto_delete_interval.h"
#include "features/diagnose/model/diagnose_findings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

class AppLocalizations;

// What the last write of an area left unfinished; none when it finished.
using LastWriteProblem = std::optional<QString>;

// Address pools and the lease script.
QStringList hotspotPoolsFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                 const LastWriteProblem& problem = {});
std::optional<QString> hotspotPoolsInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
// The toast after a pools fix; never empty.
QString hotspotPoolsFixMessage(const AppLocalizations& l10n, const DiagnoseFindings& f,
                               const LastWriteProblem& problem = {});
QStringList leaseScriptFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem = {});
std::optional<QString> leaseScriptInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

// The subscriber status page.
bool subscriberPageShown(const DiagnoseFindings& f);
QString subscriberPageProblemText(const AppLocalizations& l10n, StatusPageProblem problem);
QStringList subscriberPageFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                   const LastWriteProblem& problem = {});
std::optional<QString> subscriberPageInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

// Hotspot idle time-out and customer queues.
QStringList hotspotIdleFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const LastWriteProblem& problem = {});
std::optional<QString> hotspotIdleInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
QStringList customerQueuesFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                   const LastWriteProblem& problem = {});
std::optional<QString> customerQueuesInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

// Rented ports and the voucher lockout.
QStringList portLimitFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                              const LastWriteProblem& problem = {});
std::optional<QString> portLimitInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
QStringList lockoutFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                            const LastWriteProblem& problem = {});
std::optional<QString> lockoutInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

// The counters and the internet lines.
QStringList watchCountersFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                  const LastWriteProblem& problem = {});
std::optional<QString> watchCountersInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
QStringList qmWanFindings(const AppLocalizations& l10n, const DiagnoseFindings& f);
std::optional<QString> qmWanInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);
QStringList usageCountersFindings(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                  const LastWriteProblem& problem = {});
std::optional<QString> usageCountersInfo(const AppLocalizations& l10n, const DiagnoseFindings& f);

// The texts both check screens build their rows from.
// A pair's version: "unstamped (app has v1.4.0)", the stamp, or "v1.3.2 → app has v1.4.0"; none
// when the pair does not apply. English only.
std::optional<QString> diagnosePairVersion(const ScriptPairHealth& pair);
// "every 5m · runs: 12 · last: ... · next run at 14:05"; none when nothing is known. English only.
std::optional<QString> diagnosePairSchedule(const ScriptPairHealth& pair);
// The auto-delete line: the planned migration's, else the forced or the kept interval's.
QString diagnoseKeepLine(const AppLocalizations& l10n, const DiagnoseFindings& f, AutoDeleteInterval keep);
// Whether the auto-delete pair is switched off on purpose (its scheduler there and disabled).
bool autoDeleteSwitchedOff(const DiagnoseFindings& f);
// The plan scripts' one line; English only.
std::optional<QString> diagnosePlanLine(const AppLocalizations& l10n, const DiagnoseFindings& f);
// The remote access lines; the leftover-scheduler line is English only.
QStringList diagnoseTunnelLines(const AppLocalizations& l10n, const DiagnoseFindings& f,
                                const std::optional<QString>& tunnelProblem = {});
// "Blocked", "Allowed" or "Rules not applied".
QString diagnoseSharingLabel(const AppLocalizations& l10n, const DiagnoseFindings& f);
// "3 in use, from 2 devices"; "Could not read" without a reading.
QString diagnoseSessionsLine(const AppLocalizations& l10n, const DiagnoseFindings& f);
// "RouterOS connection limit setting: 20", or none.
std::optional<QString> diagnoseSessionsLimit(const AppLocalizations& l10n, const DiagnoseFindings& f);
QString diagnoseOldAppLine(const AppLocalizations& l10n);

} // namespace qm
