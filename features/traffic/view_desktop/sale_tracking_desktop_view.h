#pragma once

// The "Sale Tracking" panel: the selected router's sale-tracking switch with
// its confirmation, the held-router upgrade flow and the notices under it.

#include "features/settings/api/router_flag_view_model.h"
#include "features/traffic/widgets/tracking_switch_panel.h"

#include <QColor>
#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QWidget;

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

class SaleTrackingDesktopView : public TrackingSwitchPanel {
    Q_OBJECT
public:
    // The sale sign beside the state line: accent blue, grey while remote access is not working.
    static inline const QString kSaleIcon = QStringLiteral("point_of_sale");
    static constexpr int kSaleIconSize = 22;

    SaleTrackingDesktopView(SaleTrackingViewModel& viewModel, SaleTrackingPanelHooks hooks, QWidget* parent = nullptr);

    void refresh() override;
    void changeTo(bool wanted) override;

protected:
    void openDiagnostics() override;

private:
    void rebuild();
    QCoro::Task<> runChange(bool wanted);
    QCoro::Task<> heldEnd(bool wanted, QString routerId);
    QCoro::Task<> afterChange(QString routerId);

    SaleTrackingViewModel& vm_;
    SaleTrackingPanelHooks hooks_;
    std::optional<QString> writeFailure_;
    std::optional<QString> heldNotice_;
    QLabel* writeFailed_ = nullptr;
    QLabel* heldProblem_ = nullptr;
    QWidget* rewriteBox_ = nullptr;
    QLabel* rewriteFailed_ = nullptr;
};

} // namespace qm
