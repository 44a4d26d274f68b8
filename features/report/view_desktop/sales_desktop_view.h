#pragma once

// My Sales: the signed-in member's own hotspot sales on the selected router
// for a day or a range of days — the period's total, the sales by sale point
// and one row per plan that unfolds into its points. Reads only.

#include "features/report/view_desktop/page_reads.h"
#include "features/report/view_desktop/period_choice.h"

#include <QDate>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class DesktopTableView;
class SalesViewModel;

// The dates the period pickers offer on `today`: the first day of the
// previous month to the last day of the present month.
std::pair<QDate, QDate> salesPickerLimits(const QDate& today);
// "MMM dd, yyyy", or the range's two dates joined with " - ".
QString salesPeriodLabel(const QDate& day, const std::optional<std::pair<QDate, QDate>>& range);

class SalesDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit SalesDesktopView(SalesViewModel& viewModel, QWidget* parent = nullptr);

    // The two period choices; each fetches (not forced).
    void chooseDay(const QDate& day);
    void chooseRange(const QDate& start, const QDate& end);
    QString periodLabel() const { return salesPeriodLabel(period_.day, period_.range); }
    void refresh() { load(true); }
    // Unfolds or folds a plan's point rows, as its toggle does.
    void togglePlan(const QString& planName);
    bool planOpen(const QString& planName) const { return expanded_.contains(planName); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void load(bool force);
    void rebuild();
    QWidget* buildContent();
    QWidget* buildPointPanel();
    void pickDay();
    void pickRange();

    SalesViewModel& vm_;
    PeriodChoice period_;
    QSet<QString> expanded_;
    bool pointPanelOpen_ = false;
    PageReads reads_{this, [this] { load(false); }};
    bool shownBefore_ = false;
    QToolButton* periodButton_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QLabel* total_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* errorText_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    // The plans table, kept across rebuilds.
    QPointer<DesktopTableView> plans_;
};

} // namespace qm
