#include "core/desktop/theme/desktop_theme.h"

#include <QFrame>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtGlobal>

#include <gtest/gtest.h>

using namespace qm;

namespace {

QStringList* warnings = nullptr;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (warnings && type == QtWarningMsg) warnings->append(message);
}

} // namespace

// Every role, plain and `on`, makes a sheet Qt reads without complaint, with
// no "%n" left unfilled.
TEST(StyleRoles, EveryRoleMakesASheetQtParses) {
    QStringList seen;
    warnings = &seen;
    const QtMessageHandler before = qInstallMessageHandler(keepWarning);
    const QRegularExpression unfilled(QStringLiteral("%\\d"));
    for (int i = 0; i <= static_cast<int>(StyleRole::terminalConfirm); ++i) {
        const auto role = static_cast<StyleRole>(i);
        for (const bool on : {false, true}) {
            const QString sheet = DesktopTheme::sheet(role, {.name = QStringLiteral("roleProbe"), .on = on});
            SCOPED_TRACE(sheet.toStdString());
            EXPECT_EQ(role == StyleRole::plain, sheet.isEmpty()) << i;
            EXPECT_FALSE(sheet.contains(unfilled)) << i;
            EXPECT_EQ(sheet.count(QLatin1Char('{')), sheet.count(QLatin1Char('}'))) << i;
            QFrame probe;
            probe.setObjectName(QStringLiteral("roleProbe"));
            DesktopTheme::apply(&probe, role, {.name = QStringLiteral("roleProbe"), .on = on});
            probe.ensurePolished();
            EXPECT_EQ(probe.styleSheet(), sheet) << i;
        }
    }
    qInstallMessageHandler(before);
    warnings = nullptr;
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
}

TEST(StyleRoles, RulesSelectTheNamedWidget) {
    struct Case {
        RoleArgs args;
        const char* starts;
    };
    const Case cases[] = {
        {{.name = QStringLiteral("card")}, "#card {"},
        {{.name = QStringLiteral("card"), .scope = StyleScope::frame}, "QFrame#card {"},
        {{.name = QStringLiteral("card"), .scope = StyleScope::toolButton}, "QToolButton#card {"},
        {{.scope = StyleScope::button}, "QPushButton {"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(DesktopTheme::sheet(StyleRole::box, c.args).startsWith(QLatin1String(c.starts)))
            << DesktopTheme::sheet(StyleRole::box, c.args).toStdString();
}

TEST(StyleRoles, PasswordMaskKeepsTheRulesAndIsAddedOnce) {
    QLineEdit edit;
    DesktopTheme::apply(&edit, StyleRole::clearField);
    const QString before = edit.styleSheet();
    DesktopTheme::addPasswordMask(&edit);
    DesktopTheme::addPasswordMask(&edit);
    EXPECT_TRUE(edit.styleSheet().startsWith(before));
    EXPECT_EQ(edit.styleSheet().count(QLatin1String("lineedit-password-character")), 1);
    DesktopTheme::apply(&edit, StyleRole::plain);
    EXPECT_TRUE(edit.styleSheet().isEmpty());
}
