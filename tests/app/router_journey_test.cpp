#include "app/app_main.h"
#include "app/routes/app_router.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "features/auth/view_desktop/sign_up_desktop_view.h"
#include "features/router/view_desktop/router_select_desktop_view.h"
#include "features/router/viewmodel/router_view_model.h"
#include "platform/cloud/cloud.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace qm::router_journey_tests {
using qm::test::run;
using qm::test::spinUntil;

namespace {

constexpr auto kJourneyStep = std::chrono::seconds(30);

// The app keeps its registry for the whole process, so each journey runs in a
// child process of this test program.
::testing::AssertionResult journeyPasses(const QString& inner) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RouterJourneyRun.DISABLED_") + inner,
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!child.waitForFinished(180'000)) {
        child.kill();
        child.waitForFinished();
        return ::testing::AssertionFailure() << "journey did not end:\n" << child.readAll().toStdString();
    }
    const QByteArray out = child.readAll();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !out.contains("[  PASSED  ] 1 test."))
        return ::testing::AssertionFailure() << out.toStdString();
    return ::testing::AssertionSuccess();
}

QDialog* journeyDialog(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->objectName() == name && d->isVisible()) return d;
    }
    return nullptr;
}

QString journeyPath() { return AppRouter::instance().currentPath(); }

// The program from its start on the embedded cloud in a temporary folder, with
// a simulated router on loopback.
class RouterJourneyRun : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        cloud::Cloud::resetInstance();
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("board-name"), QStringLiteral("hAP ac2")},
                                                              {QStringLiteral("version"), QStringLiteral("7.14.3")}});
        router.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("model"), QStringLiteral("RBD52G")}});
        router.setValues(QStringLiteral("/system/license"),
                         {{QStringLiteral("software-id"), QStringLiteral("abcd-1234")}});
        router.addItem(QStringLiteral("/interface/ethernet"),
                       {{QStringLiteral("name"), QStringLiteral("ether1")},
                        {QStringLiteral("mac-address"), QStringLiteral("4c:5e:0c:11:22:33")}});
        server = std::make_unique<sim::RouterSimServer>(router, Clock::system());
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(server->listen());
        setRouterApiPort(server->port());
    }

    // Starts the program, signs up through the sign-up page and lands on the router list.
    void signUpToTheRouterList() {
        view.resize(1200, 800);
        view.show();
        run(appMain({}, &view, nullptr));
        ASSERT_EQ(journeyPath(), QStringLiteral("/signup"));
        auto* page = qobject_cast<SignUpDesktopView*>(AppRouter::instance().currentPage());
        ASSERT_NE(page, nullptr);
        page->findChild<QLineEdit*>(QStringLiteral("signUpNameField"))->setText(QStringLiteral("Shop Owner"));
        page->findChild<QLineEdit*>(QStringLiteral("signUpEmailField"))->setText(QStringLiteral("owner@example.com"));
        page->findChild<QLineEdit*>(QStringLiteral("signUpPasswordField"))->setText(QStringLiteral("secret-1"));
        page->findChild<QPushButton*>(QStringLiteral("signUpSubmitButton"))->click();
        ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/router-select"); }, kJourneyStep))
            << journeyPath().toStdString();
        ASSERT_TRUE(SharedPrefsService::shopDocId().has_value());
    }

    // The shop's router record in the cloud, at the simulator.
    void addRouterRecord(const QString& password) {
        const QString shop = *SharedPrefsService::shopDocId();
        run(cloud::Cloud::instance().documents().set(
            QStringLiteral("routers/journey-1"),
            {{QStringLiteral("shop_id"), shop},
             {QStringLiteral("name"), QStringLiteral("Front Desk")},
             {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
             {QStringLiteral("username"), QStringLiteral("admin")},
             {QStringLiteral("password"), password},
             {QStringLiteral("serial_number"), QString()},
             {QStringLiteral("created_at"), QStringLiteral("2026-12-15T10:00:00.000")}}));
    }

    // Through the start page to the list, which then shows the router; opens it locally.
    RouterSelectDesktopView* openLocallyFromTheStartPage() {
        AppRouter::instance().go(QStringLiteral("/router-init"));
        EXPECT_EQ(journeyPath(), QStringLiteral("/router-init"));
        RouterSelectDesktopView* list = nullptr;
        const bool shown = spinUntil(
            [&] {
                list = qobject_cast<RouterSelectDesktopView*>(AppRouter::instance().currentPage());
                return list && list->table()->pageItems().size() == 1;
            },
            kJourneyStep);
        EXPECT_TRUE(shown);
        if (!shown) return nullptr;
        EXPECT_EQ(list->table()->cellText(0, 0), QStringLiteral("Front Desk"));
        list->table()->activateRow(0);
        QDialog* mode = nullptr;
        EXPECT_TRUE(spinUntil([&] { return (mode = journeyDialog(QStringLiteral("connectModeDialog"))) != nullptr; }));
        if (!mode) return nullptr;
        mode->findChild<QPushButton*>(QStringLiteral("modeTileLocal"))->click();
        return list;
    }

    QTemporaryDir dir;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    QWidget view;
};

} // namespace

TEST(RouterJourney, SignUpAndOpenARouterLocallyReachesTheDashboard) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("OpensLocally")));
}

TEST(RouterJourney, WrongRouterPasswordEndsInTheRefusedDialog) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("WrongPassword")));
}

TEST_F(RouterJourneyRun, DISABLED_OpensLocally) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    addRouterRecord(QStringLiteral("secret"));
    ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
    ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/dashboard"); }, kJourneyStep))
        << journeyPath().toStdString();
    QWidget* dashboard = AppRouter::instance().currentPage();
    EXPECT_TRUE(dashboard && (qobject_cast<DesktopShell*>(dashboard) || dashboard->findChild<DesktopShell*>()));
    EXPECT_GE(server->successfulLogins(), 1);
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    EXPECT_EQ(SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString(), QStringLiteral("journey-1"));
}

TEST_F(RouterJourneyRun, DISABLED_WrongPassword) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    addRouterRecord(QStringLiteral("not-the-password"));
    ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
    QDialog* refused = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (refused = journeyDialog(QStringLiteral("routerRecoveryDialog"))) != nullptr; },
                          kJourneyStep));
    EXPECT_EQ(refused->findChild<QLabel*>(QStringLiteral("recoveryTitle"))->text(),
              QStringLiteral("The router refused the saved password."));
    // Another wrong password keeps the dialog open with the router's refusal.
    refused->findChild<QLineEdit*>(QStringLiteral("recoveryPassword"))->setText(QStringLiteral("still-wrong"));
    refused->findChild<QPushButton*>(QStringLiteral("recoveryVerify"))->click();
    auto* error = refused->findChild<QLabel*>(QStringLiteral("recoveryError"));
    ASSERT_TRUE(spinUntil([&] { return !error->text().isEmpty(); }, kJourneyStep));
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The router refused that password too")))
        << error->text().toStdString();
    refused->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
    ASSERT_TRUE(spinUntil([] { return journeyDialog(QStringLiteral("routerRecoveryDialog")) == nullptr; }));
    qm::test::drainEvents();
    EXPECT_EQ(journeyDialog(QStringLiteral("loginFailureDialog")), nullptr);
    EXPECT_EQ(journeyPath(), QStringLiteral("/router-select"));
    EXPECT_FALSE(SharedPrefsService::routerMap().has_value());
    EXPECT_EQ(server->successfulLogins(), 0);
}

} // namespace qm::router_journey_tests
