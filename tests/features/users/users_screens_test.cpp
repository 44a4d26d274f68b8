// The hotspot-users panels offscreen over the simulated router.
#include "core/desktop/table/desktop_table_view.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"
#include "features/users/view_desktop/active_users_desktop_view.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "features/users/view/expired_users_view.h"
#include "features/users/view_desktop/expired_users_desktop_view.h"
#include "features/users/view_desktop/hotspot_accounts_views.h"
#include "features/users/view_desktop/wifi_door_desktop_view.h"
#include "features/users/viewmodel/advanced_user_view_model.h"
#include "features/users/viewmodel/vvip_view_model.h"
#include "features/users/viewmodel/wifi_door_view_model.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/vouchers/lists_sim_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QFont>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace users_screens_test {

using namespace qm;
using namespace qm::liststest;

const QString kScreensPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

class UsersScreens : public ListsSim {
protected:
    void SetUp() override {
        ListsSim::SetUp();
        LocaleController::instance().setLocale(QStringLiteral("en"));
        setUiClock(&clock);
        sim::MenuSpec plain;
        plain.keyField.clear();
        router.defineMenu(QStringLiteral("/interface/bridge/host"), plain);
        router.defineMenu(QStringLiteral("/system/script/job"), plain);
        router.defineMenu(QStringLiteral("/interface"));
        sim::MenuSpec single;
        single.single = true;
        router.defineMenu(QStringLiteral("/system/resource"), single);
        sim::setRouterClock(router, QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC), sim::SimDateForm::v7);
    }

    void TearDown() override {
        panel.reset();
        // The view models outlive their panels: let their last reads end first.
        drive(
            [this] {
                return (!active || (!active->isLoading())) &&
                       (!expired || (!expired->isLoading() && !expired->isTogglingAutoDelete()));
            },
            1s);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        test::drainEvents();
        active.reset();
        expired.reset();
        setUiClock(nullptr);
        ListsSim::TearDown();
    }

    ActiveUsersViewModel& makeActive(bool admin) {
        ActiveUsersDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(admin);
        d.can = [this](ShopPermission p) { return !denied.contains(p); };
        active = std::make_unique<ActiveUsersViewModel>(std::move(d));
        return *active;
    }

    ExpiredUsersViewModel& makeExpired() {
        ExpiredUsersDeps d;
        d.router = routerSource();
        d.clock = &clock;
        d.sales = &sales;
        d.ownership = ownership(true);
        d.can = [this](ShopPermission p) { return !denied.contains(p); };
        d.keep = [] { return AutoDeleteInterval::kDefault; };
        expired = std::make_unique<ExpiredUsersViewModel>(std::move(d));
        return *expired;
    }

    template <typename View>
    View* show(View* view, QSize size = {1180, 640}) {
        panel.reset(view);
        panel->resize(size);
        panel->show();
        return view;
    }

    // The Active Users panel over one voucher's session on ether2, read.
    bool showOneSession() {
        addUser(QStringLiteral("V1"), QStringLiteral("new"), kScreensPlan,
                {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))}});
        session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("ether2"));
        auto& vm = makeActive(true);
        show(new ActiveUsersDesktopView(vm));
        const bool read = settle([&] { return !vm.isLoading() && vm.allUsers().size() == 1; });
        test::drainEvents();
        return read;
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return panel->findChild<T*>(name);
    }

    bool visible(const QString& name) const {
        auto* w = find(name);
        return w && w->isVisibleTo(panel.get());
    }

    QDialog* dialog(const QString& name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
        return nullptr;
    }

    // Only waits shorter than a second pass: the expired list's first reply waits 1.5 s.
    bool settle(const std::function<bool()>& done) { return drive(done, 1s); }

    void session(const QString& user, const QString& mac, const QString& port = {}) {
        if (!port.isEmpty())
            router.addItem(QStringLiteral("/interface/bridge/host"),
                           {{QStringLiteral("mac-address"), mac}, {QStringLiteral("on-interface"), port}});
        router.addItem(QStringLiteral("/ip/hotspot/active"),
                       {{QStringLiteral("user"), user},
                        {QStringLiteral("mac-address"), mac},
                        {QStringLiteral("address"), QStringLiteral("10.5.50.9")}});
    }

    QSet<ShopPermission> denied;
    std::unique_ptr<ActiveUsersViewModel> active;
    std::unique_ptr<ExpiredUsersViewModel> expired;
    std::unique_ptr<QWidget> panel;
};

} // namespace users_screens_test

using namespace users_screens_test;

TEST_F(UsersScreens, ActiveUsersChipsNarrowTheListAndUnknownDisablesKickAll) {
    for (int i = 1; i <= 3; ++i)
        addUser(QStringLiteral("V%1").arg(i), QStringLiteral("new"), kScreensPlan,
                {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))}});
    session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("ether2"));
    session(QStringLiteral("V2"), QStringLiteral("AA:00:00:00:00:02"));
    session(QStringLiteral("V3"), QStringLiteral("AA:00:00:00:00:03"));
    auto& vm = makeActive(true);
    show(new ActiveUsersDesktopView(vm));
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.allUsers().size() == 3; }));
    test::drainEvents();

    EXPECT_EQ(find<QPushButton>("activePortChipAll")->text(), QStringLiteral("All 3"));
    auto* unknown = find<QPushButton>("activePortChip:");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->text(), QStringLiteral("Unknown 2"));
    EXPECT_TRUE(find<QPushButton>("activeKickAll")->isEnabled());
    unknown->click();
    test::drainEvents();
    EXPECT_EQ(find<QLabel>("activeCount")->text(), QStringLiteral("2 online"));
    EXPECT_FALSE(find<QPushButton>("activeKickAll")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("activeKickRemoveAll")->isEnabled());
    find<QPushButton>("activePortChip:")->click();
    test::drainEvents();
    EXPECT_TRUE(find<QPushButton>("activeKickAll")->isEnabled());

    // Kick All asks first and ends every session.
    find<QPushButton>("activeKickAll")->click();
    ASSERT_TRUE(settle([&] { return dialog("activeKickAllDialog") != nullptr; }));
    dialog("activeKickAllDialog")->findChild<QPushButton*>("activeKickAllConfirm")->click();
    ASSERT_TRUE(
        settle([&] { return router.items(QStringLiteral("/ip/hotspot/active")).isEmpty() && !vm.isLoading(); }));
    test::drainEvents();
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("All users have been disconnected"));
}

// The kick questions put their note on a line of its own with an info mark; the
// session total is bold and says what it counts.
TEST_F(UsersScreens, KickQuestionsCarryTheirNoteAndTheSessionTotalSaysWhatItCounts) {
    ASSERT_TRUE(showOneSession());

    auto* table = find<DesktopTableView>(QString());
    ASSERT_TRUE(table);
    QAbstractItemModel* cells = table->body()->model();
    int total = -1;
    for (int c = 0; c < cells->columnCount(); ++c)
        if (cells->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Session total")) total = c;
    ASSERT_GE(total, 0);
    const QModelIndex cell = cells->index(0, total);
    EXPECT_TRUE(cell.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(),
              QStringLiteral("Traffic for this session only. The router adds it to the voucher record when the "
                             "session ends."));

    struct Case {
        const char* action;
        const char* name;
        const char* body;
        const char* note;
    };
    const Case cases[] = {
        {"Kick", "activeKick", "End the session for V1 now?", "End session, voucher stays usable"},
        {"Kick && Remove", "activeKickRemove", "End the session for V1 and delete the voucher?",
         "End session and delete the voucher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMenu> menu(table->contextMenuFor(0));
        ASSERT_TRUE(menu);
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String(c.action)) a->trigger();
        const QString name = QLatin1String(c.name);
        ASSERT_TRUE(settle([&] { return dialog(name + QStringLiteral("Dialog")) != nullptr; }));
        QDialog* d = dialog(name + QStringLiteral("Dialog"));
        EXPECT_EQ(d->findChild<QLabel*>(name + QStringLiteral("Body"))->text(), QLatin1String(c.body));
        auto* note = d->findChild<QLabel*>(name + QStringLiteral("Note"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->text(), QLatin1String(c.note));
        EXPECT_TRUE(d->findChild<QLabel*>(name + QStringLiteral("NoteMark")));
        d->findChild<QPushButton*>(name + QStringLiteral("Cancel"))->click();
        test::drainEvents();
    }
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/active")).size(), 1);
}

TEST_F(UsersScreens, LabelsHoldingAnAmpersandShowItAndMakeNoShortcut) {
    ASSERT_TRUE(showOneSession());

    // What a reader or screen reader is given is the text as drawn, with shortcut marks taken out.
    const auto shown = [](QObject* o) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
        return a ? a->text(QAccessible::Name) : QString();
    };
    auto* all = find<QPushButton>(QStringLiteral("activeKickRemoveAll"));
    ASSERT_TRUE(all);
    EXPECT_EQ(shown(all), QStringLiteral("Kick & Remove All"));
    EXPECT_TRUE(QKeySequence::mnemonic(all->text()).isEmpty()) << "no Alt shortcut from the \"&\"";

    auto* table = find<DesktopTableView>(QString());
    ASSERT_TRUE(table);
    std::unique_ptr<QMenu> menu(table->contextMenuFor(0));
    ASSERT_TRUE(menu);
    QAccessibleInterface* menuA11y = QAccessible::queryAccessibleInterface(menu.get());
    ASSERT_TRUE(menuA11y);
    QStringList entries;
    for (int i = 0; i < menuA11y->childCount(); ++i) entries << menuA11y->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(entries.contains(QStringLiteral("Kick & Remove"))) << entries.join(QStringLiteral(" | ")).toStdString();
    for (QAction* a : menu->actions())
        EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty()) << a->text().toStdString();

    // The confirmation's button too.
    QAction* kickRemove = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Kick && Remove")) kickRemove = a;
    ASSERT_TRUE(kickRemove);
    kickRemove->trigger();
    ASSERT_TRUE(settle([&] { return dialog(QStringLiteral("activeKickRemoveDialog")) != nullptr; }));
    auto* confirm = dialog(QStringLiteral("activeKickRemoveDialog"))
                        ->findChild<QPushButton*>(QStringLiteral("activeKickRemoveConfirm"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(shown(confirm), QStringLiteral("Kick & Remove"));
    dialog(QStringLiteral("activeKickRemoveDialog"))
        ->findChild<QPushButton*>(QStringLiteral("activeKickRemoveCancel"))
        ->click();
    test::drainEvents();
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/active")).size(), 1);
}

TEST_F(UsersScreens, ActiveUsersFilterLooksSellersUpOnlyForThirtyRowsOrFewer) {
    sales.trackingOf[QStringLiteral("R1")] = SaleTracking::on;
    saleDocument(QStringLiteral("1700000000001"), QStringLiteral("ann@shop.test"));
    for (int i = 1; i <= 31; ++i) {
        const QString code = QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
        addUser(code, QStringLiteral("new"), kScreensPlan,
                {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))}});
        session(code, QStringLiteral("AA:00:00:00:00:%1").arg(i, 2, 16, QLatin1Char('0')));
    }
    addUser(QStringLiteral("X1"), QStringLiteral("new"), kScreensPlan);
    session(QStringLiteral("X1"), QStringLiteral("AA:00:00:00:01:00"));
    auto& vm = makeActive(true);
    show(new ActiveUsersDesktopView(vm));
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.allUsers().size() == 32; }));
    test::drainEvents();
    ASSERT_TRUE(vm.showsOwnerFilter());
    auto* view = static_cast<ActiveUsersDesktopView*>(panel.get());
    const int lookupsBefore = received(QStringLiteral("/ip/hotspot/user/print"));

    view->filterField()->setText(QStringLiteral("c"));
    ASSERT_EQ(view->rows().size(), 31);
    clock.advance(std::chrono::milliseconds(400));
    test::drainEvents();
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/print")), lookupsBefore) << "31 rows look nobody up";

    view->filterField()->setText(QStringLiteral("c0"));
    view->filterField()->setText(QStringLiteral("c"));
    view->filterField()->setText(QStringLiteral("c3"));
    ASSERT_EQ(view->rows().size(), 2);
    clock.advance(std::chrono::milliseconds(399));
    test::drainEvents();
    EXPECT_EQ(received(QStringLiteral("/ip/hotspot/user/print")), lookupsBefore) << "not before 400 ms";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(settle([&] { return vm.creatorOf(QStringLiteral("C30")).has_value(); }));
    EXPECT_EQ(vm.creatorOf(QStringLiteral("C31")), QStringLiteral("ann@shop.test"));
}

TEST_F(UsersScreens, ExpiredVouchersForcedModeHidesTheListAndSwitchingOnAsks) {
    addUser(QStringLiteral("E1"), QStringLiteral("x"), kScreensPlan,
            {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))},
             {QStringLiteral("disabled"), QStringLiteral("true")}});
    auto& vm = makeExpired();
    show(new ExpiredUsersDesktopView(vm), {900, 640});
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.users().size() == 1; }));
    test::drainEvents();
    EXPECT_TRUE(visible("expiredDeleteAll"));
    EXPECT_EQ(find<QLabel>("expiredCount")->text(), QStringLiteral("1 expired"));

    // Switching on asks first; "Cancel" leaves everything as it was.
    find<QCheckBox>("expiredSwitch")->click();
    ASSERT_TRUE(settle([&] { return dialog("expiredEnableDialog") != nullptr; }));
    EXPECT_EQ(dialog("expiredEnableDialog")->findChild<QLabel*>("expiredEnableBody")->text(),
              QStringLiteral("Every expired voucher will be deleted 90 minutes after it expires. A deleted voucher "
                             "cannot be recovered."));
    dialog("expiredEnableDialog")->findChild<QPushButton*>("expiredEnableCancel")->click();
    test::drainEvents();
    EXPECT_TRUE(router.items(QStringLiteral("/system/scheduler")).isEmpty());
    EXPECT_FALSE(find<QCheckBox>("expiredSwitch")->isChecked());

    find<QCheckBox>("expiredSwitch")->click();
    ASSERT_TRUE(settle([&] { return dialog("expiredEnableDialog") != nullptr; }));
    dialog("expiredEnableDialog")->findChild<QPushButton*>("expiredEnableConfirm")->click();
    ASSERT_TRUE(settle([&] { return vm.isAutoDeleteEnabled() && !vm.isTogglingAutoDelete(); }));
    test::drainEvents();
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Auto-delete enabled."));
    EXPECT_FALSE(visible("expiredDeleteAll")) << "forced mode hides the list and Delete all";
    EXPECT_FALSE(visible("expiredTable"));
    EXPECT_EQ(find<QPushButton>("expiredMethodRow")->text().left(44),
              QStringLiteral("Forced auto delete - 90 minutes after expiry"));

    // Off asks nothing.
    find<QCheckBox>("expiredSwitch")->click();
    ASSERT_TRUE(settle([&] { return !vm.isAutoDeleteEnabled() && !vm.isTogglingAutoDelete(); }));
    test::drainEvents();
    EXPECT_EQ(dialog("expiredEnableDialog"), nullptr);
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Auto-delete disabled."));
    EXPECT_TRUE(visible("expiredDeleteAll"));
}

TEST_F(UsersScreens, ExpiredVouchersWithoutVoucherDeleteOfferNoDeleteAndOneDeleteGoesAtOnce) {
    for (const char* code : {"E1", "E2"})
        addUser(QString::fromLatin1(code), QStringLiteral("x"), kScreensPlan,
                {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))},
                 {QStringLiteral("disabled"), QStringLiteral("true")}});
    denied = {ShopPermission::voucherDelete, ShopPermission::routerAdmin};
    auto& vm = makeExpired();
    show(new ExpiredUsersDesktopView(vm), {900, 640});
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.users().size() == 2; }));
    test::drainEvents();
    EXPECT_FALSE(visible("expiredDeleteAll"));
    EXPECT_EQ(find<QToolButton>("expiredDeleteRow-E1"), nullptr) << "no row offers Delete";
    EXPECT_FALSE(find<QCheckBox>("expiredSwitch")->isEnabled()) << "auto-delete is the router admin's";
    panel.reset();

    denied.clear();
    const int reads = received(QStringLiteral("/ip/hotspot/user/print"));
    show(new ExpiredUsersDesktopView(vm), {900, 640});
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && received(QStringLiteral("/ip/hotspot/user/print")) > reads; }));
    test::drainEvents();
    // The button in the row's last cell (a replaced one is only deleted later).
    auto rowDelete = [&](const char* code) -> QToolButton* {
        auto* table = find<DesktopTableView>("expiredTable");
        QAbstractItemModel* shown = table->body()->model();
        for (int r = 0; r < shown->rowCount(); ++r)
            if (QWidget* cell = table->body()->indexWidget(shown->index(r, shown->columnCount() - 1)))
                if (auto* b = cell->findChild<QToolButton*>(QStringLiteral("expiredDeleteRow-") + QLatin1String(code)))
                    return b;
        return nullptr;
    };
    ASSERT_TRUE(rowDelete("E1"));
    EXPECT_TRUE(rowDelete("E1")->isEnabled());
    EXPECT_EQ(rowDelete("E1")->text(), QStringLiteral("Delete"));

    // A click on the row itself deletes nothing.
    auto* table = find<DesktopTableView>("expiredTable");
    ASSERT_TRUE(table);
    table->activateRow(0);
    test::drainEvents();
    EXPECT_EQ(userNames().size(), 2);

    // While the list loads, the rows' Delete buttons are disabled.
    find<QToolButton>("expiredRefresh")->click();
    ASSERT_TRUE(vm.isLoading());
    ASSERT_TRUE(rowDelete("E1"));
    EXPECT_FALSE(rowDelete("E1")->isEnabled());
    rowDelete("E1")->click();
    ASSERT_TRUE(settle([&] { return !vm.isLoading(); }));
    test::drainEvents();
    EXPECT_EQ(userNames().size(), 2);

    // One voucher goes without a question.
    ASSERT_TRUE(rowDelete("E1") && rowDelete("E1")->isEnabled());
    rowDelete("E1")->click();
    ASSERT_TRUE(settle([&] { return userNames() == QStringList{"E2"} && !vm.isLoading(); }));
    test::drainEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QDialog*>(w) && w->isVisible()) << w->objectName().toStdString();
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Voucher \"E1\" deleted."));
    EXPECT_EQ(rowDelete("E1"), nullptr);
    EXPECT_TRUE(rowDelete("E2"));
}

TEST(ExpiredKeepControl, AmountErrorsAndSave) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    const struct {
        const char* amount;
        int unit;
        const char* error;
        bool save;
    } cases[] = {
        {"0", 0, "Enter a whole number.", false},
        {"89", 0, "90 minutes is the shortest.", false},
        {"90", 0, "", false},
        {"365", 2, "", true},
        {"366", 2, "One year is the longest.", false},
        {"99999", 0, "", true},
        {"", 0, "", false},
    };
    for (const auto& c : cases) {
        AutoDeleteMethodDialog d(AutoDeleteMode::keep, AutoDeleteInterval::kDefault);
        d.unitBox()->setCurrentIndex(c.unit);
        d.amountField()->setText(QString::fromLatin1(c.amount));
        EXPECT_EQ(d.amountError()->text(), QString::fromLatin1(c.error)) << c.amount;
        EXPECT_EQ(d.saveButton()->isEnabled(), c.save) << c.amount << " (90 minutes is the current keep time)";
    }
    AutoDeleteMethodDialog d(AutoDeleteMode::forced, AutoDeleteInterval::kDefault);
    d.amountField()->setText(QStringLiteral("123456"));
    EXPECT_EQ(d.amountField()->text(), QStringLiteral("12345")) << "at most five digits";
    d.amountField()->clear();
    QTest::keyClicks(d.amountField(), QStringLiteral("12a3"));
    EXPECT_EQ(d.amountField()->text(), QStringLiteral("123")) << "digits only";
}

TEST_F(UsersScreens, AdvancedUsersWithoutProfilesOpenNoDialog) {
    addUser(QStringLiteral("boss"), QString(), kScreensPlan, {{QStringLiteral("password"), QStringLiteral("pw")}});
    AdvancedUserViewmodel vm(routerSource(), [](ShopPermission) { return true; });
    show(new AdvancedUsersDesktopView(vm), {1000, 640});
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.users().size() == 1; }));
    test::drainEvents();
    find<QToolButton>("advancedAdd")->click();
    test::drainEvents();
    EXPECT_EQ(dialog("advancedUserDialog"), nullptr);
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("No profiles available. Create a profile first."));

    // With a plan the dialog adds the user, the name trimmed.
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kScreensPlan}});
    find<QToolButton>("advancedRefresh")->click();
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.profiles().size() == 1; }));
    find<QToolButton>("advancedAdd")->click();
    ASSERT_TRUE(settle([&] { return dialog("advancedUserDialog") != nullptr; }));
    auto* d = dialog("advancedUserDialog");
    d->findChild<QLineEdit*>("advancedUserName")->setText(QStringLiteral("  clerk "));
    d->findChild<QLineEdit*>("advancedUserPassword")->setText(QStringLiteral(" p w "));
    d->findChild<QPushButton*>("advancedUserSave")->click();
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.users().size() == 2; }));
    const auto clerk =
        router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("clerk"));
    ASSERT_TRUE(clerk);
    EXPECT_EQ(clerk->value(QStringLiteral("password")), QStringLiteral(" p w "));
}

TEST_F(UsersScreens, VvipRefusalsAreToasts) {
    sim::MenuSpec bindings;
    bindings.keyField.clear();
    router.defineMenu(QStringLiteral("/ip/hotspot/ip-binding"), bindings);
    VvipViewModel vm(routerSource(), [](ShopPermission) { return true; });
    show(new VvipDesktopView(vm), {1100, 640});
    ASSERT_TRUE(settle([&] { return !vm.isLoading(); }));
    test::drainEvents();
    ASSERT_TRUE(find<QLabel>("vvipEmpty"));
    const struct {
        const char* name;
        const char* mac;
        const char* toast;
    } cases[] = {{"Boss", "12:34", "Invalid MAC address. Use format AA:BB:CC:DD:EE:FF."},
                 {"  ", "AA:BB:CC:00:00:01", "Enter a name."}};
    for (const auto& c : cases) {
        find<QToolButton>("vvipAdd")->click();
        ASSERT_TRUE(settle([&] { return dialog("vvipDialog") != nullptr; }));
        auto* d = dialog("vvipDialog");
        d->findChild<QLineEdit*>("vvipName")->setText(QString::fromLatin1(c.name));
        d->findChild<QLineEdit*>("vvipMac")->setText(QString::fromLatin1(c.mac));
        d->findChild<QPushButton*>("vvipSave")->click();
        ASSERT_TRUE(settle([&] { return currentAppToast() && currentAppToast()->text() == QLatin1String(c.toast); }))
            << c.toast;
    }
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/ip-binding")).isEmpty());
}

TEST_F(UsersScreens, WifiDoorAsksForALookUpFirstAndShowsTheDoorsMessages) {
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kScreensPlan}});
    router.addItem(QStringLiteral("/ip/hotspot/host"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:00:00:01")},
                    {QStringLiteral("address"), QStringLiteral("10.5.50.7")}});
    sim::MenuSpec servers;
    router.defineMenu(QStringLiteral("/ip/hotspot"), servers);
    WifiDoorDeps d;
    d.router = routerSource();
    d.clock = &clock;
    d.sales = &sales;
    d.store = &cloud.documents();
    d.can = [](ShopPermission) { return true; };
    d.routerId = [] { return QStringLiteral("R1"); };
    d.shopId = [] { return QStringLiteral("S1"); };
    d.allowsProfile = [](const QString&) { return true; };
    WifiDoorViewModel vm(std::move(d));
    PlanServiceSeams seams;
    seams.router = routerSource();
    seams.can = [](ShopPermission) { return true; };
    ProfileViewModel plans(seams);
    show(new WifiDoorDesktopView(vm, plans), {1200, 700});
    ASSERT_TRUE(settle([&] { return !plans.state().isLoading && !plans.state().servers.isEmpty(); }));
    test::drainEvents();

    find<QPushButton>("doorOpen")->click();
    test::drainEvents();
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Look the device up first."));

    find<QLineEdit>("doorIp")->setText(QStringLiteral("10.5.50.99"));
    find<QPushButton>("doorLookUp")->click();
    ASSERT_TRUE(settle([&] {
        return currentAppToast() &&
               currentAppToast()->text() == QLatin1String("Device not found. Ask them to reconnect to the Wi-Fi.");
    }));
    find<QLineEdit>("doorIp")->setText(QStringLiteral("10.5.50.7"));
    find<QPushButton>("doorLookUp")->click();
    ASSERT_TRUE(settle([&] { return static_cast<WifiDoorDesktopView*>(panel.get())->deviceMac().has_value(); }));
    test::drainEvents();
    EXPECT_EQ(find<QLabel>("doorDevice")->text(), QStringLiteral("Device: AA:BB:CC:00:00:01"));

    find<QPushButton>("doorOpen")->click();
    test::drainEvents();
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Please fill all fields correctly.")) << "no plan chosen yet";

    auto out = test::capture(plans.selectProfile(QStringLiteral("1Hour")));
    ASSERT_TRUE(settle([&] { return out->done; }));
    find<QPushButton>("doorOpen")->click();
    ASSERT_TRUE(
        settle([&] { return currentAppToast() && currentAppToast()->text() == QLatin1String("Enter a name."); }));
    find<QLineEdit>("doorName")->setText(QStringLiteral("Ma Ma"));
    find<QPushButton>("doorOpen")->click();
    ASSERT_TRUE(settle([&] { return currentAppToast() && currentAppToast()->text() == QLatin1String("Door Opened"); }));
    EXPECT_TRUE(find<QLineEdit>("doorName")->text().isEmpty());
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/active")).size(), 1);
}

TEST_F(UsersScreens, NarrowExpiredVouchersHideTheListInForcedModeAndAskBeforeSwitchingOn) {
    addUser(QStringLiteral("E1"), QStringLiteral("x"), kScreensPlan,
            {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))},
             {QStringLiteral("disabled"), QStringLiteral("true")}});
    auto& vm = makeExpired();
    show(new DesktopPhoneFrame(new ExpiredUsersView(vm)), {420, 760});
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.users().size() == 1; }));
    test::drainEvents();
    EXPECT_TRUE(visible("expiredCard:E1"));
    EXPECT_TRUE(visible("expiredNarrowDeleteAll"));
    // The card's first row: the auto-delete mark, its text and a switch.
    EXPECT_TRUE(qobject_cast<SwitchBox*>(find<QCheckBox>("expiredNarrowSwitch")));
    EXPECT_TRUE(visible("expiredNarrowAutoDeleteMark"));
    EXPECT_FALSE(visible("expiredNarrowSwitchBusy"));

    find<QCheckBox>("expiredNarrowSwitch")->click();
    ASSERT_TRUE(settle([&] { return dialog("expiredEnableDialog") != nullptr; }));
    dialog("expiredEnableDialog")->findChild<QPushButton*>("expiredEnableConfirm")->click();
    ASSERT_TRUE(settle([&] { return vm.isAutoDeleteEnabled() && !vm.isTogglingAutoDelete(); }));
    test::drainEvents();
    EXPECT_FALSE(visible("expiredCard:E1")) << "forced mode shows no list";
    EXPECT_FALSE(visible("expiredNarrowDeleteAll"));
    // The method row: the forced mode's bolt, no spinner while nothing changes.
    EXPECT_FALSE(find<QPushButton>("expiredNarrowMethod")->icon().isNull());
    EXPECT_FALSE(visible("expiredNarrowMethodBusy"));

    find<QCheckBox>("expiredNarrowSwitch")->click();
    ASSERT_TRUE(settle([&] { return !vm.isAutoDeleteEnabled() && !vm.isTogglingAutoDelete(); }));
    test::drainEvents();
    EXPECT_EQ(dialog("expiredEnableDialog"), nullptr) << "switching off asks nothing";
    EXPECT_TRUE(visible("expiredCard:E1"));
}

TEST(ExpiredSheets, TheCustomChipAndTheIntervalInput) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    EXPECT_EQ(AutoDeleteMethodSheet(AutoDeleteInterval(2 * 86400), AutoDeleteMode::keep).customLabel(),
              QStringLiteral("2 days"));
    EXPECT_EQ(AutoDeleteMethodSheet(AutoDeleteInterval(86400), AutoDeleteMode::keep).customLabel(),
              QStringLiteral("Custom"));
    EXPECT_EQ(AutoDeleteMethodSheet(AutoDeleteInterval(2 * 86400), AutoDeleteMode::forced).customLabel(),
              QStringLiteral("Custom"));
    const struct {
        const char* amount;
        int unit;
        const char* error;
        bool save;
    } cases[] = {{"0", 0, "Enter a whole number.", false},
                 {"89", 0, "90 minutes is the shortest.", false},
                 {"90", 0, "", true},
                 {"365", 2, "", true},
                 {"366", 2, "One year is the longest.", false},
                 {"", 0, "", false}};
    for (const auto& c : cases) {
        AutoDeleteIntervalSheet sheet(AutoDeleteInterval(86400));
        sheet.unitBox()->setCurrentIndex(c.unit);
        sheet.amountField()->setText(QString::fromLatin1(c.amount));
        EXPECT_EQ(sheet.amountError()->text(), QString::fromLatin1(c.error)) << c.amount;
        EXPECT_EQ(sheet.saveButton()->isEnabled(), c.save) << c.amount;
    }
}

TEST_F(UsersScreens, ThePortPencilNamesTheChosenPortOnTheRouter) {
    router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QStringLiteral("ether2")},
                                                  {QStringLiteral("type"), QStringLiteral("ether")}});
    addUser(QStringLiteral("V1"), QStringLiteral("new"), kScreensPlan,
            {{QStringLiteral("email"), batchMarkerEmail(QStringLiteral("1700000000001"))}});
    session(QStringLiteral("V1"), QStringLiteral("AA:00:00:00:00:01"), QStringLiteral("ether2"));

    denied = {ShopPermission::routerAdmin};
    auto& staff = makeActive(true);
    show(new ActiveUsersDesktopView(staff));
    ASSERT_TRUE(settle([&] { return !staff.isLoading() && staff.allUsers().size() == 1; }));
    find<QPushButton>("activePortChip:ether2")->click();
    test::drainEvents();
    EXPECT_FALSE(find("activePortNamePencil")) << "only router admins name ports";

    denied.clear();
    panel.reset();
    auto& vm = makeActive(true);
    show(new ActiveUsersDesktopView(vm));
    ASSERT_TRUE(settle([&] { return !vm.isLoading() && vm.allUsers().size() == 1; }));
    test::drainEvents();
    EXPECT_FALSE(find("activePortNamePencil")) << "no pencil before a port is chosen";
    find<QPushButton>("activePortChip:ether2")->click();
    test::drainEvents();
    auto* pencil = find<QToolButton>("activePortNamePencil");
    ASSERT_TRUE(pencil);
    EXPECT_EQ(pencil->toolTip(), QStringLiteral("Port name"));
    pencil->click();
    ASSERT_TRUE(settle([&] { return dialog("portNameDialog") != nullptr; }));
    QDialog* names = dialog("portNameDialog");
    names->findChild<QLineEdit*>("portNameField")->setText(QStringLiteral("  Room   2 "));
    names->findChild<QPushButton*>("portNameSave")->click();
    ASSERT_TRUE(settle([&] { return dialog("portNameDialog") == nullptr; }));
    test::drainEvents();

    const auto row = router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), QStringLiteral("ether2"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(QStringLiteral("comment")), QStringLiteral("Room 2"));
    EXPECT_EQ(find<QPushButton>("activePortChip:ether2")->text(), QStringLiteral("ether2 · Room 2 1"));
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Saved."));
}
