// The dashboard-entry upgrade on two routers of one shop: Back selected while
// the entry run checks or writes Front stops it there; Back hears none of it,
// Front keeps no held-back steps for a run it did not refuse, and the gate
// shows no failure for it.
#include "core/services/upgrade/up_to_date_session.h"
#include "tests/support/router_faces.h"
#include "features/dashboard/service/router_auto_upgrade.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/support/two_routers.h"

#include <functional>

namespace entry_upgrade_two_routers_tests {

using namespace qm;
using namespace qm::test;

// Stands in for the gate's widgets and keeps each call as a word, in order. The word the test
// looks for is "failed", which would mean that a run stopped by the switch was shown as a failed
// update.
class GateNotes final : public AutoUpgradeNotes {
public:
    void showCheckTimedOut() override { shown << QStringLiteral("timedOut"); }
    void showFailed() override { shown << QStringLiteral("failed"); }
    void showUnverified() override { shown << QStringLiteral("unverified"); }
    void showStaffNote() override { shown << QStringLiteral("staff"); }
    void showHeld() override { shown << QStringLiteral("held"); }
    void showProgress(std::shared_ptr<UpToDateProgressHolder>, AutoUpgradeNotices) override {
        shown << QStringLiteral("dialog");
    }
    void hideProgress() override { shown << QStringLiteral("hide"); }
    QStringList shown;
};

// Leaves /login out, since it belongs to connecting and changes nothing on the router; counted as
// a write, it could set off the switch too early. An empty sentence gives an empty first word
// here, not an access out of range.
bool isWrite(const QStringList& words) {
    return CommandExecutorService::isWriteCommand(words) && words.value(0) != QLatin1String("/login");
}

struct Row {
    const char* name;
    // The sentence on Front that Back's selection starts on.
    std::function<bool(const QStringList&)> switchOn;
    // Whether Front should have taken a write by the time of the switch, the sentence that sets it
    // off included.
    bool wrote;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures, where
// it would otherwise print raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The first row switches on a read of the check, so Front must have no write at all; the second
// switches on a write itself.
const Row kRows[] = {
    {"duringTheCheck", [](const QStringList& w) { return w.value(0) == QLatin1String("/ip/firewall/filter/print"); },
     false},
    {"duringTheWrites", isWrite, true},
};

// Runs the entry upgrade with real checks on Front. UpToDateSession is static and outlives a test,
// so it is reset on both sides; Front is selected last, once the checker factory is in place.
class EntryUpgradeTwoRouters : public TwoRouters, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        UpToDateSession::reset();
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        RouterViewModel* routers = vm.get();
        vm->setCheckerFactory([routers](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*routers), forRouter, lean));
        });
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
    }
    void TearDown() override {
        TwoRouters::TearDown();
        UpToDateSession::reset();
    }
};

TEST_P(EntryUpgradeTwoRouters, BackSelectedMidRunStopsItAndNothingReachesBack) {
    const Row& row = GetParam();
    const auto backScripts = back.items(QStringLiteral("/system/script"));
    const auto backSchedulers = back.items(QStringLiteral("/system/scheduler"));
    // What Front heard before this index came from connecting and selecting, and does not count as
    // the run's.
    const qsizetype frontHeard = frontServer->received().size();
    RouterAutoUpgrade upgrade([] { return true; }, qm::test::autoUpgradeOf(*vm));
    GateNotes notes;
    QObject alive;
    // Armed before the run starts, so that the awaited sentence cannot go by unnoticed.
    selectBackWhenFrontHears(row.switchOn);

    // Started but not awaited, so the event loop below can carry both the run and the switch to
    // Back.
    auto entry = capture(upgrade.onDashboardEntry(&notes, &alive));
    ASSERT_TRUE(spinUntil([&] { return entry->done; }));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(switchedOn) << "the run never sent the sentence the switch waits for";
    ASSERT_TRUE(entry->value);
    // Both outcomes are accepted, as the switch comes at a different point of the run in each row.
    EXPECT_TRUE(*entry->value == AutoUpgradeOutcome::noRouter || *entry->value == AutoUpgradeOutcome::checkFailed)
        << autoUpgradeOutcomeName(*entry->value).toStdString();
    EXPECT_FALSE(notes.shown.contains(QStringLiteral("failed"))) << notes.shown.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(UpToDateSession::heldBack(QStringLiteral("r1")).isEmpty()) << "Front refused nothing";
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r1")));

    const QList<QStringList> frontWrites = writesOf(*frontServer, frontHeard);
    if (row.wrote) {
        ASSERT_FALSE(frontWrites.isEmpty());
        // Front's last write must be the very sentence that set off the switch; a later one would
        // mean that the run went on after Back was selected.
        EXPECT_EQ(frontWrites.last(), *switchedOn) << "Front took nothing after the switch";
    } else {
        EXPECT_TRUE(frontWrites.isEmpty());
    }
    EXPECT_TRUE(writesOf(*backServer).isEmpty()) << writesOf(*backServer).value(0).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(back.items(QStringLiteral("/system/script")), backScripts);
    EXPECT_EQ(back.items(QStringLiteral("/system/scheduler")), backSchedulers);
}

// The row names become part of the test names, so they must differ and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, EntryUpgradeTwoRouters, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace entry_upgrade_two_routers_tests
