/*
 * Turns a router's settled hours into one compact JSON text in the preferences store and back. A
 * write sends the days through prune and then encode; a read sends the stored text through decode,
 * which drops what it cannot use. finalHoursOf tells how many hours of a day are settled, and
 * compactTrafficBucket cuts a bucket down to what the text can carry. Store failures end as a
 * debug line, so callers see an empty cache at worst.
 */
#include "core/services/traffic/traffic_hourly_cache.h"

#include "core/services/prefs/preferences_store.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_log.h"
#include "core/utils/failure_text.h"
#include "core/utils/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace qm {

namespace traffic_hourly_cache_detail {
namespace {

// An integer as is, another number rounded half away from zero, anything else 0.
std::int64_t number(const QJsonValue& v) {
    // A missing field arrives here as an undefined value and so also yields 0; decode needs no
    // presence checks.
    if (!v.isDouble()) return 0;
    const QVariant var = v.toVariant();
    // Qt keeps whole JSON numbers as 64-bit integers; taking them directly keeps byte counts above
    // 2^53 exact, which a double would round.
    if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int) return var.toLongLong();
    const double d = v.toDouble();
    if (!std::isfinite(d)) return 0;
    return static_cast<std::int64_t>(std::round(d));
}

} // namespace
} // namespace traffic_hourly_cache_detail

TrafficBucket compactTrafficBucket(const TrafficBucket& b) {
    // The five figures copied here are the ones encode writes, so a compact bucket survives the
    // round trip unchanged. Another figure would have to be added here, in encode and in decode.
    TrafficBucket c = TrafficBucket::empty(b.key);
    c.rx = b.rx;
    c.tx = b.tx;
    c.spanSeconds = b.spanSeconds;
    c.samples = b.samples;
    c.rebooted = b.rebooted;
    return c;
}

int finalHoursOf(const QString& dayKey, const QDateTime& now, const std::optional<QDateTime>& sampledAt) {
    const QDate date = trafficDayOfKey(dayKey);
    // A key that is no date settles nothing.
    if (!date.isValid()) return 0;
    // Shop midnight as a UTC instant: the day 2024-03-10 starts at 2024-03-09 17:30 UTC.
    const QDateTime dayStart = QDateTime(date, QTime(0, 0), QTimeZone::utc()).addSecs(-kTrafficShopOffsetSeconds);
    const QDateTime ageLimit = now.toUTC().addSecs(-777'600);
    const std::optional<QDateTime> sampled = sampledAt ? std::optional(sampledAt->toUTC()) : std::nullopt;
    int count = 0;
    for (int i = 0; i < 24; ++i) {
        const QDateTime start = dayStart.addSecs(3600LL * i);
        const QDateTime end = start.addSecs(3600);
        // The sample test looks at the hour's end and includes equality, the age test at its
        // start. With a last sample at 20:45 UTC on 2024-03-09, the recent day 2024-03-10 has
        // hours ending at 18:30, 19:30 and 20:30 covered, so the result is 3.
        const bool final = (sampled && end <= *sampled) || start < ageLimit;
        // Later hours fail both tests once one hour does, so the final hours form an unbroken run
        // from midnight and a single count describes them.
        if (!final) break;
        ++count;
    }
    return count;
}

QString PrefsTrafficHourlyCache::keyFor(const QString& routerId) {
    return QStringLiteral("traffic_hourly_cache_v1:") + routerId;
}

// One day with one hour reads
// {"v":1,"days":{"2024-03-10":{"f":3,"u":1710000000000,"h":{"0":[500,200,3600,12,0]}}}}.
QString PrefsTrafficHourlyCache::encode(const CachedHourDays& days) {
    OrderedJsonObject daysObject;
    for (const auto& [key, day] : days) {
        OrderedJsonObject hours;
        for (auto it = day.hours.constBegin(); it != day.hours.constEnd(); ++it) {
            const TrafficBucket& b = it.value();
            // The figures are told apart by position alone; decode reads the same order by index.
            const QString array = QStringLiteral("[%1,%2,%3,%4,%5]")
                                      .arg(b.rx)
                                      .arg(b.tx)
                                      .arg(b.spanSeconds)
                                      .arg(b.samples)
                                      .arg(b.rebooted ? 1 : 0);
            hours.addRaw(QString::number(it.key()), array);
        }
        OrderedJsonObject dayObject;
        dayObject.add(QStringLiteral("f"), day.finalHours)
            .addRaw(QStringLiteral("u"), QString::number(day.updatedAt))
            .addRaw(QStringLiteral("h"), hours.text());
        daysObject.addRaw(key, dayObject.text());
    }
    OrderedJsonObject root;
    root.add(QStringLiteral("v"), 1).addRaw(QStringLiteral("days"), daysObject.text());
    return root.text();
}

CachedHourDays PrefsTrafficHourlyCache::decode(const QString& text) {
    using traffic_hourly_cache_detail::number;
    CachedHourDays out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return out;
    const QJsonObject root = doc.object();
    const QJsonValue version = root.value(QStringLiteral("v"));
    // Text of another version reads as empty, so a change of layout needs a new number here and in
    // encode.
    if (!version.isDouble() || version.toDouble() != 1.0 || !root.value(QStringLiteral("days")).isObject()) return out;
    const QJsonObject days = root.value(QStringLiteral("days")).toObject();
    // QJsonObject iterates in key order, so the days come back oldest first, whatever order prune
    // gave them.
    for (auto it = days.constBegin(); it != days.constEnd(); ++it) {
        const QString dayKey = it.key();
        if (!trafficDayOfKey(dayKey).isValid() || !it.value().isObject()) continue;
        const QJsonObject dayObject = it.value().toObject();
        CachedHourDay day;
        // The count is held to the hours a day has: 30 reads as 24, a missing one as 0.
        day.finalHours = static_cast<int>(std::clamp<std::int64_t>(number(dayObject.value(QStringLiteral("f"))), 0, 24));
        day.updatedAt = number(dayObject.value(QStringLiteral("u")));
        const QJsonValue h = dayObject.value(QStringLiteral("h"));
        if (h.isObject()) {
            const QJsonObject hours = h.toObject();
            for (auto hit = hours.constBegin(); hit != hours.constEnd(); ++hit) {
                bool ok = false;
                const int hour = hit.key().toInt(&ok);
                // toInt yields 0 for text that is no number; without the ok check such a key would
                // pass as hour 0.
                if (!ok || hour < 0 || hour > 23 || !hit.value().isArray()) continue;
                const QJsonArray a = hit.value().toArray();
                // A short array drops just this hour; extra items at the end are ignored.
                if (a.size() < 5) continue;
                // The text holds only the hour number, so the full key is rebuilt, such as
                // 2024-03-10T07 for hour 7.
                TrafficBucket b = TrafficBucket::empty(hourRowKey(dayKey, hour));
                b.rx = number(a.at(0));
                b.tx = number(a.at(1));
                b.spanSeconds = number(a.at(2));
                b.samples = number(a.at(3));
                b.rebooted = number(a.at(4)) == 1;
                day.hours.insert(hour, b);
            }
        }
        out.insert(dayKey, day);
    }
    return out;
}

CachedHourDays PrefsTrafficHourlyCache::prune(const CachedHourDays& days) {
    // Within the limit the days keep their given order; sorting happens only when something must
    // go.
    if (days.size() <= kMaxDays) return days;
    QList<CachedHourDays::Entry> order = days.entries();
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.second.updatedAt != b.second.updatedAt) return a.second.updatedAt > b.second.updatedAt;
        // Day keys are zero-padded, so comparing them as text compares the dates.
        return a.first > b.first;
    });
    CachedHourDays out;
    // The early return guarantees more than kMaxDays entries, which keeps the index in range.
    for (qsizetype i = 0; i < kMaxDays; ++i) out.insert(order[i].first, order[i].second);
    return out;
}

QCoro::Task<CachedHourDays> PrefsTrafficHourlyCache::read(QString routerId) {
    try {
        // Decoding runs inside the try as well, so an exception from it also ends as an empty
        // cache.
        const auto text = prefs_.getString(keyFor(routerId));
        if (!text) co_return CachedHourDays();
        co_return decode(*text);
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "[Traffic] hourly cache read failed for" << routerId + QLatin1Char(':')
                                     << failureText(std::current_exception());
    }
    co_return CachedHourDays();
}

QCoro::Task<> PrefsTrafficHourlyCache::write(QString routerId, CachedHourDays days) {
    try {
        // The text replaces the router's whole entry, so days must hold everything that is to be
        // kept, not only what changed.
        QString text = encode(prune(days));
        co_await prefs_.setString(keyFor(routerId), std::move(text));
    } catch (...) {
        qCDebug(lcTraffic).noquote() << "[Traffic] hourly cache write failed for" << routerId + QLatin1Char(':')
                                     << failureText(std::current_exception());
    }
}

} // namespace qm
