#pragma once

// The desktop plan dialog: edits one plan (or a new one) with the limit
// pickers, shows the profile name that saving writes, and saves through the
// plan service. It stays open, with the service's error, when a save fails.

#include "core/scripts/plans/plan_name.h"
#include "core/utils/plan_limits.h"
#include "features/plans/api/plan_limit_pickers.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm {

class ProfileViewModel;

class PlanDialog : public QDialog, public PlanLimitsForm {
    Q_OBJECT
public:
    PlanDialog(ProfileViewModel& plans, std::optional<Profile> plan, QWidget* parent);
    // The data limit, not QWidget's own data.
    using PlanLimitsForm::data;

    // The form as saving would write it.
    HotspotPlanForm currentForm() const;
    // The save error, else the current form's error, else none.
    std::optional<QString> errorText() const;
    bool saving() const { return saving_; }
    void save();

    void reject() override;

private:
    QPushButton* tile(const QString& id, const QString& title);
    void refresh();
    void limitsChanged(bool speed) override;
    void pickSpeed();
    void pickData();
    void pickDuration();

    ProfileViewModel& plans_;
    std::optional<Profile> plan_;
    // The router the plan was listed on when the dialog opened: a save after a switch is refused.
    QString listedOn_;
    HotspotPlanForm form_;
    bool saving_ = false;
    std::optional<QString> saveError_;

    QLabel* written_;
    QLineEdit* name_;
    QLineEdit* price_;
    QLineEdit* shared_;
    QLabel* sharedMark_;
    QCheckBox* mac_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
    QProgressBar* saveBusy_;
};

} // namespace qm
