#pragma once

// One of the router's script-and-scheduler pairs as a check read it: is the
// script there in the version this build carries, is its scheduler there,
// enabled, on the right interval and pointed at an existing script, and do
// both carry the full policy set.

#include "core/routeros/command_executor.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm {

// How a pair's scheduler is judged.
struct ScriptPairOptions {
    std::optional<std::int64_t> intervalCeiling;
    bool upgradeRewritesScheduler = false;
    bool disabledIsChoice = false;
    bool disabledLeftToOperator = false;
};

class ScriptPairHealth {
public:
    using Options = ScriptPairOptions;

    ScriptPairHealth(QString version, QString expectedInterval, QString name, Options options = {});

    // The policies every script and scheduler of the pairs carries, in order.
    static const QStringList& fullPolicies();
    // The script a scheduler's on-event runs, or none.
    static std::optional<QString> targetOf(const QString& onEvent);
    // The policies of the fixed order a row's "policy" text lacks.
    static QStringList missingPoliciesOf(const QString& policy);

    // Fills the read fields from the pair's rows; `scriptNames` are the names
    // of every script on the router.
    void fill(const std::optional<RouterRow>& script, const std::optional<RouterRow>& scheduler,
              const QHash<QString, RouterRow>& scripts);

    const QString& name() const { return name_; }
    const QString& version() const { return version_; }
    void setVersion(QString version) { version_ = std::move(version); }
    const QString& expectedInterval() const { return expectedInterval_; }
    const Options& options() const { return options_; }
    bool applies = true;

    bool scriptPresent = false;
    std::optional<QString> scriptId;
    QString comment;
    QString runCount;
    QString lastStarted;
    bool scriptHasSource = false;
    std::optional<std::int64_t> keepOnRouter;
    std::optional<std::int64_t> keepExpected;
    bool schedulerPresent = false;
    std::optional<QString> schedulerId;
    bool schedulerEnabled = false;
    QString schedulerInterval;
    QString onEvent;
    QString nextRun;
    bool targetMissing = false;
    bool scriptMissesPolicies = false;
    bool schedulerMissesPolicies = false;
    QStringList missingPolicies;

    // The run judgement: true running, false stopped, none not known.
    std::optional<bool> running;
    // "HH:mm" of the next run while a stale last start is watched.
    std::optional<QString> nextRunNote;
    // The stale last start seen at an earlier run and the next run it promised.
    std::optional<QString> seenLastStarted;
    std::optional<QDateTime> seenNextRun;

    // Judges whether the pair runs at the router's `now`; a clock fix just
    // made never makes it stopped.
    void judgeRun(const std::optional<QDateTime>& now, bool clockJustFixed);
    // A "last-started" or "next-run" text in either router date form or ISO.
    static std::optional<QDateTime> routerStamp(const QString& text);

    bool versionCurrent() const { return comment == version_; }
    bool intervalCorrect() const;
    bool intervalAcceptable() const;
    bool intervalWrong() const { return !intervalAcceptable(); }
    bool schedulerFault() const;
    bool keepMismatch() const;
    bool healthy() const;
    bool onlyOutdated() const;
    bool onlyStopped() const;
    bool switchedOffByOperator() const;
    // The pair's faults, English, in their fixed order.
    QStringList findings() const;
    // "deletes after 1h on the router, setting is 90m", or none.
    std::optional<QString> keepFinding() const;
    // "none", "1d", "1h", "90m", "90s".
    static QString keepText(std::optional<std::int64_t> seconds);

private:
    QString version_;
    QString expectedInterval_;
    QString name_;
    Options options_;
};

} // namespace qm
