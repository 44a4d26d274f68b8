/*
 * Tests how the sales and report view models reuse, join, drop and repeat their reads, and which
 * figures and texts they end with. SalesVm feeds its model from a coroutine whose rows, duration
 * and failure are set through the fixture's fields, while a fake clock moves only when told to.
 * ReportVm runs the real report reads over an in-memory store, so its figures can be followed back
 * to the seeded documents. The last test reads from the embedded cloud, where an account is
 * refused another shop's sales.
 */
#include "core/services/sales/sales_reads.h"
#include "core/utils/async.h"
#include "features/report/view_desktop/sales_dash_tiles.h"
#include "features/report/viewmodel/report_view_model.h"
#include "features/report/viewmodel/sales_view_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::report_view_models_test {
namespace {

// Shared by all rows made below, so they fall into a single plan summary.
const QString kP = QStringLiteral("P_0:0:1:0:0:0:500");

// No created_at is set: ReportVm adds it when storing, and the rows handed straight to SalesVm do
// without it.
QVariantMap saleMap(const QString& id, const QString& router, qint64 count, qint64 discount = 0) {
    return {{"batch_id", id}, {"router_id", router},         {"plan_name", kP}, {"unit_price", 500},
            {"count", count}, {"discount_amount", discount}, {"shop_id", "S"},  {"creator_email", "me@shop.test"}};
}

// The default price equals the unit_price in saleMap; ReportVm passes others so that its sums can
// be told apart.
QVariantMap useMap(const QString& batch, const QString& router, qint64 price = 500) {
    return {{"batch_id", batch},   {"router_id", router}, {"plan_name", kP},
            {"unit_price", price}, {"shop_id", "S"},      {"creator_email", "me@shop.test"}};
}

class SalesVm : public ::testing::Test {
protected:
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    QString routerId = QStringLiteral("r1");
    QString email = QStringLiteral("me@shop.test");
    int reads = 0;
    bool trackingOn = true;
    std::optional<QString> failWith;
    std::chrono::milliseconds readTakes{0};
    // The lambdas read the fields above through this at each call, so a test changes routerId,
    // failWith or readTakes between fetches and keeps the same model.
    SalesViewModel vm{SalesViewModelSeams{
        [this] { return routerId; }, [this] { return email; },
        [this](QString router, QString, SalesPeriod) -> QCoro::Task<SalesRows> {
            // Counted before the wait, so a read still under way is included.
            ++reads;
            // Taken once at the start, so a test can set readTakes for the next read while this
            // one waits.
            const auto takes = readTakes;
            // With no wait the read finishes without the clock being moved.
            if (takes.count() > 0) co_await delay(clock, takes);
            // Looked at after the wait, so the failure set at that moment decides the outcome.
            if (failWith) throw AppException(*failWith);
            SalesRows rows{trackingOn, {}, {}};
            if (trackingOn) {
                // The batch id carries the router's id, as in "r2-b1", so a test can tell whose
                // rows are shown.
                rows.sales = {saleMap(router + QStringLiteral("-b1"), router, 10)};
                // The second use belongs to the batch "old", which is not among the sales read.
                rows.usages = {useMap(router + QStringLiteral("-b1"), router), useMap(QStringLiteral("old"), router)};
            }
            co_return rows;
        },
        [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock}};
    const QDateTime today = QDateTime(QDate(2026, 3, 7), QTime(14, 0));
};

TEST_F(SalesVm, APeriodIsReusedForAMinuteUnlessForced) {
    test::run(vm.fetchSales(today, today));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(vm.batches().size(), 1);
    // Two uses at 500 each; the 10 vouchers of the batch do not enter the total.
    EXPECT_EQ(vm.grandTotal(), 1000);
    ASSERT_EQ(vm.planSummaries().size(), 1);
    // The one carried use is that of the batch "old", whose sale is not in the rows.
    EXPECT_EQ(vm.planSummaries()[0].carried(), 1);
    clock.advance(std::chrono::seconds(59));
    // The start moves back to 13:00, yet the kept read still serves: periods match by day, not by
    // hour.
    test::run(vm.fetchSales(today.addSecs(-3600), today));
    EXPECT_EQ(reads, 1) << "the same day within a minute";
    // Together with the 59 s above this makes exactly 60 s, the first moment at which the read is
    // no longer reused.
    clock.advance(std::chrono::seconds(1));
    test::run(vm.fetchSales(today, today));
    EXPECT_EQ(reads, 2) << "read again at 60 s";
    // Forcing skips the reuse although the last read was made at this very moment.
    test::run(vm.fetchSales(today, today, true));
    EXPECT_EQ(reads, 3) << "forced";

    readTakes = std::chrono::seconds(1);
    auto first = vm.fetchSales(today.addDays(-1), today, true);
    // The first read is still waiting for its second to pass, so this fetch shares it and the
    // count goes from 3 to 4, not to 5. It asks for the same two days; only the first is forced.
    auto second = vm.fetchSales(today.addDays(-1), today);
    test::drainEvents();
    EXPECT_EQ(reads, 4) << "a fetch while one runs joins it";
    // The clock has to move before the tasks are run, because the read waits on it and would not
    // finish by itself.
    clock.advance(std::chrono::seconds(1));
    test::run(std::move(first));
    test::run(std::move(second));
    EXPECT_FALSE(vm.loading());
}

TEST_F(SalesVm, ARouterSwitchDropsTheOlderLoad) {
    // Both reads start at the same moment: r1's takes 2 s and r2's takes 1 s, so the newer ends
    // first and the older arrives when r2's rows are already shown.
    readTakes = std::chrono::seconds(2);
    auto older = vm.fetchSales(today, today);
    // Lets the older read start with r1 and its 2 s before both fields change.
    test::drainEvents();
    routerId = QStringLiteral("r2");
    readTakes = std::chrono::seconds(1);
    // The same period, but for another router, so this fetch does not join the one under way.
    auto newer = vm.fetchSales(today, today);
    test::drainEvents();
    clock.advance(std::chrono::seconds(1));
    test::run(std::move(newer));
    ASSERT_EQ(vm.batches().size(), 1);
    EXPECT_EQ(vm.batches()[0].batchId, "r2-b1");
    clock.advance(std::chrono::seconds(1));
    // The older task still has to run to its end; only its rows are thrown away.
    test::run(std::move(older));
    EXPECT_EQ(vm.batches()[0].batchId, "r2-b1") << "the earlier load's result is dropped";
    EXPECT_FALSE(vm.loading());
}

TEST_F(SalesVm, FailuresAndTrackingOffEndInTheirTexts) {
    // The values are copied into the tuples, so the address in the later cases survives the loop
    // emptying the email field. The first two cases end for want of a router or an email; the
    // other two fail in the read itself.
    const std::vector<std::tuple<QString, QString, std::optional<QString>, const char*>> cases = {
        {QString(), email, std::nullopt, "No router selected."},
        {QStringLiteral("r1"), QString(), std::nullopt, "Not signed in, so sales cannot be attributed to you."},
        {QStringLiteral("r1"), email,
         QStringLiteral("[cloud_firestore/failed-precondition] The query requires an index."),
         "A Firestore index is still building. Try again shortly."},
        {QStringLiteral("r1"), email, QStringLiteral("[cloud_firestore/unavailable] offline"),
         "Could not load sales. Check your connection."},
    };
    for (const auto& [router, mail, failure, text] : cases) {
        routerId = router;
        email = mail;
        failWith = failure;
        // Forced, so that no kept result can stand in for the outcome under test.
        test::run(vm.fetchSales(today, today, true));
        EXPECT_EQ(vm.error().value_or(QString()), QString::fromUtf8(text)) << text;
        EXPECT_FALSE(vm.loading());
    }
    EXPECT_TRUE(vm.batches().isEmpty());
    routerId = QStringLiteral("r1");
    email = QStringLiteral("me@shop.test");
    failWith.reset();
    // Tracking switched off is a valid answer and not a failure: error() stays empty, and
    // trackingOn() is what tells the page.
    trackingOn = false;
    test::run(vm.fetchSales(today, today, true));
    EXPECT_FALSE(vm.error());
    EXPECT_FALSE(vm.trackingOn());
    EXPECT_TRUE(vm.usages().isEmpty());
}

// A failed load holds no router's rows, so no router's tracking either: the
// failure shows, not an earlier router's "tracking is off".
TEST_F(SalesVm, AFailedLoadKeepsNoEarlierRoutersTrackingOff) {
    trackingOn = false;
    test::run(vm.fetchSales(today, today));
    EXPECT_FALSE(vm.trackingOn());
    routerId = QStringLiteral("r2");
    trackingOn = true;
    failWith = QStringLiteral("[cloud_firestore/unavailable] offline");
    // Not forced: r1's kept read does not serve r2, so the read is made and fails.
    test::run(vm.fetchSales(today, today));
    EXPECT_EQ(vm.error().value_or(QString()), "Could not load sales. Check your connection.");
    // After a failure the model goes back to reporting tracking as on, whatever the router before
    // had answered.
    EXPECT_TRUE(vm.trackingOn()) << "r1's switched-off tracking is not r2's";
    failWith.reset();
    // The clock has not moved and nothing is forced, yet the rows arrive: a failed load is not
    // kept for the minute.
    test::run(vm.fetchSales(today, today));
    EXPECT_TRUE(vm.trackingOn());
    EXPECT_EQ(vm.batches().size(), 1);
}

// The rows stay those read until the next fetch: their points are named from
// the router they were read from, never from one selected since.
TEST_F(SalesVm, PointsAreNamedFromTheRouterTheRowsWereReadFrom) {
    int nameReads = 0;
    SalesViewModel named{SalesViewModelSeams{
        [this] { return routerId; }, [this] { return email; },
        [](QString router, QString, SalesPeriod) -> QCoro::Task<SalesRows> {
            // useMap sets neither port nor server; with both added, the use has a point that can
            // be named.
            QVariantMap use = useMap(QStringLiteral("b1"), router);
            use.insert(QStringLiteral("port"), QStringLiteral("ether3"));
            use.insert(QStringLiteral("point_server"), QStringLiteral("hs1"));
            co_return SalesRows{true, {saleMap(QStringLiteral("b1"), router, 1)}, {use}};
        },
        [&nameReads](QString router) -> QCoro::Task<PointNames> {
            // The two routers give different names to the same port and server, so a label shows
            // which router its names came from.
            ++nameReads;
            PointNames names;
            names.ports.insert(QStringLiteral("ether3"), router == QLatin1String("r1") ? QStringLiteral("Front desk")
                                                                                          : QStringLiteral("Kitchen"));
            names.networks.insert(QStringLiteral("hs1"), router == QLatin1String("r1") ? QStringLiteral("vlan20")
                                                                                          : QStringLiteral("vlan30"));
            co_return names;
        },
        &clock}};
    test::run(named.fetchSales(today, today));
    ASSERT_EQ(named.usages().size(), 1);
    // Taken once from r1's rows and used to the end, so a change in the label can come only from
    // the names loaded.
    const PointSale point = pointSalesOf(named.usages()).at(0);
    test::run(named.loadPortNames());
    EXPECT_EQ(named.pointLabel(point), "Front desk (ether3 · vlan20)");

    routerId = QStringLiteral("r2");
    // Moves past the minute, so a recent read cannot be the reason why r2's names are left alone.
    clock.advance(std::chrono::seconds(61));
    test::run(named.loadPortNames());
    EXPECT_EQ(named.pointLabel(point), "Front desk (ether3 · vlan20)") << "r1's rows with r1's names";
    EXPECT_EQ(named.portNameOf(QStringLiteral("ether3")).value_or(QString()), "Front desk");
    EXPECT_EQ(nameReads, 1) << "r2's names are not read over r1's rows";

    // Fetching replaces r1's rows with r2's, and from then on loadPortNames() asks for the names
    // of r2.
    test::run(named.fetchSales(today, today));
    test::run(named.loadPortNames());
    EXPECT_EQ(named.pointLabel(point), "Kitchen (ether3 · vlan30)") << "read again from r2";
    EXPECT_EQ(nameReads, 2);
}

// A sale this computer records after a read is in the next read of the
// period, even within the minute a read is reused for.
TEST_F(SalesVm, ASaleRecordedHereIsReadAgainWithinTheMinute) {
    quint64 recorded = 0;
    int own = 0;
    SalesViewModelSeams seams{[this] { return routerId; }, [this] { return email; },
                              [&own](QString router, QString, SalesPeriod) -> QCoro::Task<SalesRows> {
                                  ++own;
                                  QList<QVariantMap> sales;
                                  // The first read returns one sale and the second two, so the
                                  // size of batches() tells which read is shown.
                                  for (int i = 0; i < own; ++i)
                                      sales.append(saleMap(router + QString::number(i), router, 1));
                                  co_return SalesRows{true, sales, {}};
                              },
                              [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock};
    // The model compares this counter with the one at its last read; a difference makes that read
    // stale.
    seams.salesRecorded = [&recorded] { return recorded; };
    SalesViewModel mine{std::move(seams)};
    test::run(mine.fetchSales(today, today));
    EXPECT_EQ(mine.batches().size(), 1);
    clock.advance(std::chrono::seconds(10));
    test::run(mine.fetchSales(today, today));
    EXPECT_EQ(own, 1) << "nothing recorded: the read is reused";
    // Still 10 s after the first read and not forced, so the counter alone brings the second one
    // about.
    ++recorded;
    test::run(mine.fetchSales(today, today));
    EXPECT_EQ(own, 2) << "a sale recorded since the read";
    EXPECT_EQ(mine.batches().size(), 2);
}

// The dashboard's figures come from the view model My Sales also reads: a
// period picked there is never shown as today's sales.
TEST_F(SalesVm, TodaysSalesOnTheDashboardAreNeverAnotherPeriodsFigures) {
    SalesViewModel shared{SalesViewModelSeams{
        [this] { return routerId; }, [this] { return email; },
        [](QString router, QString, SalesPeriod period) -> QCoro::Task<SalesRows> {
            // One use for a period starting on 7 March and three for any other, so the totals, 500
            // and 1500, cannot be mistaken for each other.
            const int uses = period.start.date() == QDate(2026, 3, 7) ? 1 : 3;
            SalesRows rows{true, {}, {}};
            for (int i = 0; i < uses; ++i) rows.usages.append(useMap(QStringLiteral("b1"), router));
            co_return rows;
        },
        [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock}};
    SalesTiles tiles(&shared);
    DashTileView view;
    view.loaded = true;
    view.connected = true;
    view.saleTracking = true;
    test::run(tiles.load(today));
    const QString todays = tiles.tiles(view).at(0).value;
    // Without this check the last comparison would also hold if both values were the "no figure"
    // text.
    EXPECT_NE(todays, dash_tiles::kNoFigure);
    // Covers 4 to 6 March, and today is left out. The fetch goes through the shared model, not
    // through the tiles.
    test::run(shared.fetchSales(today.addDays(-3), today.addDays(-1)));
    ASSERT_EQ(shared.usages().size(), 3);
    // The tile shows no figure, although the model it reads holds a total of 1500 at this point.
    EXPECT_EQ(tiles.tiles(view).at(0).value, dash_tiles::kNoFigure) << "another period's total is not today's";
    test::run(shared.fetchSales(today, today));
    EXPECT_EQ(tiles.tiles(view).at(0).value, todays) << "today's again";
}

// Seeds two routers of shop S with one sale each and eleven uses in all, chosen so that each
// filter gives different sums. The model reads them through readReportRows, and reads counts how
// often.
class ReportVm : public ::testing::Test {
protected:
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    cloud::InMemoryDocumentStore store{clock};
    QString shop = QStringLiteral("S");
    int reads = 0;
    std::unique_ptr<ReportViewModel> vm;
    const QDateTime today = QDateTime(QDate(2026, 3, 7), QTime(14, 0));

    void SetUp() override {
        // Nine in the morning local time, stored as UTC, which falls within the day the tests ask
        // for.
        const QDateTime at = QDateTime(QDate(2026, 3, 7), QTime(9, 0)).toUTC();
        // The time field is passed in because sales are dated by created_at and uses by used_at.
        auto put = [&](const QString& path, QVariantMap data, const char* field) {
            data.insert(QString::fromLatin1(field), at);
            store.serverSet(path, data);
        };
        put(QStringLiteral("routers/r1/sales/b1"), saleMap("b1", "r1", 10, 1500), "created_at");
        put(QStringLiteral("routers/r2/sales/b2"), saleMap("b2", "r2", 5), "created_at");
        // Ten uses at 1000 give r1 its 10000.
        for (int i = 0; i < 10; ++i)
            put(QStringLiteral("routers/r1/voucher_usage/u%1").arg(i), useMap("b1", "r1", 1000), "used_at");
        // This use lies under r2 but does not say so itself, so only a report without a router
        // filter can count its 700.
        QVariantMap noRouter = useMap("b2", "r2", 700);
        noRouter.remove(QStringLiteral("router_id"));
        put(QStringLiteral("routers/r2/voucher_usage/u9"), noRouter, "used_at");
        store.serverSet(QStringLiteral("routers/r1"), {{"shop_id", "S"}, {"name", "Front"}});
        // The empty name is deliberate: the report has to show a text of its own for it.
        store.serverSet(QStringLiteral("routers/r2"), {{"shop_id", "S"}, {"name", ""}});
        vm = std::make_unique<ReportViewModel>(
            ReportViewModelSeams{[this] { return shop; }, [] { return QStringLiteral("r1"); },
                                 [this](QString shopId, SalesPeriod period) -> QCoro::Task<ReportRows> {
                                     ++reads;
                                     co_return co_await readReportRows(store, shopId, period);
                                 },
                                 [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock});
    }
};

TEST_F(ReportVm, FiguresFollowTheRouterFilterWithoutAnotherRead) {
    EXPECT_EQ(vm->filterRouter().value_or(QString()), "r1") << "the stored router at first";
    test::run(vm->fetchReportsByDate(today));
    // Only r1's ten uses count here, 10 × 1000. The discount of 1500 on batch b1 then leaves a
    // grand total of 8500.
    EXPECT_EQ(vm->netSales(), 10000);
    EXPECT_EQ(vm->totalResellerDiscount(), 1500);
    EXPECT_EQ(vm->grandTotal(), 8500);
    EXPECT_EQ(vm->routerNames().value("r2"), "unnamed");
    vm->setFilterRouter(std::nullopt);
    // The 10000 of r1 and the 700 of the use without router_id.
    EXPECT_EQ(vm->netSales(), 10700) << "a use without router_id counts with no filter";
    // Batches of 10 and 5 from the two routers.
    EXPECT_EQ(vm->totalCreated(), 15);
    vm->setFilterRouter(QStringLiteral("r2"));
    EXPECT_EQ(vm->netSales(), 0) << "and is left out with one";
    // Three filters, one read: the figures are worked out again from the rows already held.
    EXPECT_EQ(reads, 1);

    clock.advance(std::chrono::seconds(59));
    // A range from today to today is the same period as fetching by date, so the earlier read
    // serves both calls.
    test::run(vm->fetchReportsByRange(today, today));
    EXPECT_EQ(reads, 1);
    // Now 60 s after the read, the point from which it is no longer reused.
    clock.advance(std::chrono::seconds(1));
    test::run(vm->fetchReportsByDate(today));
    EXPECT_EQ(reads, 2);
    auto a = vm->fetchReportsByDate(today.addDays(-1));
    // Issued before the first task has been awaited; the second call joins that load, and both
    // tasks then complete.
    auto b = vm->fetchReportsByDate(today.addDays(-1));
    test::run(std::move(a));
    test::run(std::move(b));
    EXPECT_EQ(reads, 3) << "two fetches issued together load once";
}

// The read the page makes (rows counted as they come) gives the figures of
// the records read, for every filter.
TEST_F(ReportVm, CountedRowsGiveTheFiguresOfTheRecordsRead) {
    // A second model over the same store, different only in the read it uses, so any difference in
    // a figure comes from readReportCounts.
    ReportViewModel counted(
        ReportViewModelSeams{[this] { return shop; }, [] { return QStringLiteral("r1"); },
                             [this](QString shopId, SalesPeriod period) -> QCoro::Task<ReportRows> {
                                 co_return co_await readReportCounts(store, shopId, period);
                             },
                             [](QString) -> QCoro::Task<PointNames> { co_return PointNames{}; }, &clock});
    test::run(vm->fetchReportsByDate(today));
    test::run(counted.fetchReportsByDate(today));
    // No value stands for all routers. r2 is included because its only use lacks router_id, which
    // both ways of reading have to treat alike.
    for (const std::optional<QString>& filter :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("r1")),
          std::optional<QString>(QStringLiteral("r2"))}) {
        // Adds the filter to the message of a failed check; without it the three rounds could not
        // be told apart.
        SCOPED_TRACE(filter.value_or(QStringLiteral("all")).toStdString());
        vm->setFilterRouter(filter);
        counted.setFilterRouter(filter);
        EXPECT_EQ(counted.netSales(), vm->netSales());
        EXPECT_EQ(counted.grandTotal(), vm->grandTotal());
        EXPECT_EQ(counted.totalCreated(), vm->totalCreated());
        EXPECT_EQ(counted.totalSold(), vm->totalSold());
        EXPECT_EQ(counted.resellerDiscounts(), vm->resellerDiscounts());
        EXPECT_EQ(counted.discountedBatches().size(), vm->discountedBatches().size());
        // An assertion and not an expectation, because the loop below indexes both lists.
        ASSERT_EQ(counted.batches().size(), vm->batches().size());
        for (qsizetype i = 0; i < vm->batches().size(); ++i)
            EXPECT_EQ(counted.batches()[i].batchId, vm->batches()[i].batchId);
        const auto stats = vm->userStats();
        const auto got = counted.userStats();
        ASSERT_EQ(got.size(), stats.size());
        // Compared position by position, so the order of the users has to agree as well as their
        // figures.
        for (qsizetype i = 0; i < stats.size(); ++i) {
            EXPECT_EQ(got[i].email, stats[i].email);
            EXPECT_EQ(got[i].revenue, stats[i].revenue);
            EXPECT_EQ(counted.getUserDetails(stats[i].email).size(), vm->getUserDetails(stats[i].email).size());
        }
    }
}

TEST_F(ReportVm, AnIndexStillBuildingAndOtherFailuresEmptyTheFigures) {
    test::run(vm->fetchReportsByDate(today));
    store.setIndexesBuilding(true);
    // Forced, because today's rows were read a moment ago and would be reused without the failure
    // showing.
    test::run(vm->fetchReportsByDate(today, true));
    EXPECT_EQ(vm->error().value_or(QString()), "A Firestore index is still building. Try again shortly.");
    EXPECT_TRUE(vm->batches().isEmpty());
    // Only the rows of the period are dropped; the names from the successful first load remain.
    EXPECT_EQ(vm->routerNames().size(), 2) << "the router names stay";
    // Lifted before the next failure is set, so that each message has a single cause.
    store.setIndexesBuilding(false);
    store.failNext(cloud::codes::kUnavailable);
    test::run(vm->fetchReportsByDate(today, true));
    EXPECT_EQ(vm->error().value_or(QString()), "Could not load reports. Check your connection.");
    // An empty shop id is the last case, and its own text replaces the one left by the failed
    // read.
    shop.clear();
    test::run(vm->fetchReportsByDate(today, true));
    EXPECT_EQ(vm->error().value_or(QString()), "No shop selected.");
}

TEST(ReportReads, AGroupReadOnTheCloudNeverReturnsAnotherShopsDocuments) {
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(10, 0))};
    cloud::EmbeddedCloud cloud(cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    auto& docs = cloud.documents();
    const QDateTime at = QDateTime(QDate(2026, 3, 7), QTime(9, 0)).toUTC();
    // Signs out, creates an account with its own shop and router, and stores one sale of 3 dated
    // inside the period read below.
    const auto shopOf = [&](const QString& email, const QString& shopId, const QString& router) {
        test::run(cloud.accounts().signOut());
        const QString uid = test::run(cloud.accounts().signUp(email, QStringLiteral("pass-word"))).uid;
        QVariantMap shopDoc{{"owner_id", uid}, {"allowed_users", QVariantList{uid}}};
        test::run(docs.set(QStringLiteral("shops/") + shopId, shopDoc));
        QVariantMap routerDoc{{"shop_id", shopId}, {"name", router}, {"allowed_ip", "0.0.0.0"}};
        test::run(docs.set(QStringLiteral("routers/") + router, routerDoc));
        QVariantMap sale{
            {"shop_id", shopId}, {"router_id", router}, {"creator_email", email}, {"count", 3}, {"created_at", at}};
        test::run(docs.set(QStringLiteral("routers/") + router + QStringLiteral("/sales/1"), sale));
        test::drainEvents();
    };
    // A is created second, so its owner is the one signed in when the reads are made.
    shopOf(QStringLiteral("b@shop.test"), QStringLiteral("B"), QStringLiteral("rb"));
    shopOf(QStringLiteral("a@shop.test"), QStringLiteral("A"), QStringLiteral("ra"));
    // The sales of both shops lie under the same collection name and at the same time; only the
    // shop separates them.
    const auto rows =
        test::run(readReportRows(docs, QStringLiteral("A"), SalesPeriod::of(at.toLocalTime(), at.toLocalTime())));
    // Both assertions come before the sale is accessed: the first that there is a value, the
    // second that it holds one entry.
    ASSERT_TRUE(rows.keptSales);
    ASSERT_EQ(rows.keptSales->size(), 1);
    EXPECT_EQ(rows.keptSales->routerIds[0], "ra");
    EXPECT_EQ(rows.keptSales->records[0].count, 3);
    ASSERT_EQ(rows.routers.size(), 1);
    EXPECT_EQ(rows.routers[0].first, "ra");
    // Asking for B under A's account has to throw; an empty result would look like a shop without
    // sales.
    EXPECT_THROW(test::run(readReportRows(docs, QStringLiteral("B"), SalesPeriod::of(at, at))), cloud::CloudException);
}

} // namespace
} // namespace qm::report_view_models_test
