#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"
#include "tests/features/vouchers/log_capture.h"

#include <QSet>

using namespace qm;
using namespace qm::liststest;

namespace {

class BucketList : public ListsSim {
protected:
    std::unique_ptr<VoucherBucketViewModel> make(bool admin = true, bool mayDelete = true, bool virtualHidden = false) {
        VoucherListDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(admin);
        d.can = [mayDelete](ShopPermission p) { return p != ShopPermission::voucherDelete || mayDelete; };
        d.isHidden = [virtualHidden](ShopScreen) { return virtualHidden; };
        return std::make_unique<VoucherBucketViewModel>(std::move(d));
    }

    template <typename Rows>
    static QStringList codes(const Rows& rows) {
        QStringList out;
        for (const auto& r : rows) out << r.name;
        return out;
    }

    // The codes named by a usage print, per sentence.
    QList<int> usageChunks() const {
        QList<int> out;
        for (const auto& s : sentences(QStringLiteral("/ip/hotspot/user/print"))) {
            if (!s.contains(QStringLiteral("=.proplist=name,bytes-in,bytes-out,limit-bytes-total"))) continue;
            int n = 0;
            for (const auto& w : s)
                if (w.startsWith(QStringLiteral("?name="))) ++n;
            out << n;
        }
        return out;
    }

    // A delete script an interrupted delete left on the router.
    void leaveDeleteScript() {
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), QStringLiteral("qm_vv_delete")},
                        {QStringLiteral("source"), QStringLiteral(":log info stale")}});
    }

    // The script commands received, in order: "print,remove,add,...".
    QString scriptCommands() const {
        QStringList order;
        for (const auto& r : server->received())
            if (r.words.value(0).startsWith(QStringLiteral("/system/script/")))
                order << r.words.value(0).section(QLatin1Char('/'), -1);
        return order.join(QLatin1Char(','));
    }

    VouchersViewModel counts{routerSource(), &clock};
};

QCoro::Task<> reseedFrom(VouchersViewModel* counts, VoucherBucketViewModel* vm, VoucherBucket bucket) {
    co_await counts->loadCountsAfresh();
    vm->showSeeded(bucket, counts->rowsFor(bucket));
}

} // namespace

TEST_F(BucketList, DirectReadsUseTheBucketQueryAndCountFirst) {
    addUser(QStringLiteral("N1"), QStringLiteral("new"));
    addUser(QStringLiteral("N2"), QStringLiteral("new"));
    addUser(QStringLiteral("P1"), QStringLiteral("printed"));
    addUser(QStringLiteral("X1"), QStringLiteral("new"), QStringLiteral("p"),
            {{QStringLiteral("disabled"), QStringLiteral("true")}});
    auto vm = make();
    await(vm->loadFromRouter(VoucherBucket::newly));
    QStringList newly = codes(vm->rows());
    std::sort(newly.begin(), newly.end());
    EXPECT_EQ(newly, (QStringList{QStringLiteral("N1"), QStringLiteral("N2")}));
    const auto prints = sentences(QStringLiteral("/ip/hotspot/user/print"));
    ASSERT_EQ(prints.size(), 2);
    EXPECT_EQ(prints[0],
              (QStringList{QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?comment=new"),
                           QStringLiteral("?disabled=no"), QStringLiteral("?#&"), QStringLiteral("=count-only=")}));
    EXPECT_TRUE(prints[1].contains(QStringLiteral("=.proplist=name,comment,profile,disabled,email")));
    EXPECT_FALSE(vm->isLoading());
    EXPECT_FALSE(vm->seeded());

    server->clearReceived();
    router.clearMenu(QStringLiteral("/ip/hotspot/user"));
    addUser(QStringLiteral("N3"));
    await(vm->loadFromRouter(VoucherBucket::expired));
    EXPECT_EQ(sentences(QStringLiteral("/ip/hotspot/user/print")).size(), 1) << "an empty bucket costs no row read";
    EXPECT_TRUE(vm->rows().isEmpty());
    EXPECT_FALSE(VoucherBucketViewModel::supportsDirectRead(VoucherBucket::activated));
    EXPECT_FALSE(VoucherBucketViewModel::supportsDirectRead(VoucherBucket::other));
}

TEST_F(BucketList, AStaffMembersVirtualListFollowsSaleTracking) {
    addUser(QStringLiteral("MINE1"), QStringLiteral("virtual"), QStringLiteral("p"),
            {{QStringLiteral("email"), QStringLiteral("batch_1700000000001@qm.local")}});
    addUser(QStringLiteral("MINE2"), QStringLiteral("virtual"), QStringLiteral("p"),
            {{QStringLiteral("email"), QStringLiteral("batch_1700000000001-e20260101000000@qm.local")}});
    addUser(QStringLiteral("THEIRS"), QStringLiteral("virtual"), QStringLiteral("p"),
            {{QStringLiteral("email"), QStringLiteral("batch_1700000000002@qm.local")}});
    addUser(QStringLiteral("NOBATCH"), QStringLiteral("virtual"));
    saleDocument(QStringLiteral("1700000000001"), QStringLiteral(" Staff@Shop.test "));
    saleDocument(QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    const struct {
        const char* name;
        bool admin;
        SaleTracking tracking;
        bool hidden;
        QStringList shown;
        std::optional<QString> error;
        bool mineOnly;
    } cases[] = {
        {"tracking on", false, SaleTracking::on, false, {QStringLiteral("MINE1"), QStringLiteral("MINE2")}, {}, true},
        {"tracking off",
         false,
         SaleTracking::off,
         false,
         {QStringLiteral("MINE1"), QStringLiteral("MINE2"), QStringLiteral("THEIRS"), QStringLiteral("NOBATCH")},
         {},
         false},
        {"tracking unknown", false, SaleTracking::unknown, false, {}, VoucherBucketViewModel::kOwnershipFailed, false},
        {"admin",
         true,
         SaleTracking::unknown,
         false,
         {QStringLiteral("MINE1"), QStringLiteral("MINE2"), QStringLiteral("THEIRS"), QStringLiteral("NOBATCH")},
         {},
         false},
        {"hidden", false, SaleTracking::on, true, {}, {}, false},
    };
    for (const auto& c : cases) {
        sales.trackingOf.insert(QStringLiteral("R1"), c.tracking);
        sales.trackingReads = 0;
        server->clearReceived();
        auto vm = make(c.admin, true, c.hidden);
        vm->startScreen();
        await(vm->loadFromRouter(VoucherBucket::virtual_));
        QStringList shown = codes(vm->rows());
        std::sort(shown.begin(), shown.end());
        QStringList want = c.shown;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(shown, want) << c.name;
        EXPECT_EQ(vm->error(), c.error) << c.name;
        EXPECT_EQ(vm->mineOnly(), c.mineOnly) << c.name;
        if (!c.admin && !c.error && !c.hidden) {
            EXPECT_EQ(vm->ownCount(), want.size()) << c.name;
        }
        if (c.error) {
            EXPECT_FALSE(vm->ownCount()) << c.name;
        }
        EXPECT_EQ(sales.trackingReads, c.admin || c.hidden ? 0 : 1) << c.name;
        if (c.hidden || c.error) {
            EXPECT_EQ(sentences(QStringLiteral("/ip/hotspot/user/print")).size(), 0) << c.name;
        }
    }
}

TEST_F(BucketList, AFailedOwnershipReadClosesTheList) {
    addUser(QStringLiteral("V1"), QStringLiteral("virtual"), QStringLiteral("p"),
            {{QStringLiteral("email"), QStringLiteral("batch_1700000000001@qm.local")}});
    sales.trackingOf.insert(QStringLiteral("R1"), SaleTracking::on);
    cloud.memoryDocuments().failNext(QStringLiteral("unavailable"));
    auto vm = make(false);
    vm->startScreen();
    await(vm->loadFromRouter(VoucherBucket::virtual_));
    EXPECT_EQ(vm->error(), VoucherBucketViewModel::kOwnershipFailed);
    EXPECT_TRUE(vm->rows().isEmpty());
    await(vm->refresh());
    EXPECT_EQ(codes(vm->rows()), QStringList{}) << "no sale document names the member";
    EXPECT_FALSE(vm->error());
    EXPECT_TRUE(vm->mineOnly());
}

TEST_F(BucketList, SeededListsKeepTheirReseedAndRefreshThroughIt) {
    auto vm = make();
    int reseeds = 0;
    BucketVoucher a;
    a.name = QStringLiteral("A");
    VoucherBucketViewModel* raw = vm.get();
    vm->showSeeded(VoucherBucket::activated, {a}, [&reseeds, raw]() -> QCoro::Task<> {
        ++reseeds;
        BucketVoucher b;
        b.name = QStringLiteral("B");
        raw->showSeeded(VoucherBucket::activated, {b});
        co_return;
    });
    EXPECT_TRUE(vm->seeded());
    vm->showSeeded(VoucherBucket::activated, {a});
    EXPECT_TRUE(vm->hasReseed()) << "the same bucket without a new reseed keeps the old one";
    await(vm->refresh());
    EXPECT_EQ(reseeds, 1);
    EXPECT_EQ(codes(vm->rows()), QStringList{QStringLiteral("B")});
    EXPECT_FALSE(vm->isLoading());

    vm->showSeeded(VoucherBucket::other, {a}, []() -> QCoro::Task<> {
        throw AppException(QStringLiteral("the count broke"));
        co_return;
    });
    await(vm->refresh());
    EXPECT_EQ(vm->error(), QStringLiteral("Could not read vouchers: the count broke"));
    EXPECT_EQ(codes(vm->rows()), QStringList{QStringLiteral("A")}) << "the previous rows stay";
}

TEST_F(BucketList, SearchWaitsAQuarterSecondAndTheFilterAppliesAtOnce) {
    auto vm = make();
    QList<BucketVoucher> rows;
    for (const char* n : {"VIP123", "A1", "B2"}) {
        BucketVoucher v;
        v.name = QString::fromLatin1(n);
        v.profile = v.name == QLatin1String("A1") ? QStringLiteral("VipDay_1") : QStringLiteral("Day_1");
        rows << v;
    }
    vm->showSeeded(VoucherBucket::activated, rows);
    vm->setSelection({QStringLiteral("B2"), QStringLiteral("A1")});
    vm->setSearch(QStringLiteral("vip"));
    EXPECT_EQ(vm->visible().size(), 3);
    clock.advance(249ms);
    vm->setSearch(QStringLiteral("vip"));
    clock.advance(249ms);
    EXPECT_EQ(vm->visible().size(), 3) << "each call restarts the wait";
    clock.advance(1ms);
    EXPECT_EQ(codes(vm->visible()), (QStringList{QStringLiteral("A1"), QStringLiteral("VIP123")}));
    EXPECT_EQ(codes(vm->deleteTargets()), QStringList{QStringLiteral("A1")}) << "hidden selected rows are not targets";
    VoucherFilter f;
    f.plan = QStringLiteral("Day");
    vm->setFilter(f);
    EXPECT_EQ(codes(vm->visible()), QStringList{QStringLiteral("VIP123")});
    EXPECT_EQ(vm->plans(), (QStringList{QStringLiteral("Day"), QStringLiteral("VipDay")}));
    vm->setSort(VoucherSort::code);
    EXPECT_EQ(codes(vm->rows()), (QStringList{QStringLiteral("A1"), QStringLiteral("B2"), QStringLiteral("VIP123")}));
}

// The order and the filter are kept over the rows the list holds: a new
// filling (a refresh, the rows left after a delete) is sorted and filtered
// afresh, with nothing of the old rows' places, ranks or plans left.
TEST_F(BucketList, ANewFillingIsSortedAndFilteredAfresh) {
    auto vm = make();
    const auto row = [](const char* name, const char* profile) {
        BucketVoucher v;
        v.name = QString::fromLatin1(name);
        v.profile = QString::fromLatin1(profile);
        return v;
    };
    vm->showSeeded(VoucherBucket::printed, {row("C3", "Day_1"), row("A1", "Week_1"), row("B2", "Day_1")});
    vm->setSort(VoucherSort::code);
    VoucherFilter day;
    day.plan = QStringLiteral("Day");
    vm->setFilter(day);
    EXPECT_EQ(codes(vm->visible()), (QStringList{QStringLiteral("B2"), QStringLiteral("C3")}));
    vm->setSort(VoucherSort::plan);
    EXPECT_EQ(codes(vm->rows()), (QStringList{QStringLiteral("B2"), QStringLiteral("C3"), QStringLiteral("A1")}));
    vm->setSort(VoucherSort::code);

    // Fewer rows, in another read order, one plan gone and one new.
    vm->showSeeded(VoucherBucket::printed, {row("D4", "Day_1"), row("C3", "Month_1")});
    EXPECT_EQ(codes(vm->rows()), (QStringList{QStringLiteral("C3"), QStringLiteral("D4")}));
    EXPECT_EQ(codes(vm->visible()), QStringList{QStringLiteral("D4")});
    EXPECT_EQ(vm->plans(), (QStringList{QStringLiteral("Day"), QStringLiteral("Month")}));
    EXPECT_EQ(vm->creationRank(vm->rows().at(0)), 1);
    vm->setSort(VoucherSort::newest);
    EXPECT_EQ(codes(vm->rows()), (QStringList{QStringLiteral("C3"), QStringLiteral("D4")}));
    vm->setSort(VoucherSort::oldest);
    EXPECT_EQ(codes(vm->rows()), (QStringList{QStringLiteral("D4"), QStringLiteral("C3")}));
    vm->setSort(VoucherSort::plan);
    EXPECT_EQ(codes(vm->rows()), (QStringList{QStringLiteral("D4"), QStringLiteral("C3")}))
        << "the plan order made of the new rows";

    VoucherFilter week;
    week.plan = QStringLiteral("Week");
    vm->setFilter(week);
    EXPECT_TRUE(vm->visible().isEmpty()) << "a plan of the old rows only matches nothing";
    vm->showSeeded(VoucherBucket::printed, {});
    EXPECT_TRUE(vm->rows().isEmpty());
    EXPECT_TRUE(vm->plans().isEmpty());
    vm->clearFilters();
    EXPECT_TRUE(vm->visible().isEmpty());
}

TEST_F(BucketList, DetailsAreReadOnceAndMissingCodesSaySo) {
    addUser(
        QStringLiteral("D1"), QStringLiteral("printed"), QStringLiteral("p"),
        {{QStringLiteral("bytes-in"), QStringLiteral("10")}, {QStringLiteral("server"), QStringLiteral("hotspot1")}});
    auto vm = make();
    await(vm->loadDetail(QStringLiteral("D1")));
    ASSERT_TRUE(vm->detailFor(QStringLiteral("D1")));
    EXPECT_EQ(vm->detailFor(QStringLiteral("D1"))->server, QStringLiteral("hotspot1"));
    EXPECT_EQ(vm->detailFor(QStringLiteral("D1"))->bytesIn, 10);
    await(vm->loadDetail(QStringLiteral("D1")));
    EXPECT_EQ(sentences(QStringLiteral("/ip/hotspot/user/print")).size(), 1) << "a held detail is not read again";
    await(vm->loadDetail(QStringLiteral("GONE")));
    EXPECT_EQ(vm->detailErrorFor(QStringLiteral("GONE")), VoucherBucketViewModel::kNotFound);
    connected = false;
    vm->forgetDetail(QStringLiteral("D1"));
    await(vm->loadDetail(QStringLiteral("D1")));
    EXPECT_EQ(vm->detailErrorFor(QStringLiteral("D1")), QStringLiteral("No router selected."));
    EXPECT_FALSE(vm->isDetailLoading(QStringLiteral("D1")));
}

TEST_F(BucketList, UsageIsReadInChunksOfFiftyWithTheLiveSessions) {
    QList<BucketVoucher> rows;
    for (int i = 0; i < 120; ++i) {
        const QString code = QStringLiteral("U%1").arg(i, 3, 10, QLatin1Char('0'));
        addUser(code, QStringLiteral("-at:2026-01-02 03:04:05"), QStringLiteral("p"),
                {{QStringLiteral("bytes-in"), QString::number(100 * i)},
                 {QStringLiteral("bytes-out"), QStringLiteral("0")},
                 {QStringLiteral("limit-bytes-total"), QStringLiteral("1000")}});
        BucketVoucher v;
        v.name = code;
        v.comment = QStringLiteral("-at:2026-01-02 03:04:05");
        rows << v;
    }
    router.addItem(QStringLiteral("/ip/hotspot/active"), {{QStringLiteral("user"), QStringLiteral("U001")},
                                                          {QStringLiteral("bytes-in"), QStringLiteral("850")},
                                                          {QStringLiteral("bytes-out"), QStringLiteral("x")}});
    auto vm = make();
    vm->showSeeded(VoucherBucket::activated, rows);
    EXPECT_TRUE(vm->usageStale());
    EXPECT_TRUE(await(vm->autoReadUsage()));
    EXPECT_EQ(usageChunks(), (QList<int>{50, 50, 20}));
    EXPECT_EQ(vm->usageOf(QStringLiteral("U001"))->used(), 950);
    EXPECT_TRUE(vm->usageOf(QStringLiteral("U001"))->nearLimit());
    EXPECT_EQ(vm->usageOf(QStringLiteral("U005"))->used(), 500);
    EXPECT_FALSE(vm->usageIncomplete());
    EXPECT_FALSE(vm->usageReading());
    EXPECT_FALSE(await(vm->autoReadUsage())) << "once for each set of codes";
    vm->showSeeded(VoucherBucket::activated, rows.mid(1));
    EXPECT_TRUE(vm->usageStale()) << "another set of codes";
    EXPECT_FALSE(vm->usageOf(QStringLiteral("U000"))) << "a code that left the activated list loses its usage";
}

TEST_F(BucketList, FailedChunksKeepTheirUsageAndGoneChunksLoseIt) {
    QList<BucketVoucher> rows;
    for (const char* n : {"K1", "K2"}) {
        addUser(QString::fromLatin1(n), QStringLiteral("-at:x"), QStringLiteral("p"),
                {{QStringLiteral("bytes-in"), QStringLiteral("5")}});
        BucketVoucher v;
        v.name = QString::fromLatin1(n);
        rows << v;
    }
    auto vm = make();
    vm->showSeeded(VoucherBucket::printed, rows);
    ASSERT_TRUE(await(vm->readUsage()));
    ASSERT_TRUE(vm->usageOf(QStringLiteral("K1")));
    // The print fails and the count cannot tell: the old figures stay.
    sim::trapNthSentence(router, QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=K1"), 1,
                         QStringLiteral("busy"));
    sim::trapNthSentence(router, QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=K1"), 1,
                         QStringLiteral("busy"));
    router.updateItem(QStringLiteral("/ip/hotspot/user"),
                      router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("K1"))
                          ->value(QStringLiteral(".id")),
                      {{QStringLiteral("bytes-in"), QStringLiteral("77")}});
    ASSERT_TRUE(await(vm->readUsage()));
    EXPECT_TRUE(vm->usageIncomplete());
    EXPECT_EQ(vm->usageOf(QStringLiteral("K1"))->used(), 5);
    // The print fails and the count is 0: the codes are gone, not incomplete.
    router.clearMenu(QStringLiteral("/ip/hotspot/user"));
    sim::trapNthSentence(router, QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?name=K1"), 1,
                         QStringLiteral("busy"));
    ASSERT_TRUE(await(vm->readUsage()));
    EXPECT_FALSE(vm->usageIncomplete());
    EXPECT_FALSE(vm->usageOf(QStringLiteral("K1")));
    EXPECT_FALSE(vm->usageOf(QStringLiteral("K2")));
}

TEST_F(BucketList, ABucketChangeOvertakesARunningUsageRead) {
    addUser(QStringLiteral("R1"), QStringLiteral("-at:x"), QStringLiteral("p"),
            {{QStringLiteral("bytes-in"), QStringLiteral("5")}});
    BucketVoucher v;
    v.name = QStringLiteral("R1");
    auto vm = make();
    vm->showSeeded(VoucherBucket::activated, {v});
    sim::SimFault slow;
    slow.kind = sim::SimFault::Kind::Delay;
    slow.command = QStringLiteral("/ip/hotspot/active/print");
    slow.delay = 3s;
    server->addFault(slow);
    auto read = test::capture(vm->readUsage());
    ASSERT_TRUE(test::spinUntil([&] { return received(QStringLiteral("/ip/hotspot/active/print")) >= 1; }));
    vm->showSeeded(VoucherBucket::printed, {v});
    EXPECT_FALSE(vm->usageReading());
    ASSERT_TRUE(drive([&] { return read->done; }));
    EXPECT_EQ(read->value, false);
    EXPECT_FALSE(vm->usageOf(QStringLiteral("R1")));
    EXPECT_TRUE(usageChunks().isEmpty());
}

TEST_F(BucketList, DeleteIsRefusedWithoutPermissionOrRouter) {
    BucketVoucher v;
    v.name = QStringLiteral("V");
    auto refused = make(true, false);
    refused->showSeeded(VoucherBucket::printed, {v});
    EXPECT_FALSE(await(refused->executeSmartDelete()));
    EXPECT_EQ(refused->error(),
              QStringLiteral("Your account does not have permission to do this (voucher.delete). Ask a shop admin."));
    auto noRouter = make();
    // Seeded with no router selected: the list has no router to delete on.
    connected = false;
    noRouter->showSeeded(VoucherBucket::printed, {v});
    EXPECT_FALSE(await(noRouter->executeSmartDelete()));
    EXPECT_EQ(noRouter->error(), QStringLiteral("No router selected."));
    EXPECT_EQ(server->received().size(), 0);
}

TEST_F(BucketList, ABigDeleteRunsOneScriptPerChunkAndLeavesNone) {
    for (int i = 0; i < 600; ++i)
        addUser(QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("printed"));
    addUser(QStringLiteral("KEEP"), QStringLiteral("new"));
    leaveDeleteScript();
    auto vm = make();
    await(vm->loadFromRouter(VoucherBucket::printed));
    ASSERT_EQ(vm->visible().size(), 600);
    server->clearReceived();
    EXPECT_TRUE(await(vm->executeSmartDelete()));
    EXPECT_EQ(userNames(), QStringList{QStringLiteral("KEEP")});
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    EXPECT_EQ(received(QStringLiteral("/system/script/add")), 3);
    EXPECT_EQ(received(QStringLiteral("/system/script/run")), 3);
    EXPECT_EQ(received(QStringLiteral("/system/script/remove")), 4) << "the leftover, then one per chunk";
    EXPECT_EQ(scriptCommands(), QStringLiteral("print,remove,add,run,remove,add,run,remove,add,run,remove"));
    int planned = 0;
    for (const auto& s : sentences(QStringLiteral("/system/script/add")))
        planned += s.join(QLatin1Char(' ')).count(QStringLiteral("\"vP"));
    EXPECT_EQ(planned, 600);
    EXPECT_TRUE(vm->rows().isEmpty());
    EXPECT_FALSE(vm->error());
}

// The leftover of an interrupted delete is removed even when it could not be
// counted: else the first chunk's script of the same name is refused.
TEST_F(BucketList, ALeftoverScriptThatCouldNotBeCountedIsRemovedFirst) {
    for (const char* code : {"P1", "P2"}) addUser(QString::fromLatin1(code), QStringLiteral("printed"));
    leaveDeleteScript();
    auto vm = make();
    await(vm->loadFromRouter(VoucherBucket::printed));
    ASSERT_EQ(vm->visible().size(), 2);
    server->clearReceived();
    server->addFault({.kind = sim::SimFault::Kind::Trap, .command = QStringLiteral("/system/script/print")});
    EXPECT_TRUE(await(vm->executeSmartDelete())) << vm->error().value_or(QString()).toStdString();
    EXPECT_TRUE(userNames().isEmpty());
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    EXPECT_EQ(scriptCommands(), QStringLiteral("print,remove,add,run,remove"));
}

TEST_F(BucketList, CodesThatAreNotPlainAreRemovedExactly) {
    const QStringList odd{QStringLiteral("A-1"),         QStringLiteral("B 2"),      QStringLiteral("q\"x"),
                          QStringLiteral("back\\slash"), QStringLiteral("$cash"),    QStringLiteral("semi;colon"),
                          QStringLiteral("brack]et"),    QStringLiteral("new\nline")};
    for (const QString& c : odd) addUser(c, QStringLiteral("printed"));
    for (const char* c : {"A-12", "B", "q", "back", "cash", "semi", "brack", "new", "line", "a-1"})
        addUser(QString::fromLatin1(c), QStringLiteral("printed"));
    auto vm = make();
    await(vm->loadFromRouter(VoucherBucket::printed));
    QSet<QString> pick(odd.cbegin(), odd.cend());
    vm->setSelection(pick);
    EXPECT_TRUE(await(vm->executeSmartDelete())) << vm->error().value_or(QString()).toStdString();
    QStringList left = userNames();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (QStringList{QStringLiteral("A-12"), QStringLiteral("B"), QStringLiteral("a-1"), QStringLiteral("back"),
                           QStringLiteral("brack"), QStringLiteral("cash"), QStringLiteral("line"),
                           QStringLiteral("new"), QStringLiteral("q"), QStringLiteral("semi")}));
}

// A listed voucher that left its list on the router after the list was read (a customer logged in with an
// unused one, or an expired one was renewed) is kept and told; one only stamped by the router's auto-delete
// is still expired and goes.
TEST_F(BucketList, ADeleteKeepsVouchersThatLeftTheirListSinceItWasRead) {
    struct Listed {
        const char* name;
        const char* comment;
        const char* disabled;
        sim::SimItem after; // what the router writes after the list was read
    };
    const struct {
        VoucherBucket bucket;
        QList<Listed> vouchers;
        QStringList left;
        const char* error;
    } cases[] = {
        {VoucherBucket::printed,
         {{"P1", "printed", "false", {{QStringLiteral("comment"), QStringLiteral("-at:2026-12-14 09:00:00")}}},
          {"P2", "printed", "false", {}}},
         {QStringLiteral("P1")},
         "Deleted 1 of 2. 1 kept: changed on the router since the list was read."},
        {VoucherBucket::expired,
         {{"E1",
           "-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00",
           "true",
           {{QStringLiteral("comment"), QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-20 10:00:00")},
            {QStringLiteral("disabled"), QStringLiteral("false")}}},
          {"E2",
           "-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00",
           "true",
           {{QStringLiteral("comment"), QStringLiteral("-at:2026-12-01 10:00:00 -et:2026-12-02 10:00:00 "
                                                       "-xd:20261214090000")}}},
          {"E3", "-et:2026-12-02 10:00:00", "true", {}}},
         {QStringLiteral("E1")},
         "Deleted 2 of 3. 1 kept: changed on the router since the list was read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.bucket));
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            router.removeItem(QStringLiteral("/ip/hotspot/user"), row.value(QStringLiteral(".id")));
        QHash<QString, QString> ids;
        for (const Listed& v : c.vouchers)
            ids.insert(QString::fromLatin1(v.name),
                       addUser(QString::fromLatin1(v.name), QString::fromLatin1(v.comment), QStringLiteral("p"),
                               {{QStringLiteral("disabled"), QString::fromLatin1(v.disabled)}}));
        auto vm = make();
        await(vm->loadFromRouter(c.bucket));
        ASSERT_EQ(vm->visible().size(), c.vouchers.size());
        for (const Listed& v : c.vouchers)
            if (!v.after.isEmpty())
                router.updateItem(QStringLiteral("/ip/hotspot/user"), ids.value(QString::fromLatin1(v.name)), v.after);

        EXPECT_FALSE(await(vm->executeSmartDelete()));

        EXPECT_EQ(userNames(), c.left);
        EXPECT_EQ(vm->error(), QString::fromLatin1(c.error));
    }
}

TEST_F(BucketList, ARefusedRowIsLoggedOnTheRouterAndReported) {
    addUser(QStringLiteral("GO"), QStringLiteral("printed"));
    addUser(QStringLiteral("STUCK"), QStringLiteral("printed"), QStringLiteral("p"),
            {{QStringLiteral("email"), QStringLiteral("locked")}});
    sim::refuseRemoval(router, QStringLiteral("/ip/hotspot/user"), QStringLiteral("email"), QStringLiteral("locked"));
    auto vm = make();
    await(vm->loadFromRouter(VoucherBucket::printed));
    LogCapture log;
    EXPECT_FALSE(await(vm->executeSmartDelete()));
    EXPECT_EQ(vm->error(), QStringLiteral("Deleted 1 of 2."));
    EXPECT_EQ(sim::simLogMessages(router, QStringLiteral("warning")),
              QStringList{QStringLiteral("Quillmeade: voucher delete left 1 row(s)")});
    EXPECT_TRUE(log.has(QStringLiteral("[VoucherBucket] 1 of 2 survived")));
    EXPECT_EQ(userNames(), QStringList{QStringLiteral("STUCK")});
}

TEST_F(BucketList, ADeleteDuringARunningCountCountsItsSurvivorsAfterwards) {
    for (int i = 0; i < 30; ++i) addUser(QStringLiteral("A%1").arg(i), QStringLiteral("-at:2026-01-02 03:04:05"));
    auto vm = make();
    await(counts.loadCounts());
    VoucherBucketViewModel* raw = vm.get();
    VouchersViewModel* c = &counts;
    vm->showSeeded(VoucherBucket::activated, counts.rowsFor(VoucherBucket::activated),
                   [c, raw] { return reseedFrom(c, raw, VoucherBucket::activated); });
    // A count starts first and is still reading when the delete runs.
    sim::SimFault slow;
    slow.kind = sim::SimFault::Kind::Delay;
    slow.command = QStringLiteral("/ip/hotspot/active/print");
    slow.delay = 3s;
    server->addFault(slow);
    auto running = test::capture(counts.loadCounts());
    ASSERT_TRUE(counts.isCounting());
    auto deleted = test::capture(vm->executeSmartDelete());
    ASSERT_TRUE(drive([&] { return running->done && deleted->done; }));
    EXPECT_EQ(deleted->value, true) << vm->error().value_or(QString()).toStdString();
    EXPECT_FALSE(vm->error());
    EXPECT_TRUE(userNames().isEmpty());
    EXPECT_TRUE(vm->rows().isEmpty());
    EXPECT_EQ(counts.total(), 0);
}
