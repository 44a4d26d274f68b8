#pragma once

// Usage by time of day: 24 hour hourSlots over a window of shop-time days, with the
// peak hour, the busiest three hours and the four parts of the day.

#include "core/services/traffic/traffic_documents.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace qm {

enum class HourSlotState { recorded, notRecorded, inProgress, upcoming };

struct HourSlot {
    int hour = 0;
    HourSlotState state = HourSlotState::upcoming;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    bool operator==(const HourSlot& o) const = default;
};

enum class UsageByHourMode { average, total };

enum class DayPart { night, morning, afternoon, evening };
inline constexpr DayPart kDayParts[] = {DayPart::night, DayPart::morning, DayPart::afternoon, DayPart::evening};
DayPart dayPartOf(int hour);
QString dayPartName(DayPart p);

struct PeakSpan {
    int start = 0;
    int hours = 1;
    int share = 0; // percent of all recorded usage
    bool operator==(const PeakSpan& o) const = default;
};

struct UsageByHourDays {
    QStringList days;
    bool capped = false;

    static constexpr int kMaxDays = 31;
    // The day keys up to today, at most the last 31.
    static UsageByHourDays of(const QStringList& dayKeys, const QString& todayKey);
};

using DayPartShares = std::array<std::optional<int>, 4>;

struct UsageByHour {
    QList<HourSlot> hourSlots;
    UsageByHourMode mode = UsageByHourMode::average;
    int dayCount = 0;
    int recordedDays = 0;
    bool capped = false;
    std::optional<PeakSpan> peakHour;
    std::optional<PeakSpan> peakWindow;
    DayPartShares partShares;
    std::optional<DayPart> busiestPart;

    static constexpr int kMinRecordedHours = 12;

    // `shopTime` is the current time in shop time; `buckets` by hour key.
    static UsageByHour build(const QStringList& dayKeys, UsageByHourMode mode, const QDateTime& shopTime,
                             const TrafficBuckets& buckets, bool capped);
    // Largest-remainder percentages that add up to 100; parts without a value stay absent.
    static DayPartShares sharesOf(const std::array<std::optional<std::int64_t>, 4>& sums);

    int recordedHours() const;
    std::int64_t maxTotal() const;
};

} // namespace qm
