/*
 * Checks that what the designer shows is what the printer gets. Each test drives the real dialog
 * through its controls and takes the spec it accepts. That spec is then saved to a preferences
 * file, read back and turned into printer bytes. One test decodes the bytes and compares the
 * picture with the designer's, the other looks at the bytes of a slip that prints as text.
 */
#include "core/services/prefs/preferences_store.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "features/slip/widgets/pos_design_picture.h"
#include "features/slip/view_desktop/customize_pos_slip_dialog.h"
#include "features/slip/api/print_utils.h"
#include "tests/features/slip/designer_fixtures.h"
#include "tests/support/escpos_decoder.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace qm;
using E = PosSlipElement;

namespace pos_designer_print_test {
namespace {

// Shared by the dialog and the print run: the two pictures can match only if both use the same
// sample values.
const QString kShop = QStringLiteral("Corner Cafe");
const QString kPlan = QStringLiteral("1 Day");
const QString kProfile = QStringLiteral("1d-1000");
const QString kCode = QStringLiteral("AB12CD34");

struct Designed {
    PosSlipSpec spec;
    // Stays empty when the dialog holds no design picture.
    std::optional<PosRenderedPiece> picture;
};

// Opens the designer on `start`, lets `edit` work its controls, takes the
// picture on show and presses Done.
Designed design(FakeClock& clock, const PosSlipSpec& start, const std::function<void(PosCustomizeSlipDialog&)>& edit) {
    PosCustomizeSlipDialog d({start, kPlan, kProfile, kCode, kShop}, clock, nullptr, test::inlineRenderer());
    d.resize(1232, 812);
    d.show();
    // Lets the dialog settle before its controls are used. The second drain, after the edit,
    // finishes the inline rendering, so the picture read below includes the edit.
    test::drainEvents();
    edit(d);
    test::drainEvents();
    Designed out;
    // The spec is copied on acceptance, so it stays at its default if Done does not accept the
    // dialog.
    QObject::connect(&d, &QDialog::accepted, &d, [&] { out.spec = d.spec(); });
    if (auto* picture = d.findChild<PosDesignPicture*>()) out.picture = picture->piece();
    d.findChild<QPushButton*>(QStringLiteral("posCustomizeDone"))->click();
    return out;
}

// What a print run of the stored settings sends for the designer's sample slips.
PosRasterBytes printStored(const PosSlipSpec& designed, const QDateTime& date) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("prefs.json")));
    // Saving and reading back makes the print use what survives storage, so a setting lost on the
    // way would show up as a different picture.
    test::run(PosSlipPrefs::saveSpec(store, designed));
    const PosSlipSpec stored = PosSlipPrefs::specFrom(store, PosSlipSpec()).forPlanProfile(kProfile);
    // The sample codes and serials come from the stored spec, so that the print has the same slips
    // as the designer's sample.
    QList<UnusedUser> vouchers;
    for (const QString& code : stored.sampleCodes(kCode)) vouchers.append({code, code});
    QList<std::optional<int>> serials;
    for (int s : stored.sampleSerials()) serials.append(s);
    return test::run(PrintUtils::generateReceipt(vouchers, kShop, kPlan, true, false, 100, serials, stored, date));
}

} // namespace
} // namespace pos_designer_print_test

using namespace pos_designer_print_test;

TEST(PosDesignerPrintTest, TheSavedDesignPrintsTheDesignersPicture) {
    FakeClock clock;
    const PosSlipSpec start = test::boxedCode().copyWith([](PosSlipSpec::Fields& f) {
        f.perRow = 2;
        f.showDate = true;
        f.codeSize = 1;
        f.shopSize = 1;
    });
    const Designed designed = design(clock, start, [](PosCustomizeSlipDialog& d) {
        // Each click changes something the picture depends on: the paper, the slips per row from 2
        // to 3, and the plan's angle from 0 to 90.
        d.findChild<QToolButton*>(QStringLiteral("posPaper_mm80"))->click();
        d.findChild<QToolButton*>(QStringLiteral("posPerRowMore"))->click();
        d.findChild<QToolButton*>(QStringLiteral("posTurnPlan"))->click();
        // A control character pasted into the shop name.
        d.findChild<QLineEdit*>(QStringLiteral("posShopName"))->setText(QStringLiteral("Cafe\x1b@Net"));
    });
    ASSERT_EQ(designed.spec.paper(), PosPaper::mm80);
    ASSERT_EQ(designed.spec.perRow(), 3);
    ASSERT_EQ(designed.spec.angleOf(E::plan), 90);
    ASSERT_TRUE(designed.spec.boxes().contains(E::code));
    ASSERT_TRUE(designed.picture.has_value());

    // The slip shows a date, so the print takes it from the designer's clock, which has not moved.
    const PosRasterBytes bytes = printStored(designed.spec, clock.now());
    // Every byte decodes as a known command or picture data: the pasted ESC is ink, not a command.
    const test::EscPosPicture printed = test::decodeEscPosPicture(bytes.bytes());
    EXPECT_EQ(printed.bitmap, designed.picture->bitmap);
    EXPECT_EQ(printed.bitmap.width, 576);
    EXPECT_EQ(printed.cuts, 1);
}

TEST(PosDesignerPrintTest, AnEscapeInTheShopNameReachesNoTextModeByte) {
    FakeClock clock;
    const Designed designed = design(clock, PosSlipSpec(), [](PosCustomizeSlipDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("posShopName"))->setText(QStringLiteral("Cafe\x1b@Net"));
    });
    ASSERT_EQ(designed.spec.shopNameOverride(), QStringLiteral("Cafe\x1b@Net"));
    // Makes sure that this slip takes the text path, where a raw ESC would start a command instead
    // of being drawn.
    ASSERT_FALSE(designed.spec.printsAsPictureFor(kPlan, kShop));
    const QByteArray bytes = printStored(designed.spec, clock.now()).bytes();
    EXPECT_TRUE(bytes.contains("Cafe?@Net"));
    EXPECT_FALSE(bytes.contains("Cafe\x1b"));
    // Commands contain ESC bytes of their own, so the count is compared with a default slip's: an
    // equal count means the name added none.
    EXPECT_EQ(bytes.count('\x1b'), printStored(PosSlipSpec(), clock.now()).bytes().count('\x1b'));
}
