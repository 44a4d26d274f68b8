#pragma once

// The words and figures of the router clock screens: the report after a
// change, lock texts, the move line, the labels of mode, NTP and difference,
// zone countries and the date and time forms. Texts from the services (errors,
// warnings, voucher names) are shown as they are.

#include "core/services/clock/clock_mode_service.h"
#include "core/services/clock/router_clock_service.h"
#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

QStringList clockReportLines(const AppLocalizations& l10n, const ClockFixResult& result,
                             const std::optional<QString>& noteWarning);
QString clockReportTitle(const AppLocalizations& l10n, const ClockFixResult& result);
QString clockLockText(const AppLocalizations& l10n, ClockLock lock, const std::optional<QDateTime>& wipeAt);
// Whether to add the note that PPPoE due dates do not move with the clock.
bool clockMentionsPppoe(const ClockGuard* guard, const std::optional<ClockDuration>& move);
QString clockMoveLine(const AppLocalizations& l10n, ClockDuration move);
QString clockModeLabel(const AppLocalizations& l10n, ClockMode mode);
QString clockNtpLabel(const AppLocalizations& l10n, const ClockReading& reading);
QString clockDifferenceLabel(const AppLocalizations& l10n, std::optional<qint64> skewSeconds);
// Whether a measured skew counts as on Myanmar time (the difference label's "On Myanmar time").
bool clockOnMyanmarTime(std::optional<qint64> skewSeconds);
// The mode the clock chip shows: an automatic clock measured off Myanmar time shows as not automatic.
ClockMode clockChipMode(ClockMode mode, std::optional<qint64> skewSeconds);
// The country of a listed zone; "" for any other.
QString clockZoneCountry(const AppLocalizations& l10n, const QString& zoneName);
// "DD/MM/YYYY  HH:MM", "DD/MM/YYYY" and "HH:MM:SS".
QString clockStamp(const QDateTime& t);
QString clockDateText(const QDateTime& t);
QString clockTimeText(const QDateTime& t);

} // namespace qm
