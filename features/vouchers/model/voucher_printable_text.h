#pragma once

#include <QString>

namespace qm {

// Which texts a POS printer or the PDF card font can print: Latin-1 only
// (code points up to U+00FF).
struct VoucherPrintableText {
    // Some code point is above 255 (a lone surrogate counts as its own value).
    static bool hasUnprintable(const QString& text);
};

} // namespace qm
