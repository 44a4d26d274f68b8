#pragma once

#include "core/routeros/menus/router_menu.h"
#include "core/routeros/router_row.h"
#include "core/services/router/bound_router.h"
#include "features/watchtower/model/watch_finding.h"

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class Clock;

struct WatchActionResult {
    int done = 0;
    int failed = 0;
    // Set when the run stopped because another router was selected: the refusal's text.
    std::optional<QString> stopped;
    bool operator==(const WatchActionResult&) const = default;
};

// The writes of one action run, all through one router's handle: one action
// on one target at a time, each sentence within 15 s. The active sessions are
// read once per run.
class WatchActor {
public:
    static constexpr std::chrono::milliseconds kActionDeadline{15'000};

    WatchActor(BoundRouter router, Clock& clock);

    // Each target in turn; a target that fails does not stop the next. Once
    // another router is selected the run stops and says so.
    QCoro::Task<WatchActionResult> runAll(WatchAction action, QList<WatchTarget> targets);

    // Throws when the target could not be put right; gives false when it no longer
    // needed the action and nothing was written.
    QCoro::Task<bool> run(WatchAction action, WatchTarget target);

private:
    QCoro::Task<RouterRows> write(QStringList words);
    // A write whose reply may be lost after it landed: its failure stands
    // unless `landed`, a read through the same handle, finds it applied.
    QCoro::Task<> writeJudged(QStringList words, std::function<QCoro::Task<bool>()> landed);
    // `writeJudged` on a row that the router's own scripts may have removed first: a row
    // already gone is what was asked for.
    QCoro::Task<> writeUnlessGone(QStringList words, std::function<QCoro::Task<bool>()> landed);
    // Read-backs for `writeJudged`: row `id` of `menu` is gone, or has "disabled" as given.
    std::function<QCoro::Task<bool>()> goneCheck(MenuSentences menu, QString id) const;
    std::function<QCoro::Task<bool>()> disabledCheck(MenuSentences menu, QString id, bool disabled) const;
    QCoro::Task<RouterRows> idsOf(QStringList sentence, QStringList fields);
    QCoro::Task<RouterRows> idsOf(QStringList sentence) {
        return idsOf(std::move(sentence), QStringList{QString::fromLatin1(".id")});
    }
    QCoro::Task<> endSessionsOf(QString name);
    QCoro::Task<> removeRow(QString id);
    QCoro::Task<> removeOldLockRows(QString mac);
    QCoro::Task<> unlockParts(QString mac);
    // Removes every lock record of the device; gives the highest lockout count among them.
    QCoro::Task<std::int64_t> removeRecordsOf(QString mac);
    // Whether user `id` is still overdue on the router's clock, read now.
    QCoro::Task<bool> stillOverdue(QString id);
    QCoro::Task<> unlock(WatchTarget target);

    BoundRouter router_;
    Clock& clock_;
    std::optional<RouterRows> sessions_;
    std::optional<QDateTime> routerNow_;
};

} // namespace qm
