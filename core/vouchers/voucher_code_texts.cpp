#include "core/vouchers/voucher_code_texts.h"

#include "l10n/app_localizations.h"

namespace qm {

QString passwordTypeDisplayName(const AppLocalizations& l10n, PasswordType type) {
    switch (type) {
    case PasswordType::numeric: return l10n.text("passwordTypeNumeric");
    case PasswordType::alphabetic: return l10n.text("passwordTypeAlphabetic");
    case PasswordType::alphanumeric: return l10n.text("passwordTypeAlphanumeric");
    case PasswordType::complex: return l10n.text("passwordTypeComplex");
    }
    return {};
}

QString letterCaseDisplayName(const AppLocalizations& l10n, LetterCase letterCase) {
    switch (letterCase) {
    case LetterCase::mixed: return l10n.text("letterCaseMixed");
    case LetterCase::upper: return l10n.text("letterCaseUpper");
    case LetterCase::lower: return l10n.text("letterCaseLower");
    }
    return {};
}

QString voucherKeyspaceMessage(const AppLocalizations& l10n, const VoucherKeyspaceException& refusal) {
    const QString advice = refusal.suggestedLength()
                               ? l10n.format("voucherKeyspaceUseAtLeast", {QString::number(*refusal.suggestedLength())})
                               : l10n.text("voucherKeyspaceUseLonger");
    return l10n.format("voucherKeyspaceNotEnough",
                       {QString::number(refusal.length()), QString::number(refusal.alphabetSize()),
                        QString::number(refusal.keyspace(), 'f', 0), QString::number(refusal.needed()), advice});
}

} // namespace qm
