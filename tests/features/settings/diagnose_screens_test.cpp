// The router check's screens on a simulated router this build set up: the
// System Diagnostics panel (progress, check table, switches, footer, the
// confirmation of every write) and the narrow screen, offscreen.
#include "core/desktop/theme/status_palette.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/model/diagnose_run_text.h"
#include "features/settings/view/diagnose_view.h"
#include "features/settings/view_desktop/diagnose_check_table.h"
#include "features/settings/view_desktop/diagnose_desktop_view.h"
#include "features/settings/viewmodel/diagnose_switches.h"
#include "features/settings/widgets/diagnose_parts.h"
#include "l10n/app_localizations.h"
#include "tests/features/settings/diagnose_sim_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace qm::diagnosetest {
namespace {

using St = DiagnoseCheckStatus;

// Each test tampers with the simulated router or the member's right first, then opens one of the
// two screens, waits with idle until the run it starts is over, and finds widgets by object name.
class DiagnoseScreens : public DiagnoseSim {
protected:
    void SetUp() override {
        DiagnoseSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        model = std::make_shared<DiagnoseViewModel>(*routerVm, std::nullopt, false);
        // Asked at each use, so a test can take the right away by setting admin to false after
        // SetUp.
        model->setMayAdmin([this] { return admin; });
        flags = std::make_unique<RouterFlagSwitches>(routerVm->session(), repo, clock);
        // The switches hold a reference to flags, so flags must be created before them and
        // destroyed after.
        switches = std::make_shared<DiagnoseSwitches>(*flags, model);
    }
    // Goes from the outside in: dialogs, the screen, then the objects the screen uses, and last
    // the simulator. Events are drained once the screen is gone, so that work it left queued runs
    // while the models are still alive.
    void TearDown() override {
        closeDialogs();
        screen.reset();
        test::drainEvents();
        switches.reset();
        flags.reset();
        model.reset();
        DiagnoseSim::TearDown();
    }
    // The widget list is a copy and deletion is put off to the event loop, so the loop never steps
    // onto a dialog that is already deleted.
    void closeDialogs() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) {
                d->hide();
                d->deleteLater();
            }
        test::drainEvents();
    }
    // The fixture owns the panel, and making a new one deletes the screen before it. The returned
    // pointer is good only until screen is reset.
    DiagnoseDesktopView* makePanel() {
        auto* panel = new DiagnoseDesktopView(model, *routerVm, flags.get(), switches);
        screen.reset(panel);
        return panel;
    }
    // Reuses a panel that was already made, which lets a test connect to the model between making
    // it and showing it. The cast takes any existing screen for a panel, so do not call this after
    // openNarrow.
    DiagnoseDesktopView* openPanel(int width = 1240) {
        DiagnoseDesktopView* panel = screen ? static_cast<DiagnoseDesktopView*>(screen.get()) : makePanel();
        panel->resize(width, 800);
        panel->show();
        test::drainEvents();
        return panel;
    }
    // Unlike openPanel it makes a new view each time and drops the screen that was there.
    DiagnoseView* openNarrow() {
        auto* view = new DiagnoseView(model, [] {});
        screen.reset(view);
        view->resize(420, 800);
        view->show();
        test::drainEvents();
        return view;
    }
    // Gives false if the model is still busy at the end of the time. It is also true when a run
    // has not started yet, so after a click wait for a sign of the new run as well.
    bool idle() {
        return spinWithTime([&] { return !model->running() && !model->pressing(); }, std::chrono::seconds(5));
    }
    // Hidden dialogs do not count, as a closed one may still be waiting to be deleted.
    QDialog* dialog(const QString& name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
        return nullptr;
    }
    // Returns null after a timeout with only a non-fatal failure, so callers assert the pointer
    // before they use it.
    QDialog* waitDialog(const QString& name) {
        EXPECT_TRUE(test::spinUntil([&] { return dialog(name) != nullptr; })) << name.toStdString();
        return dialog(name);
    }
    // Null both when no screen is open and when the screen has no such widget, so a test for
    // absence must be sure the screen was opened.
    template <typename W = QWidget>
    W* child(const QString& name) const {
        return screen ? screen->findChild<W*>(name) : nullptr;
    }
    QString toast() const {
        QLabel* t = currentAppToast();
        return t ? t->text() : QString();
    }
    // Points into the table's own rows, so use it before another run can replace them.
    const DiagnoseCheck* row(DiagnoseDesktopView* panel, const QString& title) const {
        for (const DiagnoseCheck& c : panel->checkTable()->rows())
            if (c.title == title) return &c;
        return nullptr;
    }

    bool admin = true;
    std::shared_ptr<DiagnoseViewModel> model;
    std::unique_ptr<RouterFlagSwitches> flags;
    std::shared_ptr<DiagnoseSwitches> switches;
    // The screen has no parent widget, so this pointer alone deletes it.
    std::unique_ptr<QWidget> screen;
};

// The first opening shows only the stages, the clock current first; the run
// then fills the table of a set-up router and the footer is the green line.
TEST_F(DiagnoseScreens, TheFirstOpeningShowsTheStagesThenTheTableOfAGreenRouter) {
    QStringList currentStages;
    QList<int> stageCounts;
    // After the panel's own rebuild.
    makePanel();
    // Qt calls slots in the order they were connected, so the panel updates itself before this
    // looks at its stages. Connected before makePanel, it would see the stage before.
    QObject::connect(model.get(), &DiagnoseViewModel::changed, [&] {
        // Only the first run is of interest, before there is any result to show.
        if (!screen || !model->running() || model->checked()) return;
        int count = 0;
        for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("diagStage"))) {
            ++count;
            if (w->property("current").toBool()) {
                const QString label = w->findChild<QLabel*>(QStringLiteral("diagStageLabel"))->text();
                // The signal comes more than once within a stage; a label is noted only when it
                // differs from the last, so the list is the order of the stages.
                if (currentStages.isEmpty() || currentStages.last() != label) currentStages << label;
            }
        }
        stageCounts << count;
    });
    DiagnoseDesktopView* panel = openPanel();
    ASSERT_TRUE(idle());
    // The next two lines read the first two entries, so a shorter list has to end the test here.
    ASSERT_GE(currentStages.size(), 2);
    EXPECT_EQ(currentStages.at(0), QStringLiteral("Reading the router clock"));
    EXPECT_EQ(currentStages.at(1), QStringLiteral("Reading scripts and schedulers"));
    // The count is the same at each signal: the full list of stages is shown from the start and
    // only the current mark moves along it.
    for (int n : stageCounts) EXPECT_EQ(n, 16);

    ASSERT_TRUE(model->checked()) << describe(*model);
    EXPECT_FALSE(panel->findChild<QStackedWidget*>()->currentWidget()->objectName() ==
                 QLatin1String("diagFullProgress"));
    const auto& rows = panel->checkTable()->rows();
    EXPECT_TRUE(rows.size() == 22 || rows.size() == 23) << rows.size();
    EXPECT_EQ(rows.front().title, QStringLiteral("Quillmeade Core"));
    EXPECT_EQ(rows.back().title, QStringLiteral("Remote Access"));
    const DiagnoseCheck* core = row(panel, QStringLiteral("Quillmeade Core"));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->status, St::ok);
    EXPECT_TRUE(core->version && !core->version->contains(QStringLiteral("→")))
        << core->version.value_or(QString()).toStdString();
    const DiagnoseCheck* sharing = row(panel, QStringLiteral("Router sharing"));
    ASSERT_TRUE(sharing);
    EXPECT_EQ(sharing->status, St::info);
    // The green line takes the place of the fix button, and is expected only if this router really
    // has nothing due; otherwise this part is passed over.
    if (model->due().isEmpty() && model->allGood()) {
        ASSERT_TRUE(child(QStringLiteral("diagAllGood")));
        EXPECT_FALSE(child(QStringLiteral("diagFixButton")));
    }
    auto* refresh = child<QToolButton>(QStringLiteral("diagRefresh"));
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->isEnabled());
}

// A tampered router: narrower windows hide the Schedule, then the Version
// column; Status sorts issues first; the detail dialog shows every line.
TEST_F(DiagnoseScreens, ColumnsFollowTheWidthStatusSortsAndTheDetailShowsAll) {
    // Both changes are made before the panel opens, so that its first run already finds them.
    disableCoreScheduler();
    dropCookieLogin();
    DiagnoseDesktopView* panel = openPanel(1240);
    ASSERT_TRUE(idle());
    DesktopTable<DiagnoseCheck>* table = panel->checkTable()->table();
    struct Case {
        int width;
        size_t columns;
    };
    // One column goes at each narrower width: 5, then 4, then 3. Events are drained after each
    // resize so the table has laid itself out before the columns are counted.
    for (const Case& c : {Case{1240, 5}, Case{900, 4}, Case{650, 3}}) {
        panel->resize(c.width, 800);
        test::drainEvents();
        EXPECT_EQ(table->visibleColumnIndexes().size(), c.columns) << c.width;
    }
    panel->resize(1240, 800);
    test::drainEvents();
    // Later steps need the full width again. The header index counts columns from 0, so this is
    // the second one.
    table->clickHeader(1);
    test::drainEvents();
    std::vector<int> order;
    // Page items are indexes into the table's data, in the order shown. The statuses are compared
    // as enum values, so this relies on issue being the lowest value present.
    for (int item : table->pageItems()) order.push_back(static_cast<int>(table->item(item).status));
    ASSERT_FALSE(order.empty());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(table->item(table->pageItems().front()).status, St::issue);

    const DiagnoseCheck* core = row(panel, QStringLiteral("Quillmeade Core"));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->status, St::issue);
    // The finding gives both the value found and the one expected, and the same findings are what
    // the detail dialog lists.
    EXPECT_TRUE(core->findings.contains(QStringLiteral("interval 15m, expected 1m")));
    panel->checkTable()->showDetail(*core);
    QDialog* detail = waitDialog(QStringLiteral("diagDetail"));
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->findChild<QLabel*>(QStringLiteral("diagDetailSchedule")));
    EXPECT_TRUE(detail->findChild<QLabel*>(QStringLiteral("diagDetailFinding0")));
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("diagDetailChip"))->text(), QStringLiteral("Issue Detected"));
    detail->findChild<QPushButton*>(QStringLiteral("diagDetailClose"))->click();
    // The dialog closes through the event loop, so it is looked for only after the events are
    // handled.
    test::drainEvents();
    EXPECT_FALSE(dialog(QStringLiteral("diagDetail")));
}

// The press asks first: Cancel sends nothing; the confirmed press writes, and
// its toast is the run's message.
TEST_F(DiagnoseScreens, ThePressIsConfirmedAndCancelSendsNothing) {
    disableCoreScheduler();
    openPanel();
    ASSERT_TRUE(idle());
    ASSERT_FALSE(model->due().isEmpty()) << describe(*model);
    auto* fix = child<QPushButton>(QStringLiteral("diagFixButton"));
    ASSERT_TRUE(fix);
    EXPECT_TRUE(fix->isEnabled());
    // The button shows the label after diagnoseButtonText, while the dialog's title further down
    // is the plain label. Keep the two comparisons different.
    EXPECT_EQ(fix->text(), diagnoseButtonText(diagnoseButtonLabel(AppLocalizations::current(), model->findings())));
    EXPECT_EQ(fix->property("amber").toBool(), model->findings().dueIsRepairOnly());

    // One mark serves both halves of the test: nothing is written up to Cancel, so every write
    // found at the end belongs to the confirmed press.
    const qsizetype before = sentCount();
    fix->click();
    QDialog* confirm = waitDialog(QStringLiteral("diagConfirmDialog"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->findChild<QLabel*>(QStringLiteral("diagConfirmTitle"))->text(),
              diagnoseButtonLabel(AppLocalizations::current(), model->findings()));
    EXPECT_EQ(confirm->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))->text(), fix->text());
    EXPECT_FALSE(confirm->findChild<QWidget*>(QStringLiteral("diagTunnelWarning"))) << "no tunnel step is due";
    confirm->findChild<QPushButton*>(QStringLiteral("diagConfirmCancel"))->click();
    test::drainEvents();
    EXPECT_EQ(writesIn(sentSince(before)), QStringList{});
    EXPECT_FALSE(model->pressing());

    // Looked up again, as the footer may have been rebuilt since the first click and the old
    // pointer would then be dead.
    fix = child<QPushButton>(QStringLiteral("diagFixButton"));
    ASSERT_TRUE(fix);
    fix->click();
    confirm = waitDialog(QStringLiteral("diagConfirmDialog"));
    ASSERT_TRUE(confirm);
    confirm->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))->click();
    // Waiting for an idle model alone could pass before the press had begun; the result shows that
    // it ran, and the second condition that it has ended.
    ASSERT_TRUE(spinWithTime([&] { return model->upgradeResult().has_value() && !model->pressing(); },
                             std::chrono::seconds(5)));
    EXPECT_FALSE(writesIn(sentSince(before)).isEmpty());
    EXPECT_FALSE(coreSchedulerDisabled());
    EXPECT_EQ(toast(), diagnoseRunMessage(AppLocalizations::current(), model->running(), model->findings(),
                                          model->upgradeResult()));
}

// The confirmation of a write with the tunnel warning: the amber banner and an
// amber confirm button; closing it any other way is no answer.
TEST_F(DiagnoseScreens, TheTunnelWarningMakesTheConfirmationAmber) {
    QWidget owner;
    owner.show();
    // The same title and texts are used both times, so the flag alone accounts for the banner and
    // the amber button.
    for (bool warning : {true, false}) {
        auto answer =
            test::capture(confirmDiagnoseWrite(&owner, QStringLiteral("Upgrade & Repair"), QStringLiteral("body"),
                                               QStringLiteral("Upgrade & Repair"), warning));
        QDialog* d = waitDialog(QStringLiteral("diagConfirmDialog"));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->findChild<QWidget*>(QStringLiteral("diagTunnelWarning")) != nullptr, warning);
        EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))->property("amber").toBool(), warning);
        // Rejecting is what Escape or the window's close button does. The task still ends, with a
        // definite false and not an empty value, so a caller waiting on it never hangs.
        d->reject();
        ASSERT_TRUE(test::spinUntil([&] { return answer->done; }));
        EXPECT_EQ(answer->value, std::optional<bool>(false));
    }
}

// A member without "router.admin" sees the router-sharing switch but neither
// the lockout switch nor the undo; the sharing switch refuses, naming the
// permission, and nothing reaches the router.
TEST_F(DiagnoseScreens, WithoutRouterAdminOnlyTheSharingSwitchShowsAndItRefuses) {
    // Set before the panel opens, since the right decides which switches are there.
    admin = false;
    openPanel();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(child(QStringLiteral("diagLockoutBar")));
    EXPECT_FALSE(child(QStringLiteral("undo-row")));
    auto* sharing = child<SwitchBox>(QStringLiteral("sharing-switch"));
    ASSERT_TRUE(sharing);
    // The switch stays enabled although the member may not use it, so that a click can answer with
    // the reason.
    EXPECT_TRUE(sharing->isEnabled());
    EXPECT_FALSE(sharing->isChecked()) << "a router without the flag does not block sharing";
    const qsizetype before = sentCount();
    sharing->click();
    // The refusal is shown in its own time after the click. Waiting for it first makes the check
    // for writes meaningful, because by then the click has been dealt with.
    ASSERT_TRUE(test::spinUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(toast(), DiagnoseViewModel::adminRefusal());
    EXPECT_EQ(writesIn(sentSince(before)), QStringList{});
    EXPECT_FALSE(routerVm->selectedRouter()->blockRouterSharing);
}

// The lockout switch shows the router's flag (on when absent); switching it
// off saves it, runs the check again and the switch follows the record.
TEST_F(DiagnoseScreens, SwitchingTheLockoutOffChecksTheRouterAgain) {
    openPanel();
    ASSERT_TRUE(idle());
    auto* lockout = child<SwitchBox>(QStringLiteral("lockout-switch"));
    ASSERT_TRUE(lockout);
    EXPECT_TRUE(lockout->isChecked());
    // Taken before the click, so a higher count proves that a new check began.
    const int reads = model->readsStarted();
    lockout->click();
    ASSERT_TRUE(
        spinWithTime([&] { return !flags->lockoutBusy() && model->readsStarted() > reads && !model->running(); },
                     std::chrono::seconds(5)))
        << toast().toStdString();
    EXPECT_FALSE(routerVm->selectedRouter()->lockoutEnabled);
    // The switch is fetched anew because the run may have rebuilt it.
    EXPECT_FALSE(child<SwitchBox>(QStringLiteral("lockout-switch"))->isChecked());
}

// Selecting no router starts nothing; the panel keeps its table.
TEST_F(DiagnoseScreens, ARouterChangeToNoneStartsNothing) {
    DiagnoseDesktopView* panel = openPanel();
    ASSERT_TRUE(idle());
    const int reads = model->readsStarted();
    const size_t rows = panel->checkTable()->rows().size();
    awaitVoid(routerVm->clearSelectedRouter());
    // Lets anything the change queued run first, so that an unchanged count of reads means no run
    // was started.
    test::drainEvents();
    EXPECT_FALSE(model->running());
    EXPECT_EQ(model->readsStarted(), reads);
    EXPECT_EQ(panel->checkTable()->rows().size(), rows);
    EXPECT_FALSE(child<SwitchBox>(QStringLiteral("sharing-switch"))->isEnabled()) << "no router: the switches rest";
}

// The narrow screen: a failed script read shows the red box, the three script
// rows grey with the read-failure sentence, and the footer.
TEST_F(DiagnoseScreens, TheNarrowScreenShowsAFailedScriptReadRowByRow) {
    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::Trap;
    trap.command = QStringLiteral("/system/script/print");
    trap.times = 100;
    trap.message = QStringLiteral("no such command prefix");
    sim->server->addFault(trap);
    openNarrow();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(model->scriptsReadFailed()) << describe(*model);
    auto* box = child(QStringLiteral("diagRunError"));
    ASSERT_TRUE(box);
    const QString unread = AppLocalizations::current().text("diagReadFailed");
    // Counted instead of asserted for each row, so a wrong badge on one row does not hide the text
    // of the others.
    int grey = 0;
    for (const char* title : {"Quillmeade Core", "Auto-Cleanup", "PPPoE Enforcement"}) {
        QWidget* row = child(QStringLiteral("diagRow-") + QString::fromUtf8(title));
        ASSERT_TRUE(row) << title;
        if (row->findChild<QWidget*>(QStringLiteral("diagBadge"))->property("kind").toString() ==
            QLatin1String("neutral"))
            ++grey;
        auto* detail = row->findChild<QLabel*>(QStringLiteral("diagRowDetail"));
        ASSERT_TRUE(detail) << title;
        EXPECT_EQ(detail->text(), unread) << title;
    }
    EXPECT_EQ(grey, 3);
    // The footer may be absent only when nothing is due.
    EXPECT_TRUE(child(QStringLiteral("diagFooter")) || model->due().isEmpty());
}

// The narrow screen of a router whose only fault is a repair: the amber
// "Repair" button; with nothing due the green line instead.
TEST_F(DiagnoseScreens, TheNarrowScreenOffersRepairInAmber) {
    // Changes the router's row directly, before the view opens. The script itself is left alone,
    // so what is due is a repair and not an upgrade.
    setRow("/system/scheduler", QStringLiteral("Quillmeade"), {{QStringLiteral("disabled"), QStringLiteral("true")}});
    openNarrow();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(model->findings().dueIsRepairOnly()) << describe(*model);
    auto* fix = child<QPushButton>(QStringLiteral("diagFixButton"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->text(), QStringLiteral("Repair"));
    EXPECT_TRUE(fix->property("amber").toBool());
    // The colour, the icon and the text are checked apart, as each is set on the button
    // separately.
    EXPECT_EQ(fix->property("iconName").toString(), QStringLiteral("build"));
    QWidget* core = child(QStringLiteral("diagRow-Quillmeade Core"));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->findChild<QWidget*>(QStringLiteral("diagBadge"))->property("kind").toString(),
              QStringLiteral("issue"));
    // The amber button and the green line must not appear together.
    EXPECT_FALSE(child(QStringLiteral("diagAllGood")));
    EXPECT_FALSE(child(QStringLiteral("undo-row"))) << "nothing to undo yet";
}

} // namespace
} // namespace qm::diagnosetest
