#pragma once

#include <QByteArray>

#include <optional>

namespace qm {

// Prepares a card logo: decoded, reduced to at most 512 pixels on its long
// side, and encoded again (PNG when it has transparency, else JPEG at 85).
class VoucherLogoImage {
public:
    // None for empty, undecodable or unencodable pictures; never throws.
    static std::optional<QByteArray> downscale(const QByteArray& bytes);
};

} // namespace qm
