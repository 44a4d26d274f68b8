// The router check's screens on a simulated router this build set up: the
// System Diagnostics panel (progress, check table, switches, footer, the
// confirmation of every write) and the narrow screen, offscreen.
#include "core/utils/async.h"
#include "core/desktop/theme/status_palette.h"
#include "tests/support/router_faces.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/toast/app_toast.h"
#include "features/diagnose/model/diagnose_run_text.h"
#include "features/diagnose/model/diagnose_undo_text.h"
#include "features/diagnose/view/diagnose_view.h"
#include "features/diagnose/view_desktop/diagnose_check_table.h"
#include "features/diagnose/view_desktop/diagnose_desktop_view.h"
#include "features/diagnose/viewmodel/diagnose_switches.h"
#include "features/diagnose/widgets/diagnose_parts.h"
#include "features/lan/api/rented_network_service.h"
#include "l10n/app_localizations.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"
#include "tests/features/lan/rental_sim_fixture.h"
#include "tests/support/memory_undo_store.h"
#include "tests/support/task_outcome.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QHelpEvent>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::diagnosetest {
namespace {

using St = DiagnoseCheckStatus;

class DiagnoseScreens : public DiagnoseSim {
protected:
    void SetUp() override {
        DiagnoseSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, false);
        model->setMayAdmin([this] { return admin; });
        flags = std::make_unique<RouterFlagSwitches>(routerVm->session(), repo, clock);
        switches = std::make_shared<DiagnoseSwitches>(*flags, model);
    }
    void TearDown() override {
        closeDialogs();
        screen.reset();
        test::drainEvents();
        switches.reset();
        flags.reset();
        model.reset();
        DiagnoseSim::TearDown();
    }
    void closeDialogs() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) {
                d->hide();
                d->deleteLater();
            }
        test::drainEvents();
    }
    DiagnoseDesktopView* makePanel() {
        auto* panel = new DiagnoseDesktopView(model, routerVm->selection(), flags.get(), switches);
        screen.reset(panel);
        return panel;
    }
    DiagnoseDesktopView* openPanel(int width = 1240) {
        DiagnoseDesktopView* panel = screen ? static_cast<DiagnoseDesktopView*>(screen.get()) : makePanel();
        panel->resize(width, 800);
        panel->show();
        test::drainEvents();
        return panel;
    }
    DiagnoseView* openNarrow(std::function<void()> openRentedPorts = {}) {
        auto* view = new DiagnoseView(
            model, [] {}, std::move(openRentedPorts));
        screen.reset(view);
        view->resize(420, 800);
        view->show();
        test::drainEvents();
        return view;
    }
    bool idle() {
        return driveUntil([&] { return !model->running() && !model->pressing(); }, std::chrono::seconds(5));
    }
    QDialog* dialog(const QString& name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
        return nullptr;
    }
    QDialog* waitDialog(const QString& name) {
        EXPECT_TRUE(test::spinUntil([&] { return dialog(name) != nullptr; })) << name.toStdString();
        return dialog(name);
    }
    template <typename W = QWidget>
    W* child(const QString& name) const {
        return screen ? screen->findChild<W*>(name) : nullptr;
    }
    QString toast() const {
        QLabel* t = currentAppToast();
        return t ? t->text() : QString();
    }
    // Presses the screen's button and confirms when it asks.
    void pressAndConfirm() {
        auto* fix = child<QPushButton>(QStringLiteral("diagFixButton"));
        ASSERT_TRUE(fix);
        ASSERT_TRUE(fix->isEnabled());
        bool pressed = false;
        QObject watch;
        QObject::connect(model.get(), &DiagnoseViewModel::changed, &watch,
                         [&] { pressed = pressed || model->pressing(); });
        fix->click();
        test::spinUntil([&] { return dialog(QStringLiteral("diagConfirmDialog")) || model->pressing(); });
        if (QDialog* confirm = dialog(QStringLiteral("diagConfirmDialog")))
            confirm->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))->click();
        ASSERT_TRUE(driveUntil([&] { return pressed && model->upgradeResult().has_value() && !model->pressing(); },
                               std::chrono::seconds(5)))
            << describe(*model);
        ASSERT_TRUE(idle());
    }
    // The undo record store in memory.
    void recordUndoInMemory() {
        DiagnoseUndoSeams u;
        u.openStore = [this](RouterModel, Clock&) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
            std::unique_ptr<UndoFileStore> store = std::make_unique<test::MemoryStore>(disk);
            co_return store;
        };
        u.whoAmI = [] { return QStringLiteral("owner@shop.test"); };
        u.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("2.4.0+51"); };
        model->setUndoSeams(std::move(u));
    }
    static sim::SimFault refusing(const QString& command) {
        sim::SimFault trap;
        trap.kind = sim::SimFault::Kind::Trap;
        trap.command = command;
        trap.times = -1;
        trap.message = QStringLiteral("failure: not allowed");
        return trap;
    }
    const DiagnoseCheck* row(DiagnoseDesktopView* panel, const QString& title) const {
        for (const DiagnoseCheck& c : panel->checkTable()->rows())
            if (c.title == title) return &c;
        return nullptr;
    }

    bool admin = true;
    test::MemoryDisk disk;
    std::shared_ptr<DiagnoseViewModel> model;
    std::unique_ptr<RouterFlagSwitches> flags;
    std::shared_ptr<DiagnoseSwitches> switches;
    std::unique_ptr<QWidget> screen;
};

// The first opening shows only the stages, the clock current first; the run
// then fills the table of a set-up router and the footer is the green line.
TEST_F(DiagnoseScreens, TheFirstOpeningShowsTheStagesThenTheTableOfAGreenRouter) {
    QStringList currentStages;
    QList<int> stageCounts;
    // After the panel's own rebuild.
    makePanel();
    QObject::connect(model.get(), &DiagnoseViewModel::changed, [&] {
        if (!screen || !model->running() || model->checked()) return;
        int count = 0;
        for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("diagStage"))) {
            ++count;
            if (w->property("current").toBool()) {
                const QString label = w->findChild<QLabel*>(QStringLiteral("diagStageLabel"))->text();
                if (currentStages.isEmpty() || currentStages.last() != label) currentStages << label;
            }
        }
        stageCounts << count;
    });
    DiagnoseDesktopView* panel = openPanel();
    ASSERT_TRUE(idle());
    ASSERT_GE(currentStages.size(), 2);
    EXPECT_EQ(currentStages.at(0), QStringLiteral("Reading the router clock"));
    EXPECT_EQ(currentStages.at(1), QStringLiteral("Reading scripts and schedulers"));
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
    disableCoreScheduler();
    dropCookieLogin();
    DiagnoseDesktopView* panel = openPanel(1240);
    ASSERT_TRUE(idle());
    DesktopTable<DiagnoseCheck>* table = panel->checkTable()->table();
    struct Case {
        int width;
        size_t columns;
    };
    for (const Case& c : {Case{1240, 5}, Case{900, 4}, Case{650, 3}}) {
        panel->resize(c.width, 800);
        test::drainEvents();
        EXPECT_EQ(table->visibleColumnIndexes().size(), c.columns) << c.width;
    }
    panel->resize(1240, 800);
    test::drainEvents();
    table->clickHeader(1);
    test::drainEvents();
    std::vector<int> order;
    for (int item : table->pageItems()) order.push_back(static_cast<int>(table->item(item).status));
    ASSERT_FALSE(order.empty());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(table->item(table->pageItems().front()).status, St::issue);
    // The Version and Schedule cells wrap to two lines at most, "—" for none.
    const auto monoOf = [&](const char* key, const QString& title) -> DiagnoseLinesLabel* {
        QWidget* cell = panel->findChild<QWidget*>(QLatin1String(key) + title);
        return cell ? cell->findChild<DiagnoseLinesLabel*>(QStringLiteral("diagMonoText")) : nullptr;
    };
    DiagnoseLinesLabel* version = monoOf("diagVersion-", QStringLiteral("Quillmeade Core"));
    ASSERT_TRUE(version);
    const DiagnoseCheck* coreRow = row(panel, QStringLiteral("Quillmeade Core"));
    ASSERT_TRUE(coreRow && coreRow->version);
    EXPECT_EQ(version->fullText(), *coreRow->version);
    ASSERT_TRUE(monoOf("diagSchedule-", QStringLiteral("Plan Scripts")));
    EXPECT_EQ(monoOf("diagSchedule-", QStringLiteral("Plan Scripts"))->fullText(), QStringLiteral("\u2014"));
    // Each row's status shows as its chip: the icon and text of its status.
    test::drainEvents();
    for (const auto& [title, icon, text] :
         {std::tuple{"Quillmeade Core", "error_outline", "Issue Detected"}, std::tuple{"Router sharing", "info", ""}}) {
        QWidget* cell = panel->findChild<QWidget*>(QStringLiteral("diagStatus-") + QLatin1String(title));
        ASSERT_TRUE(cell) << title;
        EXPECT_EQ(cell->findChild<QLabel*>(QStringLiteral("diagChipIcon"))->property("iconName").toString(),
                  QLatin1String(icon))
            << title;
        if (*text) {
            EXPECT_EQ(cell->findChild<QLabel*>(QStringLiteral("diagChipText"))->text(), QLatin1String(text)) << title;
        }
    }

    const DiagnoseCheck* core = row(panel, QStringLiteral("Quillmeade Core"));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->status, St::issue);
    EXPECT_TRUE(core->findings.contains(QStringLiteral("interval 15m, expected 1m")));
    panel->checkTable()->showDetail(*core);
    QDialog* detail = waitDialog(QStringLiteral("diagDetail"));
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->findChild<QLabel*>(QStringLiteral("diagDetailSchedule")));
    EXPECT_TRUE(detail->findChild<QLabel*>(QStringLiteral("diagDetailFinding0")));
    QWidget* chip = detail->findChild<QWidget*>(QStringLiteral("diagDetailChip"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->findChild<QLabel*>(QStringLiteral("diagChipText"))->text(), QStringLiteral("Issue Detected"));
    EXPECT_EQ(chip->findChild<QLabel*>(QStringLiteral("diagChipIcon"))->property("iconName").toString(),
              QStringLiteral("error_outline"));
    detail->findChild<QPushButton*>(QStringLiteral("diagDetailClose"))->click();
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
    EXPECT_EQ(fix->text(), diagnoseButtonText(diagnoseButtonLabel(AppLocalizations::current(), model->findings())));
    EXPECT_EQ(fix->property("amber").toBool(), model->findings().dueIsRepairOnly());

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

    fix = child<QPushButton>(QStringLiteral("diagFixButton"));
    ASSERT_TRUE(fix);
    fix->click();
    confirm = waitDialog(QStringLiteral("diagConfirmDialog"));
    ASSERT_TRUE(confirm);
    confirm->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))->click();
    ASSERT_TRUE(
        driveUntil([&] { return model->upgradeResult().has_value() && !model->pressing(); }, std::chrono::seconds(5)));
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
    for (bool warning : {true, false}) {
        auto answer =
            test::capture(confirmDiagnoseWrite(&owner, QStringLiteral("Upgrade & Repair"), QStringLiteral("body"),
                                               QStringLiteral("Upgrade & Repair"), warning));
        QDialog* d = waitDialog(QStringLiteral("diagConfirmDialog"));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->findChild<QWidget*>(QStringLiteral("diagTunnelWarning")) != nullptr, warning);
        EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))->property("amber").toBool(), warning);
        d->reject();
        ASSERT_TRUE(test::spinUntil([&] { return answer->done; }));
        EXPECT_EQ(answer->value, std::optional<bool>(false));
    }
}

// A member without "router.admin" sees the router-sharing switch but neither
// the lockout switch nor the undo; the sharing switch saves the flag, writes
// the router and checks it again.
TEST_F(DiagnoseScreens, WithoutRouterAdminOnlyTheSharingSwitchShowsAndItSwitches) {
    admin = false;
    openPanel();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(child(QStringLiteral("diagLockoutBar")));
    EXPECT_FALSE(child(QStringLiteral("undo-row")));
    auto* sharing = child<SwitchBox>(QStringLiteral("sharing-switch"));
    ASSERT_TRUE(sharing);
    EXPECT_TRUE(sharing->isEnabled());
    EXPECT_FALSE(sharing->isChecked()) << "a router without the flag does not block sharing";
    const qsizetype before = sentCount();
    // Written, then the check runs again: its reads follow the last write.
    const auto checkedAfterWrite = [&] {
        const QStringList sent = sentSince(before);
        const QStringList writes = writesIn(sent);
        return !writes.isEmpty() &&
               sent.mid(sent.lastIndexOf(writes.last()) + 1).contains(QStringLiteral("/system/scheduler/print"));
    };
    sharing->click();
    ASSERT_TRUE(driveUntil([&] { return !flags->sharingBusy() && checkedAfterWrite() && !model->running(); },
                           std::chrono::seconds(5)))
        << toast().toStdString();
    EXPECT_TRUE(toast().isEmpty()) << toast().toStdString();
    EXPECT_TRUE(routerVm->selectedRouter()->blockRouterSharing);
    EXPECT_TRUE(child<SwitchBox>(QStringLiteral("sharing-switch"))->isChecked());
}

// The lockout switch shows the router's flag (on when absent); switching it
// off saves it, runs the check again and the switch follows the record.
TEST_F(DiagnoseScreens, SwitchingTheLockoutOffChecksTheRouterAgain) {
    openPanel();
    ASSERT_TRUE(idle());
    auto* lockout = child<SwitchBox>(QStringLiteral("lockout-switch"));
    ASSERT_TRUE(lockout);
    EXPECT_TRUE(lockout->isChecked());
    const int reads = model->readsStarted();
    lockout->click();
    ASSERT_TRUE(driveUntil([&] { return !flags->lockoutBusy() && model->readsStarted() > reads && !model->running(); },
                           std::chrono::seconds(5)))
        << toast().toStdString();
    EXPECT_FALSE(routerVm->selectedRouter()->lockoutEnabled);
    EXPECT_FALSE(child<SwitchBox>(QStringLiteral("lockout-switch"))->isChecked());
}

// Selecting no router starts nothing; the panel keeps its table.
TEST_F(DiagnoseScreens, ARouterChangeToNoneStartsNothing) {
    DiagnoseDesktopView* panel = openPanel();
    ASSERT_TRUE(idle());
    const int reads = model->readsStarted();
    const size_t rows = panel->checkTable()->rows().size();
    awaitVoid(routerVm->clearSelectedRouter());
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
    EXPECT_TRUE(child(QStringLiteral("diagFooter")) || model->due().isEmpty());
}

// A check run again notifies the narrow screen at every step: the reader stays
// where they were on the page.
TEST_F(DiagnoseScreens, TheNarrowScreenKeepsItsPlaceThroughARunAgain) {
    openNarrow();
    ASSERT_TRUE(idle());
    screen->resize(420, 300);
    test::drainEvents();
    auto* scroll = child<QScrollArea>(QStringLiteral("diagScroll"));
    ASSERT_TRUE(scroll);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 120) << "the page does not scroll at this height";
    // Near the top: the page is shorter while the run goes on.
    scroll->verticalScrollBar()->setValue(60);
    const int place = scroll->verticalScrollBar()->value();
    int rebuilds = 0;
    QObject::connect(model.get(), &DiagnoseViewModel::changed, screen.get(), [&rebuilds] { ++rebuilds; });
    detach(model->runDiagnostics(true), QStringLiteral("test"));
    ASSERT_TRUE(idle());
    test::drainEvents();
    EXPECT_GT(rebuilds, 1);
    auto* now = child<QScrollArea>(QStringLiteral("diagScroll"));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->verticalScrollBar()->value(), place);
}

// The narrow screen of a router whose only fault is a repair: the amber
// "Repair" button; with nothing due the green line instead.
TEST_F(DiagnoseScreens, TheNarrowScreenOffersRepairInAmber) {
    setRow("/system/scheduler", QStringLiteral("Quillmeade"), {{QStringLiteral("disabled"), QStringLiteral("true")}});
    openNarrow();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(model->findings().dueIsRepairOnly()) << describe(*model);
    auto* fix = child<QPushButton>(QStringLiteral("diagFixButton"));
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->text(), QStringLiteral("Repair"));
    EXPECT_TRUE(fix->property("amber").toBool());
    EXPECT_EQ(fix->property("iconName").toString(), QStringLiteral("build"));
    QWidget* core = child(QStringLiteral("diagRow-Quillmeade Core"));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->findChild<QWidget*>(QStringLiteral("diagBadge"))->property("kind").toString(),
              QStringLiteral("issue"));
    EXPECT_FALSE(child(QStringLiteral("diagAllGood")));
    EXPECT_FALSE(child(QStringLiteral("undo-row"))) << "nothing to undo yet";
}

// A port rented without its limit rules makes the narrow screen's Rented
// ports row amber; its "Open Rented ports" opens the rented-ports screen.
TEST_F(DiagnoseScreens, TheNarrowRentedPortsLinkOpensTheRentedPortsScreen) {
    rental_sim::defineRentalMenus(sim->router);
    sim->router.addItem(QStringLiteral("/interface/bridge/port"),
                        {{QStringLiteral("interface"), QStringLiteral("ether5")},
                         {QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                         {QStringLiteral("pvid"), QStringLiteral("1")}});
    sim->router.addItem(QStringLiteral("/interface/bridge/vlan"),
                        {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                         {QStringLiteral("vlan-ids"), QStringLiteral("1")},
                         {QStringLiteral("tagged"), QStringLiteral("QM_Bridge")},
                         {QStringLiteral("untagged"), QStringLiteral("ether5")}});
    sim->router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.88.1/24")},
                                                        {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
    ASSERT_TRUE(routerVm->channel());
    RentedNetworkService rentals(*routerVm->channel());
    const Outcome<RentReading> reading = test::run(rentals.read());
    ASSERT_TRUE(reading.ok()) << reading.failure().text.toStdString();
    const std::optional<RentPlan> plan = RentedNetworkService::planFor(reading.value(), QStringLiteral("ether5"));
    ASSERT_TRUE(plan);
    const Outcome<void> made = test::run(
        rentals.send(RentedNetworkService::createWords(RentedNetworkService::evaluate(reading.value()), *plan,
                                                       RentedNetworkService::privateMissingOf(reading.value()))));
    ASSERT_TRUE(made.ok()) << made.failure().text.toStdString();
    for (const sim::SimItem& row : sim->router.items(QStringLiteral("/interface/bridge/port")))
        if (row.value(QStringLiteral("interface")) == QLatin1String("ether5"))
            sim->router.updateItem(QStringLiteral("/interface/bridge/port"), row.value(QStringLiteral(".id")),
                                   {{QStringLiteral("pvid"), QString::number(plan->vlanId)}});

    int opened = 0;
    openNarrow([&opened] { ++opened; });
    ASSERT_TRUE(idle());
    ASSERT_TRUE(model->findings().portLimitAmber()) << describe(*model);
    auto* link = child<QPushButton>(QStringLiteral("diagOpenRentedPorts"));
    ASSERT_TRUE(link);
    link->click();
    test::drainEvents();
    EXPECT_EQ(opened, 1);
}

// A press whose writes leave notes: the clock fix's summary, the tunnel
// repair's text and the installs' last-write lines show on the rows of the
// screen it was pressed on; the next press, whose writes all finish, leaves none.
TEST_F(DiagnoseScreens, APressThatLeavesNotesShowsThemAndAPressThatClearsThemHidesThem) {
    const QString title[] = {QStringLiteral("Router clock"), QStringLiteral("Remote Access"),
                             QStringLiteral("Watch Tower counters"), QStringLiteral("Customer queues (SFQ)")};
    simClock->setNtpReachable(false);
    sim->router.addItem(QStringLiteral("/queue/type"), {{QStringLiteral("name"), QStringLiteral("default-small")},
                                                        {QStringLiteral("kind"), QStringLiteral("pfifo")},
                                                        {QStringLiteral("pfifo-limit"), QStringLiteral("10")}});
    const QString dns = QStringLiteral("QM watch dns [qm-wt-v2]");
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow screen" : "panel");
        closeDialogs();
        screen.reset();
        test::drainEvents();
        // The router two hours behind with a voucher an hour from its end, a
        // disabled tunnel peer, a missing counter and the router's pfifo queue.
        const QString voucher = narrow ? QStringLiteral("v2") : QStringLiteral("v1");
        simClock->setRouterTime(shopNow().addSecs(-7200));
        addVoucher(voucher, 3600);
        const auto peer = sim->router.items(QStringLiteral("/interface/wireguard/peers")).value(0);
        ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/interface/wireguard/peers"),
                                           peer.value(QStringLiteral(".id")),
                                           {{QStringLiteral("disabled"), QStringLiteral("true")}}));
        if (const auto rule =
                sim->router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"), dns))
            sim->router.removeItem(QStringLiteral("/ip/firewall/mangle"), rule->value(QStringLiteral(".id")));
        const auto queue = sim->router.findItem(QStringLiteral("/queue/type"), QStringLiteral("name"),
                                                QStringLiteral("default-small"));
        ASSERT_TRUE(queue);
        ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/queue/type"), queue->value(QStringLiteral(".id")),
                                           {{QStringLiteral("kind"), QStringLiteral("pfifo")},
                                            {QStringLiteral("pfifo-limit"), QStringLiteral("10")}}));
        // The peer is enabled again but the key sync after it is refused: the
        // repair fails on a router whose tunnel checks whole afterwards.
        for (const char* command : {"/interface/wireguard/set", "/ip/firewall/mangle/add", "/queue/type/set"})
            sim->server->addFault(refusing(QString::fromLatin1(command)));

        if (narrow)
            openNarrow();
        else
            openPanel();
        ASSERT_TRUE(idle());
        for (UpToDateStep step :
             {UpToDateStep::clock, UpToDateStep::tunnel, UpToDateStep::watchCounters, UpToDateStep::customerQueues})
            ASSERT_TRUE(model->due().contains(step))
                << upToDateStepValueName(step).toStdString() << " " << describe(*model);
        const std::optional<qint64> leftBefore = leftOf(voucher);
        ASSERT_TRUE(leftBefore);
        const QDateTime pressedAt = clock.now();
        pressAndConfirm();

        ASSERT_TRUE(model->clockFixNote()) << describe(*model);
        EXPECT_EQ(*model->clockFixNote(), QStringLiteral("clock moved forward 2h00m; ") +
                                              QString::number(narrow ? 2 : 1) +
                                              QStringLiteral(" voucher(s) kept their remaining time"));
        const std::optional<qint64> left = leftOf(voucher);
        ASSERT_TRUE(left);
        EXPECT_NEAR(double(*left), double(*leftBefore - pressedAt.secsTo(clock.now())), 5.0)
            << "the voucher kept its time left over the two-hour jump";
        ASSERT_TRUE(model->tunnelProblem());
        EXPECT_TRUE(model->tunnelProblem()->startsWith(QStringLiteral("Could not rebuild the tunnel: ")));
        ASSERT_TRUE(model->watchCountersProblem());
        ASSERT_TRUE(model->customerQueuesProblem());
        const QString watchLine = QStringLiteral("Last install did not finish: ") + *model->watchCountersProblem();
        const QString queueLine = QStringLiteral("Last change did not finish: ") + *model->customerQueuesProblem();

        auto shown = [&](const QString& rowTitle, const char* part) -> QString {
            QWidget* r = child(QStringLiteral("diagRow-") + rowTitle);
            if (!r) return QString();
            auto* label = r->findChild<QLabel*>(QString::fromLatin1(part));
            return label ? label->text() : QString();
        };
        if (narrow) {
            auto* page = child(QStringLiteral("diagScroll"));
            ASSERT_TRUE(page);
            EXPECT_TRUE(page->isVisible()) << "the page shows after the press";
            EXPECT_TRUE(shown(title[0], "diagRowInfo").contains(*model->clockFixNote()))
                << shown(title[0], "diagRowInfo").toStdString();
            EXPECT_TRUE(shown(title[2], "diagRowDetail").contains(watchLine))
                << shown(title[2], "diagRowDetail").toStdString();
            EXPECT_TRUE(shown(title[3], "diagRowDetail").contains(queueLine))
                << shown(title[3], "diagRowDetail").toStdString();
            // The tunnel's text shows although the router's WireGuard interface
            // is there, which keeps the row itself healthy.
            ASSERT_TRUE(model->findings().hasWireGuard());
            EXPECT_EQ(shown(title[1], "diagRowDetail"), *model->tunnelProblem());
        } else {
            auto* panel = static_cast<DiagnoseDesktopView*>(screen.get());
            const DiagnoseCheck* clockRow = row(panel, title[0]);
            const DiagnoseCheck* tunnelRow = row(panel, title[1]);
            const DiagnoseCheck* watchRow = row(panel, title[2]);
            const DiagnoseCheck* queueRow = row(panel, title[3]);
            ASSERT_TRUE(clockRow && tunnelRow && watchRow && queueRow);
            EXPECT_TRUE(clockRow->findings.contains(*model->clockFixNote()))
                << clockRow->findings.join('|').toStdString();
            EXPECT_EQ(tunnelRow->findings, QStringList{*model->tunnelProblem()});
            EXPECT_TRUE(watchRow->findings.contains(watchLine)) << watchRow->findings.join('|').toStdString();
            EXPECT_TRUE(queueRow->findings.contains(queueLine)) << queueRow->findings.join('|').toStdString();
        }

        // The router takes the writes now: the next press leaves no note.
        sim->server->clearFaults();
        pressAndConfirm();
        EXPECT_FALSE(model->clockFixNote());
        EXPECT_FALSE(model->tunnelProblem());
        EXPECT_FALSE(model->watchCountersProblem());
        EXPECT_FALSE(model->customerQueuesProblem());
        if (narrow) {
            EXPECT_FALSE(shown(title[0], "diagRowInfo").contains(QStringLiteral("clock moved")));
            EXPECT_FALSE(shown(title[2], "diagRowDetail").contains(QStringLiteral("Last install")));
            EXPECT_FALSE(shown(title[3], "diagRowDetail").contains(QStringLiteral("Last change")));
            EXPECT_EQ(shown(title[1], "diagRowDetail"), QString());
        } else {
            auto* panel = static_cast<DiagnoseDesktopView*>(screen.get());
            for (const QString& t : title)
                for (const QString& line : row(panel, t)->findings)
                    EXPECT_FALSE(line.startsWith(QStringLiteral("Last ")) ||
                                 line.startsWith(QStringLiteral("clock moved")) ||
                                 line.startsWith(QStringLiteral("Could not rebuild")))
                        << t.toStdString() << ": " << line.toStdString();
        }
        EXPECT_TRUE(model->due().isEmpty()) << describe(*model);
    }
}

// Every note a press leaves reaches its row on both screens, in its words and
// in both languages; without notes none of those lines is there.
TEST(DiagnoseScreenRows, EveryPressNoteReachesItsRowOnBothScreens) {
    DiagnoseFindings f;
    f.checked = true;
    StatusPageAudit page;
    page.on = true;
    page.applicable = true;
    f.subscriberPage = page;
    struct Note {
        const char* row;
        std::optional<QString> DiagnosePressNotes::*field;
        const char* key; // the line's text; none: the note alone
    };
    const Note notes[] = {
        {"Watch Tower counters", &DiagnosePressNotes::watchCountersProblem, "dgsLastInstall"},
        {"Usage counters", &DiagnosePressNotes::usageCountersProblem, "dgsLastInstall"},
        {"Voucher lockout", &DiagnosePressNotes::lockoutProblem, "dgsLastInstall"},
        {"Rented ports", &DiagnosePressNotes::portLimitProblem, "dgsLastInstall"},
        {"Customer queues (SFQ)", &DiagnosePressNotes::customerQueuesProblem, "dgsLastChange"},
        {"Hotspot idle timeout", &DiagnosePressNotes::hotspotIdleProblem, "dgsLastChange"},
        {"Subscriber status page", &DiagnosePressNotes::subscriberPageProblem, "dgsLastChange"},
        {"Phones that change address", &DiagnosePressNotes::leaseScriptProblem, "dgsLastChange"},
        {"Router address in a pool", &DiagnosePressNotes::hotspotPoolsProblem, "dgsLastFix"},
        {"Remote Access", &DiagnosePressNotes::tunnelProblem, nullptr},
        {"Router clock", &DiagnosePressNotes::clockFixNote, nullptr},
    };
    EXPECT_EQ(AppLocalizations::lookup(QStringLiteral("en")).format("dgsLastInstall", {QStringLiteral("x")}),
              QStringLiteral("Last install did not finish: x"));
    for (const char* locale : {"en", "my"}) {
        SCOPED_TRACE(locale);
        const AppLocalizations& l = AppLocalizations::lookup(QString::fromLatin1(locale));
        DiagnoseRowContext with;
        DiagnoseRowContext without;
        for (const Note& n : notes) with.notes.*n.field = QStringLiteral("note of ") + QString::fromLatin1(n.row);
        auto titleOf = [&](const Note& n) {
            // The titles are the English ones in both languages only for some rows; match by position.
            const std::vector<DiagnoseStatusRow> english =
                diagnoseStatusRows(AppLocalizations::lookup(QStringLiteral("en")), f, without);
            const std::vector<DiagnoseStatusRow> here = diagnoseStatusRows(l, f, without);
            for (size_t i = 0; i < english.size(); ++i)
                if (english.at(i).title == QString::fromLatin1(n.row)) return here.at(i).title;
            return QString();
        };
        for (const Note& n : notes) {
            SCOPED_TRACE(n.row);
            const QString note = QStringLiteral("note of ") + QString::fromLatin1(n.row);
            const QString line = n.key ? l.format(n.key, {note}) : note;
            const QString t = titleOf(n);
            ASSERT_FALSE(t.isEmpty());
            for (const DiagnoseRowContext* context : {&with, &without}) {
                const bool expected = context == &with;
                // What the narrow screen draws: the info line and the detail it shows.
                bool narrowHas = false;
                for (const DiagnoseStatusRow& r : diagnoseStatusRows(l, f, *context))
                    if (r.title == t) {
                        const QString text =
                            r.shownDetail().value_or(QString()) + QLatin1Char('\n') + r.info.value_or(QString());
                        narrowHas = text.contains(line);
                    }
                bool tableHas = false;
                for (const DiagnoseCheck& c : diagnoseCheckRows(l, f, *context))
                    if (c.title == t) tableHas = c.findings.contains(line);
                EXPECT_EQ(narrowHas, expected) << "narrow";
                EXPECT_EQ(tableHas, expected) << "table";
            }
        }
    }
}

// The narrow screen's undo: offered after a press to a router admin only; it
// asks, puts the router back and then is no longer offered.
TEST_F(DiagnoseScreens, TheNarrowUndoIsOfferedAsksAndPutsTheRouterBack) {
    recordUndoInMemory();
    disableCoreScheduler();
    openNarrow();
    ASSERT_TRUE(idle());
    ASSERT_EQ(model->due(), QList<UpToDateStep>{UpToDateStep::coreScheduler}) << describe(*model);
    EXPECT_FALSE(child(QStringLiteral("undo-row")));
    pressAndConfirm();
    EXPECT_FALSE(coreSchedulerDisabled());
    ASSERT_TRUE(test::spinUntil([&] { return model->undoOffered(); })) << disk.records().join(',').toStdString();
    test::drainEvents();

    // Without "router.admin" the offer is not shown.
    admin = false;
    awaitVoid(model->runDiagnostics(false));
    ASSERT_TRUE(test::spinUntil([&] { return model->undoOffered() && !model->running(); }));
    test::drainEvents();
    EXPECT_FALSE(child(QStringLiteral("undo-row")));
    admin = true;
    awaitVoid(model->runDiagnostics(false));
    ASSERT_TRUE(test::spinUntil([&] { return model->undoOffered() && !model->running(); }));
    test::drainEvents();

    auto* undo = child<QPushButton>(QStringLiteral("undo-row"));
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), diagnoseButtonText(undoRowText(AppLocalizations::current(), *model->undoRecord(),
                                                           model->undoLeavesLockout())));
    const qsizetype before = sentCount();
    undo->click();
    QDialog* confirm = waitDialog(QStringLiteral("diagConfirmDialog"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->findChild<QLabel*>(QStringLiteral("diagConfirmTitle"))->text(),
              QStringLiteral("Undo last upgrade?"));
    confirm->findChild<QPushButton*>(QStringLiteral("diagConfirmCancel"))->click();
    test::drainEvents();
    EXPECT_EQ(writesIn(sentSince(before)), QStringList{}) << "Cancel sends nothing";
    EXPECT_FALSE(coreSchedulerDisabled());

    child<QPushButton>(QStringLiteral("undo-row"))->click();
    confirm = waitDialog(QStringLiteral("diagConfirmDialog"));
    ASSERT_TRUE(confirm);
    auto* go = confirm->findChild<QPushButton*>(QStringLiteral("undo-confirm"));
    ASSERT_TRUE(go);
    EXPECT_EQ(go->text(), QStringLiteral("Undo"));
    go->click();
    ASSERT_TRUE(driveUntil([&] { return model->undoResult().has_value() && !model->undoing() && !model->running(); },
                           std::chrono::seconds(5)));
    test::drainEvents();
    EXPECT_TRUE(coreSchedulerDisabled()) << "the scheduler is back as it was";
    EXPECT_TRUE(child(QStringLiteral("undo-result")));
    ASSERT_TRUE(child(QStringLiteral("diagScroll")));
    EXPECT_TRUE(child(QStringLiteral("diagScroll"))->isVisible()) << "the page shows after the undo";
    EXPECT_FALSE(model->undoOffered());
    EXPECT_FALSE(child(QStringLiteral("undo-row"))) << "the undo is no longer offered";
}

// How the router fails from the undo's first write on.
enum class UndoSilence { timeout, notReached, closedWithoutReply, restarting, refused };

struct UndoSilenceRow {
    const char* name;
    UndoSilence fault;
    // The router no longer answering: nothing is listed as needing the user.
    bool unanswered;
};
void PrintTo(const UndoSilenceRow& row, std::ostream* os) { *os << row.name; }

class DiagnoseScreensUndo : public DiagnoseScreens, public ::testing::WithParamInterface<UndoSilenceRow> {
protected:
    // Fails every sentence from now on as `fault` says.
    void failFromNow(UndoSilence fault) {
        sim::SimFault f;
        f.times = -1;
        switch (fault) {
        case UndoSilence::timeout: f.kind = sim::SimFault::Kind::Stall; break;
        case UndoSilence::notReached:
            port = sim->server->port();
            sim->server->stopListening();
            sim->server->dropAllConnections();
            return;
        case UndoSilence::closedWithoutReply:
            f.kind = sim::SimFault::Kind::Raw;
            f.closeAfter = true;
            break;
        case UndoSilence::restarting:
            // Down past the whole test: every new connection is reset at once.
            sim->server->restart(std::chrono::hours(2));
            restarted = true;
            return;
        case UndoSilence::refused: f.kind = sim::SimFault::Kind::Trap; break;
        }
        sim->server->addFault(f);
    }
    void answerAgain() {
        sim->server->clearFaults();
        if (port) {
            ASSERT_TRUE(sim->server->listen(QHostAddress::LocalHost, port)) << "port " << port;
        }
        if (restarted) clock.advance(std::chrono::hours(2));
    }
    quint16 port = 0;
    bool restarted = false;
};

// An undo whose router stops answering at its first write (no reply in time, no
// connection, or every connection closed without a reply, as while it restarts):
// the check after it reads nothing, and neither screen lists what it could not
// read as needing the user; the undo's result says what was not put back. A
// router that refuses is still answering: what it refused is listed.
TEST_P(DiagnoseScreensUndo, AnUnansweredUndoListsNothingAsNeedingYouOnEitherScreen) {
    const UndoSilenceRow row = GetParam();
    recordUndoInMemory();
    disableCoreScheduler();
    openPanel();
    ASSERT_TRUE(idle());
    pressAndConfirm();
    ASSERT_TRUE(test::spinUntil([&] { return model->undoOffered(); })) << disk.records().join(',').toStdString();
    const UpgradeUndoRecord record = *model->undoRecord();

    bool silenced = false;
    const QMetaObject::Connection watch =
        QObject::connect(sim->server.get(), &sim::RouterSimServer::sentenceReceived, [this, &silenced, row] {
            const auto& received = sim->server->received();
            if (silenced || received.isEmpty() || received.last().words.value(0).endsWith(QLatin1String("/print")))
                return;
            silenced = true;
            failFromNow(row.fault);
        });
    auto undo = test::capture(model->undoLastUpgrade(record));
    const bool ended = driveUntil([&] { return undo->done && !model->running(); }, std::chrono::seconds(200));
    QObject::disconnect(watch);
    ASSERT_TRUE(ended) << describe(*model);
    ASSERT_TRUE(silenced) << "the undo wrote nothing";
    ASSERT_TRUE(model->undoResult());
    EXPECT_FALSE(model->undoResult()->failed.isEmpty());
    const DiagnoseFindings& f = model->findings();
    ASSERT_TRUE(f.scriptsReadFailed) << describe(*model);
    ASSERT_FALSE(f.needsYou().isEmpty()) << "the rows it could not read";
    EXPECT_EQ(f.undoUnanswered, row.unanswered);
    const std::optional<QString> notice = diagnoseNotice(AppLocalizations::current(), false, f, model->upgradeResult());
    if (row.unanswered) {
        EXPECT_EQ(notice, std::nullopt);
    } else {
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->contains(QLatin1String(" thing(s) need you: "))) << notice->toStdString();
    }

    test::drainEvents();
    EXPECT_TRUE(child(QStringLiteral("undo-result")));
    EXPECT_TRUE(child(QStringLiteral("diagRunError")));
    EXPECT_EQ(child(QStringLiteral("diagNotice")) != nullptr, !row.unanswered) << "the panel";
    openNarrow();
    EXPECT_TRUE(child(QStringLiteral("undo-result")));
    if (row.unanswered) {
        EXPECT_FALSE(child(QStringLiteral("diagNotice"))) << "the narrow screen";
    } else {
        // The narrow screen checks again as it opens; the refusing router's rows are listed after.
        ASSERT_TRUE(driveUntil([&] { return !model->running(); }, std::chrono::seconds(200)));
        test::drainEvents();
        EXPECT_TRUE(child(QStringLiteral("diagNotice"))) << "the narrow screen";
    }

    // The router answers again: its session and a check end before the test does.
    answerAgain();
    auto again = test::capture(model->runDiagnostics(false));
    EXPECT_TRUE(driveUntil([&] { return again->done && !model->running() && routerVm->hasExecutor(); },
                           std::chrono::seconds(200)));
    EXPECT_FALSE(model->findings().undoUnanswered);
}

INSTANTIATE_TEST_SUITE_P(Faults, DiagnoseScreensUndo,
                         ::testing::Values(UndoSilenceRow{"timeout", UndoSilence::timeout, true},
                                           UndoSilenceRow{"notReached", UndoSilence::notReached, true},
                                           UndoSilenceRow{"closedWithoutReply", UndoSilence::closedWithoutReply, true},
                                           UndoSilenceRow{"restarting", UndoSilence::restarting, true},
                                           UndoSilenceRow{"refused", UndoSilence::refused, false}),
                         [](const ::testing::TestParamInfo<UndoSilenceRow>& info) {
                             return std::string(info.param.name);
                         });

// Blocking router sharing on a router without a connection saves the flag,
// says so in a toast, sends nothing and runs no check.
TEST_F(DiagnoseScreens, SharingWithoutAConnectionSavesTheFlagAndSaysSo) {
    openPanel();
    ASSERT_TRUE(idle());
    awaitVoid(routerVm->session().adoptChannel(*routerVm->selectedRouter(), nullptr));
    test::drainEvents();
    ASSERT_FALSE(routerVm->channel());
    auto* sharing = child<SwitchBox>(QStringLiteral("sharing-switch"));
    ASSERT_TRUE(sharing);
    ASSERT_TRUE(sharing->isEnabled());
    const qsizetype before = sentCount();
    const int reads = model->readsStarted();
    sharing->click();
    ASSERT_TRUE(driveUntil([&] { return !toast().isEmpty() && !flags->sharingBusy(); }, std::chrono::seconds(1)));
    EXPECT_EQ(toast(), QStringLiteral("Saved, but there is no connection to this router — it will be applied the next "
                                      "time the rules are written."));
    EXPECT_EQ(sentSince(before), QStringList{});
    EXPECT_EQ(model->readsStarted(), reads) << "no check runs";
    EXPECT_TRUE(routerVm->selectedRouter()->blockRouterSharing);
    EXPECT_TRUE(child<SwitchBox>(QStringLiteral("sharing-switch"))->isChecked());
}

// A findings cell keeps to its three lines: a long text is cut on the third
// with an ellipsis, a short one is left whole.
TEST(DiagnoseLinesLabel, ALongFindingIsCutOnItsThirdLineWithAnEllipsis) {
    const QString longText = QStringLiteral("Missing or changed: dns. Press Upgrade & Repair.; ").repeated(8);
    const QString shortText = QStringLiteral("Missing or changed: dns.");
    for (const int width : {160, 320}) {
        DiagnoseLinesLabel cut(longText, 3);
        const QString shown = cut.cutTo(width);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        QTextLayout layout(shown, cut.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        EXPECT_LE(lines, 3) << width;
        EXPECT_EQ(cut.fullText(), longText);
        EXPECT_EQ(DiagnoseLinesLabel(shortText, 3).cutTo(width), shortText);
        // A cell with room for one line only keeps one.
        const QString oneLine = cut.cutTo(width, cut.fontMetrics().lineSpacing() + 2);
        EXPECT_TRUE(oneLine.endsWith(QChar(0x2026)));
        EXPECT_LE(cut.fontMetrics().horizontalAdvance(oneLine), width);
    }
}

// A finding holds the router's own text (a comment, a name): hovering its
// cell shows that text as it stands, never as markup.
TEST(DiagnoseCheckTableTips, AFindingsTooltipShowsTheRoutersTextAsPlainText) {
    const QStringList findings{QStringLiteral("comment <b>Shop</b> & <i>wifi</i>"),
                               QStringLiteral("rule <img src=\"x.png\"> on <font color=red>ether2</font>"),
                               QStringLiteral("&lt;escaped&gt; stays as typed")};
    DiagnoseCheck check;
    check.title = QStringLiteral("Firewall");
    check.status = St::issue;
    check.findings = findings;
    check.action = DiagnoseCheckAction::applyFirewall;
    check.actionLabel = QStringLiteral("Apply");
    DiagnoseCheckTable table([](DiagnoseCheckAction) {});
    table.resize(1240, 600);
    table.show();
    table.setRows({check});
    test::drainEvents();
    auto* cell = table.findChild<QWidget*>(QStringLiteral("diagFindings-Firewall"));
    ASSERT_TRUE(cell);
    const auto shownAs = [](const QString& tip) {
        if (!Qt::mightBeRichText(tip)) return tip;
        QTextDocument doc;
        doc.setHtml(tip);
        return doc.toPlainText();
    };
    for (QWidget* hovered : {cell->findChild<QWidget*>(QStringLiteral("diagFindingsText")), cell}) {
        ASSERT_TRUE(hovered);
        SCOPED_TRACE(hovered->objectName().toStdString());
        QToolTip::hideText();
        const QPoint at(2, hovered->height() / 2);
        QHelpEvent hover(QEvent::ToolTip, at, hovered->mapToGlobal(at));
        QApplication::sendEvent(hovered, &hover);
        EXPECT_EQ(shownAs(QToolTip::text()), findings.join(QLatin1Char('\n'))) << QToolTip::text().toStdString();
    }
    QToolTip::hideText();
}

} // namespace
} // namespace qm::diagnosetest

namespace qm::diagnosetest {
namespace {

// A press without a record store: both screens show, in the active language and
// before the router gets its first write, that this upgrade cannot be undone.
TEST_F(DiagnoseScreens, APressWithoutARecordStoreSaysOnScreenBeforeWritingThatItCannotBeUndone) {
    struct Case {
        const char* locale;
        bool narrow;
    };
    bool first = true;
    for (const Case c : {Case{"en", false}, Case{"my", false}, Case{"en", true}, Case{"my", true}}) {
        SCOPED_TRACE(std::string(c.locale) + (c.narrow ? " narrow" : " desktop"));
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        const AppLocalizations& l = AppLocalizations::current();
        const QString expected = undoNotKeptLine(l, DiagnoseEngine::noRecordStoreWhy(), true);
        disableCoreScheduler();
        screen.reset();
        if (c.narrow)
            openNarrow();
        else
            openPanel();
        ASSERT_TRUE(idle());
        ASSERT_EQ(model->due(), QList<UpToDateStep>{UpToDateStep::coreScheduler}) << describe(*model);
        if (first) {
            EXPECT_FALSE(child(QStringLiteral("diagUndoNotKept"))) << "said only once a run begins";
        }
        first = false;
        std::optional<QString> shownAtFirstWrite;
        bool sawWrite = false;
        const int filter = sim->router.addFilter(
            [&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (req.command == QLatin1String("/system/scheduler/set") && !sawWrite) {
                    sawWrite = true;
                    QWidget* note = child(QStringLiteral("diagUndoNotKept"));
                    auto* text = note ? note->findChild<QLabel*>(QStringLiteral("diagBannerText")) : nullptr;
                    if (text) shownAtFirstWrite = text->text();
                }
                return next();
            });
        pressAndConfirm();
        sim->router.removeFilter(filter);
        ASSERT_TRUE(sawWrite);
        EXPECT_EQ(shownAtFirstWrite, std::optional<QString>(expected)) << "not on screen before the first write";
        test::drainEvents();
        QWidget* note = child(QStringLiteral("diagUndoNotKept"));
        ASSERT_TRUE(note) << "the note stays with the run's result";
        EXPECT_EQ(note->findChild<QLabel*>(QStringLiteral("diagBannerText"))->text(), expected);
        EXPECT_FALSE(child(QStringLiteral("diagUndoNotSaved"))) << "said once";
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST(DiagnoseUndoNotKept, TheCatalogueSaysWhatTheEngineSaysInBothLanguages) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    for (const QString& why : {DiagnoseEngine::noRecordStoreWhy(), QStringLiteral("Undo record did not answer")}) {
        const bool noStore = why == DiagnoseEngine::noRecordStoreWhy();
        EXPECT_EQ(undoNotKeptLine(en, why, noStore), DiagnoseEngine::undoNotKeptText(why));
        const QString mine = undoNotKeptLine(my, why, noStore);
        EXPECT_NE(mine, DiagnoseEngine::undoNotKeptText(why));
        EXPECT_EQ(mine.contains(why), !noStore) << "a failure's own text is kept as it came";
    }
}

} // namespace
} // namespace qm::diagnosetest
