#include "core/scripts/port_labels.h"
#include "core/services/router/selected_router.h"
#include "core/services/sales/load_done.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"

#include <QCoroSignal>

using namespace qm;
using namespace qm::liststest;

namespace active_users_view_model_test {

const QString kActivePlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

class ActiveUsers : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        for (const char* path : {"/interface/bridge/host"}) {
            sim::MenuSpec spec;
            spec.keyField.clear();
            router.defineMenu(QString::fromLatin1(path), spec);
        }
        router.defineMenu(QStringLiteral("/interface"));
        for (const char* port : {"ether1", "ether2", "ether10", "bridge"})
            router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QString::fromLatin1(port)}});
    }

    std::unique_ptr<ActiveUsersViewModel> make(bool admin = true, SalesPort* salesPort = nullptr,
                                               SelectedRouter* selection = nullptr) {
        ActiveUsersDeps d;
        d.selection = selection;
        // The handle names the router the test is on.
        d.router = [this]() -> std::optional<BoundRouter> {
            const auto bound = routerSource()();
            if (!bound) return bound;
            return BoundRouter(routerId, bound->name(), bound->mode(), bound->sharedChannel());
        };
        d.clock = &clock;
        d.sales = salesPort ? salesPort : &sales;
        VoucherOwnership o(&cloud.documents());
        o.isAdmin = [admin] { return admin; };
        o.selectedRouterId = [this] { return routerId; };
        o.signedInEmail = [] { return std::optional<QString>(QStringLiteral("staff@shop.test")); };
        d.ownership = o;
        d.can = [this](ShopPermission p) { return !denied.contains(p); };
        return std::make_unique<ActiveUsersViewModel>(std::move(d));
    }

    void sale(const QString& router, const QString& batchId, const QString& creator) {
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + router + QStringLiteral("/sales/") + batchId,
                                          {{QStringLiteral("creator_email"), creator}});
    }

    QString voucher(const QString& code, const QString& batch) {
        return addUser(code, QStringLiteral("-at:2026-12-13 10:00:00"), kActivePlan,
                       {{QStringLiteral("email"), batchMarkerEmail(batch)}});
    }

    QString session(const QString& user, const QString& mac, const QString& port = {}) {
        if (!port.isEmpty())
            router.addItem(QStringLiteral("/interface/bridge/host"),
                           {{QStringLiteral("mac-address"), mac},
                            {QStringLiteral("on-interface"), port},
                            {QStringLiteral("local"), QStringLiteral("false")}});
        return router.addItem(QStringLiteral("/ip/hotspot/active"),
                              {{QStringLiteral("user"), user},
                               {QStringLiteral("mac-address"), mac},
                               {QStringLiteral("address"), QStringLiteral("10.5.50.") + mac.right(1)},
                               {QStringLiteral("uptime"), QStringLiteral("10m")},
                               {QStringLiteral("bytes-in"), QStringLiteral("1536")},
                               {QStringLiteral("bytes-out"), QStringLiteral("512")}});
    }

    void setPortName(const QString& port, const QString& name) {
        const auto row = router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), port);
        router.updateItem(QStringLiteral("/interface"), row->value(QStringLiteral(".id")),
                          {{QStringLiteral("comment"), name}});
    }

    int sentSince(int mark) const { return int(server->received().size()) - mark; }

    QString routerId = QStringLiteral("R1");
    QSet<ShopPermission> denied;
};

// Sale tracking whose answer for one router waits until the test releases it.
class HeldFlagSales final : public SalesPort {
public:
    QString heldRouter;
    QHash<QString, SaleTracking> flags;
    bool heldAsked = false;
    sales_load::LoadDone release;
    QCoro::Task<SaleTracking> trackingState(QString routerId) override {
        if (routerId == heldRouter) {
            heldAsked = true;
            if (!release.done()) co_await qCoro(&release, &sales_load::LoadDone::finished);
        }
        co_return flags.value(routerId, SaleTracking::unknown);
    }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override { co_return Outcome<void>(); }
};

// A selection that only tells of a switch when the test moves it.
class SwitchingSelection final : public SelectedRouter {
public:
    const std::optional<RouterModel>& selectedRouter() const override { return none_; }
    std::optional<BoundRouter> bind() const override { return std::nullopt; }
    void moveOn() { emit switched(); }

private:
    std::optional<RouterModel> none_;
};

QStringList chipLabels(const ActiveUsersViewModel& vm) {
    QStringList out;
    int total = 0;
    for (const auto& c : vm.portCounts()) total += c.count;
    out << QStringLiteral("All ") + QString::number(total);
    for (const auto& c : vm.portCounts()) out << portChipLabel(c, vm.portNames());
    return out;
}

} // namespace active_users_view_model_test

using namespace active_users_view_model_test;

TEST_F(ActiveUsers, SessionsGetPortsNamesAndDeviceNamesAndTheChipsCountThem) {
    for (int i = 1; i <= 5; ++i) voucher(QStringLiteral("V%1").arg(i), QStringLiteral("170000000000%1").arg(i));
    session(QStringLiteral("V1"), QStringLiteral("aa:00:00:00:00:01"), QStringLiteral("ether2"));
    session(QStringLiteral("V2"), QStringLiteral("AA:00:00:00:00:02"), QStringLiteral("ether2"));
    session(QStringLiteral("V3"), QStringLiteral("AA:00:00:00:00:03"), QStringLiteral("ether10"));
    session(QStringLiteral("V4"), QStringLiteral("AA:00:00:00:00:04"));
    session(QStringLiteral("V5"), QStringLiteral("AA:00:00:00:00:05"));
    // A local row for V4's MAC is no port; the first non-local row wins.
    router.addItem(QStringLiteral("/interface/bridge/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:00:00:00:00:04")},
                    {QStringLiteral("on-interface"), QStringLiteral("ether1")},
                    {QStringLiteral("local"), QStringLiteral("yes")}});
    router.addItem(QStringLiteral("/interface/bridge/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:00:00:00:00:03")},
                    {QStringLiteral("on-interface"), QStringLiteral("ether1")},
                    {QStringLiteral("local"), QStringLiteral("false")}});
    for (const char* host : {"old-phone", "new-phone"})
        router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                       {{QStringLiteral("mac-address"), QStringLiteral("aa:00:00:00:00:01")},
                        {QStringLiteral("host-name"), QString::fromLatin1(host)}});
    setPortName(QStringLiteral("ether2"), QStringLiteral("Room 2"));
    auto vm = make();

    await(vm->fetchActiveUsers());

    ASSERT_EQ(vm->scopedUsers().size(), 5);
    EXPECT_EQ(chipLabels(*vm),
              (QStringList{"All 5", QString::fromUtf8("ether2 · Room 2 2"), "ether10 1", "Unknown 2"}));
    EXPECT_EQ(vm->scopedUsers().at(0).hostName, QStringLiteral("new-phone"));
    EXPECT_EQ(vm->scopedUsers().at(2).port, QStringLiteral("ether10"));
    EXPECT_EQ(vm->scopedUsers().at(3).port, QString()) << "local rows are the router's own";
    EXPECT_EQ(formatSessionBytes(vm->scopedUsers().at(0).bytesIn), QStringLiteral("1.5 KB"));

    vm->setPortFilter(QString());
    EXPECT_EQ(vm->activeUsers().size(), 2) << "the empty port lists the sessions without a port";
    EXPECT_TRUE(vm->isNarrowed());
    const int mark = int(server->received().size());
    await(vm->kickAll());
    EXPECT_EQ(vm->errorMessage(), ActiveUsersViewModel::kNarrowedRefusal);
    EXPECT_EQ(sentSince(mark), 0) << "nothing reaches the router while the list is narrowed";
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/active")).size(), 5);
}

TEST_F(ActiveUsers, AnEmptyTableCostsOneCountAndKeepsThePortNames) {
    voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
    session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("ether2"));
    setPortName(QStringLiteral("ether2"), QStringLiteral("Room 2"));
    auto vm = make();
    await(vm->fetchActiveUsers());
    ASSERT_EQ(vm->portNames().value(QStringLiteral("ether2")), QStringLiteral("Room 2"));
    router.clearMenu(QStringLiteral("/ip/hotspot/active"));
    const int mark = int(server->received().size());

    await(vm->fetchActiveUsers());

    EXPECT_EQ(sentSince(mark), 1);
    EXPECT_TRUE(vm->allUsers().isEmpty());
    EXPECT_TRUE(vm->portCounts().isEmpty());
    EXPECT_EQ(vm->portNames().value(QStringLiteral("ether2")), QStringLiteral("Room 2"));
}

TEST_F(ActiveUsers, BridgeRowsWithoutOnInterfaceAreReadAgainWithoutAPropertyList) {
    voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
    session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"));
    router.addItem(QStringLiteral("/interface/bridge/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:00:00:00:00:01")},
                    {QStringLiteral("interface"), QStringLiteral("ether10")}});
    auto vm = make();
    await(vm->fetchActiveUsers());
    EXPECT_EQ(sentences(QStringLiteral("/interface/bridge/host/print")).size(), 2);
    ASSERT_EQ(vm->scopedUsers().size(), 1);
    EXPECT_EQ(vm->scopedUsers().first().port, QStringLiteral("ether10"));
}

TEST_F(ActiveUsers, TheDetailReadsGoAsOneBatchAndATrapFailsOnlyItsOwnRead) {
    voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
    session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("ether2"));
    router.addItem(QStringLiteral("/ip/dhcp-server/lease"), {{QStringLiteral("mac-address"), "AA:00:00:00:00:01"},
                                                             {QStringLiteral("host-name"), QStringLiteral("phone")}});
    setPortName(QStringLiteral("ether2"), QStringLiteral("Room 2"));
    const QStringList details{"/ip/dhcp-server/lease/print", "/interface/bridge/host/print", "/interface/print"};

    {
        SCOPED_TRACE("in flight together");
        auto vm = make();
        sim::SimFault hold;
        hold.kind = sim::SimFault::Kind::Delay;
        hold.command = details.first();
        hold.delay = std::chrono::milliseconds(1000);
        server->addFault(hold);
        const auto done = started(vm->fetchActiveUsers());
        // The lease answer is held, yet the other two reads reach the router.
        EXPECT_TRUE(test::spinUntil([&] { return received(details.last()) > 0; }));
        EXPECT_EQ(received(details.at(1)), 1);
        for (const QString& command : details) {
            ASSERT_EQ(sentences(command).size(), 1) << command.toStdString();
            EXPECT_TRUE(sentences(command).first().filter(QRegularExpression(QStringLiteral("^\\.tag="))).size() == 1)
                << command.toStdString();
        }
        EXPECT_TRUE(drive(done));
        server->clearFaults();
        ASSERT_EQ(vm->scopedUsers().size(), 1);
        EXPECT_EQ(vm->scopedUsers().first().hostName, QStringLiteral("phone"));
        EXPECT_EQ(vm->scopedUsers().first().port, QStringLiteral("ether2"));
    }

    const struct {
        const char* trapped;
        const char* hostName;
        const char* port;
        const char* portName;
    } cases[] = {
        {"/ip/dhcp-server/lease/print", "", "ether2", "Room 2"},
        {"/interface/bridge/host/print", "phone", "", "Room 2"},
        {"/interface/print", "phone", "ether2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trapped);
        sim::SimFault trap;
        trap.kind = sim::SimFault::Kind::Trap;
        trap.command = QString::fromLatin1(c.trapped);
        server->addFault(trap);
        auto vm = make();
        const int mark = int(server->received().size());
        await(vm->fetchActiveUsers());
        server->clearFaults();
        EXPECT_FALSE(vm->errorMessage().has_value()) << "a detail read's failure is no failure of the list";
        EXPECT_EQ(sentSince(mark), 5) << "the count and the sessions, then the three detail reads";
        ASSERT_EQ(vm->scopedUsers().size(), 1);
        EXPECT_EQ(vm->scopedUsers().first().hostName, QString::fromLatin1(c.hostName));
        EXPECT_EQ(vm->scopedUsers().first().port, QString::fromLatin1(c.port));
        EXPECT_EQ(vm->portNames().value(QStringLiteral("ether2")), QString::fromLatin1(c.portName));
    }
}

TEST_F(ActiveUsers, AStaffMembersListFollowsSaleTracking) {
    voucher(QStringLiteral("MINE"), QStringLiteral("1700000000001"));
    voucher(QStringLiteral("THEIRS"), QStringLiteral("1700000000002"));
    addUser(QStringLiteral("NOBATCH"), QStringLiteral("x"), kActivePlan);
    sale(QStringLiteral("R1"), QStringLiteral("1700000000001"), QStringLiteral(" Staff@Shop.test "));
    sale(QStringLiteral("R1"), QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    session(QStringLiteral("MINE"), QStringLiteral("AA:00:00:00:00:01"));
    session(QStringLiteral("THEIRS"), QStringLiteral("AA:00:00:00:00:02"));
    session(QStringLiteral("NOBATCH"), QStringLiteral("AA:00:00:00:00:03"));
    session(QStringLiteral("GHOST"), QStringLiteral("AA:00:00:00:00:04"));
    const struct {
        SaleTracking tracking;
        QStringList shown;
        VoucherScope scope;
        bool failed;
    } cases[] = {
        {SaleTracking::on, {"MINE"}, VoucherScope::mine, false},
        {SaleTracking::off, {"MINE", "THEIRS", "NOBATCH", "GHOST"}, VoucherScope::everything, false},
        {SaleTracking::unknown, {}, VoucherScope::blocked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tracking));
        sales.trackingOf[QStringLiteral("R1")] = c.tracking;
        auto vm = make(/*admin=*/false);
        vm->startScreen();
        const int lookups = int(sentences(QStringLiteral("/ip/hotspot/user/print")).size());
        await(vm->fetchActiveUsers());
        QStringList shown;
        for (const auto& u : vm->scopedUsers()) shown << u.user;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(vm->scope(), c.scope);
        EXPECT_EQ(vm->scopeFailed(), c.failed);
        EXPECT_EQ(vm->allUsers().size(), 4);
        if (c.tracking == SaleTracking::unknown) {
            EXPECT_EQ(int(sentences(QStringLiteral("/ip/hotspot/user/print")).size()), lookups)
                << "no batch is looked up when nothing can be shown";
        }
        if (c.tracking == SaleTracking::on) {
            EXPECT_TRUE(vm->showingOwnOnly());
        }
    }
}

// The list read on R1 waits for R1's sale flag while R2 is selected and read:
// R1's late answer must not set the scope of R2's list.
TEST_F(ActiveUsers, ASaleFlagAnsweredAfterARouterSwitchDoesNotScopeTheNewRoutersList) {
    voucher(QStringLiteral("MINE"), QStringLiteral("1700000000001"));
    voucher(QStringLiteral("THEIRS"), QStringLiteral("1700000000002"));
    sale(QStringLiteral("R2"), QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
    sale(QStringLiteral("R2"), QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    session(QStringLiteral("MINE"), QStringLiteral("AA:00:00:00:00:01"));
    session(QStringLiteral("THEIRS"), QStringLiteral("AA:00:00:00:00:02"));
    HeldFlagSales held;
    held.heldRouter = QStringLiteral("R1");
    held.flags = {{QStringLiteral("R1"), SaleTracking::off}, {QStringLiteral("R2"), SaleTracking::on}};
    SwitchingSelection selection;
    auto vm = make(/*admin=*/false, &held, &selection);
    vm->startScreen();
    const auto first = started(vm->fetchActiveUsers());
    ASSERT_TRUE(drive([&] { return held.heldAsked; })) << "R1's flag was not asked";
    routerId = QStringLiteral("R2");
    selection.moveOn();
    ASSERT_TRUE(drive([&] { return !vm->isLoading(); })) << "R2's list was not read";
    held.release.finish();
    ASSERT_TRUE(drive(first));
    QStringList shown;
    for (const auto& u : vm->scopedUsers()) shown << u.user;
    EXPECT_EQ(shown, QStringList{"MINE"});
    EXPECT_EQ(vm->scope(), VoucherScope::mine);
    EXPECT_EQ(vm->saleTracking(), SaleTracking::on);
}

TEST_F(ActiveUsers, AnAdminNarrowsToOneSellerAndCountsSellers) {
    voucher(QStringLiteral("A1"), QStringLiteral("1700000000001"));
    voucher(QStringLiteral("A2"), QStringLiteral("1700000000001"));
    voucher(QStringLiteral("B1"), QStringLiteral("1700000000002"));
    sale(QStringLiteral("R1"), QStringLiteral("1700000000001"), QStringLiteral("ann@shop.test"));
    sale(QStringLiteral("R1"), QStringLiteral("1700000000002"), QStringLiteral("bob@shop.test"));
    session(QStringLiteral("A1"), QStringLiteral("AA:00:00:00:00:01"));
    session(QStringLiteral("A2"), QStringLiteral("AA:00:00:00:00:02"));
    session(QStringLiteral("B1"), QStringLiteral("AA:00:00:00:00:03"));
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    auto vm = make();
    vm->startScreen();
    await(vm->fetchActiveUsers());
    EXPECT_EQ(vm->scopedUsers().size(), 3);
    EXPECT_TRUE(vm->showsOwnerFilter());

    const auto counts = await(vm->creatorCounts());
    EXPECT_EQ(counts, (QList<ActiveCreatorCount>{{"ann@shop.test", 2}, {"bob@shop.test", 1}}));
    EXPECT_EQ(vm->creatorOf(QStringLiteral("B1")), QStringLiteral("bob@shop.test"));

    await(vm->setCreatorFilter(QStringLiteral("  BOB@shop.test ")));
    ASSERT_EQ(vm->scopedUsers().size(), 1);
    EXPECT_EQ(vm->scopedUsers().first().user, QStringLiteral("B1"));
    EXPECT_FALSE(vm->showingOwnOnly());
    await(vm->setCreatorFilter(std::nullopt));
    EXPECT_EQ(vm->scopedUsers().size(), 3);
}

TEST_F(ActiveUsers, KickAndRemoveAllRemovesOnlyVouchersAndLeavesNoScript) {
    const QString quote = QStringLiteral("Q\"1");
    const QString dollar = QStringLiteral("D$x");
    voucher(quote, QStringLiteral("1700000000001"));
    voucher(dollar, QStringLiteral("1700000000001"));
    voucher(QStringLiteral("Q"), QStringLiteral("1700000000001")); // a near-name, offline
    addUser(QStringLiteral("owner"), QStringLiteral(""), kActivePlan,
            {{QStringLiteral("password"), QStringLiteral("pw")}});
    session(quote, QStringLiteral("AA:00:00:00:00:01"));
    session(dollar, QStringLiteral("AA:00:00:00:00:02"));
    session(QStringLiteral("owner"), QStringLiteral("AA:00:00:00:00:03"));

    denied = {ShopPermission::voucherDelete};
    auto refusedVm = make();
    await(refusedVm->fetchActiveUsers());
    const int mark = int(server->received().size());
    await(refusedVm->kickAndRemoveAll());
    EXPECT_EQ(refusedVm->errorMessage(), shopPermissionDenied(ShopPermission::voucherDelete));
    EXPECT_EQ(sentSince(mark), 0);
    EXPECT_EQ(userNames().size(), 4);

    denied.clear();
    auto vm = make();
    await(vm->fetchActiveUsers());
    await(vm->kickAndRemoveAll());

    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    EXPECT_EQ(userNames(), (QStringList{"Q", "owner"}));
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty()) << "no temporary script is left";
    EXPECT_EQ(vm->notice(), QStringLiteral("1 hand-made account(s) were logged out and kept."));
    EXPECT_TRUE(vm->scopedUsers().isEmpty());
    for (const auto& words : sentences(QStringLiteral("/system/script/run")))
        EXPECT_TRUE(words.value(1).startsWith(QLatin1String("=number=qm_active_")));
}

TEST_F(ActiveUsers, KickAndRemoveKeepsAHandMadeAccount) {
    voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
    addUser(QStringLiteral("owner"), QStringLiteral(""), kActivePlan,
            {{QStringLiteral("password"), QStringLiteral("pw")}});
    const QString voucherSession = session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"));
    const QString ownerSession = session(QStringLiteral("owner"), QStringLiteral("AA:00:00:00:00:02"));
    auto vm = make();
    await(vm->fetchActiveUsers());

    await(vm->kickAndRemove(ownerSession, QStringLiteral("owner")));
    EXPECT_EQ(vm->notice(), QStringLiteral("owner is not a voucher: it was logged out and the account was kept."));
    await(vm->kickAndRemove(voucherSession, QStringLiteral("V1")));
    EXPECT_EQ(vm->notice(), std::nullopt);

    EXPECT_EQ(userNames(), QStringList{"owner"});
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    EXPECT_TRUE(vm->scopedUsers().isEmpty());

    // A session whose user is gone ends and nothing else is removed.
    const QString ghost = session(QStringLiteral("GONE"), QStringLiteral("AA:00:00:00:00:03"));
    await(vm->fetchActiveUsers());
    const int removes = received(QStringLiteral("/ip/hotspot/user/remove"));
    await(vm->kickAndRemove(ghost, QStringLiteral("GONE")));
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/remove")), removes);
    EXPECT_EQ(vm->errorMessage(), std::nullopt);
}

TEST_F(ActiveUsers, KickAllEndsEverySessionAndAFailedScriptIsRemoved) {
    voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
    session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"));
    session(QStringLiteral("V2"), QStringLiteral("AA:00:00:00:00:02"));
    auto vm = make();
    await(vm->fetchActiveUsers());
    trapNthSentence(router, QStringLiteral("/system/script/run"), QString(), 1,
                    QStringLiteral("failure: script error"));
    await(vm->kickAll());
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_TRUE(vm->errorMessage()->startsWith(QLatin1String("Kick all failed: ")))
        << vm->errorMessage()->toStdString();
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    EXPECT_EQ(vm->scopedUsers().size(), 2) << "a failure keeps the list";

    await(vm->kickAll());
    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());
    EXPECT_EQ(userNames(), QStringList{"V1"}) << "vouchers stay usable";
}

// A kick whose reply was lost is judged by what the router holds after it.
TEST_F(ActiveUsers, AKickWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    enum class Kick { one, oneAndVoucher, all, allAndVouchers };
    const struct {
        Kick kick;
        const char* command;
        sim::SimFault::Kind fault;
        bool landed;
        int after = 0; // sentences of `command` let through first
    } cases[] = {
        {Kick::one, "/ip/hotspot/active/remove", sim::SimFault::Kind::DropAfter, true},
        {Kick::one, "/ip/hotspot/active/remove", sim::SimFault::Kind::Raw, false}, // gone before it was done
        {Kick::oneAndVoucher, "/ip/hotspot/active/remove", sim::SimFault::Kind::DropAfter, true},
        {Kick::oneAndVoucher, "/ip/hotspot/user/remove", sim::SimFault::Kind::DropAfter, true},
        {Kick::oneAndVoucher, "/ip/hotspot/user/remove", sim::SimFault::Kind::Raw, false},
        {Kick::all, "/system/script/run", sim::SimFault::Kind::DropAfter, true},
        {Kick::allAndVouchers, "/system/script/run", sim::SimFault::Kind::DropAfter, true, 1}, // the removal's run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.landed);
        for (const char* path : {"/ip/hotspot/active", "/ip/hotspot/user", "/system/script"})
            for (const auto& row : router.items(QString::fromLatin1(path)))
                router.removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
        voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
        const QString id = session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"));
        auto vm = make();
        await(vm->fetchActiveUsers());
        ASSERT_EQ(vm->scopedUsers().size(), 1);

        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QString::fromLatin1(c.command);
        fault.closeAfter = true;
        fault.after = c.after;
        server->addFault(fault);
        if (c.kick == Kick::one) await(vm->kick(id));
        if (c.kick == Kick::oneAndVoucher) await(vm->kickAndRemove(id, QStringLiteral("V1")));
        if (c.kick == Kick::all) await(vm->kickAll());
        if (c.kick == Kick::allAndVouchers) await(vm->kickAndRemoveAll());
        server->clearFaults();

        const bool sessionEnded = c.landed || QLatin1String(c.command) == QLatin1String("/ip/hotspot/user/remove");
        EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty(), sessionEnded);
        EXPECT_EQ(userNames().isEmpty(), c.kick != Kick::one && c.kick != Kick::all && c.landed);
        EXPECT_EQ(vm->errorMessage().has_value(), !c.landed) << vm->errorMessage().value_or(QString()).toStdString();
        if (c.landed) {
            EXPECT_TRUE(vm->scopedUsers().isEmpty());
        }
        EXPECT_FALSE(vm->isLoading());
    }
}

// A device that logs in by its MAC is back online a moment after kick-all
// ended its session: the sessions the list showed say whether the run
// landed, not a fresh session of that device.
TEST_F(ActiveUsers, AKickAllWhoseReplyWasLostIsNotFailedByADeviceBackOnline) {
    for (const auto fault : {sim::SimFault::Kind::DropAfter, sim::SimFault::Kind::Raw}) {
        const bool landed = fault == sim::SimFault::Kind::DropAfter;
        SCOPED_TRACE(landed);
        for (const char* path : {"/ip/hotspot/active", "/system/script"})
            for (const auto& row : router.items(QString::fromLatin1(path)))
                router.removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
        session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"));
        const QString cookie = session(QStringLiteral("V2"), QStringLiteral("AA:00:00:00:00:02"));
        auto vm = make();
        await(vm->fetchActiveUsers());
        ASSERT_EQ(vm->scopedUsers().size(), 2);

        const QString active = QStringLiteral("/ip/hotspot/active");
        router.setChangeListener([this, active, cookie] {
            bool online = false;
            for (const auto& row : router.items(active))
                online = online || row.value(QStringLiteral("user")) == QLatin1String("V2");
            if (!online && !router.item(active, cookie))
                session(QStringLiteral("V2"), QStringLiteral("AA:00:00:00:00:02"));
        });
        sim::SimFault drop;
        drop.kind = fault;
        drop.command = QStringLiteral("/system/script/run");
        drop.closeAfter = true;
        server->addFault(drop);
        await(vm->kickAll());
        server->clearFaults();
        router.setChangeListener({});

        EXPECT_EQ(vm->errorMessage().has_value(), !landed) << vm->errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(router.items(active).size(), landed ? 1 : 2);
        EXPECT_EQ(vm->scopedUsers().isEmpty(), landed);
        EXPECT_FALSE(vm->isLoading());
    }
}

// The router's own scripts end sessions (expiry) and remove vouchers
// (auto-delete) between the list read and the press: what is already gone
// is done, a refusal is still a failure.
TEST_F(ActiveUsers, ASessionOrVoucherTheRouterRemovedFirstIsNoFailedKick) {
    enum class Gone { session, voucherAtItsRemoval, refused };
    const struct {
        bool andVoucher;
        Gone gone;
    } cases[] = {
        {false, Gone::session},
        {true, Gone::session},
        {true, Gone::voucherAtItsRemoval},
        {false, Gone::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.gone));
        SCOPED_TRACE(c.andVoucher);
        for (const char* path : {"/ip/hotspot/active", "/ip/hotspot/user"})
            for (const auto& row : router.items(QString::fromLatin1(path)))
                router.removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
        voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
        const QString id = session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"));
        session(QStringLiteral("V2"), QStringLiteral("AA:00:00:00:00:02"));
        auto vm = make();
        await(vm->fetchActiveUsers());
        ASSERT_EQ(vm->scopedUsers().size(), 2);

        if (c.gone == Gone::session) router.removeItem(QStringLiteral("/ip/hotspot/active"), id);
        sim::SimFault fault;
        fault.kind = c.gone == Gone::refused ? sim::SimFault::Kind::Trap : sim::SimFault::Kind::ApplyThenTrap;
        fault.command = c.gone == Gone::refused ? QStringLiteral("/ip/hotspot/active/remove")
                                                : QStringLiteral("/ip/hotspot/user/remove");
        // Removed by the router's script a moment before the program's removal.
        if (c.gone == Gone::voucherAtItsRemoval) fault.message = QStringLiteral("no such item");
        if (c.gone != Gone::session) server->addFault(fault);
        if (c.andVoucher)
            await(vm->kickAndRemove(id, QStringLiteral("V1")));
        else
            await(vm->kick(id));
        server->clearFaults();

        const bool done = c.gone != Gone::refused;
        EXPECT_EQ(vm->errorMessage().has_value(), !done) << vm->errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(vm->scopedUsers().size(), done ? 1 : 2);
        EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/active")).size(), done ? 1 : 2);
        EXPECT_EQ(userNames().contains(QStringLiteral("V1")), !c.andVoucher) << "the voucher goes with its session";
        EXPECT_FALSE(vm->isLoading());
    }
}

TEST_F(ActiveUsers, ACodeReusedOnAnotherRouterGetsItsNewBatch) {
    voucher(QStringLiteral("C1"), QStringLiteral("1700000000001"));
    sale(QStringLiteral("R1"), QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
    sale(QStringLiteral("R2"), QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    session(QStringLiteral("C1"), QStringLiteral("AA:00:00:00:00:01"));
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    sales.trackingOf[QStringLiteral("R2")] = SaleTracking::on;
    auto vm = make(/*admin=*/false);
    vm->startScreen();
    await(vm->fetchActiveUsers());
    ASSERT_EQ(vm->scopedUsers().size(), 1);

    // Another router whose "C1" belongs to somebody else's batch.
    routerId = QStringLiteral("R2");
    const auto row = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("C1"));
    router.updateItem(QStringLiteral("/ip/hotspot/user"), row->value(QStringLiteral(".id")),
                      {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000002"))}});
    await(vm->fetchActiveUsers());
    EXPECT_TRUE(vm->scopedUsers().isEmpty()) << "the batch learned on the first router does not carry over";

    // Back on the first router, the code was reused for the other batch: a new visit relearns it.
    routerId = QStringLiteral("R1");
    sale(QStringLiteral("R1"), QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    vm->startScreen();
    await(vm->fetchActiveUsers());
    EXPECT_TRUE(vm->scopedUsers().isEmpty());
}

TEST(ActiveUserModel, PortNamesReadBackAreTrimmedOfByteOrderMarksToo) {
    const RouterRows rows{
        {{QStringLiteral("name"), QStringLiteral("ether3")},
         {QStringLiteral("comment"), QString::fromUtf8("\uFEFF Room 3\uFEFF")}},
        {{QStringLiteral("name"), QStringLiteral("ether4")}, {QStringLiteral("comment"), QString::fromUtf8("\uFEFF")}},
    };
    const auto names = portNameByInterface(rows);
    EXPECT_EQ(names.value(QStringLiteral("ether3")), QStringLiteral("Room 3"));
    EXPECT_FALSE(names.contains(QStringLiteral("ether4"))) << "a comment of only a byte order mark is no name";
}

TEST(ActiveUserModel, BytesUptimesAndRowReading) {
    const struct {
        qint64 bytes;
        const char* text;
    } bytes[] = {{0, "0 B"},
                 {-5, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {1536, "1.5 KB"},
                 {153600, "150 KB"},
                 {1073741824, "1.0 GB"},
                 {qint64(2048) * 1024 * 1024 * 1024 * 1024, "2048 TB"}};
    for (const auto& c : bytes) EXPECT_EQ(formatSessionBytes(c.bytes), QLatin1String(c.text)) << c.bytes;
    EXPECT_LT(uptimeSeconds(QStringLiteral("59m")), uptimeSeconds(QStringLiteral("1h")));
    EXPECT_GT(uptimeSeconds(QStringLiteral("1w")), uptimeSeconds(QStringLiteral("6d23h")));
    EXPECT_EQ(uptimeSeconds(QStringLiteral("1h2m3s")), 3723);
    EXPECT_EQ(uptimeSeconds(QStringLiteral("")), 0);

    const auto u = ActiveUser::fromJson({{QStringLiteral(".id"), QStringLiteral("*1")},
                                         {QStringLiteral("user"), QStringLiteral("V1")},
                                         {QStringLiteral("bytes-in"), QStringLiteral("x")},
                                         {QStringLiteral("host-name"), QStringLiteral("  phone ")}});
    EXPECT_EQ(u.bytesIn, 0);
    EXPECT_EQ(u.hostName, QStringLiteral("phone"));
    EXPECT_EQ(ActivePortCount({QStringLiteral("ether3"), 2}).toString(), QStringLiteral("ActivePortCount(ether3, 2)"));
    // Values: equal and hashed by both fields.
    const QSet<ActivePortCount> ports{{"ether3", 2}, {"ether3", 2}, {"ether3", 1}};
    EXPECT_EQ(ports.size(), 2);
    const QSet<ActiveCreatorCount> creators{{"a@x", 1}, {"a@x", 1}, {"b@x", 1}};
    EXPECT_EQ(creators.size(), 2);
    // A bridge host row is local when the router says "true" or "yes", or the relay a boolean true.
    struct LocalCase {
        QVariant local;
        bool skipped;
    };
    const LocalCase locals[] = {{QStringLiteral("true"), true},  {QStringLiteral("yes"), true},
                                {QVariant(true), true},          {QStringLiteral("false"), false},
                                {QStringLiteral("no"), false},   {QVariant(false), false},
                                {QStringLiteral("TRUE"), false}, {QStringLiteral(" yes"), false}};
    for (const LocalCase& c : locals) {
        const RouterRows rows{QVariantMap{{QStringLiteral("mac-address"), QStringLiteral("aa:00:00:00:00:01")},
                                          {QStringLiteral("on-interface"), QStringLiteral("ether2")},
                                          {QStringLiteral("local"), c.local}}};
        EXPECT_EQ(portByMac(rows).isEmpty(), c.skipped) << c.local.toString().toStdString();
    }

    EXPECT_EQ(batchLookupWords({"a", "b", "c"}), (QStringList{"/ip/hotspot/user/print", "=.proplist=name,email",
                                                              "?name=a", "?name=b", "?#|", "?name=c", "?#|"}));
    const QList<ActiveUser> sessions{ActiveUser{}.withPort("ether10"), ActiveUser{}.withPort("ether2"), ActiveUser{},
                                     ActiveUser{}};
    EXPECT_EQ(countSessionsByPort(sessions), (QList<ActivePortCount>{{"ether2", 1}, {"ether10", 1}, {QString(), 2}}));
    EXPECT_TRUE(countSessionsByPort({ActiveUser{}, ActiveUser{}}).isEmpty());
}

TEST_F(ActiveUsers, AViewModelGoneBeforeItsReplyIsLeftAlone) {
    voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
    QString one; // the session of the case, made afresh for each
    router.addItem(QStringLiteral("/ip/dhcp-server/lease"), {{QStringLiteral("mac-address"), "AA:00:00:00:00:01"},
                                                             {QStringLiteral("host-name"), QStringLiteral("phone")}});
    sales.trackingOf.insert(QStringLiteral("R1"), SaleTracking::on);
    using Start = std::function<std::function<bool()>(ActiveUsersViewModel&)>;
    const Start fetch = [](ActiveUsersViewModel& vm) { return started(vm.fetchActiveUsers()); };
    const struct {
        const char* command;
        bool admin;
        Start start;
    } cases[] = {
        {"/ip/hotspot/active/print", true, fetch},
        {"/ip/dhcp-server/lease/print", true, fetch},
        {"/interface/bridge/host/print", true, fetch},
        {"/interface/print", true, fetch},
        {"/ip/hotspot/user/print", false, fetch}, // the staff member's batches
        {"/ip/hotspot/active/remove", true, [&one](ActiveUsersViewModel& vm) { return started(vm.kick(one)); }},
        {"/ip/hotspot/user/print", true,
         [&one](ActiveUsersViewModel& vm) { return started(vm.kickAndRemove(one, QStringLiteral("V1"))); }},
        {"/system/script/add", true,
         [this](ActiveUsersViewModel& vm) {
             await(vm.fetchActiveUsers());
             return started(vm.kickAll());
         }},
        {"/system/script/run", true,
         [this](ActiveUsersViewModel& vm) {
             await(vm.fetchActiveUsers());
             return started(vm.kickAndRemoveAll());
         }},
        {"/ip/hotspot/user/print", true,
         [this](ActiveUsersViewModel& vm) {
             await(vm.fetchActiveUsers());
             return started(vm.creatorCounts());
         }},
        {"/interface/set", true,
         [](ActiveUsersViewModel& vm) { return started(vm.setPortName(QStringLiteral("ether2"), "Room 2")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/active")))
            router.removeItem(QStringLiteral("/ip/hotspot/active"), row.value(QStringLiteral(".id")));
        if (!router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("V1")))
            voucher(QStringLiteral("V1"), QStringLiteral("1700000000001"));
        one = session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("ether2"));
        expectLeftAloneWhenGone(make(c.admin), QString::fromLatin1(c.command), c.start);
    }
}
