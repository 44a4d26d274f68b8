/*
 * Checks how a sale gets from a batch record to its document on the cloud, and when it does not.
 * Recording first needs the router's tracking flag, then works out the amounts from the plan name,
 * count and reseller, then writes; a failing read or write is tried again after 2 s and after a
 * further 4 s. Tests of these waits start the task, move the fake clock and drain events before
 * looking at the store's counts. The last test covers the daily report ids on the same store and
 * clock.
 */
#include "core/services/reports/report_service.h"
#include "core/services/sales/sales_service.h"
#include "tests/core/services/sales/sales_cloud_fixture.h"
#include "tests/support/qt_printers.h"

namespace qm::sales_test {
namespace {

const QString kPlan = QStringLiteral("Day1_0:0:1:0:0:0:1000");

class SalesServiceTest : public SalesCloud {
protected:
    // Built on store and not on the cloud's own documents, so that its reads and writes are
    // counted and can be made to fail.
    SalesService sales{store, clock, [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); }};

    // Router r1 is tracked by the fixture, so recording this batch leads to a write unless a test
    // changes the router or the store.
    SaleBatchRecord batch(const QString& id, qint64 count = 25) {
        SaleBatchRecord r;
        r.batchId = id;
        r.shopId = QStringLiteral("S");
        r.routerId = QStringLiteral("r1");
        r.planName = kPlan;
        r.cleanComment = QStringLiteral("new");
        r.count = count;
        return r;
    }
    static Reseller percentOff(qint64 pct) {
        Reseller r;
        r.id = QStringLiteral("rs1");
        r.name = QStringLiteral("Ko Aung");
        r.percentage = pct;
        return r;
    }
    // Starts from a 0 % reseller to get the same id and name; the discount then depends on buy and
    // free.
    static Reseller freeOf(qint64 buy, qint64 free) {
        Reseller r = percentOff(0);
        r.discountType = ResellerDiscountType::freeCount;
        r.buy = buy;
        r.free = free;
        return r;
    }
};

TEST_F(SalesServiceTest, DiscountsStayBetweenNothingAndRetail) {
    struct Case {
        const char* what;
        qint64 count;
        std::optional<Reseller> reseller;
        qint64 retail, discount, net;
    };
    // The plan costs 1000, so 25 vouchers retail at 25000. Buy 10 and get 2 gives two lots of 2
    // free, 4 × 1000 = 4000 off, and 15 % gives 3750. The odd rows pin the limits: the discount
    // stays from 0 up to retail, so net does not go negative, and buy 0 with free 0 must yield
    // nothing, not a division by zero.
    const std::vector<Case> cases = {
        {"free count 10+2", 25, freeOf(10, 2), 25000, 4000, 21000},
        {"15 % off", 25, percentOff(15), 25000, 3750, 21250},
        {"0 % off", 25, percentOff(0), 25000, 0, 25000},
        {"free 0", 25, freeOf(10, 0), 25000, 0, 25000},
        {"buy 0 and free 0", 25, freeOf(0, 0), 25000, 0, 25000},
        {"count 0", 0, percentOff(15), 0, 0, 0},
        {"150 % is held at retail", 25, percentOff(150), 25000, 25000, 0},
        {"a negative percentage gives nothing", 25, percentOff(-20), 25000, 0, 25000},
        {"more free than a group holds", 4, freeOf(-1, 5), 4000, 4000, 0},
        {"no reseller", 25, std::nullopt, 25000, 0, 25000},
    };
    for (const auto& c : cases) {
        const auto a = SalesService::amountsOf(kPlan, c.count, c.reseller);
        EXPECT_EQ(a.unitPrice, 1000) << c.what;
        EXPECT_EQ(a.retail, c.retail) << c.what;
        EXPECT_EQ(a.discount, c.discount) << c.what;
        EXPECT_EQ(a.net, c.net) << c.what;
    }
}

TEST_F(SalesServiceTest, PricesAndTypesFromTheirTexts) {
    // The price is the seventh field between colons, with blanks trimmed. Six fields or letters
    // give 0, and in the Blanks row the eighth field is ignored, so the price is 500.
    const std::vector<std::pair<QString, qint64>> prices = {
        {QStringLiteral("NoUnderscore"), 0},
        {QStringLiteral("Ends_"), 0},
        {QStringLiteral("Six_0:0:1:0:0:0"), 0},
        {QStringLiteral("Blanks_0:0:1:0:0:0: 500 :0"), 500},
        {QStringLiteral("Letters_0:0:1:0:0:0:abc"), 0},
        {QStringLiteral("Has_Under_0:0:1:0:0:0:700"), 700},
    };
    for (const auto& [name, price] : prices)
        EXPECT_EQ(SalesService::parsePriceFromPlan(name), price) << name.toStdString();
    // Only the exact lower-case word virtual is kept; even "Virtual" becomes printed.
    for (const char* printed : {"new", "printed", "extend", "rent", "", "Virtual"})
        EXPECT_EQ(SalesService::normaliseType(QString::fromLatin1(printed)), "printed") << printed;
    EXPECT_EQ(SalesService::normaliseType(QStringLiteral("virtual")), "virtual");
}

TEST_F(SalesServiceTest, RecordsTheWholeSaleDocumentOnTheCloud) {
    auto record = batch(QStringLiteral("1772870400000"));
    record.reseller = freeOf(10, 2);
    // The kind key is new and is added, while type clashes with a computed field and shows which
    // of the two wins.
    record.extra = {{QStringLiteral("kind"), QStringLiteral("batch")}, {QStringLiteral("type"), QStringLiteral("x")}};
    EXPECT_TRUE(test::run(sales.recordBatch(record)));
    const auto d = doc(QStringLiteral("routers/r1/sales/1772870400000"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value("batch_id").toString(), "1772870400000");
    EXPECT_EQ(d->value("shop_id").toString(), "S");
    EXPECT_EQ(d->value("router_id").toString(), "r1");
    EXPECT_EQ(d->value("creator_email").toString(), "owner@shop.test");
    EXPECT_EQ(d->value("plan_name").toString(), kPlan);
    EXPECT_EQ(d->value("unit_price").toLongLong(), 1000);
    EXPECT_EQ(d->value("count").toLongLong(), 25);
    EXPECT_EQ(d->value("retail_amount").toLongLong(), 25000);
    EXPECT_EQ(d->value("discount_amount").toLongLong(), 4000);
    EXPECT_EQ(d->value("net_amount").toLongLong(), 21000);
    EXPECT_EQ(d->value("reseller_id").toString(), "rs1");
    EXPECT_EQ(d->value("reseller_name").toString(), "Ko Aung");
    EXPECT_EQ(d->value("reseller_summary").toString(), "Buy 10, get 2 free");
    EXPECT_EQ(d->value("type").toString(), "x") << "extra fields replace the computed ones";
    EXPECT_EQ(d->value("kind").toString(), "batch");
    EXPECT_EQ(d->value("created_at").typeId(), QMetaType::QDateTime);

    // This batch has no reseller, so the document lacks the reseller_id field instead of holding
    // an empty one.
    EXPECT_TRUE(test::run(sales.recordBatch(batch(QStringLiteral("2"), 0))));
    const auto zero = doc(QStringLiteral("routers/r1/sales/2"));
    ASSERT_TRUE(zero) << "a batch of 0 is still written";
    EXPECT_FALSE(zero->contains("reseller_id"));
    EXPECT_EQ(zero->value("retail_amount").toLongLong(), 0);
}

TEST_F(SalesServiceTest, WritesAreTriedAgainAfterTwoAndFourSeconds) {
    // The first two writes fail and the third goes through, at 0 s, 2 s and 6 s. Failed attempts
    // are counted in sets too.
    store.failSets = 2;
    auto run = start(sales.recordBatch(batch(QStringLiteral("10"))));
    EXPECT_EQ(store.sets, 1);
    // One millisecond short of the wait nothing may happen; the next one ends it. Draining
    // afterwards lets the resumed task reach its write.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(store.sets, 1);
    clock.advance(std::chrono::milliseconds(1));
    test::drainEvents();
    EXPECT_EQ(store.sets, 2);
    clock.advance(std::chrono::milliseconds(3999));
    EXPECT_EQ(store.sets, 2);
    clock.advance(std::chrono::milliseconds(1));
    test::drainEvents();
    ASSERT_TRUE(run->done);
    EXPECT_TRUE(run->value);
    EXPECT_EQ(store.sets, 3);
    EXPECT_TRUE(doc(QStringLiteral("routers/r1/sales/10")));

    // With -1 the writes keep failing, so the record gives up after its third attempt.
    store.failSets = -1;
    auto failing = start(sales.recordBatch(batch(QStringLiteral("11"))));
    // Six seconds span both waits, 2 s and 4 s. The count goes on from 3, so three more attempts
    // make 6.
    clock.advance(std::chrono::seconds(6));
    test::drainEvents();
    ASSERT_TRUE(failing->done);
    EXPECT_FALSE(failing->value) << "three failed attempts are no recorded sale";
    EXPECT_TRUE(failing->value.failure().text.contains(store.failText)) << "the outcome names the last failure";
    EXPECT_EQ(store.sets, 6);
    EXPECT_FALSE(doc(QStringLiteral("routers/r1/sales/11")));
}

TEST_F(SalesServiceTest, TheFlagIsKeptForFiveMinutesAndDroppedOnRequest) {
    EXPECT_EQ(test::run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::on);
    EXPECT_EQ(store.gets, 1);
    // At 299 s the kept answer still serves and gets stays at 1; the one second more makes the
    // flag due.
    clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(test::run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::on);
    EXPECT_EQ(store.gets, 1);
    clock.advance(std::chrono::seconds(1));
    // This call shares the kept flag with trackingState, and so its read is the second one.
    EXPECT_TRUE(test::run(sales.isTrackingEnabled(QStringLiteral("r1"))));
    EXPECT_EQ(store.gets, 2) << "read again at 300 s";
    sales.invalidateFlag(QStringLiteral("r1"));
    test::run(sales.trackingState(QStringLiteral("r1")));
    EXPECT_EQ(store.gets, 3) << "read again after invalidateFlag";

    EXPECT_EQ(test::run(sales.trackingState(QString())), SaleTracking::unknown);
    EXPECT_EQ(store.gets, 3) << "an empty id reads nothing";
    // Only a stored boolean true means on. The text "true" on r2, the missing field on r3 and a
    // router without a document all read as off, which is a definite answer and not unknown.
    setRouter(QStringLiteral("r2"), QStringLiteral("true"));
    setRouter(QStringLiteral("r3"), QVariant());
    for (const char* off : {"r2", "r3", "missing"})
        EXPECT_EQ(test::run(sales.trackingState(QString::fromLatin1(off))), SaleTracking::off) << off;

    // A failed read is answered as unknown but not kept, so the very next call reads again without
    // the clock moving and finds the flag on.
    store.failGets = 1;
    sales.invalidateFlag(QStringLiteral("r1"));
    EXPECT_EQ(test::run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::unknown);
    EXPECT_EQ(test::run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::on);
    const int reads = store.gets;
    EXPECT_EQ(test::run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::on);
    EXPECT_EQ(store.gets, reads) << "the read after the failure is kept";
}

TEST_F(SalesServiceTest, AnUnreadableFlagIsReadAgainThenAnsweredAsNotRecorded) {
    // With the flag unreadable at 0 s, 2 s and 6 s the sale is reported as not recorded and no
    // write is tried, since it is not known whether the router is tracked.
    store.failGets = -1;
    auto run = start(sales.recordBatch(batch(QStringLiteral("20"))));
    EXPECT_EQ(store.gets, 1);
    clock.advance(std::chrono::seconds(2));
    test::drainEvents();
    EXPECT_EQ(store.gets, 2);
    clock.advance(std::chrono::seconds(4));
    test::drainEvents();
    ASSERT_TRUE(run->done);
    EXPECT_FALSE(run->value);
    EXPECT_TRUE(run->value.failure().text.contains(QStringLiteral("tracking flag unreadable")));
    EXPECT_EQ(store.gets, 3);
    EXPECT_EQ(store.sets, 0);
    EXPECT_FALSE(doc(QStringLiteral("routers/r1/sales/20")));

    // Two failed reads leave the third, after the 4 s wait, to succeed, and the sale is then
    // written as usual.
    store.failGets = 2;
    auto late = start(sales.recordBatch(batch(QStringLiteral("21"))));
    clock.advance(std::chrono::seconds(6));
    test::drainEvents();
    ASSERT_TRUE(late->done);
    EXPECT_TRUE(late->value) << "the flag read at 4 s";
    EXPECT_TRUE(doc(QStringLiteral("routers/r1/sales/21")));

    // True means that no sale was lost, not that a document exists: a router with tracking off, or
    // a batch with no router id, gives true as well.
    setRouter(QStringLiteral("r4"), false);
    auto off = batch(QStringLiteral("22"));
    off.routerId = QStringLiteral("r4");
    const int sets = store.sets;
    EXPECT_TRUE(test::run(sales.recordBatch(off)));
    EXPECT_EQ(store.sets, sets) << "tracking off writes nothing";
    auto none = batch(QStringLiteral("23"));
    none.routerId.clear();
    EXPECT_TRUE(test::run(sales.recordBatch(none)));
}

TEST_F(SalesServiceTest, AReportIdServesItsWholeDayAndANewOneStartsAtMidnight) {
    ReportService reports(&store, &clock);
    // The three times mark the edges of a day: its first millisecond, its last, which must give
    // the same id, and the next midnight, which must give a new one.
    clock.setWallTime(QDateTime(QDate(2026, 3, 7), QTime(0, 0)));
    const auto idNow = [&] {
        return test::run(
            reports.getOrCreateReportId(kPlan, QStringLiteral("r1"), QStringLiteral("S"), QStringLiteral("Admin")));
    };
    const QString first = idNow();
    clock.setWallTime(QDateTime(QDate(2026, 3, 7), QTime(23, 59, 59, 999)));
    EXPECT_EQ(idNow(), first);
    clock.setWallTime(QDateTime(QDate(2026, 3, 8), QTime(0, 0)));
    const QString next = idNow();
    EXPECT_NE(next, first);
    // The first argument picks the counter: true adds the 10 to virtual and leaves printed at 0.
    test::run(reports.incrementPrinted(true, next, QStringLiteral("S"), 10));
    const auto d = doc(QStringLiteral("shops/S/reports/") + next);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value("virtual").toLongLong(), 10);
    EXPECT_EQ(d->value("printed").toLongLong(), 0);
    EXPECT_EQ(d->value("date").toString(), "2026-03-08");
}

} // namespace
} // namespace qm::sales_test
