#include "features/lan/api/port_roles.h"

#include "core/scripts/rent_network.h"
#include "core/utils/whole_number.h"
#include "l10n/app_localizations.h"

#include <algorithm>

namespace qm {

PortRoleOption PortRoleOption::notUsed() {
    return {kNotUsedId, QString(), PortRoleKind::notUsed, QStringLiteral("Not used")};
}
PortRoleOption PortRoleOption::trunk() { return {kTrunkId, QString(), PortRoleKind::trunk, QStringLiteral("Trunk")}; }
PortRoleOption PortRoleOption::rented() {
    return {kRentedId, QString(), PortRoleKind::rented, QStringLiteral("Rented")};
}
PortRoleOption PortRoleOption::forVlan(int vlanId) {
    return {vlanId, QString(), PortRoleKind::other, QStringLiteral("VLAN ") + QString::number(vlanId)};
}

PortRoleKind portRoleKindOf(const QString& vlanInterface) {
    if (vlanInterface == QLatin1String("vlan_hotspot")) return PortRoleKind::hotspot;
    if (vlanInterface == QLatin1String("vlan_pppoe")) return PortRoleKind::pppoe;
    if (vlanInterface == QLatin1String("vlan_mgmt")) return PortRoleKind::free;
    return PortRoleKind::other;
}

QString portRoleLabel(const AppLocalizations& l10n, const PortRoleOption& option) {
    switch (option.kind) {
    case PortRoleKind::hotspot: return l10n.text("lanRoleHotspot");
    case PortRoleKind::pppoe: return l10n.text("lanRolePppoe");
    case PortRoleKind::free: return l10n.text("lanRoleFree");
    case PortRoleKind::rented: return l10n.text("lanRoleRented");
    case PortRoleKind::trunk: return l10n.text("lanRoleTrunk");
    case PortRoleKind::notUsed: return l10n.text("lanRoleNotUsed");
    case PortRoleKind::other: break;
    }
    return option.label;
}

QList<PortRoleOption> portRoleOptionsOf(const RouterRows& vlanRows, const QSet<QString>& hotspotMembers,
                                        QMap<int, QString>& rentVlanNames) {
    QList<PortRoleOption> vlans;
    for (const RouterRow& row : vlanRows) {
        const std::optional<int> id = wholeNumberOf(rowText(row, QStringLiteral("vlan-id")));
        const QString name = rowText(row, QStringLiteral("name"));
        if (!id || name.isEmpty()) continue;
        if (isRentInterfaceName(name)) {
            rentVlanNames.insert(*id, name);
            continue;
        }
        const PortRoleKind kind = portRoleKindOf(name);
        const QString label =
            kind == PortRoleKind::other && hotspotMembers.contains(name) ? QStringLiteral("Hotspot: ") + name : name;
        vlans.append({*id, name, kind, label});
    }
    std::stable_sort(vlans.begin(), vlans.end(),
                     [](const PortRoleOption& a, const PortRoleOption& b) { return a.vlanId < b.vlanId; });
    QList<PortRoleOption> options{PortRoleOption::notUsed()};
    options.append(vlans);
    options.append(PortRoleOption::rented());
    options.append(PortRoleOption::trunk());
    return options;
}

PortRoleOption portRoleOf(const QString& port, const std::optional<LanBridgePort>& bridgePort,
                          const QList<PortRoleOption>& options, const QMap<int, QString>& rentVlanNames,
                          std::optional<int>& rentVlanId) {
    rentVlanId.reset();
    if (!bridgePort) return PortRoleOption::notUsed();
    if (bridgePort->frameTypes == QLatin1String("admit-only-vlan-tagged")) return PortRoleOption::trunk();
    const int pvid = bridgePort->pvid;
    if (rentVlanNames.value(pvid) == rentInterfaceName(port)) {
        rentVlanId = pvid;
        return PortRoleOption::rented();
    }
    for (const PortRoleOption& option : options)
        if (option.vlanId == pvid) return option;
    return PortRoleOption::forVlan(pvid);
}

std::optional<int> wholeNumberOf(const QString& text) { return trimmedWholeNumber<int>(text); }

int portVlanIdOf(const QString& pvid) { return wholeNumberOf(pvid).value_or(1); }

QStringList memberListOf(const QString& text) {
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString item = piece.trimmed();
        if (!item.isEmpty() && !out.contains(item)) out << item;
    }
    return out;
}

PortRoleChange::PortRoleChange(QString port, std::optional<PortRoleOption> from, PortRoleOption to)
    : port_(std::move(port)), from_(std::move(from)), to_(std::move(to)) {}

QString PortRoleChange::title(const AppLocalizations& l10n) const { return l10n.format("lanRoleChangeTitle", {port_}); }

std::optional<QString> PortRoleChange::warning(const AppLocalizations& l10n) const {
    if (!fromFree()) return std::nullopt;
    return l10n.format("lanRoleChangeWarning", {port_});
}

QString PortRoleChange::confirmLabel(const AppLocalizations& l10n) const {
    return l10n.text(fromFree() ? "lanRoleMoveAnyway" : "lanRoleMovePort");
}

QString PortRoleChange::transition(const AppLocalizations& l10n) const {
    if (!from_) return portRoleLabel(l10n, to_);
    return portRoleLabel(l10n, *from_) + QStringLiteral("  \u2192  ") + portRoleLabel(l10n, to_);
}

bool PortRoleChange::isNoOp() const {
    return from_ && from_->kind == to_.kind && from_->interfaceName == to_.interfaceName;
}

} // namespace qm
