/*
 * Answers two separate questions about text: whether it stays within Latin-1, and which drawn card
 * texts the card fonts cannot show.
 */
#include "features/vouchers/api/voucher_printable_text.h"

#include "core/services/printing/card_fonts.h"
#include "features/vouchers/api/voucher_card_spec.h"

#include <utility>

namespace qm {

bool VoucherPrintableText::hasUnprintable(const QString& text) {
    // Every UTF-16 unit of a code point above 255 is itself above 255.
    for (QChar ch : text) {
        // "é" (0xE9) passes and "€" (0x20AC) does not; an empty text has nothing to reject.
        if (ch.unicode() > 0xFF) return true;
    }
    return false;
}

QList<VoucherCardElement> VoucherPrintableText::unprintableFields(const QString& plan, const QString& shopName,
                                                                  const VoucherCardSpec& card) {
    // The order of this array is the order of the answer.
    const std::pair<VoucherCardElement, QString> texts[] = {
        {VoucherCardElement::shopName, card.shopNameFor(shopName)},
        {VoucherCardElement::plan, plan},
        {VoucherCardElement::description, card.description()},
        {VoucherCardElement::comment, card.comment()},
    };
    CardFonts::ensureLoaded();
    QList<VoucherCardElement> out;
    // An element the card does not draw is left out, whatever its text holds.
    for (const auto& [element, text] : texts)
        if (card.draws(element) && CardFonts::hasUnprintable(text)) out << element;
    return out;
}

} // namespace qm
