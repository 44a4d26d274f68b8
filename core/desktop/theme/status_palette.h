#pragma once

#include <QColor>

namespace qm {

// The colours of status chips and bucket chips, beside DesktopTheme's own.
struct StatusPalette {
    static inline const QColor green{0x2E, 0x7D, 0x32};
    static inline const QColor blue{0x15, 0x65, 0xC0};
    static inline const QColor indigo{0x39, 0x49, 0xAB};
    static inline const QColor purple{0x7B, 0x1F, 0xA2};
    static inline const QColor deepPurple{0x51, 0x2D, 0xA8};
    static inline const QColor red{0xC6, 0x28, 0x28};
    static inline const QColor grey{0x75, 0x75, 0x75};
    static inline const QColor orange{0xE6, 0x51, 0x00};
    static inline const QColor darkBlue{0x0D, 0x2B, 0x5E};
    static inline const QColor lightText{0x9E, 0x9E, 0x9E};
    static inline const QColor white{0xFF, 0xFF, 0xFF};
};

} // namespace qm
