#pragma once

// The two date forms of RouterOS: legacy "jan/31/2024" (v6) and iso "2024-01-31"
// (v7). Router times are naive wall-clock times (see core/utils/shop_time.h).

#include <QDateTime>
#include <QString>

#include <optional>

namespace qm {

enum class RouterDateFormat { legacy, iso };

// The form of a date text (trimmed, any letter case), or none.
std::optional<RouterDateFormat> routerDateFormatOf(const QString& date);

// A router date and time ("7:05", "07:05:00") as a naive date-time; none when
// either cannot be read or the day does not exist.
std::optional<QDateTime> parseRouterDateTime(const QString& date, const QString& time);

// The date part as the router writes it: "2024-01-05" or "jan/05/2024".
QString routerDateOf(const QDateTime& dateTime, RouterDateFormat format);

} // namespace qm
