#include "core/services/sales/sales_reads.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>

namespace qm::report_records_read_test {
namespace {

using namespace qm::cloud;

// Puts TZ back as it was, set or unset, and has the C library read it again.
class ZoneFor {
public:
    explicit ZoneFor(const QByteArray& zone) {
        if (qEnvironmentVariableIsSet("TZ")) saved_ = qgetenv("TZ");
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ZoneFor() {
        if (saved_)
            qputenv("TZ", *saved_);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    ZoneFor(const ZoneFor&) = delete;
    ZoneFor& operator=(const ZoneFor&) = delete;

private:
    std::optional<QByteArray> saved_;
};

// The local reading of a time: its instant, its local date and time of day and its offset.
std::string localText(const std::optional<QDateTime>& t) {
    if (!t) return "none";
    return QString::number(t->toMSecsSinceEpoch()).toStdString() + " " +
           t->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString() + " " +
           std::to_string(t->offsetFromUtc()) + " " + t->date().toString(Qt::ISODate).toStdString();
}

void expectSame(const SalesBatch& got, const SalesBatch& want) {
    EXPECT_EQ(got.batchId, want.batchId);
    EXPECT_EQ(got.creatorEmail, want.creatorEmail);
    EXPECT_EQ(got.planName, want.planName);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.unitPrice, want.unitPrice);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(localText(got.createdAt), localText(want.createdAt));
    EXPECT_EQ(got.discountAmount, want.discountAmount);
    EXPECT_EQ(got.resellerName, want.resellerName);
}

void expectSame(const VoucherUsageRecord& got, const VoucherUsageRecord& want) {
    EXPECT_EQ(got.batchId, want.batchId);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.creatorEmail, want.creatorEmail);
    EXPECT_EQ(got.planName, want.planName);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.unitPrice, want.unitPrice);
    EXPECT_EQ(localText(got.usedAt), localText(want.usedAt));
    EXPECT_EQ(got.routerId, want.routerId);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.pointServer, want.pointServer);
}

// Reads `docs` (path -> data) for the reports from the embedded store (row
// by row) and from the in-memory one (snapshots), and checks every record,
// its router and its unread state against what its map reads as.
void expectReadAsTheirMaps(const std::vector<std::pair<QString, QVariantMap>>& docs, const SalesPeriod& period) {
    FakeClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0)));
    InMemoryDocumentStore memory(clock);
    cloudtest::EmbeddedBackend embedded;
    WriteBatch batch;
    for (const char* router : {"r1", "r2"})
        batch.set(QStringLiteral("routers/") + QLatin1String(router),
                  {{QStringLiteral("shop_id"), QStringLiteral("S")}});
    for (const auto& [path, data] : docs) batch.set(path, data);
    test::run(memory.commit(batch));
    embedded.cloud->embeddedDocuments().commitTrusted(batch);
    std::map<QString, QVariantMap> byPath(docs.begin(), docs.end());
    const std::pair<const char*, DocumentStore*> stores[] = {{"embedded", &embedded.docs()}, {"memory", &memory}};
    for (const auto& [what, store] : stores) {
        SCOPED_TRACE(what);
        const ReportRows rows = test::run(readReportRows(*store, QStringLiteral("S"), period));
        ASSERT_TRUE(rows.keptSales && rows.keptUsages);
        std::vector<QVariantMap> sales, uses;
        for (const auto& [path, data] : byPath)
            (path.contains(QLatin1String("/sales/")) ? sales : uses).push_back(data);
        const auto check = [](const auto& kept, const std::vector<QVariantMap>& maps, auto fromMap) {
            ASSERT_EQ(std::size_t(kept.size()), maps.size());
            for (std::size_t i = 0; i < maps.size(); ++i) {
                SCOPED_TRACE(QJsonDocument::fromVariant(maps[i]).toJson(QJsonDocument::Compact).toStdString());
                const QVariant router = maps[i].value(QStringLiteral("router_id"));
                EXPECT_EQ(kept.routerIds[qsizetype(i)], router.isNull() ? QString() : router.toString());
                std::optional<std::decay_t<decltype(kept.records[0])>> want;
                try {
                    want = fromMap(maps[i]);
                } catch (...) {}
                EXPECT_EQ(kept.unread.contains(qsizetype(i)), !want.has_value());
                if (want) expectSame(kept.records[qsizetype(i)], *want);
            }
        };
        check(*rows.keptSales, sales, [](const QVariantMap& m) { return SalesBatch::fromMap(m); });
        check(*rows.keptUsages, uses, [](const QVariantMap& m) { return VoucherUsageRecord::fromMap(m); });
    }
}

using Changes = std::vector<std::pair<QString, QVariant>>;

QVariantMap with(QVariantMap m, const Changes& more) {
    for (const auto& [k, v] : more) {
        if (v.isValid())
            m.insert(k, v);
        else
            m.remove(k);
    }
    return m;
}

// Odd and missing fields read into the same records as their maps do: the
// defaults, numbers truncated, texts of other types, trimmed ports, an
// unreadable number kept apart, routers missing, empty or given as numbers.
TEST(ReportRecordsRead, OddAndMissingFieldsReadAsTheirMapsRead) {
    const QDateTime at(QDate(2026, 3, 7), QTime(8, 30), Qt::UTC);
    const QVariantMap sale{{QStringLiteral("shop_id"), QStringLiteral("S")},
                           {QStringLiteral("router_id"), QStringLiteral("r1")},
                           {QStringLiteral("batch_id"), QStringLiteral("1772870400000")},
                           {QStringLiteral("creator_email"), QStringLiteral("aye@shop.test")},
                           {QStringLiteral("plan_name"), QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0")},
                           {QStringLiteral("unit_price"), qint64(500)},
                           {QStringLiteral("type"), QStringLiteral("virtual")},
                           {QStringLiteral("count"), qint64(10)},
                           {QStringLiteral("created_at"), at},
                           {QStringLiteral("discount_amount"), qint64(50)},
                           {QStringLiteral("reseller_name"), QStringLiteral("Ko Aung")}};
    QVariantMap use = sale;
    for (const char* k : {"count", "created_at", "discount_amount", "reseller_name"}) use.remove(QLatin1String(k));
    use.insert(QStringLiteral("username"), QStringLiteral("V1"));
    use.insert(QStringLiteral("used_at"), at);
    use.insert(QStringLiteral("port"), QStringLiteral("ether2"));
    use.insert(QStringLiteral("point_server"), QStringLiteral("hs1"));
    const QVariant none; // the field is left out
    const QVariant null = QVariant::fromValue(nullptr);
    const std::vector<Changes> changes = {
        {},
        {{QStringLiteral("type"), none}, {QStringLiteral("plan_name"), none}, {QStringLiteral("creator_email"), none}},
        {{QStringLiteral("type"), null}, {QStringLiteral("batch_id"), null}},
        {{QStringLiteral("unit_price"), 1500.7}, {QStringLiteral("discount_amount"), -2.5}},
        {{QStringLiteral("unit_price"), null}, {QStringLiteral("count"), none}},
        {{QStringLiteral("count"), QStringLiteral("ten")}},
        {{QStringLiteral("unit_price"), true}},
        {{QStringLiteral("router_id"), none}},
        {{QStringLiteral("router_id"), null}},
        {{QStringLiteral("router_id"), qint64(7)}},
        {{QStringLiteral("router_id"), QStringLiteral("r2")}, {QStringLiteral("batch_id"), qint64(1772870400000)}},
        {{QStringLiteral("port"), QStringLiteral("  Front desk ")},
         {QStringLiteral("point_server"), QStringLiteral(" hs1 ")}},
        {{QStringLiteral("port"), null}, {QStringLiteral("point_server"), none}, {QStringLiteral("username"), true}},
        {{QStringLiteral("plan_name"), QString::fromUtf8("\xe1\x80\x80\xe1\x80\xb9_1:0:0")},
         {QStringLiteral("note"), QStringLiteral("not read")}},
        {{QStringLiteral("reseller_name"), QVariantList{QStringLiteral("a")}}, {QStringLiteral("tags"), QVariantMap{}}},
    };
    std::vector<std::pair<QString, QVariantMap>> docs;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const QString id = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        docs.emplace_back(QStringLiteral("routers/r1/sales/s") + id, with(sale, changes[i]));
        docs.emplace_back(QStringLiteral("routers/r1/voucher_usage/u") + id, with(use, changes[i]));
    }
    expectReadAsTheirMaps(
        docs, SalesPeriod::of(QDateTime(QDate(2026, 3, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 31), QTime(0, 0))));
}

// Times are converted once per hour of many records: in a zone without
// summer time and in one with it, stamps on both sides of a day's end, of
// each change of the clocks and of an hour's end, a millisecond apart, read
// as the same local times as each converted on its own.
TEST(ReportRecordsRead, TimesReadAsLocalTimesAcrossDaysAndChangesOfTheClock) {
    struct Zone {
        const char* tz;
        std::vector<QDateTime> around; // UTC instants the stamps fall around
    };
    const std::vector<Zone> zones = {
        {"Asia/Yangon",
         {QDateTime(QDate(2026, 3, 7), QTime(17, 30), Qt::UTC), QDateTime(QDate(2026, 3, 31), QTime(17, 30), Qt::UTC)}},
        // The clocks go forward at 01:00 UTC on the 29th and back at 01:00 UTC on 25 October.
        {"Europe/Berlin",
         {QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC), QDateTime(QDate(2026, 3, 28), QTime(23, 0), Qt::UTC),
          QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC)}},
        {"UTC", {QDateTime(QDate(2026, 3, 8), QTime(0, 0), Qt::UTC)}},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        const ZoneFor tz(zone.tz);
        std::vector<std::pair<QString, QVariantMap>> docs;
        int n = 0;
        for (const QDateTime& mid : zone.around) {
            for (const qint64 step : {-3'600'001LL, -3'600'000LL, -60'000LL, -1LL, 0LL, 1LL, 59'999LL, 3'599'999LL,
                                      3'600'000LL, 86'400'000LL}) {
                const QDateTime t = mid.addMSecs(step);
                const QString id = QStringLiteral("%1").arg(n++, 3, 10, QLatin1Char('0'));
                const QVariantMap common{{QStringLiteral("shop_id"), QStringLiteral("S")},
                                         {QStringLiteral("router_id"), QStringLiteral("r1")},
                                         {QStringLiteral("batch_id"), id}};
                docs.emplace_back(QStringLiteral("routers/r1/sales/s") + id,
                                  with(common, {{QStringLiteral("created_at"), t}}));
                docs.emplace_back(QStringLiteral("routers/r1/voucher_usage/u") + id,
                                  with(common, {{QStringLiteral("used_at"), t}}));
            }
        }
        expectReadAsTheirMaps(docs, SalesPeriod::of(QDateTime(QDate(2026, 1, 1), QTime(0, 0)),
                                                    QDateTime(QDate(2026, 12, 31), QTime(0, 0))));
    }
}

} // namespace
} // namespace qm::report_records_read_test
