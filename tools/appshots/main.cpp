// appshots --lang en|my --out DIR [--size 1280x720]
#include "app/app_main.h"
#include "app/routes/app_router.h"
#include "core/utils/async.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/shell/stopped_action_toast.h"
#include "features/dashboard/view_desktop/dashboard_desktop_view.h"
#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"
#include "features/dashboard/view_desktop/router_update_covers.h"
#include "features/admin/view_desktop/admin_users_desktop_view.h"
#include "features/plans/view_desktop/hotspot_plans_desktop_view.h"
#include "features/pppoe/view_desktop/status_page_ui.h"
#include "core/desktop/table/desktop_table.h"
#include "core/widgets/toast/app_toast.h"
#include "features/users/view_desktop/voucher_check_desktop_view.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "tools/routersim/sim_system.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "core/utils/shop_time.h"
#include "tools/routersim/sim_clock.h"
#include "features/router/view_desktop/router_select_desktop_view.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_ssh.h"
#include "features/auth/view_desktop/sign_up_desktop_view.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"
#include "tools/shotkit/shot_kit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace qm;

namespace {

using shots::settle;
using shots::visibleDialog;
using shots::waitFor;

QString path() { return AppRouter::instance().currentPath(); }

bool shoot(QWidget& view, const QString& file) { return shots::saveGrab(view, file, "appshots", 600); }

// The window with a dialog over it, as the user sees them (the dialog is a
// window of its own, so it is drawn over the window's picture).
bool shootWithDialog(QWidget& view, QDialog* dialog, const QString& file) {
    settle(600);
    QImage img = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (dialog) {
        QPainter p(&img);
        p.fillRect(img.rect(), QColor(0, 0, 0, 90));
        const QImage d = dialog->grab().toImage();
        p.drawImage(QPoint((img.width() - d.width()) / 2, (img.height() - d.height()) / 2), d);
    }
    const bool ok = !img.isNull() && img.save(file);
    std::fprintf(stderr, "appshots: %s %s\n", ok ? "wrote" : "failed to write", qPrintable(file));
    return ok;
}

// The payment dialog of the subscribers panel's most urgent subscriber.
bool shootRenewDialog(QWidget& view, const QDir& out, const QString& lang) {
    DesktopTableView* table = nullptr;
    QPushButton* pay = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (!w->isVisible()) continue;
        if (w->objectName() == QLatin1String("pppoeSubsTable")) table = qobject_cast<DesktopTableView*>(w);
    }
    if (!table) return false;
    table->activateRow(0);
    settle(200);
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("pppoeSubsPay") && w->isVisible()) pay = qobject_cast<QPushButton*>(w);
    if (!pay) return false;
    pay->click();
    QDialog* dialog = nullptr;
    waitFor([&dialog] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("pppoeRenewDialog") && w->isVisible())
                dialog = qobject_cast<QDialog*>(w);
        return dialog != nullptr;
    });
    if (!dialog) return false;
    const bool ok = shootWithDialog(view, dialog, out.filePath(QStringLiteral("pppoe-renew-dialog-%1.png").arg(lang)));
    dialog->reject();
    settle(200);
    return ok;
}

// The entry gate's covers over the dashboard as a run shows them: the checking
// card, the update dialog with its notices, and the note strip after a failed
// update.
bool shootGateCovers(QWidget& view, const QDir& out, const QString& lang) {
    bool ok = true;
    auto* gate = view.findChild<RouterAutoUpgradeGate*>();
    // A run still going on this router ends first.
    waitFor([gate] { return gate && gate->lastOutcome().has_value() && !gate->cover(); }, 60000);
    auto* barrier = new QWidget(&view);
    barrier->setGeometry(view.rect());
    barrier->setAutoFillBackground(true);
    QPalette pal = barrier->palette();
    pal.setColor(QPalette::Window, RouterAutoUpgradeGateParts::desktop().barrier);
    barrier->setPalette(pal);
    auto* column = new QVBoxLayout(barrier);
    column->setAlignment(Qt::AlignCenter);
    barrier->show();
    auto progress = std::make_shared<UpToDateProgressHolder>();
    progress->set(UpToDateProgress{UpToDateStep::checking, 7, 23});
    QWidget* checking = desktopRouterCheckingCover(barrier, QStringLiteral("Front Desk"), progress);
    column->addWidget(checking, 0, Qt::AlignCenter);
    if (!shoot(view, out.filePath(QStringLiteral("router-checking-cover-%1.png").arg(lang)))) ok = false;
    delete checking;
    progress->set(UpToDateProgress{UpToDateStep::script, std::nullopt, std::nullopt});
    AutoUpgradeNotices notices;
    notices.voucherCheckCutsOverdue = true;
    notices.autoDeleteKeep = AutoDeleteInterval::kDefault;
    notices.autoDeleteMigration = AutoDeleteMigration{AutoDeleteMode::keep, 5400, 3600};
    column->addWidget(desktopRouterUpdateDialog(barrier, progress, notices), 0, Qt::AlignCenter);
    if (!shoot(view, out.filePath(QStringLiteral("router-update-dialog-%1.png").arg(lang)))) ok = false;
    delete barrier;
    if (gate) {
        gate->showFailed();
        if (!shoot(view, out.filePath(QStringLiteral("router-update-note-%1.png").arg(lang)))) ok = false;
        if (auto* note = gate->findChild<QWidget*>(QStringLiteral("desktopRouterUpdateNote")))
            if (auto* close = note->findChild<QAbstractButton*>()) close->click();
        settle(200);
    } else {
        std::fprintf(stderr, "appshots: no entry gate around the dashboard\n");
        ok = false;
    }
    return ok;
}

// The members panel with a small team, then the permissions dialog of a standard member.
bool shootMembers(QWidget& view, const QDir& out, const QString& lang) {
    const QString shop = SharedPrefsService::shopDocId().value_or(QString());
    if (auto* embedded = dynamic_cast<cloud::EmbeddedCloud*>(&cloud::Cloud::instance())) {
        const QString users = QStringLiteral("shops/") + shop + QStringLiteral("/users/");
        embedded->embeddedDocuments().commitTrusted(
            cloud::WriteBatch()
                .set(users + QStringLiteral("staff-aye"),
                     {{"role", "user"},
                      {"name", "Aye Aye"},
                      {"email", "aye@example.com"},
                      {"is_banned", false},
                      {"voucher_credit", 12500},
                      {"permissions", QVariantList{"voucher.create", "voucher.print", "voucher.check"}}})
                .set(users + QStringLiteral("staff-ko"),
                     {{"role", "admin"}, {"name", "Ko Ko"}, {"email", "ko@example.com"}, {"is_banned", false}})
                .set(users + QStringLiteral("staff-zaw"),
                     {{"role", "disabled"}, {"name", "Zaw"}, {"email", "zaw@example.com"}, {"is_banned", true}})
                .set(users + QStringLiteral("invite-mya"), {{"role", "user"},
                                                            {"name", "mya"},
                                                            {"email", "mya@example.com"},
                                                            {"status", "pending"},
                                                            {"is_banned", false}}));
    }
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* shell = qobject_cast<DesktopShell*>(w); shell && shell->isVisible()) {
            shell->tapRail(QStringLiteral("adminSettings"));
            shell->tapRail(QStringLiteral("userAccounts"));
        }
    }
    AdminUsersDesktopView* members = nullptr;
    const bool listed = waitFor([&] {
        members = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* p = qobject_cast<AdminUsersDesktopView*>(w)) members = p;
        return members && members->isVisible() && members->shownRows().size() >= 4;
    });
    if (!listed) {
        std::fprintf(stderr, "appshots: the members panel did not list the team\n");
        return false;
    }
    bool ok = shoot(view, out.filePath(QStringLiteral("members-%1.png").arg(lang)));
    for (const UserRow& row : members->shownRows()) {
        if (row.id != QLatin1String("staff-aye")) continue;
        detach(members->permissionsFlow(row), QStringLiteral("APPSHOTS"));
        QDialog* dialog = nullptr;
        if (waitFor([&] { return (dialog = visibleDialog(QStringLiteral("permissionsDialog"))) != nullptr; })) {
            settle(600);
            const QImage img = dialog->grab().toImage();
            const QString file = out.filePath(QStringLiteral("permissions-dialog-%1.png").arg(lang));
            ok = !img.isNull() && img.save(file) && ok;
            std::fprintf(stderr, "appshots: wrote %s\n", qPrintable(file));
            dialog->reject();
        } else {
            ok = false;
        }
    }
    return ok;
}

// The sign-in card after the language is switched on it: the page opens in the
// other language and the landing choice switches it to `lang`.
bool shootSignInSwitched(QWidget& view, const QDir& out, const QString& lang) {
    const QString other = lang == QLatin1String("my") ? QStringLiteral("en") : QStringLiteral("my");
    LocaleController::instance().setLocale(other);
    AppRouter::instance().go(QStringLiteral("/login"));
    if (!waitFor([] { return path() == QLatin1String("/login"); })) return false;
    settle(300);
    const QString name = lang == QLatin1String("my") ? QStringLiteral("landingLanguageMyanmar")
                                                     : QStringLiteral("landingLanguageEnglish");
    QLabel* link = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible()) link = qobject_cast<QLabel*>(w);
    if (!link) return false;
    emit link->linkActivated(lang);
    if (!waitFor([&lang] { return LocaleController::instance().locale() == lang; })) return false;
    return shoot(view, out.filePath(QStringLiteral("sign-in-switched-%1.png").arg(lang)));
}

QWidget* visibleNamed(const QString& name) {
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// The toast shown once it holds `part`.
bool waitForToast(const QString& part) {
    return waitFor([&part] {
        QLabel* t = currentAppToast();
        return t && t->isVisible() && t->text().contains(part);
    });
}

// A new PPPoE subscriber on the 30-day plan and its payment, each with its
// toast; then the set-up page while the router's NTP client waits for a server.
bool shootPppoeStory(DesktopShell* shell, QWidget& view, const QDir& out, const QString& lang, sim::SimClock& clock) {
    bool ok = true;
    shell->tapRail(QStringLiteral("pppoe.subscribers"));
    settle(1500);
    auto* add = qobject_cast<QAbstractButton*>(visibleNamed(QStringLiteral("pppoeSubsAdd")));
    if (!add) return false;
    add->click();
    QDialog* dialog = nullptr;
    if (!waitFor([&] { return (dialog = visibleDialog(QStringLiteral("pppoeSubscriberDialog"))) != nullptr; }))
        return false;
    const auto fill = [dialog](const char* field, const QString& text) {
        if (auto* f = dialog->findChild<QLineEdit*>(QString::fromLatin1(field))) f->setText(text);
    };
    fill("pppoeSubUsername", QStringLiteral("maung1"));
    fill("pppoeSubPassword", QStringLiteral("pw-maung1"));
    fill("pppoeSubName", QStringLiteral("Maung Maung"));
    if (auto* plan = dialog->findChild<QComboBox*>(QStringLiteral("pppoeSubPlan")))
        for (int i = 0; i < plan->count(); ++i)
            if (plan->itemText(i).startsWith(QLatin1String("Night 5M"))) plan->setCurrentIndex(i);
    settle(300);
    if (!shootWithDialog(view, dialog, out.filePath(QStringLiteral("pppoe-add-dialog-%1.png").arg(lang)))) ok = false;
    if (auto* save = dialog->findChild<QPushButton*>(QStringLiteral("pppoeSubSave"))) save->click();
    if (!waitForToast(QStringLiteral("maung1"))) return false;
    if (!shoot(view, out.filePath(QStringLiteral("pppoe-added-%1.png").arg(lang)))) ok = false;
    // Its payment: the subscriber found by name, paid on its plan.
    if (auto* search = qobject_cast<QLineEdit*>(visibleNamed(QStringLiteral("pppoeSubsSearch"))))
        search->setText(QStringLiteral("maung1"));
    settle(500);
    auto* table = qobject_cast<DesktopTableView*>(visibleNamed(QStringLiteral("pppoeSubsTable")));
    if (!table) return false;
    table->activateRow(0);
    settle(200);
    auto* pay = qobject_cast<QAbstractButton*>(visibleNamed(QStringLiteral("pppoeSubsPay")));
    if (!pay) return false;
    pay->click();
    QDialog* renew = nullptr;
    if (!waitFor([&] { return (renew = visibleDialog(QStringLiteral("pppoeRenewDialog"))) != nullptr; })) return false;
    if (auto* confirm = renew->findChild<QPushButton*>(QStringLiteral("pppoeRenewConfirm"))) confirm->click();
    if (!waitForToast(QString::fromUtf8("—"))) return false;
    if (!shoot(view, out.filePath(QStringLiteral("pppoe-paid-%1.png").arg(lang)))) ok = false;
    if (auto* search = qobject_cast<QLineEdit*>(visibleNamed(QStringLiteral("pppoeSubsSearch")))) search->clear();
    shell->controller()->closeFocused();
    // NTP on, its server out of reach: the clock is not synchronised yet.
    clock.setNtpServers(QStringLiteral("pool.ntp.org"));
    clock.setNtpReachable(false);
    clock.setNtpEnabled(true);
    shell->tapRail(QStringLiteral("pppoe.setup"));
    settle(500);
    if (auto* refresh = qobject_cast<QAbstractButton*>(visibleNamed(QStringLiteral("pppoeSetupRefresh"))))
        refresh->click();
    settle(2500);
    if (!shoot(view, out.filePath(QStringLiteral("pppoe-setup-clock-%1.png").arg(lang)))) ok = false;
    shell->controller()->closeFocused();
    clock.setNtpEnabled(false);
    clock.setNtpReachable(true);
    clock.setNtpServers(QString());
    return ok;
}

void addRouter(const QString& id, const QString& shop, const QString& name, const QString& ip, const QString& created,
               const QString& password = QStringLiteral("demo-password"), const QVariantMap& extra = {}) {
    QVariantMap doc{{QStringLiteral("shop_id"), shop},      {QStringLiteral("name"), name},
                    {QStringLiteral("router_ip"), ip},      {QStringLiteral("username"), QStringLiteral("admin")},
                    {QStringLiteral("password"), password}, {QStringLiteral("serial_number"), QString()},
                    {QStringLiteral("created_at"), created}};
    for (auto it = extra.begin(); it != extra.end(); ++it) doc.insert(it.key(), it.value());
    bool done = false;
    [](QString docPath, QVariantMap d, bool* flag) -> QCoro::Task<> {
        try {
            co_await cloud::Cloud::instance().documents().set(docPath, d);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "appshots: could not write %s: %s\n", qPrintable(docPath), e.what());
        }
        *flag = true;
    }(QStringLiteral("routers/") + id, doc, &done);
    waitFor([&] { return done; });
}

// Clicks the row of a language in the language panel, as the shop does.
bool clickLanguageRow(const QString& code) {
    QWidget* row = visibleNamed(QStringLiteral("languageRow-") + code);
    if (!row) return false;
    const QPointF at(row->width() / 2.0, row->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    QApplication::sendEvent(row, &release);
    return true;
}

// The dashboard of a router whose shop has a long name, after the language was
// switched away from `lang` and back in the language panel: the header names
// the open router and its status beside the cut shop name.
bool shootLongShopName(QWidget& view, const QDir& out, const QString& lang, const QString& shop) {
    const QString longName = QString::fromUtf8("မင်္ဂလာ အင်တာနက် ဝိုင်ဖိုင် ဆိုင် ") +
                             QStringLiteral("Golden Valley Internet Cafe and Wi-Fi Corner, Upper Town Branch");
    addRouter(QStringLiteral("shot-long"), shop, QStringLiteral("Counter Two"), QStringLiteral("127.0.0.1"),
              QStringLiteral("2026-12-17T08:00:00.000"), QStringLiteral("demo-password"),
              {{QStringLiteral("shop_name"), longName}});
    AppRouter::instance().go(QStringLiteral("/router-init"));
    if (!waitFor([] { return path() == QLatin1String("/router-select"); })) return false;
    auto* list = qobject_cast<RouterSelectDesktopView*>(AppRouter::instance().currentPage());
    if (!list) return false;
    waitFor([list] {
        for (int row = 0; row < int(list->table()->pageItems().size()); ++row)
            if (list->table()->cellText(row, 0) == QLatin1String("Counter Two")) return true;
        return false;
    });
    for (int row = 0; row < int(list->table()->pageItems().size()); ++row)
        if (list->table()->cellText(row, 0) == QLatin1String("Counter Two")) list->table()->activateRow(row);
    QDialog* mode = nullptr;
    if (!waitFor([&] { return (mode = visibleDialog(QStringLiteral("connectModeDialog"))) != nullptr; })) return false;
    mode->findChild<QPushButton*>(QStringLiteral("modeTileLocal"))->click();
    if (!waitFor([] { return path() == QLatin1String("/dashboard"); }, 60000)) return false;
    waitFor(
        [&view] {
            auto* gate = view.findChild<RouterAutoUpgradeGate*>();
            return !gate || (gate->lastOutcome().has_value() && !gate->cover());
        },
        60000);
    DesktopShell* shell = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* s = qobject_cast<DesktopShell*>(w); s && s->isVisible()) shell = s;
    if (!shell) return false;
    const QString other = lang == QLatin1String("my") ? QStringLiteral("en") : QStringLiteral("my");
    shell->tapRail(QStringLiteral("language"));
    settle(300);
    for (const QString& code : {other, lang}) {
        if (!clickLanguageRow(code)) return false;
        if (!waitFor([&code] { return LocaleController::instance().locale() == code; })) return false;
        settle(500);
    }
    shell->controller()->closeFocused();
    settle(800);
    return shoot(view, out.filePath(QStringLiteral("dashboard-long-shop-name-%1.png").arg(lang)));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("size"), QStringLiteral("WxH"), QStringLiteral("size"), QStringLiteral("1280x720")});
    const shots::ShotOptions options = shots::parseShotOptions(app, parser);
    const QStringList wh = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const QString lang = options.lang;
    const QDir out = options.out;

    // The shop's first router, simulated on loopback.
    sim::SimRouter router;
    router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("board-name"), QStringLiteral("hAP ac2")},
                                                          {QStringLiteral("version"), QStringLiteral("7.14.3")}});
    router.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("model"), QStringLiteral("RBD52G")}});
    router.setValues(QStringLiteral("/system/license"), {{QStringLiteral("software-id"), QStringLiteral("abcd-1234")}});
    router.addItem(QStringLiteral("/interface/ethernet"),
                   {{QStringLiteral("name"), QStringLiteral("ether1")},
                    {QStringLiteral("mac-address"), QStringLiteral("4c:5e:0c:11:22:33")}});
    // The VLAN layout, its last port serving PPPoE, for the LAN and PPPoE panels.
    sim::seedVlanLayout(router);
    if (const auto port = router.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"),
                                          QStringLiteral("ether5")))
        router.updateItem(QStringLiteral("/interface/bridge/port"), port->value(QStringLiteral(".id")),
                          {{QStringLiteral("pvid"), QStringLiteral("20")}});
    // Hotspot plans for the plans page.
    const QList<QPair<QString, QString>> plans{
        {QStringLiteral("default"), QString()},
        {QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0"), QStringLiteral("2M/10M")},
        {QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1"), QStringLiteral("0/12M")},
        {QStringLiteral("Week_5120:1:0:7:0:0:3000:1:0:0:0:0"), QStringLiteral("5M/20M")},
        {QStringLiteral("Month_0:1:1:0:0:0:9000:0:0:0:0:0"), QString()},
        {QStringLiteral("Staff"), QStringLiteral("10M/10M")}};
    for (const auto& [name, rate] : plans) {
        sim::SimItem row{{QStringLiteral("name"), name}, {QStringLiteral("shared-users"), QStringLiteral("1")}};
        if (!rate.isEmpty()) row.insert(QStringLiteral("rate-limit"), rate);
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), row);
    }
    // Hotspot users for the voucher screens: every bucket, one voucher online.
    for (const char* path : {"/ip/hotspot/active", "/ip/hotspot/cookie", "/ip/hotspot/host", "/ip/dhcp-server/lease"}) {
        sim::MenuSpec spec;
        spec.keyField.clear();
        router.defineMenu(QString::fromLatin1(path), spec);
    }
    sim::defineSystemMenus(router);
    // The menus every RouterOS 7 router has, and the shop's hotspot on
    // vlan_hotspot as set-up leaves it: its address, pool, DHCP server,
    // server profile and server.
    sim::defineLayoutMenus(router);
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.5.50.1/24")},
                                                   {QStringLiteral("network"), QStringLiteral("10.5.50.0")},
                                                   {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
    router.addItem(QStringLiteral("/ip/pool"), {{QStringLiteral("name"), QStringLiteral("hs-pool")},
                                                {QStringLiteral("ranges"), QStringLiteral("10.5.50.2-10.5.50.254")}});
    router.addItem(QStringLiteral("/ip/dhcp-server"), {{QStringLiteral("name"), QStringLiteral("dhcp-hotspot")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")},
                                                       {QStringLiteral("address-pool"), QStringLiteral("hs-pool")}});
    router.addItem(QStringLiteral("/ip/dhcp-server/network"),
                   {{QStringLiteral("address"), QStringLiteral("10.5.50.0/24")},
                    {QStringLiteral("gateway"), QStringLiteral("10.5.50.1")},
                    {QStringLiteral("dns-server"), QStringLiteral("10.5.50.1")}});
    router.addItem(QStringLiteral("/ip/hotspot/profile"),
                   {{QStringLiteral("name"), QStringLiteral("hsprof1")},
                    {QStringLiteral("hotspot-address"), QStringLiteral("10.5.50.1")},
                    {QStringLiteral("dns-name"), QStringLiteral("login.wifi")},
                    {QStringLiteral("html-directory"), QStringLiteral("hotspot")},
                    {QStringLiteral("login-by"), QStringLiteral("cookie,http-chap")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                   {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")},
                                                   {QStringLiteral("address-pool"), QStringLiteral("hs-pool")},
                                                   {QStringLiteral("profile"), QStringLiteral("hsprof1")}});
    sim::setRouterClock(router, QDateTime(QDate(2026, 12, 16), QTime(9, 30), Qt::UTC), sim::SimDateForm::v7);
    const QString batch = QStringLiteral("batch_1765800000000@vouchers.quillmeade.local");
    const struct {
        const char* name;
        const char* plan;
        const char* comment;
        const char* bytes;
    } vouchers[] = {
        {"Q7KM2P", "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "virtual", "0"},
        {"R4TW9X", "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "virtual", "0"},
        {"H3NB8L", "Week_5120:1:0:7:0:0:3000:1:0:0:0:0", "virtual", "0"},
        {"M9PZ2D", "Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1", "virtual", "0"},
        {"C5VX7Q", "Month_0:1:1:0:0:0:9000:0:0:0:0:0", "virtual", "0"},
        {"A2LK6W", "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "printed", "0"},
        {"B8QJ3N", "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "new", "0"},
        {"K7M2PQ", "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "-at:2026-12-16 08:10:00 -et:2026-12-17 08:10:00 -dl:1024",
         "734003200"},
        {"T6WR4Z", "Week_5120:1:0:7:0:0:3000:1:0:0:0:0", "-at:2026-12-12 19:00:00 -et:2026-12-19 19:00:00 -dl:5120",
         "2147483648"},
    };
    for (const auto& v : vouchers) {
        router.addItem(QStringLiteral("/ip/hotspot/user"),
                       {{QStringLiteral("name"), QString::fromLatin1(v.name)},
                        {QStringLiteral("password"), QString::fromLatin1(v.name)},
                        {QStringLiteral("profile"), QString::fromLatin1(v.plan)},
                        {QStringLiteral("comment"), QString::fromLatin1(v.comment)},
                        {QStringLiteral("email"), batch},
                        {QStringLiteral("disabled"), QStringLiteral("false")},
                        {QStringLiteral("bytes-in"), QString::fromLatin1(v.bytes)},
                        {QStringLiteral("bytes-out"), QStringLiteral("52428800")},
                        {QStringLiteral("uptime"), QStringLiteral("1h12m")},
                        {QStringLiteral("limit-bytes-total"), QStringLiteral("1073741824")}});
    }
    router.addItem(QStringLiteral("/ip/hotspot/active"),
                   {{QStringLiteral("user"), QStringLiteral("K7M2PQ")},
                    {QStringLiteral("address"), QStringLiteral("10.5.50.23")},
                    {QStringLiteral("mac-address"), QStringLiteral("3C:28:6D:41:9A:07")},
                    {QStringLiteral("uptime"), QStringLiteral("42m10s")},
                    {QStringLiteral("bytes-in"), QStringLiteral("18874368")},
                    {QStringLiteral("bytes-out"), QStringLiteral("2097152")}});
    router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                   {{QStringLiteral("mac-address"), QStringLiteral("3C:28:6D:41:9A:07")},
                    {QStringLiteral("host-name"), QStringLiteral("Galaxy-A14")},
                    {QStringLiteral("class-id"), QStringLiteral("android-dhcp-14")}});
    sim::RouterSimServer server(router, Clock::system());
    server.setCredentials(QStringLiteral("admin"), QStringLiteral("demo-password"));
    if (!server.listen()) return 1;
    setRouterApiPort(server.port());
    // A running clock on Myanmar's zone, four minutes behind, for the clock panel.
    for (const char* menu : {"/system/scheduler", "/system/script", "/ppp/secret", "/ip/hotspot/user", "/ip/address",
                             "/interface/pppoe-server/server"})
        router.defineMenu(QLatin1String(menu));
    // PPPoE subscribers for the dashboard's PPPoE world, judged on today's date.
    const QDate today = QDate::currentDate();
    const auto due = [&today](int days) { return today.addDays(days).toString(QStringLiteral("yyyy-MM-dd")); };
    const struct {
        const char* name;
        const char* profile;
        QString comment;
    } subscribers[] = {
        {"tower3", "Home 10M", QStringLiteral("qm|k:sub|st:active|exp:%1|nm:Tower 3").arg(due(-4))},
        {"shop12", "QM-EXPIRED", QStringLiteral("qm|k:sub|st:expired|exp:%1|op:Office 20M").arg(due(-1))},
        {"flat7b", "Home 10M", QStringLiteral("qm|k:sub|st:active|exp:%1|dl:10240|used:3100|nm:Flat 7B").arg(due(2))},
        {"cafe", "Office 20M", QStringLiteral("qm|k:sub|st:active|exp:%1|dl:51200|used:44000").arg(due(21))},
        {"clinic", "Office 20M", QStringLiteral("qm|k:sub|st:active|exp:%1").arg(due(12))},
        {"school", "Home 10M", QStringLiteral("qm|k:sub|st:paused|exp:%1|op:Home 10M").arg(due(30))},
        {"new01", "Home 10M", QStringLiteral("qm|k:sub|st:new")},
    };
    for (const auto& s : subscribers)
        router.addItem(QStringLiteral("/ppp/secret"), {{QStringLiteral("name"), QString::fromLatin1(s.name)},
                                                       {QStringLiteral("password"), QStringLiteral("pw-demo")},
                                                       {QStringLiteral("profile"), QString::fromLatin1(s.profile)},
                                                       {QStringLiteral("comment"), s.comment}});
    // The plans they are on, so the payment dialog has a price and a cycle.
    for (const char* plan : {"Home 10M|15000|2M/10M|1m", "Office 20M|30000|5M/20M|1m", "Night 5M|8000|1M/5M|30"}) {
        const QStringList p = QString::fromLatin1(plan).split(QLatin1Char('|'));
        router.addItem(QStringLiteral("/ppp/profile"),
                       {{QStringLiteral("name"), p[0]},
                        {QStringLiteral("rate-limit"), p[2]},
                        {QStringLiteral("comment"), QStringLiteral("qm|k:plan|price:%1|cycle:%2").arg(p[1], p[3])}});
    }
    for (const char* online : {"cafe", "clinic", "flat7b"})
        router.addItem(QStringLiteral("/ppp/active"), {{QStringLiteral("name"), QString::fromLatin1(online)}});
    sim::SimClock& routerClock = sim::SimClock::run(server);
    routerClock.setZone(QStringLiteral("Asia/Yangon"));
    routerClock.setRouterTime(myanmarNow(Clock::system().now()));
    routerClock.setError(-std::chrono::minutes(4));

    QTemporaryDir home;
    AppPaths::setAppSupportDirOverride(home.path());
    // The local databases too, so a run never shows what an earlier one recorded.
    AppPaths::setDatabasesDirOverride(QDir(home.path()).filePath(QStringLiteral("databases")));
    QWidget view;
    view.setWindowTitle(QStringLiteral("Quillmeade"));
    view.resize(wh.value(0).toInt(), wh.value(1).toInt());
    view.show();

    bool started = false;
    [](QWidget* v, bool* flag) -> QCoro::Task<> {
        const QStringList noArguments;
        co_await appMain(noArguments, v, nullptr);
        *flag = true;
    }(&view, &started);
    if (!waitFor([&] { return started; })) return 1;
    int rc = 0;
    if (!shootSignInSwitched(view, out, lang)) {
        std::fprintf(stderr, "appshots: the sign-in card did not switch its language\n");
        rc = 1;
    }
    LocaleController::instance().setLocale(lang);

    AppRouter::instance().go(QStringLiteral("/login"));
    if (!waitFor([] { return path() == QLatin1String("/login"); })) return 1;
    if (!shoot(view, out.filePath(QStringLiteral("sign-in-%1.png").arg(lang)))) rc = 1;
    AppRouter::instance().go(QStringLiteral("/signup"));
    waitFor([] { return path() == QLatin1String("/signup"); });

    auto* signUp = qobject_cast<SignUpDesktopView*>(AppRouter::instance().currentPage());
    if (!signUp) {
        std::fprintf(stderr, "appshots: the program did not start on the sign-up page (%s)\n", qPrintable(path()));
        return 1;
    }
    signUp->findChild<QLineEdit*>(QStringLiteral("signUpNameField"))->setText(QStringLiteral("Shop Owner"));
    signUp->findChild<QLineEdit*>(QStringLiteral("signUpEmailField"))->setText(QStringLiteral("owner@example.com"));
    signUp->findChild<QLineEdit*>(QStringLiteral("signUpPasswordField"))->setText(QStringLiteral("secret-1"));
    if (!shoot(view, out.filePath(QStringLiteral("sign-up-%1.png").arg(lang)))) rc = 1;
    signUp->findChild<QPushButton*>(QStringLiteral("signUpSubmitButton"))->click();
    if (!waitFor([] { return path() == QLatin1String("/router-select"); })) return 1;
    const QString shop = SharedPrefsService::shopDocId().value_or(QString());
    addRouter(QStringLiteral("shot-1"), shop, QStringLiteral("Front Desk"), QStringLiteral("127.0.0.1"),
              QStringLiteral("2026-12-15T10:00:00.000"));
    addRouter(QStringLiteral("shot-2"), shop, QString::fromUtf8("ဆိုင် ၂ Router"), QStringLiteral("192.168.10.1"),
              QStringLiteral("2026-12-14T09:30:00.000"));
    // Nothing leaves loopback: the unreachable router is on a loopback address nobody listens on.
    addRouter(QStringLiteral("shot-3"), shop, QStringLiteral("Back Room"), QStringLiteral("127.0.0.2"),
              QStringLiteral("2026-12-01T18:45:00.000"));
    addRouter(QStringLiteral("shot-4"), shop, QStringLiteral("Old Password"), QStringLiteral("127.0.0.1"),
              QStringLiteral("2026-11-20T08:15:00.000"), QStringLiteral("changed-on-the-router"));

    AppRouter::instance().go(QStringLiteral("/router-init"));
    if (!waitFor([] { return path() == QLatin1String("/router-select"); })) return 1;
    if (!shoot(view, out.filePath(QStringLiteral("router-list-%1.png").arg(lang)))) rc = 1;

    // Discovery with a reset router answering, the add form and basic set-up.
    {
        sim::SimRouter reset;
        sim::applyFactoryPreset(reset);
        sim::SimMndpResponder mndp(reset);
        mndp.listen(QHostAddress(QStringLiteral("127.0.0.2")));
        AppRouter::instance().push(QStringLiteral("/router-create"));
        if (!waitFor([] { return path() == QLatin1String("/router-create"); })) return 1;
        for (int i = 0; i < 5; ++i) {
            waitFor([] { return false; }, 300);
            mndp.announce(QHostAddress::LocalHost);
        }
        waitFor([] { return false; }, 500);
        if (!shoot(view, out.filePath(QStringLiteral("discovery-%1.png").arg(lang)))) rc = 1;
        AppRouter::instance().push(QStringLiteral("/router-add-form"),
                                   {{QStringLiteral("ip"), QStringLiteral("192.168.88.1")}});
        if (!waitFor([] { return path() == QLatin1String("/router-add-form"); })) return 1;
        waitFor([] { return false; }, 300);
        if (!shoot(view, out.filePath(QStringLiteral("add-router-%1.png").arg(lang)))) rc = 1;
        AppRouter::instance().push(QStringLiteral("/router-basic-config"),
                                   {{QStringLiteral("ip"), QStringLiteral("192.168.88.1")}});
        if (!waitFor([] { return path() == QLatin1String("/router-basic-config"); })) return 1;
        waitFor([] { return false; }, 300);
        if (!shoot(view, out.filePath(QStringLiteral("basic-setup-%1.png").arg(lang)))) rc = 1;
        AppRouter::instance().go(QStringLiteral("/router-init"));
        if (!waitFor([] { return path() == QLatin1String("/router-select"); })) return 1;
    }
    auto* list = qobject_cast<RouterSelectDesktopView*>(AppRouter::instance().currentPage());
    if (!list) return 1;
    auto activate = [list](const QString& name) {
        for (int row = 0; row < int(list->table()->pageItems().size()); ++row) {
            if (list->table()->cellText(row, 0) == name) list->table()->activateRow(row);
        }
    };
    auto pickLocal = [&](const QString& name, const QString& shot) -> bool {
        activate(name);
        QDialog* mode = nullptr;
        if (!waitFor([&] { return (mode = visibleDialog(QStringLiteral("connectModeDialog"))) != nullptr; }))
            return false;
        if (!shot.isEmpty() && !shootWithDialog(view, mode, out.filePath(shot))) rc = 1;
        mode->findChild<QPushButton*>(QStringLiteral("modeTileLocal"))->click();
        return true;
    };
    // The mode dialog, then an unreachable router's failure.
    if (!pickLocal(QStringLiteral("Back Room"), QStringLiteral("mode-dialog-%1.png").arg(lang))) return 1;
    QDialog* failure = nullptr;
    if (!waitFor([&] { return (failure = visibleDialog(QStringLiteral("loginFailureDialog"))) != nullptr; }, 60000)) {
        std::fprintf(stderr, "appshots: no failure dialog for the unreachable router\n");
        return 1;
    }
    if (!shootWithDialog(view, failure, out.filePath(QStringLiteral("unreachable-%1.png").arg(lang)))) rc = 1;
    failure->findChild<QPushButton*>(QStringLiteral("loginFailureOk"))->click();
    waitFor([] { return visibleDialog(QStringLiteral("loginFailureDialog")) == nullptr; });
    // A router that refuses the saved password asks for it again.
    if (!pickLocal(QStringLiteral("Old Password"), QString())) return 1;
    QDialog* recovery = nullptr;
    if (!waitFor([&] { return (recovery = visibleDialog(QStringLiteral("routerRecoveryDialog"))) != nullptr; },
                 60000)) {
        std::fprintf(stderr, "appshots: no recovery dialog for the refused password\n");
        return 1;
    }
    if (!shootWithDialog(view, recovery, out.filePath(QStringLiteral("refused-password-%1.png").arg(lang)))) rc = 1;
    recovery->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
    waitFor([] { return visibleDialog(QStringLiteral("routerRecoveryDialog")) == nullptr; });

    // The Edit router settings dialog of "Front Desk".
    for (int row = 0; row < int(list->table()->pageItems().size()); ++row) {
        if (list->table()->cellText(row, 0) != QLatin1String("Front Desk")) continue;
        std::unique_ptr<QMenu> menu(list->table()->contextMenuFor(row));
        if (!menu) continue;
        for (QAction* a : menu->actions())
            if (a->text() == AppLocalizations::current().text("rtrEditSettings")) a->trigger();
    }
    QDialog* edit = nullptr;
    if (waitFor([&] { return (edit = visibleDialog(QStringLiteral("editRouterDialog"))) != nullptr; })) {
        if (!shootWithDialog(view, edit, out.filePath(QStringLiteral("edit-router-%1.png").arg(lang)))) rc = 1;
        edit->findChild<QPushButton*>(QStringLiteral("editCancel"))->click();
        waitFor([] { return visibleDialog(QStringLiteral("editRouterDialog")) == nullptr; });
    } else {
        std::fprintf(stderr, "appshots: no Edit router settings dialog\n");
        rc = 1;
    }

    // Opens "Front Desk" locally: the dashboard, a placeholder panel, the language panel.
    if (!pickLocal(QStringLiteral("Front Desk"), QString())) return 1;
    if (!waitFor([] { return path() == QLatin1String("/dashboard"); }, 60000)) {
        std::fprintf(stderr, "appshots: the router did not open (%s)\n", qPrintable(path()));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) std::fprintf(stderr, "  open: %s\n", qPrintable(w->objectName()));
        return 1;
    }
    // The entry check of this router ends before the dashboard is shot.
    waitFor(
        [&view] {
            auto* gate = view.findChild<RouterAutoUpgradeGate*>();
            return !gate || (gate->lastOutcome().has_value() && !gate->cover());
        },
        60000);
    if (!shoot(view, out.filePath(QStringLiteral("dashboard-%1.png").arg(lang)))) rc = 1;
    // The toast of an action a router switch stopped on the router left behind, over the router now open.
    showAppToast(windowShopSees() ? windowShopSees() : &view, stoppedActionText(QStringLiteral("Back Room")));
    if (!shoot(view, out.filePath(QStringLiteral("stop-toast-%1.png").arg(lang)))) rc = 1;
    delete currentAppToast();
    // The PPPoE world, loaded.
    if (auto* dash = view.findChild<DashboardDesktopView*>()) {
        dash->setServer(DashServer::pppoe);
        detach(dash->loadSelectedWorld(), QStringLiteral("appshots"));
        if (!waitFor([dash] { return dash->pppoeLoadedAt().has_value() && !dash->loading(); }, 60000)) rc = 1;
        if (!shoot(view, out.filePath(QStringLiteral("dashboard-pppoe-%1.png").arg(lang)))) rc = 1;
        dash->setServer(DashServer::hotspot);
    }
    if (!shootGateCovers(view, out, lang)) rc = 1;
    // The subscriber status page's confirm dialog.
    {
        auto* statusPage = new StatusPageDialog(StatusPageDialogKind::turnOn, QStringLiteral("10.20.20.254"),
                                                std::nullopt, 460, &view);
        statusPage->show();
        if (!shootWithDialog(view, statusPage, out.filePath(QStringLiteral("status-page-dialog-%1.png").arg(lang))))
            rc = 1;
        delete statusPage;
    }
    QWidget* dashboardPage = AppRouter::instance().currentPage();
    auto* dashboardShell = qobject_cast<DesktopShell*>(dashboardPage);
    if (!dashboardShell && dashboardPage) dashboardShell = dashboardPage->findChild<DesktopShell*>();
    if (auto* shell = dashboardShell) {
        shell->tapRail(QStringLiteral("hotspot"));
        settle(200);
        shell->tapRail(QStringLiteral("hotspot.plans"));
        if (!shoot(view, out.filePath(QStringLiteral("placeholder-panel-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        shell->tapRail(QStringLiteral("language"));
        if (!shoot(view, out.filePath(QStringLiteral("language-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        // The router clock panel once the clock is read, and the software version page.
        shell->tapRail(QStringLiteral("admin.routerClock"));
        waitFor([] {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == QLatin1String("clockPage") && w->isVisible()) return true;
            return false;
        });
        if (!shoot(view, out.filePath(QStringLiteral("router-clock-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        shell->tapRail(QStringLiteral("softwareVersion"));
        settle(1500);
        if (!shoot(view, out.filePath(QStringLiteral("software-version-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        // Remote WinBox with the shop's routers (a remote one, newest, is
        // chosen first), and the terminal on the opened router, whose SSH
        // console the simulator plays on port 22 of loopback.
        addRouter(QStringLiteral("shot-remote"), shop, QStringLiteral("Branch Office"), QStringLiteral("192.168.20.1"),
                  QStringLiteral("2026-12-16T08:00:00.000"), QStringLiteral("demo-password"),
                  {{QStringLiteral("mode"), QStringLiteral("remote")},
                   {QStringLiteral("remote_ip"), QStringLiteral("10.8.0.7/32")},
                   {QStringLiteral("hardware_model"), QStringLiteral("hAP ac2")}});
        shell->tapRail(QStringLiteral("winbox"));
        settle(1500);
        if (!shoot(view, out.filePath(QStringLiteral("winbox-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        {
            bool removed = false;
            [](bool* flag) -> QCoro::Task<> {
                try {
                    co_await cloud::Cloud::instance().documents().remove(QStringLiteral("routers/shot-remote"));
                } catch (const std::exception&) {}
                *flag = true;
            }(&removed);
            waitFor([&] { return removed; });
        }
        sim::SimSshServer console(router);
        console.setCredentials(QStringLiteral("admin"), QStringLiteral("demo-password"));
        console.setShellGreeting(QByteArrayLiteral("\r\n  MikroTik RouterOS 7.14.3\r\n\r\n"));
        if (!console.listen(QHostAddress::LocalHost, 22))
            std::fprintf(stderr, "appshots: port 22 is taken; the terminal shows its failure\n");
        shell->tapRail(QStringLiteral("terminal"));
        settle(1500);
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("terminal-view") && w->isVisible()) {
                for (const QChar c : QStringLiteral(":put \"Hotspot ready\"")) {
                    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(w, &key);
                }
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                QApplication::sendEvent(w, &enter);
            }
        settle(800);
        if (!shoot(view, out.filePath(QStringLiteral("terminal-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        // The four PPPoE panels.
        shell->tapRail(QStringLiteral("pppoe"));
        settle(200);
        for (const char* panel : {"pppoe.subscribers", "pppoe.plans", "pppoe.sales", "pppoe.setup"}) {
            const QString id = QString::fromLatin1(panel);
            shell->tapRail(id);
            settle(1500);
            const QString file = QString(id).replace(QLatin1Char('.'), QLatin1Char('-'));
            if (!shoot(view, out.filePath(QStringLiteral("%1-%2.png").arg(file, lang)))) rc = 1;
            if (id == QLatin1String("pppoe.subscribers") && !shootRenewDialog(view, out, lang)) rc = 1;
            shell->controller()->closeFocused();
        }
        if (!shootPppoeStory(shell, view, out, lang, routerClock)) {
            std::fprintf(stderr, "appshots: the PPPoE subscriber story did not finish\n");
            rc = 1;
        }
        // The LAN Management and Network Layout panels once read.
        shell->tapRail(QStringLiteral("lan"));
        settle(1500);
        if (!shoot(view, out.filePath(QStringLiteral("lan-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
        shell->tapRail(QStringLiteral("admin.vlanMigration"));
        settle(1500);
        if (!shoot(view, out.filePath(QStringLiteral("vlan-migration-%1.png").arg(lang)))) rc = 1;
        shell->controller()->closeFocused();
    }
    AppRouter::instance().push(QStringLiteral("/router-clock"));
    waitFor([] {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("clockPage") && w->isVisible()) return true;
        return false;
    });
    if (!shoot(view, out.filePath(QStringLiteral("router-clock-screen-%1.png").arg(lang)))) rc = 1;
    AppRouter::instance().back();
    AppRouter::instance().push(QStringLiteral("/lan_managment"));
    settle(1500);
    if (!shoot(view, out.filePath(QStringLiteral("lan-screen-%1.png").arg(lang)))) rc = 1;
    AppRouter::instance().back();
    AppRouter::instance().push(QStringLiteral("/topology"));
    if (!shoot(view, out.filePath(QStringLiteral("placeholder-page-%1.png").arg(lang)))) rc = 1;
    AppRouter::instance().back();
    AppRouter::instance().push(QStringLiteral("/global-fleet"));
    if (!waitFor([] { return path() == QLatin1String("/global-fleet"); })) return 1;
    if (!shoot(view, out.filePath(QStringLiteral("my-shops-%1.png").arg(lang)))) rc = 1;
    AppRouter::instance().go(QStringLiteral("/settings"));
    if (!waitFor([] { return path() == QLatin1String("/settings"); })) return 1;
    if (!shoot(view, out.filePath(QStringLiteral("settings-%1.png").arg(lang)))) rc = 1;

    // The hotspot plans panel, then the plan dialog for one plan.
    AppRouter::instance().go(QStringLiteral("/dashboard"));
    waitFor([] { return path() == QLatin1String("/dashboard"); });
    settle(800);
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* shell = qobject_cast<DesktopShell*>(w); shell && shell->isVisible()) {
            shell->tapRail(QStringLiteral("hotspot"));
            shell->tapRail(QStringLiteral("hotspot.plans"));
        }
    }
    HotspotPlansDesktopView* plansPage = nullptr;
    const bool listed = waitFor([&] {
        plansPage = nullptr;
        // A panel opened earlier can still exist hidden: take the one shown.
        for (QWidget* w : QApplication::allWidgets())
            if (auto* p = qobject_cast<HotspotPlansDesktopView*>(w); p && p->isVisible()) plansPage = p;
        return plansPage && plansPage->visibleProfiles().size() == plans.size();
    });
    if (!listed) {
        std::fprintf(stderr, "appshots: the plans panel did not list the plans (%s, %d listed)\n",
                     plansPage ? "open" : "not open", plansPage ? int(plansPage->visibleProfiles().size()) : -1);
        shoot(view, out.filePath(QStringLiteral("plans-failed-%1.png").arg(lang)));
        rc = 1;
    } else {
        if (!shoot(view, out.filePath(QStringLiteral("plans-%1.png").arg(lang)))) rc = 1;
        // A new plan as a first sale makes it: the dialog, typed into, and its three pickers.
        // A reload still running refuses Add Plan: wait as a user waits for the button.
        waitFor([&] {
            auto* add = plansPage->findChild<QPushButton*>(QStringLiteral("plansAddButton"));
            return add && add->isEnabled();
        });
        plansPage->addPlan();
        QDialog* adding = nullptr;
        if (waitFor([&] { return (adding = visibleDialog(QStringLiteral("planDialog"))) != nullptr; })) {
            adding->findChild<QLineEdit*>(QStringLiteral("planNameField"))->setText(QStringLiteral("1 Day"));
            adding->findChild<QLineEdit*>(QStringLiteral("planPriceField"))->setText(QStringLiteral("1000"));
            settle(300);
            if (!shootWithDialog(view, adding, out.filePath(QStringLiteral("add-plan-%1.png").arg(lang)))) rc = 1;
            const std::pair<const char*, const char*> pickers[] = {{"planSpeedTile", "speedDialog"},
                                                                   {"planDataTile", "dataDialog"},
                                                                   {"planDurationTile", "durationDialog"}};
            for (const auto& entry : pickers) {
                const char* const picker = entry.second;
                adding->findChild<QPushButton*>(QString::fromLatin1(entry.first))->click();
                QDialog* d = nullptr;
                if (!waitFor([&] { return (d = visibleDialog(QString::fromLatin1(picker))) != nullptr; })) {
                    std::fprintf(stderr, "appshots: no %s\n", picker);
                    rc = 1;
                    continue;
                }
                const QString file = out.filePath(QStringLiteral("%1-%2.png").arg(QString::fromLatin1(picker), lang));
                if (!shootWithDialog(view, d, file)) rc = 1;
                d->reject();
                waitFor([&] { return visibleDialog(QString::fromLatin1(picker)) == nullptr; });
            }
            adding->reject();
            waitFor([] { return visibleDialog(QStringLiteral("planDialog")) == nullptr; });
        } else {
            std::fprintf(stderr, "appshots: Add Plan opened no plan dialog\n");
            shoot(view, out.filePath(QStringLiteral("add-plan-failed-%1.png").arg(lang)));
            rc = 1;
        }
        plansPage->editPlan(plansPage->visibleProfiles().at(2));
        QDialog* dialog = nullptr;
        if (waitFor([&] { return (dialog = visibleDialog(QStringLiteral("planDialog"))) != nullptr; })) {
            settle(400);
            const QImage img = dialog->grab().toImage();
            const QString file = out.filePath(QStringLiteral("plan-dialog-%1.png").arg(lang));
            if (img.isNull() || !img.save(file)) rc = 1;
            std::fprintf(stderr, "appshots: wrote %s\n", qPrintable(file));
            dialog->reject();
        } else {
            rc = 1;
        }
    }
    // The voucher inventory and a voucher's detail, then the look-up of the
    // online voucher with its extend and reset dialogs.
    auto openPanel = [](const QString& entry) {
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* shell = qobject_cast<DesktopShell*>(w); shell && shell->isVisible()) {
                shell->controller()->closeFocused();
                shell->tapRail(QStringLiteral("hotspot"));
                shell->tapRail(entry);
            }
        }
    };
    auto findWidget = []<typename T>(T*) -> T* {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* p = qobject_cast<T*>(w); p && p->isVisible()) return p;
        return nullptr;
    };
    openPanel(QStringLiteral("hotspot.vouchers"));
    VoucherBucketDesktopView* inventory = nullptr;
    const bool inventoryListed = waitFor([&] {
        inventory = findWidget(static_cast<VoucherBucketDesktopView*>(nullptr));
        return inventory && inventory->table() && inventory->table()->pageItems().size() == 5;
    });
    if (!inventoryListed) {
        std::fprintf(stderr, "appshots: the voucher inventory did not list the virtual vouchers\n");
        if (inventory) shoot(view, out.filePath(QStringLiteral("vouchers-failed-%1.png").arg(lang)));
        rc = 1;
    } else {
        if (auto* countAll = inventory->findChild<QToolButton*>(QStringLiteral("vouchersCountAll"))) countAll->click();
        waitFor([&] {
            auto* chip = inventory->findChild<QPushButton*>(QStringLiteral("bucketChip-activated"));
            return chip && chip->text().endsWith(QLatin1Char('2'));
        });
        if (!shoot(view, out.filePath(QStringLiteral("vouchers-%1.png").arg(lang)))) rc = 1;
        inventory->table()->activateRow(0);
        QDialog* detail = nullptr;
        if (waitFor([&] { return (detail = visibleDialog(QStringLiteral("voucherDetailDialog"))) != nullptr; })) {
            settle(800);
            if (!shootWithDialog(view, detail, out.filePath(QStringLiteral("voucher-detail-%1.png").arg(lang)))) rc = 1;
            detail->accept();
        } else {
            rc = 1;
        }
    }
    openPanel(QStringLiteral("hotspot.checkVoucher"));
    VoucherCheckDesktopView* check = nullptr;
    waitFor([&] { return (check = findWidget(static_cast<VoucherCheckDesktopView*>(nullptr))) != nullptr; });
    if (!check) {
        std::fprintf(stderr, "appshots: the voucher look-up did not open\n");
        rc = 1;
    } else {
        check->codeField()->setText(QStringLiteral("K7M2PQ"));
        check->findChild<QPushButton*>(QStringLiteral("vcSearch"))->click();
        const bool found = waitFor([&] {
            auto* title = check->findChild<QLabel*>(QStringLiteral("vcCodeTitle"));
            return title && title->isVisible() && check->findChild<QPushButton*>(QStringLiteral("vcExtend"));
        });
        if (!shoot(view, out.filePath(QStringLiteral("voucher-check-%1.png").arg(lang))) || !found) rc = 1;
        const auto dialogShot = [&](const char* button, const char* dialogName, const char* file) {
            auto* b = check->findChild<QPushButton*>(QString::fromLatin1(button));
            if (!b) {
                rc = 1;
                return;
            }
            b->click();
            QDialog* d = nullptr;
            if (!waitFor([&] { return (d = visibleDialog(QString::fromLatin1(dialogName))) != nullptr; })) {
                std::fprintf(stderr, "appshots: no %s\n", dialogName);
                rc = 1;
                return;
            }
            if (!shootWithDialog(view, d, out.filePath(QString::fromLatin1(file).arg(lang)))) rc = 1;
            d->reject();
            waitFor([&] { return visibleDialog(QString::fromLatin1(dialogName)) == nullptr; });
        };
        if (found) {
            dialogShot("vcExtend", "extendDialog", "extend-dialog-%1.png");
            dialogShot("vcResetUsage", "resetDialog", "reset-dialog-%1.png");
        }
    }
    // The sales screens: My Sales, Reports, Resellers and Sale Tracking.
    const auto panelShot = [&](const char* entry, const char* pageName, const char* file) {
        openPanel(QString::fromLatin1(entry));
        const bool open = waitFor([&] {
            for (QWidget* w : QApplication::allWidgets())
                if (w->objectName() == QLatin1String(pageName) && w->isVisible()) return true;
            return false;
        });
        settle(1500);
        if (!open) std::fprintf(stderr, "appshots: %s did not open\n", entry);
        if (!shoot(view, out.filePath(QString::fromLatin1(file).arg(lang))) || !open) rc = 1;
    };
    panelShot("hotspot.sales", "salesPage", "my-sales-%1.png");
    panelShot("hotspot.reports", "reportsPage", "reports-%1.png");
    panelShot("hotspot.reseller", "resellersPage", "resellers-%1.png");
    panelShot("hotspot.saleTracking", "saleTrackingPage", "sale-tracking-%1.png");
    // The theme editor, its library and its colour picker.
    panelShot("theme", "themeEditor", "theme-editor-%1.png");
    const auto themeDialog = [&](const char* button, const char* dialogName, const char* file) {
        QPushButton* b = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String(button) && w->isVisible()) b = qobject_cast<QPushButton*>(w);
        QDialog* d = nullptr;
        if (b) b->click();
        if (!b || !waitFor([&] { return (d = visibleDialog(QString::fromLatin1(dialogName))) != nullptr; })) {
            std::fprintf(stderr, "appshots: no %s\n", dialogName);
            rc = 1;
            return;
        }
        settle(300);
        if (!shootWithDialog(view, d, out.filePath(QString::fromLatin1(file).arg(lang)))) rc = 1;
        d->reject();
        waitFor([&] { return visibleDialog(QString::fromLatin1(dialogName)) == nullptr; });
    };
    themeDialog("themeLibraryButton", "themeLibrary", "theme-library-%1.png");
    themeDialog("themeBgColour", "themeColourPicker", "theme-colour-picker-%1.png");
    for (QWidget* w : QApplication::allWidgets())
        if (auto* shell = qobject_cast<DesktopShell*>(w); shell && shell->isVisible())
            shell->controller()->closeFocused();
    if (!shootMembers(view, out, lang)) rc = 1;
    // The settings hub's "User Accounts" row: the members page.
    AppRouter::instance().go(QStringLiteral("/settings"));
    waitFor([] { return path() == QLatin1String("/settings"); });
    AppRouter::instance().push(QStringLiteral("/admin-users"));
    if (!waitFor([] { return path() == QLatin1String("/admin-users"); })) rc = 1;
    settle(800);
    if (!shoot(view, out.filePath(QStringLiteral("user-accounts-page-%1.png").arg(lang)))) rc = 1;
    if (!shootLongShopName(view, out, lang, shop)) {
        std::fprintf(stderr, "appshots: the dashboard of the long shop name was not shot\n");
        rc = 1;
    }
    cloud::Cloud::resetInstance();
    std::fflush(stderr);
    std::_Exit(rc);
}
