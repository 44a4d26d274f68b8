#pragma once

#include "core/utils/async.h"
#include "core/routeros/command_executor.h"
#include "tests/support/qt_printers.h"

#include <QCoroTask>

#include <memory>
#include <ostream>

namespace qm::test {

// The end of a task that runs on while the test drives time and I/O.
struct RowsOutcome {
    bool done = false;
    RouterRows rows;
    QString error;
    // Which kind of failure: "auth", "unreachable", "plain" or "" on success.
    QString kind;
    // What the failure says failed.
    FailureKind failure = FailureKind::general;
};

inline QCoro::Task<> collectRows(QCoro::Task<RouterRows> task, std::shared_ptr<RowsOutcome> out) {
    try {
        out->rows = co_await std::move(task);
    } catch (const RouterAuthException& e) {
        out->error = e.message();
        out->kind = QStringLiteral("auth");
        out->failure = e.kind();
    } catch (const RouterUnreachableException& e) {
        out->error = e.message();
        out->kind = QStringLiteral("unreachable");
        out->failure = e.kind();
    } catch (...) {
        out->error = exceptionText(std::current_exception());
        out->kind = QStringLiteral("plain");
        out->failure = failureKindOf(std::current_exception());
    }
    out->done = true;
}

// Starts `task` and gives its outcome, filled in when it ends.
inline std::shared_ptr<RowsOutcome> start(QCoro::Task<RouterRows> task) {
    auto out = std::make_shared<RowsOutcome>();
    collectRows(std::move(task), out);
    return out;
}

} // namespace qm::test
