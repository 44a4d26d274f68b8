#pragma once

// A diagnostics checker that plays a script on a fake clock: each check run
// makes a number of reads a set time apart and ends with the findings given;
// writes succeed, are refused or run past their 90 s.

#include "core/services/diagnose/diagnose_checker.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QMap>

#include <memory>

namespace qm::test {

struct ScriptedRun {
    QList<UpToDateStep> due;
    bool trustworthy = true;
    bool allGood = false;
    std::optional<QString> error;
    int reads = 23;
    // Fake time before each read ends (0: every read at once).
    std::chrono::milliseconds readGap{0};
    // Reads after this many finish without an answer (-1: all answer).
    int answeredUpTo = -1;
};

class ScriptedChecker final : public DiagnoseChecker {
public:
    ScriptedChecker(Clock& clock, bool lean) : clock_(clock), lean_(lean) {}

    // Runs in order; the last one repeats.
    QList<ScriptedRun> runs;
    // New runs, played from the first.
    void play(QList<ScriptedRun> next) {
        runs = std::move(next);
        nextRun_ = 0;
    }
    QMap<UpToDateStep, QString> refuse;
    std::optional<UpToDateStep> writeHangsAt;
    // Fake time each write takes.
    std::chrono::milliseconds writeGap{0};
    QStringList stickNotes; // lines given by didNotStickLines, by step name
    QList<UplinkOverlap> overlaps;
    bool cutsOverdue = false;
    bool cutsUsedData = false;
    bool deleteChanges = false;
    std::optional<AutoDeleteMigration> migration;

    // What happened.
    QList<bool> rechecks;
    QList<std::chrono::milliseconds> deadlinesTaken;
    QList<UpToDateStep> writes;
    QList<QSet<UpToDateStep>> skipsGiven;
    int runsStarted = 0;
    bool writing = false;
    bool idle = false;
    bool abandoned = false;

    bool lean() const override { return lean_; }

    QCoro::Task<> runDiagnostics(bool recheck) override {
        // Taken at the start, as the real model does.
        rechecks << recheck;
        deadlinesTaken << readDeadline_;
        const ScriptedRun run = runs.isEmpty() ? ScriptedRun{} : runs.value(std::min<int>(nextRun_, runs.size() - 1));
        ++nextRun_;
        ++runsStarted;
        abandoned = false;
        if (!recheck) failures_.clear();
        finished_ = 0;
        const int expected = lean_ ? std::max(run.reads, 23) : std::max(run.reads, 28);
        for (int i = 0; i < run.reads; ++i) {
            if (run.readGap.count() > 0) co_await delay(clock_, run.readGap);
            if (abandoned) throw AppException(QStringLiteral("the check was abandoned"));
            ++finished_;
            if (run.answeredUpTo < 0 || finished_ <= run.answeredUpTo) ++answered_;
            for (const auto& [token, hook] : hooks_)
                if (token == hookToken_ && hook) hook(finished_, expected);
        }
        due_ = run.due;
        trustworthy_ = run.trustworthy;
        allGood_ = run.allGood;
        error_ = run.error;
    }
    std::chrono::milliseconds readDeadline() const override { return readDeadline_; }
    void setReadDeadline(std::chrono::milliseconds d) override { readDeadline_ = d; }
    int installReadProgress(ReadProgress hook) override {
        ++hookToken_;
        hooks_.clear();
        hooks_.append({hookToken_, std::move(hook)});
        return hookToken_;
    }
    void removeReadProgress(int token) override {
        if (token == hookToken_) hooks_.clear();
    }
    bool hookInstalled() const { return !hooks_.isEmpty(); }
    int readsAnswered() const override { return answered_; }
    std::optional<QString> errorText() const override { return error_; }
    QList<UpToDateStep> due() const override { return due_; }
    bool allGood() const override { return allGood_; }
    bool checkTrustworthy() const override { return trustworthy_; }

    QCoro::Task<QList<UpToDateStep>> applyDue(StepProgress progress, QSet<UpToDateStep> skip,
                                              std::optional<QList<UpToDateStep>> steps) override {
        skipsGiven << skip;
        QList<UpToDateStep> written;
        const QList<UpToDateStep> list = steps.value_or(due_);
        for (UpToDateStep step : list) {
            if (skip.contains(step)) continue;
            if (progress) progress(UpToDateProgress{step, std::nullopt, std::nullopt});
            if (writeGap.count() > 0) co_await delay(clock_, writeGap);
            if (writeHangsAt == step) {
                co_await delay(clock_, DiagnoseChecker::kStepWriteLimit);
                throw TimeoutException(QStringLiteral("TimeoutException after 0:01:30.000000: ") +
                                       upToDateStepValueName(step));
            }
            if (refuse.contains(step)) {
                failures_.append({step, refuse.value(step)});
                continue;
            }
            writes << step;
            written << step;
        }
        co_return written;
    }
    StepFailures failures() const override { return failures_; }
    QStringList didNotStickLines(const QList<UpToDateStep>& steps) const override {
        QStringList out;
        for (UpToDateStep s : steps) out << upToDateStepValueName(s) + QStringLiteral(": still due after the write");
        return out;
    }
    void markWriting() override {
        writing = true;
        idle = false;
    }
    void markIdle() override {
        writing = false;
        idle = true;
    }
    void abandonCheck() override { abandoned = true; }
    QList<UplinkOverlap> uplinkOverlaps() const override { return overlaps; }
    std::optional<AutoDeleteMigration> autoDeleteMigration() const override { return migration; }
    bool autoDeleteChanges() const override { return deleteChanges; }
    AutoDeleteInterval keep() const override { return AutoDeleteInterval::ofSeconds(7200); }
    bool voucherCheckCutsOverdue() const override { return cutsOverdue; }
    bool voucherCheckCutsUsedData() const override { return cutsUsedData; }

private:
    Clock& clock_;
    bool lean_;
    std::chrono::milliseconds readDeadline_ = kDefaultReadDeadline;
    QList<QPair<int, ReadProgress>> hooks_;
    int hookToken_ = 0;
    int nextRun_ = 0;
    int finished_ = 0;
    int answered_ = 0;
    QList<UpToDateStep> due_;
    bool trustworthy_ = false;
    bool allGood_ = false;
    std::optional<QString> error_;
    StepFailures failures_;
};

} // namespace qm::test
