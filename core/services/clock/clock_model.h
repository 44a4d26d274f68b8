#pragma once

// The router clock's values and pure rules: a reading against shop time, the
// zones offered, how a router keeps its clock, the order and the limits of a
// clock change, and the move of the voucher stamps that hold router times.
// Router times are naive wall-clock values (core/utils/shop_time.h); a move on
// them is a move on the calendar.

#include "core/vouchers/router_date.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace qm {

using ClockDuration = std::chrono::milliseconds;

// A reading of the router clock against the shop's time; every field may be
// missing. A failed reading carries only `error`.
struct ClockReading {
    std::optional<QDateTime> routerTime;
    std::optional<QDateTime> trueTime;
    std::optional<QString> zoneName;
    std::optional<bool> zoneAutodetect;
    std::optional<bool> ntpEnabled;
    std::optional<bool> ntpSynced;
    std::optional<RouterDateFormat> dateFormat;
    std::optional<ClockDuration> gmtOffset;
    std::optional<bool> dstActive;
    std::optional<QString> error;

    static ClockReading failed(QString error);
    bool usable() const { return !error && routerTime && trueTime; }
    // Router time minus true time in whole seconds; positive: the router is ahead.
    std::optional<qint64> skewSeconds() const;
    // The move that puts the router on the shop's time.
    std::optional<ClockDuration> correction() const;
};

struct ClockZone {
    QString name;
    ClockDuration offset;
};

// The nine zones offered, in their order; each exists once.
const QList<ClockZone>& clockZones();
// The shop's own zone (Asia/Yangon).
const ClockZone& shopClockZone();
// The entry of that name ("Asia/Rangoon" gives Asia/Yangon's), or nullptr.
const ClockZone* clockZoneNamed(const std::optional<QString>& name);

enum class ClockMode { automatic, byHand, guessed, notAutomatic, unknown };
enum class ClockLock { voucherWipe, vlanRollback, unknown };
enum class ClockFixOrder { stampsThenClock, clockThenStamps };

// "+06:30" and the like; none unless sign, one or two hour digits, ":" and two
// minute digits (hours at most 14, minutes at most 59).
std::optional<ClockDuration> parseGmtOffset(const std::optional<QString>& text);
// "GMT+06:30".
QString gmtLabel(ClockDuration offset);
// "45s", "12m", "3h05m" of the absolute span.
QString clockSpan(ClockDuration span);

bool isAutomaticClock(const ClockReading& reading);
ClockMode clockModeOf(const ClockReading& reading, std::optional<bool> setByHand);
ClockFixOrder clockFixOrderFor(ClockDuration shift);
// Whether moving the clock forward by `correction` would skip the wipe at `at`.
bool clockFixJumpsPast(const std::optional<QDateTime>& at, ClockDuration correction, const QDateTime& routerTime);

// The comment with its end stamp (and a valid activation stamp) moved by
// `shift`; none when it has no valid end stamp.
std::optional<QString> shiftExpiryComment(const QString& comment, ClockDuration shift);
// The e-mail (trimmed) with its 14-digit expiry moved by `shift`; none when it
// has no valid one.
std::optional<QString> shiftExpiryEmail(const QString& email, ClockDuration shift);

// Whether the comment holds an end stamp, or the trimmed e-mail an expiry
// stamp, valid or not (the rows a clock change must look at).
bool holdsEndStamp(const QString& comment);
bool holdsEmailExpiryStamp(const QString& email);

// Whole seconds of a duration, truncated toward zero.
qint64 wholeSecondsOf(ClockDuration d);

} // namespace qm
