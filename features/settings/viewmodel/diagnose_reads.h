#pragma once

// The diagnostics model's own: one run's reads over the channel it started on.

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "features/settings/viewmodel/diagnose_view_model.h"

namespace qm {

struct DiagnoseViewModel::Reads {
    std::shared_ptr<CommandExecutorService> channel;
    std::unique_ptr<CheckReads> reads;
    RouterCommandFn commands() const {
        std::shared_ptr<CommandExecutorService> ch = channel;
        return [ch](QStringList words, std::chrono::milliseconds deadline) {
            return ch->execute(std::move(words), deadline);
        };
    }
};

} // namespace qm
