/*
 * Drives the desktop voucher panel through its named child widgets and checks the outcome from
 * outside: toast, status text, users on the test router, written PDF files and stored settings.
 * The fixture adds a plan view model, an optional slip settings port and the panel to the view
 * model, ledger and router of its base. A test first sets up whatever the panel reads on opening,
 * then opens it, types into fields, picks an output and runs a batch. Tests that need a printer, a
 * file opener or the built-in sheet dialog fill the dependencies themselves instead of using the
 * shared opener. Coroutines are run to their end before results are checked.
 */
#include "tests/features/create/create_sim_fixture.h"

#include "core/widgets/toast/app_toast.h"
#include "features/create/view_desktop/card_sheet_preview.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/view_desktop/voucher_sheet_dialog.h"
#include "features/create/widgets/voucher_credit_line.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "features/slip/api/pos_slip_settings_port.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace qm::createtest {
namespace panel_tests {

// Adds the panel and its plan list to the base simulation. Nothing is opened in the setup, so a
// test can still change the ledger, the stored settings or the locale that the panel will meet.
class Panel : public CreateSim {
public:
    void SetUp() override {
        CreateSim::SetUp();
        // The router has a named hotspot server, yet the opening test expects the selection to be
        // "all".
        router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
        PlanServiceSeams seams;
        // Binds the plan view model to the base's channel under the id R1, the same id that the
        // panel's routerId returns, so plans and vouchers concern one router.
        seams.router = [this]() -> std::optional<BoundRouter> {
            return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
        };
        // Grants every permission, so no test here depends on a role.
        seams.can = [](ShopPermission) { return true; };
        seams.clock = &clock;
        plans = std::make_unique<ProfileViewModel>(seams);
    }
    // The panel goes first because it was given raw pointers to the slip settings, the plans and
    // the base's view model. The base is torn down last for the same reason.
    void TearDown() override {
        panel.reset();
        slip.reset();
        plans.reset();
        CreateSim::TearDown();
    }

    void openPanel() {
        CreateVoucherPanelDeps deps;
        deps.vm = vm.get();
        deps.plans = plans.get();
        // Reads the flag and the balance at each call, so a change in the ledger is seen without
        // building the panel again. An empty optional means that no limit applies.
        deps.allowance = [this] { return limited ? std::optional<qint64>(ledger.balance) : std::nullopt; };
        deps.memberName = [] { return QStringLiteral("Ann"); };
        deps.shopName = [] { return QStringLiteral("Corner Shop"); };
        deps.routerId = [] { return QStringLiteral("R1"); };
        deps.slipPort = slip.get();
        // Notes the path and finishes at once. A modal dialog here would hold up the batch until
        // someone closed it.
        deps.showSheet = [this](QWidget*, QString path) -> QCoro::Task<> {
            sheets << path;
            co_return;
        };
        panel = std::make_unique<CreateVoucherDesktopView>(deps);
        // Wide enough for the preview to stand beside the output options, which the layout test
        // measures.
        panel->resize(1180, 760);
        run(panel->open());
    }

    // Finds a widget by both type and object name, and gives null when either does not match.
    // Tests assert the pointer first where the name itself is what they check.
    template <typename T>
    T* child(const QString& name) const {
        return panel->findChild<T*>(name);
    }

    // Runs a batch to its end and returns the text of the toast then current, or an empty string
    // if there is none. Refusals and successes can thus be compared in the same way.
    QString create() {
        run(panel->create());
        return currentAppToast() ? currentAppToast()->text() : QString();
    }

    std::unique_ptr<ProfileViewModel> plans;
    // Stays null unless a test fills it, and that has to happen before the panel is opened, since
    // the pointer is handed over there.
    std::unique_ptr<PrefsPosSlipSettings> slip;
    std::unique_ptr<CreateVoucherDesktopView> panel;
    // Paths the panel asked to show, in order. It stays empty for a batch that writes no sheet.
    QStringList sheets;
};

TEST_F(Panel, OpeningSelectsTheFirstPlanAndAllAndAVirtualBatchIsCreated) {
    openPanel();
    EXPECT_EQ(plans->state().selectedName, QStringLiteral("1Hour"));
    EXPECT_EQ(plans->state().selectedServer, QStringLiteral("all"));
    EXPECT_EQ(child<QComboBox>(QStringLiteral("cvPlan"))->currentText(), QStringLiteral("1Hour"));
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("cvFolder"))->text(), cards->pdfFolder());
    // The spaces are deliberate input: the count has to be trimmed before it is read, giving 25
    // and not a refusal.
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral(" 25 "));
    panel->setOutput(kOutputVirtual);
    EXPECT_EQ(create(), QStringLiteral("25 vouchers created."));
    EXPECT_EQ(users().size(), 25);
    EXPECT_EQ(users().first().value(QStringLiteral("profile")), kHourPlan);
    EXPECT_EQ(panel->statusText(), QStringLiteral("Done!"));
    // A virtual batch creates the users on the router but asks for no sheet to be shown.
    EXPECT_TRUE(sheets.isEmpty());
}

TEST_F(Panel, APdfBatchOpensTheSheetOfTheWrittenFile) {
    openPanel();
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("4"));
    child<QLineEdit>(QStringLiteral("cvFolder"))->setText(dir.filePath(QStringLiteral("out")));
    panel->setOutput(kOutputPdf);
    EXPECT_EQ(create(), QStringLiteral("4 vouchers created."));
    ASSERT_EQ(sheets.size(), 1);
    // The path must lie under the folder typed in the field, and the file must really exist, so a
    // path that was only announced would not pass.
    EXPECT_TRUE(sheets.first().startsWith(dir.filePath(QStringLiteral("out"))));
    EXPECT_TRUE(QFile::exists(sheets.first()));
    // The panel is never shown here, so isVisible would be false for every child. isVisibleTo asks
    // whether the button would be seen if the panel were.
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("cvVoucherSheet"))->isVisibleTo(panel.get()));
}

TEST_F(Panel, UnderMyanmarTheStatusLineAfterACardSheetIsMyanmar) {
    // Sets the locale back in its destructor, so this also happens when an ASSERT leaves the test
    // early. The locale controller is shared by the whole process, and later tests compare English
    // texts.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    openPanel();
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("4"));
    child<QLineEdit>(QStringLiteral("cvFolder"))->setText(dir.filePath(QStringLiteral("out")));
    panel->setOutput(kOutputPdf);
    create();
    ASSERT_EQ(sheets.size(), 1);
    // The view model keeps its status in English; the translation appears only in the panel's own
    // text. Code that compares the view model's status can therefore rely on one language.
    EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
    EXPECT_EQ(panel->statusText(), QString::fromUtf8("ပြီးပါပြီ!"));
}

TEST_F(Panel, WithoutASeamTheBatchShowsItsWrittenSheetInTheVoucherSheetDialog) {
    CreateVoucherPanelDeps deps;
    deps.vm = vm.get();
    deps.plans = plans.get();
    deps.routerId = [] { return QStringLiteral("R1"); };
    // Answers for the system viewer, so no outside program is started.
    deps.openFile = [](QString) { return true; };
    panel = std::make_unique<CreateVoucherDesktopView>(deps);
    run(panel->open());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("45"));
    child<QLineEdit>(QStringLiteral("cvFolder"))->setText(dir.filePath(QStringLiteral("out")));
    panel->setOutput(kOutputPdf);
    QString shownPath;
    // The starting values are ones the checks below reject, so the test fails if the dialog never
    // comes up.
    int shownPages = -1;
    bool shownFailed = true;
    // The dialog is modal: look at it once it runs, then close it.
    QTimer watch;
    // With an interval of 0 the timer fires whenever an event loop is idle, including the dialog's
    // own. Ticks before the dialog is up find no matching modal widget and leave the timer running
    // for another try.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<VoucherSheetDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        watch.stop();
        shownPath = dialog->path();
        shownPages = dialog->pageCount();
        shownFailed = dialog->failed();
        // Closing the dialog from inside its own loop is what lets the waiting batch finish;
        // without it the run below would not return.
        dialog->findChild<QPushButton*>(QStringLiteral("cvSheetClose"))->click();
    });
    watch.start(0);
    run(panel->create());
    ASSERT_TRUE(vm->lastPdfPath());
    EXPECT_EQ(shownPath, *vm->lastPdfPath());
    EXPECT_FALSE(shownFailed);
    EXPECT_EQ(shownPages, 2); // 45 cards on 4 x 11
}

TEST_F(Panel, FieldsThatCannotBeUsedAreRefusedBeforeAnyWork) {
    openPanel();
    // One set of typed fields with the toast it must give; name only labels the trace when a check
    // fails.
    struct Case {
        const char* name;
        QString count;
        QString length;
        QString output;
        QString toast;
    };
    const QList<Case> cases{
        {"empty count", QString(), QStringLiteral("6"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"zero count", QStringLiteral("0"), QStringLiteral("6"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"letters", QStringLiteral("ten"), QStringLiteral("6"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"no length", QStringLiteral("5"), QStringLiteral("0"), kOutputVirtual,
         QStringLiteral("Please fill all fields correctly.")},
        {"no printer", QStringLiteral("5"), QStringLiteral("6"), kOutputPos, QStringLiteral("Choose a printer first.")},
    };
    // All cases use the same panel, so each one sets both fields and the output again and takes
    // nothing over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        child<QLineEdit>(QStringLiteral("cvCount"))->setText(c.count);
        child<QLineEdit>(QStringLiteral("cvLength"))->setText(c.length);
        panel->setOutput(c.output);
        EXPECT_EQ(create(), c.toast);
    }
    // Checked once after all refusals: no user was made, and no script add command reached the
    // router either.
    EXPECT_TRUE(users().isEmpty());
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
}

TEST_F(Panel, TheAllowanceLineShowsTheShortfallAndBlocksTheButton) {
    ledger.balance = 500;
    openPanel();
    // The credit line depends on the sale tracking state, so that is loaded before the line is
    // checked.
    run(vm->refreshSaleTracking());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2")); // 2 x 500
    auto* line = child<VoucherCreditLine>(QStringLiteral("voucherCreditLine"));
    auto* button = child<QPushButton>(QStringLiteral("cvCreate"));
    EXPECT_TRUE(line->isVisibleTo(panel.get()));
    EXPECT_TRUE(line->isShort());
    EXPECT_EQ(line->text(),
              QStringLiteral("Not enough credit: this batch costs 1,000, you have 500. Ask a shop admin."));
    EXPECT_FALSE(button->isEnabled());
    // Only a cost above the balance is short. Two vouchers cost 1,000 against 500 and are blocked;
    // one costs exactly 500 and is allowed.
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("1")); // a balance equal to the cost
    EXPECT_FALSE(line->isShort());
    EXPECT_EQ(line->text(), QStringLiteral("Credit remaining: 500"));
    EXPECT_TRUE(button->isEnabled());

    // The changed setting counts once the view model has refreshed it. Two vouchers would again
    // cost more than the balance, but with tracking off the line is hidden and the button stays
    // usable.
    sales.tracking = SaleTracking::off;
    run(vm->refreshSaleTracking());
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    EXPECT_FALSE(line->isVisibleTo(panel.get()));
    EXPECT_TRUE(button->isEnabled());
}

// Each added row takes the next plan not yet used: 1Hour stays in the main box, then come 1Day and
// 1Week. The row widgets' names carry both the row index and the plan, so looking one up checks
// the two together.
TEST_F(Panel, ExtraPlanRowsTakeTheFreePlansAndMakeOneRun) {
    openPanel();
    auto* add = child<QPushButton>(QStringLiteral("cvAddPlan"));
    panel->addPlanRow();
    panel->addPlanRow();
    EXPECT_FALSE(add->isEnabled()); // three creatable plans, three taken
    auto* main = child<QComboBox>(QStringLiteral("cvPlan"));
    // Plans taken by other rows leave the main box, so only its own 1Hour remains and no plan can
    // be picked twice.
    EXPECT_EQ(main->count(), 1);
    ASSERT_TRUE(child<QComboBox>(QStringLiteral("cvPlanRow0:1Day")));
    ASSERT_TRUE(child<QComboBox>(QStringLiteral("cvPlanRow1:1Week")));
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    child<QLineEdit>(QStringLiteral("cvPlanRowCount1"))->setText(QStringLiteral("3"));
    // Removing the 1Day row moves the 1Week row from index 1 to index 0, and its widgets are found
    // under the new index from then on. The total becomes 2 + 3 = 5, without the removed row.
    panel->removePlanRow(0);
    // The row that moved up keeps its text and its plan.
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("cvPlanRowCount0"))->text(), QStringLiteral("3"));
    ASSERT_TRUE(child<QComboBox>(QStringLiteral("cvPlanRow0:1Week")));
    EXPECT_EQ(child<QLabel>(QStringLiteral("cvTotalCodes"))->text(), QStringLiteral("Total: 5 codes"));
    panel->setOutput(kOutputVirtual);
    EXPECT_EQ(create(), QStringLiteral("5 vouchers created: 1Hour 2, 1Week 3"));
    EXPECT_EQ(users().size(), 5);
}

TEST_F(Panel, WithoutAFolderOfTheSessionTheDownloadsFolderIsProposed) {
    cards->setPdfFolder(QString());
    qputenv("USERPROFILE", "");
    const QByteArray home = qgetenv("HOME");
    // The home folder is moved into the test's directory before the panel opens, because the
    // proposed folder is worked out during opening. The old value is kept above and put back at
    // the end.
    qputenv("HOME", dir.path().toUtf8());
    openPanel();
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("cvFolder"))->text(),
              dir.path() + QStringLiteral("/Downloads/Quillmeade_Vouchers"));
    qputenv("HOME", home);
}

TEST_F(Panel, AStoredPaperSizeTheListDoesNotOfferIsShownAndKept) {
    // Stored before opening, since the panel fills its paper box from the session's layout.
    cards->setSheetLayout(4, 11, QStringLiteral("A3"));
    openPanel();
    auto* paper = child<QComboBox>(QStringLiteral("cvPaper"));
    EXPECT_EQ(paper->currentText(), QStringLiteral("A3"));
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("1"));
    panel->setOutput(kOutputPdf);
    create();
    // Making a batch must not replace the stored size with one of the sizes the list offers.
    EXPECT_EQ(cards->pageType(), QStringLiteral("A3"));
}

TEST_F(Panel, TheSlipFormatChoiceShowsUnderThePosOutputAndSavesWhatTheQueuePrints) {
    // Has to exist before the panel opens, which receives the pointer at that moment.
    slip = std::make_unique<PrefsPosSlipSettings>(*prefs);
    openPanel();
    test::drainEvents(); // the choice reads the stored settings
    auto* compact = child<QToolButton>(QStringLiteral("posFormat_compact"));
    ASSERT_TRUE(compact);
    panel->setOutput(kOutputPdf);
    EXPECT_FALSE(compact->isVisibleTo(panel.get()));
    panel->setOutput(kOutputPos);
    EXPECT_TRUE(compact->isVisibleTo(panel.get()));
    EXPECT_TRUE(compact->isEnabled());
    compact->click();
    // Lets the save started by the click finish before the preferences are read back.
    test::drainEvents();
    EXPECT_EQ(PosSlipPrefs::specFrom(*prefs, PosSlipSpec()).format(), PosSlipFormat::compact);
    UsbPosPrintViewModel::Services ps;
    ps.prefs = prefs.get();
    ps.clock = &clock;
    // A newly built queue shares nothing with the panel except the preferences, so finding the
    // compact format here proves that the stored choice is what printing uses.
    UsbPosPrintViewModel queue(ps);
    EXPECT_EQ(queue.slip().first.format(), PosSlipFormat::compact);

    // While a batch is generated the choice does not react.
    panel->setOutput(kOutputVirtual);
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    QList<bool> enabledWhileBusy;
    // Samples the button at each status change during the batch. After create returns, the busy
    // time is over and the disabled state could no longer be seen.
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, panel.get(), [this, compact, &enabledWhileBusy] {
        if (vm->busy()) enabledWhileBusy << compact->isEnabled();
    });
    create();
    // Guards the next check, which an empty list would pass without a single sample having been
    // taken.
    ASSERT_FALSE(enabledWhileBusy.isEmpty());
    EXPECT_FALSE(enabledWhileBusy.contains(true));
    EXPECT_TRUE(compact->isEnabled());
}

// Dark and light pixels inside a part of a picture (a drawn card has both).
bool drawsInk(const QImage& image, const QRect& area) {
    bool dark = false;
    bool light = false;
    // The bottom and right of a QRect are its last row and column, not one past them, hence the
    // inclusive loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Grey runs from 0 to 255. Values from 100 to 200 count as neither dark nor light, so
            // soft edges and mid tones decide nothing.
            const int g = qGray(image.pixel(x, y));
            dark = dark || g < 100;
            light = light || g > 200;
        }
    return dark && light;
}

TEST_F(Panel, ThePreviewToggleSwitchesBetweenTheCardAndTheTypedSheet) {
    openPanel();
    auto* heading = child<QLabel>(QStringLiteral("cvPreviewHeading"));
    auto* toggle = child<QToolButton>(QStringLiteral("cvPreviewToggle"));
    auto* card = child<VoucherCardPreview>(QStringLiteral("cvCardPreview"));
    auto* grid = child<CardSheetPreview>(QStringLiteral("cvSheetGrid"));
    ASSERT_TRUE(heading && toggle && card && grid);
    EXPECT_FALSE(panel->sheetPreviewOn());
    EXPECT_EQ(heading->text(), QStringLiteral("Card preview"));
    // The heading names the view now shown, while the tooltip names the one a click leads to, so
    // the two texts swap at each toggle.
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Sheet preview"));
    EXPECT_TRUE(card->isVisibleTo(panel.get()));
    EXPECT_FALSE(grid->isVisibleTo(panel.get()));
    EXPECT_EQ(child<QLabel>(QStringLiteral("cvPreviewCaption"))->text(), QStringLiteral("A4 · 4x11"));

    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("10"));
    toggle->click();
    EXPECT_TRUE(panel->sheetPreviewOn());
    EXPECT_EQ(heading->text(), QStringLiteral("Sheet preview"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Card preview"));
    EXPECT_FALSE(card->isVisibleTo(panel.get()));
    EXPECT_TRUE(grid->isVisibleTo(panel.get()));
    // The default 4 x 11 layout gives 44 cells, of which the typed count of 10 fills the first
    // part.
    EXPECT_EQ(grid->cellCount(), 44);
    EXPECT_EQ(grid->cardCount(), 10);
    EXPECT_EQ(grid->inputs().card.code, QStringLiteral("A7K92M"));
    EXPECT_EQ(grid->inputs().card.planName, QStringLiteral("1Hour"));

    // Typed texts on one side and the resulting grid on the other. The caption repeats the typed
    // text, trimmed, even where the grid uses a corrected number.
    struct Case {
        QString columns, rows, count, extra;
        int across, cells, cards;
        QString caption;
    };
    // 30 x 30 would be 900 cells, but the grid stops at 400 and still keeps 30 across. Zero
    // columns are drawn as 1, giving 1 x 11 = 11 cells. With "abc" the rows fall back to 11, so 2
    // x 11 = 22 cells and 30 cards show as 22. In the last case 6 + 7 = 13 cards.
    const QList<Case> cases{
        {QStringLiteral("30"), QStringLiteral("30"), QStringLiteral("5"), {}, 30, 400, 5, QStringLiteral("A4 · 30x30")},
        {QStringLiteral(" 0 "), QStringLiteral("11"), QStringLiteral("3"), {}, 1, 11, 3, QStringLiteral("A4 · 0x11")},
        // Letters count as the view model's rows; cards beyond one page fill the page.
        {QStringLiteral("2"), QStringLiteral("abc"), QStringLiteral("30"), {}, 2, 22, 22, QStringLiteral("A4 · 2xabc")},
        // The total counts the extra plan rows too.
        {QStringLiteral("4"), QStringLiteral("11"), QStringLiteral("6"), QStringLiteral("7"), 4, 44, 13,
         QStringLiteral("A4 · 4x11")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        child<QLineEdit>(QStringLiteral("cvColumns"))->setText(c.columns);
        child<QLineEdit>(QStringLiteral("cvRows"))->setText(c.rows);
        child<QLineEdit>(QStringLiteral("cvCount"))->setText(c.count);
        // The added row stays on the panel and would count into any case after it, so the case
        // with an extra count has to come last. Its field is found at index 0 because no other row
        // exists.
        if (!c.extra.isEmpty()) {
            panel->addPlanRow();
            child<QLineEdit>(QStringLiteral("cvPlanRowCount0"))->setText(c.extra);
        }
        EXPECT_EQ(grid->across(), c.across);
        EXPECT_EQ(grid->cellCount(), c.cells);
        EXPECT_EQ(grid->cardCount(), c.cards);
        EXPECT_EQ(child<QLabel>(QStringLiteral("cvPreviewCaption"))->text(), c.caption);
    }

    toggle->click();
    EXPECT_FALSE(panel->sheetPreviewOn());
    EXPECT_TRUE(card->isVisibleTo(panel.get()));
    // Not remembered: a panel opened again starts on the card.
    toggle->click();
    // The old panel is destroyed before the new one is built; assigning over it would keep both
    // alive during construction.
    panel.reset();
    openPanel();
    EXPECT_FALSE(panel->sheetPreviewOn());
    EXPECT_EQ(child<QLabel>(QStringLiteral("cvPreviewHeading"))->text(), QStringLiteral("Card preview"));
}

TEST_F(Panel, TheSheetPreviewDrawsTheCardInTheFilledCellsOnlyAndSitsBesideTheOptionsWhenThereIsRoom) {
    openPanel();
    // Positions and sizes are only meaningful after a real layout, so the panel is shown and
    // pending events are handled before measuring.
    panel->show();
    test::drainEvents();
    auto* preview = child<QWidget>(QStringLiteral("cvPreviewPanel"));
    auto* customize = child<QPushButton>(QStringLiteral("customizeVoucherButton"));
    // 1180 wide: the output section is wide enough for the preview at its side.
    EXPECT_EQ(preview->width(), 190);
    EXPECT_GT(preview->mapTo(panel.get(), QPoint()).x(), customize->mapTo(panel.get(), QPoint()).x() + 100);

    child<QLineEdit>(QStringLiteral("cvColumns"))->setText(QStringLiteral("2"));
    child<QLineEdit>(QStringLiteral("cvRows"))->setText(QStringLiteral("3"));
    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("4"));
    panel->toggleSheetPreview();
    test::drainEvents();
    auto* grid = child<CardSheetPreview>(QStringLiteral("cvSheetGrid"));
    ASSERT_GT(grid->height(), grid->width()); // a portrait page
    const QImage shot = grid->grab().toImage();
    // The grabbed picture is in device pixels while the cell rectangles are in widget coordinates,
    // so on a scaled screen each rectangle must be multiplied by this ratio.
    const qreal dpr = shot.devicePixelRatio();
    const QList<QRectF> cells = grid->cellRects();
    ASSERT_EQ(cells.size(), 6);
    for (int i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        // Inside the cell, away from an empty cell's thin border.
        const QRectF r = cells.at(i).adjusted(3, 3, -3, -3);
        const QRect px(int(r.left() * dpr), int(r.top() * dpr), int(r.width() * dpr), int(r.height() * dpr));
        // 2 x 3 gives six cells for four cards: indices 0 to 3 must show a card, and 4 and 5 must
        // be blank.
        EXPECT_EQ(drawsInk(shot, px), i < 4);
    }

    // Too narrow for both (the sections stack, the output is under 520 wide): the preview goes under the options.
    panel->resize(500, 760);
    test::drainEvents();
    EXPECT_GT(preview->mapTo(panel.get(), QPoint()).y(), customize->mapTo(panel.get(), QPoint()).y());
    // Below the options and nearly at the same left edge; the margin of 20 allows for small
    // differences in indentation.
    EXPECT_LT(std::abs(preview->mapTo(panel.get(), QPoint()).x() - customize->mapTo(panel.get(), QPoint()).x()), 20);
}

TEST_F(Panel, PrintOpensTheSheetInTheSystemViewerAndSaysWhereItIsWhenThatFails) {
    QStringList opened;
    bool answer = false;
    CreateVoucherPanelDeps deps;
    deps.vm = vm.get();
    deps.plans = plans.get();
    // Captures by reference, so the test can switch the answer from success to failure without
    // building another panel.
    deps.openFile = [&](QString path) {
        opened << path;
        return answer;
    };
    panel = std::make_unique<CreateVoucherDesktopView>(deps);
    // The opener is replaced, so this file need not exist; only the path that is passed on
    // matters.
    const QString path = dir.filePath(QStringLiteral("sheets/quillmeade_x.pdf"));
    answer = true;
    panel->openPdf(path);
    EXPECT_EQ(opened, QStringList{path});
    EXPECT_FALSE(currentAppToast());
    // Gives an empty string both when no bar is shown and when the bar has no text label, so a
    // missing message fails the comparison instead of crashing.
    auto barText = [](QWidget* w) {
        QWidget* bar = currentSnackBar(w);
        auto* l = bar ? bar->findChild<QLabel*>(QStringLiteral("floatingSnackBarText")) : nullptr;
        return l ? l->text() : QString();
    };
    EXPECT_EQ(currentSnackBar(panel.get()), nullptr);
    answer = false;
    panel->openPdf(path);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(barText(panel.get()),
              QStringLiteral("Could not open ") + path + QStringLiteral(": no program to open it was found."));
    // Asked from the sheet dialog: the message stands over that dialog, not hidden behind it.
    panel->show();
    // The dialog is a local child of the panel, so it is destroyed at the end of the test, before
    // the teardown destroys its parent.
    QDialog sheet(panel.get());
    sheet.setModal(true);
    sheet.resize(400, 300);
    sheet.show();
    test::drainEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &sheet);
    panel->openPdf(path);
    ASSERT_TRUE(currentSnackBar(&sheet));
    // The bar's window must be the dialog itself, which shows that the bar was placed there and
    // not on the panel.
    EXPECT_EQ(currentSnackBar(&sheet)->window(), &sheet);
    EXPECT_TRUE(barText(&sheet).contains(path));
}

// A print queue whose printer is chosen and whose prints fail: it keeps each batch's reader to call later, as a
// retry does.
class KeptReaderQueue final : public PosPrintQueue {
public:
    using Reader = std::function<QCoro::Task<QList<UnusedUser>>()>;
    // Loaders in the order the panel handed them over. They are stored without being called, so a
    // test decides when the codes are read.
    QList<Reader> readers;
    // Takes one loader per batch, that is one per plan, and reports failure, leaving the slips
    // unprinted.
    QCoro::Task<bool> printBatches(QList<UsbPlanBatch> batches, QString, QString) override {
        for (const UsbPlanBatch& b : batches) readers << b.loader;
        co_return false;
    }
    QCoro::Task<bool> printBatch(Reader loader, QString, QString, QString) override {
        readers << loader;
        co_return false;
    }
    // Does nothing: the test plays the part of a retry by calling a stored loader itself.
    QCoro::Task<bool> retry() override { co_return false; }
    bool canRetry() const override { return false; }
    QCoro::Task<std::optional<QString>> testPrint(QString, QString, std::optional<QString>, QString) override {
        co_return std::nullopt;
    }
    QCoro::Task<> refreshPrinters() override { co_return; }
    void selectPrinter(const std::optional<QString>&) override {}
    // This and several other getters return references, so their answers must live in members and
    // not in temporaries.
    const QStringList& printers() const override { return names_; }
    const std::optional<QString>& selectedPrinter() const override { return selected_; }
    bool refreshing() const override { return false; }
    const std::optional<QString>& listError() const override { return listError_; }
    bool printersLoaded() const override { return true; }
    bool testing() const override { return false; }
    bool running() const override { return false; }
    const std::optional<QString>& currentPlan() const override { return none_; }
    int done() const override { return 0; }
    int total() const override { return 0; }
    const std::optional<UsbPrintFailure>& failure() const override { return failure_; }
    const QString& failureDetail() const override { return detail_; }
    int printedCount() const override { return 0; }

    // No printer listed, with the listing's failure.
    void listNone(QString why) {
        names_.clear();
        selected_.reset();
        listError_ = std::move(why);
    }

private:
    QStringList names_{QStringLiteral("POS-58")};
    std::optional<QString> selected_ = QStringLiteral("POS-58");
    std::optional<QString> none_;
    std::optional<QString> listError_;
    std::optional<UsbPrintFailure> failure_ = UsbPrintFailure::send;
    QString detail_;
};

// A POS batch's print that failed is tried again after another batch was made: the slips are still that POS
// batch's codes, not the later batch's.
TEST_F(Panel, APosBatchsPrintTriedAgainAfterAnotherBatchPrintsItsOwnCodes) {
    KeptReaderQueue printer;
    CreateVoucherPanelDeps deps;
    deps.vm = vm.get();
    deps.plans = plans.get();
    deps.allowance = [] { return std::optional<qint64>(); };
    deps.memberName = [] { return QStringLiteral("Ann"); };
    deps.shopName = [] { return QStringLiteral("Corner Shop"); };
    deps.routerId = [] { return QStringLiteral("R1"); };
    deps.printer = &printer;
    panel = std::make_unique<CreateVoucherDesktopView>(deps);
    panel->resize(1180, 760);
    run(panel->open());

    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("3"));
    panel->setOutput(kOutputPos);
    create();
    // Only the main plan is used, so the batch reaches the printer as a single loader.
    ASSERT_EQ(printer.readers.size(), 1);
    // The codes are collected before the second batch exists, so the set holds the POS batch
    // alone. Collected later, it could contain the virtual batch's users as well.
    QSet<QString> pos;
    for (const auto& u : users())
        if (u.value(QStringLiteral("comment")) == QLatin1String("new")) pos << u.value(QStringLiteral("name"));
    ASSERT_EQ(pos.size(), 3);

    child<QLineEdit>(QStringLiteral("cvCount"))->setText(QStringLiteral("2"));
    panel->setOutput(kOutputVirtual);
    EXPECT_EQ(create(), QStringLiteral("2 vouchers created."));

    QList<UnusedUser> again;
    // The loader is first called here, after the later batch. The lambda is a temporary that lives
    // until the run call ends, which matters because its reference captures are still used after
    // the co_await.
    run([&]() -> QCoro::Task<> { again = co_await printer.readers.first()(); }());
    QSet<QString> read;
    for (const UnusedUser& u : again) read << u.code;
    // Compared as sets, so the order in which the codes are read back does not matter.
    EXPECT_EQ(read, pos);
}

// An empty printer list says how to make the printer appear, then why the listing failed.
TEST_F(Panel, WithoutPrintersTheNoteTellsHowToInstallOne) {
    KeptReaderQueue printer;
    printer.listNone(QStringLiteral("The print spooler is not running."));
    CreateVoucherPanelDeps deps;
    deps.vm = vm.get();
    deps.plans = plans.get();
    deps.allowance = [] { return std::optional<qint64>(); };
    deps.printer = &printer;
    panel = std::make_unique<CreateVoucherDesktopView>(deps);
    panel->resize(1180, 760);
    run(panel->open());
    // The note belongs to the POS output, so that is selected before its visibility is checked.
    panel->setOutput(kOutputPos);
    auto* note = child<QLabel>(QStringLiteral("posNoPrinter"));
    EXPECT_TRUE(note->isVisibleTo(panel.get()));
    // The advice comes first and the listing's own error follows on a new line.
    EXPECT_EQ(note->text(),
              QStringLiteral("No printers found. Install the printer's driver so it appears in Printers & "
                             "scanners, then refresh.\nThe print spooler is not running."));
}

} // namespace panel_tests
} // namespace qm::createtest
