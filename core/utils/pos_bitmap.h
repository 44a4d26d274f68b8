#pragma once

#include <QByteArray>

#include <cstdint>

namespace qm {

// A packed 1-bit picture: (width + 7) / 8 bytes a row, rows top to bottom, the
// leftmost dot of a byte in its most significant bit, a set bit printed.
struct PosBitmap {
    QByteArray bytes;
    int width = 0;
    int height = 0;

    int rowBytes() const { return (width + 7) / 8; }
    bool dot(int x, int y) const;
    // One byte per dot (1 = ink), row after row, packed.
    static PosBitmap packed(int width, int height, const std::uint8_t* dots);
    // Width x height x 4 bytes: a printed dot 0,0,0,255, paper 255,255,255,255.
    QByteArray toRgba() const;

    bool operator==(const PosBitmap&) const = default;
};

} // namespace qm
