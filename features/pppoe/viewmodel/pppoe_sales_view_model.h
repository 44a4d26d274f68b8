#pragma once

// The selected router's PPPoE payments of a chosen period, filtered by plan
// and kind and summed, and the push of those still waiting for the cloud.
// App-wide: the period and filters chosen on the sales page also apply to the
// dashboard's payment figures.

#include "features/pppoe/model/pppoe_records.h"
#include "features/pppoe/repository/pppoe_sale_store.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;

enum class SalesRange { day, month, year, custom, all };

struct PppoeSalesDeps {
    // None: no payments are kept, and every period is empty.
    PppoeSaleStore* store = nullptr;
    std::function<QString()> routerId;   // "" while no router is selected
    std::function<QString()> routerName; // "" when unknown
    Clock* clock = nullptr;              // Clock::system() when null
    // Its switched() drops the payments shown and reads the new router's.
    SelectedRouter* selection = nullptr;
};

class PppoeSalesViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoRouter = QStringLiteral("No router selected.");

    explicit PppoeSalesViewModel(PppoeSalesDeps deps, QObject* parent = nullptr);
    ~PppoeSalesViewModel() override;

    // Every payment of the period as last read (before filtering), newest first.
    const QList<PppoeSale>& sales() const { return sales_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    SalesRange range() const { return range_; }
    const QDateTime& anchor() const { return anchor_; }
    const std::optional<QString>& planFilter() const { return planFilter_; }
    const std::optional<SaleAction>& actionFilter() const { return actionFilter_; }
    int pending() const { return pending_; }

    // The listed payments (at most 500) that pass the plan and kind filters.
    QList<PppoeSale> visible() const;
    // Over every payment of the period that passes the filters, listed or not.
    int count() const;
    qint64 total() const;
    int newSubscribers() const;
    // The plans of the period's payments, each once, in text order.
    QStringList availablePlans() const;
    const QList<PppoeSaleGroup>& totals() const { return totals_; }
    QString routerName() const;
    // "5 Mar 2026", "March 2026", "2026", "5 Mar 2026 - 9 Mar 2026", "custom", "all time".
    QString rangeLabel() const;
    // The period's first and last day (none: open).
    std::optional<QDate> periodFrom() const;
    std::optional<QDate> periodTo() const;

    // Completes when the reload and its catch-up push have ended; never fails.
    QCoro::Task<> refresh();
    void setDay(const QDate& date);
    void setMonth(const QDate& date);
    void setYear(const QDate& date);
    void setAll();
    void setCustomRange(const QDate& a, const QDate& b);
    void setPlanFilter(const std::optional<QString>& plan);
    void setActionFilter(const std::optional<SaleAction>& action);

signals:
    void changed();

private:
    // The selection moved: the old router's payments go, the new one's are read.
    void routerSwitched();
    void apply(SalesRange range, const QDate& date);
    bool passes(const QString& plan, SaleAction action) const;

    PppoeSalesDeps deps_;
    Clock& clock_;
    QList<PppoeSale> sales_;
    QList<PppoeSaleGroup> totals_;
    bool loading_ = false;
    std::optional<QString> error_;
    SalesRange range_ = SalesRange::month;
    QDateTime anchor_;
    std::optional<QDate> customFrom_;
    std::optional<QDate> customTo_;
    std::optional<QString> planFilter_;
    std::optional<SaleAction> actionFilter_;
    int pending_ = 0;
    quint64 generation_ = 0;
};

} // namespace qm
