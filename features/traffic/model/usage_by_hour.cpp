/*
 * Folds hourly traffic buckets of several days into 24 slots, then finds the peak hour, the
 * busiest three-hour window and the share of each day part. UsageByHourDays::of first trims the
 * day list, and its result feeds UsageByHour::build. That function fills all slots before deriving
 * any figure, since peaks and shares are measured against the sum of the slots as shown. sharesOf
 * turns the four part sums into whole percentages.
 */
#include "features/traffic/model/usage_by_hour.h"

#include "core/services/traffic/traffic_keys.h"
#include "core/utils/arith.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace qm {

namespace usage_by_hour_detail {
namespace {

// a × 100 ÷ total rounded half away from zero, exactly.
int percentOf(std::int64_t a, std::int64_t total) {
    const std::int64_t twice = mulDiv(a, 200, total);
    return static_cast<int>((twice + 1) / 2);
}

// count must be above 0. Sum 7 over 2 leaves remainder 1, and 2 × 1 >= 2 rounds 3 up to 4.
std::int64_t averageOf(std::int64_t sum, std::int64_t count) {
    // Half away from zero for a non-negative sum.
    return (2 * (sum % count) >= count) ? sum / count + 1 : sum / count;
}

} // namespace
} // namespace usage_by_hour_detail

// Six hours per part: 0 to 5 give index 0 and 18 to 23 give index 3. The clamp keeps an hour
// outside the day from indexing past the array.
DayPart dayPartOf(int hour) { return kDayParts[std::clamp(hour / 6, 0, 3)]; }

QString dayPartName(DayPart p) {
    switch (p) {
    case DayPart::night: return QStringLiteral("night");
    case DayPart::morning: return QStringLiteral("morning");
    case DayPart::afternoon: return QStringLiteral("afternoon");
    case DayPart::evening: return QStringLiteral("evening");
    }
    return {};
}

// Drops days after today, then keeps the last kMaxDays entries and reports whether any were cut.
// dayKeys must be in ascending order for those to be the newest days.
UsageByHourDays UsageByHourDays::of(const QStringList& dayKeys, const QString& todayKey) {
    QStringList kept;
    for (const QString& k : dayKeys) {
        if (QStringView(k).compare(QStringView(todayKey)) <= 0) kept.append(k);
    }
    if (kept.size() <= kMaxDays) return {kept, false};
    return {kept.mid(kept.size() - kMaxDays), true};
}

UsageByHour UsageByHour::build(const QStringList& dayKeys, UsageByHourMode mode, const QDateTime& shopTime,
                               const TrafficBuckets& buckets, bool capped) {
    using namespace usage_by_hour_detail;
    UsageByHour u;
    u.mode = mode;
    u.capped = capped;
    const QString todayKey = trafficDayKey(shopTime);
    const int currentHour = shopTime.time().hour();
    QStringList window;
    for (const QString& k : dayKeys) {
        if (QStringView(k).compare(QStringView(todayKey)) <= 0) window.append(k);
    }
    u.dayCount = static_cast<int>(window.size());
    const bool todayIn = window.contains(todayKey);

    // passed counts the window days on which an hour has already ended, recorded those with usable
    // data. The gap between them separates a missing recording from an hour still to come.
    std::array<std::int64_t, 24> rx{}, tx{}, recorded{}, passed{};
    QSet<QString> recordedDays;
    for (const QString& d : window) {
        const bool today = d == todayKey;
        for (int h = 0; h < 24; ++h) {
            // The running hour is left out because it is incomplete: at 14:30 today contributes
            // hours 0 to 13 only.
            if (today && h >= currentHour) break;
            ++passed[h];
            const TrafficBucket* b = buckets.find(hourRowKey(d, h));
            // A row without samples or time span counts as missing, so it does not pull the
            // average down as a zero.
            if (!b || b->samples <= 0 || b->spanSeconds <= 0) continue;
            rx[h] = traffic_coerce::add(rx[h], b->rx);
            tx[h] = traffic_coerce::add(tx[h], b->tx);
            ++recorded[h];
            recordedDays.insert(d);
        }
    }
    std::int64_t total = 0;
    for (int h = 0; h < 24; ++h) {
        HourSlot s;
        s.hour = h;
        if (recorded[h] >= 1) {
            s.state = HourSlotState::recorded;
            if (mode == UsageByHourMode::total || recorded[h] == 1) {
                s.rx = rx[h];
                s.tx = tx[h];
            } else {
                // Divides by the days that have data for this hour, not by all days in the window:
                // 55 bytes over 3 recorded days give 18.
                s.rx = averageOf(rx[h], recorded[h]);
                s.tx = averageOf(tx[h], recorded[h]);
            }
            total = traffic_coerce::add(total, traffic_coerce::add(s.rx, s.tx));
        } else if (passed[h] >= 1) {
            s.state = HourSlotState::notRecorded;
        } else {
            // Reached only when no window day has completed this hour, so a window containing an
            // earlier day has neither of these states.
            s.state = todayIn && h == currentHour ? HourSlotState::inProgress : HourSlotState::upcoming;
        }
        u.hourSlots.append(s);
    }
    u.recordedDays = static_cast<int>(recordedDays.size());
    // With too few recorded hours or no traffic, the slots are returned while the peaks, shares
    // and busiest part stay at their defaults.
    if (u.recordedHours() < kMinRecordedHours || total < 1) return u;

    const auto slotTotal = [&](int h) { return traffic_coerce::add(u.hourSlots[h].rx, u.hourSlots[h].tx); };
    int peak = -1;
    for (int h = 0; h < 24; ++h) {
        if (u.hourSlots[h].state != HourSlotState::recorded) continue;
        // The strict comparison lets the earliest hour win a tie; the window search below does the
        // same with its start hour.
        if (peak < 0 || slotTotal(h) > slotTotal(peak)) peak = h;
    }
    u.peakHour = PeakSpan{peak, 1, percentOf(slotTotal(peak), total)};

    int bestStart = -1;
    std::int64_t best = 0;
    for (int l = 0; l < 24; ++l) {
        std::int64_t sum = 0;
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            // Wraps past midnight, so a start at 23 covers hours 23, 0 and 1.
            const int h = (l + i) % 24;
            if (u.hourSlots[h].state != HourSlotState::recorded) {
                all = false;
                break;
            }
            sum = traffic_coerce::add(sum, slotTotal(h));
        }
        // A window with an unrecorded hour is skipped, as its sum would not be comparable with
        // full ones.
        if (!all) continue;
        if (bestStart < 0 || sum > best) {
            bestStart = l;
            best = sum;
        }
    }
    if (bestStart >= 0) u.peakWindow = PeakSpan{bestStart, 3, percentOf(best, total)};

    // A part without a recorded hour stays empty, which keeps it apart from one that recorded 0
    // bytes.
    std::array<std::optional<std::int64_t>, 4> sums;
    for (int h = 0; h < 24; ++h) {
        if (u.hourSlots[h].state != HourSlotState::recorded) continue;
        auto& s = sums[static_cast<int>(dayPartOf(h))];
        s = traffic_coerce::add(s.value_or(0), slotTotal(h));
    }
    u.partShares = sharesOf(sums);
    for (int p = 0; p < 4; ++p) {
        if (!sums[p]) continue;
        if (!u.busiestPart || *sums[p] > *sums[static_cast<int>(*u.busiestPart)]) u.busiestPart = kDayParts[p];
    }
    return u;
}

// Whole percentages that add up to 100 whenever there is traffic. Three equal parts floor to 33
// each, and the missing point goes to the first, giving 34, 33 and 33.
DayPartShares UsageByHour::sharesOf(const std::array<std::optional<std::int64_t>, 4>& sums) {
    DayPartShares out;
    std::int64_t total = 0;
    for (const auto& s : sums) {
        if (s) total = traffic_coerce::add(total, *s);
    }
    // Avoids dividing by 0: parts that have data show 0, and the others stay empty.
    if (total < 1) {
        for (int p = 0; p < 4; ++p) {
            if (sums[p]) out[p] = 0;
        }
        return out;
    }
    // exact = v × 100 ÷ total: its floor and its remainder over total, exactly.
    struct Part {
        int index;
        std::int64_t floor;
        std::int64_t remainder; // compared as a fraction of the same total
    };
    QList<Part> parts;
    int given = 0;
    for (int p = 0; p < 4; ++p) {
        if (!sums[p]) continue;
        const std::int64_t fl = mulDiv(*sums[p], 100, total);
        // remainder ∝ v×100 − fl×total, scaled to fit: compare by 10^6 parts of the total.
        const std::int64_t rem = mulDiv(*sums[p], 100'000'000, total) - fl * 1'000'000;
        parts.append({p, fl, rem});
        out[p] = static_cast<int>(fl);
        given += static_cast<int>(fl);
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.remainder > b.remainder; });
    // Each floor loses less than one point, so fewer points are missing than there are parts and
    // one pass is enough. The largest remainders are served first, ties in day order.
    for (const Part& part : parts) {
        if (given >= 100) break;
        *out[part.index] += 1;
        ++given;
    }
    return out;
}

int UsageByHour::recordedHours() const {
    return static_cast<int>(
        std::count_if(hourSlots.begin(), hourSlots.end(), [](const HourSlot& s) { return s.state == HourSlotState::recorded; }));
}

// Considers recorded slots only and returns 0 when there are none, so a caller that scales by it
// must handle 0.
std::int64_t UsageByHour::maxTotal() const {
    std::int64_t m = 0;
    for (const auto& s : hourSlots) {
        if (s.state == HourSlotState::recorded) m = std::max(m, traffic_coerce::add(s.rx, s.tx));
    }
    return m;
}

} // namespace qm
