#include "core/desktop/table/desktop_table_state.h"

#include <algorithm>
#include <numeric>

namespace qm {

int TablePaging::pageCount(int rows, std::optional<int> pageSize) {
    if (!paged(pageSize)) return 1;
    const int size = *pageSize;
    return std::max(1, (rows + size - 1) / size);
}

int TablePaging::clampPage(int page, int rows, std::optional<int> pageSize) {
    return std::clamp(page, 0, pageCount(rows, pageSize) - 1);
}

std::pair<int, int> TablePaging::pageRange(int page, int rows, std::optional<int> pageSize) {
    if (!paged(pageSize)) return {0, rows};
    const int p = clampPage(page, rows, pageSize);
    const int first = p * *pageSize;
    return {first, std::max(0, std::min(*pageSize, rows - first))};
}

int TablePaging::pageAfterSizeChange(int page, int oldSize, int newSize) {
    if (newSize < 1) return 0;
    const int firstRow = std::max(0, page) * std::max(0, oldSize);
    return firstRow / newSize;
}

QList<int> TablePaging::pageSizeMenu(const QList<int>& options, int current) {
    QList<int> out = options;
    if (!out.contains(current)) out << current;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

HeaderCheck headerCheckState(int selected, int expandedRows) {
    if (selected <= 0) return HeaderCheck::unchecked;
    if (selected >= expandedRows) return HeaderCheck::checked;
    return HeaderCheck::partial;
}

void DesktopTableState::clickHeader(int visibleColumn) {
    if (sortColumn && *sortColumn == visibleColumn) {
        ascending = !ascending;
    } else {
        sortColumn = visibleColumn;
        ascending = true;
    }
    setPage(0);
}

void DesktopTableState::setPage(int p) {
    page = std::max(0, p);
    focusedRow = -1;
    hoveredRow = -1;
}

void DesktopTableState::moveFocus(int delta, int rowsOnPage) {
    if (rowsOnPage <= 0) return;
    if (focusedRow < 0) {
        focusedRow = 0;
        return;
    }
    focusedRow = std::clamp(focusedRow + delta, 0, rowsOnPage - 1);
}

std::vector<int> sortedOrder(const std::vector<QVariant>& keys, bool ascending) {
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto c = QVariant::compare(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]);
        return ascending ? c == QPartialOrdering::Less : c == QPartialOrdering::Greater;
    });
    return order;
}

std::vector<int> visibleColumns(const std::vector<Breakpoint>& minBreakpoints, Breakpoint current) {
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(minBreakpoints.size()); ++i) {
        if (static_cast<int>(minBreakpoints[static_cast<size_t>(i)]) <= static_cast<int>(current)) out.push_back(i);
    }
    return out;
}

} // namespace qm
