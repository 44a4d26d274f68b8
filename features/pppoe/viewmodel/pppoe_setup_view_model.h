#pragma once

// Whether the selected router can run the PPPoE service and whether it runs:
// the VLAN layout, the server, the suspension profile, the enforcement script
// and its scheduler, the clock, the notice page, the gateway and the bridge
// ports. Switches the service on, keeps the enforcement script current, moves
// ports between the hotspot and PPPoE VLANs and switches the status page.
// App-wide; it checks no permission itself (the page does).

#include "core/scripts/status_page_rules.h"
#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class CommandExecutorService;

// One bridge port as last read.
struct PortStatus {
    QString id;
    QString interface;
    int pvid = 1;
    // "Hotspot", "PPPoE", "Management" or "VLAN <pvid>".
    QString roleLabel() const;
    bool operator==(const PortStatus&) const = default;
};

// What the status page service does on the router.
struct PppoeStatusPageOps {
    using Channel = std::shared_ptr<CommandExecutorService>;
    std::function<QCoro::Task<IsolirNoticeState>(Channel)> isolirNotice;
    std::function<QCoro::Task<>(Channel)> ensureDenyAllLast;
    // Switches the page on; the network it serves.
    std::function<QCoro::Task<StatusPageNetwork>(Channel)> write;
    std::function<QCoro::Task<>(Channel)> remove;
};

struct PppoeSetupDeps {
    // The selected router's channel at the call (none while no router is selected).
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
    // The selected router's record.
    std::function<std::optional<RouterModel>()> selectedRouter;
    // Records the status-page switch on the router's record (throws its failure).
    std::function<QCoro::Task<>(QString routerId, std::optional<QString> contact, bool enabled)> recordStatusPage;
    PppoeStatusPageOps statusPage;
    // The NTP servers written when NTP is switched on (the enrolment setting when unset).
    std::function<QStringList()> ntpServers;
};

class PppoeSetupViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kEnforcementName = QStringLiteral("quillmeade_pppoe");
    static inline const QString kEnforcementVersion = QStringLiteral("qm-enf-9");
    static inline const QString kBootstrapName = QStringLiteral("qm_pppoe_bootstrap");
    static inline const QString kNoticeName = QStringLiteral("qm_pppoe_notice");

    explicit PppoeSetupViewModel(PppoeSetupDeps deps, QObject* parent = nullptr);
    ~PppoeSetupViewModel() override;

    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& step() const { return step_; }
    bool vlanLayout() const { return vlanLayout_; }
    bool serverRunning() const { return serverRunning_; }
    bool suspensionProfile() const { return suspensionProfile_; }
    bool enforcementOk() const { return enforcementOk_; }
    bool enforcementReplaced() const { return enforcementReplaced_; }
    bool clockSynced() const { return clockSynced_; }
    const std::optional<QString>& clockNote() const { return clockNote_; }
    const std::optional<QString>& routerDate() const { return routerDate_; }
    bool noticeReady() const { return noticeReady_; }
    bool noticeNoProxy() const { return noticeNoProxy_; }
    const std::optional<QString>& noticeWarning() const { return noticeWarning_; }
    const QList<PortStatus>& ports() const { return ports_; }
    const std::optional<QString>& gatewayAddress() const { return gatewayAddress_; }
    bool statusPageBusy() const { return statusPageBusy_; }
    const std::optional<QString>& statusPageError() const { return statusPageError_; }
    bool statusPageStoreFailed() const { return statusPageStoreFailed_; }
    // From the selected router's record.
    bool statusPageOn() const;
    std::optional<QString> statusPageContact() const;

    // Completes when the read ends; never fails. Without `force` a read in flight is joined.
    QCoro::Task<> refresh(bool force = false);
    // True when the PPPoE server runs afterwards.
    QCoro::Task<bool> enablePppoe();
    // True when the enforcement script ran to its end.
    QCoro::Task<bool> runEnforcementNow();
    QCoro::Task<bool> setPortRole(PortStatus port, bool toPppoe);
    // Fails only with "No router selected." when the router has no channel.
    QCoro::Task<bool> setStatusPage(bool on, std::optional<QString> contact);
    QCoro::Task<bool> saveStatusPageContact(QString contact);

    // The notice script Enable PPPoE runs.
    static QString noticeScript();

signals:
    void changed();

public:
    struct Run;

private:
    using Channel = std::shared_ptr<CommandExecutorService>;
    Channel channel() const;
    void notify() { emit changed(); }
    void setStep(const QString& text);
    QCoro::Task<> refreshBody();
    QCoro::Task<> installEnforcement(bool enable);
    QCoro::Task<QString> enforcementScriptVersion();
    QCoro::Task<bool> repairEnforcement();
    QCoro::Task<> runScript(QString name, QString source);
    QCoro::Task<> removeNamed(QString name);
    QCoro::Task<> setUntagged(int vlanId, QString interface, bool add);
    QCoro::Task<> refreshPorts();
    QCoro::Task<> checkClock();
    QCoro::Task<std::optional<bool>> clockSetByHand();
    QCoro::Task<> readGateway();
    QCoro::Task<> readNoticePage();
    QCoro::Task<> setUpNotice();

    PppoeSetupDeps deps_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> step_;
    bool vlanLayout_ = false;
    bool serverRunning_ = false;
    bool suspensionProfile_ = false;
    bool enforcementOk_ = false;
    bool enforcementReplaced_ = false;
    bool clockSynced_ = false;
    std::optional<QString> clockNote_;
    std::optional<QString> routerDate_;
    bool noticeReady_ = false;
    bool noticeNoProxy_ = false;
    std::optional<QString> noticeWarning_;
    QList<PortStatus> ports_;
    std::optional<QString> gatewayAddress_;
    bool statusPageBusy_ = false;
    std::optional<QString> statusPageError_;
    bool statusPageStoreFailed_ = false;
    std::shared_ptr<Run> refreshing_;
};

} // namespace qm
