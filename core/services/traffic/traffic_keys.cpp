/*
 * Converts between instants, shop-time calendar fields and the text keys of days and hours. Fields
 * are padded with zeros, so for four-digit years the text order of keys is their time order, which
 * range queries and sorting rely on.
 */
#include "core/services/traffic/traffic_keys.h"

#include <QTimeZone>

namespace qm {

QDateTime shopNow(const QDateTime& instant) {
    // 18:00 UTC on 2024-03-09 becomes 00:30 on 2024-03-10, so the calendar day can differ from the
    // UTC one.
    QDateTime utc = instant.toUTC().addSecs(kTrafficShopOffsetSeconds);
    utc.setTimeZone(QTimeZone::utc());
    return utc;
}

QDateTime shopDayStartUtc(const QDateTime& shopTime) {
    return QDateTime(shopTime.date(), QTime(0, 0), QTimeZone::utc()).addSecs(-kTrafficShopOffsetSeconds);
}

QString trafficTwo(int n) { return n > 9 ? QString::number(n) : QStringLiteral("0") + QString::number(n); }

QString trafficDayKey(QDate date) {
    return QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + QLatin1Char('-') +
           trafficTwo(date.month()) + QLatin1Char('-') + trafficTwo(date.day());
}

QDate trafficDayOfKey(const QString& dayKey) { return QDate::fromString(dayKey, QStringLiteral("yyyy-MM-dd")); }

QStringList trafficDayKeysBetween(QDate from, QDate to) {
    QStringList out;
    if (!from.isValid() || !to.isValid() || from > to) return out;
    for (QDate d = from; d <= to; d = d.addDays(1)) out.append(trafficDayKey(d));
    return out;
}

QString hourRowKey(const QString& dayKey, int hour) { return dayKey + QLatin1Char('T') + trafficTwo(hour); }

QString trafficIfaceKey(const QString& name) {
    // Different names can meet in one key: "a.b" and "a/b" both give "a_b".
    QString out = name;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case '.':
        case '/':
        case '[':
        case ']':
        case '*':
        case '`': c = QLatin1Char('_'); break;
        default: break;
        }
    }
    return out;
}

} // namespace qm
