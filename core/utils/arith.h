#pragma once

#include <cstdint>
#include <cmath>
#include <optional>

namespace qm {

// Integer division rounding toward negative infinity.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Modulo that is never negative (for a positive or negative divisor).
constexpr std::int64_t euclidMod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    if (r < 0) r += (b < 0 ? -b : b);
    return r;
}

// a * b / c rounded toward negative infinity, exact where a * b passes 64 bits.
// The result must fit in 64 bits; c must not be 0.
std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

// sum + value × unit; none when `sum` is none or the result does not fit in 64 bits.
std::optional<std::int64_t> plusTimes(std::optional<std::int64_t> sum, std::int64_t value, std::int64_t unit);

// Rounds half away from zero.
inline std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

} // namespace qm
