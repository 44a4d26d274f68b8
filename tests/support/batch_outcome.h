#pragma once

#include "core/routeros/command_executor.h"

#include <QCoroTask>

#include <memory>
#include <vector>

namespace qm::test {

// The end of a batch that runs on while the test drives time and I/O.
struct BatchOutcome {
    bool done = false;
    std::vector<CommandOutcome> outcomes;
    QString error;

    // The failure text of one sentence ("" when it gave rows).
    QString errorAt(std::size_t i) const {
        return i < outcomes.size() && outcomes[i].error ? exceptionText(outcomes[i].error) : QString();
    }
};

inline QCoro::Task<> collectBatch(QCoro::Task<std::vector<CommandOutcome>> task, std::shared_ptr<BatchOutcome> out) {
    try {
        out->outcomes = co_await std::move(task);
    } catch (...) {
        out->error = exceptionText(std::current_exception());
    }
    out->done = true;
}

inline std::shared_ptr<BatchOutcome> startBatch(QCoro::Task<std::vector<CommandOutcome>> task) {
    auto out = std::make_shared<BatchOutcome>();
    collectBatch(std::move(task), out);
    return out;
}

} // namespace qm::test
