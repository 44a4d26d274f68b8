#include "app/app_main.h"
#include "app/registry/app_registry.h"
#include "app/registry/router_session_port.h"
#include "app/routes/app_router.h"
#include "core/desktop/shell/feature_context.h"
#include "core/desktop/shell/nav_item.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/desktop/shell/rail_visibility.h"
#include "core/services/sales/sales_service.h"
#include "features/admin/view_desktop/admin_users_desktop_view.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/settings/settings_feature.h"
#include "features/settings/view_desktop/settings_hooks.h"
#include "tests/features/auth/auth_test_fixture.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QFile>
#include <QJsonObject>
#include <QSet>

#include <functional>
#include <memory>

namespace qm::whole_app_tests {
using qm::authtest::run;

namespace {

class WholeAppTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
        run(SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")},
                                                         {QStringLiteral("name"), QStringLiteral("Tower")},
                                                         {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
                                                         {QStringLiteral("mode"), QStringLiteral("local")}}));
        mem->memoryAccounts().signInAs(QStringLiteral("aye@shop.mm"), QStringLiteral("u1"));
    }
    AppRegistry::RouterSessionFactory realSession() {
        return [this](SaleTrackingSource& saleTracking) {
            return std::make_unique<RouterSessionPort>(mem->documents(), clock, 8728, &saleTracking);
        };
    }
    // Every feature registered on `registry`, its pages given to `addPage`.
    FeatureContext registered(
        AppRegistry& registry, PanelRegistry& panels,
        std::function<void(QString, PageFactory)> addPage = [](QString, PageFactory) {}) {
        registry.build();
        FeatureContext ctx = registry.featureContext();
        ctx.routes.add = std::move(addPage);
        ctx.panels = &panels;
        registerFeatures(ctx);
        return ctx;
    }
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
};

void collectPanelsWithoutBuilder(const std::vector<NavItem>& items, QStringList& missing) {
    for (const NavItem& item : items) {
        if (item.kind == NavKind::panel && !item.builder) missing << item.id;
        collectPanelsWithoutBuilder(item.children, missing);
    }
}

} // namespace

// With every feature registered, each route has its page and each rail panel its
// view: only the phone-only routes and the forward to the shell fall back.
TEST_F(WholeAppTest, NoRouteOrRailEntryIsLeftToAPlaceholder) {
    AppRegistry registry(clock, realSession());
    PanelRegistry panels;
    QHash<QString, PageFactory> pages;
    registered(registry, panels,
               [&pages](QString path, PageFactory factory) { pages.insert(path, std::move(factory)); });

    const QSet<QString> fallback{QStringLiteral("/receipt"), QStringLiteral("/vouchers"),
                                 QStringLiteral("/data-usage")};
    QStringList unbuilt;
    for (const RouteSpec& route : AppRouter::routes())
        if (!pages.contains(route.path) && !fallback.contains(route.path)) unbuilt << route.path;
    EXPECT_TRUE(unbuilt.isEmpty()) << unbuilt.join(QStringLiteral(", ")).toStdString();

    std::unique_ptr<StaticRailVisibility> everything(StaticRailVisibility::everything());
    QStringList missing;
    collectPanelsWithoutBuilder(buildRailItems(*everything, panels), missing);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();

    // The settings hub's "User Accounts" row opens the members panel.
    ASSERT_TRUE(pages.contains(QStringLiteral("/admin-users")));
    std::unique_ptr<QWidget> page(pages.value(QStringLiteral("/admin-users"))({}));
    EXPECT_NE(qobject_cast<AdminUsersDesktopView*>(page.get()), nullptr);
    EXPECT_EQ(qobject_cast<PlaceholderPage*>(page.get()), nullptr);
}

// A sale-tracking switch made in the settings hub reaches voucher creation at
// once: the sales service reads the router's flag again instead of keeping the
// old one for minutes.
TEST_F(WholeAppTest, TheSettingsHubsSaleSwitchDropsTheSalesServicesFlag) {
    AppRegistry registry(clock, realSession());
    PanelRegistry panels;
    FeatureContext ctx = registered(registry, panels);
    SalesService& sales = ctx.entries->get<SalesService>();
    const QString doc = QStringLiteral("routers/r1");
    run(mem->documents().set(doc, QVariantMap{{QStringLiteral("sale_tracking_enabled"), false}}));
    EXPECT_EQ(run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::off);
    run(mem->documents().set(doc, QVariantMap{{QStringLiteral("sale_tracking_enabled"), true}}));

    SettingsHooks hooks;
    settings_feature::addSaleHooks(hooks, ctx.entries);
    ASSERT_TRUE(hooks.invalidateSaleFlag);
    hooks.invalidateSaleFlag(QStringLiteral("r1"));
    EXPECT_EQ(run(sales.trackingState(QStringLiteral("r1"))), SaleTracking::on);
}

// A router held at its previous set-up is found so at the hub's switch: the
// hub asks the sale-tracking flag (which reads the hold afresh) before its
// question, and hears afterwards that the switch found the router held.
TEST_F(WholeAppTest, TheSettingsHubsSaleSwitchHearsOfAHeldRouter) {
    AppRegistry registry(clock, realSession());
    PanelRegistry panels;
    FeatureContext ctx = registered(registry, panels);
    SaleTrackingViewModel& sale = ctx.entries->get<SaleTrackingViewModel>();
    ASSERT_TRUE(sale.routerId());
    sale.readHold = []() -> QCoro::Task<std::optional<UpgradeHold>> {
        co_return UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("aye@shop.mm"), QStringLiteral("1.0")};
    };
    SettingsHooks hooks;
    settings_feature::addSaleHooks(hooks, ctx.entries);
    ASSERT_TRUE(hooks.saleIsHeld);
    EXPECT_TRUE(run(hooks.saleIsHeld()));
    ASSERT_TRUE(hooks.saleHeldAtSwitch);
    EXPECT_FALSE(hooks.saleHeldAtSwitch());
    run(sale.setEnabled(true));
    EXPECT_TRUE(hooks.saleHeldAtSwitch());

    // The held router's flow is the sale-tracking panel's: its question, which a Cancel ends with nothing done.
    ASSERT_TRUE(hooks.askHeldSaleSwitch);
    QWidget hub;
    hub.show();
    auto flow = hooks.askHeldSaleSwitch(&hub, false);
    QDialog* ask = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (ask = hub.findChild<QDialog*>(QStringLiteral("stHeldDialog"))); }));
    ask->findChild<QPushButton*>(QStringLiteral("stHeldCancel"))->click();
    const HeldSwitchEnd end = run(std::move(flow));
    EXPECT_FALSE(end.switched);
    EXPECT_FALSE(end.problem);
}

// The README tells a newcomer nothing is missing.
TEST(WholeApp, TheReadmeListsNothingAsNotBuilt) {
    QFile readme(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(QM_README_FILE));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    for (const char* phrase : {"not built", "placeholder"})
        EXPECT_FALSE(text.contains(QLatin1String(phrase), Qt::CaseInsensitive)) << phrase;
}

} // namespace qm::whole_app_tests
