#include "core/services/sales/sales_reads.h"

#include "platform/cloud/document_store.h"

#include <exception>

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
    // Both queries run at once.
    auto salesTask = sales_reads_detail::tryQuery(&store, queries[0].build());
    auto usageTask = sales_reads_detail::tryQuery(&store, queries[1].build());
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
    auto salesTask = sales_reads_detail::tryQuery(&store, queries[0].build());
    auto usageTask = sales_reads_detail::tryQuery(&store, queries[1].build());
    auto routersTask = sales_reads_detail::tryQuery(&store, queries[2].build());
    const auto sales = co_await std::move(salesTask);
    const auto usages = co_await std::move(usageTask);
    const auto routers = co_await std::move(routersTask);
    ReportRows rows{sales_reads_detail::dataOf(sales_reads_detail::snapOf(sales)),
                    sales_reads_detail::dataOf(sales_reads_detail::snapOf(usages)),
                    {}};
    const auto& routerSnap = sales_reads_detail::snapOf(routers);
    rows.routers.reserve(routerSnap.docs.size());
    for (const auto& d : routerSnap.docs) rows.routers.emplace_back(d.id, d.data);
    co_return rows;
}

} // namespace qm
