/*
 * Runs the voucher creation screen with its view models against a simulated router and checks what
 * the user is told, what lands on the router and what the dashboard is handed. SetUp() builds the
 * plan and printer models; a test then arranges its data, calls openScreen() and drives the screen
 * through plan picker, output choice and create action. Dialogs are replaced by lambdas that note
 * what they were asked and answer from fixture fields, so an answer has to be in place before the
 * action that needs it. Results are read from the snack text, the router's users and the counters
 * the lambdas raise.
 */
#include "tests/features/create/create_sim_fixture.h"

#include "core/services/membership/plan_access.h"
#include "core/widgets/toast/app_toast.h"
#include "features/create/view/create_voucher_view.h"
#include "features/create/widgets/voucher_credit_line.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/pdf_tools.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace qm::createtest {
namespace screen_tests {

// One call of the plan count picker.
struct PickerCall {
    // The plan preselected when the picker opens; for an added row this is the first one still
    // free.
    std::optional<QString> plan;
    QStringList plans;
    QString title;
    // Empty for an added row, which has no count yet; a row already filled passes its present
    // count, such as 5.
    std::optional<qint64> count;
};

// Puts the screen on top of CreateSim's router, clock, ledger and voucher model. The screen gets
// plain pointers to the models held here, so they have to outlive it.
class Screen : public CreateSim {
public:
    // Prepares the models but leaves the screen unopened, so that a test can still change the
    // selected server, the printer, the resellers or the balance before the first load.
    void SetUp() override {
        CreateSim::SetUp();
        // A named server beside "all", so that a test can select it and see the opening switch
        // back.
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
        PlanServiceSeams seams;
        seams.router = [this]() -> std::optional<BoundRouter> {
            return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
        };
        // Permissions are granted throughout; tests that need a plan withheld limit it through
        // scopes.plans instead.
        seams.can = [](ShopPermission) { return true; };
        seams.clock = &clock;
        plans = std::make_unique<ProfileViewModel>(seams);
        auto fake = std::make_unique<test::FakeSpooler>();
        // Kept for the tests to look into after ownership has moved on; it is valid only as long
        // as the receiver keeps the fake.
        spooler = fake.get();
        spooler->clock = &clock;
        spooler->printers = QStringList{QStringLiteral("POS-80")};
        // The shared holder keeps the services lambda copyable although it carries a unique_ptr.
        // The first call moves the fake out; a second call would get a null pointer.
        auto holder = std::make_shared<std::unique_ptr<test::FakeSpooler>>(std::move(fake));
        UsbPosPrintViewModel::Services ps;
        ps.channel = [this]() -> std::optional<SelectedRouterChannel> {
            return SelectedRouterChannel{routerId, channel};
        };
        ps.routerId = [this] { return std::optional<QString>(routerId); };
        ps.shopId = [this] { return std::optional<QString>(shopId); };
        ps.vouchers = [this](QList<Voucher> rows) -> QCoro::Task<> {
            // Vouchers reach this list through the print run, not through the creation of the
            // batch.
            printedRows += rows;
            co_return;
        };
        ps.reports = [this] { return std::static_pointer_cast<ReportCounters>(reports); };
        ps.prefs = prefs.get();
        ps.spooler = [holder] { return std::move(*holder); };
        ps.recorder = services().history();
        ps.clock = &clock;
        printer = std::make_unique<UsbPosPrintViewModel>(ps);
    }
    void TearDown() override {
        // The screen goes first because it holds plain pointers to the printer and plan models.
        // Those two in turn use the clock, prefs and channel of the base fixture, so the base is
        // torn down last.
        screen.reset();
        printer.reset();
        plans.reset();
        CreateSim::TearDown();
    }

    // Builds the screen from lambdas that read the fixture at call time, so a field changed after
    // opening still takes effect at the next call. A second call replaces the earlier screen.
    void openScreen() {
        CreateVoucherScreenDeps deps;
        deps.vm = vm.get();
        deps.plans = plans.get();
        deps.printer = printer.get();
        // QCoro's co_return moves from an lvalue it is given: the members are copied first.
        deps.loadResellers = [this]() -> QCoro::Task<QList<BatchReseller>> {
            QList<BatchReseller> list = resellers;
            co_return list;
        };
        // A member without a limit gives no value, which differs from a balance of 0.
        deps.allowance = [this] { return limited ? std::optional<qint64>(ledger.balance) : std::nullopt; };
        deps.memberUid = [] { return QStringLiteral("staff-1"); };
        deps.memberName = [] { return QStringLiteral("Ann"); };
        deps.shopName = [] { return QStringLiteral("Corner Shop"); };
        deps.routerId = [this] { return routerId; };
        deps.clock = &clock;
        deps.close = [this] { ++closes; };
        deps.openPrinter = [this] { ++printerOpens; };
        deps.askPrinterTab = [this] { ++tabAsks; };
        // One entry for each hand-over, with the count and plan name of its batches, so a repeated
        // hand-over would show as an extra entry.
        deps.askPrint = [this](QList<std::pair<int, QString>> batches) { handed << batches; };
        deps.openHistory = [this](QWidget*) -> QCoro::Task<> {
            ++historyOpens;
            co_return;
        };
        deps.chooseOutput = [this](QWidget*, QString preselected) -> QCoro::Task<std::optional<QString>> {
            // Noted before the answer is given, so the choice remembered from an earlier batch can
            // be checked even when the dialog is cancelled.
            offered << preselected;
            std::optional<QString> answer = output;
            co_return answer;
        };
        deps.pdfSettings = [this](QWidget*, PdfSettingsInputs in) -> QCoro::Task<bool> {
            pdfAsked << in;
            // Accepting stores the target path in the voucher model before it returns true, as the
            // batch takes its path from there. A cancelled dialog leaves the model as it was.
            if (generate) {
                vm->updatePdfFileDetails(dir.filePath(QStringLiteral("sheets")), QString());
            }
            co_return generate;
        };
        deps.pickPlanCount = [this](QWidget*, std::optional<QString> plan, QStringList offeredPlans, QString title,
                                    std::optional<qint64> count) -> QCoro::Task<std::optional<PlanCount>> {
            picks << PickerCall{plan, offeredPlans, title, count};
            // An empty queue answers like a cancelled picker. Otherwise the oldest answer is used
            // up, so a test queues one for each pick that should succeed.
            auto answer = pickAnswers.isEmpty() ? std::nullopt : pickAnswers.takeFirst();
            co_return answer;
        };
        screen = std::make_unique<CreateVoucherView>(deps);
        screen->resize(420, 800);
        // Drives the opening to its end before the test looks at the form.
        run(screen->open());
    }

    // Sets the first plan and its count through the picker.
    void pickFirst(const QString& plan, qint64 count) {
        // Queued before the call, because the picker lambda takes its answer while run() is
        // driving the screen.
        pickAnswers << PlanCount{plan, count};
        run(screen->pickFirstRow());
    }
    // Adds an extra plan row below the first plan, with its answer queued in the same way.
    void addRow(const QString& plan, qint64 count) {
        pickAnswers << PlanCount{plan, count};
        run(screen->addRow());
    }

    // Looks a widget up by object name below the screen. The result is null when there is none, so
    // a test that dereferences it relies on the widget being there.
    template <typename T>
    T* child(const QString& name) const {
        return screen->findChild<T*>(name);
    }

    std::unique_ptr<ProfileViewModel> plans;
    std::unique_ptr<UsbPosPrintViewModel> printer;
    test::FakeSpooler* spooler = nullptr;
    std::unique_ptr<CreateVoucherView> screen;
    QList<BatchReseller> resellers;
    // What the output dialog answers; no value means the user cancelled it.
    std::optional<QString> output = kOutputVirtual;
    bool generate = true;
    QList<PdfSettingsInputs> pdfAsked;
    QStringList offered;
    // Answers for the plan picker, oldest first; an entry without a value is a cancelled pick.
    QList<std::optional<PlanCount>> pickAnswers;
    QList<PickerCall> picks;
    QList<Voucher> printedRows;
    int closes = 0;
    int printerOpens = 0;
    // What the dashboard was told: the printer tab asked for, the batches handed on.
    int tabAsks = 0;
    QList<QList<std::pair<int, QString>>> handed;
    int historyOpens = 0;
};

TEST_F(Screen, OpeningSelectsAllAndTheFirstPlanAndAVirtualBatchClosesTheScreen) {
    // Selected before opening, so that "all" below can only come from the opening itself.
    plans->selectServer(QStringLiteral("hotspot1"));
    openScreen();
    EXPECT_EQ(plans->state().selectedServer, QStringLiteral("all"));
    EXPECT_EQ(plans->state().selectedName, QStringLiteral("1Hour"));
    EXPECT_TRUE(screen->showsForm());
    EXPECT_EQ(screen->firstTileValue(), QStringLiteral("1Hour"));
    // A plan without a count is not enough: the mark turns ok only after the picker has delivered
    // both.
    EXPECT_FALSE(child<QLabel>(QStringLiteral("cvPlanMark"))->property("ok").toBool());
    pickFirst(QStringLiteral("1Day"), 3);
    EXPECT_EQ(plans->state().selectedName, QStringLiteral("1Day"));
    EXPECT_EQ(screen->firstTileValue(), QStringLiteral("1Day · 3 codes"));
    EXPECT_TRUE(child<QLabel>(QStringLiteral("cvPlanMark"))->property("ok").toBool());
    run(screen->addUsers());
    EXPECT_EQ(offered, QStringList{kOutputPos}); // nothing chosen yet in this run
    EXPECT_EQ(screen->lastSnack(), QStringLiteral("Successfully added 3 virtual voucher(s)"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(users().size(), 3);
    EXPECT_EQ(users().first().value(QStringLiteral("profile")), kDayPlan);
}

// Fixes the order of the create action: ask for the output, store it, ask for the layout if it is
// a PDF, and only then check the fields. That is why the PDF case counts one layout dialog
// although the batch is refused.
TEST_F(Screen, FieldsThatCannotBeUsedAreRefusedAfterTheDialogs) {
    openScreen();
    struct Case {
        const char* name;
        std::optional<qint64> count; // through the picker
        QString length;
        QString output;
        int pdfDialogs;
    };
    // The cases share one screen and nothing takes a picked count back, so those without a count
    // have to come first.
    const QList<Case> cases{
        {"no count", std::nullopt, QStringLiteral("6"), kOutputVirtual, 0},
        {"no count, pdf", std::nullopt, QStringLiteral("6"), kOutputPdf, 1},
        {"code length 0", 4, QStringLiteral("0"), kOutputPos, 0},
        {"code length letters", 4, QStringLiteral("six"), kOutputVirtual, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.count) pickFirst(QStringLiteral("1Hour"), *c.count);
        child<QLineEdit>(QStringLiteral("cvLength"))->setText(c.length);
        output = c.output;
        pdfAsked.clear();
        run(screen->addUsers());
        EXPECT_EQ(screen->lastSnack(), QStringLiteral("Please fill all fields correctly."));
        EXPECT_EQ(pdfAsked.size(), c.pdfDialogs);
        EXPECT_EQ(vm->output(), c.output); // the choice is stored before the check
    }
    // A cancelled output dialog ends the action before anything else.
    output.reset();
    run(screen->addUsers());
    // Still the choice of the last case: a cancelled dialog does not overwrite the stored output.
    EXPECT_EQ(vm->output(), kOutputVirtual);
    EXPECT_TRUE(users().isEmpty());
    EXPECT_EQ(closes, 0);
    // A code length of 1 is marked, yet goes to the view model, whose keyspace rule decides.
    child<QLineEdit>(QStringLiteral("cvLength"))->setText(QStringLiteral("1"));
    EXPECT_FALSE(child<QLabel>(QStringLiteral("cvLengthMark"))->property("ok").toBool());
    output = kOutputVirtual;
    // With digits alone, a length of 1 gives 10 different codes, far too few for 40 vouchers.
    pickFirst(QStringLiteral("1Hour"), 40);
    run(screen->addUsers());
    EXPECT_TRUE(vm->keyspaceError().has_value());
    EXPECT_EQ(closes, 0);
}

TEST_F(Screen, APdfBatchUsesTheLayoutDialogAndACancelledDialogStopsIt) {
    openScreen();
    pickFirst(QStringLiteral("1Hour"), 5);
    addRow(QStringLiteral("1Week"), 2);
    output = kOutputPdf;
    // The user backs out of the layout dialog. The plans and the total of 5 + 2 = 7 codes were
    // already passed to it, but no user may be written.
    generate = false;
    run(screen->addUsers());
    ASSERT_EQ(pdfAsked.size(), 1);
    EXPECT_EQ(pdfAsked.first().plans, (QStringList{QStringLiteral("1Hour"), QStringLiteral("1Week")}));
    EXPECT_EQ(pdfAsked.first().totalCodes, 7);
    EXPECT_EQ(pdfAsked.first().shopName, QStringLiteral("Corner Shop"));
    EXPECT_TRUE(users().isEmpty());
    generate = true;
    run(screen->addUsers());
    // The choice survives the cancelled attempt and is preselected at the next one.
    EXPECT_EQ(offered.last(), kOutputPdf);
    EXPECT_EQ(screen->lastSnack(), QStringLiteral("Successfully added 7 voucher(s)"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(users().size(), 7);
    ASSERT_TRUE(vm->lastPdfPath());
    // The path set by the layout dialog lambda was used for the sheet.
    EXPECT_TRUE(vm->lastPdfPath()->startsWith(dir.filePath(QStringLiteral("sheets"))));
    EXPECT_EQ(test::pdfInfo(*vm->lastPdfPath()).pages, 1);
}

TEST_F(Screen, APosBatchGoesToThePrintQueueWhichPrintsItAfterTheScreenClosed) {
    // The printer list has to be read before a name from it is chosen. Without a selected printer
    // the batch would wait in the queue instead of being printed.
    run(printer->refreshPrinters());
    printer->selectPrinter(QStringLiteral("POS-80"));
    openScreen();
    pickFirst(QStringLiteral("1Hour"), 4);
    output = kOutputPos;
    run(screen->addUsers());
    EXPECT_EQ(screen->lastSnack(), QStringLiteral("Successfully added 4 voucher(s)"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(printerOpens, 1);
    // The message is evaluated only when the check fails, which is when failure() has a value, so
    // the dereference never meets an empty optional.
    EXPECT_FALSE(printer->failure()) << usbPrintFailureName(*printer->failure()).toStdString() << " "
                                     << printer->failureDetail().toStdString();
    EXPECT_EQ(printer->printedCount(), 4);
    EXPECT_EQ(handed, (QList<QList<std::pair<int, QString>>>{{{4, QStringLiteral("1Hour")}}}));
    // Handing a batch on goes through askPrint; the plain request for the printer tab stays
    // unused.
    EXPECT_EQ(tabAsks, 0);
    // Four vouchers, yet a single document for the spooler.
    EXPECT_EQ(spooler->documents.size(), 1);
    EXPECT_EQ(printedRows.size(), 4);
    for (const auto& u : users()) EXPECT_EQ(u.value(QStringLiteral("comment")), QStringLiteral("printed"));
}

// The title bar's printer button closes the screen, then asks the dashboard
// for its printer tab and shows where the batches print.
TEST_F(Screen, ThePrintButtonClosesAndAsksForThePrinterTab) {
    openScreen();
    child<QToolButton>(QStringLiteral("cvPrintTab"))->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(tabAsks, 1);
    EXPECT_EQ(printerOpens, 1);
    // Nothing was created, so there is no batch to hand on.
    EXPECT_TRUE(handed.isEmpty());
}

TEST_F(Screen, SeveralPlansFailingLaterHandTheCreatedBatchesOnOrStayOpenWithHistory) {
    // Refuses the script of the week plan alone. The plan name is part of the script source, so
    // the scripts of the other two plans pass on to the simulated router through next().
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/system/script/add") &&
            req.attribute(QStringLiteral("source")).value_or(QString()).contains(kWeekPlan))
            throw sim::SimTrap(QStringLiteral("failure: not enough space"));
        return next();
    });
    openScreen();
    pickFirst(QStringLiteral("1Hour"), 2);
    addRow(QStringLiteral("1Day"), 3);
    addRow(QStringLiteral("1Week"), 4);

    // PDF: stopped at the third plan, the failure carries "History" and the screen stays.
    output = kOutputPdf;
    run(screen->addUsers());
    EXPECT_TRUE(screen->lastSnack().contains(QStringLiteral("1Week")));
    EXPECT_TRUE(screen->lastSnackHasHistory());
    EXPECT_EQ(closes, 0);
    QWidget* bar = currentSnackBar(screen.get());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("floatingSnackBarText"))->text(), screen->lastSnack());
    // The snack text alone does not prove that the action works, so the real button is looked up
    // and clicked.
    auto* history = bar->findChild<QPushButton*>(QStringLiteral("floatingSnackBarAction"));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->text(), QStringLiteral("History"));
    history->click();
    EXPECT_EQ(historyOpens, 1);

    // POS: the two created batches go to the queue without "History", and the screen closes.
    output = kOutputPos;
    // Runs the same three plans once more; the week plan's script is still refused.
    run(screen->addUsers());
    EXPECT_TRUE(screen->lastSnack().contains(QStringLiteral("1Week")));
    EXPECT_FALSE(screen->lastSnackHasHistory());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(printerOpens, 1);
    // Two and not four: the batches of the PDF attempt before are not counted again.
    EXPECT_EQ(vm->createdBatches().size(), 2);
    EXPECT_EQ(handed,
              (QList<QList<std::pair<int, QString>>>{{{2, QStringLiteral("1Hour")}, {3, QStringLiteral("1Day")}}}))
        << "the created batches, in creation order";
    EXPECT_EQ(printer->failure(), UsbPrintFailure::noPrinter); // no printer chosen yet: kept for a retry
    EXPECT_TRUE(printer->canRetry());
    EXPECT_EQ(printer->queuedPlans(), 2);
}

TEST_F(Screen, PlanTilesOfferOnlyFreePlansAndKeepTheirRows) {
    openScreen();
    auto* add = child<QPushButton>(QStringLiteral("cvAddPlan"));
    // The first row takes 1Hour, which leaves 1Day and 1Week for the next pick.
    pickFirst(QStringLiteral("1Hour"), 5);
    addRow(QStringLiteral("1Day"), 2);
    ASSERT_EQ(picks.size(), 2);
    EXPECT_EQ(picks.at(1).title, QStringLiteral("Plan 2"));
    EXPECT_EQ(picks.at(1).plan, QStringLiteral("1Day")); // the first free plan
    EXPECT_EQ(picks.at(1).plans, (QStringList{QStringLiteral("1Day"), QStringLiteral("1Week")}));
    EXPECT_FALSE(picks.at(1).count.has_value());
    EXPECT_TRUE(add->isEnabled());
    addRow(QStringLiteral("1Week"), 4);
    EXPECT_FALSE(add->isEnabled()); // three creatable plans, all in use
    // 5 + 2 + 4 codes over the three rows.
    EXPECT_EQ(child<QLabel>(QStringLiteral("cvTotalCodes"))->text(), QStringLiteral("Total: 11 codes"));

    // The first plan's picker leaves out the extra rows' plans; a row's picker also the first plan.
    pickAnswers << std::nullopt;
    run(screen->pickFirstRow());
    EXPECT_EQ(picks.last().plans, QStringList{QStringLiteral("1Hour")});
    EXPECT_EQ(picks.last().count, 5);
    pickAnswers << std::nullopt;
    // The index counts extra rows from 0 and the first plan stands before them, so row 1 carries
    // the title "Plan 3".
    run(screen->pickExtraRow(1));
    EXPECT_EQ(picks.last().title, QStringLiteral("Plan 3"));
    EXPECT_EQ(picks.last().plans, QStringList{QStringLiteral("1Week")});

    // Removing the 1Day row moves 1Week up to index 0, and the object names are numbered anew with
    // it. The total drops to 5 + 4 = 9, which also shows that the two cancelled picks changed
    // nothing.
    screen->removeRow(0);
    EXPECT_EQ(screen->rowTileValue(0), QStringLiteral("1Week · 4 codes"));
    ASSERT_TRUE(child<QWidget>(QStringLiteral("cvPlanRow0")));
    EXPECT_TRUE(child<QToolButton>(QStringLiteral("cvRemovePlan0")));
    EXPECT_EQ(screen->totalCount(), 9);

    // A row whose plan is no longer creatable keeps its plan but shows an empty tile.
    scopes.plans.blocked = {{routerId, {QStringLiteral("1Week")}}};
    // Changing the scope by itself signals nothing, so the plan model's signal is sent by hand to
    // make the screen read the plans again.
    emit plans->changed();
    EXPECT_EQ(screen->rowTileValue(0), QString());
    EXPECT_EQ(child<QPushButton>(QStringLiteral("cvPlanRowTile0"))->text(), QString());
}

TEST_F(Screen, TheResellerHintAndTheAllowanceLineFollowTheCounts) {
    resellers = {
        BatchReseller{QStringLiteral("r1"), QStringLiteral("Ko Aung"), BatchReseller::Discount::freeCount, 0, 10, 1}};
    ledger.balance = 500;
    openScreen();
    // The allowance line depends on sale tracking, so its state is read before the line is
    // checked.
    run(vm->refreshSaleTracking());
    test::drainEvents();
    auto* box = child<QComboBox>(QStringLiteral("cvReseller"));
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(1), QStringLiteral("Ko Aung  •  Buy 10, get 1 free"));
    box->setCurrentIndex(1);
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test sends it itself.
    emit box->activated(1);
    pickFirst(QStringLiteral("1Hour"), 22);
    addRow(QStringLiteral("1Day"), 5);
    // Both rows count towards the offer: 22 + 5 = 27.
    EXPECT_EQ(screen->resellerHint(), QStringLiteral("2 of 27 vouchers free for Ko Aung"));

    // 22 x 500 + 5 x 1000 against 500.
    auto* line = child<VoucherCreditLine>(QStringLiteral("voucherCreditLine"));
    auto* create = child<QPushButton>(QStringLiteral("cvCreate"));
    // 11,000 + 5,000. The two free vouchers in the hint do not lower this figure.
    EXPECT_EQ(screen->batchCost(), 16'000);
    // isVisibleTo() tells whether the widget would show once the screen does, so the screen need
    // not be on display.
    EXPECT_TRUE(line->isVisibleTo(screen.get()));
    EXPECT_TRUE(line->isShort());
    EXPECT_FALSE(create->isEnabled());
    // Without sale tracking no credit is reserved, so the shortage must no longer block the
    // button.
    sales.tracking = SaleTracking::off;
    run(vm->refreshSaleTracking());
    EXPECT_FALSE(line->isVisibleTo(screen.get()));
    EXPECT_TRUE(create->isEnabled());
}

TEST_F(Screen, WithoutCreatablePlansTheEmptyStateReplacesTheForm) {
    struct Case {
        const char* name;
        bool anyPlans;
        QString line;
        bool createPlanButton;
    };
    // The second case deletes the plans from the router and nothing restores them, so it has to
    // stay last.
    const QList<Case> cases{
        {"plans, none allowed", true,
         QStringLiteral("You can't create vouchers for any plan on this router. Ask a shop admin."), false},
        {"no plans", false, QStringLiteral("Please create a plan first."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anyPlans) {
            scopes.plans.blocked = {
                {routerId, {QStringLiteral("1Hour"), QStringLiteral("1Day"), QStringLiteral("1Week")}}};
        } else {
            // Lifts the block of the first case, so that the missing plans are the one reason left
            // for the empty state.
            scopes.plans.reset();
            for (const auto& p : router.items(QStringLiteral("/ip/hotspot/user/profile")))
                router.removeItem(QStringLiteral("/ip/hotspot/user/profile"), p.value(QStringLiteral(".id")));
        }
        openScreen();
        EXPECT_FALSE(screen->showsForm());
        EXPECT_EQ(child<QLabel>(QStringLiteral("cvEmptyLine"))->text(), c.line);
        EXPECT_EQ(child<QPushButton>(QStringLiteral("cvCreatePlan"))->isVisibleTo(screen.get()), c.createPlanButton);
        EXPECT_FALSE(child<QToolButton>(QStringLiteral("cvPrintTab"))->isVisibleTo(screen.get()));
    }
}

TEST_F(Screen, TheVeilCoversTheScreenWhileTheBatchRuns) {
    openScreen();
    pickFirst(QStringLiteral("1Hour"), 3);
    QList<std::pair<bool, QString>> seen;
    // Samples the veil at each status change of a running batch. Qt calls slots in the order they
    // were connected, so anything the screen connected to this signal while opening has already
    // run.
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, screen.get(), [this, &seen] {
        if (vm->busy()) seen << std::pair{screen->veiled(), screen->veilText()};
    });
    run(screen->addUsers());
    // Without a sample the loop below would pass without checking anything.
    ASSERT_FALSE(seen.isEmpty());
    for (const auto& [veiled, text] : seen) {
        EXPECT_TRUE(veiled);
        EXPECT_FALSE(text.isEmpty());
    }
    EXPECT_FALSE(screen->veiled());
}

TEST_F(Screen, ALongBatchShowsOnTheVeilHowManyAreMadeOfHowMany) {
    openScreen();
    // One more than the 300 vouchers a script holds, so the batch needs two scripts and has a
    // state in between to show.
    pickFirst(QStringLiteral("1Hour"), 301);
    QStringList seen;
    QObject::connect(vm.get(), &CreateVoucherViewModel::progressChanged, screen.get(), [this, &seen] {
        if (vm->busy() && (seen.isEmpty() || seen.last() != screen->veilText())) seen << screen->veilText();
    });
    run(screen->addUsers());
    const auto shown = [&](const QString& line) {
        // Only the end is compared, because the progress stands on its own line below the status
        // text.
        return std::any_of(seen.begin(), seen.end(), [&](const QString& t) { return t.endsWith(line); });
    };
    EXPECT_TRUE(shown(QStringLiteral("\n0 of 301 vouchers made"))) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shown(QStringLiteral("\n300 of 301 vouchers made"))) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(users().size(), 301);
}

} // namespace screen_tests
} // namespace qm::createtest
