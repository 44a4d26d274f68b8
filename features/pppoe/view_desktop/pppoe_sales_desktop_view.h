#pragma once

// The selected router's PPPoE payments of a period: the period and the two
// filters, the collected sum, the offline backlog and the payments table.

#include "core/desktop/table/desktop_table.h"
#include "features/pppoe/model/pppoe_records.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace qm {

class PppoeSalesDesktopView : public QWidget {
    Q_OBJECT
public:
    // `now`: the moment the period choice counts back from.
    PppoeSalesDesktopView(PppoeSalesViewModel& sales, std::function<QDateTime()> now, QWidget* parent = nullptr);

    // "#,###": thousands with ",", zero as 0.
    static QString money(qint64 amount);
    // "2026-03-05  09:07".
    static QString when(const QDateTime& at);
    // The period choice, then its date or dates; a closed dialog changes nothing.
    QCoro::Task<> pickRange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    PppoeSalesViewModel& vm_;
    std::function<QDateTime()> now_;
    QToolButton* refresh_;
    QPushButton* period_;
    QComboBox* plan_;
    QComboBox* kind_;
    QWidget* busy_;
    QLabel* router_;
    QLabel* total_;
    QLabel* pill_;
    QPushButton* planChip_;
    QPushButton* kindChip_;
    QPushButton* clear_;
    QLabel* pending_;
    QWidget* pendingBar_;
    QLabel* error_;
    QWidget* errorBar_;
    DesktopTable<PppoeSale>* table_;
    bool opened_ = false;
};

} // namespace qm
