/*
 * Checks the arithmetic and ordering behind the sales reports on hand-built batches and voucher
 * uses, with no cloud involved. Batches say what was created in a period and uses say what was
 * sold, and the two are joined by batch id: a use whose batch is not in the list counts as carried
 * over. Ids starting with rent_ mark rentals, which bring in money but are not counted as sold
 * vouchers. The last tests cover money formatting and the cache of point names, which runs on a
 * fake clock and a loader that can be made to fail.
 */
#include "core/services/sales/port_name_book.h"
#include "core/services/sales/sales_figures.h"
#include "core/utils/money_format.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::sales_figures_test {
namespace {

// The part before the underscore is the display name, here P. The records carry their price
// separately in unitPrice, which the helpers set to 500 unless told otherwise.
const QString kP = QStringLiteral("P_0:0:1:0:0:0:500");

SalesBatch batchOf(const QString& id, const QString& plan, qint64 count,
                   const QString& type = QStringLiteral("printed"), qint64 price = 500) {
    SalesBatch b;
    b.batchId = id;
    b.planName = plan;
    b.count = count;
    b.type = type;
    b.unitPrice = price;
    return b;
}

// With no port and no server the use counts as sold at an unrecorded point.
VoucherUsageRecord useOf(const QString& batch, const QString& plan, qint64 price = 500, const QString& port = {},
                         const QString& server = {}, const QString& router = QStringLiteral("r1")) {
    VoucherUsageRecord u;
    u.batchId = batch;
    u.planName = plan;
    u.unitPrice = price;
    u.port = port;
    u.pointServer = server;
    u.routerId = router;
    return u;
}

TEST(SalesFigures, PlansCountCreatedUsedAndCarriedVouchers) {
    // Plan P has one batch of 10 and four uses. Three belong to b1, and the one from "older" has
    // no batch here, so used is 4, carried is 1 and revenue is 4 × 500 = 2000.
    const QList<SalesBatch> batches{batchOf("b1", kP, 10), batchOf("b0", QStringLiteral("Zero_0:0:1:0:0:0:100"), 0)};
    const QList<VoucherUsageRecord> uses{useOf("b1", kP), useOf("b1", kP), useOf("b1", kP), useOf("older", kP),
                                         useOf("x", QStringLiteral("Only_0:0:1:0:0:0:300"), 300)};
    const auto plans = planSummariesOf(batches, uses);
    ASSERT_EQ(plans.size(), 2) << "a plan whose counts are all 0 and without uses is left out";
    const auto& p = plans[0];
    EXPECT_EQ(p.displayName, "P");
    EXPECT_EQ(p.printedCreated, 10);
    EXPECT_EQ(p.printedUsed, 4);
    EXPECT_EQ(p.printedCarried, 1);
    EXPECT_EQ(p.revenue(), 2000);
    EXPECT_EQ(plans[1].displayName, "Only") << "a use alone makes its plan";
    EXPECT_EQ(plans[1].unitPrice, 300);
    EXPECT_EQ(plans[1].carried(), 1);

    // Both plans earn 100, and Beta is given first so that keeping the input order would fail the
    // check.
    const QList<VoucherUsageRecord> even{useOf("", QStringLiteral("Beta_0:0:1:0:0:0:100"), 100),
                                         useOf("", QStringLiteral("Alpha_0:0:1:0:0:0:100"), 100)};
    const auto tied = planSummariesOf({}, even);
    ASSERT_EQ(tied.size(), 2);
    EXPECT_EQ(tied[0].displayName, "Alpha") << "equal revenue by display name";
    EXPECT_EQ(tied[0].carried(), 0) << "an empty batch id is never carried";
}

TEST(SalesFigures, PointRowsPutRecordedPointsFirstAndRentalsLast) {
    // The three ether3 uses on hs1 make 1500 and the one on ether2 makes 500. The two uses without
    // a point make 1000 and the rental 2000, yet both rows come after ether2, so the kind of row
    // outranks its amount.
    const QList<VoucherUsageRecord> uses{useOf("1", kP),
                                         useOf("2", kP, 500, "ether3", "hs1"),
                                         useOf("rent_5", kP, 2000),
                                         useOf("3", kP, 500, "ether3", "hs1", "r2"),
                                         useOf("4", kP, 500, "ether2", ""),
                                         useOf("5", kP, 500, "ether3", "hs1"),
                                         useOf("6", kP, 500, "", "", "r2")};
    const auto rows = pointSalesOf(uses);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].port, "ether3");
    EXPECT_EQ(rows[0].count, 3);
    EXPECT_EQ(rows[0].amount, 1500);
    EXPECT_EQ(rows[1].port, "ether2");
    EXPECT_FALSE(rows[2].isRecorded());
    EXPECT_EQ(rows[2].count, 2) << "uses without a point share one row";
    EXPECT_TRUE(rows[3].rented);
    EXPECT_EQ(rows[3].id(), "rented");
    EXPECT_EQ(rows[3].amount, 2000);

    // Split by router, ether3 becomes one row for r1 and one for r2. With ether2, the unrecorded
    // row and the rental row that makes 5, so uses without a point still share a row across r1 and
    // r2. The price of 100 replaces the recorded 500: two uses on r1 give 200.
    const auto byRouter = pointSalesOf(uses, true, 100);
    ASSERT_EQ(byRouter.size(), 5) << "the same port on two routers is two rows";
    EXPECT_EQ(byRouter[0].id(), "r1|ether3|hs1");
    EXPECT_EQ(byRouter[0].amount, 200) << "priced at the plan's price";
    // Seven uses less the one rental.
    EXPECT_EQ(vouchersUsedIn(uses), 6);

    // A plan whose uses are all rentals has no point rows, not even a rental row.
    PlanSummary rentals;
    rentals.usages = {useOf("rent_1", kP), useOf("rent_2", kP)};
    EXPECT_TRUE(rentals.pointSales().isEmpty());
    // The given name is trimmed and put first, with port and network in brackets. Without a name
    // the port stands alone, and without a port the network does.
    EXPECT_EQ(pointLabelText("ether3", "vlan20", " Front desk "), "Front desk (ether3 · vlan20)");
    EXPECT_EQ(pointLabelText("ether3", "", ""), "ether3");
    EXPECT_EQ(pointLabelText("", "hs1", ""), "hs1");
}

TEST(SalesFigures, PointSaleLabelNamesTheRentalRowAndTheRowWithoutAPoint) {
    const PointSaleTexts texts{QStringLiteral("Rented"), QStringLiteral("Point not recorded")};
    // Asked for rows that have a port or a server; the other two kinds take their fixed texts.
    const auto byPort = [](const PointSale& p) { return QStringLiteral("at ") + p.port + p.server; };
    PointSale rented;
    rented.rented = true;
    rented.port = QStringLiteral("ether5"); // a rental row is labelled as such whatever it holds
    PointSale unknown;
    PointSale port;
    port.port = QStringLiteral("ether3");
    PointSale server;
    server.server = QStringLiteral("hs1");
    const struct {
        PointSale point;
        const char* label;
    } cases[] = {{rented, "Rented"}, {unknown, "Point not recorded"}, {port, "at ether3"}, {server, "at hs1"}};
    for (const auto& c : cases) EXPECT_EQ(pointSaleLabel(texts, c.point, byPort), c.label) << c.label;
}

TEST(SalesFigures, ReportFiguresOverSellersDiscountsAndRentals) {
    auto sold = [](const char* email, qint64 price, const char* batch = "b") {
        VoucherUsageRecord u = useOf(QString::fromLatin1(batch), kP, price);
        u.creatorEmail = QString::fromLatin1(email);
        return u;
    };
    // The third use is a rental without an email, so it tests both the rental rule and the
    // unattributed seller.
    QList<VoucherUsageRecord> uses{sold("a@x.test", 6000), sold("b@x.test", 3000), sold("", 1000, "rent_9")};
    auto discounted = batchOf("d1", kP, 10);
    discounted.discountAmount = 1000;
    discounted.resellerName = QStringLiteral("Ko Aung");
    discounted.creatorEmail = QStringLiteral("a@x.test");
    discounted.createdAt = QDateTime(QDate(2026, 3, 7), QTime(9, 0));
    auto nameless = batchOf("d2", kP, 2);
    nameless.discountAmount = 500;
    nameless.creatorEmail = QStringLiteral("c@x.test");
    auto rental = batchOf("rent_9", kP, 1);
    // The nameless batch has no creation time and is listed first, so the sorting by time has to
    // move it behind d1.
    const QList<SalesBatch> batches{nameless, discounted, rental};

    EXPECT_EQ(ReportFigures::netSales(uses), 10000) << "a rental counts in net sales";
    EXPECT_EQ(ReportFigures::totalSold(uses), 2) << "but not as sold";
    EXPECT_EQ(ReportFigures::totalResellerDiscount(batches), 1500);
    // Net sales of 10000 less discounts of 1000 + 500. The discount without a reseller name is
    // still taken off here, though it is missing from the totals per reseller.
    EXPECT_EQ(ReportFigures::grandTotal(batches, uses), 8500);
    // 10 + 2; the rental batch of 1 is left out.
    EXPECT_EQ(ReportFigures::totalCreated(batches), 12);
    const auto resellers = ReportFigures::resellerDiscounts(batches);
    ASSERT_EQ(resellers.size(), 1) << "a discount without a reseller name is in no reseller's total";
    EXPECT_EQ(resellers[0].second, 1000);
    const auto listed = ReportFigures::discountedBatches(batches);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].batchId, "d1") << "a batch without a time comes last";

    const auto stats = ReportFigures::userStats(batches, uses);
    ASSERT_EQ(stats.size(), 4);
    EXPECT_EQ(stats[0].email, "a@x.test");
    EXPECT_EQ(stats[0].created, 10);
    EXPECT_EQ(stats[0].displayName(), "a");
    EXPECT_EQ(stats[2].email, "unattributed");
    EXPECT_EQ(stats[2].sold, 0) << "a rental is no sold voucher";
    EXPECT_EQ(stats[2].revenue, 1000);
    EXPECT_EQ(stats[3].email, "c@x.test") << "a seller without uses is listed at 0";
    EXPECT_EQ(stats[3].revenue, 0);

    // Unlike the totals, the details count the rental batch as created, so created and used are
    // both 1.
    const auto mine = ReportFigures::userDetails(QStringLiteral("unattributed"), batches, uses);
    ASSERT_EQ(mine.size(), 1) << "rentals stay in the details";
    EXPECT_EQ(mine[0].created(), 1);
    EXPECT_EQ(mine[0].used(), 1);
    EXPECT_EQ(mine[0].carried(), 0) << "its batch is in the period";
    // The sale came from batch b while the only batch of this seller in the list is d1, hence one
    // carried voucher.
    const auto a = ReportFigures::userDetails(QStringLiteral("a@x.test"), batches, uses);
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].printedCarried, 1) << "batch b is not in the period";
}

TEST(SalesFigures, MoneyIsGroupedWholeAndSigned) {
    // Rounding comes before grouping: 999.5 becomes 1000 and only then gets its comma.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0"}, {1234567, "1,234,567"}, {-1500, "-1,500"}, {12500.4, "12,500"}, {999.5, "1,000"}};
    for (const auto& [amount, text] : cases) EXPECT_EQ(formatMoney(amount), QString::fromLatin1(text)) << text;
    EXPECT_EQ(formatMoney(qint64(-8500)), "-8,500");
}

TEST(SalesFigures, PointNamesAreReadOnceAMinuteAndAgainAfterAFailure) {
    FakeClock clock;
    int reads = 0;
    bool fail = false;
    // The read is counted before the failure is thrown, so failed reads show in the count as well.
    PortNameBook book(
        [&](QString) -> QCoro::Task<PointNames> {
            ++reads;
            if (fail) throw std::runtime_error("router away");
            PointNames n;
            n.ports.insert(QStringLiteral("ether3"), QStringLiteral("Front desk"));
            n.networks.insert(QStringLiteral("hs1"), QStringLiteral("vlan20"));
            co_return n;
        },
        clock);
    // An empty router id is answered without calling the loader.
    EXPECT_FALSE(test::run(book.load(QString())));
    EXPECT_EQ(reads, 0);
    // The result tells whether the names changed, not whether the read worked: the first load
    // brings names and gives true, the second finds them still fresh and gives false.
    EXPECT_TRUE(test::run(book.load(QStringLiteral("r1"))));
    EXPECT_FALSE(test::run(book.load(QStringLiteral("r1"))));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(book.nameOf(QStringLiteral("r1"), QStringLiteral("ether3")).value_or(QString()), "Front desk");
    EXPECT_EQ(book.networkOf(QStringLiteral("r1"), QStringLiteral("hs1")), "vlan20");
    // Without a known network the server's own name is given back, whereas a missing port name is
    // reported as absent.
    EXPECT_EQ(book.networkOf(QStringLiteral("r2"), QStringLiteral("hs1")), "hs1");
    EXPECT_FALSE(book.nameOf(QStringLiteral("r2"), QStringLiteral("ether3")));
    // At exactly 60 s the names are due again. The failing read drops the old ones, which is a
    // change and so gives true.
    clock.advance(std::chrono::seconds(60));
    fail = true;
    EXPECT_TRUE(test::run(book.load(QStringLiteral("r1")))) << "the names went away";
    EXPECT_EQ(reads, 2);
    // The clock is not moved here, so the third read shows that a failure does not start a new
    // minute of waiting.
    fail = false;
    EXPECT_TRUE(test::run(book.load(QStringLiteral("r1"))));
    EXPECT_EQ(reads, 3) << "a failed read is read again at once";

    // " hs1 " is trimmed and so meets the later hs1 row, and hs2 is dropped for its empty
    // interface, which leaves a single entry.
    const RouterRows rows{{{"name", " hs1 "}, {"interface", "vlan20"}},
                          {{"name", "hs2"}, {"interface", ""}},
                          {{"name", "hs1"}, {"interface", "bridge"}}};
    const auto networks = hotspotNetworkByServer(rows);
    EXPECT_EQ(networks.size(), 1);
    EXPECT_EQ(networks.value("hs1"), "bridge") << "a later row of the same name wins";
}

} // namespace
} // namespace qm::sales_figures_test
