#pragma once

// The phone-sized plan screens: the plan list and the add-or-edit plan
// screen, over the same plan service as the desktop page, with a simpler
// form. The add-or-edit screen builds the profile name and the on-login
// script from its own fields.

#include "core/scripts/plans/plan_name.h"
#include "core/utils/plan_limits.h"
#include "features/plans/api/plan_limit_pickers.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qm {

class ProfileViewModel;

class AddProfileScreen : public QWidget, public PlanLimitsForm {
    Q_OBJECT
public:
    // `planId`: the router id of the plan to edit; none for a new plan.
    AddProfileScreen(ProfileViewModel& plans, std::optional<QString> planId, QWidget* parent = nullptr);
    // The data limit, not QWidget's own data.
    using PlanLimitsForm::data;

    const std::optional<QString>& planId() const { return planId_; }
    // The encoded profile name the fields give.
    QString profileName() const;
    std::optional<PlanFormError> nameError() const;
    bool nameTouched() const { return nameTouched_; }
    // Reads the selected plan back into the fields (edit only).
    void fillFromSelected();
    void save();

signals:
    // The screen closes: with true after a successful save.
    void closed(bool saved);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void limitsChanged(bool speed) override;
    QPushButton* tile(const QString& id, const QString& title);

    ProfileViewModel& plans_;
    std::optional<QString> planId_;
    // The router the plan was listed on when the screen opened: a save after a switch is refused.
    QString listedOn_;
    // The plan as the fields were filled from it: a save over another device's change is refused.
    std::optional<Profile> opened_;
    bool nameTouched_ = false;
    bool filled_ = false;

    QStackedWidget* stack_;
    QLineEdit* name_;
    QLabel* nameMark_;
    QLabel* nameError_;
    QLineEdit* price_;
    QLabel* priceMark_;
    QLineEdit* shared_;
    QLabel* sharedMark_;
    QCheckBox* mac_;
    QLabel* error_;
    QPushButton* save_;
};

class ProfilesView : public QWidget {
    Q_OBJECT
public:
    explicit ProfilesView(ProfileViewModel& plans, QWidget* parent = nullptr);

    // The add-or-edit screen now open over the list, or nullptr.
    AddProfileScreen* editor() const;
    void openEditor(std::optional<Profile> plan);
    void deletePlan(const Profile& plan);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    ProfileViewModel& plans_;
    bool loadedOnce_ = false;
    QStackedWidget* pages_;
    QStackedWidget* body_;
    QLabel* error_;
    QVBoxLayout* cards_;
    QWidget* cardsHost_;
};

// The routes "/profiles" and "/add-profile" in the desktop shell's phone frame.
// `back` leaves the stand-alone add screen.
void registerPlanPages(const std::function<void(QString, std::function<QWidget*(const QVariantMap&)>)>& registerPage,
                       std::function<ProfileViewModel*()> plans, std::function<void()> back);

} // namespace qm
