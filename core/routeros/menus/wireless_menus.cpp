#include "core/routeros/menus/wireless_menus.h"

namespace qm {

QStringList WirelessSecurityProfiles::setByName(const QString& profile, const MenuAttributes& attributes) {
    MenuAttributes all{{QStringLiteral("numbers"), profile}};
    all.append(attributes);
    return sentences().words(QStringLiteral("set"), all);
}

} // namespace qm

namespace qm {

QStringList RouterPing::words(const QString& address, int count) {
    return {QStringLiteral("/ping"), QStringLiteral("=address=") + address,
            QStringLiteral("=count=") + QString::number(count)};
}

} // namespace qm
