#include "features/plans/api/plan_limit_summaries.h"

#include "l10n/app_localizations.h"

#include <QStringList>

namespace qm {

QString rateLimitSummary(const AppLocalizations& l10n, const RateLimit& limit) {
    return limit.summary(l10n.text("pickUnlimitedSpeed"), l10n.text("pickUnlimited"));
}

QString dataLimitSummary(const AppLocalizations& l10n, const DataLimit& limit) {
    return limit.mb > 0 ? limit.label() : l10n.text("pickNoLimit");
}

QString durationUnitLabel(const AppLocalizations& l10n, DurationUnit unit) {
    switch (unit) {
    case DurationUnit::minutes: return l10n.text("pickMinutes");
    case DurationUnit::hours: return l10n.text("pickHours");
    case DurationUnit::days: return l10n.text("pickDays");
    case DurationUnit::months: return l10n.text("pickMonths");
    }
    return QString();
}

QString durationSummary(const AppLocalizations& l10n, const PlanDuration& duration) {
    if (duration.mode == DurationMode::none || duration.span.isZero()) return l10n.text("plansNoTimeLimit");
    QString out =
        formatAmount(duration.span.amount()) + QLatin1Char(' ') + durationUnitLabel(l10n, duration.span.unit());
    if (duration.mode == DurationMode::uptime) out += QStringLiteral(" · ") + l10n.text("plansUptimeLimit");
    return out;
}

QString spanBreakdown(const DurationSpan& span) {
    QStringList parts;
    if (span.months > 0) parts << QString::number(span.months) + QStringLiteral("mo");
    if (span.days > 0) parts << QString::number(span.days) + QLatin1Char('d');
    if (span.hours > 0) parts << QString::number(span.hours) + QLatin1Char('h');
    if (span.minutes > 0) parts << QString::number(span.minutes) + QLatin1Char('m');
    return parts.join(QLatin1Char(' '));
}

QString planSpanText(qint64 seconds) {
    const qint64 d = seconds / 86'400, h = (seconds % 86'400) / 3'600, m = (seconds % 3'600) / 60;
    QStringList parts;
    if (d > 0) parts << QString::number(d) + QLatin1Char('d');
    if (h > 0) parts << QString::number(h) + QLatin1Char('h');
    if (m > 0) parts << QString::number(m) + QLatin1Char('m');
    return parts.isEmpty() ? QStringLiteral("0m") : parts.join(QLatin1Char(' '));
}

} // namespace qm
