/*
 * Checks that text gets a Myanmar font from the family list DesktopTheme builds around a base
 * family, and that a wrapping label takes its line height from that list. Two tests apply the list
 * made for the application font and measure the shaped glyphs or the label; the third compares
 * lists built from given installed families, so its table does not depend on the machine. The
 * tests read the application font and the font database, so a QApplication must exist before they
 * run.
 */
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/text/wrapping_text.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace qm;

TEST(ThemeFont, MyanmarTextIsDrawnWithAMyanmarFont) {
    QFont font = QApplication::font();
    const QStringList families = DesktopTheme::fontFamilies(font.family());
    EXPECT_EQ(families.front(), font.family());
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans Myanmar")));
    font.setFamilies(families);
    QTextLayout layout(QString::fromUtf8("ဘာသာစကားရွေးမည်"), font);
    layout.beginLayout();
    // The line gets no width, so endLayout puts the whole text on this one line.
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    ASSERT_FALSE(runs.isEmpty());
    // Qt makes separate runs for separate fonts, so a character taken from another family shows up
    // here as a run of its own.
    for (const QGlyphRun& run : runs) {
        EXPECT_TRUE(run.rawFont().familyName().contains(QStringLiteral("Myanmar")))
            << run.rawFont().familyName().toStdString();
        for (quint32 g : run.glyphIndexes()) EXPECT_NE(g, 0u); // no missing-glyph boxes
    }
}

// A wrapped Myanmar label spaces its lines by the Myanmar font, whose stacked
// marks reach beyond the first family's line: lines never overlap.
TEST(ThemeFont, WrappedMyanmarLinesAreAsHighAsTheMyanmarFontsLines) {
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans Myanmar"))) GTEST_SKIP() << "no Myanmar font";
    QFont font = QApplication::font();
    font.setPixelSize(14);
    font.setFamilies(DesktopTheme::fontFamilies(font.family()));
    // The copy keeps the 14 pixels, so both line spacings are measured at one size.
    QFont myanmar = font;
    myanmar.setFamilies({QStringLiteral("Noto Sans Myanmar")});
    const qreal expected = std::max(QFontMetricsF(font).lineSpacing(), QFontMetricsF(myanmar).lineSpacing());
    WrappingLabel label(QString::fromUtf8("ဘောက်ချာများ ပုံမှန်အလုပ်လုပ်နေပါသည်။ ဤ Router မှ အရောင်းများ မှတ်တမ်းတင်ရန် ဖွင့်ပါ။"));
    label.setFont(font);
    EXPECT_DOUBLE_EQ(label.lineHeight(), expected);
    label.resize(200, label.heightForWidth(200));
    const int lines = static_cast<int>(label.shownLines().size());
    ASSERT_GE(lines, 2);
    // The height is rounded up once for the whole block: 2 lines of 20.3 make 41, where rounding
    // line by line would make 42.
    EXPECT_EQ(label.heightForWidth(200), static_cast<int>(std::ceil(lines * expected)));
}

// Only installed Myanmar families are named after the base one: a missing
// family would cost a font look-up for every font the program makes.
TEST(ThemeFont, NamesOnlyInstalledMyanmarFamiliesAfterTheBase) {
    // Also the order and spelling the result keeps: the second row has "myanmar text" installed
    // before "NOTO SANS MYANMAR", yet expects all[0] before all[3].
    const QString all[] = {QStringLiteral("Noto Sans Myanmar"), QStringLiteral("Noto Sans Myanmar UI"),
                           QStringLiteral("Padauk"), QStringLiteral("Myanmar Text")};
    struct Case {
        const char* name;
        QString base;
        QStringList installed;
        QStringList expected;
    };
    const Case cases[] = {
        {"every one installed", QStringLiteral("DejaVu Sans"), {QStringLiteral("DejaVu Sans"), all[0], all[1], all[2], all[3]},
         {QStringLiteral("DejaVu Sans"), all[0], all[1], all[2], all[3]}},
        {"some installed, in any case", QStringLiteral("Segoe UI"),
         {QStringLiteral("Segoe UI"), QStringLiteral("myanmar text"), QStringLiteral("NOTO SANS MYANMAR")},
         {QStringLiteral("Segoe UI"), all[0], all[3]}},
        {"the base is a Myanmar family", all[0], {all[0], all[2]}, {all[0], all[2]}},
        {"none installed: the bundled one", QStringLiteral("Arial"), {QStringLiteral("Arial")},
         {QStringLiteral("Arial"), all[0]}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopTheme::fontFamilies(c.base, c.installed), c.expected) << c.name;

    // The app's own list on this machine: each family after the base is installed.
    const QStringList installed = QFontDatabase::families();
    // With none installed the list still names all[0], as in the table's last row, and the loop
    // below would fail.
    if (!installed.contains(all[0], Qt::CaseInsensitive)) GTEST_SKIP() << "no Myanmar font";
    const QStringList families = DesktopTheme::fontFamilies(QApplication::font().family());
    for (qsizetype i = 1; i < families.size(); ++i)
        EXPECT_TRUE(installed.contains(families.at(i), Qt::CaseInsensitive)) << families.at(i).toStdString();
}
