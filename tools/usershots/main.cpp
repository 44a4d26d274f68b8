// The hotspot-users screens as pictures, each over a simulated router in this
// process: sessions on named ports, expired vouchers with auto-delete in keep
// mode, hand-made accounts, VVIP bindings and a phone waiting at the door.
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/auto_delete_interval.h"
#include "core/utils/clock.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/users/view/expired_users_view.h"
#include "features/users/view_desktop/active_users_desktop_view.h"
#include "features/users/view_desktop/expired_users_desktop_view.h"
#include "features/users/view_desktop/hotspot_accounts_views.h"
#include "features/users/view_desktop/wifi_door_desktop_view.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "features/users/viewmodel/wifi_door_view_model.h"
#include "l10n/app_localizations.h"
#include "tools/routersim/sim_router.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>

#include <memory>

namespace usershots {

using namespace qm;

class OffSales final : public SalesPort {
public:
    QCoro::Task<SaleTracking> trackingState(QString) override { co_return SaleTracking::off; }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override { co_return Outcome<void>(); }
};

const QString kPlan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");

void seed(sim::SimRouter& router) {
    sim::MenuSpec plain;
    plain.keyField.clear();
    for (const char* p : {"/ip/hotspot/active", "/ip/dhcp-server/lease", "/interface/bridge/host",
                          "/ip/hotspot/ip-binding", "/ip/hotspot/host", "/system/scheduler", "/system/script/job"})
        router.defineMenu(QString::fromLatin1(p), plain);
    sim::MenuSpec single;
    single.single = true;
    router.defineMenu(QStringLiteral("/system/resource"), single);
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kPlan}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("default")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
    for (int p = 1; p <= 4; ++p)
        router.addItem(QStringLiteral("/interface"),
                       {{QStringLiteral("name"), QStringLiteral("ether%1").arg(p)},
                        {QStringLiteral("comment"), p == 2 ? QStringLiteral("Room 2") : QString()}});
    const char* const ports[] = {"ether2", "ether2", "ether3", "", ""};
    const char* const hosts[] = {"Galaxy-A14", "iPhone", "", "Redmi-Note", ""};
    for (int i = 0; i < 5; ++i) {
        const QString code = QStringLiteral("K7Q%1M").arg(i * 7 + 21);
        const QString mac = QStringLiteral("AA:BB:CC:00:00:%1").arg(i + 10);
        router.addItem(QStringLiteral("/ip/hotspot/user"),
                       {{QStringLiteral("name"), code},
                        {QStringLiteral("profile"), kPlan},
                        {QStringLiteral("comment"), QStringLiteral("-at:2026-12-14 08:00:00")},
                        {QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1765800000000"))},
                        {QStringLiteral("disabled"), QStringLiteral("false")}});
        router.addItem(QStringLiteral("/ip/hotspot/active"),
                       {{QStringLiteral("user"), code},
                        {QStringLiteral("mac-address"), mac},
                        {QStringLiteral("address"), QStringLiteral("10.5.50.%1").arg(20 + i)},
                        {QStringLiteral("uptime"), QStringLiteral("%1h%2m").arg(i).arg(i * 11 % 60)},
                        {QStringLiteral("bytes-in"), QString::number(1536000LL * (i + 1) * 37)},
                        {QStringLiteral("bytes-out"), QString::number(230000LL * (i + 2))}});
        if (*ports[i])
            router.addItem(QStringLiteral("/interface/bridge/host"),
                           {{QStringLiteral("mac-address"), mac},
                            {QStringLiteral("on-interface"), QString::fromLatin1(ports[i])}});
        if (*hosts[i])
            router.addItem(
                QStringLiteral("/ip/dhcp-server/lease"),
                {{QStringLiteral("mac-address"), mac}, {QStringLiteral("host-name"), QString::fromLatin1(hosts[i])}});
    }
    for (int i = 0; i < 6; ++i)
        router.addItem(
            QStringLiteral("/ip/hotspot/user"),
            {{QStringLiteral("name"), QStringLiteral("EXP%1").arg(400 + i * 13)},
             {QStringLiteral("profile"), kPlan},
             {QStringLiteral("comment"), i < 4 ? QStringLiteral("-at:2026-12-13 08:00:00 -xd:") +
                                                     QDateTime(QDate(2026, 12, 14), QTime(9 + i, 15), Qt::UTC)
                                                         .toString(QStringLiteral("yyyyMMddHHmmss"))
                                               : QStringLiteral("-at:2026-12-13 08:00:00")},
             {QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1765800000000"))},
             {QStringLiteral("disabled"), QStringLiteral("true")}});
    router.addItem(QStringLiteral("/system/script"),
                   {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                    {QStringLiteral("comment"), QStringLiteral("ad-v7")}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("quillmeade_auto_delete")},
                    {QStringLiteral("interval"), QStringLiteral("5m")},
                    {QStringLiteral("disabled"), QStringLiteral("false")}});
    for (const char* name : {"owner", "cashier"})
        router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                            {QStringLiteral("password"), QStringLiteral("s3cret")},
                                                            {QStringLiteral("profile"), kPlan}});
    router.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:11:22:33")},
                    {QStringLiteral("type"), QStringLiteral("bypassed")},
                    {QStringLiteral("comment"), QStringLiteral("Boss laptop | office")}});
    router.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:11:22:44")},
                    {QStringLiteral("type"), QStringLiteral("blocked")},
                    {QStringLiteral("comment"), QStringLiteral("Neighbour")}});
    router.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:11:22:55")},
                    {QStringLiteral("type"), QStringLiteral("regular")},
                    {QStringLiteral("comment"), QStringLiteral("Printer")}});
    router.addItem(QStringLiteral("/ip/hotspot/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("D2:11:22:33:44:55")},
                    {QStringLiteral("address"), QStringLiteral("10.5.50.77")}});
}

// A picture counts as blank when it holds fewer than 8 colours.
bool save(QWidget& w, const QString& file) { return shots::saveGrab(w, file, "usershots", 400, shots::Blank::refused); }

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    sim::SimRouter router;
    seed(router);
    auto channel =
        std::make_shared<CommandExecutorService>(std::make_unique<shots::SimRouterExecutor>(router), Clock::system());
    RouterBinder bound = [channel]() -> std::optional<BoundRouter> {
        return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
    };
    OffSales sales;
    auto admin = [] {
        VoucherOwnership o;
        o.isAdmin = [] { return true; };
        o.selectedRouterId = [] { return QStringLiteral("R1"); };
        o.signedInEmail = [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); };
        return o;
    };
    auto yes = [](ShopPermission) { return true; };
    int rc = 0;
    auto shot = [&](QWidget* w, QSize size, const QString& name) {
        std::unique_ptr<QWidget> view(w);
        view->resize(size);
        view->show();
        shots::settle(600);
        if (!save(*view, out.filePath(name + QLatin1Char('-') + lang + QStringLiteral(".png")))) rc = 1;
    };

    ActiveUsersDeps a;
    a.router = bound;
    a.sales = &sales;
    a.ownership = admin();
    a.can = yes;
    ActiveUsersViewModel active(std::move(a));
    shot(new ActiveUsersDesktopView(active), {1180, 640}, QStringLiteral("active-users"));

    ExpiredUsersDeps e;
    e.router = bound;
    e.sales = &sales;
    e.ownership = admin();
    e.can = yes;
    e.keep = [] { return AutoDeleteInterval(86400); };
    ExpiredUsersViewModel expired(std::move(e));
    shot(new ExpiredUsersDesktopView(expired), {900, 640}, QStringLiteral("expired-vouchers"));
    shot(new DesktopPhoneFrame(new ExpiredUsersView(expired)), {700, 760}, QStringLiteral("expired-vouchers-narrow"));

    AdvancedUserViewmodel advanced(bound, yes);
    shot(new AdvancedUsersDesktopView(advanced), {1000, 640}, QStringLiteral("advanced-users"));
    VvipViewModel vvip(bound, yes);
    shot(new VvipDesktopView(vvip), {1100, 640}, QStringLiteral("vvip-users"));

    WifiDoorDeps d;
    d.router = bound;
    d.sales = &sales;
    d.can = yes;
    d.routerId = [] { return QString(); }; // no saved phones: nothing reaches the cloud
    d.shopId = [] { return QString(); };
    d.allowsProfile = [](const QString&) { return true; };
    WifiDoorViewModel door(std::move(d));
    PlanServiceSeams seams;
    seams.router = bound;
    seams.can = yes;
    ProfileViewModel plans(seams);
    shot(new WifiDoorDesktopView(door, plans), {1200, 700}, QStringLiteral("wifi-door"));
    channel.reset();
    shots::settle(50);
    return rc;
}

} // namespace usershots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's look, as the program applies it at start.
    qm::DesktopTheme::apply(app);
    QCommandLineParser parser;
    const qm::shots::ShotOptions options = qm::shots::parseShotOptions(app, parser);
    return usershots::run(options.lang, options.out);
}
