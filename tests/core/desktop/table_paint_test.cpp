#include "core/desktop/table/desktop_table.h"
#include "tests/support/test_support.h"

#include <QHeaderView>
#include <QImage>
#include <QTableView>

#include <gtest/gtest.h>

using namespace qm;

TEST(DesktopTablePaint, HeaderCheckBoxIsDrawnWhenAllRowsAreSelected) {
    DesktopTable<int> table;
    table.resize(600, 400);
    DesktopTableConfig<int> cfg;
    cfg.rows = {1, 2, 3};
    cfg.columns = {{QStringLiteral("N"),
                    std::nullopt,
                    1,
                    Breakpoint::compact,
                    {},
                    [](const int& n) { return QString::number(n); },
                    {},
                    {},
                    false}};
    cfg.selection = QSet<QString>{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    cfg.keyOf = [](const int& n) { return QString::number(n); };
    table.build(cfg);
    table.show();
    test::drainEvents();
    QHeaderView* header = table.body()->horizontalHeader();
    const QImage img = header->grab().toImage();
    const QRect section(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height());
    int accent = 0;
    for (int y = section.top(); y < section.bottom(); ++y)
        for (int x = section.left(); x < section.right(); ++x)
            if (QColor(img.pixel(x, y)).blue() > 120 && QColor(img.pixel(x, y)).red() < 60) ++accent;
    EXPECT_GT(accent, 40) << "section " << section.x() << "," << section.width();
}
