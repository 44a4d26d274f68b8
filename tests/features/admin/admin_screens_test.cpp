// The members panel and its dialogs, offscreen over the embedded cloud.

#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/admin/view_desktop/admin_users_desktop_view.h"
#include "features/admin/view_desktop/permissions_dialog.h"
#include "features/admin/view_desktop/staff_password_dialogs.h"
#include "features/admin/view_desktop/voucher_credit_dialog.h"
#include "l10n/app_localizations.h"
#include "tests/features/admin/admin_test_fixture.h"
#include "tests/support/app_look.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace qm::admintest {
namespace {

using test::spinUntil;

QDialog* dialogNamed(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
    }
    return nullptr;
}

template <typename T>
T* in(QWidget* w, const char* name) {
    return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

QDialog* waitDialog(const char* name) {
    QDialog* d = nullptr;
    EXPECT_TRUE(spinUntil([&] { return (d = dialogNamed(QString::fromLatin1(name))) != nullptr; })) << name;
    return d;
}

QString toastText() {
    QLabel* t = currentAppToast();
    return t ? t->text() : QString();
}

QCoro::Task<> track(QCoro::Task<> t, bool* done) {
    co_await std::move(t);
    *done = true;
}
template <typename T>
QCoro::Task<> trackValue(QCoro::Task<T> t, std::optional<T>* out) {
    out->emplace(co_await std::move(t));
}

QCoro::Task<QStringList> planNames(QStringList n) { co_return n; }

// A router that answers only after an hour on the test's clock.
QCoro::Task<QStringList> slowPlans(Clock* clock) {
    co_await delay(*clock, std::chrono::hours(1));
    co_return QStringList{};
}

class AdminScreens : public AdminCloud {
protected:
    int logouts = 0;
    QStringList routes;
    QStringList routerPlans{"Day_1024:1:0:1:0:0:500:0", "Week_1:1", "default"};
    std::unique_ptr<AdminUsersDesktopView> panel;

    AdminScreenHooks hooks() {
        AdminScreenHooks h;
        h.canManageAccounts = [this] { return session.manage; };
        h.openPlanAccess = [this](std::function<QSet<QString>(QString)> blockedFor) {
            QStringList names = routerPlans;
            return PlanAccessEditor::openFor(
                "r1", "Shop router", blockedFor, [names] { return planNames(names); }, clock);
        };
        h.logout = [this]() -> QCoro::Task<Outcome<void>> {
            ++logouts;
            co_return Outcome<void>();
        };
        h.goTo = [this](QString r) { routes << r; };
        return h;
    }

    void SetUp() override {
        AdminCloud::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    void TearDown() override {
        panel.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        test::drainEvents();
    }

    AdminUsersDesktopView* showPanel(const QString& email) {
        as(email);
        panel = std::make_unique<AdminUsersDesktopView>(*vm, hooks());
        panel->resize(1200, 700);
        panel->show();
        EXPECT_TRUE(spinUntil([&] { return !vm->isLoading() && !panel->shownRows().empty(); }));
        test::drainEvents();
        return panel.get();
    }
    int rowOf(const QString& id) {
        const auto& items = panel->table()->pageItems();
        for (size_t i = 0; i < items.size(); ++i) {
            if (panel->table()->item(items[i]).id == id) return static_cast<int>(i);
        }
        return -1;
    }
    QString cell(const QString& id, int column) { return panel->table()->cellText(rowOf(id), column); }
    QToolButton* tool(const char* name) { return in<QToolButton>(panel.get(), name); }
    // A second shop "T" run by `manager` (an admin there, signing in as
    // `managerEmail`), where Mia works too with the fields `mia`; gives Mia's
    // document there. `more` goes into the same write.
    QString shopTWithMia(const QString& manager, const QString& managerEmail, QVariantMap mia,
                         cloud::WriteBatch more = {}) {
        const QString miaInT = QStringLiteral("shops/T/users/") + member;
        mia.insert(QStringLiteral("role"), QStringLiteral("user"));
        mia.insert(QStringLiteral("email"), QStringLiteral("member@s.test"));
        mia.insert(QStringLiteral("name"), QStringLiteral("Mia"));
        cloud->embeddedDocuments().commitTrusted(
            more.set(QStringLiteral("shops/T"),
                     {{"owner_id", "t-owner"}, {"allowed_users", QVariantList{"t-owner", manager, member}}})
                .set(QStringLiteral("shops/T/users/") + manager, {{"role", "admin"}, {"email", managerEmail}})
                .set(miaInT, mia));
        return miaInT;
    }
};

TEST_F(AdminScreens, TheTableShowsEachMembersStanding) {
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch()
            .set(doc("banned"), {{"role", "disabled"},
                                 {"is_banned", true},
                                 {"email", "b@s.test"},
                                 {"name", "Ben"},
                                 {"voucher_credit", 40}})
            .set(doc("old"), {{"role", "user"}, {"isBanned", true}, {"email", "o@s.test"}, {"name", "Old"}})
            .set(doc("wins"), {{"role", "user"}, {"is_banned", false}, {"isBanned", true}, {"name", "Win"}})
            .set(doc("bare"), {{"role", "user"}}));
    tracking = false;
    showPanel("admin@s.test");
    // Name, Email, Role, Credit, Status
    EXPECT_EQ(cell("banned", 2), "Standard");
    EXPECT_EQ(cell("banned", 3), "0");
    EXPECT_EQ(cell("banned", 4), "Banned");
    EXPECT_EQ(cell("old", 4), "Banned") << "the older key when the newer is absent";
    EXPECT_EQ(cell("wins", 4), "Active") << "is_banned false wins";
    EXPECT_EQ(cell("pend1", 4), "Pending Sign-Up");
    EXPECT_EQ(cell("pend1", 3), QString::fromUtf8("—"));
    EXPECT_EQ(cell(admin, 2), "Admin");
    EXPECT_EQ(cell(admin, 3), QString::fromUtf8("—"));
    EXPECT_EQ(cell(member, 3), "50");
    EXPECT_EQ(cell("bare", 0), "Unknown");
    EXPECT_EQ(cell("bare", 1), "No email");
    EXPECT_EQ(cell("bare", 4), "Active");
    EXPECT_EQ(rowOf(support), -1) << "the support account is not listed";
    EXPECT_EQ(
        panel->table()->itemData(panel->table()->pageItems()[rowOf(member)], 3, Qt::ForegroundRole).value<QColor>(),
        DesktopTheme::secondaryText)
        << "credit is grey while sale tracking is off";

    // The row menu: "Voucher credit" off without tracking; password actions only for plain staff but oneself.
    std::unique_ptr<QMenu> menu(panel->table()->contextMenuFor(rowOf(member)));
    ASSERT_TRUE(menu);
    QStringList labels, enabled;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        labels << a->text();
        if (a->isEnabled()) enabled << a->text();
    }
    EXPECT_EQ(labels, (QStringList{"Ban User", "Unban User", "Promote to Admin", "Demote to User", "Remove User",
                                   "Permissions", "Voucher credit", "Set password", "Send reset email"}));
    EXPECT_FALSE(enabled.contains("Voucher credit"));
    EXPECT_TRUE(enabled.contains("Set password"));

    panel->selectRow(admin);
    EXPECT_TRUE(tool("usersToolbarPromote")->isEnabled());
    EXPECT_EQ(tool("usersToolbarPromote")->toolTip(), "Demote to User");
    EXPECT_FALSE(tool("usersToolbarSetPassword")->isEnabled()) << "own row";
    EXPECT_FALSE(tool("usersToolbarResetEmail")->isEnabled());
    panel->selectRow("pend1");
    EXPECT_FALSE(tool("usersToolbarSetPassword")->isEnabled()) << "pending";
    panel->selectRow("banned");
    EXPECT_EQ(tool("usersToolbarBan")->toolTip(), "Unban User");

    // The filter, trimmed and in any case.
    auto* filter = in<QLineEdit>(panel.get(), "usersFilter");
    filter->setText("  MIA ");
    ASSERT_EQ(panel->shownRows().size(), 1u);
    EXPECT_EQ(panel->shownRows()[0].id, member);
    filter->setText("S.TEST ");
    EXPECT_EQ(panel->shownRows().size(), 6u);
    filter->setText("zzz");
    EXPECT_TRUE(panel->shownRows().empty());
    EXPECT_EQ(in<QLabel>(panel.get(), "usersCount")->text(), "Accounts: 0");
    EXPECT_FALSE(panel->selectedId());
    EXPECT_FALSE(tool("usersToolbarBan")->isEnabled());
    auto* empty = in<QLabel>(panel.get(), "usersEmpty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No admin users found");

    // Without accounts.manage: no member toolbar, no row menu.
    session.manage = false;
    filter->clear();
    EXPECT_FALSE(tool("usersToolbarAdd")->isVisibleTo(panel.get()));
    EXPECT_TRUE(tool("usersToolbarRefresh")->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->table()->contextMenuFor(rowOf(member)), nullptr);
}

TEST_F(AdminScreens, ConfirmedChangesToastAndOwnDemotionSignsOut) {
    showPanel("admin@s.test");
    // A refusal comes back as the toast and stays in the error bar.
    bool done = false;
    detach(track(panel->confirmAndRun(panel->shownRows()[static_cast<size_t>(rowOf(owner))],
                                      AdminUsersDesktopView::Flow::remove),
                 &done));
    QDialog* ask = waitDialog("usersConfirmDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(in<QLabel>(ask, "usersConfirmQuestion")->text(),
              "Permanently remove Olive? They will lose all access to this workspace.");
    in<QPushButton>(ask, "usersConfirmOk")->click();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(toastText(), "The shop owner cannot be removed.");
    EXPECT_TRUE(in<QWidget>(panel.get(), "usersErrorBar")->isVisible());

    // Cancel changes nothing.
    done = false;
    const UserRow mia = panel->shownRows()[static_cast<size_t>(rowOf(member))];
    detach(track(panel->confirmAndRun(mia, AdminUsersDesktopView::Flow::ban), &done));
    in<QPushButton>(waitDialog("usersConfirmDialog"), "usersConfirmCancel")->click();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(stored(doc(member))->value("is_banned").toBool());

    done = false;
    detach(track(panel->confirmAndRun(mia, AdminUsersDesktopView::Flow::ban), &done));
    QDialog* ban = waitDialog("usersConfirmDialog");
    EXPECT_FALSE(in<QLabel>(ban, "usersOwnRoleNotice"));
    in<QPushButton>(ban, "usersConfirmOk")->click();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(toastText(), "Mia updated");
    EXPECT_TRUE(stored(doc(member))->value("is_banned").toBool());
    EXPECT_EQ(logouts, 0);

    // Demoting oneself: the notice, then sign-out to the sign-in route.
    done = false;
    const UserRow me = panel->shownRows()[static_cast<size_t>(rowOf(admin))];
    detach(track(panel->confirmAndRun(me, AdminUsersDesktopView::Flow::demote), &done));
    QDialog* demote = waitDialog("usersConfirmDialog");
    ASSERT_TRUE(in<QLabel>(demote, "usersOwnRoleNotice"));
    in<QPushButton>(demote, "usersConfirmOk")->click();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(stored(doc(admin))->value("role").toString(), "user");
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(routes, QStringList{"/login"});
}

// The admin works in a second shop "T", where Mia works too. A dialog opened
// over shop S's list and answered after the session moved to T changes
// neither shop.
TEST_F(AdminScreens, ADialogAnsweredAfterAnotherShopWasSelectedChangesNeitherShop) {
    const QString miaInT = shopTWithMia(admin, QStringLiteral("admin@s.test"), {{"voucher_credit", 30}});
    showPanel("admin@s.test");
    using Flow = AdminUsersDesktopView::Flow;
    struct Case {
        const char* what;
        const char* dialog;
        std::function<QCoro::Task<>(const UserRow&)> open;
        std::function<void(QDialog*)> answer;
    };
    const std::vector<Case> cases = {
        {"remove", "usersConfirmDialog", [&](const UserRow& r) { return panel->confirmAndRun(r, Flow::remove); },
         [](QDialog* d) { in<QPushButton>(d, "usersConfirmOk")->click(); }},
        {"ban", "usersConfirmDialog", [&](const UserRow& r) { return panel->confirmAndRun(r, Flow::ban); },
         [](QDialog* d) { in<QPushButton>(d, "usersConfirmOk")->click(); }},
        {"permissions", "permissionsDialog", [&](const UserRow& r) { return panel->permissionsFlow(r); },
         [](QDialog* d) {
             in<QCheckBox>(d, "perm:voucher.check")->click();
             in<QPushButton>(d, "permSave")->click();
         }},
        {"allowance", "voucherCreditDialog", [&](const UserRow& r) { return panel->creditFlow(r); },
         [](QDialog* d) {
             in<QLineEdit>(d, "voucherCreditAmount")->setText("5");
             in<QPushButton>(d, "voucherCreditAdd")->click();
         }},
        {"password", "staffPasswordDialog", [&](const UserRow& r) { return panel->setPasswordFlow(r); },
         [](QDialog* d) {
             in<QPushButton>(d, "staffPasswordGenerate")->click();
             in<QPushButton>(d, "staffPasswordSubmit")->click();
         }},
        {"reset e-mail", "staffResetEmailDialog", [&](const UserRow& r) { return panel->resetEmailFlow(r); },
         [](QDialog* d) { in<QPushButton>(d, "staffResetConfirm")->click(); }},
        {"invite", "addUserDialog", [&](const UserRow&) { return panel->addFlow(); },
         [](QDialog* d) {
             in<QPushButton>(d, "addModeInvite")->click();
             in<QLineEdit>(d, "addEmail")->setText("ann@x.com");
             in<QPushButton>(d, "addSubmit")->click();
         }},
    };
    for (const auto& c : cases) {
        session.shop = QStringLiteral("S");
        test::run(vm->initialize());
        test::drainEvents();
        ASSERT_GE(rowOf(member), 0) << c.what;
        const UserRow mia = panel->shownRows()[static_cast<size_t>(rowOf(member))];
        const auto inS = stored(doc(member));
        const auto inT = stored(miaInT);
        const auto shopS = stored(QStringLiteral("shops/S"));
        const auto shopT = stored(QStringLiteral("shops/T"));
        bool done = false;
        detach(track(c.open(mia), &done));
        QDialog* d = waitDialog(c.dialog);
        ASSERT_TRUE(d) << c.what;
        // Another window of the program picks shop T meanwhile.
        session.shop = QStringLiteral("T");
        test::run(vm->initialize());
        test::drainEvents();
        c.answer(d);
        // Told on the error line, or in the toast of a flow that clears the line.
        const QString stopped = QStringLiteral("Stopped: another shop was selected. Nothing was changed.");
        EXPECT_TRUE(spinUntil([&] { return vm->error() == stopped || toastText().contains(stopped); })) << c.what;
        test::drainEvents();
        EXPECT_TRUE(stored(doc(member)) == inS) << c.what << ": Mia in S is left as she was";
        EXPECT_TRUE(stored(miaInT) == inT) << c.what << ": Mia in T is left as she was";
        EXPECT_TRUE(stored(QStringLiteral("shops/S")) == shopS) << c.what;
        EXPECT_TRUE(stored(QStringLiteral("shops/T")) == shopT) << c.what;
        EXPECT_TRUE(passwords.sets.empty()) << c.what;
        EXPECT_TRUE(passwords.resets.isEmpty()) << c.what;
        if (QDialog* open = dialogNamed(QString::fromLatin1(c.dialog))) open->reject();
        EXPECT_TRUE(spinUntil([&] { return done; })) << c.what;
    }
}

TEST_F(AdminScreens, TheAddDialogValidatesAndReportsTheOutcome) {
    showPanel("admin@s.test");
    bool done = false;
    detach(track(panel->addFlow(), &done));
    QDialog* add = waitDialog("addUserDialog");
    ASSERT_TRUE(add);
    auto* email = in<QLineEdit>(add, "addEmail");
    auto* password = in<QLineEdit>(add, "addPassword");
    auto* submit = in<QPushButton>(add, "addSubmit");
    auto* message = in<QLabel>(add, "addMessage");
    email->setText("   ");
    EXPECT_EQ(message->text(), "Email is required.");
    EXPECT_FALSE(submit->isEnabled());
    email->setText("new@s.test");
    password->setText("12345");
    EXPECT_EQ(message->text(), "Password must be at least 6 characters.");
    in<QPushButton>(add, "addModeInvite")->click();
    EXPECT_TRUE(submit->isEnabled()) << "no password rule for an invite";
    EXPECT_EQ(submit->text(), "Invite User");
    email->setText(" Ann@X.com ");
    submit->click();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(toastText(), "User invited successfully!");
    EXPECT_TRUE(stored(doc(ann)));

    // A refused invite shows the service's text, not a success.
    done = false;
    detach(track(panel->addFlow(), &done));
    add = waitDialog("addUserDialog");
    in<QPushButton>(add, "addModeInvite")->click();
    in<QLineEdit>(add, "addEmail")->setText("member@s.test");
    in<QPushButton>(add, "addSubmit")->click();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(toastText(), "This user is already in the workspace or has a pending invite.");
}

// The mode switch and the role cards show which one is chosen, in the app's look.
TEST_F(AdminScreens, TheAddDialogShowsTheChosenModeAndRole) {
    test::AppLook look;
    as("owner@s.test");
    test::run(vm->initialize());
    AddUserDialog add(*vm);
    add.show();
    test::drainEvents();
    // The fill just inside a button's top edge, below its border.
    auto fill = [](QPushButton* b) { return b->grab().toImage().pixelColor(b->width() / 2, 3); };
    auto shows = [&](const char* on, const char* off) {
        auto* chosen = in<QPushButton>(&add, on);
        auto* other = in<QPushButton>(&add, off);
        ASSERT_TRUE(chosen && other);
        EXPECT_TRUE(chosen->isChecked()) << on;
        EXPECT_FALSE(other->isChecked()) << off;
        EXPECT_EQ(fill(chosen), DesktopTheme::accentContainer) << on;
        EXPECT_EQ(fill(other), DesktopTheme::surface) << off;
    };
    shows("addModeCreate", "addModeInvite");
    shows("addRoleUser", "addRoleAdmin");
    in<QPushButton>(&add, "addModeInvite")->click();
    in<QPushButton>(&add, "addRoleAdmin")->click();
    test::drainEvents();
    shows("addModeInvite", "addModeCreate");
    shows("addRoleAdmin", "addRoleUser");
    add.close();
}

TEST_F(AdminScreens, ThePermissionsDialogOfAnAdminShowsEverythingOnAndFixed) {
    as("owner@s.test");
    test::run(vm->initialize());
    std::optional<bool> saved;
    detach(trackValue(showPermissionsDialogDesktop(nullptr, {}, true, admin, "Adam", vm.get(), hooks()), &saved));
    QDialog* d = waitDialog("permissionsDialog");
    ASSERT_TRUE(d);
    for (ShopPermission p : allShopPermissions()) {
        auto* sw = in<QCheckBox>(d, ("perm:" + wire(p)).toLatin1().constData());
        ASSERT_TRUE(sw) << wire(p).toStdString();
        EXPECT_TRUE(sw->isChecked());
        EXPECT_FALSE(sw->isEnabled());
    }
    EXPECT_FALSE(in<QWidget>(d, "paSection"));
    EXPECT_FALSE(in<QPushButton>(d, "permSave"));
    in<QPushButton>(d, "permClose")->click();
    ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
}

TEST_F(AdminScreens, ThePermissionsDialogSavesPermissionsScreensAndPlans) {
    as("owner@s.test");
    test::run(vm->initialize());
    const ShopPermissionSet start{ShopPermission::voucherCreate, ShopPermission::voucherRenew};
    std::optional<bool> saved;
    detach(trackValue(showPermissionsDialogDesktop(nullptr, start, false, member, "Mia", vm.get(), hooks()), &saved));
    QDialog* d = waitDialog("permissionsDialog");
    ASSERT_TRUE(d);
    auto* renew = in<QCheckBox>(d, "perm:voucher.renew");
    EXPECT_TRUE(renew->isChecked());
    EXPECT_FALSE(renew->isEnabled()) << "Renew waits for Use Check Voucher";
    in<QCheckBox>(d, "perm:voucher.check")->click();
    EXPECT_TRUE(renew->isEnabled());
    in<QCheckBox>(d, "perm:vouchers.virtual")->click(); // hide the screen

    ASSERT_TRUE(spinUntil([&] { return in<QCheckBox>(d, "paSelectAll") != nullptr; }));
    EXPECT_EQ(in<QLabel>(d, "paTitle")->text(), "Plans on Shop router");
    auto* day = in<QCheckBox>(d, "paPlan:Day");
    auto* week = in<QCheckBox>(d, "paPlan:Week");
    ASSERT_TRUE(day && week);
    EXPECT_FALSE(day->isChecked()) << "Day is barred";
    EXPECT_TRUE(week->isChecked());
    EXPECT_EQ(in<QCheckBox>(d, "paSelectAll")->checkState(), Qt::PartiallyChecked);
    in<QCheckBox>(d, "paSelectAll")->click(); // some ticked: clears all
    test::drainEvents();

    // Nothing ticked: Save asks first; Cancel writes nothing.
    in<QPushButton>(d, "permSave")->click();
    QDialog* ask = waitDialog("paNoneConfirmDialog");
    ASSERT_TRUE(ask);
    in<QPushButton>(ask, "paNoneConfirmCancel")->click();
    test::drainEvents();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(stored(doc(member))->contains("permissions"));

    in<QCheckBox>(d, "paSelectAll")->click(); // none ticked: ticks all
    test::drainEvents();
    in<QPushButton>(d, "permSave")->click();
    ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    const auto m = *stored(doc(member));
    EXPECT_EQ(m.value("permissions").toList(), (QVariantList{"voucher.create", "voucher.renew", "voucher.check"}));
    EXPECT_EQ(m.value("hidden_screens").toList(), QVariantList{"vouchers.virtual"});
    EXPECT_FALSE(m.contains("blocked_plans") && m.value("blocked_plans").toMap().contains("r1"))
        << "every plan ticked removes the router's list";
}

// The permissions dialog of Mia in shop S, saved while its first write is
// out when another window of the program picks shop T: permissions, hidden
// screens and plans all land in S, none in T.
TEST_F(AdminScreens, ThePermissionsDialogSavesAllItsChangesInTheShopItWasOpenedFor) {
    const QString miaInT = shopTWithMia(owner, QStringLiteral("owner@s.test"), {{"is_banned", false}});
    bool switchOnOwnerRead = false;
    std::unique_ptr<AdminUsersViewModel> members;
    AdminUsersViewModel::Deps deps{
        cloud->documents(),
        cloud->accounts(),
        cloud->functions(),
        session,
        *credit,
        passwords,
        [](QString) -> QCoro::Task<bool> { co_return true; },
        [&](QString shopId) -> QCoro::Task<std::optional<QString>> {
            if (std::exchange(switchOnOwnerRead, false)) {
                session.shop = QStringLiteral("T");
                detach(members->initialize(), QStringLiteral("TEST SWITCH"));
            }
            co_return stored(QStringLiteral("shops/") + shopId)->value(QStringLiteral("owner_id")).toString();
        }};
    members = std::make_unique<AdminUsersViewModel>(deps);
    as("owner@s.test");
    test::run(members->initialize());
    const auto inT = stored(miaInT);
    std::optional<bool> saved;
    detach(trackValue(showPermissionsDialogDesktop(nullptr, {ShopPermission::voucherCreate}, false, member, "Mia",
                                                   members.get(), hooks()),
                      &saved));
    QDialog* d = waitDialog("permissionsDialog");
    ASSERT_TRUE(d);
    in<QCheckBox>(d, "perm:voucher.print")->click();
    in<QCheckBox>(d, "perm:vouchers.virtual")->click(); // hide the screen
    ASSERT_TRUE(spinUntil([&] { return in<QCheckBox>(d, "paPlan:Week") != nullptr; }));
    in<QCheckBox>(d, "paPlan:Day")->click();  // Day free
    in<QCheckBox>(d, "paPlan:Week")->click(); // Week barred
    test::drainEvents();
    switchOnOwnerRead = true;
    in<QPushButton>(d, "permSave")->click();
    ASSERT_TRUE(spinUntil([&] { return saved.has_value() || !d->isVisible() || !toastText().isEmpty(); }));
    test::drainEvents();
    EXPECT_FALSE(switchOnOwnerRead) << "the session moved while the save was out";
    EXPECT_TRUE(stored(miaInT) == inT) << "Mia in T is left as she was";
    const auto inS = *stored(doc(member));
    EXPECT_EQ(inS.value("permissions").toList(), (QVariantList{"voucher.create", "voucher.print"}));
    EXPECT_EQ(inS.value("hidden_screens").toList(), QVariantList{"vouchers.virtual"});
    EXPECT_EQ(inS.value("blocked_plans").toMap().value("r1").toList(), QVariantList{"Week"});
    if (QDialog* open = dialogNamed(QStringLiteral("permissionsDialog"))) open->reject();
    EXPECT_TRUE(spinUntil([&] { return saved.has_value(); }));
}

// Mia's plan list changed on another device while the dialog was open: Save
// writes the permissions and refuses the plans, the dialog stays; a second
// Save holds the permissions to what the first one wrote.
TEST_F(AdminScreens, ThePermissionsDialogRefusesAPlanListChangedOnAnotherDevice) {
    as("owner@s.test");
    test::run(vm->initialize());
    std::optional<bool> saved;
    detach(trackValue(
        showPermissionsDialogDesktop(nullptr, {ShopPermission::voucherCreate}, false, member, "Mia", vm.get(), hooks()),
        &saved));
    QDialog* d = waitDialog("permissionsDialog");
    ASSERT_TRUE(d);
    ASSERT_TRUE(spinUntil([&] { return in<QCheckBox>(d, "paPlan:Day") != nullptr; }));
    // The admin's computer, another client of the same store.
    auto other = std::make_shared<cloud::EmbeddedCloud>(
        cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    test::run(other->accounts().signIn(QStringLiteral("admin@s.test"), kPassword));
    test::run(other->documents().update(doc(member), {{"blocked_plans.r1", QVariantList{"Week"}}}));

    in<QCheckBox>(d, "perm:voucher.print")->click();
    in<QCheckBox>(d, "paPlan:Day")->click(); // Day free
    const QString refused = AppLocalizations::current().text("memberPlansChanged");
    for (int save = 1; save <= 2; ++save) {
        in<QPushButton>(d, "permSave")->click();
        ASSERT_TRUE(spinUntil([&] { return vm->error().has_value() && in<QPushButton>(d, "permSave")->isEnabled(); }))
            << "save " << save;
        EXPECT_EQ(vm->error().value_or(QString()), refused) << "save " << save;
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(saved.has_value());
        const auto m = *stored(doc(member));
        EXPECT_EQ(m.value("permissions").toList(), (QVariantList{"voucher.create", "voucher.print"})) << save;
        EXPECT_EQ(m.value("blocked_plans").toMap().value("r1").toList(), QVariantList{"Week"})
            << "the other device's plan list stays";
    }
    d->reject();
    EXPECT_TRUE(spinUntil([&] { return saved.has_value(); }));
}

TEST_F(AdminScreens, ResetToDefaultDropsTheListAndTheRoutersPlansEvenWhileLoading) {
    as("owner@s.test");
    test::run(vm->initialize());
    test::run(vm->setPermissions(member, QStringList{"voucher.print"}));
    routerPlans.clear();
    AdminScreenHooks h = hooks();
    h.openPlanAccess = [this](std::function<QSet<QString>(QString)> blockedFor) {
        // A router that never answers within the test.
        return PlanAccessEditor::openFor(
            "r1", "Shop router", blockedFor, [this] { return slowPlans(&clock); }, clock);
    };
    std::optional<bool> saved;
    detach(trackValue(
        showPermissionsDialogDesktop(nullptr, {ShopPermission::voucherPrint}, false, member, "Mia", vm.get(), h),
        &saved));
    QDialog* d = waitDialog("permissionsDialog");
    ASSERT_TRUE(in<QWidget>(d, "paLoading"));
    in<QPushButton>(d, "permReset")->click();
    ASSERT_TRUE(spinUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_FALSE(stored(doc(member))->contains("permissions"));
    EXPECT_FALSE(stored(doc(member))->value("blocked_plans").toMap().contains("r1"));
}

TEST_F(AdminScreens, TheAllowanceDialogWritesThroughTheLedger) {
    as("owner@s.test");
    test::run(vm->initialize());
    std::optional<bool> changed;
    detach(trackValue(showVoucherCreditDialogDesktop(nullptr, 50, false, member, "Mia", vm.get()), &changed));
    QDialog* d = waitDialog("voucherCreditDialog");
    ASSERT_TRUE(d);
    EXPECT_EQ(in<QLabel>(d, "voucherCreditBalance")->text(), "Balance: 50");
    ASSERT_TRUE(spinUntil([&] { return in<QLabel>(d, "creditHistoryEmpty") != nullptr; }));
    auto* amount = in<QLineEdit>(d, "voucherCreditAmount");
    auto* add = in<QPushButton>(d, "voucherCreditAdd");
    auto* subtract = in<QPushButton>(d, "voucherCreditSubtract");
    EXPECT_FALSE(in<QPushButton>(d, "voucherCreditSet")->isVisible());
    const std::vector<std::tuple<QString, bool, bool>> rules = {{"0", false, false},
                                                                {"1", true, true},
                                                                {"50", true, true},
                                                                {"51", true, false},
                                                                {"99999999999999999999999", false, false}};
    for (const auto& [text, addOn, subtractOn] : rules) {
        amount->setText(text);
        EXPECT_EQ(add->isEnabled(), addOn) << text.toStdString();
        EXPECT_EQ(subtract->isEnabled(), subtractOn) << text.toStdString();
    }
    amount->setText("25");
    add->click();
    ASSERT_TRUE(spinUntil([&] { return in<QLabel>(d, "voucherCreditBalance")->text() == "Balance: 75"; }));
    EXPECT_TRUE(amount->text().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return in<QLabel>(d, "creditAmount") != nullptr; }));
    EXPECT_EQ(in<QLabel>(d, "creditAmount")->text(), "+25");
    EXPECT_EQ(stored(doc(member))->value("voucher_credit").toInt(), 75);

    // Remove the limit: confirmed, then only Set is offered.
    in<QPushButton>(d, "voucherCreditClear")->click();
    QDialog* ask = waitDialog("voucherCreditClearDialog");
    ASSERT_TRUE(ask);
    EXPECT_EQ(in<QLabel>(ask, "voucherCreditClearRange")->text(), QString::fromUtf8("75 → No limit"));
    in<QPushButton>(ask, "voucherCreditClearConfirm")->click();
    ASSERT_TRUE(spinUntil([&] { return in<QLabel>(d, "voucherCreditBalance")->text() == "Balance: No limit"; }));
    EXPECT_TRUE(in<QPushButton>(d, "voucherCreditSet")->isVisible());
    EXPECT_FALSE(add->isVisible());
    in<QPushButton>(d, "voucherCreditClose")->click();
    ASSERT_TRUE(spinUntil([&] { return changed.has_value(); }));
    EXPECT_TRUE(*changed);
}

// The ledger's history, whose first read fails.
struct HistoryFailsOnce final : CreditWriter {
    explicit HistoryFailsOnce(CreditWriter& inner) : inner(inner) {}
    QCoro::Task<std::vector<CreditLogEntry>> history(QString shopId, QString uid) override {
        shops << shopId;
        if (shops.size() == 1) throw AppException(QStringLiteral("Injected failure."));
        co_return co_await inner.history(shopId, uid);
    }
    QCoro::Task<qint64> addCredit(qint64 amount, QString shopId, QString uid) override {
        co_return co_await inner.addCredit(amount, shopId, uid);
    }
    QCoro::Task<qint64> setCredit(QString shopId, QString uid, qint64 value,
                                  std::optional<ShownCredit> shown) override {
        co_return co_await inner.setCredit(shopId, uid, value, shown);
    }
    QCoro::Task<qint64> deductCredit(qint64 amount, QString shopId, QString uid) override {
        co_return co_await inner.deductCredit(amount, shopId, uid);
    }
    QCoro::Task<> clearCredit(QString shopId, QString uid, std::optional<ShownCredit> shown) override {
        co_await inner.clearCredit(shopId, uid, shown);
    }
    CreditWriter& inner;
    QStringList shops;
};

// The allowance dialog opened for Mia of shop S shows S's history, also
// when it reads it again after the session moved to shop T.
TEST_F(AdminScreens, TheAllowanceHistoryIsOfTheShopTheDialogWasOpenedFor) {
    const QString miaInT = shopTWithMia(
        owner, QStringLiteral("owner@s.test"), {{"voucher_credit", 30}},
        cloud::WriteBatch().set(QStringLiteral("shops/T/users/") + member + QStringLiteral("/credit_log/t1"),
                                {{"kind", "topup"},
                                 {"delta", 30},
                                 {"balance_after", 30},
                                 {"at", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)},
                                 {"by", "t-owner@t.test"}}));
    HistoryFailsOnce failing(*credit);
    AdminUsersViewModel::Deps deps{cloud->documents(),
                                   cloud->accounts(),
                                   cloud->functions(),
                                   session,
                                   failing,
                                   passwords,
                                   [](QString) -> QCoro::Task<bool> { co_return true; }};
    AdminUsersViewModel members(deps);
    as("owner@s.test");
    test::run(members.initialize());
    std::optional<bool> changed;
    detach(trackValue(showVoucherCreditDialogDesktop(nullptr, 50, false, member, "Mia", &members), &changed));
    QDialog* d = waitDialog("voucherCreditDialog");
    ASSERT_TRUE(d);
    ASSERT_TRUE(spinUntil([&] { return in<QPushButton>(d, "creditHistoryRetry") != nullptr; }));

    session.shop = QStringLiteral("T");
    test::run(members.initialize());
    test::drainEvents();
    in<QPushButton>(d, "creditHistoryRetry")->click();
    EXPECT_TRUE(spinUntil([&] { return failing.shops.size() == 2; }));
    test::drainEvents();
    EXPECT_EQ(failing.shops.value(1), "S");
    EXPECT_FALSE(in<QWidget>(d, "creditRow:t1")) << "T's history is not shown as Mia's of S";
    EXPECT_TRUE(in<QLabel>(d, "creditHistoryEmpty"));
    in<QPushButton>(d, "voucherCreditClose")->click();
    ASSERT_TRUE(spinUntil([&] { return changed.has_value(); }));
}

TEST_F(AdminScreens, ARefusedAllowanceChangeKeepsTheBalanceAndTheAmount) {
    as("admin@s.test");
    test::run(vm->initialize());
    std::optional<bool> changed;
    detach(trackValue(showVoucherCreditSheet(nullptr, 10, false, owner, "Olive", vm.get()), &changed));
    QDialog* d = waitDialog("voucherCreditSheet");
    ASSERT_TRUE(d);
    in<QLineEdit>(d, "voucherCreditAmount")->setText("5");
    in<QPushButton>(d, "voucherCreditSubtract")->click();
    ASSERT_TRUE(spinUntil([&] { return toastText() == "Error: The shop owner has no voucher credit limit."; }));
    EXPECT_EQ(in<QLabel>(d, "voucherCreditBalance")->text(), "Balance: 10");
    EXPECT_EQ(in<QLineEdit>(d, "voucherCreditAmount")->text(), "5");
    d->reject(); // dismissed, not closed with Close
    ASSERT_TRUE(spinUntil([&] { return changed.has_value(); }));
    EXPECT_FALSE(*changed);

    // Read-only, and an admin: the balance and history only.
    changed.reset();
    detach(trackValue(showVoucherCreditDialogDesktop(nullptr, std::nullopt, true, admin, "Adam", vm.get()), &changed));
    d = waitDialog("voucherCreditDialog");
    EXPECT_EQ(in<QLabel>(d, "voucherCreditBalance")->text(), "Balance: No limit");
    EXPECT_FALSE(in<QLineEdit>(d, "voucherCreditAmount"));
    in<QPushButton>(d, "voucherCreditClose")->click();
    ASSERT_TRUE(spinUntil([&] { return changed.has_value(); }));
    EXPECT_FALSE(*changed);
}

TEST_F(AdminScreens, TheSetPasswordDialogGeneratesChecksAndReportsRefusals) {
    as("admin@s.test");
    test::run(vm->initialize());
    std::optional<std::optional<StaffPasswordResult>> result;
    detach(trackValue(showSetStaffPasswordDialogDesktop(nullptr, member, "Mia", vm.get()), &result));
    QDialog* d = waitDialog("staffPasswordDialog");
    ASSERT_TRUE(d);
    auto* fresh = in<QLineEdit>(d, "staffPasswordNew");
    auto* confirm = in<QLineEdit>(d, "staffPasswordConfirm");
    auto* message = in<QLabel>(d, "staffPasswordMessage");
    auto* submit = in<QPushButton>(d, "staffPasswordSubmit");
    EXPECT_TRUE(message->text().isEmpty());
    fresh->setText("secret-1");
    emit fresh->textEdited(fresh->text());
    EXPECT_TRUE(message->text().isEmpty()) << "no mismatch before the confirmation has text";
    confirm->setText("secret-2");
    emit confirm->textEdited(confirm->text());
    EXPECT_EQ(message->text(), "The passwords do not match");
    EXPECT_FALSE(submit->isEnabled());
    fresh->setText(QString(200, QLatin1Char('x')));
    EXPECT_EQ(fresh->text().size(), 128);

    in<QPushButton>(d, "staffPasswordGenerate")->click();
    const QString generated = fresh->text();
    EXPECT_EQ(generated.size(), 10);
    EXPECT_EQ(confirm->text(), generated);
    EXPECT_EQ(fresh->echoMode(), QLineEdit::Password);
    submit->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE((*result)->generated);
    EXPECT_EQ((*result)->password, generated);
    ASSERT_EQ(passwords.sets.size(), 1u);
    EXPECT_EQ(passwords.sets[0].password, generated);

    // A generated password edited by hand reports as typed; a refusal stays in the dialog.
    result.reset();
    passwords.setFailure = StaffPasswordException("other-shop", "x");
    detach(trackValue(showSetStaffPasswordDialogDesktop(nullptr, member, "Mia", vm.get()), &result));
    d = waitDialog("staffPasswordDialog");
    in<QPushButton>(d, "staffPasswordGenerate")->click();
    fresh = in<QLineEdit>(d, "staffPasswordNew");
    confirm = in<QLineEdit>(d, "staffPasswordConfirm");
    fresh->setText(fresh->text() + "!");
    confirm->setText(fresh->text());
    in<QPushButton>(d, "staffPasswordSubmit")->click();
    ASSERT_TRUE(spinUntil([&] {
        return in<QLabel>(d, "staffPasswordMessage")->text() ==
               QString::fromUtf8("This person also works in another shop — they can use Forgot password");
    }));
    EXPECT_TRUE(d->isVisible());
    passwords.setFailure.reset();
    in<QPushButton>(d, "staffPasswordSubmit")->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE((*result)->generated);
    EXPECT_FALSE(vm->accountActionCode()) << "cleared when the dialog closed";
}

TEST_F(AdminScreens, TheGeneratedPasswordIsCopiedAndTheResetEmailAsked) {
    as("admin@s.test");
    test::run(vm->initialize());
    bool done = false;
    detach(track(showGeneratedStaffPasswordDialogDesktop(nullptr, "Ab3dEf7hJk"), &done));
    QDialog* d = waitDialog("staffPasswordShownDialog");
    ASSERT_TRUE(d);
    EXPECT_EQ(in<QLabel>(d, "staffPasswordShown")->text(), "Ab3dEf7hJk");
    auto* copy = in<QPushButton>(d, "staffPasswordCopy");
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Ab3dEf7hJk");
    EXPECT_EQ(copy->text(), "Copied");
    d->accept();
    ASSERT_TRUE(spinUntil([&] { return done; }));

    std::optional<bool> sent;
    detach(trackValue(confirmAndSendResetEmailDesktop(nullptr, "member@s.test", member, vm.get()), &sent));
    in<QPushButton>(waitDialog("staffResetEmailDialog"), "staffResetCancel")->click();
    ASSERT_TRUE(spinUntil([&] { return sent.has_value(); }));
    EXPECT_FALSE(*sent);
    EXPECT_TRUE(passwords.resets.isEmpty());
    sent.reset();
    detach(trackValue(confirmAndSendResetEmailDesktop(nullptr, "member@s.test", member, vm.get()), &sent));
    in<QPushButton>(waitDialog("staffResetEmailDialog"), "staffResetConfirm")->click();
    ASSERT_TRUE(spinUntil([&] { return sent.has_value(); }));
    EXPECT_TRUE(*sent);
    EXPECT_EQ(passwords.resets, QStringList{"member@s.test"});
}

} // namespace
} // namespace qm::admintest
