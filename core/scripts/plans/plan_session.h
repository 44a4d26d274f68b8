#pragma once

// The session properties a plan's profile carries (keepalive and idle
// time-outs, MAC cookie, status page, no session limit), derived from the plan
// name, and the check of a profile row against them.

#include "core/routeros/command_executor.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

struct PlanSessionTimeouts {
    QString keepalive;
    QString idle;
    bool operator==(const PlanSessionTimeouts&) const = default;
};

struct PlanMacCookie {
    QString timeout;
    bool operator==(const PlanMacCookie&) const = default;
};

enum class PlanFieldRead { duration, yes, exact };

struct PlanSessionField {
    QString name;
    QString expected;
    PlanFieldRead read = PlanFieldRead::exact;
    // A row without the property passes.
    bool optional = false;

    bool readsBackFrom(const RouterRow& row) const;
    bool operator==(const PlanSessionField&) const = default;
};

// "15m"/"none" for time plans and plans without an uptime limit, "2m"/"5m" for uptime plans.
PlanSessionTimeouts planSessionTimeoutsFor(const QString& fullName);
PlanMacCookie planMacCookieFor(const QString& fullName);
// "1d1h1m1s", "1h30m", "0s".
QString routerOsDurationOf(qint64 seconds);
// keepalive-timeout, idle-timeout, add-mac-cookie, mac-cookie-timeout, open-status-page.
QList<PlanSessionField> planSessionFields(const QString& fullName);
// The properties that do not read back as required, "session-timeout" first.
QStringList planSessionFaults(const RouterRow& row);
bool planHasMacBinding(const QString& fullName);

} // namespace qm
