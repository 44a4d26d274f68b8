#pragma once

// The narrow "Network Layout" screen ("/vlan-migration"): the VLAN migration
// of the selected router as one scrolling list under a title bar, with the
// desktop panel's behaviour and snack bars in place of toasts.

#include "features/lan/widgets/lan_management_hooks.h"

#include <QCoroTask>
#include <QWidget>

namespace qm {

class VlanMigrationBody;
class VlanMigrationViewModel;

class VlanMigrationView : public QWidget {
    Q_OBJECT
public:
    VlanMigrationView(VlanMigrationViewModel& viewModel, UplinkOverlapConfirm overlap = {}, QWidget* parent = nullptr);
    ~VlanMigrationView() override;

    // The migration flow: the overlap question, the confirmation, the run and its snack bar.
    QCoro::Task<> startMigration();

private:
    VlanMigrationBody* body_ = nullptr;
};

} // namespace qm
