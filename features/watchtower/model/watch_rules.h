#pragma once

#include "features/watchtower/model/watch_finding.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace qm {

enum class WatchReferee { unknown, unchanged, grew };

struct WatchRefereeCall {
    WatchReferee referee = WatchReferee::unknown;
    std::int64_t grewBy = 0;
    bool unrefereed = false;
    bool operator==(const WatchRefereeCall&) const = default;
};

// The thirteen findings of one pass, in rule order.
QList<WatchFinding> evaluateWatch(const WatchTables& tables);
// How the out counter moved since the previous pass on the same router.
WatchRefereeCall watchRefereeOf(const WatchTables& tables);

// "10.0.0.1:80" gives the address and port 80; IPv6 texts ("::") keep no port.
std::pair<QString, std::optional<int>> splitAddress(const QString& text);
// Whether the connection carried traffic both ways; none when the row cannot tell.
std::optional<bool> watchTwoWay(const RouterRow& row);
bool watchIpInNet(const QString& address, const QString& network);
// "1023 B", "2 KB", "1.0 MB".
QString fmtBytes(std::int64_t n);

// The router's wall-clock now, from its clock row.
std::optional<QDateTime> routerNowOf(const std::optional<RouterRow>& clock);
// How many seconds an enabled voucher is past the end of its stamp at `now` (negative
// before it); none for a disabled user or one without a readable end stamp.
std::optional<qint64> watchSecondsLate(const RouterRow& user, const QDateTime& now);
// Whether the expiry rule lists the user: more than the grace past its end.
bool watchOverdue(const RouterRow& user, const QDateTime& now);
// Whether `late` (watchSecondsLate's answer) is more than the grace.
bool watchPastGrace(const std::optional<qint64>& late);

WatchFinding watchHotspotOff(const WatchTables& t);
WatchFinding watchWalledGarden(const WatchTables& t);
WatchFinding watchIpv6Door(const WatchTables& t);
WatchFinding watchUnmanagedAccount(const WatchTables& t);
WatchFinding watchExpiredNotCut(const WatchTables& t);
WatchFinding watchVvipDevices(const WatchTables& t);
WatchFinding watchLockedOut(const WatchTables& t);
WatchFinding watchFreePlanSessions(const WatchTables& t);
WatchFinding watchFreeNetworkDevices(const WatchTables& t);

} // namespace qm
