#pragma once

// One up-to-date run over one router: it drives a diagnostics checker, which
// reads the router, says what is due and writes it, and adds a set of steps to
// leave alone, a second check after the writes and an outcome that says
// exactly what happened. A check that a caller stopped waiting for may finish
// later in the background; its state lives as long as it runs.

#include "core/services/diagnose/diagnose_checker.h"
#include "core/services/upgrade/up_to_date_result.h"
#include "core/utils/clock.h"

#include <QCoroTask>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

using UpToDateProgressFn = std::function<void(UpToDateProgress)>;

class RouterUpToDate {
public:
    static constexpr std::chrono::milliseconds kRecheckLimit{90'000};
    // How long the check after the writes waits for a router that stopped answering.
    static constexpr std::chrono::milliseconds kAnswerWait{60'000};

    RouterUpToDate(std::shared_ptr<DiagnoseChecker> checker, Clock& clock = Clock::system(),
                   QSet<UpToDateStep> skip = {});

    DiagnoseChecker& checker() const;
    std::shared_ptr<DiagnoseChecker> checkerShared() const;
    // The due steps of the last check, less the skip set; none before a check
    // and after one that could not be trusted.
    const std::optional<QList<UpToDateStep>>& lastDue() const;
    const QSet<UpToDateStep>& skip() const;

    QCoro::Task<std::optional<QList<UpToDateStep>>> check(UpToDateProgressFn onProgress = {},
                                                          std::optional<QSet<UpToDateStep>> skip = std::nullopt,
                                                          std::optional<std::chrono::milliseconds> readDeadline = {});
    QCoro::Task<UpToDateResult> run(QString who, QSet<UpToDateStep> skip,
                                    std::optional<std::chrono::milliseconds> checkDeadline = std::nullopt);
    QCoro::Task<UpToDateResult> update(QString who, UpToDateProgressFn onProgress = {},
                                       std::optional<std::chrono::milliseconds> checkDeadline = std::nullopt);
    QCoro::Task<QList<UpToDateStep>> applyAndRecheck(std::optional<std::chrono::milliseconds> deadline,
                                                     UpToDateProgressFn progress);

    // "[AutoUpgrade] <who>: <summary>" when the result carries notes.
    static void log(const QString& who, const UpToDateResult& result);

    struct State;

private:
    std::shared_ptr<State> s_;
};

} // namespace qm
