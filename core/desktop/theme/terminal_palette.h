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
    // The right-click menu: white, dark labels and grey icons; a disabled
    // entry's label and icon in that grey at half opacity.
    static inline const QColor menuBackground{Qt::white};
    static inline const QColor menuLabel{0x1F, 0x29, 0x37};
    static inline const QColor menuIcon{0x75, 0x75, 0x75};
    static inline const QColor menuDisabled{0x75, 0x75, 0x75, 0x80};
    static inline const QColor menuHover{0xF5, 0xF5, 0xF5};
    static inline const QColor menuDivider{0xE0, 0xE0, 0xE0};
    // The touch behaviour's dialog buttons and toolbar.
    static inline const QColor touchAccent{0x19, 0x76, 0xD2};
    static inline const QColor onTouchAccent{Qt::white};
    static QColor colour(int index);
};

} // namespace qm
