// PPPoE subscribers: the comment's terms, the buckets, the reload over the
// simulated router (counted reads, joined and forced reloads, failures) and
// the payments of a period.
#include "core/services/router/selected_router.h"
#include "features/pppoe/model/pppoe_records.h"
#include "features/pppoe/model/subscriber_meta.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "tests/features/pppoe/listed_pppoe_sales.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::pppoe_subscribers_test {
namespace {

using namespace std::chrono_literals;

TEST(SubscriberMetaParse, MarkerPairsAndValues) {
    struct Case {
        const char* comment;
        const char* note;
        QList<QPair<QString, QString>> fields;
    };
    const Case cases[] = {
        {"abcqm|k:sub", "abcqm|k:sub", {}},
        {"x qm|k:sub", "x", {{"k", "sub"}}},
        {"x\nqm|k:sub", "x", {{"k", "sub"}}},
        {"glued qm|k:x and qm|st:active", "glued", {{"k", "x and qm"}, {"st", "active"}}},
        {"qm|k:sub|st:active|zz:1|:q|k2|adr:No. 7: Market Rd",
         "",
         {{"k", "sub"}, {"st", "active"}, {"zz", "1"}, {"adr", "No. 7: Market Rd"}}},
        {"qm|st=paused||exp:2026-05-01|st:expired", "", {{"st", "expired"}, {"exp", "2026-05-01"}}},
        {"qm| nm :a=b", "", {{"nm", "a=b"}}},
        {"just a note ", "just a note", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        const SubscriberMeta m = SubscriberMeta::parse(QString::fromUtf8(c.comment));
        EXPECT_EQ(m.note(), QString::fromUtf8(c.note)) << c.comment;
        EXPECT_EQ(m.fields(), c.fields) << c.comment;
    }
    EXPECT_TRUE(SubscriberMeta::parse(std::nullopt).fields().isEmpty());

    // Typed reads: exact wire forms, numbers never negative.
    const SubscriberMeta m = SubscriberMeta::parse(QStringLiteral("qm|st: active|k:isolir|dl:-5|used:abc|op:Home 10M"));
    EXPECT_EQ(m.status(), MetaStatus::unknown) << "\" active\" is no status";
    EXPECT_EQ(m.kind(), MetaKind::isolir);
    EXPECT_EQ(m.dataLimitMb(), 0);
    EXPECT_EQ(m.usedMb(), 0);
    EXPECT_FALSE(m.hasDataLimit());
    EXPECT_EQ(m.originalProfile(), QStringLiteral("Home 10M"));
    const SubscriberMeta capped = SubscriberMeta::parse(QStringLiteral("qm|st:new|dl:10240|used:10240"));
    EXPECT_EQ(capped.status(), MetaStatus::fresh);
    EXPECT_TRUE(capped.dataCapReached());

    const std::pair<const char*, std::optional<QDate>> dates[] = {
        {" 2026-03-05 ", QDate(2026, 3, 5)}, {"2026-3-5", std::nullopt},         {"2026-13-01", std::nullopt},
        {"2026-02-29", std::nullopt},        {"2028-02-29", QDate(2028, 2, 29)}, {"2026-03-0x", std::nullopt}};
    for (const auto& [text, date] : dates)
        EXPECT_EQ(SubscriberMeta::parseDate(QString::fromLatin1(text)), date) << text;
    EXPECT_EQ(SubscriberMeta::formatDate(QDate(26, 3, 5)), "0026-03-05");
    EXPECT_EQ(PppoeSubscriberViewModel::fmt(QDate(2026, 3, 5)), "2026-03-05");
}

PppoeSubscriber subscriber(const QString& comment, const QString& profile = QStringLiteral("Home")) {
    return PppoeSubscriber::fromRouter(
        {{".id", "*1"}, {"name", "u1"}, {"profile", profile}, {"comment", comment}, {"disabled", "false"}});
}

TEST(SubscriberBuckets, TheFirstRuleThatAppliesWins) {
    const QDate today(2026, 5, 10);
    struct Case {
        const char* what;
        const char* comment;
        const char* profile;
        SubscriberBucket bucket;
    };
    const Case cases[] = {
        {"paused, also on the suspension profile", "qm|k:sub|st:paused|exp:2026-04-01", "QM-EXPIRED",
         SubscriberBucket::paused},
        {"suspended, whatever the expiry says", "qm|k:sub|st:expired|exp:2026-06-30", "Home",
         SubscriberBucket::overdue},
        {"on the suspension profile", "qm|k:sub|st:active|exp:2026-06-30", "QM-EXPIRED", SubscriberBucket::overdue},
        {"past expiry", "qm|k:sub|st:active|exp:2026-05-09", "Home", SubscriberBucket::overdue},
        {"never activated, expiry past", "qm|k:sub|st:new|exp:2026-01-01", "Home", SubscriberBucket::unused},
        {"due today", "qm|k:sub|st:active|exp:2026-05-10", "Home", SubscriberBucket::dueSoon},
        {"due in 3 days", "qm|k:sub|st:active|exp:2026-05-13", "Home", SubscriberBucket::dueSoon},
        {"due in 4 days", "qm|k:sub|st:active|exp:2026-05-14", "Home", SubscriberBucket::active},
        {"no expiry", "qm|k:sub|st:active", "Home", SubscriberBucket::active},
        {"hand-made, no comment", "", "Home", SubscriberBucket::active},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subscriber(QString::fromUtf8(c.comment), QString::fromUtf8(c.profile)).bucket(today), c.bucket)
            << c.what;

    const PppoeSubscriber late = subscriber(QStringLiteral("qm|st:active|exp:2026-05-06|op:Gold|nm:Tower 3"));
    EXPECT_EQ(late.daysLeft(today), -4);
    EXPECT_EQ(late.displayName(), "Tower 3");
    EXPECT_EQ(late.effectivePlan(), "Gold");
    EXPECT_FALSE(subscriber(QString()).daysLeft(today).has_value());
    PppoeSubscriber local = subscriber(QStringLiteral("qm|nm:"));
    EXPECT_EQ(local.displayName(), "u1") << "an empty name falls through to the user name";
    local.localFullName = QStringLiteral("Daw Mya");
    EXPECT_EQ(local.displayName(), "Daw Mya");
    EXPECT_EQ(local.effectivePlan(), "Home");
}

class PppoeSubscribers : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
    }
    void TearDown() override { channel->dispose(); }
    std::unique_ptr<PppoeSubscriberViewModel> make(bool withChannel = true) {
        PppoeSubscriberDeps deps;
        if (withChannel) deps.bind = test::pinnedRouter(channel);
        deps.today = [] { return QDate(2026, 5, 10); };
        deps.clock = &clock;
        return std::make_unique<PppoeSubscriberViewModel>(deps);
    }
    void secret(const char* name, const char* comment, const char* profile = "Home") {
        router.addItem(QStringLiteral("/ppp/secret"), {{"name", QString::fromUtf8(name)},
                                                       {"password", "pw"},
                                                       {"profile", QString::fromUtf8(profile)},
                                                       {"comment", QString::fromUtf8(comment)}});
    }
    // Row reads of a path (count-only sentences left out).
    int rowReads(const QString& command) const {
        int n = 0;
        for (const sim::SimReceived& r : server->received())
            if (r.words.value(0) == command && !r.words.contains(QStringLiteral("=count-only="))) ++n;
        return n;
    }

    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
};

TEST_F(PppoeSubscribers, AReloadReadsSecretsAndSessionsInUrgencyOrderAndCountsBuckets) {
    secret("zulu7", "qm|k:sub|st:active|exp:2026-05-12");
    secret("alpha1", "qm|k:sub|st:active");
    secret("Bravo2", "qm|k:sub|st:active|exp:2026-05-12");
    secret("delta", "qm|k:sub|st:active|exp:2026-05-09");
    secret("echo", "qm|k:sub|st:paused|exp:2026-06-01|op:Gold");
    router.addItem(QStringLiteral("/ppp/active"), {{"name", "zulu7"}, {"address", "10.1.0.2"}});
    auto vm = make();
    int notified = 0;
    QObject::connect(vm.get(), &PppoeSubscriberViewModel::changed, [&] { ++notified; });
    test::run(vm->refresh());
    EXPECT_FALSE(vm->error().has_value()) << vm->error().value_or("").toStdString();
    EXPECT_FALSE(vm->busy());
    EXPECT_GE(notified, 2);
    QStringList order;
    for (const PppoeSubscriber& s : vm->subscribers()) order << s.username;
    EXPECT_EQ(order, (QStringList{"delta", "Bravo2", "zulu7", "echo", "alpha1"}));
    ASSERT_EQ(vm->sessions().size(), 1);
    EXPECT_EQ(vm->sessions().first().name, "zulu7");
    EXPECT_EQ(vm->countIn(SubscriberBucket::overdue), 1);
    EXPECT_EQ(vm->countIn(SubscriberBucket::dueSoon), 2);
    EXPECT_EQ(vm->countIn(SubscriberBucket::active), 1);
    EXPECT_EQ(vm->countIn(SubscriberBucket::paused), 1);
    EXPECT_EQ(vm->countIn(SubscriberBucket::unused), 0);
}

TEST_F(PppoeSubscribers, TheCountsAndTheListFollowEveryReloadAndTheNextDay) {
    secret("soon", "qm|k:sub|st:active|exp:2026-05-12");
    secret("later", "qm|k:sub|st:active|exp:2026-05-20");
    QDate today(2026, 5, 10);
    PppoeSubscriberDeps deps;
    deps.bind = test::pinnedRouter(channel);
    deps.today = [&today] { return today; };
    deps.clock = &clock;
    PppoeSubscriberViewModel vm(deps);
    test::run(vm.refresh());
    EXPECT_EQ(vm.countIn(SubscriberBucket::dueSoon), 1);
    vm.setFilter(SubscriberBucket::dueSoon);
    ASSERT_EQ(vm.visible().size(), 1);
    EXPECT_EQ(vm.visible().first().username, "soon");

    // Three days on, "soon" is overdue and "later" not yet due soon.
    today = QDate(2026, 5, 13);
    test::run(vm.refresh(true));
    EXPECT_EQ(vm.countIn(SubscriberBucket::dueSoon), 0);
    EXPECT_EQ(vm.countIn(SubscriberBucket::overdue), 1);
    EXPECT_TRUE(vm.visible().isEmpty());

    // A new secret shows after the next reload.
    secret("third", "qm|k:sub|st:active|exp:2026-05-14");
    test::run(vm.refresh(true));
    EXPECT_EQ(vm.countIn(SubscriberBucket::dueSoon), 1);
    vm.setQuery(QStringLiteral(" THIRD "));
    vm.setFilter(std::nullopt);
    ASSERT_EQ(vm.visible().size(), 1);
    EXPECT_EQ(vm.visible().first().username, "third");
}

TEST_F(PppoeSubscribers, EmptyTablesAreCountedAndNeverReadRowByRow) {
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_TRUE(vm->subscribers().isEmpty());
    EXPECT_EQ(server->countReceived(QStringLiteral("/ppp/secret/print")), 1) << "the count only";
    EXPECT_EQ(rowReads(QStringLiteral("/ppp/secret/print")), 0);
    EXPECT_EQ(rowReads(QStringLiteral("/ppp/active/print")), 0);
}

TEST_F(PppoeSubscribers, AnUnforcedReloadJoinsTheRunningOneAForcedOneStartsAnother) {
    secret("a1", "qm|k:sub|st:active|exp:2026-05-20");
    auto vm = make();
    // Hold the first count so the first reload is still running.
    server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/ppp/secret/print"), 1s});
    bool firstDone = false;
    bool joinedDone = false;
    auto first = [&]() -> QCoro::Task<> {
        co_await vm->refresh();
        firstDone = true;
    };
    auto joined = [&]() -> QCoro::Task<> {
        co_await vm->refresh();
        joinedDone = true;
    };
    QCoro::Task<> t1 = first();
    QCoro::Task<> t2 = joined();
    ASSERT_TRUE(test::spinUntil([&] { return server->countReceived(QStringLiteral("/ppp/secret/print")) == 1; }));
    EXPECT_TRUE(vm->busy());
    EXPECT_FALSE(joinedDone);
    ASSERT_TRUE(test::drive(clock, [&] { return firstDone && joinedDone; }));
    EXPECT_EQ(rowReads(QStringLiteral("/ppp/secret/print")), 1) << "the router saw each read once";
    EXPECT_EQ(vm->subscribers().size(), 1);

    // Forced while a reload runs: a second reload reads again.
    server->clearReceived();
    server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/ppp/secret/print"), 1s});
    bool again = false;
    auto forced = [&]() -> QCoro::Task<> {
        co_await vm->refresh(true);
        again = true;
    };
    firstDone = false;
    QCoro::Task<> t3 = first();
    QCoro::Task<> t4 = forced();
    ASSERT_TRUE(test::drive(clock, [&] { return firstDone && again; }));
    EXPECT_EQ(rowReads(QStringLiteral("/ppp/secret/print")), 2);
    EXPECT_FALSE(vm->busy());
}

TEST_F(PppoeSubscribers, CommentsMissingFromTheFullReadAreMergedFromACommentFirstRead) {
    secret("a1", "qm|k:sub|st:active|exp:2026-05-09");
    // The full read loses the comments; the narrow one still has them.
    const int filter =
        router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            sim::SimReply reply = next();
            if (req.command == QLatin1String("/ppp/secret/print") && req.proplist.isEmpty())
                for (QStringList& sentence : reply)
                    sentence.erase(
                        std::remove_if(sentence.begin(), sentence.end(),
                                       [](const QString& w) { return w.startsWith(QStringLiteral("=comment=")); }),
                        sentence.end());
            return reply;
        });
    auto vm = make();
    test::run(vm->refresh());
    router.removeFilter(filter);
    ASSERT_EQ(vm->subscribers().size(), 1) << vm->error().value_or("").toStdString();
    EXPECT_EQ(vm->subscribers().first().bucket(vm->today()), SubscriberBucket::overdue);
    EXPECT_EQ(vm->subscribers().first().profile, "Home") << "the full row's other fields stay";
}

TEST_F(PppoeSubscribers, TheVisibleListSearchesFiltersAndSorts) {
    secret("zulu7", "qm|k:sub|st:active|exp:2026-05-12");
    secret("alpha1", "qm|k:sub|st:active");
    secret("Bravo2", "qm|k:sub|st:active|exp:2026-05-12|nm:Tower 3");
    secret("delta", "qm|k:sub|st:active|exp:2026-05-09|ph:09 55 1234");
    secret("tower9", "qm|k:sub|st:active|exp:2026-06-30", "Gold");
    auto vm = make();
    test::run(vm->refresh());
    const auto names = [](const QList<PppoeSubscriber>& list) {
        QStringList out;
        for (const PppoeSubscriber& s : list) out << s.username;
        return out;
    };
    EXPECT_EQ(names(vm->visible()), (QStringList{"delta", "Bravo2", "zulu7", "tower9", "alpha1"}));
    vm->setSort(SubscriberSort::dueLatest);
    const QStringList latest = names(vm->visible());
    EXPECT_EQ(latest.first(), "alpha1");
    EXPECT_EQ(latest.last(), "delta");
    vm->setSort(SubscriberSort::plan);
    EXPECT_EQ(names(vm->visible()).first(), "tower9") << "Gold before Home";

    vm->setQuery(QStringLiteral("0955"));
    EXPECT_TRUE(vm->visible().isEmpty()) << "the phone is searched as stored";
    vm->setQuery(QStringLiteral("09 55"));
    EXPECT_EQ(names(vm->visible()), (QStringList{"delta"}));
    vm->setQuery(QStringLiteral(" TOWER "));
    vm->setSort(SubscriberSort::username);
    EXPECT_EQ(names(vm->visible()), (QStringList{"Bravo2", "tower9"}));

    vm->setQuery(QString());
    vm->setFilter(SubscriberBucket::overdue);
    EXPECT_EQ(names(vm->visible()), (QStringList{"delta"}));
    EXPECT_EQ(vm->countIn(SubscriberBucket::dueSoon), 2) << "counts ignore the filter";
    EXPECT_EQ(vm->countIn(SubscriberBucket::overdue), 1);
}

TEST_F(PppoeSubscribers, AFailedReadEmptiesTheListsAndSaysWhy) {
    secret("a1", "qm|k:sub|st:active|exp:2026-05-20");
    auto vm = make();
    test::run(vm->refresh());
    ASSERT_EQ(vm->subscribers().size(), 1) << vm->error().value_or("").toStdString();
    sim::SimFault trap{sim::SimFault::Kind::Trap, QStringLiteral("/ppp/active/print")};
    trap.message = QStringLiteral("no such command");
    server->addFault(trap);
    test::run(vm->refresh(true));
    ASSERT_TRUE(vm->error().has_value());
    EXPECT_TRUE(vm->error()->startsWith(QStringLiteral("Could not load subscribers: "))) << vm->error()->toStdString();
    EXPECT_TRUE(vm->error()->contains(QStringLiteral("no such command")));
    EXPECT_TRUE(vm->subscribers().isEmpty());
    EXPECT_FALSE(vm->busy());

    // No channel: nothing is read, nothing fails.
    auto none = make(false);
    test::run(none->refresh());
    EXPECT_FALSE(none->error().has_value());
    EXPECT_FALSE(none->busy());
}

PppoeSale sale(const char* who, const char* plan, qint64 amount, SaleAction action, int day) {
    return test::pppoeSale(who, plan, amount, action, QDateTime(QDate(2026, 1, day), QTime(9, 0)));
}

TEST(PppoeSales, PeriodsFiltersTotalsAndFailures) {
    FakeClock clock(QDateTime(QDate(2026, 1, 31), QTime(12, 0)));
    test::ListedPppoeSales store;
    store.sales = {sale("b", "Gold", 20000, SaleAction::created, 30), sale("a", "Home", 15000, SaleAction::renewed, 2),
                   sale("c", "gold", 5000, SaleAction::extended, 1)};
    store.pending = 2;
    QString routerId = QStringLiteral("r1");
    PppoeSalesViewModel vm(PppoeSalesDeps{&store, [&] { return routerId; }, [] { return QString(); }, &clock});
    EXPECT_EQ(vm.rangeLabel(), "January 2026");
    test::run(vm.refresh());
    ASSERT_EQ(store.asked.size(), 1);
    EXPECT_EQ(store.asked[0].from, QDate(2026, 1, 1));
    EXPECT_EQ(store.asked[0].to, QDate(2026, 1, 31));
    EXPECT_EQ(vm.count(), 3);
    EXPECT_EQ(vm.total(), 40000);
    EXPECT_EQ(vm.newSubscribers(), 1);
    EXPECT_EQ(vm.availablePlans(), (QStringList{"Gold", "Home", "gold"}));
    EXPECT_EQ(store.pushes, 1);
    EXPECT_EQ(vm.pending(), 0) << "read again after the push wrote some";
    EXPECT_EQ(vm.routerName(), "This router");

    // Filters hide payments without changing the period's list.
    vm.setPlanFilter(QStringLiteral("Nothing"));
    EXPECT_EQ(vm.count(), 0);
    EXPECT_EQ(vm.total(), 0);
    EXPECT_EQ(vm.sales().size(), 3);
    vm.setPlanFilter(std::nullopt);
    vm.setActionFilter(SaleAction::renewed);
    EXPECT_EQ(vm.total(), 15000);
    vm.setActionFilter(std::nullopt);

    struct Label {
        std::function<void()> set;
        const char* label;
        std::optional<QDate> from, to;
    };
    const Label labels[] = {
        {[&] { vm.setDay(QDate(2026, 3, 5)); }, "5 Mar 2026", QDate(2026, 3, 5), QDate(2026, 3, 5)},
        {[&] { vm.setMonth(QDate(2028, 2, 10)); }, "February 2028", QDate(2028, 2, 1), QDate(2028, 2, 29)},
        {[&] { vm.setYear(QDate(2027, 6, 1)); }, "2027", QDate(2027, 1, 1), QDate(2027, 12, 31)},
        {[&] { vm.setCustomRange(QDate(2026, 3, 9), QDate(2026, 3, 5)); }, "5 Mar 2026 - 9 Mar 2026", QDate(2026, 3, 5),
         QDate(2026, 3, 9)},
        {[&] { vm.setAll(); }, "all time", std::nullopt, std::nullopt},
    };
    for (const Label& l : labels) {
        l.set();
        test::drainEvents();
        EXPECT_EQ(vm.rangeLabel(), QString::fromUtf8(l.label));
        EXPECT_EQ(store.asked.last().from, l.from) << l.label;
        EXPECT_EQ(store.asked.last().to, l.to) << l.label;
    }
    EXPECT_EQ(vm.anchor().date(), QDate(2027, 6, 1)) << "all time keeps the anchor";

    store.fail = true;
    test::run(vm.refresh());
    EXPECT_EQ(vm.error(), QStringLiteral("Could not load sales: database is locked"));
    EXPECT_TRUE(vm.sales().isEmpty());
    EXPECT_FALSE(vm.loading());

    routerId.clear();
    test::run(vm.refresh());
    EXPECT_EQ(vm.error(), QStringLiteral("No router selected."));
}

// A selection that only tells of a switch.
class SwitchOnly : public SelectedRouter {
public:
    const std::optional<RouterModel>& selectedRouter() const override { return none_; }
    std::optional<BoundRouter> bind() const override { return std::nullopt; }

private:
    std::optional<RouterModel> none_;
};

TEST(PppoeSales, ASwitchDropsTheOldRoutersPaymentsAndReadsTheNewOnes) {
    FakeClock clock(QDateTime(QDate(2026, 1, 31), QTime(12, 0)));
    test::ListedPppoeSales store;
    store.sales = {sale("b", "Gold", 20000, SaleAction::created, 30)};
    store.pending = 1;
    QString routerId = QStringLiteral("r1");
    SwitchOnly selection;
    PppoeSalesDeps deps{&store, [&] { return routerId; }, [] { return QString(); }, &clock};
    deps.selection = &selection;
    PppoeSalesViewModel vm(deps);
    test::run(vm.refresh());
    ASSERT_EQ(vm.total(), 20000);

    // The second router has no payments; its pushes wait on nothing.
    routerId = QStringLiteral("r2");
    store.sales.clear();
    store.pending = 0;
    emit selection.switched();
    EXPECT_TRUE(vm.sales().isEmpty()) << "the first router's payments under the second's name";
    EXPECT_EQ(vm.total(), 0);
    EXPECT_EQ(vm.count(), 0);
    EXPECT_EQ(vm.pending(), 0);
    test::drainEvents();
    ASSERT_FALSE(store.asked.isEmpty());
    EXPECT_EQ(store.asked.last().routerId, "r2") << "the new router's payments are read";
    EXPECT_FALSE(vm.loading());
}

} // namespace
} // namespace qm::pppoe_subscribers_test
