#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// The settings router enrolment and set-up write to routers: the relay's
// tunnel peer, the NTP servers and resolvers, and the hotspot portal's name.
// Each can be overridden in the preferences store under its key.
struct EnrolmentSettings {
    static constexpr const char* kDefaultRelayPublicKey = "Pq7LwT2nHc9GxR4sKe1VbY6mZa3DfJ8uNo5tWi0yXhQ=";

    QString relayTunnelEndpoint; // the relay's public IPv4 address
    QString relayTunnelPublicKey = QString::fromLatin1(kDefaultRelayPublicKey);
    QString relayTunnelAddress = QStringLiteral("10.0.0.1"); // the relay inside the tunnel
    QString hotspotPortalDnsName = QStringLiteral("login.quillmeade.lan");
    QStringList routerNtpServers{QStringLiteral("time.cloudflare.com"), QStringLiteral("time.google.com"),
                                 QStringLiteral("pool.ntp.org")};
    QString upstreamDnsServers = QStringLiteral("1.1.1.1,9.9.9.9");

    // The stored values over the defaults; the endpoint defaults to the host of
    // the relay bridge's address.
    static EnrolmentSettings current();
};

} // namespace qm
