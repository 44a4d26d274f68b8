#pragma once

// A factory-reset simulated router, selected over the in-memory cloud in a
// router view model's session on the local channel.
#include "core/services/router/router_repository.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/sim_session.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"

#include <gtest/gtest.h>

#include <memory>

namespace qm::test {

class SelectedResetRouter : public ::testing::Test {
protected:
    // Selects router "r1" of shop "shop1"; `extra` joins its cloud record.
    void selectResetRouter(const QVariantMap& extra = {}) {
        sim::applyFactoryPreset(router);
        sim::defineSystemMenus(router);
        server = std::make_unique<sim::RouterSimServer>(router, clock);
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(server->listen());
        vm =
            std::make_unique<RouterViewModel>(repo, simSessionSeams(clock, server->port(), copy, online, noInterfaces));
        QVariantMap m = simRouterRecord(QStringLiteral("Front"), QStringLiteral("127.0.0.1/24"));
        m.insert(extra);
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), m);
        auto out = capture(vm->session().selectRouter(
            RouterModel::fromMap(QStringLiteral("r1"), m, clock.now()).copyWith({.mode = ChannelMode::local})));
        ASSERT_TRUE(spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->value.value_or(false)) << out->errorText().toStdString();
    }

    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    FixedConnectivity online{true};
    FixedInterfaces noInterfaces;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    std::shared_ptr<MemoryDeviceCopy> copy = std::make_shared<MemoryDeviceCopy>();
    std::unique_ptr<RouterViewModel> vm;
};

} // namespace qm::test
