/*
 * Checks how sales, voucher usages and resellers are read from loosely typed maps, how a report
 * period turns into query filters, and how the reseller service stores its documents. The first
 * three tests work on plain values and touch no store. The last one runs on a store with call
 * counters and failure switches, and its steps build on each other: the reseller found by the
 * first fetch is updated and then removed, and the later counts rest on the one that is left.
 */
#include "core/services/sales/reseller.h"
#include "core/services/sales/sale_records.h"
#include "core/utils/app_exception.h"
#include "tests/core/services/sales/sales_cloud_fixture.h"
#include "tests/support/qt_printers.h"

namespace qm::sales_test {
namespace {

TEST(SaleRecords, DocumentsReadWithTheirDefaultsAndTruncatedNumbers) {
    const QDateTime at = QDateTime(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    // Several values arrive in another type than the record holds. The whole number in batch_id
    // becomes text, 99.9 is cut to 99 and not rounded to 100, and a null discount reads as 0. The
    // map has no type, so the default shows.
    const auto b = SalesBatch::fromMap({{"batch_id", 1772870400000LL},
                                        {"plan_name", "Day1_1024:0:1:0:0:0:1500"},
                                        {"unit_price", 1500.0},
                                        {"count", 99.9},
                                        {"created_at", at},
                                        {"discount_amount", QVariant()}});
    EXPECT_EQ(b.batchId, "1772870400000");
    EXPECT_EQ(b.type, "printed");
    EXPECT_EQ(b.unitPrice, 1500);
    EXPECT_EQ(b.count, 99);
    EXPECT_EQ(b.discountAmount, 0);
    ASSERT_TRUE(b.createdAt);
    // The record holds local time while the map holds UTC. QDateTime compares moments, so this
    // passes in whatever time zone the test runs.
    EXPECT_EQ(*b.createdAt, at.toLocalTime());
    EXPECT_EQ(b.displayName(), "Day1");
    // A text where the time goes leaves the optional empty and the rest of the sale readable,
    // whereas a text in count makes the whole read throw.
    EXPECT_FALSE(SalesBatch::fromMap({{"created_at", "pending"}}).createdAt) << "not yet a timestamp";
    EXPECT_THROW(SalesBatch::fromMap({{"count", "12"}}), AppException) << "a text in a number field";

    const auto u = VoucherUsageRecord::fromMap(
        {{"username", "abc123"}, {"port", "  Front desk "}, {"point_server", " hs1 "}, {"type", "virtual"}});
    EXPECT_EQ(u.port, "Front desk");
    EXPECT_EQ(u.pointServer, "hs1");
    EXPECT_EQ(u.type, "virtual");
    EXPECT_EQ(u.unitPrice, 0);

    // Both record types must agree on each row. The rent_ prefix makes a rental, while ext_ does
    // not. The display name is the plan name up to its first underscore, so a name without one
    // stays whole and one that starts with it comes out empty.
    const std::vector<std::tuple<const char*, bool, const char*>> names = {{"rent_1772870400000", true, "Day1_x"},
                                                                           {"1772870400000", false, "NoUnderscore"},
                                                                           {"ext_1772870400000", false, "_Leading"}};
    const std::vector<const char*> displays = {"Day1", "NoUnderscore", ""};
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [id, rental, plan] = names[i];
        QVariantMap m{{"batch_id", id}, {"plan_name", plan}};
        EXPECT_EQ(SalesBatch::fromMap(m).isRental(), rental) << id;
        EXPECT_EQ(VoucherUsageRecord::fromMap(m).isRental(), rental) << id;
        EXPECT_EQ(VoucherUsageRecord::fromMap(m).displayName(), QString::fromLatin1(displays[i])) << plan;
    }
}

TEST(SaleRecords, PeriodsAreWholeLocalDaysAndQueriesCarryTheirBounds) {
    const auto p =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 3), QTime(14, 20)), QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    EXPECT_EQ(p.start, QDateTime(QDate(2026, 3, 3), QTime(0, 0)));
    EXPECT_EQ(p.end, QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59, 999)));
    // The key gives both bounds in microseconds since the epoch, hence the factor of 1000 on Qt's
    // milliseconds.
    EXPECT_EQ(p.key(), QString::number(p.start.toMSecsSinceEpoch() * 1000) + QStringLiteral("..") +
                           QString::number(p.end.toMSecsSinceEpoch() * 1000));
    // The first time is later in the day than the second. Since both are widened to whole days,
    // the period still covers 3 March.
    const auto day =
        SalesPeriod::of(QDateTime(QDate(2026, 3, 3), QTime(23, 0)), QDateTime(QDate(2026, 3, 3), QTime(1, 0)));
    EXPECT_EQ(day.end.date(), QDate(2026, 3, 3));

    SalesQuery q{QStringLiteral("sales"),      true,    {{QStringLiteral("shop_id"), QStringLiteral("S")}},
                 QStringLiteral("created_at"), p.start, p.end};
    const cloud::Query built = q.build();
    EXPECT_TRUE(built.group);
    EXPECT_EQ(built.collection, "sales");
    // One equality and two time bounds make three filters. The checks below rely on their order:
    // equality first, then the lower bound, then the upper one, both inclusive.
    ASSERT_EQ(built.filters.size(), 3u);
    EXPECT_EQ(built.filters[0].kind, cloud::Filter::Kind::Equal);
    EXPECT_EQ(built.filters[1].kind, cloud::Filter::Kind::AtLeast);
    EXPECT_EQ(built.filters[1].value.toDateTime(), p.start);
    EXPECT_EQ(built.filters[2].kind, cloud::Filter::Kind::AtMost);
    EXPECT_EQ(built.filters[2].value.toDateTime(), p.end);
    EXPECT_TRUE(q.toString().startsWith(QStringLiteral("collectionGroup(sales) shop_id == S created_at >= ")));
    // With no time field and no dates, build adds no bounds at all.
    const SalesQuery plain{QStringLiteral("routers/r1/sales"), false, {}, {}, {}, {}};
    EXPECT_TRUE(plain.build().filters.empty());
    EXPECT_EQ(plain.toString(), "collection(routers/r1/sales)");
}

TEST(Resellers, DocumentsReadByTheirRulesAndSummariseTheirTerms) {
    // Reseller terms are read more leniently than sales: the text "5" in buy gives 0 where a
    // sale's count would throw. A fraction is cut here too, 12.9 to 12.
    const auto pct = Reseller::fromDoc(QStringLiteral("a"), {{"percentage", 12.9}, {"buy", "5"}});
    EXPECT_EQ(pct.discountType, ResellerDiscountType::percentage);
    EXPECT_EQ(pct.percentage, 12);
    EXPECT_EQ(pct.buy, 0);
    EXPECT_EQ(pct.name, "");
    // The stored type is matched by exact case, and a value that does not match falls back to
    // percentage.
    EXPECT_EQ(Reseller::fromDoc({}, {{"discount_type", "FREE_COUNT"}}).discountType, ResellerDiscountType::percentage);
    const auto free = Reseller::fromDoc(
        QStringLiteral("b"), {{"name", "Ko Aung"}, {"discount_type", "free_count"}, {"buy", 10}, {"free", 1}});
    EXPECT_EQ(free.summary(), "Buy 10, get 1 free");
    EXPECT_EQ(Reseller::fromDoc({}, {{"percentage", 10}}).summary(), "10% off");
    EXPECT_EQ(Reseller{}.summary(), "0% off");
    Reseller none;
    none.discountType = ResellerDiscountType::freeCount;
    EXPECT_EQ(none.summary(), "Buy 0, get 0 free");
    EXPECT_EQ(free.toMap().value("discount_type").toString(), "free_count");
}

class ResellerStore : public SalesCloud {};

TEST_F(ResellerStore, AddUpdateAndDeleteKeepTheirStamps) {
    ResellerService service(store, [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); });
    Reseller r;
    r.name = QStringLiteral("Zaw");
    r.percentage = 10;
    EXPECT_TRUE(test::run(service.add(QStringLiteral("r1"), r)));
    r.name = QStringLiteral("Aye");
    EXPECT_TRUE(test::run(service.add(QStringLiteral("r1"), r)));
    auto list = test::run(service.fetchAll(QStringLiteral("r1")));
    ASSERT_EQ(list.size(), 2);
    // Aye was added second, so coming first shows that the list is sorted and not in the order of
    // adding.
    EXPECT_EQ(list[0].name, "Aye") << "ordered by name";
    const QString path = ResellerService::collectionOf(QStringLiteral("r1")) + QLatin1Char('/') + list[0].id;
    EXPECT_EQ(doc(path)->value("created_by").toString(), "owner@shop.test");

    Reseller edited = list[0];
    edited.discountType = ResellerDiscountType::freeCount;
    edited.buy = 10;
    edited.free = 1;
    EXPECT_TRUE(test::run(service.update(QStringLiteral("r1"), edited)));
    const auto after = doc(path);
    EXPECT_EQ(after->value("discount_type").toString(), "free_count");
    EXPECT_EQ(after->value("percentage").toLongLong(), 10) << "the other type's number stays";
    EXPECT_TRUE(after->contains("created_at")) << "a merge keeps the stamps";
    EXPECT_TRUE(test::run(service.remove(QStringLiteral("r1"), list[0].id)));
    EXPECT_EQ(test::run(service.fetchAll(QStringLiteral("r1"))).size(), 1);

    // An empty router id or a reseller without an id must be turned down before the store is
    // called, so the counters are noted here and compared after the four calls.
    const int calls = store.sets + store.queries;
    EXPECT_TRUE(test::run(service.fetchAll(QString())).isEmpty());
    EXPECT_FALSE(test::run(service.add(QString(), r)));
    EXPECT_FALSE(test::run(service.update(QStringLiteral("r1"), Reseller{})));
    EXPECT_FALSE(test::run(service.remove(QString(), QStringLiteral("x"))));
    EXPECT_EQ(store.sets + store.queries, calls) << "nothing reaches the cloud";

    store.failSets = 1;
    EXPECT_FALSE(test::run(service.add(QStringLiteral("r1"), r)));
    // One failure hits the ordered read, and the service then reads again without an order. Zaw is
    // the one reseller left, because Aye was removed and the failed add stored nothing.
    store.failQueries = 1;
    EXPECT_EQ(test::run(service.fetchAll(QStringLiteral("r1"))).size(), 1) << "the unordered read answers";
    // Now both reads fail, and the caller gets an empty list, the same answer as for a router
    // without resellers.
    store.failQueries = 2;
    EXPECT_TRUE(test::run(service.fetchAll(QStringLiteral("r1"))).isEmpty());
}

} // namespace
} // namespace qm::sales_test
