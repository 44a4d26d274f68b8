#pragma once

// The "Network Layout" panel: the VLAN migration of the selected router, from
// the preflight's findings and plan to the run and its outcome.

#include "features/lan/widgets/lan_management_hooks.h"

#include <QCoroTask>
#include <QWidget>

namespace qm {

class VlanMigrationBody;
class VlanMigrationViewModel;

class VlanMigrationDesktopView : public QWidget {
    Q_OBJECT
public:
    VlanMigrationDesktopView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap = {},
                             QWidget* parent = nullptr);
    ~VlanMigrationDesktopView() override;

    // The migration flow: the overlap question, the confirmation, the run and its message.
    QCoro::Task<> startMigration();

private:
    VlanMigrationBody* body_ = nullptr;
};

} // namespace qm
