/*
 * Drives the desktop screens that discover a router, add one by hand or give it a basic set-up,
 * and checks what they show and where they lead. The fixture builds a router session over an
 * in-memory cloud and an enrolment service over that session; the views take the service and
 * navigation callbacks that just record the paths they are given. Waits run on a fake clock that
 * the tests advance by hand, while discovery answers come from a simulated router on loopback.
 * Dialogs are either replaced through a view's hooks by coroutines that answer at once, or really
 * opened and clicked while test::capture holds the pending answer. The tests at the end need no
 * fixture: they check the overlap wording and two free-standing dialogs.
 */
#include "core/services/diagnose/diagnose_internet_line_text.h"
#include "l10n/app_localizations.h"
#include "features/router/view_desktop/enrolment_desktop_views.h"
#include "tests/support/fake_connectivity.h"

#include "core/desktop/kit/desktop_cards.h"
#include "core/desktop/table/desktop_table_view.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/tiles/mode_tile.h"
#include "core/services/router/router_repository.h"
#include "features/home/viewmodel/home_view_model.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "features/router/service/router_enrolment.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/myanmar_text.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/support/cloud/test_cloud.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_mndp.h"
#include "tools/routersim/sim_router.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Both live at namespace scope because the session seams keep plain pointers to them, so they must
// outlive each session the fixture builds.
test::FixedConnectivity screensOnline{true};
test::FixedInterfaces screensNoInterfaces;

// A shop session with no router behind it.
class NoRouterPort : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return false; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return false; }
    QString selectedRouterId() const override { return {}; }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
};

// Builds a loopback address whose third octet comes from the process id, so test processes running
// side by side rarely share one. The octet stays within 20 to 219: process 1234 gives 1234 % 200 +
// 20 = 54, so host 20 becomes 127.78.54.20.
QString screenLoopback(int host) {
    return QStringLiteral("127.78.%1.%2").arg(QCoreApplication::applicationPid() % 200 + 20).arg(host);
}

// The members form a chain: clock, cloud, repository, session, enrolment, each built on earlier
// ones. A test sets up its conditions first (the `here` addresses, a responder, cloud records),
// then creates the view.
class EnrolmentScreens : public ::testing::Test {
protected:
    void SetUp() override {
        sim::applyFactoryPreset(router);
        // Set after the factory preset, so this is the name the discovery tests expect to read
        // back in the table and in the mode dialog.
        router.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), QStringLiteral("Bench hAP")}});
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.deviceCopy = copy;
        seams.connectivity = &screensOnline;
        seams.interfaces = &screensNoInterfaces;
        // A loopback address, so the session is not pointed at a relay outside this machine.
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        session = std::make_unique<RouterViewModel>(repo, std::move(seams));
        EnrolmentSeams e;
        e.clock = &clock;
        // Kept apart from `clock` so a test can run out a discovery delay without also moving the
        // time seen by the session, the repository and the cloud.
        e.waitClock = &waits;
        // Host 20 is where answering() puts the simulated router. Nothing in these tests listens
        // on host 30, so a test that does not call answering() gets no reply from either address.
        e.mndp.probeTarget = QHostAddress(screenLoopback(20));
        e.mndp.fallbackAddress = QHostAddress(screenLoopback(30));
        // The scanner sees this one loopback interface in every test. The addresses shown on the
        // screens come from the separate `interfaces` seam below, so changing `here` does not
        // alter what the scanner is told.
        e.mndp.interfaces = [] {
            return std::optional<QList<InterfaceAddress>>(
                QList<InterfaceAddress>{{screenLoopback(11), QStringLiteral("lo-a")}});
        };
        // Reads `here` at the moment of the call rather than copying it now, which lets a test
        // change the addresses between two scans of the same view.
        e.interfaces = [this] { return here; };
        e.shopId = [] { return SharedPrefsService::shopDocId(); };
        // Takes the session by reference, so the session has to exist first and be destroyed last.
        enrolment = std::make_unique<RouterEnrolment>(*session, repo, std::move(e));
        // The two ways of navigating are recorded separately: go into `went`, push into `pushed`
        // with its data at the same index in `pushedData`. Tests can therefore tell which one a
        // screen used.
        nav.go = [this](QString p) { went << p; };
        nav.push = [this](QString p, QVariantMap m) {
            pushed << p;
            pushedData << m;
        };
    }
    void TearDown() override {
        // The enrolment service refers to the session, so it goes first. Resetting both here also
        // ends them while `here` and the recording lists, which the callbacks reach through
        // `this`, are still alive; those members are declared later and would otherwise be
        // destroyed earlier.
        enrolment.reset();
        session.reset();
    }
    // The simulated router answering discovery at the probed address.
    std::unique_ptr<sim::SimMndpResponder> answering() {
        // The caller has to keep the returned pointer for as long as the router should answer,
        // since dropping it destroys the responder.
        auto responder = std::make_unique<sim::SimMndpResponder>(router);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(responder->listen(QHostAddress(screenLoopback(20))));
        return responder;
    }
    static void showWide(QWidget& view) {
        // The size is set before showing and the events are run afterwards, so the table is laid
        // out by the time a test asks for cell rectangles.
        view.resize(1000, 700);
        view.show();
        test::drainEvents();
    }
    template <typename W>
    W* find(QWidget* root, const char* name) {
        // Both the type and the object name must match, otherwise the result is null. Most callers
        // use the pointer straight away, so renaming a widget in a view means renaming it here
        // too.
        return root->findChild<W*>(QString::fromLatin1(name));
    }

    FakeClock clock;
    FakeClock waits;
    sim::SimRouter router;
    // Members are initialised in the order they are declared: the clock must stand above the
    // cloud, and the cloud above the repository that takes its documents.
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    std::unique_ptr<RouterViewModel> session;
    std::unique_ptr<RouterEnrolment> enrolment;
    RouterNavigation nav;
    QStringList went, pushed;
    QList<QVariantMap> pushedData;
    // An empty optional means the addresses could not be listed; an empty list means they were
    // listed and there are none. The screens treat the two differently on a rescan, so keep them
    // apart.
    std::optional<QList<InterfaceAddress>> here = QList<InterfaceAddress>{}; // this computer's addresses
};

// The found router is listed (its MAC whole on a narrow window too); manual login opens the form.
TEST_F(EnrolmentScreens, DiscoveryListsTheRouterAndManualLoginOpensTheForm) {
    const auto responder = answering();
    RouterDiscoveryDesktopView view(*enrolment, nav);
    showWide(view);
    auto* stack = view.findChild<QStackedWidget*>();
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("discoveryScanning"));
    // Moving the fake clock gets discovery under way, but the answer still has to arrive through
    // the event loop. That is why spinUntil follows instead of an immediate check.
    waits.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(test::spinUntil([&] { return enrolment->discovery().discoveredRouters().size() == 1; }));
    test::drainEvents();
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("discoveryTable"));
    EXPECT_EQ(enrolment->discovery().discoveredRouters()[0].identity, QStringLiteral("Bench hAP"));

    QString asked;
    // Replaces the mode dialog with an immediate answer and notes which router it was asked about.
    // The closure is stored in the view, so its capture stays valid for as long as the view can
    // call it.
    view.askMode = [&asked](QWidget*, QString identity) -> QCoro::Task<SetupModeChoice> {
        asked = identity;
        co_return SetupModeChoice::manualLogin;
    };
    // The stack page itself is the table, so a successful cast also proves that the scanning page
    // has given way to it.
    auto* table = qobject_cast<DesktopTableView*>(stack->currentWidget());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->pageItems().size(), 1u);
    EXPECT_EQ(table->cellText(0, 0), QStringLiteral("Bench hAP"));
    EXPECT_EQ(table->cellText(0, 1), screenLoopback(20));
    // On a narrow window the MAC still shows whole: two routers of one model
    // tell apart by it.
    view.resize(640, 600);
    test::drainEvents();
    const QString mac = enrolment->discovery().discoveredRouters()[0].mac;
    ASSERT_FALSE(mac.isEmpty());
    ASSERT_EQ(table->cellText(0, 4), mac);
    QTableView* body = table->body();
    const QModelIndex macIndex = body->model()->index(0, 4);
    // cellText gives the cell's full text even where the column is too narrow to draw it. To learn
    // what really reaches the screen, the option is filled in as the view would do it and the
    // delegate paints into a device that records the drawn text; a shortened MAC would then differ
    // from `mac`.
    QStyleOptionViewItem option;
    option.initFrom(body->viewport());
    option.widget = body;
    option.rect = body->visualRect(macIndex);
    option.font = body->font();
    option.fontMetrics = QFontMetrics(option.font);
    test::TextRecordingDevice device;
    {
        // The inner scope ends the painter before the recorded texts are read.
        QPainter p(&device);
        body->itemDelegateForIndex(macIndex)->paint(&p, option, macIndex);
    }
    EXPECT_EQ(device.texts().join(QString()), mac);
    table->activateRow(0);
    // The push comes after the awaited mode choice, so the test waits for it rather than expecting
    // it as soon as activateRow returns.
    ASSERT_TRUE(test::spinUntil([&] { return !pushed.isEmpty(); }));
    EXPECT_EQ(asked, QStringLiteral("Bench hAP"));
    EXPECT_EQ(pushed, QStringList{QStringLiteral("/router-add-form")});
    // The address the router answered from travels in the push data under "ip", the same key from
    // which the add form fills its address field.
    EXPECT_EQ(pushedData[0].value(QStringLiteral("ip")).toString(), screenLoopback(20));
    EXPECT_TRUE(enrolment->discovery().scanner().boundAddresses().isEmpty()) << "leaving stops the discovery";
}

// A found router's row: its identity in bold behind the router icon, and a
// filled "Setup" button in an unnamed last column; the row has no menu.
TEST_F(EnrolmentScreens, DiscoveryRowsShowTheRouterIconAndAFilledSetupButton) {
    const auto responder = answering();
    RouterDiscoveryDesktopView view(*enrolment, nav);
    showWide(view);
    waits.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(test::spinUntil([&] { return enrolment->discovery().discoveredRouters().size() == 1; }));
    test::drainEvents();
    auto* table = find<DesktopTableView>(&view, "discoveryTable");
    // Seven visible columns make index 6 the last one, which is the button column used below.
    // Index 0 is the identity and index 4 the MAC, as in the test above.
    ASSERT_EQ(table->visibleColumnIndexes().size(), 7u);
    QAbstractItemModel* rows = table->body()->model();
    const QModelIndex identity = rows->index(0, 0);
    EXPECT_FALSE(identity.data(Qt::DecorationRole).value<QIcon>().isNull()) << "the router icon";
    EXPECT_EQ(identity.data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
    const QModelIndex setup = rows->index(0, 6);
    EXPECT_EQ(table->cellText(0, 6), QStringLiteral("Setup"));
    // This role is what marks a cell as a button and carries its fill colour; the identity cell
    // below must have no value for it.
    EXPECT_EQ(setup.data(DesktopTableView::kButtonFaceRole).value<QColor>(), DesktopTheme::accent);
    EXPECT_TRUE(rows->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty());
    EXPECT_FALSE(identity.data(DesktopTableView::kButtonFaceRole).isValid()) << "a plain cell is no button";
    EXPECT_EQ(table->contextMenuFor(0, &view), nullptr);
    // The button is painted with its label, not as the cell's own text.
    QStyleOptionViewItem option;
    option.initFrom(table->body()->viewport());
    option.widget = table->body();
    option.rect = table->body()->visualRect(setup);
    option.font = table->body()->font();
    option.fontMetrics = QFontMetrics(option.font);
    test::TextRecordingDevice device;
    {
        QPainter p(&device);
        table->body()->itemDelegateForIndex(setup)->paint(&p, option, setup);
    }
    // An exact match also catches double drawing: if the delegate painted the cell's own text
    // under the button label, the joined result would be "SetupSetup".
    EXPECT_EQ(device.texts().join(QString()), QStringLiteral("Setup"));

    // A click on the button opens the mode choice for that router.
    QString asked;
    view.askMode = [&asked](QWidget*, QString identity) -> QCoro::Task<SetupModeChoice> {
        asked = identity;
        co_return SetupModeChoice::cancel;
    };
    const QRect r = table->body()->visualRect(table->body()->model()->index(0, 6));
    // visualRect gives viewport coordinates, so the click must be sent to the viewport. Sent to
    // the table itself, the same point would be shifted by the header.
    QTest::mouseClick(table->body()->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_TRUE(test::spinUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, QStringLiteral("Bench hAP"));
    EXPECT_TRUE(pushed.isEmpty()) << "cancel goes nowhere";
}

// The mode choice: two tiles with their icons, texts and trailing arrows, and Cancel.
TEST_F(EnrolmentScreens, TheModeChoiceOffersTwoTilesWithArrows) {
    RouterDiscoveryDesktopView view(*enrolment, nav);
    view.show();
    test::drainEvents();
    // Each row names the button to click and the choice it must produce. Cancel has a null name
    // because it is found by its label instead.
    const struct {
        const char* tile;
        SetupModeChoice choice;
    } cases[] = {{"modeBasicSetup", SetupModeChoice::basicSetup},
                 {"modeManualLogin", SetupModeChoice::manualLogin},
                 {nullptr, SetupModeChoice::cancel}};
    for (const auto& c : cases) {
        // askMode is left as the view set it up, so this opens the real dialog. test::capture
        // starts the coroutine and holds its result while the test works the buttons.
        auto answer = test::capture(view.askMode(&view, QStringLiteral("Bench hAP")));
        QDialog* d = nullptr;
        // The lambda both stores the dialog and reports whether it was found, so `d` is set once
        // this line passes.
        ASSERT_TRUE(test::spinUntil([&] { return (d = view.findChild<QDialog*>(QStringLiteral("setupModeDialog"))); }));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Set up Bench hAP"));
        auto* basic = qobject_cast<ModeTile*>(d->findChild<QPushButton*>(QStringLiteral("modeBasicSetup")));
        auto* manual = qobject_cast<ModeTile*>(d->findChild<QPushButton*>(QStringLiteral("modeManualLogin")));
        ASSERT_TRUE(basic && manual);
        EXPECT_EQ(basic->titleLabel()->text(), QStringLiteral("Apply Basic Setup"));
        EXPECT_EQ(manual->subtitleLabel()->text(),
                  QStringLiteral("Connect to the router to view stats or make manual configuration changes."));
        for (ModeTile* t : {basic, manual}) {
            EXPECT_TRUE(t->findChild<QLabel*>(QStringLiteral("modeTileArrow"))) << "a trailing arrow";
            EXPECT_FALSE(t->findChild<QLabel*>(QStringLiteral("modeTileIcon"))->pixmap().isNull());
        }
        if (c.tile) {
            d->findChild<QPushButton*>(QString::fromLatin1(c.tile))->click();
        } else {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Cancel")) b->click();
        }
        ASSERT_TRUE(test::spinUntil([&] { return answer->done; }));
        EXPECT_EQ(answer->value, c.choice) << (c.tile ? c.tile : "cancel");
        // The next round looks for a dialog of the same name, so pending events run first to keep
        // the closed one from being found again.
        test::drainEvents();
    }
}

// No responder is started here. The grace lasts 5500 ms on the `waits` clock: after 5499 ms the
// screen still scans, and one more millisecond brings the empty state.
TEST_F(EnrolmentScreens, DiscoveryWithNoAnswerShowsTheEmptyStateAfterTheGrace) {
    RouterDiscoveryDesktopView view(*enrolment, nav);
    view.show();
    test::drainEvents();
    auto* stack = view.findChild<QStackedWidget*>();
    waits.advance(std::chrono::milliseconds(5499));
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("discoveryScanning"));
    waits.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(find<QLabel>(&view, "discoveryEmpty")->isVisibleTo(&view));
    EXPECT_FALSE(find<QLabel>(&view, "discoveryScanning")->isVisibleTo(&view));
    find<QPushButton>(&view, "discoveryByHand")->click();
    // Entering a router by hand uses go, which carries no data, whereas picking a found router
    // uses push with its address. Both lead to the same form.
    EXPECT_EQ(went, QStringList{QStringLiteral("/router-add-form")});
}

// The empty state's Wi-Fi-off icon and outlined "Scan again"; the header's
// refresh is an icon with the tooltip "Scan again"; hand entry has its keyboard icon.
TEST_F(EnrolmentScreens, DiscoveryIconsAndTheScanAgainButtons) {
    RouterDiscoveryDesktopView view(*enrolment, nav);
    view.show();
    test::drainEvents();
    waits.advance(std::chrono::milliseconds(5500));
    // The empty state is already showing at this point, so this proves that the spinner exists in
    // the view, not that it is visible now.
    EXPECT_TRUE(view.findChild<Spinner*>()) << "scanning shows a spinner";
    auto* icon = find<QLabel>(&view, "discoveryEmptyIcon");
    EXPECT_TRUE(icon->isVisibleTo(&view));
    EXPECT_FALSE(icon->pixmap().isNull());
    auto* again = find<QPushButton>(&view, "discoveryScanAgain");
    EXPECT_EQ(again->text(), QStringLiteral("Scan again"));
    EXPECT_EQ(again->styleSheet(), DesktopTheme::sheet(DesktopTheme::Role::outlineCardButton));
    auto* refresh = find<QPushButton>(&view, "discoveryRefresh");
    EXPECT_TRUE(refresh->text().isEmpty());
    EXPECT_FALSE(refresh->icon().isNull());
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("Scan again"));
    EXPECT_FALSE(find<QPushButton>(&view, "discoveryByHand")->icon().isNull());
}

// Builds the form through its registered page factory rather than its constructor, so the reading
// of the route data is tested as well.
TEST_F(EnrolmentScreens, AddFormTakesTheRouteAddressAndRefusesBlankFields) {
    NoRouterPort port;
    // Holds on to the port it is given, so the port is declared first and outlives it.
    HomeViewModel home(port, clock, SharedPrefsService::shared(), testCloud);
    RouterCreateDesktopView* form = nullptr;
    std::map<QString, RouterPageFactory> pages;
    // The callback files each factory under its path, which lets the test open a page by route as
    // the router shell would.
    registerEnrolmentPages([&pages](QString p, RouterPageFactory f) { pages[p] = std::move(f); }, *enrolment, home,
                           nav);
    ASSERT_EQ(pages.size(), 3u);
    // The blanks around the address are deliberate: the field must show it trimmed. The test owns
    // the widget that the factory returns and deletes it further down.
    QWidget* w = pages[QStringLiteral("/router-add-form")]({{QStringLiteral("ip"), QStringLiteral(" 192.168.88.1 ")}});
    form = qobject_cast<RouterCreateDesktopView*>(w);
    ASSERT_TRUE(form);
    EXPECT_EQ(find<QLineEdit>(form, "addFormAddress")->text(), QStringLiteral("192.168.88.1")) << "never overwritten";
    EXPECT_EQ(find<QLineEdit>(form, "addFormUser")->text(), QStringLiteral("admin"));
    EXPECT_TRUE(find<QLineEdit>(form, "addFormPassword")->text().isEmpty()) << "no built-in password";
    // "&" is shown as itself, not read as a shortcut marker.
    const QString save = find<QPushButton>(form, "addFormSave")->text();
    // Qt reads a single "&" in a button text as a shortcut marker and draws "&&" as one "&". The
    // label therefore has to be stored as "Save && Connect", which has no mnemonic.
    EXPECT_TRUE(QKeySequence::mnemonic(save).isEmpty()) << save.toStdString();
    // Undoes the doubling to compare the wording. A label with a lone "&" would pass this line
    // too, so the mnemonic check above is the one that tells them apart.
    EXPECT_EQ(QString(save).replace(QStringLiteral("&&"), QStringLiteral("&")), QStringLiteral("Save & Connect"));
    // Three spaces count as blank, so save() must end without staying busy and without leaving the
    // screen.
    find<QLineEdit>(form, "addFormAddress")->setText(QStringLiteral("   "));
    test::run(form->save());
    EXPECT_FALSE(form->saving());
    EXPECT_TRUE(pushed.isEmpty() && went.isEmpty());
    delete w;

    // Arriving from basic set-up, the route data also carries a password, and the field is filled
    // from it. Without that key it stays empty, as checked above.
    QWidget* after =
        pages[QStringLiteral("/router-add-form")]({{QStringLiteral("ip"), QStringLiteral("10.10.10.254")},
                                                   {QStringLiteral("fromBasicSetup"), true},
                                                   {QStringLiteral("password"), QStringLiteral("Drawn-Pass-16chr")}});
    EXPECT_EQ(after->findChild<QLineEdit*>(QStringLiteral("addFormPassword"))->text(),
              QStringLiteral("Drawn-Pass-16chr"))
        << "basic set-up hands its password over";
    delete after;
}

TEST_F(EnrolmentScreens, DiscoveryShowsTheAddressesItScansFrom) {
    // Set before the view exists, because the view reads the addresses when it starts. They are
    // shown in list order, name first, joined by a middle dot.
    here = QList<InterfaceAddress>{{QStringLiteral("10.10.8.20"), QStringLiteral("wlan0")},
                                   {QStringLiteral("192.168.1.5"), QStringLiteral("eth0")}};
    {
        RouterDiscoveryDesktopView view(*enrolment, nav);
        view.show();
        test::drainEvents();
        auto* box = find<QLabel>(&view, "discoveryAddresses");
        EXPECT_TRUE(box->isVisibleTo(&view));
        EXPECT_EQ(box->text(), QStringLiteral("Scanning from wlan0 10.10.8.20 · eth0 192.168.1.5"));
        // Scanning again when the addresses cannot be listed keeps the lines it had.
        here.reset();
        view.scanAgain();
        test::drainEvents();
        EXPECT_TRUE(box->isVisibleTo(&view));
        EXPECT_EQ(box->text(), QStringLiteral("Scanning from wlan0 10.10.8.20 · eth0 192.168.1.5"));
        // A list that can be read replaces the old lines completely: eth0 disappears and wlan0
        // shows its new address.
        here = QList<InterfaceAddress>{{QStringLiteral("10.10.8.21"), QStringLiteral("wlan0")}};
        view.scanAgain();
        test::drainEvents();
        EXPECT_EQ(box->text(), QStringLiteral("Scanning from wlan0 10.10.8.21"));
    }
    // Covers both kinds of "nothing": unreadable and empty. A new view has no earlier lines to
    // keep, so here the unreadable case hides the box, unlike the rescan above.
    for (const auto& none : {std::optional<QList<InterfaceAddress>>(), std::optional(QList<InterfaceAddress>{})}) {
        here = none;
        RouterDiscoveryDesktopView view(*enrolment, nav);
        view.show();
        test::drainEvents();
        EXPECT_FALSE(find<QLabel>(&view, "discoveryAddresses")->isVisibleTo(&view)) << "no addresses, no box";
    }
}

// Runs the add form over a table of network situations and checks the suggested address, the
// panel's wording, its colour and its icon together, since they have to agree.
TEST_F(EnrolmentScreens, AddFormNetworkPanelAndTheManagementPrefill) {
    NoRouterPort port;
    HomeViewModel home(port, clock, SharedPrefsService::shared(), testCloud);
    // Just the opening of the note; the checks use contains(), so the text after it may change
    // without breaking them.
    const QString note = QStringLiteral("None of these looks like a Quillmeade management network");
    const QString hotspot = QStringLiteral("wlan0 is on the router's own hotspot (10.10.8.20). That network has no "
                                           "internet, so saving the new router can fail part-way.");
    struct Case {
        const char* name;
        std::optional<QList<InterfaceAddress>> addresses;
        QString routeIp;
        // What the address field must hold once the form is shown; empty when none of the networks
        // gives a suggestion.
        QString prefill;
        bool panel, management, hotspotWarning;
    };
    const Case cases[] = {
        {"hotspot LAN", QList<InterfaceAddress>{{QStringLiteral("10.10.8.20"), QStringLiteral("wlan0")}}, QString(),
         QStringLiteral("10.10.10.254"), true, true, true},
        {"management LAN", QList<InterfaceAddress>{{QStringLiteral("192.168.100.7"), QStringLiteral("eth0")}},
         QString(), QStringLiteral("192.168.100.254"), true, true, false},
        {"both: 10.10 wins",
         QList<InterfaceAddress>{{QStringLiteral("192.168.100.7"), QStringLiteral("eth0")},
                                 {QStringLiteral("10.10.20.3"), QStringLiteral("eth1")}},
         QString(), QStringLiteral("10.10.10.254"), true, true, false},
        {"neither", QList<InterfaceAddress>{{QStringLiteral("192.168.1.5"), QStringLiteral("eth0")}}, QString(),
         QString(), true, false, false},
        {"route address kept", QList<InterfaceAddress>{{QStringLiteral("192.168.100.7"), QStringLiteral("eth0")}},
         QStringLiteral("192.168.100.9"), QStringLiteral("192.168.100.9"), true, true, false},
        {"addresses unreadable", std::nullopt, QString(), QString(), false, false, false},
        {"no addresses", QList<InterfaceAddress>{}, QString(), QString(), false, false, false},
    };
    for (const Case& c : cases) {
        // Has to be assigned before the form is built, which reads the addresses for its
        // suggestion and its panel.
        here = c.addresses;
        RouterCreateDesktopView form(*enrolment, home, nav, c.routeIp, false);
        form.show();
        test::drainEvents();
        EXPECT_EQ(find<QLineEdit>(&form, "addFormAddress")->text(), c.prefill) << c.name;
        auto* panel = find<QWidget>(&form, "addFormNetworkPanel");
        EXPECT_EQ(panel->isVisibleTo(&form), c.panel) << c.name;
        // Besides skipping checks on a hidden panel, this protects the loop below: the unreadable
        // case has no list to dereference, and its `panel` is false.
        if (!c.panel) continue;
        const QString lines = find<QLabel>(&form, "addFormNetworkLines")->text();
        for (const InterfaceAddress& a : *c.addresses)
            EXPECT_TRUE(lines.contains(a.name + QLatin1Char(' ') + a.address)) << c.name;
        // The note and the management flag are opposites: it must appear when no address fits and
        // be absent as soon as one does, as in the "both" row.
        EXPECT_EQ(lines.contains(note), !c.management) << c.name;
        EXPECT_EQ(lines.contains(hotspot), c.hotspotWarning) << c.name;
        EXPECT_EQ(lines.contains(QStringLiteral("This network may interrupt saving to the cloud")), c.hotspotWarning)
            << c.name;
        EXPECT_EQ(panel->palette().color(QPalette::Window),
                  c.management ? DesktopTheme::accentContainer : DesktopTheme::warningContainer)
            << c.name;
        auto* icon = find<QLabel>(&form, "addFormNetworkIcon");
        // Drawn at the label's own device pixel ratio, otherwise the two images would differ in
        // size on a scaled display. The comparison is made on images, pixel by pixel.
        const QPixmap expected = c.management
                                     ? AppIcons::pixmap(QStringLiteral("lan"), 18, DesktopTheme::accent,
                                                        icon->devicePixelRatioF(), QStyle::SP_DriveNetIcon)
                                     : AppIcons::pixmap(QStringLiteral("info"), 18, DesktopTheme::warning,
                                                        icon->devicePixelRatioF(), QStyle::SP_MessageBoxInformation);
        EXPECT_EQ(icon->pixmap().toImage(), expected.toImage()) << c.name << ": network icon, or info icon when not";
    }
}

// "Save & Connect" is a filled button; the password hides behind an eye that shows and hides it.
TEST_F(EnrolmentScreens, AddFormSavesByAFilledButtonAndThePasswordHasItsEye) {
    NoRouterPort port;
    HomeViewModel home(port, clock, SharedPrefsService::shared(), testCloud);
    RouterCreateDesktopView form(*enrolment, home, nav, QString(), false);
    form.show();
    test::drainEvents();
    EXPECT_EQ(find<QPushButton>(&form, "addFormSave")->styleSheet(),
              DesktopTheme::sheet(DesktopTheme::Role::filledButton, {.colour = DesktopTheme::accent}));
    auto* password = find<QLineEdit>(&form, "addFormPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The echo mode is checked after two clicks, because the button has to hide the password again
    // and not merely reveal it.
    auto* eye = find<QToolButton>(&form, "revealToggle");
    eye->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    eye->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

// The same view serves two purposes. Opened with an address and a record id it restores a known
// router, and its back link leads to the router list; opened with neither it sets up a new one and
// leads back to discovery.
TEST_F(EnrolmentScreens, BasicSetupBackLinkByMode) {
    {
        RouterBasicConfigDesktopView view(*enrolment, nav, QStringLiteral("192.168.88.1"), QStringLiteral("r1"));
        EXPECT_TRUE(view.restoreMode());
        EXPECT_EQ(view.findChild<QLineEdit*>(QStringLiteral("basicSetupAddress"))->text(),
                  QStringLiteral("192.168.88.1"));
        auto* page = view.findChild<DesktopPreShellPage*>();
        ASSERT_TRUE(page);
        // The link is found by part of its label, so other characters around the words do not
        // matter.
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text().contains(QStringLiteral("Back to discovery"))) b->click();
        EXPECT_EQ(went, QStringList{QStringLiteral("/router-select")});
        // Leaving restore mode must also call off the wait for a power cycle, which belongs to the
        // enrolment service and would outlast the view.
        EXPECT_TRUE(enrolment->powerCycleWaitCancelled());
    }
    // Emptied so that the next check sees just the path from the second view.
    went.clear();
    RouterBasicConfigDesktopView view(*enrolment, nav, QString(), QString());
    for (QPushButton* b : view.findChildren<QPushButton*>())
        if (b->text().contains(QStringLiteral("Back to discovery"))) b->click();
    EXPECT_EQ(went, QStringList{QStringLiteral("/router-create")});
    bool asked = false;
    // Records that the question was put and declines it, so one hook serves both attempts below:
    // the blank address must not reach it, the filled-in one must.
    view.confirmRecommendations = [&asked](QWidget*) -> QCoro::Task<bool> {
        asked = true;
        co_return false;
    };
    view.findChild<QLineEdit*>(QStringLiteral("basicSetupAddress"))->setText(QStringLiteral("  "));
    test::run(view.apply());
    EXPECT_FALSE(asked) << "blank address: the toast, no dialog";
    view.findChild<QLineEdit*>(QStringLiteral("basicSetupAddress"))->setText(QStringLiteral("192.168.88.1"));
    test::run(view.apply());
    EXPECT_TRUE(asked);
    EXPECT_FALSE(enrolment->busy()) << "declined: nothing ran";
}

TEST_F(EnrolmentScreens, RestoreModeLooksTheRecordUpAndShowsTheRefusal) {
    // Puts the record straight into the cloud's documents. Its shop_id matches the "shop1" that
    // the fixture's repository reports, and loadRouters() then brings it into the session's list.
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"),
                                      {{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                                       {QStringLiteral("name"), QStringLiteral("Front desk")},
                                       {QStringLiteral("router_ip"), QStringLiteral("10.10.10.254")},
                                       {QStringLiteral("username"), QStringLiteral("admin")},
                                       {QStringLiteral("password"), QStringLiteral("Rec0rd-pass")},
                                       {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_488F5A010203")},
                                       {QStringLiteral("allowed_ip"), QStringLiteral("0.0.0.0")},
                                       {QStringLiteral("private_key"), QStringLiteral("a2V5")},
                                       {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}});
    test::run(session->loadRouters());
    ASSERT_EQ(session->routers().size(), 1);
    // Two ways for a restore to stop: "gone" is not among the loaded routers, while "r1" is found
    // but refused with an explanation.
    for (const char* id : {"gone", "r1"}) {
        RouterBasicConfigDesktopView view(*enrolment, nav, QStringLiteral("192.168.88.1"), QString::fromLatin1(id));
        // Agrees to the question, so apply() goes on to the record lookup instead of ending there.
        view.confirmRecommendations = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
        QStringList problems, restored;
        view.showProblem = [&problems](QWidget*, QString text) -> QCoro::Task<> {
            problems << text;
            co_return;
        };
        view.showRestored = [&restored](QWidget*, QString text) -> QCoro::Task<> {
            restored << text;
            co_return;
        };
        test::run(view.apply());
        EXPECT_TRUE(restored.isEmpty()) << id;
        // Wrapped for comparison because `id` is a plain char pointer; a bare == against the
        // literal would compare addresses, not text.
        if (QLatin1String(id) == QLatin1String("gone")) {
            EXPECT_TRUE(problems.isEmpty()) << "a record no longer listed: the toast only";
        } else {
            ASSERT_EQ(problems.size(), 1);
            EXPECT_TRUE(problems.first().startsWith(QStringLiteral("This router never finished enrolling")))
                << problems.first().toStdString();
        }
        EXPECT_TRUE(went.isEmpty()) << id << ": the screen stays";
        EXPECT_FALSE(enrolment->busy());
    }
}

// The set-up-applied message closes with "Proceed", in each language.
TEST_F(EnrolmentScreens, SetupAppliedClosesWithProceed) {
    struct Case {
        const char* locale;
        QString title;
        QString button;
    };
    const Case cases[] = {{"en", QStringLiteral("Setup Applied!"), QStringLiteral("Proceed")},
                          {"my", QString::fromUtf8("တပ်ဆင်ပြီးပါပြီ!"), QString::fromUtf8("ဆက်လုပ်မည်")}};
    for (const Case& c : cases) {
        // The locale is switched before the view is built and before the title is looked up, so
        // both come out in the language of this round.
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        RouterBasicConfigDesktopView view(*enrolment, nav, QString(), QString());
        view.show();
        const QString title = AppLocalizations::current().text("enrSetupApplied");
        auto closed = test::capture(view.showMessage(&view, title, QStringLiteral("sent")));
        QDialog* d = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            return (d = view.findChild<QDialog*>(QStringLiteral("basicSetupMessage")));
        })) << c.locale;
        EXPECT_EQ(title, c.title);
        QStringList buttons;
        // Hidden buttons are skipped, so the check is on what the user can press: exactly one
        // button with the expected word.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (!b->isHidden()) buttons << b->text();
        EXPECT_EQ(buttons, QStringList{c.button}) << c.locale;
        d->findChild<QPushButton*>(QStringLiteral("basicSetupMessageConfirm"))->click();
        EXPECT_TRUE(test::spinUntil([&] { return closed->done; })) << c.locale;
        test::drainEvents();
    }
    // The locale controller is shared by the whole process, and the other tests compare English
    // texts, so it is put back.
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// Checks the wording for an internet line whose address range collides with one of the router's
// own networks. The texts come from lookup() by language, so the current locale is not touched.
TEST(UplinkOverlapText, OneOrManyOverlapsAndTheAdvice) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    UplinkOverlap o{QStringLiteral("ether1"), QStringLiteral("10.10.8.20/24"),
                    QmNetwork{QStringLiteral("vlan_hotspot"), QmNetworkKind::hotspot, QStringLiteral("10.10.8.0/22")}};
    EXPECT_EQ(uplinkOverlapLines(en, {o}, QStringLiteral("192.168.1.0/24")),
              QStringList{QStringLiteral(
                  "The internet line ether1 has 10.10.8.20/24, inside the hotspot network 10.10.8.0/22. Phones on the "
                  "hotspot get no login page. Change the modem's LAN to another range, e.g. 192.168.1.0/24, then "
                  "restart it.")});
    // Three variants of one overlap for the inside or covers choice. Against the /22 network, an
    // equal /22 counts as inside and a wider /16 covers it.
    UplinkOverlap same = o;
    same.address = QStringLiteral("10.10.8.20/22");
    UplinkOverlap wide = o;
    wide.address = QStringLiteral("10.10.0.1/16");
    wide.network.kind = QmNetworkKind::management;
    // Not an IPv4 address, so the prefix lengths are not weighed: 64 is more than 22, yet the text
    // says "covers".
    UplinkOverlap odd = o;
    odd.address = QStringLiteral("fe80::1/64");
    odd.network.kind = QmNetworkKind::pppoe;
    const QStringList three = uplinkOverlapLines(en, {same, wide, odd}, QStringLiteral("192.168.50.0/24"));
    // Three overlaps give four lines: one for each, then the advice once at the end instead of
    // repeated in each line.
    ASSERT_EQ(three.size(), 4);
    EXPECT_TRUE(three[0].contains(QLatin1String(", inside the hotspot network"))) << "the same prefix is inside";
    EXPECT_TRUE(three[1].startsWith(QStringLiteral(
        "The internet line ether1 has 10.10.0.1/16, which covers the management network 10.10.8.0/22. Devices")));
    EXPECT_TRUE(three[2].contains(QLatin1String("which covers the PPPoE network"))) << "not IPv4: covers";
    EXPECT_EQ(three[3],
              QStringLiteral("Change the modem's LAN to another range, e.g. 192.168.50.0/24, then restart it."));
    // Without overlaps there is no advice either; the suggested range is ignored and the list is
    // empty.
    EXPECT_TRUE(uplinkOverlapLines(en, {}, QStringLiteral("x")).isEmpty());

    // The short note names the line once and lists the kinds of network after it, separated by
    // commas. Its last argument picks the ending: true points to Diagnose, false to the shop
    // owner.
    UplinkOverlap both = wide;
    EXPECT_EQ(
        uplinkOverlapNote(en, {o, both}, true),
        QStringLiteral("The internet line ether1 overlaps the hotspot network, management network: open Diagnose."));
    EXPECT_EQ(uplinkOverlapNote(en, {o}, false),
              QStringLiteral("The internet line ether1 overlaps the hotspot network: tell the shop owner."));
    // In Myanmar the hotspot network keeps its English name inside the sentence, while a rented
    // port's network is translated, as the checks below show.
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    EXPECT_TRUE(uplinkOverlapNote(my, {o}, true).contains(QLatin1String("Hotspot network")));
    UplinkOverlap rented = o;
    rented.network.kind = QmNetworkKind::rented;
    EXPECT_TRUE(uplinkOverlapLines(my, {rented}, QStringLiteral("192.168.1.0/24"))
                    .constFirst()
                    .startsWith(QString::fromUtf8("အင်တာနက်လိုင်း ether1 မှာ 10.10.8.20/24 ရှိပြီး ငှားထားသော port ၏ "
                                                  "network 10.10.8.0/22 ထဲမှာ ကျနေပါတယ်။")));
    EXPECT_TRUE(uplinkOverlapNote(my, {rented}, false).contains(QString::fromUtf8("ငှားထားသော port ၏ network")));
}

// A step that landed shows a green check, one that did not the error icon in
// the error colour; "Continue" is a filled button.
TEST(EnrolmentDialogs, TheReportMarksEachStepAndContinuesByAFilledButton) {
    // A plain shown widget acts as the screen: the dialogs become its children, which is how the
    // test finds them by name.
    QWidget host;
    host.show();
    // Four flags, but three marks are expected: two landed and one missing. The last flag, false
    // here, adds no mark of its own.
    auto done = test::capture(showEnrolmentReportDialog(&host, EnrolmentOutcome{true, false, true, false}));
    QDialog* report = nullptr;
    ASSERT_TRUE(
        test::spinUntil([&] { return (report = host.findChild<QDialog*>(QStringLiteral("enrolmentReportDialog"))); }));
    const auto landed = report->findChildren<QLabel*>(QStringLiteral("enrolmentStepLanded"));
    const auto missing = report->findChildren<QLabel*>(QStringLiteral("enrolmentStepMissing"));
    ASSERT_EQ(landed.size(), 2);
    ASSERT_EQ(missing.size(), 1);
    // The expected icons are drawn at this ratio so that their pixels can match the labels' on any
    // display scale.
    const qreal dpr = missing[0]->devicePixelRatioF();
    EXPECT_EQ(missing[0]->pixmap().toImage(),
              AppIcons::pixmap(QStringLiteral("error"), 18, DesktopTheme::error, dpr, QStyle::SP_MessageBoxCritical)
                  .toImage());
    EXPECT_EQ(landed[0]->pixmap().toImage(), AppIcons::pixmap(QStringLiteral("check_circle"), 18, DesktopTheme::success,
                                                              dpr, QStyle::SP_DialogApplyButton)
                                                 .toImage());
    auto* ok = report->findChild<QPushButton*>(QStringLiteral("enrolmentReportContinue"));
    EXPECT_EQ(ok->text(), QStringLiteral("Continue"));
    EXPECT_EQ(ok->styleSheet(),
              DesktopTheme::sheet(DesktopTheme::Role::filledButton, {.colour = DesktopTheme::accent}));
    ok->click();
    EXPECT_TRUE(test::spinUntil([&] { return done->done; }));
}

TEST(EnrolmentDialogs, OverlapButtonsAndTheReport) {
    QWidget host;
    host.show();
    UplinkOverlap o{QStringLiteral("ether1"), QStringLiteral("10.10.9.2/24"),
                    QmNetwork{QStringLiteral("vlan_hotspot"), QmNetworkKind::hotspot, QStringLiteral("10.10.8.0/22")}};
    // The dialog is opened afresh for each button; Continue must answer true and Cancel false.
    for (const char* key : {"uplinkOverlapContinue", "uplinkOverlapCancel"}) {
        auto answer = test::capture(showUplinkOverlapDesktopDialog(&host, {o}, QStringLiteral("192.168.50.0/24")));
        QDialog* d = nullptr;
        ASSERT_TRUE(
            test::spinUntil([&] { return (d = host.findChild<QDialog*>(QStringLiteral("uplinkOverlapDialog"))); }));
        d->findChild<QPushButton*>(QString::fromLatin1(key))->click();
        ASSERT_TRUE(test::spinUntil([&] { return answer->done; }));
        EXPECT_EQ(answer->value.value_or(false), QLatin1String(key) == QLatin1String("uplinkOverlapContinue")) << key;
        test::drainEvents();
    }
    // With no parent the call has to finish by itself with false. An open dialog here would leave
    // test::run waiting for a click that no one makes.
    EXPECT_FALSE(test::run(showUplinkOverlapDesktopDialog(nullptr, {o}, QString()))) << "no screen: no dialog";

    auto done = test::capture(showEnrolmentReportDialog(&host, EnrolmentOutcome{true, false, true, true}));
    QDialog* report = nullptr;
    ASSERT_TRUE(
        test::spinUntil([&] { return (report = host.findChild<QDialog*>(QStringLiteral("enrolmentReportDialog"))); }));
    QStringList texts;
    // Collects the text of each label, so the checks below look for whole lines wherever they
    // stand in the report.
    for (QLabel* l : report->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Login page: not uploaded")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Watch Tower counters: applied (DNS only, no WAN list)")));
    // The outcome above has its second flag false, the login page, and the report must add what to
    // do about it next to naming the failure.
    EXPECT_TRUE(texts.contains(QStringLiteral("Open the login page editor and upload the theme.")));
    report->findChild<QPushButton*>(QStringLiteral("enrolmentReportContinue"))->click();
    EXPECT_TRUE(test::spinUntil([&] { return done->done; }));
}

} // namespace
} // namespace qm
