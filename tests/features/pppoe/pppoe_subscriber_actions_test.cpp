// PPPoE subscriber writes on the simulated router: a subscriber's first
// cycles (added, paid early, suspended by the router, paid late), the secret
// re-read before a write, the permission and the router every write needs.
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/membership/shop_permission.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/pppoe/listed_pppoe_sales.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/support/task_outcome.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_script_env.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::pppoe_subscriber_actions_test {
namespace {

// The name of the script that writes a secret on the router.
const QString kWriteScript = QStringLiteral("qm_pppoe_write_");

// Whether the sentence runs the program's write of a secret.
bool runsSecretWrite(const sim::SimRequest& req) {
    return req.command == QLatin1String("/system/script/run") &&
           req.attribute(QStringLiteral("number")).value_or(QString()).startsWith(kWriteScript);
}

class PppoeSubscriberActions : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* m : {"/ppp/secret", "/ppp/active", "/system/script/environment", "/system/script"})
            router.defineMenu(QString::fromLatin1(m));
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
        plan = PppoePlan::fromRouter(
            {{".id", "*P1"}, {"name", "Home 10M"}, {"comment", "qm|k:plan|price:15000|cycle:30|dl:10240"}});
        plan.routerId = routerId;
        PppoeSubscriberDeps deps;
        deps.bind = test::pinnedRouterAs(channel, routerId);
        deps.today = [this] { return today; };
        deps.clock = &clock;
        deps.sales = &sales;
        directory = std::make_unique<SubscriberDirectoryService>(
            [this]() -> cloud::DocumentStore& { return cloud.documents(); }, clock,
            dir.filePath(QStringLiteral("pppoe_subscribers.db")));
        deps.directory = directory.get();
        deps.can = [this](ShopPermission p) { return p == ShopPermission::pppoeManage && mayManage; };
        deps.operatorEmail = [] { return std::optional<QString>(QStringLiteral("seller@shop.test")); };
        deps.renewalId = [this] { return QStringLiteral("pay%1").arg(++payments); };
        vm = std::make_unique<PppoeSubscriberViewModel>(deps);
    }
    void TearDown() override {
        vm.reset();
        directory.reset();
        channel->dispose();
    }
    sim::SimItem secretItem(const char* name) {
        const auto found =
            router.findItem(QStringLiteral("/ppp/secret"), QStringLiteral("name"), QString::fromLatin1(name));
        return found ? *found : sim::SimItem{};
    }
    void routerWrites(const char* name, sim::SimItem values) {
        router.updateItem(QStringLiteral("/ppp/secret"), secretItem(name).value(".id"), values);
    }
    std::optional<PppoeSubscriber> listed(const char* name) {
        for (const PppoeSubscriber& s : vm->subscribers())
            if (s.username == QLatin1String(name)) return s;
        return std::nullopt;
    }
    QList<QStringList> secretWrites() const {
        QList<QStringList> out;
        for (const sim::SimReceived& r : server->received()) {
            const QString command = r.words.value(0);
            if (command.startsWith(QStringLiteral("/ppp/secret/")) && !command.endsWith(QStringLiteral("/print")))
                out << r.words;
            if (command == QLatin1String("/system/script/add") &&
                r.words.contains(QRegularExpression(QStringLiteral("^=name=") + kWriteScript)))
                out << r.words;
        }
        return out;
    }
    // The router holds flat7b alone, with `comment`, read on 28 April with no sale recorded.
    void onlyFlat7b(const char* comment) {
        for (const sim::SimItem& item : router.items(QStringLiteral("/ppp/secret")))
            router.removeItem(QStringLiteral("/ppp/secret"), item.value(".id"));
        router.addItem(QStringLiteral("/ppp/secret"),
                       {{"name", "flat7b"}, {"profile", "Home 10M"}, {"comment", QString::fromLatin1(comment)}});
        sales.sales.clear();
        today = QDate(2026, 4, 28);
        test::run(vm->refresh(true));
    }
    void online(const char* name) {
        router.addItem(QStringLiteral("/ppp/active"), {{"name", QString::fromLatin1(name)}, {"address", "10.20.21.9"}});
    }
    // The menus the router's enforcement script reads, and its clock on 28 April at 10:00.
    void readyForThePass() {
        for (const char* m : {"/interface", "/system/script/job"}) router.defineMenu(QString::fromLatin1(m));
        router.setValues(QStringLiteral("/system/clock"), {{"date", "2026-04-28"}, {"time", "10:00:00"}});
    }
    // One run of the router's enforcement script, the router up for `uptime`.
    bool routersPass(const char* uptime) {
        router.setValues(QStringLiteral("/system/resource"), {{"uptime", QString::fromLatin1(uptime)}});
        sim::RosScriptInterpreter interp(router);
        sim::RosRunOptions options;
        options.scriptName = QLatin1String(kPppoeScriptName);
        return interp.run(pppoeEnforcementScript(), options).ok();
    }
    // Presses `press` with `meanwhile` run once on the router between the
    // program's read and its write of the secret: whether the press was done
    // and `meanwhile` ran.
    std::pair<bool, bool> crossingTheWrite(const std::function<QCoro::Task<bool>()>& press,
                                           const std::function<void()>& meanwhile) {
        bool ran = false;
        const int filter = router.addFilter(
            [&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (runsSecretWrite(req) && !ran) {
                    ran = true;
                    meanwhile();
                }
                return next();
            });
        const bool done = test::run(press());
        router.removeFilter(filter);
        return {done, ran};
    }
    // The router holds "meter" alone, on "Home 10M" with `comment`, online with
    // `bytes` counted on its session; the id of its session's interface.
    QString onlyMeterOnline(const char* comment, qint64 bytes) {
        emptyTheRouter();
        router.addItem(QStringLiteral("/ppp/secret"),
                       {{"name", "meter"}, {"profile", "Home 10M"}, {"comment", QString::fromLatin1(comment)}});
        online("meter");
        return router.addItem(QStringLiteral("/interface"),
                              {{"name", "<pppoe-meter>"}, {"rx-byte", QString::number(bytes)}, {"tx-byte", "0"}});
    }
    // No subscriber, session or interface on the router, and none of its script's globals.
    void emptyTheRouter() {
        router.clearMenu(QStringLiteral("/ppp/secret"));
        router.clearMenu(QStringLiteral("/ppp/active"));
        router.clearMenu(QStringLiteral("/interface"));
        router.scriptGlobals().values.clear();
    }

    QDate today{2026, 3, 31};
    // The payments' renewal ids handed out: "pay1", "pay2", ...
    int payments = 0;
    QString routerId = QStringLiteral("r1");
    bool mayManage = true;
    FakeClock clock{QDateTime(QDate(2026, 3, 31), QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    test::ListedPppoeSales sales;
    QTemporaryDir dir;
    cloud::InMemoryCloud cloud{clock};
    std::unique_ptr<SubscriberDirectoryService> directory;
    PppoePlan plan;
    std::unique_ptr<PppoeSubscriberViewModel> vm;
};

// The actions' notices are English under either language.
TEST_F(PppoeSubscriberActions, UnderMyanmarTheActionNoticesStayEnglish) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    test::run(vm->refresh());
    ASSERT_TRUE(test::run(vm->create(QStringLiteral("maung1"), QStringLiteral("pw1234"), plan, {}, {}, {})))
        << vm->error().value_or("").toStdString();
    EXPECT_EQ(vm->notice(), QStringLiteral("Added maung1"));
    test::run(vm->refresh(true));
    ASSERT_TRUE(listed("maung1").has_value());
    ASSERT_TRUE(test::run(vm->renew(*listed("maung1"), plan))) << vm->error().value_or("").toStdString();
    EXPECT_EQ(vm->notice(), QString::fromUtf8("maung1 paid — due 2026-05-30"));

    // Every other action's notice, in the order a shop might press them.
    struct Step {
        const char* what;
        std::function<QCoro::Task<bool>(const PppoeSubscriber&)> press;
        const char* notice;
    };
    const std::vector<Step> steps{
        {"update",
         [this](const PppoeSubscriber& s) {
             return vm->updateDetails(s, QStringLiteral("No. 5"), QStringLiteral("Maung"), std::nullopt, QString());
         },
         "Updated maung1"},
        {"pause", [this](const PppoeSubscriber& s) { return vm->pause(s); }, "maung1 paused"},
        {"resume", [this](const PppoeSubscriber& s) { return vm->resume(s); }, "maung1 resumed"},
        {"suspend", [this](const PppoeSubscriber& s) { return vm->suspend(s); }, "maung1 suspended"},
        {"reset usage", [this](const PppoeSubscriber& s) { return vm->resetUsage(s); }, "maung1 — data usage reset"},
        {"delete", [this](const PppoeSubscriber& s) { return vm->remove(s); }, "Deleted maung1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        test::run(vm->refresh(true));
        ASSERT_TRUE(listed("maung1").has_value());
        ASSERT_TRUE(test::run(step.press(*listed("maung1")))) << vm->error().value_or("").toStdString();
        EXPECT_EQ(vm->notice(), QString::fromUtf8(step.notice));
    }
}

TEST_F(PppoeSubscriberActions, AddedPaidEarlySuspendedByTheRouterAndPaidLate) {
    test::run(vm->refresh());
    ASSERT_TRUE(
        test::run(vm->create(QStringLiteral(" flat7b "), QStringLiteral("pw1234"), plan, QStringLiteral("Tenant 7B"),
                             QStringLiteral("09 555 0100"), QStringLiteral("No. 7B, Market Road"))))
        << vm->error().value_or("").toStdString();
    ASSERT_EQ(secretWrites().size(), 1);
    EXPECT_EQ(secretWrites().first(),
              (QStringList{"/ppp/secret/add", "=name=flat7b", "=password=pw1234", "=profile=Home 10M", "=service=pppoe",
                           "=comment=qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0|ph:09 555 0100|nm:Tenant "
                           "7B|adr:No. 7B, Market Road",
                           "=limit-bytes-in=10737418240", "=limit-bytes-out=10737418240"}));
    EXPECT_EQ(vm->notice(), "Added flat7b");
    ASSERT_EQ(sales.sales.size(), 1);
    EXPECT_EQ(sales.sales.first().action, SaleAction::created);
    EXPECT_EQ(sales.sales.first().amount, 15000);
    EXPECT_EQ(sales.sales.first().operatorEmail, "seller@shop.test");
    EXPECT_EQ(vm->details().value("flat7b").fullName, "Tenant 7B");
    ASSERT_TRUE(listed("flat7b").has_value()) << "read again after the write";
    EXPECT_FALSE(test::run(vm->create(QStringLiteral("Flat7B"), QStringLiteral("pw1234"), plan, {}, {}, {})));
    EXPECT_EQ(vm->error(), "A subscriber named \"Flat7B\" already exists.");

    // Paid early: every paid day kept, the allowance afresh, the session ended.
    today = QDate(2026, 4, 28);
    routerWrites("flat7b", {{"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:812"}});
    online("flat7b");
    test::run(vm->refresh(true));
    EXPECT_EQ(vm->previewAction(*listed("flat7b")), SaleAction::extended);
    ASSERT_TRUE(test::run(vm->renew(*listed("flat7b"), plan)));
    EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-05-30"));
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:0|rn:pay1");
    EXPECT_TRUE(router.items(QStringLiteral("/ppp/active")).isEmpty()) << "sessions ended";
    EXPECT_EQ(sales.sales.first().action, SaleAction::extended);

    // Past due, the router's script suspends; paid two days later.
    today = QDate(2026, 6, 1);
    routerWrites("flat7b", {{"profile", "QM-EXPIRED"},
                            {"comment", "qm|k:sub|st:expired|exp:2026-05-30|dl:10240|used:40|op:Home 10M"}});
    test::run(vm->refresh(true));
    EXPECT_EQ(listed("flat7b")->bucket(today), SubscriberBucket::overdue);
    ASSERT_TRUE(test::run(vm->renew(*listed("flat7b"), plan)));
    EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-07-01"));
    EXPECT_EQ(secretItem("flat7b").value("profile"), "Home 10M");
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-07-01|dl:10240|used:0|rn:pay2");
    EXPECT_EQ(sales.sales.first().action, SaleAction::renewed);
    EXPECT_EQ(sales.sales.size(), 3);
}

TEST_F(PppoeSubscriberActions, WritesBuildOnTheSecretAsTheRouterHoldsItNow) {
    router.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat7b"},
                                                   {"profile", "Home 10M"},
                                                   {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0"}});
    test::run(vm->refresh());
    const PppoeSubscriber stale = *listed("flat7b");
    // Since the reload the router metered 900 MB.
    routerWrites("flat7b", {{"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:900"}});
    ASSERT_TRUE(test::run(vm->updateDetails(stale, QString(), QStringLiteral("Daw Mya"), std::nullopt, QString())));
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:900|nm:Daw Mya");
    ASSERT_TRUE(test::run(vm->pause(stale)));
    EXPECT_EQ(secretItem("flat7b").value("comment"),
              "qm|k:sub|st:paused|exp:2026-04-30|op:Home 10M|pd:2026-03-31|dl:10240|used:900|nm:Daw Mya");
    EXPECT_EQ(secretItem("flat7b").value("disabled"), "true");

    // A suspension the router made meanwhile keeps its plan in "op".
    router.addItem(
        QStringLiteral("/ppp/secret"),
        {{"name", "capped"}, {"profile", "Gold"}, {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:0"}});
    test::run(vm->refresh(true));
    const PppoeSubscriber before = *listed("capped");
    routerWrites("capped", {{"profile", "QM-EXPIRED"},
                            {"comment", "qm|k:sub|st:expired|exp:2026-04-30|dl:100|used:100|op:Gold"}});
    server->clearReceived();
    ASSERT_TRUE(test::run(vm->suspend(before)));
    EXPECT_EQ(secretItem("capped").value("comment"), "qm|k:sub|st:expired|exp:2026-04-30|dl:100|used:100|op:Gold")
        << "already suspended on the router: its comment stays";
    EXPECT_TRUE(secretWrites().isEmpty());

    // Reset: the cap lifted, the plan back, the router's accumulator gone.
    router.addItem(QStringLiteral("/system/script/environment"), {{"name", "qmPppAcc"}, {"value", "ucapped=5"}});
    online("capped");
    test::run(vm->refresh(true));
    ASSERT_TRUE(test::run(vm->resetUsage(*listed("capped"))));
    EXPECT_EQ(secretItem("capped").value("profile"), "Gold");
    EXPECT_EQ(secretItem("capped").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:0");
    EXPECT_EQ(secretItem("capped").value("limit-bytes-in"), "104857600");
    EXPECT_TRUE(router.items(QStringLiteral("/system/script/environment")).isEmpty());
    EXPECT_TRUE(router.items(QStringLiteral("/ppp/active")).isEmpty());
    EXPECT_EQ(vm->notice(), QString::fromUtf8("capped \xe2\x80\x94 data usage reset"));
}

TEST_F(PppoeSubscriberActions, APaymentTakenFromAnOldListIsBuiltOnTheRouterAsItIsNow) {
    router.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat7b"},
                                                   {"profile", "Home 10M"},
                                                   {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0"}});
    today = QDate(2026, 4, 28);
    test::run(vm->refresh());
    const PppoeSubscriber listed = *this->listed("flat7b");
    // Two payments pressed on the same listed row: the second counts on the first.
    ASSERT_TRUE(test::run(vm->renew(listed, plan))) << vm->error().value_or("").toStdString();
    ASSERT_TRUE(test::run(vm->renew(listed, plan))) << vm->error().value_or("").toStdString();
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-06-29|dl:10240|used:0|rn:pay2");
    EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-06-29"));
    ASSERT_EQ(sales.sales.size(), 2);
    EXPECT_EQ(sales.sales.first().action, SaleAction::extended);

    // The router's expiry pass runs between the list's read and the payment.
    routerWrites("flat7b", {{"comment", "qm|k:sub|st:active|exp:2026-05-10|dl:10240|used:0"}});
    today = QDate(2026, 5, 12);
    test::run(vm->refresh(true));
    const PppoeSubscriber beforeThePass = *this->listed("flat7b");
    router.setValues(QStringLiteral("/system/clock"), {{"date", "2026-05-12"}, {"time", "00:00:30"}});
    for (const char* m : {"/interface", "/system/script/job"}) router.defineMenu(QString::fromLatin1(m));
    sim::RosScriptInterpreter interp(router);
    sim::RosRunOptions options;
    options.scriptName = QLatin1String(kPppoeScriptName);
    ASSERT_TRUE(interp.run(pppoeEnforcementScript(), options).ok());
    ASSERT_EQ(secretItem("flat7b").value("profile"), "QM-EXPIRED") << "suspended by the pass";
    ASSERT_TRUE(test::run(vm->renew(beforeThePass, plan))) << vm->error().value_or("").toStdString();
    EXPECT_EQ(secretItem("flat7b").value("profile"), "Home 10M");
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-06-11|dl:10240|used:0|rn:pay3");
    EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-06-11"));
    EXPECT_EQ(sales.sales.first().action, SaleAction::renewed) << "paid after its due day";
    // The next pass leaves the payment standing.
    ASSERT_TRUE(interp.run(pppoeEnforcementScript(), options).ok());
    EXPECT_EQ(secretItem("flat7b").value("profile"), "Home 10M");

    // A resume pressed on a list older than a suspension leaves the suspension alone.
    router.addItem(QStringLiteral("/ppp/secret"),
                   {{"name", "p1"},
                    {"profile", "Home 10M"},
                    {"disabled", "yes"},
                    {"comment", "qm|k:sub|st:paused|exp:2026-05-20|op:Home 10M|pd:2026-05-01"}});
    test::run(vm->refresh(true));
    const PppoeSubscriber paused = *this->listed("p1");
    routerWrites(
        "p1",
        {{"profile", "QM-EXPIRED"}, {"disabled", "no"}, {"comment", "qm|k:sub|st:expired|exp:2026-05-11|op:Home 10M"}});
    server->clearReceived();
    ASSERT_TRUE(test::run(vm->resume(paused)));
    EXPECT_TRUE(secretWrites().isEmpty());
    EXPECT_EQ(secretItem("p1").value("profile"), "QM-EXPIRED");
}

// Two presses on one listed row whose writes are in flight at the same time:
// the second reads the secret the first left, so neither undoes the other and
// every payment recorded is a cycle on the router.
TEST_F(PppoeSubscriberActions, TwoPressesInFlightAtOnceOnOneRowBuildOnEachOther) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        bool thenPause;
        const char* comment;
        int sales;
    };
    const Case cases[] = {
        {"two payments", false, "qm|k:sub|st:active|exp:2026-06-29|dl:10240|used:0|rn:pay2", 2},
        {"a payment, then a pause", true,
         "qm|k:sub|st:paused|exp:2026-05-30|op:Home 10M|pd:2026-04-28|dl:10240|used:0|rn:pay1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onlyFlat7b("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0");
        payments = 0;
        const PppoeSubscriber row = *listed("flat7b");
        auto first = test::capture(vm->renew(row, plan));
        auto second = test::capture(c.thenPause ? vm->pause(row) : vm->renew(row, plan));
        ASSERT_TRUE(test::drive(
            clock, [&] { return first->done && second->done; }, 30s));
        ASSERT_TRUE(first->value.has_value() && second->value.has_value());
        EXPECT_TRUE(*first->value && *second->value) << vm->error().value_or("").toStdString();
        EXPECT_EQ(secretItem("flat7b").value("comment"), QString::fromLatin1(c.comment));
        EXPECT_EQ(sales.sales.size(), c.sales);
    }
}

// Delete or Disconnect pressed again while the first press runs: the
// subscriber or its session is gone either way, and neither press is told as
// failed.
TEST_F(PppoeSubscriberActions, ASecondDeleteOrDisconnectOfOneRowInFlightIsDoneToo) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::function<QCoro::Task<bool>()> press;
        std::function<bool()> gone;
        const char* notice;
    };
    const std::vector<Case> cases{
        {"delete", [this] { return vm->remove(*listed("flat7b")); },
         [this] { return !router.findItem(QStringLiteral("/ppp/secret"), "name", "flat7b").has_value(); },
         "Deleted flat7b"},
        {"disconnect", [this] { return vm->kick(vm->sessions().value(0)); },
         [this] { return router.items(QStringLiteral("/ppp/active")).isEmpty(); }, "Disconnected flat7b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        router.clearMenu(QStringLiteral("/ppp/active"));
        online("flat7b");
        onlyFlat7b("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0");
        ASSERT_EQ(vm->sessions().size(), 1);
        auto first = test::capture(c.press());
        auto second = test::capture(c.press());
        ASSERT_TRUE(test::drive(
            clock, [&] { return first->done && second->done; }, 30s));
        ASSERT_TRUE(first->value.has_value() && second->value.has_value());
        EXPECT_TRUE(*first->value && *second->value) << vm->error().value_or("").toStdString();
        EXPECT_TRUE(c.gone());
        EXPECT_FALSE(vm->error().has_value());
        EXPECT_EQ(vm->notice(), c.notice);
    }
}

// A reply lost or late on the add or on the payment: the router is read before
// the shop is told. A write it holds is done (its details and payment kept, no
// second cycle on a retry); one it never took is a failure with nothing kept.
TEST_F(PppoeSubscriberActions, AnAddOrAPaymentWhoseReplyIsLostIsJudgedByReadingTheRouter) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        sim::SimFault::Kind fault;
        const char* command;
        bool landed;
    };
    // A payment's write is the one script it runs (the old cycle's pending bytes are dropped in it).
    const Case cases[] = {
        {"add, reply lost after it landed", sim::SimFault::Kind::DropAfter, "/ppp/secret/add", true},
        {"payment, reply lost after it landed", sim::SimFault::Kind::DropAfter, "/system/script/run", true},
        {"add the router never took", sim::SimFault::Kind::Stall, "/ppp/secret/add", false},
        {"payment the router never took", sim::SimFault::Kind::Stall, "/system/script/run", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool paying = QByteArray(c.command).endsWith("/run");
        for (const sim::SimItem& item : router.items(QStringLiteral("/ppp/secret")))
            router.removeItem(QStringLiteral("/ppp/secret"), item.value(".id"));
        if (paying)
            router.addItem(QStringLiteral("/ppp/secret"),
                           {{"name", "flat7b"},
                            {"profile", "Home 10M"},
                            {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0"}});
        sales.sales.clear();
        today = QDate(2026, 4, 28);
        test::run(vm->refresh(true));
        payments = 0;
        server->addFault(sim::SimFault{.kind = c.fault, .command = QString::fromLatin1(c.command)});
        auto pressed = test::capture(paying ? vm->renew(*listed("flat7b"), plan)
                                            : vm->create(QStringLiteral("flat7b"), QStringLiteral("pw1234"), plan,
                                                         QStringLiteral("Tenant 7B"), {}, {}));
        ASSERT_TRUE(test::drive(
            clock, [&] { return pressed->done; }, 120s));
        ASSERT_TRUE(pressed->value.has_value()) << pressed->errorText().toStdString();
        EXPECT_EQ(*pressed->value, c.landed) << vm->error().value_or("").toStdString();
        if (!c.landed) {
            EXPECT_TRUE(vm->error().has_value());
            EXPECT_TRUE(sales.sales.isEmpty()) << "nothing charged for a write the router does not hold";
            continue;
        }
        EXPECT_FALSE(vm->error().has_value()) << vm->error()->toStdString();
        ASSERT_EQ(sales.sales.size(), 1);
        if (paying) {
            EXPECT_EQ(sales.sales.first().action, SaleAction::extended);
            EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-05-30"));
            EXPECT_EQ(secretItem("flat7b").value("comment"),
                      "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:0|rn:pay1");
        } else {
            EXPECT_EQ(sales.sales.first().action, SaleAction::created);
            EXPECT_EQ(vm->notice(), "Added flat7b");
            EXPECT_EQ(vm->details().value("flat7b").fullName, "Tenant 7B");
        }
    }
}

// A payment whose reply never came, which the router then runs late: pressed
// again for the same plan it goes under the same id, so the subscriber gets
// one cycle and the shop one sale, not two.
TEST_F(PppoeSubscriberActions, APaymentPressedAgainAfterALostReplyIsOneCycle) {
    using namespace std::chrono_literals;
    onlyFlat7b("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0");
    payments = 0;
    const PppoeSubscriber row = *listed("flat7b");
    server->clearReceived();
    server->addFault(
        sim::SimFault{.kind = sim::SimFault::Kind::Stall, .command = QStringLiteral("/system/script/run")});
    auto lost = test::capture(vm->renew(row, plan));
    ASSERT_TRUE(test::drive(
        clock, [&] { return lost->done; }, 120s));
    ASSERT_EQ(lost->value, std::optional<bool>(false));
    EXPECT_TRUE(sales.sales.isEmpty());
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0");

    // The router runs the write it was sent after all.
    QString source;
    for (const sim::SimReceived& r : server->received())
        if (r.words.value(0) == QLatin1String("/system/script/add"))
            for (const QString& w : r.words)
                if (w.startsWith(QLatin1String("=source="))) source = w.mid(8);
    ASSERT_FALSE(source.isEmpty());
    sim::RosScriptInterpreter interp(router);
    ASSERT_TRUE(interp.run(source).ok());
    ASSERT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:0|rn:pay1");

    auto again = test::capture(vm->renew(row, plan));
    ASSERT_TRUE(test::drive(
        clock, [&] { return again->done; }, 60s));
    EXPECT_EQ(again->value, std::optional<bool>(true)) << vm->error().value_or("").toStdString();
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:0|rn:pay1")
        << "one cycle";
    EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-05-30"));
    ASSERT_EQ(sales.sales.size(), 1);
    EXPECT_EQ(payments, 1) << "the second press went under the first's id";

    // The next payment is a payment of its own.
    test::run(vm->refresh(true));
    ASSERT_TRUE(test::run(vm->renew(*listed("flat7b"), plan))) << vm->error().value_or("").toStdString();
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-06-29|dl:10240|used:0|rn:pay2");
    EXPECT_EQ(sales.sales.size(), 2);
}

// A reply late past the deadline while the router's metering pass writes its
// count into the comment the write left: the write landed and is done (the
// payment recorded once, the details kept), not told as failed.
TEST_F(PppoeSubscriberActions, AWriteWhoseReplyIsLateWhileTheRouterMetersIsDone) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::function<QCoro::Task<bool>(const PppoeSubscriber&)> press;
        const char* metered; // the comment after the router's pass
        std::function<void()> check;
        bool payment = false;
    };
    const std::vector<Case> cases{
        {"payment", [this](const PppoeSubscriber& s) { return vm->renew(s, plan); },
         "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:3|rn:pay1",
         [this] {
             ASSERT_EQ(sales.sales.size(), 1) << "the renewal the router took is charged";
             EXPECT_EQ(sales.sales.first().action, SaleAction::extended);
             EXPECT_EQ(vm->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-05-30"));
         },
         true},
        {"edit details",
         [this](const PppoeSubscriber& s) {
             return vm->updateDetails(s, QString(), QStringLiteral("Daw Mya"), std::nullopt, QString());
         },
         "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:815|nm:Daw Mya",
         [this] {
             EXPECT_EQ(vm->details().value("flat7b").fullName, "Daw Mya") << "the details kept";
             EXPECT_EQ(vm->notice(), "Updated flat7b");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onlyFlat7b("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:812");
        payments = 0;
        ASSERT_TRUE(listed("flat7b").has_value());
        server->clearReceived();
        // Every write is one script (a payment drops the old cycle's pending bytes in it).
        server->addFault(sim::SimFault{
            .kind = sim::SimFault::Kind::Delay, .command = QStringLiteral("/system/script/run"), .delay = 120s});
        auto pressed = test::capture(c.press(*listed("flat7b")));
        ASSERT_TRUE(test::spinUntil([&] { return server->countReceived(QStringLiteral("/system/script/run")) == 1; }));
        routerWrites("flat7b", {{"comment", QString::fromLatin1(c.metered)}});
        ASSERT_TRUE(test::drive(
            clock, [&] { return pressed->done; }, 150s));
        EXPECT_EQ(pressed->value, std::optional<bool>(true)) << vm->error().value_or("").toStdString();
        EXPECT_FALSE(vm->error().has_value());
        c.check();
    }
}

// The other writes with their reply lost after the router applied them: each
// is told done and its steps after the write still run (sessions ended, the
// details kept, the accumulator dropped). One the router never took stays a failure.
TEST_F(PppoeSubscriberActions, AWriteWhoseReplyIsLostAfterItLandedGoesOnAsDone) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        const char* comment;
        const char* command;
        std::function<QCoro::Task<bool>(const PppoeSubscriber&)> press;
        std::function<void()> check;
        sim::SimFault::Kind fault = sim::SimFault::Kind::DropAfter;
    };
    const std::vector<Case> cases{
        {"suspend", "qm|k:sub|st:active|exp:2026-04-30", "/system/script/run",
         [this](const PppoeSubscriber& s) { return vm->suspend(s); },
         [this] {
             EXPECT_EQ(secretItem("flat7b").value("profile"), "QM-EXPIRED");
             EXPECT_TRUE(router.items(QStringLiteral("/ppp/active")).isEmpty()) << "sessions ended";
         }},
        {"pause", "qm|k:sub|st:active|exp:2026-04-30", "/system/script/run",
         [this](const PppoeSubscriber& s) { return vm->pause(s); },
         [this] {
             EXPECT_EQ(secretItem("flat7b").value("disabled"), "true");
             EXPECT_TRUE(router.items(QStringLiteral("/ppp/active")).isEmpty()) << "sessions ended";
         }},
        {"resume", "qm|k:sub|st:paused|exp:2026-04-30|op:Home 10M|pd:2026-03-21", "/system/script/run",
         [this](const PppoeSubscriber& s) { return vm->resume(s); },
         [this] { EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-05-10"); }},
        {"reset usage", "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:60", "/system/script/run",
         [this](const PppoeSubscriber& s) { return vm->resetUsage(s); },
         [this] {
             EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:0");
             EXPECT_TRUE(router.items(QStringLiteral("/system/script/environment")).isEmpty())
                 << "the accumulator dropped";
         }},
        {"edit details", "qm|k:sub|st:active|exp:2026-04-30", "/system/script/run",
         [this](const PppoeSubscriber& s) {
             return vm->updateDetails(s, QString(), QStringLiteral("Daw Mya"), std::nullopt, QString());
         },
         [this] { EXPECT_EQ(vm->details().value("flat7b").fullName, "Daw Mya") << "the details kept"; }},
        {"delete", "qm|k:sub|st:active|exp:2026-04-30", "/ppp/secret/remove",
         [this](const PppoeSubscriber& s) { return vm->remove(s); },
         [this] { EXPECT_FALSE(router.findItem(QStringLiteral("/ppp/secret"), "name", "flat7b").has_value()); }},
        {"disconnect", "qm|k:sub|st:active|exp:2026-04-30", "/ppp/active/remove",
         [this](const PppoeSubscriber&) { return vm->kick(vm->sessions().value(0)); },
         [this] {
             EXPECT_TRUE(router.items(QStringLiteral("/ppp/active")).isEmpty()) << "the session ended";
             EXPECT_EQ(vm->notice(), "Disconnected flat7b");
         }},
        {"disconnect the router never took", "qm|k:sub|st:active|exp:2026-04-30", "/ppp/active/remove",
         [this](const PppoeSubscriber&) { return vm->kick(vm->sessions().value(0)); },
         [this] { EXPECT_EQ(router.items(QStringLiteral("/ppp/active")).size(), 1); }, sim::SimFault::Kind::Stall},
        {"reset usage the router never took", "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:60", "/system/script/run",
         [this](const PppoeSubscriber& s) { return vm->resetUsage(s); },
         [this] {
             EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:60");
             EXPECT_EQ(router.items(QStringLiteral("/system/script/environment")).size(), 1) << "the accumulator kept";
         },
         sim::SimFault::Kind::Stall},
        {"new password the router never took", "qm|k:sub|st:active|exp:2026-04-30", "/system/script/run",
         [this](const PppoeSubscriber& s) {
             return vm->updateDetails(s, QString(), QString(), QStringLiteral("newpass1"), QString());
         },
         [this] { EXPECT_EQ(secretItem("flat7b").value("password"), "oldpass1"); }, sim::SimFault::Kind::Stall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* menu : {"/ppp/secret", "/ppp/active", "/system/script/environment"})
            for (const sim::SimItem& item : router.items(QString::fromLatin1(menu)))
                router.removeItem(QString::fromLatin1(menu), item.value(".id"));
        router.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat7b"},
                                                       {"password", "oldpass1"},
                                                       {"profile", "Home 10M"},
                                                       {"comment", QString::fromLatin1(c.comment)}});
        router.addItem(QStringLiteral("/system/script/environment"), {{"name", "qmPppAcc"}, {"value", "uflat7b=5"}});
        online("flat7b");
        test::run(vm->refresh(true));
        ASSERT_TRUE(listed("flat7b").has_value());
        server->addFault(sim::SimFault{.kind = c.fault, .command = QString::fromLatin1(c.command)});
        auto pressed = test::capture(c.press(*listed("flat7b")));
        ASSERT_TRUE(test::drive(
            clock, [&] { return pressed->done; }, 120s));
        const bool landed = c.fault == sim::SimFault::Kind::DropAfter;
        EXPECT_EQ(pressed->value, std::optional<bool>(landed)) << vm->error().value_or("").toStdString();
        EXPECT_EQ(vm->error().has_value(), !landed);
        c.check();
    }
}

TEST_F(PppoeSubscriberActions, PauseThenResumeMovesTheExpiryByTheDaysPaused) {
    router.addItem(QStringLiteral("/ppp/secret"),
                   {{"name", "p1"}, {"profile", "Home 10M"}, {"comment", "qm|k:sub|st:active|exp:2026-05-20"}});
    today = QDate(2026, 5, 1);
    test::run(vm->refresh());
    ASSERT_TRUE(test::run(vm->pause(*listed("p1"))));
    today = QDate(2026, 5, 11);
    test::run(vm->refresh(true));
    EXPECT_EQ(vm->bankedDays(*listed("p1")), 10);
    EXPECT_EQ(vm->previewExpiry(*listed("p1"), plan), QDate(2026, 6, 29));
    ASSERT_TRUE(test::run(vm->resume(*listed("p1"))));
    EXPECT_EQ(secretItem("p1").value("comment"), "qm|k:sub|st:active|exp:2026-05-30");
    EXPECT_EQ(secretItem("p1").value("disabled"), "false");
    EXPECT_EQ(vm->notice(), "p1 resumed");
    server->clearReceived();
    EXPECT_TRUE(test::run(vm->resume(*listed("p1")))) << "not paused: nothing to do";
    EXPECT_TRUE(secretWrites().isEmpty());
    EXPECT_FALSE(test::run(vm->resetUsage(*listed("p1"))));
    EXPECT_EQ(vm->error(), QString::fromUtf8("p1 has no data limit to reset \xe2\x80\x94 their plan is unlimited."));
}

TEST_F(PppoeSubscriberActions, WithoutPermissionOrOnAnotherRoutersRowsNothingIsSent) {
    router.addItem(QStringLiteral("/ppp/secret"),
                   {{"name", "a1"}, {"profile", "Home 10M"}, {"comment", "qm|k:sub|st:active|exp:2026-05-20"}});
    test::run(vm->refresh());
    server->clearReceived();
    mayManage = false;
    const QString denied = shopPermissionDenied(ShopPermission::pppoeManage);
    EXPECT_FALSE(test::run(vm->suspend(*listed("a1"))));
    EXPECT_EQ(vm->error(), denied);
    EXPECT_FALSE(test::run(vm->renew(*listed("a1"), plan)));
    EXPECT_FALSE(test::run(vm->create(QStringLiteral("b22"), QStringLiteral("pw1234"), plan, {}, {}, {})));
    EXPECT_EQ(vm->error(), denied);
    EXPECT_TRUE(secretWrites().isEmpty());

    mayManage = true;
    routerId = QStringLiteral("r2");
    const PppoeSubscriber stale = *listed("a1");
    EXPECT_FALSE(test::run(vm->suspend(stale)));
    ASSERT_TRUE(vm->error().has_value());
    EXPECT_TRUE(test::drive(clock, [&] { return !vm->busy() && vm->loadedRouter() == QLatin1String("r2"); }))
        << "a reload of the selected router started";
    EXPECT_TRUE(secretWrites().isEmpty());
    ASSERT_TRUE(test::run(vm->suspend(*listed("a1"))));
}

TEST_F(PppoeSubscriberActions, MeteredBytesShowAsPendingAndTheRouterIsAskedOnlyWhenSomeoneIsMetered) {
    router.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat"}, {"comment", "qm|k:sub|st:active"}});
    router.addItem(QStringLiteral("/system/script/environment"),
                   {{"name", "qmPppAcc"}, {"value", "uflat=15728640;umeter=15728640"}});
    test::run(vm->refresh());
    EXPECT_FALSE(vm->liveUsage().has_value());
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/environment/print")), 0);
    router.addItem(QStringLiteral("/ppp/secret"),
                   {{"name", "meter"}, {"comment", "qm|k:sub|st:active|dl:1000|used:790"}});
    test::run(vm->refresh(true));
    ASSERT_TRUE(vm->liveUsage().has_value());
    std::optional<PppoeSubscriber> metered;
    for (const PppoeSubscriber& s : vm->subscribers())
        if (s.username == QLatin1String("meter")) metered = s;
    ASSERT_TRUE(metered.has_value());
    EXPECT_EQ(vm->usageFor(*metered).meter(), "805 MB / 1000 MB (80%)");
}

TEST_F(PppoeSubscriberActions, TheScriptsOwnCountsAndFullReadsWithoutCommentsStillManageSubscribers) {
    // Full prints lose every comment, as some builds and relays give them.
    sim::leaveCommentOutOfFullPrint(router);
    router.addItem(QStringLiteral("/ppp/secret"), {{"name", "meter"},
                                                   {"profile", "Home 10M"},
                                                   {"comment", "qm|k:sub|st:active|exp:2026-04-20|dl:1000|used:790"}});
    // The metering pass keeps its bytes in the interpreter's global, keyed as the script keys users.
    sim::RosScriptInterpreter interp(router);
    ASSERT_TRUE(interp.run(QStringLiteral(":global qmPppAcc {\"umeter\"=15728640}")).ok());
    test::run(vm->refresh());
    ASSERT_TRUE(listed("meter").has_value()) << vm->error().value_or("").toStdString();
    EXPECT_EQ(listed("meter")->expiry(), QDate(2026, 4, 20)) << "the terms come from the comment-first read";
    EXPECT_EQ(vm->usageFor(*listed("meter")).meter(), "805 MB / 1000 MB (80%)");

    // Reset usage drops the script's global through the environment menu.
    ASSERT_TRUE(test::run(vm->resetUsage(*listed("meter")))) << vm->error().value_or("").toStdString();
    EXPECT_FALSE(router.scriptGlobals().values.contains(QStringLiteral("qmPppAcc")));
    EXPECT_EQ(secretItem("meter").value("comment"), "qm|k:sub|st:active|exp:2026-04-20|dl:1000|used:0");
}

// A pause pressed on a list read before the subscriber was paused (on another
// computer, days ago) keeps the pause date the router holds, so the days banked
// since are still credited at the resume.
TEST_F(PppoeSubscriberActions, APausePressedOnAnOldListLeavesAnEarlierPauseAlone) {
    onlyFlat7b("qm|k:sub|st:active|exp:2026-05-20|dl:10240|used:3");
    const PppoeSubscriber stale = *listed("flat7b");
    const char* pausedMeanwhile = "qm|k:sub|st:paused|exp:2026-05-20|op:Home 10M|pd:2026-04-20|dl:10240|used:3";
    routerWrites("flat7b", {{"disabled", "yes"}, {"comment", pausedMeanwhile}});
    server->clearReceived();
    ASSERT_TRUE(test::run(vm->pause(stale))) << vm->error().value_or("").toStdString();
    EXPECT_TRUE(secretWrites().isEmpty());
    EXPECT_EQ(secretItem("flat7b").value("comment"), pausedMeanwhile);

    // Resumed on 30 April: the ten days since 20 April are credited.
    today = QDate(2026, 4, 30);
    test::run(vm->refresh(true));
    ASSERT_TRUE(test::run(vm->resume(*listed("flat7b")))) << vm->error().value_or("").toStdString();
    EXPECT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:3");
}

// Bytes the router's metering pass counted in the old cycle and had not yet
// written into "used" are not charged to the cycle a payment starts, nor to a
// new subscriber added under a deleted one's name, while another subscriber's
// pending bytes stay counted.
TEST_F(PppoeSubscriberActions, ANewCycleStartsWithoutTheOldCyclesPendingBytes) {
    constexpr qint64 kMb = 1048576;
    struct Case {
        const char* what;
        std::function<QCoro::Task<bool>(PppoeSubscriberViewModel*, PppoeSubscriber, PppoePlan)> press;
        const char* comment; // flat7b's after the next pass
    };
    const std::vector<Case> cases{
        {"paid", [](PppoeSubscriberViewModel* m, PppoeSubscriber s, PppoePlan p) { return m->renew(s, p); },
         "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:1|rn:pay1"},
        {"deleted and added again",
         [](PppoeSubscriberViewModel* m, PppoeSubscriber s, PppoePlan p) -> QCoro::Task<bool> {
             const bool removed = co_await m->remove(s);
             if (!removed) co_return false;
             const bool added = co_await m->create(QStringLiteral("flat7b"), QStringLiteral("pw1234"), p, QString(),
                                                   QString(), QString());
             co_return added;
         },
         "qm|k:sub|st:active|exp:2026-05-28|dl:10240|used:1"},
    };
    readyForThePass();
    const auto session = [this](const char* name, qint64 bytes) {
        const QString iface = QStringLiteral("<pppoe-%1>").arg(QString::fromLatin1(name));
        if (const auto old = router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), iface))
            router.removeItem(QStringLiteral("/interface"), old->value(".id"));
        if (!router.findItem(QStringLiteral("/ppp/active"), QStringLiteral("name"), QString::fromLatin1(name)))
            online(name);
        router.addItem(QStringLiteral("/interface"),
                       {{"name", iface}, {"rx-byte", QString::number(bytes)}, {"tx-byte", "0"}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyTheRouter();
        payments = 0;
        for (const char* name : {"flat7b", "flat9"})
            router.addItem(QStringLiteral("/ppp/secret"),
                           {{"name", QString::fromLatin1(name)},
                            {"profile", "Home 10M"},
                            {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100"}});
        session("flat7b", 5 * kMb);
        session("flat9", 5 * kMb);
        // Too little to write yet: 5 MB each waits in the pass's accumulator.
        ASSERT_TRUE(routersPass("00:05:00"));
        ASSERT_EQ(secretItem("flat7b").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100");
        today = QDate(2026, 4, 28);
        test::run(vm->refresh(true));
        ASSERT_EQ(vm->usageFor(*listed("flat7b")).meter(), "105 MB / 10 GB (1%)");

        ASSERT_TRUE(test::run(c.press(vm.get(), *listed("flat7b"), plan))) << vm->error().value_or("").toStdString();
        ASSERT_TRUE(listed("flat7b").has_value());
        EXPECT_EQ(vm->usageFor(*listed("flat7b")).meter(), "0 MB / 10 GB (0%)") << "nothing used in the new cycle";
        EXPECT_EQ(vm->usageFor(*listed("flat9")).meter(), "105 MB / 10 GB (1%)");

        // Online again, 1 MB in the new cycle; the next write is due.
        session("flat7b", 1 * kMb);
        session("flat9", 6 * kMb);
        ASSERT_TRUE(routersPass("01:00:00"));
        EXPECT_EQ(secretItem("flat7b").value("comment"), c.comment);
        EXPECT_EQ(secretItem("flat9").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:106");
    }
}

// The router's metering pass running right after the router took a payment's
// or a new subscriber's secret finds nothing of the old cycle left to write
// into the new cycle's "used"; another subscriber's bytes are still written.
TEST_F(PppoeSubscriberActions, APassRightAfterTheNewCycleIsWrittenChargesItNothingOfTheOldOne) {
    constexpr qint64 kMb = 1048576;
    struct Case {
        const char* what;
        std::function<QCoro::Task<bool>(PppoeSubscriberViewModel*, PppoeSubscriber, PppoePlan)> press;
    };
    const std::vector<Case> cases{
        {"paid", [](PppoeSubscriberViewModel* m, PppoeSubscriber s, PppoePlan p) { return m->renew(s, p); }},
        {"deleted and added again",
         [](PppoeSubscriberViewModel* m, PppoeSubscriber s, PppoePlan p) -> QCoro::Task<bool> {
             const bool removed = co_await m->remove(s);
             if (!removed) co_return false;
             const bool added = co_await m->create(QStringLiteral("flat7b"), QStringLiteral("pw1234"), p, QString(),
                                                   QString(), QString());
             co_return added;
         }},
    };
    readyForThePass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyTheRouter();
        for (const char* name : {"flat7b", "flat9"}) {
            router.addItem(QStringLiteral("/ppp/secret"),
                           {{"name", QString::fromLatin1(name)},
                            {"profile", "Home 10M"},
                            {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100"}});
            online(name);
            router.addItem(QStringLiteral("/interface"),
                           {{"name", QStringLiteral("<pppoe-%1>").arg(QString::fromLatin1(name))},
                            {"rx-byte", QString::number(5 * kMb)},
                            {"tx-byte", "0"}});
        }
        // 5 MB each waits in the pass's accumulator.
        ASSERT_TRUE(routersPass("00:05:00"));
        today = QDate(2026, 4, 28);
        test::run(vm->refresh(true));
        ASSERT_EQ(vm->usageFor(*listed("flat7b")).meter(), "105 MB / 10 GB (1%)");

        // The next pass, due to write, runs as soon as the router has taken flat7b's new cycle.
        bool passRan = false;
        bool passOk = false;
        const int filter = router.addFilter(
            [&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                sim::SimReply reply = next();
                const bool newCycle =
                    runsSecretWrite(req) || (req.command == QLatin1String("/ppp/secret/add") &&
                                             req.attribute(QStringLiteral("name")) == QLatin1String("flat7b"));
                if (newCycle && !passRan) {
                    passRan = true;
                    passOk = routersPass("01:00:00");
                }
                return reply;
            });
        const bool pressed = test::run(c.press(vm.get(), *listed("flat7b"), plan));
        router.removeFilter(filter);
        ASSERT_TRUE(pressed) << vm->error().value_or("").toStdString();
        ASSERT_TRUE(passRan && passOk);
        EXPECT_TRUE(secretItem("flat7b").value("comment").contains(QLatin1String("|dl:10240|used:0")))
            << secretItem("flat7b").value("comment").toStdString();
        ASSERT_TRUE(listed("flat7b").has_value());
        EXPECT_EQ(vm->usageFor(*listed("flat7b")).meter(), "0 MB / 10 GB (0%)") << "nothing used in the new cycle";
        EXPECT_EQ(secretItem("flat9").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:105");
    }
}

// The router's metering pass reaches the cap of a subscriber between the usage
// reset's read and its write: the reset still leaves it on its plan with the
// allowance back, not on the suspension profile with its plan forgotten.
TEST_F(PppoeSubscriberActions, AUsageResetCrossingTheCapPassLeavesTheSubscriberOnItsPlan) {
    constexpr qint64 kMb = 1048576;
    readyForThePass();
    router.addItem(
        QStringLiteral("/ppp/secret"),
        {{"name", "meter"}, {"profile", "Home 10M"}, {"comment", "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:90"}});
    online("meter");
    router.addItem(QStringLiteral("/interface"),
                   {{"name", "<pppoe-meter>"}, {"rx-byte", QString::number(5 * kMb)}, {"tx-byte", "0"}});
    ASSERT_TRUE(routersPass("00:05:00"));
    today = QDate(2026, 4, 28);
    test::run(vm->refresh(true));
    const PppoeSubscriber underCap = *listed("meter");
    ASSERT_FALSE(underCap.isCutOff());

    const auto [reset, passRan] = crossingTheWrite(
        [&] { return vm->resetUsage(underCap); },
        [&] {
            // Ten more megabytes since: over the cap.
            const QString iface =
                router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), QStringLiteral("<pppoe-meter>"))
                    ->value(".id");
            router.updateItem(QStringLiteral("/interface"), iface, {{"rx-byte", QString::number(15 * kMb)}});
            EXPECT_TRUE(routersPass("01:00:00"));
            EXPECT_EQ(secretItem("meter").value("profile"), "QM-EXPIRED") << "capped by the pass";
        });
    ASSERT_TRUE(reset) << vm->error().value_or("").toStdString();
    ASSERT_TRUE(passRan);
    EXPECT_EQ(secretItem("meter").value("profile"), "Home 10M");
    EXPECT_EQ(secretItem("meter").value("comment"), "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:0");
    EXPECT_EQ(secretItem("meter").value("limit-bytes-in"), "104857600");
    // The next pass leaves it on its plan.
    ASSERT_TRUE(routersPass("01:05:00"));
    EXPECT_EQ(secretItem("meter").value("profile"), "Home 10M");
}

// The router's pass cuts a subscriber off (over its cap, or past its due day)
// between an edit's read and its write: after the edit and the next pass the
// subscriber is where a pass leaves it, on its plan or cut off with its plan
// kept, never on the suspension profile with its plan forgotten.
TEST_F(PppoeSubscriberActions, AnEditCrossingTheRoutersPassKeepsThePlan) {
    constexpr qint64 kMb = 1048576;
    struct Case {
        const char* what;
        const char* comment;
        qint64 moreMb; // counted before the pass that crosses the edit
    };
    const Case cases[] = {
        {"over the cap", "qm|k:sub|st:active|exp:2026-04-30|dl:100|used:90", 10},
        {"past the due day", "qm|k:sub|st:active|exp:2026-04-27", 0},
    };
    readyForThePass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString iface = onlyMeterOnline(c.comment, 5 * kMb);
        today = QDate(2026, 4, 28);
        test::run(vm->refresh(true));
        const PppoeSubscriber read = *listed("meter");
        ASSERT_FALSE(read.isCutOff());

        const auto [edited, passRan] = crossingTheWrite(
            [&] { return vm->updateDetails(read, QString(), QStringLiteral("Daw Mya"), std::nullopt, QString()); },
            [&] {
                router.updateItem(QStringLiteral("/interface"), iface,
                                  {{"rx-byte", QString::number((5 + c.moreMb) * kMb)}});
                EXPECT_TRUE(routersPass("01:00:00"));
                EXPECT_EQ(secretItem("meter").value("profile"), "QM-EXPIRED") << "cut off by the pass";
            });
        ASSERT_TRUE(edited) << vm->error().value_or("").toStdString();
        ASSERT_TRUE(passRan);
        ASSERT_TRUE(routersPass("01:05:00"));
        test::run(vm->refresh(true));
        const PppoeSubscriber after = *listed("meter");
        EXPECT_EQ(after.effectivePlan(), "Home 10M") << after.meta.toComment().toStdString();
        EXPECT_EQ(after.profile == QLatin1String("QM-EXPIRED"), after.isSuspended())
            << after.profile.toStdString() << " " << after.meta.toComment().toStdString();
        EXPECT_EQ(after.meta.name(), "Daw Mya");
    }
}

// The router's pass meters 500 MB into the comment between each write's read
// and its write: afterwards the router holds the pass's figures and status
// beside the write's own change (a payment, a plan change and a reset start
// the figures again by their nature).
TEST_F(PppoeSubscriberActions, EveryWriteCrossingTheMeteringPassKeepsWhatThePassWrote) {
    constexpr qint64 kMb = 1048576;
    struct Case {
        const char* what;
        const char* comment;
        std::function<QCoro::Task<bool>(const PppoeSubscriber&)> press;
        const char* after;
        const char* profile;
        const char* disabled;
    };
    PppoePlan gold =
        PppoePlan::fromRouter({{".id", "*P2"}, {"name", "Gold"}, {"comment", "qm|k:plan|price:30000|cycle:30"}});
    gold.routerId = routerId;
    const std::vector<Case> cases{
        {"edit details", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100",
         [this](const PppoeSubscriber& s) {
             return vm->updateDetails(s, QStringLiteral("No. 7"), QStringLiteral("Daw Mya"), std::nullopt, QString());
         },
         "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:600|nm:Daw Mya|adr:No. 7", "Home 10M", ""},
        {"pause", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100",
         [this](const PppoeSubscriber& s) { return vm->pause(s); },
         "qm|k:sub|st:paused|exp:2026-04-30|op:Home 10M|pd:2026-04-28|dl:10240|used:600", "Home 10M", "true"},
        {"suspend", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100",
         [this](const PppoeSubscriber& s) { return vm->suspend(s); },
         "qm|k:sub|st:expired|exp:2026-04-30|op:Home 10M|dl:10240|used:600", "QM-EXPIRED", ""},
        {"payment", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100",
         [this](const PppoeSubscriber& s) { return vm->renew(s, plan); },
         "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:0|rn:pay1", "Home 10M", "false"},
        {"plan change", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100",
         [this, gold](const PppoeSubscriber& s) { return vm->renew(s, gold); },
         "qm|k:sub|st:active|exp:2026-05-30|rn:pay1", "Gold", "false"},
        {"usage reset", "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100",
         [this](const PppoeSubscriber& s) { return vm->resetUsage(s); },
         "qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0", "Home 10M", ""},
    };
    readyForThePass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString iface = onlyMeterOnline(c.comment, 0);
        payments = 0;
        ASSERT_TRUE(routersPass("00:05:00"));
        today = QDate(2026, 4, 28);
        test::run(vm->refresh(true));
        const PppoeSubscriber read = *listed("meter");

        const auto [done, passRan] = crossingTheWrite(
            [&] { return c.press(read); },
            [&] {
                router.updateItem(QStringLiteral("/interface"), iface, {{"rx-byte", QString::number(500 * kMb)}});
                EXPECT_TRUE(routersPass("01:00:00"));
                EXPECT_EQ(
                    secretItem("meter").value("comment"),
                    QString::fromLatin1(c.comment).replace(QStringLiteral("used:100"), QStringLiteral("used:600")))
                    << "the pass wrote its figure";
            });
        ASSERT_TRUE(done) << vm->error().value_or("").toStdString();
        ASSERT_TRUE(passRan);
        EXPECT_EQ(secretItem("meter").value("comment"), QString::fromLatin1(c.after));
        EXPECT_EQ(secretItem("meter").value("profile"), QString::fromLatin1(c.profile));
        if (*c.disabled) {
            EXPECT_EQ(secretItem("meter").value("disabled"), QString::fromLatin1(c.disabled));
        }
    }
}

// A resume crossing a pass that suspends another subscriber, and a paused one
// the pass leaves alone: the pass's work on the other stays, the resume lands.
TEST_F(PppoeSubscriberActions, AResumeCrossingTheExpiryPassLandsBesideIt) {
    readyForThePass();
    emptyTheRouter();
    router.addItem(QStringLiteral("/ppp/secret"),
                   {{"name", "p1"},
                    {"profile", "Home 10M"},
                    {"disabled", "yes"},
                    {"comment", "qm|k:sub|st:paused|exp:2026-05-20|op:Home 10M|pd:2026-04-18|dl:10240|used:700"}});
    today = QDate(2026, 4, 28);
    test::run(vm->refresh(true));
    const PppoeSubscriber read = *listed("p1");
    const auto [done, passRan] = crossingTheWrite(
        [&] { return vm->resume(read); },
        [&] {
            routerWrites("p1", {{"comment", "qm|k:sub|st:paused|exp:2026-05-20|op:Home 10M|pd:2026-04-18|dl:10240|"
                                            "used:750"}});
        });
    ASSERT_TRUE(done) << vm->error().value_or("").toStdString();
    ASSERT_TRUE(passRan);
    EXPECT_EQ(secretItem("p1").value("comment"), "qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:750");
    EXPECT_EQ(secretItem("p1").value("profile"), "Home 10M");
}

TEST_F(PppoeSubscriberActions, AReloadEndingAfterANewerOneBeganIsDropped) {
    using namespace std::chrono_literals;
    router.addItem(QStringLiteral("/ppp/secret"), {{"name", "a1"}, {"comment", "qm|k:sub|st:active"}});
    sim::SimRouter other;
    other.defineMenu(QStringLiteral("/ppp/secret"));
    other.defineMenu(QStringLiteral("/ppp/active"));
    other.addItem(QStringLiteral("/ppp/secret"), {{"name", "b1"}, {"comment", "qm|k:sub|st:active"}});
    auto otherServer = test::serveSim(other, clock);
    ASSERT_TRUE(otherServer);
    const auto first = channel;
    const auto second = test::simChannel(*otherServer, clock, false);
    // The first router's answer is slow; meanwhile the second router is selected and read.
    server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/ppp/secret/print"), 1s});
    bool oldDone = false;
    bool newDone = false;
    auto older = [&]() -> QCoro::Task<> {
        co_await vm->refresh();
        oldDone = true;
    };
    auto newer = [&]() -> QCoro::Task<> {
        co_await vm->refresh(true);
        newDone = true;
    };
    QCoro::Task<> t1 = older();
    ASSERT_TRUE(test::spinUntil([&] { return server->countReceived(QStringLiteral("/ppp/secret/print")) == 1; }));
    channel = second;
    routerId = QStringLiteral("r2");
    QCoro::Task<> t2 = newer();
    ASSERT_TRUE(test::drive(clock, [&] { return oldDone && newDone; }));
    ASSERT_EQ(vm->subscribers().size(), 1);
    EXPECT_EQ(vm->subscribers().first().username, "b1") << "the older reload's rows were dropped";
    EXPECT_EQ(vm->loadedRouter(), "r2");
    EXPECT_FALSE(vm->busy());
    second->dispose();
    channel = first;
}

} // namespace
} // namespace qm::pppoe_subscriber_actions_test
