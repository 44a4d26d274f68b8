/*
 * Pairs a row with the kind of trouble found on it, as a small value that can be compared, hashed
 * and printed. The enumerators' numbers serve as indexes into the name tables and as input to the
 * hash.
 */
#pragma once

// The rows of the router check and what on them only the user can solve.

#include <QHashFunctions>
#include <QString>

namespace qm {

enum class DiagnoseRow {
    core,
    autoDelete,
    pppoe,
    plans,
    clock,
    voucherExpiry,
    theme,
    firewall,
    watchCounters,
    qmWan,
    internetLine,
    usageCounters,
    lockout,
    portLimit,
    customerQueues,
    hotspotIdle,
    subscriberPage,
    leaseScript,
    hotspotPools,
    loginMethods,
    remoteAccess,
};

// Must equal the number of rows, as it sizes the row name table: the last one, remoteAccess, is
// 20, which makes 21.
constexpr int kDiagnoseRowCount = 21;

enum class DiagnoseNeedKind {
    readFailed,
    schedulerStopped,
    switchedOffByHand,
    clockBlockedByWipe,
    vouchersNotMoved,
    wipeDisabled,
    wipeDateUnreadable,
    themeNoLook,
    invalidRule,
    noInternetLine,
    memberByHand,
    uplinkOverlap,
    usageRulesWaiting,
    statusPageUnsupported,
};

QString diagnoseRowValueName(DiagnoseRow row);
QString diagnoseNeedKindValueName(DiagnoseNeedKind kind);
// "DiagnoseRow.core", "DiagnoseNeedKind.readFailed".
QString toString(DiagnoseRow row);
QString toString(DiagnoseNeedKind kind);

struct DiagnoseNeed {
    DiagnoseRow row = DiagnoseRow::core;
    DiagnoseNeedKind kind = DiagnoseNeedKind::readFailed;

    bool operator==(const DiagnoseNeed&) const = default;
    // "core: readFailed".
    QString toString() const;
};

// Mixes the same two fields that operator== compares, so equal needs get equal hashes, as QSet and
// QHash require.
inline size_t qHash(const DiagnoseNeed& need, size_t seed = 0) {
    return qHashMulti(seed, static_cast<int>(need.row), static_cast<int>(need.kind));
}

} // namespace qm
