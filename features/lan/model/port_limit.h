#pragma once

// The limit of a rented port as the application holds it: the read limit with
// its state, the forms a limit is written or extended from, router time
// numbers and the small formatters. Nothing here talks to the router.

#include "core/scripts/port_limit_script.h"
#include "core/utils/plan_limits.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm {

class Clock;

// A router time number at or after this (2026-01-01 00:00:00) counts as set.
inline constexpr std::int64_t kPortLimitClockSet = 20260101000000LL;
bool portLimitClockSet(std::optional<std::int64_t> now);

// In this order.
enum class PortLimitState { active, usedUp, timeEnded, paused, held };
enum class PortLimitTimeMode { none, duration, endAt };
enum class PortLimitProblem { data, duration, endAt, noDuration, nothing, speed };
enum class PortLimitAction { edit, extend, reset, remove };
enum class PortLimitPartState { missing, wrong, current };
enum class RentedPortStatus { active, usedUp, timeOver, held, needsRepair };

QString portLimitProblemName(PortLimitProblem problem);
QString portLimitPartStateName(PortLimitPartState state);

// One port's limit as read from the router.
struct PortLimit {
    QString interfaceName;
    PortLimitStamp stamp;
    QString ruleId;
    bool dropOn = false;
    std::int64_t countedBytes = 0;
    QStringList twinIds;
    QStringList downIds;
    QStringList upIds;
    QStringList queueIds;
    QString maxLimit;
    QStringList wrongIds;

    // Booked bytes plus the counted ones; the counted ones are left out while
    // the drop is on (the counters then see only dropped traffic).
    std::int64_t dataUsed() const;
    PortLimitState stateAt(std::optional<std::int64_t> now) const;
    // A twin, a down or an up counter is missing, or a rule's body is wrong.
    bool partial() const;
    // The queue's speed with the stamp's speed units.
    RateLimit rate() const;
    // None without an end or a set clock; 0 once the end has passed.
    std::optional<std::int64_t> secondsLeft(std::optional<std::int64_t> now) const;
    bool operator==(const PortLimit&) const = default;
};

// The limit a form was opened on (none: the port had none) and the parts of
// it the form writes; the others are kept as the router holds them.
struct PortLimitOpenedOn {
    std::optional<PortLimit> limit;
    bool data = true;
    bool time = true;
    bool speed = true;
};

// The values a limit is written from.
struct PortLimitForm {
    QString dataGb;
    PortLimitTimeMode timeMode = PortLimitTimeMode::none;
    QString spanDays;
    QString spanHours;
    QString spanMinutes;
    std::optional<QDateTime> endTime;
    RateLimit rate;

    static PortLimitForm of(const PortLimit& limit);
    std::optional<PortLimitProblem> problem(std::int64_t now) const;
    PortLimitStamp stamp(std::int64_t now, std::int64_t usedBytes) const;
    bool operator==(const PortLimitForm&) const = default;
};

// What the extend dialog adds to a limit.
struct PortLimitExtension {
    QString addGb;
    QString addDays;
    QString addHours;

    std::optional<std::int64_t> addBytes() const;
    std::optional<std::int64_t> addSeconds() const;
    std::optional<PortLimitProblem> problem() const;
    // The limit's stamp with more data (from the larger of the old cap and what
    // was really used) and a later end (from the later of the old end and now).
    PortLimitStamp apply(const PortLimit& limit, std::int64_t now) const;
};

// The router time when it is set, else the computer's local clock as a router time number.
std::int64_t portLimitNow(std::optional<std::int64_t> routerNow, const Clock& clock);
// The new stamp with its -from worked out from the old stamp.
PortLimitStamp portLimitWithFrom(PortLimitStamp next, const std::optional<PortLimitStamp>& old, std::int64_t now,
                                 bool keepEarlierStart);
// Seconds of a span typed as whole numbers (empty counts 0); none for anything
// else or above 3650 days.
std::optional<std::int64_t> portLimitDurationSeconds(const QString& days, const QString& hours,
                                                     const QString& minutes = {});
// GB typed as a decimal ("," read as "."), 0 to 16384, in bytes; empty is 0.
std::optional<std::int64_t> portLimitGbToBytes(const QString& text);

// "1d 1h", "2h", "1h 30m", "5m".
QString formatLimitLeft(std::int64_t seconds);
// The same with a blank before each unit: "1 d 1 h".
QString formatLimitLeftSpaced(std::int64_t seconds);
// "2026-03-05 07:30".
QString formatLimitEnd(std::int64_t number);
// "1023 B", "1.5 KB", "150 KB", "1024 TB".
QString formatLimitBytes(std::int64_t bytes);
// "↓ 10 Mbps  ↑ ∞", or none when neither speed is set.
std::optional<QString> portLimitSpeedText(const RateLimit& rate);

// The plan name of a rental sale, in the hotspot plan-name form with the price
// as its seventh field: "Rent <name>_<MB>:1:0:<days>:<hours>:0:<price>".
QString rentPlanNameOf(const QString& name, std::int64_t megabytes, std::int64_t seconds, std::int64_t price);
// The plan name of a renewal sale.
QString renewPlanName(std::optional<std::int64_t> periodSeconds, std::int64_t limBytes, const QString& port,
                      std::int64_t price);

// A number with two decimals, trailing zeros (and a bare point) dropped: "500", "1.5".
QString portLimitTwoDecimals(double value);

struct PortLimitInstallResult {
    int written = 0;
    QStringList failures;
    std::optional<QString> error;

    std::optional<QString> problem() const;
    QString toString() const;
};

} // namespace qm
