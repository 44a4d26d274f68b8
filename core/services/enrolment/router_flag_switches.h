#pragma once

// The per-router settings that live in the router's cloud record and, for the
// lockout and router sharing, also on the router: each write goes to the
// record first, then to the session's copy (router list, selection, device
// copy), then to the router when it is still the selected one.

#include "core/services/router/router_model.h"
#include "core/utils/auto_delete_interval.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class AppLocalizations;
class Clock;
class RouterRepository;
class RouterSession;

class RouterFlagSwitches : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kQueuedWrite{15};

    RouterFlagSwitches(RouterSession& session, RouterRepository& repository, Clock& clock,
                       std::function<QString()> upstreamDns = {}, QObject* parent = nullptr);

    // Lockout.
    bool lockoutBusy() const { return lockoutBusy_; }
    const std::optional<QString>& lockoutProblem() const { return lockoutProblem_; }
    bool lockoutSaveFailed() const { return lockoutSaveFailed_; }
    bool lockoutOtherRouter() const { return lockoutOtherRouter_; }
    // True only when the record was saved and the router took the lockout state.
    QCoro::Task<bool> setLockoutEnabled(bool enabled);
    // The lockout switch's end in the active language; none when nothing is to be said.
    std::optional<QString> lockoutSwitchProblem(const AppLocalizations& l10n) const;

    // Router sharing.
    bool sharingBusy() const { return sharingBusy_; }
    const std::optional<QString>& sharingMessage() const { return sharingMessage_; }
    // True when the record was saved and the router took every rule.
    QCoro::Task<bool> setBlockRouterSharing(bool block);

    // Auto-delete interval: the record only.
    bool autoDeleteBusy() const { return autoDeleteBusy_; }
    const std::optional<QString>& autoDeleteProblem() const { return autoDeleteProblem_; }
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval);

    // The status page of a router: the record and the session's copy. Throws
    // the cloud write's failure unless it only timed out (then it is queued).
    QCoro::Task<> recordStatusPage(QString routerId, std::optional<QString> contact, bool enabled);

signals:
    void changed();

private:
    void notify() { emit changed(); }

    RouterSession& session_;
    RouterRepository& repository_;
    Clock& clock_;
    std::function<QString()> upstreamDns_;
    bool lockoutBusy_ = false;
    std::optional<QString> lockoutProblem_;
    bool lockoutSaveFailed_ = false;
    bool lockoutOtherRouter_ = false;
    bool sharingBusy_ = false;
    std::optional<QString> sharingMessage_;
    bool autoDeleteBusy_ = false;
    std::optional<QString> autoDeleteProblem_;
};

} // namespace qm
