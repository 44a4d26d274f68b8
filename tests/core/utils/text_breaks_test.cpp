#include "core/utils/text_breaks.h"
#include "tests/support/myanmar_text.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace text_breaks_tests {

using namespace qm;

// Texts of the Myanmar catalogue: long runs without spaces, a sentence with
// spaces, and one with paragraphs.
const char* const kMyanmar[] = {
    // plansUptimeLimit
    "စုစုပေါင်းအသုံးပြုသောအချိန်ဖြင့်ဖြတ်မည်",
    // plansSharedUsers
    "တစ်ကဒ်လျှင်သုံးနိုင်သောစက်အရေအတွက်",
    // pppoeSetupLockedTip
    "အခြားပြင်ဆင်မှုများ မှားယွင်းသွားပါက စီမံခန့်ခွဲမှုပို့တ်မှတစ်ဆင့် ပြန်လည်ဝင်ရောက်ရမည်ဖြစ်၍ ဤနေရာတွင် ပြောင်းလဲ၍ မရပါ။",
    // pppoeRenewLapsed
    "ဤစာရင်းသွင်းမှု သက်တမ်းကုန်သွားပြီဖြစ်၍ ယနေ့မှစ၍ ပြန်စမည် — ဖြတ်တောက်ခံရသည့်ရက်များအတွက် ငွေကောက်ခံမည် မဟုတ်ပါ။",
    // enrSetupSent
    ("အခြေခံပြင်ဆင်မှုကို ရောက်တာသို့ ပို့ပြီးပါပြီ။\n\n၎င်း၏လိပ်စာ၊ အသုံးပြုသူအမည်နှင့် စကားဝှက်သည် 10.10.10.254 / admin / {1} "
     "သို့ ပြောင်းသွားနိုင်ခြေများသည်။"),
};

// One unit of width per UTF-16 unit: the breaking does not depend on a font.
qreal units(const QString& s) { return qreal(s.size()); }

bool syllableStart(const QString& s, int at) { return test::myanmarSyllableStart(s, at); }

bool graphemeBoundary(const QString& s, int at) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.setPosition(at);
    return finder.isAtBoundary();
}

TEST(TextBreaks, IcuFindsBurmeseWordsInARunWithoutSpaces) {
    const QString run = QString::fromUtf8(kMyanmar[0]);
    const std::vector<int> cuts = lineBreakOpportunities(run);
    // "စုစုပေါင်း" (total) is a word of its own.
    EXPECT_GE(cuts.size(), 3u);
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), int(QString::fromUtf8("စုစုပေါင်း").size())), cuts.end());
    for (int at : cuts) EXPECT_TRUE(syllableStart(run, at)) << at;
}

TEST(TextBreaks, MyanmarLinesBreakOnlyBetweenSyllablesAndKeepEveryLetter) {
    for (const char* raw : kMyanmar) {
        const QString text = QString::fromUtf8(raw);
        for (qreal width : {3.0, 5.0, 8.0, 12.0, 20.0, 40.0}) {
            SCOPED_TRACE(text.left(12).toStdString() + " at " + std::to_string(width));
            const QStringList lines = breakLinesBy(text, width, units);
            QString joined;
            for (const QString& line : lines) {
                joined += line;
                EXPECT_FALSE(!line.isEmpty() && line.at(0).isSpace()) << line.toStdString();
            }
            QString squeezed = text;
            squeezed.remove(QLatin1Char(' ')).remove(QLatin1Char('\n'));
            EXPECT_EQ(joined.remove(QLatin1Char(' ')), squeezed);
            for (int at : test::lineStartsIn(text, lines)) {
                EXPECT_TRUE(syllableStart(text, at)) << "line starts at " << at;
                EXPECT_TRUE(graphemeBoundary(text, at)) << "line starts at " << at;
            }
            // A line is wider than the width only when it holds one syllable.
            for (const QString& line : lines)
                if (line.size() > width) {
                    EXPECT_TRUE(clusterBoundaries(line).empty()) << line.toStdString();
                }
        }
    }
}

TEST(TextBreaks, LatinBreaksAtSpacesAndCutsAnOverlongWordAtLetters) {
    struct Case {
        const char* text;
        qreal width;
        QStringList lines;
    };
    const Case cases[] = {
        {"Wrong router password entered", 12, {"Wrong router", "password", "entered"}},
        {"Wrong router password", 100, {"Wrong router password"}},
        {"one\n\ntwo", 10, {"one", "", "two"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"at 0123456789", 5, {"at", "01234", "56789"}},
        // A decomposed é is one letter: never split from its accent.
        {"cafe\u0301", 4, {"caf", "e\u0301"}},
        {"", 10, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(breakLinesBy(QString::fromUtf8(c.text), c.width, units), c.lines);
    }
    // Each letter wider than the line stands alone.
    EXPECT_EQ(breakLinesBy(QStringLiteral("abc"), 0.2, units), (QStringList{"a", "b", "c"}));
}

TEST(TextBreaks, ElidingNeverCutsAClusterOrASyllable) {
    const QString ellipsis(QChar(0x2026));
    QStringList texts;
    for (const char* raw : kMyanmar) texts << QString::fromUtf8(raw).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Surrogate pairs with a skin tone, and a decomposed accent.
    texts << QString::fromUtf8("👍🏽👍🏽👍🏽 ok") << QString::fromUtf8("cafe\u0301cafe\u0301cafe\u0301");
    for (const QString& text : texts) {
        for (qreal width = 2; width < text.size(); width += 3) {
            SCOPED_TRACE(text.left(12).toStdString() + " at " + std::to_string(width));
            const QString shown = elideAtGraphemeBy(text, width, units);
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            EXPECT_LE(shown.size(), width);
            const QString kept = shown.chopped(1);
            EXPECT_TRUE(text.startsWith(kept));
            // The cut is at the end of the kept text or after spaces that follow it.
            int cut = static_cast<int>(kept.size());
            while (cut < text.size() && text.at(cut) == QLatin1Char(' ')) ++cut;
            EXPECT_TRUE(graphemeBoundary(text, static_cast<int>(kept.size()))) << shown.toStdString();
            EXPECT_TRUE(syllableStart(text, static_cast<int>(kept.size()))) << shown.toStdString();
            // Nothing longer would have fitted at a boundary.
            for (int next : clusterBoundaries(text))
                if (next > cut) {
                    EXPECT_GT(text.left(next).size() + 1, width) << next;
                    break;
                }
        }
        EXPECT_EQ(elideAtGraphemeBy(text, text.size(), units), text);
    }
    EXPECT_EQ(elideAtGraphemeBy(QStringLiteral("abc"), 1, units), ellipsis);
    EXPECT_EQ(elideAtGraphemeBy(QStringLiteral("abc"), 0.2, units), QString());
    EXPECT_EQ(elideAtGraphemeBy(QStringLiteral("ab cd"), 4, units), QStringLiteral("ab") + ellipsis);
}

TEST(TextBreaks, ElidedLinesKeepTheRestOfTheTextOnTheLastLine) {
    const QString text = QString::fromUtf8(kMyanmar[1]);
    const QStringList all = breakLinesBy(text, 8, units);
    ASSERT_GT(all.size(), 2);
    const QStringList two = elideLinesBy(text, 8, 2, units);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0], all[0]);
    // The second line is the rest of the text, cut: no space put between Myanmar words.
    EXPECT_TRUE(two[1].endsWith(QChar(0x2026)));
    EXPECT_TRUE(text.mid(all[0].size()).startsWith(two[1].chopped(1)));
    EXPECT_EQ(elideLinesBy(text, 8, 99, units), all);
    EXPECT_EQ(elideLinesBy(QStringLiteral("one two"), 20, 1, units), QStringList{QStringLiteral("one two")});
}

} // namespace text_breaks_tests
