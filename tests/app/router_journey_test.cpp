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
#include "features/hotspot_theme/model/default_theme.h"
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

namespace {

constexpr auto kJourneyStep = std::chrono::seconds(30);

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
::testing::AssertionResult journeyPasses(const QString& inner,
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

QDialog* journeyDialog(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->objectName() == name && d->isVisible()) return d;
    }
    return nullptr;
}

QString journeyPath() { return AppRouter::instance().currentPath(); }

// The standalone simulator: its path is named from this program's folder,
// wherever the program is started from.
QString routersimProgram() {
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

    bool startSim() {
        simProcess = std::make_unique<QProcess>();
        simProcess->setProcessChannelMode(QProcess::MergedChannels);
        simProcess->start(routersimProgram(),
                          {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:8728"), QStringLiteral("--user"),
                           QStringLiteral("admin"), QStringLiteral("--password"), QStringLiteral("secret"),
                           QStringLiteral("--state"), statePath, QStringLiteral("--ssh-port"), QStringLiteral("22")});
        while (simProcess->waitForReadyRead(20'000)) {
            simOutput += QString::fromUtf8(simProcess->readAll());
            if (simOutput.contains(QStringLiteral("routersim SSH on"))) return true;
        }
        return false;
    }
    // As Ctrl+C ends it: it saves its state on the way out.
    void stopSim() {
        if (!simProcess || simProcess->state() == QProcess::NotRunning) return;
        simProcess->terminate();
        if (!simProcess->waitForFinished(20'000)) simProcess->kill();
        simProcess->waitForFinished();
    }
    sim::RemoteApiAnswer simApi(const QStringList& words) const {
        return sim::simApiCall(QHostAddress::LocalHost, 8728, QStringLiteral("admin"), simPassword, words);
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
    void addByHand() {
        QWidget* list = AppRouter::instance().currentPage();
        ASSERT_TRUE(list);
        list->findChild<QPushButton*>(QStringLiteral("addRouterButton"))->click();
        ASSERT_EQ(journeyPath(), QStringLiteral("/router-create"));
        AppRouter::instance().currentPage()->findChild<QPushButton*>(QStringLiteral("discoveryByHand"))->click();
        ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/router-add-form"); }));
        QWidget* form = AppRouter::instance().currentPage();
        form->findChild<QLineEdit*>(QStringLiteral("addFormName"))->setText(QStringLiteral("Front Desk"));
        form->findChild<QLineEdit*>(QStringLiteral("addFormAddress"))->setText(QStringLiteral("127.0.0.1"));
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

} // namespace

TEST(RouterJourney, SignUpAndOpenARouterLocallyReachesTheDashboard) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("OpensLocally")));
}

TEST(RouterJourney, WrongRouterPasswordEndsInTheRefusedDialog) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("WrongPassword")));
}

TEST(RouterJourney, AFreshStartAddsADiscoveredRouterAndReachesTheDashboard) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("AddsADiscoveredRouter"), QStringLiteral("RouterAddJourneyRun"), true));
}

TEST(RouterJourney, AFreshShopMakesItsFirstSaleOnTheStandaloneSimulator) {
    JourneyPrinter printer;
    EXPECT_TRUE(journeyPasses(QStringLiteral("FirstSale"), QStringLiteral("FirstSaleJourneyRun"), true, &printer));
    if (qEnvironmentVariable("QM_SOURCE_DIR").isEmpty())
        GTEST_SKIP() << "the POS slip needs QM_SOURCE_DIR (ctest sets it)";
    // The slip of the one POS voucher reached the printer: one picture, cut once.
    spinUntil([&] { return printer.listener.closed; }, std::chrono::seconds(10));
    EXPECT_EQ(printer.listener.connections, 1);
    try {
        const test::EscPosPicture slip = test::decodeEscPosPicture(printer.listener.received);
        EXPECT_GT(slip.rasterBands + slip.columnStripes, 0);
        EXPECT_EQ(slip.cuts, 1);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the printer got no slip: " << e.what() << " (" << printer.listener.received.size()
                      << " bytes)";
    }
}

TEST(RouterJourney, AnAddStoppedAtTheTunnelStepIsRetriedIntoOneRouter) {
    EXPECT_TRUE(
        journeyPasses(QStringLiteral("RetryAfterTheRouterStopped"), QStringLiteral("AddRetryJourneyRun"), true));
}

TEST_F(RouterJourneyRun, DISABLED_OpensLocally) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    addRouterRecord(QStringLiteral("secret"));
    ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
    ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/dashboard"); }, kJourneyStep))
        << journeyPath().toStdString();
    QWidget* dashboard = AppRouter::instance().currentPage();
    EXPECT_TRUE(dashboard && (qobject_cast<DesktopShell*>(dashboard) || dashboard->findChild<DesktopShell*>()));
    EXPECT_GE(server->successfulLogins(), 1);
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    EXPECT_EQ(SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString(), QStringLiteral("journey-1"));
}

TEST_F(RouterJourneyRun, DISABLED_WrongPassword) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    addRouterRecord(QStringLiteral("not-the-password"));
    ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
    QDialog* refused = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (refused = journeyDialog(QStringLiteral("routerRecoveryDialog"))) != nullptr; },
                          kJourneyStep));
    EXPECT_EQ(refused->findChild<QLabel*>(QStringLiteral("recoveryTitle"))->text(),
              QStringLiteral("The router refused the saved password."));
    // Another wrong password keeps the dialog open with the router's refusal.
    refused->findChild<QLineEdit*>(QStringLiteral("recoveryPassword"))->setText(QStringLiteral("still-wrong"));
    refused->findChild<QPushButton*>(QStringLiteral("recoveryVerify"))->click();
    auto* error = refused->findChild<QLabel*>(QStringLiteral("recoveryError"));
    ASSERT_TRUE(spinUntil([&] { return !error->text().isEmpty(); }, kJourneyStep));
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The router refused that password too")))
        << error->text().toStdString();
    refused->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
    ASSERT_TRUE(spinUntil([] { return journeyDialog(QStringLiteral("routerRecoveryDialog")) == nullptr; }));
    qm::test::drainEvents();
    EXPECT_EQ(journeyDialog(QStringLiteral("loginFailureDialog")), nullptr);
    EXPECT_EQ(journeyPath(), QStringLiteral("/router-select"));
    EXPECT_FALSE(SharedPrefsService::routerMap().has_value());
    EXPECT_EQ(server->successfulLogins(), 0);
}

TEST_F(RouterAddJourneyRun, DISABLED_AddsADiscoveredRouter) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    QWidget* list = AppRouter::instance().currentPage();
    ASSERT_TRUE(list);
    auto* add = list->findChild<QPushButton*>(QStringLiteral("addRouterButton"));
    ASSERT_TRUE(add);
    add->click();
    ASSERT_EQ(journeyPath(), QStringLiteral("/router-create"));

    // Discovery lists the router MNDP found: its probes go out on the enrolment's clock.
    DesktopTableView* found = nullptr;
    const auto listed = [&] {
        QWidget* page = AppRouter::instance().currentPage();
        found = page ? page->findChild<DesktopTableView*>(QStringLiteral("discoveryTable")) : nullptr;
        return found && found->isVisible() && found->pageItems().size() == 1;
    };
    ASSERT_TRUE(spinUntil([] { return waits().pendingTimers() > 0; }));
    for (int probe = 0; probe < 5 && !listed(); ++probe) {
        waits().advance(
            std::max(waits().nextDueIn().value_or(std::chrono::milliseconds(200)), std::chrono::milliseconds(1)));
        spinUntil(listed, std::chrono::seconds(3));
    }
    ASSERT_TRUE(listed()) << "discovery did not list the router; probes answered: " << mndp->probesAnswered();
    EXPECT_EQ(found->cellText(0, 0), QStringLiteral("Bench hAP"));
    EXPECT_EQ(found->cellText(0, 1), routerHost.toString());
    found->activateRow(0);
    QDialog* mode = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (mode = journeyDialog(QStringLiteral("setupModeDialog"))) != nullptr; }));
    mode->findChild<QPushButton*>(QStringLiteral("modeManualLogin"))->click();
    ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/router-add-form"); }));

    // The form: its address is the discovered one and its password starts empty.
    QWidget* form = AppRouter::instance().currentPage();
    auto* address = form->findChild<QLineEdit*>(QStringLiteral("addFormAddress"));
    auto* password = form->findChild<QLineEdit*>(QStringLiteral("addFormPassword"));
    ASSERT_TRUE(address && password);
    EXPECT_EQ(address->text(), routerHost.toString());
    EXPECT_TRUE(password->text().isEmpty());
    form->findChild<QLineEdit*>(QStringLiteral("addFormName"))->setText(QStringLiteral("Front Desk"));
    password->setText(QStringLiteral("S3cret-pass"));
    form->findChild<QPushButton*>(QStringLiteral("addFormSave"))->click();
    ASSERT_TRUE(driveUntil([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
    // The add's report may come just after the dashboard opens.
    EXPECT_TRUE(driveUntil([&] {
        return toasts.contains(QStringLiteral("Router added. Security rules and login page are in place."));
    })) << toasts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(journeyDialog(QStringLiteral("enrolmentReportDialog")), nullptr);

    // The record in the embedded cloud, selected, with its tunnel address and host key.
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    const QString id = SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString();
    ASSERT_FALSE(id.isEmpty());
    const QVariantMap doc = cloudDoc(QStringLiteral("routers/") + id);
    EXPECT_EQ(doc.value(QStringLiteral("name")).toString(), QStringLiteral("Front Desk"));
    EXPECT_EQ(doc.value(QStringLiteral("shop_id")).toString(), *SharedPrefsService::shopDocId());
    const QString allowed = doc.value(QStringLiteral("allowed_ip")).toString();
    ASSERT_TRUE(allowed.startsWith(QStringLiteral("10.0.")) && allowed.endsWith(QStringLiteral("/32")))
        << allowed.toStdString();
    EXPECT_EQ(doc.value(QStringLiteral("ssh_host_key")).toString(), ssh->hostKeyFingerprint());
    EXPECT_FALSE(doc.value(QStringLiteral("serial_number")).toString().isEmpty());

    // On the router: the tunnel at the record's address, the scripts, the lockout and the theme.
    const auto tunnel =
        router.findItem(QStringLiteral("/ip/address"), QStringLiteral("interface"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->value(QStringLiteral("address")),
              allowed.section(QLatin1Char('/'), 0, 0) + QStringLiteral("/21"));
    const auto wg =
        router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(wg);
    EXPECT_EQ(wg->value(QStringLiteral("public-key")), doc.value(QStringLiteral("public_key")).toString());
    for (const char* script : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
        EXPECT_TRUE(
            router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QString::fromLatin1(script)))
            << script;
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                 QStringLiteral("quillmeade_temp_security")));
    const QString theme = QStringLiteral("flash/quillmeade-theme/");
    for (const char* f : {"login.html", "status.html", "logout.html", "error.html", "alogin.html", "md5.js",
                          "redirect.html", "errors.txt", "img/qm-logo.png", "theme.json", "quillmeade-version.txt"})
        EXPECT_TRUE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), theme + QString::fromLatin1(f)))
            << f;
    const QByteArray look = sim::simFileBytes(router, theme + QStringLiteral("theme.json"));
    EXPECT_FALSE(look.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(sim::simFileBytes(router, theme + QStringLiteral("quillmeade-version.txt")))
                    .contains(themeLookHash(look)));
    for (const sim::SimItem& p : router.items(QStringLiteral("/ip/hotspot/profile")))
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), QStringLiteral("flash/quillmeade-theme"));

    // The hotspot firewall set, each rule once under its stamped comment and in its own shape.
    const auto rulesIn = [&](const char* table) {
        QStringList out;
        for (const sim::SimItem& r : router.items(QStringLiteral("/ip/firewall/") + QString::fromLatin1(table)))
            out << r.value(QStringLiteral("chain")) + QLatin1Char(' ') + r.value(QStringLiteral("comment"));
        return out.join(QStringLiteral(" | ")).toStdString();
    };
    struct Rule {
        const char* table;
        const char* comment;
        QList<std::pair<const char*, const char*>> shape;
    };
    const Rule rules[] = {
        {"filter",
         "Allow Hotspot & API [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "tcp"}, {"dst-port", "80,443,8728,8291"}, {"action", "accept"}}},
        {"nat",
         "UDP_Redirect DNS (Hotspot Only) [qm-fw-v2]",
         {{"chain", "dstnat"},
          {"protocol", "udp"},
          {"dst-port", "53"},
          {"in-interface-list", "QM_HOTSPOT"},
          {"action", "redirect"},
          {"to-ports", "53"}}},
        {"nat",
         "TCP_Redirect DNS (Hotspot Only) [qm-fw-v2]",
         {{"chain", "dstnat"},
          {"protocol", "tcp"},
          {"dst-port", "53"},
          {"in-interface-list", "QM_HOTSPOT"},
          {"action", "redirect"},
          {"to-ports", "53"}}},
        {"filter",
         "Allow Established Input [qm-fw-v2]",
         {{"chain", "input"}, {"connection-state", "established,related"}, {"action", "accept"}}},
        {"filter",
         "Allow WireGuard Input [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "udp"}, {"dst-port", "51820"}, {"action", "accept"}}},
        {"filter",
         "Allow Router DNS (UDP) [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "udp"}, {"dst-port", "53"}, {"action", "accept"}}},
        {"filter",
         "Allow Router DNS (TCP) [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "tcp"}, {"dst-port", "53"}, {"action", "accept"}}},
        {"filter",
         "Allow Established/Related [qm-fw-v2]",
         {{"chain", "forward"},
          {"connection-state", "established,related"},
          {"in-interface-list", "!QM_HOTSPOT"},
          {"out-interface-list", "!QM_HOTSPOT"},
          {"action", "accept"}}},
        {"filter",
         "Drop Invalid [qm-fw-v2]",
         {{"chain", "forward"}, {"connection-state", "invalid"}, {"action", "drop"}}},
        {"filter",
         "Block Upstream LAN (Starlink) [qm-fw-v2]",
         {{"chain", "forward"},
          {"dst-address", "192.168.1.0/24"},
          {"src-address", "!192.168.100.0/23"},
          {"action", "drop"}}},
        {"filter",
         "Block Customers to Tunnel [qm-fw-v2]",
         {{"chain", "forward"},
          {"dst-address", "10.0.0.0/21"},
          {"src-address", "!192.168.100.0/23"},
          {"action", "drop"}}},
        // A new router blocks sharing.
        {"mangle",
         "TTL [qm-fw-v2]",
         {{"chain", "postrouting"},
          {"out-interface-list", "QM_HOTSPOT"},
          {"action", "change-ttl"},
          {"new-ttl", "set:1"}}},
    };
    for (const Rule& r : rules) {
        const QString table = QStringLiteral("/ip/firewall/") + QString::fromLatin1(r.table);
        QList<sim::SimItem> found;
        for (const sim::SimItem& row : router.items(table))
            if (row.value(QStringLiteral("comment")) == QString::fromUtf8(r.comment)) found << row;
        ASSERT_EQ(found.size(), 1) << r.table << ": " << r.comment << "\n" << rulesIn(r.table);
        for (const auto& [field, value] : r.shape)
            EXPECT_EQ(found.first().value(QString::fromLatin1(field)).toStdString(), std::string(value))
                << r.comment << " " << field;
    }
    // The two hoisted rules open the filter table, the API rule first.
    const QList<sim::SimItem> filter = router.items(QStringLiteral("/ip/firewall/filter"));
    ASSERT_GE(filter.size(), 2);
    EXPECT_EQ(filter[0].value(QStringLiteral("comment")), QStringLiteral("Allow Hotspot & API [qm-fw-v2]"))
        << rulesIn("filter");
    EXPECT_EQ(filter[1].value(QStringLiteral("comment")), QStringLiteral("Allow Established/Related [qm-fw-v2]"))
        << rulesIn("filter");
    EXPECT_TRUE(
        router.findItem(QStringLiteral("/interface/list"), QStringLiteral("name"), QStringLiteral("QM_HOTSPOT")));
    const QStringList routerLog = sim::simLogMessages(router);
    EXPECT_TRUE(std::any_of(routerLog.begin(), routerLog.end(), [](const QString& m) {
        return m.startsWith(QStringLiteral("Quillmeade: security rules applied - ")) &&
               m.contains(QStringLiteral(" added, 0 failed, "));
    })) << routerLog.join(QStringLiteral("\n")).toStdString();
    for (const QString& m : routerLog)
        EXPECT_FALSE(m.startsWith(QStringLiteral("Quillmeade: rule failed - "))) << m.toStdString();

    // The Watch Tower counters the add places: the DNS counter in any case, the
    // two on the internet line when QM_WAN has a member.
    QStringList counters;
    for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/mangle")))
        if (row.value(QStringLiteral("comment")).startsWith(QStringLiteral("QM watch ")))
            counters << row.value(QStringLiteral("comment"));
    EXPECT_EQ(counters.count(QStringLiteral("QM watch dns [qm-wt-v2]")), 1) << rulesIn("mangle");
    const auto dns = router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                                     QStringLiteral("QM watch dns [qm-wt-v2]"));
    ASSERT_TRUE(dns);
    EXPECT_EQ(dns->value(QStringLiteral("chain")), QStringLiteral("prerouting"));
    EXPECT_EQ(dns->value(QStringLiteral("protocol")), QStringLiteral("udp"));
    EXPECT_EQ(dns->value(QStringLiteral("dst-port")), QStringLiteral("53"));
    EXPECT_EQ(dns->value(QStringLiteral("action")), QStringLiteral("passthrough"));
    bool wanMember = false;
    for (const sim::SimItem& m : router.items(QStringLiteral("/interface/list/member")))
        wanMember = wanMember || m.value(QStringLiteral("list")) == QLatin1String("QM_WAN");
    const QStringList onTheLine{QStringLiteral("QM watch out [qm-wt-v2]"), QStringLiteral("QM watch log [qm-wt-v2]")};
    for (const QString& c : onTheLine) EXPECT_EQ(counters.count(c), wanMember ? 1 : 0) << c.toStdString();
    EXPECT_EQ(counters.size(), wanMember ? 3 : 1) << counters.join(QStringLiteral(" | ")).toStdString();

    // Every scheduler the add left runs on the router's own clock, each run without a script error.
    QStringList schedulerNames;
    for (const sim::SimItem& s : router.items(QStringLiteral("/system/scheduler")))
        schedulerNames << s.value(QStringLiteral("name"));
    for (const char* s : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
        EXPECT_TRUE(schedulerNames.contains(QString::fromLatin1(s))) << s;
    FakeClock routerTime;
    sim::SimSchedulers schedulers(router, routerTime, sim::SimRouterClock::follows);
    routerTime.advance(std::chrono::minutes(10) + std::chrono::seconds(1));
    EXPECT_EQ(schedulers.failures(), QStringList{});
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("Quillmeade")), 10);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("quillmeade_auto_delete")), 2);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("QM-lockout")), 10);
    for (const QString& name : schedulerNames) EXPECT_GE(schedulers.runsOf(name), 1) << name.toStdString();
    for (const sim::SimSchedulerRun& run : schedulers.runs())
        for (const sim::RosLogLine& line : run.log)
            EXPECT_NE(line.level, QStringLiteral("error"))
                << run.scheduler.toStdString() << ": " << line.message.toStdString();

    // Vouchers of a plan made and printed as a card sheet, then the reports opened.
    const QString plan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), plan}});
    DesktopOpenRequest::open(QStringLiteral("hotspot.createVoucher"));
    CreateVoucherDesktopView* create = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            create = journeyWidget<CreateVoucherDesktopView>();
            auto* plans = create ? create->findChild<QComboBox*>(QStringLiteral("cvPlan")) : nullptr;
            return plans && plans->currentText() == QLatin1String("1Hour");
        },
        kJourneyStep));
    create->findChild<QLineEdit*>(QStringLiteral("cvCount"))->setText(QStringLiteral("4"));
    const QString sheets = QDir(dir.path()).filePath(QStringLiteral("sheets"));
    create->findChild<QLineEdit*>(QStringLiteral("cvFolder"))->setText(sheets);
    create->setOutput(kOutputPdf);
    QString sheet;
    QTimer watch; // the sheet's dialog is modal: note its file and close it
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* d = qobject_cast<VoucherSheetDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        sheet = d->path();
        d->reject();
    });
    watch.start(0);
    create->findChild<QPushButton*>(QStringLiteral("cvCreate"))->click();
    ASSERT_TRUE(spinUntil([&] { return !sheet.isEmpty(); }, kJourneyStep)) << create->statusText().toStdString();
    watch.stop();
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 4);
    DesktopOpenRequest::open(QStringLiteral("hotspot.reports"));
    ASSERT_TRUE(spinUntil([] { return journeyWidget<ReportsDesktopView>() != nullptr; }, kJourneyStep));
    qm::test::drainEvents();

    // Every file the program wrote, and every folder, is the user's alone.
    ASSERT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("logs/add_router_trace.log"))));
    ASSERT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("databases/voucher.db"))));
    ASSERT_TRUE(sheet.startsWith(sheets)) << sheet.toStdString();
    EXPECT_EQ(qm::test::openEntriesUnder(dir.path()), QStringList());
}

// A new shop's first sale on the standalone simulator: fresh program, sign-up,
// the router found by discovery and given basic set-up, then added with a
// Myanmar shop name; sale tracking on past the real tunnel check, a plan, 20
// vouchers as a card sheet and their sale record, one more as a POS slip on a
// private cupsd's queue, a customer logging one in
// through the simulator's command line, and the sale in the month's report.
TEST_F(FirstSaleJourneyRun, DISABLED_FirstSale) {
    // Its vowel sign drawn before the consonant and its stacked medials read
    // back from the sheet's text only in part (tests/support/pdf_tools.h).
    const QString shopName = QStringLiteral("ရွှေရတနာ ဆိုင်");
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    simPassword = basicSetUpAndAdd(shopName);
    ASSERT_FALSE(simPassword.isEmpty());
    ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
    shot(QStringLiteral("05-dashboard"));
    // The add's report may come just after the dashboard opens.
    EXPECT_TRUE(runOn(
        [&] { return toasts.contains(QStringLiteral("Router added. Security rules and login page are in place.")); },
        std::chrono::seconds(20)))
        << toasts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(shopRouterCount(), 1);
    EXPECT_EQ(simNames(QStringLiteral("/interface/wireguard")), QStringList{QStringLiteral("quillmeade")});
    EXPECT_TRUE(simNames(QStringLiteral("/system/script")).contains(QStringLiteral("Quillmeade")));
    const QStringList servers = simNames(QStringLiteral("/ip/hotspot"));
    ASSERT_FALSE(servers.isEmpty()) << "basic set-up left no hotspot server";
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    const QString routerId = SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString();

    // Sale tracking on: the tunnel end the add built passes the check.
    QWidget* tracking = openPanel(QStringLiteral("hotspot.saleTracking"));
    ASSERT_TRUE(tracking);
    auto* saleSwitch = tracking->findChild<QCheckBox*>(QStringLiteral("stSwitch"));
    ASSERT_TRUE(saleSwitch);
    ASSERT_TRUE(runOn([&] { return saleSwitch->isEnabled(); }, kJourneyStep))
        << "the switch stays greyed out: the tunnel check did not pass";
    saleSwitch->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(runOn([&] { return (confirm = journeyDialog(QStringLiteral("stConfirm"))) != nullptr; }));
    confirm->findChild<QPushButton*>(QStringLiteral("stConfirmYes"))->click();
    ASSERT_TRUE(runOn(
        [&] {
            return cloudDoc(QStringLiteral("routers/") + routerId).value(QStringLiteral("sale_tracking_enabled")) ==
                   true;
        },
        kJourneyStep));
    shot(QStringLiteral("06-sale-tracking"));

    // A plan of one day at 1000.
    QWidget* plans = openPanel(QStringLiteral("hotspot.plans"));
    ASSERT_TRUE(plans);
    auto* addPlan = plans->findChild<QPushButton*>(QStringLiteral("plansAddButton"));
    ASSERT_TRUE(addPlan);
    ASSERT_TRUE(runOn([&] { return addPlan->isEnabled(); }, kJourneyStep));
    addPlan->click();
    PlanDialog* planDialog = nullptr;
    ASSERT_TRUE(runOn([&] { return (planDialog = visibleTop<PlanDialog>(QStringLiteral("planDialog"))) != nullptr; }));
    planDialog->findChild<QLineEdit*>(QStringLiteral("planNameField"))->setText(QStringLiteral("Day"));
    planDialog->findChild<QLineEdit*>(QStringLiteral("planPriceField"))->setText(QStringLiteral("1000"));
    planDialog->setDuration(PlanDuration::fromForm(true, {}, {0, 1, 0, 0}));
    auto* savePlan = planDialog->findChild<QPushButton*>(QStringLiteral("planSave"));
    ASSERT_TRUE(savePlan->isEnabled())
        << planDialog->findChild<QLabel*>(QStringLiteral("planError"))->text().toStdString();
    shot(QStringLiteral("07-plan"));
    savePlan->click();
    ASSERT_TRUE(runOn([] { return visibleTop<PlanDialog>(QStringLiteral("planDialog")) == nullptr; }, kJourneyStep));
    QString planName;
    ASSERT_TRUE(runOn(
        [&] {
            for (const QString& p : simNames(QStringLiteral("/ip/hotspot/user/profile")))
                if (p.startsWith(QStringLiteral("Day_"))) planName = p;
            return !planName.isEmpty();
        },
        kJourneyStep));

    // 20 vouchers of the plan, printed as a card sheet that carries the shop's Myanmar name.
    DesktopOpenRequest::open(QStringLiteral("hotspot.createVoucher"));
    CreateVoucherDesktopView* create = nullptr;
    ASSERT_TRUE(runOn(
        [&] {
            create = journeyWidget<CreateVoucherDesktopView>();
            auto* choice = create ? create->findChild<QComboBox*>(QStringLiteral("cvPlan")) : nullptr;
            return choice && choice->currentText() == QLatin1String("Day");
        },
        kJourneyStep));
    create->findChild<QLineEdit*>(QStringLiteral("cvCount"))->setText(QStringLiteral("20"));
    const QString sheets = QDir(dir.path()).filePath(QStringLiteral("sheets"));
    create->findChild<QLineEdit*>(QStringLiteral("cvFolder"))->setText(sheets);
    create->setOutput(kOutputPdf);
    shot(QStringLiteral("08-create"));
    QString sheet;
    QTimer watch; // the sheet's dialog is modal: note its file and close it
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* d = qobject_cast<VoucherSheetDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        sheet = d->path();
        if (!qEnvironmentVariable("QM_JOURNEY_SHOTS").isEmpty())
            d->grab().save(QDir(qEnvironmentVariable("QM_JOURNEY_SHOTS")).filePath(QStringLiteral("09-sheet.png")));
        d->reject();
    });
    watch.start(0);
    create->findChild<QPushButton*>(QStringLiteral("cvCreate"))->click();
    ASSERT_TRUE(runOn([&] { return !sheet.isEmpty(); }, kJourneyStep)) << create->statusText().toStdString();
    watch.stop();
    const auto codesOfThePlan = [&] {
        QStringList out;
        for (const QStringList& row : simApi({QStringLiteral("/ip/hotspot/user/print")}).sentences) {
            QString name, profile;
            for (const QString& w : row) {
                if (w.startsWith(QStringLiteral("=name="))) name = w.mid(6);
                if (w.startsWith(QStringLiteral("=profile="))) profile = w.mid(9);
            }
            if (profile == planName) out << name;
        }
        return out;
    };
    const QStringList codes = codesOfThePlan();
    ASSERT_EQ(codes.size(), 20);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {sheet, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30'000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_FALSE(printed.contains(QLatin1Char('?'))) << printed.toStdString();
    EXPECT_TRUE(test::myanmarLetters(printed).contains(test::myanmarLetters(shopName))) << printed.toStdString();
    const QString fonts = test::runTool(QStringLiteral("pdffonts"), {sheet});
    EXPECT_TRUE(fonts.contains(QStringLiteral("NotoSansMyanmar"))) << fonts.toStdString();
    for (const QString& c : codes) EXPECT_TRUE(printed.contains(c)) << c.toStdString();

    // The sale the batch wrote, under the router, for the shop.
    cloud::Query sold = cloud::Query::collectionGroup(QStringLiteral("sales"));
    sold.whereEqual(QStringLiteral("shop_id"), *SharedPrefsService::shopDocId());
    const auto sales = run(cloud::Cloud::instance().documents().query(sold, cloud::Source::Server)).docs;
    ASSERT_EQ(sales.size(), 1u);
    const QVariantMap sale = sales.front().data;
    EXPECT_EQ(sale.value(QStringLiteral("count")).toLongLong(), 20);
    EXPECT_EQ(sale.value(QStringLiteral("unit_price")).toLongLong(), 1000);
    EXPECT_EQ(sale.value(QStringLiteral("router_id")).toString(), routerId);
    EXPECT_EQ(sale.value(QStringLiteral("creator_email")).toString(), QStringLiteral("owner@example.com"));

    // One more voucher, as a POS slip on the shop's receipt printer (a raw
    // queue of the private cupsd the parent started): the job reaches the
    // queue, and the parent's listener behind it gets the slip.
    const QString queue = qEnvironmentVariable("QM_JOURNEY_SLIP_QUEUE");
    int created = 20;
    if (!queue.isEmpty()) {
        create->findChild<QLineEdit*>(QStringLiteral("cvCount"))->setText(QStringLiteral("1"));
        create->setOutput(kOutputPos);
        auto* printers = create->findChild<QComboBox*>(QStringLiteral("posPrinter"));
        ASSERT_TRUE(printers);
        ASSERT_TRUE(runOn([&] { return printers->findText(queue) >= 0; }, kJourneyStep))
            << "the printer list does not offer " << queue.toStdString();
        // Picked as a user picks it.
        printers->setCurrentIndex(printers->findText(queue));
        emit printers->activated(printers->currentIndex());
        shot(QStringLiteral("09-pos"));
        create->findChild<QPushButton*>(QStringLiteral("cvCreate"))->click();
        const auto jobs = [&queue] {
            QProcess lpstat;
            lpstat.start(QStringLiteral("lpstat"),
                         {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), queue});
            lpstat.waitForFinished(10'000);
            return QString::fromUtf8(lpstat.readAllStandardOutput()).trimmed();
        };
        EXPECT_TRUE(runOn([&] { return !jobs().isEmpty(); }, kJourneyStep))
            << "no finished job on " << queue.toStdString() << "; " << create->statusText().toStdString();
        created += 1;
        EXPECT_EQ(codesOfThePlan().size(), 21);
    }

    // A customer enters one voucher on the login page.
    const QString hotspotInterface = simNames(QStringLiteral("/ip/hotspot"), QStringLiteral("interface")).value(0);
    QProcess login;
    login.setProcessChannelMode(QProcess::MergedChannels);
    login.start(routersimProgram(), {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:8728"),
                                     QStringLiteral("--password"), simPassword, QStringLiteral("--hotspot-login"),
                                     codes.first(), QStringLiteral("--interface"), hotspotInterface});
    // The simulator reports the first use to the relay, here the program: its loop keeps running.
    ASSERT_TRUE(runOn([&] { return login.state() == QProcess::NotRunning; }, kJourneyStep));
    const QString loginLog = QString::fromUtf8(login.readAll());
    EXPECT_EQ(login.exitCode(), 0) << loginLog.toStdString();
    EXPECT_FALSE(loginLog.contains(QStringLiteral("sale push failed"))) << loginLog.toStdString();
    EXPECT_FALSE(loginLog.contains(QStringLiteral("sale not pushed"))) << loginLog.toStdString();
    EXPECT_EQ(simNames(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user")), QStringList{codes.first()});

    // The relay's record of that first use, under the router, with the batch's seller and price.
    cloud::Query used = cloud::Query::collectionGroup(QStringLiteral("voucher_usage"));
    used.whereEqual(QStringLiteral("shop_id"), *SharedPrefsService::shopDocId());
    const auto uses = run(cloud::Cloud::instance().documents().query(used, cloud::Source::Server)).docs;
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses.front().data.value(QStringLiteral("username")).toString(), codes.first());
    EXPECT_EQ(uses.front().data.value(QStringLiteral("router_id")).toString(), routerId);
    EXPECT_EQ(uses.front().data.value(QStringLiteral("unit_price")).toLongLong(), 1000);

    // The month's report: the vouchers made, and the one sold with its money.
    DesktopOpenRequest::open(QStringLiteral("hotspot.reports"));
    ReportsDesktopView* reports = nullptr;
    ASSERT_TRUE(runOn([&] { return (reports = journeyWidget<ReportsDesktopView>()) != nullptr; }, kJourneyStep));
    const QDate today = QDate::currentDate();
    reports->chooseMonth(today.year(), today.month());
    const auto tile = [&](const char* name) {
        auto* l = reports->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Value"));
        return l ? l->text() : QString();
    };
    EXPECT_TRUE(runOn([&] { return tile("reportsTileCreated") == QString::number(created); }, kJourneyStep))
        << "created " << tile("reportsTileCreated").toStdString();
    shot(QStringLiteral("10-reports"));
    EXPECT_EQ(tile("reportsTileSold"), QStringLiteral("1"));
    EXPECT_EQ(tile("reportsTileNet"), QStringLiteral("1,000 Ks"));
}

// The simulator stops while the add waits for the tunnel address, so the add
// fails at the WireGuard step; started again, the same form's retry adds the
// router, with one record.
TEST_F(AddRetryJourneyRun, DISABLED_RetryAfterTheRouterStopped) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    ASSERT_NO_FATAL_FAILURE(addByHand());
    // The record is written before the tunnel is built; the add then waits for its first poll.
    ASSERT_TRUE(runOn([&] { return shopRouterCount() == 1 && waits().pendingTimers() > 0; }));
    stopSim();
    QDialog* problem = nullptr;
    ASSERT_TRUE(
        pollUntil([&] { return (problem = journeyDialog(QStringLiteral("enrolmentProblemDialog"))) != nullptr; }));
    const QLabel* shown = problem->findChild<QLabel*>();
    const QString text = shown->text();
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "the problem is cut";
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not set up the router's tunnel to Quillmeade cloud")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Nothing was kept in the cloud, so you can add the router again.")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("!trap"))) << text.toStdString();
    problem->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(spinUntil([] { return journeyDialog(QStringLiteral("enrolmentProblemDialog")) == nullptr; }));
    EXPECT_EQ(shopRouterCount(), 0);
    EXPECT_EQ(journeyPath(), QStringLiteral("/router-add-form"));

    ASSERT_TRUE(startSim()) << simOutput.toStdString();
    saveForm();
    ASSERT_TRUE(pollUntil([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
    EXPECT_EQ(shopRouterCount(), 1);
    EXPECT_EQ(simNames(QStringLiteral("/interface/wireguard")), QStringList{QStringLiteral("quillmeade")});
}

} // namespace qm::router_journey_tests
