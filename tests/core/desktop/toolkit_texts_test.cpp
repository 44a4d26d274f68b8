#include "core/desktop/language/toolkit_texts.h"
#include "l10n/app_localizations.h"

#include <QAction>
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
        if (!a->isSeparator()) out << a->text().section(QLatin1Char('\t'), 0, 0);
    }
    return out;
}

} // namespace

// The edit menu of a text field speaks the active language, also when the
// language changed after the field was made.
TEST(ToolkitTexts, TextFieldMenusFollowTheActiveLanguage) {
    ToolkitTexts::install();
    ToolkitTexts::install();
    QLineEdit line;
    QTextEdit multi;
    struct Case {
        const char* lang;
        QStringList menu;
    };
    const Case cases[] = {
        {"en",
         {QStringLiteral("&Undo"), QStringLiteral("&Redo"), QStringLiteral("Cu&t"), QStringLiteral("&Copy"),
          QStringLiteral("&Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")}},
        {"my",
         {QStringLiteral("နောက်ပြန်ရန်"), QStringLiteral("ပြန်လုပ်ရန်"), QStringLiteral("ဖြတ်ယူရန်"),
          QStringLiteral("ကူးယူရန်"), QStringLiteral("ကူးထည့်ရန်"), QStringLiteral("ဖျက်မည်"),
          QStringLiteral("အားလုံး ရွေးရန်")}},
        {"en",
         {QStringLiteral("&Undo"), QStringLiteral("&Redo"), QStringLiteral("Cu&t"), QStringLiteral("&Copy"),
          QStringLiteral("&Paste"), QStringLiteral("Delete"), QStringLiteral("Select All")}},
    };
    for (const Case& c : cases) {
        LocaleController::instance().setLocale(QLatin1String(c.lang));
        std::unique_ptr<QMenu> lineMenu(line.createStandardContextMenu());
        EXPECT_EQ(entries(lineMenu.get()), c.menu) << c.lang;
        std::unique_ptr<QMenu> multiMenu(multi.createStandardContextMenu());
        EXPECT_EQ(entries(multiMenu.get()), c.menu) << c.lang;
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}
