#pragma once

// Whether the selected router can run the PPPoE service and whether it runs:
// the VLAN layout, the server, the suspension profile, the enforcement script
// and its scheduler, the clock, the notice page, the gateway and the bridge
// ports. Switches the service on, keeps the enforcement script current, moves
// ports between the hotspot and PPPoE VLANs and switches the status page.
// App-wide; each use case works on the router selected when it starts, and a
// switch to another router resets the page's state and reads the new one. It
// checks no permission itself (the page does).

#include "core/scripts/status_page_rules.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"
#include "features/pppoe/service/pppoe_setup_service.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class SelectedRouter;

// What the status page service does on the router.
struct PppoeStatusPageOps {
    std::function<QCoro::Task<IsolirNoticeState>(BoundRouter)> isolirNotice;
    std::function<QCoro::Task<>(BoundRouter)> ensureDenyAllLast;
    // Switches the page on; the network it serves.
    std::function<QCoro::Task<StatusPageNetwork>(BoundRouter)> write;
    std::function<QCoro::Task<>(BoundRouter)> remove;
};

struct PppoeSetupDeps {
    // A handle on the selected router at the call (none while no router is selected).
    std::function<std::optional<BoundRouter>()> bind;
    // Its switched() resets the page's state and reads the new router.
    SelectedRouter* selection = nullptr;
    // The selected router's record.
    std::function<std::optional<RouterModel>()> selectedRouter;
    // Records the status-page switch on the router's record (throws its failure).
    std::function<QCoro::Task<>(QString routerId, std::optional<QString> contact, bool enabled)> recordStatusPage;
    PppoeStatusPageOps statusPage;
    // The NTP servers written when NTP is switched on (the enrolment setting when unset).
    std::function<QStringList()> ntpServers;
    // Whether the member holds a permission; every router write needs "pppoe.manage".
    std::function<bool(ShopPermission)> can;
};

class PppoeSetupViewModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kEnforcementName = pppoe_setup_service::kEnforcementName;
    static inline const QString kEnforcementVersion = pppoe_setup_service::kEnforcementVersion;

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
    // Each carrying the router it was read from.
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
    // The selected router's channel is in place: lists emptied by a switch are read now.
    void routerReady();
    // True when the PPPoE server runs afterwards.
    // `shownFor`, when given, is the router the screen showed when the press
    // was asked for: the press is refused unless the page is still of it.
    QCoro::Task<bool> enablePppoe(std::optional<QString> shownFor = std::nullopt);
    // True when the enforcement script ran to its end.
    QCoro::Task<bool> runEnforcementNow();
    // Moves the port on the router it was read from; refused once another is selected.
    QCoro::Task<bool> setPortRole(PortStatus port, bool toPppoe);
    // Fails only with "No router selected." when the router has no channel.
    QCoro::Task<bool> setStatusPage(bool on, std::optional<QString> contact,
                                    std::optional<QString> shownFor = std::nullopt);
    QCoro::Task<bool> saveStatusPageContact(QString contact, std::optional<QString> shownFor = std::nullopt);
    // The router the page was last read from ("" before the first read).
    const QString& shownRouter() const { return readFrom_; }

signals:
    void changed();

public:
    struct Run;

private:
    std::optional<BoundRouter> bound() const { return deps_.bind ? deps_.bind() : std::nullopt; }
    // The selection moved: the old router's state goes, the new one is read.
    void routerSwitched();
    // The stop text when the page was last read from another router than the handle's.
    bool mayManage() const;
    std::optional<QString> foreignRefusal(const std::optional<BoundRouter>& handle) const;
    // The stop text when the screen asked for another router than the page is of now.
    std::optional<QString> staleRefusal(const std::optional<QString>& shownFor) const;
    void notify() { emit changed(); }
    void setStep(const QString& text);
    QCoro::Task<> refreshBody();
    QCoro::Task<> readNoticePage(BoundRouter router);
    QCoro::Task<> setUpNotice(BoundRouter router);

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
    quint64 switches_ = 0;
    // Emptied by a switch and not read since.
    bool awaitingRouter_ = false;
    // The router the page was last read from (kept over a switch, so a press
    // on what it showed is refused).
    QString readFrom_;
    QString readName_;
    // The names of the routers read, for the text of a refused port.
    QHash<QString, QString> routerNames_;
};

} // namespace qm
