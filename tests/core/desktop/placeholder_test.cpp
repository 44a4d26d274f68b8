#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/shell/desktop_workspace.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/desktop/shell/rail_visibility.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "core/desktop/shell/desktop_workspace.h"
#include "core/utils/text_breaks.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

#include <gtest/gtest.h>

using namespace qm;

// With no panel built, every rail entry still opens a window that names it,
// and the window closes again; the dashboard says what it will show.
TEST(Placeholders, EveryRailEntryOpensAWindowThatNamesIt) {
    installErrorWidget();
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        StaticRailVisibility admin;
        admin.setPermissions({}, true);
        DesktopShell shell(&admin, PanelRegistry());
        shell.resize(1400, 900);
        shell.show();
        test::drainEvents();
        EXPECT_NE(shell.findChild<EmptyDashboard*>(QStringLiteral("emptyDashboard")), nullptr);
        const auto& l10n = AppLocalizations::current();
        std::vector<NavItem> panels;
        for (const NavItem& top : shell.railItems()) {
            if (top.kind == NavKind::panel) panels.push_back(top);
            for (const NavItem& child : top.children) panels.push_back(child);
        }
        ASSERT_GE(panels.size(), 35u);
        for (const NavItem& item : panels) {
            SCOPED_TRACE(item.id.toStdString());
            const auto window = shell.openWindow(item);
            ASSERT_TRUE(window.has_value());
            test::drainEvents();
            QWidget* frame = shell.workspace()->frameFor(window->id);
            ASSERT_NE(frame, nullptr);
            auto* placeholder = frame->findChild<PanelPlaceholder*>();
            ASSERT_NE(placeholder, nullptr);
            EXPECT_EQ(placeholder->title(), item.label(l10n));
            shell.controller()->close(window->id);
            test::drainEvents();
            EXPECT_TRUE(shell.controller()->isEmpty());
        }
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

namespace {

// Where a Myanmar syllable may end: before a consonant that is neither stacked
// under the one before (after U+1039) nor killed (followed by U+103A or a
// stacking U+1039), before an independent vowel, a digit, a sign, or anything
// that is not Myanmar.
bool syllableBoundary(const QString& s, int at) {
    if (at <= 0 || at >= s.size()) return true;
    const char16_t prev = s.at(at - 1).unicode();
    const char16_t cur = s.at(at).unicode();
    const char16_t next = at + 1 < s.size() ? s.at(at + 1).unicode() : 0;
    if (!isMyanmarLetter(s.at(at)) || !isMyanmarLetter(s.at(at - 1))) return true;
    if (prev == 0x1039) return false;
    const bool consonant = (cur >= 0x1000 && cur <= 0x1021) || cur == 0x103F;
    const bool standalone = (cur >= 0x1023 && cur <= 0x102A) || (cur >= 0x1040 && cur <= 0x104F);
    if (standalone) return true;
    if (!consonant) return false;
    return next != 0x103A && next != 0x1039;
}

// Where Qt's own layout (as a word-wrapped label does it) ends lines.
std::vector<int> qtLineEnds(const QString& text, int width, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<int> ends;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        int end = line.textStart() + line.textLength();
        while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) --end;
        if (line.textStart() + line.textLength() < text.size()) ends.push_back(end);
    }
    layout.endLayout();
    return ends;
}

// Where our lines end, found back in the text (each line is a piece of it, trimmed).
std::vector<int> ourLineEnds(const QString& text, const QStringList& lines) {
    std::vector<int> ends;
    int at = 0;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        at = static_cast<int>(text.indexOf(lines[i], at)) + static_cast<int>(lines[i].size());
        ends.push_back(at);
    }
    return ends;
}

} // namespace

TEST(MyanmarBreaks, ANarrowMyanmarSentenceBreaksOnlyBetweenSyllables) {
    QFont font(QStringLiteral("Noto Sans Myanmar"));
    font.setPixelSize(14);
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans Myanmar"))) GTEST_SKIP() << "no Myanmar font";
    const QFontMetricsF fm(font);
    // The failure dialog's text for a router that did not answer, the empty dashboard's, and one with no spaces.
    const QString sentences[] = {
        QString::fromUtf8("ဤစက်သည် router ၏ ကွန်ရက် ပေါ်တွင် ရှိသော်လည်း router က မတုံ့ပြန်ပါ။ Router ပါဝါ ဖွင့်ထားခြင်းနှင့် "
                          "ကြိုးများ ချိတ်ထားခြင်း ရှိမရှိ စစ်ပါ။"),
        QString::fromUtf8("ယနေ့ အရောင်း၊ အသုံးပြုနေသော ဘောက်ချာများနှင့် Router ၏ အခြေအနေကို ဤနေရာတွင် ပြသပါမည်။"),
        QString::fromUtf8("မမျှော်လင့်သောအကြောင်းတစ်ခုကြောင့်ချိတ်ဆက်မှုရပ်သွားပါသည်"),
    };
    bool qtBrokeInside = false;
    for (const QString& s : sentences) {
        for (int width : {70, 100, 140, 200}) {
            SCOPED_TRACE(width);
            const QStringList lines = wrapLines(s, fm, width);
            EXPECT_GT(lines.size(), 1);
            // Nothing lost, nothing added, every line within the width.
            QString joined;
            for (const QString& line : lines) {
                joined += line;
                EXPECT_LE(fm.horizontalAdvance(line), width + 0.5) << line.toStdString();
            }
            QString squeezed = s;
            squeezed.remove(QLatin1Char(' '));
            joined.remove(QLatin1Char(' '));
            EXPECT_EQ(joined, squeezed);
            for (int at : ourLineEnds(s, lines)) EXPECT_TRUE(syllableBoundary(s, at)) << "at " << at;
            for (int at : qtLineEnds(s, width, font))
                if (!syllableBoundary(s, at)) qtBrokeInside = true;
        }
    }
    // Qt's own breaker cuts inside syllables: the fault this guards against.
    EXPECT_TRUE(qtBrokeInside);
    // A label lays its lines out the same way and keeps its text as given.
    WrappingLabel label(sentences[0]);
    label.setFont(font);
    label.resize(120, label.heightForWidth(120));
    EXPECT_EQ(label.text(), sentences[0]);
    EXPECT_EQ(label.shownLines(), wrapLines(sentences[0], fm, 120));
    EXPECT_EQ(label.heightForWidth(120), static_cast<int>(std::ceil(label.shownLines().size() * fm.lineSpacing())));
    // Latin text is a plain word-wrapped label.
    WrappingLabel latin(QStringLiteral("Wrong router password"));
    EXPECT_EQ(latin.heightForWidth(400), QLabel(QStringLiteral("Wrong router password")).heightForWidth(400));
}

// The placeholders' headlines break a Myanmar name between words, as their
// texts do, when it is wider than the panel.
TEST(MyanmarBreaks, PlaceholderHeadlinesBreakBetweenWords) {
    LocaleController::instance().setLocale(QStringLiteral("my"));
    PanelPlaceholder panel("railShopsRouters", QString());
    EmptyDashboard dashboard;
    PlaceholderPage page("railShopsRouters", [] {});
    LocaleController::instance().setLocale(QStringLiteral("en"));
    for (QWidget* w : std::initializer_list<QWidget*>{&panel, &dashboard, &page}) {
        w->resize(220, 600);
        w->show();
    }
    test::drainEvents();
    const std::pair<QWidget*, const char*> headlines[] = {
        {&panel, "placeholderTitle"}, {&dashboard, "emptyDashboardTitle"}, {&page, "placeholderTitle"}};
    for (const auto& [owner, name] : headlines) {
        SCOPED_TRACE(name);
        auto* title = owner->findChild<WrappingLabel*>(QLatin1String(name));
        ASSERT_TRUE(title);
        const QString text = title->text();
        int at = 0;
        for (const QString& line : title->shownLines()) {
            at = int(text.indexOf(line, at));
            ASSERT_GE(at, 0);
            at += int(line.size());
            EXPECT_FALSE(insideMyanmarSyllable(text, at));
        }
    }
}
