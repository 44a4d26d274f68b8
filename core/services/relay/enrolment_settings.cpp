#include "core/services/relay/enrolment_settings.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/relay/relay_settings.h"

#include <QUrl>

namespace qm::enrolment_settings_detail {
namespace {

QString stored(const char* key, const QString& fallback) {
    if (!SharedPrefsService::isOpen()) return fallback;
    const auto v = SharedPrefsService::store().getString(QString::fromLatin1(key));
    return v && !v->trimmed().isEmpty() ? v->trimmed() : fallback;
}

} // namespace
} // namespace qm::enrolment_settings_detail

namespace qm {

EnrolmentSettings EnrolmentSettings::current() {
    using enrolment_settings_detail::stored;
    EnrolmentSettings s;
    s.relayTunnelEndpoint = stored("relay_tunnel_endpoint", QUrl(RelaySettings::baseAddress()).host());
    s.relayTunnelPublicKey = stored("relay_tunnel_public_key", s.relayTunnelPublicKey);
    s.relayTunnelAddress = RelaySettings::tunnelAddress();
    s.hotspotPortalDnsName = stored("hotspot_portal_dns_name", s.hotspotPortalDnsName);
    s.routerNtpServers =
        stored("router_ntp_servers", s.routerNtpServers.join(QLatin1Char(','))).split(QLatin1Char(','));
    for (QString& n : s.routerNtpServers) n = n.trimmed();
    s.routerNtpServers.removeAll(QString());
    s.upstreamDnsServers = stored("upstream_dns_servers", s.upstreamDnsServers);
    return s;
}

} // namespace qm
