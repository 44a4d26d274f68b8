/*
 * Drives the opening, switching, recovery and editing of routers through a RouterViewModel, set
 * against a simulated router, an in-memory cloud and a device copy in memory. The fixture owns
 * those shared pieces: record() puts a router document in the cloud and hands back the matching
 * model, makeVm() builds a view model over the pieces, and open() runs one selection to its end.
 * Races are staged by hand: a fault holds back one command, the test spins until the server has
 * received it, acts in between, and then moves the fake clock. A second fixture adds a relay, so
 * that remote openings reach the same simulated router through a tunnel address.
 */
#include "core/scripts/quillmeade_subnets.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/support/qt_printers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/opening_router_sim.h"

#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/utils/clock.h"
#include "core/routeros/command_executor_service.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/relay_sim.h"
#include "tools/routersim/sim_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>

using namespace qm;
using qm::test::capture;
using qm::test::spinUntil;

namespace {

using MemoryDeviceCopy = test::MemoryDeviceCopy;

// The serial an opening reads from the simulator. The simulator is built with "abcd-1234" in lower
// case, so the saved form here holds the upper-case spelling that the comparison ends up with.
const QString kSerialRead = QStringLiteral("ABCD-1234_4C5E0C112233");

// A simulated router with the tables an opening reads.
struct SessionSim : test::OpeningRouterSim {
    explicit SessionSim(Clock& clock, QString software = QStringLiteral("abcd-1234"))
        : OpeningRouterSim(clock, software) {}
};

// View models are locals of the tests, so they are gone before the fixture members whose addresses
// makeVm() hands them. A test that kept one longer than the fixture would leave it with dangling
// pointers.
class RouterSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<SessionSim>(clock);
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // with a simulator that did not start.
        ASSERT_TRUE(sim->ok);
    }

    // Over the device copy `device` (the fixture's own when none).
    std::unique_ptr<RouterViewModel> makeVm(quint16 port, QString relay = QStringLiteral("http://127.0.0.1:9"),
                                            std::shared_ptr<RouterDeviceCopy> device = nullptr) {
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = port;
        // With no device given, the view models of a test share `copy`, so a second one starts
        // from what the first left stored.
        seams.deviceCopy = device ? device : copy;
        seams.connectivity = &online;
        seams.interfaces = &noInterfaces;
        // The address is captured by value, because the callable outlives this function's
        // parameter.
        seams.relayBaseAddress = [relay] { return relay; };
        return std::make_unique<RouterViewModel>(repo, std::move(seams));
    }

    // Writes the document and parses the model from the same map, so cloud and model start out
    // equal. The password and serial are what the record claims, not what the router holds:
    // passing another value is how a test gets a refusal or a mismatch. The address carries a
    // "/24" that has to be gone by the time a host is dialled.
    RouterModel record(QString id, QString password = QStringLiteral("secret"), QString serial = kSerialRead) {
        QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                      {QStringLiteral("name"), QStringLiteral("Front ") + id},
                      {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                      {QStringLiteral("username"), QStringLiteral("admin")},
                      {QStringLiteral("password"), password},
                      {QStringLiteral("serial_number"), serial},
                      {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        // This happens on each call, so a second record() for the same id puts its own password in
        // the cloud again. Tests that check the stored password afterwards count on that starting
        // value.
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + id, m);
        RouterModel r = RouterModel::fromMap(id, m, clock.now());
        // The mode is set on the model alone; the cloud document has no such field.
        r.mode = ChannelMode::local;
        return r;
    }

    // Gives false both for an opening that ended without success and for one that failed or did
    // not end, but the latter two also fail the test here. It does not move the clock, so an
    // opening held up by a delayed answer needs capture() and an advance instead, and one that
    // should end in an error needs capture() too.
    bool open(RouterViewModel& vm, RouterModel r) {
        auto out = capture(vm.selectRouter(std::move(r)));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "opening did not end";
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(false);
    }

    // Declared first because cloud and repo are built from it and members are initialised in order
    // of declaration. For the same reason it is destroyed after them and after the simulator.
    FakeClock clock;
    test::FixedConnectivity online;
    // Stands for the networks this computer is on. The view model holds its address, so a test may
    // change the list after makeVm() and the next verdict goes by the new one.
    test::FixedInterfaces noInterfaces;
    cloud::InMemoryCloud cloud{clock};
    // The current shop is always shop1, which is what keeps a document of another shop out of the
    // loaded list.
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    // Shared rather than owned by the view model, so a test can look at what was stored or
    // cleared.
    std::shared_ptr<MemoryDeviceCopy> copy = std::make_shared<MemoryDeviceCopy>();
    std::unique_ptr<SessionSim> sim;
};

TEST_F(RouterSessionTest, LocalOpeningSelectsStoresAndBackfillsTheModel) {
    auto vm = makeVm(sim->server->port());
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    ASSERT_TRUE(vm->selectedRouter());
    EXPECT_TRUE(vm->hasExecutor());
    EXPECT_FALSE(vm->errorMessage());
    // Opening locally does not mark the router active; the remote opening in
    // TunnelUpOpensThroughTheRelay does.
    EXPECT_FALSE(vm->selectedRouter()->isActive);
    // The record has no hardware model, so this value can only have been read from the router
    // during the opening.
    EXPECT_EQ(vm->selectedRouter()->hardwareModel, QStringLiteral("RBD52G-5HacD2HnD"));
    ASSERT_TRUE(copy->stored);
    EXPECT_EQ(copy->stored->id, QStringLiteral("r1"));
    EXPECT_EQ(vm->executor()->host(), QStringLiteral("127.0.0.1"));
}

// A refused login leaves no half-open state: neither a selection, nor a channel, nor a device
// copy, just the problem to show.
TEST_F(RouterSessionTest, WrongPasswordGivesTheRefusedVerdict) {
    auto vm = makeVm(sim->server->port());
    EXPECT_FALSE(open(*vm, record(QStringLiteral("r1"), QStringLiteral("wrong-pass"))));
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    EXPECT_FALSE(copy->stored);
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::wrongPassword);
    EXPECT_TRUE(vm->authError());
    ASSERT_TRUE(vm->loginProblem()->detail);
    // The detail names the step that failed, and must not carry the password that was tried, since
    // it is text meant for showing or reporting.
    EXPECT_TRUE(vm->loginProblem()->detail->startsWith(QStringLiteral("local login: ")));
    EXPECT_FALSE(vm->loginProblem()->detail->contains(QStringLiteral("wrong-pass")));
}

// Opening the router that is open already, with a record that logs in
// otherwise, logs in as the record says: the session open on the old
// password proves nothing about the new one.
TEST_F(RouterSessionTest, ReopeningTheOpenRouterWithAnotherPasswordLogsInWithIt) {
    auto vm = makeVm(sim->server->port());
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    // Taken before the refused attempt, so the comparison below shows that the simulator accepted
    // no further login.
    const int logins = sim->server->successfulLogins();
    EXPECT_FALSE(open(*vm, record(QStringLiteral("r1"), QStringLiteral("wrong-pass"))));
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    // The refused reopening also takes away the copy that the first, successful opening had
    // stored.
    EXPECT_FALSE(copy->stored);
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::wrongPassword);
    EXPECT_EQ(sim->server->successfulLogins(), logins);

    // The same record again keeps the open session.
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    CommandExecutorService* channel = vm->executor();
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    // The same channel object shows that the open session was kept and not rebuilt with equal
    // settings.
    EXPECT_EQ(vm->executor(), channel);
}

// The selection cleared (a sign-out, a disconnect) while an opening waits for
// the API port: the opening ends without a router and sends nothing.
TEST_F(RouterSessionTest, SelectionClearedDuringThePreflightEndsTheOpening) {
    auto vm = makeVm(sim->server->port());
    auto opening = capture(vm->selectRouter(record(QStringLiteral("r1"))));
    // The opening must still be waiting here. No event loop turn lies between its start and the
    // clearing, so the clearing falls into the wait for the port.
    ASSERT_FALSE(opening->done);
    auto cleared = capture(vm->clearSelectedRouter());
    ASSERT_TRUE(spinUntil([&] { return opening->done && cleared->done; }));
    EXPECT_FALSE(opening->error) << opening->errorText().toStdString();
    // The value is an optional, so this also fails for an opening that ended without giving a
    // result at all.
    EXPECT_EQ(opening->value, false);
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    EXPECT_FALSE(vm->bind());
    EXPECT_FALSE(copy->stored);
    // Clearing must stop the opening before the login, not just hide its result afterwards.
    EXPECT_EQ(sim->server->successfulLogins(), 0);
}

// The model read for one router's record never lands on another's: the
// selection moved on (a forced sign-out, then another router) while the read waited.
TEST_F(RouterSessionTest, ModelReadForARouterLeftBehindIsNotGivenToTheNextOne) {
    auto vm = makeVm(sim->server->port());
    // Holds the answer to the model read for 30 seconds of the fake clock, which leaves the first
    // opening waiting after its login has passed.
    sim->server->addFault(
        {sim::SimFault::Kind::Delay, QStringLiteral("/system/routerboard/print"), std::chrono::seconds(30)});
    RouterModel first = record(QStringLiteral("r1"));
    // "unknown" counts as no model, so the opening still asks the router for it; the test waits
    // for just that command.
    first.hardwareModel = QStringLiteral("unknown");
    auto opening = capture(vm->selectRouter(first));
    ASSERT_TRUE(
        spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/routerboard/print")) == 1; }));
    auto cleared = capture(vm->clearSelectedRouter());
    ASSERT_TRUE(spinUntil([&] { return cleared->done; }));

    RouterModel second = record(QStringLiteral("r2"));
    // A model that is already known, and different from the one the router reports. A late answer
    // landing on the wrong record would therefore show.
    second.hardwareModel = QStringLiteral("hAP ac2");
    ASSERT_TRUE(open(*vm, second));
    clock.advance(std::chrono::seconds(30));
    // The advance lets the held answer through, and the first opening has to notice that its
    // router is no longer the selected one.
    ASSERT_TRUE(spinUntil([&] { return opening->done; }));
    EXPECT_EQ(opening->value, false) << "the first opening told as a success";
    ASSERT_TRUE(vm->selectedRouter());
    EXPECT_EQ(vm->selectedRouter()->id, QStringLiteral("r2"));
    EXPECT_EQ(vm->selectedRouter()->hardwareModel, QStringLiteral("hAP ac2"));
    // The condition never holds, so this simply runs the event loop for 50 real milliseconds. A
    // stray late write gets its chance to happen before the checks that it did not.
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    // record() writes no hardware_model, so finding the field would mean that the answer for r1
    // had been saved under r2.
    EXPECT_FALSE(
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r2"))->contains(QStringLiteral("hardware_model")));
}

// An opening whose login is answered late, or not at all, after the shop
// selected another router ends on its own: the router selected since stays
// selected and open, with no login problem of the one left behind.
TEST_F(RouterSessionTest, AnOpeningAnsweredAfterAnotherRouterWasSelectedLeavesThatRouterSelected) {
    // `wait` serves twice: it goes into the fault and is then the amount the clock is moved. For
    // the stalled login nothing but the session's own time limit can end the opening, so the wait
    // has to be long enough for that limit.
    struct Case {
        const char* name;
        sim::SimFault::Kind kind;
        std::chrono::seconds wait;
    };
    const Case cases[] = {{"a login that never answers", sim::SimFault::Kind::Stall, std::chrono::seconds(30)},
                          {"a login answered late", sim::SimFault::Kind::Delay, std::chrono::seconds(15)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vm = makeVm(sim->server->port());
        sim->server->addFault({c.kind, QStringLiteral("/system/resource/print"), c.wait});
        // The server is shared by both cases and its count runs on, so the arrival is looked for
        // relative to this number.
        const int before = sim->server->countReceived(QStringLiteral("/system/resource/print"));
        auto first = capture(vm->selectRouter(record(QStringLiteral("r1"))));
        ASSERT_TRUE(spinUntil(
            [&] { return sim->server->countReceived(QStringLiteral("/system/resource/print")) == before + 1; }));

        // The fault is spent on the login of r1, so r2 logs in without the clock moving.
        ASSERT_TRUE(open(*vm, record(QStringLiteral("r2"))));
        clock.advance(c.wait);
        ASSERT_TRUE(spinUntil([&] { return first->done; }));
        EXPECT_EQ(first->value, false) << "the first opening told as a success";
        // Time for any late clean-up of the first opening to run; clearing the selection or
        // storing r1 would show in the checks below.
        spinUntil([] { return false; }, std::chrono::milliseconds(50));
        ASSERT_TRUE(vm->selectedRouter()) << "the router selected since was cleared";
        EXPECT_EQ(vm->selectedRouter()->id, QStringLiteral("r2"));
        EXPECT_TRUE(vm->bind());
        EXPECT_FALSE(vm->loginProblem());
        EXPECT_FALSE(vm->errorMessage());
        ASSERT_TRUE(copy->stored);
        EXPECT_EQ(copy->stored->id, QStringLiteral("r2"));
        // Keeps a fault left over from this case away from the next one.
        sim->server->clearFaults();
    }
}

// The first opening's late end leaves the next opening running: no handle on
// the next router is given before its own login is done.
TEST_F(RouterSessionTest, AnOpeningEndingLateGivesNoHandleWhileTheNextOneRuns) {
    auto vm = makeVm(sim->server->port());
    const QString print = QStringLiteral("/system/resource/print");
    // The two delays go to the two openings in order of arrival: 5 seconds for r1, 15 for r2. Both
    // commands arrive before the clock moves, so an advance of 5 ends the first and 10 more, 15 in
    // all, ends the second.
    sim->server->addFault({sim::SimFault::Kind::Delay, print, std::chrono::seconds(5)});
    sim->server->addFault({sim::SimFault::Kind::Delay, print, std::chrono::seconds(15)});
    auto first = capture(vm->selectRouter(record(QStringLiteral("r1"))));
    ASSERT_TRUE(spinUntil([&] { return sim->server->countReceived(print) == 1; }));
    auto second = capture(vm->selectRouter(record(QStringLiteral("r2"))));
    ASSERT_TRUE(spinUntil([&] { return sim->server->countReceived(print) == 2; }));

    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, false);
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    // Ending the first opening must not end the second along with it, which is what makes the
    // missing handle below meaningful.
    EXPECT_FALSE(second->done);
    EXPECT_FALSE(vm->bind()) << "a handle given while the opening of r2 runs";

    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_EQ(second->value, true);
    // The handle appears once the login of r2 is through, and it is bound to r2.
    ASSERT_TRUE(vm->bind());
    EXPECT_EQ(vm->bind()->id(), QStringLiteral("r2"));
}

TEST_F(RouterSessionTest, NothingListeningIsUnreachableWithoutLogin) {
    // Port 0 makes the system pick a free port. Closing the listener again leaves a number on
    // which a connection is refused, without a fixed port that might be in use.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    auto vm = makeVm(port);
    EXPECT_FALSE(open(*vm, record(QStringLiteral("r1"))));
    EXPECT_EQ(vm->errorMessage(),
              QStringLiteral("Router Unreachable: Ensure you are connected to the correct Wi-Fi network."));
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    EXPECT_FALSE(copy->stored);
    ASSERT_TRUE(vm->loginProblem());
    // The detail tells that the attempt failed before any login, and names the address without its
    // prefix length.
    EXPECT_TRUE(vm->loginProblem()->detail->startsWith(QStringLiteral("pre-flight to 127.0.0.1:")));
    EXPECT_EQ(sim->server->successfulLogins(), 0);
}

TEST_F(RouterSessionTest, PreflightVerdictsUseTheApplicationsOwnSubnets) {
    // No subnet plan given: the session judges by the application's own layout.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    noInterfaces.interfaces = QList<DeviceInterface>{{QStringLiteral("wlan0"), {QStringLiteral("10.10.9.20")}}};
    auto vm = makeVm(port);
    EXPECT_FALSE(open(*vm, record(QStringLiteral("r1"))));
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::hotspotSide);
    EXPECT_EQ(vm->loginProblem()->deviceNetwork, QStringLiteral("10.10.9.x"));

    // The same plan tells "API off" across the two halves of the management network.
    const QList<DeviceInterface> mgmt{{QStringLiteral("wlan0"), {QStringLiteral("192.168.101.37")}}};
    const auto verdict = classifyLocalPreflight(FailureKind::connectionRefused, mgmt, QStringLiteral("192.168.100.254"),
                                                &quillmeadeGatewayFor);
    EXPECT_EQ(verdict.second, RouterLoginFailure::apiOff);
}

TEST_F(RouterSessionTest, AnotherSerialAtTheAddressIsTheDifferentRouterVerdict) {
    auto vm = makeVm(sim->server->port());
    // The password is right, so the login itself passes; the opening fails on the comparison of
    // the saved serial with the one read.
    EXPECT_FALSE(
        open(*vm, record(QStringLiteral("r1"), QStringLiteral("secret"), QStringLiteral("OTHER_001122334455"))));
    EXPECT_EQ(vm->errorMessage(),
              QStringLiteral("Security Alert: You are connected to the wrong router! (Hardware Mismatch)"));
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::differentRouter);
    EXPECT_EQ(vm->loginProblem()->detail,
              QStringLiteral("serial mismatch: saved OTHER_001122334455, read ") + kSerialRead);
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    // The count of stores is checked rather than the stored value, because a store followed by a
    // clear would also leave the copy empty.
    EXPECT_EQ(copy->stores, 0);
}

TEST_F(RouterSessionTest, EmptySavedSerialSkipsTheCheck) {
    auto vm = makeVm(sim->server->port());
    EXPECT_TRUE(open(*vm, record(QStringLiteral("r1"), QStringLiteral("secret"), QString())));
    // Without a saved serial there is nothing to compare, and the read behind the check is not
    // even sent.
    EXPECT_EQ(sim->server->countReceived(QStringLiteral("/system/license/print")), 0);
}

TEST_F(RouterSessionTest, FailingFinalStoreLeavesNothingSelected) {
    copy->failStore = true;
    auto vm = makeVm(sim->server->port());
    // This opening ends with an error and not with false, so open(), which expects no error,
    // cannot be used.
    auto out = capture(vm->selectRouter(record(QStringLiteral("r1"))));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->error);
    EXPECT_TRUE(out->errorText().contains(QStringLiteral("credential store locked")));
    // The store is the last step, after the login, so its failure has to undo a selection and a
    // channel that were otherwise ready.
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
}

TEST_F(RouterSessionTest, StoredRemoteRouterIsForgottenAtStartAndLocalOneRestored) {
    // A remote router left in the device copy is not taken up again at start: it is cleared from
    // the copy and nothing is selected.
    copy->stored = record(QStringLiteral("r1")).copyWith({.mode = ChannelMode::remote});
    auto vm = makeVm(sim->server->port());
    // The clearing is a task of its own and ends some time after construction, hence the spin
    // before the other checks.
    EXPECT_TRUE(spinUntil([&] { return copy->clears == 1; }));
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(copy->stored);
    EXPECT_FALSE(vm->hasExecutor());

    RouterModel noMode = record(QStringLiteral("r2"));
    // A stored record without a mode is taken as a local one.
    noMode.mode.reset();
    copy->stored = noMode;
    auto restored = makeVm(sim->server->port());
    // No event loop turn since makeVm(), so the restoring has to be finished within construction.
    ASSERT_TRUE(restored->selectedRouter());
    EXPECT_EQ(restored->selectedRouter()->id, QStringLiteral("r2"));
    EXPECT_TRUE(restored->hasExecutor());
    EXPECT_EQ(restored->executor()->mode(), ChannelMode::local);
}

// Switching routers must not cut off a command already handed to the old channel: its caller still
// gets the answer, and only then does the old session close.
TEST_F(RouterSessionTest, SelectingAnotherRouterClosesTheOldChannelAfterItsQueuedCommand) {
    auto vm = makeVm(sim->server->port());
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    CommandExecutorService* oldChannel = vm->executor();

    // Keeps the command unanswered for 5 seconds of the fake clock, long enough for the switch to
    // happen around it.
    sim->server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/system/clock/print"), std::chrono::seconds(5)});
    sim->router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("time"), QStringLiteral("10:00:00")}});
    ASSERT_TRUE(vm->bind());
    auto slow = capture(vm->bind()->execute({QStringLiteral("/system/clock/print")}));
    ASSERT_TRUE(spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/clock/print")) == 1; }));

    // Both routers answer at the same simulated address; the channel must be a new one.
    auto other = record(QStringLiteral("r2"));
    ASSERT_TRUE(open(*vm, other));
    EXPECT_NE(vm->executor(), oldChannel);
    // Still waiting, neither answered nor failed by the switch.
    EXPECT_FALSE(slow->done);
    EXPECT_GE(sim->server->activeSessions(), 1);

    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(spinUntil([&] { return slow->done; }));
    ASSERT_FALSE(slow->error) << slow->errorText().toStdString();
    // Asserted rather than expected, because the next line takes the first row and there would be
    // none in an empty answer.
    ASSERT_EQ(slow->value->size(), 1);
    EXPECT_EQ(slow->value->first().value(QStringLiteral("time")).toString(), QStringLiteral("10:00:00"));
    // The old channel's session closes once its queued command is done; the new one stays.
    EXPECT_TRUE(spinUntil([&] { return sim->server->activeSessions() == 1; }));
    EXPECT_EQ(vm->selectedRouter()->id, QStringLiteral("r2"));
}

TEST_F(RouterSessionTest, CommandsWithoutAChannelFail) {
    auto vm = makeVm(sim->server->port());
    EXPECT_FALSE(vm->bind());
    // A default-made handle has no channel behind it. Its command fails at once, without an event
    // loop turn, which is why done is asserted without spinning.
    auto out = capture(BoundRouter().execute({QStringLiteral("/system/resource/print")}));
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->errorText(), QStringLiteral("No executor available. Select a router first."));
    auto check = capture(vm->checkConnection());
    ASSERT_TRUE(check->done);
    // Checking the connection with nothing selected is an ordinary "no", not an error.
    EXPECT_EQ(check->value, false);
}

TEST_F(RouterSessionTest, OneMalformedDocumentDoesNotHideTheOtherRouters) {
    // Called for the cloud document alone; the returned model is not needed.
    record(QStringLiteral("r1"));
    // The name is a list where text is expected, which makes this document unreadable as a router.
    cloud.memoryDocuments().serverSet(
        QStringLiteral("routers/bad"),
        {{QStringLiteral("shop_id"), QStringLiteral("shop1")}, {QStringLiteral("name"), QVariantList{1, 2}}});
    // Created in June 2026, against January for r1, so it has to come first in a list ordered from
    // newest to oldest.
    QVariantMap newer{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                      {QStringLiteral("name"), QStringLiteral("Back")},
                      {QStringLiteral("created_at"), QStringLiteral("2026-06-01T00:00:00.000")}};
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r9"), newer);
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/x"),
                                      {{QStringLiteral("shop_id"), QStringLiteral("shop2")}});
    auto vm = makeVm(sim->server->port());
    bool loaded = false;
    // The lambda captures nothing and takes the task and the flag as parameters, which live in the
    // coroutine frame. The closure is gone after this statement, and captures would have gone with
    // it. The returned task is dropped too, but a QCoro coroutine runs on without it.
    [](QCoro::Task<> t, bool* done) -> QCoro::Task<> {
        co_await std::move(t);
        *done = true;
    }(vm->loadRouters(), &loaded);
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    EXPECT_FALSE(vm->errorMessage());
    // Four documents, two routers: the unreadable one is skipped without an error message and the
    // one of shop2 is left out.
    ASSERT_EQ(vm->routers().size(), 2);
    EXPECT_EQ(vm->routers()[0].id, QStringLiteral("r9"));
    EXPECT_EQ(vm->routers()[1].id, QStringLiteral("r1"));
    EXPECT_FALSE(vm->isLoading());
}

// One attempt as connectWithAuthRecovery wants it. The pointer and the model are parameters and so
// stay in the coroutine frame while it waits, whatever becomes of the calling lambda. The view
// model itself has to outlive the attempt.
QCoro::Task<ConnectAttempt> attemptOpenSession(RouterViewModel* vm, RouterModel r) {
    const bool ok = co_await vm->selectRouter(std::move(r));
    if (ok) co_return ConnectAttempt::connected;
    // Separates a refused login, which leads to asking for credentials, from other failures. It
    // reads the state that the opening just ended has left in the view model.
    co_return vm->authError() ? ConnectAttempt::authRefused : ConnectAttempt::failed;
}

// Answers the question for credentials with the given password, by way of recoverCredentials. The
// router in the result is empty when that password was refused as well.
QCoro::Task<std::optional<RouterModel>> recoverSession(RouterViewModel* vm, RouterModel r, QString password) {
    const RouterRecovery rec = co_await vm->recoverCredentials(std::move(password), r, QStringLiteral("admin"));
    co_return std::optional<RouterModel>(rec.router);
}

// Answers with a second wrong password on the model and saves nothing, so the attempt that follows
// is refused too.
QCoro::Task<std::optional<RouterModel>> otherWrongSession(RouterModel r) {
    r.password = QStringLiteral("still-wrong");
    co_return std::optional<RouterModel>(r);
}

// The chain is attempt, question, attempt, end: a second refusal must not bring up the question
// again.
TEST_F(RouterSessionTest, DoubleRefusalAsksForCredentialsOnce) {
    auto vm = makeVm(sim->server->port());
    RouterViewModel* raw = vm.get();
    int asked = 0;
    // The counter goes in by pointer, so the callback can raise it even if it is copied on the
    // way.
    int* askedPtr = &asked;
    auto out = capture(connectWithAuthRecovery([raw](RouterModel r) { return attemptOpenSession(raw, std::move(r)); },
                                               [askedPtr](RouterModel r) {
                                                   ++*askedPtr;
                                                   return otherWrongSession(std::move(r));
                                               },
                                               record(QStringLiteral("r1"), QStringLiteral("wrong-pass"))));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->outcome, ConnectRecoveryOutcome::stillRefused);
    EXPECT_EQ(asked, 1);
    const RouterLoginProblem p = loginFailureAfter(ConnectRecoveryOutcome::stillRefused, vm->loginProblem(),
                                                   std::nullopt, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(p.failure, RouterLoginFailure::wrongPassword);
    EXPECT_EQ(p.routerIp, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(p.detail);
}

TEST_F(RouterSessionTest, RecoveredCredentialsAreStoredInCloudAndDeviceCopy) {
    auto vm = makeVm(sim->server->port());
    RouterViewModel* raw = vm.get();
    int asked = 0;
    int* askedPtr = &asked;
    // The first attempt is refused with "wrong-pass", the recovery tries "secret" on the router
    // and saves it, and the second attempt opens with the recovered record.
    auto out = capture(connectWithAuthRecovery([raw](RouterModel r) { return attemptOpenSession(raw, std::move(r)); },
                                               [raw, askedPtr](RouterModel r) {
                                                   ++*askedPtr;
                                                   return recoverSession(raw, std::move(r), QStringLiteral("secret"));
                                               },
                                               record(QStringLiteral("r1"), QStringLiteral("wrong-pass"))));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value) << out->errorText().toStdString();
    EXPECT_EQ(out->value->outcome, ConnectRecoveryOutcome::connected);
    EXPECT_EQ(asked, 1);
    // record() put "wrong-pass" into this document, so "secret" can only have come from the
    // recovery.
    EXPECT_EQ(
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("password")).toString(),
        QStringLiteral("secret"));
    ASSERT_TRUE(copy->stored);
    EXPECT_EQ(copy->stored->password, QStringLiteral("secret"));
    EXPECT_FALSE(vm->authError());
    EXPECT_TRUE(vm->selectedRouter());
}

TEST_F(RouterSessionTest, RecoveryWithAnotherWrongPasswordSavesNothing) {
    auto vm = makeVm(sim->server->port());
    // The record's password is wrong and so is the new one. The recovery has to try the new one on
    // the router before saving it, or the cloud would end up with "nope".
    auto out = capture(vm->recoverCredentials(
        QStringLiteral("nope"), record(QStringLiteral("r1"), QStringLiteral("old")), QStringLiteral("admin")));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    // A refusal is an ordinary result here: no router, and a text to show instead of a thrown
    // error.
    EXPECT_FALSE(out->value->router);
    ASSERT_TRUE(out->value->error);
    EXPECT_TRUE(out->value->error->startsWith(QStringLiteral("The router refused that password too")));
    EXPECT_EQ(
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("password")).toString(),
        QStringLiteral("old"));
}

TEST_F(RouterSessionTest, PasswordChangeWithARefusedCurrentPasswordKeepsTheAuthError) {
    auto vm = makeVm(sim->server->port());
    // The change first has to log in with the record's current password. "stale" is refused, so
    // the new password reaches neither the router nor the cloud.
    auto out = capture(
        vm->changeRouterPassword(record(QStringLiteral("r1"), QStringLiteral("stale")), QStringLiteral("new2")));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value) << out->errorText().toStdString();
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::currentRejected);
    EXPECT_TRUE(vm->authError());
    EXPECT_EQ(
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("password")).toString(),
        QStringLiteral("stale"));
}

TEST_F(RouterSessionTest, ConnectionTestVerdicts) {
    auto vm = makeVm(sim->server->port());
    auto ok =
        capture(vm->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("secret")));
    ASSERT_TRUE(spinUntil([&] { return ok->done; }));
    EXPECT_EQ(ok->value, true);
    EXPECT_FALSE(vm->connectionFailure());

    auto wrong =
        capture(vm->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("bad")));
    ASSERT_TRUE(spinUntil([&] { return wrong->done; }));
    EXPECT_EQ(wrong->value, false);
    EXPECT_EQ(vm->connectionFailure(), ConnectionFailure::authFailed);
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("Incorrect username or password."));
    // Nothing here moves the clock, so no time has passed, yet the wait is told as 1 second: the
    // count does not go below one.
    EXPECT_EQ(vm->connectionWaitSeconds(), 1);

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // A view model of its own, aimed at the closed port. The one above goes on pointing to the
    // simulator.
    auto vmClosed = makeVm(port);
    auto refused =
        capture(vmClosed->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("x")));
    ASSERT_TRUE(spinUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->value, false);
    // With no interfaces listed, a refused connection is read as a closed API.
    EXPECT_EQ(vmClosed->connectionFailure(), ConnectionFailure::apiClosed);

    // A refusal while this computer sits on one of the hotspot networks: the hotspot, not the API, turned it away.
    noInterfaces.interfaces = QList<DeviceInterface>{{QStringLiteral("eth0"), {QStringLiteral("192.168.100.20")}},
                                                     {QStringLiteral("wlan0"), {QStringLiteral("10.10.9.20")}}};
    // The same view model tests again after the interfaces changed, so they have to be read for
    // each test and not once at construction. One hotspot address is enough, even beside a
    // management address.
    auto onHotspot =
        capture(vmClosed->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("x")));
    ASSERT_TRUE(spinUntil([&] { return onHotspot->done; }));
    EXPECT_EQ(onHotspot->value, false);
    EXPECT_EQ(vmClosed->connectionFailure(), ConnectionFailure::hotspotSide);
    EXPECT_EQ(vmClosed->errorMessage(),
              QStringLiteral("This phone is on the hotspot network (10.10.9.20) and is not logged in to it, so the "
                             "router resets every connection except the login page — the password was never sent. "
                             "Log in to the hotspot first, or connect to the management port (ether2, "
                             "192.168.100.x) and try again."));

    // The management and PPPoE networks are not hotspot networks.
    noInterfaces.interfaces = QList<DeviceInterface>{{QStringLiteral("eth0"), {QStringLiteral("192.168.100.20")}},
                                                     {QStringLiteral("ppp0"), {QStringLiteral("10.20.20.7")}}};
    auto offHotspot =
        capture(vmClosed->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("x")));
    ASSERT_TRUE(spinUntil([&] { return offHotspot->done; }));
    // Neither address lies in a hotspot network, so the same refusal falls back to the closed API.
    EXPECT_EQ(vmClosed->connectionFailure(), ConnectionFailure::apiClosed);
}

// The simulated router's login follows its "/user" table, as a real router's does.
void followUserPasswordSession(SessionSim& s) {
    // The row gives the password change a user to find; the login itself still goes by the
    // credentials the server holds.
    s.router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("admin")}});
    // A hotspot user of the same name and password, so a test can see whether a password change
    // carries over to it.
    s.router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                                          {QStringLiteral("password"), QStringLiteral("secret")}});
    // A plain pointer for the handler below to capture. Server and router both belong to the same
    // SessionSim, which has to stay alive while commands are handled.
    sim::RouterSimServer* server = s.server.get();
    s.router.setHandler(QStringLiteral("/user/set"), [server](sim::SimRouter& r, const sim::SimRequest& req) {
        const QString id = req.attribute(QStringLiteral(".id")).value_or(QString());
        const QString pw = req.attribute(QStringLiteral("password")).value_or(QString());
        // The row is changed first. An id that no row has ends the command in a trap, before the
        // login credentials are touched.
        if (!r.updateItem(QStringLiteral("/user"), id, {{QStringLiteral("password"), pw}}))
            throw sim::SimTrap(QStringLiteral("no such item"));
        // From here on a new login needs the new password, so a channel built with the old one can
        // no longer log in again.
        server->setCredentials(QStringLiteral("admin"), pw);
        return sim::SimRouter::doneReply();
    });
}

// Follows one new password through every place that holds it here: the router's login, the hotspot
// user, the cloud document, the device copy, the selected record and the channel.
TEST_F(RouterSessionTest, PasswordChangeOfTheSelectedRouterRebuildsItsChannel) {
    followUserPasswordSession(*sim);
    auto vm = makeVm(sim->server->port());
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    CommandExecutorService* before = vm->executor();
    // The password in this record is wrong, yet the change succeeds: for the router that is
    // selected, the open session's credentials count. For a router that is not selected the
    // record's password is used, and a wrong one is rejected.
    auto out = capture(
        vm->changeRouterPassword(record(QStringLiteral("r1"), QStringLiteral("ignored")), QStringLiteral("new2")));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value) << out->errorText().toStdString();
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::success)
        << out->value->detail.value_or(QString()).toStdString();
    EXPECT_EQ(sim->router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("admin"))
                  ->value(QStringLiteral("password")),
              QStringLiteral("new2"));
    const QVariantMap d = *cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"));
    EXPECT_EQ(d.value(QStringLiteral("password")).toString(), QStringLiteral("new2"));
    EXPECT_TRUE(d.contains(QStringLiteral("password_changed_at")));
    EXPECT_EQ(copy->stored->password, QStringLiteral("new2"));
    EXPECT_EQ(vm->selectedRouter()->password, QStringLiteral("new2"));
    // The old channel was made with the old password, so it has to be replaced and not kept.
    EXPECT_NE(vm->executor(), before);
    ASSERT_TRUE(vm->bind());
    // A command through the new channel, to show that it really works with the new password and is
    // not merely a different object.
    auto rows = capture(vm->bind()->execute({QStringLiteral("/system/resource/print")}));
    ASSERT_TRUE(spinUntil([&] { return rows->done; }));
    EXPECT_FALSE(rows->error) << rows->errorText().toStdString();
}

// A password change or a credential recovery run from a record read earlier
// (the dialog opened on it) saves only the login: what the listed record took
// on meanwhile (a flag switched, the SSH key kept) stays.
TEST_F(RouterSessionTest, SavedCredentialsKeepWhatTheListedRecordTookOnMeanwhile) {
    followUserPasswordSession(*sim);
    const struct {
        const char* name;
        bool recovery;
    } cases[] = {{"password change", false}, {"credential recovery", true}};
    // The password the simulator accepts at the moment. It outlives one round: the first case
    // changes it from "secret" to "fresh-pass2", and the second has to start its record from that.
    QString onRouter = QStringLiteral("secret");
    for (const auto& c : cases) {
        auto vm = makeVm(sim->server->port());
        // The older reading, held as an open dialog would hold it. It does not see the changes
        // made below.
        const RouterModel shown = record(QStringLiteral("r1"), onRouter);
        test::run(vm->loadRouters());
        ASSERT_EQ(vm->routers().size(), 1) << c.name;
        // Holds just the two fields that changed, so remembering them leaves the rest of the
        // record alone.
        RouterModel::Changes meanwhile;
        meanwhile.lockoutEnabled = false;
        meanwhile.sshHostKey = QStringLiteral("SHA256:kept-key");
        // Changes the listed record behind the back of `shown`. If a save wrote back all of
        // `shown`, these two values would be lost.
        test::run(vm->session().rememberOn(QStringLiteral("r1"), meanwhile));
        QString saved;
        if (c.recovery) {
            // The password given is the one the router already accepts, so the recovery succeeds
            // and the saving is what is put to the test.
            const RouterRecovery out = test::run(vm->recoverCredentials(onRouter, shown, QStringLiteral("admin")));
            ASSERT_TRUE(out.router) << c.name << ": " << out.error.value_or(QString()).toStdString();
            EXPECT_EQ(out.router->mode, shown.mode) << "the opening goes on in the mode it was asked in";
            saved = onRouter;
        } else {
            saved = QStringLiteral("fresh-pass2");
            const PasswordChangeResult out = test::run(vm->changeRouterPassword(shown, saved));
            ASSERT_EQ(out.outcome, PasswordChangeOutcome::success) << c.name;
            onRouter = saved;
        }
        ASSERT_EQ(vm->routers().size(), 1) << c.name;
        const RouterModel& listed = vm->routers().first();
        // The new login has arrived, and the two values from `meanwhile` below are still there.
        EXPECT_EQ(listed.password, saved) << c.name;
        EXPECT_FALSE(listed.lockoutEnabled) << c.name;
        EXPECT_EQ(listed.sshHostKey, QStringLiteral("SHA256:kept-key")) << c.name;
    }
}

TEST_F(RouterSessionTest, PasswordChangeForAMissingRouterUserWritesNothing) {
    // The only row is another user. The login as admin still works, as it goes by the server's own
    // credentials and not by this table, so the change gets as far as looking up the user.
    sim->router.addItem(QStringLiteral("/user"), {{QStringLiteral("name"), QStringLiteral("someone")}});
    auto vm = makeVm(sim->server->port());
    auto out = capture(vm->changeRouterPassword(record(QStringLiteral("r1")), QStringLiteral("new2")));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value) << out->errorText().toStdString();
    EXPECT_EQ(out->value->outcome, PasswordChangeOutcome::setFailed);
    EXPECT_EQ(out->value->detail, QStringLiteral("the router has no user named admin\""));
    // The missing user is noticed before anything is sent, so router, cloud and device copy all
    // stay as they were.
    EXPECT_EQ(sim->server->countReceived(QStringLiteral("/user/set")), 0);
    EXPECT_EQ(
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("password")).toString(),
        QStringLiteral("secret"));
    EXPECT_FALSE(copy->stored);
}

TEST_F(RouterSessionTest, OfflineSettingsEditIsKeptOnTheDevice) {
    auto vm = makeVm(sim->server->port());
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    // Set after the opening, so that only the edit meets a cloud that does not answer.
    cloud.memoryDocuments().setUnresponsive(true);
    // Blank texts test the two rules for empty fields: a blank name keeps the old one, since a
    // router must have a name, while a blank shop name becomes none.
    auto out = capture(vm->editRouterSettings(*vm->selectedRouter(), {.routerIp = QStringLiteral("127.0.0.1"),
                                                                      .username = QStringLiteral("admin"),
                                                                      .password = QStringLiteral("secret"),
                                                                      .name = QStringLiteral("  "),
                                                                      .shopName = QStringLiteral("  ")}));
    // Moves the clock past the edit's wait for the cloud, which would otherwise not end.
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    // False means that the cloud did not confirm. The edit still counts on this device, as the
    // message and the stored name show.
    EXPECT_EQ(out->value, false);
    EXPECT_EQ(
        vm->errorMessage(),
        QStringLiteral("Saved on this device. The change will reach the cloud when this machine is online again."));
    EXPECT_EQ(vm->selectedRouter()->name, QStringLiteral("Front r1"));
    EXPECT_FALSE(vm->selectedRouter()->shopName);
    EXPECT_FALSE(vm->isLoading());
    EXPECT_EQ(copy->stored->name, QStringLiteral("Front r1"));
    cloud.memoryDocuments().setUnresponsive(false);
}

// The device copy in memory whose next store waits until it is let go.
class HeldDeviceCopy final : public RouterDeviceCopy {
public:
    std::optional<RouterModel> read(QDateTime) override { return stored; }
    // The router is taken by value, so it stays in the coroutine frame while the store is held.
    // `stored` changes after the release, and a held store therefore overwrites whatever was
    // stored in the meantime.
    QCoro::Task<> store(RouterModel router) override {
        if (holdNext) {
            // Cleared before waiting, so one store is held and a later one passes straight
            // through. That also keeps the single `waiter` from being overwritten by a second
            // store.
            holdNext = false;
            co_await Gate{this};
        }
        stored = std::move(router);
    }
    // Never held, so clearing works while a store is waiting.
    QCoro::Task<> clear() override {
        stored.reset();
        co_return;
    }
    bool held() const { return bool(waiter); }
    void release() {
        // The handle is taken out before it is resumed, as the resumed code may come back here and
        // wait again. A release with nothing held does nothing. The resumed coroutine runs inside
        // this call, up to its next wait or its end.
        if (auto h = std::exchange(waiter, {})) h.resume();
    }

    // The awaitable behind the hold: it always suspends, and leaves the handle with the copy for
    // release() to pick up.
    struct Gate {
        HeldDeviceCopy* copy;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { copy->waiter = h; }
        void await_resume() const noexcept {}
    };
    bool holdNext = false;
    std::coroutine_handle<> waiter;
    std::optional<RouterModel> stored;
};

// A settings edit or a credential save of the selected router whose device
// store ends after the shop selected another router leaves that router's
// channel and its opening alone.
TEST_F(RouterSessionTest, ARecordSavedAfterAnotherRouterWasSelectedLeavesThatRoutersOpening) {
    struct Case {
        const char* name;
        // The model goes in by value and lives in the coroutine frame. The view model goes in by
        // reference and has to outlast the save.
        std::function<QCoro::Task<>(RouterViewModel&, RouterModel)> save;
    };
    const Case cases[] = {
        {"a settings edit",
         [](RouterViewModel& vm, RouterModel r) -> QCoro::Task<> {
             // A local of the coroutine, so it lives until the awaited edit has ended, even if
             // that edit merely refers to it.
             const RouterSettingsEdit edit{.routerIp = QStringLiteral("127.0.0.1"),
                                           .username = QStringLiteral("admin"),
                                           .password = QStringLiteral("secret"),
                                           .name = QStringLiteral("Front r1"),
                                           .shopName = QString()};
             co_await vm.editRouterSettings(std::move(r), edit);
         }},
        {"a credential save",
         [](RouterViewModel& vm, RouterModel r) -> QCoro::Task<> {
             co_await vm.session().persistCredentials(r, QStringLiteral("admin"), QStringLiteral("secret"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<HeldDeviceCopy>();
        auto vm = makeVm(sim->server->port(), QStringLiteral("http://127.0.0.1:9"), held);
        ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));

        // Set after r1 is open, because an opening stores too and would have used up the hold.
        held->holdNext = true;
        auto saved = capture(c.save(*vm, *vm->selectedRouter()));
        ASSERT_TRUE(spinUntil([&] { return held->held(); }));
        // r2 starts while the save of r1 waits at its last step. The release comes with no event
        // loop turn in between, so the save ends in the middle of this opening.
        auto second = capture(vm->selectRouter(record(QStringLiteral("r2"))));
        held->release();
        ASSERT_TRUE(spinUntil([&] { return saved->done && second->done; }));
        // The save may finish its own work, but must not rebuild or close a channel for a router
        // that is no longer selected.
        EXPECT_EQ(second->value, true) << "the opening of r2 was cut off";
        ASSERT_TRUE(vm->selectedRouter());
        EXPECT_EQ(vm->selectedRouter()->id, QStringLiteral("r2"));
        EXPECT_TRUE(vm->bind());
    }
}

// An opening whose last step, the device store, ends after the shop selected
// another router is over: it is no success, and the next opening still runs.
TEST_F(RouterSessionTest, AnOpeningStoredAfterAnotherRouterWasSelectedEndsWithoutSuccess) {
    auto held = std::make_shared<HeldDeviceCopy>();
    auto vm = makeVm(sim->server->port(), QStringLiteral("http://127.0.0.1:9"), held);

    // Set before the opening this time, so that the opening's own store is the one held.
    held->holdNext = true;
    auto first = capture(vm->selectRouter(record(QStringLiteral("r1"))));
    ASSERT_TRUE(spinUntil([&] { return held->held(); }));
    auto second = capture(vm->selectRouter(record(QStringLiteral("r2"))));
    ASSERT_FALSE(second->done);
    held->release();
    // No spinning: release() runs the first opening to its end before it returns.
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->value, false) << "the first opening told as a success";
    EXPECT_FALSE(vm->bind()) << "a handle given while the opening of r2 runs";

    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_EQ(second->value, true);
    ASSERT_TRUE(vm->bind());
    EXPECT_EQ(vm->bind()->id(), QStringLiteral("r2"));
    ASSERT_TRUE(held->stored);
    // The released store wrote r1 first; the opening of r2 then put its own record over it, so the
    // copy agrees with the selection.
    EXPECT_EQ(held->stored->id, QStringLiteral("r2"));
}

TEST_F(RouterSessionTest, NotingTheSameNewVersionTwiceWritesOnce) {
    auto vm = makeVm(sim->server->port());
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    // With the cloud writes held, the two checks that follow show what is noted in memory without
    // waiting for the cloud.
    cloud.memoryDocuments().setHoldWrites(true);
    // The blanks around the number are cut off, so this and the next call name the same version,
    // 7.15.
    vm->noteRouterOsVersion(QStringLiteral(" 7.15 "));
    vm->noteRouterOsVersion(QStringLiteral("7.15"));
    // Noted for a router that is not the selected one, so the selected router keeps 7.15.
    vm->noteRouterOsVersion(QStringLiteral("7.16"), QStringLiteral("other"));
    EXPECT_EQ(vm->selectedRouter()->routerOsVersion, QStringLiteral("7.15"));
    EXPECT_EQ(vm->seenOsVersions().value(QStringLiteral("r1")), QStringLiteral("7.15"));
    cloud.memoryDocuments().setHoldWrites(false);
    // The write runs in the background after noteRouterOsVersion has returned, so its arrival is
    // waited for.
    EXPECT_TRUE(spinUntil([&] {
        return cloud.memoryDocuments()
                   .serverDoc(QStringLiteral("routers/r1"))
                   ->value(QStringLiteral("routeros_version")) == QVariant(QStringLiteral("7.15"));
    }));
}

TEST_F(RouterSessionTest, RefusalAfterThreeSecondsRecordsThreeWaitedSeconds) {
    auto vm = makeVm(sim->server->port());
    sim->server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/login"), std::chrono::seconds(3)});
    auto test =
        capture(vm->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("bad")));
    ASSERT_TRUE(spinUntil([&] { return sim->server->countReceived(QStringLiteral("/login")) == 1; }));
    // The login is refused after exactly 3 seconds of the fake clock, and the wait is told as 3.
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(spinUntil([&] { return test->done; }));
    EXPECT_EQ(vm->connectionFailure(), ConnectionFailure::authFailed);
    EXPECT_EQ(vm->connectionWaitSeconds(), 3);

    // The connection test above has already sent logins, so the next one is recognised by the
    // count rising above this number.
    const int loginsBefore = sim->server->countReceived(QStringLiteral("/login"));
    sim->server->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/login"), std::chrono::milliseconds(1200)});
    auto opening = capture(vm->selectRouter(record(QStringLiteral("r1"), QStringLiteral("bad"))));
    ASSERT_TRUE(spinUntil([&] { return sim->server->countReceived(QStringLiteral("/login")) > loginsBefore; }))
        << loginsBefore;
    clock.advance(std::chrono::milliseconds(1200));
    ASSERT_TRUE(spinUntil([&] { return opening->done; }));
    ASSERT_TRUE(vm->loginProblem());
    // 1.2 seconds are told as 2: a started second counts as a whole one.
    EXPECT_EQ(vm->loginProblem()->seconds, 2);
}

class RemoteRouterSession : public RouterSessionTest {
protected:
    void SetUp() override {
        // The base comes first, as it builds the simulator that the remote tests route to.
        RouterSessionTest::SetUp();
        backend = std::make_unique<relaysim::ApiRouterBackend>(clock);
        relay = std::make_unique<relaysim::RelaySim>(*backend);
        ASSERT_TRUE(relay->listen());
    }

    RouterModel remoteRecord(QString id) {
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + id,
                                          {{QStringLiteral("remote_ip"), QStringLiteral("10.8.0.5")},
                                           {QStringLiteral("allowed_ip"), QStringLiteral("10.8.0.5/32")}},
                                          true);
        RouterModel r = record(id);
        // The mode is put in through the map form used on the device, because record() has already
        // set it to local. The entry "remote" replaces that value when the model is read back.
        QVariantMap m = r.toLocalMap();
        m.insert(QStringLiteral("remote_ip"), QStringLiteral("10.8.0.5"));
        m.insert(QStringLiteral("allowed_ip"), QStringLiteral("10.8.0.5/32"));
        m.insert(QStringLiteral("mode"), QStringLiteral("remote"));
        return RouterModel::fromLocalMap(m, clock.now());
    }

    // Declared before the relay, which is built on a reference to it, so the relay is destroyed
    // first.
    std::unique_ptr<relaysim::ApiRouterBackend> backend;
    std::unique_ptr<relaysim::RelaySim> relay;
};

TEST_F(RemoteRouterSession, TunnelDownLeavesNothingSelected) {
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    EXPECT_FALSE(open(*vm, remoteRecord(QStringLiteral("r1"))));
    EXPECT_EQ(vm->errorMessage(),
              QStringLiteral("Remote connection failed: Router is powered off or lost its internet connection."));
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::routerOffline);
    // No login was waited for, so there is no number of seconds to tell.
    EXPECT_FALSE(vm->loginProblem()->seconds);
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    EXPECT_FALSE(copy->stored);
    // One tunnel check, made with the plain remote address; with the tunnel down no command goes
    // to the relay after it.
    EXPECT_EQ(relay->tunnelIps(), QStringList{QStringLiteral("10.8.0.5")});
    EXPECT_EQ(relay->executeRequests(), 0);
    // The router is marked inactive by a write that may end after the opening, hence the spin.
    EXPECT_TRUE(spinUntil([&] {
        return cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("is_active")) ==
               QVariant(false);
    }));
}

TEST_F(RemoteRouterSession, TunnelUpOpensThroughTheRelay) {
    // Leads the tunnel address to the simulator on this machine, so the relay's commands reach the
    // same router that local openings use.
    backend->route(QStringLiteral("10.8.0.5"), QStringLiteral("127.0.0.1"), sim->server->port());
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    ASSERT_TRUE(open(*vm, remoteRecord(QStringLiteral("r1"))));
    ASSERT_TRUE(vm->selectedRouter());
    EXPECT_TRUE(vm->selectedRouter()->isActive);
    EXPECT_EQ(vm->executor()->mode(), ChannelMode::remote);
    // The channel goes to the tunnel address and not to the record's local 127.0.0.1.
    EXPECT_EQ(vm->executor()->host(), QStringLiteral("10.8.0.5"));
    // Read without spinning, since the opening waits for this write before it goes on.
    EXPECT_EQ(cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("is_active")),
              QVariant(true));
    ASSERT_TRUE(copy->stored);
    EXPECT_EQ(copy->stored->mode, std::optional<ChannelMode>(ChannelMode::remote));
}

// A remote login that never answers, given up on after the shop opened
// another router, leaves that router selected and marks the first inactive.
TEST_F(RemoteRouterSession, ALoginGivenUpOnAfterAnotherRouterWasSelectedLeavesThatRouterSelected) {
    backend->route(QStringLiteral("10.8.0.5"), QStringLiteral("127.0.0.1"), sim->server->port());
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    const QString print = QStringLiteral("/system/resource/print");
    // No wait is given, as a stalled command is not answered; the session's own limit has to end
    // the login.
    sim->server->addFault({sim::SimFault::Kind::Stall, print});
    auto first = capture(vm->selectRouter(remoteRecord(QStringLiteral("r1"))));
    ASSERT_TRUE(spinUntil([&] { return sim->server->countReceived(print) == 1; }));

    // A local opening, so it needs neither the relay nor a move of the clock.
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r2"))));
    // Exactly the session's login limit, so the first opening is given up on at this point.
    clock.advance(RouterSession::kLoginLimit);
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, false);
    spinUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_TRUE(vm->selectedRouter()) << "the router selected since was cleared";
    EXPECT_EQ(vm->selectedRouter()->id, QStringLiteral("r2"));
    EXPECT_TRUE(vm->bind());
    EXPECT_FALSE(vm->loginProblem());
    // The late end still has work to do for its own router: r1 is marked inactive in the cloud,
    // while the selection, now r2, is left alone.
    EXPECT_TRUE(spinUntil([&] {
        return cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1"))->value(QStringLiteral("is_active")) ==
               QVariant(false);
    }));
}

TEST_F(RemoteRouterSession, ReopeningARemoteRouterLocallyLeavesTheRelay) {
    backend->route(QStringLiteral("10.8.0.5"), QStringLiteral("127.0.0.1"), sim->server->port());
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    ASSERT_TRUE(open(*vm, remoteRecord(QStringLiteral("r1"))));
    ASSERT_EQ(vm->executor()->mode(), ChannelMode::remote);
    // The relay's count after the remote opening; an unchanged number further down proves that
    // nothing local went through it.
    const int viaRelay = relay->executeRequests();

    // The same id but another mode. It must not count as the router that is already open, or the
    // commands would go on through the relay.
    ASSERT_TRUE(open(*vm, record(QStringLiteral("r1"))));
    ASSERT_TRUE(vm->selectedRouter());
    EXPECT_EQ(vm->selectedRouter()->mode, std::optional<ChannelMode>(ChannelMode::local));
    EXPECT_EQ(vm->executor()->mode(), ChannelMode::local);
    EXPECT_EQ(vm->executor()->host(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(vm->bind());
    // A command after the opening, so the check covers the channel in use and not the login alone.
    auto read = capture(vm->bind()->execute({QStringLiteral("/system/identity/print")}));
    ASSERT_TRUE(spinUntil([&] { return read->done; }));
    EXPECT_FALSE(read->error) << read->errorText().toStdString();
    EXPECT_EQ(relay->executeRequests(), viaRelay) << "a local opening went through the relay";
}

// A forced sign-out clears the selection while the remote opening waits for
// its cloud write: the router stays cleared, nothing is opened or stored.
TEST_F(RemoteRouterSession, SelectionClearedDuringTheActiveWriteEndsTheOpening) {
    backend->route(QStringLiteral("10.8.0.5"), QStringLiteral("127.0.0.1"), sim->server->port());
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    // Holds the opening at its first step, the cloud write that marks the router active.
    cloud.memoryDocuments().setHoldWrites(true);
    auto opening = capture(vm->selectRouter(remoteRecord(QStringLiteral("r1"))));
    ASSERT_FALSE(opening->done);
    auto cleared = capture(vm->clearSelectedRouter());
    ASSERT_TRUE(spinUntil([&] { return cleared->done; }));
    // Let go once the clearing is done, so the opening wakes up to a selection that is no longer
    // its own.
    cloud.memoryDocuments().setHoldWrites(false);
    ASSERT_TRUE(spinUntil([&] { return opening->done; }));
    EXPECT_FALSE(opening->error) << opening->errorText().toStdString();
    EXPECT_EQ(opening->value, false);
    EXPECT_FALSE(vm->selectedRouter());
    EXPECT_FALSE(vm->hasExecutor());
    EXPECT_FALSE(copy->stored);
    // The write comes before the tunnel check, so an opening ended there has not yet asked the
    // relay for anything.
    EXPECT_EQ(relay->tunnelChecks(), 0);
    EXPECT_EQ(relay->executeRequests(), 0);
}

TEST_F(RemoteRouterSession, UnansweredActiveWriteCountsAsCloudUnreachable) {
    cloud.memoryDocuments().setUnresponsive(true);
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    auto out = capture(vm->selectRouter(remoteRecord(QStringLiteral("r1"))));
    // Ends the wait for the active write. The missing answer is put down to the cloud and not to
    // the router, which has not been contacted.
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->value, false);
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("Cloud server unreachable. Check your app's internet connection."));
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::cloudDown);
    EXPECT_FALSE(vm->loginProblem()->seconds);
    EXPECT_EQ(relay->tunnelChecks(), 0);
    cloud.memoryDocuments().setUnresponsive(false);
}

TEST_F(RemoteRouterSession, BrokenOrSilentTunnelCheckIsTheCloudsFault) {
    // The check is answered with HTTP 502. That says nothing about the router, so the verdict is
    // the cloud and not an offline router.
    relay->setTunnelCheckBroken(true);
    auto vm = makeVm(sim->server->port(), relay->baseAddress());
    EXPECT_FALSE(open(*vm, remoteRecord(QStringLiteral("r1"))));
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("Tunnel check failed: the server answered HTTP 502"));
    ASSERT_TRUE(vm->loginProblem());
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::cloudDown);
    EXPECT_EQ(vm->loginProblem()->detail, QStringLiteral("tunnel check: the server answered HTTP 502"));

    relay->setTunnelCheckBroken(false);
    relay->setTunnelCheckSilent(true);
    auto out = capture(vm->selectRouter(remoteRecord(QStringLiteral("r1"))));
    // The broken check above was the first and this silent one is the second. Waiting for it makes
    // sure that the request is under way before the clock moves.
    ASSERT_TRUE(spinUntil([&] { return relay->tunnelChecks() == 2; }));
    // The limit of the tunnel check; the same 20 seconds appear in the message as 0:00:20.000000.
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->value, false);
    EXPECT_EQ(vm->errorMessage(),
              QStringLiteral("Tunnel check got no answer: TimeoutException after 0:00:20.000000: tunnel check"));
    EXPECT_EQ(vm->loginProblem()->failure, RouterLoginFailure::cloudDown);
    EXPECT_FALSE(vm->selectedRouter());
}

} // namespace
