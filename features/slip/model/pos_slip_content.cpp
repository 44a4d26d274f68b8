/*
 * Turns one voucher's stored texts into the string a design cell shows. textOf chooses by the
 * cell's element; price and validity are not stored but worked out from the plan profile on each
 * call, so both are empty without one. Other elements give a stored field or the cell's own text.
 */
#include "features/slip/model/pos_slip_content.h"

#include "core/scripts/plans/plan_name.h"

#include <QStringList>

namespace qm {

namespace pos_slip_content_detail {
namespace {

// Leftover seconds are dropped: 90061 gives "1 day 1 hour 1 min", and anything under 60 gives an
// empty text.
QString spanOf(qint64 seconds) {
    const qint64 days = seconds / 86'400;
    const qint64 hours = (seconds % 86'400) / 3'600;
    const qint64 minutes = (seconds % 3'600) / 60;
    QStringList parts;
    if (days > 0) parts << (days == 1 ? QStringLiteral("1 day") : QString::number(days) + QStringLiteral(" days"));
    if (hours > 0) parts << (hours == 1 ? QStringLiteral("1 hour") : QString::number(hours) + QStringLiteral(" hours"));
    if (minutes > 0) parts << QString::number(minutes) + QStringLiteral(" min");
    return parts.join(QLatin1Char(' '));
}

QString dataOf(qint64 mb) {
    // Only exact multiples of 1024 become GB, so nothing is rounded: 2048 gives "2 GB", 1536 stays
    // "1536 MB".
    if (mb % 1024 == 0) return QString::number(mb / 1024) + QStringLiteral(" GB");
    return QString::number(mb) + QStringLiteral(" MB");
}

} // namespace
} // namespace pos_slip_content_detail

using namespace pos_slip_content_detail;

QString PosSlipContent::priceText() const {
    if (!planProfile) return QString();
    const auto price = planPriceOf(*planProfile);
    if (!price) return QString();
    return QString::number(*price) + QStringLiteral(".00");
}

QString PosSlipContent::validityText() const {
    if (!planProfile) return QString();
    const PlanLimits limits = parsePlanLimits(*planProfile);
    QStringList parts;
    if (limits.windowSeconds > 0) {
        const QString span = spanOf(limits.windowSeconds);
        // A window under a minute has an empty span, which would leave a stray space before the
        // data limit.
        if (!span.isEmpty()) parts << span;
    }
    if (limits.dataMb > 0) parts << dataOf(limits.dataMb);
    return parts.join(QLatin1Char(' '));
}

QString PosSlipContent::textOf(const PosDesignCell& cell) const {
    switch (cell.element) {
    case PosDesignElement::empty:
    case PosDesignElement::qr: return QString();
    case PosDesignElement::shopName: return shopName;
    case PosDesignElement::code: return code;
    case PosDesignElement::planName: return planText;
    case PosDesignElement::validity: return validityText();
    // Either half may be empty, so trimming removes the leftover joining space.
    case PosDesignElement::planValidity: return (planText + QLatin1Char(' ') + validityText()).trimmed();
    case PosDesignElement::price: return priceText();
    case PosDesignElement::loginUrl:
        return cell.text.trimmed().isEmpty() ? QStringLiteral("Login: http://10.10.10.254") : cell.text;
    case PosDesignElement::serial: return serial;
    case PosDesignElement::date: return date;
    case PosDesignElement::customText: return cell.text;
    }
    return QString();
}

} // namespace qm
