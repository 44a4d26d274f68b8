#include "features/slip/widgets/pos_glide_arrow.h"
#include "features/slip/widgets/pos_slip_gestures.h"
#include "features/slip/widgets/pos_slip_preview.h"
#include "features/slip/view_desktop/customize_pos_slip_dialog.h"
#include "tests/features/slip/designer_fixtures.h"
#include "tests/features/slip/slip_fixtures.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qm;
using E = PosSlipElement;
using namespace std::chrono_literals;

namespace pos_dialog_test {
namespace {

void focusOut(QWidget* w) {
    QFocusEvent e(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &e);
}

class PosCustomizeSlipDialogTest : public ::testing::Test {
protected:
    FakeClock clock;

    // A renderer whose whole slip is 332 dots tall (42 mm of content).
    static PosPictureRenderer contentOf332Dots() {
        PosPictureRenderer r = test::inlineRenderer();
        const auto whole = r.whole;
        r.whole = [whole](const PosSlipSpec& s, const QList<PosSlipContent>& c) {
            PosRenderedPiece piece = whole(s, c);
            piece.naturalHeight = 332;
            return piece;
        };
        return r;
    }

    std::unique_ptr<PosCustomizeSlipDialog> open(const PosSlipSpec& spec, QSize window = {1280, 860},
                                                 PosPictureRenderer renderer = test::inlineRenderer()) {
        PosDesignerArgs args{spec, QStringLiteral("1 Day"), QStringLiteral("1d-1000"), QStringLiteral("AB12CD34"),
                             QStringLiteral("Corner Cafe")};
        auto d = std::make_unique<PosCustomizeSlipDialog>(args, clock, nullptr, std::move(renderer));
        d->resize(window - QSize(48, 48));
        d->show();
        test::drainEvents();
        return d;
    }
    template <typename W>
    static W* find(QWidget* root, const QString& name) {
        W* w = root->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
};

} // namespace
} // namespace pos_dialog_test

using namespace pos_dialog_test;

TEST_F(PosCustomizeSlipDialogTest, ControlsChangeTheSlipAsTheirRulesSay) {
    struct Case {
        const char* name;
        PosSlipSpec start;
        std::function<void(PosCustomizeSlipDialog&, FakeClock&)> act;
        std::function<void(PosCustomizeSlipDialog&)> check;
    };
    const auto field = [](PosCustomizeSlipDialog& d, const char* key) {
        return find<QLineEdit>(&d, QString::fromLatin1(key));
    };
    const auto type = [](QLineEdit* f, const QString& text) {
        f->selectAll();
        QTest::keyClicks(f, text);
    };
    const PosSlipSpec fixed40 = test::spec([](auto& f) { f.heightMm = 40; });
    const Case cases[] = {
        {"a held arrow glides about 50 dots as one step", PosSlipSpec(),
         [](PosCustomizeSlipDialog& d, FakeClock& c) {
             auto* arrow = find<PosGlideArrow>(&d, QStringLiteral("posRightCode"));
             QTest::mousePress(arrow, Qt::LeftButton);
             c.advance(500ms);
             c.advance(1000ms);
             QTest::mouseRelease(arrow, Qt::LeftButton);
         },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().offsetOf(E::code).dx, 50);
             EXPECT_EQ(d.history().undoDepth(), 1);
         }},
        {"a tap moves 8 dots left", PosSlipSpec(),
         [](PosCustomizeSlipDialog& d, FakeClock&) {
             QTest::mouseClick(find<PosGlideArrow>(&d, QStringLiteral("posLeftPlan")), Qt::LeftButton);
         },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().offsetOf(E::plan), (PosOffset{-8, 0}));
             EXPECT_TRUE(find<QPushButton>(&d, QStringLiteral("posResetPlacement"))->isEnabled());
         }},
        {"the turn button goes on by 90 from a free angle", PosSlipSpec().withAngle(E::shopName, 30),
         [](PosCustomizeSlipDialog& d, FakeClock&) {
             auto* turn = find<QToolButton>(&d, QStringLiteral("posTurnShopName"));
             EXPECT_TRUE(turn->toolTip().endsWith(QStringLiteral("Turned 30°"))) << turn->toolTip().toStdString();
             turn->click();
         },
         [](PosCustomizeSlipDialog& d) { EXPECT_EQ(d.spec().angleOf(E::shopName), 120); }},
        {"quarter turns cycle normal, up, down, upside down", PosSlipSpec(),
         [](PosCustomizeSlipDialog& d, FakeClock&) {
             auto* turn = find<QToolButton>(&d, QStringLiteral("posTurnPlan"));
             QList<int> angles;
             for (int i = 0; i < 4; ++i) {
                 turn->click();
                 angles.append(d.spec().angleOf(E::plan));
             }
             EXPECT_EQ(angles, (QList<int>{90, 270, 180, 0}));
         },
         [](PosCustomizeSlipDialog& d) { EXPECT_EQ(d.history().undoDepth(), 4); }},
        {"the serial prefix keeps three characters", test::spec([](auto& f) { f.showSerial = true; }),
         [&](PosCustomizeSlipDialog& d, FakeClock&) { type(field(d, "posSerialPrefix"), QStringLiteral("ABCD")); },
         [&](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().serialPrefix(), QStringLiteral("ABC"));
             EXPECT_EQ(field(d, "posSerialPrefix")->text(), QStringLiteral("ABC"));
             EXPECT_EQ(field(d, "posSerialPrefix")->cursorPosition(), 3);
         }},
        {"a size dragged to 47 dots snaps to 48 and step 2", PosSlipSpec(),
         [](PosCustomizeSlipDialog& d, FakeClock&) {
             auto* slider = find<QSlider>(&d, QStringLiteral("posSizePlan"));
             slider->setSliderDown(true);
             slider->setSliderPosition(40);
             slider->setSliderPosition(47);
             slider->setSliderDown(false);
         },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().sizeDotsOf(E::plan), 48);
             EXPECT_EQ(d.spec().planSize(), 2);
             EXPECT_EQ(d.history().undoDepth(), 1);
         }},
        {"height 5 waits for the field to be left, then 10", fixed40,
         [&](PosCustomizeSlipDialog& d, FakeClock&) {
             type(field(d, "posSlipHeightField"), QStringLiteral("5"));
             EXPECT_EQ(d.spec().heightMm(), 40);
             focusOut(field(d, "posSlipHeightField"));
         },
         [&](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().heightMm(), 10);
             EXPECT_EQ(field(d, "posSlipHeightField")->text(), QStringLiteral("10"));
             EXPECT_EQ(d.history().undoDepth(), 1);
         }},
        {"height 200 becomes 150 and a fourth digit cannot be typed", fixed40,
         [&](PosCustomizeSlipDialog& d, FakeClock&) {
             auto* f = field(d, "posSlipHeightField");
             f->selectAll();
             f->insert(QStringLiteral("2000"));
             EXPECT_EQ(f->text(), QStringLiteral("200"));
             EXPECT_EQ(d.spec().heightMm(), 40);
             focusOut(field(d, "posSlipHeightField"));
         },
         [&](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().heightMm(), 150);
             EXPECT_EQ(field(d, "posSlipHeightField")->text(), QStringLiteral("150"));
         }},
        {"height 0 and Enter is automatic", fixed40,
         [&](PosCustomizeSlipDialog& d, FakeClock&) {
             type(field(d, "posSlipHeightField"), QStringLiteral("0"));
             QTest::keyClick(field(d, "posSlipHeightField"), Qt::Key_Return);
         },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().heightMm(), 0);
             EXPECT_TRUE(find<QToolButton>(&d, QStringLiteral("posSlipHeightMode_auto"))->isChecked());
             EXPECT_EQ(find<QToolButton>(&d, QStringLiteral("posSlipHeightMode_fixed"))->text(),
                       QStringLiteral("40 mm"));
         }},
        {"a typed height from 10 to 150 takes at once as one typing step", fixed40,
         [&](PosCustomizeSlipDialog& d, FakeClock&) { type(field(d, "posSlipHeightField"), QStringLiteral("64")); },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().heightMm(), 64);
             EXPECT_EQ(d.history().typing(), QStringLiteral("posSlipHeightField"));
         }},
        {"5 typed over 3 vouchers per row gives 5, a 9 is ignored", test::spec([](auto& f) { f.perRow = 3; }),
         [&](PosCustomizeSlipDialog& d, FakeClock&) {
             auto* f = field(d, "posPerRowField");
             f->setCursorPosition(0);
             QTest::keyClick(f, Qt::Key_5);
             EXPECT_EQ(f->text(), QStringLiteral("5"));
             QTest::keyClick(f, Qt::Key_9);
         },
         [&](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().perRow(), 5);
             EXPECT_EQ(field(d, "posPerRowField")->text(), QStringLiteral("5"));
         }},
        {"the per-row buttons stop at 1 and 8", test::spec([](auto& f) { f.perRow = 7; }),
         [](PosCustomizeSlipDialog& d, FakeClock&) { find<QToolButton>(&d, QStringLiteral("posPerRowMore"))->click(); },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_EQ(d.spec().perRow(), 8);
             EXPECT_FALSE(find<QToolButton>(&d, QStringLiteral("posPerRowMore"))->isEnabled());
             EXPECT_TRUE(find<QToolButton>(&d, QStringLiteral("posPerRowLess"))->isEnabled());
         }},
        {"unticking the QR hides its rows, ticking shows the old values", test::spec([](auto& f) {
             f.showQr = true;
             f.qrDots = 150;
         }),
         [](PosCustomizeSlipDialog& d, FakeClock&) {
             auto* check = find<QCheckBox>(&d, QStringLiteral("posCheckQr"));
             check->click();
             EXPECT_FALSE(find<QSlider>(&d, QStringLiteral("posSizeQr"))->isVisible());
             check->click();
         },
         [](PosCustomizeSlipDialog& d) {
             EXPECT_TRUE(find<QSlider>(&d, QStringLiteral("posSizeQr"))->isVisible());
             EXPECT_EQ(find<QSlider>(&d, QStringLiteral("posSizeQr"))->value(), 150);
             EXPECT_EQ(d.findChild<QToolButton*>(QStringLiteral("posBoldQr")), nullptr);
             EXPECT_FALSE(find<QCheckBox>(&d, QStringLiteral("posCheckCode"))->isEnabled());
         }},
        {"the wrap warning names the description", test::spec([](auto& f) {
             f.showDescription = true;
             f.description = QStringLiteral("Please enjoy your internet at the cafe");
         }),
         [](PosCustomizeSlipDialog&, FakeClock&) {},
         [](PosCustomizeSlipDialog& d) {
             auto* warning = find<QWidget>(&d, QStringLiteral("posWrapWarning"));
             EXPECT_TRUE(warning->isVisible());
             EXPECT_TRUE(find<QLabel>(&d, QStringLiteral("posWrapWarningText"))
                             ->text()
                             .startsWith(QStringLiteral("Description will not fit")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open(c.start);
        c.act(*d, clock);
        test::drainEvents();
        c.check(*d);
    }
}

TEST_F(PosCustomizeSlipDialogTest, TheFixedHeightTakesTheRenderedContentHeight) {
    const PosPictureRenderer r = contentOf332Dots();
    auto d = open(test::boxedCode(), {1280, 860}, r);
    ASSERT_TRUE(d->pictureMode());
    EXPECT_EQ(d->contentMm(), 42);
    EXPECT_EQ(find<QLabel>(d.get(), QStringLiteral("posSlipHeightContent"))->text(), QStringLiteral("Content: 42 mm"));
    find<QToolButton>(d.get(), QStringLiteral("posSlipHeightMode_fixed"))->click();
    EXPECT_EQ(d->spec().heightMm(), 42);
    // A change not yet rendered hides the content height; a fixed height below it warns.
    find<QToolButton>(d.get(), QStringLiteral("posPerRowMore"))->click();
    EXPECT_FALSE(d->contentMm().has_value());
    test::drainEvents();
    EXPECT_EQ(d->contentMm(), 42);
    auto* field = find<QLineEdit>(d.get(), QStringLiteral("posSlipHeightField"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("30"));
    test::drainEvents();
    EXPECT_TRUE(find<QWidget>(d.get(), QStringLiteral("posSlipHeightWarning"))->isVisible());
    EXPECT_EQ(find<QLabel>(d.get(), QStringLiteral("posSlipHeightWarningText"))->text(),
              QStringLiteral("Taller than 30 mm: printed at 42 mm"));
    EXPECT_TRUE(find<QPushButton>(d.get(), QStringLiteral("posCustomizeDone"))->isEnabled());
}

TEST_F(PosCustomizeSlipDialogTest, TheFixedSegmentPressedAgainKeepsTheHeight) {
    const PosPictureRenderer r = contentOf332Dots();
    auto d = open(test::spec([](auto& f) { f.heightMm = 60; }), {1280, 860}, r);
    ASSERT_EQ(d->contentMm(), 42);
    auto* fixed = find<QToolButton>(d.get(), QStringLiteral("posSlipHeightMode_fixed"));
    fixed->click();
    test::drainEvents();
    EXPECT_EQ(d->spec().heightMm(), 60);
    EXPECT_TRUE(fixed->isChecked());
    EXPECT_EQ(find<QLineEdit>(d.get(), QStringLiteral("posSlipHeightField"))->text(), QStringLiteral("60"));
    EXPECT_EQ(d->history().undoDepth(), 0);
}

TEST_F(PosCustomizeSlipDialogTest, TypingIsOneStepAndUndoPutsTheCaretAtTheEnd) {
    auto d = open(test::spec([](auto& f) {
        f.showDescription = true;
        f.description = QStringLiteral("Hi");
    }));
    auto* field = find<QLineEdit>(d.get(), QStringLiteral("posDescription"));
    ASSERT_EQ(field->text(), QStringLiteral("Hi"));
    field->setCursorPosition(2);
    QTest::keyClicks(field, QStringLiteral(" there"));
    focusOut(field);
    EXPECT_EQ(d->spec().description(), QStringLiteral("Hi there"));
    EXPECT_EQ(d->history().undoDepth(), 1);
    find<QToolButton>(d.get(), QStringLiteral("posUndoButton"))->click();
    EXPECT_EQ(field->text(), QStringLiteral("Hi"));
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_FALSE(find<QToolButton>(d.get(), QStringLiteral("posUndoButton"))->isEnabled());
}

TEST_F(PosCustomizeSlipDialogTest, CtrlZInATextFieldEditsTheText) {
    auto d = open(test::spec([](auto& f) { f.showDescription = true; }));
    find<QToolButton>(d.get(), QStringLiteral("posBoldPlan"))->click();
    auto* field = find<QLineEdit>(d.get(), QStringLiteral("posDescription"));
    QApplication::setActiveWindow(d.get());
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Tea"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(field->text(), QStringLiteral("Tea"));
    EXPECT_EQ(d->spec().description(), field->text());
    EXPECT_TRUE(d->spec().boldFor(E::plan));
    // Outside a text field the same keys undo the slip.
    find<QToolButton>(d.get(), QStringLiteral("posBoldPlan"))->setFocus();
    focusOut(field);
    QTest::keyClick(find<QToolButton>(d.get(), QStringLiteral("posBoldPlan")), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(find<QToolButton>(d.get(), QStringLiteral("posBoldPlan")), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(d->spec().boldFor(E::plan));
    QTest::keyClick(find<QToolButton>(d.get(), QStringLiteral("posBoldPlan")), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(d->spec().boldFor(E::plan));
}

// To assistive tools the glide arrows and the turn button are buttons with
// their tooltips as labels, and the bold button a toggle button "Bold" whose
// state follows the element's.
TEST_F(PosCustomizeSlipDialogTest, ThePlaceRowButtonsAreAnnouncedAsButtons) {
    auto d = open(PosSlipSpec());
    struct Case {
        const char* key;
        bool toggle;
        QString name; // none: the tooltip
    };
    const Case cases[] = {
        {"posUpPlan", false, {}},    {"posDownPlan", false, {}}, {"posLeftPlan", false, {}},
        {"posRightPlan", false, {}}, {"posTurnPlan", false, {}}, {"posBoldPlan", true, QStringLiteral("Bold")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto* button = find<QToolButton>(d.get(), QString::fromLatin1(c.key));
        ASSERT_TRUE(button);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), c.name.isNull() ? button->toolTip() : c.name);
        EXPECT_EQ(bool(a->state().checkable), c.toggle);
    }
    auto* bold = find<QToolButton>(d.get(), QStringLiteral("posBoldPlan"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bold);
    const bool before = d->spec().boldFor(E::plan);
    EXPECT_EQ(bool(a->state().checked), before);
    ASSERT_TRUE(a->actionInterface());
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    test::drainEvents();
    EXPECT_EQ(d->spec().boldFor(E::plan), !before);
    a = QAccessible::queryAccessibleInterface(find<QToolButton>(d.get(), QStringLiteral("posBoldPlan")));
    EXPECT_EQ(bool(a->state().checked), !before);
}

TEST_F(PosCustomizeSlipDialogTest, TheLayoutFollowsTheWindow) {
    struct Case {
        QSize window;
        double keyboard;
        bool sideBySide;
        double pinned;
        bool preview;
        bool eyePinned;
    };
    const Case cases[] = {
        {{1099, 860}, 0, false, 0.4 * 860, true, true},
        {{1100, 860}, 0, true, 0, true, true},
        {{800, 900}, 700, false, 80, false, true},
        {{800, 900}, 800, false, 40, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width());
        auto d = open(PosSlipSpec(), c.window);
        d->setKeyboardInset(c.keyboard);
        test::drainEvents();
        const PosDesignerLayout& l = d->currentLayout();
        EXPECT_EQ(l.sideBySide, c.sideBySide);
        auto* pinned = find<QWidget>(d.get(), QStringLiteral("posPinnedPreview"));
        auto* eye = find<QWidget>(d.get(), QStringLiteral("posEyeRow"));
        if (!c.sideBySide) {
            EXPECT_DOUBLE_EQ(l.pinnedHeight, c.pinned);
            EXPECT_EQ(l.previewShown, c.preview);
            EXPECT_EQ(d->gestures()->isVisible(), c.preview);
        }
        EXPECT_EQ(pinned->isAncestorOf(eye), c.eyePinned);
        EXPECT_EQ(find<QWidget>(d.get(), QStringLiteral("posCustomizeControls"))->isAncestorOf(eye), !c.eyePinned);
    }
}

TEST_F(PosCustomizeSlipDialogTest, ADesignProblemDisablesDone) {
    auto d = open(test::boxedCode());
    d->problemOf = [](const PosSlipSpec&) { return PosDesignProblem::qrTooSmall; };
    find<QToolButton>(d.get(), QStringLiteral("posBoldPlan"))->click();
    EXPECT_FALSE(find<QPushButton>(d.get(), QStringLiteral("posCustomizeDone"))->isEnabled());
    EXPECT_TRUE(find<QWidget>(d.get(), QStringLiteral("posDesignProblem"))->isVisible());
    EXPECT_EQ(find<QLabel>(d.get(), QStringLiteral("posDesignProblemText"))->text(),
              QStringLiteral("The QR does not fit in its cell. Make the column wider."));
    EXPECT_TRUE(find<QLabel>(d.get(), QStringLiteral("posPrintsAsPicture"))->isVisible());
    // In text mode a picture problem does not count.
    d->history().set(PosSlipSpec());
    EXPECT_TRUE(find<QPushButton>(d.get(), QStringLiteral("posCustomizeDone"))->isEnabled());
}

TEST_F(PosCustomizeSlipDialogTest, SubEditorsChangeTheSlipAsOneStepOrNotAtAll) {
    auto d = open(PosSlipSpec());
    std::optional<PosSeparatorStyle> pick = PosSeparatorStyle::wave;
    int widthAsked = 0;
    d->pickSeparator = [&](QWidget*, int width, PosSeparatorStyle) -> QCoro::Task<std::optional<PosSeparatorStyle>> {
        widthAsked = width;
        co_return pick;
    };
    d->pickBorders = [](QWidget*, PosBordersArgs a) -> QCoro::Task<std::optional<PosSlipSpec>> {
        co_return a.spec.withGap(E::code, 2);
    };
    find<QPushButton>(d.get(), QStringLiteral("posSeparatorButton"))->click();
    test::drainEvents();
    EXPECT_EQ(widthAsked, 32);
    EXPECT_EQ(d->spec().separator(), PosSeparatorStyle::wave);
    EXPECT_EQ(find<QPushButton>(d.get(), QStringLiteral("posSeparatorButton"))->text(),
              QStringLiteral("Separator: Wave"));
    pick.reset();
    find<QPushButton>(d.get(), QStringLiteral("posSeparatorButton"))->click();
    test::drainEvents();
    EXPECT_EQ(d->spec().separator(), PosSeparatorStyle::wave);
    find<QPushButton>(d.get(), QStringLiteral("posBordersButton"))->click();
    test::drainEvents();
    EXPECT_EQ(d->spec().gapOf(E::code), 2);
    EXPECT_EQ(d->history().undoDepth(), 2);
    EXPECT_EQ(find<QPushButton>(d.get(), QStringLiteral("posBordersButton"))->text(), QStringLiteral("Borders: none"));
}

TEST_F(PosCustomizeSlipDialogTest, EnterInATextFieldOpensNoOtherControl) {
    // A placed element and a fixed height: a reset or a picker opened by Enter would show.
    auto d = open(test::spec([](auto& f) {
                      f.showDescription = true;
                      f.showSerial = true;
                      f.heightMm = 40;
                  }).nudged(E::plan, 8, 0));
    int opened = 0;
    d->pickSeparator = [&](QWidget*, int, PosSeparatorStyle) -> QCoro::Task<std::optional<PosSeparatorStyle>> {
        ++opened;
        co_return PosSeparatorStyle::wave;
    };
    d->pickBorders = [&](QWidget*, PosBordersArgs a) -> QCoro::Task<std::optional<PosSlipSpec>> {
        ++opened;
        co_return a.spec.withGap(E::code, 2);
    };
    QApplication::setActiveWindow(d.get());
    for (const char* key :
         {"posDescription", "posShopName", "posSerialPrefix", "posSlipHeightField", "posPerRowField"}) {
        SCOPED_TRACE(key);
        auto* field = find<QLineEdit>(d.get(), QString::fromLatin1(key));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        test::drainEvents();
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(d->spec().offsetOf(E::plan), (PosOffset{8, 0}));
        EXPECT_EQ(d->spec().separator(), PosSeparatorStyle::dashes);
        EXPECT_EQ(d->spec().heightMm(), 40);
        EXPECT_TRUE(d->isVisible());
    }
}

TEST_F(PosCustomizeSlipDialogTest, ADialogDestroyedWhileAnArrowIsHeldEndsCleanly) {
    // The window that holds the designer goes while the shop holds an arrow down.
    auto d = open(PosSlipSpec());
    auto* arrow = find<PosGlideArrow>(d.get(), QStringLiteral("posRightCode"));
    QTest::mousePress(arrow, Qt::LeftButton);
    clock.advance(500ms);
    clock.advance(200ms);
    ASSERT_TRUE(arrow->repeat().holding());
    ASSERT_GT(d->spec().offsetOf(E::code).dx, 0);
    d.reset();
    clock.advance(200ms);
    test::drainEvents();
}

TEST_F(PosCustomizeSlipDialogTest, DoneReturnsTheStandardFontAndCancelNothing) {
    const PosSlipSpec narrow = test::spec([](auto& f) {
        f.font = PosSlipFont::narrow;
        f.showDate = true;
    });
    for (bool done : {true, false}) {
        QWidget parent;
        parent.resize(1280, 860);
        std::optional<std::optional<PosSlipSpec>> result;
        [](QWidget* p, PosSlipSpec s, std::optional<std::optional<PosSlipSpec>>* out) -> QCoro::Task<> {
            *out = co_await showCustomizePosSlipDialog(p, s, QStringLiteral("1 Day"), QStringLiteral("1d"),
                                                       QStringLiteral("AB12"), QStringLiteral("Cafe"), true);
        }(&parent, narrow, &result);
        test::drainEvents();
        auto* dialog = parent.findChild<PosCustomizeSlipDialog*>();
        ASSERT_NE(dialog, nullptr);
        find<QPushButton>(dialog, done ? QStringLiteral("posCustomizeDone") : QStringLiteral("posCustomizeCancel"))
            ->click();
        ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
        if (done) {
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ(**result, narrow.copyWith([](PosSlipSpec::Fields& f) { f.font = PosSlipFont::standard; }));
        } else {
            EXPECT_FALSE(result->has_value());
        }
        test::spinUntil([&] { return parent.findChild<PosCustomizeSlipDialog*>() == nullptr; });
    }
}

TEST_F(PosCustomizeSlipDialogTest, GesturesOnThePreviewEditTheSlip) {
    auto d = open(PosSlipSpec());
    PosSlipProbe& probe = d->probe();
    ASSERT_TRUE(probe.rectOf);
    const auto code = probe.rectOf(E::code);
    ASSERT_TRUE(code.has_value());
    QWidget* area = find<QWidget>(d->gestures(), QStringLiteral("posSlipGestureArea"));
    const QPoint at = area->mapFromGlobal(code->center().toPoint());
    QTest::mouseClick(area, Qt::LeftButton, {}, at);
    EXPECT_EQ(d->history().selected(), E::code);
    test::drainEvents();
    EXPECT_TRUE(d->gestures()->outlineShown());
    // Ten wheel notches in one burst are one step; "Show as printed" switches the gestures off.
    for (int i = 0; i < 10; ++i) {
        QWheelEvent wheel(QPointF(at), area->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area, &wheel);
        EXPECT_TRUE(wheel.isAccepted()) << i;
        test::drainEvents(); // sizes between whole steps print as a picture: let it render
        clock.advance(100ms);
    }
    EXPECT_TRUE(d->gestures()->label().has_value());
    clock.advance(700ms);
    EXPECT_EQ(d->spec().sizeDotsOf(E::code), 88);
    EXPECT_EQ(d->history().undoDepth(), 1);
    find<QToolButton>(d.get(), QStringLiteral("posEyeButton"))->click();
    test::drainEvents();
    EXPECT_FALSE(d->gestures()->gesturesEnabled());
    EXPECT_FALSE(d->gestures()->outlineShown());
    EXPECT_EQ(d->history().undoDepth(), 1);
}
