#pragma once

// The short texts of port limits and rented ports that the port cards and
// LAN management's limit column show.

#include "features/lan/model/port_limit.h"
#include "core/services/sales/extension_sale.h"

#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm {

class AppLocalizations;

QString portLimitStateLabel(const AppLocalizations& l10n, PortLimitState state);
QString rentedStatusLabel(const AppLocalizations& l10n, RentedPortStatus status);
// Green 700 for active, orange 800 for needs-repair, red 700 for the blocked states.
std::optional<QRgb> rentedStatusColor(RentedPortStatus status);

// "1.2 GB" or "1.2 GB / 5 GB", the same in both languages.
QString portLimitUsageText(const PortLimit& limit);
// "2d 3h left" while time is left on a set clock, else "Ends <end>"; none without an end.
std::optional<QString> portLimitTimeText(const AppLocalizations& l10n, const PortLimit& limit,
                                         std::optional<std::int64_t> now);
// Usage ("1 GB of 5 GB"), the spaced time and the state, joined by " · ".
QString portLimitCardLine(const AppLocalizations& l10n, const PortLimit& limit, std::optional<std::int64_t> now);
// Usage, time, speed and state, joined by " · ".
QString portLimitSummary(const AppLocalizations& l10n, const PortLimit& limit, std::optional<std::int64_t> now);
// "Ports: ether3, ether4".
QString portLimitPortsLine(const AppLocalizations& l10n, const QStringList& ports);
// The one text of every form problem.
QString portLimitProblemText(const AppLocalizations& l10n);
// What became of a rental's sale; none without an outcome.
std::optional<QString> rentSaleText(const AppLocalizations& l10n, const std::optional<ExtensionSale>& sale,
                                    std::optional<std::int64_t> price);

} // namespace qm
