#pragma once

// The reports panel: for a period and one router or all, the shop's net sales,
// vouchers sold and created, reseller discounts and grand total, the sellers
// ranked by revenue with their per-plan details, and the reseller batches.

#include "features/report/view_desktop/page_reads.h"
#include "features/report/view_desktop/period_choice.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace qm {

class ReportViewModel;

class ReportsDesktopView : public QWidget {
    Q_OBJECT
public:
    // `canViewSales` answers whether the member holds "sales.view".
    ReportsDesktopView(ReportViewModel& viewModel, std::function<bool()> canViewSales, QWidget* parent = nullptr);

    // The period choices; each loads (not forced).
    void chooseDay(const QDate& day);
    void chooseRange(const QDate& start, const QDate& end);
    void chooseMonth(int year, int month);
    void chooseYear(int year);
    QString periodLabel() const;
    void refresh() { load(true); }

    // The seller detail and the reseller batches dialogs (open until closed).
    QWidget* openSellerDetail(const QString& email);
    QWidget* openResellerBatches();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void load(bool force);
    void rebuild();
    void rebuildRouters();
    QWidget* buildContent();
    void pickDay();
    void pickRange();
    void pickMonth();
    void pickYear();

    ReportViewModel& vm_;
    std::function<bool()> canViewSales_;
    PeriodChoice period_;
    PageReads reads_{this, [this] { load(false); }};
    QToolButton* periodButton_ = nullptr;
    QComboBox* routerChoice_ = nullptr;
    QLabel* headlineCaption_ = nullptr;
    QLabel* headline_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};

} // namespace qm
