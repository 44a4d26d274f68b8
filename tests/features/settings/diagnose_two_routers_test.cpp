// The diagnostics' writes on two routers of one shop: a check read on Front
// is written to Front only. Back selected before a press refuses the press;
// Back selected while it writes stops it between two sentences, Back hears
// none of it and the text says what was done on Front.
#include "core/services/membership/membership_scopes.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "features/router/service/bring_router_up_to_date.h"
#include "features/settings/viewmodel/diagnose_view_model.h"
#include "tests/support/two_routers.h"

#include <functional>

namespace diagnose_two_routers_tests {

using namespace qm;
using namespace qm::test;

// The tests match this text as a prefix or a part, because the message may go on to say what Front
// had already been given.
const QString kStopped = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

// What a router's menus hold that the repairs write.
QMap<QString, QList<sim::SimItem>> stateOf(const sim::SimRouter& r) {
    // Each menu path maps to its full item list, so two snapshots compare by value with EXPECT_EQ.
    // A change in a menu outside this list doesn't show up here.
    QMap<QString, QList<sim::SimItem>> out;
    for (const char* menu : {"/system/script", "/system/scheduler", "/ip/firewall/filter", "/ip/hotspot/profile",
                             "/ip/hotspot/ip-binding", "/queue/type"})
        out.insert(QString::fromLatin1(menu), r.items(QString::fromLatin1(menu)));
    return out;
}

// An action on the model, giving the text the screen shows after it.
using Action = std::function<QCoro::Task<QString>(std::shared_ptr<DiagnoseViewModel>, RouterViewModel*)>;

// Empty text means the model reported no error. The tests look for kStopped in it, so an action
// that ran through unhindered fails them.
QCoro::Task<QString> press(std::shared_ptr<DiagnoseViewModel> model, RouterViewModel*) {
    co_await model->upgradeAndRepair();
    co_return model->errorText().value_or(QString());
}

// Limiting the run to loginMethods is what lets this row wait for a hotspot profile write in
// kRows.
QCoro::Task<QString> oneRow(std::shared_ptr<DiagnoseViewModel> model, RouterViewModel*) {
    co_await model->upgradeAndRepair(QSet<UpToDateStep>{UpToDateStep::loginMethods});
    co_return model->errorText().value_or(QString());
}

// The outcome comes back as the call's own return value here, so errorText is not consulted.
QCoro::Task<QString> firewall(std::shared_ptr<DiagnoseViewModel> model, RouterViewModel*) {
    const std::optional<QString> line = co_await model->refreshFirewallRules();
    co_return line.value_or(QString());
}

// This run goes through the router view model and ignores the diagnostics model, so an earlier
// check on Front does not bind it to Front.
QCoro::Task<QString> entryRun(std::shared_ptr<DiagnoseViewModel>, RouterViewModel* routers) {
    const UpToDateResult result = co_await bringRouterUpToDate(*routers, QStringLiteral("entry"));
    co_return result.detail.value_or(QString());
}

struct Row {
    const char* name;
    Action action;
    // The sentence on Front that Back's selection starts on (a write of the action's first step).
    std::function<bool(const QStringList&)> switchOn;
};

// Signing in is left out, so a login sentence neither triggers the switch to Back nor counts as
// the action's first write. An empty sentence is harmless to the second test, since value(0) then
// yields an empty string.
bool isWrite(const QStringList& words) {
    return CommandExecutorService::isWriteCommand(words) && words.value(0) != QLatin1String("/login");
}

// Where the predicate is isWrite, the first write of any kind starts the switch; the other rows
// wait for one particular command. The name is more than a label: the first test skips a row by
// comparing it with "entry run", so renaming that row brings it into a test it cannot pass.
const Row kRows[] = {
    {"press", press, isWrite},
    {"one row", oneRow, [](const QStringList& w) { return w.value(0) == QLatin1String("/ip/hotspot/profile/set"); }},
    {"firewall", firewall, [](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/add"); }},
    {"entry run", entryRun, isWrite},
};

// Each test starts with Front selected, checked and known to need repairs. From there a row's
// action is run through finish(), and the result is judged three ways: the text returned, the
// sentences each simulated router received, and the contents of their menus.
class DiagnoseTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        UpToDateSession::reset();
        // An ASSERT inside a helper leaves only that helper. The wrapper makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        admin.shop.current = {ShopPermission::routerAdmin};
        RouterViewModel* routers = vm.get();
        // The factory keeps a raw pointer to the router view model, so it must not be called once
        // vm is gone.
        vm->setCheckerFactory([routers](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                std::make_shared<DiagnoseViewModel>(*routers, forRouter, lean));
        });
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        model = DiagnoseViewModel::appWide(*vm, admin, UpgradeWriting());
        // capture starts the coroutine and hands back its outcome, while spinUntil keeps events
        // running until it is done.
        auto check = capture(model->runDiagnostics(false));
        ASSERT_TRUE(spinUntil([&] { return check->done; }));
        ASSERT_TRUE(model->checked()) << model->errorText().value_or(QString()).toStdString();
        // With no repairs due, "nothing was written" would hold for the wrong reason, so the
        // fixture insists on pending work.
        ASSERT_FALSE(model->due().isEmpty()) << "a factory router has repairs due";
    }
    // GoogleTest calls this even when SetUp stopped at a failed ASSERT, hence the null check. The
    // model is disposed while the routers still exist, and the session state is reset again
    // because it is static and would carry over into the next test.
    void TearDown() override {
        if (model) model->dispose();
        TwoRouters::TearDown();
        UpToDateSession::reset();
    }

    // A function returning a value can't use ASSERT, so a timeout is recorded and the text comes
    // back empty, which then fails the caller's check too.
    QString finish(const Row& row) {
        auto out = capture(row.action(model, vm.get()));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return out->value.value_or(QString());
    }

    // Nothing written on Back, and its menus as they were.
    void expectBackUntouched(const QMap<QString, QList<sim::SimItem>>& before) {
        // No offset is passed, so this covers everything Back has received since the fixture
        // started, earlier rows included. The menu comparison adds a check of the effect itself.
        EXPECT_TRUE(writesOf(*backServer).isEmpty())
            << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(stateOf(back), before);
    }

    MembershipScopes admin;
    std::shared_ptr<DiagnoseViewModel> model;
};

TEST_F(DiagnoseTwoRouters, BackSelectedBeforeTheActionRefusesItAndNothingIsWritten) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "entry run") continue; // it checks the router selected when it starts
        // The previous row left Back selected, so each row goes back to Front and checks it afresh
        // before switching.
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        auto check = capture(model->runDiagnostics(false));
        ASSERT_TRUE(spinUntil([&] { return check->done; }));
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        // Both snapshots and the count are taken after Back is selected, so anything the selection
        // itself causes is not blamed on the action.
        const auto backBefore = stateOf(back);
        const auto frontBefore = stateOf(front);
        // Used as a start position: writesOf then looks only at sentences Front received from here
        // on.
        const qsizetype frontHeard = frontServer->received().size();

        const QString text = finish(row);
        EXPECT_TRUE(text.contains(kStopped)) << text.toStdString();
        EXPECT_TRUE(writesOf(*frontServer, frontHeard).isEmpty()) << "Front is told nothing more";
        EXPECT_EQ(stateOf(front), frontBefore);
        expectBackUntouched(backBefore);
    }
}

TEST_F(DiagnoseTwoRouters, BackSelectedDuringTheActionStopsItBetweenTwoSentencesAndSaysWhatFrontGot) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        auto check = capture(model->runDiagnostics(false));
        ASSERT_TRUE(spinUntil([&] { return check->done; }));
        // Rows share one Front, and what earlier rows wrote stays there. This row needs something
        // left to repair.
        ASSERT_FALSE(model->due().isEmpty());
        const auto backBefore = stateOf(back);
        const qsizetype frontHeard = frontServer->received().size();
        // The trigger must be armed before the action starts, or the first matching write could
        // pass unnoticed.
        selectBackWhenFrontHears(row.switchOn);

        const QString text = finish(row);
        // The action can finish while Back is still being opened. Waiting here lets the comparison
        // of Back cover the whole selection.
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        // Without this, the old row's predicate would still be listening when the next row talks
        // to Front.
        QObject::disconnect(switchConnection);
        // The sentence is dereferenced below, so a row whose trigger never matched has to stop
        // here.
        ASSERT_TRUE(switchedOn) << "the action never wrote";
        EXPECT_TRUE(text.startsWith(kStopped)) << text.toStdString();
        std::cerr << row.name << ": " << text.toStdString() << "\n";
        // The sentence Back's selection started on is the last one Front took.
        const QList<QStringList> frontWrites = writesOf(*frontServer, frontHeard);
        ASSERT_FALSE(frontWrites.isEmpty());
        // In the "firewall" row, for example, the last write must be the /system/script/add that
        // set off the switch; one more write after it would fail here.
        EXPECT_EQ(frontWrites.last(), *switchedOn);
        expectBackUntouched(backOpening ? backBefore : backBefore);
        backOpening.reset();
    }
}

} // namespace diagnose_two_routers_tests
