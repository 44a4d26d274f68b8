// The router check's screens as pictures: the System Diagnostics panel of a
// router this build set up, the same router tampered with (a stopped core
// scheduler, cookie login gone, a stale plan) with its confirmation, and the
// narrow screen; then a press whose writes leave notes (a refused counter
// install, a moved clock) with the undo on offer, on both screens.
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/check_reads.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/router/router_repository.h"
#include "core/utils/clock.h"
#include "core/widgets/toast/app_toast.h"
#include "features/router/api/router_view_model_faces.h"
#include "features/router/service/bring_router_up_to_date.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/diagnose/view/diagnose_view.h"
#include "features/diagnose/view_desktop/diagnose_desktop_view.h"
#include "features/diagnose/viewmodel/diagnose_switches.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/memory_undo_store.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

namespace diagshots {

using namespace qm;

// The tunnel address the cloud gave the router and the key enrolment stored for it.
const QString kTunnelAllowedIp = QStringLiteral("10.0.0.7/32");
const QString kTunnelPrivateKey = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");

RouterModel record() {
    QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                  {QStringLiteral("name"), QStringLiteral("Front Desk")},
                  {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                  {QStringLiteral("username"), QStringLiteral("admin")},
                  {QStringLiteral("password"), QStringLiteral("demo-password")},
                  {QStringLiteral("allowed_ip"), kTunnelAllowedIp},
                  {QStringLiteral("private_key"), kTunnelPrivateKey}};
    RouterModel r = RouterModel::fromMap(QStringLiteral("R1"), m, QDateTime::currentDateTime());
    r.mode = ChannelMode::local;
    return r;
}

void setRow(sim::SimRouter& r, const char* menu, const QString& name, const sim::SimItem& values) {
    const auto row = r.findItem(QString::fromLatin1(menu), QStringLiteral("name"), name);
    if (row) r.updateItem(QString::fromLatin1(menu), row->value(QStringLiteral(".id")), values);
}

bool save(QWidget& w, const QString& file) { return shots::saveGrab(w, file, "diagshots", 500, shots::Blank::refused); }

// The model's runs as its change notices tell them: whether a check or a press
// started since the watch was made (or last restarted), and whether it has ended.
class RunWatch {
public:
    explicit RunWatch(DiagnoseViewModel& model) : model_(model) {
        QObject::connect(&model, &DiagnoseViewModel::changed, &context_, [this] {
            if (model_.running() || model_.pressing()) started_ = true;
        });
    }
    void restart() { started_ = model_.running() || model_.pressing(); }
    bool ended() const { return started_ && !model_.running() && !model_.pressing(); }

private:
    DiagnoseViewModel& model_;
    QObject context_;
    bool started_ = false;
};

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    Clock& clock = Clock::system();
    sim::SimRouter router;
    sim::applyFactoryPreset(router);
    // Its hotspot on the LAN bridge, which is in QM_HOTSPOT.
    router.addItem(QStringLiteral("/interface/list"), {{QStringLiteral("name"), QStringLiteral("QM_HOTSPOT")}});
    router.addItem(QStringLiteral("/interface/list/member"), {{QStringLiteral("list"), QStringLiteral("QM_HOTSPOT")},
                                                              {QStringLiteral("interface"), QStringLiteral("bridge")}});
    router.addItem(QStringLiteral("/ip/hotspot/profile"),
                   {{QStringLiteral("name"), QStringLiteral("hsprof1")},
                    {QStringLiteral("hotspot-address"), QStringLiteral("192.168.88.1")},
                    {QStringLiteral("login-by"), QStringLiteral("cookie,http-chap")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")},
                                                   {QStringLiteral("profile"), QStringLiteral("hsprof1")}});
    // Its internet line: ether1 with an address and the default route through it.
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.1.20/24")},
                                                   {QStringLiteral("network"), QStringLiteral("192.168.1.0")},
                                                   {QStringLiteral("interface"), QStringLiteral("ether1")}});
    router.addItem(QStringLiteral("/ip/route"), {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                                 {QStringLiteral("gateway"), QStringLiteral("192.168.1.1")},
                                                 {QStringLiteral("immediate-gw"), QStringLiteral("192.168.1.1%ether1")},
                                                 {QStringLiteral("active"), QStringLiteral("true")},
                                                 {QStringLiteral("disabled"), QStringLiteral("false")}});
    sim::RouterSimServer server(router, clock);
    server.setCredentials(QStringLiteral("admin"), QStringLiteral("demo-password"));
    if (!server.listen()) return 1;
    sim::SimClock& routerClock = sim::SimClock::run(server);
    QTemporaryDir dir;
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
    seams.appVersion = [] { return std::optional<QString>(QStringLiteral("2.4.0+51")); };
    RouterViewModel routers(repo, seams);
    RouterViewModelFaces faces(routers);
    const DiagnoseRouterFaces diagnoseFaces = DiagnoseRouterFaces::of(faces);
    routers.setCheckerFactory([diagnoseFaces](const std::optional<RouterModel>& forRouter, bool lean) {
        return std::static_pointer_cast<DiagnoseChecker>(
            std::make_shared<DiagnoseEngine>(diagnoseRouterLink(diagnoseFaces), forRouter, lean));
    });
    if (!QCoro::waitFor(routers.selectRouter(record()))) {
        std::fprintf(stderr, "diagshots: the router did not open\n");
        return 1;
    }
    shots::waitFor([&] { return routers.hasExecutor(); });
    // The router as enrolment leaves it: its end of the tunnel, then one up-to-date run.
    RouterTunnel tunnel(routerCommandsOf(*routers.channel()), EnrolmentSettings::current());
    try {
        QCoro::waitFor(tunnel.build(RouterTunnel::Record{kTunnelPrivateKey, kTunnelAllowedIp, {}},
                                    RouterTunnel::routerSideAddress(kTunnelAllowedIp).value_or(QString())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "diagshots: the tunnel was not built: %s\n", e.what());
        return 1;
    }
    const UpToDateResult setUp = QCoro::waitFor(bringRouterUpToDate(routers, QStringLiteral("enrolment")));
    if (setUp.outcome != UpToDateOutcome::updated)
        std::fprintf(stderr, "diagshots: set-up: %s\n", qPrintable(setUp.summary()));

    auto model = std::make_shared<DiagnoseViewModel>(diagnoseFaces, std::nullopt, false);
    model->setMayAdmin([] { return true; });
    RouterFlagSwitches flags(routers.session(), repo, clock);
    auto switches = std::make_shared<DiagnoseSwitches>(flags, model);
    int rc = 0;
    RunWatch runs(*model);
    // Each screen checks the router once it is shown: the pictures wait for that check to end.
    auto shown = [&](QWidget& screen) {
        runs.restart();
        screen.show();
        return shots::waitFor([&] { return runs.ended(); });
    };
    auto name = [&](const char* base) {
        return out.filePath(QString::fromLatin1(base) + QLatin1Char('-') + lang + ".png");
    };

    {
        DiagnoseDesktopView panel(model, routers.selection(), &flags, switches);
        panel.resize(1240, 680);
        if (!shown(panel)) rc = 1;
        if (!save(panel, name("diagnostics"))) rc = 1;
    }
    // The same router tampered with.
    setRow(router, "/system/scheduler", QStringLiteral("Quillmeade"),
           {{QStringLiteral("disabled"), QStringLiteral("true")}, {QStringLiteral("interval"), QStringLiteral("15m")}});
    setRow(router, "/system/script", QStringLiteral("Quillmeade"),
           {{QStringLiteral("comment"), QStringLiteral("v1.3.2")}});
    for (const sim::SimItem& p : router.items(QStringLiteral("/ip/hotspot/profile")))
        router.updateItem(QStringLiteral("/ip/hotspot/profile"), p.value(QStringLiteral(".id")),
                          {{QStringLiteral("login-by"), QStringLiteral("http-chap")}});
    {
        DiagnoseDesktopView panel(model, routers.selection(), &flags, switches);
        panel.resize(1240, 680);
        if (!shown(panel)) rc = 1;
        if (!save(panel, name("diagnostics-repair"))) rc = 1;
        if (auto* fix = panel.findChild<QPushButton*>(QStringLiteral("diagFixButton"))) {
            fix->click();
            if (shots::waitFor([] { return shots::visibleDialog(QStringLiteral("diagConfirmDialog")) != nullptr; },
                               5000)) {
                QDialog* d = shots::visibleDialog(QStringLiteral("diagConfirmDialog"));
                if (!save(*d, name("diagnostics-confirm"))) rc = 1;
                d->reject();
            }
        }
        panel.resize(900, 680);
        shots::settle(200);
        if (!save(panel, name("diagnostics-medium"))) rc = 1;
    }
    {
        DesktopPhoneFrame frame(new DiagnoseView(model, [] {}));
        frame.resize(460, 900);
        if (!shown(frame)) rc = 1;
        if (!save(frame, name("diagnose-narrow"))) rc = 1;
    }
    // A press that leaves notes, with the undo record kept in memory.
    test::MemoryDisk disk;
    DiagnoseUndoSeams undo;
    undo.openStore = [&disk](RouterModel, Clock&) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
        std::unique_ptr<UndoFileStore> store = std::make_unique<test::MemoryStore>(disk);
        co_return store;
    };
    undo.whoAmI = [] { return QStringLiteral("owner@shop.test"); };
    undo.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("2.4.0+51"); };
    model->setUndoSeams(undo);
    routerClock.setNtpReachable(false);
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/ip/firewall/mangle/add");
    refused.times = -1;
    refused.message = QStringLiteral("failure: no more room");
    server.addFault(refused);
    auto tamper = [&] {
        routerClock.setError(std::chrono::hours(-2));
        if (const auto rule = router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                                              QStringLiteral("QM watch dns [qm-wt-v2]")))
            router.removeItem(QStringLiteral("/ip/firewall/mangle"), rule->value(QStringLiteral(".id")));
        setRow(router, "/system/scheduler", QStringLiteral("Quillmeade"),
               {{QStringLiteral("disabled"), QStringLiteral("true")}});
    };
    // Presses Upgrade & Repair, confirms when asked, and waits for the press to
    // end with the way back it recorded on offer.
    auto pressed = [&](QWidget& screen) {
        auto* fix = screen.findChild<QPushButton*>(QStringLiteral("diagFixButton"));
        if (!fix || !fix->isEnabled()) {
            std::fprintf(stderr, "diagshots: no Upgrade & Repair to press\n");
            return false;
        }
        const QString before = model->undoRecord() ? model->undoRecord()->name : QString();
        runs.restart();
        fix->click();
        shots::waitFor([&] { return shots::visibleDialog(QStringLiteral("diagConfirmDialog")) || model->pressing(); },
                       5000);
        if (QDialog* d = shots::visibleDialog(QStringLiteral("diagConfirmDialog")))
            if (auto* go = d->findChild<QPushButton*>(QStringLiteral("diagConfirmGo"))) go->click();
        return shots::waitFor([&] {
            return runs.ended() && model->undoOffered() && model->undoRecord() && model->undoRecord()->name != before;
        });
    };
    auto toastGone = [] {
        shots::waitFor([] { return !currentAppToast() || !currentAppToast()->isVisible(); }, 20000);
    };
    tamper();
    {
        DiagnoseDesktopView panel(model, routers.selection(), &flags, switches);
        panel.resize(1240, 1200);
        if (!shown(panel) || !pressed(panel)) rc = 1;
        toastGone();
        if (!save(panel, name("diagnostics-notes"))) rc = 1;
    }
    tamper();
    {
        DesktopPhoneFrame frame(new DiagnoseView(model, [] {}));
        frame.resize(460, 900);
        if (!shown(frame) || !pressed(frame)) rc = 1;
        toastGone();
        if (!save(frame, name("diagnose-narrow-notes"))) rc = 1;
        // The foot of the page: the notice, the button and the undo on offer.
        if (auto* page = frame.findChild<QScrollArea*>(QStringLiteral("diagScroll")))
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        if (!save(frame, name("diagnose-narrow-undo"))) rc = 1;
    }
    return rc;
}

} // namespace diagshots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qm::DesktopTheme::apply(app);
    QCommandLineParser parser;
    const qm::shots::ShotOptions options = qm::shots::parseShotOptions(app, parser);
    return diagshots::run(options.lang, options.out);
}
