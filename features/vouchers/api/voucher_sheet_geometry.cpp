/*
 * Works out page sizes and the size of one card in an even grid.
 */
#include "features/vouchers/api/voucher_sheet_geometry.h"

#include <algorithm>

namespace qm {

SheetSize VoucherSheetGeometry::pageSize(const QString& pageType) {
    // The pairs are height first, then width, as SheetSize declares them.
    if (pageType == QLatin1String("A3")) return {1190.551181102362, 841.8897637795275};
    if (pageType == QLatin1String("A5")) return {595.275590551181, 419.5275590551181};
    if (pageType == QLatin1String("Letter")) return {792, 612};
    if (pageType == QLatin1String("Legal")) return {1008, 612};
    return {841.8897637795275, 595.275590551181};
}

SheetSize VoucherSheetGeometry::cellSize(int columns, const QString& pageType, int rows) {
    const SheetSize page = pageSize(pageType);
    const int c = std::max(columns, 1);
    const int r = std::max(rows, 1);
    // Gaps lie only between cards, so c columns have c - 1 of them. On A4 with 3 columns: (595.28
    // - 56.69 - 3) / 3, about 178.5 points.
    const double width = (page.width - 2 * kMargin - (c - 1) * kSpacing) / c;
    const double height = (page.height - 2 * kMargin - (r - 1) * kSpacing) / r;
    return {std::max(height, 1.0), std::max(width, 1.0)};
}

} // namespace qm
