#include "core/widgets/text/plain_label.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"
#include "tests/support/myanmar_text.h"
#include "tests/support/test_support.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

namespace wrapping_text_tests {

using namespace qm;

QFont myanmarFont() {
    QFont font(QStringLiteral("Noto Sans Myanmar"));
    font.setPixelSize(14);
    return font;
}

bool haveMyanmarFont() { return QFontDatabase::families().contains(QStringLiteral("Noto Sans Myanmar")); }

// Every Myanmar text of the catalogue, wrapped and elided at label widths in a
// real font: no line and no cut begins inside a syllable.
TEST(WrappingText, EveryMyanmarTextOfTheCatalogueBreaksAndElidesBetweenSyllables) {
    if (!haveMyanmarFont()) GTEST_SKIP() << "no Myanmar font";
    const QFontMetricsF fm(myanmarFont());
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    const QString ellipsis(QChar(0x2026));
    int texts = 0;
    int qtCutInside = 0;
    for (const QString& key : my.keys()) {
        const QString text = my.text(key.toUtf8().constData());
        if (!hasMyanmar(text)) continue;
        ++texts;
        SCOPED_TRACE(key.toStdString());
        for (int width : {60, 150}) {
            const QStringList lines = wrapLines(text, fm, width);
            for (int at : test::lineStartsIn(text, lines))
                EXPECT_TRUE(test::myanmarSyllableStart(text, at)) << "line at " << at << " of width " << width;
            for (const QString& line : lines)
                if (fm.horizontalAdvance(line) > width + 0.5) {
                    EXPECT_TRUE(clusterBoundaries(line).empty());
                }
            const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QString shown = elideAtGrapheme(flat, width, fm);
            if (shown == flat) continue;
            EXPECT_LE(fm.horizontalAdvance(shown), width + 0.5);
            ASSERT_TRUE(shown.endsWith(ellipsis));
            const QString kept = shown.chopped(1);
            EXPECT_TRUE(flat.startsWith(kept));
            EXPECT_TRUE(test::myanmarSyllableStart(flat, static_cast<int>(kept.size()))) << shown.toStdString();
            const QString qt = fm.elidedText(flat, Qt::ElideRight, width).chopped(1);
            if (!test::myanmarSyllableStart(flat, static_cast<int>(qt.size()))) ++qtCutInside;
        }
    }
    EXPECT_GT(texts, 500);
    // Qt's own eliding cuts inside syllables: the fault this guards against.
    EXPECT_GT(qtCutInside, 0);
}

// A wrapped plain label lays Myanmar out on those breaks; English stays a
// word-wrapped QLabel.
TEST(WrappingText, AWrappedPlainLabelBreaksMyanmarBetweenSyllables) {
    if (!haveMyanmarFont()) GTEST_SKIP() << "no Myanmar font";
    // The PPPoE setup's locked tip.
    const QString text = QString::fromUtf8("အခြားပြင်ဆင်မှုများ မှားယွင်းသွားပါက စီမံခန့်ခွဲမှုပို့တ်မှတစ်ဆင့် "
                                           "ပြန်လည်ဝင်ရောက်ရမည်ဖြစ်၍ ဤနေရာတွင် ပြောင်းလဲ၍ မရပါ။");
    PlainLabelLook look;
    look.wrap = true;
    std::unique_ptr<QLabel> label(plainLabel(text, QStringLiteral("lockedTip"), look));
    auto* wrapping = qobject_cast<WrappingLabel*>(label.get());
    ASSERT_NE(wrapping, nullptr);
    label->setFont(myanmarFont());
    label->resize(110, label->heightForWidth(110));
    const QStringList lines = wrapping->shownLines();
    ASSERT_GT(lines.size(), 2);
    for (int at : test::lineStartsIn(text, lines)) EXPECT_TRUE(test::myanmarSyllableStart(text, at)) << at;
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    std::unique_ptr<QLabel> english(plainLabel(QStringLiteral("Wrong router password"), QString(), look));
    QLabel reference(QStringLiteral("Wrong router password"));
    reference.setWordWrap(true);
    EXPECT_EQ(english->heightForWidth(60), reference.heightForWidth(60));
    std::unique_ptr<QLabel> single(plainLabel(text));
    EXPECT_EQ(qobject_cast<WrappingLabel*>(single.get()), nullptr);
    EXPECT_FALSE(single->wordWrap());
}

// The label keeps the lines it laid out: a later width, text, font or
// padding lays them out anew, as the text wrapped at that width is.
TEST(WrappingText, KeptLinesFollowTheTextFontWidthAndPadding) {
    if (!haveMyanmarFont()) GTEST_SKIP() << "no Myanmar font";
    const QString longer = QString::fromUtf8("အခြားပြင်ဆင်မှုများ မှားယွင်းသွားပါက စီမံခန့်ခွဲမှုပို့တ်မှတစ်ဆင့် "
                                             "ပြန်လည်ဝင်ရောက်ရမည်ဖြစ်၍ ဤနေရာတွင် ပြောင်းလဲ၍ မရပါ။");
    const QString shorter = QString::fromUtf8("ပြောင်းလဲ၍ မရပါ။");
    QFont bigger = myanmarFont();
    bigger.setPixelSize(22);
    WrappingLabel kept(longer);
    kept.setFont(myanmarFont());
    kept.ensurePolished();
    struct Step {
        const char* what;
        QString text;
        QFont font;
        QString sheet;
    };
    const QString padded = QStringLiteral("QLabel { padding: 0 30px; }");
    for (const Step& step : {Step{"first", longer, myanmarFont(), {}}, Step{"shorter text", shorter, myanmarFont(), {}},
                             Step{"text back", longer, myanmarFont(), {}}, Step{"bigger font", longer, bigger, {}},
                             Step{"padding", longer, bigger, padded}}) {
        SCOPED_TRACE(step.what);
        // Only what the step changes, so no style change lays the lines out anew.
        if (kept.text() != step.text) kept.setText(step.text);
        if (!(kept.font() == step.font)) kept.setFont(step.font);
        if (kept.styleSheet() != step.sheet) kept.setStyleSheet(step.sheet);
        kept.ensurePolished();
        for (int width : {90, 160, 90, 400, 160}) {
            const int height = kept.heightForWidth(width);
            kept.resize(width, height);
            const QStringList lines = wrapLines(step.text, QFontMetricsF(step.font), kept.contentsRect().width());
            EXPECT_EQ(kept.shownLines(), lines) << width;
            const int frame = kept.height() - kept.contentsRect().height();
            EXPECT_EQ(height, int(std::ceil(lines.size() * kept.lineHeight())) + frame) << width;
        }
    }
}

} // namespace wrapping_text_tests
