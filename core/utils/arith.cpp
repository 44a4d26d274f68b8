#include "core/utils/arith.h"

namespace qm {

namespace {

struct U128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

U128 mul64(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLo = a & 0xffffffffULL, aHi = a >> 32;
    const std::uint64_t bLo = b & 0xffffffffULL, bHi = b >> 32;
    const std::uint64_t p0 = aLo * bLo, p1 = aLo * bHi, p2 = aHi * bLo, p3 = aHi * bHi;
    const std::uint64_t mid = (p0 >> 32) + (p1 & 0xffffffffULL) + (p2 & 0xffffffffULL);
    return {p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32), (mid << 32) | (p0 & 0xffffffffULL)};
}

// Divides a 128-bit value by a 64-bit one, bit by bit; gives quotient (low 64 bits) and remainder.
void div128(U128 n, std::uint64_t d, std::uint64_t& q, std::uint64_t& r) {
    q = 0;
    std::uint64_t rem = 0;
    for (int i = 127; i >= 0; --i) {
        const bool carry = rem >> 63;
        rem = (rem << 1) | ((i >= 64 ? (n.hi >> (i - 64)) : (n.lo >> i)) & 1ULL);
        if (carry || rem >= d) {
            rem -= d;
            if (i < 64) q |= (1ULL << i);
        }
    }
    r = rem;
}

std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

} // namespace

std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    const bool negative = ((a < 0) != (b < 0)) != (c < 0) && a != 0 && b != 0;
    std::uint64_t q = 0, r = 0;
    div128(mul64(magnitude(a), magnitude(b)), magnitude(c), q, r);
    if (!negative) return static_cast<std::int64_t>(q);
    if (r != 0) ++q;
    return -static_cast<std::int64_t>(q - 1) - 1;
}

// Out of line: inlined into a loop over optionals, g++ 12 takes the sum's
// payload for one that may be unset.
std::optional<std::int64_t> plusTimes(std::optional<std::int64_t> sum, std::int64_t value, std::int64_t unit) {
    std::int64_t product = 0;
    std::int64_t out = 0;
    if (!sum || __builtin_mul_overflow(value, unit, &product) || __builtin_add_overflow(*sum, product, &out))
        return std::nullopt;
    return out;
}

} // namespace qm
