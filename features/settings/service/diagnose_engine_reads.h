#pragma once

// The diagnostics engine's own: one run's reads over the router it started on.

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/bound_router.h"
#include "features/settings/service/diagnose_engine.h"

namespace qm {

struct DiagnoseEngine::Reads {
    BoundRouter router;
    std::unique_ptr<CheckReads> reads;
    RouterCommandFn commands() const { return commandsOn(router); }
    // Every sentence through `router`: refused once another router is selected.
    static RouterCommandFn commandsOn(BoundRouter router) {
        return [router](QStringList words, std::chrono::milliseconds deadline) {
            return router.execute(std::move(words), deadline);
        };
    }
};

} // namespace qm
