#include "core/services/sales/sales_reads.h"

#include "core/utils/heap_release.h"
#include "platform/cloud/document_store.h"
#include "platform/cloud/read_batch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

namespace sales_reads_detail {
namespace {

struct Outcome {
    cloud::QuerySnapshot snap;
    std::exception_ptr error;
};

// Never throws, so queries started together can all be awaited.
QCoro::Task<Outcome> tryQuery(cloud::DocumentStore* store, cloud::Query q) {
    Outcome out;
    try {
        out.snap = co_await store->query(q);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

const cloud::QuerySnapshot& snapOf(const Outcome& o) {
    if (o.error) std::rethrow_exception(o.error);
    return o.snap;
}

// Found documents read into records as they come, then put in path order.
template <typename Record>
struct RecordReader {
    LocalTimes* times;
    RecordTexts* texts;
    // The paths end to end in one text, each by its place and length: one
    // block freed at once, not one left between the kept records' texts.
    QString pathText;
    std::vector<std::pair<qsizetype, qsizetype>> pathAt;
    // Both relocatable: a growing list reallocates its block, it moves no record.
    QList<Record> records;
    QList<QString> routerIds;
    QHash<qsizetype, QVariantMap> unread;

    void add(const cloud::FoundDocument& doc) {
        if (pathAt.empty()) reserveFor(doc);
        pathAt.emplace_back(pathText.size(), doc.path().size());
        pathText += doc.path();
        // Read where it stays: no record is built aside and moved in.
        Record& into = records.emplaceBack();
        QString router;
        try {
            Record::readDocument(doc, *times, into, &router, texts);
        } catch (...) {
            into = Record{};
            unread.insert(records.size() - 1, doc.data());
            const QVariant v = doc.value(QStringLiteral("router_id"));
            router = v.isNull() ? QString() : v.toString();
        }
        routerIds.append(std::move(router));
    }

    // Sized once from the read's count: a list grown record by record copies
    // its block again and again, into fresh pages each time. What the count
    // over-reserves is never touched (and given back at take()).
    void reserveFor(const cloud::FoundDocument& first) {
        const qsizetype n = first.atMost();
        if (n <= 0) return;
        records.reserve(n);
        routerIds.reserve(n);
        pathAt.reserve(std::size_t(n));
        pathText.reserve(n * (first.path().size() + kPathSlack));
        // Each fresh page costs a fault as it is first written.
        adviseHugePages(records.data(), std::size_t(records.capacity()) * sizeof(Record));
        adviseHugePages(routerIds.data(), std::size_t(routerIds.capacity()) * sizeof(QString));
        adviseHugePages(pathAt.data(), pathAt.capacity() * sizeof(pathAt.front()));
        adviseHugePages(pathText.data(), std::size_t(pathText.capacity()) * sizeof(QChar));
    }
    static constexpr qsizetype kPathSlack = 8;

    // A list reserved well beyond what it holds is copied to its size.
    template <typename List>
    static void fit(List& list) {
        if (list.capacity() > list.size() + list.size() / 4 + 64) list.squeeze();
    }

    QStringView pathOf(qsizetype i) const {
        const auto [at, size] = pathAt[std::size_t(i)];
        return QStringView(pathText).mid(at, size);
    }

    KeptRecords<Record> take() {
        KeptRecords<Record> out;
        const qsizetype n = qsizetype(pathAt.size());
        bool sorted = true;
        for (qsizetype i = 1; i < n && sorted; ++i) sorted = !(pathOf(i) < pathOf(i - 1));
        if (sorted) {
            fit(records);
            fit(routerIds);
            out.records = std::exchange(records, {});
            out.routerIds = std::exchange(routerIds, {});
            out.unread = std::move(unread);
            return out;
        }
        std::vector<qsizetype> order(pathAt.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = qsizetype(i);
        std::stable_sort(order.begin(), order.end(),
                         [this](qsizetype a, qsizetype b) { return pathOf(a) < pathOf(b); });
        out.records.reserve(records.size());
        out.routerIds.reserve(routerIds.size());
        for (std::size_t at = 0; at < order.size(); ++at) {
            const qsizetype from = order[at];
            if (const auto it = unread.constFind(from); it != unread.constEnd())
                out.unread.insert(qsizetype(at), it.value());
            out.records.append(std::move(records[from]));
            out.routerIds.append(std::move(routerIds[from]));
        }
        records = {};
        routerIds = {};
        return out;
    }
};

struct Failure {
    std::exception_ptr error;
};

// Never throws, so reads started together can all be awaited.
QCoro::Task<Failure> tryForEach(cloud::DocumentStore* store, cloud::Query q, cloud::FoundDocumentVisitor each) {
    Failure out;
    try {
        co_await store->forEach(std::move(q), std::move(each));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

QCoro::Task<Failure> tryForEachStored(cloud::DocumentStore* store, cloud::Query q,
                                      std::shared_ptr<cloud::StoredRowSink> sink) {
    Failure out;
    try {
        co_await store->forEachStoredInParts(std::move(q), std::move(sink));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// The sales or the uses of a read into counts; a part counts into counts of
// its own, taken back whole.
class CountsSink final : public cloud::StoredRowSink {
public:
    CountsSink(std::shared_ptr<ReportCounts> counts, bool sales) : counts_(std::move(counts)), sales_(sales) {}
    void row(const cloud::StoredRow& r) override { sales_ ? counts_->addSale(r) : counts_->addUse(r); }
    void document(const cloud::FoundDocument& d) override { sales_ ? counts_->addSale(d) : counts_->addUse(d); }
    std::unique_ptr<cloud::StoredRowSink> part() override {
        return std::make_unique<CountsSink>(std::make_shared<ReportCounts>(), sales_);
    }
    // A part is one this sink made.
    void take(cloud::StoredRowSink& part) override {
        counts_->append(std::move(*static_cast<CountsSink&>(part).counts_));
    }

private:
    std::shared_ptr<ReportCounts> counts_;
    bool sales_;
};

// The shop's routers, as both reads end.
void addRouters(ReportRows& rows, const Outcome& routers) {
    const auto& snap = snapOf(routers);
    rows.routers.reserve(snap.docs.size());
    for (const auto& d : snap.docs) rows.routers.emplace_back(d.id, d.data);
}

QList<QVariantMap> dataOf(const cloud::QuerySnapshot& snap) {
    QList<QVariantMap> out;
    out.reserve(snap.size());
    for (const auto& d : snap.docs) out.append(d.data);
    return out;
}

} // namespace
} // namespace sales_reads_detail

std::vector<SalesQuery> mySalesQueriesFor(const QString& routerId, const QString& email, const SalesPeriod& period) {
    const QString base = QStringLiteral("routers/") + routerId;
    return {SalesQuery{base + QStringLiteral("/sales"),
                       false,
                       {{QStringLiteral("creator_email"), email}},
                       QStringLiteral("created_at"),
                       period.start,
                       period.end},
            SalesQuery{base + QStringLiteral("/voucher_usage"),
                       false,
                       {{QStringLiteral("creator_email"), email}},
                       QStringLiteral("used_at"),
                       period.start,
                       period.end}};
}

QCoro::Task<SalesRows> readMySalesRows(cloud::DocumentStore& store, QString routerId, QString email,
                                       SalesPeriod period) {
    const auto router = co_await store.get(QStringLiteral("routers/") + routerId);
    const QVariant flag = router.data.value(QStringLiteral("sale_tracking_enabled"));
    if (!router.exists || flag.typeId() != QMetaType::Bool || !flag.toBool()) co_return SalesRows{};
    const auto queries = mySalesQueriesFor(routerId, email, period);
    // Both queries run at once, over one read of the store.
    std::optional<cloud::ReadBatch> together(std::in_place, store);
    auto salesTask = sales_reads_detail::tryQuery(&store, queries[0].build());
    auto usageTask = sales_reads_detail::tryQuery(&store, queries[1].build());
    together.reset();
    const auto sales = co_await std::move(salesTask);
    const auto usages = co_await std::move(usageTask);
    co_return SalesRows{true, sales_reads_detail::dataOf(sales_reads_detail::snapOf(sales)),
                        sales_reads_detail::dataOf(sales_reads_detail::snapOf(usages))};
}

std::vector<SalesQuery> reportQueriesFor(const QString& shopId, const QDateTime& from, const QDateTime& to) {
    const std::vector<std::pair<QString, QVariant>> shop{{QStringLiteral("shop_id"), shopId}};
    return {SalesQuery{QStringLiteral("sales"), true, shop, QStringLiteral("created_at"), from, to},
            SalesQuery{QStringLiteral("voucher_usage"), true, shop, QStringLiteral("used_at"), from, to},
            SalesQuery{QStringLiteral("routers"), false, shop, QString(), {}, {}}};
}

QCoro::Task<ReportRows> readReportRows(cloud::DocumentStore& store, QString shopId, SalesPeriod period) {
    const auto queries = reportQueriesFor(shopId, period.start, period.end);
    LocalTimes times;
    RecordTexts texts;
    auto sales = std::make_shared<sales_reads_detail::RecordReader<SalesBatch>>();
    auto usages = std::make_shared<sales_reads_detail::RecordReader<VoucherUsageRecord>>();
    sales->times = &times;
    usages->times = &times;
    sales->texts = &texts;
    usages->texts = &texts;
    // The three queries start together over one read of the store.
    std::optional<cloud::ReadBatch> together(std::in_place, store);
    auto salesTask = sales_reads_detail::tryForEach(&store, queries[0].build(),
                                                    [sales](const cloud::FoundDocument& d) { sales->add(d); });
    auto usageTask = sales_reads_detail::tryForEach(&store, queries[1].build(),
                                                    [usages](const cloud::FoundDocument& d) { usages->add(d); });
    auto routersTask = sales_reads_detail::tryQuery(&store, queries[2].build());
    together.reset();
    const auto salesRead = co_await std::move(salesTask);
    const auto usageRead = co_await std::move(usageTask);
    const auto routers = co_await std::move(routersTask);
    if (salesRead.error) std::rethrow_exception(salesRead.error);
    if (usageRead.error) std::rethrow_exception(usageRead.error);
    ReportRows rows;
    rows.keptSales = sales->take();
    rows.keptUsages = usages->take();
    sales_reads_detail::addRouters(rows, routers);
    co_return rows;
}

QCoro::Task<ReportRows> readReportCounts(cloud::DocumentStore& store, QString shopId, SalesPeriod period) {
    const auto queries = reportQueriesFor(shopId, period.start, period.end);
    auto counts = std::make_shared<ReportCounts>();
    // The three queries start together over one read of the store.
    std::optional<cloud::ReadBatch> together(std::in_place, store);
    // Plain rows come as their stored bytes; any other as a document.
    auto salesTask = sales_reads_detail::tryForEachStored(
        &store, queries[0].build(), std::make_shared<sales_reads_detail::CountsSink>(counts, true));
    auto usageTask = sales_reads_detail::tryForEachStored(
        &store, queries[1].build(), std::make_shared<sales_reads_detail::CountsSink>(counts, false));
    auto routersTask = sales_reads_detail::tryQuery(&store, queries[2].build());
    together.reset();
    const auto salesRead = co_await std::move(salesTask);
    const auto usageRead = co_await std::move(usageTask);
    const auto routers = co_await std::move(routersTask);
    if (salesRead.error) std::rethrow_exception(salesRead.error);
    if (usageRead.error) std::rethrow_exception(usageRead.error);
    counts->finish();
    ReportRows rows;
    rows.counted = std::move(counts);
    sales_reads_detail::addRouters(rows, routers);
    co_return rows;
}

} // namespace qm
