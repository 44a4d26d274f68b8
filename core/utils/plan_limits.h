#pragma once

// The values in which a plan's limits are edited and shown: a speed pair that
// reads and writes the RouterOS rate-limit text, a data limit, and a duration
// of months, days, hours and minutes inside a plan duration with its mode.
// Immutable, compared by value, computed without the router.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace qm {

enum class SpeedUnit { kbps, mbps, mBps, gbps };

QString speedUnitLabel(SpeedUnit unit);
// Bits per second of one unit (MBps is 8,000,000).
qint64 speedUnitBits(SpeedUnit unit);

// A number for display with at most two decimals ("2", "2.5", "0" for 0.004).
QString formatAmount(double amount);

struct SpeedValue {
    double amount = 0;
    SpeedUnit unit = SpeedUnit::mbps;

    qint64 bitsPerSecond() const;
    bool isZero() const { return bitsPerSecond() < 1; }
    // "1.5 Mbps", "10 MBps".
    QString label() const;
    // The same rate in the largest unit that reads cleanly (MBps kept when it does).
    SpeedValue normalised() const;
    // The rate in the largest unit that reads cleanly; MBps first when `bytes`.
    static SpeedValue ofBits(qint64 bits, bool bytes = false);
    QString toString() const;
    bool operator==(const SpeedValue&) const = default;
};

size_t qHash(const SpeedValue& value, size_t seed = 0) noexcept;

// `SpeedValue::ofBits` of a rate without bytes, as its label.
QString formatSpeed(qint64 bits);

// The RouterOS rate-limit text "upload/download rest...": the first rate is the
// upload (the client's transmit side), the second the download.
struct RateLimit {
    std::optional<SpeedValue> download;
    std::optional<SpeedValue> upload;
    // Burst rates, thresholds, times, priority and minimum rates, verbatim.
    QString rest;

    // `speedUnits` is the mask of the plan name: 1 = download in MBps, 2 = upload in MBps.
    static RateLimit parse(const std::optional<QString>& text, int speedUnits = 0);
    QString encode() const;
    int speedUnits() const;
    // "↓ <download>  ↑ <upload>", or `noLimit` when neither side is set.
    QString summary(const QString& noLimit, const QString& unset) const;
    // One RouterOS rate: "0", "10M", "1500k", "999".
    static QString routerRate(qint64 bits);
    QString toString() const;
    bool operator==(const RateLimit&) const = default;
};

enum class DataUnit { mb, gb };

QString dataUnitLabel(DataUnit unit);
qint64 dataUnitMb(DataUnit unit);

// A whole number of MB; 0 is no limit.
struct DataLimit {
    qint64 mb = 0;

    static DataLimit of(DataUnit unit, double amount);
    // GB when at least 1,024 MB and a multiple of 256 MB, else MB.
    DataUnit displayUnit() const;
    double amount() const;
    // "1.5 GB", "1100 MB"; empty for no limit.
    QString label() const;
    QString toString() const;
    bool operator==(const DataLimit&) const = default;
};

enum class DurationUnit { minutes, hours, days, months };

qint64 durationUnitSeconds(DurationUnit unit);

struct DurationSpan {
    qint64 months = 0;
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;

    // A month counts 30 days; 0 when the seconds do not fit in 64 bits.
    qint64 seconds() const;
    bool isZero() const { return seconds() <= 0; }
    // The span read as one amount in one unit (0 days for a zero span).
    double amount() const;
    DurationUnit unit() const;
    static DurationSpan of(DurationUnit unit, double amount);
    bool sameAs(DurationUnit unit, double amount) const;
    // Each trimmed text as an integer, 0 when it is not one.
    static DurationSpan fromFields(const QString& months, const QString& days, const QString& hours,
                                   const QString& minutes);
    // The decimal text of a field above 0, else empty.
    static QString field(qint64 value);
    QString toString() const;
    bool operator==(const DurationSpan&) const = default;
};

enum class DurationMode { time, uptime, none };

struct PlanDuration {
    DurationMode mode = DurationMode::none;
    // The validity window of a time plan, or the uptime limit of an uptime plan.
    DurationSpan span;
    // The expiry window of an uptime plan; zero otherwise.
    DurationSpan expiry;

    // true: time, false: uptime, none: no time limit.
    static PlanDuration fromForm(std::optional<bool> timePlan, DurationSpan expiry, DurationSpan span);
    static PlanDuration noLimit() { return {}; }
    bool isNone() const { return mode == DurationMode::none || span.isZero(); }
    std::optional<bool> formMode() const;
    qint64 uptimeSeconds() const { return mode == DurationMode::uptime ? span.seconds() : 0; }
    QString toString() const;
    bool operator==(const PlanDuration&) const = default;
};

} // namespace qm
