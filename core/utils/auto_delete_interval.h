#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

enum class AutoDeleteUnit { minutes, hours, days };

std::int64_t autoDeleteUnitSeconds(AutoDeleteUnit unit);
QChar autoDeleteUnitLetter(AutoDeleteUnit unit);

enum class AutoDeleteInputError { empty, notANumber, tooShort, tooLong };

// How long a router keeps an expired voucher before its auto-delete script
// removes it: 90 minutes to 365 days.
class AutoDeleteInterval {
public:
    static constexpr std::int64_t kMinSeconds = 5'400;
    static constexpr std::int64_t kMaxSeconds = 31'536'000;
    static constexpr std::int64_t kDefaultSeconds = kMinSeconds;

    // Seconds as they are, unclamped: for fixed values only.
    constexpr explicit AutoDeleteInterval(std::int64_t seconds) : seconds_(seconds) {}

    static AutoDeleteInterval ofSeconds(std::int64_t seconds);
    static AutoDeleteInterval of(std::int64_t amount, AutoDeleteUnit unit);
    // A stored value such as "90m", "1d" or "36h" (also weeks and seconds);
    // anything unreadable gives the default.
    static AutoDeleteInterval fromWire(const std::optional<QString>& value);
    static std::optional<AutoDeleteInputError> errorFor(const QString& typed, AutoDeleteUnit unit);

    static const AutoDeleteInterval kDefault;
    static const AutoDeleteInterval kPresets[3];
    // The run interval of the auto-delete scheduler.
    static const AutoDeleteInterval kSchedulerRun;

    std::int64_t seconds() const { return seconds_; }
    AutoDeleteUnit unit() const;
    std::int64_t amount() const;
    // Amount and unit letter: "90m", "1d", "36h".
    QString wire() const;
    // RouterOS duration: "01:30:00", "1d00:00:00".
    QString routerOs() const;
    bool isPreset() const;
    // "AutoDeleteInterval(<wire>)"
    QString toString() const;

    friend bool operator==(const AutoDeleteInterval& a, const AutoDeleteInterval& b) {
        return a.seconds_ == b.seconds_;
    }

private:
    std::int64_t seconds_;
};

} // namespace qm
