#include "core/services/upgrade/entry_check_marker.h"

#include "core/services/prefs/shared_prefs_service.h"

namespace qm {

QString EntryCheckSkip::line() const {
    if (!fromCloud) return QStringLiteral("checked on ") + app + QStringLiteral(" (on this device)");
    QString when = QStringLiteral("time not known");
    if (at) {
        const QDateTime local = at->toLocalTime();
        when = QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
    }
    return QStringLiteral("checked on ") + app + QStringLiteral(" (") + when + QStringLiteral(", ") +
           (by.isEmpty() ? QStringLiteral("unknown") : by) + QLatin1Char(')');
}

std::optional<EntryCheckSkip> EntryCheckMarker::skipFor(const std::optional<RouterModel>& router,
                                                        const std::optional<QString>& appVersion) {
    if (!router || router->id.isEmpty() || !appVersion || appVersion->isEmpty()) return std::nullopt;
    if (router->entryChecked && router->entryChecked->app == *appVersion)
        return EntryCheckSkip{*appVersion, true, router->entryChecked->at, router->entryChecked->by};
    if (SharedPrefsService::entryChecked(router->id) == *appVersion)
        return EntryCheckSkip{*appVersion, false, std::nullopt, QString()};
    return std::nullopt;
}

} // namespace qm
