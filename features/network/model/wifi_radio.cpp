#include "features/network/model/wifi_radio.h"

namespace qm {

QString wifiStackText(WifiStack stack) {
    switch (stack) {
    case WifiStack::legacy: return QStringLiteral("WifiStack.legacy");
    case WifiStack::wave2: return QStringLiteral("WifiStack.wave2");
    case WifiStack::none: break;
    }
    return QStringLiteral("WifiStack.none");
}

QString WifiOpened::shownKey() const {
    for (const WifiRadio& r : radios) {
        const QString key = keys.value(r.keyHolder);
        if (!key.isEmpty()) return key;
    }
    return {};
}

} // namespace qm
