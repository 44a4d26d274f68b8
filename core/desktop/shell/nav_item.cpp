/*
 * Turns a fixed table of rail rows into the list of entries one member may see. buildRailItems
 * takes the rows in rail order, asks RailVisibility about the conditional ones and hands those
 * that pass to makeNav, which fetches the panel builder from the registry. The result is a
 * snapshot: a later change in the visibility or the registry does not reach it, so the list has to
 * be built again. resolveNavItem searches such a list, and railIcon turns the icon subject stored
 * in an entry into an icon by way of railIconName.
 */
#include "core/desktop/shell/nav_item.h"

#include "core/desktop/shell/rail_visibility.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QStyle>

namespace qm {

// Looked up on every call and not stored, so the same entry gives its text in whichever language
// `l10n` holds.
QString NavItem::label(const AppLocalizations& l10n) const { return l10n.text(labelKey); }

namespace nav_item_detail {
namespace {

// One row of the rail table. Its strings must be literals or live as long: makeNav copies id and
// icon, but passes labelKey on as a bare pointer.
struct RailRow {
    const char* id;
    NavKind kind;
    const char* labelKey;
    const char* icon;
    const char* permission; // wire name, or nullptr for always
    // Window size; unless both numbers are above zero, the entry gets no default size.
    int width;
    int height;
};

// Makes no permission check of its own; callers ask railAllowed first, except for group headers.
NavItem makeNav(const RailRow& r, const PanelRegistry& panels) {
    NavItem n;
    n.id = QString::fromLatin1(r.id);
    n.kind = r.kind;
    n.labelKey = r.labelKey;
    n.icon = QString::fromLatin1(r.icon);
    // A group keeps an empty builder. So does any other row whose id the registry does not know,
    // so a mistyped id shows up as an entry without a builder and not as an error here.
    if (r.kind != NavKind::group) n.builder = panels.find(n.id);
    // For example, terminal gets 960 by 640, while shops.routers with 0 by 0 leaves defaultSize
    // unset.
    if (r.width > 0 && r.height > 0) n.defaultSize = QSize(r.width, r.height);
    // The terminal decides its router when its window first builds it.
    n.keepsView = n.id == QLatin1String("terminal");
    return n;
}

// A row without a permission passes without asking `m`; the others need exactly the one they name.
bool railAllowed(const RailRow& r, const RailVisibility& m) {
    return !r.permission || m.can(QString::fromLatin1(r.permission));
}

// Shared by seven rows, which therefore appear and vanish together.
constexpr const char* kRouterAdmin = "router.admin";

} // namespace
} // namespace nav_item_detail

using namespace nav_item_detail;

// The order of the calls below is the order of the rail, so moving a line moves its entry. The ids
// tie each row to its view in the registry, so a renamed id must change where the view is
// registered too.
std::vector<NavItem> buildRailItems(const RailVisibility& m, const PanelRegistry& panels) {
    using K = NavKind;
    std::vector<NavItem> out;
    auto add = [&](const RailRow& r) {
        if (railAllowed(r, m)) out.push_back(makeNav(r, panels));
    };
    // Unlike add, this does not test the header row, whose permission goes unread. A child must
    // pass its permission and then `extra`; the empty default means no further test. Each of the
    // three groups below has children without a condition, so none of them comes out empty.
    auto group = [&](const RailRow& g, std::initializer_list<RailRow> children,
                     const std::function<bool(const RailRow&)>& extra = {}) {
        NavItem n = makeNav(g, panels);
        for (const RailRow& c : children) {
            if (railAllowed(c, m) && (!extra || extra(c))) n.children.push_back(makeNav(c, panels));
        }
        out.push_back(std::move(n));
    };

    add({"dashboard", K::content, "railDashboard", "dashboard", nullptr, 0, 0});
    // Dropped only while tracking is known to be off. The hotspot.trafficTracking row further down
    // does not depend on this flag, so a member with router.admin keeps it either way.
    if (!m.trafficTrackingOff()) add({"dataUsage", K::panel, "railDataUsage", "dataUsage", nullptr, 1180, 760});
    group({"pppoe", K::group, "railPppoe", "cable", nullptr, 0, 0},
          {{"pppoe.subscribers", K::panel, "railPppoeSubscribers", "people", nullptr, 1280, 760},
           {"pppoe.plans", K::panel, "railPppoePlans", "list", nullptr, 1000, 620},
           {"pppoe.sales", K::panel, "railPppoeSales", "pointOfSale", nullptr, 1180, 700},
           {"pppoe.setup", K::panel, "railPppoeSetup", "input", nullptr, 1120, 700}});
    add({"terminal", K::panel, "railTerminal", "terminal", nullptr, 960, 640});
    add({"theme", K::panel, "railTheme", "brush", nullptr, 1280, 760});
    // A member holding only voucher.create gets seven children here: the six rows without a
    // permission and hotspot.createVoucher. With the virtualVouchers screen hidden it is six, as
    // hotspot.vouchers goes too.
    group({"hotspot", K::group, "railHotspot", "wifiTethering", nullptr, 0, 0},
          {{"hotspot.plans", K::panel, "railHotspotPlans", "badge", nullptr, 1180, 700},
           {"hotspot.createVoucher", K::panel, "railCreateVoucher", "ticket", "voucher.create", 1180, 760},
           {"hotspot.activeUsers", K::panel, "railActiveUsers", "people", "users.activeView", 1180, 640},
           {"hotspot.advancedUsers", K::panel, "railAdvancedUsers", "manageAccounts", "users.manage", 1000, 640},
           {"hotspot.vvip", K::panel, "railVvip", "star", "users.manage", 1100, 640},
           {"hotspot.expired", K::panel, "railExpiredVouchers", "personOff", nullptr, 900, 640},
           {"hotspot.checkVoucher", K::panel, "railCheckVoucher", "factCheck", "voucher.check", 1040, 640},
           {"hotspot.vouchers", K::panel, "railVouchers", "qrCode", nullptr, 1180, 700},
           {"hotspot.printHistory", K::panel, "railPrintHistory", "history", "voucher.print", 1180, 720},
           {"hotspot.wifiDoor", K::panel, "railWifiDoor", "door", "wifidoor.use", 1200, 700},
           {"hotspot.sales", K::panel, "railHotspotSales", "receipt", nullptr, 1180, 660},
           {"hotspot.reports", K::panel, "railReports", "barChart", nullptr, 1280, 760},
           {"hotspot.saleTracking", K::panel, "railSaleTracking", "pointOfSale", kRouterAdmin, 640, 420},
           {"hotspot.trafficTracking", K::panel, "railTrafficTracking", "dataUsage", kRouterAdmin, 640, 420},
           {"hotspot.reseller", K::panel, "railReseller", "storefront", nullptr, 940, 600}},
          [&m](const RailRow& r) {
              // Other ids satisfy the first comparison and pass at once; only hotspot.vouchers
              // depends on the hidden screen.
              return QLatin1String(r.id) != QLatin1String("hotspot.vouchers") ||
                     !m.isHidden(QStringLiteral("virtualVouchers"));
          });
    add({"account", K::panel, "railAccount", "accountCircle", nullptr, 900, 700});
    add({"userAccounts", K::panel, "railUserAccounts", "adminSettings", nullptr, 1080, 640});
    group({"shopsRouters", K::group, "railShopsRouters", "router", nullptr, 0, 0},
          {{"shops.myShops", K::panel, "railMyShops", "store", nullptr, 1240, 660},
           {"shops.routers", K::panel, "railRouters", "router", nullptr, 0, 0}});
    add({"topology", K::panel, "railTopology", "tree", nullptr, 1100, 720});
    add({"lan", K::panel, "railLan", "lan", nullptr, 900, 600});
    add({"rentedPorts", K::panel, "railRentedPorts", "ethernet", kRouterAdmin, 1180, 720});
    add({"hotspotServers", K::panel, "railHotspotServers", "wifiTethering", nullptr, 900, 560});
    add({"diagnostics", K::panel, "railDiagnostics", "healing", nullptr, 1240, 680});
    add({"admin.watchTower", K::panel, "railWatchTower", "eye", kRouterAdmin, 1100, 720});
    add({"wifi", K::panel, "railWifi", "wifi", nullptr, 1000, 640});
    add({"admin.routerPassword", K::panel, "railRouterPassword", "key", kRouterAdmin, 760, 620});
    add({"admin.routerClock", K::panel, "railRouterClock", "schedule", kRouterAdmin, 760, 640});
    add({"admin.vlanMigration", K::panel, "railVlanMigration", "swap", kRouterAdmin, 1000, 720});
    add({"softwareVersion", K::panel, "railSoftwareVersion", "info", nullptr, 720, 520});
    add({"winbox", K::panel, "railWinbox", "desktopWindow", nullptr, 720, 560});
    add({"language", K::panel, "railLanguage", "translate", nullptr, 560, 320});
    return out;
}

// Searches two levels, each entry before its own children, and the first exact match wins. The
// pointer leads into `items`, so it dangles once that vector is changed or destroyed; keep the id
// and resolve it again after a rebuild. Null is also the answer for an entry left out because the
// member may not see it.
const NavItem* resolveNavItem(const std::vector<NavItem>& items, const QString& id) {
    for (const NavItem& top : items) {
        if (top.id == id) return &top;
        for (const NavItem& child : top.children) {
            if (child.id == id) return &child;
        }
    }
    return nullptr;
}

// The table is built on the first call and kept. Subjects match exactly, case included: "ticket"
// gives "confirmation_number". Each subject used in buildRailItems is a key here, so a row with a
// new subject needs a line in this table too.
QString railIconName(const QString& subject) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("dashboard"), QStringLiteral("dashboard")},
        {QStringLiteral("dataUsage"), QStringLiteral("data_usage")},
        {QStringLiteral("cable"), QStringLiteral("cable")},
        {QStringLiteral("people"), QStringLiteral("people")},
        {QStringLiteral("list"), QStringLiteral("list")},
        {QStringLiteral("pointOfSale"), QStringLiteral("point_of_sale")},
        {QStringLiteral("input"), QStringLiteral("input")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("brush"), QStringLiteral("brush")},
        {QStringLiteral("wifiTethering"), QStringLiteral("wifi_tethering")},
        {QStringLiteral("badge"), QStringLiteral("badge")},
        {QStringLiteral("ticket"), QStringLiteral("confirmation_number")},
        {QStringLiteral("manageAccounts"), QStringLiteral("manage_accounts")},
        {QStringLiteral("star"), QStringLiteral("star")},
        {QStringLiteral("personOff"), QStringLiteral("person_off")},
        {QStringLiteral("factCheck"), QStringLiteral("fact_check")},
        {QStringLiteral("qrCode"), QStringLiteral("qr_code")},
        {QStringLiteral("history"), QStringLiteral("history")},
        {QStringLiteral("door"), QStringLiteral("door_front")},
        {QStringLiteral("receipt"), QStringLiteral("receipt")},
        {QStringLiteral("barChart"), QStringLiteral("bar_chart")},
        {QStringLiteral("storefront"), QStringLiteral("storefront")},
        {QStringLiteral("accountCircle"), QStringLiteral("account_circle")},
        {QStringLiteral("adminSettings"), QStringLiteral("admin_panel_settings")},
        {QStringLiteral("router"), QStringLiteral("router")},
        {QStringLiteral("store"), QStringLiteral("store")},
        {QStringLiteral("tree"), QStringLiteral("account_tree")},
        {QStringLiteral("lan"), QStringLiteral("lan")},
        {QStringLiteral("ethernet"), QStringLiteral("settings_ethernet")},
        {QStringLiteral("healing"), QStringLiteral("healing")},
        {QStringLiteral("eye"), QStringLiteral("visibility")},
        {QStringLiteral("wifi"), QStringLiteral("wifi")},
        {QStringLiteral("key"), QStringLiteral("vpn_key")},
        {QStringLiteral("schedule"), QStringLiteral("schedule")},
        {QStringLiteral("swap"), QStringLiteral("swap_horiz")},
        {QStringLiteral("info"), QStringLiteral("info")},
        {QStringLiteral("desktopWindow"), QStringLiteral("desktop_windows")},
        {QStringLiteral("translate"), QStringLiteral("translate")},
    };
    return names.value(subject);
}

// A subject outside the table reaches AppIcons with an empty name, along with the style's file
// icon.
QIcon railIcon(const QString& subject, const QColor& colour) {
    return AppIcons::icon(railIconName(subject), colour, QStyle::SP_FileIcon);
}

} // namespace qm
