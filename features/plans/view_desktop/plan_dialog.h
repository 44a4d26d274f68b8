#pragma once

// The desktop plan dialog: edits one plan (or a new one) with the limit
// pickers, shows the profile name that saving writes, and saves through the
// plan service. It stays open, with the service's error, when a save fails.

#include "core/scripts/plans/plan_name.h"
#include "core/utils/plan_limits.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

class ProfileViewModel;

class PlanDialog : public QDialog {
    Q_OBJECT
public:
    PlanDialog(ProfileViewModel& plans, std::optional<Profile> plan, QWidget* parent);

    // The form as saving would write it.
    HotspotPlanForm currentForm() const;
    // The save error, else the current form's error, else none.
    std::optional<QString> errorText() const;
    bool saving() const { return saving_; }
    const RateLimit& speed() const { return speed_; }
    const DataLimit& data() const { return data_; }
    const PlanDuration& duration() const { return duration_; }
    // Values as a picker would give them (the tiles call these).
    void setSpeed(const RateLimit& speed);
    void setData(const DataLimit& data);
    void setDuration(const PlanDuration& duration);
    void save();

    void reject() override;

private:
    QPushButton* tile(const QString& id, const QString& title);
    void refresh();
    void pickSpeed();
    void pickData();
    void pickDuration();

    ProfileViewModel& plans_;
    std::optional<Profile> plan_;
    HotspotPlanForm form_;
    RateLimit speed_;
    DataLimit data_;
    PlanDuration duration_;
    bool saving_ = false;
    std::optional<QString> saveError_;

    QLabel* written_;
    QLineEdit* name_;
    QLineEdit* price_;
    QLineEdit* shared_;
    QLabel* sharedMark_;
    QPushButton* speedTile_;
    QPushButton* dataTile_;
    QPushButton* durationTile_;
    QCheckBox* mac_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
};

} // namespace qm
