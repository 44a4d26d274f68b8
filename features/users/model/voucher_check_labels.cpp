/*
 * Words the look-up's phone details, view-only reasons and action results from the catalogue.
 */
#include "features/users/model/voucher_check_labels.h"

#include "l10n/app_localizations.h"

#include <QStringList>

namespace qm {

// Only a found phone gets past the switch; the other states have fixed texts and ignore its name
// and version.
QString voucherPhoneText(const AppLocalizations& l10n, const VoucherPhone& phone) {
    switch (phone.state) {
    case VoucherPhoneState::unread: return l10n.text("voucherCheckPhoneUnread");
    case VoucherPhoneState::notConnected: return l10n.text("voucherCheckPhoneNotConnected");
    case VoucherPhoneState::found: break;
    }
    QStringList parts;
    if (!phone.hostName.isEmpty()) parts << phone.hostName;
    if (phone.androidVersion) parts << QStringLiteral("Android %1").arg(*phone.androidVersion);
    // Comes before the private mark, so that a nameless phone with a private MAC shows the
    // placeholder as well as the mark.
    if (parts.isEmpty()) parts << l10n.text("voucherCheckPhoneNoName");
    if (phone.privateMac()) parts << l10n.text("voucherCheckPhonePrivate");
    return parts.join(QStringLiteral(" · "));
}

QString voucherPhoneRowValue(const AppLocalizations& l10n, const VoucherPhone& phone) {
    const QString text = voucherPhoneText(l10n, phone);
    return phone.mac.isEmpty() ? text : text + QStringLiteral(" (") + phone.mac + QLatin1Char(')');
}

QString voucherViewOnlyText(const AppLocalizations& l10n, VoucherViewOnly viewOnly) {
    return viewOnly == VoucherViewOnly::notYours ? l10n.text("voucherCheckViewOnlyNotYours")
                                                 : l10n.text("voucherCheckViewOnlyUnchecked");
}

// The refusal is recognised by its exact text, so it must be returned as kVoucherViewOnlyRefusal
// unchanged; with any addition it would be shown as it stands.
QString voucherCheckMessage(const AppLocalizations& l10n, const QString& result) {
    if (result == kVoucherViewOnlyRefusal) return l10n.text("voucherCheckViewOnlyRefusal");
    return result;
}

} // namespace qm
