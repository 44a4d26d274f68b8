#include "core/services/membership/plan_access_pickers.h"

#include "core/services/membership/plan_access.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QHash>

namespace qm {

QString planAccessRouterId() {
    try {
        const auto map = SharedPrefsService::routerMap();
        if (!map) return {};
        return map->value(QStringLiteral("id")).toVariant().toString();
    } catch (...) {
        return {};
    }
}

QStringList creatablePlanNamesOn(const QString& routerId, const QList<PlanPickerProfile>& profiles,
                                 const QStringList& profileNames) {
    QHash<QString, QString> profileOf;
    for (const PlanPickerProfile& p : profiles)
        if (!profileOf.contains(p.displayName)) profileOf.insert(p.displayName, p.fullName.value_or(p.displayName));
    QStringList out;
    for (const QString& name : profileNames)
        if (PlanAccessScope::allowsProfile(routerId, profileOf.value(name, name))) out << name;
    return out;
}

QStringList creatablePlanNames(const QList<PlanPickerProfile>& profiles, const QStringList& profileNames) {
    return creatablePlanNamesOn(planAccessRouterId(), profiles, profileNames);
}

} // namespace qm
