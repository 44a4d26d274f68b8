#include "features/hotspot_theme/api/default_theme.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace qm::theme_errors_file_tests {
namespace {

bool hasMyanmarLetter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x1000 && c.unicode() <= 0x109F) return true;
    return false;
}

QStringList variablesOf(const QString& text) {
    QStringList out;
    static const QRegularExpression variable(QStringLiteral(R"(\$\([a-z-]+\))"));
    for (auto it = variable.globalMatch(text); it.hasNext();) out << it.next().captured();
    return out;
}

} // namespace

// The router's error texts reach customers in English and Myanmar: the login
// page splits each on "|" into two lines, so both halves carry the router's values.
TEST(ThemeErrorsFile, EveryErrorIsEnglishThenMyanmarWithTheSameValues) {
    const QString file = QString::fromUtf8(DefaultThemeBuilder::asset(QStringLiteral("errors.txt")));
    ASSERT_FALSE(file.isEmpty());
    int entries = 0;
    for (const QString& raw : file.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        ASSERT_GT(eq, 0) << line.toStdString();
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        SCOPED_TRACE(key.toStdString());
        ++entries;
        // The RADIUS server's own reply is passed on as it came.
        if (key == QLatin1String("radius-reply")) {
            EXPECT_EQ(value, QStringLiteral("$(error-orig)"));
            continue;
        }
        const QStringList halves = value.split(QLatin1Char('|'));
        ASSERT_EQ(halves.size(), 2) << value.toStdString();
        EXPECT_FALSE(hasMyanmarLetter(halves[0]));
        EXPECT_TRUE(hasMyanmarLetter(halves[1]));
        EXPECT_EQ(variablesOf(halves[0]), variablesOf(halves[1]));
    }
    EXPECT_GE(entries, 16);
}

} // namespace qm::theme_errors_file_tests
