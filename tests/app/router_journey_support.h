#pragma once

// The journeys' program in a child process, on simulated routers: the fixtures and helpers.

#include "app/app_main.h"
#include "app/routes/app_router.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/desktop_shell.h"
#include "features/plans/view_desktop/plan_dialog.h"
#include "core/desktop/shell/desktop_workspace.h"
#include "core/desktop/shell/nav_item.h"
#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/desktop/table/desktop_table_view.h"
#include "core/widgets/toast/app_toast.h"
#include "features/auth/view_desktop/sign_up_desktop_view.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/view_desktop/voucher_sheet_dialog.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/report/view_desktop/reports_desktop_view.h"
#include "features/router/service/router_enrolment.h"
#include "features/router/view_desktop/router_select_desktop_view.h"
#include "features/router/viewmodel/router_view_model.h"
#include "platform/cloud/cloud.h"
#include "tests/support/escpos_decoder.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/port_listener.h"
#include "tests/support/private_modes.h"
#include "tests/support/shown_messages.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_remote_login.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_ssh.h"
#include "tools/routersim/sim_voucher_lists.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDate>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QComboBox>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace qm::router_journey_tests {
using qm::test::run;
using qm::test::spinUntil;

inline constexpr auto kJourneyStep = std::chrono::seconds(30);

// A receipt printer for a journey: a raw queue of a private cupsd whose
// device is a listener of the parent, in the parent's network.
struct JourneyPrinter {
    test::PortListener listener;
    QString queue = QStringLiteral("qmslip");
};

// The app keeps its registry for the whole process, so each journey runs in a
// child process of this test program; with `ownNetwork`, in a network
// namespace of its own with only loopback up; with `printer`, beside a
// private cupsd (tests/support/with_cupsd.sh) that holds the printer's queue.
inline ::testing::AssertionResult journeyPasses(const QString& inner,
                                                const QString& fixture = QStringLiteral("RouterJourneyRun"),
                                                bool ownNetwork = false, JourneyPrinter* printer = nullptr) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments{QStringLiteral("--gtest_filter=") + fixture + QStringLiteral(".DISABLED_") + inner,
                          QStringLiteral("--gtest_also_run_disabled_tests")};
    if (ownNetwork) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()) return ::testing::AssertionFailure() << "unshare is not installed";
        arguments = QStringList{QStringLiteral("-rn"),     QStringLiteral("bash"),
                                QStringLiteral("-c"),      QStringLiteral("ip link set lo up && exec \"$@\""),
                                QStringLiteral("journey"), program} +
                    arguments;
        program = unshare;
    }
    const QString cupsd =
        QDir(qEnvironmentVariable("QM_SOURCE_DIR")).filePath(QStringLiteral("tests/support/with_cupsd.sh"));
    if (printer && !qEnvironmentVariable("QM_SOURCE_DIR").isEmpty() && QFile::exists(cupsd)) {
        // The queue is made once cupsd answers; the child reaches cupsd by its socket's path.
        env.insert(QStringLiteral("QM_JOURNEY_SLIP_QUEUE"), printer->queue);
        env.insert(QStringLiteral("QM_JOURNEY_SLIP_DEVICE"),
                   QStringLiteral("socket://127.0.0.1:%1").arg(printer->listener.port()));
        arguments =
            QStringList{cupsd,
                        QStringLiteral("bash"),
                        QStringLiteral("-c"),
                        QStringLiteral("lpadmin -p \"$QM_JOURNEY_SLIP_QUEUE\" -E -v \"$QM_JOURNEY_SLIP_DEVICE\" "
                                       "-m raw 2>/dev/null && exec \"$@\""),
                        QStringLiteral("journey"),
                        program} +
            arguments;
        program = QStringLiteral("bash");
    }
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    // The event loop runs meanwhile: the printer's listener takes what cupsd sends.
    if (!spinUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(180))) {
        child.terminate();
        if (!child.waitForFinished(5'000)) child.kill();
        child.waitForFinished();
        return ::testing::AssertionFailure() << "journey did not end:\n" << child.readAll().toStdString();
    }
    const QByteArray out = child.readAll();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !out.contains("[  PASSED  ] 1 test."))
        return ::testing::AssertionFailure() << out.toStdString();
    return ::testing::AssertionSuccess();
}

inline QDialog* journeyDialog(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->objectName() == name && d->isVisible()) return d;
    }
    return nullptr;
}

inline QString journeyPath() { return AppRouter::instance().currentPath(); }

// The standalone simulator: its path is named from this program's folder,
// wherever the program is started from.
inline QString routersimProgram() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(QM_ROUTERSIM_BINARY);
}

template <typename W>
W* journeyWidget() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
    return nullptr;
}

// The program from its start on the embedded cloud in a temporary folder, with
// a simulated router on loopback.
class RouterJourneyRun : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        cloud::Cloud::resetInstance();
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("board-name"), QStringLiteral("hAP ac2")},
                                                              {QStringLiteral("version"), QStringLiteral("7.14.3")}});
        router.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("model"), QStringLiteral("RBD52G")}});
        router.setValues(QStringLiteral("/system/license"),
                         {{QStringLiteral("software-id"), QStringLiteral("abcd-1234")}});
        router.addItem(QStringLiteral("/interface/ethernet"),
                       {{QStringLiteral("name"), QStringLiteral("ether1")},
                        {QStringLiteral("mac-address"), QStringLiteral("4c:5e:0c:11:22:33")}});
        server = std::make_unique<sim::RouterSimServer>(router, Clock::system());
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
        ASSERT_TRUE(server->listen());
        setRouterApiPort(server->port());
    }

    // Starts the program, signs up through the sign-up page and lands on the router list.
    void signUpToTheRouterList() {
        view.resize(1200, 800);
        view.show();
        run(appMain({}, &view, nullptr));
        ASSERT_EQ(journeyPath(), QStringLiteral("/signup"));
        auto* page = qobject_cast<SignUpDesktopView*>(AppRouter::instance().currentPage());
        ASSERT_NE(page, nullptr);
        page->findChild<QLineEdit*>(QStringLiteral("signUpNameField"))->setText(QStringLiteral("Shop Owner"));
        page->findChild<QLineEdit*>(QStringLiteral("signUpEmailField"))->setText(QStringLiteral("owner@example.com"));
        page->findChild<QLineEdit*>(QStringLiteral("signUpPasswordField"))->setText(QStringLiteral("secret-1"));
        page->findChild<QPushButton*>(QStringLiteral("signUpSubmitButton"))->click();
        ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/router-select"); }, kJourneyStep))
            << journeyPath().toStdString();
        ASSERT_TRUE(SharedPrefsService::shopDocId().has_value());
    }

    // The shop's router record in the cloud, at the simulator.
    void addRouterRecord(const QString& password) {
        const QString shop = *SharedPrefsService::shopDocId();
        run(cloud::Cloud::instance().documents().set(
            QStringLiteral("routers/journey-1"),
            {{QStringLiteral("shop_id"), shop},
             {QStringLiteral("name"), QStringLiteral("Front Desk")},
             {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
             {QStringLiteral("username"), QStringLiteral("admin")},
             {QStringLiteral("password"), password},
             {QStringLiteral("serial_number"), QString()},
             {QStringLiteral("created_at"), QStringLiteral("2026-12-15T10:00:00.000")}}));
    }

    // Through the start page to the list, which then shows the router; opens it locally.
    RouterSelectDesktopView* openLocallyFromTheStartPage() {
        AppRouter::instance().go(QStringLiteral("/router-init"));
        EXPECT_EQ(journeyPath(), QStringLiteral("/router-init"));
        RouterSelectDesktopView* list = nullptr;
        const bool shown = spinUntil(
            [&] {
                list = qobject_cast<RouterSelectDesktopView*>(AppRouter::instance().currentPage());
                return list && list->table()->pageItems().size() == 1;
            },
            kJourneyStep);
        EXPECT_TRUE(shown);
        if (!shown) return nullptr;
        EXPECT_EQ(list->table()->cellText(0, 0), QStringLiteral("Front Desk"));
        list->table()->activateRow(0);
        QDialog* mode = nullptr;
        EXPECT_TRUE(spinUntil([&] { return (mode = journeyDialog(QStringLiteral("connectModeDialog"))) != nullptr; }));
        if (!mode) return nullptr;
        mode->findChild<QPushButton*>(QStringLiteral("modeTileLocal"))->click();
        return list;
    }

    QTemporaryDir dir;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    QWidget view;
};

// A factory-reset router on a loopback address of its own: API, SSH (with a
// "flash" disk) and MNDP there; the enrolment made at the start reaches it
// there, and its own waits run on a fake clock the journey moves.
class RouterAddJourneyRun : public RouterJourneyRun {
protected:
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        AppPaths::setDatabasesDirOverride(QDir(dir.path()).filePath(QStringLiteral("databases")));
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        cloud::Cloud::resetInstance();
        routerHost = QHostAddress(QStringLiteral("127.77.%1.20").arg(QCoreApplication::applicationPid() % 200 + 20));
        here = QHostAddress(QStringLiteral("127.77.%1.11").arg(QCoreApplication::applicationPid() % 200 + 20));
        sim::applyFactoryPreset(router);
        router.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), QStringLiteral("Bench hAP")}});
        sim::addFlashDisk(router);
        const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(admin);
        router.updateItem(QStringLiteral("/user"), admin->value(QStringLiteral(".id")),
                          {{QStringLiteral("password"), QStringLiteral("S3cret-pass")}});
        server = std::make_unique<sim::RouterSimServer>(router, Clock::system());
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("S3cret-pass"));
        ASSERT_TRUE(server->listen(routerHost));
        ssh = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(ssh->listen(routerHost)) << ssh->errorString().toStdString();
        mndp = std::make_unique<sim::SimMndpResponder>(router);
        ASSERT_TRUE(mndp->listen(routerHost));
        setRouterApiPort(server->port());

        EnrolmentSeams e;
        e.waitClock = &waits();
        const quint16 api = server->port();
        const quint16 sshPort = ssh->port();
        e.endpoints = [api, sshPort](const QString& address) { return RouterEndpoint{address, api, sshPort, 1}; };
        e.settings = [] {
            EnrolmentSettings s = EnrolmentSettings::current();
            s.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
            return s;
        };
        e.interfaces = [] { return std::optional<QList<InterfaceAddress>>(QList<InterfaceAddress>{}); };
        e.mndp.probeTarget = routerHost;
        e.mndp.fallbackAddress = here;
        const QString local = here.toString();
        e.mndp.interfaces = [local] {
            return std::optional<QList<InterfaceAddress>>(QList<InterfaceAddress>{{local, QStringLiteral("lo-a")}});
        };
        setEnrolmentSeams(std::move(e));
    }

    // The enrolment outlives the test (the app keeps it), so its clock does too.
    static FakeClock& waits() {
        static auto* clock = new FakeClock;
        return *clock;
    }

    // Runs the app until `done`, moving the enrolment's own clock to each of
    // its timers; toasts shown on the way are kept.
    bool driveUntil(const std::function<bool()>& done) {
        const bool ok = qm::test::drive(waits(), [&] {
            keepToast();
            return done();
        });
        keepToast();
        return ok;
    }
    void keepToast() {
        if (QLabel* t = currentAppToast(); t && (toasts.isEmpty() || toasts.last() != t->text())) toasts << t->text();
    }
    QVariantMap cloudDoc(const QString& path) { return run(cloud::Cloud::instance().documents().get(path)).data; }

    QHostAddress routerHost;
    QHostAddress here;
    std::unique_ptr<sim::SimSshServer> ssh;
    std::unique_ptr<sim::SimMndpResponder> mndp;
    qm::test::ShownMessages shown;
    QStringList& toasts = shown.toasts;
};

// The standalone routersim as the README starts it, on 127.0.0.1:8728 of the
// journey's own network namespace, with its SSH side on port 22 where the
// program looks for it; the program keeps its own endpoints and ports. The
// simulator is another process on real time, so the program runs on real time
// too and every step waits a bounded while.
class FirstSaleJourneyRun : public RouterAddJourneyRun {
protected:
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        AppPaths::setDatabasesDirOverride(QDir(dir.path()).filePath(QStringLiteral("databases")));
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        cloud::Cloud::resetInstance();
        statePath = dir.filePath(QStringLiteral("sim.json"));
        ASSERT_TRUE(startSim()) << simOutput.toStdString();
        EnrolmentSeams e;
        e.waitClock = waitClock();
        e.mndp.clock = &Clock::system(); // discovery hears the simulator's announcements on real time
        e.settings = [] {
            EnrolmentSettings s = EnrolmentSettings::current();
            s.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
            return s;
        };
        e.interfaces = [] { return std::optional<QList<InterfaceAddress>>(QList<InterfaceAddress>{}); };
        setEnrolmentSeams(std::move(e));
    }
    // The enrolment's waits: the system's clock here.
    virtual Clock* waitClock() { return nullptr; }
    void TearDown() override { stopSim(); }

    bool startSim() { return startSimOn(simProcess, QStringLiteral("127.0.0.1"), statePath, simOutput); }
    // The simulator on `address`:8728 with its SSH side on port 22 there.
    static bool startSimOn(std::unique_ptr<QProcess>& process, const QString& address, const QString& state,
                           QString& output) {
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(routersimProgram(),
                       {QStringLiteral("--listen"), address + QStringLiteral(":8728"), QStringLiteral("--user"),
                        QStringLiteral("admin"), QStringLiteral("--password"), QStringLiteral("secret"),
                        QStringLiteral("--state"), state, QStringLiteral("--ssh-port"), QStringLiteral("22")});
        while (process->waitForReadyRead(20'000)) {
            output += QString::fromUtf8(process->readAll());
            if (output.contains(QStringLiteral("routersim SSH on"))) return true;
        }
        return false;
    }
    void stopSim() { stopSimProcess(simProcess); }
    // As Ctrl+C ends it: it saves its state on the way out.
    static void stopSimProcess(const std::unique_ptr<QProcess>& process) {
        if (!process || process->state() == QProcess::NotRunning) return;
        process->terminate();
        if (!process->waitForFinished(20'000)) process->kill();
        process->waitForFinished();
    }
    sim::RemoteApiAnswer simApi(const QStringList& words,
                                const QHostAddress& host = QHostAddress(QHostAddress::LocalHost)) const {
        return sim::simApiCall(host, 8728, QStringLiteral("admin"), simPassword, words);
    }
    QStringList simNames(const QString& menu, const QString& field = QStringLiteral("name")) const {
        QStringList out;
        for (const QStringList& s : simApi({menu + QStringLiteral("/print")}).sentences)
            for (const QString& w : s)
                if (w.startsWith(QLatin1Char('=') + field + QLatin1Char('='))) out << w.mid(field.size() + 2);
        return out;
    }
    int shopRouterCount() {
        cloud::Query q(QStringLiteral("routers"));
        q.whereEqual(QStringLiteral("shop_id"), SharedPrefsService::shopDocId().value_or(QString()));
        return static_cast<int>(run(cloud::Cloud::instance().documents().query(q, cloud::Source::Server)).docs.size());
    }

    // From the router list to the add-router form by hand, filled in for the simulator, then saved.
    void addByHand(const QString& name = QStringLiteral("Front Desk"),
                   const QString& address = QStringLiteral("127.0.0.1")) {
        QWidget* list = AppRouter::instance().currentPage();
        ASSERT_TRUE(list);
        list->findChild<QPushButton*>(QStringLiteral("addRouterButton"))->click();
        ASSERT_EQ(journeyPath(), QStringLiteral("/router-create"));
        AppRouter::instance().currentPage()->findChild<QPushButton*>(QStringLiteral("discoveryByHand"))->click();
        ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/router-add-form"); }));
        QWidget* form = AppRouter::instance().currentPage();
        form->findChild<QLineEdit*>(QStringLiteral("addFormName"))->setText(name);
        form->findChild<QLineEdit*>(QStringLiteral("addFormAddress"))->setText(address);
        form->findChild<QLineEdit*>(QStringLiteral("addFormPassword"))->setText(QStringLiteral("secret"));
        saveForm();
    }
    // With QM_JOURNEY_SHOTS naming a folder, the window (and an open dialog) of a step as a PNG there.
    void shot(const QString& step) {
        const QString folder = qEnvironmentVariable("QM_JOURNEY_SHOTS");
        if (folder.isEmpty()) return;
        qm::test::drainEvents();
        QDir().mkpath(folder);
        view.grab().save(QDir(folder).filePath(step + QStringLiteral(".png")));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) && w->isVisible())
                w->grab().save(
                    QDir(folder).filePath(step + QStringLiteral("-") + w->objectName() + QStringLiteral(".png")));
    }

    // From the router list through discovery, which lists the simulator by its
    // announcements, to basic set-up; then the add form it leads to, filled in
    // for the simulator (which still listens on 127.0.0.1), saved. Returns the
    // router password basic set-up drew.
    QString basicSetUpAndAdd(const QString& shopName) {
        QWidget* list = AppRouter::instance().currentPage();
        EXPECT_TRUE(list);
        if (!list) return {};
        list->findChild<QPushButton*>(QStringLiteral("addRouterButton"))->click();
        DesktopTableView* found = nullptr;
        const bool listed = runOn(
            [&] {
                QWidget* page = AppRouter::instance().currentPage();
                found = page ? page->findChild<DesktopTableView*>(QStringLiteral("discoveryTable")) : nullptr;
                return found && found->isVisible() && found->pageItems().size() == 1;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(listed) << "discovery did not list the simulator";
        if (!listed) return {};
        EXPECT_EQ(found->cellText(0, 1), QStringLiteral("127.0.0.1"));
        shot(QStringLiteral("01-discovery"));
        found->activateRow(0);
        QDialog* mode = nullptr;
        EXPECT_TRUE(runOn([&] { return (mode = journeyDialog(QStringLiteral("setupModeDialog"))) != nullptr; }));
        if (!mode) return {};
        mode->findChild<QPushButton*>(QStringLiteral("modeBasicSetup"))->click();
        EXPECT_TRUE(runOn([] { return journeyPath() == QLatin1String("/router-basic-config"); }));
        QWidget* setup = AppRouter::instance().currentPage();
        EXPECT_EQ(setup->findChild<QLineEdit*>(QStringLiteral("basicSetupAddress"))->text(),
                  QStringLiteral("127.0.0.1"));
        setup->findChild<QLineEdit*>(QStringLiteral("basicSetupPassword"))->setText(QStringLiteral("secret"));
        shot(QStringLiteral("02-basic-setup"));
        setup->findChild<QPushButton*>(QStringLiteral("basicSetupApply"))->click();
        // The recommendations, a possible overlap of the uplink, then the message with the new password.
        QDialog* done = nullptr;
        const bool applied = runOn([&] {
            for (const char* ask : {"recommendationsDialog", "uplinkOverlapDialog"})
                if (QDialog* d = journeyDialog(QString::fromLatin1(ask)))
                    if (auto* yes = d->findChild<QPushButton*>(QString::fromLatin1(ask) + QStringLiteral("Confirm")))
                        yes->click();
            if (QDialog* problem = journeyDialog(QStringLiteral("enrolmentProblemDialog")))
                return (done = problem) != nullptr;
            return (done = journeyDialog(QStringLiteral("basicSetupMessage"))) != nullptr;
        });
        EXPECT_TRUE(applied) << "basic set-up did not end";
        if (!done) return {};
        EXPECT_EQ(done->objectName(), QStringLiteral("basicSetupMessage"))
            << done->findChild<QLabel*>()->text().toStdString();
        if (done->objectName() != QLatin1String("basicSetupMessage")) return {};
        shot(QStringLiteral("03-setup-applied"));
        // A message: its one answer, and its whole text.
        for (const QPushButton* b : done->findChildren<QPushButton*>()) {
            if (b->isVisible()) {
                EXPECT_FALSE(b->text().isEmpty()) << "a blank button on the message";
            }
        }
        const QLabel* message = done->findChild<QLabel*>();
        const QString messageText = message->text();
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the message is cut";
        done->findChild<QPushButton*>(QStringLiteral("basicSetupMessageConfirm"))->click();
        EXPECT_TRUE(runOn([] { return journeyPath() == QLatin1String("/router-add-form"); }));
        QWidget* form = AppRouter::instance().currentPage();
        auto* address = form->findChild<QLineEdit*>(QStringLiteral("addFormAddress"));
        auto* shop = form->findChild<QLineEdit*>(QStringLiteral("addFormShop"));
        const QString password = form->findChild<QLineEdit*>(QStringLiteral("addFormPassword"))->text();
        EXPECT_EQ(address->text(), QStringLiteral("10.10.10.254"));
        EXPECT_FALSE(password.isEmpty());
        EXPECT_NE(password, QStringLiteral("secret"));
        EXPECT_TRUE(messageText.contains(password)) << messageText.toStdString();
        // The account's shop name arrives first; the owner then types the shop's own.
        EXPECT_TRUE(runOn([&] { return !shop->text().isEmpty(); }, std::chrono::seconds(10)));
        form->findChild<QLineEdit*>(QStringLiteral("addFormName"))->setText(QStringLiteral("Front Desk"));
        address->setText(QStringLiteral("127.0.0.1"));
        shop->setText(shopName);
        emit shop->textEdited(shopName);
        shot(QStringLiteral("04-add-form"));
        saveForm();
        return password;
    }

    // Lets the program run on real time until `done`, at most `limit`; toasts shown on the way are kept.
    bool runOn(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        const bool ok = spinUntil(
            [&] {
                keepToast();
                return done();
            },
            limit);
        keepToast();
        return ok;
    }
    static void saveForm() {
        AppRouter::instance().currentPage()->findChild<QPushButton*>(QStringLiteral("addFormSave"))->click();
    }

    // A rail panel of the dashboard's shell, opened.
    static QWidget* openPanel(const QString& id) {
        QWidget* page = AppRouter::instance().currentPage();
        auto* shell = page ? (qobject_cast<DesktopShell*>(page) ? qobject_cast<DesktopShell*>(page)
                                                                : page->findChild<DesktopShell*>())
                           : nullptr;
        if (!shell) return nullptr;
        const NavItem* item = resolveNavItem(shell->railItems(), id);
        if (!item) return nullptr;
        const auto window = shell->openWindow(*item);
        qm::test::drainEvents();
        return window ? shell->workspace()->frameFor(window->id) : nullptr;
    }
    template <typename T>
    static T* visibleTop(const QString& name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
        return nullptr;
    }

    QString statePath;
    QString simPassword = QStringLiteral("secret"); // basic set-up draws a new one
    std::unique_ptr<QProcess> simProcess;
    QString simOutput;
};

// The add's waits between its polls of the cloud run on the fake clock and
// nothing else does (discovery keeps real time): the add stays at its first poll until the journey moves
// the clock, so the simulator can be stopped at exactly that point.
class AddRetryJourneyRun : public FirstSaleJourneyRun {
protected:
    Clock* waitClock() override { return &waits(); }

    // Lets the program run on real time and, whenever it waits for its next
    // poll, moves the clock one poll gap, until `done`.
    bool pollUntil(const std::function<bool()>& done) {
        for (int round = 0; round < 2 * RouterEnrolment::kTunnelPolls && !done(); ++round) {
            if (!runOn([&] { return done() || waits().pendingTimers() > 0; }, std::chrono::seconds(60))) break;
            if (done()) break;
            waits().advance(RouterEnrolment::kPollGap);
        }
        return runOn(done, std::chrono::seconds(60));
    }
};

} // namespace qm::router_journey_tests
