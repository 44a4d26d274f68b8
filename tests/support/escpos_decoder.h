#pragma once

#include "core/utils/pos_bitmap.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qm::test {

// Reads the pictures back out of a printer stream: GS v 0 raster bands and
// ESC * 33 column stripes are stacked top to bottom into one bitmap (stripes
// add 24 rows each). Other commands are skipped by their known lengths; an
// unknown byte fails the decode.
struct EscPosPicture {
    PosBitmap bitmap;
    int rasterBands = 0;
    int columnStripes = 0;
    int cuts = 0;
};

inline EscPosPicture decodeEscPosPicture(const QByteArray& stream) {
    EscPosPicture out;
    std::vector<std::uint8_t> dots; // one byte per dot
    int width = -1;
    int height = 0;
    auto at = [&](qsizetype i) -> int {
        if (i >= stream.size()) throw std::runtime_error("stream ends inside a command");
        return static_cast<unsigned char>(stream[i]);
    };
    auto grow = [&](int w, int rows) {
        if (width < 0) width = w;
        if (w != width) throw std::runtime_error("bands of different widths");
        dots.resize(std::size_t(width) * (height + rows), 0);
    };
    qsizetype i = 0;
    while (i < stream.size()) {
        const int b = at(i);
        if (b == 0x1B && at(i + 1) == 0x40) {
            i += 2;
            continue;
        } // ESC @
        if (b == 0x1B && at(i + 1) == 0x33) {
            i += 3;
            continue;
        } // ESC 3 n
        if (b == 0x1B && at(i + 1) == 0x32) {
            i += 2;
            continue;
        } // ESC 2
        if (b == 0x0A) {
            ++i;
            continue;
        } // LF
        if (b == 0x1D && at(i + 1) == 0x56) {
            i += 3;
            ++out.cuts;
            continue;
        }                                                          // GS V m
        if (b == 0x1D && at(i + 1) == 0x76 && at(i + 2) == 0x30) { // GS v 0
            const int xb = at(i + 4) | (at(i + 5) << 8);
            const int rows = at(i + 6) | (at(i + 7) << 8);
            i += 8;
            grow(xb * 8, rows);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < xb * 8; ++x) {
                    if (at(i + qsizetype(y) * xb + x / 8) & (0x80 >> (x % 8)))
                        dots[std::size_t(height + y) * width + x] = 1;
                }
            }
            i += qsizetype(xb) * rows;
            height += rows;
            ++out.rasterBands;
            continue;
        }
        if (b == 0x1B && at(i + 1) == 0x2A && at(i + 2) == 33) { // ESC * 33
            const int w = at(i + 3) | (at(i + 4) << 8);
            i += 5;
            grow(w, 24);
            for (int x = 0; x < w; ++x) {
                for (int k = 0; k < 24; ++k) {
                    if (at(i + 3 * x + k / 8) & (0x80 >> (k % 8))) dots[std::size_t(height + k) * width + x] = 1;
                }
            }
            i += qsizetype(w) * 3;
            height += 24;
            ++out.columnStripes;
            continue;
        }
        throw std::runtime_error("unknown byte in a picture stream");
    }
    out.bitmap = PosBitmap::packed(std::max(width, 0), height, dots.data());
    return out;
}

} // namespace qm::test
