#pragma once

#include "core/desktop/shell/desktop_workspace_controller.h"
#include "core/desktop/shell/nav_item.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace qm {

class DesktopWorkspace;
class RailVisibility;

// Whether a widget lies inside the desktop shell.
struct DesktopShellScope {
    static bool isInside(const QWidget* w);
};

// The main screen once signed in with a router open: the navigation rail on the
// left and the workspace of panel windows on the right.
class DesktopShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailWidth = 220;
    static constexpr int kColumnWidth = 240;

    DesktopShell(RailVisibility* membership, PanelRegistry panels, QWidget* parent = nullptr);
    ~DesktopShell() override;

    DesktopWorkspaceController* controller() const { return controller_; }
    DesktopWorkspace* workspace() const { return workspace_; }
    QString mainViewId() const { return mainViewId_; }
    std::optional<QString> openGroupId() const { return openGroup_; }
    // The workspace area's size at its last layout; 1200 x 800 before the first.
    QSize workspaceSize() const { return workspaceSize_; }
    // The rail entries as last built.
    const std::vector<NavItem>& railItems() const { return items_; }

    // A tap on the rail tile or group-column tile of that entry.
    void tapRail(const QString& id);
    // Opens a window for a panel entry (a new one every time).
    std::optional<DesktopWindow> openWindow(const NavItem& item);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void onOpenRequest();
    void layoutArea();
    QWidget* makeTile(const NavItem& item, bool highlighted, bool inColumn, QWidget* parent);

    QPointer<RailVisibility> membership_;
    PanelRegistry panels_;
    DesktopWorkspaceController* controller_ = nullptr;
    std::vector<NavItem> items_;
    QString mainViewId_ = QStringLiteral("dashboard");
    QString shownMainId_;
    std::optional<QString> openGroup_;
    QSize workspaceSize_ = DesktopWorkspaceController::defaultWorkspace();

    QWidget* rail_ = nullptr;
    QVBoxLayout* railList_ = nullptr;
    QWidget* area_ = nullptr;
    DesktopWorkspace* workspace_ = nullptr;
    QWidget* closer_ = nullptr;
    QWidget* column_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace qm
