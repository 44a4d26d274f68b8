#pragma once

// The one-line summaries the plan screens show on the tiles that open the limit pickers.

#include "core/utils/plan_limits.h"

#include <QString>

namespace qm {

class AppLocalizations;

// "↓ 5 Mbps  ↑ Unlimited", or "Unlimited speed" when neither side is set.
QString rateLimitSummary(const AppLocalizations& l10n, const RateLimit& limit);
// "500 MB", "1.5 GB", or "No limit".
QString dataLimitSummary(const AppLocalizations& l10n, const DataLimit& limit);
// "30 Days", "5 Hours · Uptime Limit", or "No Time Limit".
QString durationSummary(const AppLocalizations& l10n, const PlanDuration& duration);
QString durationUnitLabel(const AppLocalizations& l10n, DurationUnit unit);
// The non-zero fields as "1mo 2d 3h 4m".
QString spanBreakdown(const DurationSpan& span);
// A duration in seconds as "1d 1h 1m" (seconds not shown; "0m" for none).
QString planSpanText(qint64 seconds);

} // namespace qm
