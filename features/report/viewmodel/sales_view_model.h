#pragma once

// My Sales: the signed-in member's own sale records and voucher uses on the
// stored router for whole local days, grouped by plan and by sale point.
// One app-wide instance; a period is read at most once a minute per router,
// member and period unless forced, and the newest request always wins.

#include "core/services/sales/port_name_book.h"
#include "core/services/sales/sales_figures.h"
#include "core/services/sales/sales_reads.h"
#include "features/report/viewmodel/period_load.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;

struct SalesViewModelSeams {
    std::function<QString()> routerId; // the stored router's id, "" when none
    std::function<QString()> email;    // the signed-in e-mail, "" when none
    std::function<QCoro::Task<SalesRows>(QString routerId, QString email, SalesPeriod period)> readRows;
    PortNameBook::Reader pointNames;
    Clock* clock = nullptr;
    // Followed when given: a switch to another router drops the rows held.
    SelectedRouter* selection = nullptr;
    // How many sales this computer has recorded: a read older than the last one is not reused.
    std::function<quint64()> salesRecorded;
};

class SalesViewModel final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kReuseFor = PeriodLoad::kReuseFor;
    explicit SalesViewModel(SalesViewModelSeams seams, QObject* parent = nullptr);
    ~SalesViewModel() override;

    const QList<SalesBatch>& batches() const { return batches_; }
    const QList<VoucherUsageRecord>& usages() const { return usages_; }
    bool loading() const { return load_.loading(); }
    const std::optional<QString>& error() const { return load_.error(); }
    bool trackingOn() const { return trackingOn_; }
    // The router the rows were read from ("" while none are held).
    const QString& rowsRouterId() const { return rowsRouterId_; }
    // The key of the period last asked for (held or being read); "" before any.
    const QString& askedPeriodKey() const { return askedPeriodKey_; }

    // Completes when the period's data are in place; never fails (see error()).
    QCoro::Task<> fetchSales(QDateTime firstDay, QDateTime lastDay, bool force = false);
    QList<PlanSummary> planSummaries() const { return planSummariesOf(batches_, usages_); }
    // Sum of the unit prices of every use, rentals included.
    qint64 grandTotal() const { return usageTotal(usages_); }

    // The point names are those of the router the rows were read from, read
    // while it is the selected one.
    QCoro::Task<> loadPortNames();
    std::optional<QString> portNameOf(const QString& port) const;
    QString networkOf(const QString& server) const;
    // The label of a recorded point: its port, network and the port's name.
    QString pointLabel(const PointSale& point) const;

signals:
    void changed();
    // Another router was selected: its rows are dropped; a shown screen reads them again.
    void routerSwitched();

private:
    void dropRows();

    SalesViewModelSeams seams_;
    Clock& clock_;
    PortNameBook names_;
    QList<SalesBatch> batches_;
    QList<VoucherUsageRecord> usages_;
    bool trackingOn_ = true;
    QString rowsRouterId_;
    QString askedPeriodKey_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: a load still running ends while the rows above are there.
    PeriodLoad load_;
};

} // namespace qm
