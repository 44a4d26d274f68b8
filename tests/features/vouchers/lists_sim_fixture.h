#pragma once

// A simulated router on loopback with the hotspot tables the voucher screens
// read, a command channel to it on a fake clock, an in-memory cloud and sales
// records the test controls.

#include "core/routeros/command_executor_service.h"
#include "core/services/router/bound_router.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/clock.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_sales.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"
#include "tools/routersim/sim_voucher_lists.h"

#include <QHash>

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

namespace qm::liststest {

using namespace std::chrono_literals;

class ListsSim : public ::testing::Test {
protected:
    void SetUp() override {
        // Routers a test names nothing for have no known sale tracking.
        sales.tracking = SaleTracking::unknown;
        BatchOwnerService::clearCache();
        for (const char* path : {"/ip/hotspot/user", "/ip/hotspot/active", "/ip/hotspot/cookie", "/ip/hotspot/host",
                                 "/ip/dhcp-server/lease", "/ip/hotspot/user/profile"}) {
            sim::MenuSpec spec;
            if (QLatin1String(path) != QLatin1String("/ip/hotspot/user") &&
                QLatin1String(path) != QLatin1String("/ip/hotspot/user/profile"))
                spec.keyField.clear();
            router.defineMenu(QString::fromLatin1(path), spec);
        }
        sim::defineSystemMenus(router);
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, true);
    }

    void TearDown() override {
        channel.reset();
        test::drainEvents();
    }

    std::function<std::shared_ptr<CommandExecutorService>()> channelSource() {
        return [this] { return connected ? channel : nullptr; };
    }

    // A handle on the simulated router as the stored record "R1" while connected.
    std::function<std::optional<BoundRouter>()> routerSource() {
        return [this]() -> std::optional<BoundRouter> {
            if (!connected || !channel) return std::nullopt;
            return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
        };
    }

    // An ownership over the in-memory cloud with the given standing.
    VoucherOwnership ownership(bool admin, QString email = QStringLiteral("staff@shop.test")) {
        VoucherOwnership o(&cloud.documents());
        o.isAdmin = [admin] { return admin; };
        o.selectedRouterId = [] { return QStringLiteral("R1"); };
        o.signedInEmail = [email] { return std::optional<QString>(email); };
        return o;
    }

    void saleDocument(const QString& batchId, const QString& creator) {
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/R1/sales/") + batchId,
                                          {{QStringLiteral("creator_email"), creator}});
    }

    QString addUser(const QString& name, const QString& comment = QStringLiteral("new"),
                    const QString& profile = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0"),
                    sim::SimItem extra = {}) {
        extra.insert(QStringLiteral("name"), name);
        extra.insert(QStringLiteral("comment"), comment);
        extra.insert(QStringLiteral("profile"), profile);
        if (!extra.contains(QStringLiteral("disabled")))
            extra.insert(QStringLiteral("disabled"), QStringLiteral("false"));
        return router.addItem(QStringLiteral("/ip/hotspot/user"), extra);
    }

    QStringList userNames() const {
        QStringList out;
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            out << row.value(QStringLiteral("name"));
        return out;
    }

    int received(const QString& command) const { return server->countReceived(command); }

    // The sentences received with this command word, each as its words.
    QList<QStringList> sentences(const QString& command) const {
        QList<QStringList> out;
        for (const auto& r : server->received())
            if (r.words.value(0) == command) out << r.words;
        return out;
    }

    // Drives this fixture's clock (test::drive).
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds within = 5s) {
        return test::drive(clock, done, within, {.moves = 200, .quiet = 20s});
    }

    template <typename T>
    T await(QCoro::Task<T> task, std::chrono::milliseconds within = 5s) {
        auto out = test::capture(std::move(task));
        EXPECT_TRUE(drive([&] { return out->done; }, within)) << "the operation did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        if constexpr (!std::is_void_v<T>) return out->value ? *out->value : T{};
    }

    // Watches a started task; true once it ended.
    template <typename T>
    static std::function<bool()> started(QCoro::Task<T> task) {
        auto out = test::capture(std::move(task));
        return [out] { return out->done; };
    }

    // Holds the router's answer to the first `command` for a second, starts the work, destroys the view model
    // once the router has the command, then lets the held answer resume the work: it must end without
    // touching the view model (ASan tells).
    template <typename VM>
    void expectLeftAloneWhenGone(std::unique_ptr<VM> vm, const QString& command,
                                 const std::function<std::function<bool()>(VM&)>& start) {
        sim::SimFault hold;
        hold.kind = sim::SimFault::Kind::Delay;
        hold.command = command;
        hold.delay = std::chrono::milliseconds(1000);
        server->addFault(hold);
        const int before = received(command);
        const auto done = start(*vm);
        EXPECT_TRUE(test::spinUntil([&] { return received(command) > before; })) << "the command was not sent";
        vm.reset();
        EXPECT_TRUE(drive(done)) << "the work did not end";
        server->clearFaults();
    }

    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    bool connected = true;
    cloud::InMemoryCloud cloud{clock};
    test::RecordingSales sales;
};

} // namespace qm::liststest
