#pragma once

#include "core/routeros/check_reads.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

struct WatchCountersInstallResult {
    QStringList added;      // counter comments added
    QStringList removed;    // mangle rows removed (their comments)
    QStringList failures;   // part failures
    bool noWan = false;     // QM_WAN has no member: only the DNS counter was placed
    QStringList wanAdded;   // interfaces added to QM_WAN
    QStringList wanRemoved; // interfaces removed from QM_WAN
    std::optional<QString> error;

    bool ok() const { return !error && failures.isEmpty(); }
    std::optional<QString> problem() const {
        if (error) return error;
        if (!failures.isEmpty()) return failures.join(QStringLiteral("; "));
        return std::nullopt;
    }
};

// The watch-tower counters on one router: the uplink list QM_WAN kept to the
// router's internet lines, then the counter mangle rows added or removed.
class WatchCountersService {
public:
    static constexpr std::chrono::milliseconds kDeadline{20'000};

    explicit WatchCountersService(RouterCommandFn commands);
    // Never throws: a failure that stops it is the result's error.
    QCoro::Task<WatchCountersInstallResult> install();

private:
    QCoro::Task<RouterRows> readOrEmpty(QStringList words);
    RouterCommandFn commands_;
};

} // namespace qm
