#pragma once

// Shop time of the usage records (UTC+6:30 all year) and their day and hour keys.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qm {

inline constexpr int kTrafficShopOffsetSeconds = 23'400;

// The instant in UTC plus 6:30, held with the UTC spec so that its calendar
// fields read as the shop's wall clock.
QDateTime shopNow(const QDateTime& instant);
// The UTC instant of the shop's midnight that starts the day of a shop-time value.
QDateTime shopDayStartUtc(const QDateTime& shopTime);
// "YYYY-MM-DD" of the calendar fields.
QString trafficDayKey(QDate date);
inline QString trafficDayKey(const QDateTime& shopTime) { return trafficDayKey(shopTime.date()); }
// The date of a day key; invalid when it is none.
QDate trafficDayOfKey(const QString& dayKey);
// n as decimal text, with a leading "0" when it is 9 or less.
QString trafficTwo(int n);
// Every day from `from` to `to` inclusive as day keys; empty when `from` is later.
QStringList trafficDayKeysBetween(QDate from, QDate to);
// The day key, "T" and the hour as two digits.
QString hourRowKey(const QString& dayKey, int hour);
// The interface name with each of . / [ ] * ` replaced by "_".
QString trafficIfaceKey(const QString& name);

} // namespace qm
