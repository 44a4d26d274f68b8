/*
 * Checks that the texts Qt itself puts into edit menus, calendars and dialog buttons follow the
 * language held by LocaleController. The tests install ToolkitTexts first, switch the locale, then
 * make or polish a widget and compare what it shows. The controller is one shared instance, so a
 * locale left behind would reach later tests in the same process; that is why they end by setting
 * English again.
 */
#include "core/desktop/language/toolkit_texts.h"
#include "l10n/app_localizations.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

using namespace qm;

namespace {

// The menu's entries without their shortcuts, separators left out.
QStringList entries(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        // Qt writes the shortcut after a tab: "&Undo\tCtrl+Z" gives "&Undo". A text without a tab
        // stays whole, and the mnemonic's ampersand is kept.
        if (!a->isSeparator()) out << a->text().section(QLatin1Char('\t'), 0, 0);
    }
    return out;
}

} // namespace

// The edit menu of a text field speaks the active language, also when the
// language changed after the field was made.
TEST(ToolkitTexts, TextFieldMenusFollowTheActiveLanguage) {
    ToolkitTexts::install();
    // Installing again must do no harm: the expectations below hold with both calls made.
    ToolkitTexts::install();
    // Both fields are made before the first switch and live through all the cases, so their menus
    // cannot rely on the language at construction.
    QLineEdit line;
    QTextEdit multi;
    struct Case {
        const char* lang;
        QStringList menu;
    };
    // English comes again after Burmese to show that the texts also change back.
    const Case cases[] = {
        {"en",
         {QStringLiteral("&Undo"), QStringLiteral("&Redo"), QStringLiteral("Cu&t"), QStringLiteral("&Copy"),
          QStringLiteral("&Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")}},
        {"my",
         {QStringLiteral("နောက်ပြန်ရန်"), QStringLiteral("ပြန်လုပ်ရန်"), QStringLiteral("ဖြတ်ယူရန်"), QStringLiteral("ကူးယူရန်"),
          QStringLiteral("ကူးထည့်ရန်"), QStringLiteral("ဖျက်မည်"), QStringLiteral("အားလုံး ရွေးရန်")}},
        {"en",
         {QStringLiteral("&Undo"), QStringLiteral("&Redo"), QStringLiteral("Cu&t"), QStringLiteral("&Copy"),
          QStringLiteral("&Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")}},
    };
    for (const Case& c : cases) {
        LocaleController::instance().setLocale(QLatin1String(c.lang));
        // The call builds a new menu with the current texts and hands it to the caller, so it is
        // asked for after the switch and owned here.
        std::unique_ptr<QMenu> lineMenu(line.createStandardContextMenu());
        EXPECT_EQ(entries(lineMenu.get()), c.menu) << c.lang;
        std::unique_ptr<QMenu> multiMenu(multi.createStandardContextMenu());
        EXPECT_EQ(entries(multiMenu.get()), c.menu) << c.lang;
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// A date picker takes the active language when it is first polished; one
// that set its own language keeps it.
TEST(ToolkitTexts, DatePickersTakeTheActiveLanguage) {
    ToolkitTexts::install();
    struct Case {
        const char* lang;
        QLocale::Language language;
        QCalendarWidget::HorizontalHeaderFormat days;
    };
    const Case cases[] = {{"my", QLocale::Burmese, QCalendarWidget::SingleLetterDayNames},
                          {"en", QLocale::English, QCalendarWidget::ShortDayNames}};
    for (const Case& c : cases) {
        LocaleController::instance().setLocale(QLatin1String(c.lang));
        QCalendarWidget plain;
        // Sends the polish event without showing the widget. The calendar is new in each case
        // because the language is taken at the first polish.
        plain.ensurePolished();
        EXPECT_EQ(plain.locale().language(), c.language) << c.lang;
        EXPECT_EQ(plain.horizontalHeaderFormat(), c.days) << c.lang;
        QCalendarWidget own;
        // French is neither case's language, so a calendar that wrongly took the active one would
        // be noticed in both.
        own.setLocale(QLocale(QLocale::French));
        own.ensurePolished();
        EXPECT_EQ(own.locale().language(), QLocale::French) << c.lang;
    }
    LocaleController::instance().setLocale(QStringLiteral("my"));
    QCalendarWidget shown;
    shown.ensurePolished();
    EXPECT_EQ(shown.locale().monthName(1), QLocale(QLocale::Burmese, QLocale::Myanmar).monthName(1));
    // The comparison above would also pass if both sides fell back to English names; this rules
    // that out.
    EXPECT_NE(shown.locale().monthName(1), QStringLiteral("January"));
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// The toolkit's standard dialog buttons speak the active language.
TEST(ToolkitTexts, StandardButtonsFollowTheActiveLanguage) {
    ToolkitTexts::install();
    struct Case {
        const char* lang;
        QStringList texts;
    };
    const Case cases[] = {
        {"my", {QStringLiteral("အိုကေ"), QStringLiteral("ပယ်ဖျက်ရန်"), QStringLiteral("ပိတ်မည်")}},
        {"en", {QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("Close")}},
    };
    for (const Case& c : cases) {
        LocaleController::instance().setLocale(QLatin1String(c.lang));
        // Made after the switch: the test covers the texts buttons get when they are created.
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
        // Asked for by role, since the order in which a box lays out its buttons differs between
        // platforms. Mnemonic ampersands depend on the platform too, so they are taken out of the
        // copy that text() returns.
        const QStringList texts{box.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')),
                                box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
                                box.button(QDialogButtonBox::Close)->text().remove(QLatin1Char('&'))};
        EXPECT_EQ(texts, c.texts) << c.lang;
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}
