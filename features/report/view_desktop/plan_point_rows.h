#pragma once

// The plan-point rows the sales screen and the reports' seller detail share:
// a plan row, or one LAN point of a plan under it, and the toggle column that
// unfolds a plan into its points.

#include "core/desktop/table/desktop_table.h"
#include "core/services/sales/sales_figures.h"

#include <QString>

#include <functional>
#include <optional>

namespace qm {

// One row of a plan table: a plan, or one of its points.
struct PlanPointRow {
    PlanSummary plan;
    std::optional<PointSale> point;
};

// Keys of the plan-point rows: the plan's toggle and one point row of a plan.
QString planPointsToggleKey(const QString& planName);
QString planPointRowKey(const QString& planName, const PointSale& point);

// The first column, 44 wide: a plan with points shows the unfold mark with
// "Show points", or, unfolded, the fold mark with "Hide points"; other rows
// show nothing. A click on the row toggles the plan (the table's activation).
DesktopColumn<PlanPointRow> planPointsToggleColumn(std::function<bool(const PlanSummary&)> hasPoints,
                                                   std::function<bool(const QString& planName)> unfolded);

} // namespace qm
