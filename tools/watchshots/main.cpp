// The Watch Tower screens as pictures over a simulated router in this process:
// a hotspot server turned off, an open walled garden, a VVIP binding, an
// account that is no voucher, a device on the free network and traffic of a
// device that never logged in.
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/clock.h"
#include "core/services/router/selected_router.h"
#include "features/watchtower/view/watch_tower_view.h"
#include "features/watchtower/view_desktop/watch_tower_desktop_view.h"
#include "features/watchtower/viewmodel/watch_tower_view_model.h"
#include "l10n/app_localizations.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_watch.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace watchshots {

using namespace qm;

void seed(sim::SimRouter& router) {
    sim::defineWatchMenus(router);
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")},
                                                   {QStringLiteral("disabled"), QStringLiteral("false")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot-guest")},
                                                   {QStringLiteral("interface"), QStringLiteral("vlan20")},
                                                   {QStringLiteral("disabled"), QStringLiteral("true")}});
    for (const char* host : {"*.facebook.com", "speedtest.net", "*.tiktokcdn.com"})
        router.addItem(QStringLiteral("/ip/hotspot/walled-garden"),
                       {{QStringLiteral("dst-host"), QLatin1String(host)}});
    router.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:11:22:33")},
                    {QStringLiteral("address"), QStringLiteral("10.5.50.40")},
                    {QStringLiteral("type"), QStringLiteral("bypassed")},
                    {QStringLiteral("comment"), QStringLiteral("Boss laptop")}});
    router.addItem(QStringLiteral("/ip/hotspot/user"),
                   {{QStringLiteral("name"), QStringLiteral("cousin")},
                    {QStringLiteral("profile"), QStringLiteral("Day_1:0:86400:0:0:0:500")}});
    // The basic set-up's own hotspot login, which the watch does not list.
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("admin")},
                                                        {QStringLiteral("profile"), QStringLiteral("default")}});
    router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                   {{QStringLiteral("mac-address"), QStringLiteral("D2:11:22:33:44:55")},
                    {QStringLiteral("address"), QStringLiteral("192.168.88.20")},
                    {QStringLiteral("host-name"), QStringLiteral("Redmi-Note")},
                    {QStringLiteral("server"), QStringLiteral("dhcp_free")},
                    {QStringLiteral("status"), QStringLiteral("bound")}});
    router.addItem(QStringLiteral("/ip/hotspot/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("3C:28:6D:41:9A:07")},
                    {QStringLiteral("address"), QStringLiteral("10.5.50.23")},
                    {QStringLiteral("authorized"), QStringLiteral("false")},
                    {QStringLiteral("bypassed"), QStringLiteral("false")}});
    sim::addSimConnections(router, 4, QStringLiteral("10.5.50.23:51000"),
                           {{QStringLiteral("repl-bytes"), QStringLiteral("2400000")}});
    router.addItem(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-16")},
                                                     {QStringLiteral("time"), QStringLiteral("09:30:00")}});
}

// The one router the screenshots read, never switched.
class OneRouter : public SelectedRouter {
public:
    OneRouter(RouterModel router, std::shared_ptr<CommandExecutorService> channel)
        : router_(std::move(router)), channel_(std::move(channel)) {}
    const std::optional<RouterModel>& selectedRouter() const override { return router_; }
    std::optional<BoundRouter> bind() const override {
        return BoundRouter(router_->id, router_->name, router_->channelMode(), channel_);
    }

private:
    std::optional<RouterModel> router_;
    std::shared_ptr<CommandExecutorService> channel_;
};

bool save(QWidget& w, const QString& file) {
    return shots::saveGrab(w, file, "watchshots", 400, shots::Blank::refused);
}

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    sim::SimRouter router;
    seed(router);
    auto channel =
        std::make_shared<CommandExecutorService>(std::make_unique<shots::SimRouterExecutor>(router), Clock::system());
    RouterModel selected;
    selected.id = QStringLiteral("R1");
    selected.name = QStringLiteral("Front Desk");
    OneRouter selection(selected, channel);
    WatchTowerDeps deps;
    deps.selection = &selection;
    deps.mayAdmin = [] { return true; };
    WatchTowerViewModel watch(std::move(deps));
    int rc = 0;
    auto shot = [&](QWidget* w, QSize size, const QString& name, const QString& openRow,
                    const QString& pick = QString()) {
        std::unique_ptr<QWidget> view(w);
        view->resize(size);
        view->show();
        shots::settle(300);
        if (!shots::waitFor([&] { return watch.loaded() && !watch.reading(); })) {
            std::fprintf(stderr, "watchshots: the pass did not end\n");
            rc = 1;
        }
        shots::settle(300);
        if (auto* row = view->findChild<QToolButton*>(openRow)) row->click();
        shots::settle(300);
        if (!pick.isEmpty()) {
            if (auto* box = view->findChild<QAbstractButton*>(pick)) box->click();
            shots::settle(300);
        }
        if (!save(*view, out.filePath(name + QLatin1Char('-') + lang + QStringLiteral(".png")))) rc = 1;
    };
    shot(new WatchTowerDesktopView(watch), {1180, 760}, QStringLiteral("watch-tower"),
         QStringLiteral("wtDesktopRow-walledGarden"));
    shot(new WatchTowerDesktopView(watch), {1180, 760}, QStringLiteral("watch-tower-picked"),
         QStringLiteral("wtDesktopRow-unmanagedAccount"), QStringLiteral("wtDesktopPick-unmanagedAccount-0"));
    // The desktop question over the picked line, a card of its own.
    {
        std::unique_ptr<QWidget> view(new WatchTowerDesktopView(watch));
        view->resize(1180, 760);
        view->show();
        shots::settle(300);
        shots::waitFor([&] { return watch.loaded() && !watch.reading(); });
        shots::settle(300);
        if (auto* row = view->findChild<QToolButton*>(QStringLiteral("wtDesktopRow-unmanagedAccount"))) row->click();
        shots::settle(300);
        if (auto* box = view->findChild<QAbstractButton*>(QStringLiteral("wtDesktopPick-unmanagedAccount-0")))
            box->click();
        shots::settle(300);
        auto* act = view->findChild<QPushButton*>(QStringLiteral("wtDesktopAction-unmanagedAccount"));
        if (!act) {
            std::fprintf(stderr, "watchshots: no action button\n");
            rc = 1;
        } else {
            QTimer::singleShot(0, [&] {
                shots::settle(600);
                QWidget* card = QApplication::activePopupWidget();
                if (!card || !save(*card, out.filePath(QStringLiteral("watch-tower-question-") + lang +
                                                       QStringLiteral(".png")))) {
                    std::fprintf(stderr, "watchshots: no question to save\n");
                    rc = 1;
                }
                if (card) card->close();
            });
            act->click();
        }
    }
    shot(new DesktopPhoneFrame(new WatchTowerView(
             watch, [] {}, [] {})),
         {700, 900}, QStringLiteral("watch-tower-narrow"), QStringLiteral("wtRow-hotspotOff"));
    watch.dispose();
    channel.reset();
    shots::settle(50);
    return rc;
}

} // namespace watchshots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's look, as the program applies it at start.
    qm::DesktopTheme::apply(app);
    QCommandLineParser parser;
    const qm::shots::ShotOptions options = qm::shots::parseShotOptions(app, parser);
    return watchshots::run(options.lang, options.out);
}
