#pragma once

// The desktop LAN Management panel ("lan"): the ports of the selected router
// and what each carries on QM_Bridge, their names, and the hand-offs to port
// rental. Every notification of the view model rebuilds it.

#include "features/lan/widgets/lan_management_hooks.h"
#include "features/lan/widgets/role_change_dialog.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QModelIndex;
class QTableView;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class LanManagementViewModel;
struct PortRoleOption;
template <typename T>
class DesktopTable;
struct LanPortRow;

class LanManagementDesktopView : public QWidget {
    Q_OBJECT
public:
    LanManagementDesktopView(LanManagementViewModel& viewModel, LanManagementHooks hooks = {},
                             QWidget* parent = nullptr);
    ~LanManagementDesktopView() override;

    // The role-change flow of one port; ends when it has ended.
    QCoro::Task<> confirmAndApply(QString port, PortRoleOption target);
    QCoro::Task<> editName(QString port);
    void openRented(const QString& port);

private:
    void rebuild();
    // The pencil, open, Limit and limit-menu buttons of the rows on the page.
    void placeButtons();
    QWidget* cellStrip(QTableView* body, const QModelIndex& at);
    void limitAction(const QString& port, int action);
    QComboBox* roleBox(const QString& port, const std::optional<PortRoleOption>& role);

    LanManagementViewModel& vm_;
    LanManagementHooks hooks_;
    QToolButton* refresh_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QWidget* busyLayer_ = nullptr;
    DesktopTable<LanPortRow>* table_ = nullptr;
    bool placing_ = false;
};

} // namespace qm
