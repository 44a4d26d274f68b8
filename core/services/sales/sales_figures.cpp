/*
 * Turns lists of sale batches and voucher uses into the grouped rows and totals of the reports.
 * The grouping functions share one pattern: a result list holds the rows in the order first met,
 * and a hash maps each key to its row's position, so a later record adds to the existing row. Rows
 * are sorted only after grouping, because sorting moves them and the stored positions stop
 * matching. Plan summaries are built in one helper that both the overall and the per-seller view
 * call. Nothing is kept between calls, and the input lists are not changed.
 */
#include "core/services/sales/sales_figures.h"

#include <algorithm>

namespace qm {

namespace sales_figures_detail {
namespace {

const QString kRentedKey = QStringLiteral("rented");

// Sort rank of a row: recorded points 0, uses without a point 1, rentals 2. Rentals are tested
// first because isRecorded() is false for them too, which would rank them 1.
int groupOf(const PointSale& p) {
    if (p.rented) return 2;
    return p.isRecorded() ? 0 : 1;
}

QString sellerOf(const QString& email) { return email.isEmpty() ? kUnattributedSeller : email; }

bool isVirtual(const QString& type) { return type == QLatin1String("virtual"); }

// Finds or creates the plan's row. The price of the first record met for a plan stays for the
// whole summary: with a batch at 500 and a later use at 400, unitPrice remains 500 and revenue()
// counts that use at 500. The returned reference points into the list, so it must not be held
// across another call, which may append and reallocate.
PlanSummary& summaryFor(QList<PlanSummary>& list, QHash<QString, qsizetype>& index, const QString& planName,
                        qint64 unitPrice) {
    auto it = index.constFind(planName);
    if (it == index.constEnd()) {
        PlanSummary s;
        s.planName = planName;
        s.displayName = planDisplayNameOf(planName);
        s.unitPrice = unitPrice;
        list.append(std::move(s));
        it = index.insert(planName, list.size() - 1);
    }
    return list[*it];
}

// Fills the summaries of the given records; `allBatchIds` tells which uses are carried.
QList<PlanSummary> summariesOf(const QList<SalesBatch>& batches, const QList<VoucherUsageRecord>& usages,
                               const QSet<QString>& allBatchIds) {
    QList<PlanSummary> list;
    QHash<QString, qsizetype> index;
    // Batches go first, so a plan present in both lists takes its price from its batch.
    for (const auto& b : batches) {
        auto& s = summaryFor(list, index, b.planName, b.unitPrice);
        (isVirtual(b.type) ? s.virtualCreated : s.printedCreated) += b.count;
        s.batches.append(b);
    }
    for (const auto& u : usages) {
        auto& s = summaryFor(list, index, u.planName, u.unitPrice);
        s.usages.append(u);
        const bool v = isVirtual(u.type);
        (v ? s.virtualUsed : s.printedUsed) += 1;
        // A use is carried when it names a batch that is not in the set. It has already been
        // counted as used, so carried is a part of used and not an addition to it. A use with no
        // batch id is never carried.
        if (!u.batchId.isEmpty() && !allBatchIds.contains(u.batchId)) (v ? s.virtualCarried : s.printedCarried) += 1;
    }
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const PlanSummary& s) { return s.created() < 1 && s.used() < 1; }),
        list.end());
    return list;
}

QSet<QString> batchIdsOf(const QList<SalesBatch>& batches) {
    QSet<QString> ids;
    ids.reserve(batches.size());
    for (const auto& b : batches) ids.insert(b.batchId);
    return ids;
}

} // namespace
} // namespace sales_figures_detail

// Both separators are written even around empty parts, so a port and a server of the same name
// stay apart: port "a" gives "|a|" and server "a" gives "||a".
QString PointSale::id() const {
    if (rented) return sales_figures_detail::kRentedKey;
    return routerId + QLatin1Char('|') + port + QLatin1Char('|') + server;
}

QList<PointSale> pointSalesOf(const QList<VoucherUsageRecord>& usages, bool byRouter, std::optional<qint64> unitPrice) {
    QList<PointSale> rows;
    QHash<QString, qsizetype> index;
    for (const auto& u : usages) {
        PointSale key;
        // Port and server stay empty for a rental, so all rentals add up in a single row whatever
        // port they were used on.
        if (u.isRental()) {
            key.rented = true;
        } else {
            key.port = u.port;
            key.server = u.pointServer;
            // Uses without a point keep an empty router id even when split by router, so they
            // share one row with id "||".
            if (byRouter && (!u.port.isEmpty() || !u.pointServer.isEmpty())) key.routerId = u.routerId;
        }
        const QString id = key.id();
        auto it = index.constFind(id);
        if (it == index.constEnd()) {
            rows.append(key);
            it = index.insert(id, rows.size() - 1);
        }
        auto& row = rows[*it];
        row.count += 1;
        row.amount += unitPrice.value_or(u.unitPrice);
    }
    // Ids are unique among the rows, so the last comparison leaves no ties and the order does not
    // depend on the input.
    std::sort(rows.begin(), rows.end(), [](const PointSale& a, const PointSale& b) {
        const int ga = sales_figures_detail::groupOf(a), gb = sales_figures_detail::groupOf(b);
        if (ga != gb) return ga < gb;
        if (a.count != b.count) return a.count > b.count;
        return a.id() < b.id();
    });
    return rows;
}

qint64 vouchersUsedIn(const QList<VoucherUsageRecord>& usages) {
    return std::count_if(usages.begin(), usages.end(), [](const VoucherUsageRecord& u) { return !u.isRental(); });
}

QString pointLabelText(const QString& port, const QString& network, const QString& portName) {
    QStringList parts;
    if (!port.isEmpty()) parts << port;
    if (!network.isEmpty()) parts << network;
    const QString joined = parts.join(QStringLiteral(" · "));
    const QString name = portName.trimmed();
    if (name.isEmpty()) return joined;
    return name + QStringLiteral(" (") + joined + QLatin1Char(')');
}

QString pointSaleLabel(const PointSaleTexts& texts, const PointSale& point,
                       const std::function<QString(const PointSale&)>& label) {
    if (point.rented) return texts.rented;
    if (!point.isRecorded()) return texts.notRecorded;
    // An empty label function gives an empty text; calling it would throw std::bad_function_call.
    return label ? label(point) : QString();
}

QList<PointSale> PlanSummary::pointSales(bool byRouter) const {
    // all_of is also true for an empty list, so a plan without uses gives no rows. When rentals
    // and vouchers are mixed, the rental row is kept. Passing the plan's price makes the row
    // amounts add up to revenue().
    if (std::all_of(usages.begin(), usages.end(), [](const VoucherUsageRecord& u) { return u.isRental(); })) return {};
    return pointSalesOf(usages, byRouter, unitPrice);
}

QList<PlanSummary> planSummariesOf(const QList<SalesBatch>& batches, const QList<VoucherUsageRecord>& usages) {
    auto list = sales_figures_detail::summariesOf(batches, usages, sales_figures_detail::batchIdsOf(batches));
    std::stable_sort(list.begin(), list.end(), [](const PlanSummary& a, const PlanSummary& b) {
        if (a.revenue() != b.revenue()) return a.revenue() > b.revenue();
        return a.displayName < b.displayName;
    });
    return list;
}

qint64 usageTotal(const QList<VoucherUsageRecord>& usages) {
    qint64 sum = 0;
    for (const auto& u : usages) sum += u.unitPrice;
    return sum;
}

QString UserSalesStat::displayName() const {
    // "ana@example" gives "ana"; a text without "@", such as the unattributed key, is returned
    // whole.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at < 0 ? email : email.left(at);
}

double ReportFigures::netSales(const QList<VoucherUsageRecord>& usages) {
    return static_cast<double>(usageTotal(usages));
}

qint64 ReportFigures::totalResellerDiscount(const QList<SalesBatch>& batches) {
    qint64 sum = 0;
    for (const auto& b : batches) sum += b.discountAmount;
    return sum;
}

// Rentals count in the net sales, and the result is negative when discounts exceed them.
double ReportFigures::grandTotal(const QList<SalesBatch>& batches, const QList<VoucherUsageRecord>& usages) {
    return netSales(usages) - static_cast<double>(totalResellerDiscount(batches));
}

qint64 ReportFigures::totalCreated(const QList<SalesBatch>& batches) {
    qint64 sum = 0;
    for (const auto& b : batches)
        if (!b.isRental()) sum += b.count;
    return sum;
}

qint64 ReportFigures::totalSold(const QList<VoucherUsageRecord>& usages) { return vouchersUsedIn(usages); }

QList<std::pair<QString, qint64>> ReportFigures::resellerDiscounts(const QList<SalesBatch>& batches) {
    QList<std::pair<QString, qint64>> out;
    QHash<QString, qsizetype> index;
    for (const auto& b : batches) {
        // Batches without a reseller name are left out here but still count in
        // totalResellerDiscount, so these rows can add up to less than that total.
        if (b.resellerName.isEmpty() || b.discountAmount <= 0) continue;
        auto it = index.constFind(b.resellerName);
        if (it == index.constEnd()) {
            out.append({b.resellerName, 0});
            it = index.insert(b.resellerName, out.size() - 1);
        }
        out[*it].second += b.discountAmount;
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

QList<SalesBatch> ReportFigures::discountedBatches(const QList<SalesBatch>& batches) {
    QList<SalesBatch> out;
    for (const auto& b : batches)
        if (b.discountAmount > 0) out.append(b);
    // A missing time counts as 0, the epoch, which places it after every later date in the
    // descending order.
    const auto ms = [](const SalesBatch& b) { return b.createdAt ? b.createdAt->toMSecsSinceEpoch() : qint64(0); };
    std::stable_sort(out.begin(), out.end(), [&](const SalesBatch& a, const SalesBatch& b) { return ms(a) > ms(b); });
    return out;
}

QList<UserSalesStat> ReportFigures::userStats(const QList<SalesBatch>& batches,
                                              const QList<VoucherUsageRecord>& usages) {
    QList<UserSalesStat> out;
    QHash<QString, qsizetype> index;
    // The reference is valid until the next call, which may append to the list.
    const auto statOf = [&](const QString& email) -> UserSalesStat& {
        const QString key = sales_figures_detail::sellerOf(email);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            out.append(UserSalesStat{key, 0, 0, 0});
            it = index.insert(key, out.size() - 1);
        }
        return out[*it];
    };
    for (const auto& u : usages) {
        auto& s = statOf(u.creatorEmail);
        s.revenue += static_cast<double>(u.unitPrice);
        // A rental adds to the seller's revenue but not to the vouchers sold.
        if (!u.isRental()) s.sold += 1;
    }
    for (const auto& b : batches) {
        auto& s = statOf(b.creatorEmail);
        if (!b.isRental()) s.created += b.count;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const UserSalesStat& a, const UserSalesStat& b) { return a.revenue > b.revenue; });
    return out;
}

QList<PlanSummary> ReportFigures::userDetails(const QString& email, const QList<SalesBatch>& batches,
                                              const QList<VoucherUsageRecord>& usages) {
    // Reverses sellerOf: the unattributed key selects the records whose creator is empty.
    const auto mine = [&](const QString& creator) {
        return email == kUnattributedSeller ? creator.isEmpty() : creator == email;
    };
    QList<SalesBatch> ownBatches;
    for (const auto& b : batches)
        if (mine(b.creatorEmail)) ownBatches.append(b);
    QList<VoucherUsageRecord> ownUsages;
    for (const auto& u : usages)
        if (mine(u.creatorEmail)) ownUsages.append(u);
    // The ids come from all batches, not just the seller's own, so a use from another seller's
    // batch in the same list does not count as carried.
    return sales_figures_detail::summariesOf(ownBatches, ownUsages, sales_figures_detail::batchIdsOf(batches));
}

} // namespace qm
