/*
 * Drives the reports page with a real view model and a real desktop view, while lambdas answer for
 * the shop, the sales rows and the point names, and a fake clock stands at 7 March 2026. A test
 * fills the rows, opens the page, drains the event loop so the coroutine load can finish, then
 * finds widgets by object name and compares what they show. The lambdas refer to the test's own
 * variables, so a change to the rows, the failure or the shop takes effect at the next read. Later
 * tests add a router selection that moves while a page is open, hidden or gone. The locale is
 * shared by the whole process, so a test that switches it sets English back.
 */
#include "core/desktop/table/desktop_table_view.h"
#include "core/utils/app_exception.h"
#include "features/report/model/report_texts.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/viewmodel/report_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/report/moving_selection.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QListWidget>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qm::reports_page_test {
namespace {

TEST(ReportTexts, PeriodLabelsAndPlanBars) {
    // A range that is exactly one calendar year or one calendar month gets a name; 29 February
    // 2024 counts as a month's end because the year is a leap year. Longer ranges fall back to two
    // dates, even when they start and end on month or year edges, as the last two rows do.
    const std::vector<std::tuple<QDate, QDate, const char*>> ranges = {
        {QDate(2025, 1, 1), QDate(2025, 12, 31), "2025"},
        {QDate(2025, 3, 1), QDate(2025, 3, 31), "March 2025"},
        {QDate(2024, 2, 1), QDate(2024, 2, 29), "February 2024"},
        {QDate(2025, 3, 1), QDate(2026, 3, 31), "01/03/25 - 31/03/26"},
        {QDate(2024, 1, 1), QDate(2025, 12, 31), "01/01/24 - 31/12/25"},
    };
    for (const auto& [from, to, text] : ranges)
        EXPECT_EQ(reportPeriodLabel(QDate(2026, 3, 7), std::pair(from, to)), QString::fromLatin1(text)) << text;
    // With no range the label is the day passed first. In the loop above that same day left no
    // trace in the text, because a range wins over it.
    EXPECT_EQ(reportPeriodLabel(QDate(2026, 3, 7), std::nullopt), "Mar 07, 2026");
    LocaleController::instance().setLocale(QStringLiteral("my"));
    EXPECT_EQ(reportPeriodLabel(QDate(2026, 12, 7), std::pair(QDate(2026, 12, 1), QDate(2026, 12, 31))),
              QString::fromUtf8("2026 ခုနှစ် ဒီဇင်ဘာလ"));
    // The controller is one shared instance, so Myanmar would otherwise stay on for the tests that
    // run after this one.
    LocaleController::instance().setLocale(QStringLiteral("en"));
    // The first number is the total to measure against. When it is 0 there is no fraction to show,
    // so the 3 stands alone as used; the third number is appended only when it is not 0.
    EXPECT_EQ((PlanBar{0, 3, 0}.label()), "3 used");
    EXPECT_EQ((PlanBar{10, 3, 0}.label()), "3/10");
    EXPECT_EQ((PlanBar{10, 3, 2}.label()), "3/10 · 2 earlier");
}

// Usages and sales carry this same plan name, which lets a seller's two usages and the batch they
// came from appear as one plan row.
const QString kP = QStringLiteral("P_0:0:1:0:0:0:500");

// Members are destroyed in reverse order: the page goes first, then the view model it refers to,
// then the rows and clock the view model's lambdas reach through this. Keep the page and view
// model declared last.
class ReportsPage : public ::testing::Test {
protected:
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    // Copied out at each read, so it must be filled before open() for the first load to see it.
    ReportRows rows;
    // While set, each read throws an AppException with this text; resetting it lets the next read
    // succeed.
    std::optional<QString> failWith;
    int reads = 0;
    // The page asks for this through a lambda, so it must be set before the page that should see
    // it is opened.
    bool allowed = true;
    std::unique_ptr<ReportViewModel> vm;
    std::unique_ptr<ReportsDesktopView> page;

    void SetUp() override {
        vm = std::make_unique<ReportViewModel>(
            ReportViewModelSeams{[] { return QStringLiteral("S"); }, [] { return QString(); },
                                 [this](QString, SalesPeriod) -> QCoro::Task<ReportRows> {
                                     // Counted before the throw, so a failed read is included in
                                     // the number.
                                     ++reads;
                                     if (failWith) throw AppException(*failWith);
                                     co_return rows;
                                 },
                                 [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock});
    }
    // Makes a new page over the same view model, so a test can drop the page and open it again
    // with the view model's state kept. The second drain handles work that was posted during the
    // first.
    void open() {
        page = std::make_unique<ReportsDesktopView>(*vm, [this] { return allowed; });
        // A fixed size keeps checks that depend on width, such as the cut router name, from
        // varying with the default window size.
        page->resize(1200, 800);
        page->show();
        test::drainEvents();
        test::drainEvents();
    }
    // An absent label gives a marker text instead of a null dereference, so a test can also expect
    // a label not to be there.
    QString text(const char* name) const {
        auto* l = page->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
    // A seller's plan sold once at a LAN point and once without one, the page open.
    void openWithAPoint() {
        QVariantMap atPort = use("a@x.test", 500);
        atPort.insert(QStringLiteral("port"), QStringLiteral("ether3"));
        // Seller, plan and price are equal and only the port differs, so the two usages form one
        // plan row with two points beneath it.
        rows.usages = {atPort, use("a@x.test", 500)};
        rows.sales = {{{"batch_id", "b1"}, {"creator_email", "a@x.test"}, {"plan_name", kP}, {"count", 10}}};
        open();
    }
    // One used voucher as a row map. The batch matters to the sums: a batch such as rent_1 counts
    // as a rental, which adds to net sales but not to the number sold.
    static QVariantMap use(const char* email, qint64 price, const char* batch = "b1") {
        return {{"batch_id", batch},
                {"creator_email", email},
                {"plan_name", kP},
                {"unit_price", price},
                {"router_id", "r1"}};
    }
};

TEST_F(ReportsPage, FiguresWithoutDiscountsShowNetSalesOnly) {
    // Three usages at 500 make 1,500 in net sales. The third belongs to a rental batch, so the
    // sold tile stops at 2.
    rows.usages = {use("a@x.test", 500), use("a@x.test", 500), use("b@x.test", 500, "rent_1")};
    // The created tile takes its 10 from this count, not from the usages. With no discount amount
    // here, the discounts tile and the reseller panel are not built at all.
    rows.sales = {{{"batch_id", "b1"}, {"creator_email", "a@x.test"}, {"plan_name", kP}, {"count", 10}}};
    open();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(text("reportsHeadlineCaption"), "Net Sales");
    EXPECT_EQ(text("reportsHeadline"), "1,500 Ks");
    EXPECT_EQ(text("reportsTileSoldValue"), "2") << "a rental is not sold";
    EXPECT_EQ(text("reportsTileCreatedValue"), "10");
    EXPECT_EQ(text("reportsTileDiscountsValue"), "<missing>");
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("reportsResellerPanel")));
    EXPECT_EQ(text("reportsTopSellers"), "Top Sellers (2)");
    auto* sellers = page->findChild<DesktopTableView*>(QStringLiteral("reportsSellers"));
    ASSERT_TRUE(sellers);
    // The role holds vertical flags as well, so they are masked off before comparing with a plain
    // left or right.
    const auto aligned = [sellers](int column) {
        return sellers->dataFor(0, column, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(aligned(0), Qt::AlignLeft) << "the place";
    EXPECT_EQ(aligned(1), Qt::AlignLeft) << "the seller";
    // The last column is reached through the visible ones, so the check holds when the number of
    // columns shown changes.
    EXPECT_EQ(aligned(sellers->visibleColumnIndexes().size() - 1), Qt::AlignRight) << "the revenue";
    auto* routers = page->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
    ASSERT_TRUE(routers);
    EXPECT_EQ(routers->itemText(0), "All Routers") << "no routers known";

    // This seller has no rows, and the detail must still open, with a notice in place of the plan
    // table.
    auto* detail = page->openSellerDetail(QStringLiteral("c@x.test"));
    test::drainEvents();
    EXPECT_TRUE(detail->findChild<QLabel*>(QStringLiteral("reportsNoPlans")));
    delete detail;
}

// Usages of 6,000 and 4,000 make 10,000; the batch's discount of 1,500 leaves a grand total of
// 8,500. A discount is what changes the caption from Net Sales and brings up the panel.
TEST_F(ReportsPage, DiscountsShowTheGrandTotalAndTheResellerPanel) {
    rows.usages = {use("a@x.test", 6000), use("a@x.test", 4000)};
    rows.sales = {{{"batch_id", "b1"},
                   {"creator_email", "a@x.test"},
                   {"plan_name", kP},
                   {"count", 20},
                   {"discount_amount", 1500},
                   {"reseller_name", "Ko Aung"}}};
    rows.routers = {{QStringLiteral("r1"), {{"name", "Front"}}}, {QStringLiteral("r2"), {{"name", ""}}}};
    open();
    EXPECT_EQ(text("reportsHeadlineCaption"), "Grand Total");
    EXPECT_EQ(text("reportsHeadline"), "8,500 Ks");
    EXPECT_EQ(text("reportsTileDiscountsValue"), "-1,500 Ks");
    EXPECT_EQ(text("reportsResellerSums"), "10,000 Ks  −  1,500 Ks");
    EXPECT_EQ(text("reportsResellerChip_0"), "Ko Aung  −1,500 Ks");
    auto* view = page->findChild<QPushButton*>(QStringLiteral("reportsViewBatches"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->text(), "View 1 batches");
    auto* routers = page->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
    // Two routers plus the entry for all of them, which stays at index 0 and carries the count.
    ASSERT_EQ(routers->count(), 3);
    EXPECT_EQ(routers->itemText(0), "All Routers (2)");
    EXPECT_EQ(routers->itemText(1), "Front");
    EXPECT_EQ(routers->itemText(2), "unnamed");
    auto* detail = page->openSellerDetail(QStringLiteral("a@x.test"));
    test::drainEvents();
    // The seller's total is the sum of the usages, 6,000 and 4,000, before the discount that the
    // headline takes off.
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("reportsSellerTotal"))->text(), "Total  10,000 Ks");
    delete detail;
}

// A seller's plan opened and closed again while the point names answer at
// once (read shortly before): the table built again under its own click.
TEST_F(ReportsPage, ASellersPlanOpensAndClosesWhenItsPointNamesAnswerAtOnce) {
    openWithAPoint();
    auto* detail = page->openSellerDetail(QStringLiteral("a@x.test"));
    test::drainEvents();
    auto* plans = detail->findChild<DesktopTableView*>(QStringLiteral("reportsSellerPlans"));
    ASSERT_TRUE(plans);
    ASSERT_EQ(plans->pageItems().size(), 1u);
    // Opened, closed and opened again: the plan with its two points makes 3 rows, and closing
    // leaves 1. The plan stays at row 0 throughout, so the same row can be activated each time.
    for (size_t shown : {3u, 1u, 3u}) {
        plans->activateRow(0);
        test::drainEvents();
        test::drainEvents();
        EXPECT_EQ(plans->pageItems().size(), shown) << "the plan and its two points, or the plan alone";
    }
    delete detail;
}

// The period shows a calendar and a drop-down mark, each period choice its
// icon, and a seller's plan with points says what its toggle does.
TEST_F(ReportsPage, ThePeriodButtonItsMenuAndThePlanToggleTellWhatTheyDo) {
    openWithAPoint();
    auto* period = page->findChild<QToolButton*>(QStringLiteral("reportsPeriod"));
    ASSERT_TRUE(period);
    EXPECT_EQ(period->toolTip(), "Period");
    // The drop-down mark is part of the button's text, set after the period label with two spaces.
    EXPECT_EQ(period->text(), page->periodLabel() + QStringLiteral("  ▾"));
    EXPECT_FALSE(period->icon().isNull()) << "a calendar";
    EXPECT_FALSE(period->menu()) << "no menu arrow of the button's own beside the mark";
    auto* menu = page->findChild<QMenu*>(QStringLiteral("reportsPeriodMenu"));
    ASSERT_TRUE(menu);
    const QList<QAction*> entries = menu->actions();
    // A fatal check, so the loop below cannot pass merely because the menu is empty.
    ASSERT_EQ(entries.size(), 4);
    for (QAction* a : entries) EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();

    auto* detail = page->openSellerDetail(QStringLiteral("a@x.test"));
    test::drainEvents();
    auto* plans = detail->findChild<DesktopTableView*>(QStringLiteral("reportsSellerPlans"));
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->cellText(0, 0), QStringLiteral("▸"));
    EXPECT_EQ(plans->dataFor(0, 0, Qt::ToolTipRole).toString(), "Show points");
    // Activating the plan row flips its toggle, and the tooltip must then name the opposite
    // action.
    plans->activateRow(0);
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(plans->dataFor(0, 0, Qt::ToolTipRole).toString(), "Hide points");
    delete detail;
}

// The year is picked from a list that closes on the year chosen, and the
// pickers' buttons speak the screen's language.
TEST_F(ReportsPage, TheYearAndDayPickersInMyanmar) {
    // Set before the page is built, so its texts are made in Myanmar from the start.
    LocaleController::instance().setLocale(QStringLiteral("my"));
    open();
    auto* period = page->findChild<QToolButton*>(QStringLiteral("reportsPeriod"));
    auto* menu = page->findChild<QMenu*>(QStringLiteral("reportsPeriodMenu"));
    ASSERT_TRUE(period && menu);
    const auto choice = [&](const char* name) {
        return menu->findChild<QAction*>(QStringLiteral("reportsPeriod_") + QString::fromLatin1(name));
    };
    QStringList yearButtons;
    bool picked = false;
    // Queued before the action is triggered, so it fires when events are next handled and the
    // dialog is up. Even a dialog that holds the trigger call until it closes can be driven this
    // way.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(w);
            if (!d || !d->isVisible() || d->objectName() != QLatin1String("reportsYearDialog")) continue;
            // The button texts are gathered before the click below, because that click closes the
            // dialog.
            for (QPushButton* b : d->findChildren<QPushButton*>()) yearButtons << b->text();
            auto* years = d->findChild<QListWidget*>(QStringLiteral("reportsYears"));
            const QList<QListWidgetItem*> found =
                years ? years->findItems(QStringLiteral("2025"), Qt::MatchExactly) : QList<QListWidgetItem*>{};
            if (!found.isEmpty()) {
                // Stands in for a mouse click on the year; selecting the item from code would not
                // send this signal.
                emit years->itemClicked(found.first());
                picked = true;
            }
        }
    });
    ASSERT_TRUE(choice("reportsWholeYear"));
    choice("reportsWholeYear")->trigger();
    test::drainEvents();
    // Shows that the timer really found the dialog and the year, so the checks after it don't rest
    // on a dialog that never opened.
    EXPECT_TRUE(picked);
    // The list must match exactly: one cancel button, since clicking a year is itself the choice.
    EXPECT_EQ(yearButtons, QStringList{QString::fromUtf8("ပယ်ဖျက်ရန်")}) << "no English OK";
    EXPECT_EQ(page->periodLabel(), "2025");

    QStringList dayButtons;
    // This picker is matched by being a visible dialog, with no name to check, so the year dialog
    // must already be closed. Rejecting it leaves the period at the year picked before.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(w);
            if (!d || !d->isVisible()) continue;
            for (QPushButton* b : d->findChildren<QPushButton*>()) dayButtons << b->text();
            d->reject();
        }
    });
    choice("reportsSpecificDay")->trigger();
    test::drainEvents();
    EXPECT_EQ(dayButtons, (QStringList{QString::fromUtf8("အိုကေ"), QString::fromUtf8("ပယ်ဖျက်ရန်")}));
    EXPECT_EQ(page->periodLabel(), "2025") << "a dismissed picker changes nothing";
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// A router's name too long for the choice is cut with an ellipsis, whole in its tooltip.
TEST_F(ReportsPage, ALongRouterNameIsCutInTheChoice) {
    const QString longName = QStringLiteral("The router in the back room beside the big water tank upstairs");
    rows.routers = {{QStringLiteral("r1"), {{"name", longName}}}};
    open();
    auto* routers = page->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
    ASSERT_EQ(routers->count(), 2);
    const QString shown = routers->itemText(1);
    // The ellipsis is the single character U+2026, not three dots, so chopping one character below
    // gives back the bare beginning of the name.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(longName.startsWith(shown.chopped(1)));
    // Measured in the choice's own font, so the check follows the platform's font and not a fixed
    // number of characters.
    EXPECT_LT(QFontMetricsF(routers->font()).horizontalAdvance(shown), routers->width());
    EXPECT_EQ(routers->itemData(1, Qt::ToolTipRole).toString(), longName);
    // The entry keeps the router's id as its data, so picking it doesn't depend on the shortened
    // text.
    EXPECT_EQ(routers->itemData(1).toString(), "r1");
}

TEST_F(ReportsPage, AFailedLoadOffersTryAgainAndMissingSalesViewShowsANotice) {
    // The raw text carries a Firestore error code, and the page must turn it into a sentence the
    // user can act on.
    failWith = QStringLiteral("[cloud_firestore/failed-precondition] The query requires an index.");
    open();
    EXPECT_EQ(text("reportsError"), "A Firestore index is still building. Try again shortly.");
    auto* icon = page->findChild<QLabel*>(QStringLiteral("reportsErrorIcon"));
    ASSERT_TRUE(icon) << "a warning icon";
    // Asks whether the icon is shown relative to the page, which doesn't depend on the window
    // itself being on screen.
    EXPECT_TRUE(icon->isVisibleTo(page.get()));
    EXPECT_FALSE(icon->pixmap().isNull());
    // Cleared before the click, so the reload triggered by Try Again finds a reader that works.
    failWith.reset();
    page->findChild<QPushButton*>(QStringLiteral("reportsTryAgain"))->click();
    test::drainEvents();
    EXPECT_EQ(reads, 2) << "Try Again reloads by force";
    EXPECT_FALSE(vm->error());

    // The view model and its read count live on. The new page must therefore leave the count at 2
    // when permission is refused.
    page.reset();
    allowed = false;
    open();
    EXPECT_EQ(reads, 2) << "nothing is read without sales.view";
    EXPECT_TRUE(text("reportsNoPermission").contains(QStringLiteral("sales.view")));

    // The label follows a chosen period even on the page without permission; 2024 and 2 give the
    // whole of February, hence the month's name.
    page->chooseMonth(2024, 2);
    EXPECT_EQ(page->periodLabel(), "February 2024");
    page->chooseDay(QDate(2026, 3, 1));
    EXPECT_EQ(page->periodLabel(), "Mar 01, 2026") << "a day clears the range";
}

// A router of another shop opened (as My Shops does): the open page reads
// that shop, and a page hidden at the switch reads it once shown again.
TEST(ReportsPageSwitch, ARouterOfAnotherShopShowsThatShopsFigures) {
    // The locals that the seams refer to are declared before the view model and the page, so they
    // outlive both.
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    report_test::MovingSelection selection;
    QString shop = QStringLiteral("S");
    selection.select(QStringLiteral("rS"));
    QStringList readShops;
    ReportViewModelSeams seams{[&shop] { return shop; }, [&selection] { return selection.id(); },
                               [&readShops](QString shopId, SalesPeriod) -> QCoro::Task<ReportRows> {
                                   readShops << shopId;
                                   ReportRows rows;
                                   // Each shop gets its own price, so the headline alone tells
                                   // which shop's rows are shown: 700 for S, 300 for T.
                                   const qint64 price = shopId == QLatin1String("S") ? 700 : 300;
                                   rows.usages = {{{"batch_id", "b1"},
                                                   {"creator_email", "a@x.test"},
                                                   {"plan_name", kP},
                                                   {"unit_price", price},
                                                   {"router_id", QString(QStringLiteral("r") + shopId)}}};
                                   co_return rows;
                               },
                               [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock};
    // Set by name after the list, and before the seams are moved into the view model on the next
    // line.
    seams.selection = &selection;
    ReportViewModel vm(std::move(seams));
    ReportsDesktopView page(vm, [] { return true; });
    page.resize(1200, 800);
    page.show();
    test::drainEvents();
    test::drainEvents();
    const auto headline = [&page] { return page.findChild<QLabel*>(QStringLiteral("reportsHeadline"))->text(); };
    ASSERT_EQ(readShops, QStringList{"S"});
    EXPECT_EQ(headline(), "700 Ks");

    // The shop changes before the selection does, so whatever reacts to the new router already
    // finds the new shop.
    shop = QStringLiteral("T");
    selection.select(QStringLiteral("rT"));
    test::drainEvents();
    test::drainEvents();
    EXPECT_EQ(readShops, (QStringList{"S", "T"})) << "the open page reads the new shop";
    EXPECT_EQ(headline(), "300 Ks");

    // Another router of the same shop reads nothing again.
    selection.select(QStringLiteral("rT2"));
    test::drainEvents();
    EXPECT_EQ(readShops.size(), 2);

    page.hide();
    shop = QStringLiteral("S");
    // The shop has changed back to S while the page is hidden, so the read is owed until show()
    // and becomes the third one.
    selection.select(QStringLiteral("rS"));
    test::drainEvents();
    EXPECT_EQ(readShops.size(), 2) << "nothing is read for a hidden page";
    page.show();
    test::drainEvents();
    test::drainEvents();
    // value() gives an empty string when there is no third read, so a missing read fails the check
    // instead of going out of bounds.
    EXPECT_EQ(readShops.value(2), "S");
    EXPECT_EQ(headline(), "700 Ks");
}

// Front and Back of one shop, Front with a 2,000 Ks day: the reports follow
// the router the shop selects, keep a router picked on the page while the
// selection stays, and no load changes the router shown.
class FrontAndBack : public ::testing::Test {
protected:
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    report_test::MovingSelection selection;
    QString shop = QStringLiteral("S");
    int reads = 0;
    std::unique_ptr<ReportViewModel> vm;
    std::unique_ptr<ReportsDesktopView> page;

    void SetUp() override {
        ReportViewModelSeams seams{[this] { return shop; }, [this] { return selection.id(); },
                                   [this](QString shopId, SalesPeriod) -> QCoro::Task<ReportRows> {
                                       ++reads;
                                       ReportRows rows;
                                       // Any other shop answers with no routers and no usages,
                                       // which lets a test load a shop whose list lacks the router
                                       // being filtered.
                                       if (shopId != QLatin1String("S")) co_return rows;
                                       rows.routers = {{QStringLiteral("front"), {{"name", "Front"}}},
                                                       {QStringLiteral("back"), {{"name", "Back"}}}};
                                       // Two usages of 1,000, both at Front, give its 2,000 Ks;
                                       // Back has none and shows 0 Ks.
                                       for (int i = 0; i < 2; ++i)
                                           rows.usages.append({{"batch_id", "b1"},
                                                               {"creator_email", "a@x.test"},
                                                               {"plan_name", kP},
                                                               {"unit_price", 1000},
                                                               {"router_id", "front"}});
                                       co_return rows;
                                   },
                                   [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock};
        seams.selection = &selection;
        // Back was added last, so it was selected when the reports were first made.
        selection.select(QStringLiteral("back"));
        vm = std::make_unique<ReportViewModel>(std::move(seams));
    }
    void open() {
        page = std::make_unique<ReportsDesktopView>(*vm, [] { return true; });
        page->resize(1200, 800);
        page->show();
        test::drainEvents();
        test::drainEvents();
    }
    QString headline() const { return page->findChild<QLabel*>(QStringLiteral("reportsHeadline"))->text(); }
    QString shownRouter() const { return page->findChild<QComboBox*>(QStringLiteral("reportsRouter"))->currentText(); }
    // Picks as a user would. Qt sends activated only for a user's choice, not for setCurrentIndex,
    // so it is emitted by hand. The ASSERT ends this helper alone; the calling test goes on.
    void pick(const QString& name) {
        auto* choice = page->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
        const int at = choice->findText(name);
        ASSERT_GE(at, 0) << name.toStdString();
        choice->setCurrentIndex(at);
        emit choice->activated(at);
        test::drainEvents();
    }
};

TEST_F(FrontAndBack, ReportsOpenOnTheSelectedRouter) {
    open();
    EXPECT_EQ(shownRouter(), "Back");
    EXPECT_EQ(headline(), "0 Ks");
    page.reset();

    // The selection moves while no page exists, and the view model is the one from before, so the
    // next page must still take up the change.
    selection.select(QStringLiteral("front"));
    open();
    EXPECT_EQ(shownRouter(), "Front") << "the router selected since";
    EXPECT_EQ(headline(), "2,000 Ks");

    pick(QStringLiteral("Back"));
    EXPECT_EQ(headline(), "0 Ks");
    page.reset();
    open();
    EXPECT_EQ(shownRouter(), "Back") << "a router picked on the page stays while the selection does";
    page->refresh();
    // The refresh runs on after the call returns, so the router is checked only once loading has
    // ended.
    ASSERT_TRUE(test::spinUntil([&] { return !vm->loading(); }));
    EXPECT_EQ(shownRouter(), "Back") << "a load keeps it";

    // Front was already the selected router, yet selecting it again still takes the page off the
    // Back that was picked on it.
    selection.select(QStringLiteral("front"));
    test::drainEvents();
    EXPECT_EQ(shownRouter(), "Front");
    EXPECT_EQ(headline(), "2,000 Ks");
}

// Works on the view model alone, without a page, so the filter is checked where it is kept.
TEST_F(FrontAndBack, NoLoadChangesTheRouterFilter) {
    const QDateTime today(QDate(2026, 3, 7), QTime(12, 0));
    struct Case {
        const char* name;
        std::optional<QString> filter; // set on the page before the load
        const char* shop;              // the shop of the load
    };
    const std::vector<Case> cases = {
        {"another shop's load", QStringLiteral("front"), "T"},
        {"a router the list does not hold", QStringLiteral("gone"), "S"},
        {"all routers, another shop", std::nullopt, "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first loads shop S again, so the list holds Front and Back before the filter
        // is set, whatever shop the case before it ended on.
        shop = QStringLiteral("S");
        test::run(vm->fetchReportsByDate(today, true));
        vm->setFilterRouter(c.filter);
        shop = QString::fromLatin1(c.shop);
        // The day before is loaded for the case's shop. With T the list comes back empty, and the
        // filter front must stay although no router matches it.
        test::run(vm->fetchReportsByDate(today.addDays(-1), true));
        EXPECT_EQ(vm->filterRouter(), c.filter);
        // Rules out a filter that was kept merely because the load failed.
        EXPECT_FALSE(vm->error());
    }
}

} // namespace
} // namespace qm::reports_page_test
