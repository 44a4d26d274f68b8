#include "core/utils/pos_bitmap.h"

namespace qm {

bool PosBitmap::dot(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const auto byte = static_cast<std::uint8_t>(bytes[y * rowBytes() + x / 8]);
    return (byte & (0x80 >> (x % 8))) != 0;
}

PosBitmap PosBitmap::packed(int width, int height, const std::uint8_t* dots) {
    PosBitmap out;
    out.width = width;
    out.height = height;
    const int rb = out.rowBytes();
    out.bytes = QByteArray(qsizetype(height) * rb, '\0');
    auto* data = reinterpret_cast<std::uint8_t*>(out.bytes.data());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = dots + qsizetype(y) * width;
        std::uint8_t* dst = data + qsizetype(y) * rb;
        for (int x = 0; x < width; ++x) {
            if (row[x] == 1) dst[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
        }
    }
    return out;
}

QByteArray PosBitmap::toRgba() const {
    QByteArray out(qsizetype(width) * height * 4, char(0xFF));
    auto* p = reinterpret_cast<std::uint8_t*>(out.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 4) {
            if (dot(x, y)) p[0] = p[1] = p[2] = 0;
        }
    }
    return out;
}

} // namespace qm
