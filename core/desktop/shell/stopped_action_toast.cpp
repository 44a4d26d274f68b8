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
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window) return w;
    return nullptr;
}

void toastStoppedActions(SelectedRouter& selection) {
    QObject::connect(&selection, &SelectedRouter::actionStopped, &selection,
                     [](const QString& routerName, const QString&) {
                         if (QWidget* window = windowShopSees()) showAppToast(window, stoppedActionText(routerName));
                     });
    QObject::connect(&selection, &SelectedRouter::actionTakenBack, &selection,
                     [](const QString& routerName, const QString&) {
                         if (QWidget* window = windowShopSees()) showAppToast(window, takenBackActionText(routerName));
                     });
}

} // namespace qm
