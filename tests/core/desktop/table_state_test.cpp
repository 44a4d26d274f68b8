#include "core/desktop/table/desktop_table_state.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(TablePaging, PagesAndRanges) {
    struct Case {
        int rows;
        std::optional<int> size;
        int page;
        int pages;
        int first;
        int count;
    };
    const Case cases[] = {
        {45, 20, 2, 3, 40, 5}, // third page holds 5 rows
        {45, 20, 0, 3, 0, 20},
        {45, 20, 7, 3, 40, 5}, // beyond the last: the last page
        {45, 0, 0, 1, 0, 45},  // size 0: one page
        {45, std::nullopt, 3, 1, 0, 45},
        {0, 20, 0, 1, 0, 0},
        {40, 20, 1, 2, 20, 20},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(TablePaging::pageCount(k.rows, k.size), k.pages) << k.rows;
        const auto [first, count] = TablePaging::pageRange(k.page, k.rows, k.size);
        EXPECT_EQ(first, k.first) << k.rows << " page " << k.page;
        EXPECT_EQ(count, k.count) << k.rows << " page " << k.page;
    }
}

TEST(TablePaging, PageSizeChangeKeepsTheFirstRow) {
    struct Case {
        int page;
        int oldSize;
        int newSize;
        int expected;
    };
    const Case cases[] = {
        {2, 20, 50, 0}, // row 40 is on page 0
        {2, 20, 10, 4},
        {1, 50, 20, 2},
        {0, 10, 50, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TablePaging::pageAfterSizeChange(k.page, k.oldSize, k.newSize), k.expected)
            << k.page << "/" << k.newSize;
}

TEST(TablePaging, PageSizeMenuAddsTheCurrentSize) {
    EXPECT_EQ(TablePaging::pageSizeMenu({10, 20, 50}, 20), (QList<int>{10, 20, 50}));
    EXPECT_EQ(TablePaging::pageSizeMenu({10, 20, 50}, 25), (QList<int>{10, 20, 25, 50}));
    EXPECT_EQ(TablePaging::pageSizeMenu({50, 10}, 5), (QList<int>{5, 10, 50}));
}

TEST(TableState, HeaderCheckHasThreeStates) {
    EXPECT_EQ(headerCheckState(0, 10), HeaderCheck::unchecked);
    EXPECT_EQ(headerCheckState(3, 10), HeaderCheck::partial);
    EXPECT_EQ(headerCheckState(10, 10), HeaderCheck::checked);
    EXPECT_EQ(headerCheckState(12, 10), HeaderCheck::checked);
}

TEST(TableState, HeaderClicksToggleDirectionAndResetThePage) {
    DesktopTableState s;
    s.page = 2;
    s.focusedRow = 3;
    s.clickHeader(1);
    EXPECT_EQ(s.sortColumn, 1);
    EXPECT_TRUE(s.ascending);
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.focusedRow, -1);
    s.page = 1;
    s.clickHeader(1);
    EXPECT_FALSE(s.ascending);
    EXPECT_EQ(s.page, 0);
    s.clickHeader(1);
    EXPECT_TRUE(s.ascending);
    s.clickHeader(0);
    EXPECT_EQ(s.sortColumn, 0);
    EXPECT_TRUE(s.ascending);
}

TEST(TableState, FocusMovesWithinThePage) {
    DesktopTableState s;
    s.moveFocus(-1, 5);
    EXPECT_EQ(s.focusedRow, 0); // from none: the first row
    s.moveFocus(-1, 5);
    EXPECT_EQ(s.focusedRow, 0);
    for (int i = 0; i < 10; ++i) s.moveFocus(1, 5);
    EXPECT_EQ(s.focusedRow, 4);
    s.setPage(-3);
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.focusedRow, -1);
}

TEST(TableState, SortOrderAndVisibleColumns) {
    const std::vector<QVariant> keys{3, 1, 2, 1};
    EXPECT_EQ(sortedOrder(keys, true), (std::vector<int>{1, 3, 2, 0}));
    EXPECT_EQ(sortedOrder(keys, false), (std::vector<int>{0, 2, 1, 3}));
    const std::vector<Breakpoint> bps{Breakpoint::compact, Breakpoint::expanded, Breakpoint::medium};
    EXPECT_EQ(visibleColumns(bps, Breakpoint::compact), (std::vector<int>{0}));
    EXPECT_EQ(visibleColumns(bps, Breakpoint::medium), (std::vector<int>{0, 2}));
    EXPECT_EQ(visibleColumns(bps, Breakpoint::expanded), (std::vector<int>{0, 1, 2}));
}
