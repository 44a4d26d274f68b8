#pragma once

#include "core/routeros/command_executor.h"
#include "core/routeros/connection_failure.h"
#include "core/routeros/credential_probe.h"
#include "core/routeros/router_credentials.h"
#include "core/routeros/router_error_text.h"
#include "core/services/router/connectivity.h"
#include "core/services/router/router_model.h"
#include "core/services/router/router_password_service.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/router_upgrade_records.h"
#include "core/services/router/selected_router.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qm {

class Clock;
class CommandExecutorService;
class DiagnoseChecker;
class RouterDeviceCopy;
class RouterRepository;
struct RouterVersionRead;

// Whether sale tracking is on for the selected router, as far as it is known.
class SaleTrackingSource {
public:
    virtual ~SaleTrackingSource() = default;
    // None when it is not known.
    virtual QCoro::Task<std::optional<bool>> saleTrackingFlag() = 0;
};

// The seams of a router session; what is left out is that of the running program.
struct RouterSessionSeams {
    Clock* clock = nullptr;                             // Clock::system() when null
    quint16 apiPort = 8728;                             // local channels, pre-flight and probes
    std::function<QString()> relayBaseAddress;          // RelaySettings::baseAddress
    ConnectivityProbe* connectivity = nullptr;          // the two-host internet probe
    NetworkInterfaces* interfaces = nullptr;            // the operating system's interfaces
    GatewayLookup gatewayFor;                           // none: no application subnet plan
    std::shared_ptr<RouterDeviceCopy> deviceCopy;       // the preferences store
    SaleTrackingSource* saleTracking = nullptr;         // none: the sale flag is never known
    std::function<std::optional<QString>()> appVersion; // the build's version text; none: not known
    std::function<QString()> userId;                    // the signed-in user; the cloud's when unset
};

// Why a TCP connection to a router's port failed: refused, timed out, or
// another failure with the system's text.
struct PortFailure {
    FailureKind kind = FailureKind::connectionFailed;
    QString text;
};

// The result of credential recovery: exactly one of the two is set.
struct RouterRecovery {
    std::optional<RouterModel> router;
    std::optional<QString> error;
};

// The application-wide session of the selected router: the selection, the
// shop's router list and the one command channel. Operations live in their
// own files (opening, recovery and connection test, password change).
class RouterSession : public SelectedRouter, public RouterSessionControl, public RouterUpgradeRecords {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCheckBound{3'000};
    static constexpr std::chrono::milliseconds kPreflightBound{5'000};
    static constexpr std::chrono::milliseconds kActiveWriteBound{10'000};
    static constexpr std::chrono::milliseconds kSettingsBound{15'000};
    static constexpr std::chrono::milliseconds kShopNameBound{8'000};
    // Reads of the router list at most, when changes here overlap them.
    static constexpr int kListReads = 3;
    static constexpr std::chrono::milliseconds kLocalLoginDeadline{20'000};
    static constexpr std::chrono::milliseconds kLoginLimit{25'000};
    static constexpr std::chrono::milliseconds kInternetJudgeBound{4'000};
    static constexpr std::chrono::milliseconds kRemoteRetryDelay{3'000};

    // Starts restoring the stored router at once.
    explicit RouterSession(RouterRepository& repository, RouterSessionSeams seams = {}, QObject* parent = nullptr);
    ~RouterSession() override;

    const std::optional<RouterModel>& selectedRouter() const override { return selectedRouter_; }
    // A handle on the selected router's installed channel; none while an
    // opening is under way or no channel is installed.
    std::optional<BoundRouter> bind() const override;
    const QList<RouterModel>& routers() const { return routers_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<RouterLoginProblem>& loginProblem() const { return loginProblem_; }
    const std::optional<RouterAuthException>& authError() const { return authError_; }
    std::optional<ConnectionFailure> connectionFailure() const { return connectionFailure_; }
    std::optional<int> connectionWaitSeconds() const { return connectionWaitSeconds_; }
    bool hasExecutor() const { return executor_ != nullptr; }
    // The installed channel (tests and diagnostics).
    CommandExecutorService* executor() const { return executor_.get(); }
    // The installed channel, kept alive by whoever runs an operation on it.
    std::shared_ptr<CommandExecutorService> channel() const { return executor_; }
    // The session's clock (deadlines and stamps).
    Clock& clock() const override { return clock_; }
    bool hasChannel() const override { return hasExecutor(); }
    bool writeBusy() const override;

    // Core.
    QCoro::Task<bool> checkConnection();
    QCoro::Task<> clearSelectedRouter() override;
    QCoro::Task<> loadRouters();
    // Forgets the listed routers (the start page does before it loads them).
    void clearRouters();
    QCoro::Task<bool> editRouterSettings(RouterModel router, RouterSettingsEdit edit);
    // Applies changes to a router's entry in the list and, when it is the
    // selected router, to the selection and its device copy.
    QCoro::Task<> rememberOn(QString routerId, RouterModel::Changes changes);
    // Makes `router` the selected router (stored on the device) on `channel`;
    // the old channel closes after its queued work.
    QCoro::Task<> adoptChannel(RouterModel router, std::shared_ptr<CommandExecutorService> channel);
    // Replaces a router's entry in the router list.
    void rememberInList(const RouterModel& router);
    // Drops a router from the upgrade-hold writes still queued (a restore clears its hold).
    void forgetPendingHold(const QString& routerId) { pendingHolds_.remove(routerId); }
    QCoro::Task<std::optional<QString>> forgetRouter(RouterModel router);
    QCoro::Task<QString> getRouterModel();
    QCoro::Task<std::optional<QString>> accountShopName();
    // Records a RouterOS version seen on the selected router (written to the cloud once).
    void noteRouterOsVersion(const QString& version, const std::optional<QString>& routerId = std::nullopt) override;
    const QHash<QString, QString>& seenOsVersions() const { return seenOsVersions_; }
    void dispose();

    // Opening (router_opening.cpp).
    QCoro::Task<bool> selectRouter(RouterModel router);
    // The relay's answer with its detail.
    QCoro::Task<std::pair<TunnelCheck, QString>> checkRemoteTunnel(QString allowedIp);
    // The software id and ether1 MAC as one text; none when a read fails.
    QCoro::Task<std::optional<QString>> getRouterSerial(std::shared_ptr<CommandExecutorService> via);

    // Recovery and the connection test (router_recovery.cpp).
    QCoro::Task<bool> testConnection(QString address, QString username, QString password);
    QCoro::Task<RouterRecovery> recoverCredentials(QString password, RouterModel router, QString username);
    QCoro::Task<RouterModel> persistCredentials(RouterModel router, QString username, QString password,
                                                bool stampChangedAt = false);
    QCoro::Task<std::optional<QString>> readStoredPassword(QString routerId);

    // Password change (router_password_change.cpp).
    QCoro::Task<PasswordChangeResult> changeRouterPassword(RouterModel router, QString newPassword);

    // A channel of its own for a router at `host` (its tunnel address in remote mode).
    std::shared_ptr<CommandExecutorService> makeChannel(ChannelMode mode, const QString& host, const QString& username,
                                                        const QString& password, bool retryReads = true);
    // The address commands go to: the tunnel address in remote mode (when known), up to its first "/".
    static QString targetAddress(const RouterModel& router);
    static QString beforeSlash(const QString& address);
    static int wholeSeconds(std::chrono::milliseconds elapsed);
    // A one-word sentence (outside co_await expressions, where g++ 12 mishandles braces).
    static QStringList sentence(const QString& command) { return QStringList{command}; }

    // Whether the sale form of the on-login script is wanted: none without a
    // sale-tracking source, without a selected router, or when the source fails.
    QCoro::Task<std::optional<bool>> salePushFlag();

    // The selected router's keep interval for expired vouchers: into its cloud
    // record, the list and the device copy. False at once without a router or
    // while a save runs, and on a failed cloud write (autoDeleteSaveError).
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval interval);
    const std::optional<QString>& autoDeleteSaveError() const { return autoDeleteSaveError_; }
    bool isSavingAutoDelete() const { return savingAutoDelete_; }
    // The upgrade hold, the entry-check stamps and the RouterOS version of the
    // routers (router_session_upgrade.cpp).
    QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() override;
    QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold> hold) override;
    void noteEntryChecked(const QString& routerId, bool mayWrite) override;
    // The running build's version text ("version+build"); none while not known.
    std::optional<QString> appVersion() const override;
    bool holdPending(const QString& routerId) const { return pendingHolds_.contains(routerId); }
    QCoro::Task<std::optional<QString>> readRouterOsVersion(QString routerId);
    std::optional<QString> knownRouterOsVersion(const QString& routerId, const std::optional<QString>& stored) const;
    // The checkers the up-to-date runs drive: one over this session for a
    // router (none: the selected one), lean or full. None until diagnostics
    // provides them.
    using CheckerFactory =
        std::function<std::shared_ptr<DiagnoseChecker>(const std::optional<RouterModel>& forRouter, bool lean)>;
    void setCheckerFactory(CheckerFactory factory) { checkerFactory_ = std::move(factory); }
    const CheckerFactory& checkerFactory() const { return checkerFactory_; }

signals:
    // Finer notices for screens that redraw often: the router list, the loading flag.
    void routersChanged();
    void loadingChanged();
    // The router answered on the installed channel: its first answer, and the first after a transport fault.
    void connected();

private:
    // This computer's address on one of the program's hotspot networks (or the
    // tested address itself when it lies on one); none when it has none.
    std::optional<QString> hotspotSideOf(const QString& address);
    void restoreRouter();
    void setupExecutor();
    void replaceExecutor(std::shared_ptr<CommandExecutorService> next);
    void notify();
    // Emits switched() when the selection moved and opened() when a handle on it can be had.
    void tellSwitch();
    // Retires the installed channel when the selection no longer names its router.
    void retireIfLeft();
    // Refuses what is sent on `channel` from now on, and tells of the first action it stops.
    void retireChannel(CommandExecutorService& channel, const QString& routerName);
    void writeInBackground(QCoro::Task<> write, QString label);
    void replaceInList(const RouterModel& router);
    QCoro::Task<> backfillModel();
    QCoro::Task<RouterLoginFailure> cloudOrNoInternet();
    void loginFailed(RouterLoginProblem problem, const QString& savedPassword);
    QCoro::Task<std::optional<PortFailure>> preflightError(QString host, quint16 port);
    QCoro::Task<RouterProbeResult> verifyOverBridge(QString host, QString username, QString password);
    QCoro::Task<bool> openRemote(RouterModel router, QString routerAddress);
    QCoro::Task<bool> openLocal(RouterModel router, QString routerAddress);
    QCoro::Task<bool> finishOpening();
    QString relayBase() const;

    RouterRepository& repository_;
    RouterSessionSeams seams_;
    Clock& clock_;
    InternetProbe defaultConnectivity_;
    SystemNetworkInterfaces defaultInterfaces_;
    std::optional<RouterModel> selectedRouter_;
    std::shared_ptr<CommandExecutorService> executor_;
    // The router the installed channel was made for.
    QString installedId_;
    QString installedName_;
    // The selection last told (switched()), and whether a handle on it could be had.
    std::pair<std::optional<QString>, bool> notifiedSelection_{std::nullopt, false};
    // An opening is under way: no handle is given until it ends.
    bool opening_ = false;
    // Counts the openings begun; the last one alone ends opening_.
    quint64 openingRun_ = 0;
    QList<RouterModel> routers_;
    // Counts the changes made to the list here; a list read overlapped by one reads again.
    quint64 listChanges_ = 0;
    bool isLoading_ = false;
    bool notifiedLoading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<RouterLoginProblem> loginProblem_;
    std::optional<RouterAuthException> authError_;
    std::optional<ConnectionFailure> connectionFailure_;
    std::optional<int> connectionWaitSeconds_;
    QHash<QString, QString> recordedOsVersions_;
    QHash<QString, QString> seenOsVersions_;
    bool savingAutoDelete_ = false;
    std::optional<QString> autoDeleteSaveError_;

    // Upgrade records (router_session_upgrade.cpp).
    void rememberOn(const QString& routerId, const std::function<RouterModel(RouterModel)>& change, bool quietly);
    void forgetEntryCheck(const QString& routerId);
    QString uid() const;
    QHash<QString, QString> notedEntryChecks_;
    QSet<QString> pendingHolds_;
    QHash<QString, std::shared_ptr<RouterVersionRead>> versionReads_;
    CheckerFactory checkerFactory_;
};

// Opening with at most one credential recovery in between.
enum class ConnectAttempt { connected, authRefused, failed };
enum class ConnectRecoveryOutcome { connected, cancelled, failed, stillRefused };
struct ConnectRecoveryResult {
    ConnectRecoveryOutcome outcome = ConnectRecoveryOutcome::failed;
};

using ConnectAttemptFn = std::function<QCoro::Task<ConnectAttempt>(RouterModel)>;
using CredentialsFn = std::function<QCoro::Task<std::optional<RouterModel>>(RouterModel)>;

QCoro::Task<ConnectRecoveryResult> connectWithAuthRecovery(ConnectAttemptFn attempt, CredentialsFn credentials,
                                                           RouterModel router);
RouterLoginProblem loginFailureAfter(ConnectRecoveryOutcome outcome, const std::optional<RouterLoginProblem>& problem,
                                     const std::optional<QString>& detail, const QString& routerAddress);

} // namespace qm
