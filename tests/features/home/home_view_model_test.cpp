/*
 * Tests how the home view model starts a shop's dashboard, audits the VPN block, adopts shops,
 * switches language and signs out, including calls that overtake each other. An in-memory cloud
 * holds the shop documents, a fake router port answers the connection test, and a scripted
 * firewall hands out prepared audits. Most tests store a shop id in the preferences, run a start
 * and then read the model and the fakes' counters. Where order in time matters, a call is captured
 * and left pending, events are drained, another call may be made, and the fake clock is advanced
 * to let the first one finish.
 */
#include "features/home/viewmodel/home_view_model.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "l10n/app_localizations.h"
#include "tests/features/auth/auth_test_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/cloud/slow_read_cloud.h"
#include "tests/support/cloud/test_cloud.h"

#include <deque>
#include <functional>
#include <vector>

namespace qm::home_vm_tests {
using qm::authtest::run;

namespace {

// Stands in for the router behind the view model. Unless a test changes its fields it is online,
// answers at once and has "r1" selected; the counters show how often it was asked.
class FakeShopRouter : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override {
        // Counted before the wait, so a check that is overtaken while pending is included.
        ++checks;
        if (slowChecks > 0 && slowClock) {
            // One slow check is used up per call. With slowChecks at 1, the first check waits and
            // one made meanwhile answers at once.
            --slowChecks;
            co_await delay(*slowClock, kSlowCheck);
        }
        co_return online;
    }
    QCoro::Task<> clearSelectedRouter() override {
        // Counted before the throw, so a failed attempt to clear is still seen by the logout test.
        ++clears;
        if (clearFails) throw AppException(QStringLiteral("Preferences could not be saved: No space left on device"));
        co_return;
    }
    bool hasChannel() const override { return channel; }
    QString selectedRouterId() const override { return selectedId; }
    std::optional<QString> selectedRouterShopName() const override { return routerShopName; }

    // The test of overtaken starts advances the clock by SlowReadCloud::kPause alone, so that
    // pause must be at least this long for the check to finish.
    static constexpr std::chrono::seconds kSlowCheck{5};
    bool online = true;
    bool channel = true;
    bool clearFails = false;
    // The next `slowChecks` checks answer only after kSlowCheck on `slowClock`.
    Clock* slowClock = nullptr;
    int slowChecks = 0;
    int checks = 0;
    int clears = 0;
    std::optional<QString> routerShopName;
    QString selectedId = QStringLiteral("r1");
};

// Holds the prepared audits and the sweep count outside the firewall, because the factory makes a
// new ScriptedFirewall on each call and its own state would be lost.
struct FirewallScript {
    std::deque<VpnAudit> audits;
    int sweeps = 0;
};

class ScriptedFirewall : public VpnFirewall {
public:
    explicit ScriptedFirewall(FirewallScript* s) : s_(s) {}
    QCoro::Task<VpnAudit> audit() override {
        VpnAudit a = s_->audits.empty() ? VpnAudit{} : s_->audits.front();
        // The last audit is never removed, so it repeats for all later calls: with A and B queued,
        // the answers are A, B, B. An empty queue gives a default audit.
        if (s_->audits.size() > 1) s_->audits.pop_front();
        co_return a;
    }
    QCoro::Task<RetiredSweep> sweepRetired() override {
        ++s_->sweeps;
        co_return RetiredSweep{1, 0};
    }

private:
    // Not owned. The script belongs to the fixture and has to outlive the firewalls made from it.
    FirewallScript* s_;
};

// Signs a member in, stores "S" as the chosen shop and prepares one audit that counts as blocked.
// Tests that need another audit clear the queue first, since otherwise this one would be served
// before theirs.
class HomeViewModelTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
        mem->memoryAccounts().signInAs(QStringLiteral("m@example.com"), QStringLiteral("u1"));
        mem->memoryDocuments().serverSet(QStringLiteral("shops/S"),
                                         {{QStringLiteral("name"), QStringLiteral("Shop S")}});
        // "N" has no name on purpose: the view model then shows "My Shop", which the tests use to
        // tell it from "Shop S".
        mem->memoryDocuments().serverSet(QStringLiteral("shops/N"),
                                         {{QStringLiteral("owner_id"), QStringLiteral("u1")}});
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        home.firewallFactory = [this] { return std::make_unique<ScriptedFirewall>(&script); };
        // The set is looked up at each question, so a test can grant a permission between two
        // starts.
        home.can = [this](const QString& w) { return perms.contains(w); };
        script.audits.push_back(VpnAudit{std::nullopt, true, 3, 3, 0, 0});
    }
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    FakeShopRouter router;
    FirewallScript script;
    QSet<QString> perms;
    // Declared last, so it is built after the router it refers to and destroyed before it.
    HomeViewModel home{router, clock, SharedPrefsService::shared(), testCloud};
};

TEST_F(HomeViewModelTest, StartRunsOncePerShopUnlessForced) {
    run(home.init());
    EXPECT_EQ(home.model().shopId, std::optional<QString>(QStringLiteral("S")));
    EXPECT_EQ(home.model().shopName, QStringLiteral("Shop S"));
    EXPECT_EQ(home.startCount(), 1);
    EXPECT_EQ(home.vpnState(), VpnState::Secure);
    EXPECT_TRUE(home.model().vpnBlocked);
    // Same shop, same router and not forced: the start is skipped, and the connection check stays
    // at one.
    run(home.init());
    EXPECT_EQ(router.checks, 1);
    run(home.init(true));
    EXPECT_EQ(home.startCount(), 2);
    // Stopping the dashboard drops the started state, so even a plain init counts as a new start.
    home.stopDashboard();
    run(home.init());
    EXPECT_EQ(home.startCount(), 3);
}

// Each router the shop opens gets a start of its own (its connection test,
// its firewall audit and its dashboard-entry check), whichever came first.
TEST_F(HomeViewModelTest, AnotherRouterOfTheSameShopStartsAgain) {
    run(home.init());
    EXPECT_EQ(home.startCount(), 1);
    router.selectedId = QStringLiteral("r2");
    run(home.init());
    EXPECT_EQ(home.startCount(), 2);
    EXPECT_EQ(router.checks, 2);
    run(home.init());
    EXPECT_EQ(home.startCount(), 2) << "the same router again: nothing more";
    // Going back to "r1" starts a third time, so it is the latest start that counts and not a list
    // of routers already seen.
    router.selectedId = QStringLiteral("r1");
    run(home.init());
    EXPECT_EQ(home.startCount(), 3);
}

TEST_F(HomeViewModelTest, SwitchingLanguageStoresItAndMakesItActiveAtOnce) {
    int changes = 0;
    QObject::connect(&LocaleController::instance(), &LocaleController::localeChanged, &home, [&changes] { ++changes; });
    home.switchLanguage(QStringLiteral("my"));
    EXPECT_EQ(LocaleController::instance().locale(), QStringLiteral("my"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(home.model().language, QStringLiteral("my"));
    // The locale changes within the call, but the preference is looked at after the event loop has
    // run, as switchLanguage is not awaited.
    qm::test::drainEvents();
    EXPECT_EQ(SharedPrefsService::lang(), std::optional<QString>(QStringLiteral("my")));
    // LocaleController is shared by the whole process, so the language is put back for the tests
    // that follow.
    home.switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(LocaleController::instance().locale(), QStringLiteral("en"));
}

// Goes through three failures in turn: no such shop, a router that is offline, and a refused read.
// As none of them completes a start, the next plain init tries again without being forced.
TEST_F(HomeViewModelTest, StartErrors) {
    run(SharedPrefsService::setShopDocId(QStringLiteral("missing")));
    run(home.init());
    EXPECT_EQ(home.startError(), std::optional<QString>(HomeViewModel::kShopNotFound));
    EXPECT_FALSE(home.model().isLoading);

    run(SharedPrefsService::setShopDocId(QStringLiteral("N")));
    router.online = false;
    run(home.init());
    EXPECT_EQ(home.startError(), std::optional<QString>(HomeViewModel::kCheckConnection));
    EXPECT_FALSE(home.startedShopId().has_value());
    // The shop was read before the router check failed, so its name is present although nothing
    // counts as started.
    EXPECT_EQ(home.model().shopName, QStringLiteral("My Shop"));

    // The router is put back online, so the refused document read is what stops this start.
    mem->memoryDocuments().failNext(cloud::codes::kPermissionDenied);
    router.online = true;
    run(home.init());
    ASSERT_TRUE(home.startError().has_value());
    EXPECT_TRUE(home.startError()->startsWith(QStringLiteral("Could not start up: ")))
        << home.startError()->toStdString();
}

TEST_F(HomeViewModelTest, UnreadableAuditTwiceSettlesOnVulnerableAfterPause) {
    script.audits.clear();
    // As the single entry in the queue this audit repeats, so the second attempt finds it
    // unreadable too.
    script.audits.push_back(VpnAudit{QStringLiteral("no reply"), false, 0, 0, 0, 0});
    auto done = qm::test::capture(home.checkVpnBlockedStatus());
    qm::test::drainEvents();
    // After the first unreadable audit the check is still pending and shows Checking; the verdict
    // comes only once the clock has moved 2 s.
    EXPECT_FALSE(done->done);
    EXPECT_EQ(home.vpnState(), VpnState::Checking);
    clock.advance(std::chrono::seconds(2));
    qm::test::drainEvents();
    ASSERT_TRUE(done->done);
    EXPECT_EQ(home.vpnState(), VpnState::Vulnerable);
    EXPECT_FALSE(home.model().vpnBlocked);
}

TEST_F(HomeViewModelTest, RetiredRulesSweptOnlyWithRouterAdminAndOncePerRouter) {
    script.audits.clear();
    // Unlike the fixture's default, this audit leads to a sweep once the permission is there.
    script.audits.push_back(VpnAudit{std::nullopt, false, 2, 3, 0, 1});
    run(home.init());
    EXPECT_EQ(script.sweeps, 0);
    perms.insert(QStringLiteral("router.admin"));
    // Both starts are forced and read the same audit again, yet the sweep happens in one of them,
    // as it is kept to once per router.
    run(home.init(true));
    run(home.init(true));
    EXPECT_EQ(script.sweeps, 1);
}

TEST_F(HomeViewModelTest, RetiredRulesAreSweptOnlyOnTheRouterTheAuditRead) {
    perms.insert(QStringLiteral("router.admin"));
    script.audits.clear();
    // Read from another router than the one selected by the time of the sweep.
    script.audits.push_back(VpnAudit{std::nullopt, false, 2, 3, 0, 1, QStringLiteral("r2")});
    run(home.init());
    EXPECT_EQ(script.sweeps, 0);
    script.audits.clear();
    // Now the audit names "r1", the router that the fake has selected, so the sweep goes ahead.
    script.audits.push_back(VpnAudit{std::nullopt, false, 2, 3, 0, 1, QStringLiteral("r1")});
    run(home.init(true));
    EXPECT_EQ(script.sweeps, 1);
}

TEST_F(HomeViewModelTest, LogoutForgetsShopAndRouterAndGoesToLogin) {
    run(home.init());
    int logins = 0;
    home.goToLogin = [&logins] { ++logins; };
    run(home.logout());
    // The stored id becomes an empty string and not a missing value, while the model's shopId has
    // no value at all.
    EXPECT_EQ(SharedPrefsService::shopDocId(), std::optional<QString>(QString()));
    EXPECT_FALSE(home.model().shopId.has_value());
    EXPECT_EQ(router.clears, 1);
    EXPECT_EQ(logins, 1);
}

// A full disk or a preferences file that cannot be replaced does not leave the
// signed-out member on the shop's dashboard with its router selected.
TEST_F(HomeViewModelTest, LogoutEndsTheSessionWhenTheDeviceCannotStoreIt) {
    struct Case {
        const char* name;
        std::function<void(FakeShopRouter&)> breakIt;
    };
    const std::vector<Case> cases{
        {"preferences file unwritable",
         [](FakeShopRouter&) {
             // A directory in place of the preferences file makes storing fail, whatever the
             // user's rights are.
             const QString path = SharedPrefsService::store().filePath();
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir().mkpath(path));
         }},
        {"router copy not cleared", [](FakeShopRouter& r) { r.clearFails = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before ended signed out, so the shop is stored again and the start is forced
        // to get a session to end.
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        run(home.init(true));
        ASSERT_TRUE(home.model().shopId.has_value());
        c.breakIt(router);
        int logins = 0;
        home.goToLogin = [&logins] { ++logins; };
        // The counter runs on across the cases, so the check compares with its value from before
        // this logout.
        const int clearsBefore = router.clears;
        const auto outcome = qm::test::capture(home.logout());
        qm::test::drainEvents();
        ASSERT_TRUE(outcome->done);
        EXPECT_FALSE(outcome->error) << outcome->errorText().toStdString();
        // The shop is forgotten for the running program even where the file could not be written.
        EXPECT_EQ(SharedPrefsService::shopDocId(), std::optional<QString>(QString()));
        EXPECT_FALSE(home.model().shopId.has_value());
        EXPECT_TRUE(home.model().shopName.isEmpty());
        EXPECT_EQ(router.clears, clearsBefore + 1);
        EXPECT_EQ(logins, 1);
        router.clearFails = false;
        // Takes away the directory from the first case, so that the preferences can be stored
        // again.
        QDir(SharedPrefsService::store().filePath()).removeRecursively();
    }
}

// The router's own shop name wins over the shop document's, but only if something is left after
// trimming: three spaces fall back to "My Shop", and "  Hall  " becomes "Hall".
TEST_F(HomeViewModelTest, AdoptShopAndDisplayName) {
    run(home.adoptShop(QStringLiteral("N")));
    EXPECT_EQ(home.model().shopName, QStringLiteral("My Shop"));
    EXPECT_EQ(home.displayShopName(), QStringLiteral("My Shop"));
    router.routerShopName = QStringLiteral("   ");
    EXPECT_EQ(home.displayShopName(), QStringLiteral("My Shop"));
    router.routerShopName = QStringLiteral("  Hall  ");
    EXPECT_EQ(home.displayShopName(), QStringLiteral("Hall"));
    // A failed adoption does not keep the shop adopted before it: "N" is gone from the model as
    // well.
    run(home.adoptShop(QStringLiteral("missing")));
    EXPECT_EQ(home.startError(), std::optional<QString>(HomeViewModel::kShopNotFound));
    EXPECT_FALSE(home.model().shopId.has_value());
}

// Runs three ways of leaving shop "S" against two moments at which its start can be waiting, six
// rounds in all. The late start must finish without writing its shop, name, error or count over
// the newer state.
TEST_F(HomeViewModelTest, AStartOvertakenByAShopSwitchLeavesTheSessionOnTheNewShop) {
    struct Switch {
        const char* name;
        std::function<void(HomeViewModel&)> run;
        // The shop the session is on afterwards, and whether its start ran.
        std::optional<QString> shop;
        bool started;
    };
    const std::vector<Switch> switches = {
        {"adopting another shop",
         [](HomeViewModel& vm) {
             run(SharedPrefsService::setShopDocId(QStringLiteral("N")));
             run(vm.adoptShop(QStringLiteral("N")));
         },
         QStringLiteral("N"), false},
        {"starting another shop",
         [](HomeViewModel& vm) {
             run(SharedPrefsService::setShopDocId(QStringLiteral("N")));
             run(vm.init());
         },
         QStringLiteral("N"), true},
        {"signing out", [](HomeViewModel& vm) { run(vm.logout()); }, std::nullopt, false},
    };
    const auto slowRead = std::make_shared<cloud::SlowReadCloud>(mem, clock, QStringLiteral("shops/S"));
    router.slowClock = &clock;
    // Where the start for "S" waits when the switch comes.
    for (const bool duringRead : {true, false}) {
        for (const auto& change : switches) {
            SCOPED_TRACE(std::string(duringRead ? "during the shop read, " : "during the router test, ") + change.name);
            if (duringRead)
                cloud::Cloud::setInstance(slowRead);
            else
                cloud::Cloud::setInstance(mem);
            // Just the start for "S" meets the slow check; a start made by the switch finds
            // slowChecks at 0 and can complete without the clock moving.
            router.slowChecks = duringRead ? 0 : 1;
            run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
            router.checks = 0;
            HomeViewModel vm{router, clock, SharedPrefsService::shared(), testCloud};
            vm.firewallFactory = home.firewallFactory;
            auto start = qm::test::capture(vm.init());
            qm::test::drainEvents();
            // Makes sure that the start is still waiting; otherwise the switch would overtake
            // nothing.
            ASSERT_FALSE(start->done);
            change.run(vm);
            // Lets the waiting start resume after the switch, which is the moment it could do
            // damage.
            clock.advance(cloud::SlowReadCloud::kPause);
            qm::test::drainEvents();
            ASSERT_TRUE(start->done);
            EXPECT_EQ(vm.model().shopId, change.shop);
            EXPECT_EQ(vm.model().shopName, change.shop ? QStringLiteral("My Shop") : QString());
            EXPECT_EQ(vm.startedShopId(), change.started ? change.shop : std::nullopt);
            EXPECT_EQ(vm.startCount(), change.started ? 1 : 0);
            EXPECT_FALSE(vm.startError().has_value());
            EXPECT_FALSE(vm.model().isLoading);
            // A start overtaken during the shop read never gets to the router test and adds 0; one
            // overtaken in that test has already added 1. Starting another shop adds 1 more, so
            // the highest count is 1 + 1 = 2.
            EXPECT_EQ(router.checks, (duringRead ? 0 : 1) + (change.started ? 1 : 0));
        }
    }
}

// The same race for adoptShop: the document of "S" arrives after another shop was adopted or the
// member signed out, and must then be dropped without an error.
TEST_F(HomeViewModelTest, AShopAdoptedLateDoesNotReplaceTheShopChosenAfterIt) {
    struct Switch {
        const char* name;
        std::function<void(HomeViewModel&)> run;
        std::optional<QString> shop;
    };
    const std::vector<Switch> switches = {
        {"adopting another shop", [](HomeViewModel& vm) { run(vm.adoptShop(QStringLiteral("N"))); },
         QStringLiteral("N")},
        {"signing out", [](HomeViewModel& vm) { run(vm.logout()); }, std::nullopt},
    };
    // Reads of "shops/S" are held back on the fake clock, while the later adoption of "N"
    // completes at once.
    cloud::Cloud::setInstance(std::make_shared<cloud::SlowReadCloud>(mem, clock, QStringLiteral("shops/S")));
    for (const auto& change : switches) {
        SCOPED_TRACE(change.name);
        HomeViewModel vm{router, clock, SharedPrefsService::shared(), testCloud};
        auto adopt = qm::test::capture(vm.adoptShop(QStringLiteral("S")));
        qm::test::drainEvents();
        ASSERT_FALSE(adopt->done);
        change.run(vm);
        clock.advance(cloud::SlowReadCloud::kPause);
        qm::test::drainEvents();
        ASSERT_TRUE(adopt->done);
        EXPECT_EQ(vm.model().shopId, change.shop);
        EXPECT_EQ(vm.model().shopName, change.shop ? QStringLiteral("My Shop") : QString());
        EXPECT_FALSE(vm.startError().has_value());
    }
}

} // namespace
} // namespace qm::home_vm_tests
