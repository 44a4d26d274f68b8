/*
 * Adds four limit entries to a menu and calls run with the chosen one's number, 0 to 3, whichever
 * kind of widget shows it.
 */
#include "features/lan/widgets/port_limit_menu.h"

#include "core/desktop/theme/desktop_theme.h"
#include "l10n/app_localizations.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

namespace qm {

void addPortLimitItems(QMenu* menu, const std::function<void(int action)>& run) {
    const AppLocalizations& l = AppLocalizations::current();
    const QList<std::pair<const char*, int>> items{
        {"lanLimit", 0}, {"lanLimitExtend", 1}, {"lanLimitReset", 2}, {"lanLimitRemove", 3}};
    for (const auto& [key, action] : items) {
        QAction* a = nullptr;
        if (action == 3) {
            // A menu item takes no colour of its own: the red entry is a button in the menu.
            auto* wa = new QWidgetAction(menu);
            wa->setText(l.text(key));
            auto* label = new QToolButton;
            label->setObjectName(QStringLiteral("lanPortLimitRemoveLabel"));
            label->setText(l.text(key));
            label->setAutoRaise(true);
            DesktopTheme::setTextColour(label, DesktopTheme::error);
            // The button takes the click, so the menu neither triggers the action nor closes by
            // itself; both are wired here, the trigger first.
            QObject::connect(label, &QToolButton::clicked, wa, &QAction::trigger);
            QObject::connect(label, &QToolButton::clicked, menu, &QMenu::close);
            wa->setDefaultWidget(label);
            menu->addAction(wa);
            a = wa;
        } else {
            a = menu->addAction(l.text(key));
        }
        a->setObjectName(QStringLiteral("lanPortLimitItem-") + QString::number(action));
        a->setProperty("destructive", action == 3);
        // run is copied, as the caller's function may be gone when an item is chosen. With the
        // menu as context, the connection ends with it.
        QObject::connect(a, &QAction::triggered, menu, [run, action = action] { run(action); });
    }
}

} // namespace qm
