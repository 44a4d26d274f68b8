/*
 * Adds up stored daily traffic buckets for a period and extends the current day with what the
 * router's live counters show since the last sample. TrafficUsage::of builds the totals from day
 * keys, and withTopUp returns a copy with one TrafficTopUp added. The top-ups come from liveTopUp
 * for the WAN and livePortTopUps for ports: both reject a stale or suppressed cursor, take counter
 * differences with counterTopUp and scale them by todayShareOf. Running sums go through
 * traffic_coerce::add, and an empty optional means there is no data, as opposed to zero.
 */
#include "features/traffic/model/traffic_usage.h"

#include "core/utils/arith.h"

#include <QHash>

#include <algorithm>

namespace qm {

QString trafficPeriodKindName(TrafficPeriodKind k) {
    switch (k) {
    case TrafficPeriodKind::day: return QStringLiteral("day");
    case TrafficPeriodKind::range: return QStringLiteral("range");
    case TrafficPeriodKind::month: return QStringLiteral("month");
    case TrafficPeriodKind::year: return QStringLiteral("year");
    }
    return {};
}

TrafficPeriod TrafficPeriod::day(QDate date) { return TrafficPeriod(TrafficPeriodKind::day, date, date); }

// Swapping the ends here keeps start_ <= end_, which includes() needs to match anything.
TrafficPeriod TrafficPeriod::range(QDate a, QDate b) {
    return a <= b ? TrafficPeriod(TrafficPeriodKind::range, a, b) : TrafficPeriod(TrafficPeriodKind::range, b, a);
}

// The last day is found by stepping to the first of the next month and back one day, so February
// ends on the 28th or 29th without a table of lengths.
TrafficPeriod TrafficPeriod::month(int year, int month) {
    const QDate first(year, month, 1);
    return TrafficPeriod(TrafficPeriodKind::month, first, first.addMonths(1).addDays(-1));
}

TrafficPeriod TrafficPeriod::year(int year) {
    return TrafficPeriod(TrafficPeriodKind::year, QDate(year, 1, 1), QDate(year, 12, 31));
}

QString TrafficPeriod::text() const {
    return QStringLiteral("TrafficPeriod.%1(%2..%3)")
        .arg(trafficPeriodKindName(kind_), trafficDayKey(start_), trafficDayKey(end_));
}

// Hashes the same three fields that operator== compares, so equal periods share a hash. The kind
// is among them: a one-day range and a day with the same dates are different keys.
size_t qHash(const TrafficPeriod& p, size_t seed) {
    return qHashMulti(seed, static_cast<int>(p.kind()), p.start().toJulianDay(), p.end().toJulianDay());
}

namespace traffic_usage_detail {
namespace {

// A day without samples is still not missing once it is marked live.
int countMissing(const QList<TrafficBucket>& days) {
    int n = 0;
    for (const auto& d : days) {
        if (d.samples == 0 && !d.live) ++n;
    }
    return n;
}

template <typename Test>
int countDays(const QList<TrafficBucket>& days, Test test) {
    int n = 0;
    for (const auto& d : days) {
        if (test(d)) ++n;
    }
    return n;
}

void addInto(TrafficBytes& into, const TrafficBytes& from) {
    for (const auto& [k, v] : from) {
        std::int64_t& slot = into.slot(k, 0);
        slot = traffic_coerce::add(slot, v);
    }
}

} // namespace
} // namespace traffic_usage_detail

// Keeps the order of dayKeys and adds a placeholder for a day without a bucket, so days has one
// entry per key and missing can be set against its size.
TrafficUsage TrafficUsage::of(const QStringList& dayKeys, const TrafficBuckets& buckets) {
    TrafficUsage u;
    u.days.reserve(dayKeys.size());
    for (const QString& key : dayKeys) {
        const TrafficBucket* b = buckets.find(key);
        u.days.append(b ? *b : TrafficBucket::empty(key));
        const TrafficBucket& d = u.days.last();
        u.rx = traffic_coerce::add(u.rx, d.rx);
        u.tx = traffic_coerce::add(u.tx, d.tx);
        u.rebooted = u.rebooted || d.rebooted;
    }
    u.missing = traffic_usage_detail::countMissing(u.days);
    return u;
}

TrafficUsage TrafficUsage::withTopUp(const QString& dayKey, const TrafficTopUp& topUp) const {
    const auto it = std::find_if(days.begin(), days.end(), [&](const TrafficBucket& d) { return d.key == dayKey; });
    if (it == days.end()) return *this;
    TrafficUsage u = *this;
    // The iterator points into this object's own list, which must stay as it is, so its position
    // is carried over as an index into the copy.
    u.days[it - days.begin()] = it->plus(topUp.rx, topUp.tx, topUp.reset);
    u.rx = traffic_coerce::add(rx, topUp.rx);
    u.tx = traffic_coerce::add(tx, topUp.tx);
    // Counted afresh because the replaced bucket may no longer be missing.
    u.missing = traffic_usage_detail::countMissing(u.days);
    u.rebooted = rebooted || topUp.reset;
    u.live = true;
    return u;
}

int TrafficUsage::detailDays() const {
    return traffic_usage_detail::countDays(days, [](const TrafficBucket& d) { return d.hasDetail(); });
}
int TrafficUsage::directionDays() const {
    return traffic_usage_detail::countDays(days, [](const TrafficBucket& d) { return d.hasDirection(); });
}
int TrafficUsage::planDays() const {
    return traffic_usage_detail::countDays(days, [](const TrafficBucket& d) { return d.hasPlan(); });
}
int TrafficUsage::planDirectionDays() const {
    return traffic_usage_detail::countDays(days, [](const TrafficBucket& d) { return d.hasPlanDirection(); });
}
int TrafficUsage::portDetailDays() const {
    return traffic_usage_detail::countDays(days, [](const TrafficBucket& d) { return d.hasPortDetail(); });
}

// Stays empty until the first day with detail, so a caller can tell "nothing recorded" from a sum
// of zero. Days without detail are passed over, and detailDays() tells how many the sum rests on.
std::optional<UsageByType> TrafficUsage::byType() const {
    std::optional<UsageByType> out;
    for (const auto& d : days) {
        if (d.hasDetail()) out = out.value_or(UsageByType{}) + *d.byType;
    }
    return out;
}

std::optional<UsageByType> TrafficUsage::byTypeDown() const {
    std::optional<UsageByType> out;
    for (const auto& d : days) {
        if (d.hasDirection()) out = out.value_or(UsageByType{}) + *d.byTypeDown;
    }
    return out;
}

std::optional<UsageByType> TrafficUsage::byTypeUp() const {
    std::optional<UsageByType> out;
    for (const auto& d : days) {
        if (d.hasDirection()) out = out.value_or(UsageByType{}) + *d.byTypeUp;
    }
    return out;
}

std::optional<TrafficBytes> TrafficUsage::byPlan() const {
    std::optional<TrafficBytes> out;
    for (const auto& d : days) {
        if (!d.hasPlan()) continue;
        if (!out) out.emplace();
        traffic_usage_detail::addInto(*out, *d.byPlan);
    }
    return out;
}

std::optional<TrafficBytes> TrafficUsage::byPlanDown() const {
    std::optional<TrafficBytes> out;
    for (const auto& d : days) {
        if (!d.hasPlanDirection()) continue;
        if (!out) out.emplace();
        traffic_usage_detail::addInto(*out, *d.byPlanDown);
    }
    return out;
}

// Upload is not read from the bucket but derived as a plan's total less its download: 500 with 200
// down gives 300. A plan with no download entry counts wholly as upload, and a download above the
// total gives 0 instead of a negative number.
std::optional<TrafficBytes> TrafficUsage::byPlanUp() const {
    std::optional<TrafficBytes> out;
    for (const auto& d : days) {
        if (!d.hasPlanDirection()) continue;
        if (!out) out.emplace();
        for (const auto& [plan, bytes] : *d.byPlan) {
            const std::int64_t up = std::max<std::int64_t>(bytes - d.byPlanDown->value(plan, 0), 0);
            std::int64_t& slot = out->slot(plan, 0);
            slot = traffic_coerce::add(slot, up);
        }
    }
    return out;
}

std::optional<TrafficBytes> TrafficUsage::byIface() const {
    std::optional<TrafficBytes> out;
    for (const auto& d : days) {
        // A day must have port figures and also count as measured; otherwise it neither adds to
        // the sum nor makes the result non-empty.
        if (!d.byIface || !d.measured()) continue;
        if (!out) out.emplace();
        traffic_usage_detail::addInto(*out, *d.byIface);
    }
    return out;
}

// The limit is in milliseconds and inclusive. A sample time later than now gives a negative span
// and passes here; todayShareOf is what turns it away.
bool liveCursorFresh(const QDateTime& sampledAt, const QDateTime& now) {
    return sampledAt.toUTC().msecsTo(now.toUTC()) <= 7'200'000;
}

std::int64_t TrafficShare::of(std::int64_t bytes) const {
    if (bytes <= 0 || part <= 0) return 0;
    if (part >= whole) return bytes;
    // bytes = a·whole + b: a·part is exact, b·part/whole goes through mulDiv;
    // floor(2x) − 2·floor(x) is 1 exactly when x's fraction is a half or more.
    const std::int64_t a = bytes / whole;
    const std::int64_t b = bytes % whole;
    // Worked through for 7 bytes at 1/2: a = 3, b = 1, q = 0, q2 = 1, so the result is 3 + 0 + 1 =
    // 4, which is 3.5 rounded up.
    const std::int64_t q = mulDiv(b, part, whole);
    const std::int64_t q2 = mulDiv(b, 2 * part, whole);
    return a * part + q + (q2 - 2 * q);
}

// Counters tell how much flowed since the sample but not when, so the growth is split by time. For
// a sample at 23:30 read at 00:30 shop time, 1,800,000 of 3,600,000 ms fall into today, a share of
// one half.
std::optional<TrafficShare> todayShareOf(const QDateTime& sampledAt, const QDateTime& now) {
    const std::int64_t elapsed = sampledAt.toUTC().msecsTo(now.toUTC());
    if (elapsed <= 0) return std::nullopt;
    const QDateTime dayStart = shopDayStartUtc(shopNow(now));
    if (sampledAt.toUTC() < dayStart) {
        const std::int64_t sinceStart = dayStart.msecsTo(now.toUTC());
        return TrafficShare{std::clamp<std::int64_t>(sinceStart, 0, elapsed), elapsed};
    }
    // The sample was taken today, so the whole growth belongs to today.
    return TrafficShare{1, 1};
}

std::optional<double> todayShareSince(const QDateTime& sampledAt, const QDateTime& now) {
    const auto share = todayShareOf(sampledAt, now);
    if (!share) return std::nullopt;
    return share->ratio();
}

// If either counter fell, both are taken as restarted from zero and the live values are the
// growth. From rx 900, tx 400 to rx 50, tx 600 the result is 50 and 600 with reset set.
TrafficTopUp counterTopUp(const TrafficCounter& base, const TrafficCounter& live) {
    if (live.rx >= base.rx && live.tx >= base.tx) return {live.rx - base.rx, live.tx - base.tx, false};
    return {live.rx, live.tx, true};
}

std::optional<TrafficTopUp> liveTopUp(const QDateTime& sampleTime, const TrafficCursor& cursor,
                                      const TrafficCounters& liveCounters, bool suppressed) {
    // sampledAt has to be tested first, since the freshness check at the end dereferences it.
    if (!cursor.sampledAt || cursor.wan.isEmpty() || suppressed || !liveCursorFresh(*cursor.sampledAt, sampleTime))
        return std::nullopt;
    const auto share = todayShareOf(*cursor.sampledAt, sampleTime);
    if (!share) return std::nullopt;
    TrafficTopUp sum;
    bool matched = false;
    for (const QString& name : cursor.wan) {
        const TrafficCounter* base = cursor.ifaces.find(name);
        const TrafficCounter* now = liveCounters.find(name);
        // An interface found on one side only has no difference to measure and is left out of the
        // sum.
        if (!base || !now) continue;
        matched = true;
        const TrafficTopUp one = counterTopUp(*base, *now);
        sum.rx = traffic_coerce::add(sum.rx, one.rx);
        sum.tx = traffic_coerce::add(sum.tx, one.tx);
        sum.reset = sum.reset || one.reset;
    }
    // Without this test, a WAN whose interfaces are all absent would look like one that carried no
    // traffic.
    if (!matched) return std::nullopt;
    // The share is applied to the sum, not to each interface, so rounding happens only once.
    return TrafficTopUp{share->of(sum.rx), share->of(sum.tx), sum.reset};
}

// Uses the ports' own sample time and cursor, which can be fresh or stale independently of the
// WAN's. When no top-up can be worked out the list is empty.
KeyedList<TrafficTopUp> livePortTopUps(const QDateTime& sampleTime, const TrafficCursor& cursor,
                                       const TrafficCounters& liveCounters, bool suppressed) {
    KeyedList<TrafficTopUp> out;
    if (!cursor.portsSampledAt || cursor.portsCursor.isEmpty() || suppressed ||
        !liveCursorFresh(*cursor.portsSampledAt, sampleTime))
        return out;
    const auto share = todayShareOf(*cursor.portsSampledAt, sampleTime);
    if (!share) return out;
    TrafficCounters folded;
    for (const auto& [name, c] : liveCounters) {
        // portsCursor is looked up by the key from trafficIfaceKey, so the live names are
        // converted first; names that share a key are added together before the comparison.
        TrafficCounter& slot = folded.slot(trafficIfaceKey(name));
        slot.rx = traffic_coerce::add(slot.rx, c.rx);
        slot.tx = traffic_coerce::add(slot.tx, c.tx);
    }
    for (const auto& [key, base] : cursor.portsCursor) {
        const TrafficCounter* now = folded.find(key);
        if (!now) continue;
        const TrafficTopUp one = counterTopUp(base, *now);
        out.insert(key, TrafficTopUp{share->of(one.rx), share->of(one.tx), one.reset});
    }
    return out;
}

// The unit is chosen before rounding, and one decimal is kept below 100: 1,500,000 gives "1.5 MB"
// and 99,960 gives "100.0 kB". Values under 1000 are printed whole, whatever decimals says.
QString formatBytes(std::int64_t bytes, std::optional<int> decimals) {
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" B");
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // Stops at the last entry of units, so larger values just grow in PB instead of running past
    // the array.
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    const int digits = decimals ? *decimals : (value < 100.0 ? 1 : 0);
    return QString::number(value, 'f', digits) + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
}

} // namespace qm
