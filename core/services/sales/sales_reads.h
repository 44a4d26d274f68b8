#pragma once

// The cloud reads of My Sales and of the reports.

#include "core/services/sales/report_counts.h"
#include "core/services/sales/sale_records.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

namespace cloud {
class DocumentStore;
}

// What one My Sales read gives: the router's flag and the raw document data.
struct SalesRows {
    bool trackingOn = false;
    QList<QVariantMap> sales;
    QList<QVariantMap> usages;
};

// The member's own sale records and voucher uses of one router in the period,
// read only while the router's sale tracking is on (else the empty rows).
QCoro::Task<SalesRows> readMySalesRows(cloud::DocumentStore& store, QString routerId, QString email,
                                       SalesPeriod period);
// The two queries of My Sales: the router's sales and its voucher uses of the member.
std::vector<SalesQuery> mySalesQueriesFor(const QString& routerId, const QString& email, const SalesPeriod& period);

// Records read for the reports, in path order, with the router of each; a
// document that does not read as a record keeps its map (`unread`) and fails
// only when a filter lets it through.
template <typename Record>
struct KeptRecords {
    QList<Record> records; // an unread row's record is default
    QList<QString> routerIds;
    QHash<qsizetype, QVariantMap> unread;

    qsizetype size() const { return records.size(); }
};

// What one reports read gives: readReportRows reads the sales and uses
// straight into records (`keptSales`, `keptUsages`), readReportCounts into
// the reports' counters (`counted`); rows given as maps (`sales`, `usages`)
// are read by the reports.
struct ReportRows {
    QList<QVariantMap> sales;
    QList<QVariantMap> usages;
    std::vector<std::pair<QString, QVariantMap>> routers; // id, data
    std::optional<KeptRecords<SalesBatch>> keptSales;
    std::optional<KeptRecords<VoucherUsageRecord>> keptUsages;
    std::shared_ptr<ReportCounts> counted;
};

// The reports' three queries: the shop's sales and voucher uses across its
// routers (collection groups) in the period, and its routers.
std::vector<SalesQuery> reportQueriesFor(const QString& shopId, const QDateTime& from, const QDateTime& to);
QCoro::Task<ReportRows> readReportRows(cloud::DocumentStore& store, QString shopId, SalesPeriod period);
// The same three queries, the sales and uses counted as they come (no
// record is built; see ReportCounts).
QCoro::Task<ReportRows> readReportCounts(cloud::DocumentStore& store, QString shopId, SalesPeriod period);

} // namespace qm
