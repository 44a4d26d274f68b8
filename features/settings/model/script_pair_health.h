#pragma once

// One of the router's script-and-scheduler pairs as a check read it: is the
// script there in the version this build carries, is its scheduler there,
// enabled, on the right interval and pointed at an existing script, and do
// both carry the full policy set.

#include "core/routeros/command_executor.h"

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
    bool scriptHasSource = false;
    std::optional<std::int64_t> keepOnRouter;
    std::optional<std::int64_t> keepExpected;
    bool schedulerPresent = false;
    std::optional<QString> schedulerId;
    bool schedulerEnabled = false;
    QString schedulerInterval;
    QString onEvent;
    bool targetMissing = false;
    bool scriptMissesPolicies = false;
    bool schedulerMissesPolicies = false;
    QStringList missingPolicies;

    bool versionCurrent() const { return comment == version_; }
    bool intervalCorrect() const;
    bool intervalAcceptable() const;
    bool intervalWrong() const { return !intervalAcceptable(); }
    bool schedulerFault() const;
    bool keepMismatch() const;
    bool healthy() const;
    bool onlyOutdated() const;

private:
    QString version_;
    QString expectedInterval_;
    QString name_;
    Options options_;
};

} // namespace qm
