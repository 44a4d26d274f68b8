#include "core/services/relay/relay_settings.h"

#include "core/scripts/status_page_rules.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QHostAddress>

#include <QUrl>

#ifndef QM_RELAY_BASE_ADDRESS
#define QM_RELAY_BASE_ADDRESS "http://127.0.0.1:3000"
#endif

namespace qm {

const QString RelaySettings::kRelayBaseAddressKey = QStringLiteral("relay_base_address");

const QString RelaySettings::kRelayTunnelAddressKey = QStringLiteral("relay_tunnel_address");

QString RelaySettings::tunnelAddress() {
    if (SharedPrefsService::isOpen()) {
        if (const auto stored = SharedPrefsService::store().getString(kRelayTunnelAddressKey)) {
            const QString value = stored->trimmed();
            const QHostAddress address(value);
            if (!address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == value)
                return value;
        }
    }
    return QLatin1String(kDefaultRelayTunnelAddress);
}

QString RelaySettings::buildDefault() { return QStringLiteral(QM_RELAY_BASE_ADDRESS); }

QString RelaySettings::baseAddress() {
    if (SharedPrefsService::isOpen()) {
        const auto stored = SharedPrefsService::store().getString(kRelayBaseAddressKey);
        if (stored) {
            const QString value = stored->trimmed();
            const QUrl url(value, QUrl::StrictMode);
            if (url.isValid() && !url.host().isEmpty() &&
                (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
                return value;
        }
    }
    return buildDefault();
}

} // namespace qm
