#include "core/services/relay/relay_settings.h"

#include "core/scripts/status_page_rules.h"
#include "core/services/prefs/shared_prefs_service.h"

#include <QHostAddress>

#include <QUrl>

#ifndef QM_RELAY_BASE_ADDRESS
#define QM_RELAY_BASE_ADDRESS "http://127.0.0.1:3000"
#endif

#ifndef QM_RELAY_SSH_HOST
#define QM_RELAY_SSH_HOST "127.0.0.1"
#endif
#ifndef QM_RELAY_SSH_ACCOUNT
#define QM_RELAY_SSH_ACCOUNT "quillmeade"
#endif
#ifndef QM_RELAY_SSH_HOST_KEY
#define QM_RELAY_SSH_HOST_KEY ""
#endif

namespace qm {

const QString RelaySettings::kRelaySshHostKey = QStringLiteral("relay_ssh_host");
const QString RelaySettings::kRelaySshPortKey = QStringLiteral("relay_ssh_port");
const QString RelaySettings::kRelaySshAccountKey = QStringLiteral("relay_ssh_account");
const QString RelaySettings::kRelaySshHostKeyKey = QStringLiteral("relay_ssh_host_key");

RelaySshAccount RelaySettings::sshAccount() {
    RelaySshAccount a;
    a.host = QStringLiteral(QM_RELAY_SSH_HOST);
    a.account = QStringLiteral(QM_RELAY_SSH_ACCOUNT);
    a.hostKey = QStringLiteral(QM_RELAY_SSH_HOST_KEY);
    if (!SharedPrefsService::isOpen()) return a;
    const auto text = [](const QString& key) -> std::optional<QString> {
        const auto stored = SharedPrefsService::store().getString(key);
        if (!stored || stored->trimmed().isEmpty()) return std::nullopt;
        return stored->trimmed();
    };
    if (const auto v = text(kRelaySshHostKey)) a.host = *v;
    if (const auto v = text(kRelaySshAccountKey)) a.account = *v;
    if (const auto v = text(kRelaySshHostKeyKey)) a.hostKey = *v;
    if (const auto v = text(kRelaySshPortKey)) {
        bool ok = false;
        const uint port = v->toUInt(&ok);
        if (ok && port > 0 && port <= 65535) a.port = static_cast<quint16>(port);
    }
    return a;
}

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
