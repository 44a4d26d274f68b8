#include "core/desktop/theme/desktop_theme.h"

#include <QApplication>
#include <QFont>

namespace qm {

QPalette DesktopTheme::palette() {
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, windowBackground);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, accent);
        p.setColor(group, QPalette::Highlight, selection);
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::PlaceholderText, hint);
        p.setColor(group, QPalette::ToolTipBase, surface);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Link, accent);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, hint);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, windowBackground);
    p.setColor(QPalette::Disabled, QPalette::Base, surface);
    p.setColor(QPalette::Disabled, QPalette::Button, surface);
    return p;
}

QString DesktopTheme::styleSheet() {
    return QStringLiteral(R"(
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  background: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 4px; padding: 6px 8px; color: #1F2937;
  selection-background-color: #BBDEFB; selection-color: #1F2937;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus { border: 2px solid #0D47A1; }
QLineEdit[error="true"] { border: 1px solid #D32F2F; }
QLineEdit[error="true"]:focus { border: 2px solid #D32F2F; }
QLineEdit:disabled { color: #BDBDBD; }
QPushButton { background: #0D47A1; color: #FFFFFF; border: none; border-radius: 4px; padding: 8px 16px; }
QPushButton:disabled { background: #BDBDBD; color: #FFFFFF; }
QPushButton[flat="true"] { background: transparent; color: #0D47A1; }
QPushButton[outlined="true"] { background: transparent; color: #0D47A1; border: 1px solid #E0E0E0; }
QCheckBox::indicator:checked { background: #0D47A1; border: 1.5px solid #0D47A1; }
QCheckBox::indicator:unchecked { background: transparent; border: 1.5px solid #757575; }
QCheckBox::indicator:disabled { background: #BDBDBD; border-color: #BDBDBD; }
QProgressBar { background: #EEEEEE; border: none; }
QProgressBar::chunk { background: #0D47A1; }
QMenu, QDialog { background: #FFFFFF; }
QFrame[divider="true"] { color: #E0E0E0; }
QTabBar::tab:selected { color: #0D47A1; border-bottom: 2px solid #0D47A1; }
)");
}

QStringList DesktopTheme::fontFamilies(const QString& base) {
    QStringList families{base};
    for (const char* f : {"Noto Sans Myanmar", "Noto Sans Myanmar UI", "Padauk", "Myanmar Text"}) {
        if (!families.contains(QLatin1String(f))) families << QString::fromLatin1(f);
    }
    return families;
}

void DesktopTheme::apply(QApplication& app) {
    app.setPalette(palette());
    app.setStyleSheet(styleSheet());
    // The platform's default font first; Myanmar glyphs fall back to a Myanmar font.
    QFont font = app.font();
    font.setFamilies(fontFamilies(font.family()));
    app.setFont(font);
}

ScreenScale ScreenScale::forSize(double width, double height) {
    ScreenScale s;
    s.widthFactor = width / kDesignWidth;
    s.heightFactor = height / kDesignHeight;
    return s;
}

} // namespace qm
