#include "core/scripts/auto_delete_script.h"
#include "core/utils/app_exception.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "tests/features/vouchers/lists_sim_fixture.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_scheduler.h"

using namespace qm;
using namespace qm::liststest;

namespace expired_users_view_model_test {

const QString kExpiredPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

class ExpiredUsers : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        sim::MenuSpec jobs;
        jobs.keyField.clear();
        router.defineMenu(QStringLiteral("/system/script/job"), jobs);
        router.defineMenu(QStringLiteral("/system/resource"), [] {
            sim::MenuSpec s;
            s.single = true;
            return s;
        }());
        sim::setRouterClock(router, QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC), sim::SimDateForm::v7);
    }

    // E1 and E2 expired, read by a screen.
    std::unique_ptr<ExpiredUsersViewModel> listedTwoExpired() {
        expired(QStringLiteral("E1"));
        expired(QStringLiteral("E2"));
        auto vm = make();
        await(vm->initialize(), 1s);
        return vm;
    }

    std::unique_ptr<ExpiredUsersViewModel> make(bool admin = true) {
        ExpiredUsersDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(admin);
        d.can = [this](ShopPermission p) { return !denied.contains(p); };
        d.keep = [this] { return keep; };
        d.setKeep = [this](AutoDeleteInterval i) -> QCoro::Task<bool> {
            ++keepWrites;
            if (keepThrows) throw AppException(QStringLiteral("Exception: offline"), FailureKind::unavailable);
            if (keepFails) co_return false;
            keep = i;
            co_return true;
        };
        d.keepSaveError = [this] {
            return keepFails ? std::optional<QString>(QStringLiteral("Could not save the cleanup schedule: offline"))
                             : std::nullopt;
        };
        return std::make_unique<ExpiredUsersViewModel>(std::move(d));
    }

    QString expired(const QString& code, const QString& batch = QStringLiteral("1700000000001"),
                    const QString& comment = QStringLiteral("-at:2026-12-13 10:00:00")) {
        return addUser(code, comment, kExpiredPlan,
                       {{QStringLiteral("email"), batchMarkerEmail(batch)}, {QStringLiteral("disabled"), "true"}});
    }

    std::optional<sim::SimItem> find(const QString& path, const QString& name) const {
        return router.findItem(path, QStringLiteral("name"), name);
    }

    // RouterOS reads a scheduler's switch back as true or false, whichever form wrote it.
    void readSwitchesAsRouterOs() {
        const QString schedulers = QStringLiteral("/system/scheduler");
        router.setChangeListener([this, schedulers] {
            for (const auto& row : router.items(schedulers)) {
                const QString d = row.value(QStringLiteral("disabled"));
                const QString read = d == QLatin1String("no")    ? QStringLiteral("false")
                                     : d == QLatin1String("yes") ? QStringLiteral("true")
                                                                 : d;
                if (read != d)
                    router.updateItem(schedulers, row.value(QStringLiteral(".id")),
                                      {{QStringLiteral("disabled"), read}});
            }
        });
    }

    void clearAutoDelete() {
        for (const char* path : {"/system/script", "/system/scheduler"})
            for (const auto& row : router.items(QString::fromLatin1(path)))
                router.removeItem(QString::fromLatin1(path), row.value(QStringLiteral(".id")));
    }

    bool schedulerRuns() const {
        const auto scheduler = find(QStringLiteral("/system/scheduler"), QStringLiteral("quillmeade_auto_delete"));
        return scheduler && sim::simValuesEqual(scheduler->value(QStringLiteral("disabled")), "false");
    }

    int writesReceived() const {
        int n = 0;
        for (const auto& r : server->received())
            if (CommandExecutorService::isWriteCommand(r.words)) ++n;
        return n;
    }

    // Moves the fake clock on in steps of 100 ms and lets I/O settle between
    // them, so a reply on its way is read before a wait can pass.
    template <typename T>
    T awaitStepping(QCoro::Task<T> task) {
        auto out = test::capture(std::move(task));
        for (int step = 0; step < 600 && !out->done; ++step) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(30));
            if (!out->done) clock.advance(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(out->done) << "the operation did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        if constexpr (!std::is_void_v<T>) return out->value ? *out->value : T{};
    }

    AutoDeleteInterval keep = AutoDeleteInterval::kDefault;
    bool keepFails = false;
    bool keepThrows = false;
    int keepWrites = 0;
    QSet<ShopPermission> denied;
};

QStringList expiredNames(const QList<ExpiredUser>& users) {
    QStringList out;
    for (const auto& u : users) out << u.name;
    return out;
}

} // namespace expired_users_view_model_test

using namespace expired_users_view_model_test;

TEST_F(ExpiredUsers, SlowFirstRepliesRepeatReadsButSendEachWriteOnce) {
    expired(QStringLiteral("E1"));
    expired(QStringLiteral("E2"));
    auto vm = make();
    await(vm->initialize(), 1s);
    ASSERT_EQ(vm->users().size(), 2);

    sim::SimFault slow;
    slow.delay = 2s;
    slow.times = 8;
    server->addFault(slow);
    const bool enabled = awaitStepping(vm->setAutoDeleteEnabled(true));

    EXPECT_TRUE(enabled);
    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    EXPECT_TRUE(vm->isAutoDeleteEnabled());
    EXPECT_EQ(received(QStringLiteral("/system/script/add")), 1);
    EXPECT_EQ(received(QStringLiteral("/system/scheduler/add")), 1);
    EXPECT_EQ(router.items(QStringLiteral("/system/script")).size(), 1);
    EXPECT_EQ(router.items(QStringLiteral("/system/scheduler")).size(), 1);

    server->addFault(slow);
    const int removes = received(QStringLiteral("/ip/hotspot/user/remove"));
    awaitStepping(vm->removeUser(vm->users().first().id));
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/remove")) - removes, 1);
    EXPECT_EQ(expiredNames(vm->users()), QStringList{"E2"});
    EXPECT_EQ(userNames(), QStringList{"E2"});
}

TEST_F(ExpiredUsers, DeleteAllRewritesATamperedScriptAndRemovesOnlyDisabledVouchers) {
    expired(QStringLiteral("E1"));
    addUser(QStringLiteral("VALID"), QStringLiteral("new"), kExpiredPlan,
            {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))}});
    addUser(QStringLiteral("staff-acct"), QString(), kExpiredPlan,
            {{QStringLiteral("password"), QStringLiteral("pw")}, {QStringLiteral("disabled"), QStringLiteral("true")}});
    router.addItem(QStringLiteral("/system/script"),
                   {{QStringLiteral("name"), ExpiredUsersViewModel::kDeleteAllScript},
                    {QStringLiteral("source"), QStringLiteral("/ip hotspot user remove [find]")},
                    {QStringLiteral("policy"), QStringLiteral("read,write,test,policy")}});
    auto vm = make();
    await(vm->initialize(), 1s);
    ASSERT_EQ(vm->users().size(), 2);

    await(vm->deleteAllUsers(), 1s);

    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    EXPECT_EQ(userNames(), (QStringList{"VALID", "staff-acct"}));
    EXPECT_EQ(find(QStringLiteral("/system/script"), ExpiredUsersViewModel::kDeleteAllScript)->value("source"),
              ExpiredUsersViewModel::kDeleteAllSource);
    const auto order = server->received();
    int setAt = -1, runAt = -1;
    for (int i = 0; i < order.size(); ++i) {
        if (order.at(i).words.value(0) == QLatin1String("/system/script/set")) setAt = i;
        if (order.at(i).words.value(0) == QLatin1String("/system/script/run")) {
            runAt = i;
            EXPECT_EQ(order.at(i).words.value(1), QStringLiteral("=number=quillmeade_delete_all_users"));
        }
    }
    EXPECT_GE(setAt, 0);
    EXPECT_GT(runAt, setAt) << "the script is put right before it runs";
    EXPECT_EQ(expiredNames(vm->users()), QStringList{"staff-acct"}) << "the list is read again";
}

TEST_F(ExpiredUsers, DeletingNeedsVoucherDeleteAndAutoDeleteNeedsRouterAdmin) {
    expired(QStringLiteral("E1"));
    auto vm = make();
    await(vm->initialize(), 1s);
    const int writes = writesReceived();

    denied = {ShopPermission::voucherDelete};
    await(vm->removeUser(vm->users().first().id), 1s);
    EXPECT_EQ(vm->errorMessage(), shopPermissionDenied(ShopPermission::voucherDelete));
    await(vm->deleteAllUsers(), 1s);
    EXPECT_FALSE(vm->canDelete());

    denied = {ShopPermission::routerAdmin};
    EXPECT_FALSE(await(vm->setAutoDeleteEnabled(true), 1s));
    EXPECT_FALSE(await(vm->setForced(false), 1s));
    EXPECT_FALSE(await(vm->changeKeep(AutoDeleteInterval(86400)), 1s));
    EXPECT_EQ(vm->errorMessage(), shopPermissionDenied(ShopPermission::routerAdmin));

    EXPECT_EQ(writesReceived(), writes) << "nothing was written";
    EXPECT_EQ(keepWrites, 0);
    EXPECT_EQ(userNames(), QStringList{"E1"});
}

TEST_F(ExpiredUsers, TheRoutersAutoDeleteStampsThenRemovesAnExpiredVoucherOnItsOwnClock) {
    auto vm = make();
    await(vm->initialize(), 1s);
    EXPECT_TRUE(await(vm->setForced(false), 1s)) << "keep mode while off writes the script only";
    EXPECT_TRUE(router.items(QStringLiteral("/system/scheduler")).isEmpty());
    EXPECT_EQ(find(QStringLiteral("/system/script"), QStringLiteral("quillmeade_auto_delete"))->value("comment"),
              QStringLiteral("ad-v7"));
    EXPECT_TRUE(await(vm->setAutoDeleteEnabled(true), 1s));

    expired(QStringLiteral("OLD"));
    // The router's time runs on a clock of its own, apart from the channel's.
    FakeClock routerTime;
    sim::SimSchedulers schedulers(router, routerTime, sim::SimRouterClock::follows);
    const auto runsOnRouter = [&] { return schedulers.runsOf(QStringLiteral("quillmeade_auto_delete")); };
    routerTime.advance(std::chrono::minutes(5));
    const auto stamped = find(QStringLiteral("/ip/hotspot/user"), QStringLiteral("OLD"));
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->value(QStringLiteral("comment")), QStringLiteral("-at:2026-12-13 10:00:00 -xd:20261214090500"));

    routerTime.advance(std::chrono::minutes(85));
    EXPECT_TRUE(find(QStringLiteral("/ip/hotspot/user"), QStringLiteral("OLD"))) << "kept for 90 minutes";
    routerTime.advance(std::chrono::minutes(5));
    EXPECT_FALSE(find(QStringLiteral("/ip/hotspot/user"), QStringLiteral("OLD")));

    await(vm->fetchUsers(), 1s);
    ExpiredUser u = ExpiredUser::fromJson({{QStringLiteral("comment"), QStringLiteral("x -xd:20261214090500")}});
    EXPECT_EQ(u.deleteAfter(keep), QDateTime(QDate(2026, 12, 14), QTime(10, 35), Qt::UTC));

    // A clock that reads 2025 stamps nothing.
    sim::setRouterClock(router, QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC), sim::SimDateForm::v7);
    expired(QStringLiteral("EARLY"));
    const int before = runsOnRouter();
    routerTime.advance(std::chrono::hours(3));
    EXPECT_EQ(runsOnRouter() - before, 36) << "the scheduler runs every 5 minutes";
    EXPECT_EQ(schedulers.failures(), QStringList{});
    EXPECT_EQ(find(QStringLiteral("/ip/hotspot/user"), QStringLiteral("EARLY"))->value("comment"),
              QStringLiteral("-at:2026-12-13 10:00:00"));
}

TEST_F(ExpiredUsers, TheListFollowsTheScopeAndTheCount) {
    saleDocument(QStringLiteral("1700000000001"), QStringLiteral("staff@shop.test"));
    saleDocument(QStringLiteral("1700000000002"), QStringLiteral("boss@shop.test"));
    expired(QStringLiteral("MINE"), QStringLiteral("1700000000001"));
    expired(QStringLiteral("THEIRS"), QStringLiteral("1700000000002"));
    addUser(QStringLiteral("NOMARK"), QStringLiteral("x"), kExpiredPlan,
            {{QStringLiteral("disabled"), QStringLiteral("yes")}});
    const struct {
        bool admin;
        SaleTracking tracking;
        QStringList shown;
        VoucherScope scope;
        bool failed;
    } cases[] = {
        {true, SaleTracking::unknown, {"MINE", "THEIRS", "NOMARK"}, VoucherScope::everything, false},
        {false, SaleTracking::off, {"MINE", "THEIRS", "NOMARK"}, VoucherScope::everything, false},
        {false, SaleTracking::on, {"MINE"}, VoucherScope::mine, false},
        {false, SaleTracking::unknown, {}, VoucherScope::blocked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.join(',').toStdString());
        sales.trackingOf[QStringLiteral("R1")] = c.tracking;
        auto vm = make(c.admin);
        vm->startScreen();
        const int reads = received(QStringLiteral("/ip/hotspot/user/print"));
        await(vm->fetchUsers(), 1s);
        EXPECT_EQ(expiredNames(vm->users()), c.shown);
        EXPECT_EQ(vm->scope(), c.scope);
        EXPECT_EQ(vm->scopeFailed(), c.failed);
        if (c.failed) {
            EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/print")), reads) << "no list read";
        }
        if (c.scope == VoucherScope::mine) {
            const int writes = writesReceived();
            await(vm->deleteAllUsers(), 1s);
            EXPECT_EQ(writesReceived(), writes) << "delete all does nothing in the mine scope";
        }
    }
    router.clearMenu(QStringLiteral("/ip/hotspot/user"));
    auto vm = make();
    const int reads = received(QStringLiteral("/ip/hotspot/user/print"));
    await(vm->fetchUsers(), 1s);
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/print")) - reads, 1) << "a count of 0 reads no rows";
    EXPECT_TRUE(vm->users().isEmpty());
}

TEST_F(ExpiredUsers, TheModeIsReadFromTheScriptsCommentOrSource) {
    const struct {
        std::optional<QString> comment;
        QString source;
        AutoDeleteMode mode;
    } cases[] = {
        {std::nullopt, {}, AutoDeleteMode::forced},
        {QStringLiteral("ad-v4"), QStringLiteral(":local keep 5400"), AutoDeleteMode::keep},
        {QStringLiteral("ad-v1"), QStringLiteral(":local keep 7200"), AutoDeleteMode::forced},
        {QStringLiteral("hand edit"), QStringLiteral("# x\n:local keep 7200\n"), AutoDeleteMode::keep},
        {QStringLiteral("hand edit"), QStringLiteral("# nothing"), AutoDeleteMode::forced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment.value_or("(no script)").toStdString());
        router.clearMenu(QStringLiteral("/system/script"));
        if (c.comment)
            router.addItem(QStringLiteral("/system/script"),
                           {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                            {QStringLiteral("comment"), *c.comment},
                            {QStringLiteral("source"), c.source}});
        auto vm = make();
        await(vm->checkAutoDeleteStatus(), 1s);
        ASSERT_TRUE(vm->mode());
        EXPECT_EQ(*vm->mode(), c.mode);
    }
}

TEST_F(ExpiredUsers, TheLegacySchedulerCountsAsOnAndSwitchingOffDisablesBoth) {
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), ExpiredUsersViewModel::kLegacyScheduler},
                    {QStringLiteral("interval"), QStringLiteral("5m")},
                    {QStringLiteral("disabled"), QStringLiteral("false")}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                    {QStringLiteral("interval"), QStringLiteral("5m")},
                    {QStringLiteral("disabled"), QStringLiteral("true")}});
    auto vm = make();
    await(vm->checkAutoDeleteStatus(), 1s);
    EXPECT_TRUE(vm->isAutoDeleteEnabled());
    EXPECT_TRUE(vm->hasLegacyForcedScheduler());

    EXPECT_TRUE(await(vm->setAutoDeleteEnabled(false), 1s));
    for (const auto& row : router.items(QStringLiteral("/system/scheduler")))
        EXPECT_TRUE(sim::simValuesEqual(row.value(QStringLiteral("disabled")), QStringLiteral("yes")))
            << row.value(QStringLiteral("name")).toStdString();
    await(vm->checkAutoDeleteStatus(), 1s);
    EXPECT_FALSE(vm->isAutoDeleteEnabled());
    EXPECT_TRUE(vm->hasLegacyForcedScheduler());
}

// A scheduler read that fails, first try and repeat, is no scheduler that is off.
TEST_F(ExpiredUsers, AnUnreadSchedulerLeavesTheSwitchAsItWas) {
    const struct {
        const char* on; // the enabled scheduler
        int after;      // its read's count sentence among the scheduler reads
        bool legacy;
    } cases[] = {
        {"quillmeade_auto_delete", 0, false},
        {"quillmeade_forced_auto_delete", 2, true}, // after the auto-delete scheduler's count and row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on);
        for (const auto& row : router.items(QStringLiteral("/system/scheduler")))
            router.removeItem(QStringLiteral("/system/scheduler"), row.value(QStringLiteral(".id")));
        for (const char* name : {"quillmeade_auto_delete", "quillmeade_forced_auto_delete"})
            router.addItem(QStringLiteral("/system/scheduler"),
                           {{QStringLiteral("name"), QString::fromLatin1(name)},
                            {QStringLiteral("interval"), QStringLiteral("5m")},
                            {QStringLiteral("disabled"), qstrcmp(name, c.on) == 0 ? "false" : "true"}});
        auto vm = make();
        await(vm->checkAutoDeleteStatus(), 1s);
        ASSERT_TRUE(vm->isAutoDeleteEnabled());

        sim::SimFault refused;
        refused.kind = sim::SimFault::Kind::Trap;
        refused.command = QStringLiteral("/system/scheduler/print");
        refused.after = c.after;
        refused.times = 2;
        server->addFault(refused);
        await(vm->checkAutoDeleteStatus(), 1s);
        server->clearFaults();
        EXPECT_TRUE(vm->isAutoDeleteEnabled());
        EXPECT_TRUE(vm->hasLegacyForcedScheduler());
    }
}

// Switching off when the schedulers cannot be read is a failure, and the switch
// keeps what the router has even when the read after the failure fails too.
TEST_F(ExpiredUsers, SwitchingOffWithUnreadSchedulersFailsAndKeepsTheSwitchOn) {
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                    {QStringLiteral("interval"), QStringLiteral("5m")},
                    {QStringLiteral("disabled"), QStringLiteral("false")}});
    auto vm = make();
    await(vm->checkAutoDeleteStatus(), 1s);
    ASSERT_TRUE(vm->isAutoDeleteEnabled());

    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/system/scheduler/print");
    refused.times = 4; // every scheduler read of the switch and of the status read after it
    server->addFault(refused);
    EXPECT_FALSE(await(vm->setAutoDeleteEnabled(false), 1s));
    server->clearFaults();

    EXPECT_TRUE(vm->errorMessage().value_or(QString()).startsWith(QStringLiteral("Failed to toggle: ")))
        << vm->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(vm->isAutoDeleteEnabled());
    EXPECT_FALSE(vm->isTogglingAutoDelete());
    const auto scheduler = find(QStringLiteral("/system/scheduler"), QStringLiteral("quillmeade_auto_delete"));
    ASSERT_TRUE(scheduler);
    EXPECT_TRUE(sim::simValuesEqual(scheduler->value(QStringLiteral("disabled")), QStringLiteral("false")));
    EXPECT_EQ(received(QStringLiteral("/system/scheduler/disable")), 0);
}

// A switch or method change whose reply was lost is judged by the auto-delete
// the router holds after it: all of it written is saved, a part is not.
TEST_F(ExpiredUsers, AnAutoDeleteChangeWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    enum class Change { on, off, keepWhileOff };
    const struct {
        Change change;
        const char* command;
        sim::SimFault::Kind fault;
        bool landed;
    } cases[] = {
        {Change::on, "/system/scheduler/add", sim::SimFault::Kind::DropAfter, true},
        // Gone before it was done, or before the scheduler's add: read again and completed.
        {Change::on, "/system/scheduler/add", sim::SimFault::Kind::Raw, true},
        {Change::on, "/system/script/add", sim::SimFault::Kind::DropAfter, true},
        {Change::off, "/system/scheduler/disable", sim::SimFault::Kind::DropAfter, true},
        {Change::off, "/system/scheduler/disable", sim::SimFault::Kind::Raw, false},
        {Change::keepWhileOff, "/system/script/add", sim::SimFault::Kind::DropAfter, true},
        {Change::keepWhileOff, "/system/script/add", sim::SimFault::Kind::Raw, false},
    };
    readSwitchesAsRouterOs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.landed);
        clearAutoDelete();
        auto vm = make();
        await(vm->initialize(), 1s);
        if (c.change == Change::off) {
            ASSERT_TRUE(await(vm->setAutoDeleteEnabled(true), 1s));
        }

        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QString::fromLatin1(c.command);
        fault.closeAfter = true;
        server->addFault(fault);
        bool saved = false;
        if (c.change == Change::keepWhileOff)
            saved = awaitStepping(vm->setForced(false));
        else
            saved = awaitStepping(vm->setAutoDeleteEnabled(c.change == Change::on));
        server->clearFaults();

        EXPECT_EQ(saved, c.landed) << vm->errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(vm->errorMessage().has_value(), !c.landed);
        const bool on = schedulerRuns();
        EXPECT_EQ(vm->isAutoDeleteEnabled(), on) << "the switch shows what the router has";
        EXPECT_EQ(on, c.change == Change::on ? c.landed : c.change == Change::off && !c.landed);
        EXPECT_FALSE(vm->isTogglingAutoDelete());
    }
    router.setChangeListener({});
}

TEST_F(ExpiredUsers, KeepChangesStoreTheIntervalAndRewriteOnlyWhenKeepModeRuns) {
    auto vm = make();
    await(vm->initialize(), 1s);
    const int writes = writesReceived();
    EXPECT_TRUE(await(vm->changeKeep(AutoDeleteInterval::kDefault), 1s));
    EXPECT_EQ(keepWrites, 0) << "the same interval saves nothing";
    EXPECT_TRUE(await(vm->changeKeep(AutoDeleteInterval(86400)), 1s));
    EXPECT_EQ(keepWrites, 1);
    EXPECT_EQ(writesReceived(), writes) << "forced mode keeps its script";

    AutoDeleteChoice choice{AutoDeleteMode::keep, AutoDeleteInterval(2 * 86400)};
    EXPECT_TRUE(await(vm->applyChoice(choice), 1s));
    const auto script = find(QStringLiteral("/system/script"), QStringLiteral("quillmeade_auto_delete"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->value(QStringLiteral("comment")), QStringLiteral("ad-v7"));
    EXPECT_EQ(autoDeleteKeepOf(script->value(QStringLiteral("source"))), 172800);

    keepFails = true;
    EXPECT_FALSE(await(vm->changeKeep(AutoDeleteInterval(3 * 86400)), 1s));
    EXPECT_EQ(vm->keepError(), QStringLiteral("Could not save the cleanup schedule: offline"));
    EXPECT_FALSE(vm->isSavingKeep());
}

TEST_F(ExpiredUsers, AKeepSaveThatThrowsEndsTheSavingStateAndPassesTheFailureOn) {
    auto vm = make();
    await(vm->initialize(), 1s);
    keepThrows = true;
    const auto out = test::capture(vm->changeKeep(AutoDeleteInterval(86400)));
    test::spinUntil([&] { return out->done; }, std::chrono::seconds(1));
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->failedWith<AppException>());
    EXPECT_FALSE(vm->isSavingKeep());
    EXPECT_EQ(keep, AutoDeleteInterval::kDefault) << "nothing was stored";
}

TEST_F(ExpiredUsers, AViewModelGoneBeforeItsReplyIsLeftAlone) {
    const QString one = expired(QStringLiteral("X1"));
    using Start = std::function<std::function<bool()>(ExpiredUsersViewModel&)>;
    const Start initialize = [](ExpiredUsersViewModel& vm) { return started(vm.initialize()); };
    const struct {
        const char* command;
        Start start;
    } cases[] = {
        {"/system/resource/print", initialize},
        {"/system/scheduler/print", initialize},
        {"/system/script/print", initialize},
        {"/ip/hotspot/user/print", initialize},
        {"/system/script/add",
         [](ExpiredUsersViewModel& vm) { return started(vm.setAutoDeleteEnabled(true)); }}, // the pair's script
        {"/system/scheduler/add", [](ExpiredUsersViewModel& vm) { return started(vm.setAutoDeleteEnabled(true)); }},
        {"/system/script/add", [](ExpiredUsersViewModel& vm) { return started(vm.setForced(false)); }},
        {"/ip/hotspot/user/remove",
         [this, one](ExpiredUsersViewModel& vm) {
             await(vm.fetchUsers());
             return started(vm.removeUser(one));
         }},
        {"/system/script/run", [](ExpiredUsersViewModel& vm) { return started(vm.deleteAllUsers()); }},
        {"/ip/hotspot/user/print", [](ExpiredUsersViewModel& vm) { return started(vm.deleteAllUsers()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        expectLeftAloneWhenGone(make(), QString::fromLatin1(c.command), c.start);
        for (const auto& row : router.items(QStringLiteral("/system/script")))
            router.removeItem(QStringLiteral("/system/script"), row.value(QStringLiteral(".id")));
        for (const auto& row : router.items(QStringLiteral("/system/scheduler")))
            router.removeItem(QStringLiteral("/system/scheduler"), row.value(QStringLiteral(".id")));
        if (!find(QStringLiteral("/ip/hotspot/user"), QStringLiteral("X1"))) expired(QStringLiteral("X1"));
    }
}

TEST_F(ExpiredUsers, DeleteAllAsksFirstOneDeleteDoesNotAndBothSayWhetherTheyWentThrough) {
    expired(QStringLiteral("E1"));
    expired(QStringLiteral("E2"));
    auto vm = make();
    await(vm->initialize(), 1s);
    ASSERT_EQ(vm->users().size(), 2);
    QStringList asked;
    bool yes = false;
    const AutoDeleteAsk ask = [&](AutoDeleteQuestion q) -> QCoro::Task<bool> {
        asked << q.name + QStringLiteral(": ") + q.body;
        co_return yes;
    };
    const int writes = writesReceived();

    const AutoDeleteQuestion all{QStringLiteral("all"), QString(), QString(), QString(), QString()};
    EXPECT_EQ(await(vm->confirmDeleteAll(all, ask), 1s), std::nullopt) << "said no";
    EXPECT_EQ(writesReceived(), writes) << "nothing was written after a no";
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(vm->users().size(), 2);

    const ExpiredUser first = vm->users().first();
    EXPECT_TRUE(await(vm->deleteOne(first), 1s));
    EXPECT_EQ(asked.size(), 1) << "one voucher goes without a question";
    EXPECT_EQ(vm->users().size(), 1);

    yes = true;
    denied = {ShopPermission::voucherDelete};
    EXPECT_EQ(await(vm->confirmDeleteAll(all, ask), 1s), std::optional<bool>(false))
        << "refused: the error line says why";
    EXPECT_EQ(vm->errorMessage(), shopPermissionDenied(ShopPermission::voucherDelete));
    EXPECT_EQ(asked.last(), QStringLiteral("all: "));
    EXPECT_EQ(vm->users().size(), 1);
}

// A removal whose reply was lost is judged by what the router holds after it.
TEST_F(ExpiredUsers, ARemovalWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    expired(QStringLiteral("E1"));
    expired(QStringLiteral("E2"));
    const struct {
        sim::SimFault::Kind fault;
        bool gone; // the voucher left the router
    } cases[] = {
        {sim::SimFault::Kind::DropAfter, true}, // removed, the connection gone before the reply
        {sim::SimFault::Kind::Trap, false},     // refused: nothing was removed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gone);
        auto vm = make();
        await(vm->initialize(), 1s);
        ASSERT_FALSE(vm->users().isEmpty());
        const ExpiredUser first = vm->users().first();
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/ip/hotspot/user/remove");
        server->addFault(fault);
        auto out = test::capture(vm->removeUser(first.id));
        EXPECT_TRUE(drive([&] { return out->done; }));
        server->clearFaults();

        EXPECT_EQ(find(QStringLiteral("/ip/hotspot/user"), first.name).has_value(), !c.gone);
        EXPECT_EQ(out->error == nullptr, c.gone) << out->errorText().toStdString();
        EXPECT_EQ(vm->errorMessage().has_value(), !c.gone);
        EXPECT_EQ(expiredNames(vm->users()).contains(first.name), !c.gone);
        EXPECT_FALSE(vm->isLoading());
    }
}

// The router's auto-delete removes a listed voucher before the shop's delete
// reaches it: the voucher is gone as asked, not a failed delete.
TEST_F(ExpiredUsers, AVoucherTheAutoDeleteRemovedFirstIsNoFailedDelete) {
    auto vm = listedTwoExpired();
    ASSERT_EQ(vm->users().size(), 2);
    const ExpiredUser first = vm->users().first();
    router.removeItem(QStringLiteral("/ip/hotspot/user"), first.id);

    auto out = test::capture(vm->removeUser(first.id));
    EXPECT_TRUE(drive([&] { return out->done; }));
    EXPECT_EQ(out->error, nullptr) << out->errorText().toStdString();
    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    EXPECT_FALSE(expiredNames(vm->users()).contains(first.name));
    EXPECT_EQ(vm->users().size(), 1);
    EXPECT_FALSE(vm->isLoading());
}

// A listed voucher extended meanwhile (from another device) is live again: the
// shop's delete of an expired voucher leaves it on the router and says so.
TEST_F(ExpiredUsers, AVoucherExtendedSinceTheListWasReadIsNotDeleted) {
    auto vm = listedTwoExpired();
    ASSERT_EQ(vm->users().size(), 2);
    const ExpiredUser first = vm->users().first();
    ASSERT_TRUE(
        router.updateItem(QStringLiteral("/ip/hotspot/user"), first.id, {{QStringLiteral("disabled"), "false"}}));

    auto out = test::capture(vm->removeUser(first.id));
    EXPECT_TRUE(drive([&] { return out->done; }));
    EXPECT_TRUE(find(QStringLiteral("/ip/hotspot/user"), first.name)) << "a live voucher was deleted";
    EXPECT_NE(out->error, nullptr);
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("Not deleted: this voucher is no longer expired on the router (it "
                                                 "was extended or enabled since the list was read)."));
    EXPECT_FALSE(vm->isLoading());
}

// A delete-all whose run's reply was lost is judged by the expired vouchers read back.
TEST_F(ExpiredUsers, ADeleteAllWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    const struct {
        sim::SimFault::Kind fault;
        bool gone;
    } cases[] = {
        {sim::SimFault::Kind::DropAfter, true}, // run, the connection gone before the reply
        {sim::SimFault::Kind::Raw, false},      // the connection gone before the run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gone);
        for (const char* code : {"E1", "E2"})
            if (!find(QStringLiteral("/ip/hotspot/user"), QString::fromLatin1(code)))
                expired(QString::fromLatin1(code));
        auto vm = make();
        await(vm->initialize(), 1s);
        ASSERT_EQ(vm->users().size(), 2);
        sim::SimFault fault;
        fault.kind = c.fault;
        fault.command = QStringLiteral("/system/script/run");
        fault.closeAfter = true;
        server->addFault(fault);
        auto out = test::capture(vm->deleteAllUsers());
        EXPECT_TRUE(drive([&] { return out->done; }));
        server->clearFaults();

        EXPECT_EQ(find(QStringLiteral("/ip/hotspot/user"), QStringLiteral("E1")).has_value(), !c.gone);
        EXPECT_EQ(out->error == nullptr, c.gone) << out->errorText().toStdString();
        EXPECT_EQ(vm->errorMessage().has_value(), !c.gone);
        EXPECT_EQ(vm->users().isEmpty(), c.gone);
        EXPECT_FALSE(vm->isLoading());
    }
}

// Auto-delete switched on while the reply to a write of its pair is lost or late after the router applied it:
// the router is read before the switch shows on or off, so it shows the scheduler the router runs, with no
// failure text. A press the router refused shows its failure with the switch off and nothing left of the pair;
// the press after it ends on and leaves no stale failure text.
TEST_F(ExpiredUsers, AutoDeleteSwitchedOnWithAReplyLostShowsWhatTheRouterRuns) {
    readSwitchesAsRouterOs();
    for (const char* command : {"/system/script/add", "/system/scheduler/add"})
        for (const test::WriteFault fault : {test::WriteFault::lost, test::WriteFault::late}) {
            SCOPED_TRACE(command);
            SCOPED_TRACE(test::writeFaultName(fault));
            clearAutoDelete();
            auto vm = make();
            await(vm->initialize(), 1s);
            server->addFault(test::simFaultAt(QString::fromLatin1(command), 0, fault));

            const bool saved = awaitStepping(vm->setAutoDeleteEnabled(true));
            server->clearFaults();

            EXPECT_TRUE(schedulerRuns());
            EXPECT_TRUE(find(QStringLiteral("/system/script"), QStringLiteral("quillmeade_auto_delete")));
            EXPECT_TRUE(saved);
            EXPECT_TRUE(vm->isAutoDeleteEnabled());
            EXPECT_EQ(vm->errorMessage(), std::nullopt) << vm->errorMessage().value_or(QString()).toStdString();
            EXPECT_FALSE(vm->isTogglingAutoDelete());
        }

    clearAutoDelete();
    auto vm = make();
    await(vm->initialize(), 1s);
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/system/scheduler/add");
    server->addFault(refused);
    EXPECT_FALSE(awaitStepping(vm->setAutoDeleteEnabled(true)));
    server->clearFaults();
    const QString failed = vm->errorMessage().value_or(QString());
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Failed to toggle: "))) << failed.toStdString();
    EXPECT_FALSE(vm->isAutoDeleteEnabled());
    EXPECT_FALSE(find(QStringLiteral("/system/script"), QStringLiteral("quillmeade_auto_delete")))
        << "the script this press added is removed with its refused scheduler";
    EXPECT_FALSE(find(QStringLiteral("/system/scheduler"), QStringLiteral("quillmeade_auto_delete")));

    EXPECT_TRUE(awaitStepping(vm->setAutoDeleteEnabled(true)));
    EXPECT_TRUE(vm->isAutoDeleteEnabled());
    EXPECT_TRUE(schedulerRuns());
    EXPECT_EQ(vm->errorMessage(), std::nullopt) << "no stale failure text";
    router.setChangeListener({});
}
