#pragma once

#include "core/desktop/kit/breakpoint.h"

#include <QList>
#include <QVariant>

#include <optional>
#include <vector>

namespace qm {

// The header check box of a selectable table.
enum class HeaderCheck { unchecked, partial, checked };

// Paging rules of the desktop table.
struct TablePaging {
    // No page size (or one below 1): everything is one page.
    static bool paged(std::optional<int> pageSize) { return pageSize && *pageSize >= 1; }
    // rows / size rounded up, at least 1.
    static int pageCount(int rows, std::optional<int> pageSize);
    // The page set back to the last one (and never below 0).
    static int clampPage(int page, int rows, std::optional<int> pageSize);
    // [first, first + count) of the rows on that (clamped) page.
    static std::pair<int, int> pageRange(int page, int rows, std::optional<int> pageSize);
    // The page that holds the first row of the current page under the new size.
    static int pageAfterSizeChange(int page, int oldSize, int newSize);
    // The sizes offered: the options plus the current one, ascending, without repeats.
    static QList<int> pageSizeMenu(const QList<int>& options, int current);
};

HeaderCheck headerCheckState(int selected, int expandedRows);

// The view state of a table: sort, page, focused and hovered row.
class DesktopTableState {
public:
    std::optional<int> sortColumn; // position among the visible columns
    bool ascending = true;
    int page = 0;
    int focusedRow = -1; // index into the current page
    int hoveredRow = -1;

    // A click on a sortable header: new column ascending, same column reversed; back to page one.
    void clickHeader(int visibleColumn);
    // Goes to a page (never below 0); clears the focused and hovered rows.
    void setPage(int p);
    // Arrow keys: moves the focused row within the page's rows, clamped; from none, the first row.
    void moveFocus(int delta, int rowsOnPage);
};

// Row order for a sort key per row (descending reverses the comparison; equal keys keep their order).
std::vector<int> sortedOrder(const std::vector<QVariant>& keys, bool ascending);

// Positions of the columns shown at a width class, in their order.
std::vector<int> visibleColumns(const std::vector<Breakpoint>& minBreakpoints, Breakpoint current);

} // namespace qm
