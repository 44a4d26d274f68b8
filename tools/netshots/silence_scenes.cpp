#include "tools/netshots/silence_scenes.h"

#include "core/widgets/fields/validated_field.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/view_desktop/hotspot_servers_desktop_view.h"
#include "features/network/view/wifi_settings_view.h"
#include "features/network/view_desktop/wifi_desktop_view.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "features/network/viewmodel/wifi_view_model.h"
#include "tools/routersim/sim_server.h"
#include "tools/shotkit/restart_at_write.h"
#include "tools/shotkit/shot_kit.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <memory>

namespace netshots {

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Types `text` into `edit` key by key, as the shop would.
void type(QLineEdit& edit, const QString& text) {
    edit.setFocus();
    edit.selectAll();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&edit, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&edit, &release);
    }
}

} // namespace

int silenceScenes(SilenceStage& s) {
    int rc = 0;
    auto file = [&](const char* base) {
        return s.out.filePath(QString::fromLatin1(base) + QLatin1Char('-') + s.lang + QStringLiteral(".png"));
    };
    {
        // A password with a letter outside English: the field names the WPA rule.
        std::unique_ptr<QWidget> panel(new WifiDesktopView(s.wifi));
        panel->resize(900, 700);
        panel->show();
        shots::settle(300);
        ValidatedField* field = nullptr;
        for (ValidatedField* f : panel->findChildren<ValidatedField*>())
            if (f->objectName().startsWith(QLatin1String("wifiPass_")) && !field) field = f;
        if (!field) {
            std::fprintf(stderr, "netshots: no Wi-Fi password field\n");
            rc = 1;
        } else {
            type(*field->lineEdit(), QStringLiteral("café-tea-42"));
            if (!field->revealed()) field->toggleRevealed();
            if (field->shownError().isEmpty()) {
                std::fprintf(stderr, "netshots: the Wi-Fi password was not refused\n");
                rc = 1;
            }
        }
        if (!shots::saveGrab(*panel, file("wifi-password-rule"), "netshots", 400, shots::Blank::refused)) rc = 1;
    }
    {
        // The router refuses the stored password while the Wi-Fi is read again:
        // both screens say the read failed and offer Try Again.
        s.server.setRefuseLogin(true);
        s.server.dropAllConnections();
        const auto failedRead = [&s] { return s.wifi.error().has_value() && !s.wifi.loading(); };
        std::unique_ptr<QWidget> panel(new WifiDesktopView(s.wifi));
        panel->resize(900, 640);
        panel->show();
        shots::waitFor(failedRead, 30000);
        if (!failedRead()) {
            std::fprintf(stderr, "netshots: the Wi-Fi read did not fail\n");
            rc = 1;
        }
        if (!shots::saveGrab(*panel, file("wifi-read-failed"), "netshots", 400, shots::Blank::refused)) rc = 1;
        panel.reset();
        std::unique_ptr<QWidget> narrow(new WifiSettingsView(s.wifi, [] {}));
        narrow->resize(420, 760);
        narrow->show();
        shots::settle(200);
        shots::waitFor(failedRead, 30000);
        if (!shots::saveGrab(*narrow, file("wifi-read-failed-narrow"), "netshots", 400, shots::Blank::refused)) rc = 1;
        narrow.reset();
        s.server.setRefuseLogin(false);
    }
    {
        // A new hotspot server: the router restarts at its fourth part and is
        // down while the clean-up removes and reads back what was made.
        std::unique_ptr<QWidget> panel(new HotspotServersDesktopView(s.servers));
        panel->resize(900, 620);
        panel->show();
        shots::settle(300);
        HotspotServerAsks asks;
        asks.name = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Garden"); };
        asks.ports = [](QString, QList<QPair<QString, HotspotPortRole>>)
            -> QCoro::Task<std::optional<QStringList>> { co_return std::nullopt; };
        asks.confirmDelete = [](QString) -> QCoro::Task<bool> { co_return false; };
        std::optional<HotspotFlowNote> note;
        {
            shots::RestartAtWrite restart(s.server, 45s, 3);
            note = QCoro::waitFor(s.servers.create(asks));
            if (!restart.fired()) {
                std::fprintf(stderr, "netshots: the creation did not reach its fourth part\n");
                rc = 1;
            }
        }
        if (!note || !note->failed) {
            std::fprintf(stderr, "netshots: the creation did not fail\n");
            rc = 1;
        } else {
            // The panel's own toast of a flow's note.
            showAppToast(panel.get(), note->text);
        }
        if (!shots::saveGrab(*panel, file("hotspot-server-cleanup-unread"), "netshots", 400, shots::Blank::refused))
            rc = 1;
        shots::waitFor([] { return !currentAppToast() || !currentAppToast()->isVisible(); }, 20000);
    }
    shots::awaitRouterBack(s.server);
    return rc;
}

} // namespace netshots
