#include "core/utils/text_guards.h"

#include <gtest/gtest.h>

using qm::MyanmarLatin;

namespace text_guards_tests {

namespace {
QString cps(std::initializer_list<char32_t> cps) {
    QString s;
    for (char32_t c : cps) s += QString::fromUcs4(&c, 1);
    return s;
}
} // namespace

TEST(TextGuards, ContainsAndDescribeNonAscii) {
    EXPECT_FALSE(qm::containsNonAscii(QStringLiteral("plain ~ text\x7f")));
    EXPECT_TRUE(qm::containsNonAscii(cps({'a', 0x80})));
    // Accented e twice and one emoji outside the basic plane.
    const QString text = cps({'c', 0xE9, 'f', 0xE9, ' ', 0x1F600});
    EXPECT_EQ(qm::describeNonAscii(text), QStringLiteral("U+00E9, U+1F600"));
    EXPECT_EQ(qm::describeNonAscii(QStringLiteral("ascii")), QString());
    // An unpaired surrogate counts as itself.
    EXPECT_EQ(qm::describeNonAscii(QString(QChar(0xD800))), QStringLiteral("U+D800"));
}

TEST(TextGuards, SanitizeScriptSource) {
    EXPECT_EQ(qm::sanitizeScriptSource(QStringLiteral(":put \"ok\"")), QStringLiteral(":put \"ok\""));
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {cps({':', 'p', 'u', 't', ' ', 0x201C, 'h', 'i', 0x201D}), QStringLiteral(":put \"hi\"")},
        {cps({'a', 0x2192, 'b', 0x2190, 'c'}), QStringLiteral("a->b<-c")},
        {cps({0x2018, 'x', 0x2019, 0x2014, 0x2212, 0x2026}), QStringLiteral("'x'--...")},
        {cps({0x00A0, 0x00D7, 0x00F7, 0x2264, 0x2265, 0x2260, 0x2022, 0x00B7, 0x00B0}),
         QStringLiteral(" x/<=>=!=*. deg")},
        {cps({'n', '=', 0x1000, 0x1F600}), QStringLiteral("n=??")},
    };
    for (const auto& c : cases) EXPECT_EQ(qm::sanitizeScriptSource(c.in), c.out) << c.out.toStdString();
}

TEST(MyanmarLatinTest, Romanise) {
    struct Case {
        QString in;
        const char* out;
    };
    const Case cases[] = {
        {cps({0x1019, 0x103C, 0x1014, 0x103A, 0x1019, 0x102C}), "mynma"},
        {cps({0x1000, ' ', 0x1001}), "ka kh"},
        {cps({0x1021, 0x1000}), "aak"},
        {cps({0x1021}), ""},
        {QString(), ""},
        // The vowel sign e typed before its consonant, and a vowel pair.
        {cps({0x1031, 0x1000, 0x102C}), "kau"},
        {cps({0x1000, 0x102D, 0x102F}), "ko"},
        {cps({0x1041, 0x1049, 0x104A}), "19"},
        {QStringLiteral("  a|b = c  d "), "a/b - c d"},
    };
    for (const auto& c : cases) EXPECT_EQ(MyanmarLatin::romanise(c.in), QString::fromLatin1(c.out)) << c.out;
}

TEST(MyanmarLatinTest, HasMyanmarAndForceAscii) {
    EXPECT_TRUE(MyanmarLatin::hasMyanmar(cps({'a', 0x109F})));
    EXPECT_FALSE(MyanmarLatin::hasMyanmar(cps({'a', 0x10A0, 0xE9})));
    EXPECT_EQ(MyanmarLatin::forceAscii(cps({'S', 0x1000, 'h', 0xE9, 'p'})), QStringLiteral("Shp"));
    EXPECT_EQ(MyanmarLatin::forceAscii(cps({0x1019, 0x103C})), QString());
}

} // namespace text_guards_tests
