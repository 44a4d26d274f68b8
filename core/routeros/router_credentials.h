#pragma once

#include <QString>

#include <optional>

namespace qm {

// How a channel reaches its router: the RouterOS API on the shop's own
// network, or the relay's HTTP bridge through the router's tunnel.
enum class ChannelMode { local, remote };

// "local" or "remote": the form stored in the device copy and sent on the wire.
QString channelModeName(ChannelMode mode);
// The mode a stored text names; none for any other text.
std::optional<ChannelMode> channelModeFrom(const QString& text);

// Where a router listens and how to log in to it.
struct RouterCredentials {
    QString host;
    quint16 port = 8728;
    QString username;
    QString password;

    bool operator==(const RouterCredentials&) const = default;
};

} // namespace qm
