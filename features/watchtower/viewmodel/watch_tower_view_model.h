#pragma once

#include "core/services/router/bound_router.h"
#include "features/watchtower/model/watch_finding.h"
#include "features/watchtower/service/watch_actor.h"
#include "features/watchtower/service/watch_pass.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;
class Timer;

struct WatchTowerDeps {
    // The shop's selected router: a handle for every pass, a notice when it moves.
    SelectedRouter* selection = nullptr;
    // Whether the signed-in member holds "router.admin" now.
    std::function<bool()> mayAdmin;
    Clock* clock = nullptr;
    // The rules over a pass's tables (evaluateWatch when unset).
    std::function<QList<WatchFinding>(const WatchTables&)> evaluate;
};

// The app-wide watch tower: a pass over the selected router's tables once a
// minute while a watch screen is shown, and the actions on its findings.
// Findings, tables and counters are those of the router a pass read; a
// switch of router clears them.
class WatchTowerViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCycle{60'000};
    static constexpr std::chrono::milliseconds kBudget = WatchPass::kBudget;
    static constexpr std::chrono::milliseconds kListDeadline = WatchPass::kListDeadline;
    static constexpr std::chrono::milliseconds kMargin = WatchPass::kMargin;
    static constexpr std::chrono::milliseconds kLocalConnections = WatchPass::kLocalConnections;
    static constexpr std::chrono::milliseconds kRemoteConnections = WatchPass::kRemoteConnections;
    static constexpr std::chrono::milliseconds kRecheckWait = WatchPass::kRecheckWait;
    static constexpr std::chrono::milliseconds kActionDeadline = WatchActor::kActionDeadline;
    static constexpr qint64 kMaxConnections = WatchPass::kMaxConnections;
    static constexpr int kMaxUserReads = WatchPass::kMaxUserReads;
    static inline const QString kNoRouter = QStringLiteral("No router connection");

    explicit WatchTowerViewModel(WatchTowerDeps deps, QObject* parent = nullptr);
    ~WatchTowerViewModel() override;

    const QList<WatchFinding>& findings() const { return findings_; }
    // The router the findings were read from (empty when none).
    const QString& findingsRouterId() const { return findingsRouterId_; }
    bool reading() const { return reading_; }
    bool acting() const { return acting_; }
    bool loaded() const { return loaded_; }
    const std::optional<QDateTime>& lastReadAt() const { return lastReadAt_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<WatchStep>& step() const { return step_; }
    int listsStarted() const;
    int listsFinished() const;
    int plannedReads() const { return plannedReads_; }
    // The larger of the planned and the started lists.
    int progressTotal() const;
    const std::optional<qint64>& connectionCount() const { return connectionCount_; }
    bool watching() const { return watching_; }
    // The tables of the last pass; `routerId` names the router they were read from.
    const std::optional<WatchTables>& tables() const { return tables_; }
    bool deepCheckPending() const;
    bool isRemote() const;

    // The minute cycle, with the question whether the calling screen is visible now.
    void startWatching(std::function<bool()> onScreen);
    void stopWatching();
    QCoro::Task<> refresh();
    QCoro::Task<> refreshIfStale();
    QCoro::Task<> deepCheck();
    // Runs the rule's action on the picked targets of one finding, on the
    // router the targets were read from and only there, then reads again.
    QCoro::Task<WatchActionResult> act(WatchRule rule, RouterScoped<QList<WatchTarget>> targets);
    void dispose();

    // The counters sentence of every pass.
    static QStringList manglePrint() { return WatchPass::manglePrint(); }

    struct Run;

signals:
    void changed();

private:
    void notify();
    void scheduleNext();
    void turn();
    void switched();
    QCoro::Task<> run(bool deep);
    QCoro::Task<> read(bool deep);
    void copyProgress();
    void keepReading(const WatchTables& tables);
    void showFindingsOf(const WatchTables& tables, const QString& routerId);
    QString nameOf(const QString& routerId) const;

    WatchTowerDeps deps_;
    Clock& clock_;
    QList<WatchFinding> findings_;
    QString findingsRouterId_;
    // The handle the shown findings were read with; actions go through it.
    std::optional<BoundRouter> findingsRouter_;
    // Names of the routers passes read, for the refusal of an action on one of them.
    QHash<QString, QString> routerNames_;
    bool reading_ = false;
    bool acting_ = false;
    bool loaded_ = false;
    std::optional<QDateTime> lastReadAt_;
    std::optional<QString> error_;
    std::optional<WatchStep> step_;
    std::shared_ptr<WatchPass> pass_;
    int plannedReads_ = 0;
    std::optional<qint64> connectionCount_;
    bool watching_ = false;
    std::function<bool()> onScreen_;
    std::unique_ptr<Timer> timer_;
    bool disposed_ = false;
    std::optional<WatchTables> tables_;
    std::shared_ptr<Run> running_;
    // Counts the switches of router: a pass begun before the last one is dropped.
    int generation_ = 0;
    std::optional<WatchReading> kept_;
};

} // namespace qm
