#pragma once

// LAN Management: the LAN ports of the selected router, what each carries on
// QM_Bridge, their names, and the role, rent and limit writes. One app-wide
// instance; other view models read the roles and move ports through `setRole`.
// A write goes to the router the layout was read from (or the handle a
// screen's flow started with), never to one selected since.

#include "core/routeros/router_row.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "features/lan/model/port_limit.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/service/lan_layout_service.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/viewmodel/lan_router_link.h"
#include "features/lan/service/rented_ports_lan.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class RouterSession;
class SelectedRouter;

// The selection's switch resets and reloads the layout.
struct LanManagementDeps : LanRouterLink {
    // Whether the signed-in member holds a permission.
    std::function<bool(ShopPermission)> can;

    // Over the app's router session and the member's standing.
    static LanManagementDeps of(RouterSession& session, std::function<bool(ShopPermission)> can);
};

class LanManagementViewModel : public QObject, public RentedPortsLan {
    Q_OBJECT
public:
    // Starts a full read at once.
    explicit LanManagementViewModel(LanManagementDeps deps, QObject* parent = nullptr);
    ~LanManagementViewModel() override;

    bool isLoading() const { return isLoading_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& errorText() const override { return errorText_; }
    bool hasVlanLayout() const { return layout_.hasVlanLayout; }
    const RouterRows& ports() const override { return layout_.ports; }
    const QList<PortRoleOption>& roleOptions() const override { return layout_.roleOptions; }
    const QMap<QString, PortRoleOption>& portRoles() const override { return layout_.portRoles; }
    const QMap<QString, QString>& bridgePortIds() const { return layout_.bridgePortIds; }
    const QMap<int, QString>& staticVlanRowIds() const { return layout_.staticVlanRowIds; }
    const QSet<int>& bridgeVlanIds() const { return layout_.bridgeVlanIds; }
    const QMap<int, QString>& rentVlanNames() const { return layout_.rentVlanNames; }
    const QMap<QString, int>& rentedPorts() const { return layout_.rentedPorts; }
    const std::optional<PortLimitAudit>& limitAudit() const override { return layout_.limitAudit; }
    // The handle the layout was read with; none before a read.
    const std::optional<BoundRouter>& layoutRouter() const { return layoutRouter_; }
    bool canAdminRouter() const;

    // The writes below take `shown`, the handle a screen's flow started with
    // (layoutRouter() then); none means the handle the layout was read with.
    // Refused with the stop text once another router is selected.

    // Reads the layout; never fails (a failure lands in errorText). A silent
    // refresh neither raises isLoading nor notifies at its start. Reads
    // through `on`, or the selected router when none.
    QCoro::Task<> fetchLanData(bool isSilentRefresh = false, std::optional<BoundRouter> on = std::nullopt) override;
    // True when the role was written and the layout read again.
    QCoro::Task<bool> setRole(QString port, PortRoleOption role,
                              std::optional<BoundRouter> shown = std::nullopt) override;

    // Names.
    std::optional<QString> commentOf(const QString& port) const override;
    // Fails with the refusal or error of the write.
    QCoro::Task<> setPortName(QString port, QString name, std::optional<BoundRouter> shown = std::nullopt);

    // Renting and limits.
    bool rentLeaving(const QString& port, const PortRoleOption& role) const;
    std::optional<QString> rentedInterfaceOf(const QString& port) const override;
    QCoro::Task<bool> rentNatUncovered(QString port);
    std::optional<PortLimit> limitOf(const QString& port) const;
    std::int64_t limitNow() const;
    QCoro::Task<> saveLimit(QString port, PortLimitForm form, std::optional<BoundRouter> shown = std::nullopt) override;
    QCoro::Task<> extendLimit(QString port, PortLimitExtension extension,
                              std::optional<BoundRouter> shown = std::nullopt);
    QCoro::Task<> resetLimitUsage(QString port, std::optional<BoundRouter> shown = std::nullopt);
    QCoro::Task<> removeLimit(QString port, std::optional<BoundRouter> shown = std::nullopt);

signals:
    void changed();

private:
    using SentenceBuilder = LanLayoutService::LimitBuilder;

    void notify() { emit changed(); }
    void requireAdmin() const;
    void reset();
    // The handle a write goes through, or the refusal's text and kind.
    Outcome<BoundRouter> writeHandle(const std::optional<BoundRouter>& shown) const;
    // Whether what `router` read may replace the layout shown.
    bool mayAdopt(const BoundRouter& router) const;
    // Whether the layout shown is `on`'s, after reading it when it is not.
    QCoro::Task<bool> layoutOn(BoundRouter on);
    void adopt(LanLayout layout, const BoundRouter& router);
    // The state comment keeps the bytes the router booked meanwhile unless `used` says write.
    // With `openedOn` (the limit the form showed) a change of it since on the router is refused, naming it.
    QCoro::Task<> limitWrite(QString port, SentenceBuilder build, std::optional<BoundRouter> shown,
                             PortLimitService::UsedBytes used = PortLimitService::UsedBytes::keep,
                             std::optional<PortLimitOpenedOn> openedOn = std::nullopt);

    LanManagementDeps deps_;
    Clock& clock_;
    bool isLoading_ = true;
    bool isSaving_ = false;
    std::optional<QString> errorText_;
    LanLayout layout_;
    std::optional<BoundRouter> layoutRouter_;
    // A switch found the new router still opening: it is read once it answers.
    bool awaitingRouter_ = false;
    // Each full read's number; an older read stops writing once a newer one starts.
    quint64 readGeneration_ = 0;
};

} // namespace qm
