#pragma once

#include "core/routeros/router_row.h"
#include "features/watchtower/model/watch_finding.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;

// The writes of one action run: one action on one target at a time, each
// sentence within 15 s. The active sessions are read once per run.
class WatchActor {
public:
    WatchActor(std::shared_ptr<CommandExecutorService> channel, Clock& clock);

    // Throws when the target could not be put right.
    QCoro::Task<> run(WatchAction action, WatchTarget target);

private:
    QCoro::Task<RouterRows> write(QStringList words);
    QCoro::Task<RouterRows> idsOf(QStringList sentence, QStringList fields);
    QCoro::Task<RouterRows> idsOf(QStringList sentence) {
        return idsOf(std::move(sentence), QStringList{QString::fromLatin1(".id")});
    }
    QCoro::Task<> endSessionsOf(QString name);
    QCoro::Task<> removeRow(QString id);
    QCoro::Task<> removeOldLockRows(QString mac);
    QCoro::Task<> unlockParts(QString mac);
    QCoro::Task<> unlock(WatchTarget target);

    std::shared_ptr<CommandExecutorService> channel_;
    Clock& clock_;
    std::optional<RouterRows> sessions_;
};

} // namespace qm
