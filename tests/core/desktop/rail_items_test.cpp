#include "core/desktop/shell/nav_item.h"
#include "core/desktop/shell/rail_visibility.h"
#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

QStringList railIds(const std::vector<NavItem>& items) {
    QStringList out;
    for (const auto& i : items) out << i.id;
    return out;
}

QStringList railLabels(const std::vector<NavItem>& items, const char* locale = "en") {
    QStringList out;
    const auto& l10n = AppLocalizations::lookup(QString::fromLatin1(locale));
    for (const auto& i : items) out << i.label(l10n);
    return out;
}

const NavItem& railGroup(const std::vector<NavItem>& items, const char* id) {
    const NavItem* g = resolveNavItem(items, QString::fromLatin1(id));
    EXPECT_TRUE(g);
    return *g;
}

} // namespace

TEST(RailItems, AMemberWithTheDefaultPermissionsSeesTheirEntries) {
    StaticRailVisibility m;
    m.setPermissions({QStringLiteral("voucher.create"), QStringLiteral("voucher.print"), QStringLiteral("sales.view")});
    const auto items = buildRailItems(m, PanelRegistry());
    EXPECT_EQ(
        railLabels(railGroup(items, "hotspot").children),
        (QStringList{QStringLiteral("Hotspot plans"), QStringLiteral("Create voucher"),
                     QStringLiteral("Expired vouchers"), QStringLiteral("Vouchers"), QStringLiteral("Print history"),
                     QStringLiteral("Hotspot sales"), QStringLiteral("Reports"), QStringLiteral("Reseller")}));
    const QStringList top = railIds(items);
    for (const char* hidden :
         {"rentedPorts", "admin.watchTower", "admin.routerPassword", "admin.routerClock", "admin.vlanMigration"})
        EXPECT_FALSE(top.contains(QString::fromLatin1(hidden))) << hidden;
    for (const char* always :
         {"userAccounts", "account", "topology", "language", "dataUsage", "terminal", "diagnostics", "winbox"})
        EXPECT_TRUE(top.contains(QString::fromLatin1(always))) << always;
}

TEST(RailItems, AnOwnerSeesEverythingInOrder) {
    StaticRailVisibility m;
    m.setPermissions({}, true);
    const auto items = buildRailItems(m, PanelRegistry());
    EXPECT_EQ(railIds(items), (QStringList{"dashboard",
                                           "dataUsage",
                                           "pppoe",
                                           "terminal",
                                           "theme",
                                           "hotspot",
                                           "account",
                                           "userAccounts",
                                           "shopsRouters",
                                           "topology",
                                           "lan",
                                           "rentedPorts",
                                           "hotspotServers",
                                           "diagnostics",
                                           "admin.watchTower",
                                           "wifi",
                                           "admin.routerPassword",
                                           "admin.routerClock",
                                           "admin.vlanMigration",
                                           "softwareVersion",
                                           "winbox",
                                           "language"}));
    EXPECT_EQ(railGroup(items, "hotspot").children.size(), 15u);
    EXPECT_EQ(railIds(railGroup(items, "pppoe").children),
              (QStringList{"pppoe.subscribers", "pppoe.plans", "pppoe.sales", "pppoe.setup"}));
    EXPECT_EQ(railIds(railGroup(items, "shopsRouters").children), (QStringList{"shops.myShops", "shops.routers"}));
    // Kinds and sizes.
    EXPECT_EQ(items[0].kind, NavKind::content);
    EXPECT_EQ(items[2].kind, NavKind::group);
    EXPECT_EQ(resolveNavItem(items, QStringLiteral("language"))->defaultSize, QSize(560, 320));
    EXPECT_EQ(resolveNavItem(items, QStringLiteral("hotspot.saleTracking"))->defaultSize, QSize(640, 420));
    EXPECT_FALSE(resolveNavItem(items, QStringLiteral("shops.routers"))->defaultSize.has_value());
    EXPECT_FALSE(resolveNavItem(items, QStringLiteral("nothing")));
}

TEST(RailItems, HiddenScreensAndTrafficTracking) {
    StaticRailVisibility banned; // no permission, every screen hidden
    banned.setHiddenScreens({QStringLiteral("virtualVouchers"), QStringLiteral("other")});
    auto items = buildRailItems(banned, PanelRegistry());
    EXPECT_FALSE(resolveNavItem(items, QStringLiteral("hotspot.vouchers")));
    EXPECT_EQ(
        railIds(railGroup(items, "hotspot").children),
        (QStringList{"hotspot.plans", "hotspot.expired", "hotspot.sales", "hotspot.reports", "hotspot.reseller"}));
    EXPECT_EQ(items[1].id, QStringLiteral("dataUsage"));
    banned.setTrafficTrackingOff(true);
    items = buildRailItems(banned, PanelRegistry());
    EXPECT_EQ(items[1].id, QStringLiteral("pppoe"));
    EXPECT_FALSE(resolveNavItem(items, QStringLiteral("dataUsage")));
}

TEST(RailItems, LabelsInBothLanguagesAndBuildersFromTheRegistry) {
    StaticRailVisibility m;
    PanelRegistry panels;
    panels.add(QStringLiteral("diagnostics"), [] { return static_cast<QWidget*>(nullptr); });
    const auto items = buildRailItems(m, panels);
    const NavItem* d = resolveNavItem(items, QStringLiteral("diagnostics"));
    EXPECT_TRUE(static_cast<bool>(d->builder));
    EXPECT_FALSE(static_cast<bool>(resolveNavItem(items, QStringLiteral("lan"))->builder));
    EXPECT_EQ(d->label(AppLocalizations::lookup(QStringLiteral("my"))), QString::fromUtf8("စစ်ဆေးခြင်း"));
    EXPECT_EQ(
        resolveNavItem(items, QStringLiteral("shopsRouters"))->label(AppLocalizations::lookup(QStringLiteral("my"))),
        QString::fromUtf8("ကျွန်ုပ်၏ ဆိုင်များနှင့် Router များ"));
    EXPECT_EQ(resolveNavItem(items, QStringLiteral("terminal"))->label(AppLocalizations::lookup(QStringLiteral("my"))),
              QStringLiteral("Terminal"));
}
