/*
 * Derives what a rented port's card shows from its limit and the clock value stored beside it, and
 * decides which actions it offers. Values that need a limit come back empty without one, so a
 * caller can tell "no limit" from a real zero. The two renewal texts share one helper that
 * prepares the parts, and differ in their order and wording.
 */
#include "features/lan/model/rented_port_card.h"

#include "l10n/app_localizations.h"

#include <algorithm>

namespace qm {

RateLimit RentedPortCard::speed() const { return limit ? limit->rate() : RateLimit(); }

std::optional<std::int64_t> RentedPortCard::secondsLeft() const {
    return limit ? limit->secondsLeft(now) : std::nullopt;
}

bool RentedPortCard::timePaused() const { return limit && limit->stamp.untilNum > 0 && !portLimitClockSet(now); }

std::optional<double> RentedPortCard::usedFraction() const {
    // Also keeps the division below away from a zero cap.
    if (!limit || limit->stamp.limBytes <= 0) return std::nullopt;
    const double f = static_cast<double>(limit->dataUsed()) / static_cast<double>(limit->stamp.limBytes);
    // Usage can run past the cap: 6 GB used of 5 GB gives 1.2, which is held to 1.0.
    return std::clamp(f, 0.0, 1.0);
}

std::optional<std::int64_t> RentedPortCard::usedBytes() const {
    return limit ? std::optional<std::int64_t>(limit->dataUsed()) : std::nullopt;
}

// The order of appending is the order of the returned list. A healthy port without a limit gets
// edit, block, stop; a held one that needs repair gets repair, edit, renew, unblock, stop.
QList<RentedPortAction> rentedPortActionsOf(const RentedPortCard& card) {
    QList<RentedPortAction> out;
    if (card.status == RentedPortStatus::needsRepair) out << RentedPortAction::repair;
    out << RentedPortAction::edit;
    if (card.limit) out << RentedPortAction::renew;
    // The choice rests on the limit's held mark and not on the card's status, so exactly one of
    // the two is present.
    out << (card.limit && card.limit->stamp.held ? RentedPortAction::unblock : RentedPortAction::block);
    out << RentedPortAction::stop;
    return out;
}

namespace rented_port_card_detail {
namespace {

// What a renewal says: the data going back to 0 (with the new end), the
// period when there is a new end, and the data used of the cap when there is one.
struct RenewParts {
    QString ends;
    std::optional<QString> period;
    std::optional<QString> used;
};

RenewParts renewParts(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan) {
    RenewParts parts;
    parts.ends = plan.until ? l10n.format("rpRenewDataEnds", {formatLimitEnd(*plan.until)}) : l10n.text("rpRenewData");
    // A period is shown just together with a new end, even if the plan carries a period on its
    // own.
    if (plan.until && plan.periodSeconds) parts.period = formatLimitLeft(*plan.periodSeconds);
    // The used figure is a literal 0 because the text describes the port after renewal, when the
    // counter has gone back, and not its present usage.
    if (card.limit && card.limit->stamp.limBytes > 0)
        parts.used = l10n.format("rentUsedOf", {formatLimitBytes(0), formatLimitBytes(card.limit->stamp.limBytes)});
    return parts;
}

} // namespace
} // namespace rented_port_card_detail

QStringList rentedRenewLines(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan) {
    const rented_port_card_detail::RenewParts parts = rented_port_card_detail::renewParts(l10n, card, plan);
    QStringList out{parts.ends};
    // Here the period uses the translated time-left pattern and comes before the usage.
    // rentedRenewFigures puts a label in front of it and lists it last.
    if (parts.period) out << l10n.format("rentTimeLeft", {*parts.period});
    if (parts.used) out << l10n.text("rpDataUsed") + QStringLiteral(": ") + *parts.used;
    return out;
}

QStringList rentedRenewFigures(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan) {
    const rented_port_card_detail::RenewParts parts = rented_port_card_detail::renewParts(l10n, card, plan);
    QStringList out{parts.ends};
    if (parts.used) out << l10n.text("rpDataUsed") + QStringLiteral(": ") + *parts.used;
    if (parts.period) out << l10n.text("rpTimeLeft") + QStringLiteral(": ") + *parts.period;
    return out;
}

QString rentedDoneText(const AppLocalizations& l10n, RentedPortAction action, const QString& port) {
    switch (action) {
    case RentedPortAction::repair: return l10n.format("rpRepaired", {port});
    // Saving a limit is the one text that does not name the port.
    case RentedPortAction::edit: return l10n.text("rpLimitSaved");
    case RentedPortAction::renew: return l10n.format("rpRenewed", {port});
    case RentedPortAction::block: return l10n.format("rpBlocked", {port});
    case RentedPortAction::unblock: return l10n.format("rpUnblocked", {port});
    case RentedPortAction::stop: return l10n.format("rpStopped", {port});
    }
    return {};
}

} // namespace qm
