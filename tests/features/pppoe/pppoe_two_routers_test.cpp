// Every PPPoE write on two routers of one shop: the lists are read on Front,
// then Back is selected before the press, or while the action runs (when Front
// hears its first sentence). Nothing built from Front's reads reaches Back,
// Front is left as the text says, and the text is the stop text or the
// action's own success.
#include "core/routeros/check_reads.h"
#include "core/services/enforcement/status_page_service.h"
#include "core/desktop/table/desktop_table_view.h"
#include "features/pppoe/view_desktop/pppoe_subscriber_dialogs.h"
#include "features/pppoe/view_desktop/pppoe_subscribers_desktop_view.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_setup_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "tests/features/pppoe/listed_pppoe_sales.h"
#include "tests/support/two_routers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace pppoe_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

// The PPPoE menus a write of this area may touch.
const QStringList kPppoeMenus{QStringLiteral("/ppp/profile"),
                              QStringLiteral("/ppp/secret"),
                              QStringLiteral("/ppp/active"),
                              QStringLiteral("/interface/bridge/port"),
                              QStringLiteral("/interface/bridge/vlan"),
                              QStringLiteral("/interface/pppoe-server/server"),
                              QStringLiteral("/system/script"),
                              QStringLiteral("/system/scheduler"),
                              QStringLiteral("/system/script/environment"),
                              QStringLiteral("/ip/proxy/access")};

bool isPppoeWrite(const QStringList& words) {
    const QString command = words.value(0);
    for (const char* prefix :
         {"/ppp/", "/interface/bridge/", "/interface/pppoe-server/", "/system/script/", "/system/scheduler/",
          "/system/ntp/", "/ip/proxy/", "/ip/firewall/", "/ip/pool/", "/ip/address/"})
        if (command.startsWith(QLatin1String(prefix))) return true;
    return false;
}

QString dump(const sim::SimRouter& r) {
    QString out;
    for (const QString& menu : kPppoeMenus) {
        out += menu + QLatin1Char('\n');
        for (const sim::SimItem& item : r.items(menu)) {
            QStringList pairs;
            for (auto it = item.begin(); it != item.end(); ++it) pairs << it.key() + QLatin1Char('=') + it.value();
            pairs.sort();
            out += QStringLiteral("  ") + pairs.join(QLatin1Char(' ')) + QLatin1Char('\n');
        }
    }
    return out;
}

std::optional<sim::SimItem> named(const sim::SimRouter& r, const char* menu, const char* name) {
    return r.findItem(QString::fromLatin1(menu), QStringLiteral("name"), QString::fromLatin1(name));
}

QString commentOf(const sim::SimRouter& r, const char* menu, const char* name) {
    const auto item = named(r, menu, name);
    return item ? item->value(QStringLiteral("comment")) : QString();
}

// The same rows in the same order on both routers, so their ids match: Front
// sells "Home 10M", Back "Office 50M"; Front's first bridge port is ether2,
// Back's is its management port ether1.
void preparePppoe(sim::SimRouter& r, bool isFront) {
    for (const char* m : {"/interface/vlan", "/interface/bridge/vlan", "/interface/bridge/port",
                          "/interface/pppoe-server/server", "/ppp/profile", "/ppp/secret", "/ppp/active"})
        if (!r.hasMenu(QString::fromLatin1(m))) r.defineMenu(QString::fromLatin1(m));
    for (const char* m : {"/ip/firewall/mangle", "/ip/firewall/nat", "/ip/firewall/filter"})
        if (!r.hasMenu(QString::fromLatin1(m))) r.defineMenu(QString::fromLatin1(m), {false, {}, {}});
    if (!r.hasMenu(QStringLiteral("/ip/proxy"))) r.defineMenu(QStringLiteral("/ip/proxy"), {true, {}, {}});
    if (!r.hasMenu(QStringLiteral("/ip/proxy/access")))
        r.defineMenu(QStringLiteral("/ip/proxy/access"), {false, {}, {}});
    r.setValues(QStringLiteral("/ip/proxy"), {{"enabled", "false"}, {"port", "8081"}});
    r.setValues(QStringLiteral("/system/clock"), {{"date", "2026-03-31"}, {"time", "10:00:00"}});
    r.setValues(QStringLiteral("/system/ntp/client"), {{"enabled", "true"}, {"status", "synchronized"}});
    r.addItem(QStringLiteral("/interface/vlan"), {{"name", "vlan_pppoe"}, {"vlan-id", "20"}});
    r.addItem(QStringLiteral("/ip/address"),
              {{"address", "10.20.20.254/22"}, {"interface", "vlan_pppoe"}, {"network", "10.20.20.0"}});
    r.addItem(QStringLiteral("/interface/pppoe-server/server"),
              {{"service-name", "quillmeade"}, {"interface", "vlan_pppoe"}, {"disabled", "false"}});
    r.addItem(QStringLiteral("/system/script"),
              {{"name", "quillmeade_pppoe"}, {"source", ""}, {"comment", "qm-enf-12"}});
    r.addItem(QStringLiteral("/system/scheduler"), {{"name", "quillmeade_pppoe"}, {"interval", "00:01:00"}});
    r.addItem(QStringLiteral("/ppp/profile"), {{"name", "QM-EXPIRED"}, {"comment", "qm|k:isolir"}});
    if (isFront) {
        r.addItem(
            QStringLiteral("/ppp/profile"),
            {{"name", "Home 10M"}, {"rate-limit", "10M/10M"}, {"comment", "qm|k:plan|price:15000|cycle:30|dl:10240"}});
        r.addItem(QStringLiteral("/ppp/profile"),
                  {{"name", "Spare 5M"}, {"rate-limit", "5M/5M"}, {"comment", "qm|k:plan|price:5000|cycle:30"}});
        r.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat7"},
                                                  {"profile", "Home 10M"},
                                                  {"comment", "qm|k:sub|st:active|exp:2026-04-20|dl:10240|used:100"}});
        r.addItem(QStringLiteral("/ppp/secret"),
                  {{"name", "paused1"},
                   {"profile", "Home 10M"},
                   {"disabled", "true"},
                   {"comment", "qm|k:sub|st:paused|exp:2026-04-20|op:Home 10M|pd:2026-03-25"}});
        r.addItem(QStringLiteral("/ppp/active"), {{"name", "flat7"}, {"address", "10.20.21.9"}});
        r.addItem(QStringLiteral("/interface/bridge/vlan"), {{"vlan-ids", "10"}, {"untagged", "ether2,ether3"}});
        r.addItem(QStringLiteral("/interface/bridge/vlan"), {{"vlan-ids", "20"}, {"untagged", ""}});
        r.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether2"}, {"pvid", "10"}});
        r.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether1"}, {"pvid", "30"}});
    } else {
        r.addItem(QStringLiteral("/ppp/profile"),
                  {{"name", "Office 50M"}, {"rate-limit", "50M/50M"}, {"comment", "qm|k:plan|price:25000|cycle:1m"}});
        r.addItem(QStringLiteral("/ppp/profile"),
                  {{"name", "Back Spare"}, {"rate-limit", "2M/2M"}, {"comment", "qm|k:plan|price:9000|cycle:30"}});
        r.addItem(QStringLiteral("/ppp/secret"),
                  {{"name", "office1"}, {"profile", "Office 50M"}, {"comment", "qm|k:sub|st:active|exp:2026-04-25"}});
        r.addItem(QStringLiteral("/ppp/secret"),
                  {{"name", "office2"}, {"profile", "Office 50M"}, {"comment", "qm|k:sub|st:active|exp:2026-04-26"}});
        r.addItem(QStringLiteral("/ppp/active"), {{"name", "office1"}, {"address", "10.20.21.10"}});
        r.addItem(QStringLiteral("/interface/bridge/vlan"), {{"vlan-ids", "10"}, {"untagged", "ether2"}});
        r.addItem(QStringLiteral("/interface/bridge/vlan"), {{"vlan-ids", "20"}, {"untagged", "ether3"}});
        r.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether1"}, {"pvid", "30"}});
        r.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether2"}, {"pvid", "10"}});
    }
}

// Which view model's text a row reads.
enum class Area { plans, subscribers, setup, statusPage };

class PppoeTwoRouters : public TwoRouters {
protected:
    void startPppoe() {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([this](sim::SimRouter& r) { preparePppoe(r, &r == &front); }));
        const auto can = [](ShopPermission) { return true; };
        PppoePlanDeps planDeps;
        planDeps.bind = [this] { return vm->bind(); };
        planDeps.selection = &vm->selection();
        planDeps.can = can;
        planDeps.dnsServers = [] { return QStringLiteral("127.0.0.53,127.0.0.54"); };
        plans = std::make_unique<PppoePlanViewModel>(planDeps);
        PppoeSubscriberDeps subDeps;
        subDeps.bind = [this] { return vm->bind(); };
        subDeps.selection = &vm->selection();
        subDeps.today = [] { return QDate(2026, 3, 31); };
        subDeps.clock = &clock;
        subDeps.sales = &sales;
        subDeps.can = can;
        subscribers = std::make_unique<PppoeSubscriberViewModel>(subDeps);
        PppoeSetupDeps setupDeps;
        setupDeps.bind = [this] { return vm->bind(); };
        setupDeps.selection = &vm->selection();
        setupDeps.selectedRouter = [this] { return vm->session().selectedRouter(); };
        setupDeps.can = can;
        setupDeps.recordStatusPage = [this](QString id, std::optional<QString>, bool on) -> QCoro::Task<> {
            recorded << id + (on ? QStringLiteral(":on") : QStringLiteral(":off"));
            co_return;
        };
        setupDeps.statusPage.isolirNotice = [](BoundRouter r) -> QCoro::Task<IsolirNoticeState> {
            StatusPageService service(routerCommandsOf(r.channel()));
            const IsolirNoticeState state = co_await service.isolirNotice();
            co_return state;
        };
        setupDeps.statusPage.ensureDenyAllLast = [](BoundRouter r) -> QCoro::Task<> {
            StatusPageService service(routerCommandsOf(r.channel()));
            co_await service.ensureDenyAllLast();
        };
        setupDeps.statusPage.write = [](BoundRouter r) -> QCoro::Task<StatusPageNetwork> {
            StatusPageService service(routerCommandsOf(r.channel()));
            const StatusPageNetwork network = co_await service.write();
            co_return network;
        };
        setupDeps.statusPage.remove = [](BoundRouter r) -> QCoro::Task<> {
            StatusPageService service(routerCommandsOf(r.channel()));
            co_await service.remove();
        };
        setupDeps.ntpServers = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
        setup = std::make_unique<PppoeSetupViewModel>(setupDeps);
    }

    // As the feature does: a list emptied by a switch is read once the new channel is in place.
    void followSession() {
        QObject::connect(&vm->session(), &RouterSession::changed, plans.get(), &PppoePlanViewModel::routerReady);
        QObject::connect(&vm->session(), &RouterSession::changed, subscribers.get(),
                         &PppoeSubscriberViewModel::routerReady);
        QObject::connect(&vm->session(), &RouterSession::changed, setup.get(), &PppoeSetupViewModel::routerReady);
    }

    // Opens Front and reads every PPPoE list from it.
    void loadFront() {
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        run(plans->refresh(true));
        run(subscribers->refresh(true));
        run(setup->refresh(true));
        ASSERT_FALSE(plans->error()) << plans->error()->toStdString();
        ASSERT_FALSE(subscribers->error()) << subscribers->error()->toStdString();
        ASSERT_FALSE(setup->error()) << setup->error()->toStdString();
        ASSERT_EQ(plans->loadedRouter(), QStringLiteral("r1"));
        ASSERT_EQ(subscribers->loadedRouter(), QStringLiteral("r1"));
    }

    void run(QCoro::Task<> task) {
        auto out = capture(std::move(task));
        ASSERT_TRUE(spinUntil([&] { return out->done; }));
    }
    bool pressed(QCoro::Task<bool> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return out->done && out->value.value_or(false);
    }

    PppoePlan plan(const char* name) const {
        for (const PppoePlan& p : plans->plans())
            if (p.name == QLatin1String(name)) return p;
        ADD_FAILURE() << "no plan " << name;
        return {};
    }
    PppoeSubscriber subscriber(const char* name) const {
        for (const PppoeSubscriber& s : subscribers->subscribers())
            if (s.username == QLatin1String(name)) return s;
        ADD_FAILURE() << "no subscriber " << name;
        return {};
    }
    PortStatus port(const char* name) const {
        for (const PortStatus& p : setup->ports())
            if (p.interface == QLatin1String(name)) return p;
        ADD_FAILURE() << "no port " << name;
        return {};
    }
    QString textOf(Area area) const {
        switch (area) {
        case Area::plans: return plans->error().value_or(QString());
        case Area::subscribers: return subscribers->error().value_or(subscribers->notice().value_or(QString()));
        case Area::setup: return setup->error().value_or(QString());
        case Area::statusPage: return setup->statusPageError().value_or(QString());
        }
        return {};
    }

    void TearDown() override {
        // The reads a switch started on Back end before the routers go.
        if (plans && subscribers && setup) {
            EXPECT_TRUE(spinUntil([&] { return !plans->busy() && !subscribers->busy() && !setup->busy(); }));
        }
        setup.reset();
        subscribers.reset();
        plans.reset();
        TwoRouters::TearDown();
    }

    ListedPppoeSales sales;
    QStringList recorded;
    std::unique_ptr<PppoePlanViewModel> plans;
    std::unique_ptr<PppoeSubscriberViewModel> subscribers;
    std::unique_ptr<PppoeSetupViewModel> setup;
};

// A write of the area: `arm` takes what the screen shows from Front's lists and
// gives the press; `landed` tells that the action's success is on Front.
struct Action {
    const char* name;
    Area area;
    std::function<std::function<QCoro::Task<bool>()>(PppoeTwoRouters*)> arm;
    std::function<bool(const sim::SimRouter&)> landed;
};

enum class When { beforeThePress, duringTheAction };

class PppoeWritesOnTwoRouters : public PppoeTwoRouters, public ::testing::WithParamInterface<std::tuple<Action, When>> {
public:
    // The fixture's helpers for the table.
    using PppoeTwoRouters::plan;
    using PppoeTwoRouters::port;
    using PppoeTwoRouters::subscriber;
    PppoePlanViewModel& planModel() { return *plans; }
    PppoeSubscriberViewModel& subscriberModel() { return *subscribers; }
    PppoeSetupViewModel& setupModel() { return *setup; }
};

using Press = std::function<QCoro::Task<bool>()>;
using F = PppoeWritesOnTwoRouters;

const Action kActions[] = {
    {"PlanAdd", Area::plans,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         return [t] {
             return t->planModel().create(QStringLiteral("New 5M"), QStringLiteral("5M"), QString(), 5000,
                                          BillingCycle(30, CycleUnit::days), 0);
         };
     },
     [](const sim::SimRouter& r) { return named(r, "/ppp/profile", "New 5M").has_value(); }},
    {"PlanEdit", Area::plans,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoePlan home = t->plan("Home 10M");
         return [t, home] {
             return t->planModel().update(home, QStringLiteral("1000k"), QStringLiteral("2M"), 35000,
                                          BillingCycle(30, CycleUnit::days), 10240);
         };
     },
     [](const sim::SimRouter& r) { return commentOf(r, "/ppp/profile", "Home 10M").contains("price:35000"); }},
    {"PlanDelete", Area::plans,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoePlan spare = t->plan("Spare 5M");
         return [t, spare] { return t->planModel().remove(spare); };
     },
     [](const sim::SimRouter& r) { return !named(r, "/ppp/profile", "Spare 5M"); }},
    {"SubscriberAdd", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoePlan home = t->plan("Home 10M");
         return [t, home] {
             return t->subscriberModel().create(QStringLiteral("flat9"), QStringLiteral("pw1234"), home,
                                                QStringLiteral("Tenant 9"), QString(), QString());
         };
     },
     [](const sim::SimRouter& r) { return named(r, "/ppp/secret", "flat9").has_value(); }},
    {"SubscriberEdit", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("flat7");
         return [t, s] {
             return t->subscriberModel().updateDetails(s, QStringLiteral("Block 2"), QStringLiteral("Tenant Seven"),
                                                       QStringLiteral("newpass1"), QString());
         };
     },
     [](const sim::SimRouter& r) { return commentOf(r, "/ppp/secret", "flat7").contains("nm:Tenant Seven"); }},
    {"SubscriberRenew", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("flat7");
         const PppoePlan home = t->plan("Home 10M");
         return [t, s, home] { return t->subscriberModel().renew(s, home); };
     },
     [](const sim::SimRouter& r) { return commentOf(r, "/ppp/secret", "flat7").contains("exp:2026-05-20"); }},
    {"SubscriberSuspend", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("flat7");
         return [t, s] { return t->subscriberModel().suspend(s); };
     },
     [](const sim::SimRouter& r) {
         return named(r, "/ppp/secret", "flat7")->value(QStringLiteral("profile")) == QLatin1String("QM-EXPIRED");
     }},
    {"SubscriberPause", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("flat7");
         return [t, s] { return t->subscriberModel().pause(s); };
     },
     [](const sim::SimRouter& r) { return commentOf(r, "/ppp/secret", "flat7").contains("st:paused"); }},
    {"SubscriberResume", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("paused1");
         return [t, s] { return t->subscriberModel().resume(s); };
     },
     [](const sim::SimRouter& r) { return !commentOf(r, "/ppp/secret", "paused1").contains("st:paused"); }},
    {"SubscriberDelete", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("flat7");
         return [t, s] { return t->subscriberModel().remove(s); };
     },
     [](const sim::SimRouter& r) { return !named(r, "/ppp/secret", "flat7"); }},
    {"SubscriberDisconnect", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const QList<PppoeSession> sessions = t->subscriberModel().sessions();
         EXPECT_EQ(sessions.size(), 1);
         const PppoeSession session = sessions.value(0);
         return [t, session] { return t->subscriberModel().kick(session); };
     },
     [](const sim::SimRouter& r) { return r.items(QStringLiteral("/ppp/active")).isEmpty(); }},
    {"SubscriberResetUsage", Area::subscribers,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PppoeSubscriber s = t->subscriber("flat7");
         return [t, s] { return t->subscriberModel().resetUsage(s); };
     },
     [](const sim::SimRouter& r) { return commentOf(r, "/ppp/secret", "flat7").contains("used:0"); }},
    {"EnablePppoe", Area::setup,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         return [t] { return t->setupModel().enablePppoe(); };
     },
     [](const sim::SimRouter& r) { return named(r, "/system/scheduler", "quillmeade_pppoe").has_value(); }},
    {"PortToPppoe", Area::setup,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         const PortStatus ether2 = t->port("ether2");
         return [t, ether2] { return t->setupModel().setPortRole(ether2, true); };
     },
     [](const sim::SimRouter& r) {
         const auto p = r.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"),
                                   QStringLiteral("ether2"));
         const auto v20 =
             r.findItem(QStringLiteral("/interface/bridge/vlan"), QStringLiteral("vlan-ids"), QStringLiteral("20"));
         return p && p->value(QStringLiteral("pvid")) == QLatin1String("20") && v20 &&
                v20->value(QStringLiteral("untagged")) == QLatin1String("ether2");
     }},
    {"RunExpiryCheckNow", Area::setup,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         return [t] { return t->setupModel().runEnforcementNow(); };
     },
     [](const sim::SimRouter&) { return true; }},
    {"StatusPageOn", Area::statusPage,
     [](PppoeTwoRouters* f) -> Press {
         auto* t = static_cast<F*>(f);
         return [t] { return t->setupModel().setStatusPage(true, QStringLiteral("09 555 0101")); };
     },
     [](const sim::SimRouter&) { return true; }},
};

TEST_P(PppoeWritesOnTwoRouters, NothingBuiltFromFrontsReadsReachesBack) {
    const auto& [action, when] = GetParam();
    ASSERT_NO_FATAL_FAILURE(startPppoe());
    ASSERT_NO_FATAL_FAILURE(loadFront());
    const Press press = action.arm(this);
    const QString backBefore = dump(back);
    const QString frontBefore = dump(front);
    const qsizetype backFrom = backServer->received().size();
    bool done = false;
    if (when == When::beforeThePress) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        const qsizetype frontFrom = frontServer->received().size();
        done = pressed(press());
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty()) << "a write reached Front after the switch";
        EXPECT_EQ(dump(front), frontBefore);
    }
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    if (when == When::duringTheAction) {
        selectBackWhenFrontHears();
        done = pressed(press());
        ASSERT_NO_FATAL_FAILURE(waitForBack());
    }
    const QString text = textOf(action.area);
    QStringList backWrites;
    for (const QStringList& w : writesOf(*backServer, backFrom))
        if (isPppoeWrite(w)) backWrites << w.join(QLatin1Char(' '));
    EXPECT_TRUE(backWrites.isEmpty()) << backWrites.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(dump(back), backBefore);
    if (when == When::beforeThePress || !done) {
        EXPECT_FALSE(done);
        EXPECT_TRUE(text.contains(kStop)) << text.toStdString();
        // Stopped as it ran: told once, for Front, on whatever screen the shop sees now.
        if (when == When::duringTheAction) {
            ASSERT_EQ(stops.size(), 1);
            EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
        }
    } else {
        EXPECT_FALSE(text.contains(kStop)) << text.toStdString();
        EXPECT_TRUE(action.landed(front)) << dump(front).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPppoeWrite, PppoeWritesOnTwoRouters,
                         ::testing::Combine(::testing::ValuesIn(kActions),
                                            ::testing::Values(When::beforeThePress, When::duringTheAction)),
                         [](const ::testing::TestParamInfo<std::tuple<Action, When>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == When::beforeThePress ? "_BackSelectedBeforeThePress"
                                                                                     : "_BackSelectedDuringTheAction");
                         });

TEST_F(PppoeTwoRouters, ASwitchReadsTheNewRouterAndWhatFrontShowedIsNeverWrittenToBack) {
    ASSERT_NO_FATAL_FAILURE(startPppoe());
    followSession();
    ASSERT_NO_FATAL_FAILURE(loadFront());
    const PppoePlan home = plan("Home 10M");
    const PppoeSubscriber flat7 = subscriber("flat7");
    const PortStatus ether2 = port("ether2");
    const QString shown = setup->shownRouter();

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    EXPECT_TRUE(plans->plans().isEmpty() || plans->loadedRouter() == QLatin1String("r2")) << "Front's plans stayed";
    ASSERT_TRUE(spinUntil([&] {
        return plans->loadedRouter() == QLatin1String("r2") && subscribers->loadedRouter() == QLatin1String("r2") &&
               !setup->busy() && !setup->ports().isEmpty();
    }));
    for (const PppoePlan& p : plans->plans()) {
        EXPECT_EQ(p.routerId, QStringLiteral("r2")) << p.name.toStdString();
    }
    for (const PortStatus& p : setup->ports()) {
        EXPECT_EQ(p.routerId, QStringLiteral("r2"));
    }
    EXPECT_EQ(setup->ports().first().interface, QStringLiteral("ether1"));
    const QString backBefore = dump(back);
    const qsizetype backFrom = backServer->received().size();

    // Front's rows, ports and plans, still held by a dialog, write nothing to Back.
    EXPECT_FALSE(pressed(plans->update(home, QStringLiteral("1000k"), QStringLiteral("2M"), 1000,
                                       BillingCycle(30, CycleUnit::days), 0)));
    EXPECT_EQ(plans->error(), kStop);
    EXPECT_FALSE(pressed(plans->remove(home)));
    EXPECT_EQ(plans->error(), kStop);
    EXPECT_FALSE(pressed(subscribers->suspend(flat7)));
    EXPECT_EQ(subscribers->error(), kStop);
    EXPECT_FALSE(pressed(setup->setPortRole(ether2, true)));
    EXPECT_EQ(setup->error(), QStringLiteral("Could not change the role of ether2: ") + kStop);
    // A dialog asked on Front's page and answered now changes nothing of Back.
    recorded.clear();
    EXPECT_FALSE(pressed(setup->saveStatusPageContact(QStringLiteral("09 555 0101"), shown)));
    EXPECT_EQ(setup->statusPageError(), kStop);
    EXPECT_FALSE(pressed(setup->setStatusPage(true, QStringLiteral("09 555 0101"), shown)));
    EXPECT_EQ(setup->statusPageError(), kStop);
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_FALSE(pressed(setup->enablePppoe(shown)));
    EXPECT_EQ(setup->error(), QStringLiteral("Enable failed: ") + kStop);
    // A renewal on Back at Front's terms is refused.
    EXPECT_FALSE(pressed(subscribers->renew(subscriber("office1"), home)));
    EXPECT_TRUE(subscribers->error().value_or(QString()).startsWith(QStringLiteral("Stopped:")));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(dump(back), backBefore);
    EXPECT_TRUE(sales.sales.isEmpty());

    // At Back's own plan: its price, a month from the due date, no data cap.
    ASSERT_TRUE(pressed(subscribers->renew(subscriber("office1"), plan("Office 50M"))))
        << subscribers->error().value_or(QString()).toStdString();
    const QString comment = commentOf(back, "/ppp/secret", "office1");
    EXPECT_TRUE(comment.contains(QStringLiteral("exp:2026-05-25"))) << comment.toStdString();
    EXPECT_FALSE(comment.contains(QStringLiteral("dl:"))) << comment.toStdString();
    ASSERT_EQ(sales.sales.size(), 1);
    EXPECT_EQ(sales.sales.first().routerId, QStringLiteral("r2"));
    EXPECT_EQ(sales.sales.first().planName, QStringLiteral("Office 50M"));
    EXPECT_EQ(sales.sales.first().amount, 25000);
    EXPECT_EQ(named(back, "/ppp/profile", "Office 50M")->value(QStringLiteral("rate-limit")),
              QStringLiteral("50M/50M"));
    EXPECT_EQ(named(front, "/ppp/secret", "flat7")->value(QStringLiteral("profile")), QStringLiteral("Home 10M"));
}

// A subscriber's details opened on Front stay Front's: once Back is selected
// they never show Back's subscriber of the same name, nor offer to edit it.
TEST_F(PppoeTwoRouters, ADetailOpenedOnFrontNeverTurnsIntoBacksNamesake) {
    ASSERT_NO_FATAL_FAILURE(startPppoe());
    followSession();
    back.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat7"},
                                                 {"password", "backpass"},
                                                 {"profile", "Office 50M"},
                                                 {"comment", "qm|k:sub|st:active|exp:2026-04-25"}});
    ASSERT_NO_FATAL_FAILURE(loadFront());
    std::optional<PppoeSubscriber> edited;
    PppoeDetailDialog detail(*subscribers, subscriber("flat7"), [&edited](const PppoeSubscriber& s) { edited = s; });
    const auto subtitle = [&detail] {
        const auto* label = detail.findChild<QLabel*>(QStringLiteral("pppoeDetailSubtitle"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(subtitle(), QStringLiteral("flat7  ·  Home 10M"));

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] { return subscribers->loadedRouter() == QLatin1String("r2") && !subscribers->busy(); }));
    ASSERT_TRUE(spinUntil([&] { return !subscribers->subscribers().isEmpty(); }));
    drainEvents();
    // The bodies the rebuilds replaced go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(detail.findChild<QLabel*>(QStringLiteral("pppoeDetailGone"))) << subtitle().toStdString();
    for (const auto& [label, value] : detail.rows()) EXPECT_NE(value, QStringLiteral("backpass"));
    if (auto* edit = detail.findChild<QToolButton*>(QStringLiteral("pppoeDetailEdit"))) edit->click();
    EXPECT_FALSE(edited.has_value()) << "Back's flat7 offered for editing";
}

// A subscriber picked on the page while Front was selected is not Back's
// subscriber of the same name: after the switch the action bar offers nothing,
// and Suspend reaches neither router.
TEST_F(PppoeTwoRouters, ARowPickedOnFrontLeavesTheActionBarOnceBackIsSelected) {
    ASSERT_NO_FATAL_FAILURE(startPppoe());
    followSession();
    back.addItem(QStringLiteral("/ppp/secret"),
                 {{"name", "flat7"}, {"profile", "Office 50M"}, {"comment", "qm|k:sub|st:active|exp:2026-04-25"}});
    ASSERT_NO_FATAL_FAILURE(loadFront());
    PppoeSubscribersDesktopView page(*subscribers, *plans, [] { return true; });
    page.resize(1280, 760);
    page.show();
    drainEvents();
    auto* table = page.findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"));
    ASSERT_TRUE(table);
    int row = -1;
    for (int i = 0; i < 3; ++i)
        if (table->cellText(i, 1) == QLatin1String("flat7")) row = i;
    ASSERT_GE(row, 0);
    table->activateRow(row);
    auto* bar = page.findChild<QWidget*>(QStringLiteral("pppoeSubsBar"));
    ASSERT_TRUE(bar->isVisible());

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] { return subscribers->loadedRouter() == QLatin1String("r2") && !subscribers->busy(); }));
    drainEvents();
    EXPECT_FALSE(bar->isVisible()) << "Back's flat7 stands in the bar";
    const QString backBefore = dump(back);
    page.findChild<QPushButton*>(QStringLiteral("pppoeSubsSuspend"))->click();
    drainEvents();
    EXPECT_TRUE(spinUntil([&] { return !subscribers->busy(); }));
    EXPECT_EQ(dump(back), backBefore);
    EXPECT_EQ(named(front, "/ppp/secret", "flat7")->value(QStringLiteral("profile")), QStringLiteral("Home 10M"));
}

} // namespace pppoe_two_routers_tests
