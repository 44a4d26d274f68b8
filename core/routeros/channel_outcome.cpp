#include "core/routeros/channel_outcome.h"

#include "core/utils/outcome_task.h"

namespace qm {

QCoro::Task<Outcome<RouterRows>> tryExecute(CommandExecutorService& channel, QStringList words,
                                            std::chrono::milliseconds deadline) {
    return outcomeOf(channel.execute(std::move(words), deadline));
}

} // namespace qm
