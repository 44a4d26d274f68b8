#include "core/services/relay/relay_settings.h"

#include "core/services/prefs/shared_prefs_service.h"

#include <QUrl>

#ifndef QM_RELAY_BASE_ADDRESS
#define QM_RELAY_BASE_ADDRESS "http://127.0.0.1:3000"
#endif

namespace qm {

const QString RelaySettings::kRelayBaseAddressKey = QStringLiteral("relay_base_address");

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
