#pragma once

// The desktop "Plans" panel: the selected router's hotspot profiles in a table
// with a filter, adding and editing plans through the plan dialog, deleting a
// plan (and its vouchers) after a confirmation that first counts them.
// Profiles made outside the program are shown greyed and locked.

#include "core/desktop/table/desktop_table.h"
#include "core/scripts/plans/plan_name.h"
#include "features/plans/widgets/plan_delete_dialog.h"

#include <QCoroTask>
#include <QDialog>
#include <QStyle>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm {

class ProfileViewModel;

class HotspotPlansDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit HotspotPlansDesktopView(ProfileViewModel& plans, QWidget* parent = nullptr);

    DesktopTable<Profile>* table() const { return table_; }
    const std::optional<QString>& selectedId() const { return selectedId_; }
    // The rows the filter lets through, in the router's order.
    QList<Profile> visibleProfiles() const;

    // What the toolbar and the row menu do.
    void addPlan();
    void editPlan(const Profile& plan);
    void deletePlan(const Profile& plan);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    std::optional<Profile> selectedPlan() const;
    QToolButton* toolButton(const QString& id, const QString& tooltip, QStyle::StandardPixmap icon);

    ProfileViewModel& plans_;
    std::optional<QString> selectedId_;
    // The router whose list the plan was picked on: a pick goes with its list.
    QString selectedOn_;
    bool loadedOnce_ = false;

    QToolButton* toolAdd_;
    QToolButton* toolEdit_;
    QToolButton* toolDelete_;
    QToolButton* toolRefresh_;
    QLineEdit* filter_;
    QLabel* count_;
    QProgressBar* busy_;
    QPushButton* addButton_;
    QWidget* errorBar_;
    QLabel* errorText_;
    QStackedWidget* stack_;
    DesktopTable<Profile>* table_;
};

} // namespace qm
