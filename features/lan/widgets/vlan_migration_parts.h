#pragma once

// The body both "Network Layout" screens show under their bar: the checking,
// the outcome, the findings, the plan and the confirmation, drawn as the
// narrow list or the desktop panel has them.

#include "features/lan/widgets/lan_management_hooks.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QToolButton;
class QVBoxLayout;

namespace qm {

class VlanMigrationViewModel;
enum class VlanMigrationEnd;

enum class VlanMigrationLook { narrow, desktop };

// The content under the screen's bar: what the model shows now, filled again on each change. Its
// first showing starts the check; `ended` hears how a run it started ended.
class VlanMigrationBody : public QWidget {
    Q_OBJECT
public:
    VlanMigrationBody(VlanMigrationViewModel& viewModel, VlanMigrationLook look, UplinkOverlapConfirm overlap,
                      std::function<void(VlanMigrationEnd)> ended, QWidget* parent = nullptr);
    ~VlanMigrationBody() override;

    // The bar's refresh glyph: disabled while busy, a click checks again.
    void attachRefresh(QToolButton* refresh);
    // The overlap question, the confirmation, the run, then `ended`.
    QCoro::Task<> startMigration();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();

    VlanMigrationViewModel& vm_;
    VlanMigrationLook look_;
    UplinkOverlapConfirm overlap_;
    std::function<void(VlanMigrationEnd)> ended_;
    QPointer<QToolButton> refresh_;
    QVBoxLayout* content_ = nullptr;
    bool started_ = false;
};

} // namespace qm
