#include "core/desktop/table/desktop_table.h"
#include "core/desktop/table/desktop_table_model.h"
#include "tests/support/test_support.h"

#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

using namespace qm;

namespace {

struct Row {
    QString key;
    QString name;
    bool active = true;
    std::vector<QString> children;
};

// A screen that rebuilds its table from a list of rows.
struct Screen {
    QWidget window;
    DesktopTable<Row>* table = new DesktopTable<Row>(&window);
    std::vector<Row> rows;
    bool withChildren = false;

    explicit Screen(std::vector<Row> r) : rows(std::move(r)) {
        window.resize(900, 600);
        table->resize(900, 600);
        build();
        window.show();
        test::drainEvents();
    }
    void build() {
        DesktopTableConfig<Row> cfg;
        cfg.rows = rows;
        DesktopColumn<Row> name;
        name.label = QStringLiteral("Name");
        name.sortKey = [](const Row& r) { return QVariant(r.name.toLower()); };
        name.text = [](const Row& r) { return r.name; };
        DesktopColumn<Row> status;
        status.label = QStringLiteral("Status");
        status.width = 110;
        status.cell = [](const Row& r) {
            TableCell c;
            c.text = r.active ? QStringLiteral("Active") : QStringLiteral("Disabled");
            c.dot = r.active ? QColor(Qt::green) : QColor(Qt::gray);
            return c;
        };
        cfg.columns = {name, status};
        cfg.keyOf = [](const Row& r) { return r.key; };
        if (withChildren) {
            cfg.childrenOf = [](const Row& r) {
                std::vector<Row> out;
                for (const QString& c : r.children) out.push_back({r.key + QLatin1Char('/') + c, c, true, {}});
                return out;
            };
        }
        table->build(cfg);
    }
    QStringList names() const {
        QStringList out;
        for (int row = 0; row < static_cast<int>(table->pageItems().size()); ++row) out << table->cellText(row, 0);
        return out;
    }
};

std::vector<Row> abc() {
    return {{QStringLiteral("a"), QStringLiteral("Alpha")},
            {QStringLiteral("b"), QStringLiteral("Bravo")},
            {QStringLiteral("c"), QStringLiteral("Charlie")}};
}

} // namespace

// A rebuild changes the rows it must and no more: no reset, the view keeps its rows.
TEST(DesktopTableModel, RebuildsChangeRowsInPlace) {
    struct Case {
        const char* what;
        std::function<void(std::vector<Row>&)> edit;
        QStringList names;
        int inserted, removed, moves;
    };
    const std::vector<Case> cases = {
        {"a row added at the end",
         [](auto& r) {
             r.push_back({QStringLiteral("d"), QStringLiteral("Delta")});
         },
         {"Alpha", "Bravo", "Charlie", "Delta"},
         1,
         0,
         0},
        {"a row added in the middle",
         [](auto& r) {
             r.insert(r.begin() + 1, {QStringLiteral("x"), QStringLiteral("X-ray")});
         },
         {"Alpha", "X-ray", "Bravo", "Charlie"},
         1,
         0,
         0},
        {"a row removed", [](auto& r) { r.erase(r.begin() + 1); }, {"Alpha", "Charlie"}, 0, 1, 0},
        {"a row renamed", [](auto& r) { r[2].name = QStringLiteral("Carol"); }, {"Alpha", "Bravo", "Carol"}, 0, 0, 0},
        {"rows reordered", [](auto& r) { std::swap(r[0], r[2]); }, {"Charlie", "Bravo", "Alpha"}, 0, 0, 1},
        {"one replaced by another",
         [](auto& r) {
             r[0] = {QStringLiteral("z"), QStringLiteral("Zulu")};
         },
         {"Zulu", "Bravo", "Charlie"},
         1,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(abc());
        QSignalSpy resets(s.table->body()->model(), &QAbstractItemModel::modelReset);
        c.edit(s.rows);
        s.build();
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(s.table->itemModel()->changes().resets, 0);
        EXPECT_EQ(s.table->itemModel()->changes().inserted, c.inserted);
        EXPECT_EQ(s.table->itemModel()->changes().removed, c.removed);
        EXPECT_EQ(s.table->itemModel()->changes().moves, c.moves);
        EXPECT_EQ(s.names(), c.names);
        EXPECT_EQ(s.table->body()->model()->rowCount(), c.names.size());
    }
}

// Drawn cells: the status shows its word and dot without a widget in the cell.
TEST(DesktopTableModel, CustomCellsArePaintedNotWidgets) {
    std::vector<Row> rows = abc();
    rows[1].active = false;
    Screen s(rows);
    QTableView* body = s.table->body();
    for (int r = 0; r < body->model()->rowCount(); ++r)
        for (int c = 0; c < body->model()->columnCount(); ++c)
            EXPECT_EQ(body->indexWidget(body->model()->index(r, c)), nullptr);
    EXPECT_EQ(s.table->cellText(1, 1), QStringLiteral("Disabled"));
    const QVariant dot = body->model()->index(1, 1).data(Qt::DecorationRole);
    ASSERT_TRUE(dot.canConvert<QPixmap>());
    EXPECT_EQ(dot.value<QPixmap>().deviceIndependentSize().toSize(), QSize(9, 9));
    // A changed status reaches the same row through dataChanged.
    QSignalSpy changed(body->model(), &QAbstractItemModel::dataChanged);
    s.rows[1].active = true;
    s.build();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(s.table->cellText(1, 1), QStringLiteral("Active"));
}

// Children follow their parent, in their own order, whatever the sort does to the parents.
TEST(DesktopTableModel, ChildrenStayUnderTheirParentWhenSorting) {
    std::vector<Row> rows = {
        {QStringLiteral("b"), QStringLiteral("Bravo"), true, {QStringLiteral("b2"), QStringLiteral("b1")}},
        {QStringLiteral("a"), QStringLiteral("Alpha"), true, {QStringLiteral("a1")}},
        {QStringLiteral("c"), QStringLiteral("Charlie"), true, {}}};
    Screen s(rows);
    s.withChildren = true;
    s.build();
    EXPECT_EQ(s.names(), (QStringList{"Bravo", "b2", "b1", "Alpha", "a1", "Charlie"}));
    s.table->clickHeader(0);
    EXPECT_EQ(s.names(), (QStringList{"Alpha", "a1", "Bravo", "b2", "b1", "Charlie"}));
    s.table->clickHeader(0);
    EXPECT_EQ(s.names(), (QStringList{"Charlie", "Bravo", "b2", "b1", "Alpha", "a1"}));
    // A new parent sorts into place with its child, without a reset.
    s.rows.push_back({QStringLiteral("d"), QStringLiteral("Delta"), true, {QStringLiteral("d1")}});
    s.build();
    EXPECT_EQ(s.table->itemModel()->changes().resets, 0);
    EXPECT_EQ(s.names(), (QStringList{"Delta", "d1", "Charlie", "Bravo", "b2", "b1", "Alpha", "a1"}));
}

// Rows that cannot be told apart (repeated keys) still show right, by a reset.
TEST(DesktopTableModel, RepeatedKeysFallBackToAReset) {
    std::vector<Row> rows = abc();
    rows[2].key = QStringLiteral("a");
    Screen s(rows);
    EXPECT_EQ(s.names(), (QStringList{"Alpha", "Bravo", "Charlie"}));
    s.rows.pop_back();
    s.build();
    EXPECT_EQ(s.names(), (QStringList{"Alpha", "Bravo"}));
}
