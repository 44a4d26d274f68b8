/*
 * Turns a terminal colour index into an opaque QColor: a table for the first sixteen, arithmetic
 * for the cube and the greys.
 */
#include "core/desktop/theme/terminal_palette.h"

#include <algorithm>

namespace qm {

QColor TerminalPalette::colour(int index) {
    static const QRgb ansi[16] = {0x000000, 0xCD3131, 0x0DBC79, 0xE5E510, 0x2472C8, 0xBC3FBC, 0x11A8CD, 0xE5E5E5,
                                  0x666666, 0xF14C4C, 0x23D18B, 0xF5F543, 0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF};
    if (index >= 0 && index < 16) return QColor::fromRgb(ansi[index]);
    if (index >= 16 && index < 232) {
        // Index 110 gives i = 94, the digits 2, 3, 4 and so the colour 135, 175, 215.
        const int i = index - 16;
        const auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
        return QColor(level(i / 36), level(i / 6 % 6), level(i % 6));
    }
    // Other indexes are clamped: -1 gives grey 8, 300 gives 238.
    const int grey = 8 + (std::clamp(index, 232, 255) - 232) * 10;
    return QColor(grey, grey, grey);
}

} // namespace qm
