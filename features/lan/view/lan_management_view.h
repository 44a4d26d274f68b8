#pragma once

// The narrow LAN Management screen ("/lan_managment"): one card per port, its
// role drop-down, name pencil and limit line. Every notification of the view
// model rebuilds it.

#include "features/lan/widgets/lan_management_hooks.h"

#include <QCoroTask>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace qm {

class LanManagementViewModel;
struct PortRoleOption;

class LanManagementView : public QWidget {
    Q_OBJECT
public:
    LanManagementView(LanManagementViewModel& viewModel, LanManagementHooks hooks = {}, QWidget* parent = nullptr);
    ~LanManagementView() override;

    // The narrow role-change flow of one port.
    QCoro::Task<> confirm(QString port, PortRoleOption target);

private:
    void rebuild();
    void choose(const QString& port, const PortRoleOption& choice);
    // LAN Management's limit actions, by their number (edit, extend, reset, remove).
    void limitAction(const QString& port, int action);
    void limitMenu(const QString& port);
    void openRented(const QString& port);
    void redSnack(const QString& text, const QString& key = QString());

    LanManagementViewModel& vm_;
    LanManagementHooks hooks_;
    QToolButton* refresh_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QWidget* busyLayer_ = nullptr;
};

} // namespace qm
