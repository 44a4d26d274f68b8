#include "core/utils/shop_time.h"

namespace qm {

QDateTime naiveDateTime(QDate date, QTime time) { return QDateTime(date, time, Qt::UTC); }

QDateTime myanmarNow(std::optional<QDateTime> now) {
    const QDateTime instant = now ? now->toUTC() : QDateTime::currentDateTimeUtc();
    const QDateTime shifted = instant.addSecs(kShopUtcOffsetSeconds);
    const QTime t = shifted.time();
    return naiveDateTime(shifted.date(), QTime(t.hour(), t.minute(), t.second()));
}

} // namespace qm
