#pragma once

// LAN Management: the LAN ports of the selected router, what each carries on
// QM_Bridge, their names, and the role, rent and limit writes. One app-wide
// instance; other view models read the roles and move ports through `setRole`.

#include "core/routeros/command_executor.h"
#include "core/services/membership/shop_permission.h"
#include "features/settings/lan/port_limit.h"
#include "features/settings/lan/port_roles.h"
#include "features/settings/service/port_limit_service.h"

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
class CommandExecutorService;
class RouterSession;

struct LanManagementDeps {
    Clock* clock = nullptr; // Clock::system() when null
    // The selected router's command channel; none when no router is selected.
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
    // Whether the signed-in member holds a permission.
    std::function<bool(ShopPermission)> can;

    // Over the app's router session and the member's standing.
    static LanManagementDeps of(RouterSession& session, std::function<bool(ShopPermission)> can);
};

class LanManagementViewModel : public QObject {
    Q_OBJECT
public:
    // Starts a full read at once.
    explicit LanManagementViewModel(LanManagementDeps deps, QObject* parent = nullptr);
    ~LanManagementViewModel() override;

    bool isLoading() const { return isLoading_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    bool hasVlanLayout() const { return hasVlanLayout_; }
    const RouterRows& ports() const { return ports_; }
    const QList<PortRoleOption>& roleOptions() const { return roleOptions_; }
    const QMap<QString, PortRoleOption>& portRoles() const { return portRoles_; }
    const QMap<QString, QString>& bridgePortIds() const { return bridgePortIds_; }
    const QMap<int, QString>& staticVlanRowIds() const { return staticVlanRowIds_; }
    const QSet<int>& bridgeVlanIds() const { return bridgeVlanIds_; }
    const QMap<int, QString>& rentVlanNames() const { return rentVlanNames_; }
    const QMap<QString, int>& rentedPorts() const { return rentedPorts_; }
    const std::optional<PortLimitAudit>& limitAudit() const { return limitAudit_; }
    bool canAdminRouter() const;

    // Reads the layout; never fails (a failure lands in errorText). A silent
    // refresh neither raises isLoading nor notifies at its start.
    QCoro::Task<> fetchLanData(bool isSilentRefresh = false);
    // True when the role was written and the layout read again.
    QCoro::Task<bool> setRole(QString port, PortRoleOption role);

    // Names.
    std::optional<QString> commentOf(const QString& port) const;
    // Fails with the refusal or error of the write.
    QCoro::Task<> setPortName(QString port, QString name);

    // Renting and limits.
    bool rentLeaving(const QString& port, const PortRoleOption& role) const;
    std::optional<QString> rentedInterfaceOf(const QString& port) const;
    QCoro::Task<bool> rentNatUncovered(QString port);
    std::optional<PortLimit> limitOf(const QString& port) const;
    std::int64_t limitNow() const;
    QCoro::Task<> saveLimit(QString port, PortLimitForm form);
    QCoro::Task<> extendLimit(QString port, PortLimitExtension extension);
    QCoro::Task<> resetLimitUsage(QString port);
    QCoro::Task<> removeLimit(QString port);

signals:
    void changed();

private:
    struct Read;
    using SentenceBuilder =
        std::function<Sentences(const PortLimitAudit&, const QString& interface, const std::optional<PortLimit>&)>;

    void notify() { emit changed(); }
    std::shared_ptr<CommandExecutorService> channel() const;
    QCoro::Task<RouterRows> execute(QStringList words);
    QCoro::Task<RouterRows> list(QStringList words);
    QCoro::Task<bool> exists(QString bridgePortId);
    QCoro::Task<> member(int vlanId, QString port, bool add, bool tagged);
    QCoro::Task<std::optional<QString>> ensureStaticVlanRow(int vlanId);
    QCoro::Task<> clearFromAllVlans(QString port);
    QCoro::Task<> writeRole(QString port, PortRoleOption role);
    QCoro::Task<bool> setRented(QString port);
    QCoro::Task<> takeRented(QString port);
    QCoro::Task<> readLimits();
    QCoro::Task<> limitWrite(QString port, SentenceBuilder build);
    void requireAdmin() const;

    LanManagementDeps deps_;
    Clock& clock_;
    bool isLoading_ = true;
    bool isSaving_ = false;
    std::optional<QString> errorText_;
    bool hasVlanLayout_ = false;
    RouterRows ports_;
    QList<PortRoleOption> roleOptions_;
    QMap<QString, PortRoleOption> portRoles_;
    QMap<QString, QString> bridgePortIds_;
    QMap<int, QString> staticVlanRowIds_;
    QSet<int> bridgeVlanIds_;
    QMap<int, QString> rentVlanNames_;
    QMap<QString, int> rentedPorts_;
    std::optional<PortLimitAudit> limitAudit_;
    // Each full read's number; an older read stops writing once a newer one starts.
    quint64 readGeneration_ = 0;
};

} // namespace qm
