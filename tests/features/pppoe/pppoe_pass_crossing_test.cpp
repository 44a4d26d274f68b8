// The router's PPPoE enforcement pass and the program's writes of a secret on
// the simulated router, run as the router runs them (stored scripts with their
// jobs): a payment landing at every statement of the pass and the pass started
// at every statement of the payment's write, a payment sent twice, a pass that
// keeps running, a router still on the pass from before the step-aside, and two
// devices writing one subscriber.
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/membership/shop_permission.h"
#include "features/pppoe/service/pppoe_subscriber_service.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/script/ros_script_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm::pppoe_pass_crossing_test {
namespace {

using namespace std::chrono_literals;
using RenewalOutcome = test::TaskOutcome<Outcome<PppoeRenewal>>;

constexpr qint64 kMb = 1048576;
const QDate kToday(2026, 4, 28);
// flat7b before its payment: due in two days, 100 MB used.
const QString kBefore = QStringLiteral("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100");
// After it: a cycle on from the due date, nothing used, the payment's id kept.
const QString kPaid = QStringLiteral("qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:0|rn:pay1");

// The pass the payment meets: one that writes the pending bytes into "used",
// and one that keeps them pending (too soon since the last write).
struct PassKind {
    const char* what;
    const char* uptime;
    bool books;
};
const PassKind kPasses[] = {
    {"a pass that books the pending bytes", "01:00:00", true},
    {"a pass that keeps them pending", "00:10:00", false},
};

QString trapOf(const sim::SimReply& reply) {
    for (const QStringList& sentence : reply)
        if (sentence.value(0) == QLatin1String("!trap"))
            for (const QString& w : sentence)
                if (w.startsWith(QLatin1String("=message="))) return w.mid(9);
    return QString();
}

class PppoePassCrossing : public ::testing::Test {
protected:
    void SetUp() override {
        sim::MenuSpec rows;
        rows.keyField.clear();
        for (const char* m : {"/ppp/active", "/interface", "/system/script/job"})
            router.defineMenu(QString::fromLatin1(m), rows);
        for (const char* m : {"/ppp/secret", "/ppp/profile", "/system/script", "/system/scheduler"})
            router.defineMenu(QString::fromLatin1(m));
        router.setValues(QStringLiteral("/system/clock"), {{"date", "2026-04-28"}, {"time", "10:00:00"}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
        plan = PppoePlan::fromRouter(
            {{".id", "*P1"}, {"name", "Home 10M"}, {"comment", "qm|k:plan|price:15000|cycle:30|dl:10240"}});
        plan.routerId = routerId;
        installThePass(QLatin1String(kPppoeScriptVersion), pppoeEnforcementScript());
        secretId = router.addItem(QStringLiteral("/ppp/secret"), {{"name", "flat7b"}, {"password", "pw1234"}});
    }
    void TearDown() override {
        router.setStatementHook({});
        channel->dispose();
    }

    BoundRouter bound() const { return BoundRouter(routerId, QStringLiteral("Router"), ChannelMode::local, channel); }
    void installThePass(const QString& version, const QString& source) {
        for (const char* menu : {"/system/script", "/system/scheduler"})
            if (const auto was =
                    router.findItem(QString::fromLatin1(menu), QStringLiteral("name"), QLatin1String(kPppoeScriptName)))
                router.removeItem(QString::fromLatin1(menu), was->value(".id"));
        router.addItem(QStringLiteral("/system/script"), {{"name", QLatin1String(kPppoeScriptName)},
                                                          {"source", source},
                                                          {"comment", version},
                                                          {"policy", QLatin1String(kRouterScriptPolicy)}});
        router.addItem(QStringLiteral("/system/scheduler"),
                       {{"name", QLatin1String(kPppoeScriptName)},
                        {"interval", "00:01:00"},
                        {"on-event", QStringLiteral("/system script run ") + QLatin1String(kPppoeScriptName)}});
    }
    sim::SimItem flat7b() const {
        return router.item(QStringLiteral("/ppp/secret"), secretId).value_or(sim::SimItem{});
    }
    QString comment() const { return flat7b().value("comment"); }
    // The bytes the pass counted for flat7b and has not written yet; none without an entry.
    std::optional<qint64> pending() {
        const sim::RosValue acc = router.scriptGlobals().values.value(QStringLiteral("qmPppAcc"));
        for (const sim::RosEntry& e : acc.entries)
            if (e.key == QLatin1String("uflat7b")) return e.value.number;
        return std::nullopt;
    }
    // flat7b online with `bytes` counted on a session of its own.
    void session(qint64 bytes) {
        for (const char* menu : {"/ppp/active", "/interface"})
            for (const sim::SimItem& row : router.items(QString::fromLatin1(menu)))
                router.removeItem(QString::fromLatin1(menu), row.value(".id"));
        router.addItem(QStringLiteral("/ppp/active"), {{"name", "flat7b"}, {"address", "10.20.21.9"}});
        router.addItem(QStringLiteral("/interface"),
                       {{"name", "<pppoe-flat7b>"}, {"rx-byte", QString::number(bytes)}, {"tx-byte", "0"}});
    }
    // One run of the router's stored enforcement script, the router up for
    // `uptime`: its failure's text, empty when it ran to its end.
    QString pass(const char* uptime) {
        router.setValues(QStringLiteral("/system/resource"), {{"uptime", QString::fromLatin1(uptime)}});
        return trapOf(router.execute(
            {QStringLiteral("/system/script/run"), QStringLiteral("=number=") + QLatin1String(kPppoeScriptName)}));
    }
    // flat7b as before its payment: 5 MB pending from a first pass, 8 MB on its
    // session now. The first call runs that pass; later ones put its outcome back.
    void beforeThePayment() {
        if (before) {
            restore(*before);
            return;
        }
        router.updateItem(QStringLiteral("/ppp/secret"), secretId,
                          {{"profile", "Home 10M"},
                           {"comment", kBefore},
                           {"disabled", "false"},
                           {"limit-bytes-in", QString::number(9940 * kMb)},
                           {"limit-bytes-out", QString::number(9940 * kMb)}});
        router.scriptGlobals().values.clear();
        session(5 * kMb);
        ASSERT_EQ(pass("00:05:00"), QString());
        ASSERT_EQ(comment(), kBefore);
        ASSERT_EQ(pending(), 5 * kMb);
        session(8 * kMb);
        before = snapshot();
    }
    // What the payment and the pass change: the secret, the pass's globals, the sessions.
    struct RouterState {
        sim::SimItem secret;
        QMap<QString, QString> globals;
        QList<sim::SimItem> sessions;
        QList<sim::SimItem> interfaces;
        QMap<QString, sim::RosValue> values;
        bool operator==(const RouterState& o) const {
            return secret == o.secret && globals == o.globals && sessions == o.sessions && interfaces == o.interfaces;
        }
    };
    static QList<sim::SimItem> withoutIds(QList<sim::SimItem> rows) {
        for (sim::SimItem& row : rows) row.remove(QStringLiteral(".id"));
        return rows;
    }
    RouterState snapshot() {
        RouterState st{flat7b(),
                       {},
                       withoutIds(router.items(QStringLiteral("/ppp/active"))),
                       withoutIds(router.items(QStringLiteral("/interface"))),
                       router.scriptGlobals().values};
        for (auto it = st.values.cbegin(); it != st.values.cend(); ++it) st.globals.insert(it.key(), it->toText());
        return st;
    }
    void restore(const RouterState& st) {
        sim::SimItem fields = st.secret;
        fields.remove(QStringLiteral(".id"));
        router.updateItem(QStringLiteral("/ppp/secret"), secretId, fields);
        router.scriptGlobals().values = st.values;
        for (const auto& [menu, rows] : {std::pair(QStringLiteral("/ppp/active"), st.sessions),
                                         std::pair(QStringLiteral("/interface"), st.interfaces)}) {
            router.clearMenu(menu);
            for (const sim::SimItem& row : rows) router.addItem(menu, row);
        }
    }
    PppoeSubscriber listedFlat7b() {
        const Outcome<PppoeSubscriberSheet> sheet = test::run(pppoe_subscriber_service::load(bound()));
        EXPECT_TRUE(sheet.ok());
        for (const PppoeSubscriber& s : sheet.value().subscribers)
            if (s.username == QLatin1String("flat7b")) return s;
        ADD_FAILURE() << "flat7b is not listed";
        return PppoeSubscriber{};
    }
    std::shared_ptr<RenewalOutcome> renew(const PppoeSubscriber& row, const QString& id = QStringLiteral("pay1")) {
        return test::capture(pppoe_subscriber_service::renew(bound(), clock, row, plan, kToday, id));
    }
    static std::string textOf(const RenewalOutcome& r) {
        if (r.error) return r.errorText().toStdString();
        if (r.value && !*r.value) return r.value->failure().text.toStdString();
        return {};
    }
    // The payment stands, the old cycle's bytes gone with the old session; back
    // online, only the new cycle's megabyte is booked into it.
    void paidAndClean() {
        EXPECT_EQ(comment(), kPaid);
        EXPECT_EQ(flat7b().value("profile"), "Home 10M");
        EXPECT_EQ(pending().value_or(0), 0);
        EXPECT_TRUE(router.items(QStringLiteral("/ppp/active")).isEmpty()) << "the old session ended";
        session(1 * kMb);
        EXPECT_EQ(pass("03:00:00"), QString());
        EXPECT_EQ(comment(), QStringLiteral("qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:1|rn:pay1"));
        EXPECT_EQ(flat7b().value("profile"), "Home 10M");
    }
    int writeRuns() const {
        int n = 0;
        for (const sim::SimReceived& r : server->received())
            if (r.words.value(0) == QLatin1String("/system/script/run") &&
                r.words.value(1).startsWith(QStringLiteral("=number=") + QLatin1String(kPppoeWriteScriptPrefix)))
                ++n;
        return n;
    }

    QString routerId = QStringLiteral("r1");
    std::optional<RouterState> before;
    FakeClock clock{QDateTime(kToday, QTime(10, 0))};
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    PppoePlan plan;
    QString secretId;
};

class PppoePassAtEveryStatement : public PppoePassCrossing, public ::testing::WithParamInterface<PassKind> {
protected:
    // After the first, each trial must leave the router as the first left it,
    // which the next pass was shown to book clean.
    void sameAsTheFirst() {
        if (!first) {
            first = snapshot();
            paidAndClean();
            return;
        }
        EXPECT_EQ(comment(), kPaid);
        EXPECT_EQ(pending().value_or(0), 0);
        EXPECT_TRUE(snapshot() == *first) << comment().toStdString();
    }
    std::optional<RouterState> first;
};

// The payment taken while the pass runs, landing at each statement of the
// pass (between every read and every write of it): its write steps aside
// while the pass runs, lands once the pass is over, and the paid cycle stands
// with none of the old cycle's bytes in it, every time.
TEST_P(PppoePassAtEveryStatement, APaymentAtEveryStatementOfThePassKeepsThePaidCycleClean) {
    const PassKind& kind = GetParam();
    const PppoeSubscriber row = listedFlat7b();
    beforeThePayment();
    qint64 statements = 0;
    router.setStatementHook([&](const QString& script, qint64 n) {
        if (script == QLatin1String(kPppoeScriptName)) statements = std::max(statements, n);
    });
    ASSERT_EQ(pass(kind.uptime), QString());
    router.setStatementHook({});
    ASSERT_EQ(comment(), kind.books ? QStringLiteral("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:108") : kBefore);
    ASSERT_EQ(pending(), kind.books ? 0 : 8 * kMb);
    ASSERT_GT(statements, 100);
    // The program's wait before it tries again is the only timer this short.
    const auto waiting = [this] {
        const auto next = clock.nextDueIn();
        return next && *next <= pppoe_subscriber_service::kPassWait;
    };

    for (qint64 k = 1; k <= statements; ++k) {
        SCOPED_TRACE(testing::Message() << "the payment at statement " << k << " of " << statements);
        beforeThePayment();
        std::shared_ptr<RenewalOutcome> renewal;
        router.setStatementHook([&](const QString& script, qint64 n) {
            if (script != QLatin1String(kPppoeScriptName) || n != k || renewal) return;
            renewal = renew(row);
            // The program goes as far as it can while the pass stands here: it reads the secret, and
            // its write finds the pass running and waits.
            EXPECT_TRUE(test::spinUntil([&] { return renewal->done || waiting(); }));
        });
        EXPECT_EQ(pass(kind.uptime), QString()) << "the pass runs to its end";
        router.setStatementHook({});
        ASSERT_TRUE(renewal);
        // It tries again once the pass is over.
        if (!renewal->done) clock.advance(pppoe_subscriber_service::kPassWait);
        ASSERT_TRUE(test::spinUntil([&] { return renewal->done; }));
        ASSERT_TRUE(renewal->value && renewal->value->ok()) << textOf(*renewal);
        EXPECT_EQ(renewal->value->value().written.toComment(), kPaid);
        sameAsTheFirst();
        if (HasFailure()) return;
    }
}

// The pass started at each statement of the payment's write: it finds the
// write's job and steps aside before any change; the write lands whole, and
// the next pass books only the new cycle's bytes.
TEST_P(PppoePassAtEveryStatement, ThePassAtEveryStatementOfThePaymentStepsAside) {
    const PassKind& kind = GetParam();
    const PppoeSubscriber row = listedFlat7b();
    beforeThePayment();
    qint64 statements = 0;
    router.setStatementHook([&](const QString& script, qint64 n) {
        if (script.startsWith(QLatin1String(kPppoeWriteScriptPrefix))) statements = std::max(statements, n);
    });
    const Outcome<PppoeRenewal> counted =
        test::run(pppoe_subscriber_service::renew(bound(), clock, row, plan, kToday, QStringLiteral("pay1")));
    router.setStatementHook({});
    ASSERT_TRUE(counted.ok());
    ASSERT_GT(statements, 10);

    for (qint64 k = 1; k <= statements; ++k) {
        SCOPED_TRACE(testing::Message() << "the pass at statement " << k << " of " << statements);
        beforeThePayment();
        std::optional<QString> passed;
        router.setStatementHook([&](const QString& script, qint64 n) {
            if (!script.startsWith(QLatin1String(kPppoeWriteScriptPrefix)) || n != k || passed) return;
            passed = pass(kind.uptime);
        });
        const Outcome<PppoeRenewal> renewal =
            test::run(pppoe_subscriber_service::renew(bound(), clock, row, plan, kToday, QStringLiteral("pay1")));
        router.setStatementHook({});
        ASSERT_TRUE(passed.has_value());
        EXPECT_TRUE(isStepAsideFailure(*passed)) << passed->toStdString();
        ASSERT_TRUE(renewal.ok()) << renewal.failure().text.toStdString();
        sameAsTheFirst();
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(BookingOrPending, PppoePassAtEveryStatement, ::testing::ValuesIn(kPasses),
                         [](const ::testing::TestParamInfo<PassKind>& info) {
                             return std::string(info.param.books ? "ABookingPass" : "APendingPass");
                         });

// A payment sent again by its id (a retry after a lost reply, the same write
// run twice on the router) adds no second cycle; a new payment does.
TEST_F(PppoePassCrossing, APaymentSentAgainByItsIdChangesNothing) {
    const PppoeSubscriber row = listedFlat7b();
    beforeThePayment();
    const auto first = renew(row);
    ASSERT_TRUE(test::drive(
        clock, [&] { return first->done; }, 60s));
    ASSERT_TRUE(first->value && first->value->ok()) << textOf(*first);
    ASSERT_EQ(comment(), kPaid);
    QString source;
    for (const sim::SimReceived& r : server->received())
        for (const QString& w : r.words)
            if (r.words.value(0) == QLatin1String("/system/script/add") && w.startsWith(QLatin1String("=source=")))
                source = w.mid(8);
    ASSERT_FALSE(source.isEmpty());

    // The program again, from the same listed row.
    const int runs = writeRuns();
    const auto again = renew(row);
    ASSERT_TRUE(test::drive(
        clock, [&] { return again->done; }, 60s));
    ASSERT_TRUE(again->value && again->value->ok()) << textOf(*again);
    EXPECT_EQ(again->value->value().written.toComment(), kPaid);
    EXPECT_EQ(comment(), kPaid);
    EXPECT_EQ(writeRuns(), runs) << "nothing more is written";

    // The same write on the router again, after the pass booked a megabyte of the new cycle.
    session(1 * kMb);
    ASSERT_EQ(pass("03:00:00"), QString());
    const QString booked = QStringLiteral("qm|k:sub|st:active|exp:2026-05-30|dl:10240|used:1|rn:pay1");
    ASSERT_EQ(comment(), booked);
    sim::RosScriptInterpreter interp(router);
    const sim::RosRunResult rerun = interp.run(source);
    ASSERT_TRUE(rerun.error.has_value());
    EXPECT_EQ(pppoeWriteStopOf(rerun.error->reason), PppoeWriteStop::changed) << rerun.error->reason.toStdString();
    EXPECT_EQ(comment(), booked);
    EXPECT_EQ(pending().value_or(0), 0);

    // Another payment is another cycle.
    const auto next = renew(listedFlat7b(), QStringLiteral("pay2"));
    ASSERT_TRUE(test::drive(
        clock, [&] { return next->done; }, 60s));
    ASSERT_TRUE(next->value && next->value->ok()) << textOf(*next);
    EXPECT_EQ(comment(), QStringLiteral("qm|k:sub|st:active|exp:2026-06-29|dl:10240|used:0|rn:pay2"));
}

// A pass that runs longer than the program waits: nothing is written and the
// shop is told so; a payment once it has ended lands.
TEST_F(PppoePassCrossing, APassThatKeepsRunningLeavesTheSecretAndSaysSo) {
    const PppoeSubscriber row = listedFlat7b();
    beforeThePayment();
    const QString job = router.addItem(QStringLiteral("/system/script/job"),
                                       {{"script", QLatin1String(kPppoeScriptName)}, {"type", "scheduler"}});
    server->clearReceived();
    const auto renewal = renew(row);
    ASSERT_TRUE(test::drive(
        clock, [&] { return renewal->done; }, 120s));
    ASSERT_TRUE(renewal->value.has_value()) << renewal->errorText().toStdString();
    ASSERT_FALSE(renewal->value->ok());
    EXPECT_EQ(renewal->value->failure().text, AppLocalizations::current().text("pppoeSubPassRunning"));
    EXPECT_EQ(renewal->value->failure().text,
              "The router's PPPoE script is still running, so nothing was written. Try again in a minute.");
    EXPECT_EQ(writeRuns(), pppoe_subscriber_service::kPassTries);
    EXPECT_EQ(comment(), kBefore);
    EXPECT_EQ(pending(), 5 * kMb);
    EXPECT_EQ(router.items(QStringLiteral("/ppp/active")).size(), 1) << "the session goes on";

    router.removeItem(QStringLiteral("/system/script/job"), job);
    const auto later = renew(row);
    ASSERT_TRUE(test::drive(
        clock, [&] { return later->done; }, 60s));
    ASSERT_TRUE(later->value && later->value->ok()) << textOf(*later);
    paidAndClean();
}

// A router still on the pass from before the step-aside (which never steps
// aside) gets the current one before the payment is written; an old run still
// going is waited out.
TEST_F(PppoePassCrossing, ARouterOnTheOldPassGetsTheCurrentOneBeforeThePayment) {
    const PppoeSubscriber row = listedFlat7b();
    beforeThePayment();
    installThePass(QStringLiteral("qm-enf-11"), QStringLiteral(":log info \"the old pass\""));
    const QString oldRun = router.addItem(QStringLiteral("/system/script/job"),
                                          {{"script", QLatin1String(kPppoeScriptName)}, {"type", "scheduler"}});
    // The old run ends after the program's third try.
    int tries = 0;
    const int filter = router.addFilter(
        [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            const bool write = req.command == QLatin1String("/system/script/run") &&
                               req.attribute(QStringLiteral("number"))
                                   .value_or(QString())
                                   .startsWith(QLatin1String(kPppoeWriteScriptPrefix));
            if (write && ++tries == 4) r.removeItem(QStringLiteral("/system/script/job"), oldRun);
            return next();
        });
    server->clearReceived();
    const auto renewal = renew(row);
    ASSERT_TRUE(test::drive(
        clock, [&] { return renewal->done; }, 60s));
    router.removeFilter(filter);
    ASSERT_TRUE(renewal->value && renewal->value->ok()) << textOf(*renewal);
    const auto pass =
        router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QLatin1String(kPppoeScriptName));
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(pass->value("source"), pppoeEnforcementScript());
    EXPECT_EQ(pass->value("comment"), QLatin1String(kPppoeScriptVersion));
    EXPECT_EQ(tries, 4) << "refused as old, then twice while the old run went on, then written";
    // The current pass went in before the write that landed.
    qsizetype installed = -1;
    qsizetype lastWrite = -1;
    for (qsizetype i = 0; i < server->received().size(); ++i) {
        const QStringList& w = server->received().at(i).words;
        if (w.value(0) == QLatin1String("/system/script/set") &&
            w.contains(QStringLiteral("=source=") + pppoeEnforcementScript()))
            installed = i;
        if (w.value(0) == QLatin1String("/system/script/run") &&
            w.value(1).startsWith(QStringLiteral("=number=") + QLatin1String(kPppoeWriteScriptPrefix)))
            lastWrite = i;
    }
    EXPECT_GE(installed, 0);
    EXPECT_LT(installed, lastWrite);
    paidAndClean();
}

// Two devices on one router, each with the subscriber list read before
// either wrote.
class PppoeTwoDevices : public PppoePassCrossing {
protected:
    void SetUp() override {
        PppoePassCrossing::SetUp();
        other = test::simChannel(*server, clock, false);
        for (int i = 0; i < 2; ++i) {
            PppoeSubscriberDeps deps;
            deps.bind = test::pinnedRouterAs(i == 0 ? channel : other, routerId);
            deps.today = [] { return kToday; };
            deps.clock = &clock;
            deps.can = [](ShopPermission p) { return p == ShopPermission::pppoeManage; };
            deps.renewalId = [this, i] { return QStringLiteral("dev%1-%2").arg(i + 1).arg(++paid[i]); };
            devices[i] = std::make_unique<PppoeSubscriberViewModel>(deps);
        }
    }
    void TearDown() override {
        for (auto& d : devices) d.reset();
        other->dispose();
        PppoePassCrossing::TearDown();
    }
    void bothRead(const QString& comment, const QString& password = QStringLiteral("pw1234")) {
        router.updateItem(QStringLiteral("/ppp/secret"), secretId,
                          {{"profile", "Home 10M"}, {"comment", comment}, {"password", password}});
        for (auto& d : devices) test::run(d->refresh(true));
    }
    PppoeSubscriber listedOn(int device) const {
        for (const PppoeSubscriber& s : devices[device]->subscribers())
            if (s.username == QLatin1String("flat7b")) return s;
        return PppoeSubscriber{};
    }
    bool save(int device, const PppoeSubscriber& opened, const QString& name, const QString& phone,
              const QString& address, std::optional<QString> password = std::nullopt) {
        return test::run(devices[device]->updateDetails(opened, address, name, password, phone));
    }

    std::shared_ptr<CommandExecutorService> other;
    std::unique_ptr<PppoeSubscriberViewModel> devices[2];
    int paid[2] = {0, 0};
};

// The second device's save from a form opened before the first saved is
// refused with a clear text and writes nothing, never putting the first's
// values back; opened again, it saves on top of them.
TEST_F(PppoeTwoDevices, TheSecondEditOfOneSubscriberIsRefusedNeverPutBack) {
    const QString changed = AppLocalizations::current().text("pppoeSubChangedElsewhere");
    EXPECT_EQ(changed, "This subscriber was changed on another device. Open it again to see its new values.");
    const QString start = QStringLiteral("qm|k:sub|st:active|exp:2026-04-30|ph:0911|nm:Tenant 7B|adr:No. 7B");
    struct Case {
        const char* what;
        // The first device's save, or what lands on the router just before the second device's write.
        std::function<void(const PppoeSubscriber&)> first;
        bool whileTheSecondWrites;
        const char* comment; // the router's after both
        const char* password;
    };
    const std::vector<Case> cases{
        {"a new phone, then an address from the older form",
         [this](const PppoeSubscriber& s) {
             EXPECT_TRUE(save(0, s, QStringLiteral("Tenant 7B"), QStringLiteral("0999"), QStringLiteral("No. 7B")));
         },
         false, "qm|k:sub|st:active|exp:2026-04-30|ph:0999|nm:Tenant 7B|adr:No. 7B", "pw1234"},
        {"a new password, then an address from the older form",
         [this](const PppoeSubscriber& s) {
             EXPECT_TRUE(save(0, s, QStringLiteral("Tenant 7B"), QStringLiteral("0911"), QStringLiteral("No. 7B"),
                              QStringLiteral("newpass9")));
         },
         false, "qm|k:sub|st:active|exp:2026-04-30|ph:0911|nm:Tenant 7B|adr:No. 7B", "newpass9"},
        {"a new phone landing between the second's read and its write",
         [this](const PppoeSubscriber&) {
             router.updateItem(QStringLiteral("/ppp/secret"), secretId,
                               {{"comment", "qm|k:sub|st:active|exp:2026-04-30|ph:0999|nm:Tenant 7B|adr:No. 7B"}});
         },
         true, "qm|k:sub|st:active|exp:2026-04-30|ph:0999|nm:Tenant 7B|adr:No. 7B", "pw1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bothRead(start);
        const PppoeSubscriber first = listedOn(0);
        const PppoeSubscriber second = listedOn(1);
        int filter = -1;
        if (c.whileTheSecondWrites) {
            filter = router.addFilter([&, landed = false](sim::SimRouter&, const sim::SimRequest& req,
                                                          const std::function<sim::SimReply()>& next) mutable {
                if (!landed && req.command == QLatin1String("/system/script/run")) {
                    landed = true;
                    c.first(first);
                }
                return next();
            });
        } else {
            c.first(first);
        }
        EXPECT_FALSE(save(1, second, QStringLiteral("Tenant 7B"), QStringLiteral("0911"), QStringLiteral("No. 9")));
        if (filter >= 0) router.removeFilter(filter);
        EXPECT_EQ(devices[1]->error(), changed);
        EXPECT_EQ(comment(), QString::fromLatin1(c.comment));
        EXPECT_EQ(flat7b().value("password"), QString::fromLatin1(c.password));

        // Opened again, the second device saves its address beside the first's change.
        test::run(devices[1]->refresh(true));
        EXPECT_TRUE(save(1, listedOn(1), listedOn(1).meta.name().value_or(QString()),
                         listedOn(1).meta.phone().value_or(QString()), QStringLiteral("No. 9")))
            << devices[1]->error().value_or(QString()).toStdString();
        EXPECT_EQ(comment(), QString::fromLatin1(c.comment).replace(QStringLiteral("No. 7B"), QStringLiteral("No. 9")));
        EXPECT_EQ(flat7b().value("password"), QString::fromLatin1(c.password))
            << "the password the form showed is kept";
    }
}

// Two payments taken for one subscriber on two devices, one landing between the
// other's read and its write: both cycles are on the router.
TEST_F(PppoeTwoDevices, TwoPaymentsOnTwoDevicesAreTwoCycles) {
    bothRead(QStringLiteral("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:100"));
    const PppoeSubscriber first = listedOn(0);
    const PppoeSubscriber second = listedOn(1);
    bool landed = false;
    const int filter =
        router.addFilter([&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (!landed && req.command == QLatin1String("/system/script/run")) {
                landed = true;
                EXPECT_TRUE(test::run(devices[0]->renew(first, plan)))
                    << devices[0]->error().value_or("").toStdString();
            }
            return next();
        });
    EXPECT_TRUE(test::run(devices[1]->renew(second, plan))) << devices[1]->error().value_or("").toStdString();
    router.removeFilter(filter);
    ASSERT_TRUE(landed);
    EXPECT_EQ(comment(), "qm|k:sub|st:active|exp:2026-06-29|dl:10240|used:0|rn:dev2-1");
    EXPECT_EQ(devices[1]->notice(), QString::fromUtf8("flat7b paid \xe2\x80\x94 due 2026-06-29"));
}

} // namespace
} // namespace qm::pppoe_pass_crossing_test
