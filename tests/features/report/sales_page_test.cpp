#include "core/desktop/table/desktop_table_view.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "features/report/view_desktop/sales_desktop_view.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/report/moving_selection.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace qm::sales_page_test {
namespace {

TEST(SalesPageTexts, PickerLimitsAndPeriodLabels) {
    const std::vector<std::tuple<QDate, QDate, QDate>> limits = {
        {QDate(2026, 3, 7), QDate(2026, 2, 1), QDate(2026, 3, 31)},
        {QDate(2026, 1, 31), QDate(2025, 12, 1), QDate(2026, 1, 31)},
        {QDate(2024, 3, 1), QDate(2024, 2, 1), QDate(2024, 3, 31)},
        {QDate(2024, 2, 29), QDate(2024, 1, 1), QDate(2024, 2, 29)},
    };
    for (const auto& [today, lo, hi] : limits) {
        const auto [first, last] = salesPickerLimits(today);
        EXPECT_EQ(first, lo) << today.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(last, hi) << today.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(salesPeriodLabel(QDate(2026, 3, 7), std::nullopt), "Mar 07, 2026");
    EXPECT_EQ(salesPeriodLabel(QDate(2026, 3, 7), std::pair(QDate(2026, 2, 1), QDate(2026, 3, 2))),
              "Feb 01, 2026 - Mar 02, 2026");
}

const QString kDay = QStringLiteral("P_0:0:1:0:0:0:500");
const QString kFree = QStringLiteral("Free_0:0:1:0:0:0:0");
const QString kRent = QStringLiteral("Rent_0:0:1:0:0:0:300");

class SalesPage : public ::testing::Test {
protected:
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    SalesRows rows;
    QString email = QStringLiteral("a@x.test");
    std::optional<QString> failWith;
    std::vector<SalesPeriod> reads;
    int nameReads = 0;
    std::unique_ptr<SalesViewModel> vm;
    std::unique_ptr<SalesDesktopView> page;

    void SetUp() override {
        rows.trackingOn = true;
        vm = std::make_unique<SalesViewModel>(
            SalesViewModelSeams{[] { return QStringLiteral("r1"); }, [this] { return email; },
                                [this](QString, QString, SalesPeriod period) -> QCoro::Task<SalesRows> {
                                    reads.push_back(period);
                                    if (failWith) throw AppException(*failWith);
                                    co_return rows;
                                },
                                [this](QString) -> QCoro::Task<PointNames> {
                                    ++nameReads;
                                    PointNames names;
                                    names.ports.insert(QStringLiteral("ether3"), QStringLiteral("Front desk"));
                                    co_return names;
                                },
                                &clock});
    }
    void open() {
        page = std::make_unique<SalesDesktopView>(*vm);
        page->resize(1200, 800);
        page->show();
        test::drainEvents();
        test::drainEvents();
    }
    QString text(const char* name) const {
        auto* l = page->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
    bool shown(const char* name) const {
        auto* w = page->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(page.get());
    }
    DesktopTableView* table() const { return page->findChild<DesktopTableView*>(QStringLiteral("salesPlans")); }
    QStringList column(int c) const {
        QStringList out;
        for (int r = 0; r < int(table()->pageItems().size()); ++r) out << table()->cellText(r, c).trimmed();
        return out;
    }
    static QVariantMap use(const QString& plan, qint64 price, const char* batch, const char* port = "",
                           const char* server = "") {
        return {{"batch_id", batch},     {"creator_email", "a@x.test"}, {"plan_name", plan},
                {"unit_price", price},   {"router_id", "r1"},           {"port", port},
                {"point_server", server}};
    }
};

TEST_F(SalesPage, PlansTotalsAndPointsOfThePeriod) {
    rows.sales = {{{"batch_id", "b1"},
                   {"creator_email", "a@x.test"},
                   {"plan_name", kDay},
                   {"count", 10},
                   {"unit_price", 500},
                   {"created_at", QDateTime(QDate(2026, 3, 7), QTime(9, 0))}}};
    rows.usages = {use(kDay, 500, "b1", "ether3"),
                   use(kDay, 500, "b1", "ether3"),
                   use(kDay, 500, "b1"),
                   use(kDay, 500, "b0", "ether3"),
                   use(kFree, 0, "b2"),
                   use(kRent, 300, "rent_1")};
    open();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(text("salesTotal"), "Total for this period: 2,300 Ks");
    ASSERT_TRUE(table());
    EXPECT_EQ(column(1), (QStringList{"P", "Rent", "Free"}));
    EXPECT_EQ(column(2), (QStringList{"500 Ks", "300 Ks", "no price set"}));
    EXPECT_EQ(column(4), (QStringList{"4", "1", "1"}));
    EXPECT_EQ(column(6), (QStringList{"2,000 Ks", "300 Ks", "0 Ks"}));
    EXPECT_EQ(column(0), (QStringList{"▸", "", "▸"})) << "a plan of rentals only does not unfold";

    // Unfolding a plan lists its points under it and reads the point names once.
    page->togglePlan(QStringLiteral("P_0:0:1:0:0:0:500"));
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(nameReads, 1);
    EXPECT_EQ(column(1), (QStringList{"P", "Front desk (ether3)", "Point not recorded", "Rent", "Free"}));
    EXPECT_EQ(table()->body()->columnSpan(1, 1), 3) << "a point's label lies over plan, unit price and created";
    EXPECT_EQ(table()->body()->columnSpan(0, 1), 1);
    EXPECT_EQ(table()->body()->columnSpan(3, 1), 1);
    EXPECT_EQ(column(4), (QStringList{"4", "3", "1", "1", "1"}));
    EXPECT_EQ(column(6), (QStringList{"2,000 Ks", "1,500 Ks", "500 Ks", "300 Ks", "0 Ks"}));
    page->togglePlan(QStringLiteral("P_0:0:1:0:0:0:500"));
    test::drainEvents();
    EXPECT_EQ(column(1).size(), 3);

    // The point panel starts closed and lists every point of the period when opened.
    ASSERT_TRUE(shown("byPointPanel"));
    auto* header = page->findChild<QToolButton*>(QStringLiteral("byPointToggle"));
    EXPECT_EQ(header->toolTip(), "Show points");
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("byPointRow_rented")));
    header->click();
    test::drainEvents();
    test::drainEvents();
    header = page->findChild<QToolButton*>(QStringLiteral("byPointToggle"));
    EXPECT_EQ(header->toolTip(), "Hide points");
    QStringList labels;
    for (auto* l : page->findChildren<QLabel*>(QStringLiteral("byPointLabel"))) labels << l->text();
    EXPECT_EQ(labels, (QStringList{"Front desk (ether3)", "Point not recorded", "Rented"}));
}

// Carried and Revenue each tell their own meaning on their cells, the toggle
// of a plan with points says what a click does, in both languages, and the
// period shows a calendar.
// Unfolding a plan, and the point names that come after it, rebuild the page:
// the plans table stays, with the sort the member chose.
TEST_F(SalesPage, UnfoldingAPlanKeepsTheTableAndItsSort) {
    rows.usages = {use(kDay, 500, "b1", "ether3"), use(kDay, 500, "b1"), use(kFree, 0, "b2"),
                   use(kRent, 300, "rent_1")};
    open();
    DesktopTableView* before = table();
    ASSERT_TRUE(before);
    before->clickHeader(6);
    const DesktopTableState sorted = before->state();
    ASSERT_TRUE(sorted.sortColumn.has_value());
    const QStringList order = column(1);
    page->togglePlan(kDay);
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(nameReads, 1);
    ASSERT_EQ(table(), before) << "the same table";
    EXPECT_EQ(table()->state().sortColumn, sorted.sortColumn);
    EXPECT_EQ(table()->state().ascending, sorted.ascending);
    EXPECT_GT(column(1).size(), order.size()) << "the plan's points are listed";
    page->togglePlan(kDay);
    test::drainEvents();
    EXPECT_EQ(column(1), order) << "folded again, in the chosen order";
}

TEST_F(SalesPage, ColumnTooltipsTheToggleTooltipAndTheCalendar) {
    rows.usages = {use(kDay, 500, "b1", "ether3"), use(kRent, 300, "rent_1")};
    for (const char* language : {"en", "my"}) {
        SCOPED_TRACE(language);
        LocaleController::instance().setLocale(QString::fromLatin1(language));
        const AppLocalizations& l10n = AppLocalizations::current();
        open();
        ASSERT_TRUE(table());
        ASSERT_EQ(column(1), (QStringList{"P", "Rent"}));
        EXPECT_EQ(table()->dataFor(0, 5, Qt::ToolTipRole).toString(), l10n.text("salesCarriedTip"));
        EXPECT_EQ(table()->dataFor(0, 6, Qt::ToolTipRole).toString(), l10n.text("salesRevenueTip"));
        EXPECT_TRUE(table()->toolTip().isEmpty()) << "no tooltip over the whole table";
        EXPECT_EQ(table()->dataFor(0, 0, Qt::ToolTipRole).toString(), l10n.text("salesShowPoints"));
        EXPECT_FALSE(table()->dataFor(1, 0, Qt::ToolTipRole).isValid()) << "rentals only: no toggle";
        page->togglePlan(kDay);
        test::drainEvents();
        EXPECT_EQ(table()->dataFor(0, 0, Qt::ToolTipRole).toString(), l10n.text("salesHidePoints"));
        page->togglePlan(kDay);
        test::drainEvents();
    }
    EXPECT_EQ(AppLocalizations::current().text("salesShowPoints"), QString::fromUtf8("နေရာအလိုက် ပြပါ"));
    LocaleController::instance().setLocale(QStringLiteral("en"));
    if (AppIcons::available()) {
        auto* period = page->findChild<QToolButton*>(QStringLiteral("salesPeriod"));
        ASSERT_TRUE(period);
        EXPECT_FALSE(period->menu()) << "one drop-down mark, the label's";
        EXPECT_EQ(period->text(), page->periodLabel() + QStringLiteral("  ▾"));
        ASSERT_TRUE(page->findChild<QMenu*>(QStringLiteral("salesPeriodMenu")));
        EXPECT_EQ(period->icon().pixmap(16).toImage(),
                  AppIcons::icon(QStringLiteral("calendar_today"), DesktopTheme::text).pixmap(16).toImage());
    }
}

TEST_F(SalesPage, UsesWithoutPointsShowNoPanelButStillUnfold) {
    rows.usages = {use(kDay, 500, "b1"), use(kDay, 500, "b1")};
    open();
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("byPointPanel")));
    page->togglePlan(kDay);
    test::drainEvents();
    EXPECT_EQ(column(1), (QStringList{"P", "Point not recorded"}));
    EXPECT_EQ(column(4), (QStringList{"2", "2"}));
}

// In Myanmar the tracking-off notice keeps its icon glyph (no black box) and
// spaces its wrapped lines by the Myanmar font.
TEST_F(SalesPage, TheTrackingOffNoticeInMyanmarShowsItsIconAndWholeLines) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } restore;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    rows.trackingOn = false;
    open();
    auto* body = page->findChild<WrappingLabel*>(QStringLiteral("salesTrackingOffBody"));
    ASSERT_TRUE(body);
    EXPECT_TRUE(hasMyanmar(body->text()));
    const int lines = static_cast<int>(body->shownLines().size());
    EXPECT_GE(lines, 1);
    EXPECT_GE(body->height(), static_cast<int>(std::floor(lines * body->lineHeight())));
    auto* icon = page->findChild<QLabel*>(QStringLiteral("salesTrackingOffIcon"));
    ASSERT_TRUE(icon);
    const QImage glyph = icon->pixmap().toImage();
    ASSERT_FALSE(glyph.isNull());
    int dark = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            const QColor c = glyph.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightness() < 60) ++dark;
        }
    EXPECT_EQ(dark, 0) << "the icon is drawn in the theme's grey";
}

TEST_F(SalesPage, NoticesForTrackingOffSignedOutFailuresAndNoSales) {
    rows.trackingOn = false;
    open();
    EXPECT_TRUE(shown("salesTrackingOffTitle"));
    EXPECT_EQ(text("salesTrackingOffTitle"), "Sale tracking is off for this router");
    EXPECT_FALSE(shown("salesTotal")) << "no total while tracking is off";
    EXPECT_FALSE(shown("salesPlans"));

    rows.trackingOn = true;
    page->refresh();
    test::drainEvents();
    EXPECT_TRUE(shown("salesTotal"));
    EXPECT_TRUE(table()->showingEmpty());
    EXPECT_EQ(text("salesEmpty"), "No sales in this period");

    email.clear();
    page->refresh();
    test::drainEvents();
    EXPECT_TRUE(shown("salesError"));
    EXPECT_EQ(text("salesError"), "Not signed in, so sales cannot be attributed to you.");

    email = QStringLiteral("a@x.test");
    failWith = QStringLiteral("[cloud_firestore/failed-precondition] The query requires an index.");
    page->refresh();
    test::drainEvents();
    EXPECT_EQ(text("salesError"), "A Firestore index is still building. Try again shortly.");
}

TEST_F(SalesPage, ARangeThenASingleDayClearsTheRange) {
    open();
    ASSERT_EQ(reads.size(), 1u);
    page->chooseRange(QDate(2026, 3, 5), QDate(2026, 3, 2));
    test::drainEvents();
    EXPECT_EQ(page->periodLabel(), "Mar 02, 2026 - Mar 05, 2026");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads.back().start.date(), QDate(2026, 3, 2));
    page->chooseDay(QDate(2026, 3, 4));
    test::drainEvents();
    EXPECT_EQ(page->periodLabel(), "Mar 04, 2026");
    auto* period = page->findChild<QToolButton*>(QStringLiteral("salesPeriod"));
    EXPECT_TRUE(period->text().startsWith("Mar 04, 2026"));
    page->chooseDay(QDate(2026, 3, 4));
    test::drainEvents();
    EXPECT_EQ(reads.size(), 3u) << "the same period within a minute is not read again";
    page->refresh();
    test::drainEvents();
    EXPECT_EQ(reads.size(), 4u) << "refresh reads by force";
}

// The view model is shared with the dashboard, whose load reads today: the
// page shown again with another period chosen reads its own period back.
TEST_F(SalesPage, ShownAgainAfterAnotherScreenReadTodayItShowsItsOwnPeriod) {
    open();
    page->chooseDay(QDate(2026, 3, 4));
    test::drainEvents();
    ASSERT_EQ(reads.size(), 2u);
    page->hide();
    const QDateTime now = clock.now();
    test::run(vm->fetchSales(now, now, true));
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads.back().start.date(), QDate(2026, 3, 7));
    page->show();
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(page->periodLabel(), "Mar 04, 2026");
    ASSERT_EQ(reads.size(), 4u) << "the page's own period is read again";
    EXPECT_EQ(reads.back().start.date(), QDate(2026, 3, 4));
    page->hide();
    page->show();
    test::drainEvents();
    EXPECT_EQ(reads.size(), 4u) << "shown again with its own period held: nothing is read";
}

using report_test::MovingSelection;

// Two routers' sales, read on one page: once another router is selected the
// page shows none of the first router's figures and reads the new router's.
TEST(SalesPageSwitch, AnotherRouterSelectedShowsItsOwnSalesNotTheFirstRouters) {
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    MovingSelection selection;
    selection.select(QStringLiteral("r1"));
    QStringList readFrom;
    std::chrono::milliseconds r2Takes{0};
    SalesViewModelSeams seams{[&selection] { return selection.id(); }, [] { return QStringLiteral("a@x.test"); },
                              [&](QString router, QString, SalesPeriod) -> QCoro::Task<SalesRows> {
                                  readFrom << router;
                                  const auto takes =
                                      router == QLatin1String("r2") ? r2Takes : std::chrono::milliseconds(0);
                                  if (takes.count() > 0) co_await delay(clock, takes);
                                  SalesRows rows;
                                  rows.trackingOn = true;
                                  const qint64 price = router == QLatin1String("r1") ? 700 : 300;
                                  rows.usages = {{{"batch_id", "b1"},
                                                  {"creator_email", "a@x.test"},
                                                  {"plan_name", kDay},
                                                  {"unit_price", price},
                                                  {"router_id", router}}};
                                  co_return rows;
                              },
                              [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock};
    seams.selection = &selection;
    SalesViewModel vm(std::move(seams));
    SalesDesktopView page(vm);
    page.resize(1200, 800);
    page.show();
    test::drainEvents();
    test::drainEvents();
    const auto total = [&page] { return page.findChild<QLabel*>(QStringLiteral("salesTotal"))->text(); };
    ASSERT_EQ(readFrom, QStringList{"r1"});
    EXPECT_EQ(total(), "Total for this period: 700 Ks");
    EXPECT_EQ(vm.rowsRouterId(), "r1");

    // r2's read is slow: until it answers nothing of r1 is shown.
    r2Takes = std::chrono::seconds(2);
    selection.select(QStringLiteral("r2"));
    test::drainEvents();
    EXPECT_EQ(readFrom, (QStringList{"r1", "r2"})) << "the open page reads the new router";
    EXPECT_TRUE(vm.usages().isEmpty()) << "r1's sales are not r2's";
    EXPECT_EQ(vm.grandTotal(), 0);
    EXPECT_NE(total(), "Total for this period: 700 Ks");
    clock.advance(std::chrono::seconds(2));
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(vm.rowsRouterId(), "r2");
    EXPECT_EQ(total(), "Total for this period: 300 Ks");

    // A page hidden at the switch reads the router selected once it shows again.
    r2Takes = std::chrono::milliseconds(0);
    page.hide();
    selection.select(QStringLiteral("r1"));
    test::drainEvents();
    EXPECT_EQ(readFrom.size(), 2) << "nothing is read for a hidden page";
    page.show();
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(readFrom.size(), 3);
    EXPECT_EQ(readFrom.value(2), "r1");
    EXPECT_EQ(total(), "Total for this period: 700 Ks");
}

// A load of the router left behind that answers after the switch publishes nothing.
TEST(SalesPageSwitch, ALoadOfTheRouterLeftBehindIsDropped) {
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    MovingSelection selection;
    selection.select(QStringLiteral("r1"));
    SalesViewModelSeams seams{[&selection] { return selection.id(); }, [] { return QStringLiteral("a@x.test"); },
                              [&clock](QString router, QString, SalesPeriod) -> QCoro::Task<SalesRows> {
                                  co_await delay(clock, std::chrono::seconds(1));
                                  SalesRows rows;
                                  rows.trackingOn = false;
                                  rows.usages = {{{"batch_id", "b1"}, {"unit_price", 500}, {"router_id", router}}};
                                  co_return rows;
                              },
                              [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock};
    seams.selection = &selection;
    SalesViewModel vm(std::move(seams));
    const QDateTime today(QDate(2026, 3, 7), QTime(12, 0));
    auto older = vm.fetchSales(today, today);
    test::drainEvents();
    EXPECT_TRUE(vm.loading());
    selection.select(QStringLiteral("r2"));
    EXPECT_FALSE(vm.loading()) << "no load of the selected router runs";
    clock.advance(std::chrono::seconds(1));
    test::run(std::move(older));
    EXPECT_TRUE(vm.usages().isEmpty());
    EXPECT_TRUE(vm.trackingOn()) << "r1's switched-off tracking is not r2's";
    EXPECT_EQ(vm.rowsRouterId(), "");
    EXPECT_FALSE(vm.loading());
    // A fetch for r2 of the same period reads r2, not a reuse of r1's key.
    auto newer = vm.fetchSales(today, today);
    test::drainEvents();
    EXPECT_TRUE(vm.loading());
    clock.advance(std::chrono::seconds(1));
    test::run(std::move(newer));
    EXPECT_EQ(vm.rowsRouterId(), "r2");
}

} // namespace
} // namespace qm::sales_page_test
