/*
 * Gives the clock tests one fixture that holds both ends of a router session in one process. SetUp
 * starts the simulator and sets its clock to shop time; a test then calls makeSession, which seeds
 * the device copy with a router record and builds the view model against the simulator's port.
 * Tasks are run to their end by the await helpers, and results are read from the simulator's rows,
 * clock and received sentences. Everything is timed by the one FakeClock, so SetUp must run before
 * makeSession, and makeSession before select.
 */
#pragma once

// The router clock screens' tests: the app's router session opened on a
// simulated router whose clock runs on the fake clock, a member who may
// administer the router, and vouchers with end stamps.

#include "core/services/membership/shop_permission.h"
#include "core/services/router/router_repository.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/voucher_stamps.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/viewmodel/router_clock_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/opening_router_sim.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_clock.h"

#include "tests/support/fake_connectivity.h"

#include <gtest/gtest.h>

namespace qm::clocktest {

// These two are shared by the tests of a program and handed to the session by address, so they
// have to outlive each view model. They carry no per-test state that SetUp resets.
inline test::FixedConnectivity clockConnectivity;
inline test::FixedInterfaces clockNoInterfaces;

class ClockScreenFixture : public ::testing::Test {
protected:
    // The member's standing the clock screens read: a router admin unless a test says otherwise.
    ShopPermissionScope standing;
    // The order matters: the menus and the clock are set on a simulator that has already reported
    // ok, and the router time is taken from shopNow, so a test begins with the router and the shop
    // agreeing.
    void SetUp() override {
        standing.current = {ShopPermission::routerAdmin};
        sim = std::make_unique<test::OpeningRouterSim>(clock);
        ASSERT_TRUE(sim->ok);
        sim->router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        sim->router.defineMenu(QStringLiteral("/ppp/secret"));
        simClock = &sim::SimClock::run(*sim->server);
        simClock->setZone(QStringLiteral("Asia/Yangon"));
        simClock->setRouterTime(shopNow());
    }
    void TearDown() override {
        // A command left waiting on the router ends while the fake clock still lives.
        routerVm.reset();
        sim.reset();
        test::drainEvents();
    }

    // Writes the router to the cloud and also returns it as a model. The local mode is set only on
    // the returned model, so the stored document does not carry it. The id ends up in the name:
    // "r1" gives "Front r1".
    RouterModel record(const QString& id) {
        QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                      {QStringLiteral("name"), QStringLiteral("Front ") + id},
                      {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                      {QStringLiteral("username"), QStringLiteral("admin")},
                      {QStringLiteral("password"), QStringLiteral("secret")},
                      {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_4C5E0C112233")},
                      {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + id, m);
        RouterModel r = RouterModel::fromMap(id, m, clock.now());
        RouterModel::Changes c;
        c.mode = ChannelMode::local;
        return r.copyWith(c);
    }

    // The router session with `id` already selected (restored from the device copy), or none.
    void makeSession(std::optional<QString> id = QStringLiteral("r1")) {
        // With no id the device copy is left as it stands, which is empty only if nothing stored a
        // record earlier in the test.
        if (id) copy->stored = record(*id);
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = sim->server->port();
        seams.deviceCopy = copy;
        seams.connectivity = &clockConnectivity;
        seams.interfaces = &clockNoInterfaces;
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        // Read through the fixture at each call, so a test may change appVersion, or userId below,
        // after the session is made.
        seams.appVersion = [this] { return appVersion; };
        seams.userId = [this] { return userId; };
        routerVm = std::make_unique<RouterViewModel>(repo, std::move(seams));
    }

    // A selection that ends with no value reads as false, the same as one that was refused.
    bool select(const QString& id) {
        auto out = test::capture(routerVm->selectRouter(record(id)));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        return out->value.value_or(false);
    }

    // On a timeout or an error the test is marked failed but goes on with a default T, so T must
    // be default constructible and callers should not trust the value after a failure.
    template <typename T>
    T await(QCoro::Task<T> task) {
        auto out = test::capture(std::move(task));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; })) << "the task did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value ? std::move(*out->value) : T{};
    }
    // Checks only that the task ended; unlike await, it does not report an error the task ended
    // with.
    void awaitVoid(QCoro::Task<> task) {
        auto out = test::capture(std::move(task));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; })) << "the task did not end";
    }

    QDateTime shopNow() const { return myanmarNow(clock.now()); }
    // Milliseconds are cut, so 10:00:05.900 counts as 10:00:05 and differences come out in whole
    // seconds.
    QDateTime routerNow() const {
        const QDateTime t = simClock->routerTime();
        return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()), Qt::UTC);
    }
    // endIn is in seconds from the router's present time, not the shop's; a negative value gives a
    // voucher that has already ended.
    void addVoucher(const QString& name, qint64 endIn) {
        sim->router.addItem(QStringLiteral("/ip/hotspot/user"),
                            {{QStringLiteral("name"), name},
                             {QStringLiteral("comment"), QStringLiteral("-et:") + etText(routerNow().addSecs(endIn))},
                             {QStringLiteral("disabled"), QStringLiteral("no")}});
    }
    // Empty both when the voucher is missing and when its comment has no readable end stamp. The
    // time left follows the router clock: a stamp 3600 s ahead reads 1800 once the clock goes
    // forward by 1800 s, unless the stamp is moved too.
    std::optional<qint64> leftOf(const QString& name) const {
        const auto row = sim->router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), name);
        if (!row) return std::nullopt;
        const auto end = etStampOf(row->value(QStringLiteral("comment")));
        return end ? std::optional<qint64>(routerNow().secsTo(*end)) : std::nullopt;
    }
    bool hasNote() const {
        return sim->router
            .findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                      QStringLiteral("quillmeade_clock_manual"))
            .has_value();
    }
    // Counts every such sentence since the server started, whatever the router replied. To measure
    // one action, take the count before and after it.
    int writes() const {
        int n = 0;
        for (const auto& r : sim->server->received()) {
            const QString c = r.words.value(0);
            if (c.endsWith(QLatin1String("/set")) || c.endsWith(QLatin1String("/add")) ||
                c.endsWith(QLatin1String("/remove")))
                ++n;
        }
        return n;
    }

    // Declared first because the cloud and the repository are built from it in member order, and
    // so it is also destroyed last.
    FakeClock clock;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    std::unique_ptr<test::OpeningRouterSim> sim;
    // Null until SetUp has run; routerNow, and through it addVoucher and leftOf, use it without a
    // check.
    sim::SimClock* simClock = nullptr;
    std::unique_ptr<RouterViewModel> routerVm;
    std::optional<QString> appVersion = QStringLiteral("2.4.0+51");
    QString userId = QStringLiteral("u-owner");
};

} // namespace qm::clocktest
