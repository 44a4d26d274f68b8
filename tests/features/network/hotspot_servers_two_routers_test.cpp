// The extra hotspots' changes on a shop with two routers: a change asked on
// Front's list never reaches Back, whether Back is selected before the press
// or while the change runs, and the text says what stays on Front.
#include "l10n/app_localizations.h"

#include <QSignalSpy>
#include "tests/features/network/hotspot_servers_test_fixture.h"
#include "tests/support/two_routers.h"

namespace hotspot_servers_two_routers_tests {

using namespace qm;
using namespace qm::test;

// Port roles on Front's bridge ports that can select Back while a port moves.
class SwitchingPortRoles : public hstest::SimPortRoles {
public:
    using SimPortRoles::SimPortRoles;
    // The base makes the move first, so the switch of routers falls between one finished move and
    // the next one.
    QCoro::Task<bool> setRole(QString port, HotspotPortRole role) override {
        const bool moved = co_await SimPortRoles::setRole(std::move(port), std::move(role));
        // Emptied before it is called, so it runs at one port only and a second move of the same
        // assignment cannot select Back again. It runs whether or not the port was moved.
        if (onMove) std::exchange(onMove, {})();
        co_return moved;
    }
    std::function<void()> onMove;
};

// Runs the view model over the selection of two simulated routers. The port roles stay bound to
// Front's tables whichever router is selected, while the hotspot sentences follow the session.
class HotspotServersTwoRoutersTest : public TwoRouters {
protected:
    void SetUp() override {
        // Both routers get the same layout, so a sentence meant for Front would also find its
        // place on Back and show there as a change.
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) { hstest::addVlanLayout(r); }));
        roles = std::make_unique<SwitchingPortRoles>(front);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        servers = std::make_unique<HotspotServersViewModel>(vm->selection(), roles.get(),
                                                            [] { return QStringLiteral("login.quillmeade.lan"); });
        awaitIdle();
        // One entry, the main hotspot: the PPPoE and management VLANs are not listed.
        ASSERT_EQ(servers->servers().size(), 1);
    }
    void TearDown() override {
        // The view model works on the base's selection and points to roles, so it goes before
        // either.
        servers.reset();
        TwoRouters::TearDown();
    }
    void awaitIdle() {
        EXPECT_TRUE(spinUntil([&] { return !servers->busy(); }));
        drainEvents();
    }
    // Runs the task to its end and hands out its value. An exception is recorded as a test
    // failure, and without a value the result is T{}: false for a bool, empty for an optional. T
    // therefore needs a default constructor.
    template <typename T>
    T await(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "the task did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value ? std::move(*out->value) : T{};
    }
    // The refusal in English, whatever language the app is set to; an empty string means there is
    // nothing to tell.
    QString text() const {
        return hotspotRefusalText(AppLocalizations::lookup(QStringLiteral("en")), *servers).value_or(QString());
    }
    bool has(const sim::SimRouter& r, const char* path, const char* key, const char* value) const {
        return r.findItem(QString::fromLatin1(path), QString::fromLatin1(key), QString::fromLatin1(value)).has_value();
    }

    std::unique_ptr<SwitchingPortRoles> roles;
    std::unique_ptr<HotspotServersViewModel> servers;
};

// For a change stopped before its end where no creation had to be undone; moved ports are named
// after it.
const QString kStopped = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
// For a creation stopped on its way, whose rows were removed from Front again.
const QString kCreationTakenBack = QStringLiteral(
    "Stopped: another router was selected. The hotspot was not made on Front. What it had made there was removed.");
// For a change asked while the list still belongs to the router selected before; it is refused at
// the start.
const QString kOtherList = QStringLiteral("The hotspot list is from another router. It is being read again.");

enum class Action { create, remove, assign };
// beforePress selects Back ahead of the call, while Front's list is still the one held.
// duringAction lets the call start on Front and selects Back at a given sentence or at the first
// port move.
enum class When { beforePress, duringAction };

struct Row {
    const char* name;
    Action action;
    When when;
    // The sentence on Front that Back's selection follows (during the action).
    const char* switchAfter;
    // The expected message, where an empty one means that none is shown.
    QString text;
    // A deletion past its port moves ends on Front all the same.
    bool done = false;
};

TEST_F(HotspotServersTwoRoutersTest, AChangeAskedOnFrontsListNeverReachesBackAndLeavesNothingHalfDoneOnFront) {
    // In the second row Back is selected as Front hears the fifth of the ten sentences, so the
    // VLAN rows and list members made before it have to be taken back. The last row has no
    // sentence to wait for, because port moves are not sentences here; its switch hangs on onMove.
    const std::vector<Row> rows{
        {"create, Back selected first", Action::create, When::beforePress, nullptr, kOtherList},
        {"create, Back selected mid-way", Action::create, When::duringAction, "/ip/address/add", kCreationTakenBack},
        {"delete, Back selected first", Action::remove, When::beforePress, nullptr, kOtherList},
        {"delete, Back selected mid-way", Action::remove, When::duringAction, "/ip/hotspot/remove", QString(), true},
        {"assign ports, Back selected first", Action::assign, When::beforePress, nullptr, kOtherList},
        {"assign ports, Back selected mid-way", Action::assign, When::duringAction, nullptr,
         kStopped + QStringLiteral(" (ether3 already moved.)")},
    };
    // The rows share both routers, so each one first brings Front to a known state.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        awaitIdle();
        // Front holds a whole Guest for the changes of an existing hotspot, and none for a creation.
        if (has(front, "/interface/vlan", "name", "vlan_hs_Guest")) {
            // A refused deletion leaves its Guest standing: the one of the third row is deleted
            // here before the fourth row makes its own.
            ASSERT_TRUE(await(servers->deleteHotspotServer(QStringLiteral("vlan_hs_Guest")))) << text().toStdString();
        }
        if (row.action != Action::create) {
            ASSERT_TRUE(await(servers->createHotspotServer(QStringLiteral("Guest")))) << text().toStdString();
        }
        // Taken after the preparation, so that its own changes do not count as differences.
        const auto frontBefore = hstest::hotspotTables(front);
        const auto backBefore = hstest::hotspotTables(back);
        // Marks how much Back has heard so far; only sentences after this point are judged below.
        const qsizetype backHeard = backServer->received().size();
        roles->moves.clear();

        if (row.when == When::beforePress) {
            // No wait for the list follows, so the press meets a view model that still holds
            // Front's list.
            ASSERT_NO_FATAL_FAILURE(select(Which::back));
        } else if (row.switchAfter) {
            const QString word = QString::fromLatin1(row.switchAfter);
            // The word is captured by value, since the hook outlives this block.
            selectBackWhenFrontHears([word](const QStringList& w) { return w.value(0) == word; });
        } else {
            // Only starts the selection and keeps its task in backOpening. Waiting here would hold
            // up the port move that is still running.
            roles->onMove = [this] { backOpening = capture(vm->session().selectRouter(modelOf(Which::back))); };
        }
        bool done = false;
        switch (row.action) {
        case Action::create: done = await(servers->createHotspotServer(QStringLiteral("Guest"))); break;
        case Action::remove: done = await(servers->deleteHotspotServer(QStringLiteral("vlan_hs_Guest"))); break;
        // Two ports, so the stop can be seen between them: ether3 moves, Back is selected, and
        // ether4 has to stay.
        case Action::assign:
            done = await(servers->assignPorts(QStringLiteral("vlan_hs_Guest"),
                                              {QStringLiteral("ether3"), QStringLiteral("ether4")}));
            break;
        }
        // In the other rows select() above already brought Back up.
        if (row.when == When::duringAction) {
            ASSERT_NO_FATAL_FAILURE(waitForBack());
        }
        // Without this the hook could fire again in the next row, on the sentences that prepare
        // Front.
        QObject::disconnect(switchConnection);
        backOpening.reset();
        awaitIdle();

        EXPECT_EQ(done, row.done);
        // An assignment's message is read from error(); creations and deletions are read as the
        // text shown for a refusal.
        EXPECT_EQ(row.action == Action::assign ? servers->error().value_or(QString()) : text(), row.text);
        EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty());
        EXPECT_EQ(hstest::hotspotTables(back), backBefore);
        // Front is left as the text says.
        const auto frontAfter = hstest::hotspotTables(front);
        if (row.when == When::beforePress) {
            EXPECT_EQ(frontAfter, frontBefore);
            EXPECT_TRUE(roles->moves.isEmpty());
        } else if (row.action == Action::create) {
            // The creation had begun, so equal tables mean that each row it made was removed
            // again.
            EXPECT_EQ(frontAfter, frontBefore);
        } else if (row.action == Action::remove) {
            // The tables cannot be compared with frontBefore, which held a Guest. Back is selected
            // at the first lines of the deletion, and the rows checked here go on being removed
            // from Front after that.
            for (const char* path :
                 {"/ip/hotspot", "/ip/hotspot/profile", "/ip/dhcp-server", "/ip/pool", "/interface/vlan"})
                for (const sim::SimItem& item : front.items(QString::fromLatin1(path)))
                    EXPECT_FALSE(item.value(QStringLiteral("name")).contains(QLatin1String("Guest"))) << path;
            EXPECT_FALSE(has(front, "/ip/address", "interface", "vlan_hs_Guest"));
        } else {
            // Exactly one move: the port moved before the switch is not taken back, and the second
            // was not begun.
            EXPECT_EQ(roles->moves, QStringList{QStringLiteral("ether3→vlan_hs_Guest")});
        }
        // The list on screen is Back's now.
        EXPECT_EQ(servers->servers().size(), 1);
    }
}

// Stops a creation at each kind of write that still has another after it. The last sentence, the
// hotspot's own add, is not among them.
TEST_F(HotspotServersTwoRoutersTest, ACreationStoppedByBacksSelectionAtAnyWriteLeavesNothingOfItOnEitherRouter) {
    const char* const writes[] = {"/interface/bridge/vlan/add",
                                  "/interface/vlan/add",
                                  "/interface/list/member/add",
                                  "/ip/address/add",
                                  "/ip/pool/add",
                                  "/ip/dhcp-server/network/add",
                                  "/ip/dhcp-server/add",
                                  "/ip/hotspot/profile/add"};
    for (const char* write : writes) {
        SCOPED_TRACE(write);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        awaitIdle();
        // Read anew in each round, although a clean rollback leaves the same tables every time.
        const auto frontBefore = hstest::hotspotTables(front);
        const auto backBefore = hstest::hotspotTables(back);
        const qsizetype backHeard = backServer->received().size();
        const QString word = QString::fromLatin1(write);
        // The spies are made per write, so their counts start at zero in each round.
        QSignalSpy stopped(&vm->selection(), &SelectedRouter::actionStopped);
        QSignalSpy takenBack(&vm->selection(), &SelectedRouter::actionTakenBack);
        selectBackWhenFrontHears([word](const QStringList& w) { return w.value(0) == word; });
        // Returns false only after the clean-up, so Front can be compared below without waiting
        // for further removals.
        EXPECT_FALSE(await(servers->createHotspotServer(QStringLiteral("Guest"))));
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        QObject::disconnect(switchConnection);
        backOpening.reset();
        awaitIdle();

        EXPECT_EQ(text(), kCreationTakenBack);
        // The shop hears once that it was taken back, not that nothing more went to Front.
        EXPECT_EQ(stopped.count(), 0);
        // Asserted rather than expected, because the next line reads the first signal.
        ASSERT_EQ(takenBack.count(), 1);
        // The signal names the router the action ran on, not the one selected now.
        EXPECT_EQ(takenBack.first().value(0).toString(), QStringLiteral("Front"));
        EXPECT_FALSE(servers->rollbackIncomplete());
        EXPECT_EQ(hstest::hotspotTables(front), frontBefore);
        EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty());
        EXPECT_EQ(hstest::hotspotTables(back), backBefore);
    }
}

// Here the router's refusal starts the rollback, and the switch comes only while it runs. The
// clean-up has to stay with the router the rows were made on.
TEST_F(HotspotServersTwoRoutersTest, ACleanUpAfterAFailedSentenceStillEndsOnFrontWhenBackIsSelectedMeanwhile) {
    // The pool is the sixth sentence, so five rows stand when it is refused: the bridge VLAN, the
    // VLAN interface, two list members and the address.
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/ip/pool/add");
    refused.message = QStringLiteral("failure: refused by test");
    frontServer->addFault(refused);
    const auto frontBefore = hstest::hotspotTables(front);
    const auto backBefore = hstest::hotspotTables(back);
    const qsizetype backHeard = backServer->received().size();
    // The clean-up removes the address first; Back is selected as Front hears it.
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/ip/address/remove"); });
    // With the address taken first, four removals are left once Back is selected, and all of them
    // must still reach Front.
    EXPECT_FALSE(await(servers->createHotspotServer(QStringLiteral("Guest"))));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    awaitIdle();

    // The message stays the router's refusal and says nothing of the other router, since the
    // creation had already failed when Back was selected.
    EXPECT_EQ(text(), QStringLiteral("/ip/pool/add — refused by test\nEverything it had already made was removed."));
    EXPECT_FALSE(servers->rollbackIncomplete());
    EXPECT_EQ(hstest::hotspotTables(front), frontBefore);
    EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty());
    EXPECT_EQ(hstest::hotspotTables(back), backBefore);
}

// The shop answers a question of a flow on Front's list (the new hotspot's
// name, the delete's confirmation, the ports picker) while Back is selected
// and its list read: the answer changes nothing on Back, which holds a Guest
// of the same name, and the flow says it stopped.
TEST_F(HotspotServersTwoRoutersTest, AnAnswerGivenOnFrontsListWhileBackIsSelectedChangesNothingOnBack) {
    // Both routers get a Guest of the same name. A deletion or port move sent to the wrong router
    // would then succeed there and show in Back's tables.
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    awaitIdle();
    ASSERT_TRUE(await(servers->createHotspotServer(QStringLiteral("Guest")))) << text().toStdString();
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    awaitIdle();
    ASSERT_TRUE(await(servers->createHotspotServer(QStringLiteral("Guest")))) << text().toStdString();

    // Back is selected and its list read while the question is open.
    auto selectBackMeanwhile = [this] {
        // Waits until Back's list has been read as well. The list and the selection then agree
        // again, so the flow can only notice the change by the router it began on; the expected
        // text is therefore kStopped and not kOtherList.
        backOpening = capture(vm->session().selectRouter(modelOf(Which::back)));
        EXPECT_TRUE(spinUntil([&] { return backOpening->done && !servers->busy(); }));
    };
    HotspotServerAsks asks;
    // Answers yes, so only the change of router can keep the deletion from running.
    asks.confirmDelete = [&](QString) -> QCoro::Task<bool> {
        selectBackMeanwhile();
        co_return true;
    };
    // Neither router has a Cafe, so the creation cannot be refused for a name already in use.
    asks.name = [&]() -> QCoro::Task<std::optional<QString>> {
        selectBackMeanwhile();
        co_return QStringLiteral("Cafe");
    };
    // Picks every port offered, so an assignment that went on would certainly leave moves behind.
    asks.ports = [&](QString,
                     QList<QPair<QString, HotspotPortRole>> offered) -> QCoro::Task<std::optional<QStringList>> {
        selectBackMeanwhile();
        QStringList picked;
        for (const auto& [port, role] : offered) picked << port;
        co_return picked;
    };
    enum class Flow { create, remove, assign };
    for (const Flow flow : {Flow::create, Flow::remove, Flow::assign}) {
        SCOPED_TRACE(flow == Flow::create ? "create" : flow == Flow::remove ? "delete" : "assign ports");
        // Each flow starts with Front selected and its list read, because the question asked in
        // the round before left Back selected.
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        awaitIdle();
        const auto frontBefore = hstest::hotspotTables(front);
        const auto backBefore = hstest::hotspotTables(back);
        const qsizetype backHeard = backServer->received().size();
        roles->moves.clear();

        std::optional<HotspotFlowNote> note;
        // These calls ask their questions themselves and end with a note, unlike
        // createHotspotServer and its like, which take the answer as an argument.
        switch (flow) {
        case Flow::create: note = await(servers->create(asks)); break;
        case Flow::remove: note = await(servers->remove(QStringLiteral("vlan_hs_Guest"), asks)); break;
        case Flow::assign: note = await(servers->assignPortsTo(QStringLiteral("vlan_hs_Guest"), asks)); break;
        }
        // Lets go of the finished selection before the next round starts another.
        backOpening.reset();
        awaitIdle();

        // A flow that ends without a note fails here too, because stopping silently would leave
        // the shop thinking the change was made.
        EXPECT_TRUE(note && note->failed);
        EXPECT_EQ(note ? note->text : QString(), kStopped);
        EXPECT_TRUE(writesOf(*backServer, backHeard).isEmpty());
        EXPECT_EQ(hstest::hotspotTables(back), backBefore);
        // Front stays as it was as well: the answer comes before the first write, so there is
        // nothing to take back.
        EXPECT_EQ(hstest::hotspotTables(front), frontBefore);
        EXPECT_TRUE(roles->moves.isEmpty());
    }
}

} // namespace hotspot_servers_two_routers_tests
