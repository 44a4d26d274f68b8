// The hotspot servers desktop panel, offscreen, on the simulated router.
#include "core/desktop/table/desktop_table.h"
#include "core/widgets/toast/app_toast.h"
#include "features/network/view_desktop/hotspot_servers_desktop_view.h"
#include "tests/features/network/hotspot_servers_test_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace qm::hstest {
namespace {

using sim::SimFault;

// Drives the desktop hotspot servers panel against the simulated router: the table, its dialogs,
// the veil over a running creation, and the notices for a router that lacks the layout or fails a
// read. Tests start actions by clicking or by calling the panel's start methods, then wait for the
// dialog by its object name and for the outcome as a toast. What really happened is checked behind
// the panel too, in the servers list and in the port moves the fixture's roles object records. The
// router must be prepared before the panel or dialog that is to show its state is opened.
class HotspotServersScreensTest : public HotspotServersFixture {
protected:
    // Dialogs still open at the end of a test are top-level windows. Their deletion is only queued
    // by deleteLater, so the events are drained while the fixture's objects still exist.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
        test::drainEvents();
        HotspotServersFixture::TearDown();
    }
    // The width decides how many columns the table shows: three at the default 900, two at the 680
    // one test asks for.
    std::unique_ptr<HotspotServersDesktopView> openPanel(int width = 900) {
        auto view = std::make_unique<HotspotServersDesktopView>(*servers);
        view->resize(width, 560);
        view->show();
        test::drainEvents();
        return view;
    }
    // The toast is looked up without a parent, so it is not tied to one panel. The text is empty
    // when none is showing, which lets a spin wait for it.
    static QString toastText() {
        QLabel* t = currentAppToast();
        return t ? t->text() : QString();
    }
    static QString noticeOf(QWidget* root, const QString& name) {
        auto* box = root->findChild<QWidget*>(name);
        if (!box) return QStringLiteral("<none>");
        auto* l = box->findChild<QLabel*>(QStringLiteral("hsNoticeText"));
        return l ? l->text() : QString();
    }
};

TEST_F(HotspotServersScreensTest, CreateFromTheToolbarAndRefuseTheBuiltInDelete) {
    open();
    auto view = openPanel();
    ASSERT_TRUE(view->table());
    EXPECT_EQ(view->table()->pageItems().size(), 1u);
    EXPECT_EQ(view->table()->visibleColumnIndexes().size(), 3u);

    // Row 0 is the router's own hotspot. Its deletion is turned down with a toast at once, before
    // any question is asked.
    view->startDelete(HotspotServerRow::fromMap(servers->servers()[0]));
    test::drainEvents();
    EXPECT_EQ(toastText(), QStringLiteral("The router's own hotspot cannot be removed."));

    view->findChild<QPushButton*>(QStringLiteral("hsNewServer"))->click();
    QDialog* d = awaitDialog(QStringLiteral("hsCreateDialog"));
    ASSERT_TRUE(d);
    auto* field = d->findChild<QLineEdit*>(QStringLiteral("hsCreateName"));
    // A name of blanks alone does not get past the dialog, which stays open for another try.
    field->setText(QStringLiteral("   "));
    d->findChild<QPushButton*>(QStringLiteral("hsCreateOk"))->click();
    test::drainEvents();
    EXPECT_TRUE(d->isVisible());
    // The blanks around the name are dropped on the way: the hotspot comes out as vlan_hs_Guest.
    field->setText(QStringLiteral(" Guest "));
    d->findChild<QPushButton*>(QStringLiteral("hsCreateOk"))->click();
    // The list may grow before the work is over, so the wait asks for both the second row and an
    // idle servers object.
    EXPECT_TRUE(test::spinUntil([&] { return servers->servers().size() == 2 && !servers->busy(); }));
    // The new hotspot's ports are offered at once.
    QDialog* picker = awaitDialog(QStringLiteral("hsPortPicker"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->findChild<QLabel*>(QStringLiteral("hsDialogTitle"))->text(),
              QStringLiteral("Assign ports to vlan_hs_Guest"));
    picker->findChild<QPushButton*>(QStringLiteral("hsPickerCancel"))->click();
    test::drainEvents();
    // Cancelling the picker leaves the new hotspot in place but moves no port to it.
    EXPECT_TRUE(roles->moves.isEmpty());
    ASSERT_TRUE(view->table());
    EXPECT_EQ(view->table()->pageItems().size(), 2u);
    // Rows and columns count from 0: row 1 is Guest, column 1 its portal address and column 2 its
    // IP address.
    EXPECT_EQ(view->table()->cellText(1, 1), QStringLiteral("guest.wifi"));
    EXPECT_EQ(view->table()->cellText(1, 2), QStringLiteral("10.30.30.254"));

    // A name of symbols comes back as the refusal.
    view->startCreate();
    d = awaitDialog(QStringLiteral("hsCreateDialog"));
    ASSERT_TRUE(d);
    // Unlike blanks, symbols do get past the dialog; the refusal comes from the creation itself
    // and shows as a toast.
    d->findChild<QLineEdit*>(QStringLiteral("hsCreateName"))->setText(QStringLiteral("***"));
    d->findChild<QPushButton*>(QStringLiteral("hsCreateOk"))->click();
    EXPECT_TRUE(test::spinUntil(
        [&] { return toastText() == QStringLiteral("Give the hotspot a name containing letters or numbers."); }));
}

TEST_F(HotspotServersScreensTest, DeleteAsksFirstAndNamesThePortsMovedBack) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    // A port is put on Guest first, so that the deletion has one to move back and to name in its
    // toast.
    ASSERT_TRUE(await(servers->assignPorts(QStringLiteral("vlan_hs_Guest"), {QStringLiteral("ether3")})));
    auto view = openPanel();
    // The row is taken once and used for both attempts, which holds because the cancelled one
    // changes nothing.
    const HotspotServerRow guest = HotspotServerRow::fromMap(servers->servers()[1]);
    view->startDelete(guest);
    QDialog* d = awaitDialog(QStringLiteral("hsDeleteDialog"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("hsDeleteText"))
                    ->text()
                    .startsWith(QStringLiteral("Remove \"vlan_hs_Guest\"? ")));
    d->findChild<QPushButton*>(QStringLiteral("hsDeleteCancel"))->click();
    test::drainEvents();
    // Cancel must leave both hotspots; without this check the second attempt could pass on a list
    // already cut short.
    EXPECT_EQ(servers->servers().size(), 2);
    view->startDelete(guest);
    d = awaitDialog(QStringLiteral("hsDeleteDialog"));
    d->findChild<QPushButton*>(QStringLiteral("hsDeleteOk"))->click();
    EXPECT_TRUE(
        test::spinUntil([&] { return toastText() == QStringLiteral("ether3 moved back to the built-in hotspot."); }));
    EXPECT_EQ(servers->servers().size(), 1);
}

TEST_F(HotspotServersScreensTest, TheVeilCoversARunningCreationAndNarrowPanelsShowTwoColumns) {
    open();
    auto view = openPanel(680);
    ASSERT_TRUE(view->table());
    EXPECT_EQ(view->table()->visibleColumnIndexes().size(), 2u);
    auto held = holdCreationUnderVeil(view.get());
    auto& made = held.made;
    QWidget* veil = held.veil;
    ASSERT_TRUE(veil);
    EXPECT_TRUE(veil->isVisible());
    // The veil covers the whole panel, toolbar included. rect() starts at 0,0, so the two are
    // equal only if the veil fills the view from its top-left corner.
    EXPECT_EQ(veil->geometry(), view->rect());
    // Black at 10 %: the table stays readable under it.
    const QColor shade = veil->palette().color(QPalette::Window);
    EXPECT_EQ(shade.rgb(), qRgb(0, 0, 0));
    // Ten percent has no exact step on a scale of 255: 25 gives about 0.098 and 26 about 0.102,
    // and the tolerance takes either.
    EXPECT_NEAR(shade.alphaF(), 0.10, 0.005);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("hsVeilText"))->text(),
              QStringLiteral("Creating hotspot server..."));
    // A refresh must not be started by hand while the creation is still running.
    EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("hsRefresh"))->isEnabled());
    // The creation waits on the test clock, so two minutes pass at once and the spin then runs it
    // to its end.
    clock.advance(std::chrono::minutes(2));
    EXPECT_TRUE(test::spinUntil([&] { return made->done; }));
    test::drainEvents();
    EXPECT_FALSE(veil->isVisible());
}

TEST_F(HotspotServersScreensTest, AClickOnARowOpensItsDetailsWithClose) {
    open();
    auto view = openPanel();
    ASSERT_TRUE(view->table());
    // Stands in for the click; row 0 is the built-in hotspot, as the title below shows.
    view->table()->activateRow(0);
    QDialog* d = awaitDialog(QStringLiteral("hsDetailsDialog"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width(), 460);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("hsDialogTitle"))->text(), QStringLiteral("vlan_hotspot"));
    // The dialog opens before its ports are known and shows a placeholder until they arrive.
    EXPECT_TRUE(test::spinUntil([&] {
        return d->findChild<QLabel*>(QStringLiteral("hsDetail_ports"))->text() != QStringLiteral("Loading...");
    }));
    QPushButton* close = d->findChild<QPushButton*>(QStringLiteral("hsDetailsClose"));
    ASSERT_TRUE(close);
    close->click();
    EXPECT_TRUE(test::spinUntil([&] { return !d->isVisible(); }));
}

TEST_F(HotspotServersScreensTest, ThePickerLocksThePortsAlreadyOnTheHotspotAndMovesTheTickedOnes) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    auto view = openPanel();
    // Both rows offer "Assign ports" (the main hotspot's too), before Delete.
    QMenu* menu = view->table()->contextMenuFor(0);
    ASSERT_TRUE(menu);
    QStringList labels;
    // Separators are actions too and would add empty labels to the list.
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) labels << a->text();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Assign ports"), QStringLiteral("Delete")}));
    delete menu;

    // The main hotspot: ether2 to ether5 are on it, ticked and locked; Apply stays off.
    view->startAssign(QStringLiteral("vlan_hotspot"));
    QDialog* d = awaitDialog(QStringLiteral("hsPortPicker"));
    ASSERT_TRUE(d);
    // Opening the picker must read the port roles again; more than one read is allowed.
    EXPECT_GE(roles->refreshes, 1);
    auto ticks = d->findChildren<QCheckBox*>(QStringLiteral("hsPickerTick"));
    ASSERT_EQ(ticks.size(), 4);
    for (QCheckBox* t : ticks) {
        EXPECT_TRUE(t->isChecked());
        EXPECT_FALSE(t->isEnabled());
    }
    auto* apply = d->findChild<QPushButton*>(QStringLiteral("hsPickerApply"));
    EXPECT_FALSE(apply->isEnabled());
    d->findChild<QPushButton*>(QStringLiteral("hsPickerCancel"))->click();
    test::drainEvents();

    // The extra hotspot: every port unticked with its role word; two ticked go over in name order.
    view->startAssign(QStringLiteral("vlan_hs_Guest"));
    d = awaitDialog(QStringLiteral("hsPortPicker"));
    ASSERT_TRUE(d);
    ticks = d->findChildren<QCheckBox*>(QStringLiteral("hsPickerTick"));
    ASSERT_EQ(ticks.size(), 4);
    QStringList ports, words;
    for (QCheckBox* t : ticks) {
        EXPECT_FALSE(t->isChecked());
        ports << t->property("port").toString();
    }
    for (QLabel* w : d->findChildren<QLabel*>(QStringLiteral("hsPickerRole"))) words << w->text();
    EXPECT_EQ(ports, (QStringList{QStringLiteral("ether2"), QStringLiteral("ether3"), QStringLiteral("ether4"),
                                  QStringLiteral("ether5")}));
    EXPECT_EQ(words, QStringList(4, QStringLiteral("Hotspot")));
    apply = d->findChild<QPushButton*>(QStringLiteral("hsPickerApply"));
    // Ticked in reverse on purpose, ether5 before ether3, so the recorded moves show the order of
    // the names and not that of the clicks.
    ticks[3]->setChecked(true);
    ticks[1]->setChecked(true);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_TRUE(test::spinUntil([&] { return toastText() == QStringLiteral("2 port(s) moved to vlan_hs_Guest."); }));
    EXPECT_EQ(roles->moves,
              (QStringList{QStringLiteral("ether3→vlan_hs_Guest"), QStringLiteral("ether5→vlan_hs_Guest")}));

    // Opened again, the two are now locked on it.
    view->startAssign(QStringLiteral("vlan_hs_Guest"));
    d = awaitDialog(QStringLiteral("hsPortPicker"));
    ASSERT_TRUE(d);
    QStringList locked;
    // Both conditions are needed: a port counts as locked on the hotspot only when it is ticked
    // and cannot be changed.
    for (QCheckBox* t : d->findChildren<QCheckBox*>(QStringLiteral("hsPickerTick")))
        if (!t->isEnabled() && t->isChecked()) locked << t->property("port").toString();
    EXPECT_EQ(locked, (QStringList{QStringLiteral("ether3"), QStringLiteral("ether5")}));
}

TEST_F(HotspotServersScreensTest, AFailedMoveShowsItsErrorAndNoPortsShowTheEmptyText) {
    open();
    ASSERT_TRUE(create(QStringLiteral("Guest")));
    auto view = openPanel();
    // Only ether3 is refused. ether2 comes before it and has already gone over when the move
    // fails, so the toast has to name both the failure and the port that did move.
    roles->refuse = {QStringLiteral("ether3")};
    view->startAssign(QStringLiteral("vlan_hs_Guest"));
    QDialog* d = awaitDialog(QStringLiteral("hsPortPicker"));
    ASSERT_TRUE(d);
    auto ticks = d->findChildren<QCheckBox*>(QStringLiteral("hsPickerTick"));
    ASSERT_EQ(ticks.size(), 4);
    ticks[0]->setChecked(true);
    ticks[1]->setChecked(true);
    d->findChild<QPushButton*>(QStringLiteral("hsPickerApply"))->click();
    EXPECT_TRUE(test::spinUntil([&] {
        return toastText() == QStringLiteral("Could not add ether3 to QM_Bridge. (ether2 already moved.)");
    })) << toastText().toStdString();

    // Without bridge ports the picker says so and cannot apply.
    sim->router.clearMenu(QStringLiteral("/interface/bridge/port"));
    view->startAssign(QStringLiteral("vlan_hs_Guest"));
    d = awaitDialog(QStringLiteral("hsPortPicker"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("hsPickerEmpty"))->text(),
              QStringLiteral("No ports available on the bridge."));
    EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("hsPickerApply"))->isEnabled());
}

TEST_F(HotspotServersScreensTest, OldLayoutNoticeOrTheReadError) {
    // Taking away the VLAN rows before the first read is what makes the router look like one on
    // the old layout.
    sim->router.clearMenu(QStringLiteral("/interface/vlan"));
    open();
    {
        // This panel lives only in the inner block, so it is gone before the failing read and the
        // later checks see a fresh one.
        auto view = openPanel();
        EXPECT_TRUE(noticeOf(view.get(), QStringLiteral("hsLayoutNotice"))
                        .startsWith(QStringLiteral("This router is still on the old bridge layout.")));
    }
    // A first read that fails shows its error, not the old-layout notice.
    SimFault trap;
    // A trap is the router's own error reply: the read ends with a failure message, not with a
    // lost connection.
    trap.kind = SimFault::Kind::Trap;
    trap.command = QStringLiteral("/interface/vlan/print");
    trap.message = QStringLiteral("failure: not permitted");
    // Added only after open(), so the reads made there were not touched by it and the next fetch
    // is the one that fails.
    sim->server->addFault(trap);
    awaitVoid(servers->fetchServers());
    auto view = openPanel();
    EXPECT_EQ(noticeOf(view.get(), QStringLiteral("hsLayoutNotice")), QStringLiteral("<none>"));
    // Only the presence of the error box is checked here, not its wording.
    EXPECT_NE(noticeOf(view.get(), QStringLiteral("hsErrorNotice")), QStringLiteral("<none>"));
    // With the layout unknown after a failed read, no new hotspot can be started.
    EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("hsNewServer"))->isEnabled());
}

} // namespace
} // namespace qm::hstest
