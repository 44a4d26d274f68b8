#pragma once

#include <QDateTime>
#include <QString>

namespace qm {

// The time of day on a 12-hour clock with the locale's day-period marker:
// "9:05 AM", or the marker first for Myanmar ("နံနက် 9:05"). The hour has no
// leading zero and is 12 at midnight and noon; the marker falls back to
// "AM" and "PM" when the locale has none.
QString watchClock(const QDateTime& time, const QString& localeName);

} // namespace qm
