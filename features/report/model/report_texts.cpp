/*
 * Turns a report period and a plan's counts into short label texts, without any state.
 */
#include "features/report/model/report_texts.h"

#include "l10n/app_localizations.h"

#include <QLocale>

namespace qm {

QString reportPeriodLabel(const QDate& day, const std::optional<std::pair<QDate, QDate>>& range) {
    const QLocale c = QLocale::c();
    // The C locale keeps these month names English in any language.
    if (!range) return c.toString(day, QStringLiteral("MMM dd, yyyy"));
    const auto& [start, end] = *range;
    if (start.year() == end.year() && start.month() == 1 && start.day() == 1 && end.month() == 12 && end.day() == 31)
        return QString::number(start.year());
    // 2024-02-01 to 2024-02-29 is a whole month; ending on the 28th it reads "01/02/24 -
    // 28/02/24".
    if (start.year() == end.year() && start.month() == end.month() && start.day() == 1 &&
        end.day() == end.daysInMonth())
        return monthYearText(AppLocalizations::current(), start);
    return c.toString(start, QStringLiteral("dd/MM/yy")) + QStringLiteral(" - ") +
           c.toString(end, QStringLiteral("dd/MM/yy"));
}

QString PlanBar::label() const {
    // With nothing created there is no ratio to show, and earlier is left out.
    if (created < 1) return QString::number(used) + QStringLiteral(" used");
    const QString base = QString::number(used) + QLatin1Char('/') + QString::number(created);
    if (earlier < 1) return base;
    return base + QStringLiteral(" · ") + QString::number(earlier) + QStringLiteral(" earlier");
}

} // namespace qm
