#include "app/routes/app_router.h"
#include "core/desktop/kit/support_footer.h"
#include "core/desktop/language/language_choice.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "l10n/app_localizations.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace qm;

namespace {

// The router over an outlet, with only the dashboard built: every other route
// shows what the app shows for a page it does not have yet.
struct RouterFixture {
    QStackedWidget outlet;
    bool signedIn = true;
    bool hasRouter = true;
    RouterFixture() {
        installErrorWidget();
        auto& r = AppRouter::instance();
        r.reset();
        r.setOutlet(&outlet);
        r.setSessionProbe([this] { return std::make_pair(signedIn, hasRouter); });
        r.registerPage(QStringLiteral("/dashboard"), [](const QVariantMap&) {
            auto* d = new QLabel(QStringLiteral("shell"));
            d->setObjectName(QStringLiteral("shellStandIn"));
            return static_cast<QWidget*>(d);
        });
        outlet.resize(1200, 800);
        outlet.show();
        r.go(QStringLiteral("/dashboard"));
    }
    ~RouterFixture() { AppRouter::instance().reset(); }
    QString path() const { return AppRouter::instance().currentPath(); }
};

} // namespace

// Every route opens a page, and every page that is not built yet names itself
// and leads back to where the member came from; the page below survives.
TEST(FirstHour, EveryRouteOpensSomethingWithAWayBack) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    RouterFixture f;
    QPointer<QWidget> shell = AppRouter::instance().currentPage();
    ASSERT_TRUE(shell);
    for (const RouteSpec& route : AppRouter::routes()) {
        if (route.path == QLatin1String("/dashboard")) continue;
        SCOPED_TRACE(route.path.toStdString());
        AppRouter::instance().push(route.path);
        const QString shown = f.path();
        QWidget* page = AppRouter::instance().currentPage();
        ASSERT_NE(page, nullptr);
        if (shown == QLatin1String("/dashboard")) continue; // the gate sent the signed-in member home
        test::drainEvents();
        if (route.path == QLatin1String("/data-usage")) {
            // It asks the shell for the panel and leaves at once.
            EXPECT_EQ(f.path(), QStringLiteral("/dashboard"));
            continue;
        }
        if (auto* p = qobject_cast<PlaceholderPage*>(page)) {
            EXPECT_FALSE(p->title().isEmpty());
            EXPECT_NE(p->title(), route.path);
            p->backButton()->click();
        } else {
            auto* back = page->findChild<QPushButton*>(QStringLiteral("notOnDesktopBack"));
            ASSERT_NE(back, nullptr) << "no way back";
            back->click();
        }
        EXPECT_EQ(f.path(), QStringLiteral("/dashboard"));
        test::drainEvents();
        EXPECT_TRUE(shell) << "the page below was destroyed";
    }
}

TEST(FirstHour, EscapeLeavesAPlaceholderPageAndAFirstPageFallsBackHome) {
    RouterFixture f;
    AppRouter::instance().push(QStringLiteral("/router-clock"));
    auto* page = qobject_cast<PlaceholderPage*>(AppRouter::instance().currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), QStringLiteral("Router clock"));
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(f.path(), QStringLiteral("/dashboard"));
    // Opened as the first page, Back goes to the dashboard.
    AppRouter::instance().go(QStringLiteral("/topology"));
    page = qobject_cast<PlaceholderPage*>(AppRouter::instance().currentPage());
    ASSERT_NE(page, nullptr);
    page->backButton()->click();
    EXPECT_EQ(f.path(), QStringLiteral("/dashboard"));
}

// Before sign-in the pages carry the support footer with the language choice,
// which switches at once.
TEST(FirstHour, SignInPagesOfferTheLanguage) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    setLanguageSwitcher([](const QString& code) { LocaleController::instance().setLocale(code); });
    RouterFixture f;
    f.signedIn = false;
    AppRouter::instance().registerPage(QStringLiteral("/login"), [](const QVariantMap&) {
        auto* p = new QLabel(QStringLiteral("login"));
        p->setObjectName(QStringLiteral("loginStandIn"));
        return static_cast<QWidget*>(p);
    });
    AppRouter::instance().go(QStringLiteral("/login"));
    QWidget* holder = f.outlet.currentWidget();
    EXPECT_EQ(holder->objectName(), QStringLiteral("loginStandIn"));
    ASSERT_NE(holder->findChild<SupportFooter*>(QStringLiteral("supportFooter")), nullptr);
    auto* choice = holder->findChild<LandingLanguageChoice*>(QStringLiteral("landing-language"));
    ASSERT_NE(choice, nullptr);
    auto* myanmar = choice->findChild<QLabel*>(QStringLiteral("landingLanguageMyanmar"));
    ASSERT_NE(myanmar, nullptr);
    emit myanmar->linkActivated(QStringLiteral("my"));
    test::drainEvents();
    EXPECT_EQ(LocaleController::instance().locale(), QStringLiteral("my"));
    // The router list page has the footer without the language.
    f.signedIn = true;
    f.hasRouter = false;
    AppRouter::instance().go(QStringLiteral("/router-select"));
    holder = f.outlet.currentWidget();
    ASSERT_NE(holder->findChild<SupportFooter*>(QStringLiteral("supportFooter")), nullptr);
    EXPECT_EQ(holder->findChild<LandingLanguageChoice*>(), nullptr);
    LocaleController::instance().setLocale(QStringLiteral("en"));
    setLanguageSwitcher({});
}
