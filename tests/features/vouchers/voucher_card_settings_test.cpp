/*
 * Runs VoucherCardSettings against a real PreferencesStore in a temporary folder. The tests cover
 * which parts of a design are saved, how a restore lays stored values over the layout of the
 * running session, how a logo is loaded, dropped and reported, and where history PDFs are written.
 * Saving after updatePdfElements finishes through the event loop, so the tests drain events before
 * they touch the store, and other asynchronous calls are completed with test::run.
 */
#include "core/services/prefs/preferences_store.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace qm::voucher_card_settings_test {

using E = VoucherCardElement;
using A = VoucherCardAlign;

struct SettingsRig {
    // Member order matters: the store takes its path from the folder and the settings keep a
    // pointer to the store, so each is built after what it needs and destroyed before it.
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    VoucherCardSettings settings{&prefs};
};

TEST(VoucherCardSettings, RestoreKeepsTheSessionsLayout) {
    SettingsRig rig;
    // This session's layout: the code beside the plan, the date moved up, a gap.
    const VoucherCardSpec session = VoucherCardSpec({.showDate = true})
                                        .withAlign(E::plan, A::left)
                                        .withAlign(E::code, A::right)
                                        .withJoined(E::code, true)
                                        .withGap(E::shopName, 2)
                                        .stepped(E::date, -1);
    rig.settings.updatePdfElements(session);
    // Lets the save started by the update finish first; a late one could overwrite the values that
    // the test stores next.
    test::drainEvents();
    // Stored values that differ, with the old shared text scale for the plan line.
    test::run(rig.prefs.setBool(QStringLiteral("pdf_show_qr"), true));
    test::run(rig.prefs.setString(QStringLiteral("pdf_border_style"), QStringLiteral("dotted")));
    // The update has just stored the scales, and the old shared key is consulted only when the
    // plan's own key is absent.
    test::run(rig.prefs.remove(QStringLiteral("pdf_plan_scale")));
    test::run(rig.prefs.remove(QStringLiteral("pdf_code_scale")));
    test::run(rig.prefs.setDouble(QStringLiteral("pdf_text_scale"), 1.5));
    test::run(rig.prefs.setString(QStringLiteral("pdf_description"), QStringLiteral("Enjoy")));

    test::run(rig.settings.restorePdfSettings());
    const VoucherCardSpec& d = rig.settings.design();
    EXPECT_TRUE(d.showQr());
    EXPECT_EQ(d.borderStyle(), VoucherBorderStyle::dotted);
    EXPECT_EQ(d.planScale(), 1.5); // falls back to the old key
    EXPECT_EQ(d.codeScale(), 1.0); // the code scale has no such fallback
    EXPECT_EQ(d.description(), "Enjoy");
    EXPECT_EQ(d.order(), session.order());
    EXPECT_EQ(d.footer(), session.footer());
    EXPECT_EQ(d.aligns(), session.aligns());
    EXPECT_EQ(d.gaps(), session.gaps());
    EXPECT_EQ(d.joined(), session.joined());
    // The restored design shows the QR code and the session's did not, so the session copy needs
    // it switched on before the rows can be compared.
    EXPECT_EQ(d.centreRows(), session.copyWith({.showQr = true}).centreRows());

    // No stored border style reads as solid.
    test::run(rig.prefs.remove(QStringLiteral("pdf_border_style")));
    test::run(rig.settings.restorePdfSettings());
    EXPECT_EQ(rig.settings.design().borderStyle(), VoucherBorderStyle::solid);
}

TEST(VoucherCardSettings, SavesTheNineteenValuesOnly) {
    SettingsRig rig;
    // Mixes values that are stored with a gap, which is layout and must not add a key.
    const VoucherCardSpec spec = VoucherCardSpec({.showQr = true,
                                                  .comment = QStringLiteral("Call us"),
                                                  .dateScale = 1.75,
                                                  .borderStyle = VoucherBorderStyle::doubleLine})
                                     .withGap(E::qr, 3);
    rig.settings.updatePdfElements(spec);
    test::drainEvents();
    QStringList keys = rig.prefs.keys();
    // Both lists are sorted because only their content counts. Comparing them whole catches a
    // missing key as well as an extra one.
    keys.sort();
    QStringList want = VoucherCardSettings::flagKeys() + VoucherCardSettings::textKeys() +
                       VoucherCardSettings::scaleKeys() + QStringList{VoucherCardSettings::kBorderStyle};
    want.sort();
    EXPECT_EQ(keys, want);
    EXPECT_EQ(rig.prefs.getBool(QStringLiteral("pdf_show_qr")), true);
    EXPECT_EQ(rig.prefs.getString(QStringLiteral("pdf_comment")), QStringLiteral("Call us"));
    EXPECT_EQ(rig.prefs.getDouble(QStringLiteral("pdf_date_scale")), 1.75);
    EXPECT_EQ(rig.prefs.getString(QStringLiteral("pdf_border_style")), QStringLiteral("doubleLine"));
    // The design in memory still has the gap that was not written to the store.
    EXPECT_EQ(rig.settings.design(), spec);
}

TEST(VoucherCardSettings, Logos) {
    SettingsRig rig;
    // Larger than the size kept in memory: 2048 x 1024 is reduced by 4 to 512 x 256, with the
    // proportions unchanged.
    QImage big(2048, 1024, QImage::Format_RGB32);
    big.fill(Qt::darkGreen);
    const QString path = rig.dir.filePath(QStringLiteral("logo.png"));
    big.save(path);
    EXPECT_TRUE(test::run(rig.settings.setPdfLogo(path)));
    ASSERT_TRUE(rig.settings.logoBytes());
    EXPECT_EQ(QImage::fromData(*rig.settings.logoBytes()).size(), QSize(512, 256));
    // The store holds the path of the chosen file, while logoBytes holds the reduced image.
    EXPECT_EQ(rig.prefs.getString(VoucherCardSettings::kLogoPath), path);

    test::run(rig.settings.clearPdfLogo());
    EXPECT_FALSE(rig.settings.logoBytes());
    EXPECT_FALSE(rig.prefs.contains(VoucherCardSettings::kLogoPath));

    // A stored logo that cannot be read is forgotten with the pending error.
    test::run(rig.prefs.setString(VoucherCardSettings::kLogoPath, rig.dir.filePath(QStringLiteral("gone.png"))));
    test::run(rig.settings.restorePdfSettings());
    EXPECT_FALSE(rig.settings.logoPath());
    EXPECT_FALSE(rig.prefs.contains(VoucherCardSettings::kLogoPath));
    EXPECT_EQ(rig.settings.takePdfLogoError(), VoucherCardSettings::kLogoUnreadable);
    EXPECT_FALSE(rig.settings.takePdfLogoError()); // taken once
    // A failed choice returns false and raises the error again, although the previous one was
    // already taken.
    EXPECT_FALSE(test::run(rig.settings.setPdfLogo(path + QStringLiteral(".missing"))));
    EXPECT_EQ(rig.settings.takePdfLogoError(), VoucherCardSettings::kLogoUnreadable);
    EXPECT_TRUE(rig.settings.loadKeyGlyph());
}

TEST(VoucherCardSettings, HistorySheetsUseTheSessionLayoutAndFolder) {
    SettingsRig rig;
    // 2 x 3 gives 6 cards a page, so the 7 cards below need a second page.
    rig.settings.setSheetLayout(2, 3, QStringLiteral("A5"));
    rig.settings.updatePdfElements(VoucherCardSpec({.showQr = true}));
    test::drainEvents();
    QList<Voucher> cards;
    for (int i = 0; i < 7; ++i) {
        Voucher v;
        v.username = QStringLiteral("HX%1").arg(i);
        v.plan = QStringLiteral("Gold");
        cards << v;
    }
    const QString folder = rig.dir.filePath(QStringLiteral("out"));
    // The plan name passed here ends up as the suffix of the file name, checked below as
    // "_Gold.pdf".
    const QString path =
        test::run(rig.settings.writeHistoryPdf(cards, {QStringLiteral("Gold")}, QStringLiteral("Shop"), folder));
    EXPECT_TRUE(path.startsWith(folder + QStringLiteral("/quillmeade_"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("_Gold.pdf")));
    const test::PdfInfo info = test::pdfInfo(path);
    EXPECT_EQ(info.pages, 2); // 6 cards a page
    // The A5 width of 148 mm in points: 148 / 25.4 x 72 = 419.53. It shows that the session's
    // paper size was used.
    EXPECT_NEAR(info.pageSize.width(), 419.53, 0.01);
    // With a PDF folder set on the screens and none given, it goes there.
    rig.settings.setPdfFolder(rig.dir.filePath(QStringLiteral("screens")));
    const QString second =
        test::run(rig.settings.writeHistoryPdf(cards, {QStringLiteral("Gold")}, QStringLiteral("Shop")));
    // The slash at the end of the prefix makes sure the file lies inside the folder, not beside it
    // under a name that merely begins the same way.
    EXPECT_TRUE(second.startsWith(rig.dir.filePath(QStringLiteral("screens/")))) << second.toStdString();
}

} // namespace qm::voucher_card_settings_test
