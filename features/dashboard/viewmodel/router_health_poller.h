#pragma once

// The selected router's load, memory, disk, uptime and version, read again
// and again while the dashboard is shown: one resource read at a time on a
// self-rearming timer whose gap widens after failed or slow reads.

#include "core/services/router/bound_router.h"
#include "features/dashboard/service/router_health.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class RouterUpgradeRecords;
class SelectedRouter;
class Timer;

// Where the poller reads from (made from the selection in the app):
// a handle on the selected router at each read, none without one.
struct RouterHealthSource {
    std::function<std::optional<BoundRouter>()> bind;
    std::function<void(QString version, std::optional<QString> routerId)> noteVersion;

    // The versions seen go to `records` (none: nowhere).
    static RouterHealthSource of(SelectedRouter& router, RouterUpgradeRecords* records);
};

struct RouterHealthSettings {
    std::chrono::milliseconds interval{15'000};
    std::optional<std::chrono::milliseconds> maxInterval;
    std::chrono::milliseconds readDeadline{12'000};
};

class RouterHealthPoller final : public QObject {
    Q_OBJECT
public:
    static const QString kNoFieldsText;
    static const QString kReadFailedText;

    RouterHealthPoller(RouterHealthSource source, Clock& clock, RouterHealthSettings settings = {},
                       QObject* parent = nullptr);
    ~RouterHealthPoller() override;

    void start();
    void stop();
    // Reads at once; nothing when disposed or while a read is in flight.
    QCoro::Task<> refreshNow();
    void dispose();

    // The selection moved: what was read of the router before is dropped, and
    // a running poller reads the new one at once.
    void routerSwitched();

    // The last health read, and the router it was read from.
    const std::optional<RouterHealth>& lastHealth() const { return lastHealth_; }
    const std::optional<QString>& healthRouterId() const { return healthRouterId_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool busy() const { return busy_; }
    bool running() const { return running_; }
    bool disposed() const { return disposed_; }
    std::chrono::milliseconds interval() const { return interval_; }
    std::chrono::milliseconds maxInterval() const { return maxInterval_; }
    // The gap before the next read.
    std::chrono::milliseconds gap() const { return gap_; }
    // Whether a next read is armed.
    bool armed() const;

signals:
    // The last health read.
    void healthChanged();
    // The last read's failure text (set or cleared).
    void errorChanged();
    // A read started or ended.
    void busyChanged();
    // Polling started or stopped.
    void runningChanged();

private:
    void arm(std::chrono::milliseconds delay);
    void forget();

    RouterHealthSource source_;
    Clock& clock_;
    std::chrono::milliseconds interval_;
    std::chrono::milliseconds maxInterval_;
    std::chrono::milliseconds readDeadline_;
    std::chrono::milliseconds gap_;
    std::optional<RouterHealth> lastHealth_;
    std::optional<QString> healthRouterId_;
    std::optional<QString> lastError_;
    std::optional<std::chrono::milliseconds> lastDoneAt_;
    std::unique_ptr<Timer> timer_;
    bool busy_ = false;
    bool running_ = false;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm
