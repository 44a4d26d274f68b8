#include "app/routes/app_router.h"
#include "app/routes/gate_redirect.h"
#include "core/utils/app_exception.h"
#include "core/widgets/panel_failed/panel_failed.h"

#include <QLabel>
#include <QStackedWidget>

#include <gtest/gtest.h>

using qm::AppRouter;

TEST(GateRedirect, Table) {
    struct Case {
        const char* location;
        bool hasRouter;
        bool signedIn;
        const char* target; // nullptr: let through
    };
    const Case cases[] = {
        {"/login", true, true, "/dashboard"},
        {"/signup", true, true, "/dashboard"},
        {"/login", false, true, "/router-select"},
        {"/forgot-password", false, true, "/router-select"},
        {"/settings", false, true, "/router-init"},
        {"/dashboard", false, true, "/router-init"},
        {"/router-add-form", false, true, nullptr},
        {"/router-init", false, true, nullptr},
        {"/router-create", false, true, nullptr},
        {"/router-select", false, true, nullptr},
        {"/router-basic-config", false, true, nullptr},
        {"/dashboard", true, true, nullptr},
        {"/settings", true, true, nullptr},
        {"/router-select", false, false, "/signup"},
        {"/dashboard", true, false, "/signup"},
        {"/forgot-password", false, false, nullptr},
        {"/login", true, false, nullptr},
        {"/signup", false, false, nullptr},
    };
    for (const auto& c : cases) {
        const auto got = qm::gateRedirect(QString::fromLatin1(c.location), c.hasRouter, c.signedIn);
        if (c.target) {
            EXPECT_EQ(got, QString::fromLatin1(c.target))
                << c.location << " router=" << c.hasRouter << " in=" << c.signedIn;
        } else {
            EXPECT_FALSE(got) << c.location << " router=" << c.hasRouter << " in=" << c.signedIn;
        }
    }
}

TEST(GateRedirect, EveryTargetLetsItselfThrough) {
    for (bool hasRouter : {false, true}) {
        for (bool signedIn : {false, true}) {
            for (const auto& route : AppRouter::routes()) {
                const auto first = qm::gateRedirect(route.path, hasRouter, signedIn);
                if (first) {
                    EXPECT_FALSE(qm::gateRedirect(*first, hasRouter, signedIn)) << first->toStdString();
                }
            }
        }
    }
}

TEST(Routes, TableAndFirstLocation) {
    EXPECT_EQ(AppRouter::firstLocation(), QStringLiteral("/dashboard"));
    EXPECT_EQ(AppRouter::firstLocation(QStringLiteral("/settings")), QStringLiteral("/settings"));
    EXPECT_TRUE(AppRouter::routeOf(QStringLiteral("/lan_managment"))->framed);
    EXPECT_TRUE(AppRouter::routeOf(QStringLiteral("/router-select"))->preShell);
    EXPECT_FALSE(AppRouter::routeOf(QStringLiteral("/dashboard"))->framed);
    EXPECT_FALSE(AppRouter::routeOf(QStringLiteral("/lan_management")));
}

TEST(Routes, NavigationIsGatedAndKeepsABackStack) {
    qm::installErrorWidget();
    auto& router = AppRouter::instance();
    router.reset();
    QStackedWidget outlet;
    router.setOutlet(&outlet);
    bool signedIn = false, hasRouter = false;
    router.setSessionProbe([&] { return std::make_pair(signedIn, hasRouter); });
    router.registerPage(QStringLiteral("/signup"),
                        [](const QVariantMap&) { return new QLabel(QStringLiteral("sign up")); });
    router.registerPage(QStringLiteral("/settings"),
                        [](const QVariantMap&) -> QWidget* { throw qm::AppException(QStringLiteral("broken page")); });

    router.go(AppRouter::firstLocation());
    EXPECT_EQ(router.currentPath(), QStringLiteral("/signup"));
    EXPECT_EQ(qobject_cast<QLabel*>(outlet.currentWidget())->text(), QStringLiteral("sign up"));

    signedIn = hasRouter = true;
    router.go(QStringLiteral("/dashboard"));
    EXPECT_EQ(router.currentPath(), QStringLiteral("/dashboard"));
    EXPECT_FALSE(router.canGoBack());
    router.push(QStringLiteral("/settings?tab=1"));
    EXPECT_EQ(router.currentPath(), QStringLiteral("/settings"));
    EXPECT_EQ(outlet.currentWidget()->objectName(), QStringLiteral("panelFailed"));
    ASSERT_TRUE(router.canGoBack());
    router.back();
    EXPECT_EQ(router.currentPath(), QStringLiteral("/dashboard"));

    hasRouter = false; // forgetting the router changes the next answer
    router.push(QStringLiteral("/settings"));
    EXPECT_EQ(router.currentPath(), QStringLiteral("/router-init"));
    router.reset();
}
