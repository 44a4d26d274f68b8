#pragma once

// The limit of a rental as the rent flow and the limit dialogs edit it, its
// checks and its port-limit form, and the plan name, code and price of a
// rental sale.

#include "features/lan/model/port_limit.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

struct RentLimitInput {
    bool data = false;
    QString dataAmount;
    bool dataInMb = false;
    bool time = false;
    PortLimitTimeMode timeMode = PortLimitTimeMode::duration;
    QString days;
    QString hours;
    QString minutes;
    std::optional<QDateTime> endAt;
    bool speed = false;
    QString downMbps;
    QString upMbps;
    std::optional<RateLimit> rate;

    struct Changes {
        std::optional<bool> data = std::nullopt;
        std::optional<QString> dataAmount = std::nullopt;
        std::optional<bool> dataInMb = std::nullopt;
        std::optional<bool> time = std::nullopt;
        std::optional<PortLimitTimeMode> timeMode = std::nullopt;
        std::optional<QString> days = std::nullopt;
        std::optional<QString> hours = std::nullopt;
        std::optional<QString> minutes = std::nullopt;
        std::optional<std::optional<QDateTime>> endAt = std::nullopt;
        std::optional<bool> speed = std::nullopt;
        std::optional<std::optional<RateLimit>> rate = std::nullopt;
    };
    // The two Mbps texts are always kept.
    RentLimitInput copyWith(const Changes& changes) const;

    // Everything off, duration mode, every text empty.
    static const RentLimitInput& empty();
    // The input that describes a read limit; the empty input for none.
    static RentLimitInput of(const std::optional<PortLimit>& limit);

    std::optional<PortLimitProblem> problem(std::int64_t now) const;
    PortLimitForm toForm() const;
    // The data amount in GB as the limit model reads it: "" when off, "x" for
    // an MB amount that does not parse.
    QString dataGb() const;
    // The speed limit written: empty when off, the picked one, else the Mbps texts.
    RateLimit speedLimit() const;

    DurationSpan span() const;
    DataLimit dataLimit() const;
    RentLimitInput withSpeedLimit(const RateLimit& picked) const;
    RentLimitInput withSpan(const DurationSpan& picked) const;
    RentLimitInput withDataLimit(const DataLimit& picked) const;

    bool operator==(const RentLimitInput&) const = default;
};

// Mbps of a speed; none for no speed or a zero one.
std::optional<double> rentMbpsOf(const std::optional<SpeedValue>& value);

// The plan name a rental is sold under ("_" in the port read as "-").
QString rentPlanName(const RentLimitInput& input, std::int64_t now, const QString& port, std::int64_t price);
// "rent-<port>": the code pushed as used.
QString rentSaleCode(const QString& port);
// Digits only, else none.
std::optional<std::int64_t> rentPriceOf(const QString& text);

} // namespace qm
