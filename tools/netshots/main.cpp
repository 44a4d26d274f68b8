// The hotspot servers, Wi-Fi and network map screens as pictures over a
// simulated router with the VLAN layout, two radios and access points, and an
// embedded cloud with a signed-in shop owner.
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/router/router_repository.h"
#include "core/utils/clock.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/network/service/lan_hotspot_port_roles.h"
#include "features/network/view/hotspot_servers_view.h"
#include "features/network/view_desktop/hotspot_servers_desktop_view.h"
#include "features/network/view_desktop/topology_desktop_view.h"
#include "features/network/view_desktop/wifi_desktop_view.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "features/network/widgets/topology_tree.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tools/routersim/sim_hotspot_servers.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/netshots/silence_scenes.h"
#include "tools/shotkit/shot_kit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

namespace netshots {

using namespace qm;

RouterModel record() {
    QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                  {QStringLiteral("name"), QStringLiteral("Front Desk")},
                  {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                  {QStringLiteral("username"), QStringLiteral("admin")},
                  {QStringLiteral("password"), QStringLiteral("demo-password")}};
    RouterModel r = RouterModel::fromMap(QStringLiteral("R1"), m, QDateTime::currentDateTime());
    r.mode = ChannelMode::local;
    return r;
}

void seed(sim::SimRouter& r) {
    r.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("board-name"), QStringLiteral("hAP ac2")},
                                                     {QStringLiteral("version"), QStringLiteral("7.14.3")}});
    r.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("model"), QStringLiteral("RBD52G")}});
    r.setValues(QStringLiteral("/system/license"), {{QStringLiteral("software-id"), QStringLiteral("abcd-1234")}});
    sim::seedVlanLayout(r);
    sim::installHotspotServerRules(r);
    sim::installPingRows(r);
    r.addItem(QStringLiteral("/interface/list"), {{QStringLiteral("name"), QStringLiteral("LAN")}});
    r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.10.254/22")},
                                              {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
    r.addItem(QStringLiteral("/ip/hotspot/profile"), {{QStringLiteral("name"), QStringLiteral("hsprof1")},
                                                      {QStringLiteral("dns-name"), QStringLiteral("login.wifi")}});
    r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                              {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")},
                                              {QStringLiteral("profile"), QStringLiteral("hsprof1")}});
    // An extra hotspot for guests, with its own network and portal.
    r.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_hs_Guest")},
                                                  {QStringLiteral("interface"), QStringLiteral("QM_Bridge")},
                                                  {QStringLiteral("vlan-id"), QStringLiteral("110")}});
    r.addItem(QStringLiteral("/interface/list/member"),
              {{QStringLiteral("list"), QStringLiteral("QM_HOTSPOT")},
               {QStringLiteral("interface"), QStringLiteral("vlan_hs_Guest")}});
    r.addItem(QStringLiteral("/interface/bridge/vlan"), {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                                                         {QStringLiteral("vlan-ids"), QStringLiteral("110")},
                                                         {QStringLiteral("tagged"), QStringLiteral("QM_Bridge")}});
    r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.30.28.1/22")},
                                              {QStringLiteral("interface"), QStringLiteral("vlan_hs_Guest")}});
    r.addItem(QStringLiteral("/ip/hotspot/profile"), {{QStringLiteral("name"), QStringLiteral("hsprof-Guest")},
                                                      {QStringLiteral("dns-name"), QStringLiteral("guest.wifi")}});
    r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-Guest")},
                                              {QStringLiteral("interface"), QStringLiteral("vlan_hs_Guest")},
                                              {QStringLiteral("profile"), QStringLiteral("hsprof-Guest")}});
    // Two radios on one profile.
    for (const char* menu : {"/interface/wireless", "/interface/wireless/security-profiles", "/interface/wifi",
                             "/system/package", "/ip/hotspot/active", "/interface/bridge/host", "/ip/neighbor"})
        r.defineMenu(QString::fromLatin1(menu));
    r.addItem(QStringLiteral("/interface/wireless/security-profiles"),
              {{QStringLiteral("name"), QStringLiteral("default")},
               {QStringLiteral("mode"), QStringLiteral("dynamic-keys")},
               {QStringLiteral("wpa2-pre-shared-key"), QStringLiteral("tea-shop-42")}});
    for (const auto& [name, band] : {std::pair{"wlan1", "2ghz-b/g/n"}, std::pair{"wlan2", "5ghz-a/n/ac"}})
        r.addItem(QStringLiteral("/interface/wireless"), {{QStringLiteral("name"), QString::fromLatin1(name)},
                                                          {QStringLiteral("ssid"), QStringLiteral("Tea Shop")},
                                                          {QStringLiteral("band"), QString::fromLatin1(band)},
                                                          {QStringLiteral("disabled"), QStringLiteral("false")}});
    struct Ap {
        const char* port;
        const char* identity;
        const char* mac;
    };
    for (const Ap& a : {Ap{"ether2", "Lobby cAP", "00:11:AA:BB:CC:01"}, Ap{"ether2", "Hall cAP", "00:11:AA:BB:CC:02"},
                        Ap{"ether3", "Garden cAP", "00:11:AA:BB:CC:03"}})
        r.addItem(QStringLiteral("/ip/neighbor"), {{QStringLiteral("interface"), QString::fromLatin1(a.port)},
                                                   {QStringLiteral("identity"), QString::fromLatin1(a.identity)},
                                                   {QStringLiteral("mac-address"), QString::fromLatin1(a.mac)}});
    for (int i = 0; i < 5; ++i) {
        const QString mac = QStringLiteral("AA:00:00:00:00:%1").arg(i, 2, 10, QLatin1Char('0'));
        r.addItem(
            QStringLiteral("/ip/hotspot/active"),
            {{QStringLiteral("mac-address"), mac}, {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        r.addItem(QStringLiteral("/interface/bridge/host"),
                  {{QStringLiteral("mac-address"), mac},
                   {QStringLiteral("on-interface"), i < 3 ? QStringLiteral("ether3") : QStringLiteral("ether4")}});
    }
}

// A shop photo for the gateway: a drawn router on a shelf.
QByteArray photo() {
    QImage img(1600, 1200, QImage::Format_RGB32);
    img.fill(DesktopTheme::accentContainer);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(DesktopTheme::mapGateway);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(300, 500, 1000, 300), 60, 60);
    p.setBrush(DesktopTheme::mapLine);
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(450 + i * 120, 650), 28, 28);
    p.setBrush(DesktopTheme::mapPort);
    p.drawRect(QRectF(0, 800, 1600, 400));
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 90);
    return out;
}

bool save(QWidget& w, const QString& file) { return shots::saveGrab(w, file, "netshots", 400, shots::Blank::refused); }

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    Clock& clock = Clock::system();
    QTemporaryDir dir;
    sim::SimRouter router;
    seed(router);
    sim::RouterSimServer server(router, clock);
    server.setCredentials(QStringLiteral("admin"), QStringLiteral("demo-password"));
    if (!server.listen()) return 1;

    cloud::EmbeddedCloud cloud(cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    const QString owner =
        QCoro::waitFor(cloud.accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("demo-pass-word")))
            .uid;
    cloud.embeddedDocuments().commitTrusted(
        cloud::WriteBatch()
            .set(QStringLiteral("shops/S"), {{"owner_id", owner}, {"allowed_users", QVariantList{owner}}})
            .set(QStringLiteral("shops/S/users/") + owner, {{"role", "admin"}, {"email", "owner@shop.test"}})
            .set(QStringLiteral("routers/R1"), {{"shop_id", "S"}, {"name", "Front Desk"}}));
    RouterRepository repo(cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); });
    auto copy = std::make_shared<test::MemoryDeviceCopy>();
    copy->stored = record();
    test::FixedConnectivity online;
    test::FixedInterfaces noInterfaces;
    RouterSessionSeams seams;
    seams.apiPort = server.port();
    seams.deviceCopy = copy;
    seams.connectivity = &online;
    seams.interfaces = &noInterfaces;
    seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
    RouterViewModel routers(repo, seams);
    if (!QCoro::waitFor(routers.selectRouter(record()))) {
        std::fprintf(stderr, "netshots: the router did not open\n");
        return 1;
    }
    int rc = 0;

    LanManagementViewModel lan(LanManagementDeps::of(routers.session(), [](ShopPermission) { return true; }));
    shots::waitFor([&] { return !lan.isLoading(); });
    LanHotspotPortRoles roles(lan);
    HotspotServersViewModel servers(routers.selection(), &roles, [] { return QStringLiteral("login.wifi"); });
    shots::waitFor([&] { return !servers.busy(); });
    QCoro::waitFor(servers.assignPorts(QStringLiteral("vlan_hs_Guest"), {QStringLiteral("ether5")}));
    auto shot = [&](QWidget* w, QSize size, const QString& name) {
        std::unique_ptr<QWidget> view(w);
        view->resize(size);
        view->show();
        shots::settle(500);
        if (!save(*view, out.filePath(name + QLatin1Char('-') + lang + QStringLiteral(".png")))) rc = 1;
    };
    shot(new HotspotServersDesktopView(servers), {900, 560}, QStringLiteral("hotspot-servers"));
    shot(new DesktopPhoneFrame(new HotspotServersView(servers, [] {})), {700, 900},
         QStringLiteral("hotspot-servers-narrow"));
    {
        // A tile's details, risen as a sheet over the narrow screen.
        auto* screen = new HotspotServersView(servers, [] {});
        std::unique_ptr<QWidget> frame(new DesktopPhoneFrame(screen));
        frame->resize(700, 900);
        frame->show();
        shots::settle(300);
        QWidget* tile = nullptr;
        for (QWidget* t : screen->findChildren<QWidget*>(QStringLiteral("hsTile")))
            if (t->property("serverName").toString() == QLatin1String("vlan_hs_Guest")) tile = t;
        if (tile) {
            const QPointF at(tile->width() / 3.0, tile->height() / 2.0);
            QMouseEvent release(QEvent::MouseButtonRelease, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(tile, &release);
        }
        QDialog* sheet = nullptr;
        shots::waitFor([&] { return (sheet = shots::visibleDialog(QStringLiteral("hsDetailsSheet"))) != nullptr; },
                       10000);
        if (!sheet) {
            std::fprintf(stderr, "netshots: the details sheet did not open\n");
            rc = 1;
        } else {
            shots::settle(500);
            QPixmap picture = frame->grab();
            QPainter paint(&picture);
            paint.drawPixmap(sheet->mapToGlobal(QPoint(0, 0)) - frame->mapToGlobal(QPoint(0, 0)), sheet->grab());
            paint.end();
            const QString file =
                out.filePath(QStringLiteral("hotspot-servers-details-sheet-") + lang + QStringLiteral(".png"));
            if (!picture.save(file)) rc = 1;
            std::fprintf(stderr, "netshots: %s\n", qPrintable(file));
            sheet->close();
            shots::settle(200);
        }
    }

    WifiViewModel wifi(routers.selection());
    QCoro::waitFor(wifi.refresh());
    shot(new WifiDesktopView(wifi), {900, 640}, QStringLiteral("wifi"));

    PreferencesStore prefs(dir.filePath(QStringLiteral("prefs.json")));
    TopologyViewModelDeps deps;
    deps.probeAddress = [] { return QStringLiteral("127.0.0.1"); };
    deps.cloud.documents = &cloud.documents();
    deps.cloud.storage = &cloud.storage();
    cloud::Accounts* accounts = &cloud.accounts();
    deps.cloud.signedInUid = [accounts]() -> std::optional<QString> {
        const auto u = accounts->currentUser();
        return u ? std::optional<QString>(u->uid) : std::nullopt;
    };
    deps.cloud.clock = &clock;
    deps.appSupportDir = [&dir] { return dir.filePath(QStringLiteral("support")); };
    deps.prefs = [&prefs] { return &prefs; };
    deps.scanNow = false;
    TopologyViewModel map(routers.selection(), std::move(deps));
    QCoro::waitFor(map.fetchTopology());
    QCoro::waitFor(
        map.saveNode(QStringLiteral("router"), QStringLiteral("Tea Shop Router"), QStringLiteral("gateway")));
    QCoro::waitFor(map.saveNodePhoto(photo(), QStringLiteral("gateway")));
    QCoro::waitFor(map.saveNode(QStringLiteral("pc"), QStringLiteral("Till"), QStringLiteral("port-ether4")));
    QCoro::waitFor(map.saveNode(QString(), QStringLiteral("Garden"), QStringLiteral("ap-0011AABBCC03")));
    if (!map.photoFor(QStringLiteral("gateway"))) {
        std::fprintf(stderr, "netshots: the gateway photo was not saved\n");
        rc = 1;
    }
    shot(new TopologyDesktopView(map, pickTopologyImageFile), {1100, 720}, QStringLiteral("topology"));
    {
        // The node dialog of a named port, its icon tiles in one row.
        auto* view = new TopologyDesktopView(map, pickTopologyImageFile);
        std::unique_ptr<QWidget> panel(view);
        panel->resize(1100, 720);
        panel->show();
        shots::settle(300);
        for (TopologyNode* node : view->tree()->content()->findChildren<TopologyNode*>())
            if (node->property("nodeKey").toString() == QLatin1String("port-ether4")) node->tap();
        QDialog* d = nullptr;
        shots::waitFor([&] { return (d = shots::visibleDialog(QStringLiteral("topoNodeDialog"))) != nullptr; }, 10000);
        if (!d || !save(*d, out.filePath(QStringLiteral("topology-node-dialog-") + lang + QStringLiteral(".png"))))
            rc = 1;
        if (d) d->close();
        shots::settle(200);
    }
    SilenceStage silence{server, servers, wifi, lang, out};
    if (silenceScenes(silence) != 0) rc = 1;
    {
        // The veil over a creation the router is slow to answer, on a list read again after the restarts above.
        QCoro::waitFor(servers.fetchServers());
        std::unique_ptr<QWidget> panel(new HotspotServersDesktopView(servers));
        panel->resize(900, 560);
        panel->show();
        shots::settle(300);
        sim::SimFault slow;
        slow.kind = sim::SimFault::Kind::Delay;
        slow.command = QStringLiteral("/ip/hotspot/add");
        slow.delay = std::chrono::seconds(4);
        server.addFault(slow);
        QCoro::Task<bool> making = servers.createHotspotServer(QStringLiteral("Patio"));
        shots::waitFor([&] { return servers.isCreating() && server.countReceived(QStringLiteral("/ip/hotspot/add")); },
                       20000);
        if (!save(*panel, out.filePath(QStringLiteral("hotspot-servers-veil-") + lang + QStringLiteral(".png"))))
            rc = 1;
        QCoro::waitFor(std::move(making));
        server.clearFaults();
    }
    return rc;
}

} // namespace netshots

int main(int argc, char** argv) { return qm::shots::runShotTool(argc, argv, netshots::run); }
