/*
 * Builds a usage-by-hour breakdown for the router and days a TrafficViewModel is set to, taking
 * final hours from a cache and fetching the rest. follow(), open() and the traffic model's signal
 * lead to onTraffic(), which decides whether a load() is due. load() joins cached and fetched
 * hours, writes the final ones back and has rebuild() compute usage_ from days_ and buckets_.
 * generation_ marks the latest load, so an overtaken one leaves the shown figures alone; the
 * signatures tell which router and days are pending or loaded.
 */
#include "features/traffic/viewmodel/usage_by_hour_view_model.h"

#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/traffic/viewmodel/traffic_view_model.h"

namespace qm {

namespace usage_by_hour_view_model_detail {
namespace {

void log(const QString& message) { qCDebug(lcTraffic).noquote() << "[Traffic] time of day: " + message; }

} // namespace
} // namespace usage_by_hour_view_model_detail

UsageByHourViewModel::UsageByHourViewModel(Fetch fetch, TrafficHourlyCache& cache, Clock& clock, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)), cache_(cache), clock_(clock) {}

UsageByHourViewModel::~UsageByHourViewModel() { QObject::disconnect(trafficConnection_); }

// Only the ends are named: days a to e of router r give "r|a..e", so two lists with the same ends
// count as the same request.
QString UsageByHourViewModel::signatureOf(const QString& routerId, const QStringList& dayKeys) {
    if (dayKeys.isEmpty()) return routerId + QLatin1Char('|');
    return routerId + QLatin1Char('|') + dayKeys.first() + QStringLiteral("..") + dayKeys.last();
}

void UsageByHourViewModel::follow(TrafficViewModel* traffic) {
    QObject::disconnect(trafficConnection_);
    traffic_ = traffic;
    if (traffic) trafficConnection_ = connect(traffic, &TrafficViewModel::changed, this, [this] { onTraffic(); });
    onTraffic();
}

void UsageByHourViewModel::open() {
    isOpen_ = true;
    // Forgetting the pending signature lets opening load again, even for the router and days last
    // asked for.
    pendingSig_.reset();
    if (traffic_) onTraffic();
}

void UsageByHourViewModel::close() { isOpen_ = false; }

void UsageByHourViewModel::dispose() {
    QObject::disconnect(trafficConnection_);
    traffic_ = nullptr;
}

void UsageByHourViewModel::onTraffic() {
    if (!traffic_) return;
    const std::optional<QString> r = traffic_->routerId();
    if (!r || r->isEmpty()) {
        // Clears and announces only if something is held, so repeated signals without a router
        // stay quiet.
        if (usage_ || loading_ || error_) {
            ++generation_;
            usage_.reset();
            error_.reset();
            loadedSig_.reset();
            pendingSig_.reset();
            loading_ = false;
            emit changed();
        }
        return;
    }
    // A load still out for the router before a switch must not land under this one.
    if (loading_ && lastRouterId_ && *lastRouterId_ != *r) ++generation_;
    if (!isOpen_) return;
    const QStringList keys = traffic_->dayKeys();
    const QString sig = signatureOf(*r, keys);
    if (traffic_->loading()) {
        // Remembered so that the end of the reload starts a load here even with an unchanged
        // signature: the cursor may have moved on.
        trafficReloaded_ = true;
        // Figures of another router or period are taken down at once. After that usage_ is empty
        // and loading_ is set, so further signals do not emit again.
        if (sig != loadedSig_ && (usage_ || !loading_)) {
            usage_.reset();
            loading_ = true;
            error_.reset();
            emit changed();
        }
        return;
    }
    if (!traffic_->loaded()) return;
    if (!trafficReloaded_ && sig == pendingSig_) return;
    trafficReloaded_ = false;
    detach(load(traffic_->cursor(), keys, *r), QStringLiteral("[Traffic] time of day"));
}

QCoro::Task<> UsageByHourViewModel::retry() {
    if (!lastRouterId_) co_return;
    co_await load(lastCursor_, lastDayKeys_, *lastRouterId_);
}

void UsageByHourViewModel::setMode(UsageByHourMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    // The held hours are enough for another mode, so nothing is read. With usage_ empty, days_ may
    // belong to a period being replaced and must not be shown.
    if (days_ && usage_) rebuild();
    emit changed();
}

void UsageByHourViewModel::rebuild() {
    usage_ = UsageByHour::build(days_->days, mode_, shopNow(clock_.now()), buckets_, days_->capped);
}

QCoro::Task<> UsageByHourViewModel::load(TrafficCursor cursor, QStringList dayKeys, QString routerId) {
    using usage_by_hour_view_model_detail::log;
    // Kept before anything can fail, so that retry() can repeat the same request.
    lastCursor_ = cursor;
    lastDayKeys_ = dayKeys;
    lastRouterId_ = routerId;
    // One instant serves today's key, the final-hour counts and the cache stamp, even if midnight
    // passes during the reads.
    const QDateTime now = clock_.now().toUTC();
    const QString todayKey = trafficDayKey(shopNow(now));
    const UsageByHourDays window = UsageByHourDays::of(dayKeys, todayKey);
    const QString sig = signatureOf(routerId, dayKeys);
    pendingSig_ = sig;
    const int g = ++generation_;
    if (window.days.isEmpty()) {
        days_ = window;
        buckets_ = TrafficBuckets();
        loadedSig_ = sig;
        rebuild();
        loading_ = false;
        error_.reset();
        emit changed();
        co_return;
    }
    loading_ = true;
    error_.reset();
    // A refresh of the same router and days keeps its figures on show while it runs.
    if (sig != loadedSig_) usage_.reset();
    emit changed();
    QPointer<UsageByHourViewModel> self(this);
    const qsizetype n = window.days.size();
    try {
        const CachedHourDays cached = co_await cache_.read(routerId);
        if (!self) co_return;
        // Finds the first day with fewer than 24 final hours; a day not cached counts as 0. All
        // hours from there on are fetched in one range, even if a later day is cached.
        qsizetype firstOpen = -1;
        int openFrom = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const CachedHourDay* c = cached.find(window.days[i]);
            const int f = c ? c->finalHours : 0;
            if (f < 24) {
                firstOpen = i;
                openFrom = f;
                break;
            }
        }
        TrafficBuckets rows;
        if (firstOpen < 0) {
            log(QStringLiteral("all %1 days from the device, no read").arg(n));
        } else {
            // With final hours 24, 24, 10, 0, 0 over five days, firstOpen is 2 and openFrom 10.
            // The range starts at hour 10 of the third day, and the limit is (5 - 2) * 24 = 72,
            // enough for the 14 + 24 + 24 = 62 hours it spans.
            const QString from = hourRowKey(window.days[firstOpen], openFrom);
            const QString to = hourRowKey(window.days.last(), 23);
            const int limit = static_cast<int>((n - firstOpen) * 24);
            rows = co_await fetch_(routerId, from, to, limit);
            if (!self) co_return;
            log(QStringLiteral("read %1..%2: %3 rows (%4 of %5 days from the device)")
                    .arg(from, to)
                    .arg(rows.size())
                    .arg(firstOpen)
                    .arg(n));
        }
        if (generation_ != g) co_return;

        // A copy, so that c below can go on pointing into cached while entries of next are
        // replaced or removed.
        CachedHourDays next = cached;
        TrafficBuckets merged;
        const std::int64_t stamp = now.toMSecsSinceEpoch();
        for (qsizetype i = 0; i < n; ++i) {
            const QString& day = window.days[i];
            const CachedHourDay* c = cached.find(day);
            const bool open = firstOpen >= 0 && i >= firstOpen;
            if (!open) {
                // c cannot be null here: a day without an entry has 0 final hours, so the search
                // would have stopped at it.
                CachedHourDay kept = *c;
                for (auto it = kept.hours.constBegin(); it != kept.hours.constEnd(); ++it)
                    merged.insert(hourRowKey(day, it.key()), it.value());
                kept.updatedAt = stamp;
                next.insert(day, kept);
                continue;
            }
            // Only the first open day joins two sources, cached hours below openFrom and fetched
            // ones from it on; later days come wholly from the rows.
            const int first = i == firstOpen ? openFrom : 0;
            QMap<int, TrafficBucket> hours;
            if (c) {
                for (auto it = c->hours.constBegin(); it != c->hours.constEnd(); ++it) {
                    if (it.key() < first) hours.insert(it.key(), it.value());
                }
            }
            for (int h = first; h < 24; ++h) {
                const TrafficBucket* row = rows.find(hourRowKey(day, h));
                if (row) hours.insert(h, compactTrafficBucket(*row));
            }
            // The larger count wins, so hours once final stay final even if this cursor would
            // settle fewer.
            const int finalCount = std::max(c ? c->finalHours : 0, finalHoursOf(day, now, cursor.sampledAt));
            if (finalCount == 0) {
                next.remove(day);
            } else {
                CachedHourDay stored;
                stored.finalHours = finalCount;
                stored.updatedAt = stamp;
                for (auto it = hours.constBegin(); it != hours.constEnd(); ++it) {
                    // Hours not yet final are shown but not stored: with a count of 10, hours 0 to
                    // 9 are kept and hour 10 has to be read again.
                    if (it.key() < finalCount) stored.hours.insert(it.key(), it.value());
                }
                next.insert(day, stored);
            }
            for (auto it = hours.constBegin(); it != hours.constEnd(); ++it)
                merged.insert(hourRowKey(day, it.key()), it.value());
        }
        co_await cache_.write(routerId, next);
        // Checked again because the write suspends: the cache has been written, but an overtaken
        // load's figures are dropped.
        if (!self || generation_ != g) co_return;
        days_ = window;
        buckets_ = merged;
        loadedSig_ = sig;
        rebuild();
        error_.reset();
        log(QStringLiteral("%1 of 24 hours recorded over %2 of %3 days").arg(usage_->recordedHours()).arg(usage_->recordedDays).arg(n) +
            (window.capped ? QStringLiteral(" (the last 31)") : QString()));
    } catch (...) {
        if (!self || generation_ != g) co_return;
        log(QStringLiteral("read FAILED: ") + failureText(std::current_exception()));
        error_ = QStringLiteral("read-failed");
        // Earlier figures of the same router and days stay beside the error; others go.
        if (loadedSig_ != sig) usage_.reset();
    }
    if (self && generation_ == g) {
        loading_ = false;
        emit changed();
    }
}

} // namespace qm
