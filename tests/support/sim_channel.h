#pragma once

// The simulator on loopback for user "admin" with password "secret", and a
// local command channel to it that times on the test's clock. Needs
// qm_routersim linked.

#include "core/routeros/command_executor_service.h"
#include "core/utils/clock.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <memory>

namespace qm::test {

inline const QString kSimUser = QStringLiteral("admin");
inline const QString kSimPassword = QStringLiteral("secret");

// `router` served on a free loopback port; none when it cannot listen.
inline std::unique_ptr<sim::RouterSimServer> serveSim(sim::SimRouter& router, Clock& clock) {
    auto server = std::make_unique<sim::RouterSimServer>(router, clock);
    server->setCredentials(kSimUser, kSimPassword);
    if (!server->listen()) return nullptr;
    return server;
}

inline std::shared_ptr<CommandExecutorService> simChannel(const sim::RouterSimServer& server, Clock& clock,
                                                          bool retryReads) {
    const RouterCredentials router{QStringLiteral("127.0.0.1"), server.port(), kSimUser, kSimPassword};
    return std::make_shared<CommandExecutorService>(ChannelMode::local, router, QString(), retryReads,
                                                    CommandChannelSettings{.clock = &clock});
}

} // namespace qm::test
