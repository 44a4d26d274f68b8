// The PPPoE plans and set-up pages offscreen, over the simulated router: the
// plan dialog's checks and its edit form, the gated title-bar actions, and the
// set-up page before the service runs.
#include "core/desktop/table/desktop_table_view.h"
#include "core/desktop/theme/desktop_theme.h"
#include "tests/support/task_outcome.h"
#include "features/pppoe/view_desktop/pppoe_page_parts.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/services/membership/shop_permission.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/toast/app_toast.h"
#include "features/pppoe/view_desktop/pppoe_plans_desktop_view.h"
#include "features/pppoe/view_desktop/pppoe_setup_desktop_view.h"
#include "features/pppoe/view_desktop/pppoe_subscriber_dialogs.h"
#include "features/pppoe/view_desktop/pppoe_subscribers_desktop_view.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/test_support.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qm::pppoe_pages_test {
namespace {

// Finds a visible top-level widget by type and object name, or null. Dialogs open through the
// event loop, so tests poll this with spinUntil after a click. A dialog that was closed but not
// yet deleted is not visible and counts as gone.
template <typename T>
T* shown(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
    return nullptr;
}

// A simulated router behind a server and a command channel, with the plans view model on top. Each
// test builds the page it needs and keeps it in page, and TearDown takes it apart before the
// channel goes.
class PppoePages : public ::testing::Test {
protected:
    void SetUp() override {
        // The texts compared in these tests are English, whatever language the test before ended
        // in.
        LocaleController::instance().setLocale(QStringLiteral("en"));
        for (const char* m : {"/ppp/profile", "/ppp/secret", "/ip/address"}) router.defineMenu(QString::fromLatin1(m));
        // Four profiles of three kinds: default without a comment, two plans marked by qm|k:plan
        // in theirs, and one with a comment written by hand. The marker is what makes a profile a
        // plan the page may edit.
        profile("default", "");
        profile("Home 10M", "qm|k:plan|price:15000|cycle:1m|dl:2048", "2M/10M");
        profile("Big", "qm|k:plan|price:9000|cycle:30|dl:1500");
        profile("hand", "made by hand");
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
        PppoePlanDeps deps;
        deps.bind = test::pinnedRouter(channel);
        // Every permission is granted, so a disabled control in these tests is disabled for
        // another reason, such as a locked profile or a missing service.
        deps.can = [](ShopPermission) { return true; };
        deps.dnsServers = [] { return QStringLiteral("127.0.0.53,127.0.0.54"); };
        plans = std::make_unique<PppoePlanViewModel>(deps);
    }
    void TearDown() override {
        // The page goes first, while the plans view model and the channel it works through still
        // exist.
        page.reset();
        // Dialogs left open by a test that ended early are windows of their own and do not go with
        // the page. deleteLater only queues them; the drain below carries it out before the
        // channel is disposed of.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->deleteLater();
        test::drainEvents();
        channel->dispose();
        // A test may end under Myanmar; the ones after it start in English.
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    // The VLAN layout without a PPPoE server, ether1 the management port.
    void managementPortRouter() {
        // ether1 gets VLAN 30 and shows as the management port. ether2 has no pvid and shows as
        // VLAN 1. The server menu is defined but empty, which is the state before PPPoE is
        // enabled.
        router.addItem(QStringLiteral("/interface/vlan"), {{"name", "vlan_pppoe"}});
        router.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether1"}, {"pvid", "30"}});
        router.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether2"}});
        for (const char* m : {"/interface/pppoe-server/server", "/system/scheduler", "/system/script"})
            router.defineMenu(QString::fromLatin1(m));
        router.defineMenu(QStringLiteral("/system/ntp/client"), {true, {}, {}});
        router.defineMenu(QStringLiteral("/system/clock"), {true, {}, {}});
    }
    // Dependencies for a set-up page with every permission. The time server is a loopback address.
    PppoeSetupDeps setupDeps() {
        PppoeSetupDeps deps;
        deps.bind = test::pinnedRouter(channel);
        deps.ntpServers = [] { return QStringList{"127.0.0.1"}; };
        deps.can = [](ShopPermission) { return true; };
        return deps;
    }
    // An empty rate stands for a plan without a speed limit; a filled one gives upload first, as
    // in 2M/10M.
    void profile(const char* name, const char* comment, const char* rate = "") {
        router.addItem(QStringLiteral("/ppp/profile"), {{"name", QString::fromUtf8(name)},
                                                        {"comment", QString::fromUtf8(comment)},
                                                        {"rate-limit", QString::fromUtf8(rate)}});
    }
    // Looks the table up anew on each call, so it stays right after a test replaces the page. A
    // page must be open.
    DesktopTableView* table() const { return page->findChild<DesktopTableView*>(QStringLiteral("pppoePlansTable")); }
    QToolButton* tool(const char* name) const { return page->findChild<QToolButton*>(QString::fromLatin1(name)); }
    // Looks through the first ten rows of the name column, which is plenty for the four profiles
    // of SetUp. A test with more than ten plans would need a higher bound.
    int rowOf(const QString& name) const {
        for (int r = 0; r < 10; ++r)
            if (table()->cellText(r, 0) == name) return r;
        return -1;
    }

    // The clock and the router are declared before the server and channel built on them. Members
    // are destroyed in reverse order, so they outlive both.
    FakeClock clock;
    sim::SimRouter router;
    // The plans page on 31 January 2026, shown and loaded.
    void openPlansPage() {
        // The last day of January is chosen for the due dates in the plan dialog: a month from
        // then has to be cut to the end of February.
        page.reset(new PppoePlansDesktopView(*plans, [] { return QDate(2026, 1, 31); }));
        page->resize(1200, 700);
        page->show();
        // Runs the refresh to its end, and the drain after it lets the table take up the new rows
        // before a test reads them.
        test::run(plans->refresh());
        test::drainEvents();
    }

    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    std::unique_ptr<PppoePlanViewModel> plans;
    std::unique_ptr<QWidget> page;
};

// Walks through the title-bar buttons as rows are picked, then the dialog for a new plan field by
// field, and last two edit dialogs that show how stored values are turned back into form fields.
TEST_F(PppoePages, PlansPageGatesEditAndDeleteAndTheDialogChecksItsForm) {
    openPlansPage();
    ASSERT_GE(rowOf(QStringLiteral("Home 10M")), 0);
    // A profile that is not a plan has no value for this column, so the cell shows a dash rather
    // than an empty text.
    EXPECT_EQ(table()->cellText(rowOf(QStringLiteral("hand")), 1), "—");
    // No row has been picked yet, so there is nothing to edit.
    EXPECT_FALSE(tool("pppoePlansEdit")->isEnabled());
    table()->activateRow(rowOf(QStringLiteral("default")));
    EXPECT_FALSE(tool("pppoePlansEdit")->isEnabled()) << "a profile made outside stays locked";
    EXPECT_FALSE(tool("pppoePlansDelete")->isEnabled());
    table()->activateRow(rowOf(QStringLiteral("Home 10M")));
    EXPECT_TRUE(tool("pppoePlansEdit")->isEnabled());
    EXPECT_TRUE(tool("pppoePlansDelete")->isEnabled());

    // A new plan: the name's error first, Save off; then the price, then the period.
    tool("pppoePlansAdd")->click();
    // The dialog does not open within click(), so the test turns the event loop until it is
    // visible.
    ASSERT_TRUE(test::spinUntil([] { return shown<QDialog>(QStringLiteral("pppoePlanDialog")) != nullptr; }));
    auto* dialog = shown<QDialog>(QStringLiteral("pppoePlanDialog"));
    const auto text = [dialog](const char* name) {
        return dialog->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    auto* save = dialog->findChild<QPushButton*>(QStringLiteral("pppoePlanSave"));
    // One error shows at a time, in the order name, price, period; filling in a field uncovers the
    // next one.
    EXPECT_EQ(text("pppoePlanError"), "Give the plan a name.");
    EXPECT_FALSE(save->isEnabled());
    dialog->findChild<QLineEdit*>(QStringLiteral("pppoePlanName"))->setText(QStringLiteral("Fresh"));
    // A price left empty gets the same message as a negative one. It does not count as 0.
    EXPECT_EQ(text("pppoePlanError"), "Price cannot be negative.");
    dialog->findChild<QLineEdit*>(QStringLiteral("pppoePlanPrice"))->setText(QStringLiteral("5000"));
    EXPECT_TRUE(save->isEnabled());
    // A new plan starts at 30 days: 31 January plus 28 days is 28 February, and 2 more make 2
    // March.
    EXPECT_EQ(text("pppoePlanDue"), "Sold today, the first due date is 2026-03-02  (30 days)");
    // The second entry of the unit list is months.
    dialog->findChild<QComboBox*>(QStringLiteral("pppoePlanCycleUnit"))->setCurrentIndex(1);
    dialog->findChild<QLineEdit*>(QStringLiteral("pppoePlanEvery"))->setText(QStringLiteral("1"));
    // February 2026 has no 31st, so a month from 31 January ends on the 28th, 28 days later.
    EXPECT_EQ(text("pppoePlanDue"), "Sold today, the first due date is 2026-02-28  (28 days)");
    dialog->findChild<QLineEdit*>(QStringLiteral("pppoePlanEvery"))->clear();
    // An empty period both blocks saving and takes the preview away, as there is no date to work
    // out.
    EXPECT_EQ(text("pppoePlanError"), "Choose a billing period.");
    EXPECT_EQ(text("pppoePlanDue"), "Enter a number to see the first due date.");
    dialog->reject();
    test::drainEvents();

    // Editing: the rate limit split, 2048 MB as 2 GB, the name fixed.
    PppoePlan home;
    PppoePlan big;
    // Picked by name, so the order in which the view model lists the plans does not matter. The
    // copies stay valid whatever happens to that list.
    for (const PppoePlan& p : plans->plans()) {
        if (p.name == QLatin1String("Home 10M")) home = p;
        if (p.name == QLatin1String("Big")) big = p;
    }
    // Never shown: the form is filled by the constructor, so the fields can be read straight away.
    PppoePlanDialog edit(*plans, home, QDate(2026, 1, 31));
    // From the rate limit 2M/10M, whose first half is the upload.
    EXPECT_EQ(edit.findChild<QLineEdit*>(QStringLiteral("pppoePlanUpload"))->text(), "2M");
    EXPECT_EQ(edit.findChild<QLineEdit*>(QStringLiteral("pppoePlanDownload"))->text(), "10M");
    // 2048 MB is exactly 2 * 1024, so the form can show it as whole gigabytes.
    EXPECT_EQ(edit.findChild<QLineEdit*>(QStringLiteral("pppoePlanData"))->text(), "2");
    EXPECT_EQ(edit.findChild<QComboBox*>(QStringLiteral("pppoePlanDataUnit"))->currentText(), "GB");
    // The profile's name is fixed once the plan exists, so the field is shown but cannot be
    // changed.
    EXPECT_FALSE(edit.findChild<QLineEdit*>(QStringLiteral("pppoePlanName"))->isEnabled());
    EXPECT_EQ(edit.findChild<QLineEdit*>(QStringLiteral("pppoePlanEvery"))->text(), "1");
    PppoePlanDialog editBig(*plans, big, QDate(2026, 1, 31));
    // 1500 is no multiple of 1024. Shown in GB it would need a fraction, so it stays in MB.
    EXPECT_EQ(editBig.findChild<QLineEdit*>(QStringLiteral("pppoePlanData"))->text(), "1500");
    EXPECT_EQ(editBig.findChild<QComboBox*>(QStringLiteral("pppoePlanDataUnit"))->currentText(), "MB");
}

// The colour of the icon's first painted pixel, or none when nothing is painted.
std::optional<QRgb> inkOf(const QIcon& icon) {
    // Takes the first fully opaque pixel, row by row from the top. The half-transparent pixels of
    // smoothed edges are passed over, as their colour is not reliably that of the sign. A null
    // icon gives an empty image and so no colour.
    const QImage image = icon.pixmap(24, 24).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) return image.pixel(x, y) | 0xFF000000u;
    return std::nullopt;
}

// A managed plan's list icon is blue, another profile's grey with a grey lock beside "locked".
TEST_F(PppoePages, ManagedPlansAndOtherProfilesAreToldApartByTheirIcons) {
    openPlansPage();
    const int home = rowOf(QStringLiteral("Home 10M"));
    const int hand = rowOf(QStringLiteral("hand"));
    ASSERT_GE(home, 0);
    ASSERT_GE(hand, 0);
    // dataFor counts the table's raw columns, cellText the ones after this offset. The offset is
    // added for the first and taken off again for the second.
    const int first = table()->columnOffset();
    const auto icon = [this](int row, int column) {
        return table()->dataFor(row, column, Qt::DecorationRole).value<QIcon>();
    };
    EXPECT_EQ(inkOf(icon(home, first)), std::optional<QRgb>(DesktopTheme::accent.rgb()));
    EXPECT_EQ(inkOf(icon(hand, first)), std::optional<QRgb>(DesktopTheme::neutral.rgb()));
    // The Status column is found by its heading, with row -1 asking for the header, so the test
    // does not depend on where the column stands.
    int status = -1;
    for (int c = 0; c < int(table()->visibleColumnIndexes().size()); ++c)
        if (table()->dataFor(-1, c + first, Qt::DisplayRole).toString() == QLatin1String("Status")) status = c + first;
    ASSERT_GE(status, 0);
    EXPECT_EQ(table()->cellText(hand, status - first), "Created outside Quillmeade — locked");
    EXPECT_EQ(inkOf(icon(hand, status)), std::optional<QRgb>(DesktopTheme::hint.rgb()));
    // A managed plan must not carry the lock, as the page lets it be edited.
    EXPECT_TRUE(icon(home, status).isNull());
}

// Billing periods are the records' own labels: English under either language.
TEST_F(PppoePages, BillingPeriodsReadInEnglishUnderEitherLanguage) {
    // Puts English back from its destructor, which also runs when a failed assertion leaves the
    // test early.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        // Builds a new page in each round, so its texts are made under the language just set.
        openPlansPage();
        // Collects a plan's first seven cells. If the plan is missing the list is empty, and the
        // checks below fail instead of reading a row that is not there.
        const auto cells = [this](const char* name) {
            QStringList out;
            const int row = rowOf(QString::fromUtf8(name));
            for (int c = 0; row >= 0 && c < 7; ++c) out << table()->cellText(row, c);
            return out;
        };
        EXPECT_TRUE(cells("Big").contains(QStringLiteral("30 days"))) << cells("Big").join('|').toStdString();
        EXPECT_TRUE(cells("Home 10M").contains(QStringLiteral("1 month"))) << cells("Home 10M").join('|').toStdString();
        for (const PppoePlan& p : plans->plans()) {
            if (p.name == QLatin1String("Big")) {
                // The one-line form of a plan: name, price and period, with the period in English
                // here as well.
                EXPECT_EQ(pppoePlanEntry(p), QString::fromUtf8("Big — 9000 / 30 days"));
            }
            if (p.name == QLatin1String("Home 10M")) {
                EXPECT_EQ(pppoePlanEntry(p), QString::fromUtf8("Home 10M — 15000 / 1 month"));
            }
        }
    }
}

// Follows one router from the first reading to the question before enabling. The parts build on
// each other: the sorting checks start from the view model's order, and the page must be back in
// English before the button texts are read.
TEST_F(PppoePages, SetupPageBeforeTheServiceRunsAndAManagementPortIsLocked) {
    managementPortRouter();
    PppoeSetupViewModel setup(setupDeps());
    PppoeSetupHooks hooks;
    hooks.mayManage = [] { return true; };
    page.reset(new PppoeSetupDesktopView(setup, hooks));
    page->resize(1200, 800);
    page->show();
    test::run(setup.refresh());
    test::drainEvents();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pppoeSetupPill"))->text(), "Not set up yet");
    // The router clock's note as the view model holds it, in either language.
    ASSERT_TRUE(setup.clockNote().has_value());
    // Compared with the view model's own text rather than a fixed sentence, so the check holds in
    // both languages.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pppoeCheckClockDetail"))->text(), *setup.clockNote());
    {
        // The inner block ends the Myanmar part: its guard puts English back before the refresh
        // that follows.
        struct English {
            ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
        } english;
        LocaleController::instance().setLocale(QStringLiteral("my"));
        // Forced, because the router has just been read and what matters here is that the labels
        // are written again in the new language.
        test::run(setup.refresh(true));
        test::drainEvents();
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pppoeCheckClockDetail"))->text(), *setup.clockNote());
    }
    test::run(setup.refresh(true));
    test::drainEvents();
    auto* main = page->findChild<QPushButton*>(QStringLiteral("pppoeSetupMain"));
    EXPECT_EQ(main->text(), "Enable PPPoE");
    EXPECT_TRUE(main->isEnabled());
    // The status page depends on the PPPoE service, so its switch stays off limits and the text
    // says what to do first.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pppoeSetupStatusText"))->text(), "Enable PPPoE first.");
    EXPECT_FALSE(page->findChild<SwitchBox*>(QStringLiteral("statusPageSwitch"))->isEnabled());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("pppoeSetupStatusSubtitle"))
                    ->text()
                    .contains(QStringLiteral("http://10.20.20.254/")));
    auto* locked = page->findChild<QLabel*>(QStringLiteral("pppoePort_ether1Locked"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->text(), "Locked");
    // The management port has no switch at all. ether2 further down does have one, only disabled.
    EXPECT_FALSE(page->findChild<SwitchBox*>(QStringLiteral("pppoePort_ether1Switch")));
    EXPECT_EQ(locked->toolTip(), "The management port is the way back in if the rest of the configuration goes "
                                 "wrong, so it cannot be reassigned here.");
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoePortsTable"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->body()->verticalScrollBar()->maximum(), 0) << "every row shows without scrolling";
    // Two ports at 46 pixels a row. Together with the scroll bar that has nowhere to go, it shows
    // that the table fits its content exactly.
    EXPECT_EQ(table->body()->viewport()->height(), 46 * 2) << "no taller than its rows";
    // Each port's sign: a lock for the management port, Wi-Fi for the hotspot's; the play sign on Enable.
    const auto same = [](const QIcon& icon, const char* glyph, const QColor& colour) {
        // Two icons cannot be compared directly, so both are drawn at the same size and compared
        // pixel by pixel. A wrong glyph and a wrong colour both fail.
        return icon.pixmap(24, 24).toImage() ==
               AppIcons::icon(QString::fromLatin1(glyph), colour).pixmap(24, 24).toImage();
    };
    const auto portSign = [table](int row) {
        return table->dataFor(row, table->columnOffset(), Qt::DecorationRole).value<QIcon>();
    };
    EXPECT_TRUE(same(portSign(0), "lock", DesktopTheme::secondaryText)) << "ether1, management";
    EXPECT_TRUE(same(portSign(1), "wifi", DesktopTheme::secondaryText)) << "ether2, hotspot";
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("pppoePort_ether1LockIcon"))->pixmap().isNull());
    EXPECT_TRUE(same(main->icon(), "play_arrow", DesktopTheme::onAccent));
    // Under the program's look the table body has a frame: every row still shows.
    page->setStyleSheet(DesktopTheme::styleSheet());
    test::run(setup.refresh());
    test::drainEvents();
    // Fetched by name again after each refresh, so the test never uses a pointer to a table that a
    // reload may have replaced.
    table = page->findChild<DesktopTableView*>(QStringLiteral("pppoePortsTable"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->body()->verticalScrollBar()->maximum(), 0) << "every row shows without scrolling";
    EXPECT_EQ(table->body()->viewport()->height(), 46 * 2);
    page->setStyleSheet(QString());
    test::run(setup.refresh());
    test::drainEvents();
    table = page->findChild<DesktopTableView*>(QStringLiteral("pppoePortsTable"));
    ASSERT_TRUE(table);
    // The view model's order until a header is clicked, each switch in its port's row.
    const auto rowsShown = [table] {
        // One string for each row: port, VLAN text and the name of the widget standing in the row.
        // The widget is placed over the table and is not part of its data, so after sorting it
        // could stay behind in the wrong row; the joined text shows that at once.
        QStringList out;
        QAbstractItemModel* model = table->body()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QWidget* cell = table->body()->indexWidget(model->index(r, 2));
            out << table->cellText(r, 0) + QLatin1Char('|') + table->cellText(r, 1) + QLatin1Char('|') +
                       (cell ? cell->objectName() : QString());
        }
        return out;
    };
    EXPECT_EQ(rowsShown(),
              (QStringList{"ether1|Management|pppoePort_ether1Cell", "ether2|VLAN 1|pppoePort_ether2Cell"}));
    // ether2 comes first now, although "Management" stands before "VLAN 1" in the alphabet, and
    // its switch cell has to move along with it.
    table->clickHeader(1);
    test::drainEvents();
    EXPECT_EQ(rowsShown(),
              (QStringList{"ether2|VLAN 1|pppoePort_ether2Cell", "ether1|Management|pppoePort_ether1Cell"}));
    // The first click on the name sorts upwards and the second turns the order round, which puts
    // ether2 before ether1.
    table->clickHeader(0);
    table->clickHeader(0);
    test::drainEvents();
    EXPECT_EQ(rowsShown(),
              (QStringList{"ether2|VLAN 1|pppoePort_ether2Cell", "ether1|Management|pppoePort_ether1Cell"}))
        << "by name, descending";
    auto* toggle = page->findChild<SwitchBox*>(QStringLiteral("pppoePort_ether2Switch"));
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    // A port can be moved to PPPoE only when a server is there to answer on it.
    EXPECT_FALSE(toggle->isEnabled()) << "no server: ports stay where they are";

    // Enable PPPoE asks first; cancelling sends nothing.
    const int before = server->countReceived(QStringLiteral("/system/script/add"));
    // The click must lead to a question and nothing more. The count of script-add commands taken
    // just before has to be the same after cancelling.
    main->click();
    ASSERT_TRUE(test::spinUntil([] { return shown<QDialog>(QStringLiteral("pppoeEnableConfirm")) != nullptr; }));
    shown<QDialog>(QStringLiteral("pppoeEnableConfirm"))
        ->findChild<QPushButton*>(QStringLiteral("pppoeEnableConfirmCancel"))
        ->click();
    test::drainEvents();
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), before);
}

// A question with a warning shows it in its own box with a cable sign under the text.
TEST(PppoeConfirm, AWarningStandsInItsOwnBoxUnderTheText) {
    // Parent of the dialog, kept alive until the answer has come.
    QWidget context;
    // The first text is the base of the object names: pppoeMoveConfirm gives pppoeMoveConfirmText,
    // pppoeMoveConfirmWarningText and pppoeMoveConfirmCancel, which the checks below look for. The
    // last one fills the warning box.
    const pppoe_page::ConfirmAsk ask{
        QStringLiteral("pppoeMoveConfirm"),        QStringLiteral("Move the port: ether2 → PPPoE"),
        QStringLiteral("Switch a port to PPPoE."), QStringLiteral("Cancel"),
        QStringLiteral("Move the port"),           false,
        QStringLiteral("If this computer ...")};
    // Starts the question without waiting for it, as a direct run would hold the test until
    // someone clicked. The result arrives in answer once the dialog is closed.
    auto answer = test::capture(pppoe_page::confirm(&context, ask));
    ASSERT_TRUE(test::spinUntil([] { return shown<QDialog>(QStringLiteral("pppoeMoveConfirm")) != nullptr; }));
    QDialog* dialog = shown<QDialog>(QStringLiteral("pppoeMoveConfirm"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("pppoeMoveConfirmText"))->text(), "Switch a port to PPPoE.");
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("pppoeMoveConfirmWarningText"))->text(),
              "If this computer ...");
    EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("pppoeMoveConfirmWarningIcon"))->pixmap().isNull());
    dialog->findChild<QPushButton*>(QStringLiteral("pppoeMoveConfirmCancel"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return answer->done; }));
    // Cancelling answers with false, which is not the same as a question that ended without an
    // answer.
    EXPECT_EQ(answer->value, std::optional<bool>(false));
}

// A management port's "Locked" shows whole in both languages: the column is wide
// enough for the lock and the label, never cutting a Myanmar syllable.
TEST_F(PppoePages, TheLockedLabelOfAManagementPortShowsWholeInEitherLanguage) {
    managementPortRouter();
    PppoeSetupViewModel setup(setupDeps());
    PppoeSetupHooks hooks;
    hooks.mayManage = [] { return true; };
    for (const char* lang : {"en", "my"}) {
        SCOPED_TRACE(lang);
        LocaleController::instance().setLocale(QString::fromLatin1(lang));
        // Made after the language is set, so the column is sized for the label it is going to
        // show.
        page.reset(new PppoeSetupDesktopView(setup, hooks));
        page->resize(1200, 800);
        page->show();
        test::run(setup.refresh());
        test::drainEvents();
        auto* locked = page->findChild<QLabel*>(QStringLiteral("pppoePort_ether1Locked"));
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->text(), AppLocalizations::current().text("pppoeSetupLocked"));
        auto* cell = page->findChild<QWidget*>(QStringLiteral("pppoePort_ether1Cell"));
        ASSERT_TRUE(cell);
        // The size hint is the room the whole text needs; a narrower label would cut it off. The
        // next check keeps the label from running past the edge of its cell instead.
        EXPECT_GE(locked->width(), locked->sizeHint().width()) << locked->text().toStdString();
        EXPECT_LE(locked->geometry().right(), cell->contentsRect().right());
    }
}

TEST_F(PppoePages, SetupPageOfARouterWithoutTheVlanLayoutHasNoPorts) {
    // Both menus exist but hold nothing, so the reads succeed and come back empty. That is the
    // case under test, not a failed read.
    for (const char* m : {"/interface/vlan", "/interface/bridge/port"}) router.defineMenu(QString::fromLatin1(m));
    PppoeSetupDeps deps;
    deps.bind = test::pinnedRouter(channel);
    deps.ntpServers = [] { return QStringList{"127.0.0.1"}; };
    deps.can = [](ShopPermission) { return true; };
    PppoeSetupViewModel setup(deps);
    page.reset(new PppoeSetupDesktopView(setup, PppoeSetupHooks{}));
    page->resize(1200, 800);
    page->show();
    test::run(setup.refresh());
    test::drainEvents();
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pppoeSetupPill"))->text(), "Not set up yet");
    // Without the VLAN layout there is nothing to enable PPPoE on.
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("pppoeSetupMain"))->isEnabled());
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoePortsTable"));
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->showingEmpty());
    auto* empty = page->findChild<QLabel*>(QStringLiteral("pppoePortsEmpty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No bridge ports found.");
    EXPECT_EQ(table->height(), 46 + 42);
}

// The page row whose cell in the column reads `text`; -1 when none does.
int rowWith(const DesktopTableView& table, int column, const QString& text) {
    // Looks at the rows of the current page alone, so a match on another page is not found.
    for (int r = 0; r < int(table.pageItems().size()); ++r)
        if (table.cellText(r, column) == text) return r;
    return -1;
}

// The subscribers page and its dialogs on 2026-05-10.
class PppoeSubscriberPages : public PppoePages {
protected:
    // The base sets up the router and the channel first, as this view model is bound to that
    // channel. The date is fixed, so the days left in the tests do not drift.
    void SetUp() override {
        PppoePages::SetUp();
        PppoeSubscriberDeps deps;
        deps.bind = test::pinnedRouter(channel);
        deps.today = [] { return QDate(2026, 5, 10); };
        deps.clock = &clock;
        deps.can = [](ShopPermission) { return true; };
        subscribers = std::make_unique<PppoeSubscriberViewModel>(deps);
    }
    // Adds a subscriber with the password pw12, which the detail dialog's test expects. The plan
    // must be one of the profiles the base set up, unless a test wants QM-EXPIRED.
    void secret(const char* name, const char* comment, const char* profile = "Home 10M") {
        router.addItem(QStringLiteral("/ppp/secret"), {{"name", QString::fromUtf8(name)},
                                                       {"password", "pw12"},
                                                       {"profile", QString::fromUtf8(profile)},
                                                       {"comment", QString::fromUtf8(comment)}});
    }
    // Gives a copy, so dialogs can hold it across a reload. An unknown name yields an empty
    // subscriber, not an error.
    PppoeSubscriber find(const char* name) const {
        for (const PppoeSubscriber& s : subscribers->subscribers())
            if (s.username == QLatin1String(name)) return s;
        return {};
    }
    // Forces both reads, since rows and actions need the subscribers as well as their plans. The
    // flag decides what the page hears when it asks whether the user is a shop admin.
    void open(bool admin = false) {
        page.reset(new PppoeSubscribersDesktopView(*subscribers, *plans, [admin] { return admin; }));
        page->resize(1280, 760);
        page->show();
        test::run(subscribers->refresh(true));
        test::run(plans->refresh(true));
        test::drainEvents();
    }
    // As a member of the derived class it is destroyed before the base's page would be. TearDown
    // has already reset the page by then, so the view never outlives its view model.
    std::unique_ptr<PppoeSubscriberViewModel> subscribers;
};

// Three subscribers around 10 May 2026: one day over, due on the day, and three days ahead. The
// last is the only one with a data allowance, which the usage button depends on.
TEST_F(PppoeSubscriberPages, DueTextsStatusAndTheActionBar) {
    secret("late", "qm|k:sub|exp:2026-05-09");
    secret("today", "qm|k:sub|exp:2026-05-10");
    secret("soon", "qm|k:sub|exp:2026-05-13|dl:1000");
    open();
    auto* ring = page->findChild<QWidget*>(QStringLiteral("pppoeSubsBusy"));
    EXPECT_TRUE(qobject_cast<Spinner*>(ring)) << "the toolbar's progress ring is the screens' spinner";
    EXPECT_FALSE(ring->isVisible()) << "no ring once the reload is over";
    const QDate today(2026, 5, 10);
    EXPECT_EQ(PppoeSubscribersDesktopView::dueText(find("late"), today), "1 days ago");
    EXPECT_EQ(PppoeSubscribersDesktopView::dueText(find("today"), today), "due today");
    EXPECT_EQ(PppoeSubscribersDesktopView::dueText(find("soon"), today), "3d left");
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"));
    EXPECT_EQ(table->cellText(0, 1), "late") << "most urgent first";

    auto* bar = page->findChild<QWidget*>(QStringLiteral("pppoeSubsBar"));
    EXPECT_FALSE(bar->isVisible());
    // With the most urgent first, the third row is "soon", due on 13 May.
    table->activateRow(2);
    EXPECT_TRUE(bar->isVisible());
    // The title gives the name and the username. No nm: is stored, so the username stands in for
    // the name as well.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pppoeSubsBarTitle"))->text(), "soon  ·  soon");
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("pppoeSubsReset"))->isVisible())
        << "only a shop admin resets usage";
    // No session was added, so there is nothing to disconnect.
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("pppoeSubsDisconnect"))->isVisible());

    // No live session any more: the toast, nothing sent.
    const int before = server->countReceived(QStringLiteral("/ppp/active/remove"));
    // Called directly because the button is hidden for someone offline. It stands for a session
    // that ended between the page's last read and the click.
    static_cast<PppoeSubscribersDesktopView*>(page.get())
        ->runAction(PppoeSubscribersDesktopView::SubAction::disconnect, find("soon"));
    ASSERT_TRUE(test::spinUntil([] { return currentAppToast() != nullptr; }));
    EXPECT_EQ(currentAppToast()->text(), "That session has already ended.");
    // The toast must come from what the page knows already, without a command to the router.
    EXPECT_EQ(server->countReceived(QStringLiteral("/ppp/active/remove")), before);

    // The bar's signs: a money sign on the green payment button, a block sign, a red delete.
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("pppoeSubsPay"))->icon().isNull());
    EXPECT_EQ(inkOf(page->findChild<QPushButton*>(QStringLiteral("pppoeSubsSuspend"))->icon()),
              std::optional<QRgb>(DesktopTheme::error.rgb()));
    EXPECT_EQ(inkOf(page->findChild<QToolButton*>(QStringLiteral("pppoeSubsDelete"))->icon()),
              std::optional<QRgb>(DesktopTheme::error.rgb()));
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("pppoeSubsDisconnect"))->icon().isNull());

    // The owner stands as a shop admin: "Reset usage" shows for a metered subscriber.
    page.reset();
    open(true);
    // The new page has no row picked yet, so the row is picked again. "soon" has dl:1000, so there
    // is usage to reset.
    page->findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"))->activateRow(2);
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("pppoeSubsReset"))->isVisible());
}

// The Data cell: the meter in its level's colour and, under it, a thin bar of
// the used share; a subscriber without a limit reads "Unlimited" with no bar.
TEST_F(PppoeSubscriberPages, TheDataCellDrawsTheUsedShareAsAThinBarInItsLevelsColours) {
    // The used shares are 25, 85 and 100 per cent, one for each colour level, and a fourth
    // subscriber has no allowance at all.
    secret("light", "qm|k:sub|st:active|exp:2026-06-01|dl:1000|used:250");
    secret("heavy", "qm|k:sub|st:active|exp:2026-06-02|dl:1000|used:850");
    secret("full", "qm|k:sub|st:active|exp:2026-06-03|dl:1000|used:1000");
    secret("free", "qm|k:sub|st:active|exp:2026-06-04");
    open();
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"));
    ASSERT_TRUE(table);
    const int data = 5;
    ASSERT_EQ(table->dataFor(-1, table->columnOffset() + data, Qt::DisplayRole).toString(), "Data");
    // The bar is painted and is no widget that could be asked for its size, so the test takes one
    // picture of the table and reads the pixels of each cell.
    const QImage shot = table->body()->viewport()->grab().toImage();
    const struct {
        const char* name;
        const char* text;
        QColor fill;
        QColor track;
        double share;
    } cases[] = {
        {"light", "250 MB / 1000 MB (25%)", DesktopTheme::accent, DesktopTheme::accentContainer, 0.25},
        {"heavy", "850 MB / 1000 MB (85%)", DesktopTheme::warning, DesktopTheme::warningTrack, 0.85},
        {"full", "1000 MB / 1000 MB (100%)", DesktopTheme::error, DesktopTheme::errorTrack, 1.0},
        {"free", "Unlimited", QColor(), QColor(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = rowWith(*table, 2, QLatin1String(c.name));
        ASSERT_GE(row, 0);
        EXPECT_EQ(table->cellText(row, data), QString::fromUtf8(c.text));
        // In the viewport's coordinates, the same as those of the picture.
        const QRect cell = table->body()->visualRect(table->body()->model()->index(row, table->columnOffset() + data));
        // The bar's lines: those of the cell that its colours cross (the
        // meter's text, in the fill colour too, crosses none).
        int filled = 0;
        int unfilled = 0;
        int lines = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            int f = 0;
            int t = 0;
            for (int x = cell.left(); x <= cell.right(); ++x) {
                // Counts exact matches with the two colours of the level, so smoothed pixels count
                // as neither.
                const QRgb px = shot.pixel(x, y);
                if (c.fill.isValid() && px == c.fill.rgb()) ++f;
                if (c.track.isValid() && px == c.track.rgb()) ++t;
                // For the subscriber without an allowance no pixel may have any of the three track
                // colours, whichever level a stray bar might be drawn in.
                for (const QColor& other :
                     {DesktopTheme::accentContainer, DesktopTheme::warningTrack, DesktopTheme::errorTrack})
                    if (!c.track.isValid()) {
                        EXPECT_NE(px, other.rgb()) << "no bar without a limit";
                    }
            }
            // A line belongs to the bar only if its colours fill at least half the cell. Text
            // strokes in the fill colour cover much less and drop out.
            if (f + t < cell.width() / 2) continue;
            ++lines;
            // Keeps the widest line, which gives the best measure of the share.
            if (f + t > filled + unfilled) filled = f, unfilled = t;
        }
        // Without an allowance nothing was counted, and the division below would have 0 as its
        // divisor.
        if (!c.fill.isValid()) continue;
        // The tolerance covers rounding to pixels and smoothed edges: for 85 per cent, anything
        // from 0.79 to 0.91 passes. The levels still stay apart.
        EXPECT_NEAR(double(filled) / (filled + unfilled), c.share, 0.06);
        EXPECT_GE(lines, 4);
        EXPECT_LE(lines, 5);
    }
}

// The Status cell's sign in the colour of its text, by the first rule that holds.
TEST_F(PppoeSubscriberPages, TheStatusCellShowsTheSignOfItsRule) {
    // "late" and "soon" are stored as active, yet the due date decides: a day over reads Overdue,
    // three days ahead Due soon. "fine" has 51 days left, and "rest" shows Paused from its stored
    // status.
    secret("late", "qm|k:sub|st:active|exp:2026-05-09");
    secret("soon", "qm|k:sub|st:active|exp:2026-05-13");
    secret("fine", "qm|k:sub|st:active|exp:2026-06-30");
    secret("rest", "qm|k:sub|st:paused|exp:2026-06-30|op:Home 10M|pd:2026-05-01");
    open();
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"));
    ASSERT_TRUE(table);
    const struct {
        const char* name;
        const char* text;
        QColor ink;
    } cases[] = {
        {"late", "Overdue", DesktopTheme::error},
        {"soon", "Due soon", DesktopTheme::warning},
        {"fine", "Active", DesktopTheme::success},
        {"rest", "Paused", DesktopTheme::neutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int row = rowWith(*table, 1, QLatin1String(c.name));
        ASSERT_GE(row, 0);
        EXPECT_EQ(table->cellText(row, 0), QString::fromLatin1(c.text));
        // The sign sits on the Status cell itself, the first column after the offset.
        const QIcon sign = table->dataFor(row, table->columnOffset(), Qt::DecorationRole).value<QIcon>();
        EXPECT_EQ(inkOf(sign), std::optional<QRgb>(c.ink.rgb()));
    }
}

TEST_F(PppoeSubscriberPages, WithoutASellablePlanAddOnlyTellsWhy) {
    // Removes the base's plans and leaves one profile without the plan marker, so the list is not
    // empty but holds nothing that can be sold.
    router.clearMenu(QStringLiteral("/ppp/profile"));
    profile("default", "");
    open();
    page->findChild<QToolButton*>(QStringLiteral("pppoeSubsAdd"))->click();
    ASSERT_TRUE(test::spinUntil([] { return currentAppToast() != nullptr; }));
    EXPECT_EQ(currentAppToast()->text(), "Create a plan first — a subscriber needs a price and a billing cycle.");
    // Checked after the toast is up, when the click has had its effect.
    EXPECT_FALSE(shown<QDialog>(QStringLiteral("pppoeSubscriberDialog")));
}

TEST_F(PppoeSubscriberPages, TheDialogsCheckTheFormAndPreviewThePayment) {
    secret("tower9", "qm|k:sub|exp:2026-05-20");
    // Paused on 5 May with a due date of 20 May. On 10 May five days have been spent in the pause.
    secret("rest", "qm|k:sub|st:paused|exp:2026-05-20|op:Home 10M|pd:2026-05-05", "QM-EXPIRED");
    open();
    // Without a subscriber given, the dialog is the form for a new one.
    PppoeSubscriberDialog add(*subscribers, *plans, std::nullopt);
    const auto error = [&add] { return add.findChild<QLabel*>(QStringLiteral("pppoeSubError"))->text(); };
    EXPECT_EQ(error(), "Enter a username.");
    EXPECT_FALSE(add.findChild<QPushButton*>(QStringLiteral("pppoeSubSave"))->isEnabled());
    // Spaces are trimmed and case is ignored when looking for a taken name, so this collides with
    // tower9. The message keeps the capitals as typed.
    add.findChild<QLineEdit*>(QStringLiteral("pppoeSubUsername"))->setText(QStringLiteral(" TOWER9 "));
    add.findChild<QLineEdit*>(QStringLiteral("pppoeSubPassword"))->setText(QStringLiteral("secret1"));
    EXPECT_EQ(error(), "\"TOWER9\" is already taken.");
    add.findChild<QLineEdit*>(QStringLiteral("pppoeSubUsername"))->setText(QStringLiteral("x"));
    // The length is checked for the new name once it no longer collides with another subscriber.
    EXPECT_EQ(error(), "Username must be at least 3 characters.");

    PppoePlan home;
    for (const PppoePlan& p : plans->plans())
        if (p.name == QLatin1String("Home 10M")) home = p;
    EXPECT_EQ(pppoePlanEntry(home), "Home 10M — 15000 / 1 month");
    PppoeRenewDialog renew(*subscribers, *plans, find("rest"), home);
    EXPECT_TRUE(renew.preview().startsWith("Resuming from pause: 5 banked days are credited first."))
        << renew.preview().toStdString();
    // The five paused days move the due date from 20 to 25 May, and the plan's one month takes it
    // to 25 June.
    EXPECT_TRUE(renew.preview().contains("New due date: 2026-06-25")) << renew.preview().toStdString();
    EXPECT_TRUE(renew.preview().endsWith("Charge: 15000"));
    EXPECT_EQ(renew.windowTitle(), "Extend");
}

// "Open" on a page whose plan list was never read reads it before the detail opens.
TEST_F(PppoeSubscriberPages, OpeningADetailReadsThePlansFirstWhenNoneAreHeld) {
    secret("soon", "qm|k:sub|exp:2026-05-13");
    // Built by hand instead of with open(), which would read the plans and so remove the very case
    // under test.
    page.reset(new PppoeSubscribersDesktopView(*subscribers, *plans, [] { return false; }));
    test::run(subscribers->refresh(true));
    ASSERT_TRUE(plans->plans().isEmpty());
    // Forgets the commands sent so far, so a profile read counted below must have been caused by
    // "Open".
    server->clearReceived();
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"));
    ASSERT_TRUE(table);
    // The caller owns the menu, hence the unique_ptr. Its actions can be set off without showing
    // it.
    std::unique_ptr<QMenu> menu(table->contextMenuFor(0));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Open");
    menu->actions().first()->trigger();
    // The dialog waits for the plans to arrive from the router, so it cannot be expected right
    // after the trigger.
    ASSERT_TRUE(test::spinUntil([] { return shown<QDialog>(QStringLiteral("pppoeDetailDialog")) != nullptr; }));
    EXPECT_FALSE(plans->plans().isEmpty()) << "the plans were read before the detail opened";
    EXPECT_GE(server->countReceived(QStringLiteral("/ppp/profile/print")), 1);
    shown<QDialog>(QStringLiteral("pppoeDetailDialog"))->reject();
    test::drainEvents();
}

TEST_F(PppoeSubscriberPages, TheDetailDialogShowsTheRowsAndHidesThePasswordUntilAsked) {
    secret("rest", "qm|k:sub|st:paused|exp:2026-05-20|op:Home 10M|pd:2026-05-05|ph:0955|dl:1000|used:805",
           "QM-EXPIRED");
    // Added directly because the secret() helper gives every subscriber a password.
    router.addItem(QStringLiteral("/ppp/secret"),
                   {{"name", "nopass"}, {"password", ""}, {"profile", "Home 10M"}, {"comment", "qm|k:sub"}});
    open();
    QStringList copied;
    std::optional<QString> edited;
    // Editing and copying go out through the two callbacks, so the test can record them without a
    // page and without the system clipboard.
    PppoeDetailDialog detail(
        *subscribers, find("rest"), [&](const PppoeSubscriber& s) { edited = s.username; },
        [&](const QString& text) { copied << text; });
    // The secret's profile is QM-EXPIRED while paused. The subtitle shows the plan kept in op:
    // instead, the one the customer pays for.
    EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("pppoeDetailSubtitle"))->text(), "rest  ·  Home 10M");
    const QList<QPair<QString, QString>> rows = detail.rows();
    QStringList labels;
    for (const auto& [label, value] : rows) labels << label;
    // Details that are not stored have no row: there is no address here, so no label for it.
    EXPECT_EQ(labels, (QStringList{"Status", "Due", "Paused since", "Phone", "Connection", "Data used", "Password"}));
    EXPECT_EQ(rows.value(0).second, "Paused");
    EXPECT_EQ(rows.value(1).second, "2026-05-20");
    EXPECT_EQ(rows.value(2).second, "2026-05-05");
    EXPECT_EQ(rows.value(3).second, "0955");
    EXPECT_EQ(rows.value(4).second, "Offline");
    // 805 of 1000 is 80.5 per cent, shown without the fraction and not rounded up.
    EXPECT_EQ(rows.value(5).second, "805 MB / 1000 MB (80%)");
    // Ties the note to the state instead of expecting it outright: it must be there when no
    // pending usage is known and absent when it is.
    EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("pppoeDetailSync")) != nullptr,
              !subscribers->usageFor(find("rest")).pendingMb)
        << "the note stands only while no live counters were read";

    auto* password = detail.findChild<QLabel*>(QStringLiteral("pppoeDetailPassword"));
    auto* toggle = detail.findChild<QToolButton*>(QStringLiteral("pppoeDetailPasswordToggle"));
    ASSERT_TRUE(password && toggle);
    EXPECT_EQ(password->text(), QString(4, QChar(0x2022))) << "hidden when the dialog opens";
    EXPECT_EQ(toggle->toolTip(), "Show password");
    toggle->click();
    EXPECT_EQ(password->text(), "pw12");
    EXPECT_EQ(toggle->toolTip(), "Hide password");
    detail.findChild<QToolButton*>(QStringLiteral("pppoeDetailPasswordCopy"))->click();
    EXPECT_EQ(copied, QStringList{"pw12"});
    ASSERT_TRUE(test::spinUntil([] { return currentAppToast() != nullptr; }));
    EXPECT_EQ(currentAppToast()->text(), "Password copied.");
    detail.findChild<QToolButton*>(QStringLiteral("pppoeDetailEdit"))->click();
    EXPECT_EQ(edited, std::optional<QString>("rest"));

    // Both callbacks are empty, which is fine as long as neither editing nor copying is asked for.
    // With no password there is nothing to show or copy, so those buttons are not created.
    PppoeDetailDialog empty(*subscribers, find("nopass"), {}, {});
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("pppoeDetailPassword"))->text(), "not set");
    EXPECT_FALSE(empty.findChild<QToolButton*>(QStringLiteral("pppoeDetailPasswordToggle")));
    EXPECT_FALSE(empty.findChild<QToolButton*>(QStringLiteral("pppoeDetailPasswordCopy")));
    EXPECT_FALSE(empty.findChild<QWidget*>(QStringLiteral("pppoeDetailUsage"))) << "no data limit, no usage row";

    // Gone from the router: after the reload only the note and Close.
    router.clearMenu(QStringLiteral("/ppp/secret"));
    // The detail dialog is still open on "rest" and has to notice by itself that the reload no
    // longer brings the subscriber.
    test::run(subscribers->refresh(true));
    test::drainEvents();
    EXPECT_TRUE(detail.findChild<QLabel*>(QStringLiteral("pppoeDetailGone")));
    EXPECT_EQ(detail.findChild<QLabel*>(QStringLiteral("pppoeDetailGone"))->text(),
              "This subscriber is no longer on the router.");
    // No stale values may stand beside the note that the subscriber is gone.
    EXPECT_TRUE(detail.rows().isEmpty());

    // "Open" on the page opens the details, and its edit icon the edit dialog.
    secret("tower9", "qm|k:sub|exp:2026-05-20");
    test::run(subscribers->refresh(true));
    test::drainEvents();
    auto* table = page->findChild<DesktopTableView*>(QStringLiteral("pppoeSubsTable"));
    // tower9 is now the only secret on the router, so it is the first row.
    std::unique_ptr<QMenu> menu(table->contextMenuFor(0));
    ASSERT_TRUE(menu && !menu->actions().isEmpty());
    menu->actions().first()->trigger();
    ASSERT_TRUE(test::spinUntil([] { return shown<QDialog>(QStringLiteral("pppoeDetailDialog")) != nullptr; }));
    shown<QDialog>(QStringLiteral("pppoeDetailDialog"))
        ->findChild<QToolButton*>(QStringLiteral("pppoeDetailEdit"))
        ->click();
    ASSERT_TRUE(test::spinUntil([] { return shown<QDialog>(QStringLiteral("pppoeSubscriberDialog")) != nullptr; }));
    // The detail closes when editing begins, so the two dialogs never lie over each other with
    // different states of the same subscriber.
    EXPECT_FALSE(shown<QDialog>(QStringLiteral("pppoeDetailDialog")));
}

} // namespace
} // namespace qm::pppoe_pages_test
