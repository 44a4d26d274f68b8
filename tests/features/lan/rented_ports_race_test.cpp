// Rented ports against what runs beside them: the router's own 5-minute pass
// between a change's read and its write, a second press, a second device.

#include "tests/features/lan/rented_ports_fixture.h"

#include "core/scripts/rent_network.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/cloud/embedded_sales_shop.h"
#include "tools/routersim/script/ros_script_interpreter.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

namespace qm::rented_ports_race_tests {
namespace {

using rented_ports_test::RentedPortsSim;

constexpr std::int64_t kGb = 1073741824LL;
const QString kPort = QStringLiteral("ether3");
const QString kIf = QStringLiteral("vlan_rent_ether3");

class RentedPortsRace : public RentedPortsSim {
protected:
    // ether3 rented with 5 GB for 2 days, 1,000 bytes booked and 300,000,000 on its counters.
    void rentedWithTraffic() {
        RentedPortsViewModel& m = rented();
        ASSERT_TRUE(setRole(kPort, PortRoleOption::notUsed()));
        load();
        ASSERT_EQ(go(m.rent(kPort, fiveGbTwoDays(), std::nullopt)), std::nullopt);
        editStamp(kPort, QRegularExpression(QStringLiteral(" -used:\\d+")), QStringLiteral(" -used:1000"));
        count(PortLimitDirection::down, 200'000'000);
        count(PortLimitDirection::up, 100'000'000);
        load();
        test::run(vm->fetchLanData(true));
    }
    void count(PortLimitDirection d, qint64 bytes) {
        const auto row = router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                                         portLimitCounterComment(kIf, d));
        ASSERT_TRUE(row);
        router.updateItem(QStringLiteral("/ip/firewall/mangle"), row->value(QStringLiteral(".id")),
                          {{QStringLiteral("bytes"), QString::number(bytes)}});
    }
    PortLimitStamp stampNow() const {
        return parsePortLimitComment(stateRule(kPort).value(QStringLiteral("comment")))
            .value_or(PortLimitComment{})
            .stamp;
    }
    void runPass() {
        sim::RosScriptInterpreter interpreter(router);
        sim::RosRunOptions options;
        options.scriptName = QString::fromLatin1(kPortLimitScriptName);
        const sim::RosRunResult r = interpreter.run(portLimitScriptSource(), options);
        ASSERT_TRUE(r.ok()) << r.error->reason.toStdString();
    }
    // The router's pass runs once, when the change has read the limits and
    // turns to the rules (to write them, to read one again first, or to run
    // the script that writes the state rule on the router).
    void passBeforeTheWrite() {
        filter = router.addFilter(
            [this](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                const bool stateRule = req.path == QLatin1String("/ip/firewall/filter") &&
                                       (req.verb != QLatin1String("print") ||
                                        req.queries.join(QLatin1Char(' ')).contains(QLatin1String(".id=")));
                const bool mergeRun = req.command == QLatin1String("/system/script/run") &&
                                      req.attribute(QStringLiteral("number"))
                                          .value_or(QString())
                                          .startsWith(QLatin1String(kPortLimitMergeScriptName));
                if (!passed && !inMerge && (stateRule || mergeRun)) {
                    passed = true;
                    runPass();
                }
                if (!mergeRun) return next();
                // The script's own sentences are one run on the router.
                inMerge = true;
                const auto done = qScopeGuard([this] { inMerge = false; });
                return next();
            });
    }

    bool passed = false;
    bool inMerge = false;
    int filter = -1;
};

// Each change of a limit the pass books into: the bytes it booked between
// the change's read and its write stay booked.
TEST_F(RentedPortsRace, TheRoutersPassBetweenAChangesReadAndItsWriteLosesNoBookedByte) {
    struct Case {
        const char* name;
        std::function<std::optional<QString>()> change;
        std::function<void(const PortLimitStamp&)> expect;
    };
    const std::vector<Case> cases = {
        {"block", [this] { return go(rp->blockNow(kPort)); }, [](const PortLimitStamp& s) { EXPECT_TRUE(s.held); }},
        // Pressed on a card read before another device opened the port again.
        {"unblock", [this] { return go(rp->unblock(kPort)); }, [](const PortLimitStamp& s) { EXPECT_FALSE(s.held); }},
        {"edit",
         [this] {
             const RentLimitInput in = rp->limitInputOf(kPort).copyWith({.dataAmount = QStringLiteral("6")});
             return go(rp->editLimit(kPort, in));
         },
         [](const PortLimitStamp& s) { EXPECT_EQ(s.limBytes, 6 * kGb); }},
        {"extend",
         [this]() -> std::optional<QString> {
             const PortLimitExtension more{QStringLiteral("1"), {}, {}};
             auto done = test::capture(vm->extendLimit(kPort, more));
             EXPECT_TRUE(test::spinUntil([&] { return done->done; }));
             if (done->error) return done->errorText();
             return std::nullopt;
         },
         [](const PortLimitStamp& s) { EXPECT_EQ(s.limBytes, 6 * kGb); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rentedWithTraffic();
        ASSERT_EQ(stampNow().usedBytes, 1000);
        passed = false;
        passBeforeTheWrite();
        EXPECT_EQ(c.change(), std::nullopt);
        EXPECT_TRUE(passed) << "the pass ran";
        const PortLimitStamp after = stampNow();
        EXPECT_EQ(after.usedBytes, 300'001'000) << "the bytes the pass booked stay booked";
        c.expect(after);
        router.removeFilter(filter);
        ASSERT_EQ(go(rp->stopRenting(kPort)), std::nullopt);
        rp.reset();
    }
}

// A reset and a renewal start from 0: what the pass booked meanwhile goes with the rest.
TEST_F(RentedPortsRace, AResetAndARenewalStillStartFromZero) {
    rentedWithTraffic();
    passBeforeTheWrite();
    auto reset = test::capture(vm->resetLimitUsage(kPort));
    ASSERT_TRUE(test::spinUntil([&] { return reset->done; }));
    EXPECT_FALSE(reset->error) << reset->errorText().toStdString();
    EXPECT_TRUE(passed);
    EXPECT_EQ(stampNow().usedBytes, 0);

    count(PortLimitDirection::down, 5000);
    load();
    passed = false;
    EXPECT_EQ(go(rp->renew(kPort, {}, std::nullopt)), std::nullopt);
    EXPECT_TRUE(passed);
    EXPECT_EQ(stampNow().usedBytes, 0);
}

RentedPortAsks yesFor(std::int64_t price) {
    RentedPortAsks asks;
    asks.confirm = [price](RentedPortAsk) -> QCoro::Task<std::optional<RentedPortAnswer>> {
        co_return RentedPortAnswer{price};
    };
    return asks;
}

// A second press while the first renewal still runs (here: while it reads
// the cards again after its sale) records no second sale.
TEST_F(RentedPortsRace, ASecondPressWhileARenewalRunsRecordsNoSecondSale) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<test::TaskOutcome<std::optional<QString>>>()> press;
        std::optional<QString> text;
    };
    const std::vector<Case> cases = {
        {"the card's button",
         [this] {
             auto end = test::capture(rp->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
             auto out = std::make_shared<test::TaskOutcome<std::optional<QString>>>();
             // Let go: no question, no run, no text.
             out->done = true;
             out->value = std::optional<QString>();
             EXPECT_TRUE(end->done);
             if (end->value && *end->value != RentedPortEnd{}) out->value = end->value->text;
             return out;
         },
         std::nullopt},
        {"the renewal itself", [this] { return test::capture(rp->renew(kPort, {}, 4000)); },
         QStringLiteral("Another change is still running.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rentedWithTraffic();
        // Each row rents anew at the same router time: the same period as the last row's.
        sales.recorded.clear();
        sales.renewals.clear();
        std::shared_ptr<test::TaskOutcome<std::optional<QString>>> second;
        bool pressedAgain = false;
        QObject::connect(rp.get(), &RentedPortsViewModel::changed, rp.get(), [&] {
            if (pressedAgain || rp->busyPort() || sales.recorded.isEmpty()) return;
            pressedAgain = true;
            second = c.press();
        });
        auto first = test::capture(rp->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
        ASSERT_TRUE(test::spinUntil([&] { return first->done && second && second->done; }));
        ASSERT_TRUE(first->value);
        EXPECT_EQ(first->value->kind, RentedPortEnd::Kind::done) << first->value->text.toStdString();
        ASSERT_TRUE(second->value);
        EXPECT_EQ(*second->value, c.text);
        EXPECT_EQ(sales.recorded.size(), 1);
        ASSERT_EQ(go(rp->stopRenting(kPort)), std::nullopt);
        rp.reset();
    }
}

// Two devices of one shop, each with its own program over one cloud, renew
// the same port from cards showing the same period.
class RentedPortsTwoDevices : public RentedPortsRace {
protected:
    struct Device {
        std::unique_ptr<SalesService> sales;
        std::shared_ptr<FirestoreRentalSaleRecorder> recorder;
        std::unique_ptr<LanManagementViewModel> lan;
        std::unique_ptr<RentedPortsViewModel> rented;
    };

    void SetUp() override {
        RentedPortsRace::SetUp();
        shop.emplace(clock, QVariantList{QStringLiteral("router.admin"), QStringLiteral("sales.view")},
                     QStringLiteral("S"), routerId);
        other = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{shop->dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        test::run(other->accounts().signIn(shop->email, QStringLiteral("pass-word")));
    }
    void TearDown() override {
        for (Device* d : {&a, &b}) {
            d->rented.reset();
            d->lan.reset();
        }
        RentedPortsRace::TearDown();
    }
    void open(Device& d, cloud::Cloud& cloud) {
        d.sales = std::make_unique<SalesService>(cloud.documents(), clock, [&cloud] {
            const auto user = cloud.accounts().currentUser();
            return user ? std::optional<QString>(user->email) : std::nullopt;
        });
        d.recorder = std::make_shared<FirestoreRentalSaleRecorder>(*d.sales, clock);
        d.recorder->push = [](std::shared_ptr<CommandExecutorService>, QString, QString) -> QCoro::Task<ExtensionSale> {
            co_return ExtensionSale::recorded();
        };
        LanManagementDeps lanDeps;
        lanDeps.clock = &clock;
        lanDeps.bind = [this] { return handle(); };
        lanDeps.can = [](ShopPermission) { return true; };
        d.lan = std::make_unique<LanManagementViewModel>(std::move(lanDeps));
        ASSERT_TRUE(test::spinUntil([&] { return !d.lan->isLoading(); }));
        RentedPortsDeps deps;
        deps.clock = &clock;
        deps.bind = [this] { return handle(); };
        deps.shopId = [] { return QStringLiteral("S"); };
        deps.can = [](ShopPermission) { return true; };
        deps.saleRecorder = d.recorder;
        d.rented = std::make_unique<RentedPortsViewModel>(std::move(deps), *d.lan);
        test::run(d.rented->load());
    }
    int renewSales() {
        const auto snap = test::run(shop->cloud->documents().query(
            cloud::Query(QStringLiteral("routers/") + routerId + QStringLiteral("/sales"))));
        int n = 0;
        for (const auto& d : snap.docs)
            if (d.data.value(QStringLiteral("kind")).toString() == QLatin1String("renew")) ++n;
        return n;
    }

    std::optional<test::EmbeddedSalesShop> shop;
    std::shared_ptr<cloud::EmbeddedCloud> other;
    Device a;
    Device b;
};

TEST_F(RentedPortsTwoDevices, TheSecondDeviceIsToldWhyAndRecordsNoSale) {
    rentedWithTraffic();
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC));
    open(a, *shop->cloud);
    open(b, *other);
    ASSERT_TRUE(b.rented->cardOf(kPort));
    const PortLimitStamp shown = b.rented->cardOf(kPort)->limit->stamp;

    const RentedPortEnd first = test::run(a.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    EXPECT_EQ(first.kind, RentedPortEnd::Kind::done) << first.text.toStdString();
    EXPECT_FALSE(first.saleFailed) << first.text.toStdString();
    EXPECT_EQ(renewSales(), 1);
    const PortLimitStamp renewed = stampNow();
    EXPECT_NE(renewed.untilNum, shown.untilNum);

    // B's card still shows the period A renewed.
    server->clearReceived();
    const RentedPortEnd second = test::run(b.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    EXPECT_EQ(second.kind, RentedPortEnd::Kind::failed);
    EXPECT_EQ(second.text, AppLocalizations::current().format("rpRenewedAlready", {kPort}));
    EXPECT_EQ(renewSales(), 1);
    EXPECT_EQ(writes(), QStringList()) << "nothing was sent to the router";
    EXPECT_EQ(stampNow(), renewed);

    // Read again, B's card shows the new period: renewing that one is a new sale.
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC));
    test::run(b.rented->load());
    const RentedPortEnd next = test::run(b.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    EXPECT_EQ(next.kind, RentedPortEnd::Kind::done) << next.text.toStdString();
    EXPECT_EQ(renewSales(), 2);
}

// Two devices edit one port's limit: the second form, opened on what the
// first changed since, is refused, saying what changed, and writes nothing; a
// change that writes only its own part (a block) goes on top of the other's.
TEST_F(RentedPortsTwoDevices, TheSecondEditOfALimitIsToldWhatChangedAndWritesNothing) {
    const AppLocalizations& l = AppLocalizations::current();
    struct Case {
        const char* name;
        // Device A's change, made while B's form is open.
        std::function<std::optional<QString>()> first;
        // The part B is told of.
        const char* part;
    };
    const std::vector<Case> cases = {
        {"data",
         [this] {
             return go(a.rented->editLimit(
                 kPort, a.rented->limitInputOf(kPort).copyWith({.dataAmount = QStringLiteral("6")})));
         },
         "rpPartData"},
        {"time",
         [this] {
             return go(a.rented->editLimit(
                 kPort, a.rented->limitInputOf(kPort).copyWith(
                            {.timeMode = PortLimitTimeMode::duration, .days = QStringLiteral("3")})));
         },
         "rpPartTime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rentedWithTraffic();
        open(a, *shop->cloud);
        open(b, *other);
        std::optional<QString> said;
        PortLimitStamp afterFirst;
        RentedPortAsks asks;
        asks.editLimit = [&](RentedPortCard card) -> QCoro::Task<bool> {
            EXPECT_EQ(c.first(), std::nullopt);
            afterFirst = stampNow();
            // B's form was filled in over the card it opened on: 7 GB.
            const RentLimitInput in = RentLimitInput::of(card.limit).copyWith({.dataAmount = QStringLiteral("7")});
            said = co_await b.rented->editLimit(kPort, in);
            co_return !said;
        };
        const RentedPortEnd end = test::run(b.rented->runAction(kPort, RentedPortAction::edit, asks));
        EXPECT_EQ(end.kind, RentedPortEnd::Kind::notRun);
        ASSERT_TRUE(said);
        EXPECT_EQ(*said, l.format("rpLimitChangedElsewhere", {kPort, l.text(c.part)}));
        EXPECT_EQ(stampNow(), afterFirst) << "A's change stands, nothing of B's was written";
        ASSERT_TRUE(b.rented->cardOf(kPort));
        EXPECT_EQ(b.rented->cardOf(kPort)->limit->stamp, afterFirst) << "B's card shows the limit as it is";
        // B's own part goes over A's change.
        EXPECT_EQ(go(b.rented->blockNow(kPort)), std::nullopt);
        EXPECT_TRUE(stampNow().held);
        EXPECT_EQ(stampNow().limBytes, afterFirst.limBytes);
        EXPECT_EQ(stampNow().untilNum, afterFirst.untilNum);
        for (Device* d : {&a, &b}) {
            d->rented.reset();
            d->lan.reset();
        }
        ASSERT_EQ(go(rp->stopRenting(kPort)), std::nullopt);
        rp.reset();
    }
}

// A renewal pressed on a card showing a period another device renewed since
// (no sale, so no period mark) is refused, saying the end time changed.
TEST_F(RentedPortsTwoDevices, ARenewalOfAPeriodRenewedElsewhereIsToldAndWritesNothing) {
    const AppLocalizations& l = AppLocalizations::current();
    rentedWithTraffic();
    open(a, *shop->cloud);
    open(b, *other);
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(go(a.rented->renew(kPort, {}, std::nullopt)), std::nullopt);
    const PortLimitStamp renewed = stampNow();
    const std::optional<QString> said = go(b.rented->renew(kPort, {}, std::nullopt));
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, l.format("rpLimitChangedElsewhere", {kPort, l.text("rpPartTime")}));
    EXPECT_EQ(stampNow(), renewed);
}

// The other device's change lands after this one read the limit and before its
// write runs: the router finds the rule changed, writes nothing, and the
// second read tells what changed.
TEST_F(RentedPortsTwoDevices, AChangeThatLandsBetweenTheReadAndTheWriteIsCaughtOnTheRouter) {
    const AppLocalizations& l = AppLocalizations::current();
    rentedWithTraffic();
    open(b, *other);
    const PortLimitStamp shown = b.rented->cardOf(kPort)->limit->stamp;
    PortLimitStamp other = shown;
    other.limBytes = 6 * kGb;
    bool landed = false;
    const int between = router.addFilter(
        [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (!landed && req.command == QLatin1String("/system/script/run") &&
                req.attribute(QStringLiteral("number"))
                    .value_or(QString())
                    .startsWith(QLatin1String(kPortLimitMergeScriptName))) {
                landed = true;
                // The other device's write, as the router holds it.
                const sim::SimItem row = stateRule(kPort);
                r.updateItem(
                    QStringLiteral("/ip/firewall/filter"), row.value(QStringLiteral(".id")),
                    {{QStringLiteral("comment"),
                      portLimitStateComment(
                          kIf, other.copyWith({.usedBytes = parsePortLimitComment(row.value(QStringLiteral("comment")))
                                                                ->stamp.usedBytes}))}});
            }
            return next();
        });
    const RentLimitInput in = b.rented->limitInputOf(kPort).copyWith({.dataAmount = QStringLiteral("7")});
    const std::optional<QString> said = go(b.rented->editLimit(kPort, in));
    router.removeFilter(between);
    EXPECT_TRUE(landed);
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, l.format("rpLimitChangedElsewhere", {kPort, l.text("rpPartData")}));
    EXPECT_EQ(stampNow().limBytes, 6 * kGb) << "the other device's change stands";
}

// A renewal the router refuses takes its mark back: pressed again, it renews and sells once.
TEST_F(RentedPortsTwoDevices, ARenewalTheRouterRefusedCanBePressedAgain) {
    rentedWithTraffic();
    open(a, *shop->cloud);
    bool refused = false;
    const int refusing = router.addFilter(
        [&refused](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (!refused && req.command == QLatin1String("/ip/firewall/filter/set")) {
                refused = true;
                throw sim::SimTrap(QStringLiteral("failure: busy"));
            }
            return next();
        });
    const RentedPortEnd failed = test::run(a.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    EXPECT_EQ(failed.kind, RentedPortEnd::Kind::failed);
    EXPECT_TRUE(refused);
    EXPECT_EQ(renewSales(), 0);
    const RentedPortEnd again = test::run(a.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    EXPECT_EQ(again.kind, RentedPortEnd::Kind::done) << again.text.toStdString();
    EXPECT_EQ(renewSales(), 1);
    router.removeFilter(refusing);
}

// Both press together: both read the same limit before either writes.
TEST_F(RentedPortsTwoDevices, PressedTogetherOnlyOneRenews) {
    rentedWithTraffic();
    open(a, *shop->cloud);
    open(b, *other);
    auto first = test::capture(a.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    auto second = test::capture(b.rented->runAction(kPort, RentedPortAction::renew, yesFor(4000)));
    ASSERT_TRUE(test::spinUntil([&] { return first->done && second->done; }));
    ASSERT_TRUE(first->value && second->value);
    QList<RentedPortEnd::Kind> kinds{first->value->kind, second->value->kind};
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (QList<RentedPortEnd::Kind>{RentedPortEnd::Kind::failed, RentedPortEnd::Kind::done}));
    EXPECT_EQ(renewSales(), 1);
}

} // namespace
} // namespace qm::rented_ports_race_tests
