#pragma once

// The "Network Layout" panel: the VLAN migration of the selected router, from
// the preflight's findings and plan to the run and its outcome.

#include "core/scripts/uplink_overlap.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QToolButton;
class QVBoxLayout;

namespace qm {

class VlanMigrationViewModel;

// Asks whether to go on although the internet line overlaps the planned networks.
using UplinkOverlapConfirm =
    std::function<QCoro::Task<bool>(QWidget* context, QList<UplinkOverlap> overlaps, QString suggested)>;

class VlanMigrationDesktopView : public QWidget {
    Q_OBJECT
public:
    VlanMigrationDesktopView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap = {},
                             QWidget* parent = nullptr);
    ~VlanMigrationDesktopView() override;

    // The migration flow: the overlap question, the confirmation, the run and its message.
    QCoro::Task<> startMigration();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    void detachPreflight();

    VlanMigrationViewModel& vm_;
    UplinkOverlapConfirm overlap_;
    QToolButton* refresh_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    bool started_ = false;
};

} // namespace qm
