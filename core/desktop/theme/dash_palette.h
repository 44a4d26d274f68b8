#pragma once

#include <QColor>

namespace qm {

// The dashboard's figure colours: a strong colour per tone (icons, fills,
// bars) and the light tracks under the meters.
struct DashPalette {
    static inline const QColor normal{0x0D, 0x47, 0xA1};
    static inline const QColor good{0x38, 0x8E, 0x3C};
    static inline const QColor warn{0xF5, 0x7C, 0x00};
    static inline const QColor bad{0xD3, 0x2F, 0x2F};
    static inline const QColor muted{0x75, 0x75, 0x75};
    static inline const QColor track{0xE3, 0xF2, 0xFD};
    static inline const QColor warnTrack{0xFF, 0xE0, 0xB2};
    static inline const QColor badTrack{0xFF, 0xCD, 0xD2};
    static inline const QColor faintIcon{0xBD, 0xBD, 0xBD};
};

} // namespace qm
