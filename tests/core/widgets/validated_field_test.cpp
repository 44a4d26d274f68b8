#include "core/widgets/fields/validated_field.h"
#include "l10n/app_localizations.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace qm;

namespace {
ValidatedFieldOptions fieldOptions(bool showStatus) {
    ValidatedFieldOptions o;
    o.label = QStringLiteral("Name");
    o.validator = [](const QString& t) -> std::optional<QString> {
        if (t.size() < 3) return QStringLiteral("At least 3 letters");
        return std::nullopt;
    };
    o.showStatus = showStatus;
    return o;
}
} // namespace

TEST(ValidatedField, ErrorsShowAfterTheFirstEditOnly) {
    QStringList told;
    ValidatedFieldOptions o = fieldOptions(true);
    o.onChanged = [&told](const QString& t) { told << t; };
    ValidatedField valid(o, QStringLiteral("Alice"));
    EXPECT_TRUE(valid.statusShown());
    EXPECT_TRUE(valid.statusValid());
    EXPECT_TRUE(valid.shownError().isEmpty());

    ValidatedField empty(o);
    EXPECT_FALSE(empty.statusShown());
    EXPECT_TRUE(empty.shownError().isEmpty()); // invalid, but not touched
    QTest::keyClicks(empty.lineEdit(), QStringLiteral("ab"));
    EXPECT_TRUE(empty.touched());
    EXPECT_TRUE(empty.statusShown());
    EXPECT_FALSE(empty.statusValid());
    EXPECT_EQ(empty.shownError(), QStringLiteral("At least 3 letters"));
    QTest::keyClicks(empty.lineEdit(), QStringLiteral("c"));
    EXPECT_TRUE(empty.shownError().isEmpty());
    EXPECT_TRUE(empty.statusValid());
    EXPECT_EQ(told, (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}));

    o.showStatusEarly = true;
    ValidatedField early(o);
    EXPECT_TRUE(early.statusShown());
    EXPECT_FALSE(early.statusValid());
}

TEST(ValidatedField, ADisabledFieldNeverShowsItsError) {
    ValidatedField f(fieldOptions(false), QStringLiteral("abcd"));
    QTest::keyClicks(f.lineEdit(), QStringLiteral("x"));
    f.lineEdit()->setText(QStringLiteral("a"));
    EXPECT_FALSE(f.shownError().isEmpty());
    f.setEnabledField(false);
    EXPECT_TRUE(f.shownError().isEmpty());
    EXPECT_FALSE(f.statusShown()); // showStatus off
}

TEST(ValidatedField, SecretsAreMaskedUntilRevealed) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    ValidatedFieldOptions o = fieldOptions(true);
    o.obscure = true;
    ValidatedField f(o, QStringLiteral("secret"));
    EXPECT_EQ(f.lineEdit()->echoMode(), QLineEdit::Password);
    auto* eye = f.findChild<QAction*>(QStringLiteral("validatedFieldEye"));
    ASSERT_TRUE(eye);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Show"));
    eye->trigger();
    EXPECT_EQ(f.lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide"));
    LocaleController::instance().setLocale(QStringLiteral("my"));
    EXPECT_EQ(eye->toolTip(), QString::fromUtf8("ဖျောက်ရန်"));
    LocaleController::instance().setLocale(QStringLiteral("en"));
}
