// The data-usage-tracking panel and the Data Usage page's off note.
#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"
#include "tests/support/router_faces.h"
#include "tests/features/settings/settings_test_fixture.h"
#include "tests/support/opening_router_sim.h"
#include "tests/support/qt_printers.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace qm::traffic_tracking_panel_tests {
namespace {

using namespace settingstest;

// Drives the tracking panel and the off note as real widgets over an in-memory cloud, with a fake
// backend that holds, refuses and counts reads, writes and tunnel checks. SetUp builds the router
// view model and then the tracking view model on top of it; a test opens one surface with
// openPanel or openNote and finds its parts by object name. A click leads to a confirm dialog, and
// answer() presses one of its buttons before the test compares the backend's counts and flags with
// what the surface says. Backend settings that shape the first load must be made before that load
// starts. Work held by the backend ends only when release() moves the gate clock.
class TrackingPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored before the router view model takes the copy, so tests that select no router still
        // start with Front r1.
        copy->stored = routerRecord(QStringLiteral("r1"));
        backend.gate = &gate;
        routers = std::make_unique<RouterViewModel>(repo, sessionSeams(clock, copy));
        vm = std::make_unique<TrafficTrackingViewModel>(qm::test::flagFacesOf(*routers), cloud.documents(), clock);
        useBackend(*vm, &backend);
    }
    void TearDown() override {
        // The surfaces use the view model, so they go first. The events they leave behind are
        // drained while it still exists, and the router view model goes last because the tracking
        // one was built from its faces.
        panel.reset();
        note.reset();
        test::drainEvents();
        vm.reset();
        routers.reset();
    }
    void openPanel() {
        // The callback only counts, so a test can tell that diagnostics were asked for without
        // opening anything.
        panel = std::make_unique<TrafficTrackingDesktopView>(*vm, [this] { ++diagnostics; });
        panel->resize(640, 420);
        panel->show();
        settle();
    }
    void openNote(bool admin) {
        // The note hides itself, so it sits in a page as on the Data Usage page.
        note = std::make_unique<QWidget>();
        // The parent widget owns the note, so no pointer is kept and resetting the page deletes
        // both. The admin answer is captured by value because the note may ask for it after this
        // method has returned.
        new TrafficTrackingOffNoteDesktop(
            vm.get(), [admin] { return admin; }, [this](QString t) { toasts << t; }, note.get());
        note->resize(640, 80);
        note->show();
        settle();
    }
    void settle() {
        // One pass may not be enough, since a finished step can queue the next one. No clock moves
        // here, so work held on the gate stays held.
        for (int i = 0; i < 10; ++i) test::drainEvents();
    }
    // Ends the held reads, writes and checks.
    void release() {
        // One second equals the longest hold these tests set, so a single step ends it.
        gate.advance(1s);
        settle();
    }
    bool noteShown() const {
        auto* n = note->findChild<QWidget*>(QStringLiteral("trafficOffNote"));
        // isVisibleTo asks whether the note would show inside its page, so the answer does not
        // depend on the page's own window state.
        return n && n->isVisibleTo(note.get());
    }
    // The panel wins when both surfaces exist. A test that goes from the panel to the note must
    // reset the panel first, or the lookups below keep searching the panel.
    QWidget* root() const { return panel ? static_cast<QWidget*>(panel.get()) : note.get(); }
    QCheckBox* switchBox() const { return panel->findChild<QCheckBox*>(QStringLiteral("ttSwitch")); }
    bool shown(const char* name) const {
        auto* w = root()->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(root());
    }
    QString label(const char* name) const {
        auto* l = root()->findChild<QLabel*>(QString::fromLatin1(name));
        // A missing or hidden label gives an empty string, so comparing with a text also checks
        // that the label is visible.
        return l && l->isVisibleTo(root()) ? l->text() : QString();
    }
    QDialog* confirm() const {
        // Hidden dialogs are skipped, so one that was answered earlier but is still a child does
        // not count as open.
        for (QDialog* d : root()->findChildren<QDialog*>(QStringLiteral("ttConfirmDialog")))
            if (d->isVisible()) return d;
        return nullptr;
    }
    void answer(const char* button) {
        QDialog* d = confirm();
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(d);
        d->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        settle();
    }

    // The members are built in this order and need it: the cloud takes the clock, and the
    // repository takes the cloud's documents and the clock. The second clock serves the backend's
    // holds alone, so ending a hold does not move the time the view models see.
    FakeClock clock;
    FakeClock gate;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<MemoryRouterCopy> copy = std::make_shared<MemoryRouterCopy>();
    FlagBackend backend;
    std::unique_ptr<RouterViewModel> routers;
    std::unique_ptr<TrafficTrackingViewModel> vm;
    std::unique_ptr<TrafficTrackingDesktopView> panel;
    std::unique_ptr<QWidget> note;
    QStringList toasts;
    int diagnostics = 0;
};

TEST_F(TrackingPanel, ASpinnerWaitsForTheTunnelCheckThenTheSwitchShowsTheFlag) {
    // Set before the panel opens, because opening it starts the read and the check that have to
    // wait.
    backend.hold = 1s;
    openPanel();
    EXPECT_EQ(label("ttState"), "Loading...");
    EXPECT_TRUE(shown("ttSpinner"));
    EXPECT_FALSE(switchBox()->isVisibleTo(panel.get()));
    EXPECT_EQ(label("ttRouter"), "Front r1");
    release();
    EXPECT_EQ(label("ttState"), "Data usage tracking is off for this router");
    EXPECT_FALSE(shown("ttSpinner"));
    ASSERT_TRUE(switchBox()->isVisibleTo(panel.get()));
    EXPECT_TRUE(switchBox()->isEnabled());
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_FALSE(shown("ttBlocked"));
    // One of each shows that opening the panel loads once, and that the spinner phase did not
    // start a second round.
    EXPECT_EQ(backend.reads, 1);
    EXPECT_EQ(backend.checks, 1);
}

TEST_F(TrackingPanel, CancelWritesNothingAndEnableWritesTheFlag) {
    openPanel();
    switchBox()->click();
    settle();
    ASSERT_TRUE(confirm());
    EXPECT_EQ(confirm()->findChild<QLabel*>(QStringLiteral("ttConfirmText"))->text(),
              "The VPS records this router's data usage every hour from now on. The first hour after turning it on "
              "records nothing.");
    EXPECT_FALSE(switchBox()->isChecked()) << "the switch waits for the answer";
    answer("ttConfirmCancel");
    EXPECT_EQ(backend.writes, 0);
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_FALSE(shown("ttWriteFailed"));

    switchBox()->click();
    settle();
    answer("ttConfirmYes");
    EXPECT_EQ(backend.writes, 1);
    EXPECT_TRUE(backend.values.value(QStringLiteral("r1")));
    EXPECT_TRUE(switchBox()->isChecked());
    EXPECT_EQ(label("ttState"), "Data usage tracking is on for this router");
}

TEST_F(TrackingPanel, AFailedWriteRestoresTheSwitchAndStaysUntilTheNextRefresh) {
    openPanel();
    // Set after opening, so the flag was read normally and only the write fails.
    backend.failWrites = true;
    switchBox()->click();
    settle();
    answer("ttConfirmYes");
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_EQ(label("ttWriteFailed"), "Could not change data usage tracking: write refused");
    // A cancelled switch shows the earlier failure again.
    switchBox()->click();
    settle();
    answer("ttConfirmCancel");
    EXPECT_EQ(label("ttWriteFailed"), "Could not change data usage tracking: write refused");
    panel->refresh();
    settle();
    EXPECT_FALSE(shown("ttWriteFailed"));
}

// Confirmed while no router is selected any more, or while another surface's
// write runs: nothing is written, and the panel says the switch did not change.
TEST_F(TrackingPanel, AConfirmedSwitchThatWritesNothingSaysItDidNotChange) {
    struct Case {
        const char* name;
        // Runs while the dialog is open, between the question and the answer.
        std::function<void()> meanwhile;
        QString failure;
    };
    // The case that clears the selected router comes last, since nothing in the loop selects one
    // again. The two failure texts differ, so a text left from the first case cannot pass for the
    // second.
    const Case cases[] = {
        {"another write runs",
         [this] {
             // The hold comes before the write starts, so that write is still running when the
             // dialog is confirmed.
             backend.hold = 1s;
             detach(vm->setEnabled(false), QStringLiteral("test"));
         },
         QStringLiteral("Could not change data usage tracking: another change of data usage tracking is still being "
                        "saved. Try again when it has finished.")},
        {"no router selected", [this] { detach(routers->clearSelectedRouter(), QStringLiteral("test")); },
         QStringLiteral("Could not change data usage tracking: No router selected")},
    };
    openPanel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.hold = 0s;
        switchBox()->click();
        settle();
        ASSERT_TRUE(confirm());
        c.meanwhile();
        settle();
        // Counted after the other change has started, so only a write caused by the answer could
        // raise it.
        const int writes = backend.writes;
        answer("ttConfirmYes");
        EXPECT_EQ(backend.writes, writes) << "nothing more is written";
        EXPECT_EQ(label("ttWriteFailed"), c.failure);
        // Lets the held write of the first case finish. It writes false, so the flag reads false
        // whether or not an entry exists.
        release();
        EXPECT_FALSE(backend.values.value(QStringLiteral("r1"), false));
    }
}

// Asked on Front, answered after the shop selected Back: neither router's flag
// is written, and the surface says the switch was stopped.
TEST_F(TrackingPanel, AnAnswerGivenAfterAnotherRouterWasSelectedWritesNoFlag) {
    test::OpeningRouterSim sim(clock, QStringLiteral("abcd-1234"), QStringLiteral("RB"));
    ASSERT_TRUE(sim.ok);
    // The tracking view model was built from the old router view model's faces, so it has to go
    // before that one is replaced.
    vm.reset();
    routers = std::make_unique<RouterViewModel>(repo, sessionSeams(clock, copy, sim.server->port()));
    vm = std::make_unique<TrafficTrackingViewModel>(qm::test::flagFacesOf(*routers), cloud.documents(), clock);
    // SetUp attached the backend to the earlier view model; this new one needs it again.
    useBackend(*vm, &backend);
    const RouterModel back = routerRecord(QStringLiteral("r2"));
    // SetUp stores only r1, so r2 is put into the in-memory cloud before the loop selects it.
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), back.toMap());
    const QString stopped = QStringLiteral("Could not change data usage tracking: Stopped: another router was "
                                           "selected. Nothing more was sent to Front r1.");
    struct Surface {
        const char* name;
        std::function<void()> ask;
        // Each surface reports in its own place: the panel in its failure label, the note in a
        // toast. value(0) gives an empty string when there is no toast, so the comparison fails
        // without reading past the list.
        std::function<QString()> told;
    };
    const Surface surfaces[] = {
        {"the panel's switch",
         [this] {
             openPanel();
             switchBox()->click();
         },
         [this] { return label("ttWriteFailed"); }},
        {"the note's Turn on",
         [this] {
             openNote(true);
             note->findChild<QPushButton*>(QStringLiteral("trafficTurnOn"))->click();
         },
         [this] { return toasts.value(0); }},
    };
    for (const Surface& s : surfaces) {
        SCOPED_TRACE(s.name);
        // The round before ended on Back, so Front is selected again and its flag loaded before
        // the surface asks.
        auto front = test::capture(routers->selectRouter(routerRecord(QStringLiteral("r1"))));
        ASSERT_TRUE(test::spinUntil([&] { return front->done; }));
        test::run(vm->load(true));
        s.ask();
        settle();
        ASSERT_TRUE(confirm());
        auto opened = test::capture(routers->selectRouter(back));
        ASSERT_TRUE(test::spinUntil([&] { return opened->done; }));
        // Without a real change to Back, the unchanged flags below would prove nothing.
        ASSERT_TRUE(opened->value.value_or(false)) << opened->errorText().toStdString();
        settle();
        const int writes = backend.writes;
        answer("ttConfirmYes");
        EXPECT_EQ(backend.writes, writes) << "no flag is written";
        // contains is stricter than reading the value: an entry written as false would also be a
        // write.
        EXPECT_FALSE(backend.values.contains(QStringLiteral("r2"))) << "Back's flag untouched";
        EXPECT_FALSE(backend.values.contains(QStringLiteral("r1")));
        EXPECT_EQ(s.told(), stopped);
        // With the panel gone, root() finds the note in the next round, and the emptied list makes
        // value(0) that round's own toast.
        panel.reset();
        note.reset();
        toasts.clear();
    }
}

TEST_F(TrackingPanel, ABrokenTunnelDisablesTheSwitchAndOffersDiagnostics) {
    backend.findings = {QStringLiteral("interface")};
    openPanel();
    ASSERT_TRUE(switchBox()->isVisibleTo(panel.get()));
    // A blocked switch stays visible but disabled, unlike a failed read, which hides it.
    EXPECT_FALSE(switchBox()->isEnabled());
    ASSERT_TRUE(shown("ttBlocked"));
    panel->findChild<QPushButton*>(QStringLiteral("ttDiagnose"))->click();
    EXPECT_EQ(diagnostics, 1);
}

TEST_F(TrackingPanel, AFailedReadShowsRedTextAndNoSwitch) {
    backend.failReads = true;
    openPanel();
    EXPECT_EQ(label("ttState"), "Could not read data usage tracking for this router.");
    EXPECT_FALSE(switchBox()->isVisibleTo(panel.get()));
    EXPECT_FALSE(shown("ttSpinner"));
}

TEST_F(TrackingPanel, TheNoteShowsOnlyWhileKnownOffAndTurnOnNeedsRouterAdmin) {
    struct Case {
        const char* name;
        bool admin;
        bool failRead;
        bool flag;
        bool noteShown;
        bool turnOn;
    };
    // The note needs a successful read and a flag that is off; the button also needs the admin
    // right. In the last row the stored flag is off but cannot be read, and unknown does not count
    // as off.
    const Case cases[] = {
        {"off, admin", true, false, false, true, true},
        {"off, no router.admin", false, false, false, true, false},
        {"on", true, false, true, false, false},
        {"unreadable", true, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.failReads = c.failRead;
        backend.values.insert(QStringLiteral("r1"), c.flag);
        // The rounds share one view model, so each loads again after its backend settings and
        // before its note opens.
        test::run(vm->load(true));
        openNote(c.admin);
        EXPECT_EQ(noteShown(), c.noteShown);
        EXPECT_EQ(shown("trafficTurnOn"), c.turnOn);
        if (c.noteShown) {
            EXPECT_EQ(label("trafficOffText"), "Data usage tracking is off for this router");
        }
        note.reset();
    }
}

TEST_F(TrackingPanel, TurnOnThenCancelWritesNothingAndAFailedWriteToasts) {
    // The panel loads for itself when opened, but here the flag is loaded first so that the note
    // has a known state to show.
    test::run(vm->load());
    openNote(true);
    ASSERT_TRUE(noteShown());
    note->findChild<QPushButton*>(QStringLiteral("trafficTurnOn"))->click();
    settle();
    answer("ttConfirmCancel");
    EXPECT_EQ(backend.writes, 0);
    EXPECT_TRUE(toasts.isEmpty());

    backend.failWrites = true;
    note->findChild<QPushButton*>(QStringLiteral("trafficTurnOn"))->click();
    settle();
    answer("ttConfirmYes");
    // The backend counts attempts, so the refused write is counted too.
    EXPECT_EQ(backend.writes, 1);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Could not change data usage tracking: write refused")});

    backend.failWrites = false;
    note->findChild<QPushButton*>(QStringLiteral("trafficTurnOn"))->click();
    settle();
    answer("ttConfirmYes");
    EXPECT_TRUE(backend.values.value(QStringLiteral("r1")));
    EXPECT_FALSE(noteShown()) << "the note leaves once tracking is on";
    // Still the one toast from the refused write: success adds none.
    EXPECT_EQ(toasts.size(), 1);
}

} // namespace
} // namespace qm::traffic_tracking_panel_tests
