#include "core/desktop/shell/stopped_action_toast.h"

#include "core/services/router/selected_router.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QWidget>

namespace qm {

QString stoppedActionText(const QString& routerName) {
    return AppLocalizations::current().format("routerActionStopped", {routerName});
}

QString takenBackActionText(const QString& routerName) {
    return AppLocalizations::current().format("routerActionTakenBack", {routerName});
}

QWidget* windowShopSees() {
    // A dialog closes with what it shows: the toast goes to the window beneath it.
    QWidget* active = QApplication::activeWindow();
    while (active && active->windowType() != Qt::Window && active->parentWidget())
        active = active->parentWidget()->window();
    if (active) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window) return w;
    return nullptr;
}

void toastStoppedActions(SelectedRouter& selection) {
    const auto toastWith = [](QString (*text)(const QString&)) {
        return [text](const QString& routerName, const QString&) {
            if (QWidget* window = windowShopSees()) showAppToast(window, text(routerName));
        };
    };
    QObject::connect(&selection, &SelectedRouter::actionStopped, &selection, toastWith(&stoppedActionText));
    QObject::connect(&selection, &SelectedRouter::actionTakenBack, &selection, toastWith(&takenBackActionText));
    QObject::connect(&selection, &SelectedRouter::actionStoppedSaying, &selection,
                     [](const QString&, const QString& text) {
                         if (QWidget* window = windowShopSees()) showAppToast(window, text);
                     });
}

} // namespace qm
