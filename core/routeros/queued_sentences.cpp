#include "core/routeros/queued_sentences.h"

namespace qm {

QCoro::Task<std::vector<CommandOutcome>> sendQueued(RouterCommandFn commands, QList<QStringList> sentences,
                                                    std::chrono::milliseconds deadline) {
    // Each task starts at once and takes its place in the channel's queue.
    std::vector<QCoro::Task<RouterRows>> sent;
    sent.reserve(static_cast<std::size_t>(sentences.size()));
    for (const QStringList& words : sentences) sent.push_back(commands(words, deadline));
    std::vector<CommandOutcome> out(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        try {
            out[i].rows = co_await std::move(sent[i]);
        } catch (...) {
            out[i].error = std::current_exception();
        }
    }
    co_return out;
}

} // namespace qm
