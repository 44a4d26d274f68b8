#pragma once

// The reports: the selected shop's sale records and voucher uses of every
// router for whole local days, kept as counters per router beside the rows in
// a compact form, so the router filter changes without a read; the page's
// figures come from the counters of the routers that pass.

#include "core/services/sales/port_name_book.h"
#include "core/services/sales/report_counts.h"
#include "core/services/sales/sales_figures.h"
#include "core/services/sales/sales_reads.h"
#include "features/report/viewmodel/period_load.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;

struct ReportViewModelSeams {
    std::function<QString()> shopId;         // the selected shop, "" when none
    std::function<QString()> storedRouterId; // the router stored on the device, "" when none
    std::function<QCoro::Task<ReportRows>(QString shopId, SalesPeriod period)> readRows;
    PortNameBook::Reader pointNames;
    Clock* clock = nullptr;
    // How many sales this computer has recorded so far: a load made before
    // the last one is read again rather than reused.
    std::function<quint64()> salesRecorded;
    // Followed when given: a switch to a router of another shop tells the
    // screens to read that shop (shopSwitched).
    SelectedRouter* selection = nullptr;
};

class ReportViewModel final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kReuseFor = PeriodLoad::kReuseFor;
    explicit ReportViewModel(ReportViewModelSeams seams, QObject* parent = nullptr);
    ~ReportViewModel() override;

    // The filtered records, rebuilt from the kept rows when first asked after
    // a load or a filter change (a microsecond or two a row); no figure needs them.
    const QList<SalesBatch>& batches() const;
    const QList<VoucherUsageRecord>& usages() const;
    // Router id -> name ("unnamed" when it has none), of every router of the shop.
    const QMap<QString, QString>& routerNames() const { return routerNames_; }
    bool loading() const { return load_.loading(); }
    const std::optional<QString>& error() const { return load_.error(); }
    const std::optional<QString>& filterRouter() const { return filter_; }

    QCoro::Task<> fetchReportsByDate(QDateTime date, bool force = false);
    QCoro::Task<> fetchReportsByRange(QDateTime start, QDateTime end, bool force = false);
    // Narrows the kept rows to one router (none: all); reads nothing.
    void setFilterRouter(std::optional<QString> routerId);

    double netSales() const { return double(counts_->usageTotal(filter_)); }
    qint64 totalResellerDiscount() const { return counts_->discount(filter_); }
    double grandTotal() const { return netSales() - double(totalResellerDiscount()); }
    qint64 totalCreated() const { return counts_->created(filter_); }
    qint64 totalSold() const { return counts_->sold(filter_); }
    QList<std::pair<QString, qint64>> resellerDiscounts() const { return counts_->resellerDiscounts(filter_); }
    // Rebuilds the discounted batches only.
    QList<SalesBatch> discountedBatches() const {
        return ReportFigures::discountedBatches(counts_->discounted(filter_));
    }
    QList<UserSalesStat> userStats() const { return counts_->userStats(filter_); }
    // Rebuilds the filtered batches and the seller's uses.
    QList<PlanSummary> getUserDetails(const QString& email) const;

    // Points of a seller's plan are kept apart by router while all routers show.
    bool pointsByRouter() const { return !filter_.has_value(); }

    QCoro::Task<> loadPortNames();
    std::optional<QString> portNameOf(const QString& routerId, const QString& port) const;
    QString networkOf(const QString& routerId, const QString& server) const;
    // "<router name>: <point>" when the point carries a known router.
    QString reportPointLabel(const PointSale& point) const;

signals:
    void changed();
    // The selected shop is no longer the one last asked for: a shown screen reads it.
    void shopSwitched();

private:
    QCoro::Task<> fetch(QDateTime start, QDateTime end, bool force);
    void applyFilter();
    // The router stored on the device, none when there is none.
    std::optional<QString> storedRouter() const;

    ReportViewModelSeams seams_;
    Clock& clock_;
    PortNameBook names_;
    // Every kept row, read once per load with its router (a row that does not
    // read keeps its map and fails only when a filter lets it through).
    void keepRows(ReportRows& rows);
    void dropRecords();
    // The kept rows of the last load, and those the figures are of (none
    // while a filter lets a row through that does not read).
    const std::shared_ptr<const ReportCounts> none_ = std::make_shared<const ReportCounts>();
    std::shared_ptr<const ReportCounts> kept_ = none_;
    std::shared_ptr<const ReportCounts> counts_ = none_;
    // Built on demand from the kept rows.
    mutable std::optional<QList<SalesBatch>> batches_;
    mutable std::optional<QList<VoucherUsageRecord>> usages_;
    QMap<QString, QString> routerNames_;
    std::optional<QString> filter_;
    // The shop of the last fetch asked for.
    QString askedShop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: a load still running ends while the rows above are there.
    PeriodLoad load_;
};

} // namespace qm
