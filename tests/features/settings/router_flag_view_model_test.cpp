/*
 * Drives the sale-tracking and traffic-tracking switches of a router through their view models and
 * checks what they show after reads, writes, failures and a change of the selected router. A
 * typical test builds a router view model from the stored record r1, hands its faces to a flag
 * view model and swaps the cloud calls for a counting backend. Calls that must overlap are started
 * with capture and held on a second clock until release lets them end. Tests that open another
 * router do it against a simulated one, and a few leave the backend out to exercise the real path
 * to the in-memory cloud.
 */
#include "tests/features/settings/settings_test_fixture.h"
#include "features/settings/api/traffic_tracking_confirm.h"
#include "tests/support/router_faces.h"
#include "tests/support/fake_clock.h"
#include "tests/support/opening_router_sim.h"

#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qm::settingstest {
namespace {

using qm::test::capture;
using qm::test::run;

// Member order matters here: cloud is built from clock and repo from the documents of cloud, and
// members are initialised in declaration order and destroyed in reverse.
class RouterFlagTest : public ::testing::Test {
protected:
    // r1 has to be in the copy before makeRouterVm runs, because the tests expect the new view
    // model to start with r1 selected. The gate has to be set before a call is held, since the
    // wait goes through that pointer.
    void SetUp() override {
        copy->stored = routerRecord(QStringLiteral("r1"));
        backend.gate = &gate;
    }

    // Tests that call selectRouter pass the simulator's port; the others keep the default, as they
    // open no further router.
    std::unique_ptr<RouterViewModel> makeRouterVm(quint16 port = 9) {
        return std::make_unique<RouterViewModel>(repo, sessionSeams(clock, copy, port));
    }

    // Ends the held calls; joined loads resume from the event loop.
    void release() {
        // One second is just enough for the usual hold of 1s. A longer hold would still be waiting
        // afterwards, so the test with 2s holds steps the gate itself.
        gate.advance(1s);
        qm::test::drainEvents();
    }

    FakeClock clock;
    // Kept apart from clock so that ending a held call does not also age the cached flag.
    FakeClock gate;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<MemoryRouterCopy> copy = std::make_shared<MemoryRouterCopy>();
    FlagBackend backend;
};

TEST(RouterFlagCloud, OnlyTheBooleanTrueReadsAsOn) {
    FakeClock clock;
    cloud::InMemoryCloud cloud{clock};
    auto& docs = cloud.memoryDocuments();
    const QString field = SaleTrackingViewModel::kField;
    struct Case {
        const char* name;
        std::optional<QVariantMap> doc;
        bool expected;
    };
    // The text "true" and the number 1 would both turn into true under QVariant's own conversion
    // to bool, so these two rows fail if the reader converts the value instead of checking its
    // type.
    const Case cases[] = {
        {"no document", std::nullopt, false},
        {"no field", QVariantMap{{QStringLiteral("name"), QStringLiteral("x")}}, false},
        {"text true", QVariantMap{{field, QStringLiteral("true")}}, false},
        {"number 1", QVariantMap{{field, 1}}, false},
        {"false", QVariantMap{{field, false}}, false},
        {"true", QVariantMap{{field, true}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh id for each row, r1 to r6, so no row reads a document left by an earlier one.
        // The first row stores nothing, which makes its document missing.
        const QString id = QStringLiteral("r%1").arg(++n);
        if (c.doc) docs.serverSet(QStringLiteral("routers/") + id, *c.doc);
        EXPECT_EQ(run(RouterFlagViewModel::readFromCloud(&cloud.documents(), field, id)), c.expected) << c.name;
    }
}

// The first half writes into a document that has another field and expects both fields afterwards.
// The second half writes to a router without a document and expects an error and still no
// document.
TEST(RouterFlagCloud, WriteKeepsOtherFieldsAndNeverRecreatesADeletedRouter) {
    FakeClock clock;
    cloud::InMemoryCloud cloud{clock};
    auto& docs = cloud.memoryDocuments();
    docs.serverSet(QStringLiteral("routers/r1"), {{QStringLiteral("name"), QStringLiteral("Hall")}});
    run(RouterFlagViewModel::writeToCloud(&cloud.documents(), TrafficTrackingViewModel::kField, QStringLiteral("r1"),
                                          true));
    const auto kept = docs.serverDoc(QStringLiteral("routers/r1"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->value(QStringLiteral("name")).toString(), QStringLiteral("Hall"));
    EXPECT_EQ(kept->value(TrafficTrackingViewModel::kField), QVariant(true));

    // Captured rather than run, so that the error ends up in the outcome and its text can be
    // compared.
    auto out = capture(RouterFlagViewModel::writeToCloud(&cloud.documents(), TrafficTrackingViewModel::kField,
                                                         QStringLiteral("gone"), true));
    // Bounded to ten rounds: a write that gets stuck fails the assertion below instead of hanging
    // the test.
    for (int i = 0; i < 10 && !out->done; ++i) qm::test::drainEvents();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->errorText(), RouterFlagViewModel::kRouterGoneText);
    EXPECT_FALSE(docs.serverDoc(QStringLiteral("routers/gone")));
}

// No backend is installed, so the write takes the view model's own way to the cloud. r1 exists in
// the local copy but has no cloud document, which is how a router deleted elsewhere looks from
// here.
TEST_F(RouterFlagTest, DeletedRouterWriteFallsBackWithTheClearText) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    run(vm.setEnabled(true));
    EXPECT_FALSE(vm.enabled());
    EXPECT_EQ(vm.writeError(), RouterFlagViewModel::kRouterGoneText);
    EXPECT_FALSE(cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")));
}

// The cached value is good for less than 300 seconds, counted from a read or from a successful
// write. The same steps run for both starting points.
TEST_F(RouterFlagTest, CacheHoldsFor299SecondsAfterAReadOrAWrite) {
    auto rvm = makeRouterVm();
    for (bool afterWrite : {false, true}) {
        TrafficTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
        useBackend(vm, &backend);
        // The backend outlives the round, so its count starts again. The value is set to true so
        // that an off read at the end of the write round can come only from the write.
        backend.reads = 0;
        backend.values.insert(QStringLiteral("r1"), true);
        if (afterWrite)
            run(vm.setEnabled(false));
        else
            run(vm.load());
        // A write counts as fresh knowledge without a read, so the count starts at 0 after a write
        // and at 1 after a load.
        const int start = backend.reads;
        EXPECT_EQ(start, afterWrite ? 0 : 1);
        // Traced for the round that starts with a load: 1 read so far, still 1 at 299 seconds, 2
        // at 300 seconds, and 3 after the forced load.
        clock.advance(299s);
        run(vm.load());
        EXPECT_EQ(backend.reads, start) << "afterWrite=" << afterWrite;
        clock.advance(1s);
        run(vm.load());
        EXPECT_EQ(backend.reads, start + 1) << "afterWrite=" << afterWrite;
        // The value comes from the second read by now: on in the load round, off in the round that
        // wrote false.
        EXPECT_EQ(vm.enabled(), !afterWrite);
        EXPECT_TRUE(vm.known());
        // A forced load always reads.
        run(vm.load(true));
        EXPECT_EQ(backend.reads, start + 2);
    }
}

// With the wall clock an hour back, the last read lies in the future and its age is -3600 seconds.
// A bare "less than 300" check would call that fresh for more than an hour, so a negative age has
// to lead to a new read.
TEST_F(RouterFlagTest, WallClockSetBackCountsAsStale) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    run(vm.load());
    clock.setWallTime(clock.now().addSecs(-3600));
    run(vm.load());
    EXPECT_EQ(backend.reads, 2);
}

TEST_F(RouterFlagTest, OverlappingLoadsShareOneReadAndAForcedLoadReadsAgain) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    // Set before the loads so that they stay in flight while the counts are checked.
    backend.hold = 1s;
    backend.values.insert(QStringLiteral("r1"), true);
    auto first = capture(vm.load());
    auto second = capture(vm.load());
    // The second load joined the first one's read. Until that read ends the flag is loading and
    // unknown, and pendingFor names the router it was asked for.
    EXPECT_EQ(backend.reads, 1);
    EXPECT_TRUE(vm.loading());
    EXPECT_FALSE(vm.known());
    EXPECT_EQ(vm.pendingFor(), QStringLiteral("r1"));
    // A forced load does not settle for the read already in flight, whose answer may be older than
    // the request; it starts its own.
    auto forced = capture(vm.load(true));
    EXPECT_EQ(backend.reads, 2);
    release();
    EXPECT_TRUE(first->done && second->done && forced->done);
    EXPECT_TRUE(vm.enabled());
    EXPECT_FALSE(vm.loading());
    EXPECT_FALSE(vm.pendingFor());
    EXPECT_TRUE(vm.known());
}

// off() means a known off, so it differs from !enabled(): before a load and after a failed one,
// enabled(), known() and off() are all false. A screen that took !enabled() for off would show a
// failed read as a switch turned off.
TEST_F(RouterFlagTest, FailedReadLeavesTheFlagUnknownNotOff) {
    auto rvm = makeRouterVm();
    TrafficTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    EXPECT_FALSE(vm.known());
    EXPECT_FALSE(vm.off());
    backend.failReads = true;
    run(vm.load());
    EXPECT_TRUE(vm.loadFailed());
    EXPECT_FALSE(vm.enabled());
    EXPECT_FALSE(vm.known());
    EXPECT_FALSE(vm.off());
    EXPECT_FALSE(vm.loadedFor());
    backend.failReads = false;
    // A plain load is enough although no time has passed, because the failed read left nothing in
    // the cache. r1 has no value in the backend, which reads as a known off.
    run(vm.load());
    EXPECT_TRUE(vm.known());
    EXPECT_TRUE(vm.off());
}

TEST_F(RouterFlagTest, FailedWriteShowsTheNewValueThenFallsBackAndKeepsTheError) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    // Loaded first, and before the hold is set, so that there is a known off to return to when the
    // write is refused.
    run(vm.load());
    ASSERT_FALSE(vm.enabled());
    backend.hold = 1s;
    backend.failWrites = true;
    // The switch shows the wanted value while the write is still held. The fallback comes only
    // when the write ends with an error.
    auto write = capture(vm.setEnabled(true));
    EXPECT_TRUE(vm.enabled());
    EXPECT_TRUE(vm.saving());
    // A second write while one runs is ignored.
    auto ignored = capture(vm.setEnabled(false));
    // The press ends at once without reaching the backend, so the write count stays at 1 and the
    // shown value is still that of the first press.
    EXPECT_TRUE(ignored->done);
    EXPECT_EQ(backend.writes, 1);
    release();
    ASSERT_TRUE(write->done);
    EXPECT_FALSE(vm.enabled());
    EXPECT_FALSE(vm.saving());
    EXPECT_EQ(vm.writeError(), QStringLiteral("write refused"));
    EXPECT_TRUE(vm.known());
    // The next write clears the old error when it starts, and a success counts as a fresh read.
    backend.failWrites = false;
    // Without this, run would wait for a gate that nothing advances.
    backend.hold = 0ms;
    run(vm.setEnabled(true));
    EXPECT_FALSE(vm.writeError());
    EXPECT_TRUE(vm.enabled());
    EXPECT_EQ(vm.loadedFor(), QStringLiteral("r1"));
}

// A write whose reply was lost or late may have landed: both tracking switches
// read the server before they show on or off, and the next press starts clean.
TEST_F(RouterFlagTest, AfterALostReplyTheSwitchShowsWhatTheCloudHolds) {
    const QString doc = QStringLiteral("routers/r1");
    // landed stores the value before the fake write fails, and serverUnreachable takes the cloud
    // offline so that the read after it fails as well. shown and error are what the switch must
    // give in the end.
    struct Case {
        const char* name;
        bool landed;
        bool serverUnreachable;
        bool shown;
        bool error;
    };
    const Case cases[] = {
        {"landed, reply lost", true, false, true, false},
        {"never landed", false, false, false, true},
        {"landed, read back impossible", true, true, false, true},
    };
    for (const bool sale : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sale ? "sale tracking, " : "traffic tracking, ") + c.name);
            // The row before may have left the cloud offline and the flag set. Going online and
            // storing a document with a name alone gives each row a flag that reads as off.
            auto& docs = cloud.memoryDocuments();
            docs.setOffline(false);
            docs.serverSet(doc, {{QStringLiteral("name"), QStringLiteral("Front")}});
            auto rvm = makeRouterVm();
            std::unique_ptr<RouterFlagViewModel> vm;
            if (sale)
                vm = std::make_unique<SaleTrackingViewModel>(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
            else
                vm = std::make_unique<TrafficTrackingViewModel>(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
            const QString field = vm->fieldName();
            run(vm->load());
            ASSERT_FALSE(vm->enabled());
            // Only the write is replaced; reads still go to the in-memory cloud, which is what
            // lets the view model find out whether the write landed. The co_return after the throw
            // is never reached, but it makes the lambda a coroutine, so the error travels in the
            // task instead of leaving the call itself.
            vm->writeFlag = [&docs, &c, doc, field](QString, bool value) -> QCoro::Task<> {
                if (c.landed) docs.serverSet(doc, {{QStringLiteral("name"), QStringLiteral("Front")}, {field, value}});
                if (c.serverUnreachable) docs.setOffline(true);
                throw AppException(QStringLiteral("Deadline exceeded: the cloud did not answer"), FailureKind::timeout);
                co_return;
            };
            run(vm->setEnabled(true));
            // Traced per row: the landed write is read back as true, so the switch is on without
            // an error. The one that never landed is read back as off and keeps its error. When
            // the read back fails too, the switch falls back to off with an error, although the
            // cloud holds true.
            EXPECT_EQ(vm->enabled(), c.shown);
            EXPECT_EQ(vm->writeError().has_value(), c.error);
            EXPECT_FALSE(vm->saving());

            // The next press that lands leaves no failure text behind.
            docs.setOffline(false);
            // The earlier lambda may be replaced here because the write that used it has ended; a
            // running coroutine still needs the captures of its lambda.
            vm->writeFlag = [&docs, doc, field](QString, bool value) -> QCoro::Task<> {
                docs.serverSet(doc, {{QStringLiteral("name"), QStringLiteral("Front")}, {field, value}});
                co_return;
            };
            // Presses the opposite of what is shown, so the first row turns the flag off and the
            // other two turn it on.
            run(vm->setEnabled(!vm->enabled()));
            EXPECT_FALSE(vm->writeError());
            EXPECT_EQ(vm->enabled(), !c.shown);
        }
    }
}

// The copy is emptied before the router view model is made, so it starts without a router. Writes
// are set to fail so that one slipping through would show in writeError as well as in the count.
TEST_F(RouterFlagTest, WithoutARouterWritesAreIgnoredAndLoadsGiveOff) {
    copy->stored.reset();
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    backend.failWrites = true;
    run(vm.setEnabled(true));
    EXPECT_EQ(backend.writes, 0);
    EXPECT_FALSE(vm.writeError());
    EXPECT_FALSE(vm.enabled());
    run(vm.load());
    EXPECT_EQ(backend.reads, 0);
    EXPECT_FALSE(vm.known());
    // No router gives no answer rather than false, so a caller can tell "unknown" from "off".
    EXPECT_EQ(run(vm.knownFlag()), std::nullopt);
}

TEST_F(RouterFlagTest, ResultsArrivingAfterTheRouterWasClearedAreDropped) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    backend.values.insert(QStringLiteral("r1"), true);
    backend.hold = 1s;
    auto read = capture(vm.load());
    // The selection goes while the read is still held. Its answer is true, so a late result that
    // was wrongly kept would show as on.
    run(rvm->clearSelectedRouter());
    release();
    ASSERT_TRUE(read->done);
    EXPECT_FALSE(vm.enabled());
    EXPECT_FALSE(vm.loadedFor());
    EXPECT_FALSE(vm.known());

    // A write that fails after the switch keeps its error but leaves the value alone.
    copy->stored = routerRecord(QStringLiteral("r1"));
    // The first router view model has no selection left, so r1 is stored again and a new one is
    // made. The backend still holds calls for 1s.
    auto again = makeRouterVm();
    SaleTrackingViewModel vm2(qm::test::flagFacesOf(*again), cloud.documents(), clock);
    useBackend(vm2, &backend);
    backend.failWrites = true;
    auto write = capture(vm2.setEnabled(true));
    EXPECT_TRUE(vm2.enabled());
    run(again->clearSelectedRouter());
    release();
    ASSERT_TRUE(write->done);
    // The user pressed and must hear of the refusal even though the router is gone. The value and
    // loadedFor stay empty, because there is no router they could belong to.
    EXPECT_EQ(vm2.writeError(), QStringLiteral("write refused"));
    EXPECT_FALSE(vm2.enabled());
    EXPECT_FALSE(vm2.loadedFor());
}

// A read answered before a write landed and arriving after it.
QCoro::Task<bool> readTakenAtStart(FlagBackend* b, QString id, std::chrono::milliseconds hold) {
    ++b->reads;
    // Taken before the wait on purpose. Read after it, the value would already include a write
    // that landed meanwhile, and the test could not show an old answer arriving late.
    const bool value = b->values.value(id, false);
    co_await delay(*b->gate, hold);
    co_return value;
}

TEST_F(RouterFlagTest, AReadOvertakenByAWriteDoesNotPutTheOldValueBack) {
    struct Case {
        const char* name;
        std::chrono::milliseconds readHold;
        std::chrono::milliseconds writeHold;
        bool writeFails;
        bool shown; // what the switch shows once both ended
    };
    // In the first row the write lands at 1s and the old false arrives at 2s; it must be dropped.
    // In the second the old false arrives at 1s while the write is still running and must not
    // replace the pending true. In the third the write is refused at 2s and the switch returns to
    // off.
    const Case cases[] = {
        {"write lands before the read", 2s, 1s, false, true},
        {"read ends while the write runs", 1s, 2s, false, true},
        {"write refused after the read", 1s, 2s, true, false},
    };
    auto rvm = makeRouterVm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A backend and a view model of its own for each row, so no cached flag or count carries
        // over. The backend is declared first and so outlives the view model that calls it.
        FlagBackend b;
        b.gate = &gate;
        SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
        useBackend(vm, &b);
        const auto readHold = c.readHold;
        // Set after useBackend so that this read, with its own hold, is the one in place. Writes
        // still use b.hold.
        vm.readFlag = [&b, readHold](QString id) { return readTakenAtStart(&b, std::move(id), readHold); };
        b.values.insert(QStringLiteral("r1"), false);
        // The read has to start before the write so that it picks up the old false.
        auto read = capture(vm.load(true));
        b.hold = c.writeHold;
        b.failWrites = c.writeFails;
        auto write = capture(vm.setEnabled(true));
        // Steps of one second with the events drained in between let the 1s call end before the 2s
        // call. A single jump of three seconds would make both due at once and lose the order
        // under test.
        for (int i = 0; i < 3; ++i) {
            gate.advance(1s);
            qm::test::drainEvents();
        }
        ASSERT_TRUE(read->done && write->done);
        EXPECT_EQ(b.values.value(QStringLiteral("r1")), !c.writeFails);
        EXPECT_EQ(vm.enabled(), c.shown);
        // The next load (from the cache, or read again after a refusal) agrees with the cloud.
        auto again = capture(vm.load());
        // If this load reads again it waits for readHold, at most 2s, so two steps are enough.
        for (int i = 0; i < 2; ++i) {
            gate.advance(1s);
            qm::test::drainEvents();
        }
        ASSERT_TRUE(again->done);
        EXPECT_TRUE(vm.known());
        EXPECT_EQ(vm.enabled(), c.shown);
    }
}

// A router the simulator answers for, so that another router can be opened.
struct FlagSim : test::OpeningRouterSim {
    explicit FlagSim(Clock& clock) : OpeningRouterSim(clock, QStringLiteral("abcd-1234"), QStringLiteral("RB")) {}
};

TEST_F(RouterFlagTest, SwitchingRoutersDuringAReadDropsTheOldValueAndReadsTheNewRouter) {
    FlagSim sim(clock);
    ASSERT_TRUE(sim.ok);
    auto rvm = makeRouterVm(sim.server->port());
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    // The values differ so that r1's answer, if shown for r2, would be seen as on.
    backend.values.insert(QStringLiteral("r1"), true);
    backend.values.insert(QStringLiteral("r2"), false);
    backend.hold = 1s;
    auto read = capture(vm.load());
    EXPECT_EQ(backend.reads, 1);

    RouterModel r2 = routerRecord(QStringLiteral("r2"));
    QVariantMap doc = r2.toMap();
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), doc);
    auto opened = capture(rvm->selectRouter(r2));
    // The gate is not advanced while the router opens, so r1's read is still held when the
    // selection changes.
    ASSERT_TRUE(qm::test::spinUntil([&] { return opened->done; })) << "opening did not end";
    ASSERT_TRUE(opened->value.value_or(false)) << opened->errorText().toStdString();
    ASSERT_EQ(vm.routerId(), QStringLiteral("r2"));
    // The switch started the new router's read; nothing is known yet.
    EXPECT_EQ(backend.reads, 2);
    EXPECT_EQ(vm.pendingFor(), QStringLiteral("r2"));
    EXPECT_FALSE(vm.known());
    // Both held reads end here, r1's with true and r2's with false. Only r2's may be shown.
    release();
    ASSERT_TRUE(read->done);
    EXPECT_EQ(vm.loadedFor(), QStringLiteral("r2"));
    EXPECT_FALSE(vm.enabled());
    EXPECT_TRUE(vm.known());
}

// The upgrade before a held router's switch ends after the shop selected
// another router: nothing of the hold is written while that other one is selected.
TEST_F(RouterFlagTest, AHoldIsLeftAloneOnARouterSelectedDuringTheUpgrade) {
    FlagSim sim(clock);
    ASSERT_TRUE(sim.ok);
    auto rvm = makeRouterVm(sim.server->port());
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    ASSERT_EQ(vm.routerId(), QStringLiteral("r1"));
    // A hold that exists before the upgrade, so upgradeAndSwitch has something it might write back
    // or clear afterwards.
    const UpgradeHold held{QStringLiteral("2026-12-01"), QStringLiteral("owner@shop.test"), QStringLiteral("1.4.0")};
    vm.readHold = [held]() -> QCoro::Task<std::optional<UpgradeHold>> { co_return held; };
    QStringList holdsWrittenWith;
    // Notes which router is selected at the moment a hold is written. The list staying empty
    // proves that no hold was written at all.
    vm.putHold = [&vm, &holdsWrittenWith](std::optional<UpgradeHold>) -> QCoro::Task<> {
        holdsWrittenWith << vm.routerId().value_or(QString());
        co_return;
    };
    RouterModel r2 = routerRecord(QStringLiteral("r2"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), r2.toMap());
    RouterViewModel* routers = rvm.get();
    vm.runUpgrade = [routers, r2]() -> QCoro::Task<UpToDateResult> {
        // The switch happens inside the upgrade, which then reports success. That leaves the
        // changed selection as the one reason for upgradeAndSwitch to stop.
        co_await routers->selectRouter(r2);
        UpToDateResult clean;
        clean.outcome = UpToDateOutcome::updated;
        co_return clean;
    };

    auto out = capture(vm.upgradeAndSwitch(true));
    ASSERT_TRUE(qm::test::spinUntil([&] { return out->done; })) << "the switch did not end";
    ASSERT_EQ(vm.routerId(), QStringLiteral("r2"));
    // The result is itself an optional text, wrapped once more by the outcome. value_or folds a
    // missing result into "no text", which fails the comparison too.
    EXPECT_EQ(out->value.value_or(std::nullopt), QStringLiteral("The router was switched during the upgrade."));
    EXPECT_TRUE(holdsWrittenWith.isEmpty()) << holdsWrittenWith.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(backend.writes, 0);
}

TEST_F(RouterFlagTest, RemoteReadinessIsTriState) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    // No value means not asked yet or still being checked, which is different from a checked "not
    // ready".
    EXPECT_EQ(vm.remoteReady(), std::nullopt);
    // The router view model's own tunnel check: without a channel to the router it is not ready.
    run(vm.checkRemoteReady());
    EXPECT_EQ(vm.remoteReady(), std::optional<bool>(false));

    useBackend(vm, &backend);
    struct Case {
        const char* name;
        QStringList findings;
        bool fail;
        bool ready;
    };
    const Case cases[] = {
        {"complete", {}, false, true},
        {"peer missing", {QStringLiteral("peer missing")}, false, false},
        {"check failed", {}, true, false},
    };
    for (const auto& c : cases) {
        backend.findings = c.findings;
        backend.failCheck = c.fail;
        backend.hold = 1s;
        const int before = backend.checks;
        auto check = capture(vm.checkRemoteReady());
        // The previous answer is withdrawn as soon as a new check starts, so an old "ready" is not
        // shown for a check that may end otherwise.
        EXPECT_EQ(vm.remoteReady(), std::nullopt) << c.name;
        EXPECT_TRUE(vm.checkingRemote());
        // A check pressed while one runs ends at once and starts nothing, so the count rises by
        // one for the two presses.
        auto second = capture(vm.checkRemoteReady());
        EXPECT_TRUE(second->done);
        EXPECT_EQ(backend.checks, before + 1) << c.name;
        release();
        ASSERT_TRUE(check->done);
        EXPECT_EQ(vm.remoteReady(), std::optional<bool>(c.ready)) << c.name;
        EXPECT_EQ(vm.remoteCheckedFor(), QStringLiteral("r1"));
        EXPECT_FALSE(vm.checkingRemote());
    }
    // Another selection resets the answer; with no router it is false at once.
    run(rvm->clearSelectedRouter());
    EXPECT_EQ(vm.remoteReady(), std::nullopt);
    // The loop left a hold of 1s, and run would wait on it if the check reached the backend.
    backend.hold = 0ms;
    run(vm.checkRemoteReady());
    EXPECT_EQ(vm.remoteReady(), std::optional<bool>(false));
    EXPECT_FALSE(vm.remoteCheckedFor());
}

TEST_F(RouterFlagTest, AnswerForARouterNoLongerSelectedIsNotShown) {
    auto rvm = makeRouterVm();
    SaleTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(vm, &backend);
    backend.hold = 1s;
    auto check = capture(vm.checkRemoteReady());
    run(rvm->clearSelectedRouter());
    // The check was started for r1 and answers after r1 was cleared. Its result must leave
    // remoteReady without a value, since it says nothing about the present selection.
    release();
    ASSERT_TRUE(check->done);
    EXPECT_EQ(vm.remoteReady(), std::nullopt);
    EXPECT_FALSE(vm.remoteCheckedFor());
}

// A sale-tracking source that answers through another, once one is given.
struct LateSaleTracking final : SaleTrackingSource {
    // Not owned, and null until set. It breaks a circle: the router view model needs its source
    // when it is built, while the sale-tracking view model needs the faces of that router view
    // model.
    SaleTrackingSource* target = nullptr;
    QCoro::Task<std::optional<bool>> saleTrackingFlag() override {
        if (!target) co_return std::nullopt;
        co_return co_await target->saleTrackingFlag();
    }
};

// Fails every question.
struct FailingSaleTracking final : SaleTrackingSource {
    QCoro::Task<std::optional<bool>> saleTrackingFlag() override {
        // Thrown inside a coroutine because of the co_return below, so the caller meets the error
        // when it awaits the task.
        throw AppException(QStringLiteral("boom"));
        co_return std::nullopt;
    }
};

TEST_F(RouterFlagTest, SaleTrackingIsTheRouterSaleSource) {
    LateSaleTracking source;
    RouterSessionSeams seams = sessionSeams(clock, copy, 9);
    seams.saleTracking = &source;
    auto rvm = std::make_unique<RouterViewModel>(repo, std::move(seams));
    auto vm = std::make_unique<SaleTrackingViewModel>(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
    useBackend(*vm, &backend);
    // Nothing is known until the session is given the view model.
    EXPECT_EQ(run(rvm->salePushFlag()), std::nullopt);
    source.target = vm.get();
    backend.values.insert(QStringLiteral("r1"), true);
    EXPECT_EQ(run(RouterViewModel::salePushFlag(*rvm)), std::optional<bool>(true));
    backend.failReads = true;
    // The forced load fails and takes away the known true from before, so the sale source answers
    // with no value instead of an outdated one.
    run(vm->load(true));
    EXPECT_EQ(run(RouterViewModel::salePushFlag(*rvm)), std::nullopt);

    // A failing source gives none.
    FailingSaleTracking failing;
    source.target = &failing;
    EXPECT_EQ(run(RouterViewModel::salePushFlag(*rvm)), std::nullopt);
    // A disposed view model knows nothing any more.
    backend.failReads = false;
    run(vm->load(true));
    source.target = vm.get();
    EXPECT_EQ(run(rvm->salePushFlag()), std::optional<bool>(true));
    // The target still points at the view model, so it is the disposed state, not a missing
    // source, that gives no value here.
    vm->dispose();
    EXPECT_EQ(run(RouterViewModel::salePushFlag(*rvm)), std::nullopt);
}

// The data-usage question is about the router selected at the press: a yes
// given after the shop selected another router writes neither router's flag.
TEST_F(RouterFlagTest, ADataUsageYesGivenAfterAnotherRouterWasSelectedWritesNothing) {
    // The round without a switch is the control: it shows that a yes does write the flag, so the
    // empty backend in the other round is due to the switch.
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "another router selected meanwhile" : "the same router");
        copy->stored = routerRecord(QStringLiteral("r1"));
        // The reset also clears the gate pointer, so it is set again right after.
        backend = {};
        backend.gate = &gate;
        FlagSim sim(clock);
        ASSERT_TRUE(sim.ok);
        auto rvm = makeRouterVm(sim.server->port());
        TrafficTrackingViewModel vm(qm::test::flagFacesOf(*rvm), cloud.documents(), clock);
        useBackend(vm, &backend);
        ASSERT_EQ(vm.routerId(), QStringLiteral("r1"));
        QWidget screen;
        screen.show();
        // The task stays open until the dialog is answered, so it is captured and the dialog is
        // looked up as a child of screen.
        auto asked = capture(askTrafficTrackingChange(&screen, &vm, true));
        auto* dialog = screen.findChild<QDialog*>(QStringLiteral("ttConfirmDialog"));
        ASSERT_NE(dialog, nullptr);
        if (switched) {
            RouterModel r2 = routerRecord(QStringLiteral("r2"));
            cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), r2.toMap());
            auto opened = capture(rvm->selectRouter(r2));
            ASSERT_TRUE(qm::test::spinUntil([&] { return opened->done; })) << "opening did not end";
            ASSERT_EQ(vm.routerId(), QStringLiteral("r2"));
        }
        dialog->findChild<QPushButton*>(QStringLiteral("ttConfirmYes"))->click();
        ASSERT_TRUE(qm::test::spinUntil([&] { return asked->done; }));
        if (switched) {
            // The press ends as failed and not as changed, and the backend has a value for neither
            // r1 nor r2. The text names r1's router, the one the question was about.
            EXPECT_EQ(asked->value, FlagChangeEnd::failed);
            EXPECT_EQ(backend.writes, 0);
            EXPECT_TRUE(backend.values.isEmpty());
            EXPECT_EQ(vm.writeError(),
                      QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front r1."));
            EXPECT_FALSE(vm.enabled());
        } else {
            EXPECT_EQ(asked->value, FlagChangeEnd::changed);
            EXPECT_EQ(backend.values.value(QStringLiteral("r1")), true);
        }
    }
}

} // namespace
} // namespace qm::settingstest
