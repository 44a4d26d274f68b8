/*
 * Runs the voucher count load against a simulated router and checks the figures it publishes
 * together with the reads it costs. A load takes the router's own user count and then reads the
 * rows in passes; the rows are merged by name and sorted into buckets. The tests pin down when the
 * passes stop, how odd rows are treated, what stays published after a failure, and how overlapping
 * loads behave. Reads are judged from the sentences the simulator received, so what a test sends
 * before its checks counts too.
 */
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"
#include "tests/features/vouchers/log_capture.h"

using namespace qm;
using namespace qm::liststest;

namespace {

class VoucherCounts : public ListsSim {
protected:
    VouchersViewModel vm{routerSource(), &clock};
    QString rowsPrint = QStringLiteral("/ip/hotspot/user/print");

    // The count query uses the same print command as the row reads, so sentences carrying
    // =count-only= are left out. What remains is one sentence per pass.
    int rowReads() const {
        int n = 0;
        for (const auto& s : sentences(rowsPrint))
            if (!s.contains(QStringLiteral("=count-only="))) ++n;
        return n;
    }
};

} // namespace

TEST_F(VoucherCounts, NoUsersCostsOnlyTheTwoCounts) {
    await(vm.loadCounts());
    // Connecting sends the login, so it is subtracted. Of the two sentences left, one prints the
    // active sessions; the other is no row read, so a user count of 0 ends the load before any
    // pass.
    EXPECT_EQ(server->received().size() - received(QStringLiteral("/login")), 2);
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/active/print")), 1);
    EXPECT_EQ(rowReads(), 0);
    EXPECT_EQ(vm.total(), 0);
    EXPECT_FALSE(vm.error());
    for (VoucherBucket b : {VoucherBucket::activated, VoucherBucket::newly, VoucherBucket::expired})
        EXPECT_EQ(vm.countFor(b), 0);
    EXPECT_FALSE(vm.hasRows());
    EXPECT_FALSE(vm.isCounting());
}

TEST_F(VoucherCounts, PassesStopOnTheThresholdTheBudgetOrTheCount) {
    // The filter gives the rows visible to the nth pass, counted from 1. In the last case the
    // passes show 400, 420, 440, 460 and 480 rows: each adds 20, above the threshold of 10, so
    // only the budget of five passes ends it.
    const struct {
        int users;
        std::function<int(int)> shown; // rows a pass shows
        int passes;
        qint64 read;
        bool warning;
    } cases[] = {
        // 1,000 users, a second pass adding 9 (< 10): two passes.
        {1000, [](int nth) { return nth == 1 ? 900 : 909; }, 2, 909, false},
        // A second pass adding 10 goes on; the third reaches the count.
        {1000, [](int nth) { return nth == 1   ? 900
                                    : nth == 2 ? 910
                                               : 1000; }, 3, 1000, false},
        // 500 counted, 480 readable after five passes: the figures stand, with the warning.
        {500, [](int nth) { return 380 + 20 * nth; }, 5, 480, true},
    };
    for (const auto& c : cases) {
        // One router and one view model serve all cases; without clearing, users and received
        // sentences would add up from case to case.
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        server->clearReceived();
        for (int i = 0; i < c.users; ++i)
            addUser(QStringLiteral("V%1").arg(i, 4, 10, QLatin1Char('0')),
                    i % 2 ? QStringLiteral("printed") : QStringLiteral("new"));
        // The cap affects only printed rows, so the router still counts all users. The filter's id
        // is kept because the filter must be gone before the next case installs its own.
        const int filter = sim::limitPrintedRows(router, QStringLiteral("/ip/hotspot/user"),
                                                 [shown = c.shown](int nth, int) { return shown(nth); });
        LogCapture log;
        await(vm.loadCounts());
        router.removeFilter(filter);
        EXPECT_EQ(rowReads(), c.passes) << c.users;
        EXPECT_EQ(vm.total(), c.users);
        EXPECT_EQ(vm.routerCount(), c.users);
        EXPECT_EQ(vm.rowsRead(), c.read);
        // Users alternate between new and printed, so these two buckets together must hold each
        // row read exactly once.
        EXPECT_EQ(vm.countFor(VoucherBucket::newly) + vm.countFor(VoucherBucket::printed), c.read);
        EXPECT_EQ(log.has(QStringLiteral("WARNING: still short - 480 of 500 after repeated reads")), c.warning);
        EXPECT_FALSE(vm.isPartial());
        EXPECT_FALSE(vm.isCounting());
    }
}

TEST_F(VoucherCounts, ClassifiesTheRowsAndKeepsThemInReadOrder) {
    addUser(QStringLiteral("b1"), QStringLiteral("-at:2026-01-02 03:04:05 -et:2026-01-03 03:04:05"),
            QStringLiteral("Day_1"), {{QStringLiteral("disabled"), QStringLiteral("true")}});
    addUser(QStringLiteral("a2"), QStringLiteral("printed"), QStringLiteral("Week"));
    addUser(QStringLiteral("c3"), QStringLiteral("virtual"), QString());
    // The same name twice in one reply: counted once, the later row decides.
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("a2")},
                                                        {QStringLiteral("comment"), QStringLiteral("new")},
                                                        {QStringLiteral("profile"), QStringLiteral("Week")}});
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("comment"), QStringLiteral("nameless")}});
    LogCapture log;
    await(vm.loadCounts());
    // Five rows were added: b1, a2, c3, a2 again and one without a name. Only three distinct names
    // remain to be read.
    EXPECT_EQ(vm.total(), 5) << "the router's own count";
    EXPECT_EQ(vm.rowsRead(), 3);
    EXPECT_EQ(vm.countFor(VoucherBucket::expired), 1);
    EXPECT_EQ(vm.countFor(VoucherBucket::activated), 0);
    // The first a2 row says printed and the second says new, so the voucher moves to the new
    // bucket and leaves printed at 0.
    EXPECT_EQ(vm.countFor(VoucherBucket::newly), 1);
    EXPECT_EQ(vm.countFor(VoucherBucket::printed), 0);
    // An empty profile is filed under a placeholder plan instead of being dropped.
    EXPECT_EQ(vm.planCounts().value(VoucherBucket::virtual_).value(QStringLiteral("(unknown)")), 1);
    EXPECT_EQ(vm.planProfiles().value(QStringLiteral("Day")), QStringList{QStringLiteral("Day_1")});
    QStringList order;
    for (const auto& r : vm.rows()) order << r.name;
    // The repeated a2 takes the later row's data but keeps its first place; otherwise it would
    // come after c3.
    EXPECT_EQ(order, (QStringList{QStringLiteral("b1"), QStringLiteral("a2"), QStringLiteral("c3")}));
    EXPECT_EQ(vm.activeCount(), 0);
    EXPECT_TRUE(log.has(QStringLiteral("[Vouchers] pass 1: 5 rows, +3 new -> 3 of 5, 1 nameless, 1 repeated")));
    EXPECT_TRUE(log.has(QStringLiteral("[Vouchers] Expired = 1")));
}

TEST_F(VoucherCounts, FailuresEndInTheErrorAndKeepWhatWasPublished) {
    connected = false;
    await(vm.loadCounts());
    EXPECT_EQ(vm.error(), QStringLiteral("No router selected."));
    connected = true;

    for (int i = 0; i < 100; ++i) addUser(QStringLiteral("V%1").arg(i));
    // The first pass sees 50 of 100 rows, which forces a second pass, and the trap below
    // interrupts exactly that one.
    sim::limitPrintedRows(router, QStringLiteral("/ip/hotspot/user"), [](int nth, int) { return nth == 1 ? 50 : 100; });
    sim::trapNthSentence(router, rowsPrint, QStringLiteral("=.proplist=name,comment,profile,disabled"), 2,
                         QStringLiteral("interrupted"));
    await(vm.loadCounts());
    ASSERT_TRUE(vm.error());
    EXPECT_TRUE(vm.error()->startsWith(QStringLiteral("Could not read vouchers: "))) << vm.error()->toStdString();
    EXPECT_TRUE(vm.error()->contains(QStringLiteral("interrupted")));
    EXPECT_EQ(vm.rowsRead(), 50) << "the first pass's publication stays";
    EXPECT_EQ(vm.total(), 100);
    EXPECT_FALSE(vm.isCounting());
}

TEST_F(VoucherCounts, ASecondLoadWhileCountingIsSkippedButAFreshOneWaitsAndRepeats) {
    for (int i = 0; i < 20; ++i) addUser(QStringLiteral("V%1").arg(i));
    // The first load is started but not awaited, so the next two calls meet it while it is still
    // counting.
    auto first = test::capture(vm.loadCounts());
    auto skipped = test::capture(vm.loadCounts());
    EXPECT_TRUE(skipped->done);
    auto fresh = test::capture(vm.loadCountsAfresh());
    EXPECT_FALSE(fresh->done);
    ASSERT_TRUE(drive([&] { return first->done && fresh->done; }));
    // Twenty users fit into a single pass, so two row reads mean one for the first load, one for
    // the fresh load and none for the skipped one.
    EXPECT_EQ(rowReads(), 2) << "the fresh load read again after the first ended";
}
