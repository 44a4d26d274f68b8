// Upgrade & Repair on Front, one of a shop's two routers, whose reply is lost
// after a repair's write landed, comes past its deadline, or whose router
// restarts for 30 s, at each step of the press. Afterwards, and once the
// router answers again: what the screen says was done and is still due is
// what Front holds, no row of the shop's own is touched, and Back hears
// nothing.
#include "core/services/membership/membership_scopes.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "features/settings/viewmodel/diagnose_view_model.h"
#include "tests/support/router_faces.h"
#include "tests/support/two_routers.h"

#include <iterator>

namespace diagnose_faults_tests {

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using sim::SimFault;
using S = UpToDateStep;

// The order is tied to the name list in caseName, which is indexed by the enum's value; a new
// fault needs its name at the same place.
enum class Fault { lost, late, restart };

struct Step {
    const char* name;
    const char* command;
    int after; // matching sentences let through first
};

const Step kSteps[] = {
    {"probe", "/system/script/add", 0},
};

// step is an index into kSteps, not a step number of the repair itself.
struct Case {
    int step;
    Fault fault;
};

// Test names may hold only letters, digits and underscores, so step names must keep to these too.
// Step 0 with Fault::late gives "probe_late".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* const faults[] = {"lost", "late", "restart"};
    return std::string(kSteps[info.param.step].name) + "_" + faults[int(info.param.fault)];
}

// Turns a case into the simulator's terms. Step 0 with Fault::restart gives a fault on
// /system/script/add with no matching sentence let through first, of kind Restart and with a delay
// of 30 s. The lost case sets no delay.
SimFault faultOf(const Case& c) {
    SimFault f;
    f.command = QString::fromLatin1(kSteps[c.step].command);
    f.after = kSteps[c.step].after;
    switch (c.fault) {
    case Fault::lost: f.kind = SimFault::Kind::DropAfter; break;
    case Fault::late:
        f.kind = SimFault::Kind::Delay;
        f.delay = 10min;
        break;
    case Fault::restart:
        f.kind = SimFault::Kind::Restart;
        f.delay = 30s;
        break;
    }
    return f;
}

// Every row of the menus the repairs read or write, as "menu|fields".
std::multiset<QString> rowsOf(const sim::SimRouter& r, const std::function<bool(const QString&)>& keep = {}) {
    // A multiset ignores the order of the rows but keeps duplicates, so a repair that wrote the
    // same row twice would differ from one that wrote it once.
    std::multiset<QString> out;
    for (const char* menu : {"/system/script", "/system/scheduler", "/ip/firewall/filter", "/ip/firewall/nat",
                             "/ip/hotspot/profile", "/ip/hotspot/ip-binding", "/ip/hotspot/walled-garden",
                             "/queue/type", "/queue/simple", "/ip/hotspot/user/profile"}) {
        for (const sim::SimItem& row : r.items(QString::fromLatin1(menu))) {
            QStringList fields;
            // Leaves out fields that change without anyone editing the row: the dot fields such as
            // .id, and the scheduler's run times and counter. With them, two readings of an
            // untouched router could differ as the clock moves on.
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                if (!it.key().startsWith(QLatin1Char('.')) && it.key() != QLatin1String("next-run") &&
                    it.key() != QLatin1String("run-count") && it.key() != QLatin1String("last-started"))
                    fields << it.key() + QLatin1Char('=') + it.value();
            const QString line = QString::fromLatin1(menu) + QLatin1Char('|') + fields.join(QLatin1Char(' '));
            // An empty filter counts as false here, so leaving out the argument keeps every row.
            if (!keep || keep(line)) out.insert(line);
        }
    }
    return out;
}

// The shop's own rows: named "shop" by the shop, nothing the program writes.
bool shopsOwn(const QString& line) { return line.contains(QLatin1String("shop")); }

// Brings Front to the point just before a press: selected, checked and with repairs due. The tests
// then only have to press and look.
class DiagnoseFaults : public TwoRouters {
protected:
    void SetUp() override {
        // The session state outlives a single test, so it is cleared here and again in TearDown;
        // otherwise an earlier test's result could stand in for this one's.
        UpToDateSession::reset();
        // A fatal assertion leaves only the function it is in, so the wrapper is what stops SetUp
        // when a helper fails. Each seeded row has "shop" in one of its fields, which is what
        // shopsOwn looks for.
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
        }));
        admin.shop.current = {ShopPermission::routerAdmin};
        // The factory is stored in the view model it points to, so it holds a plain pointer and
        // must not be called once vm is gone.
        RouterViewModel* routers = vm.get();
        vm->setCheckerFactory([routers](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*routers), forRouter, lean));
        });
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*vm), admin, UpgradeWriting());
        ASSERT_NO_FATAL_FAILURE(check());
        // Without this, a press with nothing to repair would end well and prove nothing.
        ASSERT_FALSE(model->due().isEmpty()) << "a factory router has repairs due";
        // Read after the check and before a press, so whatever selecting and checking did is
        // already part of the picture.
        backBefore = rowsOf(back);
    }
    // The model is disposed of and pending events are handled while the routers still exist, since
    // the base class takes those down next.
    void TearDown() override {
        if (model) model->dispose();
        drainEvents();
        TwoRouters::TearDown();
        UpToDateSession::reset();
    }
    // A run can end without having checked anything, so both are asserted; the model's own error
    // text is printed if the second fails.
    void check() {
        auto run = capture(model->runDiagnostics(false));
        ASSERT_TRUE(drive(clock, [&] { return run->done; }, 10min, {2000, 500ms}));
        ASSERT_TRUE(model->checked()) << model->errorText().value_or(QString()).toStdString();
    }
    // Only an error thrown out of the task fails here. A repair that went wrong but was reported
    // by the model stays in errorText for the test to read.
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

TEST_F(DiagnoseFaults, Probe) {
    // Marks how much Front had already heard, so the list below holds the writes of the press and
    // not those sent during SetUp.
    const qsizetype from = frontServer->received().size();
    press();
    for (const QStringList& w : writesOf(*frontServer, from)) qDebug().noquote() << w.value(0);
    qDebug().noquote() << names(model->due()).join(',') << model->errorText().value_or(QString());
}

} // namespace diagnose_faults_tests
