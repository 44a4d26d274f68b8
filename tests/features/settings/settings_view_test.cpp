#include "tests/features/settings/settings_test_fixture.h"
#include "tests/support/router_faces.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/cloud/test_cloud.h"
#include "tests/support/opening_router_sim.h"

#include "core/widgets/toast/app_toast.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/settings/view_desktop/register_settings_pages.h"
#include "features/settings/view_desktop/settings_view.h"
#include "l10n/app_localizations.h"
#include "tests/features/auth/auth_test_fixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qm::settingstest {
namespace {

using qm::test::capture;

void settleHub() {
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
}

QString hubSnack(QWidget* view) {
    QWidget* bar = currentSnackBar(view);
    if (!bar) return {};
    for (QLabel* l : bar->findChildren<QLabel*>())
        if (!l->text().isEmpty()) return l->text();
    return {};
}

QString hubToast() {
    QLabel* t = currentAppToast();
    return t && t->isVisible() ? t->text() : QString();
}

// What the shop session needs of the router session, with nothing selected.
class IdleShopPort final : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return false; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return false; }
    QString selectedRouterId() const override { return {}; }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
};

class SettingsHubTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
        LocaleController::instance().setLocale(QStringLiteral("en"));
        docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                                                     {QStringLiteral("name"), QStringLiteral("Shop S")},
                                                     {QStringLiteral("allowed_users"),
                                                      QVariantList{QStringLiteral("boss"), QStringLiteral("u1")}}});
        setMember(false);
        qm::authtest::run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        qm::authtest::run(SharedPrefsService::setLogin(true));
        mem->memoryAccounts().signInAs(QStringLiteral("m@example.com"), QStringLiteral("u1"));
        backend.gate = &gate;
    }
    void TearDown() override {
        view.reset();
        traffic.reset();
        sale.reset();
        home.reset();
        router.reset();
        auth.reset();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        AuthFixtureBase::TearDown();
    }

    cloud::InMemoryDocumentStore& docs() { return mem->memoryDocuments(); }
    void setMember(bool admin) {
        QVariantList permissions{QStringLiteral("voucher.create")};
        if (admin) permissions << QStringLiteral("router.admin");
        docs().serverSet(QStringLiteral("shops/S/users/u1"),
                         {{QStringLiteral("uid"), QStringLiteral("u1")},
                          {QStringLiteral("email"), QStringLiteral("m@example.com")},
                          {QStringLiteral("role"), QStringLiteral("user")},
                          {QStringLiteral("permissions"), permissions}});
    }

    // The hub over a member (admin or not) and a selected router (or none).
    void openHub(bool admin, bool withRouter, bool withTraffic = true, QWidget* window = nullptr) {
        setMember(admin);
        if (withRouter) copy->stored = routerRecord(QStringLiteral("r1"));
        auth = std::make_unique<AuthViewModel>(authRepo, clock, AuthSessionSeams{nullptr, &noStanding});
        settleHub();
        router = std::make_unique<RouterViewModel>(routerRepo, sessionSeams(clock, copy, apiPort));
        home = std::make_unique<HomeViewModel>(port, clock, SharedPrefsService::shared(), testCloud);
        sale = std::make_unique<SaleTrackingViewModel>(qm::test::flagFacesOf(*router), docs(), clock);
        useBackend(*sale, &backend);
        if (withTraffic) {
            traffic = std::make_unique<TrafficTrackingViewModel>(qm::test::flagFacesOf(*router), docs(), clock);
            useBackend(*traffic, &backend);
        }
        SettingsViewDeps deps{auth.get(), &router->selection(), home.get(), sale.get(), traffic.get()};
        view = std::make_unique<SettingsView>(
            deps,
            [this](const QString& path) -> QWidget* {
                opened << path;
                page = new QWidget;
                return page;
            },
            hooks, window);
        view->resize(420, 900);
        if (window)
            window->show();
        else
            view->show();
        settleHub();
    }

    QWidget* row(const char* key) const {
        return view->findChild<QWidget*>(QStringLiteral("settingsRow_") + QLatin1String(key));
    }
    QCheckBox* toggle(const char* key) const {
        return row(key)->findChild<QCheckBox*>(QStringLiteral("settingsSwitch"));
    }
    bool ringShown(const char* key) const {
        return !row(key)->findChild<QWidget*>(QStringLiteral("settingsRing"))->isHidden();
    }
    QString subtitle(const char* key) const {
        auto* l = row(key)->findChild<QLabel*>(QStringLiteral("settingsRowSubtitle"));
        return l->isHidden() ? QString() : l->text();
    }
    void tap(const char* key) {
        QTest::mouseClick(row(key), Qt::LeftButton, {}, QPoint(20, 10));
        settleHub();
    }
    QDialog* dialog(const char* name) const { return view->findChild<QDialog*>(QLatin1String(name)); }
    void press(QDialog* d, const char* button) {
        d->findChild<QPushButton*>(QLatin1String(button))->click();
        settleHub();
    }

    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    AuthService service{testCloud};
    AuthRepository authRepo{service, SharedPrefsService::shared()};
    RouterRepository routerRepo{mem->documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<MemoryRouterCopy> copy = std::make_shared<MemoryRouterCopy>();
    IdleShopPort port;
    // Where a router selected in a test is opened.
    quint16 apiPort = 9;
    FakeClock gate;
    FlagBackend backend;
    SettingsHooks hooks;
    std::unique_ptr<AuthViewModel> auth;
    std::unique_ptr<RouterViewModel> router;
    std::unique_ptr<HomeViewModel> home;
    std::unique_ptr<SaleTrackingViewModel> sale;
    std::unique_ptr<TrafficTrackingViewModel> traffic;
    std::unique_ptr<SettingsView> view;
    QStringList opened;
    QPointer<QWidget> page;
};

const QStringList kMemberRows{
    QStringLiteral("profile"),  QStringLiteral("userAccounts"),    QStringLiteral("myShops"),
    QStringLiteral("topology"), QStringLiteral("lanManagement"),   QStringLiteral("hotspotServers"),
    QStringLiteral("wifi"),     QStringLiteral("softwareVersion"), QStringLiteral("language")};

TEST_F(SettingsHubTest, MemberWithoutRouterAdminSeesTheNineOpenRowsAndTheListFollowsPermissions) {
    openHub(false, true);
    EXPECT_EQ(view->rowKeys(), kMemberRows);
    auto* title = row("profile")->findChild<QLabel*>(QStringLiteral("settingsRowTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("Profile"));
    // The member gains router administration: every row, in order.
    setMember(true);
    settleHub();
    ASSERT_EQ(view->rowKeys().size(), 19);
    EXPECT_EQ(view->rowKeys().at(5), QStringLiteral("rentedPorts"));
    EXPECT_EQ(view->rowKeys().at(16), QStringLiteral("dataUsageTracking"));
    EXPECT_EQ(view->rowKeys().last(), QStringLiteral("language"));
    setMember(false);
    settleHub();
    EXPECT_EQ(view->rowKeys(), kMemberRows);
}

TEST_F(SettingsHubTest, DataUsageRowNeedsATrafficTrackingViewModel) {
    openHub(true, true, false);
    EXPECT_EQ(view->rowKeys().size(), 18);
    EXPECT_FALSE(view->rowKeys().contains(QStringLiteral("dataUsageTracking")));
}

TEST_F(SettingsHubTest, PageRowsOpenTheirRoutes) {
    openHub(true, true);
    const std::pair<const char*, const char*> rows[] = {{"profile", "/account-profile"},
                                                        {"userAccounts", "/admin-users"},
                                                        {"myShops", "/global-fleet"},
                                                        {"topology", "/topology"},
                                                        {"lanManagement", "/lan_managment"},
                                                        {"rentedPorts", "/rented-ports"},
                                                        {"hotspotServers", "/hotspot-servers"},
                                                        {"diagnostics", "/diagnose"},
                                                        {"watchTower", "/watch-tower"},
                                                        {"wifi", "/wifi"},
                                                        {"routerClock", "/router-clock"},
                                                        {"networkLayout", "/vlan-migration"},
                                                        {"softwareVersion", "/software-version"}};
    for (const auto& [key, route] : rows) {
        opened.clear();
        tap(key);
        EXPECT_EQ(opened, QStringList{QLatin1String(route)}) << key;
        delete page.data();
    }
}

TEST_F(SettingsHubTest, WithoutARouterTheSwitchRowsAreGreyed) {
    openHub(true, false);
    for (const char* key : {"blockRouterSharing", "lockout"}) {
        EXPECT_FALSE(toggle(key)->isEnabled()) << key;
        EXPECT_TRUE(row(key)->property("greyed").toBool()) << key;
    }
    EXPECT_FALSE(toggle("blockRouterSharing")->isChecked());
    EXPECT_TRUE(toggle("lockout")->isChecked());
    // The readiness check ran at once: no router means not ready.
    for (const char* key : {"saleTracking", "dataUsageTracking"}) {
        EXPECT_FALSE(ringShown(key)) << key;
        EXPECT_FALSE(toggle(key)->isEnabled()) << key;
        EXPECT_EQ(subtitle(key), QStringLiteral("Remote access is not working — open Diagnostics")) << key;
    }
    tap("lockout");
    EXPECT_EQ(hubToast(), QString());
    // Change password without a router.
    tap("changeRouterPassword");
    EXPECT_EQ(hubSnack(view.get()), QStringLiteral("No router selected"));
}

TEST_F(SettingsHubTest, ReadinessCheckShowsRingsThenAGreyedRowOpensDiagnosticsAndIsRechecked) {
    backend.hold = 1s;
    backend.findings = {QStringLiteral("nat missing")};
    openHub(true, true);
    EXPECT_EQ(backend.checks, 2);
    EXPECT_TRUE(ringShown("saleTracking"));
    EXPECT_TRUE(ringShown("dataUsageTracking"));
    gate.advance(1s);
    settleHub();
    EXPECT_FALSE(ringShown("saleTracking"));
    EXPECT_EQ(subtitle("saleTracking"), QStringLiteral("Remote access is not working — open Diagnostics"));
    EXPECT_FALSE(toggle("saleTracking")->isEnabled());

    tap("saleTracking");
    EXPECT_EQ(opened, QStringList{QStringLiteral("/diagnose")});
    backend.findings.clear();
    delete page.data();
    settleHub();
    EXPECT_EQ(backend.checks, 4);
    gate.advance(1s);
    settleHub();
    EXPECT_EQ(subtitle("saleTracking"), QString());
    EXPECT_TRUE(toggle("saleTracking")->isEnabled());
    EXPECT_TRUE(toggle("dataUsageTracking")->isEnabled());
}

TEST_F(SettingsHubTest, SaleTrackingConfirmWithoutAStoredRouterChangesNothing) {
    docs().serverSet(QStringLiteral("routers/r1"), {{QStringLiteral("name"), QStringLiteral("Front")}});
    QStringList invalidated;
    hooks.invalidateSaleFlag = [&invalidated](QString id) { invalidated << id; };
    openHub(true, true);
    ASSERT_TRUE(toggle("saleTracking")->isEnabled());
    ASSERT_FALSE(SharedPrefsService::routerMapOrNone());
    toggle("saleTracking")->click();
    settleHub();
    QDialog* confirm = dialog("settingsSaleConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QPushButton*>(QStringLiteral("settingsConfirmButton"))->text(),
              QStringLiteral("Enable"));
    press(confirm, "settingsConfirmButton");
    EXPECT_EQ(backend.writes, 0);
    EXPECT_FALSE(sale->enabled());
    EXPECT_FALSE(toggle("saleTracking")->isChecked());
    EXPECT_TRUE(invalidated.isEmpty());
    EXPECT_EQ(hubSnack(view.get()), QString());
}

TEST_F(SettingsHubTest, SaleTrackingConfirmWritesTheFlagAndDropsTheSalesCacheCancelDoesNot) {
    QStringList invalidated;
    hooks.invalidateSaleFlag = [&invalidated](QString id) { invalidated << id; };
    qm::authtest::run(SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}));
    openHub(true, true);
    toggle("saleTracking")->click();
    settleHub();
    press(dialog("settingsSaleConfirmDialog"), "settingsCancelButton");
    EXPECT_EQ(backend.writes, 0);
    EXPECT_FALSE(toggle("saleTracking")->isChecked());

    tap("saleTracking");
    QDialog* confirm = dialog("settingsSaleConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    press(confirm, "settingsConfirmButton");
    EXPECT_EQ(backend.writes, 1);
    EXPECT_TRUE(backend.values.value(QStringLiteral("r1")));
    EXPECT_TRUE(toggle("saleTracking")->isChecked());
    EXPECT_EQ(invalidated, QStringList{QStringLiteral("r1")});

    // Switching off asks with the red "Disable".
    toggle("saleTracking")->click();
    settleHub();
    confirm = dialog("settingsSaleConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QPushButton*>(QStringLiteral("settingsConfirmButton"))->text(),
              QStringLiteral("Disable"));
    press(confirm, "settingsCancelButton");
}

// The question is about the router selected at the press: a yes given after
// the shop selected another router switches neither router's sale tracking.
TEST_F(SettingsHubTest, SaleTrackingYesGivenAfterAnotherRouterWasSelectedSwitchesNeither) {
    test::OpeningRouterSim sim(clock, QStringLiteral("abcd-1234"), QStringLiteral("RB"));
    ASSERT_TRUE(sim.ok);
    apiPort = sim.server->port();
    QStringList invalidated;
    hooks.invalidateSaleFlag = [&invalidated](QString id) { invalidated << id; };
    qm::authtest::run(SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}));
    openHub(true, true);
    ASSERT_EQ(sale->routerId(), QStringLiteral("r1"));
    tap("saleTracking");
    QDialog* confirm = dialog("settingsSaleConfirmDialog");
    ASSERT_NE(confirm, nullptr);
    const RouterModel back = routerRecord(QStringLiteral("r2"));
    docs().serverSet(QStringLiteral("routers/r2"), back.toMap());
    auto opened = capture(router->selectRouter(back));
    ASSERT_TRUE(qm::test::spinUntil([&] { return opened->done; })) << "opening did not end";
    ASSERT_EQ(sale->routerId(), QStringLiteral("r2"));
    press(confirm, "settingsConfirmButton");
    EXPECT_EQ(backend.writes, 0);
    EXPECT_EQ(backend.rewrites, 0);
    EXPECT_TRUE(backend.values.isEmpty());
    EXPECT_TRUE(invalidated.isEmpty());
    EXPECT_EQ(
        hubSnack(view.get()),
        QStringLiteral("Failed to update: Stopped: another router was selected. Nothing more was sent to Front r1."));
}

TEST_F(SettingsHubTest, HeldRouterAndUnbuiltSwitchesSayNotAvailableYet) {
    hooks.saleIsHeld = []() -> QCoro::Task<bool> { co_return true; };
    openHub(true, true);
    const QString notYet = QStringLiteral("not available yet");
    for (const char* key :
         {"saleTracking", "blockRouterSharing", "lockout", "dataUsageTracking", "changeRouterPassword"}) {
        showAppToast(view.get(), QString());
        tap(key);
        EXPECT_EQ(hubToast(), notYet) << key;
        EXPECT_EQ(dialog("settingsSaleConfirmDialog"), nullptr) << key;
    }
    EXPECT_EQ(backend.writes, 0);
    // The switches still show the router's state.
    EXPECT_FALSE(toggle("blockRouterSharing")->isChecked());
    EXPECT_TRUE(toggle("lockout")->isChecked());
}

TEST_F(SettingsHubTest, DataUsageAndPasswordRowsHandTheirWorkToTheirTools) {
    QList<bool> confirmed;
    QStringList passwordFor;
    hooks.confirmTrafficTracking = [&confirmed](QWidget*, bool v) { confirmed << v; };
    hooks.changeRouterPassword = [&passwordFor](QWidget*, RouterModel r) { passwordFor << r.id; };
    openHub(true, true);
    toggle("dataUsageTracking")->click();
    settleHub();
    EXPECT_EQ(confirmed, QList<bool>{true});
    // The confirmation decides; the switch itself has not moved.
    EXPECT_FALSE(toggle("dataUsageTracking")->isChecked());
    tap("changeRouterPassword");
    EXPECT_EQ(passwordFor, QStringList{QStringLiteral("r1")});
}

TEST_F(SettingsHubTest, RouterSwitchesShowTheirRingAndTheirProblemText) {
    bool busy = false;
    hooks.sharingBusy = [&busy] { return busy; };
    hooks.setBlockRouterSharing = [](bool) -> QCoro::Task<RouterSwitchOutcome> {
        co_return RouterSwitchOutcome{false, QStringLiteral("Could not change the router-sharing setting: offline")};
    };
    hooks.setLockoutEnabled = [](bool) -> QCoro::Task<RouterSwitchOutcome> {
        co_return RouterSwitchOutcome{true, std::nullopt};
    };
    openHub(true, true);
    toggle("blockRouterSharing")->click();
    settleHub();
    EXPECT_EQ(hubSnack(view.get()), QStringLiteral("Could not change the router-sharing setting: offline"));
    showFloatingSnackBar(view.get(), QString());
    toggle("lockout")->click();
    settleHub();
    EXPECT_EQ(hubSnack(view.get()), QString());
    busy = true;
    emit router->session().changed();
    EXPECT_TRUE(ringShown("blockRouterSharing"));
    EXPECT_FALSE(ringShown("lockout"));
}

// The router-side switches as the router view model runs them: busy from the
// start of a run to its end, each start and end told to those who watch.
struct SlowRouterSwitches {
    FakeClock* gate = nullptr;
    bool sharingBusy = false;
    bool lockoutBusy = false;
    bool told = true;
    // The run writes the selected router's record half way through.
    std::function<void()> recordChanged;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;
    void notify() {
        if (!told) return;
        for (auto& [context, changed] : watchers)
            if (context) changed();
    }
};

QCoro::Task<RouterSwitchOutcome> slowRouterSwitch(SlowRouterSwitches* s, bool sharing) {
    bool& busy = sharing ? s->sharingBusy : s->lockoutBusy;
    busy = true;
    s->notify();
    co_await delay(*s->gate, 500ms);
    if (s->recordChanged) s->recordChanged();
    co_await delay(*s->gate, 500ms);
    busy = false;
    s->notify();
    co_return RouterSwitchOutcome{true, std::nullopt};
}

// A router-side switch row shows the ring while its switch runs and the switch
// again once it has ended, whether or not the end is told; a run started on
// another screen shows there too.
TEST_F(SettingsHubTest, ARouterSwitchRowShowsItsRingOnlyWhileTheSwitchRuns) {
    SlowRouterSwitches switches;
    switches.gate = &gate;
    SlowRouterSwitches* s = &switches;
    hooks.sharingBusy = [s] { return s->sharingBusy; };
    hooks.lockoutBusy = [s] { return s->lockoutBusy; };
    hooks.setBlockRouterSharing = [s](bool) { return slowRouterSwitch(s, true); };
    hooks.setLockoutEnabled = [s](bool) { return slowRouterSwitch(s, false); };
    hooks.watchRouterSwitches = [s](QObject* context, std::function<void()> changed) {
        s->watchers.emplace_back(context, std::move(changed));
    };
    openHub(true, true);
    switches.recordChanged = [this] { emit router->session().changed(); };
    struct Case {
        const char* name;
        const char* row;
        bool told;
        bool fromHere;
    };
    const Case cases[] = {
        {"router sharing", "blockRouterSharing", true, true},
        {"lockout", "lockout", true, true},
        {"router sharing, end not told", "blockRouterSharing", false, true},
        {"lockout, end not told", "lockout", false, true},
        {"router sharing from another screen", "blockRouterSharing", true, false},
        {"lockout from another screen", "lockout", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switches.told = c.told;
        const bool sharing = QLatin1String(c.row) == QLatin1String("blockRouterSharing");
        std::optional<QCoro::Task<RouterSwitchOutcome>> elsewhere;
        if (c.fromHere)
            toggle(c.row)->click();
        else
            elsewhere.emplace(slowRouterSwitch(s, sharing));
        settleHub();
        EXPECT_TRUE(ringShown(c.row)) << "while the switch runs";
        EXPECT_TRUE(toggle(c.row)->isHidden());
        gate.advance(500ms);
        settleHub();
        EXPECT_TRUE(ringShown(c.row)) << "while the switch runs, after the record changed";
        gate.advance(500ms);
        settleHub();
        EXPECT_FALSE(sharing ? switches.sharingBusy : switches.lockoutBusy);
        EXPECT_FALSE(ringShown(c.row)) << "after the switch ended";
        EXPECT_FALSE(toggle(c.row)->isHidden());
    }
    for (const char* r : {"blockRouterSharing", "lockout"}) {
        EXPECT_FALSE(ringShown(r)) << r;
        EXPECT_FALSE(toggle(r)->isHidden()) << r;
    }
}

// The held-router side of the sale-tracking tools as one test drives it.
struct HeldScript {
    bool heldBefore = false;
    bool heldAtSwitch = false;
    HeldSwitchEnd end;
    QList<bool> asked;
    QStringList invalidated;
};

QCoro::Task<bool> scriptIsHeld(HeldScript* s) { co_return s->heldBefore; }
QCoro::Task<> scriptSetEnabled(HeldScript* s) {
    s->heldAtSwitch = true;
    co_return;
}
QCoro::Task<HeldSwitchEnd> scriptAsk(HeldScript* s, bool value) {
    s->asked << value;
    co_return HeldSwitchEnd(s->end);
}

TEST_F(SettingsHubTest, HeldRouterFlowEndsShowWhatHappened) {
    struct Case {
        const char* name;
        bool heldBefore; // held when asked first, else found held at the switch
        HeldSwitchEnd end;
        const char* snack;
        bool invalidates;
    };
    const Case cases[] = {
        {"switched", true, {true, false, std::nullopt}, "", true},
        {"queued",
         true,
         {true, true, std::nullopt},
         "The router is updated. Sale tracking changes when the internet connection returns.",
         true},
        {"problem",
         false,
         {false, false, QStringLiteral("the router did not answer")},
         "The upgrade didn't finish, so Sale tracking was not changed: the router did not answer",
         false},
        {"declined", true, {false, false, std::nullopt}, "", false},
    };
    qm::authtest::run(SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}));
    HeldScript script;
    HeldScript* sp = &script;
    hooks.saleIsHeld = [sp] { return scriptIsHeld(sp); };
    hooks.saleSetEnabled = [sp](bool) { return scriptSetEnabled(sp); };
    hooks.saleHeldAtSwitch = [sp] { return sp->heldAtSwitch; };
    hooks.askHeldSaleSwitch = [sp](QWidget*, bool v) { return scriptAsk(sp, v); };
    hooks.invalidateSaleFlag = [sp](QString id) { sp->invalidated << id; };
    openHub(true, true);
    for (const auto& c : cases) {
        script.heldBefore = c.heldBefore;
        script.heldAtSwitch = false;
        script.end = c.end;
        script.asked.clear();
        script.invalidated.clear();
        showFloatingSnackBar(view.get(), QString());
        tap("saleTracking");
        if (!c.heldBefore) press(dialog("settingsSaleConfirmDialog"), "settingsConfirmButton");
        EXPECT_EQ(script.asked, QList<bool>{true}) << c.name;
        EXPECT_EQ(hubSnack(view.get()), QString::fromUtf8(c.snack)) << c.name;
        EXPECT_EQ(script.invalidated, c.invalidates ? QStringList{QStringLiteral("r1")} : QStringList{}) << c.name;
    }
}

QCoro::Task<> refusedSaleWrite() {
    throw AppException(QStringLiteral("cloud refused"));
    co_return;
}

QCoro::Task<RouterSwitchOutcome> slowRefusedLockout(FakeClock* gate) {
    co_await delay(*gate, 1s);
    co_return RouterSwitchOutcome{false, QStringLiteral("Could not save the lockout setting: offline")};
}

TEST_F(SettingsHubTest, FailedSaleSwitchShowsFailedToUpdate) {
    qm::authtest::run(SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}));
    hooks.saleSetEnabled = [](bool) { return refusedSaleWrite(); };
    openHub(true, true);
    tap("saleTracking");
    press(dialog("settingsSaleConfirmDialog"), "settingsConfirmButton");
    EXPECT_EQ(hubSnack(view.get()), QStringLiteral("Failed to update: cloud refused"));
}

TEST_F(SettingsHubTest, LockoutProblemIsShownEvenAfterTheHubWasLeft) {
    FakeClock* g = &gate;
    hooks.setLockoutEnabled = [g](bool) { return slowRefusedLockout(g); };
    QWidget window;
    window.resize(420, 900);
    openHub(true, true, true, &window);
    toggle("lockout")->click();
    settleHub();
    view.reset();
    gate.advance(1s);
    settleHub();
    EXPECT_EQ(hubSnack(&window), QStringLiteral("Could not save the lockout setting: offline"));
}

TEST_F(SettingsHubTest, LanguageDialogStoresTheChoiceAndSwitchesTheLanguage) {
    openHub(false, true);
    for (const char* code : {"en", "my"}) {
        tap("language");
        QDialog* d = dialog("settingsLanguageDialog");
        ASSERT_NE(d, nullptr) << code;
        EXPECT_TRUE(d->isVisible());
        press(d, (QByteArray("settingsLanguage_") + code).constData());
        settleHub();
        EXPECT_EQ(SharedPrefsService::lang(), QString::fromLatin1(code));
        EXPECT_EQ(home->model().language, QString::fromLatin1(code));
        EXPECT_EQ(LocaleController::instance().locale(), QString::fromLatin1(code));
        EXPECT_EQ(dialog("settingsLanguageDialog"), nullptr) << code;
        if (QLatin1String(code) == QLatin1String("en")) {
            // The stored "en" draws the titles at 16 points.
            EXPECT_EQ(row("profile")->findChild<QLabel*>(QStringLiteral("settingsRowTitle"))->font().pointSize(), 16);
        }
    }
    auto* title = row("profile")->findChild<QLabel*>(QStringLiteral("settingsRowTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("ပရိုဖိုင်"));
    EXPECT_EQ(title->font().pointSize(), 15);
}

TEST_F(SettingsHubTest, RegisteredRouteShowsTheHubInThePhoneFrame) {
    openHub(false, true);
    SettingsPageFactory factory;
    QString path;
    registerSettingsPages(
        [&](QString p, SettingsPageFactory f) {
            path = p;
            factory = std::move(f);
        },
        [this] {
            return SettingsViewDeps{auth.get(), &router->selection(), home.get(), sale.get(), traffic.get()};
        },
        [](const QString&) -> QWidget* { return nullptr; });
    EXPECT_EQ(path, QStringLiteral("/settings"));
    ASSERT_TRUE(factory);
    std::unique_ptr<QWidget> framed(factory({}));
    EXPECT_NE(framed->findChild<SettingsView*>(QStringLiteral("settingsView")), nullptr);
}

} // namespace
} // namespace qm::settingstest
