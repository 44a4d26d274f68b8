#pragma once

#include "core/desktop/shell/desktop_workspace_controller.h"
#include "core/desktop/theme/desktop_theme.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace qm {

class AppLocalizations;
class RailVisibility;

// content replaces the main view, panel opens a window, group unfolds a column.
enum class NavKind { content, panel, group };

// One rail entry.
struct NavItem {
    QString id;
    QString icon;              // subject of the icon, see railIcon
    const char* labelKey = ""; // catalogue key of the label
    NavKind kind = NavKind::panel;
    PanelBuilder builder; // none for groups and for panels nobody registered
    std::vector<NavItem> children;
    bool phoneFrame = false;
    std::optional<QSize> defaultSize;
    // The window builds the view once and keeps it (see DesktopWindow::keepsView).
    bool keepsView = false;

    QString label(const AppLocalizations& l10n) const;
};

// Panel views by rail identifier; the root registry fills it with the features' views.
class PanelRegistry {
public:
    void add(const QString& id, PanelBuilder factory) { factories_.insert(id, std::move(factory)); }
    PanelBuilder find(const QString& id) const { return factories_.value(id); }
    bool contains(const QString& id) const { return factories_.contains(id); }

private:
    QHash<QString, PanelBuilder> factories_;
};

// The rail entries the member may see, in rail order; entries whose condition
// fails are absent. Builders come from `panels`.
std::vector<NavItem> buildRailItems(const RailVisibility& membership, const PanelRegistry& panels);

// The entry with that identifier among the top-level entries and their children.
const NavItem* resolveNavItem(const std::vector<NavItem>& items, const QString& id);

// The Material icon name of a rail subject (empty when it has none).
QString railIconName(const QString& subject);
// An icon for a rail subject, in a colour.
QIcon railIcon(const QString& subject, const QColor& colour = DesktopTheme::text);

} // namespace qm
