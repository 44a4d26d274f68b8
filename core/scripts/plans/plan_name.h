#pragma once

// A hotspot plan is a RouterOS hotspot user profile whose name carries its
// terms: "<display>_<data>:<mode>:<M>:<D>:<H>:<Min>:<price>:<mac>:<xM>:<xD>:<xH>:<xMin>[:<units>]".
// The layout is a stored format that routers already hold. The readers differ
// on purpose (where the encoded part starts, how many fields they need); keep
// each as it is.

#include "core/routeros/command_executor.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

struct OnLoginScriptParams;

// One profile as listed from the router.
struct Profile {
    QString id;
    // The name up to its first "_" (the whole name without one; empty without a name).
    QString displayName;
    std::optional<QString> fullName;
    std::optional<QString> sharedUsers;
    std::optional<QString> rateLimit;

    // From a "/ip/hotspot/user/profile/print" row; throws AppException when the row has no ".id".
    static Profile fromRow(const RouterRow& row);
    bool operator==(const Profile&) const = default;
};

// One unused voucher as a print run handles it (id empty when not known).
struct UnusedUser {
    QString id;
    QString code;
    bool operator==(const UnusedUser&) const = default;
};

// The terms parsePlanLimits decodes.
struct PlanLimits {
    qint64 dataMb = 0;
    bool timePlan = false;
    // 0 for time plans and plans without an uptime limit.
    qint64 uptimeSeconds = 0;
    // Fields 2 to 5 in seconds whatever the mode.
    qint64 windowSeconds = 0;
    bool operator==(const PlanLimits&) const = default;
};

enum class PlanFormError { nameRequired, nameTooLong, nameInvalid, nameTaken, dataLimitNotWhole };

// Profile properties in the order they are written; setting a present key keeps its place.
class PlanRouterData {
public:
    void set(const QString& key, const QString& value);
    std::optional<QString> value(const QString& key) const;
    bool contains(const QString& key) const { return value(key).has_value(); }
    QStringList keys() const;
    // One "=key=value" word per entry, in order.
    QStringList words() const;
    const QList<QPair<QString, QString>>& entries() const { return entries_; }
    bool operator==(const PlanRouterData&) const = default;

private:
    QList<QPair<QString, QString>> entries_;
};

// The editable form of one plan.
struct HotspotPlanForm {
    QString name;
    QString price;
    QString rateLimit;
    int speedUnits = 0;
    QString sharedUsers = QStringLiteral("1");
    QString dataAmount;
    bool dataInGb = false;
    // true: time plan, false: uptime plan, none: no time limit.
    std::optional<bool> mode = true;
    QString months, days, hours, minutes;
    QString expiryMonths, expiryDays, expiryHours, expiryMinutes;
    bool macBinding = true;
    QStringList takenNames;
    std::optional<QString> currentName;

    static HotspotPlanForm fromProfile(const std::optional<QString>& fullName, const std::optional<QString>& rateLimit,
                                       const std::optional<QString>& sharedUsers);
    std::optional<qint64> dataLimitMb() const;
    std::optional<PlanFormError> error() const;
    QString fullName() const;
    qint64 uptimeSeconds() const;
    // "30d", "1d2h30m", or empty.
    QString autoTimeout() const;
    // The on-login script's parameters for this plan (sale form).
    OnLoginScriptParams scriptParams(const QString& relayAddress) const;
    // name, rate-limit, shared-users, on-login, keepalive-timeout (when any),
    // mac-cookie-timeout, add-mac-cookie.
    PlanRouterData toRouterData(const QString& relayAddress) const;
};

std::optional<PlanFormError> planNameError(const QString& name, const std::optional<QString>& currentName,
                                           const QStringList& takenNames);
// The first character of the trimmed name a display part may not hold: the
// character itself, or "U+0009" for control characters and white space.
std::optional<QString> planNameBadCharacter(const QString& name);
bool isRouterDefaultPlan(const QString& name);
bool isManagedPlanName(const std::optional<QString>& name);
// The display part: the text before the first "_" (the whole name without one).
QString planDisplayNameOf(const QString& fullName);

PlanLimits parsePlanLimits(const QString& fullName);
std::optional<qint64> planPriceOf(const QString& fullName);
int planSpeedUnitsOf(const QString& fullName);
QString planSpeedUnitsSuffix(int units);

// API words giving a new user the plan's data and uptime limits.
QStringList creationLimitWords(const PlanLimits& limits);
// The same as script text for an add line (" limit-bytes-total=... limit-uptime=..."), or empty.
QString creationLimitScriptWords(const PlanLimits& limits);

// "1d01:01:01", "01:00:00".
QString routerOsTime(qint64 seconds);
// Seconds of a RouterOS duration ("00:15:00", "4w2d", "4w2d00:00:00", "5m30s"); 0 when unreadable.
qint64 parseRouterOsDuration(const QString& text);

// Bytes of a data limit in MB.
inline constexpr qint64 kBytesPerMb = 1'048'576;

} // namespace qm
