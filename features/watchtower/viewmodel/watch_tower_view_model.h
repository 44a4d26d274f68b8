#pragma once

#include "core/services/router/router_model.h"
#include "features/watchtower/model/watch_finding.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;
class Timer;

// The selected router as the watch tower reads it, at the moment it is asked.
struct WatchTowerDeps {
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
    std::function<std::optional<RouterModel>()> router;
    // Whether the signed-in member holds "router.admin" now.
    std::function<bool()> mayAdmin;
    Clock* clock = nullptr;
    // The rules over a pass's tables (evaluateWatch when unset).
    std::function<QList<WatchFinding>(const WatchTables&)> evaluate;
};

struct WatchActionResult {
    int done = 0;
    int failed = 0;
    bool operator==(const WatchActionResult&) const = default;
};

// The app-wide watch tower: a pass over the selected router's tables once a
// minute while a watch screen is shown, and the actions on its findings.
class WatchTowerViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCycle{60'000};
    static constexpr std::chrono::milliseconds kBudget{60'000};
    static constexpr std::chrono::milliseconds kListDeadline{15'000};
    static constexpr std::chrono::milliseconds kMargin{2'000};
    static constexpr std::chrono::milliseconds kLocalConnections{20'000};
    static constexpr std::chrono::milliseconds kRemoteConnections{30'000};
    static constexpr std::chrono::milliseconds kRecheckWait{3'000};
    static constexpr std::chrono::milliseconds kActionDeadline{15'000};
    static constexpr qint64 kMaxConnections = 20'000;
    static constexpr int kMaxUserReads = 3;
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
    const std::optional<WatchTables>& tables() const { return tables_; }
    bool deepCheckPending() const;
    bool isRemote() const;

    // The minute cycle, with the question whether the calling screen is visible now.
    void startWatching(std::function<bool()> onScreen);
    void stopWatching();
    QCoro::Task<> refresh();
    QCoro::Task<> refreshIfStale();
    QCoro::Task<> deepCheck();
    // Runs the rule's action on the picked targets of one finding, then reads again.
    QCoro::Task<WatchActionResult> act(WatchRule rule, QList<WatchTarget> targets);
    void dispose();

    // The counters sentence of every pass.
    static QStringList manglePrint();

    struct Run;
    class Reader;

signals:
    void changed();

private:
    void notify();
    void scheduleNext();
    void turn();
    QCoro::Task<> run(bool connections, bool onlyConnections);
    QCoro::Task<> read(bool connections, bool onlyConnections);
    QCoro::Task<WatchTables> readTables(Reader& reader);
    QCoro::Task<WatchTables> readConnections(Reader& reader, WatchTables tables);
    QCoro::Task<WatchTables> recheck(Reader& reader, WatchTables tables, std::chrono::milliseconds deadline);
    void setStep(WatchStep step);
    void keepReading(const WatchTables& tables);
    std::optional<std::pair<RouterRows, QString>> before() const;
    QString selectedId() const;
    void showFindingsOf(const WatchTables& tables, const QString& routerId);

    WatchTowerDeps deps_;
    Clock& clock_;
    QList<WatchFinding> findings_;
    QString findingsRouterId_;
    bool reading_ = false;
    bool acting_ = false;
    bool loaded_ = false;
    std::optional<QDateTime> lastReadAt_;
    std::optional<QString> error_;
    std::optional<WatchStep> step_;
    std::shared_ptr<Reader> reader_;
    int plannedReads_ = 0;
    std::optional<qint64> connectionCount_;
    bool watching_ = false;
    std::function<bool()> onScreen_;
    std::unique_ptr<Timer> timer_;
    bool disposed_ = false;
    std::optional<WatchTables> tables_;
    std::shared_ptr<Run> running_;
    struct Kept {
        RouterRows rows;
        QString uptime;
        QString routerId;
    };
    std::optional<Kept> kept_;
};

} // namespace qm
