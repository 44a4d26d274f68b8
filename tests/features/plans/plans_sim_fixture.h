#pragma once

// A simulated router with a hotspot, a channel to it, and the plan service over
// that channel with seams the test controls (permissions, the sale flag).

#include "core/routeros/command_executor_service.h"
#include "core/scripts/voucher_marker.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace qm::test {

inline const QString kPlansRelay = QStringLiteral("10.99.0.1");

class PlansSim : public ::testing::Test {
protected:
    void SetUp() override {
        sim::MenuSpec users;
        users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
        router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
        router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        router.defineMenu(QStringLiteral("/system/script"));
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("default")},
                        {QStringLiteral("shared-users"), QStringLiteral("1")}});
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                       {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")},
                                                       {QStringLiteral("profile"), QStringLiteral("hsprof1")}});
        router.addItem(QStringLiteral("/ip/hotspot/profile"),
                       {{QStringLiteral("name"), QStringLiteral("hsprof1")},
                        {QStringLiteral("html-directory"), QStringLiteral("flash/hotspot")}});
        sim::setRouterClock(router, QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC), sim::SimDateForm::v7);
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
        PlanServiceSeams seams;
        seams.router = [this]() -> std::optional<BoundRouter> {
            if (!connected || !channel) return std::nullopt;
            return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
        };
        seams.salePushFlag = [this]() -> QCoro::Task<std::optional<bool>> {
            const std::optional<bool> f = saleFlag;
            co_return f;
        };
        seams.can = [this](ShopPermission p) { return permissions.count(p) > 0; };
        seams.relayAddress = [] { return kPlansRelay; };
        seams.clock = &clock;
        plans = std::make_unique<ProfileViewModel>(std::move(seams));
    }

    void TearDown() override {
        plans.reset();
        if (channel) channel->dispose();
    }

    QString addUser(const QString& code, const QString& profile, const QString& comment = QStringLiteral("new")) {
        return router.addItem(
            QStringLiteral("/ip/hotspot/user"),
            {{QStringLiteral("name"), code},
             {QStringLiteral("profile"), profile},
             {QStringLiteral("comment"), comment},
             {QStringLiteral("email"), QStringLiteral("batch_1767600000000@") + QLatin1String(kVoucherMarkerDomain)}});
    }

    std::optional<sim::SimItem> profileNamed(const QString& name) const {
        return router.findItem(QStringLiteral("/ip/hotspot/user/profile"), QStringLiteral("name"), name);
    }

    FakeClock clock{QDateTime(QDate(2026, 1, 5), QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    bool connected = true;
    std::optional<bool> saleFlag;
    std::set<ShopPermission> permissions{ShopPermission::plansManage, ShopPermission::voucherDelete};
    std::unique_ptr<ProfileViewModel> plans;
};

} // namespace qm::test
