#include "core/services/credit/credit_labels.h"

#include <QLocale>

namespace qm {

QString creditFmt(qint64 value) { return QLocale(QLocale::English).toString(value); }

QString creditBalanceLabel(const AppLocalizations& l10n, const std::optional<qint64>& balance) {
    if (!balance) return l10n.text("creditNoLimit");
    return creditFmt(*balance);
}

QString creditKindLabel(const AppLocalizations& l10n, const CreditLogEntry& entry) {
    if (!entry.kind) return entry.kindText;
    switch (*entry.kind) {
    case CreditLogKind::topup: return l10n.text("creditKindTopup");
    case CreditLogKind::set: return l10n.text("creditKindSet");
    case CreditLogKind::unlimited: return l10n.text("creditKindUnlimited");
    case CreditLogKind::voucher: return l10n.text("creditKindVoucher");
    case CreditLogKind::refund: return l10n.text("creditKindRefund");
    }
    return entry.kindText;
}

QString creditEntryTitle(const AppLocalizations& l10n, const CreditLogEntry& entry) {
    QString out = creditKindLabel(l10n, entry);
    const auto plan = entry.planLabel();
    if (plan && !plan->isEmpty()) {
        out += QStringLiteral(" · ") + *plan;
        if (entry.count) out += QStringLiteral(" × ") + QString::number(*entry.count);
    }
    if (entry.note && !entry.note->isEmpty()) out += QStringLiteral(" · ") + *entry.note;
    return out;
}

QString creditEntryWhen(const AppLocalizations& l10n, const CreditLogEntry& entry) {
    if (!entry.at) return {};
    const QLocale locale = l10n.isMyanmar() ? QLocale(QLocale::Burmese) : QLocale(QLocale::English);
    return locale.toString(*entry.at, QStringLiteral("MMM d, yyyy HH:mm"));
}

QString creditEntryRange(const AppLocalizations& l10n, const CreditLogEntry& entry) {
    if (!entry.balanceBefore && !entry.balanceAfter) return {};
    return creditBalanceLabel(l10n, entry.balanceBefore) + QStringLiteral(" → ") +
           creditBalanceLabel(l10n, entry.balanceAfter);
}

QString creditEntryAmount(const CreditLogEntry& entry) {
    if (entry.delta == 0) return {};
    const QString sign = entry.delta > 0 ? QStringLiteral("+") : QString(QChar(0x2212));
    const qint64 magnitude = entry.delta < 0 ? -entry.delta : entry.delta;
    return sign + creditFmt(magnitude);
}

} // namespace qm
