#pragma once

#include "core/routeros/command_executor.h"
#include "core/routeros/connection_failure.h"
#include "core/scripts/uplink_overlap.h"
#include "core/services/enrolment/add_router_trace.h"
#include "core/services/enrolment/enrolment_outcome.h"
#include "core/services/enrolment/script_installer.h"
#include "core/services/enrolment/mndp.h"
#include "core/services/enrolment/network_hazards.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/router_endpoint.h"
#include "core/services/router/router_model.h"
#include "core/services/ssh/ssh_host_key_pin.h"
#include "core/services/ssh/ssh_session.h"
#include "core/services/ssh/ssh_theme_transport.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;
class RouterRepository;
class RouterViewModel;

// The answer of an internet-line overlap question: go on or not.
using ConfirmUplinkOverlap = std::function<QCoro::Task<bool>(QList<UplinkOverlap>, QString suggestedRange)>;

// Seams of the enrolment flows; the defaults are those of the running program.
struct EnrolmentSeams {
    Clock* clock = nullptr;
    // The clock of the flows' own waits (tunnel polls, power-cycle probes and
    // limit); the clock above when null. Deadlines and waits for router replies
    // stay on `clock`.
    Clock* waitClock = nullptr;
    RouterAddressMap endpoints;
    std::function<QCoro::Task<>()> cloudPreflight;
    std::function<std::optional<QString>()> shopId;
    std::function<EnrolmentSettings()> settings;
    std::function<std::optional<QList<InterfaceAddress>>()> interfaces;
    std::function<QCoro::Task<std::unique_ptr<SshSession>>(SshEndpoint)> sshOpener;
    // The relay's SSH account, its key and their store, for a router used
    // remotely: its SSH session goes through the relay. The clock and the
    // router addresses are the flows' own when unset.
    ThemeTransportSeams relaySsh;
    // Rewrites the plans' on-login scripts of the channel's router, the one of
    // record `routerId` (the plans' own rewrite when empty).
    std::function<QCoro::Task<>(std::shared_ptr<CommandExecutorService>, QString routerId)> refreshProfileScripts;
    QString logsDir;          // empty: the application's log folder
    MndpScannerSettings mndp; // discovery's sockets, probe target and clock
};

// Router enrolment: the add-router flow with its hardening, on top of the
// router session (`RouterViewModel`) and the router repository.
class RouterEnrolment : public QObject {
    Q_OBJECT
public:
    static constexpr int kTunnelPolls = 15;
    static constexpr std::chrono::seconds kHostKeyWrite{20};
    static constexpr std::chrono::seconds kPollGap{1};
    static constexpr std::chrono::seconds kVersionDeadline{5};
    static constexpr std::chrono::seconds kThemeBound{90};

    RouterEnrolment(RouterViewModel& session, RouterRepository& repository, EnrolmentSeams seams = {},
                    QObject* parent = nullptr);
    ~RouterEnrolment() override;

    // State the screens read.
    bool busy() const { return busy_; }
    const std::optional<QString>& status() const { return status_; }
    const std::optional<QString>& error() const { return error_; }
    bool stoppedAtUplinkOverlap() const { return stoppedAtUplinkOverlap_; }
    const std::optional<EnrolmentOutcome>& lastOutcome() const { return outcome_; }
    AddRouterTrace& trace() { return trace_; }
    RouterDiscovery& discovery() { return *discovery_; }
    RouterViewModel& session() { return session_; }
    // An SSH session to the router checked against the host key of its record:
    // a different key fails with SshHostKeyMismatch before the login. With no
    // key kept (or `repin`), the key offered is stored in the record (cloud,
    // list, device copy) once the login succeeded.
    QCoro::Task<std::unique_ptr<SshSession>> openRouterSsh(RouterModel router, SshEndpoint endpoint,
                                                           bool repin = false);
    // The same check and keep for a router used remotely, through the relay's
    // SSH account to its tunnel address (its router address when it has none).
    QCoro::Task<std::unique_ptr<ThemeUploadTransport>> openRouterSshViaRelay(RouterModel router, bool repin = false);
    // This computer's IPv4 addresses (none when they cannot be read).
    std::optional<QList<InterfaceAddress>> localAddresses() const { return seams_.interfaces(); }
    Clock& waitClock() { return waitClock_; }
    // The channel of the router being added (the session's channel until it selects the router).
    std::shared_ptr<CommandExecutorService> channel() const { return channel_; }

    struct AddRequest {
        QString name;
        QString address;
        QString username;
        QString password;
        std::optional<QString> shopName;
        bool fromBasicSetup = false;
        ConfirmUplinkOverlap confirmUplinkOverlap;
    };
    // The new router as reloaded from the cloud, or none (the error text says
    // why, unless the user stopped at the overlap question). Never throws.
    QCoro::Task<std::optional<RouterModel>> addRouter(AddRequest request);

    static RouterModel newRouterRecord(const QString& model, const QString& hardwareSerial, const QString& name,
                                       const QString& password, const QString& privateKey, const QString& publicKey,
                                       const QString& address, const QString& serial, const QString& shopId,
                                       const std::optional<QString>& shopName, const QString& username,
                                       const QDateTime& now);

    // The hardening of a router just added: scripts, security rules, watch
    // counters, login page and an up-to-date run; sets the outcome.
    QCoro::Task<EnrolmentOutcome> hardenEnrolledRouter(RouterModel router);

    // The internet-line overlap gate: true when the flow may go on.
    QCoro::Task<bool> uplinkOverlapAllows(std::shared_ptr<CommandExecutorService> channel, ConfirmUplinkOverlap confirm,
                                          std::optional<QList<QmNetwork>> planned = std::nullopt);
    // The refusal text for RouterOS 6 and older, else none.
    QCoro::Task<std::optional<QString>> routerOsTooOldOn(std::shared_ptr<CommandExecutorService> channel);
    // True, false, or none when not checked.
    QCoro::Task<std::optional<bool>> hasSetupHotspot(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<QString> routerModelOn(std::shared_ptr<CommandExecutorService> channel);
    // The id of the shop's record for `serial` with `publicKey` (the one this add
    // wrote), read from the cloud; empty when there is none or it cannot be read.
    QCoro::Task<QString> writtenRecordId(QString serial, QString publicKey);
    // Whether the cloud holds no record of that id; false when it cannot be read.
    QCoro::Task<bool> recordGone(QString routerId);

    // Basic set-up (basic_setup.cpp).
    struct BasicSetupRequest {
        QString address;
        QString username;
        QString password;
        // The router password the script writes; none: one drawn for this router.
        std::optional<QString> adminPassword;
        bool afterPowerCycle = false;
        ConfirmUplinkOverlap confirmUplinkOverlap;
        std::optional<QString> expectedSerial;
    };
    // True once the set-up script has been started on the router. Never throws.
    QCoro::Task<bool> applyBasicConfiguration(BasicSetupRequest request);
    static bool basicSetupAllowedOn(const QString& address, const std::optional<QString>& expectedSerial);
    static QString alreadySetUpText();
    static QString alreadyCarriesText();
    static QString screenLeftText();
    // A router password from the system's secure random source.
    static QString drawRouterPassword();
    // Stops a set-up that waits for a power cycle.
    void cancelPowerCycleWait();
    bool powerCycleWaitCancelled() const { return powerCycleWaitCancelled_; }
    bool setupLeasesShortened() const { return setupLeasesShortened_; }
    bool setupRouterHasWifi() const { return setupRouterHasWifi_; }
    // The password the last set-up's script writes, kept once the script was
    // started, even when its run failed: the router may hold it then. For the
    // "Setup Applied!" dialog, the add form and the failure dialog.
    const std::optional<QString>& setupAdminPassword() const { return setupAdminPassword_; }
    std::optional<ConnectionFailure> connectionFailure() const;
    std::optional<int> connectionWaitSeconds() const;

    struct Readiness {
        bool powerCycled = false;
        std::optional<QString> stop;
    };
    QCoro::Task<Readiness> readinessCheck(std::shared_ptr<CommandExecutorService> channel, RouterRow resource,
                                          bool mayAskForChange, QString address, QString username, QString password);

    // Restore of a reset router onto its record (reprovision.cpp).
    static constexpr std::chrono::seconds kRestoredWaitMoving{240};
    static constexpr std::chrono::seconds kRestoredWait{150};
    static constexpr std::chrono::seconds kMovesBySelf{90};
    static constexpr std::chrono::seconds kRestoredRoundGap{3};
    static constexpr std::chrono::seconds kRestoreCloudWrite{20};
    static constexpr std::chrono::seconds kPortalPostWait{8};
    struct ReprovisionRequest {
        QString address;
        QString password;
        QString username;
        RouterModel record;
        ConfirmUplinkOverlap confirmUplinkOverlap;
    };
    // None when the router is back on its record, else the text to show. Never throws.
    QCoro::Task<std::optional<QString>> reprovisionRouter(ReprovisionRequest request);
    // Scripts, login page, security rules, watch counters and an up-to-date run
    // over `channel` (none: the session's); sets the outcome. None unless the scripts failed.
    QCoro::Task<std::optional<QString>> hardenRestoredRouter(RouterModel selected, RouterModel record,
                                                             std::shared_ptr<CommandExecutorService> channel = nullptr);
    struct RestoredRouter {
        std::shared_ptr<CommandExecutorService> executor;
        QString gateway;
    };
    QCoro::Task<std::optional<RestoredRouter>> waitForRestoredRouter(RouterModel record, std::chrono::seconds limit,
                                                                     bool movesBySelf);
    // Logs this computer in to the router's own hotspot (when it is on that
    // hotspot's network); failures are only logged.
    QCoro::Task<> loginToOwnHotspot(QString address, QString password);
    bool thisDeviceIsOnLanOf(const QString& gateway) const;
    // The connection test; with `loginToHotspot`, an address on one of the
    // system's hotspot networks first logs this computer in to that hotspot.
    QCoro::Task<bool> testConnectionVia(QString address, QString username, QString password, bool loginToHotspot);
    // The tunnel's router end rebuilt on the selected router; none when it is complete.
    QCoro::Task<std::optional<QString>> repairWireGuard();
    // The same over `channel`, from `router`'s record.
    QCoro::Task<std::optional<QString>> repairWireGuardOn(std::shared_ptr<CommandExecutorService> channel,
                                                          RouterModel router);
    static std::optional<QString> reprovisionPreflight(const RouterModel& record);
    static QString reprovisionSerialMismatch(const RouterModel& record, const QString& serial);
    static QString reprovisionWrongNetwork(const RouterModel& record, const QString& serial);
    static QString gatewayLabel(const QString& gateway);
    // The layout gateway this computer is on ("192.168.100.254" first), or none.
    std::optional<QString> gatewayOfThisDevice() const;

    std::shared_ptr<CommandExecutorService> makeChannel(const QString& address, const QString& username,
                                                        const QString& password, bool retryReads = true);
    RouterEndpoint endpointOf(const QString& address) const;

signals:
    void changed();

private:
    QCoro::Task<bool> carriesQuillmeade(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<bool> routerHasWifi(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<bool> shortenLeases(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<bool> requestAdvancedMode(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<std::optional<RouterRow>> waitForPowerCycle(QString address, QString username, QString password,
                                                            QString mode, QStringList off);
    bool nearRouter(const QString& address) const;
    QCoro::Task<RouterRows> within(std::shared_ptr<CommandExecutorService> channel, QStringList words,
                                   std::chrono::milliseconds deadline, std::chrono::milliseconds wait);
    void setStatus(std::optional<QString> status);
    void notify() { emit changed(); }
    // The first up-to-date run; its summary.
    QCoro::Task<QString> upToDate(std::shared_ptr<CommandExecutorService> channel, RouterModel router);
    struct StepResult {
        bool ok = false;
        std::optional<QString> problem;
    };
    QCoro::Task<StepResult> securityStep(RouterCommandFn commands, bool block, QStringList secrets);
    QCoro::Task<WatchCountersBestEffort> countersStep(RouterCommandFn commands);
    // `repin`: the router was reset, so the key it offers replaces the kept one.
    QCoro::Task<StepResult> themeStep(RouterModel router, bool repin = false);
    // The record's host key to check, and the keeping of a first (or, with `repin`, a new) one.
    RouterHostKeyPin hostKeyPinOf(const RouterModel& router, bool repin);
    QCoro::Task<std::optional<QString>> restoreSteps(ReprovisionRequest request);

    RouterViewModel& session_;
    RouterRepository& repository_;
    EnrolmentSeams seams_;
    Clock& clock_;
    Clock& waitClock_;
    AddRouterTrace trace_;
    std::unique_ptr<RouterDiscovery> discovery_;
    std::shared_ptr<CommandExecutorService> channel_;
    bool busy_ = false;
    std::optional<QString> status_;
    std::optional<QString> error_;
    bool stoppedAtUplinkOverlap_ = false;
    std::optional<EnrolmentOutcome> outcome_;
    bool powerCycleWaitCancelled_ = false;
    bool setupLeasesShortened_ = false;
    bool setupRouterHasWifi_ = false;
    std::optional<QString> setupAdminPassword_;
    bool setupRefusedUpFront_ = false;
};

} // namespace qm
