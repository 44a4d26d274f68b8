#pragma once

#include "core/desktop/theme/desktop_theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QString>

namespace qm::test {

// The program's look (style sheet, palette, font) on the application while it
// lives; the look before comes back however the test ends.
class AppLook {
public:
    AppLook() : sheet_(qApp->styleSheet()), palette_(QApplication::palette()), font_(QApplication::font()) {
        DesktopTheme::apply(*qApp);
    }
    ~AppLook() {
        qApp->setStyleSheet(sheet_);
        QApplication::setPalette(palette_);
        QApplication::setFont(font_);
    }
    AppLook(const AppLook&) = delete;
    AppLook& operator=(const AppLook&) = delete;

private:
    QString sheet_;
    QPalette palette_;
    QFont font_;
};

} // namespace qm::test
