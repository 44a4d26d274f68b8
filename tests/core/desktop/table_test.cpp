#include "core/desktop/kit/desktop_page_size.h"
#include "core/desktop/table/desktop_table.h"
#include "core/services/prefs/preferences_store.h"
#include "l10n/app_localizations.h"
#include "core/widgets/ui_clock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_tip_rest.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace qm;

namespace {

struct Voucher {
    int n;
    QString code;
};

std::vector<Voucher> vouchers(int count) {
    std::vector<Voucher> v;
    for (int i = 0; i < count; ++i) v.push_back({i, QStringLiteral("code%1").arg(i, 2, 10, QLatin1Char('0'))});
    return v;
}

// A screen that owns rows, selection and page size and rebuilds its table.
struct TableScreen {
    QWidget window;
    DesktopTable<Voucher>* table = new DesktopTable<Voucher>(&window);
    std::vector<Voucher> rows = vouchers(45);
    std::optional<QSet<QString>> selection;
    std::optional<int> pageSize = 20;
    std::vector<DesktopRowAction<Voucher>> actions;
    QVariant resetKey;
    QList<int> activated;

    TableScreen() {
        window.resize(1200, 700);
        table->resize(1200, 700);
        build();
        window.show();
        test::drainEvents();
    }
    void build() {
        DesktopTableConfig<Voucher> cfg;
        cfg.rows = rows;
        cfg.columns = {
            {QStringLiteral("Number"),
             100.0,
             1,
             Breakpoint::compact,
             [](const Voucher& v) { return QVariant(v.n); },
             [](const Voucher& v) { return QString::number(v.n); },
             {},
             {},
             true},
            {QStringLiteral("Code"),
             std::nullopt,
             2,
             Breakpoint::medium,
             [](const Voucher& v) { return QVariant(v.code); },
             [](const Voucher& v) { return v.code; },
             {},
             {},
             false},
            {QStringLiteral("Note"),
             std::nullopt,
             1,
             Breakpoint::expanded,
             {},
             [](const Voucher&) { return QStringLiteral("note"); },
             {},
             {},
             false},
        };
        cfg.actions = actions;
        cfg.selection = selection;
        cfg.keyOf = [](const Voucher& v) { return v.code; };
        cfg.onSelectionChanged = [this](QSet<QString> s) {
            selection = std::move(s);
            build();
        };
        cfg.onActivate = [this](const Voucher& v) { activated << v.n; };
        cfg.pageSize = pageSize;
        cfg.onPageSizeChanged = [this](int size) {
            pageSize = size;
            build();
        };
        cfg.resetKey = resetKey;
        table->build(cfg);
    }
    QString pageOf() const { return table->findChild<QLabel*>(QStringLiteral("desktopTablePageOf"))->text(); }
    int firstN() const { return table->item(table->pageItems().front()).n; }
};

} // namespace

TEST(DesktopTable, ACutCellShowsItsWholeTextOnceThePointerRestedHalfASecond) {
    FakeClock clock;
    setUiClock(&clock);
    {
        const QString code = QStringLiteral("a-voucher-code-far-too-long-for-its-narrow-column").repeated(3);
        QWidget window;
        auto* table = new DesktopTable<Voucher>(&window);
        window.resize(400, 300);
        table->resize(400, 300);
        DesktopTableConfig<Voucher> cfg;
        cfg.rows = {{1, code}};
        DesktopColumn<Voucher> column;
        column.label = QStringLiteral("Code");
        column.text = [](const Voucher& v) { return v.code; };
        cfg.columns = {column};
        table->build(cfg);
        window.show();
        test::drainEvents();
        auto* view = table->findChild<QTableView*>();
        ASSERT_NE(view, nullptr);
        QWidget* body = view->viewport();
        const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
        const QString shown = test::toolTipAfterRest(body, at, clock, std::chrono::milliseconds(500));
        EXPECT_TRUE(shown.contains(code)) << shown.toStdString();
    }
    setUiClock(nullptr);
}

TEST(DesktopTable, PagesAndPageSizeChange) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    TableScreen s;
    EXPECT_EQ(s.table->pageCount(), 3);
    EXPECT_EQ(s.pageOf(), QStringLiteral("Page 1 of 3"));
    EXPECT_FALSE(s.table->findChild<QToolButton*>(QStringLiteral("desktopTablePrevPage"))->isEnabled());
    QTest::mouseClick(s.table->findChild<QToolButton*>(QStringLiteral("desktopTableLastPage")), Qt::LeftButton);
    EXPECT_EQ(s.table->pageItems().size(), 5u);
    EXPECT_EQ(s.pageOf(), QStringLiteral("Page 3 of 3"));
    EXPECT_FALSE(s.table->findChild<QToolButton*>(QStringLiteral("desktopTableNextPage"))->isEnabled());
    // The page-size menu offers 10, 20, 50; size 50 from page 3 shows page 1 of 1.
    QMenu* menu = s.table->findChild<QToolButton*>(QStringLiteral("desktopTablePageSize"))->menu();
    ASSERT_TRUE(menu->findChild<QAction*>(QStringLiteral("desktopTablePageSize_50")));
    menu->findChild<QAction*>(QStringLiteral("desktopTablePageSize_50"))->trigger();
    EXPECT_EQ(s.pageSize, 50);
    EXPECT_EQ(s.pageOf(), QStringLiteral("Page 1 of 1"));
    EXPECT_EQ(s.table->pageItems().size(), 45u);
    // Myanmar puts the count first.
    LocaleController::instance().setLocale(QStringLiteral("my"));
    EXPECT_EQ(s.pageOf(), QString::fromUtf8("စာမျက်နှာ 1 အနက် 1"));
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST(DesktopTable, PageSizeZeroRemovedRowsAndResetKey) {
    TableScreen s;
    s.pageSize = 0;
    s.build();
    EXPECT_EQ(s.pageOf(), QStringLiteral("Page 1 of 1"));
    EXPECT_EQ(s.table->pageItems().size(), 45u);
    s.pageSize = 20;
    s.build();
    s.table->goToPage(2);
    s.rows = vouchers(30); // page 3 no longer exists
    s.build();
    EXPECT_EQ(s.table->state().page, 1);
    EXPECT_EQ(s.pageOf(), QStringLiteral("Page 2 of 2"));
    s.build(); // same key keeps the page
    EXPECT_EQ(s.table->state().page, 1);
    s.resetKey = QStringLiteral("other");
    s.build();
    EXPECT_EQ(s.table->state().page, 0);
}

TEST(DesktopTable, HeaderClicksSortAndReturnToTheFirstPage) {
    TableScreen s;
    s.table->goToPage(1);
    s.table->clickHeader(0);
    EXPECT_EQ(s.table->state().page, 0);
    EXPECT_EQ(s.firstN(), 0);
    s.table->goToPage(1);
    s.table->clickHeader(0);
    EXPECT_EQ(s.table->state().page, 0);
    EXPECT_EQ(s.firstN(), 44);
    s.table->clickHeader(0);
    EXPECT_EQ(s.firstN(), 0);
    // The "Note" column has no sort key: its header does nothing.
    s.table->clickHeader(2);
    EXPECT_EQ(s.table->state().sortColumn, 0);
}

TEST(DesktopTable, NarrowWindowsHideColumnsAndTheSortPositionFollows) {
    TableScreen s;
    s.table->clickHeader(1); // "Code" ascending
    s.table->clickHeader(1); // descending
    EXPECT_EQ(s.firstN(), 44);
    EXPECT_EQ(s.table->visibleColumnIndexes().size(), 3u);
    s.window.resize(650, 700);
    s.table->resize(650, 700);
    test::drainEvents();
    // Compact: only "Number"; the sort position 1 is beyond the visible columns.
    EXPECT_EQ(s.table->visibleColumnIndexes(), (std::vector<int>{0}));
    EXPECT_EQ(s.firstN(), 0);
}

TEST(DesktopTable, ThePageBarWrapsWhenSpaceIsShort) {
    TableScreen s;
    auto* pageOf = s.table->findChild<QLabel*>(QStringLiteral("desktopTablePageOf"));
    auto* rows = s.table->findChild<QToolButton*>(QStringLiteral("desktopTablePageSize"));
    EXPECT_NEAR(pageOf->mapTo(s.table, QPoint(0, 0)).y(), rows->mapTo(s.table, QPoint(0, 0)).y(), 12);
    s.window.resize(300, 700);
    s.table->resize(300, 700);
    test::drainEvents();
    EXPECT_GT(pageOf->mapTo(s.table, QPoint(0, 0)).y(), rows->mapTo(s.table, QPoint(0, 0)).y() + 12);
}

TEST(DesktopTable, EmptyTablesShowTheEmptyText) {
    TableScreen s;
    s.rows.clear();
    s.build();
    EXPECT_TRUE(s.table->showingEmpty());
    auto* label = s.table->findChild<QLabel*>(QStringLiteral("desktopTableEmpty"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Nothing here yet."));
}

TEST(DesktopTable, SelectionIsOwnedByTheScreen) {
    TableScreen s;
    s.selection = QSet<QString>{};
    s.build();
    EXPECT_EQ(s.table->headerCheck(), HeaderCheck::unchecked);
    s.table->toggleRow(0);
    EXPECT_EQ(s.selection->size(), 1);
    EXPECT_EQ(s.table->headerCheck(), HeaderCheck::partial);
    auto* selectPage = s.table->findChild<QPushButton*>(QStringLiteral("desktopTableSelectPage"));
    EXPECT_EQ(selectPage->text(), QStringLiteral("Select this page (20)"));
    selectPage->click();
    EXPECT_EQ(s.selection->size(), 20);
    EXPECT_FALSE(selectPage->isEnabled());
    // Header click while partial clears; while unchecked selects all pages.
    s.table->clickHeaderCheck();
    EXPECT_TRUE(s.selection->isEmpty());
    s.table->clickHeaderCheck();
    EXPECT_EQ(s.selection->size(), 45);
    EXPECT_EQ(s.table->headerCheck(), HeaderCheck::checked);
    s.table->clickHeaderCheck();
    EXPECT_TRUE(s.selection->isEmpty());
    // Ctrl+A selects every row; Escape clears; Escape on an empty selection is not handled.
    EXPECT_TRUE(s.table->handleKey(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(s.selection->size(), 45);
    EXPECT_TRUE(s.table->handleKey(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(s.selection->isEmpty());
    EXPECT_FALSE(s.table->handleKey(Qt::Key_Escape, Qt::NoModifier));
}

TEST(DesktopTable, KeysMoveTheFocusedRowAndActivate) {
    TableScreen s;
    EXPECT_FALSE(s.table->handleKey(Qt::Key_Return, Qt::NoModifier)); // no focused row
    EXPECT_FALSE(s.table->handleKey(Qt::Key_Escape, Qt::NoModifier)); // not selectable
    EXPECT_FALSE(s.table->handleKey(Qt::Key_A, Qt::ControlModifier));
    s.table->handleKey(Qt::Key_Up, Qt::NoModifier);
    EXPECT_EQ(s.table->state().focusedRow, 0);
    for (int i = 0; i < 30; ++i) s.table->handleKey(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(s.table->state().focusedRow, 19);
    EXPECT_TRUE(s.table->handleKey(Qt::Key_Enter, Qt::NoModifier));
    EXPECT_EQ(s.activated, (QList<int>{19}));
    // A click focuses and activates a row.
    QTableView* body = s.table->body();
    QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, body->visualRect(body->model()->index(2, 1)).center());
    EXPECT_EQ(s.table->state().focusedRow, 2);
    EXPECT_EQ(s.activated.back(), 2);
    // Changing page clears the focused row.
    s.table->goToPage(1);
    EXPECT_EQ(s.table->state().focusedRow, -1);
}

TEST(DesktopTable, RowMenuFollowsTheActions) {
    TableScreen s;
    EXPECT_EQ(s.table->contextMenuFor(0), nullptr);
    QList<int> deleted;
    s.actions = {
        {QStringLiteral("Print"), QIcon(), false, true, {}, {}},
        {QStringLiteral("Delete"), QIcon(), true, true, [](const Voucher& v) { return v.n % 2 == 0; },
         [&deleted](const Voucher& v) { deleted << v.n; }},
        {QStringLiteral("Archive"), QIcon(), false, false, {}, {}},
    };
    s.build();
    std::unique_ptr<QMenu> even(s.table->contextMenuFor(0));
    ASSERT_TRUE(even);
    const auto acts = even->actions();
    ASSERT_EQ(acts.size(), 3);
    EXPECT_TRUE(acts[0]->isEnabled());
    EXPECT_TRUE(acts[1]->isEnabled());
    EXPECT_TRUE(acts[1]->property("destructive").toBool());
    EXPECT_FALSE(acts[2]->isEnabled());
    acts[1]->trigger();
    EXPECT_EQ(deleted, (QList<int>{0}));
    std::unique_ptr<QMenu> odd(s.table->contextMenuFor(1));
    EXPECT_FALSE(odd->actions()[1]->isEnabled());
}

// A screen that refreshes its rows while a row menu is open (a periodic
// reload): the chosen entry still acts on the row the menu was opened for.
TEST(DesktopTable, ARowMenuChosenAfterTheRowsWereBuiltAgainActsOnItsOwnRow) {
    TableScreen s;
    QList<int> deleted;
    s.actions = {{QStringLiteral("Delete"), QIcon(), true, true, {}, [&deleted](const Voucher& v) { deleted << v.n; }}};
    s.build();
    std::unique_ptr<QMenu> menu(s.table->contextMenuFor(3));
    ASSERT_TRUE(menu);
    // The first two rows went away meanwhile: the fourth row is now another one.
    s.rows.erase(s.rows.begin(), s.rows.begin() + 2);
    s.build();
    ASSERT_EQ(s.table->item(s.table->pageItems()[3]).n, 5);
    menu->actions()[0]->trigger();
    EXPECT_EQ(deleted, (QList<int>{3}));
}

TEST(DesktopPageSize, LoadsOnlyAllowedSizes) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("prefs.json")));
    DesktopPageSize::setStoreForTests([&store]() -> PreferencesStore& { return store; });
    const QString key = QString::fromLatin1(DesktopPageSize::kKey);
    EXPECT_EQ(DesktopPageSize::load(), 20);
    test::run(store.setInt(key, 25));
    EXPECT_EQ(DesktopPageSize::load(), 20);
    test::run(store.setString(key, QStringLiteral("50")));
    EXPECT_EQ(DesktopPageSize::load(), 20);
    test::run(store.setInt(key, 10));
    EXPECT_EQ(DesktopPageSize::load(), 10);
    DesktopPageSize::save(30);
    test::drainEvents();
    EXPECT_EQ(store.getInt(key), 10);
    DesktopPageSize::save(50);
    test::drainEvents();
    EXPECT_EQ(DesktopPageSize::load(), 50);
    DesktopPageSize::setStoreForTests({});
}
