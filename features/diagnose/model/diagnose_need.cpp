/*
 * Gives rows and need kinds their text names, from tables indexed by the enumerator's number. The
 * toString forms build on these names, so a name out of order would mislabel them too.
 */
#include "features/diagnose/model/diagnose_need.h"

#include <array>

namespace qm {

QString diagnoseRowValueName(DiagnoseRow row) {
    static const std::array<const char*, kDiagnoseRowCount> names{
        "core",         "autoDelete",   "pppoe",          "plans",       "clock",          "voucherExpiry",
        "theme",        "firewall",     "watchCounters",  "qmWan",       "internetLine",   "usageCounters",
        "lockout",      "portLimit",    "customerQueues", "hotspotIdle", "subscriberPage", "leaseScript",
        "hotspotPools", "loginMethods", "remoteAccess"};
    // Row clock is 4 and picks the fifth name, "clock". A number past the table makes at() throw
    // std::out_of_range; if the count grows without a new name, the last entry is a null pointer
    // and the result is empty.
    return QString::fromLatin1(names.at(static_cast<std::size_t>(row)));
}

QString diagnoseNeedKindValueName(DiagnoseNeedKind kind) {
    // The size is written out here, so a new kind needs both a name and a higher number.
    static const std::array<const char*, 14> names{
        "readFailed",   "schedulerStopped",   "switchedOffByHand", "clockBlockedByWipe",   "vouchersNotMoved",
        "wipeDisabled", "wipeDateUnreadable", "themeNoLook",       "invalidRule",          "noInternetLine",
        "memberByHand", "uplinkOverlap",      "usageRulesWaiting", "statusPageUnsupported"};
    return QString::fromLatin1(names.at(static_cast<std::size_t>(kind)));
}

QString toString(DiagnoseRow row) { return QStringLiteral("DiagnoseRow.") + diagnoseRowValueName(row); }

QString toString(DiagnoseNeedKind kind) {
    return QStringLiteral("DiagnoseNeedKind.") + diagnoseNeedKindValueName(kind);
}

QString DiagnoseNeed::toString() const {
    return diagnoseRowValueName(row) + QStringLiteral(": ") + diagnoseNeedKindValueName(kind);
}

} // namespace qm
