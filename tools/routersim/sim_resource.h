#pragma once

// What a router says about itself and its API service: "/system/resource"
// "version" with its release channel ("7.16.2 (stable)"), and "/ip/service"
// with the API's "max-sessions", which the server then holds to.

#include "tools/routersim/sim_router.h"

#include <optional>

namespace qm::sim {

// Sets "/system/resource" "version" to "<version> (<channel>)" (the version
// alone when the channel is empty); other resource values stay.
void setRouterOsVersion(SimRouter& router, const QString& version, const QString& channel = QStringLiteral("stable"));

// Defines "/ip/service" with its usual rows; the "api" row gets `maxSessions`
// (none: the row has no such property, as on RouterOS 6).
void defineIpServices(SimRouter& router, std::optional<int> maxSessions = 20);

// The "max-sessions" of the first static "api" row, or none.
std::optional<int> simApiMaxSessions(const SimRouter& router);

} // namespace qm::sim
