// The narrow hotspot servers screen, offscreen, on the simulated router.
#include "features/network/view/hotspot_servers_view.h"
#include "core/widgets/toast/app_toast.h"
#include "tests/features/network/hotspot_servers_test_fixture.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace qm::hstest {
namespace {

// Drives the narrow hotspot servers screen the way a finger would, against the simulated router,
// and judges it by the widgets found under their object names. A test first brings the router and
// the fixture's servers object into the state it needs, then builds the screen on that object,
// then clicks and spins the event loop until a dialog or snack bar shows the outcome. Outcomes
// arrive later than the click, so the checks on them wait rather than read at once. The screen is
// a local of the test body, so it is gone before the fixture is torn down.
class HotspotServersNarrowTest : public HotspotServersFixture {
protected:
    // Dialogs are top-level windows and can outlive the test body. deleteLater only queues their
    // deletion, so the events are drained before the base class takes down the objects the dialogs
    // were opened on.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
        test::drainEvents();
        HotspotServersFixture::TearDown();
    }
    // The view has to be shown, not just built, because the tests ask for isVisible and for
    // geometry. The drain lets the layout settle at the narrow width of 420 before anything is
    // measured.
    std::unique_ptr<HotspotServersView> openScreen() {
        auto view = std::make_unique<HotspotServersView>(*servers, [] {});
        view->resize(420, 760);
        view->show();
        test::drainEvents();
        return view;
    }
    // The tiles share one object name, so the serverName property tells them apart. Gives null
    // when no tile carries the name; some callers use the result unchecked, so the hotspot must be
    // listed before the screen opens.
    static QWidget* tileOf(QWidget* root, const QString& name) {
        for (QWidget* t : root->findChildren<QWidget*>(QStringLiteral("hsTile")))
            if (t->property("serverName").toString() == name) return t;
        return nullptr;
    }
    // Joins the texts of the bar's labels with a bar character, which is why callers look for a
    // part of the result and not for equality. With no snack bar it gives an empty string, so a
    // spin around it simply keeps waiting.
    static QString snackText(QWidget* root) {
        QWidget* bar = currentSnackBar(root);
        if (!bar) return {};
        QStringList texts;
        for (QLabel* l : bar->findChildren<QLabel*>()) texts << l->text();
        return texts.join(QLatin1Char('|'));
    }
};

TEST_F(HotspotServersNarrowTest, TilesOfferDeleteOnlyOnExtrasAndRefusalsShowAsSnackBars) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    auto view = openScreen();
    QWidget* main = tileOf(view.get(), QStringLiteral("vlan_hotspot"));
    ASSERT_TRUE(main);
    QLabel* builtIn = main->findChild<QLabel*>(QStringLiteral("hsBuiltInChip"));
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->text(), QStringLiteral("Built-in"));
    // A small rounded chip, not bare text.
    EXPECT_TRUE(builtIn->styleSheet().contains(QStringLiteral("border-radius")));
    EXPECT_LT(builtIn->height(), main->height());
    EXPECT_FALSE(main->findChild<QToolButton*>(QStringLiteral("hsTileDelete")));
    QWidget* guest = tileOf(view.get(), QStringLiteral("vlan_hs_Guest"));
    ASSERT_TRUE(guest);
    EXPECT_TRUE(guest->findChild<QToolButton*>(QStringLiteral("hsTileDelete")));
    QPushButton* add = view->findChild<QPushButton*>(QStringLiteral("hsAdd"));
    EXPECT_TRUE(add->isVisible());
    // A round button in the screen's bottom-right corner.
    EXPECT_EQ(add->width(), add->height());
    // Half the width as radius turns a square button into a circle: a 56 pixel side would need 28.
    EXPECT_TRUE(add->styleSheet().contains(QStringLiteral("border-radius: %1px").arg(add->width() / 2)));
    // QRect::right() is the last column inside the rectangle, not the one after it. In a view 420
    // wide that column is 419, hence the 1 taken off before the margin.
    EXPECT_EQ(add->geometry().right(), view->width() - 1 - DesktopTheme::spaceL);

    view->startCreate();
    QDialog* d = awaitDialog(QStringLiteral("hsCreateDialog"));
    ASSERT_TRUE(d);
    d->findChild<QLineEdit*>(QStringLiteral("hsCreateName"))->setText(QStringLiteral("!!!"));
    d->findChild<QPushButton*>(QStringLiteral("hsCreateOk"))->click();
    EXPECT_TRUE(test::spinUntil([&] {
        return snackText(view.get()).contains(QStringLiteral("Give the hotspot a name containing letters or numbers."));
    }));
    // Still the built-in hotspot and Guest: the refused name added nothing.
    EXPECT_EQ(servers->servers().size(), 2);
}

TEST_F(HotspotServersNarrowTest, AWhiteVeilCoversTheBodyWhileACreationRuns) {
    open();
    auto view = openScreen();
    auto held = holdCreationUnderVeil(view.get());
    // A reference into held, so held has to live until the last use of made.
    auto& made = held.made;
    QWidget* veil = held.veil;
    ASSERT_TRUE(veil);
    EXPECT_TRUE(veil->isVisible());
    // White at 80 %, the app bar left uncovered.
    const QColor shade = veil->palette().color(QPalette::Window);
    // rgb() leaves the alpha out, so the colour is compared here and the opacity on its own below.
    EXPECT_EQ(shade.rgb(), qRgb(255, 255, 255));
    EXPECT_NEAR(shade.alphaF(), 0.80, 0.005);
    // The veil's top-left corner in the screen's own coordinates; a y above 0 means a strip at the
    // top stays free.
    EXPECT_GT(veil->mapTo(view.get(), QPoint(0, 0)).y(), 0);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("hsVeilText"))->text(),
              QStringLiteral("Creating hotspot server..."));
    // Moving the test clock lets the creation's waits run out without spending real time; the spin
    // then delivers what follows.
    clock.advance(std::chrono::minutes(2));
    EXPECT_TRUE(test::spinUntil([&] { return made->done; }));
    test::drainEvents();
    // The same pointer is read again, so the view must hide its veil after a creation and not
    // delete it.
    EXPECT_FALSE(veil->isVisible());
}

TEST_F(HotspotServersNarrowTest, EveryTileAssignsPortsWithTheOutcomeOnASnackBar) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    auto view = openScreen();
    auto pickerOpen = [] { return awaitDialog(QStringLiteral("hsPortPicker")); };
    // Also false when there is no bar at all, so it proves something only after a wait for the
    // bar's text.
    auto red = [&] {
        QWidget* bar = currentSnackBar(view.get());
        return bar && bar->styleSheet().contains(DesktopTheme::css(DesktopTheme::error));
    };
    // The built-in tile offers it too.
    EXPECT_TRUE(
        tileOf(view.get(), QStringLiteral("vlan_hotspot"))->findChild<QToolButton*>(QStringLiteral("hsTileAssign")));
    tileOf(view.get(), QStringLiteral("vlan_hs_Guest"))
        ->findChild<QToolButton*>(QStringLiteral("hsTileAssign"))
        ->click();
    QDialog* d = pickerOpen();
    ASSERT_TRUE(d);
    auto ticks = d->findChildren<QCheckBox*>(QStringLiteral("hsPickerTick"));
    ASSERT_EQ(ticks.size(), 4);
    // The ticks stand for ether2 to ether5 in that order, so index 2 is ether4, as the recorded
    // move below confirms.
    ticks[2]->setChecked(true);
    d->findChild<QPushButton*>(QStringLiteral("hsPickerApply"))->click();
    EXPECT_TRUE(test::spinUntil(
        [&] { return snackText(view.get()).contains(QStringLiteral("1 port(s) moved to vlan_hs_Guest.")); }));
    EXPECT_FALSE(red());
    EXPECT_EQ(roles->moves, QStringList{QStringLiteral("ether4→vlan_hs_Guest")});

    // From here on the fixture's roles object refuses to move ether2, which makes the second round
    // fail.
    roles->refuse = {QStringLiteral("ether2")};
    tileOf(view.get(), QStringLiteral("vlan_hs_Guest"))
        ->findChild<QToolButton*>(QStringLiteral("hsTileAssign"))
        ->click();
    d = pickerOpen();
    ASSERT_TRUE(d);
    ticks = d->findChildren<QCheckBox*>(QStringLiteral("hsPickerTick"));
    ASSERT_EQ(ticks.size(), 4);
    // ether4 went over in the first round, so its tick is now locked; the second round therefore
    // uses index 0, ether2.
    EXPECT_FALSE(ticks[2]->isEnabled());
    ticks[0]->setChecked(true);
    d->findChild<QPushButton*>(QStringLiteral("hsPickerApply"))->click();
    EXPECT_TRUE(test::spinUntil(
        [&] { return snackText(view.get()).contains(QStringLiteral("Could not add ether2 to QM_Bridge.")); }));
    EXPECT_TRUE(red());
}

TEST_F(HotspotServersNarrowTest, ATapOnATileOpensItsDetailsAsASheetOnTheBottomEdge) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    auto view = openScreen();
    QWidget* tile = tileOf(view.get(), QStringLiteral("vlan_hs_Guest"));
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(tile->width() / 3, tile->height() / 2));
    QDialog* sheet = awaitDialog(QStringLiteral("hsDetailsSheet"));
    ASSERT_TRUE(sheet);
    // Across the screen, standing on its bottom edge; it closes by the usual gestures, not a button.
    const QRect screen(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_EQ(sheet->geometry().left(), screen.left());
    EXPECT_EQ(sheet->geometry().width(), screen.width());
    EXPECT_EQ(sheet->geometry().bottom(), screen.bottom());
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("hsDetailsClose")));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("hsDialogTitle"))->text(), QStringLiteral("vlan_hs_Guest"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("hsDetail_name"))->text(), QStringLiteral("vlan_hs_Guest"));
    // The ports are filled in after the sheet opens. The wait ends with whatever text replaces the
    // placeholder; which ports they are is not checked.
    EXPECT_TRUE(test::spinUntil([&] {
        return sheet->findChild<QLabel*>(QStringLiteral("hsDetail_ports"))->text() != QStringLiteral("Loading...");
    }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The sheet is looked up again by name instead of through its pointer, which would dangle if
    // closing deletes it. One that is hidden but not yet deleted counts as closed.
    EXPECT_TRUE(test::spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("hsDetailsSheet") && w->isVisible()) return false;
        return true;
    }));
}

TEST_F(HotspotServersNarrowTest, ALongPortalAddressIsCutWithAnEllipsisInsideTheTile) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    // The portal address sits on the profile row, not on the hotspot's own row, so the profile's
    // name is taken from the hotspot first.
    QString profileName;
    for (const QVariantMap& r : servers->servers())
        if (r.value(QStringLiteral("name")) == QStringLiteral("vlan_hs_Guest"))
            profileName = r.value(QStringLiteral("profile")).toString();
    const auto profile =
        sim->router.findItem(QStringLiteral("/ip/hotspot/profile"), QStringLiteral("name"), profileName);
    ASSERT_TRUE(profile);
    const QString longName = QStringLiteral("a-very-long-portal-address-for-the-garden-terrace.guest.wifi");
    // This changes the router behind the app's back; the servers object keeps the old address
    // until the fetch below.
    sim->router.updateItem(QStringLiteral("/ip/hotspot/profile"), profile->value(QStringLiteral(".id")),
                           {{QStringLiteral("dns-name"), longName}});
    test::capture(servers->fetchServers());
    awaitIdle();
    // Makes sure the long address has reached the app before the screen is built, or the tile
    // would be tested with the short one.
    ASSERT_EQ(servers->detailsOf(QStringLiteral("vlan_hs_Guest"))->record.value(QStringLiteral("dns-name")), longName);
    auto view = openScreen();
    QWidget* tile = tileOf(view.get(), QStringLiteral("vlan_hs_Guest"));
    ASSERT_TRUE(tile);
    auto* dns = tile->findChild<QLabel*>(QStringLiteral("hsTileDns"));
    ASSERT_TRUE(dns);
    // The long text must be cut to fit, not push the tile wider than the screen.
    EXPECT_LE(tile->width(), view->width());
    EXPECT_TRUE(dns->text().endsWith(QStringLiteral("…"))) << dns->text().toStdString();
    // The ellipsis is a single character, so chopping one leaves the visible part, which must be
    // the beginning of the address. A cut in the middle or at the front would fail here.
    EXPECT_TRUE(longName.startsWith(dns->text().chopped(1)));
    // The buttons stay on the tile.
    EXPECT_LE(tile->findChild<QToolButton*>(QStringLiteral("hsTileDelete"))->geometry().right(), tile->width());
    // A short name is shown whole.
    EXPECT_EQ(tile->findChild<QLabel*>(QStringLiteral("hsTileName"))->text(), QStringLiteral("vlan_hs_Guest"));
}

TEST_F(HotspotServersNarrowTest, WithoutTheLayoutThereIsNoAddButton) {
    // Cleared before open(), so the app's first read already finds a router without the layout.
    sim->router.clearMenu(QStringLiteral("/interface/vlan"));
    open();
    auto view = openScreen();
    // The button is still there to be found, only hidden; removing it from the view would make
    // this line dereference null.
    EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("hsAdd"))->isVisible());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("hsLayoutNotice")));
}

} // namespace
} // namespace qm::hstest
