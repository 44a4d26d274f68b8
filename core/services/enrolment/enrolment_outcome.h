#pragma once

#include <QString>

namespace qm {

// What landed when a router was added or restored.
struct EnrolmentOutcome {
    bool security = false;      // the security rules were applied
    bool theme = false;         // the default login page was uploaded
    bool watchCounters = false; // the watch-tower counters were installed
    bool noWan = false;         // they went in for DNS only: the router has no WAN list

    bool allLanded() const { return security && theme && watchCounters; }
    // "EnrolmentOutcome(security: true, theme: false, watch counters: true)"
    QString toString() const {
        const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
        return QStringLiteral("EnrolmentOutcome(security: ") + b(security) + QStringLiteral(", theme: ") + b(theme) +
               QStringLiteral(", watch counters: ") + b(watchCounters) +
               (noWan ? QStringLiteral(" (dns only, no WAN list)") : QString()) + QLatin1Char(')');
    }
    bool operator==(const EnrolmentOutcome&) const = default;
};

} // namespace qm
