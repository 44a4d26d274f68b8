#pragma once

// A simulated router on loopback with the tables a router opening reads
// (resource, routerboard, licence, one ethernet port), user "admin" with
// password "secret". Needs qm_routersim linked.

#include "core/utils/clock.h"
#include "tests/support/sim_channel.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <memory>

namespace qm::test {

struct OpeningRouterSim {
    explicit OpeningRouterSim(Clock& clock, QString software = QStringLiteral("abcd-1234"),
                              QString model = QStringLiteral("RBD52G-5HacD2HnD")) {
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("board-name"), QStringLiteral("hAP ac2")},
                                                              {QStringLiteral("version"), QStringLiteral("7.14.3")}});
        router.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("model"), model}});
        router.setValues(QStringLiteral("/system/license"), {{QStringLiteral("software-id"), software}});
        router.addItem(QStringLiteral("/interface/ethernet"),
                       {{QStringLiteral("name"), QStringLiteral("ether1")},
                        {QStringLiteral("default-name"), QStringLiteral("ether1")},
                        {QStringLiteral("mac-address"), QStringLiteral("4c:5e:0c:11:22:33")}});
        server = serveSim(router, clock);
        ok = server != nullptr;
    }
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    bool ok = false;
};

} // namespace qm::test
