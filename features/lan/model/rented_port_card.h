#pragma once

// One rented port as the screens show it, the actions its card offers and the
// texts of those actions: what renewing does and what a finished action says.

#include "core/scripts/rent_network.h"
#include "features/lan/model/port_limit.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm {

class AppLocalizations;

struct RentedPortCard {
    QString port;
    std::optional<QString> comment;
    bool linkUp = false;
    RentedPortStatus status = RentedPortStatus::active;
    int vlanId = 0;
    std::optional<RentSubnet> subnet;
    std::optional<qint64> leases;
    std::optional<PortLimit> limit;
    std::optional<std::int64_t> now;
    QStringList problems;

    // The queue's speed; empty without a limit.
    RateLimit speed() const;
    std::optional<std::int64_t> secondsLeft() const;
    // The limit has an end and the clock of the read is not set.
    bool timePaused() const;
    // Data used over the cap, held to 0..1; none without a cap.
    std::optional<double> usedFraction() const;
    std::optional<std::int64_t> usedBytes() const;
};

// The new end of a renewed limit.
struct RentRenewPlan {
    std::optional<std::int64_t> until;
    std::optional<std::int64_t> periodSeconds;
    bool periodDefaulted = false;
    bool operator==(const RentRenewPlan&) const = default;
};

// In this order.
enum class RentedPortAction { repair, edit, renew, block, unblock, stop };
QList<RentedPortAction> rentedPortActionsOf(const RentedPortCard& card);

// The renewal's lines: data back to 0 (with the new end), the period, the cap.
QStringList rentedRenewLines(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan);
// The same as the narrow renewal sheet's figures: the data line, then the
// data used of the cap, then the period as the time left.
QStringList rentedRenewFigures(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan);
// The success text of an action on a port.
QString rentedDoneText(const AppLocalizations& l10n, RentedPortAction action, const QString& port);

} // namespace qm
