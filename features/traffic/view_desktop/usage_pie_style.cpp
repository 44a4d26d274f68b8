#include "features/traffic/view_desktop/usage_pie_style.h"

#include "core/desktop/theme/usage_palette.h"
#include "core/services/traffic/traffic_keys.h"
#include "l10n/app_localizations.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm {

QString usageSliceLabel(const AppLocalizations& l10n, UsageSliceKind kind, const std::optional<QString>& network,
                        const QString& since) {
    switch (kind) {
    case UsageSliceKind::vouchers: return l10n.text("duSliceVouchers");
    case UsageSliceKind::accounts: return l10n.text("duSliceAccounts");
    case UsageSliceKind::vvip: return l10n.text("duSliceVvip");
    case UsageSliceKind::pppoe: return l10n.text("duSlicePppoe");
    case UsageSliceKind::notLoggedIn: return l10n.text("duSliceNotLoggedIn");
    case UsageSliceKind::network: return network.value_or(QString());
    case UsageSliceKind::otherNetworks: return l10n.text("duSliceOtherNetworks");
    case UsageSliceKind::routerSelf: return l10n.text("duSliceRouterSelf");
    case UsageSliceKind::since: return l10n.format("duSliceSince", {since});
    case UsageSliceKind::unvouchered: return l10n.text("duSliceUnvouchered");
    case UsageSliceKind::dropped: return l10n.text("duSliceDropped");
    case UsageSliceKind::other: return l10n.text("duSliceOther");
    }
    return {};
}

QColor usageSliceColor(const UsagePieSlice& slice, bool leak) {
    if (slice.kind == UsageSliceKind::network)
        return QColor::fromRgba(UsagePalette::networks[static_cast<size_t>(std::clamp(slice.rank, 0, 2))]);
    if (slice.kind == UsageSliceKind::notLoggedIn && leak) return QColor::fromRgba(UsagePalette::leak);
    return QColor::fromRgba(UsagePalette::categories[static_cast<size_t>(slice.kind)]);
}

QColor usageEfficiencyColor(int percent) {
    if (percent >= 95) return QColor::fromRgba(UsagePalette::good);
    if (percent >= 85) return QColor::fromRgba(UsagePalette::fair);
    return QColor::fromRgba(UsagePalette::poor);
}

QColor usagePlanColor(const UsagePlanRow& row, int position) {
    switch (row.kind) {
    case UsagePlanRowKind::none: return QColor::fromRgba(UsagePalette::noPlan);
    case UsagePlanRowKind::other: return QColor::fromRgba(UsagePalette::otherPlans);
    case UsagePlanRowKind::plan: break;
    }
    return QColor::fromRgba(UsagePalette::plans[static_cast<size_t>(std::clamp(position, 0, 7))]);
}

QString usageDetailEndLabel(const QDateTime& time, const QDateTime& shopTimeNow) {
    const QDateTime shop = shopNow(time);
    const QString hour = trafficTwo(shop.time().hour()) + QStringLiteral(":00");
    if (shop.date() == shopTimeNow.date()) return hour;
    return QLocale(QLocale::English).toString(shop.date(), QStringLiteral("d MMM")) + QLatin1Char(' ') + hour;
}

QString usageShareText(std::int64_t bytes, std::int64_t base) {
    if (bytes < 1 || base < 1) return QStringLiteral("0%");
    const double x = static_cast<double>(bytes) * 100.0 / static_cast<double>(base);
    if (x < 0.5) return QStringLiteral("<1%");
    return QString::number(static_cast<std::int64_t>(std::floor(x + 0.5))) + QLatin1Char('%');
}

UsageDonutStyle usageDonutStyle() {
    UsageDonutStyle s;
    s.gap = UsagePalette::donutGap;
    s.track = UsagePalette::donutTrack;
    return s;
}

void paintUsageDonut(QPainter& painter, const QRectF& area, const QList<UsageDonutSegment>& segments,
                     const UsageDonutStyle& style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = std::min(area.width(), area.height()) / 2;
    const QPointF centre = area.center();
    const double ringRadius = r - style.thickness / 2;
    const QRectF ring(centre.x() - ringRadius, centre.y() - ringRadius, 2 * ringRadius, 2 * ringRadius);
    // Sums of near 2^62 bytes would overflow in 64 bits.
    long double total = 0;
    for (const auto& s : segments)
        if (s.bytes > 0) total += static_cast<long double>(s.bytes);
    auto pen = [&](const QColor& c, double width) {
        QPen p(c, width);
        p.setCapStyle(Qt::FlatCap);
        return p;
    };
    if (total <= 0) {
        painter.setPen(pen(style.track, style.thickness));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        painter.restore();
        return;
    }
    // Qt's angles run counter-clockwise from three o'clock in 1/16 degree.
    QList<double> starts; // clockwise degrees from twelve o'clock
    double at = 0;
    for (const auto& s : segments) {
        if (s.bytes <= 0) continue;
        const double sweep = static_cast<double>(static_cast<long double>(s.bytes) * 360.0L / total);
        painter.setPen(pen(s.colour, style.thickness));
        painter.drawArc(ring, static_cast<int>(std::lround((90.0 - at) * 16)),
                        -static_cast<int>(std::lround(sweep * 16)));
        starts << at;
        at += sweep;
    }
    if (starts.size() >= 2) {
        painter.setPen(pen(style.gap, style.gapWidth));
        for (double deg : starts) {
            const double rad = (deg - 90.0) * std::numbers::pi / 180.0;
            const QPointF dir(std::cos(rad), std::sin(rad));
            painter.drawLine(centre + dir * (r - style.thickness - 1), centre + dir * (r + 1));
        }
    }
    painter.restore();
}

UsageDonutWidget::UsageDonutWidget(QList<UsageDonutSegment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setObjectName(QStringLiteral("usagePieDonut"));
    setFixedSize(200, 200);
}

void UsageDonutWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintUsageDonut(p, QRectF(rect()), segments_, usageDonutStyle());
}

} // namespace qm
