/*
 * Builds a signed-in member's session over an in-memory cloud and a simulated router, so that
 * tests drive real view models. SetUp seeds the shops and the stored preferences; a test may then
 * add router records and call makeSession, which stacks repository, router view model, port and
 * home view model, with the auth view model beside them. A shop chosen in the auth view model is
 * passed on to home, and the reason for each ended session lands in endings. TearDown lets go of
 * the home and router view models before the repository and the simulator beneath them.
 */
#pragma once

#include "core/services/router/router_repository.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "tests/support/opening_router_sim.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/cloud/test_cloud.h"
#include "core/services/router/stored_router.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/features/auth/auth_test_fixture.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace qm::profiletest {

using qm::authtest::run;

// An event handled in one round can post more work for the next, so a single drain could stop
// halfway through a chain of coroutines.
inline void settle() {
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
}

// The router session as the shop session sees it.
class VmRouterPort final : public ShopRouterPort {
public:
    explicit VmRouterPort(RouterViewModel& vm) : vm_(vm) {}
    QCoro::Task<bool> checkConnection() override {
        const bool ok = co_await vm_.checkConnection();
        co_return ok;
    }
    QCoro::Task<> clearSelectedRouter() override { co_await vm_.clearSelectedRouter(); }
    bool hasChannel() const override { return vm_.hasExecutor(); }
    // An empty string stands for no selected router.
    QString selectedRouterId() const override { return vm_.selectedRouter() ? vm_.selectedRouter()->id : QString(); }
    // No value means either that no router is selected or that the selected one has no shopName; a
    // caller cannot tell the two apart.
    std::optional<QString> selectedRouterShopName() const override {
        return vm_.selectedRouter() ? vm_.selectedRouter()->shopName : std::nullopt;
    }
    void watchChanges(QObject* context, std::function<void()> onChange) override {
        // Qt drops the connection when context is destroyed, so onChange may use what context
        // owns.
        QObject::connect(&vm_, &RouterViewModel::changed, context, std::move(onChange));
    }

private:
    // Held by reference, so the view model has to outlive the port.
    RouterViewModel& vm_;
};

// Reports a secure audit with the other VpnAudit fields at their defaults, and an empty sweep, so
// nothing on the test machine is inspected or changed.
class SecureFirewall final : public VpnFirewall {
public:
    QCoro::Task<VpnAudit> audit() override {
        VpnAudit a;
        a.secure = true;
        co_return a;
    }
    QCoro::Task<RetiredSweep> sweepRetired() override { co_return RetiredSweep{}; }
};

// The serial an opening reads from the simulated router below.
inline const QString kSimSerial = QStringLiteral("ABCD-1234_4C5E0C112233");

// A simulated router with the tables an opening reads.
struct ProfileSim : test::OpeningRouterSim {
    explicit ProfileSim(Clock& clock) : OpeningRouterSim(clock) {}
};

// A member u1 ("m@example.com") of shop S (listed in allowed_users) who owns
// shop T; shop X belongs to someone else. The device works for S.
class ProfileSessionFixture : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        // Code that asks for the process-wide cloud instance now gets mem, and with it the
        // documents seeded below.
        cloud::Cloud::setInstance(mem);
        docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                                                     {QStringLiteral("name"), QStringLiteral("Shop S")},
                                                     {QStringLiteral("allowed_users"),
                                                      QVariantList{QStringLiteral("boss"), QStringLiteral("u1")}}});
        docs().serverSet(QStringLiteral("shops/S/users/u1"),
                         {{QStringLiteral("uid"), QStringLiteral("u1")},
                          {QStringLiteral("email"), QStringLiteral("m@example.com")},
                          {QStringLiteral("role"), QStringLiteral("user")}});
        docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("u1")},
                                                     {QStringLiteral("name"), QStringLiteral("Shop T")},
                                                     {QStringLiteral("status"), QStringLiteral("closed")}});
        // The owner of T still has the role "user" in the shop's own user record, so for this shop
        // ownership and role differ.
        docs().serverSet(QStringLiteral("shops/T/users/u1"), {{QStringLiteral("uid"), QStringLiteral("u1")},
                                                              {QStringLiteral("role"), QStringLiteral("user")}});
        docs().serverSet(QStringLiteral("shops/X"), {{QStringLiteral("owner_id"), QStringLiteral("other")},
                                                     {QStringLiteral("name"), QStringLiteral("Shop X")}});
        // The shop and the login flag are stored before the sign-in, so whatever reacts to the
        // account already finds a device that works for S.
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        run(SharedPrefsService::setLogin(true));
        mem->memoryAccounts().signInAs(QStringLiteral("m@example.com"), QStringLiteral("u1"));
    }
    void TearDown() override {
        // home goes before routerVm because it reaches that object through port_, and routerVm
        // goes before the repository it was built on.
        home.reset();
        auth.reset();
        routerVm.reset();
        repo.reset();
        sim.reset();
        AuthFixtureBase::TearDown();
    }

    cloud::InMemoryDocumentStore& docs() { return mem->memoryDocuments(); }

    // The session objects of the registry, over the simulator on `port`.
    void makeSession(quint16 port, QString relay = QStringLiteral("http://127.0.0.1:9")) {
        // The lambda looks the shop id up at each call, so a shop changed during a test is seen by
        // the repository.
        repo =
            std::make_unique<RouterRepository>(mem->documents(), clock, [] { return SharedPrefsService::shopDocId(); });
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = port;
        seams.deviceCopy = std::make_shared<PrefsRouterDeviceCopy>();
        // These are pointers to fixture members, which still exist when TearDown releases
        // routerVm.
        seams.connectivity = &online;
        seams.interfaces = &noInterfaces;
        seams.relayBaseAddress = [relay] { return relay; };
        // The order is fixed: routerVm needs repo, port_ needs routerVm and home needs port_.
        routerVm = std::make_unique<RouterViewModel>(*repo, std::move(seams));
        port_ = std::make_unique<VmRouterPort>(*routerVm);
        home = std::make_unique<HomeViewModel>(*port_, clock, SharedPrefsService::shared(), testCloud);
        home->firewallFactory = [] { return std::make_unique<SecureFirewall>(); };
        // Refuses whatever permission home asks about.
        home->can = [](const QString&) { return false; };
        auth = std::make_unique<AuthViewModel>(authRepo, clock, AuthSessionSeams{nullptr, &noStanding});
        HomeViewModel* h = home.get();
        // h is a plain pointer, so this callback may run only while home exists.
        auth->onShopSelected = [h](QString shopId) { return h->adoptShop(std::move(shopId)); };
        auth->onSessionEnded = [this](std::optional<QString> reason) {
            // An ending without a reason is kept as "<request>", so it still counts as an entry
            // and differs from one that gave a text.
            endings << reason.value_or(QStringLiteral("<request>"));
        };
        // Work started by the constructors finishes here, before the test makes its first check.
        settle();
    }

    // A router record of a shop in the cloud (local mode on the simulator).
    void addRouter(const QString& id, const QString& shopId, QVariantMap extra = {}) {
        QVariantMap m{{QStringLiteral("shop_id"), shopId},
                      {QStringLiteral("name"), QStringLiteral("Router ") + id},
                      {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                      {QStringLiteral("username"), QStringLiteral("admin")},
                      {QStringLiteral("password"), QStringLiteral("secret")},
                      {QStringLiteral("serial_number"), kSimSerial},
                      {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        // The extras go in last and insert replaces an existing key, so a test can override a
        // default such as serial_number as well as add a field.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) m.insert(it.key(), it.value());
        docs().serverSet(QStringLiteral("routers/") + id, m);
    }

    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    AuthService authService{testCloud};
    // Declared after authService because members are initialised in declaration order and this one
    // is built from it.
    AuthRepository authRepo{authService, SharedPrefsService::shared()};
    std::unique_ptr<ProfileSim> sim;
    std::unique_ptr<RouterRepository> repo;
    test::FixedConnectivity online;
    test::FixedInterfaces noInterfaces;
    std::unique_ptr<RouterViewModel> routerVm;
    std::unique_ptr<VmRouterPort> port_;
    std::unique_ptr<HomeViewModel> home;
    std::unique_ptr<AuthViewModel> auth;
    QStringList endings;
};

// Goes through every child of that name, since a closed dialog can stay behind as a hidden child;
// returns null when none is visible.
template <typename T = QDialog>
T* openDialog(QWidget* parent, const char* name) {
    for (T* d : parent->findChildren<T*>(QString::fromLatin1(name))) {
        if (d->isVisible()) return d;
    }
    return nullptr;
}

// A null parent fails like a missing button. The assertion leaves only this function, so the
// calling test carries on after a failure. A disabled button ignores click().
inline void clickIn(QWidget* parent, const char* name) {
    auto* b = parent ? parent->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
    ASSERT_NE(b, nullptr) << name;
    b->click();
}

} // namespace qm::profiletest
