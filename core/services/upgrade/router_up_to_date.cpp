#include "core/services/upgrade/router_up_to_date.h"

#include "core/services/upgrade/upgrade_log.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/exception_of.h"
#include "core/utils/redact.h"

namespace qm {

struct RouterUpToDate::State {
    std::shared_ptr<DiagnoseChecker> checker;
    Clock* clock = nullptr;
    QSet<UpToDateStep> skip;
    std::optional<QList<UpToDateStep>> lastDue;
};

namespace router_up_to_date_detail {
namespace {

using StateP = std::shared_ptr<RouterUpToDate::State>;

QList<UpToDateStep> less(const StateP& s, const QList<UpToDateStep>& steps) {
    QList<UpToDateStep> out;
    for (UpToDateStep step : steps)
        if (!s->skip.contains(step)) out << step;
    return out;
}

std::optional<bool> allGoodOf(const StateP& s) {
    if (s->checker->lean()) return std::nullopt;
    return s->checker->allGood();
}

// The check holds its checker: a caller that stopped waiting may drop the run
// while the reads still finish.
QCoro::Task<> diagnoseHeld(std::shared_ptr<DiagnoseChecker> checker, bool recheck) {
    co_await checker->runDiagnostics(recheck);
}

QCoro::Task<std::optional<QList<UpToDateStep>>> checkOf(StateP s, UpToDateProgressFn onProgress,
                                                        std::optional<QSet<UpToDateStep>> skip,
                                                        std::optional<std::chrono::milliseconds> readDeadline) {
    if (skip) s->skip = *skip;
    if (onProgress) onProgress(UpToDateProgress{UpToDateStep::checking, std::nullopt, std::nullopt});
    const int token = s->checker->installReadProgress([onProgress](int done, int total) {
        if (onProgress) onProgress(UpToDateProgress{UpToDateStep::checking, done, total});
    });
    if (readDeadline) s->checker->setReadDeadline(*readDeadline);
    // The run takes its deadline when it starts; later runs get the default again.
    auto running = diagnoseHeld(s->checker, false);
    s->checker->setReadDeadline(DiagnoseChecker::kDefaultReadDeadline);
    std::exception_ptr failure;
    try {
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    s->checker->removeReadProgress(token);
    if (failure) std::rethrow_exception(failure);
    if (s->checker->checkTrustworthy())
        s->lastDue = less(s, s->checker->due());
    else
        s->lastDue.reset();
    std::optional<QList<UpToDateStep>> out = s->lastDue;
    co_return out;
}

QCoro::Task<QList<UpToDateStep>> applyAndRecheckOf(StateP s, std::optional<std::chrono::milliseconds> deadline,
                                                   UpToDateProgressFn progress) {
    const QList<UpToDateStep> written = co_await s->checker->applyDue(progress, s->skip, s->lastDue);
    if (progress) progress(UpToDateProgress{UpToDateStep::rechecking, std::nullopt, std::nullopt});
    const int token = s->checker->installReadProgress([progress](int done, int total) {
        if (progress) progress(UpToDateProgress{UpToDateStep::rechecking, done, total});
    });
    // A write whose reply never came may have met a router that went away: the
    // check waits for it to answer before it reads.
    if (!s->checker->unansweredSteps().isEmpty()) co_await s->checker->awaitAnswering(RouterUpToDate::kAnswerWait);
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        failure = nullptr;
        try {
            co_await withDeadline(*s->clock, deadline.value_or(RouterUpToDate::kRecheckLimit),
                                  diagnoseHeld(s->checker, true), QStringLiteral("the check after the update"));
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt > 0 || (!failure && s->checker->checkTrustworthy())) break;
        // A check that outran its deadline may still be reading.
        if (failure && isExceptionOf<TimeoutException>(failure)) break;
        // The router did not answer the check: once more when it answers again.
        const bool answering = co_await s->checker->awaitAnswering(RouterUpToDate::kAnswerWait);
        if (!answering) break;
    }
    s->checker->removeReadProgress(token);
    if (failure) std::rethrow_exception(failure);
    QList<UpToDateStep> out = written;
    co_return out;
}

QList<UpToDateStep> keysOf(const StepFailures& failures) {
    QList<UpToDateStep> out;
    for (const auto& f : failures) out << f.first;
    return out;
}

QCoro::Task<UpToDateResult> updateOf(StateP s, QString who, UpToDateProgressFn onProgress,
                                     std::optional<std::chrono::milliseconds> checkDeadline) {
    UpToDateResult r;
    r.stale = s->lastDue.value_or(QList<UpToDateStep>{});
    auto seen = std::make_shared<QList<UpToDateStep>>();
    const UpToDateProgressFn sink = [seen, onProgress](UpToDateProgress p) {
        if (seen->isEmpty() || seen->last() != p.step) seen->append(p.step);
        if (onProgress) onProgress(p);
    };
    s->checker->markWriting();
    std::exception_ptr failure;
    QList<UpToDateStep> written;
    try {
        written = co_await applyAndRecheckOf(s, checkDeadline, sink);
    } catch (...) {
        failure = std::current_exception();
    }
    const StepFailures failures = s->checker->failures();
    r.refused = keysOf(failures);

    if (failure) {
        const std::optional<UpToDateStep> last =
            seen->isEmpty() ? std::nullopt : std::optional<UpToDateStep>(seen->last());
        for (UpToDateStep step : *seen)
            if (step != UpToDateStep::checking && step != UpToDateStep::rechecking && !r.refused.contains(step) &&
                !r.written.contains(step))
                r.written << step;
        r.outcome = UpToDateOutcome::failed;
        r.timedOut = isExceptionOf<TimeoutException>(failure);
        if (last == UpToDateStep::rechecking) {
            r.recheckUnfinished = true;
            const QString unconfirmed =
                QStringLiteral("The update ran, but the check after it did not finish, so it is not confirmed.");
            r.detail =
                r.refused.isEmpty() ? unconfirmed : upgradeFailureText(failures) + QLatin1Char(' ') + unconfirmed;
        } else {
            if (last) r.written.removeAll(*last);
            r.stoppedAt = last;
            r.detail = redactSecrets(exceptionText(failure));
        }
        r.allGood = s->checker->lean() ? std::nullopt : std::optional<bool>(false);
        s->checker->markIdle();
        RouterUpToDate::log(who, r);
        co_return r;
    }

    r.written = written;
    r.allGood = allGoodOf(s);
    if (!s->checker->checkTrustworthy()) {
        r.outcome = UpToDateOutcome::failed;
        r.detail = QStringLiteral("the check after the update could not read the router");
    } else {
        r.stillDue = less(s, s->checker->due());
        // A step whose reply was lost or late and that the check no longer finds due landed.
        const QList<UpToDateStep> unanswered = s->checker->unansweredSteps();
        StepFailures confirmed;
        for (const auto& f : failures) {
            if (unanswered.contains(f.first) && !r.stillDue.contains(f.first)) {
                r.refused.removeAll(f.first);
                if (!r.written.contains(f.first)) r.written << f.first;
                continue;
            }
            confirmed << f;
        }
        if (r.refused.isEmpty() && r.stillDue.isEmpty()) {
            r.outcome = UpToDateOutcome::updated;
        } else {
            r.outcome = UpToDateOutcome::failed;
            QList<UpToDateStep> didNotStick;
            for (UpToDateStep step : r.stillDue)
                if (r.written.contains(step)) didNotStick << step;
            r.notes = s->checker->didNotStickLines(didNotStick);
            if (!r.refused.isEmpty()) r.detail = upgradeFailureText(confirmed);
        }
    }
    RouterUpToDate::log(who, r);
    co_return r;
}

QCoro::Task<UpToDateResult> runOf(StateP s, QString who, QSet<UpToDateStep> skip,
                                  std::optional<std::chrono::milliseconds> checkDeadline) {
    std::optional<QList<UpToDateStep>> due;
    bool timedOut = false;
    std::exception_ptr failure;
    try {
        if (checkDeadline)
            due = co_await withDeadline(*s->clock, *checkDeadline, checkOf(s, {}, skip, std::nullopt),
                                        QStringLiteral("the check"));
        else
            due = co_await checkOf(s, {}, skip, std::nullopt);
    } catch (const TimeoutException&) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);

    UpToDateResult r;
    if (timedOut) {
        r.outcome = UpToDateOutcome::failed;
        r.stoppedAt = UpToDateStep::checking;
        r.detail = QStringLiteral("the check did not answer in time");
        r.timedOut = true;
        r.allGood = s->checker->lean() ? std::nullopt : std::optional<bool>(false);
        s->checker->markIdle();
    } else if (!due) {
        r.outcome = UpToDateOutcome::checkFailed;
        r.detail = s->checker->errorText();
        r.allGood = allGoodOf(s);
    } else if (due->isEmpty()) {
        r.outcome = UpToDateOutcome::current;
        r.allGood = allGoodOf(s);
    } else {
        UpToDateResult updated = co_await updateOf(s, who, {}, checkDeadline);
        co_return updated;
    }
    RouterUpToDate::log(who, r);
    co_return r;
}

} // namespace
} // namespace router_up_to_date_detail

namespace rutd = router_up_to_date_detail;

RouterUpToDate::RouterUpToDate(std::shared_ptr<DiagnoseChecker> checker, Clock& clock, QSet<UpToDateStep> skip)
    : s_(std::make_shared<State>()) {
    s_->checker = std::move(checker);
    s_->clock = &clock;
    s_->skip = std::move(skip);
}

DiagnoseChecker& RouterUpToDate::checker() const { return *s_->checker; }
std::shared_ptr<DiagnoseChecker> RouterUpToDate::checkerShared() const { return s_->checker; }
const std::optional<QList<UpToDateStep>>& RouterUpToDate::lastDue() const { return s_->lastDue; }
const QSet<UpToDateStep>& RouterUpToDate::skip() const { return s_->skip; }

QCoro::Task<std::optional<QList<UpToDateStep>>>
RouterUpToDate::check(UpToDateProgressFn onProgress, std::optional<QSet<UpToDateStep>> skip,
                      std::optional<std::chrono::milliseconds> readDeadline) {
    return rutd::checkOf(s_, std::move(onProgress), std::move(skip), readDeadline);
}

QCoro::Task<UpToDateResult> RouterUpToDate::run(QString who, QSet<UpToDateStep> skip,
                                                std::optional<std::chrono::milliseconds> checkDeadline) {
    return rutd::runOf(s_, std::move(who), std::move(skip), checkDeadline);
}

QCoro::Task<UpToDateResult> RouterUpToDate::update(QString who, UpToDateProgressFn onProgress,
                                                   std::optional<std::chrono::milliseconds> checkDeadline) {
    return rutd::updateOf(s_, std::move(who), std::move(onProgress), checkDeadline);
}

QCoro::Task<QList<UpToDateStep>> RouterUpToDate::applyAndRecheck(std::optional<std::chrono::milliseconds> deadline,
                                                                 UpToDateProgressFn progress) {
    return rutd::applyAndRecheckOf(s_, deadline, std::move(progress));
}

void RouterUpToDate::log(const QString& who, const UpToDateResult& result) {
    if (result.notes.isEmpty()) return;
    qCDebug(lcUpgrade).noquote() << QStringLiteral("[AutoUpgrade] ") + who + QStringLiteral(": ") + result.summary();
}

} // namespace qm
