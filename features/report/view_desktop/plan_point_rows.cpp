/*
 * Supplies the row keys and the toggle column with which a plan table unfolds plans into their
 * points. The column keeps no fold state: its cells ask the two callbacks, so a change shows when
 * the cells are made again.
 */
#include "features/report/view_desktop/plan_point_rows.h"

#include "l10n/app_localizations.h"

namespace qm {

QString planPointsToggleKey(const QString& planName) { return QStringLiteral("planPointsToggle_") + planName; }

QString planPointRowKey(const QString& planName, const PointSale& point) {
    // The plan name is part of the key, so the same point under two plans gives two different
    // keys.
    return QStringLiteral("planPointRow_") + planName + QLatin1Char('_') + point.id();
}

DesktopColumn<PlanPointRow> planPointsToggleColumn(std::function<bool(const PlanSummary&)> hasPoints,
                                                   std::function<bool(const QString& planName)> unfolded) {
    DesktopColumn<PlanPointRow> column;
    column.width = 44;
    column.cell = [hasPoints = std::move(hasPoints), unfolded = std::move(unfolded)](const PlanPointRow& r) {
        TableCell c;
        if (r.point || !hasPoints(r.plan)) return c;
        const AppLocalizations& l10n = AppLocalizations::current();
        const bool open = unfolded(r.plan.planName);
        c.text = open ? QStringLiteral("▾") : QStringLiteral("▸");
        c.tooltip = l10n.text(open ? "salesHidePoints" : "salesShowPoints");
        return c;
    };
    return column;
}

} // namespace qm
