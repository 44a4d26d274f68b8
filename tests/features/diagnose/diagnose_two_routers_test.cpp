// The diagnostics' writes on two routers of one shop: a check read on Front
// is written to Front only. Back selected before a press refuses the press;
// Back selected while it writes stops it between two sentences, Back hears
// none of it and the text says what was done on Front.
#include "core/scripts/router_artefacts.h"
#include "core/services/membership/membership_scopes.h"
#include "tests/support/router_faces.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "tests/support/memory_undo_store.h"
#include "features/router/api/bring_router_up_to_date.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/hotspot_theme/api/last_uploaded_theme_store.h"
#include "core/services/prefs/preferences_store.h"
#include "tests/support/two_routers.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_routes.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/enrolment/lockout_service.h"
#include "core/services/enforcement/watch_counters_service.h"
#include "features/diagnose/view/diagnose_view.h"
#include "features/diagnose/view_desktop/diagnose_desktop_view.h"
#include "features/diagnose/viewmodel/diagnose_switches.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

namespace diagnose_two_routers_tests {

using namespace qm;
using namespace qm::test;

// The whole sentence with its full stop. Longer texts are built by appending to it, which is why
// the non-empty says values in kRows begin with a space.
const QString kStopped = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

// What a router's menus hold that the repairs write.
QMap<QString, QList<sim::SimItem>> stateOf(const sim::SimRouter& r) {
    // A snapshot by value, taken before an action and compared with one taken after it. Menus
    // outside this list are not covered: a test that cares about another menu, such as /ip/pool,
    // has to compare it separately.
    QMap<QString, QList<sim::SimItem>> out;
    for (const char* menu : {"/system/script", "/system/scheduler", "/ip/firewall/filter", "/ip/hotspot/profile",
                             "/ip/hotspot/ip-binding", "/queue/type"})
        out.insert(QString::fromLatin1(menu), r.items(QString::fromLatin1(menu)));
    return out;
}

// An action on the model, giving the text the screen shows after it.
using Action = std::function<QCoro::Task<QString>(std::shared_ptr<DiagnoseViewModel>, RouterViewModel*)>;

// The model reports a stopped press through errorText(), not through the awaited result. An empty
// string stands for no error, so that the rows can be compared as plain text.
QCoro::Task<QString> press(std::shared_ptr<DiagnoseViewModel> model, RouterViewModel*) {
    co_await model->upgradeAndRepair();
    co_return model->errorText().value_or(QString());
}

QCoro::Task<QString> oneRow(std::shared_ptr<DiagnoseViewModel> model, RouterViewModel*) {
    // Named first: g++ 12 mishandles braces inside a co_await expression.
    QSet<UpToDateStep> only;
    only.insert(UpToDateStep::loginMethods);
    co_await model->upgradeAndRepair(std::move(only));
    co_return model->errorText().value_or(QString());
}

// Unlike the two presses, the firewall refresh returns its own line, so that is what is compared
// here and errorText() is left out.
QCoro::Task<QString> firewall(std::shared_ptr<DiagnoseViewModel> model, RouterViewModel*) {
    const std::optional<QString> line = co_await model->refreshFirewallRules();
    co_return line.value_or(QString());
}

// This one goes through the router view model and ignores the shared diagnose model. That is why
// its row sets takesSelected: it binds to whichever router is selected when it starts, not to an
// earlier check.
QCoro::Task<QString> entryRun(std::shared_ptr<DiagnoseViewModel>, RouterViewModel* routers) {
    const UpToDateResult result = co_await bringRouterUpToDate(*routers, QStringLiteral("entry"));
    co_return result.detail.value_or(QString());
}

// One row drives both parameterised tests. The first test uses action and takesSelected; the
// second also arms switchOn, compares the text with kStopped + says, then checks Front again
// against done and notReached.
struct Row {
    const char* name;
    Action action;
    // The sentence on Front that Back's selection starts on.
    std::function<bool(const QStringList&)> switchOn;
    // What the text says after the stop text when Back is selected during the action.
    QString says;
    // The steps the text names as done on Front, and a later one the action never reached.
    QList<UpToDateStep> done;
    // Left empty when the action has no later step to look for; the check for it is then skipped.
    std::optional<UpToDateStep> notReached;
    // It takes the router selected when it starts (no check shown before it).
    bool takesSelected = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The login sentence is left out so that connecting to a router neither counts as a write nor sets
// off the switch to Back.
bool isWrite(const QStringList& words) {
    return CommandExecutorService::isWriteCommand(words) && words.value(0) != QLatin1String("/login");
}

// Compares the command word alone, so the arguments of the sentence do not matter.
bool is(const QStringList& words, const char* command) { return words.value(0) == QLatin1String(command); }

using S = UpToDateStep;

// Take pressLaterStep: the script step's writes go by, and the first /system/scheduler/add selects
// Back. The text must then name script as written and coreScheduler as the step it stopped in. On
// the new check of Front script is no longer due, while loginMethods, which comes later, still is.
// In oneRow the switch falls on a profile set, and the step still counts as written.
const Row kRows[] = {
    {"press", press, isWrite, QStringLiteral(" Stopped during script."), {}, S::loginMethods},
    {"pressLaterStep",
     press,
     [](const QStringList& w) { return is(w, "/system/scheduler/add"); },
     QStringLiteral(" Written on Front first: script. Stopped during coreScheduler."),
     {S::script},
     S::loginMethods},
    {"oneRow",
     oneRow,
     [](const QStringList& w) { return is(w, "/ip/hotspot/profile/set"); },
     QStringLiteral(" Written on Front first: loginMethods."),
     {S::loginMethods},
     std::nullopt},
    {"firewall",
     firewall,
     [](const QStringList& w) { return is(w, "/system/script/add"); },
     QString(),
     {},
     std::nullopt},
    {"entryRun", entryRun, isWrite, QString(), {}, S::loginMethods, true},
};

// Each test starts with Front selected and checked and with repairs due. The up-to-date session is
// shared state outside the fixture, so it is reset on both sides of a test.
class DiagnoseOnTwoRouters : public TwoRouters {
protected:
    // The order matters: the routers must be up before the checker factory can be set on vm, and
    // Front must be selected before check() so that the findings are Front's. The fatal-failure
    // wrappers stop the set-up at the first step that fails, since a plain ASSERT inside a helper
    // only returns from that helper.
    void SetUp() override {
        UpToDateSession::reset();
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        admin.shop.current = {ShopPermission::routerAdmin};
        RouterViewModel* routers = vm.get();
        // The closure is held by the view model it points to, so it captures a plain pointer.
        // Through it, engines made for vm are built on the same faces as the model under test.
        vm->setCheckerFactory([routers](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*routers), forRouter, lean));
        });
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*vm), admin, UpgradeWriting());
        ASSERT_NO_FATAL_FAILURE(check());
        ASSERT_FALSE(model->due().isEmpty()) << "a factory router has repairs due";
    }
    void TearDown() override {
        // The model was built on faces of vm, so it is disposed of before the base class takes the
        // routers down. The null check covers a SetUp that failed before the model was made.
        if (model) model->dispose();
        TwoRouters::TearDown();
        UpToDateSession::reset();
    }

    // Runs a full check of the selected router to its end. It asserts, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with old findings.
    void check() {
        auto run = capture(model->runDiagnostics(false));
        ASSERT_TRUE(spinUntil([&] { return run->done; }));
        ASSERT_TRUE(model->checked()) << model->errorText().value_or(QString()).toStdString();
    }

    // Drives the event loop until the task is done. The result gains one optional layer: for a
    // task that itself gives an optional, the outer layer says whether a value arrived and the
    // inner one is the task's answer. A timeout is a non-fatal failure, so the caller still runs
    // on.
    template <typename T>
    std::optional<T> finish(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
        return out->value;
    }
    void finish(QCoro::Task<> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; }));
    }
    QString finish(const Row& row) { return finish(row.action(model, vm.get())).value_or(QString()); }

    // Nothing written on Back, and its menus as they were.
    void expectBackUntouched(const QMap<QString, QList<sim::SimItem>>& before) {
        // Looks at what Back's server received from the start, not from an index, so a write to
        // Back at an earlier point of the test fails here too. The state comparison then catches a
        // change that did not come as a received write.
        EXPECT_TRUE(writesOf(*backServer).isEmpty())
            << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(stateOf(back), before);
    }

    MembershipScopes admin;
    std::shared_ptr<DiagnoseViewModel> model;
};

class DiagnoseTwoRouters : public DiagnoseOnTwoRouters, public ::testing::WithParamInterface<Row> {};

// The name becomes part of the test's name, where googletest takes only letters, digits and
// underscores. New rows must keep to that and stay unique.
std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// The model was checked on Front in SetUp and the selection is moved before the action starts. The
// refusal has to come before the first sentence, so the number of sentences Front received, reads
// included, must not change.
TEST_P(DiagnoseTwoRouters, BackSelectedBeforeTheActionRefusesItAndNothingIsWritten) {
    const Row& row = GetParam();
    if (row.takesSelected) GTEST_SKIP() << "it starts on the router selected then";
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    // The screen's check of Front is gone with the switch.
    EXPECT_FALSE(model->checked());
    // Both snapshots are taken after the switch, so whatever selecting Back did to either router
    // is not blamed on the action.
    const auto backBefore = stateOf(back);
    const auto frontBefore = stateOf(front);
    const qsizetype frontHeard = frontServer->received().size();

    const QString text = finish(row);
    EXPECT_EQ(text, kStopped);
    EXPECT_EQ(frontServer->received().size(), frontHeard) << "Front is told nothing more";
    EXPECT_EQ(stateOf(front), frontBefore);
    expectBackUntouched(backBefore);
}

TEST_P(DiagnoseTwoRouters, BackSelectedDuringTheActionStopsItBetweenTwoSentencesAndSaysWhatFrontGot) {
    const Row& row = GetParam();
    const auto backBefore = stateOf(back);
    const qsizetype frontHeard = frontServer->received().size();
    // The spy is attached before the action, so a stop told twice, or told for the wrong router,
    // shows up in its count and first argument.
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    selectBackWhenFrontHears(row.switchOn);

    // The switch happens inside this call, when Front hears the chosen sentence. The action can
    // end before Back has finished opening, hence the separate wait before anything is compared.
    const QString text = finish(row);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the action never sent the sentence the switch waits for";
    EXPECT_EQ(text, kStopped + row.says);
    // The stop is told once, for Front, on whatever screen the shop sees now.
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
    // The sentence Back's selection started on is the last one Front took.
    const QList<QStringList> frontWrites = writesOf(*frontServer, frontHeard);
    ASSERT_FALSE(frontWrites.isEmpty());
    // switchedOn holds the very sentence that set off the selection. If one more write had slipped
    // out after it, the last write on Front would be a different one.
    EXPECT_EQ(frontWrites.last(), *switchedOn);
    expectBackUntouched(backBefore);

    // Front checked again: what the text names as done is done, what the action never reached is still due.
    QObject::disconnect(switchConnection);
    // The hook is off by now. Otherwise a matching sentence during this part could select Back
    // again while Front is being read.
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    ASSERT_NO_FATAL_FAILURE(check());
    // The text is checked against the router itself: a step it names as done must have left
    // Front's due list on a new read.
    for (UpToDateStep step : row.done)
        EXPECT_FALSE(model->due().contains(step)) << upToDateStepValueName(step).toStdString();
    if (row.notReached) {
        EXPECT_TRUE(model->due().contains(*row.notReached)) << upToDateStepValueName(*row.notReached).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, DiagnoseTwoRouters, ::testing::ValuesIn(kRows), rowName);

// The sale-tracking switch of a held router runs Upgrade & Repair first; stopped, it switches nothing.
TEST_F(DiagnoseOnTwoRouters, BackSelectedDuringTheSaleSwitchUpgradeStopsItAndTheFlagStays) {
    // The switch runs the upgrade and then changes Front's cloud document. Stopping at the first
    // write shows that the second half does not run: the document is compared whole, before and
    // after.
    SaleTrackingViewModel sale(qm::test::flagFacesOf(*vm), cloud.documents(), clock);
    const auto backBefore = stateOf(back);
    const std::optional<QVariantMap> frontDoc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"));
    const qsizetype frontHeard = frontServer->received().size();
    selectBackWhenFrontHears(isWrite);

    const std::optional<std::optional<QString>> problem = finish(sale.upgradeAndSwitch(true));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the upgrade never wrote";
    // The outer optional says that the task gave a result, the inner one that the result is a
    // problem. Both must hold before the text is read.
    ASSERT_TRUE(problem && *problem);
    // Only the beginning is compared, because the upgrade may add which step it stopped in.
    EXPECT_TRUE((*problem)->startsWith(kStopped)) << (*problem)->toStdString();
    EXPECT_EQ(cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")), frontDoc) << "Front's flag stays";
    const QList<QStringList> frontWrites = writesOf(*frontServer, frontHeard);
    ASSERT_FALSE(frontWrites.isEmpty());
    EXPECT_EQ(frontWrites.last(), *switchedOn);
    expectBackUntouched(backBefore);
    sale.dispose();
}

// The lockout and the watch counters installed by a press of their row, with
// Back selected at each of the install's writes on Front: the install, once
// started, reaches Front whole, Back hears none of it, and the press says it
// was stopped.
struct InstallCase {
    S step;
    int write; // Back is selected when Front takes this write of the install (0: the first)
};

void PrintTo(const InstallCase& c, std::ostream* out) {
    *out << upToDateStepValueName(c.step).toStdString() << " write " << c.write;
}

// Gives names such as the step's value name followed by "_3", so the step's place in the install
// can be read off a failing test.
std::string installName(const ::testing::TestParamInfo<InstallCase>& info) {
    return upToDateStepValueName(info.param.step).toStdString() + "_" + std::to_string(info.param.write);
}

class DiagnoseInstallTwoRouters : public DiagnoseOnTwoRouters, public ::testing::WithParamInterface<InstallCase> {};

// Unlike the general press, an install that has begun must not be cut between two sentences, as
// half of it would be left on the router. So this test does not ask that the switching write was
// the last one on Front; it reads Front again and audits the result.
TEST_P(DiagnoseInstallTwoRouters, BackSelectedAtAnyWriteOfTheInstallLeavesItWholeOnFront) {
    const InstallCase c = GetParam();
    // The route changes what is due, so Front is checked again after it is added; the findings
    // from SetUp were read without it.
    if (c.step == S::watchCounters) {
        // An internet line: the uplink list gets a member, and every counter is due.
        sim::addSimRoute(front, {.gateway = QStringLiteral("192.0.2.1"), .interface = QStringLiteral("ether1")});
        ASSERT_NO_FATAL_FAILURE(check());
    }
    ASSERT_TRUE(model->due().contains(c.step)) << upToDateStepValueName(c.step).toStdString();
    const auto backBefore = stateOf(back);
    // The count lives on the heap because the predicate is copied into a std::function and the
    // test reads the same count later. The post-increment makes it zero-based: with n = 2 the
    // first two writes compare 0 and 1, and the third compares 2 and matches. Reads are not
    // counted, since isWrite() is tested first.
    auto writes = std::make_shared<int>(0);
    selectBackWhenFrontHears([writes, n = c.write](const QStringList& w) { return isWrite(w) && (*writes)++ == n; });

    QSet<UpToDateStep> only;
    only.insert(c.step);
    finish(model->upgradeAndRepair(std::move(only)));
    // The table lists more positions than an install may have. A position past its last write
    // never selects Back, so there is nothing to test and the case is skipped with the true count.
    // An install that never wrote would be skipped as well.
    if (!switchedOn) GTEST_SKIP() << "the install has " << *writes << " writes";
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    const QString text = model->errorText().value_or(QString());
    EXPECT_TRUE(text.startsWith(kStopped)) << text.toStdString();
    expectBackUntouched(backBefore);

    // Front read again: nothing of the install is left half made.
    QObject::disconnect(switchConnection);
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    // Binds to the router selected now, which is Front again. The audits below run on this channel
    // rather than through the model, so they do not lean on the model's own findings.
    const std::optional<BoundRouter> onFront = vm->session().bind();
    ASSERT_TRUE(onFront);
    // An audit without a value becomes a default-made one, so the checks below still have
    // something to read; finish() has already recorded a failure if the task timed out.
    if (c.step == S::lockout) {
        LockoutService lockout(routerCommandsOf(onFront->channel()), true);
        const LockoutAudit a = finish(lockout.audit()).value_or(LockoutAudit{});
        EXPECT_TRUE(a.healthy()) << a.toString().toStdString();
    } else if (c.step == S::autoDelete) {
        // The script and the scheduler that runs it, both.
        const QString script = QString::fromLatin1(kAutoDeleteScriptName);
        EXPECT_TRUE(front.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), script).has_value());
        bool scheduled = false;
        // The scheduler is found by what it runs, not by its name, so it is enough that one row
        // mentions the script in its on-event.
        for (const sim::SimItem& row : front.items(QStringLiteral("/system/scheduler")))
            scheduled = scheduled || row.value(QStringLiteral("on-event")).contains(script);
        EXPECT_TRUE(scheduled) << "the auto-delete script has no scheduler on Front";
    } else {
        WatchCountersService counters(routerCommandsOf(onFront->channel()));
        // Both conditions are needed: a read that failed could not show that the counters are in
        // place, so the error is ruled out beside needsInstall().
        const WatchCountersAudit a = finish(counters.audit()).value_or(WatchCountersAudit{});
        EXPECT_FALSE(a.error) << a.toString().toStdString();
        EXPECT_FALSE(a.needsInstall()) << a.toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, DiagnoseInstallTwoRouters,
                         ::testing::Values(InstallCase{S::lockout, 0}, InstallCase{S::lockout, 1},
                                           InstallCase{S::lockout, 2}, InstallCase{S::lockout, 3},
                                           InstallCase{S::lockout, 4}, InstallCase{S::lockout, 5},
                                           InstallCase{S::lockout, 6}, InstallCase{S::lockout, 7},
                                           InstallCase{S::watchCounters, 0}, InstallCase{S::watchCounters, 1},
                                           InstallCase{S::watchCounters, 2}, InstallCase{S::watchCounters, 3},
                                           InstallCase{S::watchCounters, 4}, InstallCase{S::watchCounters, 5},
                                           InstallCase{S::watchCounters, 6}, InstallCase{S::watchCounters, 7},
                                           InstallCase{S::autoDelete, 0}, InstallCase{S::autoDelete, 1}),
                         installName);

// A press stopped by Back's selection leaves nothing read on Front as Back's rows.
TEST_F(DiagnoseOnTwoRouters, APressStoppedByBacksSelectionShowsNothingOfFrontForBack) {
    // A scheduler whose script Front does not have is reported as an orphan after the next check.
    // Back gets no such row, so if the name turns up after the switch it can only come from
    // Front's findings.
    front.addItem(QStringLiteral("/system/scheduler"),
                  {{QStringLiteral("name"), QStringLiteral("quillmeade_old_report")},
                   {QStringLiteral("interval"), QStringLiteral("1h")},
                   {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_old_report")}});
    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_FALSE(model->orphanSchedulers().isEmpty()) << "Front's own leftover scheduler";
    selectBackWhenFrontHears(isWrite);

    finish(model->upgradeAndRepair());
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the press never wrote";
    // The press is over, but a check may still be running after it. The findings are compared once
    // the model is idle, not halfway through a read.
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    EXPECT_TRUE(model->orphanSchedulers().isEmpty()) << model->orphanSchedulers().join(", ").toStdString();
    EXPECT_FALSE(model->due().contains(UpToDateStep::orphans)) << "Back has no leftover scheduler";
}

// The firewall refresh's last sentence lands on Front and its reply is lost as Back is
// selected: Front can no longer be read, and the line says the refresh was stopped, not failed.
TEST_F(DiagnoseOnTwoRouters, AFirewallRefreshWhoseReplyIsLostAsBackIsSelectedSaysItWasStopped) {
    const auto backBefore = stateOf(back);
    // Fault and hook are meant for the same sentence. The hook counts with a pre-increment, 1, 2,
    // 3, 4, and so fires on the fourth remove, while the fault is given 3. If the refresh comes to
    // send another number of removes, both numbers have to move together.
    frontServer->addFault(test::simFaultAt(QStringLiteral("/system/script/remove"), 3, test::WriteFault::lost));
    auto removes = std::make_shared<int>(0);
    selectBackWhenFrontHears(
        [removes](const QStringList& w) { return is(w, "/system/script/remove") && ++*removes == 4; });

    const std::optional<std::optional<QString>> line = finish(model->refreshFirewallRules());
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the refresh never reached its last sentence";
    ASSERT_TRUE(line);
    // An exact comparison: no failure text may be added for the lost reply, as the stop is the
    // reason that counts.
    EXPECT_EQ(line->value_or(QString()), kStopped);
    expectBackUntouched(backBefore);
}

// A check of Front still waiting on a read when Back is selected and checked (as the
// panel does on the selection): whatever that check meets afterwards is not Back's.
TEST_F(DiagnoseOnTwoRouters, ACheckOfFrontEndingAfterBacksCheckLeavesBacksFindings) {
    back.addItem(QStringLiteral("/system/scheduler"),
                 {{QStringLiteral("name"), QStringLiteral("quillmeade_back_report")},
                  {QStringLiteral("interval"), QStringLiteral("1h")},
                  {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_back_report")}});
    // The reply is held for a minute of the test's clock, not of real time. Front's check
    // therefore hangs on this read until the clock is advanced further down.
    frontServer->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Delay,
                                        .command = QStringLiteral("/system/scheduler/print"),
                                        .delay = std::chrono::minutes(1)});
    const qsizetype frontHeard = frontServer->received().size();
    // Started but not awaited, so the test can select Back and run a second check while this one
    // is still open.
    auto onFront = capture(model->runDiagnostics(false));
    // The search starts at frontHeard because the check in SetUp has already read the schedulers;
    // an older sentence would end the wait too early.
    ASSERT_TRUE(spinUntil([&] {
        const auto& got = frontServer->received();
        for (qsizetype i = frontHeard; i < got.size(); ++i)
            if (got[i].words.value(0) == QLatin1String("/system/scheduler/print")) return true;
        return false;
    })) << "Front's check never read its schedulers";
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_TRUE(model->orphanSchedulers().join(QLatin1Char(' ')).contains(QLatin1String("quillmeade_back_report")));
    // Guards the set-up: had Front's check already ended, nothing would be left to arrive late and
    // the comparisons below would prove nothing.
    ASSERT_FALSE(onFront->done);
    // Copies, not references, so the late ending of Front's check cannot change what the findings
    // are compared with.
    const QList<DiagnoseNeed> backNeeds = model->findings().needsYou();
    const QList<UpToDateStep> backDue = model->due();

    // Releases the held reply. Front's check then ends after Back's, and the extra drain lets work
    // queued by that ending run before the model is looked at.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(spinUntil([&] { return onFront->done; }));
    drainEvents();
    EXPECT_TRUE(model->checked());
    EXPECT_FALSE(model->scriptsReadFailed());
    // The streamed text is built only when the expectation fails, which is when the optional has a
    // value; the lines below that read an error rely on the same.
    EXPECT_FALSE(model->errorText()) << model->errorText()->toStdString();
    EXPECT_FALSE(model->running());
    EXPECT_TRUE(model->orphanSchedulers().join(QLatin1Char(' ')).contains(QLatin1String("quillmeade_back_report")))
        << model->orphanSchedulers().join(", ").toStdString();
    EXPECT_EQ(model->due(), backDue);
    const DiagnoseFindings& f = model->findings();
    EXPECT_FALSE(f.firewall && f.firewall->error) << f.firewall->error->toStdString();
    EXPECT_FALSE(f.loginMethodsError) << f.loginMethodsError->toStdString();
    EXPECT_FALSE(f.plansError) << f.plansError->toStdString();
    QStringList needs;
    for (const DiagnoseNeed& need : f.needsYou()) needs << need.toString();
    EXPECT_EQ(f.needsYou(), backNeeds) << needs.join(", ").toStdString();
}

// The press's question, answered yes once Back is selected (and, as the panel does, checked).
QCoro::Task<bool> yesOnBack(RouterViewModel* routers, RouterModel back, std::shared_ptr<DiagnoseViewModel> model,
                            bool checkBack) {
    // The selection is awaited before the answer is given, so the flow that asked resumes with
    // Back already selected.
    const bool opened = co_await routers->session().selectRouter(back);
    EXPECT_TRUE(opened);
    // With this check the model holds fresh findings for Back when the yes arrives. A flow that
    // only looked for a valid check would then write to Back, which is the harder case.
    if (checkBack) co_await model->runDiagnostics(false);
    co_return true;
}

// A write the screen asks about first: the press, and the firewall rules alone ("Apply now").
using AskedFlow = std::function<QCoro::Task<std::optional<QString>>(std::shared_ptr<DiagnoseViewModel>, DiagnoseAsker)>;

QCoro::Task<std::optional<QString>> pressAskedFlow(std::shared_ptr<DiagnoseViewModel> model, DiagnoseAsker ask) {
    co_return co_await model->pressAsked(std::move(ask), true);
}

QCoro::Task<std::optional<QString>> firewallAskedFlow(std::shared_ptr<DiagnoseViewModel> model, DiagnoseAsker ask) {
    // The message comes through a callback, so it is kept in a shared holder until the flow has
    // ended. If the callback is not called, the result stays empty and the comparison with the
    // stop text fails.
    auto told = std::make_shared<std::optional<QString>>();
    co_await model->firewallAsked(std::move(ask), [told](std::optional<QString> message) {
        *told = std::move(message);
        return true;
    });
    co_return *told;
}

QCoro::Task<std::optional<QString>> poolsAskedFlow(std::shared_ptr<DiagnoseViewModel> model, DiagnoseAsker ask) {
    co_return co_await model->fixPoolsAsked(std::move(ask));
}

TEST_F(DiagnoseOnTwoRouters, AWriteConfirmedAfterBackIsSelectedWritesNothingAnywhere) {
    // Back's hotspot pool holds the router's own address: its pools fix is due there.
    back.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.88.1/24")},
                                                 {QStringLiteral("interface"), QStringLiteral("ether2")}});
    back.addItem(QStringLiteral("/ip/pool"),
                 {{QStringLiteral("name"), QStringLiteral("hs-pool-x")},
                  {QStringLiteral("ranges"), QStringLiteral("192.168.88.1-192.168.88.254")}});
    back.addItem(QStringLiteral("/ip/dhcp-server"), {{QStringLiteral("name"), QStringLiteral("dhcp1")},
                                                     {QStringLiteral("interface"), QStringLiteral("ether2")},
                                                     {QStringLiteral("address-pool"), QStringLiteral("hs-pool-x")}});
    struct Case {
        const char* name;
        AskedFlow flow;
        bool checkBack;
    };
    // The pools fix has only the checked form, and Back was prepared above so that this fix is due
    // there. A flow that forgot which router it was asked about would find real work on Back.
    for (const Case& c : {Case{"press, Back checked while asked", pressAskedFlow, true},
                          Case{"press, Back not checked", pressAskedFlow, false},
                          Case{"firewall, Back checked while asked", firewallAskedFlow, true},
                          Case{"firewall, Back not checked", firewallAskedFlow, false},
                          Case{"pools fix, Back checked while asked", poolsAskedFlow, true}}) {
        SCOPED_TRACE(c.name);
        const bool checkBack = c.checkBack;
        // The case before ended with Back selected, so Front is selected and checked anew. The
        // indexes are taken after that, which keeps the sentences of earlier cases out of this
        // one.
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        ASSERT_NO_FATAL_FAILURE(check());
        ASSERT_FALSE(model->due().isEmpty());
        const auto backBefore = stateOf(back);
        const qsizetype frontHeard = frontServer->received().size();
        const qsizetype backHeard = backServer->received().size();
        RouterViewModel* routers = vm.get();
        const RouterModel backRouter = modelOf(Which::back);
        const std::shared_ptr<DiagnoseViewModel> shown = model;
        // Called in place of the dialog. It captures copies of a pointer, a model and a shared
        // pointer, and hands them on as coroutine arguments, so the running coroutine does not
        // depend on the closure itself.
        DiagnoseAsker ask = [routers, backRouter, shown, checkBack](DiagnoseAsk) {
            return yesOnBack(routers, backRouter, shown, checkBack);
        };

        const std::optional<std::optional<QString>> toast = finish(c.flow(model, ask));
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->value_or(QString()), kStopped);
        EXPECT_TRUE(writesOf(*frontServer, frontHeard).isEmpty()) << "Front is told nothing more";
        EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty())
            << writesOf(*backServer, backHeard).value(0).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(stateOf(back), backBefore);
        EXPECT_EQ(back.items(QStringLiteral("/ip/pool")).value(0).value(QStringLiteral("ranges")),
                  QStringLiteral("192.168.88.1-192.168.88.254"));
    }
}

// The login-page re-apply finds no look on Front; the shop selects Back before it ends.
class NoLookWhileBackOpens final : public RouterLookReapply {
public:
    NoLookWhileBackOpens(RouterViewModel* routers, RouterModel back) : routers_(routers), back_(std::move(back)) {}
    QCoro::Task<ThemeReapply> reapplyRouterLook() override {
        // The selection moves while the theme step is in progress, so on its return "the selected
        // router" and "the router being repaired" are different ones.
        const bool opened = co_await routers_->session().selectRouter(back_);
        EXPECT_TRUE(opened);
        co_return ThemeReapply::noLook;
    }
    const std::optional<QString>& error() const override { return error_; }

private:
    RouterViewModel* routers_;
    RouterModel back_;
    std::optional<QString> error_;
};

// The memory of a missing look is kept by router id. The test makes the selection change before
// the answer is stored, so code that took the id from the current selection would file it under r2
// instead of r1.
TEST_F(DiagnoseOnTwoRouters, NoLookFoundOnFrontIsRememberedForFrontWhenBackIsSelectedMeanwhile) {
    // Each of Front's profiles is pointed at the theme directory, so the version file added below
    // lies where Front's login pages are served from.
    for (const sim::SimItem& p : front.items(QStringLiteral("/ip/hotspot/profile")))
        ASSERT_TRUE(front.updateItem(QStringLiteral("/ip/hotspot/profile"), p.value(QStringLiteral(".id")),
                                     {{QStringLiteral("html-directory"), QStringLiteral("quillmeade-theme")}}));
    // The line break belongs to the value: the file's contents are expected back from the store
    // unchanged, with the "\n" at the end.
    const QString marker = QStringLiteral("qm-status-v3\n");
    front.addItem(QStringLiteral("/file"),
                  {{QStringLiteral("name"), QStringLiteral("quillmeade-theme/quillmeade-version.txt")},
                   {QStringLiteral("type"), QStringLiteral("file")},
                   {QStringLiteral("contents"), marker}});
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Backed by a file in a temporary directory of this test, so nothing remembered by another run
    // can answer the lookups at the end.
    PreferencesStore prefs(home.path() + QStringLiteral("/prefs.json"));
    DiagnoseThemeSeams seams;
    RouterViewModel* routers = vm.get();
    const RouterModel backRouter = modelOf(Which::back);
    seams.makeTheme = [routers, backRouter] { return std::make_unique<NoLookWhileBackOpens>(routers, backRouter); };
    seams.prefs = [&prefs] { return &prefs; };
    model->setThemeSeams(seams);
    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_TRUE(model->due().contains(UpToDateStep::theme)) << "pages of an older build with no look named";

    // As the up-to-date run writes: marked writing, then the due steps.
    model->markWriting();
    const std::optional<QList<UpToDateStep>> written =
        finish(model->applyDue({}, {}, QList<UpToDateStep>{UpToDateStep::theme}));
    model->markIdle();
    ASSERT_TRUE(written);
    // noLook counts as nothing written, so the step is left out of the list even though it was
    // tried and did not fail.
    EXPECT_TRUE(written->isEmpty());
    ASSERT_TRUE(vm->selectedRouter());
    ASSERT_EQ(vm->selectedRouter()->id, QStringLiteral("r2"));
    const LastUploadedThemeStore store(prefs);
    EXPECT_EQ(store.lookDiffersAt(QStringLiteral("r1")), std::optional<QString>(marker)) << "Front's look was tried";
    EXPECT_FALSE(store.lookDiffersAt(QStringLiteral("r2"))) << "Back's pages were never read";
}

// Each router keeps its undo records on its own disk.
QCoro::Task<std::unique_ptr<UndoFileStore>> openOn(MemoryDisk* disk) {
    // A new store is made at each call, but it is built on the caller's disk. The files therefore
    // stay readable after a store is gone, and backDisk.files can show whether a record was put on
    // the wrong router.
    co_return std::unique_ptr<UndoFileStore>(std::make_unique<MemoryStore>(*disk));
}

class DiagnoseUndoTwoRouters : public DiagnoseOnTwoRouters {
protected:
    // A press on Front that leaves its undo record offered.
    void pressWithRecord() {
        // The seams are set before the press, since it is the press that opens the store and
        // writes the record. The closure captures this fixture for its two disks and picks one by
        // router id.
        DiagnoseUndoSeams seams;
        seams.openStore = [this](RouterModel router, Clock&) {
            return openOn(router.id == QLatin1String("r1") ? &frontDisk : &backDisk);
        };
        seams.whoAmI = [] { return QStringLiteral("owner@shop.test"); };
        model->setUndoSeams(seams);
        finish(model->upgradeAndRepair());
        // The record may be offered only after the press has returned, hence the wait. It is then
        // copied, so tests can still pass it on when the model has dropped its own.
        ASSERT_TRUE(spinUntil([&] { return model->undoRecord().has_value(); })) << "no undo record offered";
        record = *model->undoRecord();
        ASSERT_EQ(record.routerId, QStringLiteral("r1"));
        ASSERT_FALSE(record.items.isEmpty());
    }
    MemoryDisk frontDisk;
    MemoryDisk backDisk;
    UpgradeUndoRecord record;
};

TEST_F(DiagnoseUndoTwoRouters, BackSelectedBeforeTheUndoLeavesBothRoutersAsTheyWere) {
    ASSERT_NO_FATAL_FAILURE(pressWithRecord());
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const auto backBefore = stateOf(back);
    const auto frontBefore = stateOf(front);
    const qsizetype frontHeard = frontServer->received().size();

    // Front's record is handed in directly, although the model no longer offers it with Back
    // selected. The refusal thus has to come from the router the record belongs to, not from a
    // missing record. No undo result is left, and neither router changes.
    finish(model->undoLastUpgrade(record));
    EXPECT_FALSE(model->undoResult()) << "Front's record is not put back on Back";
    EXPECT_FALSE(model->undoRecord());
    EXPECT_EQ(frontServer->received().size(), frontHeard);
    EXPECT_EQ(stateOf(front), frontBefore);
    expectBackUntouched(backBefore);
    EXPECT_TRUE(backDisk.files.isEmpty());
}

TEST_F(DiagnoseUndoTwoRouters, BackSelectedDuringTheUndoStopsItAndEveryItemLeftSaysSo) {
    ASSERT_NO_FATAL_FAILURE(pressWithRecord());
    const auto backBefore = stateOf(back);
    const qsizetype frontHeard = frontServer->received().size();
    selectBackWhenFrontHears(isWrite);

    finish(model->undoLastUpgrade(record));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the undo never wrote";
    ASSERT_TRUE(model->undoResult());
    const UndoResult& result = *model->undoResult();
    EXPECT_EQ(model->undoResultRouter(), QStringLiteral("r1"));
    ASSERT_FALSE(result.failed.isEmpty());
    // The item being written and those after it all carry the same stop text. None may be reported
    // with some other error just because the connection changed under it.
    for (const UndoFailure& failure : result.failed) EXPECT_EQ(failure.reason, kStopped);
    const QList<QStringList> frontWrites = writesOf(*frontServer, frontHeard);
    ASSERT_FALSE(frontWrites.isEmpty());
    EXPECT_EQ(frontWrites.last(), *switchedOn);
    expectBackUntouched(backBefore);
    EXPECT_TRUE(backDisk.files.isEmpty());
}

TEST_F(DiagnoseUndoTwoRouters, AnUndoStoppedByBacksSelectionShowsNothingOfFrontForBack) {
    ASSERT_NO_FATAL_FAILURE(pressWithRecord());
    front.addItem(QStringLiteral("/system/scheduler"),
                  {{QStringLiteral("name"), QStringLiteral("quillmeade_old_report")},
                   {QStringLiteral("interval"), QStringLiteral("1h")},
                   {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_old_report")}});
    ASSERT_NO_FATAL_FAILURE(check());
    ASSERT_FALSE(model->orphanSchedulers().isEmpty()) << "Front's own leftover scheduler";
    // The new check may have replaced the offered record, so the copy from the press is renewed
    // and the undo gets the one the model offers now.
    ASSERT_TRUE(model->undoRecord());
    record = *model->undoRecord();
    selectBackWhenFrontHears(isWrite);

    finish(model->undoLastUpgrade(record));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the undo never wrote";
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    EXPECT_TRUE(model->orphanSchedulers().isEmpty()) << model->orphanSchedulers().join(", ").toStdString();
    EXPECT_FALSE(model->due().contains(UpToDateStep::orphans)) << "Back has no leftover scheduler";
}

// Back opens while Front's undo still writes: once the undo stops, Back is checked
// and its own state shown (the screens' check at the selection found the undo running).
TEST_F(DiagnoseUndoTwoRouters, AnUndoStoppedByBacksSelectionChecksBackAfterIt) {
    ASSERT_NO_FATAL_FAILURE(pressWithRecord());
    back.addItem(QStringLiteral("/system/scheduler"),
                 {{QStringLiteral("name"), QStringLiteral("quillmeade_back_report")},
                  {QStringLiteral("interval"), QStringLiteral("1h")},
                  {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_back_report")}});
    // The undo's first write is answered only once the clock moves: Back opens meanwhile.
    auto held = std::make_shared<bool>(false);
    QObject::connect(frontServer.get(), &sim::RouterSimServer::sentenceReceived, frontServer.get(), [this, held] {
        // Runs on each sentence Front receives. At the first write it plants a delay for that same
        // command, before the reply has gone out, and held keeps it from planting a second. The
        // command is taken from the sentence, so the test need not know what the undo writes
        // first.
        const auto& got = frontServer->received();
        if (*held || got.isEmpty() || !isWrite(got.last().words)) return;
        *held = true;
        frontServer->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Delay,
                                            .command = got.last().words.value(0),
                                            .delay = std::chrono::minutes(1)});
    });
    selectBackWhenFrontHears(isWrite);

    // Captured rather than finished: the undo cannot end until the clock moves, so waiting for it
    // here would only time out.
    auto undo = capture(model->undoLastUpgrade(record));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the undo never wrote";
    // Proves the overlap the test is about. A check asked for at this point meets a running undo,
    // so Back's findings have to come from a check made after the undo has stopped.
    ASSERT_TRUE(model->undoing()) << "Back opened after the undo ended";
    // As the panel does on the selection.
    finish(model->runDiagnostics(false));
    // Lets the held reply through. The undo resumes, sees that Back is selected and stops; the
    // second wait then covers the check that follows it.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(spinUntil([&] { return undo->done; }));
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    EXPECT_TRUE(model->checked()) << "Back was never checked";
    EXPECT_TRUE(model->orphanSchedulers().join(QLatin1Char(' ')).contains(QLatin1String("quillmeade_back_report")))
        << model->orphanSchedulers().join(", ").toStdString();
    EXPECT_TRUE(model->due().contains(UpToDateStep::orphans)) << "Back's own leftover scheduler";
}

// What the screens show of an undo on Front once Back is selected: nothing.
struct UndoScreenRow {
    const char* name;
    // Chooses the screen in openScreen(): the narrow view when true, else the desktop panel with
    // its switches.
    bool narrow;
    // Back selected while the undo writes, else after it ended.
    bool duringUndo;
};

void PrintTo(const UndoScreenRow& row, std::ostream* out) { *out << row.name; }

// The four rows cross the two screens with the two moments at which Back is selected, and serve
// both tests of the fixture below.
const UndoScreenRow kUndoScreenRows[] = {
    {"panelAfter", false, false},
    {"panelDuring", false, true},
    {"narrowAfter", true, false},
    {"narrowDuring", true, true},
};

class DiagnoseUndoScreensTwoRouters : public DiagnoseUndoTwoRouters,
                                      public ::testing::WithParamInterface<UndoScreenRow> {
protected:
    void TearDown() override {
        // Taken down in the reverse order of openScreen(): the screen uses the switches, and the
        // switches were built on flags. The drain between them lets deletions queued by the
        // widgets run while what they point to still exists. The model goes last, in the base
        // class.
        screen.reset();
        drainEvents();
        switches.reset();
        flags.reset();
        DiagnoseUndoTwoRouters::TearDown();
    }
    void openScreen(bool narrow) {
        if (narrow) {
            screen = std::make_unique<DiagnoseView>(model, [] {});
        } else {
            // The desktop panel takes the flags as a plain pointer and the switches as a shared
            // one, so the fixture keeps both alive for as long as the screen is shown.
            flags = std::make_unique<RouterFlagSwitches>(vm->session(), repo, clock);
            switches = std::make_shared<DiagnoseSwitches>(*flags, model);
            screen = std::make_unique<DiagnoseDesktopView>(model, vm->selection(), flags.get(), switches);
        }
        screen->resize(1240, 800);
        screen->show();
        drainEvents();
    }
    bool showsUndoResult() const {
        // The two screens need not use the same object name for the result, so either one counts
        // as shown.
        return screen->findChild<QWidget*>(QStringLiteral("undo-result")) ||
               screen->findChild<QWidget*>(QStringLiteral("undo-result-text"));
    }
    std::unique_ptr<RouterFlagSwitches> flags;
    std::shared_ptr<DiagnoseSwitches> switches;
    std::unique_ptr<QWidget> screen;
};

TEST_P(DiagnoseUndoScreensTwoRouters, FrontsUndoResultIsNotShownOnceBackIsSelected) {
    const UndoScreenRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(pressWithRecord());
    ASSERT_NO_FATAL_FAILURE(openScreen(row.narrow));
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    // The hook is armed only when the model is idle and the undo is about to start. A write left
    // over from the press would otherwise set off the switch too early.
    if (row.duringUndo) selectBackWhenFrontHears(isWrite);
    finish(model->undoLastUpgrade(record));
    if (row.duringUndo) {
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        ASSERT_TRUE(switchedOn) << "the undo never wrote";
    } else {
        ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
        drainEvents();
        // The result must be seen on Front first. Without this, a screen that never shows an undo
        // result would pass the check at the end.
        ASSERT_TRUE(showsUndoResult()) << "Front's screen shows its undo";
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
    }
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    drainEvents();
    EXPECT_FALSE(showsUndoResult()) << "Front's undo shown on Back's screen";
}

QCoro::Task<std::unique_ptr<UndoFileStore>> noSession() {
    // The co_return after the throw cannot be reached, but it makes this function a coroutine. The
    // exception is then stored in the task and comes out where the task is awaited, not at the
    // call that opens the store.
    throw AppException(QStringLiteral("no SSH session"));
    co_return std::unique_ptr<UndoFileStore>();
}

// A press on Front that could keep no way back: its note is Front's, not Back's.
TEST_P(DiagnoseUndoScreensTwoRouters, FrontsNoWayBackNoteIsNotShownOnceBackIsSelected) {
    const UndoScreenRow& row = GetParam();
    DiagnoseUndoSeams seams;
    // No store can be opened, so the press on Front goes on without an undo record and leaves a
    // note about it. That note is what must vanish with the switch.
    seams.openStore = [](RouterModel, Clock&) { return noSession(); };
    model->setUndoSeams(seams);
    ASSERT_NO_FATAL_FAILURE(openScreen(row.narrow));
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    if (row.duringUndo) selectBackWhenFrontHears(isWrite);
    finish(model->upgradeAndRepair());
    if (row.duringUndo) {
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        ASSERT_TRUE(switchedOn) << "the press never wrote";
    } else {
        ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
        drainEvents();
        // As with the undo result, the note has to be on Front's screen before its absence on
        // Back's can mean anything. In the rows that switch during the press this step is left
        // out, since Back is then selected before the press ends.
        ASSERT_TRUE(screen->findChild<QWidget*>(QStringLiteral("diagUndoNotKept"))) << "Front's screen says it";
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
    }
    ASSERT_TRUE(spinUntil([&] { return !model->running(); }));
    drainEvents();
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("diagUndoNotKept"))) << "Front's press told on Back";
}

INSTANTIATE_TEST_SUITE_P(Screens, DiagnoseUndoScreensTwoRouters, ::testing::ValuesIn(kUndoScreenRows),
                         [](const ::testing::TestParamInfo<UndoScreenRow>& info) {
                             // The row names hold letters only, so they can serve as test names as
                             // they are.
                             return std::string(info.param.name);
                         });

} // namespace diagnose_two_routers_tests
