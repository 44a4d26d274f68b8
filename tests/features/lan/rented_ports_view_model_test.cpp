/*
 * Runs the rented-ports view model against a simulated router and a recording sale store, and
 * checks what an action returns, what it sends and what the card shows afterwards. A typical test
 * frees a port, rents it through the view model, changes the simulator behind its back, reloads,
 * then acts again. Action results are optional strings: empty means success, text is the refusal
 * or failure, also kept in message(). The simulator, clock, selected router and admin flag are
 * shared fixture state, so a change made outside the view model shows on the cards only after
 * load(). The last tests call static helpers without a router.
 */
#include "tests/features/lan/rented_ports_fixture.h"

#include "core/scripts/rent_network.h"

#include <gtest/gtest.h>

namespace qm::rented_ports_tests {
namespace {

using rented_ports_test::RentedPortsSim;

// Adds the starting state and three table-style cases to the simulator fixture. The case helpers
// return void because gtest's ASSERT macros need that. A failed ASSERT leaves only the helper, not
// the calling test, so the tests make the helper call their last statement.
class RentedPortsVm : public RentedPortsSim {
protected:
    // ether3 taken off the hotspot, as a shop leaves a spare port.
    RentedPortsViewModel& withSparePort() {
        RentedPortsViewModel& m = rented();
        // EXPECT rather than ASSERT, since a function that returns a reference cannot use the
        // ASSERT macros. If the role change fails, the test goes on and later checks fail as well.
        EXPECT_TRUE(setRole(QStringLiteral("ether3"), PortRoleOption::notUsed()));
        load();
        return m;
    }
    // Counts the filter rules that really block the port: the comment must carry both the port's
    // rent name and the app's tag, and the rule must not be disabled. The simulator rows may hold
    // either "true" or "yes" for disabled, so both are checked. A blocked port gives 2 and an
    // unblocked one 0, which tells a rule switched off from one switched on where a plain row
    // count could not.
    int filterRulesEnabled(const QString& port) const {
        int n = 0;
        for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/filter")))
            if (row.value(QStringLiteral("comment")).contains(QStringLiteral("vlan_rent_") + port) &&
                row.value(QStringLiteral("comment")).contains(QStringLiteral("[qm-pl-v1]")) &&
                row.value(QStringLiteral("disabled")) != QLatin1String("true") &&
                row.value(QStringLiteral("disabled")) != QLatin1String("yes"))
                ++n;
        return n;
    }
    void rentCase(const RentLimitInput& input, std::optional<std::int64_t> price, bool limit,
                  const std::optional<QString>& plan);
    void refusalCase(const std::function<void()>& arrange, const RentLimitInput& input,
                     std::optional<std::int64_t> price, const QString& text);
    void renewCase(const std::function<void()>& arrange, const std::optional<QString>& text, std::int64_t until,
                   bool held);
};

// Rents ether3 from start to finish and compares the preview with the result. The choices are
// loaded first because choiceOf() and summaryFor() are asked about them. The preview promises VLAN
// 3000 and a /28 subnet, and the card must then show the same VLAN. The plan argument doubles as
// the switch for the sale checks: with a value there must be one sale and one push, without it
// neither.
void RentedPortsVm::rentCase(const RentLimitInput& input, std::optional<std::int64_t> price, bool limit,
                             const std::optional<QString>& plan) {
    RentedPortsViewModel& m = withSparePort();
    test::run(m.loadRentChoices());
    ASSERT_TRUE(m.choiceOf(QStringLiteral("ether3")));
    EXPECT_EQ(m.choiceOf(QStringLiteral("ether3"))->use, RentPortUse::notUsed);
    const std::optional<RentPortSummary> summary = m.summaryFor(QStringLiteral("ether3"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->vlanId, 3000);
    EXPECT_TRUE(summary->subnet.cidr().endsWith(QLatin1String("/28")));

    EXPECT_EQ(go(m.rent(QStringLiteral("ether3"), input, price)), std::nullopt)
        << m.message().value_or(QString()).toStdString();
    const std::optional<RentedPortCard> card = m.cardOf(QStringLiteral("ether3"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, RentedPortStatus::active) << card->problems.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(card->vlanId, 3000);
    EXPECT_EQ(card->limit.has_value(), limit);
    if (limit) {
        // The input's 5 GB is counted in binary units: 5 * 1024 * 1024 * 1024 = 5,368,709,120
        // bytes. The two days become 2 * 86400 = 172,800 seconds.
        EXPECT_EQ(card->limit->stamp.limBytes, 5'368'709'120LL);
        EXPECT_EQ(card->limit->stamp.periodSeconds(), 2 * 86400);
    }
    EXPECT_EQ(m.focusPort(), QStringLiteral("ether3"));
    if (plan) {
        ASSERT_EQ(sales.recorded.size(), 1);
        EXPECT_EQ(sales.recorded[0].planName, *plan);
        EXPECT_EQ(sales.recorded[0].routerId, QStringLiteral("r1"));
        EXPECT_EQ(sales.recorded[0].shopId, QStringLiteral("S"));
        EXPECT_EQ(sales.recorded[0].extra.value(QStringLiteral("kind")).toString(), QStringLiteral("rent"));
        ASSERT_EQ(pushes.size(), 1);
        EXPECT_TRUE(pushes[0].endsWith(QLatin1String(" rent-ether3")));
        EXPECT_EQ(m.lastSale(), ExtensionSale::recorded());
    } else {
        // lastSale() must be empty here and not a failed sale, so a caller can tell "no sale was
        // wanted" from "the sale went wrong".
        EXPECT_TRUE(sales.recorded.isEmpty());
        EXPECT_FALSE(m.lastSale());
    }
}

TEST_F(RentedPortsVm, RentingWithALimitAndAPriceMakesTheNetworkTheLimitAndTheSale) {
    // In the expected plan name, 5120 is the 5 GB in megabytes, the 2 is the days and the last
    // number is the price.
    rentCase(fiveGbTwoDays(), 3000, true, QStringLiteral("Rent ether3_5120:1:0:2:0:0:3000"));
}

TEST_F(RentedPortsVm, RentingWithNoLimitAndNoPriceOnlyChangesTheRole) {
    rentCase({}, std::nullopt, false, std::nullopt);
}

TEST_F(RentedPortsVm, RentingForAPriceOfZeroRecordsASaleOfZero) {
    // A price of 0 is not the same as no price. The optional holds a value, so a sale is still
    // recorded, with 0 for the data, the days and the price. Testing the price for truth instead
    // of has_value() would lose this sale.
    rentCase({}, 0, false, QStringLiteral("Rent ether3_0:1:0:0:0:0:0"));
}

// Renting has two router steps, the port's role and then its limit, and the first is not undone
// when the second fails. The returned text therefore says that the port is rented, the card
// exists, and no sale is recorded even though a price of 3000 was given.
TEST_F(RentedPortsVm, ALimitThatFailsLeavesThePortRentedWithoutASale) {
    RentedPortsViewModel& m = withSparePort();
    // Fails only the mangle rule that the limit needs. Other commands go on through next(), so the
    // role change before it succeeds.
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/ip/firewall/mangle/add")) throw sim::SimTrap(QStringLiteral("no space"));
        return next();
    });
    const std::optional<QString> out = go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), 3000));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->startsWith(QLatin1String("ether3 is rented, but its limit was not saved: ")))
        << out->toStdString();
    EXPECT_FALSE(out->contains(QLatin1String("Exception: ")));
    EXPECT_TRUE(sales.recorded.isEmpty());
    ASSERT_TRUE(m.cardOf(QStringLiteral("ether3")));
    EXPECT_EQ(m.message(), out);
}

// Checks that a refused rent returns its text, keeps the same text in message(), records no sale
// and writes nothing to the router. The arrange step runs after the port is freed and loaded, so
// the condition is one that the action itself must notice.
void RentedPortsVm::refusalCase(const std::function<void()>& arrange, const RentLimitInput& input,
                                std::optional<std::int64_t> price, const QString& text) {
    RentedPortsViewModel& m = withSparePort();
    if (arrange) arrange();
    // Freeing the port has already sent writes. Without this clear they would still be in the log
    // and the "nothing sent" check would fail.
    server->clearReceived();
    EXPECT_EQ(go(m.rent(QStringLiteral("ether3"), input, price)), text);
    EXPECT_EQ(m.message(), text);
    EXPECT_TRUE(sales.recorded.isEmpty());
    EXPECT_EQ(writes(), QStringList()) << "nothing sent";
}

TEST_F(RentedPortsVm, RefusedWithoutRouterAdmin) {
    // The flag is turned off after the load, so the permission has to be asked when the action
    // runs and not remembered from earlier.
    refusalCase([this] { admin = false; }, {}, std::nullopt,
                QStringLiteral("Your account does not have permission to do this (router.admin). Ask a shop admin."));
}

TEST_F(RentedPortsVm, RefusedForANegativePrice) { refusalCase({}, {}, -1, QStringLiteral("The price is not valid.")); }

TEST_F(RentedPortsVm, RefusedForAnInvalidLimit) {
    RentLimitInput badData;
    // Data is switched on but no amount is given, so the refusal names the data part. The price of
    // 100 is valid, which leaves the limit as the reason.
    badData.data = true;
    refusalCase({}, badData, 100, QStringLiteral("The limit is not valid (data)."));
}

TEST_F(RentedPortsVm, RefusedWhenAnotherRouterIsSelected) {
    refusalCase([this] { routerId = QStringLiteral("r2"); }, {}, std::nullopt,
                QStringLiteral("Another router was selected. The list is being read again. Nothing was changed."));
}

TEST_F(RentedPortsVm, RefusedWithoutARouter) {
    refusalCase([this] { ch.reset(); }, {}, std::nullopt,
                QStringLiteral("No router selected. Please select a router first."));
}

// The cards belong to the router they were read from. After the selection moves to r2,
// stopRenting() must refuse rather than act on r2 with a list from r1, and it starts a new read
// itself; the test calls no load() and only waits for loading() to end.
TEST_F(RentedPortsVm, AnotherRouterEmptiesTheCardsAndReadsAgain) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), {}, std::nullopt)), std::nullopt);
    ASSERT_EQ(m.cards().size(), 1);
    routerId = QStringLiteral("r2");
    EXPECT_EQ(go(m.stopRenting(QStringLiteral("ether3"))),
              QStringLiteral("Another router was selected. The list is being read again. Nothing was changed."));
    ASSERT_TRUE(test::spinUntil([&] { return !m.loading(); }));
    EXPECT_EQ(m.listRouterId(), QStringLiteral("r2"));
    // The second router here is the same simulator, so its read finds the port again.
    EXPECT_EQ(m.cards().size(), 1);
    // The port still carries VLAN 3000 on the bridge, so the refused stop did not touch it.
    EXPECT_EQ(portRow(QStringLiteral("ether3")).value(QStringLiteral("pvid")), QStringLiteral("3000"));
}

// The lock covers the whole view model and not one port: while ether3 is being rented, blocking
// ether4 is refused too. It is released when the first action ends, which the empty busyPort() at
// the end shows.
TEST_F(RentedPortsVm, ASecondActionWhileOneRunsIsRefused) {
    RentedPortsViewModel& m = withSparePort();
    // Starts the rent without waiting for it. busyPort() is checked straight afterwards, so the
    // action must mark itself busy before it first suspends.
    auto first = test::capture(m.rent(QStringLiteral("ether3"), {}, std::nullopt));
    ASSERT_EQ(m.busyPort(), QStringLiteral("ether3"));
    EXPECT_EQ(go(m.blockNow(QStringLiteral("ether4"))), QStringLiteral("Another change is still running."));
    ASSERT_TRUE(test::spinUntil([&] { return first->done; }));
    ASSERT_TRUE(first->value);
    EXPECT_EQ(*first->value, std::nullopt);
    EXPECT_FALSE(m.busyPort());
}

// The sale must use the router id taken when the action began. Reading the current selection at
// the moment of sale would book r1's rent under r2.
TEST_F(RentedPortsVm, ASaleMadeAfterARouterSwitchNamesTheRouterItRanOn) {
    RentedPortsViewModel& m = withSparePort();
    // The selection changes while the port moves.
    router.addFilter([this](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        // Switches the selection in the middle of the rent, when the bridge port is written and
        // before the sale is made. The command itself still goes through.
        if (req.command == QLatin1String("/interface/bridge/port/set")) routerId = QStringLiteral("r2");
        return next();
    });
    EXPECT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), 3000)), std::nullopt);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded[0].routerId, QStringLiteral("r1"));
    EXPECT_EQ(sales.asked, QStringList{QStringLiteral("r1")});
}

// The router work is already done when the sale is recorded, so a sale that hangs must not turn
// the rent into a failure. The action returns success, the card stays, and the trouble appears
// only in lastSale(). This needs its own view model, built with a recorder whose tracking answer
// takes an hour of test clock.
TEST_F(RentedPortsVm, ASaleThatNeverAnswersFailsAfterItsTimeButTheRentStands) {
    RentedPortsViewModel& m = withSparePort();
    auto recorder = std::make_shared<FirestoreRentalSaleRecorder>(sales, clock);
    auto asked = std::make_shared<bool>(false);
    recorder->trackingState = [this, asked](QString) -> QCoro::Task<SaleTracking> {
        *asked = true;
        co_await delay(clock, std::chrono::hours(1));
        co_return SaleTracking::on;
    };
    // Longer than the one-hour delay, so the recorder's own step limit cannot end the wait first.
    // The failure seen below then has to come from the time limit around the sale.
    recorder->stepTimeout = std::chrono::hours(2);
    RentedPortsDeps deps;
    deps.clock = &clock;
    deps.bind = [this] { return handle(); };
    deps.can = [](ShopPermission) { return true; };
    deps.saleRecorder = recorder;
    RentedPortsViewModel slow(std::move(deps), *vm);
    test::run(slow.load());
    // The view models hold the handles they read with; what runs holds more.
    const long idle = ch.use_count();
    auto out = test::capture(slow.rent(QStringLiteral("ether3"), {}, 500));
    // The router's part runs in real time; only the sale waits on the clock.
    ASSERT_TRUE(test::spinUntil([&] { return *asked; }));
    // Moves the test clock until the sale is given up, within 130 seconds. That is far below the
    // one-hour answer, so the result cannot be the late answer itself.
    ASSERT_TRUE(test::drive(
        clock, [&] { return slow.lastSale().has_value(); }, std::chrono::seconds(130)));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(*out->value, std::nullopt);
    EXPECT_EQ(slow.lastSale(), ExtensionSale::failed(QStringLiteral("the sale did not answer in time")));
    EXPECT_TRUE(slow.cardOf(QStringLiteral("ether3")));
    // The sale that never answered ends with its hour.
    EXPECT_TRUE(test::drive(
        clock, [&] { return ch.use_count() <= idle; }, std::chrono::hours(3)));
    (void)m;
}

// A renewal counts from the router's present time and not from the old end. The port ran out on 16
// December; renewed on 20 December at 12:00 with its own two-day period, it ends on 22 December at
// 12:00. The used bytes go back to 0 and the start moves to the renewal time.
TEST_F(RentedPortsVm, RenewingStartsANewPeriodAndRecordsARenewSale) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 20), QTime(12, 0), Qt::UTC));
    load();
    ASSERT_EQ(m.cardOf(QStringLiteral("ether3"))->status, RentedPortStatus::timeOver);
    const std::optional<RentRenewPlan> plan = m.renewPlanFor(QStringLiteral("ether3"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->periodSeconds, 2 * 86400);
    // The stamp still has both its start and its end, so the period is worked out from them and
    // the thirty-day default is not used.
    EXPECT_FALSE(plan->periodDefaulted);
    EXPECT_EQ(plan->until, 20261222120000LL);

    std::optional<ExtensionSale> given;
    EXPECT_EQ(go(m.renew(
                  QStringLiteral("ether3"), [&](const ExtensionSale& s) { given = s; }, 4000)),
              std::nullopt)
        << m.message().value_or(QString()).toStdString();
    const RentedPortCard card = *m.cardOf(QStringLiteral("ether3"));
    EXPECT_EQ(card.status, RentedPortStatus::active);
    EXPECT_EQ(card.limit->stamp.usedBytes, 0);
    EXPECT_EQ(card.limit->stamp.untilNum, 20261222120000LL);
    EXPECT_EQ(card.limit->stamp.fromNum, 20261220120000LL);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded[0].planName, QStringLiteral("Rent ether3_5120:1:0:2:0:0:4000"));
    EXPECT_EQ(sales.recorded[0].extra.value(QStringLiteral("kind")).toString(), QStringLiteral("renew"));
    EXPECT_EQ(given, ExtensionSale::recorded());

    // Without a price, no sale and no callback.
    given.reset();
    EXPECT_EQ(go(m.renew(
                  QStringLiteral("ether3"), [&](const ExtensionSale& s) { given = s; }, std::nullopt)),
              std::nullopt);
    EXPECT_EQ(sales.recorded.size(), 1);
    EXPECT_FALSE(given);
}

// Rents with 5 GB and two days, lets the caller disturb that state, then renews without a price.
// The load() after arrange brings direct edits of the router into the card, and the log is cleared
// so that only the renewal's writes count. On a refusal nothing may be written, and the until
// value passed in is then the old end.
void RentedPortsVm::renewCase(const std::function<void()>& arrange, const std::optional<QString>& text,
                              std::int64_t until, bool held) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    arrange();
    load();
    server->clearReceived();
    EXPECT_EQ(go(m.renew(QStringLiteral("ether3"), {}, std::nullopt)), text);
    if (text) {
        EXPECT_EQ(writes(), QStringList());
    }
    const RentedPortCard card = *m.cardOf(QStringLiteral("ether3"));
    ASSERT_TRUE(card.limit);
    EXPECT_EQ(card.limit->stamp.untilNum, until);
    EXPECT_EQ(card.limit->stamp.held, held);
    if (held) {
        EXPECT_EQ(card.status, RentedPortStatus::held);
        EXPECT_EQ(filterRulesEnabled(QStringLiteral("ether3")), 2);
    }
}

// Removing the start from the stamp leaves no period to repeat, so thirty days are used. The
// router clock stands at 14 December 2026, 09:00, which gives 13 January 2027, 09:00.
TEST_F(RentedPortsVm, RenewingAStartThatIsNotKnownTakesThirtyDays) {
    renewCase(
        [this] { editStamp(QStringLiteral("ether3"), QRegularExpression(QStringLiteral(" -from:\\d+")), QString()); },
        std::nullopt, 20270113090000LL, false);
}

// A router time in 2025 is treated as a clock that was never set. An end worked out from it would
// be wrong, so the renewal is refused and the old end of 16 December stays.
TEST_F(RentedPortsVm, RenewingWithTheClockUnsetChangesNothing) {
    renewCase([this] { sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC)); },
              QStringLiteral("The router clock is not set, so the new end cannot be worked out. Nothing was changed."),
              20261216090000LL, false);
}

// Renewing and unblocking are separate: the new period is written but the held flag and both
// blocking rules stay. The end equals the first one because the clock has not moved since the
// rent: 14 December plus two days.
TEST_F(RentedPortsVm, RenewingAHeldPortKeepsItBlocked) {
    renewCase([this] { EXPECT_EQ(go(rp->blockNow(QStringLiteral("ether3"))), std::nullopt); }, std::nullopt,
              20261216090000LL, true);
}

// The price of 100 is valid, so the refusal comes from the missing limit alone and no sale is made
// for it.
TEST_F(RentedPortsVm, RenewWithoutALimitIsRefusedAndSendsNothing) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), {}, std::nullopt)), std::nullopt);
    server->clearReceived();
    EXPECT_EQ(go(m.renew(QStringLiteral("ether3"), {}, 100)), QStringLiteral("ether3 has no limit to renew."));
    EXPECT_EQ(writes(), QStringList());
}

TEST_F(RentedPortsVm, ACardActionAsksWhatItMustAndRunsOnlyOnAYes) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    ASSERT_EQ(go(m.blockNow(QStringLiteral("ether3"))), std::nullopt);
    QList<RentedPortAsk> asked;
    std::optional<RentedPortAnswer> answer;
    RentedPortAsks asks;
    // Stands in for the dialog: it notes the question and returns the current answer. An empty
    // answer means no, which is how it starts. Both variables are captured by reference, so the
    // test can change the answer between calls.
    asks.confirm = [&](RentedPortAsk ask) -> QCoro::Task<std::optional<RentedPortAnswer>> {
        asked << ask;
        co_return answer;
    };
    // The asks are taken by value and moved on, so the same asks object can be used for several
    // calls.
    const auto runAction = [&](RentedPortAction a, RentedPortAsks given) {
        return test::run(m.runAction(QStringLiteral("ether3"), a, std::move(given)));
    };
    // Asked and said no, or with no one to ask: nothing is sent.
    server->clearReceived();
    EXPECT_EQ(runAction(RentedPortAction::stop, asks), RentedPortEnd{});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("Stop renting ether3?"));
    EXPECT_TRUE(asked[0].danger);
    EXPECT_FALSE(asked[0].askPrice);
    EXPECT_EQ(runAction(RentedPortAction::block, {}), RentedPortEnd{});
    EXPECT_EQ(runAction(RentedPortAction::edit, {}), RentedPortEnd{});
    EXPECT_EQ(writes(), QStringList());
    // The renewal asks its price and says the port stays blocked; the price given is sold.
    answer = RentedPortAnswer{700};
    // The earlier rent had no price, so the one sale counted below can only be this renewal. The
    // port was blocked before, which is why the question carries the extra last line.
    const RentedPortEnd renewed = runAction(RentedPortAction::renew, asks);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].askPrice);
    EXPECT_FALSE(asked[1].danger);
    EXPECT_EQ(asked[1].lines.last(), QStringLiteral("It stays blocked by you until you unblock it."));
    EXPECT_EQ(renewed.kind, RentedPortEnd::Kind::done);
    EXPECT_EQ(renewed.text, QStringLiteral("ether3 is renewed.\nSale recorded: 700 Ks"));
    ASSERT_EQ(sales.recorded.size(), 1);
    // Unblocking asks nothing.
    EXPECT_EQ(runAction(RentedPortAction::unblock, {}),
              (RentedPortEnd{RentedPortEnd::Kind::done, QStringLiteral("ether3 is unblocked.")}));
    EXPECT_EQ(asked.size(), 2);
    // With the clock unset the renewal asks nothing and says why.
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC));
    load();
    server->clearReceived();
    // The plan is worked out before the question, so nobody is asked for a price on a renewal that
    // cannot happen. The count of questions stays at 2.
    const RentedPortEnd unset = runAction(RentedPortAction::renew, asks);
    EXPECT_EQ(unset.kind, RentedPortEnd::Kind::clockNotSet);
    EXPECT_EQ(unset.text,
              QStringLiteral("The router clock is not set, so the new end cannot be worked out. Nothing was changed."));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(writes(), QStringList());
    // A port that is not rented: nothing to do.
    EXPECT_EQ(test::run(m.runAction(QStringLiteral("ether4"), RentedPortAction::unblock, {})), RentedPortEnd{});
}

// Walks one port through the states of a limit. A block is stored in the limit's stamp, so
// blocking creates a limit where there was none, and clearing the parts cannot remove that limit
// while it is held. Once unblocked, the same empty edit does remove it.
TEST_F(RentedPortsVm, BlockUnblockAndEditWithEveryPartOff) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), {}, std::nullopt)), std::nullopt);
    // Blocking a port without a limit makes a held one.
    ASSERT_EQ(go(m.blockNow(QStringLiteral("ether3"))), std::nullopt);
    // This is a copy, so it has to be fetched again after each action; the old copy would keep
    // showing the earlier state.
    RentedPortCard card = *m.cardOf(QStringLiteral("ether3"));
    ASSERT_TRUE(card.limit);
    EXPECT_TRUE(card.limit->stamp.held);
    EXPECT_EQ(card.status, RentedPortStatus::held);
    EXPECT_EQ(filterRulesEnabled(QStringLiteral("ether3")), 2);
    // Every part off keeps a held limit blocked.
    ASSERT_EQ(go(m.editLimit(QStringLiteral("ether3"), RentLimitInput::empty())), std::nullopt);
    card = *m.cardOf(QStringLiteral("ether3"));
    ASSERT_TRUE(card.limit);
    EXPECT_EQ(card.status, RentedPortStatus::held);
    // Unblocked, then every part off removes it.
    ASSERT_EQ(go(m.unblock(QStringLiteral("ether3"))), std::nullopt);
    card = *m.cardOf(QStringLiteral("ether3"));
    ASSERT_TRUE(card.limit);
    EXPECT_FALSE(card.limit->stamp.held);
    EXPECT_EQ(filterRulesEnabled(QStringLiteral("ether3")), 0);
    ASSERT_EQ(go(m.editLimit(QStringLiteral("ether3"), RentLimitInput::empty())), std::nullopt);
    EXPECT_FALSE(m.cardOf(QStringLiteral("ether3"))->limit);
    // Without a limit, nothing is sent.
    server->clearReceived();
    ASSERT_EQ(go(m.editLimit(QStringLiteral("ether3"), RentLimitInput::empty())), std::nullopt);
    EXPECT_EQ(writes(), QStringList());
}

// The form shows a rounded amount, so saving it unchanged must not write the rounded number back.
// 1,500,000,000 bytes is about 1.397 GB and shows as "1.4"; read back from that text it would
// become about 1,503,238,554. Changing only the speed must keep the stored bytes, while typing a
// different amount replaces them.
TEST_F(RentedPortsVm, AnAmountLeftAsShownKeepsTheExactBytes) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    editStamp(QStringLiteral("ether3"), QRegularExpression(QStringLiteral("-lim:\\d+")),
              QStringLiteral("-lim:1500000000"));
    load();
    RentLimitInput in = m.limitInputOf(QStringLiteral("ether3"));
    EXPECT_EQ(in.dataAmount, QStringLiteral("1.4"));
    EXPECT_FALSE(in.dataInMb);
    in = in.copyWith({.speed = true});
    in.downMbps = QStringLiteral("10");
    ASSERT_EQ(go(m.editLimit(QStringLiteral("ether3"), in)), std::nullopt) << m.message()->toStdString();
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->limit->stamp.limBytes, 1'500'000'000LL);
    // RouterOS writes this pair as upload/download. Only the download speed was given, so the
    // upload side is 0, which means no limit.
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->limit->maxLimit, QStringLiteral("0/10M"));
    in = in.copyWith({.dataAmount = QStringLiteral("1.5")});
    ASSERT_EQ(go(m.editLimit(QStringLiteral("ether3"), in)), std::nullopt);
    // The new text differs from what was shown, so it is converted: 1.5 * 1,073,741,824 =
    // 1,610,612,736.
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->limit->stamp.limBytes, 1'610'612'736LL);
}

// A port whose time is over can still have its other parts edited, because the end is accepted
// when it equals the stored one. The end here is 16 December, 09:00, and the clock says 20
// December. One hour later is still in the past but differs from the stored end, so it counts as
// newly set and is refused.
TEST_F(RentedPortsVm, APastEndMayStayButNotBeSetAnew) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 20), QTime(9, 0), Qt::UTC));
    load();
    RentLimitInput in = m.limitInputOf(QStringLiteral("ether3"));
    ASSERT_TRUE(in.endAt);
    in = in.copyWith({.dataAmount = QStringLiteral("8")});
    EXPECT_EQ(go(m.editLimit(QStringLiteral("ether3"), in)), std::nullopt);
    // The LL matters: 8 * 2^30 is 2^33, which does not fit in a 32-bit int.
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->limit->stamp.limBytes, 8LL << 30);
    in = in.copyWith({.endAt = in.endAt->addSecs(3600)});
    EXPECT_EQ(go(m.editLimit(QStringLiteral("ether3"), in)), QStringLiteral("The limit is not valid (endAt)."));
}

TEST_F(RentedPortsVm, StopRentingPutsThePortBackAndRepairMendsAMissingPart) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    // A lost DHCP network shows as a repair.
    const auto net = router.findItem(QStringLiteral("/ip/dhcp-server/network"), QStringLiteral("comment"),
                                     rentComment(QStringLiteral("ether3"), RentPart::dhcpNet));
    ASSERT_TRUE(net);
    router.removeItem(QStringLiteral("/ip/dhcp-server/network"), net->value(QStringLiteral(".id")));
    load();
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->status, RentedPortStatus::needsRepair);
    EXPECT_TRUE(m.cardOf(QStringLiteral("ether3"))->problems.contains(rentPartToken(RentPart::dhcpNet)));
    ASSERT_EQ(go(m.repair(QStringLiteral("ether3"))), std::nullopt) << m.message()->toStdString();
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->status, RentedPortStatus::active);

    EXPECT_EQ(go(m.stopRenting(QStringLiteral("ether4"))),
              QStringLiteral("ether4 is not rented. Nothing was changed."));
    EXPECT_EQ(go(m.repair(QStringLiteral("ether4"))), QStringLiteral("ether4 is not rented."));
    EXPECT_EQ(go(m.unblock(QStringLiteral("ether4"))), QStringLiteral("ether4 is not rented."));
    ASSERT_EQ(go(m.stopRenting(QStringLiteral("ether3"))), std::nullopt);
    EXPECT_FALSE(m.cardOf(QStringLiteral("ether3")));
    // The role comes from the LAN view model with no load() in between, so stopping the rent must
    // also leave that model up to date.
    EXPECT_EQ(vm->portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
}

// Gives each port a different reason to be left out: ether2 is a trunk, ether3 is rented, ether4
// is in the WAN list and ether5 has an address from the shared carrier range. The list then holds
// none of them. Changing ether2 to PPPoE brings it back after a new loadRentChoices(), and a port
// that is not offered has no summary either.
TEST_F(RentedPortsVm, ChoicesSkipInternetLinesRentedAndTrunkPorts) {
    RentedPortsViewModel& m = rented();
    ASSERT_TRUE(setRole(QStringLiteral("ether2"), PortRoleOption::trunk()));
    router.addItem(QStringLiteral("/interface/list/member"), {{QStringLiteral("list"), QStringLiteral("QM_WAN")},
                                                              {QStringLiteral("interface"), QStringLiteral("ether4")}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("100.64.0.2/30")},
                                                   {QStringLiteral("interface"), QStringLiteral("ether5")}});
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), {}, std::nullopt)), std::nullopt);
    test::run(m.loadRentChoices());
    EXPECT_FALSE(m.choicesError()) << m.choicesError()->toStdString();
    auto names = [&] {
        QStringList out;
        for (const RentPortChoice& c : m.rentChoices())
            if (c.name != QLatin1String("ether1")) out << c.name; // ether1 is off the bridge: not part of this case
        return out;
    };
    EXPECT_EQ(names(), QStringList());
    ASSERT_TRUE(setRole(QStringLiteral("ether2"), option(PortRoleKind::pppoe)));
    test::run(m.loadRentChoices());
    ASSERT_EQ(names(), QStringList{QStringLiteral("ether2")});
    EXPECT_EQ(m.choiceOf(QStringLiteral("ether2"))->use, RentPortUse::pppoe);
    EXPECT_FALSE(m.summaryFor(QStringLiteral("ether4")));
}

// Plain text order would put ether10 before ether2. The name part is compared as text and the
// number after it as a number, and choicesOf() must give the same order.
TEST(RentedPortsHelpers, PortsSortNumericallyWithinTheSameNamePart) {
    QStringList names{QStringLiteral("sfp1"), QStringLiteral("ether10"), QStringLiteral("ether2"),
                      QStringLiteral("ether1")};
    std::sort(names.begin(), names.end(), &RentedPortsViewModel::portOrder);
    EXPECT_EQ(names, (QStringList{QStringLiteral("ether1"), QStringLiteral("ether2"), QStringLiteral("ether10"),
                                  QStringLiteral("sfp1")}));
    RouterRows rows;
    for (const QString& n : {QStringLiteral("sfp1"), QStringLiteral("ether10"), QStringLiteral("ether2"),
                             QStringLiteral("ether1"), QStringLiteral("wlan1")})
        rows << RouterRow{{QStringLiteral("name"), n},
                          {QStringLiteral("type"),
                           n.startsWith(QLatin1String("wlan")) ? QStringLiteral("wlan") : QStringLiteral("ether")},
                          {QStringLiteral("running"), QStringLiteral("true")}};
    QMap<QString, PortRoleOption> roles;
    for (const QString& n : names) roles.insert(n, PortRoleOption::notUsed());
    roles.insert(QStringLiteral("wlan1"), PortRoleOption::notUsed());
    const QList<RentPortChoice> choices = RentedPortsViewModel::choicesOf(rows, {}, {}, roles);
    QStringList got;
    for (const RentPortChoice& c : choices) got << c.name;
    EXPECT_EQ(got, names);
}

TEST(RentedPortsHelpers, RenewPlans) {
    PortLimitStamp endless;
    // Without an end there is no time to extend, so the result is an empty plan and not nullopt.
    // nullopt is kept for a clock that is not set, as in the next check.
    EXPECT_EQ(RentedPortsViewModel::renewPlan(endless, std::nullopt), RentRenewPlan{});
    PortLimitStamp ends;
    ends.untilNum = 20261220090000LL;
    EXPECT_EQ(RentedPortsViewModel::renewPlan(ends, 20251231235959LL), std::nullopt);
    // This stamp has an end but no start, so the period falls back to 30 * 86400 = 2,592,000
    // seconds, counted from 1 December and ending on 31 December.
    const auto defaulted = RentedPortsViewModel::renewPlan(ends, 20261201000000LL);
    ASSERT_TRUE(defaulted);
    EXPECT_TRUE(defaulted->periodDefaulted);
    EXPECT_EQ(defaulted->periodSeconds, 2'592'000);
    EXPECT_EQ(defaulted->until, 20261231000000LL);
    // The prefix is dropped before the length is measured. The 250 characters left are cut to 197
    // plus three dots, 200 in all. A text of exactly 200 is kept whole.
    EXPECT_EQ(RentedPortsViewModel::shortText(QStringLiteral("Exception: ") + QString(250, QLatin1Char('x'))),
              QString(197, QLatin1Char('x')) + QStringLiteral("..."));
    EXPECT_EQ(RentedPortsViewModel::shortText(QString(200, QLatin1Char('y'))), QString(200, QLatin1Char('y')));
}

TEST_F(RentedPortsVm, ALeaseCountAndAFailedLimitReadShowOnTheCards) {
    RentedPortsViewModel& m = withSparePort();
    ASSERT_EQ(go(m.rent(QStringLiteral("ether3"), fiveGbTwoDays(), std::nullopt)), std::nullopt);
    // The lease is matched to the port through the name of its DHCP server, so it must use the
    // service name that renting made.
    router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                   {{QStringLiteral("server"), rentServiceName(QStringLiteral("ether3"))},
                    {QStringLiteral("status"), QStringLiteral("bound")}});
    load();
    EXPECT_EQ(m.cardOf(QStringLiteral("ether3"))->leases, 1);
    EXPECT_FALSE(m.limitsUnread());
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/queue/simple/print")) throw sim::SimTrap(QStringLiteral("busy"));
        return next();
    });
    // Both view models read again with the fault in place. The rented card must survive the failed
    // read, and limitsUnread() is what tells "the limit could not be read" from "this port has no
    // limit", since the card's limit is empty in both cases.
    test::run(vm->fetchLanData());
    load();
    EXPECT_TRUE(m.limitsUnread());
    EXPECT_FALSE(m.cardOf(QStringLiteral("ether3"))->limit);
}

} // namespace
} // namespace qm::rented_ports_tests
