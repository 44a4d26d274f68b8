#pragma once

#include <QList>
#include <QString>

namespace qm {

class VoucherCardSpec;
enum class VoucherCardElement;

// Which texts a POS printer can print as text: Latin-1 only (code points up
// to U+00FF). The PDF cards print whatever their fonts hold (CardFonts).
struct VoucherPrintableText {
    // Some code point is above 255 (a lone surrogate counts as its own value).
    static bool hasUnprintable(const QString& text);
    // The drawn card texts, in the order shop name, plan, description, comment,
    // that hold a character no card font can draw; empty when the card prints
    // as typed.
    static QList<VoucherCardElement> unprintableFields(const QString& plan, const QString& shopName,
                                                       const VoucherCardSpec& card);
};

} // namespace qm
