/*
 * Drives the slip format panel and the separator picker as live widgets, found by object name, and
 * checks both what they show and what reaches the settings. A panel test opens the panel on a
 * settings port, clicks, drains events so that the coroutines behind loading and saving can
 * finish, then reads the widgets and the store. Some tests use the preferences port over a
 * temporary file, others an in-memory port whose saves can be made to fail. The picker tests start
 * a coroutine that waits on the dialog and spin until its answer arrives.
 */
#include "core/services/prefs/preferences_store.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/app_exception.h"
#include "core/widgets/toast/app_toast.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "features/slip/widgets/pos_separator_picker.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/slip/api/pos_slip_choice_desktop.h"
#include "features/slip/api/pos_slip_settings_port.h"
#include "l10n/app_localizations.h"
#include "tests/features/slip/slip_fixtures.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace qm;
using qm::test::spec;
using E = PosSlipElement;

namespace pos_choice_test {
namespace {

// Settings held in memory; a save can be made to fail like a full disk.
class MemorySlipSettings : public PosSlipSettingsPort {
public:
    Slip stored;
    bool failSlip = false;
    bool failCut = false;
    // Counts the calls to slip(), which lets a test tell a reload from a panel that merely kept
    // its old state.
    int reads = 0;

    QCoro::Task<Slip> slip() override {
        ++reads;
        const Slip copy = stored;
        co_return copy;
    }
    QCoro::Task<> saveSlip(PosSlipSpec s) override {
        // The throw comes before the assignment, so a failed save leaves stored as it was. In a
        // coroutine the exception is kept in the task and reaches the caller when it awaits.
        if (failSlip) throw AppException(QStringLiteral("Preferences could not be saved: No space left on device"));
        stored.spec = std::move(s);
        co_return;
    }
    QCoro::Task<> saveCut(bool cut) override {
        if (failCut) throw AppException(QStringLiteral("Preferences could not be saved: No space left on device"));
        stored.cutAfterEach = cut;
        co_return;
    }
};

class PosSlipChoiceTest : public ::testing::Test {
protected:
    QWidget window;

    PosSlipChoiceTest() { window.resize(700, 700); }

    // The window has to be shown before a test asks isVisible(), which is false for a child while
    // its parent is hidden. Draining events lets the load finish and the layout settle, so the
    // returned panel can be checked at once.
    PosSlipChoiceDesktop* open(PosSlipSettingsPort& port) {
        auto* choice = new PosSlipChoiceDesktop(port,
                                                {QStringLiteral("Corner Cafe"), QStringLiteral("1 Day"),
                                                 QStringLiteral("1d-1000"), QStringLiteral("AB12CD34")},
                                                &window);
        choice->resize(600, 600);
        window.show();
        test::drainEvents();
        return choice;
    }
    static QToolButton* chip(PosSlipChoiceDesktop* c, const char* format) {
        return c->findChild<QToolButton*>(QStringLiteral("posFormat_") + QLatin1String(format));
    }
    // Joins the names of all checked chips, so a comparison with one name also proves that the
    // other two are off: two checked chips would give "compactcustom", and none an empty string.
    static QString checkedFormat(PosSlipChoiceDesktop* c) {
        QString out;
        for (const char* f : {"classic", "compact", "custom"})
            if (chip(c, f)->isChecked()) out += QLatin1String(f);
        return out;
    }
};

} // namespace
} // namespace pos_choice_test

using namespace pos_choice_test;

TEST_F(PosSlipChoiceTest, NothingStoredShowsTheCustomFormatWithTheCutOff) {
    QTemporaryDir dir;
    // The directory is new, so there is no preferences file yet and the panel has to come up on
    // the defaults.
    PreferencesStore store(dir.filePath(QStringLiteral("prefs.json")));
    PrefsPosSlipSettings port(store);
    PosSlipChoiceDesktop* c = open(port);
    ASSERT_TRUE(c->viewModel().loaded());
    EXPECT_EQ(checkedFormat(c), QStringLiteral("custom"));
    EXPECT_TRUE(c->findChild<QPushButton*>(QStringLiteral("customizeSlipButton"))->isVisible());
    auto* cut = c->findChild<QCheckBox*>(QStringLiteral("posCutEachToggle"));
    EXPECT_FALSE(cut->isChecked());
    EXPECT_EQ(cut->text(), QStringLiteral("Cut after each voucher"));
    EXPECT_TRUE(c->findChild<PosSlipPreview*>(QStringLiteral("cvPosSlipPreview"))->isVisible());
}

TEST_F(PosSlipChoiceTest, AFormatSwitchChangesTheFormatAlone) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("prefs.json")));
    // The design differs from the defaults in several fields, the plan's angle among them, so a
    // format switch that lost one of them would fail the comparisons at the end.
    const PosSlipSpec designed = spec([](auto& f) {
        f.paper = PosPaper::mm80;
        f.perRow = 2;
        f.showQr = true;
        f.angles = {{E::plan, 90}};
    });
    test::run(PosSlipPrefs::saveSpec(store, designed));
    PrefsPosSlipSettings port(store);
    PosSlipChoiceDesktop* c = open(port);
    ASSERT_TRUE(c->viewModel().loaded());
    // This is a copy because the view model's spec changes with the clicks below, and this is the
    // state it has to return to.
    const PosSlipSpec loaded = *c->viewModel().spec();
    EXPECT_EQ(loaded.angleOf(E::plan), 90);
    // With perRow at 2 the label gains "(each row)"; the default slip in the test above shows it
    // without.
    EXPECT_EQ(c->findChild<QCheckBox*>(QStringLiteral("posCutEachToggle"))->text(),
              QStringLiteral("Cut after each voucher (each row)"));
    chip(c, "compact")->click();
    test::drainEvents();
    EXPECT_EQ(checkedFormat(c), QStringLiteral("compact"));
    EXPECT_FALSE(c->findChild<QPushButton*>(QStringLiteral("customizeSlipButton"))->isVisible());
    // Read from the store and not from the view model, which proves that the switch was saved.
    EXPECT_EQ(PosSlipPrefs::specFrom(store, PosSlipSpec()).format(), PosSlipFormat::compact);
    // The compact preview is 58 mm wide although the design is on 80 mm.
    EXPECT_DOUBLE_EQ(c->preview()->inputs().width, 384 * 65.0 / 93.0 * 0.8);
    // Tapping the chip in force again changes nothing.
    chip(c, "compact")->click();
    // No events are drained after the second click, so this catches a chip that unchecks itself
    // within the click.
    EXPECT_EQ(checkedFormat(c), QStringLiteral("compact"));
    // Going back to custom has to restore the whole design, with paper, row count and angle, in
    // the panel as well as in the store.
    chip(c, "custom")->click();
    test::drainEvents();
    EXPECT_EQ(c->viewModel().spec(), loaded);
    EXPECT_EQ(PosSlipPrefs::specFrom(store, PosSlipSpec()), loaded);
}

TEST_F(PosSlipChoiceTest, TheDesignersResultIsSavedAsCustomAndACancelKeepsTheSlip) {
    MemorySlipSettings port;
    PosSlipChoiceDesktop* c = open(port);
    // The designer answers with a classic slip, yet the saved one has to be custom: the expected
    // spec below sets perRow alone and keeps the default format.
    std::optional<PosSlipSpec> answer = spec([](auto& f) {
        f.format = PosSlipFormat::classic;
        f.perRow = 3;
    });
    PosSlipSpec given;
    // The stub captures answer and given by reference, so both must outlive the panel's calls, and
    // a later change to answer decides what the next call returns.
    c->openDesigner = [&](QWidget*, PosSlipSpec s, QString, QString, QString,
                          QString) -> QCoro::Task<std::optional<PosSlipSpec>> {
        given = s;
        co_return answer;
    };
    c->findChild<QPushButton*>(QStringLiteral("customizeSlipButton"))->click();
    test::drainEvents();
    // The designer is handed the slip in force, which is still the default one here.
    EXPECT_EQ(given, PosSlipSpec());
    const PosSlipSpec expected = spec([](auto& f) { f.perRow = 3; });
    EXPECT_EQ(port.stored.spec, expected);
    EXPECT_EQ(checkedFormat(c), QStringLiteral("custom"));
    // An empty optional is what a cancelled designer returns; the slip saved in the first round
    // must survive it.
    answer.reset();
    c->findChild<QPushButton*>(QStringLiteral("customizeSlipButton"))->click();
    test::drainEvents();
    EXPECT_EQ(port.stored.spec, expected);
    EXPECT_EQ(c->viewModel().spec(), expected);
}

TEST_F(PosSlipChoiceTest, AFailedSaveIsToastedAndThePanelShowsWhatTheStoreHolds) {
    struct Case {
        const char* name;
        bool failSlip;
        bool failCut;
        std::function<void(PosSlipChoiceDesktop*)> act;
        const char* toast;
    };
    // In each case one kind of save fails and the other would work. The toast is a prefix naming
    // what was not saved, followed by the message of the exception.
    const Case cases[] = {
        {"format", true, false, [](PosSlipChoiceDesktop* c) { chip(c, "compact")->click(); },
         "The slip design was not saved: Preferences could not be saved: No space left on device"},
        {"cut", false, true,
         [](PosSlipChoiceDesktop* c) { c->findChild<QCheckBox*>(QStringLiteral("posCutEachToggle"))->click(); },
         "The cut setting was not saved: Preferences could not be saved: No space left on device"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemorySlipSettings port;
        port.failSlip = k.failSlip;
        port.failCut = k.failCut;
        PosSlipChoiceDesktop* c = open(port);
        k.act(c);
        test::drainEvents();
        ASSERT_NE(currentAppToast(), nullptr);
        EXPECT_EQ(currentAppToast()->text(), QString::fromUtf8(k.toast));
        // The click has already switched the chip or the tick box, so these checks pass only if
        // the panel goes back to the stored slip after the failure.
        EXPECT_EQ(checkedFormat(c), QStringLiteral("custom"));
        EXPECT_FALSE(c->findChild<QCheckBox*>(QStringLiteral("posCutEachToggle"))->isChecked());
        EXPECT_EQ(c->preview()->inputs().spec, PosSlipSpec());
        // One read when the panel opens and one more after the failed save.
        EXPECT_EQ(port.reads, 2);
        // The window outlives this round and would keep the panel as a child, so the panel is
        // deleted here, while the port it was opened with still exists.
        delete c;
    }
}

TEST_F(PosSlipChoiceTest, ThePreviewWidthFollowsThePaperAndTheRoom) {
    struct Case {
        PosSlipFormat format;
        PosPaper paper;
        double room;
        double width;
    };
    // With plenty of room the paper decides: 576 * 65 / 93 * 0.8 is about 322.1, and 384 in its
    // place gives about 214.7. Classic gets the narrower width even where the design says mm80.
    // With little room the room decides: 200 leaves 174, and 10 leaves 0, not a negative width.
    const Case cases[] = {
        {PosSlipFormat::custom, PosPaper::mm80, 2000, 576 * 65.0 / 93.0 * 0.8},
        {PosSlipFormat::classic, PosPaper::mm80, 2000, 384 * 65.0 / 93.0 * 0.8},
        {PosSlipFormat::custom, PosPaper::mm58, 200, 174},
        {PosSlipFormat::custom, PosPaper::mm58, 10, 0},
    };
    for (const Case& c : cases) {
        const PosSlipSpec s = spec([&](auto& f) {
            f.format = c.format;
            f.paper = c.paper;
        });
        EXPECT_DOUBLE_EQ(PosSlipChoiceViewModel::previewWidth(s, c.room), c.width) << c.room;
    }
}

TEST_F(PosSlipChoiceTest, TheFormatChipsWrapInANarrowPanel) {
    MemorySlipSettings port;
    PosSlipChoiceDesktop* c = open(port);
    ASSERT_TRUE(c->viewModel().loaded());
    auto* button = c->findChild<QPushButton*>(QStringLiteral("customizeSlipButton"));
    struct Case {
        int width;
        bool oneLine;
    };
    // At 600 the three chips and the button share one line; at 190 at least one of them has to
    // move down.
    const Case cases[] = {{600, true}, {190, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.width);
        c->resize(k.width, 600);
        test::drainEvents();
        QList<QWidget*> row{chip(c, "classic"), chip(c, "compact"), chip(c, "custom"), button};
        const int top = row.first()->geometry().top();
        bool sameLine = true;
        for (QWidget* w : row) {
            sameLine = sameLine && w->geometry().top() == top;
            // Nothing is pushed out past the panel's right edge.
            EXPECT_LE(w->mapTo(c, QPoint(w->width(), 0)).x(), k.width) << w->objectName().toStdString();
        }
        EXPECT_EQ(sameLine, k.oneLine);
        // The line below the chips starts under the last of them.
        const int chipsBottom = std::max({chip(c, "classic")->mapTo(c, QPoint(0, chip(c, "classic")->height())).y(),
                                          button->mapTo(c, QPoint(0, button->height())).y()});
        // Positions are mapped to the panel first, since geometries of widgets in different
        // containers cannot be compared. The larger of the two bottoms serves both widths: on one
        // line the taller item counts, and after a wrap the one on the lower line.
        EXPECT_GE(c->findChild<QCheckBox*>(QStringLiteral("posCutEachToggle"))->mapTo(c, QPoint(0, 0)).y(),
                  chipsBottom);
    }
}

TEST(PosSeparatorPickerTest, TheCurrentStyleIsMarkedAndATapReturnsIt) {
    QWidget parent;
    parent.resize(600, 700);
    parent.show();
    struct Case {
        int width;
        const char* tap; // nullptr: dismissed
        std::optional<PosSeparatorStyle> result;
    };
    // The first case taps the style already in force, which must come back as a choice and not as
    // a dismissal.
    const Case cases[] = {
        {32, "wave", PosSeparatorStyle::wave},
        {32, "dashes", PosSeparatorStyle::dashes},
        {0, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // The outer optional says whether the picker has answered at all, the inner one what it
        // answered. A dismissed dialog therefore sets out to a value that holds nullopt, which
        // differs from out being empty.
        std::optional<std::optional<PosSeparatorStyle>> out;
        // The lambda takes everything as parameters and captures nothing. The closure is a
        // temporary that is gone after this statement, while the coroutine runs on until the
        // dialog closes; parameters are copied into the coroutine's frame, captures are not.
        [](QWidget* p, int width, std::optional<std::optional<PosSeparatorStyle>>* result) -> QCoro::Task<> {
            *result = co_await showPosSeparatorPicker(p, width, PosSeparatorStyle::wave);
        }(&parent, c.width, &out);
        test::drainEvents();
        auto* dialog = parent.findChild<QDialog*>(QStringLiteral("posSeparatorPicker"));
        ASSERT_NE(dialog, nullptr);
        // There is one push button per style and no other, which is why a dismissal goes through
        // reject() below.
        EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 9);
        const auto swatches = dialog->findChildren<PosSeparatorSwatch*>();
        ASSERT_EQ(swatches.size(), 9);
        for (const PosSeparatorSwatch* s : swatches) {
            // The styles none and blank have no characters to draw, so their swatches are empty at
            // any width. Width 0 empties the rest as well; otherwise a row has exactly one
            // character per column, 32 here.
            const bool emptyStyle = s->objectName() == QStringLiteral("posSeparatorSwatch_none") ||
                                    s->objectName() == QStringLiteral("posSeparatorSwatch_blank");
            EXPECT_EQ(s->text().isEmpty(), c.width == 0 || emptyStyle) << s->objectName().toStdString();
            if (!s->text().isEmpty()) {
                EXPECT_EQ(s->text().size(), c.width);
            }
        }
        // Only the style in force has the check mark, the accent colour and the heavier weight.
        const auto checks = dialog->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^posSeparatorCheck_")));
        // Labels are matched by prefix, so a check mark on a second style would raise the count.
        ASSERT_EQ(checks.size(), 1);
        EXPECT_EQ(checks[0]->objectName(), QStringLiteral("posSeparatorCheck_wave"));
        // The wave style is in force in all cases; dots stands in for the styles that are not.
        auto* wave = dialog->findChild<QLabel*>(QStringLiteral("posSeparatorLabel_wave"));
        auto* dots = dialog->findChild<QLabel*>(QStringLiteral("posSeparatorLabel_dots"));
        EXPECT_EQ(wave->palette().color(QPalette::WindowText), DesktopTheme::accent);
        EXPECT_GT(wave->font().weight(), dots->font().weight());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("posSeparatorLabel_scissors"))->text(),
                  QStringLiteral("Cut here"));
        if (c.tap)
            dialog->findChild<QPushButton*>(QStringLiteral("posSeparator_") + QLatin1String(c.tap))->click();
        else
            dialog->reject();
        // The answer is written when the coroutine resumes, which can take further turns of the
        // event loop. The wait also keeps out alive until the coroutine has written to it.
        ASSERT_TRUE(test::spinUntil([&] { return out.has_value(); }));
        EXPECT_EQ(*out, c.result);
        // The next round looks the dialog up by the same object name, so the closed one has to be
        // gone first or it could be found again.
        test::spinUntil([&] { return parent.findChild<QDialog*>() == nullptr; });
    }
}

// In Myanmar the names are longer than the title: every name is shown whole.
TEST(PosSeparatorPickerTest, EveryNameIsShownWholeInMyanmar) {
    // Set before the picker opens, so that its labels are created with the Myanmar names.
    LocaleController::instance().setLocale(QStringLiteral("my"));
    QWidget parent;
    parent.resize(600, 700);
    parent.show();
    std::optional<std::optional<PosSeparatorStyle>> out;
    [](QWidget* p, std::optional<std::optional<PosSeparatorStyle>>* result) -> QCoro::Task<> {
        *result = co_await showPosSeparatorPicker(p, 32, PosSeparatorStyle::wave);
    }(&parent, &out);
    test::drainEvents();
    auto* dialog = parent.findChild<QDialog*>(QStringLiteral("posSeparatorPicker"));
    ASSERT_NE(dialog, nullptr);
    const auto names = dialog->findChildren<QLabel*>(QRegularExpression(QStringLiteral("^posSeparatorLabel_")));
    ASSERT_EQ(names.size(), 9);
    for (const QLabel* name : names) {
        SCOPED_TRACE(name->objectName().toStdString());
        // Two checks are needed: the first finds a label squeezed below the width its text asks
        // for, the second a label that is wide enough but runs out past the dialog's edge.
        EXPECT_GE(name->width(), name->sizeHint().width());
        EXPECT_LE(name->mapTo(dialog, QPoint(name->width(), 0)).x(), dialog->width());
    }
    dialog->reject();
    ASSERT_TRUE(test::spinUntil([&] { return out.has_value(); }));
    // The locale controller is shared by the whole process, and other tests here compare English
    // texts.
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST(PosSeparatorPickerTest, AnEightyMillimetreRowIsScaledIntoTheSwatch) {
    // Neither swatch is shown, as the scale can be read without painting. A row of 48 characters
    // has to fit into 150 pixels, so it is drawn smaller than the row of 32 and below its natural
    // size.
    const PosSeparatorSwatch narrow(PosSeparatorStyle::dashes, 32);
    const PosSeparatorSwatch wide(PosSeparatorStyle::dashes, 48);
    EXPECT_EQ(wide.size(), QSize(150, 22));
    EXPECT_LT(wide.drawScale(), narrow.drawScale());
    EXPECT_LT(wide.drawScale(), 1.0);
}
