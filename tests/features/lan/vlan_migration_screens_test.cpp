// The Network Layout panel and narrow screen over an old two-bridge router,
// offscreen: from the check to the done view, findings and the plan, the
// overlap question, the run and its message.
#include "core/desktop/table/desktop_table_view.h"
#include "core/scripts/vlan_migration_plan.h"
#include "features/lan/view/vlan_migration_view.h"
#include "features/lan/view_desktop/vlan_migration_desktop_view.h"
#include "l10n/app_localizations.h"
#include "tests/features/lan/vlan_migration_sim_fixture.h"
#include "tests/support/shown_messages.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::vlan_migration_screens_test {
namespace {

using namespace std::chrono_literals;

// Test parameter that decides which widget open() builds and which expectations apply, since some
// parts exist only on the desktop.
enum class Form { desktop, narrow };

// The view model lives in the base fixture as vm and is created only by open(), so a test seeds
// the router first, then calls open(), then settlePreflight(). The screen refers to that view
// model, so it has to be reset before vm is reset or replaced.
class MigrationScreens : public vlan_migration_sim::MigrationSim, public ::testing::WithParamInterface<Form> {
protected:
    bool desktop() const { return GetParam() == Form::desktop; }
    // The assertions compare English literals, so the process-wide locale is set for each test
    // whatever an earlier one left behind.
    void SetUp() override {
        MigrationSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    // Teardown runs from the outermost user inward: open dialogs, then the screen, then a drain so
    // that flows and deferred deletions they leave behind can finish, and only then the base,
    // which destroys the view model they refer to.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) delete w;
        screen.reset();
        test::drainEvents();
        MigrationSim::TearDown();
    }
    // The panel or the narrow screen, shown; it starts its preflight.
    void open(UplinkOverlapConfirm overlap = {}) {
        // Either branch calls model(), which builds a new view model and destroys the one before
        // it. A test that opens twice therefore resets its old screen first.
        if (desktop()) {
            auto* view = new VlanMigrationDesktopView(model(), std::move(overlap));
            // Holds the raw view pointer, so it may be called only while screen still owns this
            // view. Calling startMigration() directly, rather than clicking the button, hands the
            // test the task itself, so it can wait for the flow's end.
            startFlow = [view] { return view->startMigration(); };
            screen.reset(view);
            view->resize(1000, 800);
        } else {
            auto* view = new VlanMigrationView(model(), std::move(overlap));
            startFlow = [view] { return view->startMigration(); };
            screen.reset(view);
            view->resize(420, 800);
        }
        screen->show();
    }
    // The last message the screen gave: a toast on the desktop, a snack bar on the narrow screen (kept as
    // shown: either goes after a few seconds of real time).
    QString message() const {
        const QStringList& given = desktop() ? shown.toasts : shown.snackBars;
        // With no message given yet this is an empty string, which lets a test assert that the
        // screen stayed silent.
        return given.isEmpty() ? QString() : given.last();
    }
    // Idleness alone is not enough to wait for, because the view model is also idle before its
    // check starts; a plan or at least one issue shows that the check has ended. The fake clock
    // gets up to 20 seconds, and the drain afterwards lets the widgets redraw from the result.
    void settlePreflight() {
        EXPECT_TRUE(test::drive(
            clock, [&] { return !vm->busy() && (vm->plan() || !vm->issues().isEmpty()); }, 20s));
        test::drainEvents();
    }
    template <typename W = QWidget>
    W* find(const QString& key) const {
        // Looks up by object name at any depth under the screen and gives null when nothing
        // matches, so the default QWidget type serves for plain "is it there" checks.
        return screen->findChild<W*>(key);
    }
    // A missing label reads as an empty string, so a comparison with the expected text fails
    // normally instead of dereferencing null.
    QString label(const QString& key) const {
        auto* l = find<QLabel>(key);
        return l ? l->text() : QString();
    }
    // Searches the application's top-level widgets and demands visibility, so a dialog that is
    // closed but not yet deleted counts as gone.
    QDialog* dialog(const char* name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                return d;
        return nullptr;
    }
    void addUplinkOverlappingThePppoeNetwork() {
        iface(QStringLiteral("ether1"), QStringLiteral("ether"));
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.20.21.5/24")},
                                                       {QStringLiteral("network"), QStringLiteral("10.20.21.0")},
                                                       {QStringLiteral("interface"), QStringLiteral("ether1")}});
        router.addItem(QStringLiteral("/ip/route"),
                       {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                        {QStringLiteral("gateway"), QStringLiteral("10.20.21.1")},
                        {QStringLiteral("immediate-gw"), QStringLiteral("10.20.21.1%ether1")},
                        {QStringLiteral("active"), QStringLiteral("true")}});
    }
    test::ShownMessages shown;
    std::unique_ptr<QWidget> screen;
    std::function<QCoro::Task<>()> startFlow;
};

TEST_P(MigrationScreens, OpeningChecksThenShowsTheDoneViewForAMigratedRouter) {
    // A bridge of this name is enough for the check to end on the done view, even though the two
    // old bridges are still there.
    router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("QM_Bridge")}});
    open();
    // Looked at on the model's first busy notice, after the screen has redrawn for it: the simulator's
    // answers can end the check before a test that waits would look.
    bool looked = false;
    const auto lookWhileChecking = [&] {
        // The flag makes this a single look at the first busy notice; later notices may come when
        // a result is already on display.
        if (looked || !vm->busy()) return;
        looked = true;
        EXPECT_TRUE(find(QStringLiteral("vlanChecking"))) << "the checking view while nothing is found yet";
        EXPECT_FALSE(find(QStringLiteral("vlanIntro")));
        EXPECT_FALSE(find<QToolButton>(QStringLiteral("vlanRefresh"))->isEnabled());
    };
    // Qt calls directly connected slots in the order they were connected, so this one runs after
    // those the screen connected during open(). The screen is also the context object, which ends
    // the connection when it is destroyed.
    QObject::connect(vm.get(), &VlanMigrationViewModel::changed, screen.get(), lookWhileChecking);
    // The busy notice may already have passed during open(), before the connection existed, so the
    // current state is looked at once by hand.
    lookWhileChecking();
    ASSERT_TRUE(test::spinUntil([&] { return looked; }));
    settlePreflight();
    EXPECT_EQ(label(QStringLiteral("vlanDoneTitle")), QStringLiteral("Already on the VLAN layout"));
    EXPECT_FALSE(find(QStringLiteral("vlanSecurity"))) << "no security card without a migration";
    EXPECT_FALSE(find(QStringLiteral("vlanMigrate")));
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("vlanRefresh"))->isEnabled());
}

TEST_P(MigrationScreens, FindingsDecideWhetherThePlanAndMigrateShow) {
    struct Case {
        const char* name;
        std::function<void(sim::SimRouter&)> seed;
        bool plan;
    };
    // The cases share one router and their seeds are not undone, so the clean case has to come
    // before the one that changes the version.
    const QList<Case> cases{
        {"clean", [](sim::SimRouter&) {}, true},
        {"RouterOS 6 blocks",
         [](sim::SimRouter& r) {
             // The free space is the value the fixture already seeded, so the version is the only
             // difference from the clean case.
             r.setValues(QStringLiteral("/system/resource"),
                         {{QStringLiteral("version"), QStringLiteral("6.49.10")},
                          {QStringLiteral("free-hdd-space"), QStringLiteral("9000000")}});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.seed(router);
        open();
        settlePreflight();
        EXPECT_EQ(find(QStringLiteral("vlanPlan")) != nullptr, c.plan);
        if (desktop()) {
            EXPECT_EQ(find(QStringLiteral("vlanPorts")) != nullptr, c.plan);
        }
        // The button exists in both cases and is merely disabled by a blocker; checking again
        // stays possible either way, so the user can retry after changing the router.
        EXPECT_EQ(find<QPushButton>(QStringLiteral("vlanMigrate"))->isEnabled(), c.plan);
        EXPECT_TRUE(find<QPushButton>(QStringLiteral("vlanCheckAgain"))->isEnabled());
        if (!c.plan) {
            if (desktop()) {
                EXPECT_TRUE(find(QStringLiteral("vlanFindings")));
            }
            EXPECT_FALSE(vm->blockers().isEmpty());
            // The first finding on screen has to be the first blocker, so a blocker is not hidden
            // behind lesser findings.
            EXPECT_EQ(label(QStringLiteral("vlanFinding0")), vm->blockers().first().text);
        } else {
            // The same ten-minute delay is worded differently on each form, and the label must
            // match the whole text, not just contain it.
            const QString restore = desktop() ? QStringLiteral("10 minutes") : QStringLiteral("10 min auto-restore");
            bool named = false;
            for (QLabel* l : screen->findChildren<QLabel*>())
                if (l->text() == restore) named = true;
            EXPECT_TRUE(named) << "the plan names the rollback delay the arm uses";
        }
        // The screen goes before the view model it was built on; the next round's open() then
        // starts from nothing.
        screen.reset();
        vm.reset();
    }
}

TEST_P(MigrationScreens, AnOverlapAnsweredWithAnythingButContinueNeverAsksToMigrate) {
    addUplinkOverlappingThePppoeNetwork();
    int asked = 0;
    bool go = false;
    // Both locals are captured by reference and go is read when the question is answered, so one
    // screen can be told no in the first round and yes in the second.
    open([&](QWidget*, QList<UplinkOverlap> overlaps, QString) -> QCoro::Task<bool> {
        ++asked;
        EXPECT_FALSE(overlaps.isEmpty());
        co_return go;
    });
    settlePreflight();
    ASSERT_FALSE(vm->overlaps().isEmpty()) << "the uplink overlaps a planned network";
    ASSERT_TRUE(find<QPushButton>(QStringLiteral("vlanMigrate"))->isEnabled());
    // Clears what the check sent, so the counts below concern only the flows. It is not cleared
    // again, which makes the last count cover the declined round and the cancelled one together.
    server->clearReceived();
    auto declined = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return declined->done; }));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(dialog("vlanConfirm"));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);

    // The second round also proves that an answer is not remembered: asked rises to 2, and only
    // the yes brings up the confirmation, where cancelling still has to leave the router without a
    // new script.
    go = true;
    auto cancelled = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return dialog("vlanConfirm") != nullptr; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialog("vlanConfirm")->findChild<QLabel*>(QStringLiteral("vlanConfirmCable")) != nullptr, desktop())
        << "the cable warning is the desktop's";
    dialog("vlanConfirm")->findChild<QPushButton*>(QStringLiteral("vlanConfirmCancel"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return cancelled->done; }));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
}

TEST_P(MigrationScreens, TheFlowStopsWhereNoOneCanAnswerAndWhenTheScreenGoes) {
    // An overlap and no one to ask about it: no confirmation, nothing sent.
    addUplinkOverlappingThePppoeNetwork();
    open();
    settlePreflight();
    ASSERT_FALSE(vm->overlaps().isEmpty());
    server->clearReceived();
    // The default-constructed UplinkOverlapConfirm means there is nobody to ask, and the flow must
    // then end by itself, without a dialog or a message, rather than take silence as consent.
    auto unasked = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return unasked->done; }));
    EXPECT_FALSE(dialog("vlanConfirm"));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
    EXPECT_TRUE(message().isEmpty());

    // The screen closed while its confirmation is open: the question goes with it and nothing runs.
    screen.reset();
    test::drainEvents();
    // The router keeps its overlapping address from the first half, so this screen needs a
    // callback that agrees, or the flow would never reach the confirmation.
    open([](QWidget*, QList<UplinkOverlap>, QString) -> QCoro::Task<bool> { co_return true; });
    settlePreflight();
    auto closed = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return dialog("vlanConfirm") != nullptr; }));
    // Destroys the view while its own coroutine is suspended on the dialog. The task must still
    // complete, which the next wait checks, and the view model outlives the screen so its idle
    // state can be read afterwards.
    screen.reset();
    ASSERT_TRUE(test::spinUntil([&] { return closed->done; }));
    test::drainEvents();
    EXPECT_FALSE(dialog("vlanConfirm"));
    EXPECT_FALSE(vm->busy());
    // The received list was last cleared before the first flow, so this zero covers both flows and
    // the second check between them.
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
}

TEST_P(MigrationScreens, ARunDisablesTheControlsShowsEachStepAndEndsOnTheDoneView) {
    open();
    settlePreflight();
    ASSERT_TRUE(vm->mayMigrate()) << vm->issues().size();
    QStringList steps;
    // The changed signal can fire several times within one step, so a step is recorded only when
    // it differs from the last one: notices A, A, B give the list A, B.
    QObject::connect(vm.get(), &VlanMigrationViewModel::changed, screen.get(), [&] {
        if (vm->busy() && vm->step() && (steps.isEmpty() || steps.last() != *vm->step())) steps << *vm->step();
    });
    // The migration script answers late, so the run can be watched.
    server->addFault({.kind = sim::SimFault::Kind::Delay,
                      .command = QStringLiteral("/system/script/run"),
                      .delay = std::chrono::seconds(3),
                      .after = 2});
    auto run = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return dialog("vlanConfirm") != nullptr; }));
    dialog("vlanConfirm")->findChild<QPushButton*>(QStringLiteral("vlanConfirmGo"))->click();
    // Until the run is idle again its controls must stay disabled, so the test first waits for a
    // moment when the view model is both busy and on a named step.
    ASSERT_TRUE(test::spinUntil([&] { return vm->busy() && vm->step(); }));
    test::drainEvents();
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("vlanRefresh"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("vlanCheckAgain"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("vlanMigrate"))->isEnabled());
    if (desktop()) {
        EXPECT_TRUE(find(QStringLiteral("vlanProgress")));
    }
    // Screen and view model are compared after the same drain, with no waiting in between, so the
    // step cannot move on between the two readings.
    EXPECT_EQ(label(QStringLiteral("vlanStep")), *vm->step());

    ASSERT_TRUE(test::drive(
        clock, [&] { return run->done; }, 60s));
    test::drainEvents();
    // At least three successive steps must have been announced; on failure the recorded ones are
    // printed, joined by bars.
    EXPECT_GE(steps.size(), 3) << steps.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(vm->migrated()) << vm->error().value_or(QString()).toStdString();
    EXPECT_EQ(message(), QStringLiteral("Migration verified. This router is now on the VLAN layout."));
    EXPECT_EQ(label(QStringLiteral("vlanDoneTitle")), QStringLiteral("Migration complete"));
    EXPECT_FALSE(find(QStringLiteral("vlanMigrate"))) << "the main view's buttons went with it";
    EXPECT_FALSE(find(QStringLiteral("vlanStep")));
    // The task is done before the security rules are, since they are applied as separate work
    // afterwards. The card is therefore checked only once that work has ended and the screen has
    // redrawn.
    settle();
    test::drainEvents();
    EXPECT_TRUE(find(QStringLiteral("vlanSecurity"))) << "the security card follows the run";
}

TEST_P(MigrationScreens, AFailedRunShowsItsFailureCardAndToast) {
    open();
    settlePreflight();
    // The router refuses the script run with an error reply, so the run ends by failing rather
    // than by timing out.
    server->addFault({.kind = sim::SimFault::Kind::Trap,
                      .command = QStringLiteral("/system/script/run"),
                      .message = QStringLiteral("failure: backup not created")});
    auto run = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return dialog("vlanConfirm") != nullptr; }));
    dialog("vlanConfirm")->findChild<QPushButton*>(QStringLiteral("vlanConfirmGo"))->click();
    ASSERT_TRUE(test::drive(
        clock, [&] { return run->done; }, 60s));
    test::drainEvents();
    ASSERT_TRUE(vm->error());
    EXPECT_EQ(find(QStringLiteral("vlanFailed")) != nullptr, desktop()) << "the failure card is the desktop's";
    if (desktop()) {
        EXPECT_EQ(label(QStringLiteral("vlanError")), *vm->error());
    }
    // Both forms give the message, while only the desktop adds a card. The text is compared with
    // the view model's error, not with the router's raw reply.
    EXPECT_EQ(message(), *vm->error());
}

// The rollback fires between the verification and the disarm: the screen says
// the router is on its old layout, never that it was migrated.
TEST_P(MigrationScreens, ARollbackThatRanBeforeTheDisarmIsShownAsTheOldLayout) {
    open();
    settlePreflight();
    // Installed after the check and before the flow starts, since it acts on a script that is
    // added late in the run.
    const std::shared_ptr<bool> jumped = rollBackBeforeTheDisarm();
    auto run = test::capture(startFlow());
    ASSERT_TRUE(test::spinUntil([&] { return dialog("vlanConfirm") != nullptr; }));
    dialog("vlanConfirm")->findChild<QPushButton*>(QStringLiteral("vlanConfirmGo"))->click();
    ASSERT_TRUE(test::drive(
        clock, [&] { return run->done; }, 180s));
    test::drainEvents();
    // If the clock never jumped, no rollback took place and the expectations below would prove
    // nothing, so the test stops here.
    ASSERT_TRUE(*jumped);
    EXPECT_FALSE(vm->migrated());
    EXPECT_FALSE(find(QStringLiteral("vlanDoneTitle"))) << "no done view";
    // Only the opening of the message is compared; the router name in it is the one the fixture's
    // selection gives.
    EXPECT_TRUE(message().startsWith(QStringLiteral("Migration rolled back: Shop router is on its old layout.")))
        << message().toStdString();
    if (desktop()) {
        EXPECT_EQ(label(QStringLiteral("vlanError")), message());
    }
}

TEST_P(MigrationScreens, TheDesktopPlanListsEachPortInATableAndNamesMissingPortsInTheLanguage) {
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        // Set before open(), so that the whole screen is built in this language.
        LocaleController::instance().setLocale(QLatin1String(lang));
        open();
        settlePreflight();
        ASSERT_TRUE(vm->mayMigrate());
        ASSERT_TRUE(vm->plan()->namesFor(PortRole::pppoe).isEmpty()) << "the PPPoE VLAN starts without ports";
        QStringList texts;
        for (QLabel* l : screen->findChildren<QLabel*>()) texts << l->text();
        // Only the desktop translates this text. In "en" both lookups below succeed, because the
        // two texts are the same; in "my" the desktop shows just the localized text, and the
        // narrow screen just the English one.
        const bool english = !desktop() || QLatin1String(lang) == QLatin1String("en");
        EXPECT_EQ(texts.contains(QStringLiteral("no ports yet")), english);
        EXPECT_EQ(texts.contains(AppLocalizations::current().text("vlanNoPortsYet")),
                  desktop() || QLatin1String(lang) == QLatin1String("en"));
        auto* table = find<DesktopTableView>(QStringLiteral("vlanPortTable"));
        EXPECT_EQ(table != nullptr, desktop()) << "only the desktop plan has the table";
        if (table) {
            const AppLocalizations& l = AppLocalizations::current();
            QStringList heads;
            // Row -1 asks the table for its column headings rather than for a cell.
            for (int c = 0; c < 3; ++c) heads << table->dataFor(-1, c, Qt::DisplayRole).toString();
            EXPECT_EQ(heads, (QStringList{l.text("vlanColumnPort"), l.text("vlanColumnBridgeNow"),
                                          l.text("vlanColumnAfter")}));
            const QList<PortPlan>& ports = vm->plan()->ports;
            // An assertion rather than an expectation, because the loop below reads table rows by
            // the plan's indexes. Table rows must also keep the plan's order.
            ASSERT_EQ(table->pageItems().size(), static_cast<size_t>(ports.size()));
            for (int r = 0; r < static_cast<int>(ports.size()); ++r) {
                const PortPlan& p = ports.at(r);
                EXPECT_EQ(table->cellText(r, 0), p.name);
                EXPECT_EQ(table->cellText(r, 1), p.bridge);
                // A trunk port carries several networks, so its cell has no VLAN number; any other
                // role shows its short name, a middle dot and its number.
                const QString after = p.role == PortRole::trunk
                                          ? QStringLiteral("trunk")
                                          : portRoleShortName(p.role) + QStringLiteral(" \u00b7 VLAN ") +
                                                QString::number(portRoleVlanId(p.role));
                EXPECT_EQ(table->cellText(r, 2), after);
            }
            // The height is bounded from both sides, at 40 for the heading and 44 a row. Three
            // ports must give at least 172 and less than 216; six or more give at least 304 and
            // less than 348, so a seventh row has to be scrolled to.
            const int rows = std::min<int>(static_cast<int>(ports.size()), 6);
            EXPECT_GE(table->height(), 40 + rows * 44) << "up to six rows show before the table scrolls";
            EXPECT_LT(table->height(), 40 + (rows + 1) * 44);
        }
        screen.reset();
        vm.reset();
    }
    // The locale is shared by the whole process, so it is put back for tests outside this fixture,
    // which may not set it themselves.
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// Runs each test above once per form.
INSTANTIATE_TEST_SUITE_P(Forms, MigrationScreens, ::testing::Values(Form::desktop, Form::narrow),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // suffixes, and they must differ between parameters.
                             return std::string(info.param == Form::desktop ? "Desktop" : "Narrow");
                         });

} // namespace
} // namespace qm::vlan_migration_screens_test
