#pragma once

#include "core/routeros/command_executor.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qm {

// Judges and texts of whether a router can carry the system: RouterOS 7 and a
// device-mode that lets the hotspot, the scheduler and the fetch tool run.
namespace readiness {

inline constexpr int kMinimumRouterOsMajor = 7;
inline constexpr std::chrono::seconds kPowerCycleWait{390};
inline constexpr std::chrono::seconds kPowerCycleProbeGap{5};
inline constexpr const char* kShortLeaseTime = "00:01:00";

// The features a device-mode must leave on, in this order.
const QStringList& neededFeatures();

// A router value is true when its text, lower-cased, is "true" or "yes".
bool routerTrue(const QString& value);
// The whole number before the first "." of a version (leading blanks allowed).
std::optional<int> routerOsMajor(const QString& version);
QString routerOsTooOld(const QString& version);
// Of "hotspot", "scheduler", "fetch": those the row switches off ("false"/"no", any case).
QStringList deviceModeFeaturesOff(const RouterRow& row);
bool deviceModeAcceptable(const RouterRow& row);
// "it switches off <a, b>, which Quillmeade needs", or the advanced-mode need.
QString deviceModeWhy(const QStringList& off);
QString deviceModeRefused(const QString& mode, const QStringList& off);
QString deviceModeStillRestricted(const QString& mode, const QStringList& off);
QString deviceModeUnreadable();
QString routerFlagged();
QString missedPowerCycle();
// The status line of the power-cycle wait (seconds left, seconds off, near).
QString powerCycleWaitStatus(const QString& mode, const QStringList& off, std::optional<qint64> offSeconds,
                             qint64 secondsLeft, bool near);

// A RouterOS uptime ("2w3d04:05:06", "1h2m3s", "45s") in whole seconds, or none.
std::optional<qint64> routerUptime(const QString& text);
// Both are dotted quads and their first three numbers agree.
bool sameSlash24(const QString& a, const QString& b);
// The error says the menu or command does not exist on this router.
bool routerMenuMissing(const QString& error);
// m:ss of a number of seconds ("0:00" when negative).
QString minutesSeconds(qint64 seconds);

} // namespace readiness

// Every dotted IPv4 address in the text replaced by "<addr>".
QString maskedAddresses(const QString& text);

} // namespace qm
