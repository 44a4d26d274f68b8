/*
 * Drives the desktop router list, its dialogs and the password screens as a user would, against an
 * in-memory cloud and a simulated router on loopback, so no real network or account is needed. A
 * test usually calls start() with a role, which builds the view models, writes documents with
 * record(), and then shows a view that loads them. Dialog and login work runs as coroutines:
 * capture() holds the outcome while the test spins the event loop, finds dialogs by object name
 * among the top-level widgets and clicks their buttons. Navigation is not performed but collected
 * in gone and pushed, which tests read as the result. Time-outs follow the fixture's fake clock,
 * and the language is a shared setting that a test puts back to English after changing it.
 */
#include "tests/features/auth/auth_test_fixture.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/opening_router_sim.h"

#include "core/services/router/login_failure_text.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/widgets/toast/app_toast.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/router/view_desktop/change_router_password_desktop_view.h"
#include "features/router/view_desktop/change_router_password_dialog.h"
#include "features/router/widgets/login_failure_dialog.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/view_desktop/register_router_pages.h"
#include "features/router/widgets/router_auth_recovery_dialog.h"
#include "features/router/view_desktop/router_select_desktop_view.h"
#include "features/router/viewmodel/router_view_model.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/myanmar_text.h"
#include "tests/support/task_outcome.h"
#include "tests/support/cloud/test_cloud.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QImage>
#include <QToolButton>

#include <memory>

namespace qm::router_screens_tests {
using qm::authtest::run;
using qm::test::capture;
using qm::test::spinUntil;

namespace {

// Makes twenty passes instead of one because handling an event can post another, as when a
// finished coroutine updates a view that then schedules its own repaint or deletion. Use it where
// nothing definite can be waited for, such as checking that a dialog did not appear; where there
// is a condition to wait for, spinUntil is the better tool.
void settleScreens() {
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
}

// The open dialog with that name among the top-level widgets.
QDialog* openDialog(const QString& name) {
    // A QDialog is a window even when it has a parent, so it is listed here whichever view opened
    // it. The visibility test leaves out a dialog that was closed but not yet deleted, so null
    // means that none is open now, not that none exists.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->objectName() == name && d->isVisible()) return d;
    }
    return nullptr;
}

// Keeps the pointer found by the last look of the wait, so the dialog is not searched for again
// afterwards. When the wait runs out the result is null, which is why callers assert on it before
// using any child of the dialog.
QDialog* waitForDialog(const QString& name) {
    QDialog* found = nullptr;
    spinUntil([&] { return (found = openDialog(name)) != nullptr; }, std::chrono::seconds(15));
    return found;
}

// A missing label gives a marker text instead of a null access, so a comparison fails with
// something readable. The marker also keeps a label that does not exist apart from one that exists
// and is empty.
QString labelText(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
}

// Returns the first label of the snack bar that has text. No bar and a bar without text both give
// an empty string, so tests can wait for a message with a plain isEmpty() check.
QString snackOf(QWidget* context) {
    QWidget* bar = currentSnackBar(context);
    if (!bar) return {};
    for (QLabel* l : bar->findChildren<QLabel*>())
        if (!l->text().isEmpty()) return l->text();
    return {};
}

using ScreenDeviceCopy = test::MemoryDeviceCopy;

// Stands in for the shop's router port that HomeViewModel needs: the connection check succeeds at
// once and no router is selected. The screens under test take their selection from
// RouterViewModel, so nothing here has to agree with it.
class ScreenShopRouter final : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return true; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return true; }
    QString selectedRouterId() const override { return {}; }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
};

// A firewall audit that answers secure at once.
class ScreenFirewall final : public VpnFirewall {
public:
    QCoro::Task<VpnAudit> audit() override {
        VpnAudit a;
        a.secure = true;
        co_return a;
    }
    // A default result: the sweep ends at once without having touched anything.
    QCoro::Task<RetiredSweep> sweepRetired() override { co_return RetiredSweep{}; }
};

// Passed to the views as the step that clears preferences at logout, here doing nothing. The
// logout test passes its own function in this place to see when the step runs.
QCoro::Task<> screensNoPrefsClear() { co_return; }

// A simulated router with what an opening reads.
struct ScreenSim : test::OpeningRouterSim {
    explicit ScreenSim(Clock& clock) : OpeningRouterSim(clock, QStringLiteral("abcd-1234"), QStringLiteral("RBD52G")) {}
};

// The router screens over an in-memory cloud, a signed-in member of shop S
// and a simulated router on loopback.
class RouterScreens : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        // Makes this fixture's store the shared Cloud instance, so code that reaches the cloud
        // through that instance meets the same documents that docs() writes and reads.
        cloud::Cloud::setInstance(mem);
        // The shop allows u1, the account signed in below, but is owned by someone else. The role
        // of u1 is still open at this point: start() writes it for each test.
        docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")},
                                                     {QStringLiteral("name"), QStringLiteral("Shop S")},
                                                     {QStringLiteral("allowed_users"),
                                                      QVariantList{QStringLiteral("boss"), QStringLiteral("u1")}}});
        run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
        run(SharedPrefsService::setLogin(true));
        mem->memoryAccounts().signInAs(QStringLiteral("m@example.com"), QStringLiteral("u1"));
        // The simulator runs on the fixture's fake clock. If it did not come up, the fatal
        // assertion in SetUp keeps the test body from running, while TearDown still runs and copes
        // with view models that were never made.
        sim = std::make_unique<ScreenSim>(clock);
        ASSERT_TRUE(sim->ok);
    }
    void TearDown() override {
        // A test that stops at a failed assertion can leave a dialog open. Such dialogs are
        // deleted first because they may have been opened with a reference to the view models that
        // are reset next.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) delete w;
        settleScreens();
        // The view models go while the simulator, the clock and the cloud are still alive, as they
        // were built on them. The event passes before and after let work already posted finish
        // before the base fixture is taken down.
        routers.reset();
        home.reset();
        auth.reset();
        settleScreens();
        AuthFixtureBase::TearDown();
    }
    cloud::InMemoryDocumentStore& docs() { return mem->memoryDocuments(); }

    // Makes the view models for a member of that role ("admin" holds "router.admin").
    void start(const QString& role, quint16 apiPort = 0) {
        // The member document is written before AuthViewModel is made, so the role is in the cloud
        // when the view model first looks for it. A test may call start() again: this replaces the
        // role and all three view models, and a view still holding the old ones must be gone by
        // then.
        docs().serverSet(QStringLiteral("shops/S/users/u1"),
                         {{QStringLiteral("uid"), QStringLiteral("u1")},
                          {QStringLiteral("email"), QStringLiteral("m@example.com")},
                          {QStringLiteral("role"), role}});
        auth = std::make_unique<AuthViewModel>(authRepo, clock, AuthSessionSeams{nullptr, &noStanding});
        settleScreens();
        RouterSessionSeams seams;
        seams.clock = &clock;
        // Port 0 stands for the simulator's own port. A test of a failed opening passes another
        // port on which nothing listens.
        seams.apiPort = apiPort ? apiPort : sim->server->port();
        // The copy belongs to the fixture, not to the view model, so a router stored in it
        // survives a second start() and is there for the new RouterViewModel to pick up.
        seams.deviceCopy = copy;
        seams.connectivity = &online;
        // No network interface is reported, which makes the verdict on a failed connection
        // independent of the machine the tests run on. The test with a closed port relies on this
        // to get wrongNetwork.
        seams.interfaces = &noInterfaces;
        // The relay address is on loopback too, so a remote attempt would not leave the machine.
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        routers = std::make_unique<RouterViewModel>(repo, std::move(seams));
        home = std::make_unique<HomeViewModel>(shopRouter, clock, SharedPrefsService::shared(), testCloud);
        // Replaced right after construction and before events are handled, so an audit started by
        // posted work already gets the stub that answers secure instead of asking the system's
        // firewall.
        home->firewallFactory = [] { return std::make_unique<ScreenFirewall>(); };
        settleScreens();
    }

    // Writes a router document on the server side and returns the model read from the same map.
    // Defaults suit the simulator: it accepts the password "secret" and is reached on loopback,
    // while tests of a refusal pass another password. The name is built from the id, so
    // record("r1") is shown as "Front r1". The returned model is a snapshot that later writes do
    // not change, and an open list shows the record only after its next load.
    RouterModel record(QString id, QString password = QStringLiteral("secret"), QVariantMap extra = {}) {
        QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                      {QStringLiteral("name"), QStringLiteral("Front ") + id},
                      {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
                      {QStringLiteral("username"), QStringLiteral("admin")},
                      {QStringLiteral("password"), password},
                      {QStringLiteral("serial_number"), QString()},
                      {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        // Extra fields go in last, so they replace a default of the same key, such as the name or
        // the address, or add one that has no default, such as remote_ip.
        for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
        docs().serverSet(QStringLiteral("routers/") + id, m);
        return RouterModel::fromMap(id, m, clock.now());
    }

    // Navigation callbacks that only take notes. The first collects paths gone to, the second
    // paths pushed together with their data. The data of a later push replaces that of an earlier
    // one, so only the last is available.
    RouterNavigation nav() {
        return RouterNavigation{[this](QString p) { gone << p; },
                                [this](QString p, QVariantMap data) {
                                    pushed << p;
                                    pushedData = data;
                                }};
    }

    // The router list shown in a window of that width, loaded.
    std::unique_ptr<RouterSelectDesktopView> listView(int width = 1200) {
        // Needs start() first, since the view takes all three view models by reference and must be
        // destroyed before them. The size is set before show() so that the first layout already
        // has the width that decides the columns, and the load begins once the view is shown.
        auto v = std::make_unique<RouterSelectDesktopView>(*routers, *home, *auth, nav(), &screensNoPrefsClear);
        v->resize(width, 700);
        v->show();
        // A failure is noted with EXPECT because ASSERT returns without a value and cannot be used
        // in a function that returns one. The caller therefore still gets a view when the load did
        // not end.
        EXPECT_TRUE(spinUntil([&] { return !routers->isLoading() && loadsSeen(); }));
        settleScreens();
        return v;
    }
    // Handles pending events before looking. The load starts only after the first frame, and
    // isLoading() is false before that too, so a single early look could take a load that has not
    // begun for one that has ended.
    bool loadsSeen() {
        settleScreens();
        return !routers->isLoading();
    }

    // Starts at columnOffset() to pass over the model's leading columns that are not data. The
    // positions in the result are then the visible column numbers that cellText() and
    // clickHeader() take.
    QStringList headers(RouterSelectDesktopView& v) {
        QStringList out;
        QAbstractItemModel* model = v.table()->body()->model();
        for (int c = v.table()->columnOffset(); c < model->columnCount(); ++c)
            out << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }

    // The order of these members matters: repo is built from mem and authRepo from service, so the
    // sources are declared first. The view models come after what they refer to and are therefore
    // destroyed before it, even without the resets in TearDown.
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
    AuthService service{testCloud};
    AuthRepository authRepo{service, SharedPrefsService::shared()};
    // The repository asks this function for the current shop. It answers S, the same shop_id that
    // record() writes, so the records belong to the shop being listed.
    RouterRepository repo{mem->documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<ScreenDeviceCopy> copy = std::make_shared<ScreenDeviceCopy>();
    ScreenShopRouter shopRouter;
    std::unique_ptr<ScreenSim> sim;
    std::unique_ptr<AuthViewModel> auth;
    test::FixedConnectivity online;
    test::FixedInterfaces noInterfaces;
    std::unique_ptr<RouterViewModel> routers;
    std::unique_ptr<HomeViewModel> home;
    QStringList gone;
    QStringList pushed;
    QVariantMap pushedData;
};

} // namespace

// ---- Login failure dialog ----

TEST_F(RouterScreens, LoginFailureDialogOffersTheRestoreLinkOnlyWithAnActionForNetworkFailures) {
    struct Case {
        RouterLoginFailure failure;
        bool withAction;
        bool link;
    };
    // The link needs both a network failure and an action. The middle pair drops the action and
    // the last pair drops the network failure, so each condition is shown to be needed by itself.
    const Case cases[] = {
        {RouterLoginFailure::wrongNetwork, true, true},   {RouterLoginFailure::notAnswering, true, true},
        {RouterLoginFailure::wrongNetwork, false, false}, {RouterLoginFailure::notAnswering, false, false},
        {RouterLoginFailure::wrongPassword, true, false}, {RouterLoginFailure::overloaded, true, false},
    };
    QWidget parent;
    parent.show();
    for (const Case& c : cases) {
        RouterLoginProblem problem;
        problem.failure = c.failure;
        problem.routerIp = QStringLiteral("10.0.0.1");
        // Counts how often the action runs, from zero for each case, so a call left over from an
        // earlier dialog cannot hide a missing one.
        int resets = 0;
        // An empty std::function is how a caller says that there is no restore action, and the
        // dialog must then leave the link out.
        auto done = capture(showLoginFailureDialogDesktop(
            &parent, problem, c.withAction ? std::function<void()>([&] { ++resets; }) : std::function<void()>()));
        QDialog* d = waitForDialog(QStringLiteral("loginFailureDialog"));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(labelText(d, "loginFailureTitle"), loginFailureTitle(AppLocalizations::current(), c.failure));
        EXPECT_EQ(labelText(d, "loginFailureBody"), loginFailureBody(AppLocalizations::current(), problem));
        auto* link = d->findChild<QPushButton*>(QStringLiteral("loginFailRestoreLink"));
        EXPECT_EQ(link != nullptr, c.link) << routerLoginFailureName(c.failure).toStdString();
        // The dialog is closed by the link where there is one and by OK otherwise, so both ways
        // out are shown to finish the waiting task. Leaving it open would also let the next round
        // find this dialog instead of its own.
        if (link) {
            EXPECT_EQ(link->text(), QStringLiteral("Router was factory reset? Restore it"));
            link->click();
        } else {
            d->findChild<QPushButton*>(QStringLiteral("loginFailureOk"))->click();
        }
        ASSERT_TRUE(spinUntil([&] { return done->done; }));
        // The link runs the action exactly once, and OK does not run it at all, even for
        // wrongPassword and overloaded, where an action was passed.
        EXPECT_EQ(resets, c.link ? 1 : 0);
        EXPECT_EQ(openDialog(QStringLiteral("loginFailureDialog")), nullptr);
    }
}

// Checks the literal words, which the test above does not: it compares the dialog with
// loginFailureTitle(), so a change of the text itself would pass there. The action is left out of
// the call, as it may be.
TEST_F(RouterScreens, LoginFailureDialogOfWrongPasswordReadsWrongRouterPassword) {
    QWidget parent;
    parent.show();
    RouterLoginProblem problem;
    problem.failure = RouterLoginFailure::wrongPassword;
    auto done = capture(showLoginFailureDialogDesktop(&parent, problem));
    QDialog* d = waitForDialog(QStringLiteral("loginFailureDialog"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(labelText(d, "loginFailureTitle"), QStringLiteral("Wrong router password"));
    EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("loginFailureOk"))->text(), QStringLiteral("OK"));
    d->findChild<QPushButton*>(QStringLiteral("loginFailureOk"))->click();
    EXPECT_TRUE(spinUntil([&] { return done->done; }));
}

TEST_F(RouterScreens, DialogWhoseParentGoesAwayEndsWithNoAnswer) {
    start(QStringLiteral("user"));
    auto parent = std::make_unique<QWidget>();
    parent->show();
    auto answer = capture(showRouterAuthRecoveryDialogDesktop(parent.get(), *routers, record(QStringLiteral("r1"))));
    ASSERT_NE(waitForDialog(QStringLiteral("routerRecoveryDialog")), nullptr);
    // Deleting the parent takes the open dialog with it while the coroutine still waits for an
    // answer. The coroutine must notice this and end, or its caller would wait for ever.
    parent.reset();
    ASSERT_TRUE(spinUntil([&] { return answer->done; }));
    // There are two optionals here. The outer one says that the task finished with a value instead
    // of an error; the inner one is the user's answer, and it is empty just as when nothing was
    // entered.
    ASSERT_TRUE(answer->value.has_value());
    EXPECT_FALSE(answer->value->has_value());
}

// The prompt names the router it asks for: by its name, or by its address when it has none.
TEST_F(RouterScreens, TheRecoveryDialogNamesItsRouter) {
    start(QStringLiteral("user"));
    auto parent = std::make_unique<QWidget>();
    parent->show();
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {{"Back", "Back"}, {"  ", "127.0.0.1"}};
    for (const Case& c : cases) {
        const RouterModel r = record(QStringLiteral("r1"), QStringLiteral("secret"),
                                     {{QStringLiteral("name"), QLatin1String(c.name)},
                                      {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")}});
        auto answer = capture(showRouterAuthRecoveryDialogDesktop(parent.get(), *routers, r));
        QDialog* rec = waitForDialog(QStringLiteral("routerRecoveryDialog"));
        ASSERT_NE(rec, nullptr) << c.name;
        EXPECT_EQ(labelText(rec, "recoveryRouterName"), QLatin1String(c.shown));
        EXPECT_EQ(rec->windowTitle(), QLatin1String(c.shown));
        // Each round cancels its dialog and waits for the task to end, since the next round looks
        // for a dialog of the same name and would otherwise find this one.
        rec->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
        ASSERT_TRUE(spinUntil([&] { return answer->done; }));
        settleScreens();
    }
}

// The prompt's texts in order, in both languages: the router it asks for, then its own.
TEST_F(RouterScreens, TheRecoveryDialogShowsItsTextsInOrder) {
    start(QStringLiteral("user"));
    auto parent = std::make_unique<QWidget>();
    parent->show();
    struct Case {
        const char* lang;
        QStringList labels;
        QStringList buttons;
    };
    const Case cases[] = {
        {"en",
         {QStringLiteral("Back Office"), QStringLiteral("The router refused the saved password."),
          QStringLiteral("If you changed it in WinBox, enter the new one."), QStringLiteral("User Name"),
          QStringLiteral("Password"),
          QStringLiteral("Tip: change the password from inside Quillmeade next time and it stays in sync "
                         "automatically.")},
         {QStringLiteral("Cancel"), QStringLiteral("Verify and save")}},
        {"my",
         {QStringLiteral("Back Office"), QStringLiteral("Router က သိမ်းထားသော စကားဝှက်ကို လက်မခံပါ။"),
          QStringLiteral("WinBox တွင် ပြောင်းထားပါက အသစ်ကို ထည့်ပါ။"),
          QStringLiteral("အမည်"), QStringLiteral("လျှို့ဝှက်ကုတ်"),
          QStringLiteral("အကြံပြုချက် — နောက်တစ်ကြိမ် စကားဝှက်ကို Quillmeade ထဲမှ ပြောင်းပါ။ "
                         "အလိုအလျောက် ကိုက်ညီနေပါမည်။")},
         {QStringLiteral("ပယ်ဖျက်ရန်"), QStringLiteral("စစ်ဆေးပြီး သိမ်းမည်")}},
    };
    for (const Case& c : cases) {
        // The language is set before the dialog is opened, so its texts are built in the language
        // of the case.
        LocaleController::instance().setLocale(QLatin1String(c.lang));
        const RouterModel r = record(QStringLiteral("r1"), QStringLiteral("secret"),
                                     {{QStringLiteral("name"), QStringLiteral("Back Office")}});
        auto answer = capture(showRouterAuthRecoveryDialogDesktop(parent.get(), *routers, r));
        QDialog* rec = waitForDialog(QStringLiteral("routerRecoveryDialog"));
        ASSERT_NE(rec, nullptr) << c.lang;
        QStringList labels;
        // findChildren walks the children in the order they were added, so comparing whole lists
        // also pins the order of the texts. Labels without text are passed over, as they show
        // nothing.
        for (QLabel* label : rec->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) labels << label->text();
        }
        EXPECT_EQ(labels, c.labels) << c.lang;
        QStringList buttons;
        for (QPushButton* b : rec->findChildren<QPushButton*>()) buttons << b->text();
        EXPECT_EQ(buttons, c.buttons) << c.lang;
        EXPECT_EQ(rec->windowTitle(), QStringLiteral("Back Office")) << c.lang;
        rec->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
        ASSERT_TRUE(spinUntil([&] { return answer->done; }));
        settleScreens();
    }
    // LocaleController is shared by the whole process, so a language left on Myanmar would reach
    // later tests, which compare English texts.
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// ---- Router list ----

TEST_F(RouterScreens, ColumnsFollowTheWindowWidth) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"));
    struct Case {
        int width;
        QStringList labels;
    };
    // A narrower window drops whole columns and keeps the rest in their order: at 800 Serial is
    // gone, and at 650 Model and Added are gone as well, which leaves the four needed to recognise
    // and reach a router.
    const Case cases[] = {
        {650,
         {QStringLiteral("Name"), QStringLiteral("Router IP"), QStringLiteral("Tunnel IP"), QStringLiteral("Status")}},
        {800,
         {QStringLiteral("Name"), QStringLiteral("Model"), QStringLiteral("Router IP"), QStringLiteral("Tunnel IP"),
          QStringLiteral("Status"), QStringLiteral("Added")}},
        {1200,
         {QStringLiteral("Name"), QStringLiteral("Model"), QStringLiteral("Serial"), QStringLiteral("Router IP"),
          QStringLiteral("Tunnel IP"), QStringLiteral("Status"), QStringLiteral("Added")}},
    };
    for (const Case& c : cases) {
        auto v = listView(c.width);
        EXPECT_EQ(headers(*v), c.labels) << c.width;
    }
}

// In Myanmar the title and Logout speak the language, while the table, its
// button and Reload keep their English words; the title bar's Reload and
// Logout draw their icons (not white on white).
TEST_F(RouterScreens, TheListSpeaksTheLanguageAndItsTitleButtonsShowTheirIcons) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"));
    LocaleController::instance().setLocale(QStringLiteral("my"));
    auto v = listView(1200);
    EXPECT_EQ(headers(*v), (QStringList{QStringLiteral("Name"), QStringLiteral("Model"), QStringLiteral("Serial"),
                                        QStringLiteral("Router IP"), QStringLiteral("Tunnel IP"),
                                        QStringLiteral("Status"), QStringLiteral("Added")}));
    ASSERT_EQ(v->table()->pageItems().size(), 1u);
    // Column 5 is Status, counted from 0 in the seven headers above. The record sets no is_active
    // field, so either word is accepted; the point is that the cell stays English.
    EXPECT_TRUE(v->table()->cellText(0, 5) == QStringLiteral("Active") ||
                v->table()->cellText(0, 5) == QStringLiteral("Disabled"))
        << v->table()->cellText(0, 5).toStdString();
    EXPECT_EQ(v->findChild<QPushButton*>(QStringLiteral("addRouterButton"))->text(), QStringLiteral("Add router"));
    // The menu is built for the row without being shown, and the test owns it, hence the
    // unique_ptr.
    std::unique_ptr<QMenu> menu(v->table()->contextMenuFor(0));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Connect (local)"));
    EXPECT_EQ(v->findChild<QToolButton*>(QStringLiteral("routerListLogout"))->toolTip(), QString::fromUtf8("ထုတ်ပယ်မည်"));
    for (const char* name : {"routerListReload", "routerListLogout"}) {
        auto* b = v->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(b && b->isVisible()) << name;
        EXPECT_FALSE(b->toolTip().isEmpty()) << name;
        // Looks at the drawn button instead of its icon property, because an icon in the colour of
        // its background would be set and still not be seen. The corner pixel serves as the
        // background, and a pixel counts when its grey value differs by more than 60: on white,
        // 255, a pixel of 190 counts and one of 200 does not. More than 8 such pixels make an
        // icon.
        const QImage shot = b->grab().toImage();
        const QRgb ground = shot.pixel(0, 0);
        int ink = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qAbs(qGray(shot.pixel(x, y)) - qGray(ground)) > 60) ++ink;
        EXPECT_GT(ink, 8) << name << " draws no icon";
    }
    EXPECT_EQ(v->findChild<QToolButton*>(QStringLiteral("routerListReload"))->toolTip(), QStringLiteral("Reload"));
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

TEST_F(RouterScreens, LoadingThenEmptyListThenRowsWithTunnelTextsAndCopy) {
    start(QStringLiteral("user"));
    auto v = std::make_unique<RouterSelectDesktopView>(*routers, *home, *auth, nav(), &screensNoPrefsClear);
    v->resize(1200, 700);
    QStringList pages;
    // Notes which page the stack shows at each change of the view model. The connection is made
    // before show() so the first change is not missed, and the view as context object ends it
    // together with the view.
    QObject::connect(routers.get(), &RouterViewModel::changed, v.get(),
                     [&] { pages << v->findChild<QStackedWidget*>()->currentWidget()->objectName(); });
    // Building the view must not start a load by itself; that waits until the view is shown.
    EXPECT_EQ(routers->isLoading(), false);
    v->show();
    // The first load starts after the first frame, with the spinner only.
    ASSERT_TRUE(spinUntil([&] { return pages.size() >= 2; }));
    settleScreens();
    // Exactly two changes are expected, the spinner page at the start of the load and the content
    // page at its end. A second load, or content shown before the load, would make this list
    // differ.
    EXPECT_EQ(pages, (QStringList{QStringLiteral("routerListLoading"), QStringLiteral("routerListContent")}));
    EXPECT_EQ(v->findChild<QStackedWidget*>()->currentWidget()->objectName(), QStringLiteral("routerListContent"));
    EXPECT_TRUE(v->table()->showingEmpty());
    v->findChild<QPushButton*>(QStringLiteral("addRouterButton"))->click();
    // Adding a router is a push, so the list stays underneath it, and nothing is expected of gone
    // here.
    EXPECT_EQ(pushed, QStringList{QStringLiteral("/router-create")});

    // The tunnel address is stored with blanks around it and a prefix length; it is shown as
    // 10.8.0.5. The second record has no remote_ip and is shown as a dash.
    record(QStringLiteral("r1"), QStringLiteral("secret"),
           {{QStringLiteral("remote_ip"), QStringLiteral(" 10.8.0.5/24 ")}});
    record(QStringLiteral("r2"));
    // Both records were written after the first load, so the open list knows nothing of them until
    // Reload is pressed.
    v->findChild<QToolButton*>(QStringLiteral("routerListReload"))->click();
    ASSERT_TRUE(spinUntil([&] { return loadsSeen() && routers->routers().size() == 2; }));
    settleScreens();
    EXPECT_FALSE(v->table()->showingEmpty());
    QMap<QString, QString> tunnels;
    for (const RouterModel& r : routers->routers()) tunnels[r.id] = RouterSelectDesktopView::tunnelText(r);
    EXPECT_EQ(tunnels.value(QStringLiteral("r1")), QStringLiteral("10.8.0.5"));
    EXPECT_EQ(tunnels.value(QStringLiteral("r2")), QStringLiteral("—"));
    // What is copied is the text that is shown, also for the router without a tunnel: there the
    // clipboard must hold the dash. A copy that did nothing would leave the previous router's text
    // and fail the comparison.
    for (const RouterModel& r : routers->routers()) {
        v->copyTunnelIp(r);
        EXPECT_EQ(QApplication::clipboard()->text(), tunnels.value(r.id));
    }
}

// The three names are chosen so that order by letter case would show: by character code "Charlie"
// comes before "alpha" and "bravo", since capitals sort ahead of small letters. Ignoring case, it
// comes last.
TEST_F(RouterScreens, SortingPutsActiveRoutersFirstAndNamesIgnoreCase) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"), QStringLiteral("secret"),
           {{QStringLiteral("name"), QStringLiteral("bravo")}, {QStringLiteral("is_active"), false}});
    record(QStringLiteral("r2"), QStringLiteral("secret"),
           {{QStringLiteral("name"), QStringLiteral("Charlie")}, {QStringLiteral("is_active"), true}});
    record(QStringLiteral("r3"), QStringLiteral("secret"),
           {{QStringLiteral("name"), QStringLiteral("alpha")}, {QStringLiteral("is_active"), false}});
    auto v = listView(650);
    // Reads one visible column from top to bottom over the rows of the current page.
    auto column = [&](int visible) {
        QStringList out;
        for (int row = 0; row < static_cast<int>(v->table()->pageItems().size()); ++row)
            out << v->table()->cellText(row, visible);
        return out;
    };
    // Makes sure that the click below lands on Status, as the position depends on the columns
    // shown at width 650.
    ASSERT_EQ(headers(*v).indexOf(QStringLiteral("Status")), 3);
    v->table()->clickHeader(3);
    // Only the first row is checked. The other two routers are both inactive, so their status says
    // nothing about their order.
    EXPECT_EQ(column(0).first(), QStringLiteral("Charlie"));
    v->table()->clickHeader(0);
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("Charlie")}));
}

// A router saved without a name is shown, sorted and asked about by its address.
TEST_F(RouterScreens, ARouterWithoutANameIsNamedByItsAddress) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"), QStringLiteral("secret"), {{QStringLiteral("name"), QStringLiteral("Back")}});
    record(QStringLiteral("r2"), QStringLiteral("secret"),
           {{QStringLiteral("name"), QString()}, {QStringLiteral("router_ip"), QStringLiteral("10.10.10.254/24")}});
    auto v = listView(650);
    v->table()->clickHeader(0);
    QStringList names;
    for (int row = 0; row < static_cast<int>(v->table()->pageItems().size()); ++row)
        names << v->table()->cellText(row, 0);
    // The nameless router takes part in the sorting under its address without the prefix length,
    // and "1" comes before "B".
    EXPECT_EQ(names, (QStringList{QStringLiteral("10.10.10.254"), QStringLiteral("Back")}));
    v->table()->activateRow(0);
    QDialog* mode = waitForDialog(QStringLiteral("connectModeDialog"));
    ASSERT_NE(mode, nullptr);
    QStringList texts;
    for (const QLabel* l : mode->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Connect to 10.10.10.254")))
        << texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(RouterScreens, UnacknowledgedEditShowsTheSavedOnThisDeviceTextOnRed) {
    start(QStringLiteral("admin"));
    const RouterModel r = record(QStringLiteral("r1"));
    auto v = listView();
    v->editSettings(r);
    QDialog* edit = waitForDialog(QStringLiteral("editRouterDialog"));
    ASSERT_NE(edit, nullptr);
    edit->findChild<QLineEdit*>(QStringLiteral("editRouterName"))->setText(QStringLiteral("Back Office"));
    // The cloud goes silent only now, after the list was loaded and the dialog opened, so the save
    // is the first request to get no answer.
    docs().setUnresponsive(true);
    edit->findChild<QPushButton*>(QStringLiteral("editSave"))->click();
    ASSERT_TRUE(spinUntil([] { return openDialog(QStringLiteral("routerBusyDialog")) != nullptr; }));
    EXPECT_EQ(labelText(openDialog(QStringLiteral("routerBusyDialog")), "routerBusyText"),
              QStringLiteral("Updating settings…"));
    // The busy dialog has been seen by now, so the save is already waiting on the fake clock and
    // these 15 seconds end its wait. Moving time on before the wait began would not shorten it,
    // and the test would then stand still.
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(spinUntil([&] { return !snackOf(v.get()).isEmpty(); }));
    EXPECT_EQ(
        snackOf(v.get()),
        QStringLiteral("Saved on this device. The change will reach the cloud when this machine is online again."));
    EXPECT_EQ(openDialog(QStringLiteral("routerBusyDialog")), nullptr);
    // Lets the store answer again before the fixture is taken down, where work still waiting on it
    // has to come to an end.
    docs().setUnresponsive(false);
}

// What the record took on while the edit dialog was open (a flag switched in
// another panel, the SSH key kept by a first session) stays once the edit is
// saved: the save changes only the fields the dialog edits.
TEST_F(RouterScreens, SavingAnEditKeepsWhatTheRecordTookOnWhileTheDialogWasOpen) {
    start(QStringLiteral("admin"));
    const RouterModel r = record(QStringLiteral("r1"));
    auto v = listView();
    v->editSettings(r);
    QDialog* edit = waitForDialog(QStringLiteral("editRouterDialog"));
    ASSERT_NE(edit, nullptr);
    // Only the fields set here are written, to the record of r1, while the dialog still works from
    // the older snapshot r. Saving that whole snapshot would undo both changes, which is what the
    // checks at the end would catch.
    RouterModel::Changes meanwhile;
    meanwhile.lockoutEnabled = false;
    meanwhile.sshHostKey = QStringLiteral("SHA256:kept-key");
    run(routers->session().rememberOn(QStringLiteral("r1"), meanwhile));
    edit->findChild<QLineEdit*>(QStringLiteral("editRouterName"))->setText(QStringLiteral("Back Office"));
    edit->findChild<QPushButton*>(QStringLiteral("editSave"))->click();
    // Waits for this exact message, since any other text in the bar, such as a failure, must not
    // be taken for success. The bar's text is added to the failure output.
    ASSERT_TRUE(spinUntil([&] { return snackOf(v.get()) == QStringLiteral("Router settings updated."); }))
        << snackOf(v.get()).toStdString();
    ASSERT_EQ(routers->routers().size(), 1);
    const RouterModel& listed = routers->routers().first();
    EXPECT_EQ(listed.name, QStringLiteral("Back Office"));
    EXPECT_EQ(listed.lockoutEnabled, false);
    EXPECT_EQ(listed.sshHostKey, QStringLiteral("SHA256:kept-key"));
}

// Goes through the same steps as a plain member and as an admin. What is withheld from the member
// is checked twice: the menu does not offer the entry, and the call behind it opens nothing.
TEST_F(RouterScreens, EditSettingsAndPasswordRevealAreOnlyForRouterAdmins) {
    for (const QString& role : QStringList{QStringLiteral("user"), QStringLiteral("admin")}) {
        start(role);
        const bool admin = role == QLatin1String("admin");
        ASSERT_EQ(auth->can(QStringLiteral("router.admin")), admin);
        const RouterModel r = record(QStringLiteral("r1"));
        auto v = listView();
        ASSERT_EQ(v->table()->pageItems().size(), 1u);
        std::unique_ptr<QMenu> menu(v->table()->contextMenuFor(0));
        QStringList labels;
        for (QAction* a : menu->actions()) labels << a->text();
        // The expected menu is put together in display order, so an admin has five entries and a
        // member three. The removal entry is the last one for an admin, and the removal tests pick
        // it by that position.
        QStringList expected{QStringLiteral("Connect (local)"), QStringLiteral("Connect (remote)")};
        if (admin) expected << QStringLiteral("Edit settings…");
        expected << QStringLiteral("Copy tunnel IP");
        if (admin) expected << QStringLiteral("Remove router");
        EXPECT_EQ(labels, expected) << role.toStdString();
        // Calls the method directly, past the menu, to show that it checks the permission itself
        // and does not rely on the entry being hidden.
        v->editSettings(r);
        settleScreens();
        // Looks once after settling instead of using waitForDialog(), which would spend its whole
        // waiting time in the member's round, where no dialog is due.
        QDialog* edit = openDialog(QStringLiteral("editRouterDialog"));
        EXPECT_EQ(edit != nullptr, admin);
        if (edit) {
            auto* reveal = edit->findChild<QToolButton*>(QStringLiteral("editPasswordReveal"));
            ASSERT_NE(reveal, nullptr);
            auto* pw = edit->findChild<QLineEdit*>(QStringLiteral("editPassword"));
            EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
            EXPECT_EQ(reveal->toolTip(), QStringLiteral("Show"));
            reveal->click();
            EXPECT_EQ(pw->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(reveal->toolTip(), QStringLiteral("Hide"));
            // Saving trims the address and shows the green confirmation.
            edit->findChild<QLineEdit*>(QStringLiteral("editRouterIp"))->setText(QStringLiteral(" 192.168.88.1 "));
            edit->findChild<QPushButton*>(QStringLiteral("editSave"))->click();
            ASSERT_TRUE(spinUntil([&] { return snackOf(v.get()) == QStringLiteral("Router settings updated."); }))
                << snackOf(v.get()).toStdString();
            EXPECT_EQ(docs()
                          .serverDoc(QStringLiteral("routers/r1"))
                          .value_or(QVariantMap())
                          .value(QStringLiteral("router_ip"))
                          .toString(),
                      QStringLiteral("192.168.88.1"));
        }
        // The view goes before the view models it refers to, and everything is gone before the
        // next round calls start() with another role.
        v.reset();
        routers.reset();
        home.reset();
        auth.reset();
        settleScreens();
    }
}

// In Myanmar the edit dialog's name fields speak the language; its other
// labels and buttons keep their English words.
TEST_F(RouterScreens, TheEditDialogInMyanmarKeepsItsLabelsEnglishButTheNameFields) {
    start(QStringLiteral("admin"));
    const RouterModel r = record(QStringLiteral("r1"));
    LocaleController::instance().setLocale(QStringLiteral("my"));
    auto v = listView();
    v->editSettings(r);
    settleScreens();
    QDialog* edit = openDialog(QStringLiteral("editRouterDialog"));
    ASSERT_NE(edit, nullptr);
    QStringList labels;
    for (QLabel* label : edit->findChildren<QLabel*>()) labels << label->text();
    // Looks for each expected text among all labels without regard to order, so other labels in
    // the dialog do not matter here.
    for (const QString& text :
         {QStringLiteral("Edit router settings"), QString::fromUtf8("Router အမည်"), QString::fromUtf8("ဆိုင်အမည်"),
          QStringLiteral("Router IP"), QStringLiteral("Username"), QStringLiteral("Password")})
        EXPECT_TRUE(labels.contains(text))
            << text.toStdString() << " in " << labels.join(QLatin1Char('|')).toStdString();
    // This is the word the recovery dialog uses for the password field in Myanmar. In the edit
    // dialog the English word must stand in its place.
    EXPECT_FALSE(labels.contains(QString::fromUtf8("လျှို့ဝှက်ကုတ်")));
    EXPECT_EQ(edit->findChild<QPushButton*>(QStringLiteral("editCancel"))->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(edit->findChild<QPushButton*>(QStringLiteral("editSave"))->text(), QStringLiteral("Save changes"));
    edit->findChild<QPushButton*>(QStringLiteral("editCancel"))->click();
    settleScreens();
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// "Remove router" asks with the router's name in the current language;
// cancelling keeps the record, confirming clears it and says so on green.
TEST_F(RouterScreens, RemovingARouterAsksThenClearsOnlyItsCloudRecord) {
    start(QStringLiteral("admin"));
    record(QStringLiteral("r1"));
    auto v = listView();
    ASSERT_EQ(v->table()->pageItems().size(), 1u);
    // Opens the removal question from the last menu entry, which is "Remove router" for an admin.
    // The menu lives until the dialog was found or the wait ran out, because the return value is
    // worked out before the local pointer is released.
    const auto askFor = [&] {
        std::unique_ptr<QMenu> menu(v->table()->contextMenuFor(0));
        menu->actions().last()->trigger();
        return waitForDialog(QStringLiteral("removeRouterDialog"));
    };
    struct Case {
        const char* locale;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {"en", "Remove router",
         "Remove \"Front r1\" from Quillmeade? The router itself is not changed — this only clears the cloud record, "
         "so you can add it again. Vouchers and plans already on the router stay there."},
        {"my", "Router ဖယ်ရှားရန်",
         "\"Front r1\" ကို Quillmeade မှ ဖယ်ရှားမည်လား။ Router ကိုယ်တိုင် မပြောင်းလဲပါ — cloud မှတ်တမ်းသာ "
         "ရှင်းလင်းသဖြင့် ပြန်ထည့်နိုင်ပါသည်။ Router ပေါ်ရှိ ဘောက်ချာနှင့် plan များ ကျန်ရှိနေပါမည်။"},
    };
    for (const Case& c : cases) {
        // The view was opened before this change of language, so the dialog must take its texts
        // when it is asked for and not when the list was built.
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        QDialog* ask = askFor();
        ASSERT_NE(ask, nullptr) << c.locale;
        EXPECT_EQ(labelText(ask, "removeRouterTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(labelText(ask, "removeRouterText"), QString::fromUtf8(c.text));
        ask->findChild<QPushButton*>(QStringLiteral("removeRouterCancel"))->click();
        settleScreens();
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
    // The question was cancelled twice by now, once in each language, and the record must still be
    // in the cloud before the removal is confirmed.
    EXPECT_TRUE(docs().serverDoc(QStringLiteral("routers/r1")).has_value());
    QDialog* ask = askFor();
    ASSERT_NE(ask, nullptr);
    ask->findChild<QPushButton*>(QStringLiteral("removeRouterConfirm"))->click();
    ASSERT_TRUE(spinUntil([&] { return snackOf(v.get()) == QStringLiteral("Router removed. You can add it again."); }))
        << snackOf(v.get()).toStdString();
    // Checks both sides: the document is gone from the store, and the open list has dropped its
    // row without a press of Reload.
    EXPECT_FALSE(docs().serverDoc(QStringLiteral("routers/r1")).has_value());
    EXPECT_TRUE(v->table()->pageItems().empty());
}

// The removal question in Myanmar wraps between syllables only, and the
// dialog gives the label the height of all its lines.
TEST_F(RouterScreens, TheRemovalQuestionInMyanmarBreaksOnlyBetweenSyllables) {
    // Without a font for the script there are no meaningful widths to wrap by, so the test is
    // skipped instead of failing on such a machine.
    if (QFontDatabase::families(QFontDatabase::Myanmar).isEmpty()) GTEST_SKIP() << "no Myanmar font";
    start(QStringLiteral("admin"));
    record(QStringLiteral("r1"));
    auto v = listView();
    ASSERT_EQ(v->table()->pageItems().size(), 1u);
    LocaleController::instance().setLocale(QStringLiteral("my"));
    std::unique_ptr<QMenu> menu(v->table()->contextMenuFor(0));
    menu->actions().last()->trigger();
    QDialog* ask = waitForDialog(QStringLiteral("removeRouterDialog"));
    ASSERT_NE(ask, nullptr);
    // The cast also checks that the dialog uses a WrappingLabel, as a plain QLabel cannot tell
    // which lines it shows.
    auto* text = qobject_cast<WrappingLabel*>(ask->findChild<QLabel*>(QStringLiteral("removeRouterText")));
    ASSERT_NE(text, nullptr);
    settleScreens();
    const QString question = text->text();
    const QStringList lines = text->shownLines();
    // A question that fits on one line has no breaks to check, so the test demands at least two
    // lines.
    EXPECT_GT(lines.size(), 1) << text->width();
    // Finds where each shown line begins in the full text. The count must equal the number of
    // lines, so that no line escapes the syllable check below.
    const std::vector<int> starts = test::lineStartsIn(question, lines);
    EXPECT_EQ(starts.size(), static_cast<size_t>(lines.size()));
    for (int at : starts) EXPECT_TRUE(test::myanmarSyllableStart(question, at)) << at;
    // Guards against a label cut off at the bottom: four lines of 20 pixels, for example, need a
    // height of at least 80.
    EXPECT_GE(text->height(), static_cast<int>(lines.size() * text->lineHeight()));
    ask->findChild<QPushButton*>(QStringLiteral("removeRouterCancel"))->click();
    settleScreens();
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// An empty or malformed address is refused in the dialog: nothing is saved and
// the router keeps the address it can be opened at.
TEST_F(RouterScreens, TheEditDialogRefusesAnEmptyOrMalformedAddress) {
    start(QStringLiteral("admin"));
    const RouterModel r = record(QStringLiteral("r1"));
    auto v = listView();
    const QString before = docs()
                               .serverDoc(QStringLiteral("routers/r1"))
                               .value_or(QVariantMap())
                               .value(QStringLiteral("router_ip"))
                               .toString();
    // The cases are nothing, blanks only, three parts instead of four, a part above 255, and
    // words. SCOPED_TRACE adds the text in question to the failure output.
    for (const char* bad : {"", "   ", "192.168.88", "192.168.1.300", "router one"}) {
        SCOPED_TRACE(bad);
        v->editSettings(r);
        settleScreens();
        QDialog* edit = openDialog(QStringLiteral("editRouterDialog"));
        ASSERT_NE(edit, nullptr);
        auto* ip = edit->findChild<QLineEdit*>(QStringLiteral("editRouterIp"));
        auto* save = edit->findChild<QPushButton*>(QStringLiteral("editSave"));
        auto* error = edit->findChild<QLabel*>(QStringLiteral("editRouterIpError"));
        ASSERT_TRUE(ip && save && error);
        // Each round opens a new dialog on the stored, valid address, so Save starts out enabled
        // and no error is shown. The refusal below is therefore caused by the text just entered.
        EXPECT_TRUE(save->isEnabled());
        EXPECT_TRUE(error->text().isEmpty());
        ip->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(save->isEnabled());
        EXPECT_EQ(error->text(), QStringLiteral("Enter the router's address, such as 192.168.88.1."));
        // Qt ignores click() on a disabled button, so this press must have no effect: the same
        // dialog is still open afterwards and no success message appears.
        save->click();
        settleScreens();
        EXPECT_EQ(openDialog(QStringLiteral("editRouterDialog")), edit) << "the dialog stays open";
        EXPECT_NE(snackOf(v.get()), QStringLiteral("Router settings updated."));
        edit->findChild<QPushButton*>(QStringLiteral("editCancel"))->click();
        settleScreens();
    }
    // Compared with the address read before the first round, so a write by any of the five rounds
    // would show.
    EXPECT_EQ(docs()
                  .serverDoc(QStringLiteral("routers/r1"))
                  .value_or(QVariantMap())
                  .value(QStringLiteral("router_ip"))
                  .toString(),
              before);
}

// Opens the mode dialog twice, first to dismiss it and then to choose the local way, so the second
// opening also shows that the dismissal left nothing behind that blocks a new attempt.
TEST_F(RouterScreens, OpeningLocallyThroughTheModeDialogSelectsTheRouterAndGoesToTheDashboard) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"));
    auto v = listView();
    // Dismissing the mode dialog opens nothing.
    v->table()->activateRow(0);
    QDialog* mode = waitForDialog(QStringLiteral("connectModeDialog"));
    ASSERT_NE(mode, nullptr);
    // A press outside the dialog dismisses it.
    QTest::mouseClick(v->windowHandle(), Qt::LeftButton, {}, QPoint(8, v->height() - 8));
    ASSERT_TRUE(spinUntil([] { return openDialog(QStringLiteral("connectModeDialog")) == nullptr; }));
    settleScreens();
    EXPECT_FALSE(routers->selectedRouter());
    // Asking for the mode must not reach the router yet, so the simulator has accepted no
    // connection so far.
    EXPECT_EQ(sim->server->connectionsAccepted(), 0);

    v->table()->activateRow(0);
    mode = waitForDialog(QStringLiteral("connectModeDialog"));
    ASSERT_NE(mode, nullptr);
    mode->findChild<QPushButton*>(QStringLiteral("modeTileLocal"))->click();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }, std::chrono::seconds(20)));
    // The page is changed through gone, and by then the router is already selected with the chosen
    // mode, so the dashboard has a router to show.
    EXPECT_EQ(gone, QStringList{QStringLiteral("/dashboard")});
    ASSERT_TRUE(routers->selectedRouter());
    EXPECT_EQ(routers->selectedRouter()->id, QStringLiteral("r1"));
    EXPECT_EQ(routers->selectedRouter()->mode, std::optional<ChannelMode>(ChannelMode::local));
    EXPECT_EQ(openDialog(QStringLiteral("routerBusyDialog")), nullptr);
}

TEST_F(RouterScreens, RefusedPasswordAsksOnceAndCancellingEndsQuietly) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"), QStringLiteral("old-pass"));
    auto v = listView();
    // The first entry already names the local mode, so the mode dialog is passed over and the
    // opening starts straight away.
    std::unique_ptr<QMenu> menu(v->table()->contextMenuFor(0));
    menu->actions().at(0)->trigger(); // Connect (local), no mode dialog
    EXPECT_EQ(openDialog(QStringLiteral("connectModeDialog")), nullptr);
    QDialog* rec = waitForDialog(QStringLiteral("routerRecoveryDialog"));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(labelText(rec, "recoveryTitle"), QStringLiteral("The router refused the saved password."));
    EXPECT_EQ(rec->findChild<QLineEdit*>(QStringLiteral("recoveryUserName"))->text(), QStringLiteral("admin"));
    rec->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
    settleScreens();
    // A cancelled prompt is the user's own decision and not a failure to report. No failure dialog
    // may follow it, the page stays where it is, and no router is selected.
    EXPECT_TRUE(spinUntil([&] { return openDialog(QStringLiteral("routerRecoveryDialog")) == nullptr; }));
    settleScreens();
    EXPECT_EQ(openDialog(QStringLiteral("loginFailureDialog")), nullptr);
    EXPECT_TRUE(gone.isEmpty());
    EXPECT_FALSE(routers->selectedRouter());
}

// The list as a panel over the dashboard: an opening that ends with no router
// open (the prompt cancelled, or the failure told) leaves the dashboard, which
// would show no router, for the router list page.
TEST_F(RouterScreens, APanelOpeningThatEndsWithNoRouterGoesBackToTheList) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"), QStringLiteral("old-pass"));
    auto v = listView();
    // This is the one thing that differs from the test above, where the same cancel leaves gone
    // empty. As a panel, the view has to leave the page underneath it.
    v->setShellPanel(true);
    v->connectIn(routers->routers().at(0), ChannelMode::local);
    QDialog* rec = waitForDialog(QStringLiteral("routerRecoveryDialog"));
    ASSERT_NE(rec, nullptr);
    rec->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }));
    settleScreens();
    EXPECT_EQ(gone, QStringList{QStringLiteral("/router-select")});
    EXPECT_FALSE(routers->selectedRouter());
    EXPECT_EQ(openDialog(QStringLiteral("loginFailureDialog")), nullptr) << "a cancel tells nothing";
}

// Takes the prompt through an empty password, a refused one and the right one in the same dialog,
// which stays open until the router has accepted.
TEST_F(RouterScreens, RecoveryRefusesEmptyAndWrongPasswordsThenSavesAndOpens) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"), QStringLiteral("old-pass"));
    auto v = listView();
    v->connectIn(routers->routers().at(0), ChannelMode::local);
    QDialog* rec = waitForDialog(QStringLiteral("routerRecoveryDialog"));
    ASSERT_NE(rec, nullptr);
    auto* pw = rec->findChild<QLineEdit*>(QStringLiteral("recoveryPassword"));
    auto* verify = rec->findChild<QPushButton*>(QStringLiteral("recoveryVerify"));
    // An empty field is refused with a message of its own, and the dialog stays open for another
    // try.
    verify->click();
    settleScreens();
    EXPECT_EQ(labelText(rec, "recoveryError"), QStringLiteral("Please enter password"));

    pw->setText(QStringLiteral("also-wrong"));
    // Emits the signal that Enter sends. The two checks that follow come without spinning the
    // event loop, so the field must be locked and the button text changed at once, before any
    // answer from the router.
    emit pw->returnPressed();
    EXPECT_EQ(verify->text(), QStringLiteral("Checking with the router…"));
    EXPECT_FALSE(pw->isEnabled());
    // The field becoming usable again is the sign that the check has ended, and the error text is
    // in place by then.
    ASSERT_TRUE(spinUntil([&] { return pw->isEnabled(); }));
    EXPECT_TRUE(labelText(rec, "recoveryError").startsWith(QStringLiteral("The router refused that password too")))
        << labelText(rec, "recoveryError").toStdString();
    EXPECT_EQ(verify->text(), QStringLiteral("Verify and save"));

    pw->setText(QStringLiteral("secret"));
    // Counted from here to leave out the connections of the refused opening and of the first
    // check.
    const int before = sim->server->connectionsAccepted();
    emit pw->returnPressed();
    // Enter while checking does nothing.
    emit pw->returnPressed();
    emit pw->returnPressed();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/dashboard")});
    // One probe of the new password, then the opening's own connections.
    EXPECT_LE(sim->server->connectionsAccepted() - before, 3);
    // The accepted password must also reach the cloud record, or the next opening would be refused
    // and ask again.
    EXPECT_EQ(docs()
                  .serverDoc(QStringLiteral("routers/r1"))
                  .value_or(QVariantMap())
                  .value(QStringLiteral("password"))
                  .toString(),
              QStringLiteral("secret"));
    ASSERT_TRUE(routers->selectedRouter());
}

TEST_F(RouterScreens, FailedOpeningShowsTheLoginFailureDialogWithTheRestoreLink) {
    // Nothing listens on the API port.
    QTcpServer closed;
    // Listening once lets the system pick a free port; closing it again leaves a port number on
    // which a connection is refused at once, so the test need not wait for a time-out.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    start(QStringLiteral("user"), deadPort);
    record(QStringLiteral("r1"));
    auto v = listView();
    v->connectIn(routers->routers().at(0), ChannelMode::local);
    QDialog* d = waitForDialog(QStringLiteral("loginFailureDialog"));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(routers->loginProblem());
    EXPECT_EQ(labelText(d, "loginFailureTitle"),
              loginFailureTitle(AppLocalizations::current(), routers->loginProblem()->failure));
    EXPECT_FALSE(routers->selectedRouter());
    EXPECT_EQ(openDialog(QStringLiteral("routerBusyDialog")), nullptr);
    // A refused port with no interface to compare is the wrong-network verdict, which offers the restore.
    EXPECT_EQ(routers->loginProblem()->failure, RouterLoginFailure::wrongNetwork);
    auto* link = d->findChild<QPushButton*>(QStringLiteral("loginFailRestoreLink"));
    ASSERT_NE(link, nullptr);
    link->click();
    ASSERT_TRUE(spinUntil([&] { return !pushed.isEmpty(); }));
    EXPECT_EQ(pushed, QStringList{QStringLiteral("/router-basic-config")});
    // The restore page gets an address and the id of the record to restore. The address is not the
    // record's own, which is on loopback here, but the same one the edit dialog gives as its
    // example.
    EXPECT_EQ(pushedData.value(QStringLiteral("ip")).toString(), QStringLiteral("192.168.88.1"));
    EXPECT_EQ(pushedData.value(QStringLiteral("reprovision")).toString(), QStringLiteral("r1"));
    EXPECT_TRUE(gone.isEmpty());
}

TEST_F(RouterScreens, SecondRefusalAfterRecoveryShowsWrongRouterPassword) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"), QStringLiteral("old-pass"));
    auto v = listView();
    v->connectIn(routers->routers().at(0), ChannelMode::local);
    QDialog* rec = waitForDialog(QStringLiteral("routerRecoveryDialog"));
    ASSERT_NE(rec, nullptr);
    // The router takes the new password for the check, then refuses the second opening.
    QObject::connect(rec, &QDialog::accepted, [this] { sim->server->setRefuseLogin(true); });
    rec->findChild<QLineEdit*>(QStringLiteral("recoveryPassword"))->setText(QStringLiteral("secret"));
    rec->findChild<QPushButton*>(QStringLiteral("recoveryVerify"))->click();
    // The second refusal ends in the failure dialog and not in another prompt, so one opening
    // cannot go round in a loop of questions. It is a wrongPassword failure, which has no restore
    // link.
    QDialog* d = waitForDialog(QStringLiteral("loginFailureDialog"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(labelText(d, "loginFailureTitle"), QStringLiteral("Wrong router password"));
    EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("loginFailRestoreLink")), nullptr);
    // The recovery was asked for once.
    EXPECT_EQ(openDialog(QStringLiteral("routerRecoveryDialog")), nullptr);
    EXPECT_FALSE(routers->selectedRouter());
    EXPECT_TRUE(gone.isEmpty());
}

// Makes the view directly and not through listView(), because it needs its own clearing step. That
// step writes down whether the user is still signed in at the moment it runs.
TEST_F(RouterScreens, LogoutClearsPreferencesThenSignsOutAndGoesToLogin) {
    start(QStringLiteral("user"));
    ASSERT_TRUE(auth->user().has_value());
    QStringList order;
    auto v =
        std::make_unique<RouterSelectDesktopView>(*routers, *home, *auth, nav(), [&order, this]() -> QCoro::Task<> {
            order << (auth->user() ? QStringLiteral("clear while signed in") : QStringLiteral("clear after sign-out"));
            co_return;
        });
    v->show();
    v->findChild<QToolButton*>(QStringLiteral("routerListLogout"))->click();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }));
    // One entry proves both that the preferences were cleared once and that this came before the
    // sign-out. In the other order the entry would read "clear after sign-out".
    EXPECT_EQ(order, QStringList{QStringLiteral("clear while signed in")});
    EXPECT_EQ(gone, QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(auth->user().has_value());
}

TEST_F(RouterScreens, StartPageLoadsTheListThenGoesToTheRouterList) {
    start(QStringLiteral("user"));
    record(QStringLiteral("r1"));
    QStringList paths;
    std::map<QString, RouterPageFactory> pages;
    // The first callback receives each path with the factory of its page. Keeping them in a map
    // lets the test build a page as the application's navigation would, without having that
    // navigation.
    registerRouterPages([&pages](QString p, RouterPageFactory f) { pages[p] = std::move(f); },
                        [this](QString p) { gone << p; }, *routers, *home, *auth, &screensNoPrefsClear);
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_TRUE(pages.count(QStringLiteral("/router-select")));
    // The factory is called with empty page data and hands over a widget that the caller owns.
    std::unique_ptr<QWidget> init(pages.at(QStringLiteral("/router-init"))({}));
    init->show();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/router-select")});
    // The page moves on only after the load, so the list is already filled on arrival.
    EXPECT_EQ(routers->routers().size(), 1);

    // A load that fails next time leaves no routers of the earlier list behind.
    docs().setOffline(true);
    // Emptied so that the next wait is ended by the second page and not by the path already noted.
    gone.clear();
    std::unique_ptr<QWidget> again(pages.at(QStringLiteral("/router-init"))({}));
    again->show();
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty(); }));
    // The start page moves on even when the load fails, so the user is not left on it; the router
    // list then has an empty list and an error message to show.
    EXPECT_TRUE(routers->routers().isEmpty());
    EXPECT_TRUE(routers->errorMessage().has_value());
}

// ---- Password screens ----

TEST_F(RouterScreens, ChangeDialogRefusesRuleBreakersAndMismatchesWithoutRouterWork) {
    start(QStringLiteral("admin"));
    const RouterModel r = record(QStringLiteral("r1"));
    QWidget parent;
    parent.show();
    auto done = capture(showChangeRouterPasswordDialog(&parent, *routers, r));
    QDialog* d = waitForDialog(QStringLiteral("changeRouterPasswordDialog"));
    ASSERT_NE(d, nullptr);
    auto* next = d->findChild<QLineEdit*>(QStringLiteral("newPassword"));
    auto* again = d->findChild<QLineEdit*>(QStringLiteral("confirmNewPassword"));
    auto* confirm = d->findChild<QPushButton*>(QStringLiteral("changePasswordConfirm"));
    struct Case {
        QString next;
        QString again;
        QString error;
    };
    // The first pair matches but ends in a blank, so only the password rule can refuse it. The
    // second pair keeps the rule but does not match.
    const Case cases[] = {
        {QStringLiteral("newpass1 "), QStringLiteral("newpass1 "),
         validateRouterPassword(QStringLiteral("newpass1 ")).value_or(QStringLiteral("?"))},
        {QStringLiteral("newpass1"), QStringLiteral("newpass2"), QStringLiteral("The two passwords are not the same.")},
    };
    for (const Case& c : cases) {
        next->setText(c.next);
        again->setText(c.again);
        confirm->click();
        settleScreens();
        EXPECT_EQ(labelText(d, "changePasswordError"), c.error) << c.next.toStdString();
    }
    // The expected text of the first case comes from the validator itself, with "?" in place of an
    // answer. Without this check, a validator that accepted the blank would go unnoticed as the
    // cause.
    EXPECT_NE(cases[0].error, QStringLiteral("?"));
    // Both refusals came from the form alone: the simulator has not seen a single connection.
    EXPECT_EQ(sim->server->connectionsAccepted(), 0);
    d->findChild<QPushButton*>(QStringLiteral("changePasswordCancel"))->click();
    EXPECT_TRUE(spinUntil([&] { return done->done; }));
}

// The same refusal is shown by two screens. Both give the same two sentences in a single label,
// joined by a line break in the dialog and by a blank in the panel.
TEST_F(RouterScreens, RefusedCurrentPasswordIsTwoLinesInTheDialogAndOneLineInThePanel) {
    start(QStringLiteral("admin"));
    const RouterModel r = record(QStringLiteral("r1"), QStringLiteral("stale-pass"));
    const QString refused = QStringLiteral("The router refused the saved password.");
    const QString nothing = QStringLiteral("Nothing was changed on the router.");
    {
        QWidget parent;
        parent.show();
        auto done = capture(showChangeRouterPasswordDialog(&parent, *routers, r));
        QDialog* d = waitForDialog(QStringLiteral("changeRouterPasswordDialog"));
        ASSERT_NE(d, nullptr);
        d->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(QStringLiteral("fresh-pass1"));
        d->findChild<QLineEdit*>(QStringLiteral("confirmNewPassword"))->setText(QStringLiteral("fresh-pass1"));
        d->findChild<QPushButton*>(QStringLiteral("changePasswordConfirm"))->click();
        // Filled in by the condition of the wait below: the Close button comes into being only
        // once the outcome is shown, so finding it also tells that the work has ended.
        auto* close = static_cast<QPushButton*>(nullptr);
        ASSERT_TRUE(spinUntil(
            [&] { return (close = d->findChild<QPushButton*>(QStringLiteral("changePasswordClose"))) != nullptr; },
            std::chrono::seconds(20)));
        EXPECT_EQ(labelText(d, "changePasswordTitle"), QStringLiteral("Error"));
        QStringList texts;
        for (QLabel* l : d->findChild<QWidget*>(QStringLiteral("outcomeContent"))->findChildren<QLabel*>())
            texts << l->text();
        EXPECT_EQ(texts, QStringList{refused + QStringLiteral("\n") + nothing});
        close->click();
        EXPECT_TRUE(spinUntil([&] { return done->done; }));
    }
    // The panel works on the selected router.
    run(copy->store(r.copyWith({.mode = ChannelMode::local})));
    // The view models are made anew so that RouterViewModel finds the router just stored in the
    // device copy and takes it as the selected one. The line after it makes sure of that, since
    // the panel has no router parameter.
    start(QStringLiteral("admin"));
    ASSERT_TRUE(routers->selectedRouter());
    ChangeRouterPasswordDesktopView panel(*routers);
    panel.show();
    panel.findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(QStringLiteral("fresh-pass1"));
    panel.findChild<QLineEdit*>(QStringLiteral("confirmNewPassword"))->setText(QStringLiteral("fresh-pass1"));
    panel.findChild<QPushButton*>(QStringLiteral("changePasswordConfirm"))->click();
    // Checked right after the click, with no events handled in between: the panel must count as
    // busy and show its steps at once, so a second press cannot start a second change.
    EXPECT_TRUE(panel.busy());
    EXPECT_TRUE(panel.findChild<QWidget*>(QStringLiteral("changePasswordSteps"))->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !panel.busy(); }, std::chrono::seconds(20)));
    settleScreens();
    auto* box = panel.findChild<QWidget*>(QStringLiteral("outcomeBox"));
    ASSERT_NE(box, nullptr);
    QStringList texts;
    for (QLabel* l : box->findChildren<QLabel*>()) texts << l->text();
    EXPECT_EQ(texts, QStringList{refused + QStringLiteral(" ") + nothing});
    // The form stays usable.
    EXPECT_TRUE(panel.findChild<QPushButton*>(QStringLiteral("changePasswordConfirm"))->isEnabled());
}

// Nothing was stored in the device copy, so start() leaves no router selected, and the panel must
// show its notice page, index 0 of the stack, in place of the form.
TEST_F(RouterScreens, PanelWithoutASelectedRouterShowsOnlyNoRouterSelected) {
    start(QStringLiteral("admin"));
    ChangeRouterPasswordDesktopView panel(*routers);
    panel.show();
    settleScreens();
    auto* stack = panel.findChild<QStackedWidget*>();
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_EQ(labelText(stack->currentWidget(), "noRouterSelected"), QStringLiteral("No router selected"));
}

TEST_F(RouterScreens, SavedPasswordsAreShownMaskedAndCanBeRevealedAndCopied) {
    struct Case {
        PasswordChangeOutcome outcome;
        QStringList captions;
    };
    // The outcome decides which passwords are listed. When only saving failed, the new one is
    // enough; in the other case both are shown, the old one first.
    const Case cases[] = {
        {PasswordChangeOutcome::persistFailed, {QStringLiteral("New password")}},
        {PasswordChangeOutcome::newLoginFailedBothUnknown,
         {QStringLiteral("Old password"), QStringLiteral("New password")}},
    };
    for (const Case& c : cases) {
        PasswordChangeResult result;
        result.outcome = c.outcome;
        result.newPassword = QStringLiteral("brand-new-9");
        // The old password is set only for the outcome that shows it, so the lookup of the
        // expected text further down reads it only when it is there.
        if (c.outcome == PasswordChangeOutcome::newLoginFailedBothUnknown)
            result.oldPassword = QStringLiteral("old-one-1");
        std::unique_ptr<QWidget> content(routerview::outcomeContent(result, true));
        content->show();
        const auto blocks = content->findChildren<QWidget*>(QStringLiteral("secretBlock"));
        ASSERT_EQ(blocks.size(), c.captions.size());
        // The blocks come in the order they were added, so the index ties each one to its caption;
        // the first label in a block is that caption.
        for (int i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i]->findChildren<QLabel*>().at(0)->text(), c.captions[i]);
            auto* value = blocks[i]->findChild<QLineEdit*>(QStringLiteral("secretValue"));
            auto* eye = blocks[i]->findChild<QToolButton*>(QStringLiteral("revealToggle"));
            EXPECT_EQ(value->echoMode(), QLineEdit::Password);
            EXPECT_EQ(eye->toolTip(), QStringLiteral("Show password"));
            eye->click();
            EXPECT_EQ(value->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide password"));
            // QLineEdit copies nothing while its text is masked, so this works only after the
            // click on the eye. The clipboard must then hold the plain password of this block and
            // not the mask characters.
            value->selectAll();
            value->copy();
            const QString expected =
                c.captions[i] == QLatin1String("Old password") ? *result.oldPassword : *result.newPassword;
            EXPECT_EQ(QApplication::clipboard()->text(), expected);
        }
    }
}

} // namespace qm::router_screens_tests
