#pragma once

#include <QColor>

namespace qm {

// The SSH terminal's dark theme and the colours of its programs (the first
// sixteen, the 6 x 6 x 6 cube and the greys of the 256).
struct TerminalPalette {
    static inline const QColor background{0x1E, 0x1E, 0x1E};
    static inline const QColor foreground{0xCC, 0xCC, 0xCC};
    static inline const QColor cursor{0xAE, 0xAF, 0xAD, 0xAA};
    static inline const QColor screen{Qt::black};
    static inline const QColor onScreen{Qt::white};
    static inline const QColor connecting{0xFB, 0x8C, 0x00};
    static QColor colour(int index);
};

} // namespace qm
