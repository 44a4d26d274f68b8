/*
 * Turns a port limit, a rented port's status and the outcome of a rental's sale into short display
 * texts, plus a colour for the status. The longer lines are assembled from the smaller pieces:
 * usage first, then an optional time part, in the summary also an optional speed, and the state
 * last. A part without a value is left out, so no empty gap appears between separators. Nothing is
 * kept between calls, and the time and state within one line are worked out from the same passed
 * clock value.
 */
#include "features/lan/model/port_limit_texts.h"

#include "core/utils/money_format.h"
#include "l10n/app_localizations.h"

namespace qm {

QString portLimitStateLabel(const AppLocalizations& l10n, PortLimitState state) {
    switch (state) {
    case PortLimitState::active: return l10n.text("rentLimitActive");
    case PortLimitState::usedUp: return l10n.text("rentLimitUsedUp");
    case PortLimitState::timeEnded: return l10n.text("rentLimitTimeEnded");
    case PortLimitState::paused: return l10n.text("rentLimitPaused");
    case PortLimitState::held: return l10n.text("rentLimitHeld");
    }
    // Reached when the value matches no enumerator. With no default label in the switch, compilers
    // can warn when a new state is added without a text.
    return {};
}

QString rentedStatusLabel(const AppLocalizations& l10n, RentedPortStatus status) {
    switch (status) {
    case RentedPortStatus::active: return l10n.text("rentStatusActive");
    case RentedPortStatus::usedUp: return l10n.text("rentStatusUsedUp");
    case RentedPortStatus::timeOver: return l10n.text("rentStatusTimeOver");
    case RentedPortStatus::held: return l10n.text("rentStatusHeld");
    case RentedPortStatus::needsRepair: return l10n.text("rentStatusNeedsRepair");
    }
    return {};
}

std::optional<QRgb> rentedStatusColor(RentedPortStatus status) {
    switch (status) {
    case RentedPortStatus::active: return 0xFF388E3C;
    case RentedPortStatus::needsRepair: return 0xFFEF6C00;
    // These three share one colour, so the label from rentedStatusLabel has to tell them apart.
    case RentedPortStatus::usedUp:
    case RentedPortStatus::timeOver:
    case RentedPortStatus::held: return 0xFFD32F2F;
    }
    return std::nullopt;
}

QString portLimitUsageText(const PortLimit& limit) {
    const QString used = formatLimitBytes(limit.dataUsed());
    // A cap of zero or less means there is no cap, so the used amount stands alone.
    if (limit.stamp.limBytes <= 0) return used;
    return used + QStringLiteral(" / ") + formatLimitBytes(limit.stamp.limBytes);
}

namespace port_limit_texts_detail {
namespace {

// Shared by the card line and the summary. The spaced flag changes just the formatting of the time
// left, not the choice between time left and end.
std::optional<QString> timeText(const AppLocalizations& l10n, const PortLimit& limit, std::optional<std::int64_t> now,
                                bool spaced) {
    if (limit.stamp.untilNum <= 0) return std::nullopt;
    const auto left = limit.secondsLeft(now);
    // An unknown remainder and one of zero or less both fall through to the end text, so a limit
    // past its end still shows when it ended.
    if (left && *left > 0)
        return l10n.format("rentTimeLeft", {spaced ? formatLimitLeftSpaced(*left) : formatLimitLeft(*left)});
    return l10n.format("rentEndsAt", {formatLimitEnd(limit.stamp.untilNum)});
}

} // namespace
} // namespace port_limit_texts_detail

std::optional<QString> portLimitTimeText(const AppLocalizations& l10n, const PortLimit& limit,
                                         std::optional<std::int64_t> now) {
    return port_limit_texts_detail::timeText(l10n, limit, now, false);
}

QString portLimitCardLine(const AppLocalizations& l10n, const PortLimit& limit, std::optional<std::int64_t> now) {
    QStringList parts;
    const QString used = formatLimitBytes(limit.dataUsed());
    // Unlike portLimitUsageText, the used and cap figures go through a translated pattern here, so
    // their wording can differ by language.
    parts << (limit.stamp.limBytes > 0 ? l10n.format("rentUsedOf", {used, formatLimitBytes(limit.stamp.limBytes)})
                                       : used);
    if (const auto t = port_limit_texts_detail::timeText(l10n, limit, now, true)) parts << *t;
    parts << portLimitStateLabel(l10n, limit.stateAt(now));
    return parts.join(QStringLiteral(" · "));
}

QString portLimitSummary(const AppLocalizations& l10n, const PortLimit& limit, std::optional<std::int64_t> now) {
    QStringList parts{portLimitUsageText(limit)};
    if (const auto t = portLimitTimeText(l10n, limit, now)) parts << *t;
    if (const auto s = portLimitSpeedText(limit.rate())) parts << *s;
    parts << portLimitStateLabel(l10n, limit.stateAt(now));
    return parts.join(QStringLiteral(" · "));
}

QString portLimitPortsLine(const AppLocalizations& l10n, const QStringList& ports) {
    return l10n.format("rentPortsLine", {ports.join(QStringLiteral(", "))});
}

QString portLimitProblemText(const AppLocalizations& l10n) { return l10n.text("rentProblemInvalid"); }

std::optional<QString> rentSaleText(const AppLocalizations& l10n, const std::optional<ExtensionSale>& sale,
                                    std::optional<std::int64_t> price) {
    if (!sale) return std::nullopt;
    switch (sale->state) {
    case ExtensionSaleState::recorded:
        // A missing price is shown as 0 and does not suppress the line.
        return l10n.format("rentSaleRecorded",
                           {formatMoney(static_cast<qint64>(price.value_or(0))) + QStringLiteral(" Ks")});
    case ExtensionSaleState::trackingOff: return l10n.text("rentSaleTrackingOff");
    case ExtensionSaleState::failed: return l10n.format("rentSaleFailed", {sale->detail.value_or(QString())});
    }
    return std::nullopt;
}

} // namespace qm
