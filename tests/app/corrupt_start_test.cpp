#include "app/app_main.h"
#include "app/my_app.h"
#include "app/routes/app_router.h"
#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_paths.h"
#include "platform/cloud/cloud.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace qm::corrupt_start_tests {
namespace {

class CorruptStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        cloud::Cloud::resetInstance();
    }
    void TearDown() override {
        cloud::Cloud::resetInstance();
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        AppPaths::setAppSupportDirOverride(QString());
    }
    QTemporaryDir dir;
};

TEST_F(CorruptStartTest, CorruptPreferencesStillReachTheSignInScreen) {
    QFile f(QDir(dir.path()).filePath(QStringLiteral("shared_preferences.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"isLogin\": tru");
    f.close();
    QWidget view;
    bool shown = false;
    // The damage is told before the first screen; the shop reads it and goes on.
    bool told = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&told] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("damagedSettingsDialog") || !w->isVisible()) continue;
            if (auto* go = w->findChild<QAbstractButton*>(QStringLiteral("damagedSettingsContinue"))) {
                told = true;
                go->click();
            }
        }
    });
    answer.start(20);
    qm::test::run(appMain({}, &view, [&] { shown = true; }));
    EXPECT_TRUE(told);
    EXPECT_TRUE(shown);
    ASSERT_NE(view.findChild<MyApp*>(), nullptr);
    EXPECT_FALSE(SharedPrefsService::isLogin());
    // The signed-out entry of the gates.
    EXPECT_EQ(AppRouter::instance().currentPath(), QStringLiteral("/signup"));
}

} // namespace
} // namespace qm::corrupt_start_tests
