// The LAN Management panel and narrow screen, and the Network Layout panel, offscreen.
#include "core/widgets/toast/app_toast.h"
#include "features/settings/view/lan_management_view.h"
#include "features/settings/view_desktop/lan_management_desktop_view.h"
#include "features/settings/view_desktop/vlan_migration_desktop_view.h"
#include "features/settings/viewmodel/vlan_migration_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/settings/lan_sim_fixture.h"
#include "tests/support/task_outcome.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qm::lan_screens_test {
namespace {

// A test shows a view with show(), starts one of its coroutine flows with capture, and uses
// answer() when the flow asks for confirmation. The outcome is then read from the view model, from
// the simulated router provided by LanSim, and from the toast or snack bar on screen. The fixture
// owns the view, so tests hold plain pointers to it.
class LanScreens : public lan_sim::LanSim {
protected:
    void SetUp() override {
        LanSim::SetUp();
        // Some checks compare literal English text, such as the "not available yet" toast.
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    // A failed test can leave a dialog open, so dialogs go first, then the view, and events are
    // drained before LanSim takes down what it provides.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) delete w;
        screen.reset();
        test::drainEvents();
        LanSim::TearDown();
    }
    // Takes ownership of the view and deletes the one shown before. The returned pointer is good
    // until the next show() or TearDown.
    template <typename V>
    V* show(V* view) {
        screen.reset(view);
        view->resize(1000, 700);
        view->show();
        test::drainEvents();
        return view;
    }
    // Only a visible dialog counts, so one that is closed but not yet deleted reads as absent.
    // Null is a normal answer, which lets callers poll this until the dialog appears.
    QDialog* dialog(const char* name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                return d;
        return nullptr;
    }
    // Accepts or cancels the open role-change dialog and waits for the flow.
    void answer(const std::shared_ptr<test::TaskOutcome<void>>& flow, bool yes) {
        // The flow opens its dialog asynchronously, so clicking straight away could hit a null
        // pointer. A failed ASSERT here returns from answer() only; the calling test carries on.
        ASSERT_TRUE(test::spinUntil([&] { return dialog("roleChangeDialog") != nullptr; }));
        dialog("roleChangeDialog")
            ->findChild<QPushButton*>(yes ? QStringLiteral("roleChangeConfirm") : QStringLiteral("roleChangeCancel"))
            ->click();
        // A confirmed change has to go through the simulated router, so it gets a longer limit of
        // its own.
        ASSERT_TRUE(test::spinUntil([&] { return flow->done; }, std::chrono::seconds(20)));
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
    // Cleared while the dialog is open, so the count below covers just what follows the cancel.
    server->clearReceived();
    answer(cancelled, false);
    EXPECT_EQ(sent(QStringLiteral("/interface/bridge/port/set")), 0);

    // The same request again, this time accepted, shows that the earlier cancel left nothing
    // behind that blocks it.
    auto moved = test::capture(view->confirmAndApply(QStringLiteral("ether2"), PortRoleOption::trunk()));
    answer(moved, true);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::trunk);
    // The model could show the new role without the router having it, so the simulated port row is
    // checked too: a trunk port admits tagged frames only.
    EXPECT_EQ(portRow(QStringLiteral("ether2")).value(QStringLiteral("frame-types")),
              QStringLiteral("admit-only-vlan-tagged"));
    ASSERT_TRUE(currentAppToast());
    EXPECT_TRUE(currentAppToast()->text().startsWith(QStringLiteral("ether2")))
        << currentAppToast()->text().toStdString();

    // Renting is port rental's flow, not there yet.
    auto rent = test::capture(view->confirmAndApply(QStringLiteral("ether3"), option(PortRoleKind::rented)));
    // This flow ends without a question, so it is awaited directly; answer() would wait for a
    // dialog that never comes.
    ASSERT_TRUE(test::spinUntil([&] { return rent->done; }));
    EXPECT_FALSE(dialog("roleChangeDialog"));
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("not available yet"));
}

TEST_F(LanScreens, TheNarrowScreenShowsRolesAndRefusesRentingWithoutAdmin) {
    // Set before model() is called, so the model and the view are used without admin rights from
    // the start.
    admin = false;
    LanManagementViewModel& m = model();
    auto* view = show(new LanManagementView(m));
    auto* combo = view->findChild<QComboBox*>(QStringLiteral("lanRole-ether2"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(),
              portRoleLabel(AppLocalizations::current(), m.portRoles().value(QStringLiteral("ether2"))));
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("lanPortNamePencil-ether2"))) << "names are for admins";

    server->clearReceived();
    // The index is looked up by kind, so the test survives a reordering of the roles. If no rented
    // option exists it stays -1 and the ASSERT stops the test.
    int rented = -1;
    for (int i = 0; i < m.roleOptions().size(); ++i)
        if (m.roleOptions().at(i).kind == PortRoleKind::rented) rented = i;
    ASSERT_GE(rented, 0);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal is
    // sent by hand. The index from roleOptions is used directly, which relies on the combo listing
    // the roles in the same order.
    emit combo->activated(rented);
    test::drainEvents();
    QWidget* snack = currentSnackBar(view);
    ASSERT_TRUE(snack);
    EXPECT_EQ(snack->property("key").toString(), QStringLiteral("lanRentDenied"));
    EXPECT_TRUE(snack->findChild<QLabel*>()) << "the refusal is spelled out";
    // Nothing at all may reach the router, not even a read: the refusal is decided locally.
    EXPECT_TRUE(server->received().isEmpty());
    EXPECT_FALSE(dialog("roleChangeDialog"));

    // The lack of admin rights blocks renting, not role changes as such: setting ether2 to not
    // used still goes through after confirmation.
    auto moved = test::capture(view->confirm(QStringLiteral("ether2"), PortRoleOption::notUsed()));
    answer(moved, true);
    EXPECT_EQ(m.portRoles().value(QStringLiteral("ether2")).kind, PortRoleKind::notUsed);
}

TEST_F(LanScreens, TheNetworkLayoutPanelWithoutARouterOffersNoMigration) {
    // Only the clock is filled in, which leaves the view model without a router to work on.
    VlanMigrationDeps deps;
    deps.clock = &clock;
    VlanMigrationViewModel migration(std::move(deps));
    auto* view = show(new VlanMigrationDesktopView(migration));
    // The button is judged after loading has ended; while busy it could be disabled for another
    // reason.
    ASSERT_TRUE(test::spinUntil([&] { return !migration.busy(); }));
    test::drainEvents();
    auto* go = view->findChild<QPushButton*>(QStringLiteral("vlanMigrate"));
    ASSERT_TRUE(go);
    EXPECT_FALSE(go->isEnabled());
    // The model is asked as well, so the refusal does not rest on the button's state alone.
    EXPECT_FALSE(migration.mayMigrate());
}

} // namespace
} // namespace qm::lan_screens_test
