#pragma once

// The router side of LAN Management: reads the ports, roles and limits of
// QM_Bridge from one router, and writes a port's role, rent, name and limit
// there. Every sentence goes through the handle it is made over, so a layout
// read from one router is never written to another.

#include "core/routeros/command_executor.h"
#include "core/services/router/interface_comment_service.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/api/port_limit_service.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

class Clock;

// The LAN layout of one router, as read.
struct LanLayout {
    QString routerId;
    bool hasVlanLayout = false;
    RouterRows ports;
    QList<PortRoleOption> roleOptions;
    QMap<QString, PortRoleOption> portRoles;
    QMap<QString, QString> bridgePortIds;
    QMap<int, QString> staticVlanRowIds;
    QSet<int> bridgeVlanIds;
    QMap<int, QString> rentVlanNames;
    QMap<QString, int> rentedPorts;
    // None until read, or when the limit audit failed (limitError says why).
    std::optional<PortLimitAudit> limitAudit;
    std::optional<QString> limitError;
};

// The parts the form writes that the router holds otherwise now, as the
// texts name them; empty when none changed. "-used:" and the hold are never
// compared: the router's pass and a block keep them.
QStringList portLimitChangedParts(const PortLimitOpenedOn& opened, const std::optional<PortLimit>& now);

// A read onto a layout: what it built, and its failure (the parts the
// failed step and those after it would have read stay as they were).
struct LanRead {
    LanLayout layout;
    std::optional<Failure> failure;
};

// How a role write ended once its sentences went: the layout read after it,
// or that read's failure; `done` is false when the write counts as failed.
struct LanWriteEnd {
    std::optional<LanLayout> layout;
    std::optional<Failure> readFailure;
    bool done = true;
};

// How a limit's sentences go. `used`: whether the state comment keeps the
// bytes the router's pass booked since the audit (keep), or writes the
// builder's figure (a renewal and a reset write 0). `beforeSend` runs once
// the sentences are built, before the first goes; it may throw to refuse.
struct LanLimitSend {
    PortLimitService::UsedBytes used = PortLimitService::UsedBytes::keep;
    std::function<QCoro::Task<>(const PortLimitAudit&, const std::optional<PortLimit>&)> beforeSend;
    // Times the waits of a write the router's pass made step aside; Clock::system() when null.
    Clock* clock = nullptr;
    // The limit the form was opened on: the write is refused, naming what
    // changed, when the router holds another in a part the form writes.
    std::optional<PortLimitOpenedOn> openedOn;
    // What the texts call the limit (the port); the interface when empty.
    QString name;
};

class LanLayoutService {
public:
    using LimitBuilder =
        std::function<Sentences(const PortLimitAudit&, const QString& interface, const std::optional<PortLimit>&)>;
    using LimitSend = LanLimitSend;

    explicit LanLayoutService(BoundRouter router);

    const BoundRouter& router() const { return router_; }

    // The whole layout, with the limits of the rented ports.
    QCoro::Task<Outcome<LanLayout>> read();
    // Reads the layout onto `layout` (the one shown, or an empty one), part by part.
    QCoro::Task<LanRead> readOnto(LanLayout layout);
    // The limit audit of a layout: empty without a rented port.
    QCoro::Task<LanLayout> withLimits(LanLayout layout);

    // Gives a port a role, starting from the layout the screen shows (read
    // from this router): a rented port's network and limit go first, a port
    // given the Rented role gets a rented network of its own. `admin` is the
    // member's router.admin.
    QCoro::Task<Outcome<LanWriteEnd>> setRole(LanLayout shown, QString port, PortRoleOption role, bool admin);
    // Whether the /28 renting the port would take lacks a source NAT; fails when the tables cannot be read.
    QCoro::Task<bool> rentNatUncovered(QString port);
    // Writes the sentences a builder makes from a fresh limit audit.
    QCoro::Task<Outcome<void>> writeLimit(QString interface, LimitBuilder build, LimitSend how = {});
    // Fails with the refusals of InterfaceCommentService or the router's error.
    QCoro::Task<> setPortName(QString port, QString name, PermissionCheck can);

private:
    QCoro::Task<RouterRows> list(QStringList words);
    QCoro::Task<bool> exists(QString bridgePortId);
    QCoro::Task<> reread();
    QCoro::Task<> member(int vlanId, QString port, bool add, bool tagged);
    QCoro::Task<std::optional<QString>> ensureStaticVlanRow(int vlanId);
    QCoro::Task<> clearFromAllVlans(QString port);
    QCoro::Task<LanWriteEnd> writeRole(QString port, PortRoleOption role, bool admin);
    // Whether the 5-minute restore scheduler of that name is on the router; throws when it cannot be read.
    QCoro::Task<bool> restoreArmed(QString name);
    // Removes it when it is there; true when it is known gone.
    QCoro::Task<bool> removeRestoreIfThere(QString name);
    // How arming a restore ended: its failure, if any, and whether the router
    // is known to be left without the restore.
    struct ArmEnd {
        std::exception_ptr failure;
        bool gone = true;
    };
    // Sends the arm; when its reply is lost or late the restore is taken back
    // if it is there, as nothing else was written.
    QCoro::Task<ArmEnd> armRestore(QStringList arm, QString name);
    QCoro::Task<LanWriteEnd> writeRoleSentences(QString port, PortRoleOption role, bool admin);
    QCoro::Task<LanWriteEnd> rent(QString port, bool admin);
    QCoro::Task<> takeRented(QString port, bool admin);
    QCoro::Task<LanWriteEnd> finalRead(bool done = true);

    BoundRouter router_;
    // The working copy of the layout during a write.
    LanLayout layout_;
    // Whether the running rent has sent its first write.
    bool rentSending_ = false;
};

} // namespace qm
