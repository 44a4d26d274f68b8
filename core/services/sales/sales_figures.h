#pragma once

// Figures of a period's sale records and voucher uses: per plan, per sale
// point and per seller. Pure functions over the records, shared by My Sales,
// the reports and the dashboard.

#include "core/services/sales/sale_records.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace qm {

// Vouchers sold at one sale point (the LAN port or hotspot server of their first use).
struct PointSale {
    QString port;
    QString server;
    qint64 count = 0;
    qint64 amount = 0;
    QString routerId; // kept apart by router only when asked
    bool rented = false;

    // "rented", else router id, port and server joined with "|".
    QString id() const;
    bool isRecorded() const { return !rented && (!port.isEmpty() || !server.isEmpty()); }
};

// The per-point rows of voucher uses: recorded points first, then the uses
// without a point, then port rentals; within each by count (highest first), then id.
// Each use counts at `unitPrice` when given, else at its own price.
QList<PointSale> pointSalesOf(const QList<VoucherUsageRecord>& usages, bool byRouter = false,
                              std::optional<qint64> unitPrice = std::nullopt);
// Uses that are not port rentals.
qint64 vouchersUsedIn(const QList<VoucherUsageRecord>& usages);
// "Front desk (ether3 · vlan20)", "ether3 · vlan20" without a name.
QString pointLabelText(const QString& port, const QString& network, const QString& portName);

// The two fixed labels of the sale-point rows, in the active language.
struct PointSaleTexts {
    QString rented;      // the port-rental row
    QString notRecorded; // the row of uses without port and server
};
// The label of a sale point: `texts.rented` for the rental row,
// `texts.notRecorded` for a row without a point, else `label` of the point.
QString pointSaleLabel(const PointSaleTexts& texts, const PointSale& point,
                       const std::function<QString(const PointSale&)>& label);

struct PlanSummary {
    QString planName;
    QString displayName;
    qint64 unitPrice = 0;
    qint64 printedCreated = 0;
    qint64 virtualCreated = 0;
    qint64 printedUsed = 0;
    qint64 virtualUsed = 0;
    qint64 printedCarried = 0;
    qint64 virtualCarried = 0;
    QList<SalesBatch> batches;
    QList<VoucherUsageRecord> usages;

    qint64 created() const { return printedCreated + virtualCreated; }
    qint64 used() const { return printedUsed + virtualUsed; }
    qint64 carried() const { return printedCarried + virtualCarried; }
    qint64 revenue() const { return used() * unitPrice; }
    // Empty when every use of the plan is a port rental.
    QList<PointSale> pointSales(bool byRouter = false) const;
};

// My Sales: one summary per plan with anything created or used, highest
// revenue first, then by display name.
QList<PlanSummary> planSummariesOf(const QList<SalesBatch>& batches, const QList<VoucherUsageRecord>& usages);
// Sum of the unit prices of every use (rentals included).
qint64 usageTotal(const QList<VoucherUsageRecord>& usages);

// One seller of the reports.
struct UserSalesStat {
    QString email; // "unattributed" for records without one
    double revenue = 0;
    qint64 sold = 0;
    qint64 created = 0;
    QString displayName() const;
};

inline const QString kUnattributedSeller = QStringLiteral("unattributed");

// The reports' figures over the filtered records of a period.
struct ReportFigures {
    static double netSales(const QList<VoucherUsageRecord>& usages);
    static qint64 totalResellerDiscount(const QList<SalesBatch>& batches);
    static double grandTotal(const QList<SalesBatch>& batches, const QList<VoucherUsageRecord>& usages);
    static qint64 totalCreated(const QList<SalesBatch>& batches);
    static qint64 totalSold(const QList<VoucherUsageRecord>& usages);
    // (reseller name, total), largest first.
    static QList<std::pair<QString, qint64>> resellerDiscounts(const QList<SalesBatch>& batches);
    // Batches with a discount, newest first; those without a time last.
    static QList<SalesBatch> discountedBatches(const QList<SalesBatch>& batches);
    // Every seller met, highest revenue first.
    static QList<UserSalesStat> userStats(const QList<SalesBatch>& batches, const QList<VoucherUsageRecord>& usages);
    // One seller's plans in the order first met (rentals kept).
    static QList<PlanSummary> userDetails(const QString& email, const QList<SalesBatch>& batches,
                                          const QList<VoucherUsageRecord>& usages);
};

// The names of one router's sale points.
struct PointNames {
    QHash<QString, QString> ports;    // interface -> the shop's name for it
    QHash<QString, QString> networks; // hotspot server -> its interface
    bool isEmpty() const { return ports.isEmpty() && networks.isEmpty(); }
    bool sameAs(const PointNames& o) const { return ports == o.ports && networks == o.networks; }
};

} // namespace qm
