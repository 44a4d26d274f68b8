#pragma once

// Which hotspot plans the signed-in member may create vouchers for on the
// stored router: the plan drop-downs of both create-voucher screens and the
// WiFi Door use this one decision.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

struct MembershipScopes;
class SharedPrefs;

// One listed plan: its display name and full encoded profile name (may be missing).
struct PlanPickerProfile {
    QString displayName;
    std::optional<QString> fullName;
};

// The stored router record's identifier, or "" (no record, no identifier, or
// a record that cannot be read).
QString planAccessRouterId(const SharedPrefs& prefs);

// The names of `profileNames` the member may sell on the stored router, in
// that order; each is judged by the full name of the first profile with that
// display name (or by the name itself).
QStringList creatablePlanNames(const MembershipScopes& scopes, const SharedPrefs& prefs,
                               const QList<PlanPickerProfile>& profiles, const QStringList& profileNames);
QStringList creatablePlanNamesBy(const std::function<bool(const QString& profileName)>& allows,
                                 const QList<PlanPickerProfile>& profiles, const QStringList& profileNames);
QStringList creatablePlanNamesOn(const MembershipScopes& scopes, const QString& routerId,
                                 const QList<PlanPickerProfile>& profiles, const QStringList& profileNames);

} // namespace qm
