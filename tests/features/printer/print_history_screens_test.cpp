// The print history panel and the narrow pages, offscreen over the history rig.
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/prefs/preferences_store.h"
#include "core/widgets/toast/app_toast.h"
#include "features/printer/widgets/print_history_items.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "features/printer/view/print_history_view.h"
#include "features/printer/view_desktop/print_history_desktop_view.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/printer/print_history_rig.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCoroFuture>
#include <QPromise>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace qm::print_history_screens_test {

using test::HistoryRig;

// A code points at its plan by position in the job's list, so with {kDay, kGold} an index of 0
// means 1 Day and 1 means Gold.
const PrintJobPlan kDay{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0};
const PrintJobPlan kGold{QStringLiteral("Gold"), QStringLiteral("Gold_0:0:30:0:0:0:9000"), 0};

// A POS print view model over a fake spooler with two printers.
struct PosRig {
    // The members are built in this order and destroyed in reverse: prefs needs the folder for its
    // file path, and vm is given a pointer to prefs. The rig passed in must outlive this struct
    // too, since vm also gets the address of its clock.
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    std::unique_ptr<UsbPosPrintViewModel> vm;

    explicit PosRig(HistoryRig& rig) {
        // The extra shared pointer keeps the lambda below copyable, though the spooler itself can
        // only be moved. The first call moves the spooler out; a second call would hand over a
        // null pointer.
        auto spooler = std::make_shared<std::unique_ptr<test::FakeSpooler>>(std::make_unique<test::FakeSpooler>());
        (*spooler)->printers = QStringList{QStringLiteral("POS-80"), QStringLiteral("Office")};
        UsbPosPrintViewModel::Services s;
        s.routerId = [] { return std::optional<QString>(QStringLiteral("r1")); };
        s.shopId = [] { return std::optional<QString>(QStringLiteral("shop1")); };
        s.prefs = &prefs;
        s.spooler = [spooler] { return std::move(*spooler); };
        s.recorder = rig.recorder;
        s.clock = &rig.history.clock;
        vm = std::make_unique<UsbPosPrintViewModel>(s);
        rig.drive(vm->refreshPrinters());
    }
};

// Shared set-up for the screen tests. A test seeds jobs through the rig, builds a panel over the
// rig's view model, and reads the result from child widgets found by object name. The callbacks
// given to the view read or write the fixture's own fields, so a test can steer them and check
// them afterwards.
class PrintHistoryScreens : public ::testing::Test {
protected:
    void SetUp() override { LocaleController::instance().setLocale(QStringLiteral("en")); }
    void TearDown() override {
        // Top-level widgets left by a test would still be there for the next one. deleteLater only
        // queues the deletion, so the events have to be drained straight after.
        for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
        test::drainEvents();
        // A case may end under Myanmar; the tests after this one start in English.
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }

    // Without pos the panel has no printer source at all. The router is read through the callback
    // at each call, not copied here, so a test can change the field and load again.
    PrintHistoryDesktopDeps deps(UsbPosPrintViewModel* pos = nullptr) {
        PrintHistoryDesktopDeps d;
        d.history = rig.vm.get();
        d.pos = pos;
        d.routerId = [this] { return router; };
        d.isShopAdmin = [] { return true; };
        d.confirmReprint = [this](QWidget*, int n) { return confirm(n); };
        return d;
    }
    // Answers in place of the dialog: notes the number of codes it was asked about and declines.
    QCoro::Task<bool> confirm(int n) {
        asked << n;
        co_return false;
    }
    // Returns a panel that has been shown and has finished a load. The load is driven explicitly
    // after the one the view starts by itself, so the rows are in the model when the caller looks.
    std::unique_ptr<PrintHistoryDesktopView> panel(UsbPosPrintViewModel* pos = nullptr) {
        auto view = std::make_unique<PrintHistoryDesktopView>(deps(pos));
        view->resize(1100, 700);
        view->show();
        test::drainEvents(); // the load after the first frame
        rig.drive(view->load());
        return view;
    }
    template <typename T>
    static T* child(QWidget* in, const QString& name) {
        return in->findChild<T*>(name);
    }
    // Turns the rows of a list model into text for comparison. A row with a key gives the key,
    // such as phCode_V0000; a row without one, such as the plan heading "1 Day × 2", gives its
    // display text.
    static QStringList keys(QAbstractItemModel* m) {
        QStringList out;
        for (int i = 0; i < m->rowCount(); ++i) {
            const QModelIndex index = m->index(i, 0);
            const QString key = index.data(print_history_items::KeyRole).toString();
            out << (key.isEmpty() ? index.data().toString() : key);
        }
        return out;
    }

    HistoryRig rig;
    std::optional<QString> router = QStringLiteral("r1");
    QList<int> asked;
};

// Walks the list through its states: no router, all jobs, one filter, and a filter that nothing
// passes. The empty label is one widget with two texts, depending on whether jobs were loaded at
// all.
TEST_F(PrintHistoryScreens, ListChipsAndEmptyTexts) {
    const auto users = rig.seedUsers(2);
    const PrintJob done = rig.addJob(HistoryRig::codesOf(users), 2);
    const PrintJob pdf = rig.addJob(HistoryRig::codesOf(users), 0, {}, PrintJobKind::pdf);

    router.reset(); // no stored router: nothing is read
    auto view = panel();
    auto* empty = child<QLabel>(view.get(), QStringLiteral("phEmpty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No print jobs yet"));
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phLoadMore"))->isVisible());

    router = QStringLiteral("r1");
    rig.drive(view->load());
    EXPECT_EQ(keys(view->jobModel()),
              (QStringList{QStringLiteral("phJob_") + pdf.id, QStringLiteral("phJob_") + done.id}));
    auto* pdfChip = child<QPushButton>(view.get(), QStringLiteral("phFilter_pdf"));
    pdfChip->click();
    pdfChip->click(); // the chosen chip stays chosen
    EXPECT_TRUE(pdfChip->isChecked());
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phFilter_all"))->isChecked());
    EXPECT_EQ(keys(view->jobModel()), QStringList{QStringLiteral("phJob_") + pdf.id});

    // Jobs loaded, none passing: the match text, no "Load more".
    rig.history.exec(QStringLiteral("UPDATE print_jobs SET sent = 2, status = 'done', error = NULL"));
    // The statement above changed the table behind the view model's back, so the jobs must be read
    // again. Both jobs are then done with 2 codes sent, which leaves nothing for the Problems
    // filter.
    rig.drive(view->load());
    child<QPushButton>(view.get(), QStringLiteral("phFilter_problems"))->click();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No print jobs match this filter"));
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phLoadMore"))->isVisible());
}

TEST_F(PrintHistoryScreens, DetailGroupsCodesAndFollowsTicks) {
    // Gold is blocked for router r1, which takes its code out of the selectable set: 2 of the 3
    // codes remain, and select all is judged against those 2.
    rig.scopes.plans.blocked = {{QStringLiteral("r1"), {QStringLiteral("Gold")}}};
    const auto users = rig.seedUsers(3);
    QList<PrintJobCode> codes = HistoryRig::codesOf(users.mid(0, 2), 0);
    codes << HistoryRig::codesOf(users.mid(2), 1);
    rig.addJob(codes, 0, {kDay, kGold});
    auto view = panel();
    view->openRow(0);
    // Headings and codes share one model, so row numbers count both: row 0 is the 1 Day heading,
    // rows 1 and 2 its codes, row 3 the Gold heading and row 4 the Gold code.
    EXPECT_EQ(keys(view->codeModel()),
              (QStringList{QStringLiteral("1 Day × 2"), QStringLiteral("phCode_V0000"), QStringLiteral("phCode_V0001"),
                           QStringLiteral("Gold × 1"), QStringLiteral("phCode_V0002")}));
    EXPECT_TRUE(child<QLabel>(view.get(), QStringLiteral("phPlanBlocked"))->isVisible());
    auto* model = view->codeModel();
    EXPECT_FALSE(model->flags(model->index(4)) & Qt::ItemIsEnabled); // the blocked plan's code
    auto* all = child<QCheckBox>(view.get(), QStringLiteral("phSelectAll"));
    auto* count = child<QLabel>(view.get(), QStringLiteral("phSelectedCount"));
    EXPECT_EQ(all->checkState(), Qt::Checked);
    EXPECT_EQ(count->text(), QStringLiteral("2 selected"));

    model->toggle(1);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
    all->click(); // mixed → every selectable code
    EXPECT_EQ(count->text(), QStringLiteral("2 selected"));
    all->click(); // all → none
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    EXPECT_EQ(count->text(), QStringLiteral("0 selected"));
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phPrintPos"))->isEnabled());
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phSavePdf"))->isEnabled());
    model->toggle(4); // a tap on a code that cannot be ticked
    EXPECT_EQ(count->text(), QStringLiteral("0 selected"));
}

// The detail header shows the job's status as a badge coloured by the status.
TEST_F(PrintHistoryScreens, TheDetailHeaderShowsTheStatusAsAColouredBadge) {
    const auto users = rig.seedUsers(2);
    rig.addJob(HistoryRig::codesOf(users), 2);
    rig.addJob(HistoryRig::codesOf(users), 1);
    rig.addJob(HistoryRig::codesOf(users), 0);
    // Sets the failed state by hand for the job with nothing sent. The others have 2 of 2 and 1 of
    // 2 sent, so the three rows cover done, partial and failed.
    rig.history.exec(QStringLiteral("UPDATE print_jobs SET status = 'failed', error = 'Paper out' WHERE sent = 0"));
    auto view = panel();
    ASSERT_EQ(view->jobModel()->rowCount(), 3);
    QStringList shown;
    for (int row = 0; row < 3; ++row) {
        view->openRow(row);
        auto* chip = child<PrintJobStatusChip>(view.get(), QStringLiteral("phStatusChip"));
        ASSERT_NE(chip, nullptr);
        EXPECT_TRUE(chip->isVisible());
        // The loop reads the status from the chip instead of relying on the row order; the sorted
        // list at the end proves that each of the three statuses came up once.
        const QString status = chip->property("status").toString();
        shown << status;
        const QColor expected = status == QStringLiteral("Done")      ? DesktopTheme::success
                                : status == QStringLiteral("Partial") ? DesktopTheme::warning
                                                                      : DesktopTheme::error;
        EXPECT_EQ(chip->colour(), expected) << status.toStdString();
        // The header's text no longer repeats the status.
        EXPECT_FALSE(child<QLabel>(view.get(), QStringLiteral("phDetailHeader"))->text().contains(status));
        EXPECT_TRUE(
            child<QLabel>(view.get(), QStringLiteral("phDetailLead"))->text().startsWith(QStringLiteral("POS · ")));
    }
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Done"), QStringLiteral("Failed"), QStringLiteral("Partial")}));
}

TEST_F(PrintHistoryScreens, UsedCodesCannotBeTicked) {
    const auto users = rig.seedUsers(2, QStringLiteral("-at:2026-01-01 10:00:00"));
    rig.addJob(HistoryRig::codesOf(users), 2);
    auto view = panel();
    view->openRow(0);
    auto* model = view->codeModel();
    // Row 0 is the plan heading, so the two codes sit at rows 1 and 2.
    for (int row : {1, 2}) EXPECT_FALSE(model->flags(model->index(row)) & Qt::ItemIsUserCheckable) << row;
    // With no selectable code, "all are ticked" would hold trivially; the box must read unchecked
    // instead.
    EXPECT_EQ(child<QCheckBox>(view.get(), QStringLiteral("phSelectAll"))->checkState(), Qt::Unchecked);
    EXPECT_EQ(child<QLabel>(view.get(), QStringLiteral("phSelectedCount"))->text(), QStringLiteral("0 selected"));
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phPrintPos"))->isEnabled());
    EXPECT_FALSE(child<QPushButton>(view.get(), QStringLiteral("phSavePdf"))->isEnabled());
}

// Covers both gates before a print run: a printer must be chosen first, and codes printed before
// need a confirmation. The seeded users all carry "printed", so the question has to name 3.
TEST_F(PrintHistoryScreens, PrintOnPosNeedsAPrinterAndAsksAboutPrintedCodes) {
    const auto users = rig.seedUsers(3, QStringLiteral("printed"));
    rig.addJob(HistoryRig::codesOf(users), 0);

    // No printer: the toast, no dialog.
    auto bare = panel();
    bare->openRow(0);
    rig.drive(bare->printPos());
    ASSERT_NE(currentAppToast(), nullptr);
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Choose a printer first."));
    EXPECT_TRUE(asked.isEmpty());
    // Both panels would share the rig's one view model, so the first goes before the second is
    // built.
    bare.reset();

    PosRig pos(rig);
    auto view = panel(pos.vm.get());
    // A chosen printer that is not listed reads as no choice.
    pos.vm->selectPrinter(QStringLiteral("Gone"));
    // The combo box's object name spells out its printers and the choice, with "-" for none, so
    // looking it up by name checks both at once. It has to change with each selection.
    EXPECT_TRUE(view->findChild<QComboBox*>(QStringLiteral("phPrinter:POS-80|Office:-")));
    pos.vm->selectPrinter(QStringLiteral("Office"));
    EXPECT_TRUE(view->findChild<QComboBox*>(QStringLiteral("phPrinter:POS-80|Office:Office")));
    view->openRow(0);
    // The fixture's confirm() declines both calls. The two entries of 3 show that printing and
    // saving each ask.
    rig.drive(view->printPos());
    rig.drive(view->savePdf());
    EXPECT_EQ(asked, (QList<int>{3, 3})); // every ticked code counts as printed before
}

// Closes the panel while printPos waits for the answer to its question. The promise lets the test
// hold that answer back and give it after the view is gone.
TEST_F(PrintHistoryScreens, ClosedPanelShowsNoLaterToast) {
    rig.addJob(HistoryRig::codesOf(rig.seedUsers(1, QStringLiteral("printed"))), 0);
    PosRig pos(rig);
    pos.vm->selectPrinter(QStringLiteral("POS-80"));
    auto d = deps(pos.vm.get());
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    d.confirmReprint = [answer](QWidget*, int) -> QCoro::Task<bool> { co_return co_await answer->future(); };
    auto view = std::make_unique<PrintHistoryDesktopView>(d);
    view->show();
    rig.drive(view->load());
    view->openRow(0);
    auto pending = test::capture(view->printPos());
    EXPECT_FALSE(pending->done);
    view.reset();
    // Yes is the harder answer: a no would end the run anyway, while a yes must still lead to
    // neither a toast nor a sent batch once the panel is gone.
    answer->addResult(true);
    answer->finish();
    test::drainEvents();
    EXPECT_TRUE(pending->done);
    EXPECT_EQ(currentAppToast(), nullptr);
    EXPECT_TRUE(rig.sentBatches.isEmpty());
}

TEST_F(PrintHistoryScreens, SavedPdfThatDoesNotOpenNamesWhereItIs) {
    struct Case {
        const char* locale;
        bool opens;
        QString toast; // {path} stands for the saved file
    };
    const Case cases[] = {
        {"en", true, QStringLiteral("Saved 1 to {path}")},
        {"en", false, QStringLiteral("Could not open the PDF. It is saved at {path}")},
        {"my", false, QStringLiteral("PDF ကို မဖွင့်နိုင်ပါ။ {path} တွင် သိမ်းဆည်းထားပါသည်")},
    };
    int seeded = 0;
    for (const Case& c : cases) {
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        QTemporaryDir dir;
        PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
        VoucherCardSettings cards{&prefs};
        cards.setPdfFolder(dir.path());
        rig.history.clock.advance(std::chrono::seconds(1)); // after the sheet saved before
        const PrintJob job = rig.addJob(HistoryRig::codesOf(rig.seedUsers(1, QStringLiteral("new"), seeded++)), 0);
        auto d = deps();
        d.cards = &cards;
        d.confirmReprint = [](QWidget*, int) -> QCoro::Task<bool> { co_return true; };
        QStringList opened;
        d.openFile = [&opened, &c](const QString& path) {
            opened << path;
            return c.opens;
        };
        auto view = std::make_unique<PrintHistoryDesktopView>(d);
        view->show();
        test::drainEvents();
        rig.drive(view->load());
        // Opened by job and not by row, since the list also holds the jobs of earlier rounds.
        rig.drive(rig.vm->openDetail(job));
        // The card sheet is written off the UI thread.
        auto saved = test::capture(view->savePdf());
        // Waits for the other thread in small steps, at most 1000 of them. Each step moves the
        // test clock by 10 ms, sleeps 2 ms of real time and drains events, so the coroutine can
        // resume here. If nothing was opened by then, the size check below stops the test before
        // opened.first() is reached.
        for (int i = 0; i < 1000 && !saved->done; ++i) {
            rig.history.clock.advance(std::chrono::milliseconds(10));
            QThread::msleep(2);
            test::drainEvents();
        }
        ASSERT_EQ(opened.size(), 1) << c.locale << c.opens;
        ASSERT_NE(currentAppToast(), nullptr);
        EXPECT_EQ(currentAppToast()->text(), QString(c.toast).replace(QStringLiteral("{path}"), opened.first()))
            << c.locale << c.opens;
    }
}

TEST_F(PrintHistoryScreens, ActionBarWrapsBelowItsWidth) {
    rig.addJob(HistoryRig::codesOf(rig.seedUsers(1)), 0);
    auto view = panel();
    view->openRow(0);
    auto* grid = qobject_cast<QGridLayout*>(child<QWidget>(view.get(), QStringLiteral("phActionBar"))->layout());
    // Gives the grid row of the named widget, or -1 when the grid does not hold it. Items without
    // a widget, such as spacers, have a null widget() and are passed over.
    auto rowOf = [grid](const QString& name) {
        int row = -1, col, rs, cs;
        for (int i = 0; i < grid->count(); ++i)
            if (QWidget* w = grid->itemAt(i)->widget(); w && w->objectName() == name)
                grid->getItemPosition(i, &row, &col, &rs, &cs);
        return row;
    };
    struct Case {
        int width;
        int buttonRow;
    };
    // The third case repeats the first to show that the buttons go back to row 0 after they have
    // wrapped.
    for (const Case c : {Case{1600, 0}, Case{900, 1}, Case{1600, 0}}) {
        view->resize(c.width, 700);
        test::drainEvents();
        EXPECT_EQ(rowOf(QStringLiteral("phPrintPos")), c.buttonRow) << c.width;
        EXPECT_EQ(rowOf(QStringLiteral("phSavePdf")), c.buttonRow) << c.width;
    }
}

TEST_F(PrintHistoryScreens, CountsLineMarksRunsFromTheHistoryOnNarrowScreens) {
    const auto users = rig.seedUsers(2);
    PrintJob job = rig.addJob(HistoryRig::codesOf(users), 1);
    // Changed only in this copy, as countsLine works from the job it is given. The line reads 1 /
    // 2 for one code sent out of two.
    job.reprintOf = QStringLiteral("earlier");
    const AppLocalizations& t = AppLocalizations::current();
    EXPECT_EQ(print_history_items::countsLine(t, job, true),
              QStringLiteral("1 / 2 · Staff@Shop.mm · Print of an earlier job"));
    EXPECT_EQ(print_history_items::countsLine(t, job, false), QStringLiteral("1 / 2 · Staff@Shop.mm"));
}

// The view model still has job b open when the page for a is built. Until the page opens its own
// job it knows a only from the copy it was given and lists no codes, so the codes of b do not
// appear under a.
TEST_F(PrintHistoryScreens, NarrowJobPageShowsItsOwnJobUntilOpened) {
    const auto users = rig.seedUsers(2);
    const PrintJob a = rig.addJob(HistoryRig::codesOf(users.mid(0, 1)), 0);
    const PrintJob b = rig.addJob(HistoryRig::codesOf(users.mid(1, 1)), 0);
    rig.drive(rig.vm->open(QStringLiteral("r1"), std::nullopt, true));
    rig.openDetail(b);
    PrintHistoryNarrowDeps d;
    d.history = rig.vm.get();
    // Says yes, unlike the fixture's confirm, and still notes the count, so a question asked by
    // mistake would show up in asked.
    d.confirmReprint = [this](QWidget*, int n) -> QCoro::Task<std::optional<bool>> {
        asked << n;
        co_return true;
    };
    NarrowPageStack stack;
    auto* page = new PrintJobDetailView(d, a, &stack);
    stack.push(page);
    EXPECT_FALSE(page->showsViewModelsJob());
    EXPECT_EQ(page->shownJob().id, a.id);
    EXPECT_EQ(page->codeModel()->rowCount(), 0);
    stack.show();
    test::drainEvents(); // the page opens its job after its first frame
    EXPECT_TRUE(page->showsViewModelsJob());
    EXPECT_EQ(keys(page->codeModel()), (QStringList{QStringLiteral("1 Day × 1"), QStringLiteral("phCode_V0000")}));

    // No Bluetooth device chosen: the red message, no dialog, though a code is ticked.
    ASSERT_TRUE(child<QPushButton>(page, QStringLiteral("phPrintPos"))->isEnabled());
    rig.drive(page->printPos());
    EXPECT_NE(currentSnackBar(page), nullptr);
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace qm::print_history_screens_test
