/*
 * Merges a usage sample into a stored bucket and splits a sampled span at shop-hour boundaries, so
 * that each piece can be booked under its own day and hour key.
 */
#include "core/services/traffic/usage_buckets.h"

#include "core/services/traffic/traffic_keys.h"
#include "core/utils/arith.h"

#include <QTimeZone>

#include <algorithm>

namespace qm {

QVariantMap addedUsage(QVariantMap into, const QVariantMap& add) {
    for (auto it = add.cbegin(); it != add.cend(); ++it) {
        const QVariant& v = it.value();
        // Nested maps merge key by key: {a: 1, b: 2} plus {b: 3} gives {a: 1, b: 5}. Flags and
        // texts are replaced, not summed.
        if (v.typeId() == QMetaType::QVariantMap)
            into.insert(it.key(), addedUsage(into.value(it.key()).toMap(), v.toMap()));
        else if (v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::QString)
            into.insert(it.key(), v);
        else
            into.insert(it.key(), QVariant::fromValue<qint64>(into.value(it.key()).toLongLong() + v.toLongLong()));
    }
    return into;
}

QVariantMap usageBucketOf(const std::optional<QVariantMap>& stored, const QString& keyField, const QString& key,
                          const QVariantMap& sample, bool rebooted, const QVariantMap& extras) {
    const QVariantMap before = stored.value_or(QVariantMap());
    QVariantMap out = addedUsage(addedUsage(before, sample), extras);
    // The key and the flag are set after the merge, which could overwrite them; once rebooted is
    // true it stays true.
    out.insert(keyField, key);
    out.insert(QStringLiteral("rebooted"), before.value(QStringLiteral("rebooted")).toBool() || rebooted);
    return out;
}

QList<UsagePiece> usagePiecesOf(const QDateTime& from, const QDateTime& to, std::int64_t rx, std::int64_t tx) {
    const std::int64_t whole = from.msecsTo(to);
    QList<UsagePiece> out;
    std::int64_t done = 0; // milliseconds of the span before the piece
    QDateTime at = from.toUTC();
    // The body runs at least once, so an empty or negative span still yields one piece with all
    // the bytes and 0 seconds.
    do {
        const QDateTime shop = shopNow(at);
        // Shop hours turn at half past in UTC: 03:45 UTC is 10:15 shop time, and that hour ends at
        // 04:30 UTC.
        const QDateTime hourEnd = QDateTime(shop.date(), QTime(shop.time().hour(), 0), QTimeZone::utc())
                                      .addSecs(3600 - kTrafficShopOffsetSeconds);
        const std::int64_t end = whole <= 0 ? whole : std::min<std::int64_t>(whole, done + at.msecsTo(hourEnd));
        UsagePiece p;
        p.day = trafficDayKey(shop);
        p.hour = hourRowKey(p.day, shop.time().hour());
        if (whole <= 0) {
            p.rx = rx;
            p.tx = tx;
        } else {
            // Each piece is the difference of two running shares, so rounding does not pile up
            // across pieces. For 100 bytes from 10:40 to 11:20, the shares 0, 50 and 100 give 50
            // and 50.
            p.rx = mulDiv(rx, end, whole) - mulDiv(rx, done, whole);
            p.tx = mulDiv(tx, end, whole) - mulDiv(tx, done, whole);
            p.seconds = end / 1000 - done / 1000;
        }
        out.append(p);
        at = hourEnd;
        done = end;
    } while (done < whole);
    return out;
}

} // namespace qm
