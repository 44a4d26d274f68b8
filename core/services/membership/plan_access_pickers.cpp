/*
 * Filters a list of plan names down to those a member may sell on a router. creatablePlanNames
 * takes the router id from the preferences, creatablePlanNamesOn binds it and the member's scopes
 * into a predicate, and creatablePlanNamesBy applies that predicate to the profile name behind
 * each plan name.
 */
#include "core/services/membership/plan_access_pickers.h"

#include "core/services/membership/membership_scopes.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QHash>

namespace qm {

QString planAccessRouterId(const SharedPrefs& prefs) {
    try {
        const auto map = prefs.routerMap();
        if (!map) return {};
        // Going through QVariant turns a numeric id into text as well; a plain toString on the
        // JSON value would give an empty string for it.
        return map->value(QStringLiteral("id")).toVariant().toString();
    } catch (...) {
        return {};
    }
}

QStringList creatablePlanNamesBy(const std::function<bool(const QString& profileName)>& allows,
                                 const QList<PlanPickerProfile>& profiles, const QStringList& profileNames) {
    QHash<QString, QString> profileOf;
    // QHash::insert would replace an earlier entry, so the check keeps the first profile of each
    // display name.
    for (const PlanPickerProfile& p : profiles)
        if (!profileOf.contains(p.displayName)) profileOf.insert(p.displayName, p.fullName.value_or(p.displayName));
    QStringList out;
    // A name without a listed profile is judged as it stands, and repeated names stay repeated.
    for (const QString& name : profileNames)
        if (allows(profileOf.value(name, name))) out << name;
    return out;
}

QStringList creatablePlanNamesOn(const MembershipScopes& scopes, const QString& routerId,
                                 const QList<PlanPickerProfile>& profiles, const QStringList& profileNames) {
    return creatablePlanNamesBy([&](const QString& profile) { return scopes.allowsProfile(routerId, profile); },
                                profiles, profileNames);
}

QStringList creatablePlanNames(const MembershipScopes& scopes, const SharedPrefs& prefs,
                               const QList<PlanPickerProfile>& profiles, const QStringList& profileNames) {
    return creatablePlanNamesOn(scopes, planAccessRouterId(prefs), profiles, profileNames);
}

} // namespace qm
