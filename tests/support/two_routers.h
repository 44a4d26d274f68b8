#pragma once

// Two factory-reset simulated routers of one shop, "Front" (r1, 127.0.0.1) and
// "Back" (r2, 127.0.0.2), on the same API port, and a router view model's
// session over the in-memory cloud that opens either one locally. A test
// opens Front, starts an action, and selects Back before the press or while
// the action runs (between two of its sentences, on Front's sentence log).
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

#include <QHostAddress>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qm::test {

class TwoRouters : public ::testing::Test {
protected:
    enum class Which { front, back };

    // Serves both routers and opens the session; `prepare` runs on each
    // router before it serves (menus a test needs).
    void startTwoRouters(const std::function<void(sim::SimRouter&)>& prepare = {}) {
        for (sim::SimRouter* r : {&front, &back}) {
            sim::applyFactoryPreset(*r);
            sim::defineSystemMenus(*r);
            if (prepare) prepare(*r);
        }
        // Back listens on Front's port at its own address.
        for (int attempt = 0; attempt < 20 && !backServer; ++attempt) {
            auto a = std::make_unique<sim::RouterSimServer>(front, clock);
            a->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
            ASSERT_TRUE(a->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
            auto b = std::make_unique<sim::RouterSimServer>(back, clock);
            b->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
            if (!b->listen(QHostAddress(QStringLiteral("127.0.0.2")), a->port())) continue;
            frontServer = std::move(a);
            backServer = std::move(b);
        }
        ASSERT_TRUE(frontServer && backServer) << "no shared port for the two routers";
        vm = std::make_unique<RouterViewModel>(repo,
                                               simSessionSeams(clock, frontServer->port(), copy, online, noInterfaces));
        frontRecord = record(QStringLiteral("r1"), QStringLiteral("Front"), QStringLiteral("127.0.0.1/24"));
        backRecord = record(QStringLiteral("r2"), QStringLiteral("Back"), QStringLiteral("127.0.0.2/24"));
    }

    // Opens a router and waits for the opening to end.
    void select(Which which) {
        auto out = capture(vm->session().selectRouter(modelOf(which)));
        ASSERT_TRUE(spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->value.value_or(false)) << out->errorText().toStdString();
    }

    // Starts opening Back the moment Front receives a sentence that `when`
    // accepts (the first one when `when` is empty); the opening runs on.
    void selectBackWhenFrontHears(std::function<bool(const QStringList&)> when = {}) {
        switchedOn.reset();
        switchConnection = QObject::connect(frontServer.get(), &sim::RouterSimServer::sentenceReceived,
                                            frontServer.get(), [this, when = std::move(when)] {
                                                if (backOpening) return;
                                                const auto& got = frontServer->received();
                                                if (got.isEmpty()) return;
                                                if (when && !when(got.last().words)) return;
                                                switchedOn = got.last().words;
                                                backOpening = capture(vm->session().selectRouter(modelOf(Which::back)));
                                            });
    }
    // Waits until Back is open after selectBackWhenFrontHears.
    void waitForBack() {
        ASSERT_TRUE(spinUntil([&] { return backOpening && backOpening->done; }));
        ASSERT_TRUE(backOpening->value.value_or(false)) << backOpening->errorText().toStdString();
    }

    RouterModel modelOf(Which which) const {
        const QVariantMap& m = which == Which::front ? frontRecord : backRecord;
        const QString id = which == Which::front ? QStringLiteral("r1") : QStringLiteral("r2");
        return RouterModel::fromMap(id, m, clock.now()).copyWith({.mode = ChannelMode::local});
    }

    // Writing sentences a server received since `from` (its log index).
    static QList<QStringList> writesOf(const sim::RouterSimServer& server, qsizetype from = 0) {
        QList<QStringList> out;
        const auto& got = server.received();
        for (qsizetype i = from; i < got.size(); ++i) {
            if (CommandExecutorService::isWriteCommand(got[i].words) &&
                got[i].words.value(0) != QLatin1String("/login"))
                out.append(got[i].words);
        }
        return out;
    }

    void TearDown() override {
        QObject::disconnect(switchConnection);
        if (vm) vm->dispose();
    }

    FakeClock clock;
    sim::SimRouter front;
    sim::SimRouter back;
    std::unique_ptr<sim::RouterSimServer> frontServer;
    std::unique_ptr<sim::RouterSimServer> backServer;
    FixedConnectivity online{true};
    FixedInterfaces noInterfaces;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    std::shared_ptr<MemoryDeviceCopy> copy = std::make_shared<MemoryDeviceCopy>();
    std::unique_ptr<RouterViewModel> vm;
    QVariantMap frontRecord;
    QVariantMap backRecord;
    std::shared_ptr<TaskOutcome<bool>> backOpening;
    std::optional<QStringList> switchedOn;
    QMetaObject::Connection switchConnection;

private:
    QVariantMap record(const QString& id, const QString& name, const QString& address) {
        const QVariantMap m = simRouterRecord(name, address);
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + id, m);
        return m;
    }
};

} // namespace qm::test
