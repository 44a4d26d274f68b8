// The month's report opened right after a shop's first sale, on the cloud's
// rules, whatever router the device held when the reports were first made.

#include "core/services/sales/sales_reads.h"
#include "core/services/sales/sales_service.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/report/viewmodel/report_view_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/features/report/moving_selection.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::report_first_sale_test {
namespace {

const QString kShop = QStringLiteral("S");
const QString kRouter = QStringLiteral("r1");

// One starting state for the tests. An empty router leaves the selection unset in SetUp, and name
// becomes the suffix of the test's name.
struct Before {
    const char* name;
    const char* shop;   // the shop selected when the reports were made
    const char* router; // the router stored then
};

// Makes the view model in the starting state of the parameter, then moves the device to shop S and
// router r1. Tests therefore meet a model that was not rebuilt for the shop it now reports on; in
// the case TheShopsRouter nothing moves.
class FirstSaleReport : public ::testing::TestWithParam<Before> {
protected:
    void SetUp() override {
        cloud = std::make_unique<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        // An earlier shop of this device, with its own router.
        shopOf(QStringLiteral("old@shop.test"), QStringLiteral("A"), QStringLiteral("ra"), QStringLiteral("Front"));
        // This owner signs up last and stays signed in, so the sale and the report reads that
        // follow run under the account of S.
        shopOf(QStringLiteral("owner@shop.test"), kShop, kRouter, QStringLiteral("ရွှေရတနာ ဆိုင်"));
        shop = QString::fromLatin1(GetParam().shop);
        if (GetParam().router[0] != '\0') selection.select(QString::fromLatin1(GetParam().router));
        // The lambdas look at shop, selection and recorded when called, so a later change to these
        // fields reaches the model without building it again.
        ReportViewModelSeams seams{
            [this] { return shop; },
            [this] { return selection.id(); },
            [this](QString id, SalesPeriod period) { return readReportRows(cloud->documents(), id, period); },
            [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; },
            &clock,
            [this] { return recorded; }};
        seams.selection = &selection;
        vm = std::make_unique<ReportViewModel>(std::move(seams));
        // The shop's router opened since (as the router list or My Shops opens it).
        shop = kShop;
        // select() emits switched even for the id already held, so this check keeps the
        // TheShopsRouter case free of any switch.
        if (selection.id() != kRouter) selection.select(kRouter);
    }

    // Each shop gets an account of its own: the previous one is signed out, and the new uid
    // becomes both owner and sole allowed user.
    void shopOf(const QString& email, const QString& shopId, const QString& router, const QString& name) {
        test::run(cloud->accounts().signOut());
        const QString uid = test::run(cloud->accounts().signUp(email, QStringLiteral("pass-word"))).uid;
        auto& docs = cloud->documents();
        test::run(docs.set(QStringLiteral("shops/") + shopId,
                           {{"owner_id", uid}, {"allowed_users", QVariantList{uid}}, {"name", name}}));
        test::run(docs.set(QStringLiteral("routers/") + router,
                           {{"shop_id", shopId}, {"name", name}, {"allowed_ip", "0.0.0.0"}}));
    }

    // The sale a batch of 20 writes, its time the cloud's own.
    void firstSale() {
        SaleBatchRecord record;
        record.batchId = QStringLiteral("batch-1");
        record.shopId = kShop;
        record.routerId = kRouter;
        record.planName = QStringLiteral("Day_0:1:0:0:0:0:1000");
        record.count = 20;
        // The document is built by SalesService itself, so the report reads the fields a real sale
        // stores and not a hand-written copy of them.
        test::run(cloud->documents().set(QStringLiteral("routers/") + kRouter + QStringLiteral("/sales/batch-1"),
                                         SalesService::saleDocument(record, QStringLiteral("owner@shop.test"))));
        test::drainEvents();
    }

    // The figure is in a label named after the tile with "Value" added. A missing label gives
    // "<missing>", so the comparison fails with a readable text and no null pointer is used.
    QString tile(const char* name) const {
        auto* l = page->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Value"));
        return l ? l->text() : QStringLiteral("<missing>");
    }
    void settle() {
        for (int i = 0; i < 4; ++i) test::drainEvents();
    }
    void pick(int index) {
        auto* choice = page->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
        choice->setCurrentIndex(index);
        // Qt does not emit activated when code changes the index, only when a user picks, so the
        // pick is completed by hand.
        emit choice->activated(index);
        settle();
    }

    // Declared before cloud and so destroyed after it: the cloud is gone when the directory with
    // its database file is removed.
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    std::unique_ptr<cloud::EmbeddedCloud> cloud;
    QString shop;
    report_test::MovingSelection selection;
    quint64 recorded = 0;
    std::unique_ptr<ReportViewModel> vm;
    // The page is built on *vm and declared after it, so it is destroyed first.
    std::unique_ptr<ReportsDesktopView> page;
};

TEST_P(FirstSaleReport, TheMonthShowsTheSaleForAllRoutersAndForThePickedOne) {
    firstSale();
    page = std::make_unique<ReportsDesktopView>(*vm, [] { return true; });
    page->resize(1200, 800);
    page->show();
    settle();
    page->chooseMonth(2026, 3);
    // loading() turning false ends the read; the settle() after it lets the page take over the new
    // figures.
    ASSERT_TRUE(test::spinUntil([&] { return !vm->loading(); }));
    settle();
    EXPECT_EQ(vm->error().value_or(QString()), QString());
    EXPECT_EQ(tile("reportsTileCreated"), "20") << "first opening";
    // Holds also for the case that began with ra: the filter has followed the selection to r1.
    EXPECT_EQ(vm->filterRouter().value_or(QString()), kRouter) << "the shop's stored router";

    auto* choice = page->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
    // The two entries are "all routers" at index 0 and r1 at index 1. Router ra belongs to shop A
    // and must not be listed.
    ASSERT_EQ(choice->count(), 2) << "only the shop's routers";
    EXPECT_EQ(choice->itemText(1), QStringLiteral("ရွှေရတနာ ဆိုင်"));
    pick(0);
    EXPECT_EQ(tile("reportsTileCreated"), "20") << "all routers";
    pick(1);
    EXPECT_EQ(tile("reportsTileCreated"), "20") << "the router picked";
    // The batch created 20 vouchers but none has been used, so created and sold differ.
    EXPECT_EQ(tile("reportsTileSold"), "0");
}

// The month read a few seconds before this computer records a sale is read
// again when the page asks for it, not shown from the earlier read.
TEST_P(FirstSaleReport, AMonthReadJustBeforeASaleIsReadAgainAfterIt) {
    const QDateTime first(QDate(2026, 3, 1), QTime(0, 0));
    const QDateTime last(QDate(2026, 3, 31), QTime(0, 0));
    // This read, made before the sale, is the one that the next fetch may reuse.
    test::run(vm->fetchReportsByRange(first, last, false));
    EXPECT_EQ(vm->totalCreated(), 0);
    firstSale();
    clock.advance(std::chrono::seconds(5));
    // Nothing recorded here: the earlier read is reused within its minute.
    test::run(vm->fetchReportsByRange(first, last, false));
    // The cloud already holds the 20, so a 0 here proves that the earlier read was shown.
    EXPECT_EQ(vm->totalCreated(), 0);
    // Only this counter moves between the two fetches; neither the clock nor a forced read can
    // explain the new figure.
    ++recorded;
    test::run(vm->fetchReportsByRange(first, last, false));
    EXPECT_EQ(vm->totalCreated(), 20);
}

// Runs both tests from three starting states. The last argument names each run, and gtest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Before, FirstSaleReport,
                         ::testing::Values(Before{"AnotherShopsRouter", "A", "ra"}, Before{"NothingStored", "", ""},
                                           Before{"TheShopsRouter", "S", "r1"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qm::report_first_sale_test
