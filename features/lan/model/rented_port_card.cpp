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
    if (!limit || limit->stamp.limBytes <= 0) return std::nullopt;
    const double f = static_cast<double>(limit->dataUsed()) / static_cast<double>(limit->stamp.limBytes);
    return std::clamp(f, 0.0, 1.0);
}

std::optional<std::int64_t> RentedPortCard::usedBytes() const {
    return limit ? std::optional<std::int64_t>(limit->dataUsed()) : std::nullopt;
}

QList<RentedPortAction> rentedPortActionsOf(const RentedPortCard& card) {
    QList<RentedPortAction> out;
    if (card.status == RentedPortStatus::needsRepair) out << RentedPortAction::repair;
    out << RentedPortAction::edit;
    if (card.limit) out << RentedPortAction::renew;
    out << (card.limit && card.limit->stamp.held ? RentedPortAction::unblock : RentedPortAction::block);
    out << RentedPortAction::stop;
    return out;
}

QStringList rentedRenewLines(const AppLocalizations& l10n, const RentedPortCard& card, const RentRenewPlan& plan) {
    QStringList out;
    out << (plan.until ? l10n.format("rpRenewDataEnds", {formatLimitEnd(*plan.until)}) : l10n.text("rpRenewData"));
    if (plan.until && plan.periodSeconds) out << l10n.format("rentTimeLeft", {formatLimitLeft(*plan.periodSeconds)});
    if (card.limit && card.limit->stamp.limBytes > 0)
        out << l10n.text("rpDataUsed") + QStringLiteral(": ") +
                   l10n.format("rentUsedOf", {formatLimitBytes(0), formatLimitBytes(card.limit->stamp.limBytes)});
    return out;
}

QString rentedDoneText(const AppLocalizations& l10n, RentedPortAction action, const QString& port) {
    switch (action) {
    case RentedPortAction::repair: return l10n.format("rpRepaired", {port});
    case RentedPortAction::edit: return l10n.text("rpLimitSaved");
    case RentedPortAction::renew: return l10n.format("rpRenewed", {port});
    case RentedPortAction::block: return l10n.format("rpBlocked", {port});
    case RentedPortAction::unblock: return l10n.format("rpUnblocked", {port});
    case RentedPortAction::stop: return l10n.format("rpStopped", {port});
    }
    return {};
}

} // namespace qm
