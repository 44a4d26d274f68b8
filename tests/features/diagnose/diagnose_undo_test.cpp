// The undo record of Upgrade & Repair on a real OpenSSH server standing in for
// the router's files, with the tables on the simulated router: the press
// records before it writes, the undo puts the scheduler back and holds the
// router in the signed-in member's name, in either record folder.
#include "core/services/membership/membership_scopes.h"
#include "tests/support/router_faces.h"
#include "core/services/ssh/ssh_session.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "core/utils/async.h"
#include "features/router/api/bring_router_up_to_date.h"
#include "features/diagnose/service/ssh_undo_file_store.h"
#include "features/diagnose/service/full_upgrade.h"
#include "features/settings/api/router_flag_view_model.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"
#include "tests/support/sshd_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>

namespace qm::diagnosetest {
namespace {

using namespace std::chrono_literals;
using S = UpToDateStep;

// The one identity behind whoAmI, so the record's author and the hold's author are both compared
// with it.
const QString kOwner = QStringLiteral("owner@example.com");

// The SFTP session's start folder stands for the router's file root, as "/" is on a router.
class StartFolderIsRoot final : public ThemeUploadTransport {
public:
    explicit StartFolderIsRoot(std::unique_ptr<ThemeUploadTransport> inner) : inner_(std::move(inner)) {}
    QCoro::Task<> run(QString command) override { return inner_->run(std::move(command)); }
    QCoro::Task<QByteArray> readFile(QString path) override { return inner_->readFile(std::move(path)); }
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override {
        return inner_->writeFile(std::move(path), std::move(bytes));
    }
    QCoro::Task<std::optional<qint64>> sizeOf(QString path) override { return inner_->sizeOf(std::move(path)); }
    QCoro::Task<std::optional<qint64>> statOrNull(QString path) override { return inner_->statOrNull(std::move(path)); }
    // The one call that is changed: listing the root becomes listing ".", which SFTP resolves
    // against the session's start folder. The other calls pass their paths on untouched, so a
    // relative path lands under that same folder.
    QCoro::Task<QStringList> listRoot() override { return inner_->listDir(QStringLiteral(".")); }
    QCoro::Task<QStringList> listDir(QString path) override { return inner_->listDir(std::move(path)); }
    QCoro::Task<> mkdir(QString path) override { return inner_->mkdir(std::move(path)); }
    QCoro::Task<> remove(QString path) override { return inner_->remove(std::move(path)); }
    QCoro::Task<> removeOrThrow(QString path) override { return inner_->removeOrThrow(std::move(path)); }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<ThemeUploadTransport> inner_;
};

// Counts the stores alive and the opens under way: work on them runs on the
// fixture's clock, so the test waits for them before it ends.
struct StoreCount {
    int live = 0;
    int opening = 0;
};

// Forwards each call to the store it owns and changes only the count. The count is shared rather
// than referenced, so a store destroyed late can still decrement it without reaching into the
// fixture.
class CountedStore : public UndoFileStore {
public:
    CountedStore(std::unique_ptr<UndoFileStore> inner, std::shared_ptr<StoreCount> count)
        : inner_(std::move(inner)), count_(std::move(count)) {
        ++count_->live;
    }
    ~CountedStore() override { --count_->live; }
    QCoro::Task<QStringList> listRecords() override { return inner_->listRecords(); }
    QCoro::Task<QByteArray> readRecord(QString name) override { return inner_->readRecord(std::move(name)); }
    QCoro::Task<> writeRecord(QString name, QByteArray bytes) override {
        return inner_->writeRecord(std::move(name), std::move(bytes));
    }
    QCoro::Task<> removeRecord(QString name) override { return inner_->removeRecord(std::move(name)); }
    QCoro::Task<std::optional<QByteArray>> readPath(QString path) override { return inner_->readPath(std::move(path)); }
    QCoro::Task<> writePath(QString path, QByteArray bytes) override {
        return inner_->writePath(std::move(path), std::move(bytes));
    }
    QCoro::Task<> removePath(QString path) override { return inner_->removePath(std::move(path)); }
    QCoro::Task<std::optional<qint64>> sizeOfPath(QString path) override { return inner_->sizeOfPath(std::move(path)); }
    QCoro::Task<> close() override { return inner_->close(); }

private:
    std::unique_ptr<UndoFileStore> inner_;
    std::shared_ptr<StoreCount> count_;
};

class DiagnoseUndo : public DiagnoseSim {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
    // listening SSH server. TearDown still runs after such a failure.
    void SetUp() override {
        DiagnoseSim::SetUp();
        QString error;
        ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
        admin.shop.current = {ShopPermission::routerAdmin};
    }
    // A check ends by loading the undo offer on its own, over real SSH and on this fixture's clock: the test
    // ends only once each model made here has let go of that work.
    void TearDown() override {
        // The test's own shared pointers are gone by now, so a model that has not expired is being
        // held by pending work. The waits come before the base TearDown because that work still
        // uses the simulated router and the clock.
        for (const std::weak_ptr<DiagnoseViewModel>& m : made)
            EXPECT_TRUE(test::spinUntil([&] { return m.expired(); }, std::chrono::seconds(30)))
                << "a model's undo offer load still ran after its test";
        for (const std::weak_ptr<DiagnoseEngine>& e : engines)
            EXPECT_TRUE(test::spinUntil([&] { return e.expired(); }, std::chrono::seconds(30)))
                << "an engine's undo work still ran after its test";
        // A read given up at its deadline runs on to its end on this fixture's clock.
        EXPECT_TRUE(test::spinUntil([&] { return stores->live == 0 && stores->opening == 0; },
                                    std::chrono::seconds(30)))
            << "a record store was still in use after its test";
        DiagnoseSim::TearDown();
    }
    // Stores only a weak pointer and hands the same model back, so tracking it does not lengthen
    // its life. A model that may load the undo offer over SSH has to pass through here for
    // TearDown to wait for it.
    std::shared_ptr<DiagnoseViewModel> kept(std::shared_ptr<DiagnoseViewModel> model) {
        made.push_back(model);
        return model;
    }
    std::vector<std::weak_ptr<DiagnoseViewModel>> made;
    // Engines the session's checker factory made here.
    std::vector<std::weak_ptr<DiagnoseEngine>> engines;
    // Shared with each opening coroutine and each CountedStore, which hold their own references to
    // it.
    std::shared_ptr<StoreCount> stores = std::make_shared<StoreCount>();
    // Real SSH storage with a fixed member and app version, so tests can compare both exactly. The
    // lambda for openStore captures the fixture, so nothing may call it after the test has ended.
    DiagnoseUndoSeams seams() {
        DiagnoseUndoSeams s;
        s.openStore = [this](RouterModel, Clock& c) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
            ++opened;
            // Copied into the coroutine's own frame before the first suspension. The fixture's
            // fields are likewise read only before the first co_await; after it the body uses just
            // its locals and the clock.
            const std::shared_ptr<StoreCount> count = stores;
            ++count->opening;
            // Runs whether the open succeeds or throws. On success the CountedStore has already
            // raised live by the time this lowers opening, so the two are not both zero at any
            // point between opening and use, and TearDown cannot slip through a gap.
            const auto leaving = qScopeGuard([count] { --count->opening; });
            SshEndpoint e;
            e.host = QStringLiteral("127.0.0.1");
            e.port = sshd.port();
            e.user = sshd.user();
            e.privateKeyPem = sshd.clientKey();
            std::unique_ptr<SshSession> session = co_await SshSession::open(e);
            // The layers from the inside out are the SSH session, the theme transport, the
            // start-folder wrapper, the undo store and the counter. Each owns the one below it, so
            // destroying the returned store releases the whole chain.
            std::unique_ptr<SshUndoFileStore> store = co_await SshUndoFileStore::over(
                std::make_unique<StartFolderIsRoot>(SshThemeTransport::over(std::move(session))), c);
            co_return std::unique_ptr<UndoFileStore>(std::make_unique<CountedStore>(std::move(store), count));
        };
        s.whoAmI = [] { return kOwner; };
        s.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("2.4.0+51"); };
        return s;
    }
    // Matches only files directly in the folder. A folder that does not exist gives an empty list,
    // so a zero count does not show that the folder was created.
    QStringList recordsIn(const QString& folder) const {
        return QDir(sshd.root() + QLatin1Char('/') + folder).entryList({QStringLiteral("u-*.json")}, QDir::Files);
    }
    // Starts at the parent of the server's root, so for a root of /tmp/a/b it lists /tmp/a. A
    // record written beside the expected folder then shows up in the failure message.
    QString tree() const {
        QStringList out;
        QDirIterator it(QFileInfo(sshd.root()).path(), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out.join(QLatin1Char('\n'));
    }
    test::LocalSshd sshd;
    MembershipScopes admin;
    int opened = 0;
};

TEST_F(DiagnoseUndo, ThePressRecordsAndTheUndoPutsTheSchedulerBackInEitherFolder) {
    auto model =
        kept(DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, UpgradeWriting(), seams()));
    // The order matters: the flash folder is created in the second pass and stays, so the pass
    // without it has to come first. The same model serves both, which also shows that the folder
    // is chosen afresh for each press.
    for (const bool flash : {false, true}) {
        SCOPED_TRACE(flash ? "flash" : "no flash");
        if (flash) {
            ASSERT_TRUE(QDir().mkpath(sshd.root() + QStringLiteral("/flash")));
        }
        const QString folder = flash ? QStringLiteral("flash/quillmeade-undo") : QStringLiteral("quillmeade-undo");
        // Gives the upgrade exactly one thing to repair. In the second pass it also sets the
        // starting state again without relying on the first undo.
        disableCoreScheduler();
        awaitVoid(model->runDiagnostics(false));
        ASSERT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);

        awaitVoid(model->upgradeAndRepair());
        ASSERT_TRUE(model->upgradeResult());
        EXPECT_EQ(model->upgradeResult()->outcome, UpToDateOutcome::updated)
            << model->upgradeResult()->summary().toStdString();
        EXPECT_FALSE(coreSchedulerDisabled());
        EXPECT_EQ(recordsIn(folder).size(), 1) << tree().toStdString();
        EXPECT_FALSE(UpToDateSession::undoNotSaved(QStringLiteral("r1")));

        // The check loads the offer on its own in the background; awaiting a load here makes the
        // record's presence certain before it is examined.
        awaitVoid(model->loadUndo());
        ASSERT_TRUE(model->undoRecord());
        EXPECT_TRUE(model->undoOffered());
        EXPECT_EQ(model->undoRecord()->who, kOwner);
        EXPECT_EQ(model->undoRecord()->appVersion, QStringLiteral("2.4.0+51"));
        EXPECT_EQ(model->undoRecord()->steps, QStringList{QStringLiteral("coreScheduler")});

        awaitVoid(model->undoLastUpgrade(*model->undoRecord()));
        ASSERT_TRUE(model->undoResult());
        EXPECT_TRUE(model->undoResult()->finished());
        EXPECT_FALSE(model->undoResult()->restored.isEmpty());
        EXPECT_FALSE(model->undoResult()->holdNotSaved);
        EXPECT_TRUE(coreSchedulerDisabled());
        // The interval is checked beside the disabled flag, so the row has to hold the right
        // schedule as well as being switched off again.
        EXPECT_EQ(rowValue("/system/scheduler", QStringLiteral("Quillmeade"), "interval"),
                  std::optional<QString>(QStringLiteral("15m")));
        ASSERT_TRUE(routerVm->selectedRouter()->upgradeHold);
        EXPECT_EQ(routerVm->selectedRouter()->upgradeHold->by, kOwner);
        EXPECT_EQ(routerVm->selectedRouter()->upgradeHold->appVersion, QStringLiteral("2.4.0+51"));
        EXPECT_TRUE(recordsIn(folder).isEmpty()) << "a finished undo removes its record";
        // The fresh check after the undo shows the router as it was, the result kept.
        EXPECT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);
        EXPECT_TRUE(model->undoResult());
        EXPECT_FALSE(model->undoing());
        EXPECT_FALSE(model->running());
    }
}

// The runs that write through the session's checker (enrolment, VLAN
// migration, the sale-tracking upgrade) keep a record before they write, as
// the press does.
TEST_F(DiagnoseUndo, EveryRunThroughTheSessionsCheckerRecordsBeforeItWrites) {
    // Replaces the session's factory, so the runs below get engines that write records to the
    // test's SSH server. Each engine is remembered weakly, as TearDown must wait for its undo work
    // without keeping it alive.
    routerVm->setCheckerFactory([this](const std::optional<RouterModel>& forRouter, bool lean) {
        auto engine = DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*routerVm), forRouter, lean);
        engine->setUndoSeams(seams());
        engines.push_back(engine);
        return std::static_pointer_cast<DiagnoseChecker>(engine);
    });
    // Gives the runs one shape, so that each goes through the same checks although they start in
    // different ways.
    struct Run {
        const char* name;
        std::function<UpToDateResult()> run;
    };
    const Run runs[] = {
        {"enrolment", [this] { return await(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment"))); }},
        {"vlan migration", [this] { return await(bringRouterUpToDate(*routerVm, QStringLiteral("vlan migration"))); }},
        {"sale tracking",
         [this] {
             // Takes the session's factory by address, so this upgrade makes its engine through
             // the replacement set above and gets the same undo seams.
             auto upgrade =
                 sale_tracking_switch::fullUpgradeOf(qm::test::diagnoseFacesOf(*routerVm), &routerVm->checkerFactory());
             return await(upgrade(UpgradeWriting()));
         }},
    };
    const QString folder = QStringLiteral("quillmeade-undo");
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        // No undo is run here, so records pile up from one run to the next and each run is
        // measured against the count it started with.
        const qsizetype before = recordsIn(folder).size();
        // The previous run switched the scheduler back on; without disabling it again the next run
        // would have no scheduler repair to record.
        disableCoreScheduler();
        const UpToDateResult result = r.run();
        EXPECT_FALSE(coreSchedulerDisabled()) << result.summary().toStdString();
        // From an empty folder the runs should leave 1, 2 and 3 records, unless kKeptRecords is
        // lower, in which case the count stays at that limit.
        EXPECT_EQ(recordsIn(folder).size(), std::min<qsizetype>(before + 1, UpgradeUndoService::kKeptRecords))
            << tree().toStdString();
        EXPECT_FALSE(UpToDateSession::undoNotSaved(QStringLiteral("r1")));
    }
}

TEST_F(DiagnoseUndo, AStoreThatTakesOverFortyFiveSecondsMarksTheRouterNotSaved) {
    // Made without undo seams and not passed to kept(), so the check below runs before any store
    // is set. The slow store is installed only for the press.
    auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, UpgradeWriting());
    disableCoreScheduler();
    awaitVoid(model->runDiagnostics(false));
    ASSERT_EQ(model->due(), QList<S>{S::coreScheduler}) << describe(*model);
    // Only the opening of the store is replaced; the member and app version still come from the
    // usual seams, so the slow open is the one thing that differs.
    DiagnoseUndoSeams s = seams();
    bool asked = false;
    s.openStore = [&asked](RouterModel, Clock& c) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
        asked = true;
        // The open takes 60 s of simulated time, 15 s beyond the 45 s limit, so the limit is what
        // ends the wait and not the exception that follows.
        co_await delay(c, 60s);
        throw AppException(QStringLiteral("the store opened too late"));
    };
    model->setUndoSeams(s);
    auto press = test::capture(model->upgradeAndRepair());
    // The clock may move only once the open has begun. Advancing earlier would use up the 44 s
    // before the delay was registered, and the boundary check would measure nothing.
    ASSERT_TRUE(test::spinUntil([&] { return asked; }));
    clock.advance(44s);
    // Gives real events 300 ms to finish the press wrongly at 44 s. The single second added next
    // brings the total to 45 and must release it, which pins the limit from both sides.
    EXPECT_FALSE(test::spinUntil([&] { return press->done; }, 300ms));
    clock.advance(1s);
    ASSERT_TRUE(test::spinUntil([&] { return press->done; }));
    ASSERT_TRUE(model->upgradeResult());
    EXPECT_EQ(model->upgradeResult()->outcome, UpToDateOutcome::updated) << "the press goes on without a record";
    EXPECT_TRUE(UpToDateSession::undoNotSaved(QStringLiteral("r1")));
    EXPECT_TRUE(model->undoNotSaved());
    EXPECT_FALSE(model->undoOffered());
    // Brings the total to 65 s, past the 60 s delay, so the abandoned open resumes and throws
    // while the test's locals and clock still exist. Draining the events lets it unwind here.
    clock.advance(20s);
    test::drainEvents();
}

// A record whose only changes are lockout rows is offered only while the lockout is on.
TEST_F(DiagnoseUndo, ALockoutOnlyRecordIsOfferedOnlyWithTheSwitchOn) {
    // What makes this a lockout row is its menu, /ip/hotspot/ip-binding; the scheduler row below
    // belongs to another area, so a record holding both has something to restore even with the
    // lockout off.
    UndoItem binding;
    binding.menu = QStringLiteral("/ip/hotspot/ip-binding");
    binding.key = QStringLiteral("AA:BB:CC:DD:EE:FF");
    UndoItem scheduler;
    scheduler.menu = QStringLiteral("/system/scheduler");
    scheduler.key = QStringLiteral("Quillmeade");
    UpgradeUndoRecord lockoutOnly;
    lockoutOnly.items = {binding};
    UpgradeUndoRecord mixed;
    mixed.items = {binding, scheduler};
    // Of the four combinations only the lockout-only record with the switch off is refused: its
    // single row would be left out, and an undo would then have nothing to do.
    const struct {
        bool lockoutOn;
        const UpgradeUndoRecord* record;
        bool offered;
    } cases[] = {{true, &lockoutOnly, true}, {false, &lockoutOnly, false}, {true, &mixed, true}, {false, &mixed, true}};
    for (const auto& c : cases) {
        // A copy, so changing the switch here does not alter the router selected in the session or
        // carry over to the next case.
        RouterModel router = *routerVm->selectedRouter();
        router.lockoutEnabled = c.lockoutOn;
        auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), router, false);
        EXPECT_EQ(model->worthOffering(*c.record), c.offered) << c.lockoutOn << " " << c.record->items.size();
        // Depends on the switch alone: the answer is the same for both records, whether or not the
        // record is offered.
        EXPECT_EQ(model->undoLeavesLockout(), !c.lockoutOn);
    }
}

} // namespace
} // namespace qm::diagnosetest
