#pragma once

// What a LAN port carries on the bridge QM_Bridge (its role, given by its VLAN),
// how the roles are read from the router's tables, and the texts of a requested
// role change.

#include "core/routeros/command_executor.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

inline constexpr const char* kLanBridge = "QM_Bridge";

// `free` is the management VLAN.
enum class PortRoleKind { hotspot, pppoe, free, rented, trunk, notUsed, other };

// One role a port can be given.
struct PortRoleOption {
    static constexpr int kNotUsedId = -1;
    static constexpr int kTrunkId = -2;
    static constexpr int kRentedId = -3;

    int vlanId = kNotUsedId;
    QString interfaceName;
    PortRoleKind kind = PortRoleKind::notUsed;
    QString label;

    static PortRoleOption notUsed();
    static PortRoleOption trunk();
    static PortRoleOption rented();
    // The role made for a VLAN id no option has: "VLAN <id>".
    static PortRoleOption forVlan(int vlanId);

    bool isRented() const { return vlanId == kRentedId; }
    bool operator==(const PortRoleOption&) const = default;
};

// The kind a VLAN interface of QM_Bridge stands for, by its name.
PortRoleKind portRoleKindOf(const QString& vlanInterface);
// The role's text: "Hotspot", "PPPoE", "Free", "Rented", "Trunk", "Not used", or its label.
QString portRoleLabel(const AppLocalizations& l10n, const PortRoleOption& option);

// The roles offered from the VLAN interfaces of QM_Bridge (rows with name and
// vlan-id, in reply order) and the members of QM_HOTSPOT: Not used first, the
// VLAN roles by id, then Rented and Trunk. The rented networks' VLAN
// interfaces go to `rentVlanNames` instead.
QList<PortRoleOption> portRoleOptionsOf(const RouterRows& vlanRows, const QSet<QString>& hotspotMembers,
                                        QMap<int, QString>& rentVlanNames);

// One bridge port row as the roles need it.
struct LanBridgePort {
    QString id;
    int pvid = 1;
    QString frameTypes;
};

// A port's role from what was read; `rentVlanId` is set when it is Rented.
PortRoleOption portRoleOf(const QString& port, const std::optional<LanBridgePort>& bridgePort,
                          const QList<PortRoleOption>& options, const QMap<int, QString>& rentVlanNames,
                          std::optional<int>& rentVlanId);

// A router field's text (blanks around allowed) as a whole number; none when not one.
std::optional<int> wholeNumberOf(const QString& text);
// The pvid text of a bridge port row as a whole number, 1 when missing or not one.
int portVlanIdOf(const QString& pvid);
// A member list text ("a, b,,c") as its ordered items.
QStringList memberListOf(const QString& text);

// A requested role change and its texts.
class PortRoleChange {
public:
    PortRoleChange(QString port, std::optional<PortRoleOption> from, PortRoleOption to);

    const QString& port() const { return port_; }
    const std::optional<PortRoleOption>& from() const { return from_; }
    const PortRoleOption& to() const { return to_; }

    // "Change what <port> carries?"
    QString title(const AppLocalizations& l10n) const;
    // Moving a port off the management VLAN may cut the user off; none otherwise.
    std::optional<QString> warning(const AppLocalizations& l10n) const;
    // "Move anyway" off the management VLAN, else "Move the port".
    QString confirmLabel(const AppLocalizations& l10n) const;
    // "<from>  →  <to>", or the new role alone.
    QString transition(const AppLocalizations& l10n) const;
    bool fromFree() const { return from_ && from_->kind == PortRoleKind::free; }
    bool isNoOp() const;

private:
    QString port_;
    std::optional<PortRoleOption> from_;
    PortRoleOption to_;
};

} // namespace qm
