// Upgrade & Repair on Front, one of a shop's two routers, whose reply is lost
// after a repair's write landed, comes past its deadline, or whose router
// restarts for 30 s, at each step of the press. Afterwards, and once the
// router answers again: what the screen says was done and is still due is
// what Front holds, no row of the shop's own is touched, and Back hears
// nothing.
#include "core/services/membership/membership_scopes.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/support/router_faces.h"
#include "tests/support/two_routers.h"
#include "tests/support/write_faults.h"

#include <iterator>

namespace diagnose_faults_tests {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using sim::SimFault;
using S = UpToDateStep;

using Fault = test::WriteFault;

struct Step {
    const char* name;
    const char* command;
    int after; // matching sentences let through first
};

// The writes of a press on a factory router, in the order it sends them.
const Step kSteps[] = {
    {"script", "/system/script/add", 0},
    {"coreSchedulerPause", "/system/scheduler/set", 0},
    {"coreSchedulerResume", "/system/scheduler/set", 1},
    {"coreScheduler", "/system/scheduler/add", 0},
    {"secondScript", "/system/script/add", 1},
    {"secondScheduler", "/system/scheduler/add", 1},
    {"mangle", "/ip/firewall/mangle/add", 0},
    {"loggingAction", "/system/logging/action/add", 0},
    {"logging", "/system/logging/add", 0},
    {"thirdScript", "/system/script/add", 2},
    {"thirdScheduler", "/system/scheduler/add", 2},
    {"raw", "/ip/firewall/raw/add", 0},
    {"secondRaw", "/ip/firewall/raw/add", 1},
    {"loginMethods", "/ip/hotspot/profile/set", 0},
};

struct Case {
    int step;
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(kSteps[info.param.step].name) + "_" + test::writeFaultName(info.param.fault);
}

SimFault faultOf(const Case& c) {
    return test::simFaultAt(QString::fromLatin1(kSteps[c.step].command), kSteps[c.step].after, c.fault);
}

// Every row of the menus the repairs read or write, as "menu|fields".
std::multiset<QString> rowsOf(const sim::SimRouter& r, const std::function<bool(const QString&)>& keep = {}) {
    std::multiset<QString> out;
    for (const char* menu : {"/system/script", "/system/scheduler", "/ip/firewall/filter", "/ip/firewall/nat",
                             "/ip/firewall/mangle", "/ip/firewall/raw", "/system/logging", "/system/logging/action",
                             "/ip/hotspot/profile", "/ip/hotspot/ip-binding", "/ip/hotspot/walled-garden",
                             "/queue/type", "/queue/simple", "/ip/hotspot/user/profile"}) {
        for (const sim::SimItem& row : r.items(QString::fromLatin1(menu))) {
            QStringList fields;
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                if (!it.key().startsWith(QLatin1Char('.')) && it.key() != QLatin1String("next-run") &&
                    it.key() != QLatin1String("run-count") && it.key() != QLatin1String("last-started"))
                    fields << it.key() + QLatin1Char('=') + it.value();
            const QString line = QString::fromLatin1(menu) + QLatin1Char('|') + fields.join(QLatin1Char(' '));
            if (!keep || keep(line)) out.insert(line);
        }
    }
    return out;
}

// The shop's own rows: named "shop" by the shop, nothing the program writes.
bool shopsOwn(const QString& line) { return line.contains(QLatin1String("shop")); }

class DiagnoseFaults : public TwoRouters {
protected:
    void SetUp() override {
        UpToDateSession::reset();
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            r.addItem(QStringLiteral("/system/script"),
                      {{QStringLiteral("name"), QStringLiteral("shop-report")},
                       {QStringLiteral("source"), QStringLiteral(":log info shop")}});
            r.addItem(QStringLiteral("/system/scheduler"),
                      {{QStringLiteral("name"), QStringLiteral("shop-backup")},
                       {QStringLiteral("interval"), QStringLiteral("1d")},
                       {QStringLiteral("on-event"), QStringLiteral("shop-report")}});
            r.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                              {QStringLiteral("action"), QStringLiteral("accept")},
                                                              {QStringLiteral("comment"), QStringLiteral("shop rule")}});
            r.addItem(QStringLiteral("/ip/firewall/raw"), {{QStringLiteral("chain"), QStringLiteral("prerouting")},
                                                           {QStringLiteral("action"), QStringLiteral("notrack")},
                                                           {QStringLiteral("comment"), QStringLiteral("shop raw")}});
        }));
        admin.shop.current = {ShopPermission::routerAdmin};
        RouterViewModel* routers = vm.get();
        vm->setCheckerFactory([routers](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*routers), forRouter, lean));
        });
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*vm), admin, UpgradeWriting());
        ASSERT_NO_FATAL_FAILURE(check());
        ASSERT_FALSE(model->due().isEmpty()) << "a factory router has repairs due";
        backBefore = rowsOf(back);
    }
    void TearDown() override {
        if (model) model->dispose();
        drainEvents();
        TwoRouters::TearDown();
        UpToDateSession::reset();
    }
    void check() {
        auto run = capture(model->runDiagnostics(false));
        ASSERT_TRUE(drive(clock, [&] { return run->done; }, 10min, {2000, 500ms}));
        ASSERT_TRUE(model->checked()) << model->errorText().value_or(QString()).toStdString();
    }
    void press() {
        auto run = capture(model->upgradeAndRepair());
        ASSERT_TRUE(drive(clock, [&] { return run->done; }, 30min, {4000, 500ms})) << "the press did not end";
        ASSERT_FALSE(run->error) << run->errorText().toStdString();
    }
    static QStringList names(const QList<S>& steps) {
        QStringList out;
        for (S s : steps) out << upToDateStepValueName(s);
        return out;
    }

    MembershipScopes admin;
    std::shared_ptr<DiagnoseViewModel> model;
    std::multiset<QString> backBefore;
};

class EveryPressWrite : public DiagnoseFaults, public ::testing::WithParamInterface<Case> {};

TEST_P(EveryPressWrite, TheScreenSaysWhatFrontHoldsAndNothingElseIsTouched) {
    const Case c = GetParam();
    const Step& step = kSteps[c.step];
    const std::multiset<QString> shops = rowsOf(front, shopsOwn);
    ASSERT_FALSE(shops.empty());
    const qsizetype from = frontServer->received().size();
    frontServer->addFault(faultOf(c));
    ASSERT_NO_FATAL_FAILURE(press());
    frontServer->clearFaults();
    int sent = 0;
    for (const QStringList& w : writesOf(*frontServer, from))
        if (w.value(0) == QLatin1String(step.command)) ++sent;
    ASSERT_GT(sent, step.after) << "the press never sent " << step.command;
    ASSERT_TRUE(model->upgradeResult()) << model->upgradeError().value_or(QString()).toStdString();
    const UpToDateResult result = *model->upgradeResult();
    const QList<S> shownDue = model->due();
    const QString said = model->errorText().value_or(QString());
    // The router answers again; late replies have come.
    clock.advance(2min);
    drainEvents();

    EXPECT_EQ(rowsOf(front, shopsOwn), shops) << "a row of the shop's own was changed";
    EXPECT_TRUE(writesOf(*backServer).isEmpty()) << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(rowsOf(back), backBefore);

    ASSERT_NO_FATAL_FAILURE(check());
    const QList<S> held = model->due();
    const std::string trace = "said: " + said.toStdString() + "\nshown due: " + names(shownDue).join(',').toStdString() +
                              "\ndue on Front: " + names(held).join(',').toStdString() +
                              "\nrefused: " + names(result.refused).join(',').toStdString() +
                              "\nwritten: " + names(result.written).join(',').toStdString();
    if (c.fault == Fault::restart) {
        // Once the router is back: a step shown as written holds, and nothing shown fine is still due.
        for (S s : result.written) {
            if (result.stillDue.contains(s)) continue;
            EXPECT_FALSE(held.contains(s)) << "shown written, still due: " << upToDateStepValueName(s).toStdString()
                                           << "\n" << trace;
        }
        for (S s : held)
            EXPECT_TRUE(shownDue.contains(s)) << "shown fine, still due: " << upToDateStepValueName(s).toStdString()
                                              << "\n" << trace;
    }
    const bool readBack = !result.timedOut && !result.recheckUnfinished && !result.stoppedAt &&
                          !said.contains(QLatin1String("could not read the router"));
    if (!readBack) {
        // Not read back: the text says the run is not confirmed.
        EXPECT_TRUE(said.contains(QLatin1String("stopped answering")) || said.contains(QLatin1String("not confirmed")) ||
                    said.contains(QLatin1String("could not read the router")))
            << trace;
        EXPECT_EQ(c.fault == Fault::lost, false) << "a lost reply on a router that answers is read back\n" << trace;
        return;
    }
    // What the screen shows as written (not still due) is there.
    for (S s : result.written) {
        if (result.stillDue.contains(s)) continue;
        EXPECT_FALSE(held.contains(s)) << upToDateStepValueName(s).toStdString() << "\n" << trace;
    }
    // Read back after the writes: the screen shows what Front holds, and a step it names as failed is still due.
    EXPECT_EQ(names(shownDue), names(held)) << trace;
    for (S s : result.refused) EXPECT_TRUE(held.contains(s)) << upToDateStepValueName(s).toStdString() << "\n" << trace;
}

QList<Case> allCases() {
    QList<Case> out;
    for (int s = 0; s < int(std::size(kSteps)); ++s)
        for (Fault f : {Fault::lost, Fault::late, Fault::restart}) out.push_back({s, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(UpgradeAndRepair, EveryPressWrite, ::testing::ValuesIn(allCases()), caseName);

} // namespace diagnose_faults_tests
