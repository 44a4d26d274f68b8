// The LAN Management panel and narrow screen, and the Network Layout panel, offscreen.
#include "core/desktop/table/desktop_table_view.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ports/port_name_edit.h"
#include "features/lan/view/lan_management_view.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/view_desktop/vlan_migration_desktop_view.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/lan/lan_sim_fixture.h"
#include "tests/support/task_outcome.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::lan_screens_test {
namespace {

class LanScreens : public lan_sim::LanSim {
public:
    // Steps of the case tables.
    void trap(const char* command) {
        server->addFault({.kind = sim::SimFault::Kind::Trap,
                          .command = QString::fromLatin1(command),
                          .message = QStringLiteral("failure: busy")});
    }
    void removeAll(const char* menu, const std::function<bool(const sim::SimItem&)>& which) {
        for (const sim::SimItem& row : router.items(QString::fromLatin1(menu)))
            if (which(row)) router.removeItem(QString::fromLatin1(menu), row.value(QStringLiteral(".id")));
    }

protected:
    void SetUp() override {
        LanSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) delete w;
        screen.reset();
        test::drainEvents();
        LanSim::TearDown();
    }
    template <typename V>
    V* show(V* view) {
        screen.reset(view);
        view->resize(1000, 700);
        view->show();
        test::drainEvents();
        return view;
    }
    QDialog* dialog(const char* name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                return d;
        return nullptr;
    }
    // Accepts or cancels the open role-change dialog and waits for the flow.
    void answer(const std::shared_ptr<test::TaskOutcome<void>>& flow, bool yes) {
        ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
        dialog("roleChangeDialog")
            ->findChild<QPushButton*>(yes ? QStringLiteral("roleChangeConfirm") : QStringLiteral("roleChangeCancel"))
            ->click();
        ASSERT_TRUE(test::spinUntil([&] { return flow->done; }, std::chrono::seconds(20)));
    }
    // The open role-change dialog's line with that key, or nullptr.
    QLabel* dialogLine(const char* key) const {
        QDialog* d = dialog("roleChangeDialog");
        return d ? d->findChild<QLabel*>(QString::fromLatin1(key)) : nullptr;
    }
    QPushButton* confirmButton() const {
        QDialog* d = dialog("roleChangeDialog");
        return d ? d->findChild<QPushButton*>(QStringLiteral("roleChangeConfirm")) : nullptr;
    }
    DesktopTableView* table() const { return screen->findChild<DesktopTableView*>(QStringLiteral("lanPorts")); }
    // The page row of a port in the desktop table, or -1.
    int rowOf(const QString& port) const {
        DesktopTableView* t = table();
        for (int r = 0; t && r < static_cast<int>(t->pageItems().size()); ++r)
            if (t->cellText(r, 0) == port || t->cellText(r, 0).startsWith(port + QStringLiteral(" \u00b7"))) return r;
        return -1;
    }
    // Whether the row menu's item of that label is enabled for a port.
    bool menuHas(const QString& port, const QString& label) const {
        std::unique_ptr<QMenu> menu(table()->contextMenuFor(rowOf(port)));
        for (QAction* a : menu ? menu->actions() : QList<QAction*>{})
            if (a->text() == label) return true;
        return false;
    }
    void rentEther5() {
        router.addItem(QStringLiteral("/interface/vlan"), {{QStringLiteral("name"), QStringLiteral("vlan_rent_ether5")},
                                                           {QStringLiteral("vlan-id"), QStringLiteral("3000")},
                                                           {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
        router.updateItem(QStringLiteral("/interface/bridge/port"),
                          portRow(QStringLiteral("ether5")).value(QStringLiteral(".id")),
                          {{QStringLiteral("pvid"), QStringLiteral("3000")}});
    }
    // Puts a port on a VLAN the layout has no interface for.
    void strayVlan(const QString& port, int vlan) {
        router.updateItem(QStringLiteral("/interface/bridge/port"), portRow(port).value(QStringLiteral(".id")),
                          {{QStringLiteral("pvid"), QString::number(vlan)}});
    }
    QString snackText(QWidget* view) const {
        QWidget* bar = currentSnackBar(view);
        if (!bar) return {};
        QStringList texts;
        for (QLabel* l : bar->findChildren<QLabel*>()) texts << l->text();
        return texts.join(QLatin1Char(' '));
    }
    std::unique_ptr<QWidget> screen;
};

TEST_F(LanScreens, TheDesktopRoleChangeConfirmsThenMovesThePort) {
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementDesktopView(m));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("lanPorts")));

    auto cancelled = test::capture(view->confirmAndApply(QStringLiteral("ether2"), PortRoleOption::trunk()));
    ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
    EXPECT_TRUE(dialog("roleChangeDialog")->findChild<QWidget*>(QStringLiteral("lanCableWarning")));
    server->clearReceived();
    answer(cancelled, false);
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/set")), 0);

    auto moved = test::capture(view->confirmAndApply(QStringLiteral("ether2"), PortRoleOption::trunk()));
    answer(moved, true);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::trunk);
    EXPECT_EQ(portRow(QStringLiteral("ether2")).value(QStringLiteral("frame-types")),
              QStringLiteral("admit-only-vlan-tagged"));
    ASSERT_TRUE(currentAppToast());
    EXPECT_TRUE(currentAppToast()->text().startsWith(QStringLiteral("ether2")))
        << currentAppToast()->text().toStdString();

    // Renting is port rental's flow, not there yet.
    auto rent = test::capture(view->confirmAndApply(QStringLiteral("ether3"), option(PortRoleKind::rented)));
    ASSERT_TRUE(test::spinUntil([&] { return rent->done; }));
    EXPECT_FALSE(dialog("roleChangeDialog"));
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("not available yet"));
}

// A notification of the view model keeps the ports table: its scroll place
// and the keyboard focus on a row's button stay.
TEST_F(LanScreens, TheDesktopTableKeepsItsPlaceAndFocusThroughANotification) {
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementDesktopView(m));
    view->resize(1000, 260);
    QApplication::setActiveWindow(view);
    test::drainEvents();
    DesktopTableView* before = table();
    ASSERT_TRUE(before);
    QScrollBar* bar = before->body()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the rows do not fit";
    bar->setValue(bar->maximum());
    const int place = bar->value();
    auto* pencil = view->findChild<QToolButton*>(QStringLiteral("lanPortNamePencil-ether2"));
    ASSERT_TRUE(pencil);
    pencil->setFocus();
    emit m.changed();
    test::drainEvents();
    ASSERT_EQ(table(), before) << "the same table";
    EXPECT_EQ(table()->body()->verticalScrollBar()->value(), place);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && focus->objectName() == QStringLiteral("lanPortNamePencil-ether2"))
        << "the focus stays on the row's pencil";
}

// The narrow cards are drawn again at each notification; the keyboard focus
// stays on the port's role drop-down.
TEST_F(LanScreens, TheNarrowCardsKeepTheFocusThroughANotification) {
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementView(m));
    QApplication::setActiveWindow(view);
    test::drainEvents();
    auto* role = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether3"));
    ASSERT_TRUE(role);
    role->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), role);
    emit m.changed();
    test::drainEvents();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && focus != role && focus->objectName() == QStringLiteral("lanRole-ether3"))
        << (focus ? focus->objectName().toStdString() : std::string("none"))
        << "the focus stays on the port's role drop-down";
}

TEST_F(LanScreens, TheNarrowScreenShowsRolesAndRefusesRentingWithoutAdmin) {
    admin = false;
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementView(m));
    auto* combo = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether2"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(),
              portRoleLabel(AppLocalizations::current(), m.portRoles().value(QStringLiteral("ether2"))));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("lanPortNamePencil-ether2"))) << "names are for admins";

    server->clearReceived();
    int rented = -1;
    for (int i = 0; i < m.roleOptions().size(); ++i)
        if (m.roleOptions().at(i).kind == PortRoleKind::rented) rented = i;
    ASSERT_GE(rented, 0);
    emit combo->activated(rented);
    test::drainEvents();
    QWidget* snack = currentSnackBar(view);
    ASSERT_TRUE(snack);
    EXPECT_EQ(snack->property("key").toString(), QStringLiteral("lanRentDenied"));
    EXPECT_TRUE(snack->findChild<QLabel*>()) << "the refusal is spelled out";
    EXPECT_TRUE(server->received().isEmpty());
    EXPECT_FALSE(dialog("roleChangeDialog"));

    auto moved = test::capture(view->confirm(QStringLiteral("ether2"), PortRoleOption::notUsed()));
    answer(moved, true);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::notUsed);
}

const QString kDenied = QStringLiteral("Could not change the port role: Your account does not have permission to do "
                                       "this (router.admin). Ask a shop admin.");

// What the desktop body shows after the reads of one case.
struct BodyCase {
    const char* name;
    std::function<void(LanScreens&)> before; // before the first read
    std::function<void(LanScreens&)> after;  // then a second read
    const char* notice;                      // the notice shown, or none
    bool table;
    bool empty;
};

class LanScreenBodies : public LanScreens, public ::testing::WithParamInterface<BodyCase> {};

std::function<void(LanScreens&)> trapOf(const char* command) {
    return [command](LanScreens& t) { t.trap(command); };
}

TEST_P(LanScreenBodies, TheDesktopBodyFollowsTheReadAndTheLayout) {
    const BodyCase& c = GetParam();
    if (c.before) c.before(*this);
    LanManagementViewModel& m = model();
    if (c.after) {
        c.after(*this);
        test::run(m.fetchLanData());
    }
    auto* view = show(new LanManagementDesktopView(m));
    auto* notice = view->findChild<QLabel*>(QStringLiteral("lanNotice"));
    auto* error = view->findChild<QLabel*>(QStringLiteral("lanNoticeError"));
    EXPECT_EQ(notice != nullptr, c.notice && QLatin1String(c.notice) == QLatin1String("lanNotice"));
    EXPECT_EQ(error != nullptr, c.notice && QLatin1String(c.notice) == QLatin1String("lanNoticeError"));
    if (notice) {
        EXPECT_EQ(notice->text(), QStringLiteral("This router is not on the VLAN layout yet."));
    }
    if (error) {
        EXPECT_EQ(error->text(), QStringLiteral("Could not read the ports."));
    }
    EXPECT_EQ(table() != nullptr, c.table);
    if (table()) {
        EXPECT_EQ(table()->showingEmpty(), c.empty);
        if (c.empty) {
            EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("lanNoPorts")));
        } else {
            EXPECT_GE(rowOf(QStringLiteral("ether2")), 0) << "the rows last read stay";
        }
    }
    EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("lanRefresh"))->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LanScreenBodies,
    ::testing::Values(
        BodyCase{"PortsOnTheLayout", {}, {}, nullptr, true, false},
        BodyCase{"NoVlanInterfacesOnTheBridge",
                 [](LanScreens& t) { t.removeAll("/interface/vlan", [](const sim::SimItem&) { return true; }); },
                 {},
                 "lanNotice",
                 false,
                 false},
        BodyCase{"TheVeryFirstReadFails", trapOf("/interface/vlan/print"), {}, "lanNotice", false, false},
        BodyCase{"ALaterReadFails", {}, trapOf("/interface/bridge/port/print"), "lanNoticeError", true, false},
        BodyCase{"NoEthernetOrWirelessPorts",
                 [](LanScreens& t) {
                     t.removeAll("/interface", [](const sim::SimItem& row) {
                         return row.value(QStringLiteral("type")) != QLatin1String("bridge");
                     });
                 },
                 {},
                 nullptr,
                 true,
                 true}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(LanScreens, TheDesktopLocksAPortOnAVlanOutsideTheLayout) {
    strayVlan(QStringLiteral("ether4"), 77);
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementDesktopView(m));
    ASSERT_GE(rowOf(QStringLiteral("ether4")), 0);
    const int serves = 3; // Port, Link, Type, Serves at 1000 px
    EXPECT_EQ(table()->cellText(rowOf(QStringLiteral("ether4")), serves), QStringLiteral("VLAN 77"));
    EXPECT_EQ(table()->dataFor(rowOf(QStringLiteral("ether4")), serves, Qt::ForegroundRole).value<QColor>(),
              DesktopTheme::warning);
    EXPECT_EQ(table()->dataFor(rowOf(QStringLiteral("ether4")), serves, Qt::ToolTipRole).toString(),
              AppLocalizations::current().text("lanLocked"))
        << "the lock says why";
    EXPECT_FALSE(view->findChild<QComboBox*>(QStringLiteral("lanRole-ether4")))
        << "a stray VLAN cannot be changed here";
    EXPECT_TRUE(view->findChild<QComboBox*>(QStringLiteral("lanRole-ether2")));
    for (const char* port : {"ether2", "ether4"}) {
        std::unique_ptr<QMenu> rowMenu(table()->contextMenuFor(rowOf(QLatin1String(port))));
        EXPECT_FALSE(rowMenu) << port << ": the rows carry no action of their own";
    }
    EXPECT_EQ(table()->cellText(rowOf(QStringLiteral("ether2")), serves), QStringLiteral("Hotspot"));
    (void)view;
}

TEST_F(LanScreens, TheDesktopRoleDropDownAsksBeforeAMoveAndShowsTheRoleAgainAfterANo) {
    strayVlan(QStringLiteral("ether4"), 77);
    for (const bool isAdmin : {true, false}) {
        SCOPED_TRACE(isAdmin);
        admin = isAdmin;
        LanManagementViewModel& m = model();
        auto* view = show(new LanManagementDesktopView(m));
        EXPECT_FALSE(view->findChild<QComboBox*>(QStringLiteral("lanRole-ether4"))) << "a stray VLAN stays locked";
        auto* combo = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether2"));
        ASSERT_TRUE(combo) << "role changes are not tied to a permission";
        EXPECT_EQ(combo->currentText(), QStringLiteral("Hotspot"));
        EXPECT_EQ(combo->count(), static_cast<int>(m.roleOptions().size()));
        // The role shown already: nothing is asked.
        emit combo->activated(combo->currentIndex());
        test::drainEvents();
        EXPECT_FALSE(dialog("roleChangeDialog"));
        const int trunk = combo->findText(portRoleLabel(AppLocalizations::current(), PortRoleOption::trunk()));
        ASSERT_GE(trunk, 0);
        combo->setCurrentIndex(trunk);
        emit combo->activated(trunk);
        ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
        server->clearReceived();
        dialog("roleChangeDialog")->findChild<QPushButton*>(QStringLiteral("roleChangeCancel"))->click();
        test::drainEvents();
        EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/set")), 0);
        auto* again = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether2"));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->currentText(), QStringLiteral("Hotspot")) << "a no leaves the port's role shown";
        screen.reset();
        test::drainEvents();
    }
}

TEST_F(LanScreens, TheDesktopConfirmationSpellsOutWhatTheMoveCosts) {
    struct Case {
        const char* name;
        const char* port;
        PortRoleKind target;
        bool warning;
        const char* confirm;
        bool red;
        bool rentGoes;
    };
    const QList<Case> cases{
        {"an ordinary move", "ether2", PortRoleKind::trunk, false, "Move the port", false, false},
        {"off the management VLAN", "ether3", PortRoleKind::hotspot, true, "Move anyway", true, false},
        {"a rented port leaving", "ether5", PortRoleKind::notUsed, false, "Move the port", false, true},
    };
    place(QStringLiteral("ether3"), 30);
    rentEther5();
    LanManagementViewModel& m = model();
    ASSERT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
    ASSERT_EQ(m.portRoles().value(QStringLiteral("ether5")).kind, PortRoleKind::rented);
    auto* view = show(new LanManagementDesktopView(m));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearReceived();
        const PortRoleOption target = c.target == PortRoleKind::trunk     ? PortRoleOption::trunk()
                                      : c.target == PortRoleKind::notUsed ? PortRoleOption::notUsed()
                                                                          : option(c.target);
        auto flow = test::capture(view->confirmAndApply(QString::fromLatin1(c.port), target));
        ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
        EXPECT_TRUE(dialog("roleChangeDialog")->findChild<QWidget*>(QStringLiteral("lanCableWarning")));
        EXPECT_EQ(dialogLine("roleChangeWarning") != nullptr, c.warning);
        ASSERT_TRUE(confirmButton());
        EXPECT_EQ(confirmButton()->text(), QString::fromLatin1(c.confirm));
        EXPECT_EQ(confirmButton()->property("destructive").toBool(), c.red);
        ASSERT_EQ(dialogLine("roleChangeRentGoes") != nullptr, c.rentGoes);
        if (c.rentGoes) {
            EXPECT_EQ(dialogLine("roleChangeRentGoes")->text(), QStringLiteral("Remove limit and the rented network"));
        }
        EXPECT_FALSE(dialogLine("roleChangeRentNat")) << "the desktop asks no NAT question";
        answer(flow, false);
        EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/set")), 0);
    }
}

TEST_F(LanScreens, TheDesktopToastsAFailedMoveAndKeepsTheRedNotice) {
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementDesktopView(m));
    server->addFault({.kind = sim::SimFault::Kind::Trap,
                      .command = QStringLiteral("/interface/bridge/port/set"),
                      .message = QStringLiteral("failure: busy")});
    auto moved = test::capture(view->confirmAndApply(QStringLiteral("ether2"), PortRoleOption::trunk()));
    answer(moved, true);
    ASSERT_TRUE(currentAppToast());
    EXPECT_TRUE(currentAppToast()->text().startsWith(QStringLiteral("Could not change the port role: ")))
        << currentAppToast()->text().toStdString();
    EXPECT_TRUE(currentAppToast()->text().contains(QStringLiteral("busy")));
    EXPECT_FALSE(currentAppToast()->text().contains(QStringLiteral("Exception: "))) << "the short form";
    test::drainEvents();
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("lanNoticeError")));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::hotspot);
}

TEST_F(LanScreens, ANonAdminPickingRentedOnTheDesktopIsToldWhyAndNothingIsSent) {
    admin = false;
    LanManagementViewModel& m = model();
    bool flowOpened = false;
    LanManagementHooks hooks;
    hooks.rentFlow = [&](QWidget*, QString) -> QCoro::Task<> {
        flowOpened = true;
        co_return;
    };
    auto* view = show(new LanManagementDesktopView(m, hooks));
    EXPECT_FALSE(menuHas(QStringLiteral("ether3"), PortNameEdit::title(AppLocalizations::current())))
        << "names are for admins";
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("lanPortNamePencil-ether3"))) << "names are for admins";
    server->clearReceived();
    auto rent = test::capture(view->confirmAndApply(QStringLiteral("ether3"), option(PortRoleKind::rented)));
    ASSERT_TRUE(test::spinUntil([&] { return rent->done; }));
    EXPECT_FALSE(flowOpened);
    EXPECT_FALSE(dialog("roleChangeDialog"));
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), kDenied);
    EXPECT_TRUE(server->received().isEmpty());
}

TEST_F(LanScreens, TheNarrowRefreshStaysUsableDuringAReadButNotDuringAWrite) {
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementView(m));
    auto* refresh = view->findChild<QToolButton*>(QStringLiteral("lanRefresh"));
    server->addFault({.kind = sim::SimFault::Kind::Delay,
                      .command = QStringLiteral("/interface/vlan/print"),
                      .delay = std::chrono::seconds(2)});
    auto read = test::capture(m.fetchLanData());
    ASSERT_TRUE(m.isLoading());
    test::drainEvents();
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("lanLoading")));
    EXPECT_TRUE(refresh->isEnabled()) << "a read can be started again while one runs";
    ASSERT_TRUE(test::drive(clock, [&] { return read->done; }));

    server->addFault({.kind = sim::SimFault::Kind::Delay,
                      .command = QStringLiteral("/interface/bridge/port/set"),
                      .delay = std::chrono::seconds(2)});
    auto write = test::capture(m.setRole(QStringLiteral("ether2"), PortRoleOption::trunk()));
    ASSERT_TRUE(test::spinUntil([&] { return m.isSaving(); }));
    test::drainEvents();
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("lanBusy"))->isVisible());
    EXPECT_FALSE(view->findChild<QComboBox*>(QStringLiteral("lanRole-ether3"))->isEnabled());
    ASSERT_TRUE(test::drive(clock, [&] { return write->done; }));
    test::drainEvents();
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(LanScreens, TheNarrowScreenMovesAPortOnAVlanOutsideTheLayout) {
    strayVlan(QStringLiteral("ether4"), 77);
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementView(m));
    auto* combo = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether4"));
    ASSERT_TRUE(combo);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->placeholderText(), QStringLiteral("VLAN 77"));
    EXPECT_EQ(combo->palette().color(QPalette::PlaceholderText), DesktopTheme::warning) << "the stray VLAN in orange";
    int hotspot = -1;
    for (int i = 0; i < m.roleOptions().size(); ++i)
        if (m.roleOptions().at(i).kind == PortRoleKind::hotspot) hotspot = i;
    emit combo->activated(hotspot);
    ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
    EXPECT_FALSE(dialog("roleChangeDialog")->findChild<QWidget*>(QStringLiteral("lanCableWarning")))
        << "the narrow form has no cable warning";
    confirmButton()->click();
    ASSERT_TRUE(test::spinUntil(
        [&] { return !m.isSaving() && m.portRoles().value(QStringLiteral("ether4")).kind == PortRoleKind::hotspot; },
        std::chrono::seconds(20)));
    EXPECT_EQ(portRow(QStringLiteral("ether4")).value(QStringLiteral("pvid")), QStringLiteral("10"));
}

TEST_F(LanScreens, TheNarrowScreenSnacksOnlyAFailedMove) {
    place(QStringLiteral("ether3"), 30);
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementView(m));
    auto quiet = test::capture(view->confirm(QStringLiteral("ether2"), PortRoleOption::trunk()));
    answer(quiet, true);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::trunk);
    EXPECT_FALSE(currentSnackBar(view)) << "success shows no message";

    server->addFault({.kind = sim::SimFault::Kind::Trap,
                      .command = QStringLiteral("/interface/bridge/port/set"),
                      .message = QStringLiteral("failure: busy")});
    auto failed = test::capture(view->confirm(QStringLiteral("ether3"), option(PortRoleKind::hotspot)));
    ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
    EXPECT_TRUE(dialogLine("roleChangeWarning"));
    EXPECT_EQ(confirmButton()->text(), QStringLiteral("Move anyway"));
    EXPECT_TRUE(confirmButton()->property("destructive").toBool());
    answer(failed, true);
    const QString text = snackText(view);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not change the port role: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("busy")));
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether3")).kind, PortRoleKind::free);
}

TEST_F(LanScreens, TheNetworkLayoutPanelWithoutARouterOffersNoMigration) {
    VlanMigrationDeps deps;
    deps.clock = &clock;
    VlanMigrationViewModel migration(std::move(deps));
    auto* view = show(new VlanMigrationDesktopView(migration));
    ASSERT_TRUE(test::spinUntil([&] { return !migration.busy(); }));
    test::drainEvents();
    auto* go = view->findChild<QPushButton*>(QStringLiteral("vlanMigrate"));
    ASSERT_TRUE(go);
    EXPECT_FALSE(go->isEnabled());
    EXPECT_FALSE(migration.mayMigrate());
}

} // namespace
} // namespace qm::lan_screens_test
