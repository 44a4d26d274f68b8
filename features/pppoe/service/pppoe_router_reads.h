#pragma once

// The reads the PPPoE services share: a table counted first and read only
// when not empty, the comments of a comment-first read merged by id, and a
// write judged by a read of the router when its reply is lost.

#include "core/routeros/command_executor.h"
#include "core/services/router/bound_router.h"
#include "core/utils/async.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

namespace pppoe_reads {

inline constexpr std::chrono::milliseconds kReadDeadline{20'000};
inline const QString kNoRouter = QStringLiteral("No router selected.");

// Sends a write; when its reply is lost or late, `landed` (called only then)
// reads the router, and the write's failure passes on unless the router holds
// the write. `what` names the write in the debug lines.
QCoro::Task<> writeJudged(BoundRouter router, QStringList words, std::function<QCoro::Task<bool>()> landed,
                          QString what);

// The path with the words' queries and "=count-only=", then, unless the count
// is 0, the path with every word; 20 s each, through the router's handle.
QCoro::Task<RouterRows> countedRead(BoundRouter router, QString path, QStringList words);

// The handle of the call, or the failure "No router selected." without one.
BoundRouter need(const std::optional<BoundRouter>& router);

// Whether the read a router switch left owing may start: one is owed and the
// router binds now. Clears `owed` when so.
bool owedReadDue(bool& owed, const std::function<std::optional<BoundRouter>()>& bind);

// The read a router switch left owing, started when due (see owedReadDue): the
// owner's refresh, forced, detached under `tag`.
template <class Owner>
void startOwedRead(Owner* owner, bool& owed, const std::function<std::optional<BoundRouter>()>& bind,
                   const QString& tag) {
    if (owedReadDue(owed, bind)) detach(owner->refresh(true), tag);
}

// Whether any row has a non-empty comment.
bool anyComment(const RouterRows& rows);

// The rows with the comments of `narrow` put in by ".id" (empty ids and
// comments left out).
RouterRows mergeComments(RouterRows rows, const RouterRows& narrow);

// A reload that later callers join: they wait on it until it is finished.
struct SharedRun {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;
    // Marks it finished and wakes every caller that joined.
    void finish();
};

// Holds a plain pointer: the run is kept by the frames that wait on it.
struct JoinRun {
    SharedRun* run;
    bool await_ready() const noexcept { return run->finished; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// A refresh that callers without `force` join: otherwise the owner's `body`
// runs as the new one, kept in the owner's `slot` until it ends (unless a newer
// one took it).
template <class Owner, class RunT>
QCoro::Task<> sharedRefresh(Owner* owner, std::shared_ptr<RunT> Owner::*slot, bool force,
                            QCoro::Task<> (Owner::*body)()) {
    if (owner->*slot && !force) {
        const std::shared_ptr<RunT> joined = owner->*slot;
        co_await JoinRun{joined.get()};
        co_return;
    }
    const auto run = std::make_shared<RunT>();
    owner->*slot = run;
    QPointer<Owner> self(owner);
    co_await (owner->*body)();
    if (self && self.data()->*slot == run) (self.data()->*slot).reset();
    run->finish();
}

} // namespace pppoe_reads
} // namespace qm
