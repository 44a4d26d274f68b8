#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

namespace qm {

// Router times and shop times carry no zone. They are held as QDateTime values
// with the Qt::UTC spec, whose fields are the wall-clock fields as read: no
// daylight saving, no conversion to the computer's zone.
QDateTime naiveDateTime(QDate date, QTime time);

// The shop's wall clock (UTC+6:30) at an instant, the current time by default;
// the fraction of a second is dropped.
QDateTime myanmarNow(std::optional<QDateTime> now = std::nullopt);

inline constexpr int kShopUtcOffsetSeconds = 23'400;

} // namespace qm
