// Hand-made hotspot users and VVIP bindings on the simulated router.
#include "core/scripts/lockout_script.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"

using namespace qm;
using namespace qm::liststest;

namespace hotspot_accounts_test {

const QString kAccountsPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
const QString kLockoutComment = QStringLiteral("QM lockout [qm-lk-v1] 3 failures");

class Accounts : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        sim::MenuSpec bindings;
        bindings.keyField.clear();
        router.defineMenu(QStringLiteral("/ip/hotspot/ip-binding"), bindings);
    }

    std::function<bool(ShopPermission)> can() {
        return [this](ShopPermission p) { return !denied.contains(p); };
    }

    int writesReceived() const {
        int n = 0;
        for (const auto& r : server->received())
            if (r.words.value(0) != QLatin1String("/login") && CommandExecutorService::isWriteCommand(r.words)) ++n;
        return n;
    }

    QString binding(const QString& mac, const QString& comment, const QString& type = QStringLiteral("bypassed")) {
        sim::SimItem row{{QStringLiteral("type"), type}, {QStringLiteral("comment"), comment}};
        if (!mac.isEmpty()) row.insert(QStringLiteral("mac-address"), mac);
        return router.addItem(QStringLiteral("/ip/hotspot/ip-binding"), row);
    }

    QSet<ShopPermission> denied;
};

QStringList namesOf(const QList<AdvancedUser>& users) {
    QStringList out;
    for (const auto& u : users) out << u.name;
    return out;
}

} // namespace hotspot_accounts_test

using namespace hotspot_accounts_test;

TEST_F(Accounts, OnlyUsersWithAPasswordAreHandMade) {
    addUser(QStringLiteral("V1"), QStringLiteral("new"), kAccountsPlan, {{QStringLiteral("password"), QString()}});
    addUser(QStringLiteral("V2"));
    AdvancedUserViewmodel vm(routerSource(), can());
    const int before = received(QStringLiteral("/ip/hotspot/user/print"));
    await(vm.refreshUsers());
    EXPECT_TRUE(vm.users().isEmpty());
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/print")) - before, 1) << "a count of 0 costs one command";

    addUser(QStringLiteral("boss"), QString(), kAccountsPlan, {{QStringLiteral("password"), QStringLiteral(" pw ")}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kAccountsPlan}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("default")}});
    await(vm.refreshUsers());
    ASSERT_EQ(namesOf(vm.users()), QStringList{"boss"});
    EXPECT_EQ(vm.users().first().password, QStringLiteral(" pw "));
    EXPECT_EQ(vm.profiles(), (QStringList{kAccountsPlan, "default"}));

    await(vm.addUser(QStringLiteral("clerk"), QStringLiteral("pass 1"), QStringLiteral("default")));
    EXPECT_EQ(namesOf(vm.users()), (QStringList{"boss", "clerk"}));
    const auto clerk = vm.users().at(1);
    await(vm.editUser(clerk.id, QStringLiteral("clerk"), QString(), QStringLiteral("default")));
    EXPECT_EQ(namesOf(vm.users()), QStringList{"boss"}) << "without a password it is no longer hand-made";

    await(vm.deleteUser(vm.users().first().id));
    EXPECT_TRUE(vm.users().isEmpty());
    EXPECT_FALSE(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("boss")));
}

TEST_F(Accounts, HandMadeWritesNeedUsersManageAndKeepThePasswordOutOfTheirFailure) {
    AdvancedUserViewmodel vm(routerSource(), can());
    denied = {ShopPermission::usersManage};
    await(vm.addUser(QStringLiteral("x"), QStringLiteral("pw"), QStringLiteral("default")));
    await(vm.deleteUser(QStringLiteral("*1")));
    EXPECT_EQ(vm.errorMessage(), shopPermissionDenied(ShopPermission::usersManage));
    EXPECT_EQ(writesReceived(), 0);

    denied.clear();
    trapNthSentence(router, QStringLiteral("/ip/hotspot/user/add"), QString(), 1,
                    QStringLiteral("failure: password s3cr3t-Pw is not allowed"));
    auto out = test::capture(vm.addUser(QStringLiteral("x"), QStringLiteral("s3cr3t-Pw"), QStringLiteral("default")));
    ASSERT_TRUE(drive([&] { return out->done; }));
    EXPECT_TRUE(out->error) << "add passes the failure on";
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_FALSE(vm.errorMessage()->contains(QLatin1String("s3cr3t-Pw"))) << vm.errorMessage()->toStdString();
    EXPECT_FALSE(vm.isLoading());
}

TEST_F(Accounts, AHandMadeWriteWithoutARouterTellsThePlainFailure) {
    const RouterBinder none = [] { return std::optional<BoundRouter>{}; };
    AdvancedUserViewmodel vm(none, can());
    const QString text = QStringLiteral("Exception: No router selected. Please select a router first.");
    auto out = test::capture(vm.addUser(QStringLiteral("x"), QStringLiteral("pw"), QStringLiteral("default")));
    ASSERT_TRUE(drive([&] { return out->done; }));
    EXPECT_TRUE(out->error) << "add passes the failure on";
    EXPECT_EQ(vm.errorMessage(), text);
    await(vm.deleteUser(QStringLiteral("*1")));
    EXPECT_EQ(vm.errorMessage(), text);
    EXPECT_FALSE(vm.isLoading());
}

// A write whose reply was lost is judged by the list read back from the router:
// what landed is no failure, what did not land still is.
TEST_F(Accounts, AHandMadeWriteWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("default")}});
    enum class Write { add, edit, remove };
    const struct {
        Write write;
        const char* command;
        sim::SimFault::Kind fault;
        bool landed;
        const char* added = "clerk"; // the name an add gives
    } cases[] = {
        {Write::add, "/ip/hotspot/user/add", sim::SimFault::Kind::DropAfter, true},
        {Write::edit, "/ip/hotspot/user/set", sim::SimFault::Kind::DropAfter, true},
        {Write::remove, "/ip/hotspot/user/remove", sim::SimFault::Kind::DropAfter, true},
        {Write::add, "/ip/hotspot/user/add", sim::SimFault::Kind::Raw, false}, // gone before it was done
        {Write::remove, "/ip/hotspot/user/remove", sim::SimFault::Kind::Raw, false},
        // The name is an account already, with another password: it is not the one the add wrote.
        {Write::add, "/ip/hotspot/user/add", sim::SimFault::Kind::Raw, false, "boss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.landed);
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            router.removeItem(QStringLiteral("/ip/hotspot/user"), row.value(QStringLiteral(".id")));
        addUser(QStringLiteral("boss"), QString(), QStringLiteral("default"),
                {{QStringLiteral("password"), QStringLiteral("pw")}});
        AdvancedUserViewmodel vm(routerSource(), can());
        await(vm.refreshUsers());
        ASSERT_EQ(namesOf(vm.users()), QStringList{"boss"});
        const QString id = vm.users().first().id;

        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QString::fromLatin1(c.command);
        fault.closeAfter = true;
        server->addFault(fault);
        QCoro::Task<> press =
            c.write == Write::add
                ? vm.addUser(QString::fromLatin1(c.added), QStringLiteral("pw2"), QStringLiteral("default"))
            : c.write == Write::edit
                ? vm.editUser(id, QStringLiteral("chief"), QStringLiteral("pw"), QStringLiteral("default"))
                : vm.deleteUser(id);
        auto out = test::capture(std::move(press));
        ASSERT_TRUE(drive([&] { return out->done; }));
        server->clearFaults();

        const QStringList expected = !c.landed                ? QStringList{"boss"}
                                     : c.write == Write::add  ? QStringList{"boss", "clerk"}
                                     : c.write == Write::edit ? QStringList{"chief"}
                                                              : QStringList{};
        QStringList onRouter;
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/user")))
            onRouter << row.value(QStringLiteral("name"));
        EXPECT_EQ(onRouter, expected);
        EXPECT_EQ(vm.errorMessage().has_value(), !c.landed) << vm.errorMessage().value_or(QString()).toStdString();
        if (c.write != Write::remove) {
            EXPECT_EQ(out->error != nullptr, !c.landed) << out->errorText().toStdString();
        }
        EXPECT_EQ(namesOf(vm.users()), expected);
        EXPECT_FALSE(vm.isLoading());
    }
}

TEST_F(Accounts, VvipListHidesLockoutRowsAndReadsCommentsBack) {
    binding(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral(" Boss | back office | desk "));
    binding(QStringLiteral("AA:00:00:00:00:02"), QStringLiteral(" Cashier "), QStringLiteral("blocked"));
    binding(QStringLiteral("AA:00:00:00:00:03"), QStringLiteral("  ") + kLockoutComment);
    binding(QString(), QStringLiteral("address only"));
    binding(QStringLiteral("AA:00:00:00:00:04"), QStringLiteral("Guest"), QStringLiteral("odd"));
    VvipViewModel vm(routerSource(), can());
    await(vm.fetchUsers());
    const QList<VvipUser> expected{
        {"*1", "AA:00:00:00:00:01", "Boss", "back office | desk", BindingType::bypassed},
        {"*2", "AA:00:00:00:00:02", " Cashier ", "", BindingType::blocked},
        {"*5", "AA:00:00:00:00:04", "Guest", "", BindingType::regular},
    };
    EXPECT_EQ(vm.users(), expected);
    EXPECT_EQ(vvipComment(QStringLiteral(" Boss "), QStringLiteral("   ")), QStringLiteral("Boss"));
}

TEST_F(Accounts, AddingOverLockoutRowsTakesTheFirstOverAndNeedsRouterAdmin) {
    const QString first = binding(QStringLiteral("AA:BB:CC:00:00:01"), kLockoutComment, QStringLiteral("blocked"));
    binding(QStringLiteral("AA:BB:CC:00:00:01"), kLockoutComment, QStringLiteral("blocked"));
    VvipViewModel vm(routerSource(), can());

    denied = {ShopPermission::routerAdmin};
    EXPECT_EQ(await(vm.addUser(QStringLiteral("Boss"), QStringLiteral("aa-bb-cc-00-00-01"), QString(),
                               BindingType::bypassed)),
              shopPermissionDenied(ShopPermission::routerAdmin));
    EXPECT_EQ(writesReceived(), 0);

    denied.clear();
    EXPECT_EQ(await(vm.addUser(QStringLiteral(" Boss "), QStringLiteral("aabbcc000001"), QStringLiteral(" desk "),
                               BindingType::bypassed)),
              std::nullopt);
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/ip-binding/remove")), 1);
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/ip-binding/set")), 1);
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/ip-binding/add")), 0);
    const auto rows = router.items(QStringLiteral("/ip/hotspot/ip-binding"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value(QStringLiteral(".id")), first);
    EXPECT_EQ(rows.first().value(QStringLiteral("comment")), QStringLiteral("Boss | desk"));
    EXPECT_EQ(rows.first().value(QStringLiteral("type")), QStringLiteral("bypassed"));
    ASSERT_EQ(vm.users().size(), 1);

    EXPECT_EQ(await(vm.addUser(QStringLiteral("Again"), QStringLiteral("AA:BB:CC:00:00:01"), QString(),
                               BindingType::blocked)),
              QStringLiteral("That MAC is already bound."));
}

// A VVIP write whose reply was lost is judged by the bindings read back.
TEST_F(Accounts, AVvipWriteWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    enum class Write { add, update, remove };
    const struct {
        Write write;
        const char* command;
        sim::SimFault::Kind fault;
        bool landed;
    } cases[] = {
        {Write::add, "/ip/hotspot/ip-binding/add", sim::SimFault::Kind::DropAfter, true},
        // An update is written by the script that first checks the binding is as read.
        {Write::update, "/system/script/run", sim::SimFault::Kind::DropAfter, true},
        {Write::remove, "/ip/hotspot/ip-binding/remove", sim::SimFault::Kind::DropAfter, true},
        {Write::add, "/ip/hotspot/ip-binding/add", sim::SimFault::Kind::Raw, false}, // gone before it was done
        {Write::remove, "/ip/hotspot/ip-binding/remove", sim::SimFault::Kind::Raw, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.landed);
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/ip-binding")))
            router.removeItem(QStringLiteral("/ip/hotspot/ip-binding"), row.value(QStringLiteral(".id")));
        const QString boss = binding(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("Boss"));
        VvipViewModel vm(routerSource(), can());
        await(vm.fetchUsers());
        ASSERT_EQ(vm.users().size(), 1);

        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QString::fromLatin1(c.command);
        fault.closeAfter = true;
        server->addFault(fault);
        const std::optional<QString> said =
            c.write == Write::add ? await(vm.addUser(QStringLiteral("Desk"), QStringLiteral("AA:00:00:00:00:02"),
                                                     QStringLiteral("front"), BindingType::blocked))
            : c.write == Write::update
                ? await(vm.updateUser(boss, QStringLiteral("Chief"), QStringLiteral("AA:00:00:00:00:03"), QString(),
                                      BindingType::bypassed))
                : await(vm.deleteUser(boss));
        server->clearFaults();

        QStringList expected{QStringLiteral("Boss")};
        if (c.landed && c.write == Write::add) expected << QStringLiteral("Desk");
        if (c.landed && c.write == Write::update) expected = QStringList{QStringLiteral("Chief")};
        if (c.landed && c.write == Write::remove) expected.clear();
        QStringList onRouter, shown;
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/ip-binding")))
            onRouter << row.value(QStringLiteral("comment")).section(QLatin1Char('|'), 0, 0).trimmed();
        for (const auto& u : vm.users()) shown << u.name;
        EXPECT_EQ(onRouter, expected);
        EXPECT_EQ(said.has_value(), !c.landed) << said.value_or(QString()).toStdString();
        EXPECT_EQ(shown, expected);
        EXPECT_FALSE(vm.isBusy());
    }
}

// The router's lockout script clears its old rows on a MAC between the screen's
// read of that MAC and the write: the binding is made as asked all the same.
TEST_F(Accounts, LockoutRowsTheRouterClearedAfterTheReadAreNoFailedWrite) {
    const QString mac = QStringLiteral("AA:BB:CC:00:00:07");
    const struct {
        const char* name;
        bool update;
        int lockoutRows;
    } cases[] = {
        {"add over one row", false, 1},
        {"add over two rows", false, 2},
        {"update onto a locked MAC", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/ip-binding")))
            router.removeItem(QStringLiteral("/ip/hotspot/ip-binding"), row.value(QStringLiteral(".id")));
        const QString desk = binding(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("Desk"));
        for (int i = 0; i < c.lockoutRows; ++i) binding(mac, kLockoutComment, QStringLiteral("blocked"));
        VvipViewModel vm(routerSource(), can());
        await(vm.fetchUsers());
        ASSERT_EQ(vm.users().size(), 1);

        const int filter = router.addFilter(
            [](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                sim::SimReply reply = next();
                const bool macRead = req.command == QLatin1String("/ip/hotspot/ip-binding/print") && !req.countOnly &&
                                     !req.queries.isEmpty();
                if (macRead)
                    for (const auto& row : r.items(QStringLiteral("/ip/hotspot/ip-binding")))
                        if (isLockoutBindingComment(row.value(QStringLiteral("comment"))))
                            r.removeItem(QStringLiteral("/ip/hotspot/ip-binding"), row.value(QStringLiteral(".id")));
                return reply;
            });
        const std::optional<QString> said =
            c.update ? await(vm.updateUser(desk, QStringLiteral("Boss"), mac, QString(), BindingType::bypassed))
                     : await(vm.addUser(QStringLiteral("Boss"), mac, QString(), BindingType::bypassed));
        router.removeFilter(filter);

        EXPECT_EQ(said, std::nullopt) << said.value_or(QString()).toStdString();
        QStringList onMac;
        for (const auto& row : router.items(QStringLiteral("/ip/hotspot/ip-binding")))
            if (row.value(QStringLiteral("mac-address")) == mac)
                onMac << row.value(QStringLiteral("comment")) + QLatin1Char('/') + row.value(QStringLiteral("type"));
        EXPECT_EQ(onMac, QStringList{QStringLiteral("Boss/bypassed")});
        QStringList shown;
        for (const auto& u : vm.users()) shown << u.name;
        EXPECT_TRUE(shown.contains(QStringLiteral("Boss"))) << shown.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(vm.isBusy());
    }
}

TEST_F(Accounts, VvipChecksComeBeforeTheRouter) {
    binding(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("One"));
    const QString two = binding(QStringLiteral("AA:00:00:00:00:02"), QStringLiteral("Two"));
    binding(QStringLiteral("AA:00:00:00:00:02"), kLockoutComment, QStringLiteral("blocked"));
    VvipViewModel vm(routerSource(), can());
    const struct {
        QString id, name, mac;
        std::optional<QString> message;
    } edits[] = {
        {QString(), "Two", "AA:00:00:00:00:02", QStringLiteral("Missing id.")},
        {two, "Two", "AA:00:00:00:00", QStringLiteral("Invalid MAC address. Use format AA:BB:CC:DD:EE:FF.")},
        {two, "  ", "AA:00:00:00:00:02", QStringLiteral("Enter a name.")},
        {two, "Two", "aa:00:00:00:00:01", QStringLiteral("Another binding already uses that MAC.")},
    };
    for (const auto& e : edits)
        EXPECT_EQ(await(vm.updateUser(e.id, e.name, e.mac, QString(), BindingType::regular)), e.message)
            << e.mac.toStdString();
    EXPECT_EQ(writesReceived(), 0);

    denied = {ShopPermission::usersManage};
    EXPECT_EQ(await(vm.deleteUser(two)), shopPermissionDenied(ShopPermission::usersManage));
    denied = {ShopPermission::routerAdmin};
    EXPECT_EQ(await(vm.updateUser(two, QStringLiteral("Two"), QStringLiteral("AA:00:00:00:00:02"), QString(),
                                  BindingType::regular)),
              shopPermissionDenied(ShopPermission::routerAdmin))
        << "removing the lockout row of its MAC is the router admin's";
    EXPECT_EQ(writesReceived(), 0);

    denied.clear();
    EXPECT_EQ(await(vm.deleteUser(two)), std::nullopt);
    const auto rows = router.items(QStringLiteral("/ip/hotspot/ip-binding"));
    EXPECT_EQ(rows.size(), 2) << "the lockout row of the removed entry's MAC stays";
}

TEST_F(Accounts, AVvipViewModelGoneBeforeItsReplyIsLeftAlone) {
    const QString one = binding(QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("One"));
    const struct {
        const char* command;
        std::function<QCoro::Task<>(VvipViewModel&)> start;
    } cases[] = {
        {"/ip/hotspot/ip-binding/print", [](VvipViewModel& vm) { return vm.fetchUsers(); }},
        {"/ip/hotspot/ip-binding/remove",
         [one](VvipViewModel& vm) -> QCoro::Task<> {
             return [](VvipViewModel* m, QString id) -> QCoro::Task<> { co_await m->deleteUser(id); }(&vm, one);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto vm = std::make_unique<VvipViewModel>(routerSource(), can());
        sim::SimFault hold;
        hold.kind = sim::SimFault::Kind::Delay;
        hold.command = QString::fromLatin1(c.command);
        hold.delay = std::chrono::milliseconds(1000);
        server->addFault(hold);
        const int before = received(hold.command);
        auto run = test::capture(c.start(*vm));
        ASSERT_TRUE(test::spinUntil([&] { return received(hold.command) > before; }));
        vm.reset();
        // The held reply resumes the action after its view model is gone.
        EXPECT_TRUE(drive([&] { return run->done; }));
        server->clearFaults();
    }
}

TEST_F(Accounts, AHandMadeUsersViewModelGoneBeforeItsReplyIsLeftAlone) {
    const QString boss =
        addUser(QStringLiteral("boss"), QString(), kAccountsPlan, {{QStringLiteral("password"), QStringLiteral("pw")}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kAccountsPlan}});
    using Start = std::function<std::function<bool()>(AdvancedUserViewmodel&)>;
    const Start refresh = [](AdvancedUserViewmodel& vm) { return started(vm.refreshUsers()); };
    const struct {
        const char* command;
        Start start;
    } cases[] = {
        {"/ip/hotspot/user/print", refresh},
        {"/ip/hotspot/user/profile/print", refresh},
        {"/ip/hotspot/user/add",
         [](AdvancedUserViewmodel& vm) { return started(vm.addUser(QStringLiteral("clerk"), "pw 2", "default")); }},
        {"/ip/hotspot/user/print",
         [](AdvancedUserViewmodel& vm) { return started(vm.addUser(QStringLiteral("clerk2"), "pw 3", "default")); }},
        {"/ip/hotspot/user/set",
         [boss](AdvancedUserViewmodel& vm) {
             return started(vm.editUser(boss, QStringLiteral("boss"), QStringLiteral("pw 4"), kAccountsPlan));
         }},
        {"/ip/hotspot/user/remove", [](AdvancedUserViewmodel& vm) { return started(vm.deleteUser("*none")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        expectLeftAloneWhenGone(std::make_unique<AdvancedUserViewmodel>(routerSource(), can()),
                                QString::fromLatin1(c.command), c.start);
    }
}
