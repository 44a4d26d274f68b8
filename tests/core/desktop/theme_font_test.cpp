#include "core/desktop/theme/desktop_theme.h"

#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace qm;

TEST(ThemeFont, MyanmarTextIsDrawnWithAMyanmarFont) {
    QFont font = QApplication::font();
    const QStringList families = DesktopTheme::fontFamilies(font.family());
    EXPECT_EQ(families.front(), font.family());
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Sans Myanmar")));
    font.setFamilies(families);
    QTextLayout layout(QString::fromUtf8("ဘာသာစကားရွေးမည်"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    ASSERT_FALSE(runs.isEmpty());
    for (const QGlyphRun& run : runs) {
        EXPECT_TRUE(run.rawFont().familyName().contains(QStringLiteral("Myanmar")))
            << run.rawFont().familyName().toStdString();
        for (quint32 g : run.glyphIndexes()) EXPECT_NE(g, 0u); // no missing-glyph boxes
    }
}
