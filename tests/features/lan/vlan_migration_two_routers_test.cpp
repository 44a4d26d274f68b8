// The VLAN migration of a shop with two old two-bridge routers: Front is
// planned and migrated, Back is selected before the press or at each step of
// the run. Back hears no write and keeps its state; the run stops at its next
// step and its text says what is left on Front, which the router then does.
#include "core/scripts/vlan_migration_script.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "tests/features/lan/vlan_migration_sim_fixture.h"
#include "tests/support/two_routers.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_scheduler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace qm::vlan_migration_two_routers_tests {
namespace {

using namespace std::chrono_literals;

const QString kStopped = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

// Whether Back is selected on a sentence Front hears.
using Heard = std::function<bool(const QStringList&)>;

// What the run has left on Front when it stops.
enum class Left { nothing, armed, changing, notDisarmed, migrated };

QString leftText(Left left, const QString& fires) {
    switch (left) {
    case Left::nothing: return QStringLiteral("No rollback is armed on Front and its layout was not changed.");
    case Left::armed:
        return QStringLiteral("The layout of Front was not changed, but its rollback is armed: at about ") + fires +
               QStringLiteral(" router time Front restores its backup and restarts.");
    case Left::changing:
        return QStringLiteral("The change of Front to the VLAN layout was not verified. Its rollback is armed: at "
                              "about ") +
               fires + QStringLiteral(" router time Front restores its earlier configuration and restarts.");
    case Left::notDisarmed:
        return QStringLiteral("Front was migrated and verified, but its rollback was not disarmed: at about ") + fires +
               QStringLiteral(" router time Front restores its earlier configuration and restarts.");
    case Left::migrated:
        return QStringLiteral("Front was migrated and verified, and its rollback disarmed, but its security rules "
                              "were not reapplied: select Front again and use Block VPN on the Home screen.");
    }
    return {};
}

// The first sentence after the disarm script is removed (its second remove, after its run): the
// security rules' first.
Heard afterTheDisarm() {
    auto removes = std::make_shared<int>(0);
    return [removes](const QStringList& w) {
        if (*removes == 2) return true;
        if (w.value(0) == QLatin1String("/system/script/remove") &&
            w.contains(QStringLiteral("=numbers=qm_disarm_rollback")))
            ++*removes;
        return false;
    };
}

// A sentence naming one of the run's scripts (its add or its run).
Heard heard(const char* command, const char* script) {
    return [command = QString::fromLatin1(command), script = QString::fromLatin1(script)](const QStringList& w) {
        return w.value(0) == command &&
               (w.contains(QStringLiteral("=name=") + script) || w.contains(QStringLiteral("=number=") + script));
    };
}

class VlanMigrationTwoRouters : public test::TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            // The factory bridge goes: each router is an old two-bridge one.
            for (const char* path : {"/interface/bridge", "/ip/address", "/ip/dhcp-server"})
                for (const sim::SimItem& item : r.items(QString::fromLatin1(path)))
                    r.removeItem(QString::fromLatin1(path), item.value(QStringLiteral(".id")));
            sim::installLanBridge(r);
            vlan_migration_sim::seedOldTwoBridgeRouter(r);
        }));
        for (sim::RouterSimServer* server : {frontServer.get(), backServer.get()}) {
            sim::installBackups(*server);
            sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
        }
        frontSchedulers = std::make_unique<sim::SimSchedulers>(front, clock);
        backSchedulers = std::make_unique<sim::SimSchedulers>(back, clock);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        VlanMigrationDeps deps = VlanMigrationViewModel::depsOf(
            vm->session(), [](ShopPermission) { return true; },
            [](RouterModel) -> QCoro::Task<QString> { co_return QStringLiteral("current"); });
        deps.backupPassword = [] { return vlan_migration_sim::kPassword; };
        migration = std::make_unique<VlanMigrationViewModel>(std::move(deps));
        ASSERT_TRUE(preflight()) << migration->error().value_or(QString()).toStdString();
        ASSERT_TRUE(migration->mayMigrate());
        frontFrom = frontServer->received().size();
        backFrom = backServer->received().size();
        backBefore = stateOf(back);
    }
    void TearDown() override {
        if (migration)
            test::drive(
                clock, [&] { return !migration->busy() && !migration->securityBusy(); }, 120s);
        migration.reset();
        frontSchedulers.reset();
        backSchedulers.reset();
        test::TwoRouters::TearDown();
    }

    bool preflight() {
        auto out = test::capture(migration->preflight());
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, 20s));
        return out->value.value_or(false);
    }
    bool migrate() {
        auto out = test::capture(migration->migrate());
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, 60s));
        return out->value.value_or(false);
    }
    // The press, then Back selected before the confirmation is answered yes.
    static QCoro::Task<bool> selectBackThenConfirm(VlanMigrationTwoRouters* t) {
        const bool opened = co_await t->vm->session().selectRouter(t->modelOf(Which::back));
        co_return opened;
    }
    VlanMigrationEnd pressAndSelectBackBeforeConfirming() {
        VlanMigrationAsks asks;
        asks.overlap = [](QList<UplinkOverlap>, QString) -> QCoro::Task<bool> { co_return true; };
        asks.confirm = [this] { return selectBackThenConfirm(this); };
        auto out = test::capture(migration->runMigration(std::move(asks)));
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, 60s));
        return out->value.value_or(VlanMigrationEnd::notRun);
    }
    // Selects Back once the run is in its settle wait.
    void selectBackWhileSettling() {
        QObject::connect(migration.get(), &VlanMigrationViewModel::changed, migration.get(), [this] {
            if (backOpening || migration->step() != QStringLiteral("Waiting for the router to settle...")) return;
            backOpening = test::capture(vm->session().selectRouter(modelOf(Which::back)));
        });
    }

    // The router's configuration: its tables but for who is logged in and the
    // rows it derives itself (dynamic ones), which reads bring up.
    static std::string stateOf(const sim::SimRouter& r) {
        QJsonObject state = r.toJson();
        QJsonObject menus = state.value(QStringLiteral("menus")).toObject();
        menus.remove(QStringLiteral("/user/active"));
        for (const QString& path : menus.keys()) {
            QJsonObject menu = menus.value(path).toObject();
            QJsonArray kept;
            for (const QJsonValue& item : menu.value(QStringLiteral("items")).toArray())
                if (item.toObject().value(QStringLiteral("dynamic")).toString() != QLatin1String("true"))
                    kept.append(item);
            menu.insert(QStringLiteral("items"), kept);
            menu.remove(QStringLiteral("nextId"));
            menus.insert(path, menu);
        }
        state.insert(QStringLiteral("menus"), menus);
        return QJsonDocument(state).toJson(QJsonDocument::Indented).toStdString();
    }
    bool has(const sim::SimRouter& r, const char* menu, const char* name) const {
        return r.findItem(QString::fromLatin1(menu), QStringLiteral("name"), QString::fromLatin1(name)).has_value();
    }
    // The time the armed rollback fires at on Front, as its scheduler has it.
    QString frontFireTime() const {
        const auto entry = front.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                          QString::fromLatin1(kRollbackScheduler));
        return entry ? entry->value(QStringLiteral("start-time")).left(5) : QString();
    }

    std::unique_ptr<VlanMigrationViewModel> migration;
    std::unique_ptr<sim::SimSchedulers> frontSchedulers;
    std::unique_ptr<sim::SimSchedulers> backSchedulers;
    qsizetype frontFrom = 0;
    qsizetype backFrom = 0;
    std::string backBefore;
};

TEST_F(VlanMigrationTwoRouters, BackSelectedBeforeThePressSendsNothingToEitherRouter) {
    struct Case {
        const char* name;
        bool confirmAfterSwitch;
    };
    for (const Case& c : {Case{"the confirmation answered after the switch", true},
                          Case{"the button pressed after the switch", false}}) {
        SCOPED_TRACE(c.name);
        // The text the press leaves, as the screen shows it when the flow ends.
        std::optional<QString> text;
        if (c.confirmAfterSwitch) {
            EXPECT_EQ(pressAndSelectBackBeforeConfirming(), VlanMigrationEnd::failed);
            text = migration->error();
        } else {
            // Pressed while Back opens: the screen has already let go of Front's plan.
            auto opening = test::capture(vm->session().selectRouter(modelOf(Which::back)));
            ASSERT_TRUE(test::spinUntil([&] { return !migration->plan(); }));
            auto pressed = test::capture(migration->migrate());
            ASSERT_TRUE(pressed->done) << "refused before any sentence";
            EXPECT_FALSE(pressed->value.value_or(true));
            text = migration->error();
            ASSERT_TRUE(test::spinUntil([&] { return opening->done; }));
        }
        EXPECT_EQ(text, kStopped);
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
        EXPECT_TRUE(has(front, "/interface/bridge", "bridge-hotspot"));
        EXPECT_FALSE(has(front, "/system/script", "qm_rollback_exec"));
        // The screen reads Back afresh; Front's plan is gone from it.
        ASSERT_TRUE(test::drive(
            clock, [&] { return !migration->busy(); }, 20s));
        EXPECT_TRUE(migration->plan()) << "Back's own plan";
        EXPECT_EQ(stateOf(back), backBefore);
        if (c.confirmAfterSwitch) {
            // Front again, for the second case.
            ASSERT_NO_FATAL_FAILURE(select(Which::front));
            ASSERT_TRUE(test::drive(
                clock, [&] { return !migration->busy(); }, 20s));
            ASSERT_TRUE(preflight());
            frontFrom = frontServer->received().size();
            backFrom = backServer->received().size();
        }
    }
}

TEST_F(VlanMigrationTwoRouters, ACheckCutShortByASwitchGivesWayToBacksOwn) {
    // Back has two more vouchers than Front: the snapshot tells whose reads it holds.
    for (const char* u : {"b1", "b2"})
        back.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(u)}});
    selectBackWhenFrontHears(
        [](const QStringList& w) { return w.value(0) == QLatin1String("/interface/bridge/port/print"); });
    auto check = test::capture(migration->preflight());
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(test::drive(
        clock, [&] { return check->done && !migration->busy(); }, 20s));
    ASSERT_TRUE(migration->snapshot());
    EXPECT_EQ(migration->snapshot()->hotspotUsers, 5) << "Back's plan, read after the switch";
    EXPECT_FALSE(migration->error());
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
}

struct DuringCase {
    const char* name;
    // Makes the test of when Back is selected (fresh for each run); none: during the settle wait.
    std::function<Heard()> when;
    Left left;
};

// A test without state of its own.
std::function<Heard()> always(Heard heard) {
    return [heard] { return heard; };
}

void PrintTo(const DuringCase& c, std::ostream* os) { *os << c.name; }

class VlanMigrationSwitchDuringRun : public VlanMigrationTwoRouters,
                                     public ::testing::WithParamInterface<DuringCase> {};

TEST_P(VlanMigrationSwitchDuringRun, StopsAtTheNextStepAndSaysWhatIsLeftOnFront) {
    const DuringCase& c = GetParam();
    if (c.when)
        selectBackWhenFrontHears(c.when());
    else
        selectBackWhileSettling();
    const bool verified = migrate();
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(test::drive(
        clock, [&] { return !migration->busy() && !migration->securityBusy(); }, 60s));

    // Back: not one write, nothing changed.
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
        << writesOf(*backServer, backFrom).value(0).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(stateOf(back), backBefore);
    EXPECT_EQ(backSchedulers->runs().size(), 0);

    // Front: as the text says.
    const bool armed = c.left != Left::nothing && c.left != Left::migrated;
    EXPECT_EQ(has(front, "/system/scheduler", "qm_rollback"), armed);
    EXPECT_EQ(verified, c.left == Left::migrated);
    if (c.left == Left::migrated) {
        EXPECT_EQ(migration->error(), kStopped + QStringLiteral("\n\n") + leftText(c.left, {}));
        EXPECT_TRUE(has(front, "/interface/bridge", "QM_Bridge"));
        EXPECT_FALSE(has(front, "/interface/bridge", "bridge-hotspot"));
        return;
    }
    const QString fires = frontFireTime();
    EXPECT_EQ(migration->error(), kStopped + QStringLiteral("\n\n") + leftText(c.left, fires));
    EXPECT_FALSE(migration->mayMigrate()) << "Front's plan is not offered for Back";
    EXPECT_EQ(has(front, "/interface/bridge", "QM_Bridge"), c.left == Left::changing || c.left == Left::notDisarmed);
    if (!armed) {
        EXPECT_TRUE(has(front, "/interface/bridge", "bridge-hotspot"));
        return;
    }
    // The router keeps its word: at the time named it restores the old layout.
    clock.advance(10min + 5s);
    EXPECT_EQ(frontSchedulers->runsOf(QString::fromLatin1(kRollbackScheduler)), 1);
    EXPECT_TRUE(has(front, "/interface/bridge", "bridge-hotspot"));
    EXPECT_FALSE(has(front, "/interface/bridge", "QM_Bridge"));
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, VlanMigrationSwitchDuringRun,
    ::testing::Values(
        DuringCase{"ClockRead",
                   always([](const QStringList& w) { return w.value(0) == QLatin1String("/system/clock/print"); }),
                   Left::nothing},
        DuringCase{"PayloadAdd", always(heard("/system/script/add", "qm_rollback_exec")), Left::nothing},
        DuringCase{"ArmAdd", always(heard("/system/script/add", "qm_arm_rollback")), Left::nothing},
        DuringCase{"ArmRun", always(heard("/system/script/run", "qm_arm_rollback")), Left::armed},
        DuringCase{"UnblockRun", always(heard("/system/script/run", "qm_pre_migrate_unblock")), Left::armed},
        DuringCase{"MigrationAdd", always(heard("/system/script/add", "quillmeade_vlan_migrate")), Left::armed},
        DuringCase{"MigrationRun", always(heard("/system/script/run", "quillmeade_vlan_migrate")), Left::changing},
        DuringCase{"SettleWait", {}, Left::changing},
        DuringCase{"FirstCheck", always([](const QStringList& w) {
                       return w.value(0) == QLatin1String("/interface/bridge/print") &&
                              w.contains(QStringLiteral("?name=QM_Bridge"));
                   }),
                   Left::changing},
        DuringCase{"DisarmAdd", always(heard("/system/script/add", "qm_disarm_rollback")), Left::notDisarmed},
        DuringCase{"DisarmRun", always(heard("/system/script/run", "qm_disarm_rollback")), Left::migrated},
        DuringCase{"SecurityRules", afterTheDisarm, Left::migrated}),
    [](const ::testing::TestParamInfo<DuringCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qm::vlan_migration_two_routers_tests
