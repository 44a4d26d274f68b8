#pragma once

// The "Sale Tracking" panel: the selected router's sale-tracking switch with
// its confirmation, the held-router upgrade flow and the notices under it.

#include "features/settings/view_desktop/settings_hooks.h"

#include <QColor>
#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace qm {

class SaleTrackingViewModel;

// What the panel asks of the rest of the program after a switch.
struct SaleTrackingPanelHooks {
    // Drops a router's cached sale-tracking flag.
    std::function<void(QString routerId)> invalidateFlag;
    // Refreshes the sale-tracking flag of the create-voucher and members view models.
    std::function<QCoro::Task<>()> refreshOthers;
    // Opens the diagnostics panel.
    std::function<void()> openDiagnostics;
};

// The held-router flow: asks, then runs Upgrade and Repair and the switch
// behind a progress dialog. A declined flow ends with nothing switched.
QCoro::Task<HeldSwitchEnd> askHeldSaleSwitch(QWidget* context, QColor accent, bool wanted,
                                             SaleTrackingViewModel* viewModel);

class SaleTrackingDesktopView : public QWidget {
    Q_OBJECT
public:
    SaleTrackingDesktopView(SaleTrackingViewModel& viewModel, SaleTrackingPanelHooks hooks, QWidget* parent = nullptr);

    void refresh();
    // The switch turned by the user to `wanted`.
    void changeTo(bool wanted);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    QCoro::Task<> runChange(bool wanted);
    QCoro::Task<> heldEnd(bool wanted, QString routerId);
    QCoro::Task<> afterChange(QString routerId);

    SaleTrackingViewModel& vm_;
    SaleTrackingPanelHooks hooks_;
    bool started_ = false;
    std::optional<QString> writeFailure_;
    std::optional<QString> heldNotice_;
    QToolButton* retry_ = nullptr;
    QLabel* routerName_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* spinner_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QWidget* blocked_ = nullptr;
    QLabel* writeFailed_ = nullptr;
    QLabel* heldProblem_ = nullptr;
    QWidget* rewriteBox_ = nullptr;
    QLabel* rewriteFailed_ = nullptr;
};

} // namespace qm
