// The plans page, its dialogs and the narrow plan screens, offscreen over the simulated router.
#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/toast/app_toast.h"
#include "features/plans/view_desktop/hotspot_plans_desktop_view.h"
#include "features/plans/view/narrow_plan_screens.h"
#include "features/plans/view_desktop/plan_dialog.h"
#include "features/plans/api/plan_limit_pickers.h"
#include "l10n/app_localizations.h"
#include "tests/features/plans/plans_sim_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace plan_screens_test {

using namespace qm;
using qm::test::run;
using qm::test::spinUntil;

// Reads as 1024 MB, a time limit of one day, price 500 and binding on.
const QString kDay = QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0");
// An uptime plan: no data cap, 5 hours online, price 1000, binding off, and 7 days in the second
// group of durations. The extra 1 at the end goes with a speed shown in MBps; kDay has no such
// term and its speed is shown in Mbps.
const QString kGamer = QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1");

// Looks among the top-level windows for one with this type and object name. Hidden windows are
// passed over, so a null result also tells that a dialog has closed, even if it has not been
// deleted yet.
template <typename T>
T* visible(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
    return nullptr;
}

// Each test works on a real plans controller over the simulated router, with the page built on
// request. The four profiles it sees are the router's own default plus the three added in SetUp.
class PlanScreens : public test::PlansSim {
protected:
    void SetUp() override {
        PlansSim::SetUp();
        // The tests compare visible English text, so the language is set before any widget is
        // built.
        LocaleController::instance().setLocale(QStringLiteral("en"));
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), kDay},
                        {QStringLiteral("shared-users"), QStringLiteral("1")},
                        {QStringLiteral("rate-limit"), QStringLiteral("2M/10M")}});
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), kGamer},
                        {QStringLiteral("shared-users"), QStringLiteral("2")},
                        {QStringLiteral("rate-limit"), QStringLiteral("0/12M")}});
        // "Staff_1:2" has an underscore but only two terms, which is too few for a plan, so it
        // stands for a profile made elsewhere.
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("Staff_1:2")}});
    }

    void TearDown() override {
        // The page goes first, taking its child dialogs with it. Dialogs left over are only queued
        // for deletion, so the events are drained before the base class takes down what they work
        // with.
        page.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        test::drainEvents();
        PlansSim::TearDown();
    }

    // Returns once the first load has ended with all four profiles. It uses EXPECT because ASSERT
    // cannot be used in a function that returns a value, so after a failed wait the test goes on
    // with what is there.
    HotspotPlansDesktopView* showPage() {
        page = std::make_unique<HotspotPlansDesktopView>(*plans);
        page->resize(1280, 720);
        page->show();
        EXPECT_TRUE(spinUntil([&] { return plans->state().profiles.size() == 4 && !plans->state().isLoading; }));
        return page.get();
    }

    // Works on the current page, so showPage must have run first.
    QString cellText(int row, int column) { return page->table()->cellText(row, column); }
    // Gives null when no child has this type and name. Most callers use the result directly, so a
    // renamed widget would crash the test and not just fail it.
    template <typename T>
    T* child(QWidget* w, const char* name) {
        return w->findChild<T*>(QString::fromLatin1(name));
    }

    // Empty until a test builds the page; a test that rebuilds it destroys the old one first.
    std::unique_ptr<HotspotPlansDesktopView> page;
};

// Goes through cells, tool buttons, the row menu and the filter on one page, so the selections
// made along the way carry over to later steps.
TEST_F(PlanScreens, thePageListsPlansAndLocksProfilesMadeElsewhere) {
    showPage();
    EXPECT_EQ(child<QLabel>(page.get(), "plansCount")->text(), "4 plans");
    // default, Day Pass, Gamer, Staff in the router's order.
    ASSERT_EQ(page->table()->pageItems().size(), 4u);
    EXPECT_EQ(cellText(1, 1), "500 Ks");
    EXPECT_EQ(cellText(1, 2), "1 GB");
    // RouterOS writes the limit as upload/download, so "2M/10M" puts the second number beside the
    // down arrow.
    EXPECT_EQ(cellText(1, 4), QStringLiteral("↓ 10 Mbps  ↑ 2 Mbps"));
    EXPECT_EQ(cellText(2, 2), "Unlimited");
    // The stored 12M is shown in bytes because of the plan's last term: 12 / 8 = 1.5 MBps. A
    // stored 0 means no limit.
    EXPECT_EQ(cellText(2, 4), QStringLiteral("↓ 1.5 MBps  ↑ Unlimited"));
    EXPECT_EQ(cellText(2, 5), "2");
    // The default and Staff rows have no readable terms, so price and data show a dash.
    for (int row : {0, 3}) {
        EXPECT_EQ(cellText(row, 1), QStringLiteral("—"));
        EXPECT_EQ(cellText(row, 2), QStringLiteral("—"));
    }
    QStringList statuses, durations;
    for (int row = 0; row < 4; ++row) {
        statuses << cellText(row, 6);
        durations << cellText(row, 3);
    }
    // The eighth term decides the middle two: 1 for Day Pass binds to the first device, 0 for
    // Gamer allows any.
    EXPECT_EQ(statuses, (QStringList{"Locked", "Locked to first device", "Any device", "Locked"}));
    EXPECT_EQ(durations, (QStringList{QStringLiteral("—"), "1d", "5h", QStringLiteral("—")}));

    // Edit and delete only for a managed plan.
    auto* edit = child<QToolButton>(page.get(), "plansToolEdit");
    EXPECT_FALSE(edit->isEnabled());
    // A locked row can still be selected, which is why the button is checked again after the
    // selection.
    page->table()->activateRow(3);
    EXPECT_EQ(page->selectedId(), plans->state().profiles.at(3).id);
    EXPECT_FALSE(edit->isEnabled());
    page->table()->activateRow(1);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(child<QToolButton>(page.get(), "plansToolDelete")->isEnabled());
    // The caller owns the menu that is returned, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> menu(page->table()->contextMenuFor(0));
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

    // The filter, trimmed and in any letter case.
    child<QLineEdit>(page.get(), "plansFilter")->setText(QStringLiteral("  GAM "));
    // The count follows the filter and not the full list of four.
    EXPECT_EQ(child<QLabel>(page.get(), "plansCount")->text(), "1 plans");
    ASSERT_EQ(page->table()->pageItems().size(), 1u);
    child<QLineEdit>(page.get(), "plansFilter")->setText(QStringLiteral("nothing like it"));
    // With no match the table shows its empty state, not just zero rows.
    EXPECT_TRUE(page->table()->showingEmpty());
}

// A profile made outside the program says why it is locked; a plan's duration
// icon says whether its time runs from the first login or only while online.
TEST_F(PlanScreens, lockedRowsAndDurationIconsCarryTheirTooltips) {
    struct Case {
        const char* locale;
        QString locked;
        QString timeLimit;
        QString uptimeLimit;
    };
    const Case cases[] = {
        {"en", QStringLiteral("Created outside Quillmeade — locked"), QStringLiteral("Time Limit"),
         QStringLiteral("Uptime Limit")},
        {"my", QStringLiteral("Quillmeade အပြင်ဘက်တွင် ဖန်တီးထားသဖြင့် သော့ခတ်ထားသည်"), QStringLiteral("အချိန်ဖြင့်ကန့်သတ်မည်"),
         QStringLiteral("စုစုပေါင်းအသုံးပြုသောအချိန်ဖြင့်ဖြတ်မည်")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The language is switched before the new page is built, so its texts are made in that
        // language from the start.
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        page.reset();
        showPage();
        DesktopTableView* table = page->table();
        // dataFor counts the table's own columns, while the numbers used here and in cellText
        // start after any leading ones, so the offset is added.
        const int offset = table->columnOffset();
        auto tip = [&](int row, int column) {
            return table->dataFor(row, column + offset, Qt::ToolTipRole).toString();
        };
        // default, Day Pass (a time plan), Gamer (an uptime plan), Staff.
        EXPECT_EQ((QStringList{tip(0, 6), tip(1, 6), tip(2, 6), tip(3, 6)}),
                  (QStringList{c.locked, QString(), QString(), c.locked}));
        // Day Pass has 1 as its second term and gets the time limit text. Gamer has 0 there and
        // gets the uptime text. Locked rows have no duration to explain.
        EXPECT_EQ((QStringList{tip(0, 3), tip(1, 3), tip(2, 3), tip(3, 3)}),
                  (QStringList{QString(), c.timeLimit, c.uptimeLimit, QString()}));
    }
    // The locale controller is shared by the whole process, so English is put back for whatever
    // runs next.
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST_F(PlanScreens, loadFailuresShowInTheErrorBarWithRetry) {
    // showPage is not used here, because it waits for four profiles and this first load has to
    // fail.
    connected = false;
    page = std::make_unique<HotspotPlansDesktopView>(*plans);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return plans->state().error.has_value(); }));
    EXPECT_FALSE(child<QWidget>(page.get(), "plansErrorBar")->isHidden());
    EXPECT_EQ(child<QLabel>(page.get(), "plansErrorText")->text(), "No router is selected.");
    connected = true;
    child<QPushButton>(page.get(), "plansRetry")->click();
    // Both conditions matter: the error may clear when the retry starts, before any profiles have
    // arrived.
    ASSERT_TRUE(spinUntil([&] { return !plans->state().error && plans->state().profiles.size() == 4; }));
    EXPECT_TRUE(child<QWidget>(page.get(), "plansErrorBar")->isHidden());
}

// Follows a new plan from the Add button through the dialog to the row on the router, using the
// real speed picker and setting data and duration directly.
TEST_F(PlanScreens, addingAPlanThroughTheDialogAndThePickers) {
    showPage();
    child<QPushButton>(page.get(), "plansAddButton")->click();
    PlanDialog* dialog = nullptr;
    // The condition stores the pointer as it waits, so the dialog is ready for use once the wait
    // succeeds.
    ASSERT_TRUE(spinUntil([&] { return (dialog = visible<PlanDialog>(QStringLiteral("planDialog"))) != nullptr; }));
    EXPECT_EQ(child<QLineEdit>(dialog, "planSharedField")->text(), "1");
    EXPECT_TRUE(child<QCheckBox>(dialog, "planMacSwitch")->isChecked());
    auto* save = child<QPushButton>(dialog, "planSave");
    // A new plan opens with an empty name, so saving is off and the reason is already shown.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(child<QLabel>(dialog, "planError")->text(), "Enter a plan name.");
    child<QLineEdit>(dialog, "planSharedField")->setText(QStringLiteral("0"));
    // Zero shared users is refused; the mark turns valid again when 1 is typed back.
    EXPECT_FALSE(child<QLabel>(dialog, "planSharedMark")->property("valid").toBool());
    child<QLineEdit>(dialog, "planSharedField")->setText(QStringLiteral("1"));
    EXPECT_TRUE(child<QLabel>(dialog, "planSharedMark")->property("valid").toBool());

    child<QLineEdit>(dialog, "planNameField")->setText(QStringLiteral("Week"));
    child<QLineEdit>(dialog, "planPriceField")->setText(QStringLiteral("3000"));
    // The speed picker through its tile.
    child<QPushButton>(dialog, "planSpeedTile")->click();
    RateLimitDialog* speed = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (speed = visible<RateLimitDialog>(QStringLiteral("speedDialog"))) != nullptr; }));
    {
        // Nothing of the picker is cut: its content gets at least the width it needs
        // and either fits or scrolls.
        auto* area = speed->findChild<QScrollArea*>();
        // The scroll area and its content are both used below, so a missing one has to end the
        // test here.
        ASSERT_TRUE(area && area->widget());
        test::drainEvents();
        // Width has to fit in full, whereas a short height is allowed as long as the vertical
        // scroll bar appears.
        EXPECT_GE(area->viewport()->width(), area->widget()->minimumSizeHint().width());
        if (!area->verticalScrollBar()->isVisible()) {
            EXPECT_GE(area->viewport()->height(), area->widget()->heightForWidth(area->viewport()->width()));
        }
    }
    // Only the download unit is changed. The upload keeps its default, which is why the summary
    // below shows MBps for one and Mbps for the other.
    speed->findChild<QComboBox*>(QStringLiteral("speedDownloadUnit"))->setCurrentIndex(2);
    speed->findChild<QLineEdit*>(QStringLiteral("speedDownloadField"))->setText(QStringLiteral("1.5"));
    speed->findChild<QLineEdit*>(QStringLiteral("speedUploadField"))->setText(QStringLiteral("2"));
    speed->findChild<QPushButton*>(QStringLiteral("speedDone"))->click();
    // The dialog takes over the speed only after Done, so its value is awaited before the summary
    // is read.
    ASSERT_TRUE(spinUntil([&] { return dialog->speed().download.has_value(); }));
    EXPECT_EQ(child<QLabel>(dialog, "planSpeedTileSummary")->text(), QStringLiteral("↓ 1.5 MBps  ↑ 2 Mbps"));
    // Data is given in megabytes: 5 x 1024 = 5120, the first term of the written name.
    dialog->setData(DataLimit{5 * 1024});
    dialog->setDuration(PlanDuration::fromForm(true, {}, {0, 7, 0, 0}));
    // The terms follow the form: 5120 MB, 1 for a time limit, 7 days, price 3000, 1 for binding,
    // and a last 1 because the download was entered in MBps.
    EXPECT_EQ(child<QLabel>(dialog, "planWrittenName")->text(), "Week_5120:1:0:7:0:0:3000:1:0:0:0:0:1");
    EXPECT_EQ(child<QLabel>(dialog, "planDurationTileSummary")->text(), "7 Days");
    ASSERT_TRUE(save->isEnabled());
    save->click();
    // The dialog closes only when the save has gone through, so the router's row is read after
    // this wait.
    ASSERT_TRUE(spinUntil([&] { return !visible<PlanDialog>(QStringLiteral("planDialog")); }));
    const auto row = profileNamed(QStringLiteral("Week_5120:1:0:7:0:0:3000:1:0:0:0:0:1"));
    ASSERT_TRUE(row);
    // The router gets bits with the upload first: 2M, then 1.5 x 8 = 12M.
    EXPECT_EQ(row->value("rate-limit"), "2M/12M");
    // The cookie lasts as long as the plan, so a seven-day plan gives 7d.
    EXPECT_EQ(row->value("mac-cookie-timeout"), "7d");
    ASSERT_TRUE(spinUntil([] { return currentAppToast() != nullptr; }));
    EXPECT_EQ(currentAppToast()->text(), "Plan Updated Successfully");
}

// Binding a voucher to its first device is an on/off switch that says so,
// on for a new plan, in both languages and on both kinds of screen.
TEST_F(PlanScreens, theMacBindingIsALabelledSwitchOnForANewPlan) {
    struct Case {
        const char* locale;
        QString label;
        QString tooltip;
    };
    const Case cases[] = {
        {"en", QStringLiteral("Enable MAC Binding"),
         QStringLiteral("Binds the voucher to the first device that uses it.")},
        {"my", QStringLiteral("MAC ချိတ်ဆက်မှု ဖွင့်မည်"), QStringLiteral("ဘောက်ချာကို ပထမဆုံး အသုံးပြုသော စက်နှင့် ချိတ်ထားမည်။")},
    };
    showPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        // No profile is passed in, so the dialog opens for a new plan with its default values.
        PlanDialog dialog(*plans, std::nullopt, page.get());
        // The lookup by QCheckBox would also accept a plain check box; the cast then gives null
        // for one, and the assert stops the test.
        auto* desktop = qobject_cast<SwitchBox*>(child<QCheckBox>(&dialog, "planMacSwitch"));
        ASSERT_TRUE(desktop) << "a switch, not a bare check box";
        EXPECT_TRUE(desktop->isChecked());
        EXPECT_EQ(desktop->text(), c.label);
        EXPECT_EQ(desktop->toolTip(), c.tooltip);
        // Its whole label fits beside the track.
        EXPECT_GE(desktop->sizeHint().width(),
                  SwitchBox::kTrackWidth + desktop->fontMetrics().horizontalAdvance(c.label));
        auto bindingField = [&] {
            const QString written = child<QLabel>(&dialog, "planWrittenName")->text();
            // Takes everything after the first underscore and picks the eighth term, the binding.
            // value() gives an empty string when there are too few terms, so a short name fails
            // the comparison instead of reading past the end.
            return written.section(QLatin1Char('_'), 1).split(QLatin1Char(':')).value(7);
        };
        EXPECT_EQ(bindingField(), "1");
        // The written name must follow the click at once, without a save.
        desktop->click();
        EXPECT_EQ(bindingField(), "0") << "switched off, the written name carries 0 for the binding";

        // The narrow screen builds its own switch, so the type, default and label are checked
        // again there.
        AddProfileScreen narrow(*plans, std::nullopt);
        auto* phone = qobject_cast<SwitchBox*>(narrow.findChild<QCheckBox*>(QStringLiteral("addPlanMac")));
        ASSERT_TRUE(phone) << "a switch, not a bare check box";
        EXPECT_TRUE(phone->isChecked());
        EXPECT_EQ(phone->text(), c.label);
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST_F(PlanScreens, aRefusedSaveKeepsTheDialogOpenWithTheReason) {
    // The list is loaded before the row is added below, so the dialog cannot know of "Night" and
    // the refusal has to come from the save itself.
    showPage();
    // Another device added "Night" after this list was read.
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                   {{QStringLiteral("name"), QStringLiteral("Night_0:1:0:1:0:0:1:1:0:0:0:0")}});
    PlanDialog dialog(*plans, std::nullopt, page.get());
    dialog.show();
    // Written in lower case on purpose: the clash with "Night" is found whatever the letter case.
    child<QLineEdit>(&dialog, "planNameField")->setText(QStringLiteral("night"));
    dialog.save();
    // save() returns while the router is still being asked, so the busy state can be checked
    // before any events run.
    EXPECT_TRUE(dialog.saving());
    // Cancel is off while the save is under way, so the dialog cannot be left before its outcome
    // is known.
    EXPECT_FALSE(child<QPushButton>(&dialog, "planCancel")->isEnabled());
    // A progress indicator stands in the Save button in place of its label.
    auto* save = child<QPushButton>(&dialog, "planSave");
    EXPECT_TRUE(save->text().isEmpty());
    EXPECT_TRUE(child<QWidget>(&dialog, "planSaveBusy")->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !dialog.saving(); }));
    EXPECT_TRUE(dialog.isVisible());
    // After a refusal the label comes back and the indicator goes, which leaves the dialog ready
    // for another try.
    EXPECT_EQ(save->text(), "Save");
    EXPECT_FALSE(child<QWidget>(&dialog, "planSaveBusy")->isVisible());
    EXPECT_EQ(child<QLabel>(&dialog, "planError")->text(), "There is already a plan called \"night\".");
    // The save error stays until the next save, whatever is typed.
    child<QLineEdit>(&dialog, "planNameField")->setText(QStringLiteral("Night Owl"));
    // "Night Owl" no longer clashes, yet the old message remains, because typing does not clear an
    // error that came from a save.
    EXPECT_EQ(child<QLabel>(&dialog, "planError")->text(), "There is already a plan called \"night\".");
}

// Typing shows and hides the error line and lengthens the written name: the
// dialog and its fields stay where they are, so a click lands where it aims.
TEST_F(PlanScreens, typingNeverMovesTheDialogOrItsFields) {
    showPage();
    PlanDialog dialog(*plans, std::nullopt, page.get());
    dialog.show();
    test::drainEvents();
    // These run from the first field down to the Save button, so a shift anywhere in the layout
    // shows up in at least one of them.
    const char* fields[] = {"planNameField", "planPriceField",   "planSharedField", "planSpeedTile",
                            "planDataTile",  "planDurationTile", "planMacSwitch",   "planSave"};
    // Takes the window's own rectangle and the global position and size of each field. That
    // catches a window that moves or grows as well as a field that shifts inside it.
    auto places = [&] {
        QList<QRect> out{dialog.geometry()};
        for (const char* f : fields) {
            auto* w = child<QWidget>(&dialog, f);
            out << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        }
        return out;
    };
    // Taken after the events are drained, so the first layout is finished and does not count as a
    // move.
    const QList<QRect> before = places();
    auto* name = child<QLineEdit>(&dialog, "planNameField");
    auto* error = child<QLabel>(&dialog, "planError");
    // Goes through a plain name, one with an asterisk, an empty one, a long one and back, so the
    // error line and the length of the written name change in both directions.
    const QString typed[] = {QStringLiteral("1 Day"), QStringLiteral("1 Day*"), QString(),
                             QStringLiteral("A long plan name to wrap it"), QStringLiteral("1 Day")};
    for (const QString& text : typed) {
        name->setText(text);
        // The price is emptied together with the name, so the dialog also passes through its blank
        // state.
        child<QLineEdit>(&dialog, "planPriceField")->setText(text.isEmpty() ? QString() : QStringLiteral("1000"));
        test::drainEvents();
        EXPECT_EQ(places(), before) << text.toStdString() << " error shown: " << error->isVisible();
        if (error->isVisible()) {
            // Room that stays fixed could cut a long message, so the label must be at least as
            // high as its wrapped text needs at this width.
            EXPECT_GE(error->height(), error->heightForWidth(error->width())) << error->text().toStdString();
        }
    }
}

TEST_F(PlanScreens, editingReadsThePlanBack) {
    showPage();
    // Index 2 is Gamer, after the router's default and Day Pass.
    const Profile gamer = plans->state().profiles.at(2);
    PlanDialog dialog(*plans, gamer, page.get());
    EXPECT_EQ(child<QLineEdit>(&dialog, "planNameField")->text(), "Gamer");
    EXPECT_EQ(child<QLineEdit>(&dialog, "planPriceField")->text(), "1000");
    EXPECT_EQ(child<QLineEdit>(&dialog, "planSharedField")->text(), "2");
    EXPECT_FALSE(child<QCheckBox>(&dialog, "planMacSwitch")->isChecked());
    // False marks an uptime plan. The first group is the 7 days from the end of the name, the
    // second the 5 hours online.
    EXPECT_EQ(dialog.duration(), PlanDuration::fromForm(false, {0, 7, 0, 0}, {0, 0, 5, 0}));
    // An untouched form must give back the very same name, with its last term; otherwise opening
    // and saving a plan would rename it.
    EXPECT_EQ(child<QLabel>(&dialog, "planWrittenName")->text(), kGamer);
    // The plan's own name is in the list already, and that must not count as taken while it is
    // edited.
    EXPECT_TRUE(child<QPushButton>(&dialog, "planSave")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(&dialog, "planNameField")->toolTip().isEmpty());
}

// The dialog opens before the number of vouchers is known. The answer is held back so that this
// waiting state can be seen.
TEST_F(PlanScreens, deletingAPlanCountsItsVouchersFirst) {
    showPage();
    addUser(QStringLiteral("V1"), kDay);
    addUser(QStringLiteral("V2"), kDay);
    // The count waits until the router answers.
    server->addFault(
        {sim::SimFault::Kind::Delay, QStringLiteral("/ip/hotspot/user/print"), std::chrono::milliseconds(500)});
    // Remembers how many user reads came before, so the wait below can tell when the dialog's own
    // count request has arrived.
    const int counts = server->countReceived(QStringLiteral("/ip/hotspot/user/print"));
    page->deletePlan(plans->state().profiles.at(1));
    PlanDeleteDialog* confirm = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (confirm = visible<PlanDeleteDialog>(QStringLiteral("planDeleteDialog"))) != nullptr; }));
    EXPECT_TRUE(confirm->counting());
    // Deleting stays off until the count is known, since the text has to say how many vouchers
    // will be lost.
    EXPECT_FALSE(child<QPushButton>(confirm, "planDeleteConfirm")->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return server->countReceived(QStringLiteral("/ip/hotspot/user/print")) > counts; }));
    // The router has the request but its answer is still held, so the dialog must still be
    // waiting.
    EXPECT_TRUE(confirm->counting());
    // The delay runs on the simulated clock: moving it 600 ms passes the 500 ms hold without any
    // real waiting.
    clock.advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(spinUntil([&] { return !confirm->counting(); }));
    EXPECT_EQ(child<QLabel>(confirm, "planDeleteText")->text(),
              "Delete plan Day Pass? Its 2 voucher(s) will be destroyed with it, and anyone online on one of them is "
              "disconnected. This cannot be undone.");
    child<QPushButton>(confirm, "planDeleteConfirm")->click();
    ASSERT_TRUE(spinUntil([&] { return !profileNamed(kDay); }));
    ASSERT_TRUE(spinUntil([] { return currentAppToast() != nullptr; }));
    EXPECT_EQ(currentAppToast()->text(), "Plan Day Pass deleted, with 2 voucher(s).");
    // The two vouchers belonged to the plan and were the only users, so the list ends up empty.
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/user")).isEmpty());
    // Let the page's last read, held by the delay, finish inside this test.
    server->clearFaults();
    clock.advance(std::chrono::milliseconds(600));
    test::drainEvents();
}

// Covers the card list, the add screen opened from it, and the return to the list with the new
// plan.
TEST_F(PlanScreens, theNarrowListAndAddScreen) {
    ProfilesView list(*plans);
    list.resize(420, 720);
    list.show();
    ASSERT_TRUE(spinUntil([&] { return list.findChildren<QPushButton*>(QStringLiteral("profileCard")).size() == 4; }));
    // The router's own default plan has no delete button; the others' are red.
    int deletes = 0;
    for (QPushButton* card : list.findChildren<QPushButton*>(QStringLiteral("profileCard"))) {
        auto* del = card->findChild<QToolButton*>(QStringLiteral("profileCardDelete"));
        // A card without the button is passed over here; the total after the loop makes sure that
        // only one is.
        if (!del) continue;
        ++deletes;
        // The icon is drawn to an image and searched for one nearly opaque pixel close to the
        // theme's error colour. The tolerance allows for drawing differences, and faint edge
        // pixels are ignored.
        const QImage icon = del->icon().pixmap(24, 24).toImage();
        bool red = false;
        for (int y = 0; y < icon.height() && !red; ++y)
            for (int x = 0; x < icon.width() && !red; ++x) {
                const QColor c = icon.pixelColor(x, y);
                red = c.alpha() > 200 && std::abs(c.red() - DesktopTheme::error.red()) < 12 &&
                      std::abs(c.green() - DesktopTheme::error.green()) < 12;
            }
        EXPECT_TRUE(red);
    }
    // Four cards less the router's default. Staff counts too, so a profile that is no plan can
    // still be deleted from this list.
    EXPECT_EQ(deletes, 3);

    list.findChild<QPushButton*>(QStringLiteral("profilesAdd"))->click();
    AddProfileScreen* add = list.editor();
    ASSERT_NE(add, nullptr);
    // "default" in any letter case is taken; the error shows once the name was edited.
    add->findChild<QLineEdit*>(QStringLiteral("addPlanName"))->setText(QStringLiteral("DEFAULT"));
    // The error exists as soon as the name is typed; the save attempt below marks the name as
    // touched, after which the text shows.
    EXPECT_EQ(add->nameError(), PlanFormError::nameTaken);
    add->save();
    EXPECT_TRUE(add->nameTouched());
    EXPECT_EQ(add->findChild<QLabel*>(QStringLiteral("addPlanNameError"))->text(),
              "There is already a plan with this name.");
    add->findChild<QLineEdit*>(QStringLiteral("addPlanName"))->setText(QStringLiteral("Day"));
    // The name writes the price without leading zeros.
    add->findChild<QLineEdit*>(QStringLiteral("addPlanPrice"))->setText(QStringLiteral("000"));
    // "000" becomes a single 0 in the seventh term, and the 1 after it is the binding that is on
    // by default.
    EXPECT_EQ(add->profileName(), "Day_0:0:0:0:0:0:0:1:0:0:0:0");
    add->findChild<QLineEdit*>(QStringLiteral("addPlanPrice"))->setText(QStringLiteral("0500"));
    // "0500" is written as 500, so the same price always gives the same name.
    EXPECT_EQ(add->profileName(), "Day_0:0:0:0:0:0:500:1:0:0:0:0");
    add->setDuration(PlanDuration::fromForm(false, {0, 7, 0, 0}, {0, 0, 5, 0}));
    // The 5 hours online go into the fifth term and the 7 days into the tenth, while the flag in
    // the second stays 0 for an uptime plan.
    EXPECT_EQ(add->profileName(), "Day_0:0:0:0:5:0:500:1:0:7:0:0");
    // Both durations go back to zero, so the name saved below has no trace of the 5 and the 7.
    add->setDuration(PlanDuration::noLimit());
    add->save();
    // The add screen closes itself after a successful save, and the list then has no editor.
    ASSERT_TRUE(spinUntil([&] { return list.editor() == nullptr; }));
    const auto row = profileNamed(QStringLiteral("Day_0:0:0:0:0:0:500:1:0:0:0:0"));
    ASSERT_TRUE(row);
    // All the limits passed in are zero, and the price of 500 is not among them.
    EXPECT_EQ(row->value("on-login"), buildOnLoginScript(OnLoginScriptParams{"0", "0", "0", "0", "0", "0", "0", true,
                                                                             test::kPlansRelay, true}));
    // The result is kept so that a timeout can report the number of cards, the plans loaded, and
    // the loading and error state.
    const bool five =
        spinUntil([&] { return list.findChildren<QPushButton*>(QStringLiteral("profileCard")).size() == 5; });
    EXPECT_TRUE(five) << list.findChildren<QPushButton*>(QStringLiteral("profileCard")).size() << " cards, "
                      << plans->state().profiles.size() << " plans, loading " << plans->state().isLoading << " error "
                      << plans->state().error.value_or("-").toStdString();
}

TEST_F(PlanScreens, theNarrowEditScreenReadsThePlanName) {
    // There is no page in this test, so the list is loaded by hand before the screens are built on
    // it.
    run(plans->loadProfiles());
    struct Case {
        QString name;
        bool mac;
        QString price;
        PlanDuration duration;
    };
    // Shows how many terms a name needs. With none or five they are ignored and the defaults stay,
    // binding on included. Six give the duration but no price, and binding reads as off. The
    // seventh adds the price, 9 here.
    const Case cases[] = {
        {"NoTerms", true, "", PlanDuration::fromForm(true, {}, {})},
        {"Six_0:1:0:1:0:0", false, "", PlanDuration::fromForm(true, {}, {0, 1, 0, 0})},
        {"Seven_0:1:0:1:0:0:9", false, "9", PlanDuration::fromForm(true, {}, {0, 1, 0, 0})},
        {"Five_0:1:0:1:0", true, "", PlanDuration::fromForm(true, {}, {})},
        {kGamer, false, "1000", PlanDuration::fromForm(false, {0, 7, 0, 0}, {0, 0, 5, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Profile p;
        // The profile is put together by hand and not stored on the router, so names the program
        // would not write itself can be tried.
        p.id = QStringLiteral("*99");
        p.fullName = c.name;
        p.displayName = planDisplayNameOf(c.name);
        p.rateLimit = QStringLiteral("0/12M");
        // The screen fills itself from the selected plan, so the selection has to be made before
        // fillFromSelected is called.
        plans->select(p);
        AddProfileScreen screen(*plans, p.id);
        screen.fillFromSelected();
        EXPECT_EQ(screen.findChild<QLineEdit*>(QStringLiteral("addPlanName"))->text(), p.displayName);
        EXPECT_EQ(screen.findChild<QCheckBox*>(QStringLiteral("addPlanMac"))->isChecked(), c.mac);
        EXPECT_EQ(screen.findChild<QLineEdit*>(QStringLiteral("addPlanPrice"))->text(), c.price);
        EXPECT_EQ(screen.duration(), c.duration);
        // The speed comes from the profile's rate limit and not from its name, so it is the same
        // in every case and must come back unchanged.
        EXPECT_EQ(screen.speed().encode(), "0/12M");
        // This holds for Gamer too, although the loaded list has a plan of that name.
        EXPECT_FALSE(screen.nameError());
    }
}

} // namespace plan_screens_test
