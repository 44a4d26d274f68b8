#pragma once

// The diagnostics engine's own: one run's reads over the router it started on.

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/bound_router.h"
#include "features/diagnose/service/diagnose_engine.h"

namespace qm {

struct DiagnoseEngine::Reads {
    BoundRouter router;
    std::unique_ptr<CheckReads> reads;
    // Whether the run's newest ended read went unanswered (it timed out, or the router was not reached).
    std::shared_ptr<bool> unanswered = std::make_shared<bool>(false);
    // Whether the router closed the connection before it answered the newest ended read.
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
    // Where the run writes what it reads: the engine's findings while it is the newest run; once a
    // newer run starts, a copy of its own that nobody shows.
    DiagnoseFindings* findings = nullptr;
    std::unique_ptr<DiagnoseFindings> dropped;
    // The refresh of the router's cloud flags, started with the run and awaited
    // by the first step that reads them (the lockout, else the status page).
    std::optional<QCoro::Task<>> flagsRead;
    DiagnoseFindings& f() const { return *findings; }
    bool current() const { return !dropped; }
    void drop() {
        if (dropped || !findings) return;
        dropped = std::make_unique<DiagnoseFindings>(*findings);
        findings = dropped.get();
    }
    // The run's reads, each noting whether it was answered.
    RouterCommandFn commands() const {
        return [router = router, unanswered = unanswered, closed = closed](QStringList words,
                                                                           std::chrono::milliseconds deadline) {
            return noteAnswer(router, std::move(words), deadline, unanswered, closed);
        };
    }
    // Every sentence through `router`: refused once another router is selected.
    static RouterCommandFn commandsOn(BoundRouter router) {
        return [router](QStringList words, std::chrono::milliseconds deadline) {
            return router.execute(std::move(words), deadline);
        };
    }
    static QCoro::Task<RouterRows> noteAnswer(BoundRouter router, QStringList words, std::chrono::milliseconds deadline,
                                              std::shared_ptr<bool> unanswered, std::shared_ptr<bool> closed);
};

} // namespace qm
