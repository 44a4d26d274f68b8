#include "features/vouchers/model/voucher_printable_text.h"

namespace qm {

bool VoucherPrintableText::hasUnprintable(const QString& text) {
    // Every UTF-16 unit of a code point above 255 is itself above 255.
    for (QChar ch : text) {
        if (ch.unicode() > 0xFF) return true;
    }
    return false;
}

} // namespace qm
