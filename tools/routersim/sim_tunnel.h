#pragma once

// The router's WireGuard tunnel to the relay, as far as a fetch needs it: a
// URL whose host lies in the network of an address on a WireGuard interface
// goes through that interface's peer to the peer's endpoint (the relay's own
// address), on the URL's port. With `installTunnelFetches`, "/tool/fetch" of
// such a URL really sends the request there, as HTTP GET, and fails as
// RouterOS does when nothing answers; other fetches stay as the simulator
// records them.

#include "tools/routersim/sim_router.h"

#include <QHostAddress>
#include <QUrl>

#include <chrono>
#include <optional>

namespace qm::sim {

struct TunnelRoute {
    QHostAddress endpoint;
    QString interface;
};

// Where a fetch of `url` travels, when it goes through an enabled tunnel.
std::optional<TunnelRoute> tunnelRouteOf(const SimRouter& router, const QUrl& url);

// Sends the tunnelled fetches (a blocking request, at most `limit`).
void installTunnelFetches(SimRouter& router, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace qm::sim
