#pragma once

// A support tool: a ladder of cloud document writes of growing complexity,
// each traced with its outcome and time into a log file through the add-router
// trace, to find which write shape hangs or kills the process on a machine.

#include "core/utils/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace qm {

class AddRouterTrace;

class FirestoreWriteProbe {
public:
    static constexpr std::chrono::milliseconds kStepLimit{20000};

    // QM_FIRESTORE_PROBE set, trimmed, neither empty nor "0".
    static bool requested();
    // The trimmed value in lower case is "cleanup".
    static bool cleanupOnly();

    explicit FirestoreWriteProbe(Clock& clock = Clock::system()) : clock_(clock) {}

    // Never fail.
    QCoro::Task<> run();
    QCoro::Task<> cleanup();

    // Ends the process at once with exit code 0.
    [[noreturn]] static void hardExit();

    static QString traceFileName() { return QStringLiteral("firestore_write_probe.log"); }
    static QString cleanupFileName() { return QStringLiteral("firestore_write_probe_cleanup.log"); }

private:
    QCoro::Task<bool> step(AddRouterTrace* trace, QString label, std::function<QCoro::Task<>()> action);

    Clock& clock_;
};

} // namespace qm
