// A shop with two routers on two standalone simulators: Front's screens stay
// open while Back is chosen in My Shops, then a writing action is pressed on
// each of Front's screens. Back must be left as it was, and the screen must
// show the stop or a refusal, never a success.
#include "core/services/upgrade/up_to_date_session.h"
#include "features/dashboard/view_desktop/router_auto_upgrade_gate.h"
#include "features/pppoe/model/subscriber_meta.h"
#include "features/profile/view_desktop/my_shops_desktop_view.h"
#include "l10n/app_localizations.h"
#include "tests/app/router_journey_support.h"

#include <QComboBox>
#include <QToolButton>

namespace qm::router_journey_tests {

namespace {

const QString kStopped = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
const QHostAddress kFront(QStringLiteral("127.0.0.1"));
const QHostAddress kBack(QStringLiteral("127.0.0.2"));

// Front on 127.0.0.1 (the base's simulator) and Back on 127.0.0.2, each with its own state file.
class TwoRouterJourneyRun : public FirstSaleJourneyRun {
protected:
    void SetUp() override {
        // Each simulator starts from its own state file, which gives it the radio of its Wi-Fi interface.
        ASSERT_TRUE(writeRadio(dir.filePath(QStringLiteral("sim.json"))));
        ASSERT_TRUE(writeRadio(dir.filePath(QStringLiteral("back.json"))));
        FirstSaleJourneyRun::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startSimOn(backSim, kBack.toString(), dir.filePath(QStringLiteral("back.json")), backOutput))
            << backOutput.toStdString();
        // A second router of its own: another ether1 address, so another serial.
        QString ether1;
        for (const QStringList& s :
             simApi({QStringLiteral("/interface/ethernet/print"), QStringLiteral("?default-name=ether1")}, kBack)
                 .sentences)
            for (const QString& w : s)
                if (w.startsWith(QStringLiteral("=.id="))) ether1 = w.mid(5);
        ASSERT_FALSE(ether1.isEmpty());
        const sim::RemoteApiAnswer mac =
            simApi({QStringLiteral("/interface/ethernet/set"), QStringLiteral("=.id=") + ether1,
                    QStringLiteral("=mac-address=4C:5E:0C:AA:BB:02")},
                   kBack);
        ASSERT_TRUE(mac.ok) << mac.error.toStdString();
    }
    void TearDown() override {
        delete frontShell.data();
        stopSimProcess(backSim);
        FirstSaleJourneyRun::TearDown();
    }

    static bool writeRadio(const QString& path) {
        sim::SimRouter radio;
        radio.defineMenu(QStringLiteral("/interface/wifi"));
        radio.addItem(QStringLiteral("/interface/wifi"),
                      {{QStringLiteral("name"), QStringLiteral("wifi1")},
                       {QStringLiteral("configuration.ssid"), QStringLiteral("Shop")},
                       {QStringLiteral("security.authentication-types"), QStringLiteral("wpa2-psk")},
                       {QStringLiteral("security.passphrase"), QStringLiteral("shop-key-1")},
                       {QStringLiteral("disabled"), QStringLiteral("false")}});
        QString error;
        return radio.saveFile(path, &error);
    }

    // The same plan, the same bridge layout and the same radios on both routers.
    void seed(const QHostAddress& host) {
        const QString plan = SubscriberMeta::plan(BillingCycle(30, CycleUnit::days), 0, 15000).toComment();
        const QList<QStringList> writes{
            {QStringLiteral("/ppp/profile/add"), QStringLiteral("=name=Home 10M"),
             QStringLiteral("=rate-limit=10M/10M"), QStringLiteral("=comment=") + plan},
            {QStringLiteral("/interface/bridge/add"), QStringLiteral("=name=QM_Bridge")},
            {QStringLiteral("/interface/vlan/add"), QStringLiteral("=name=vlan_hotspot"), QStringLiteral("=vlan-id=20"),
             QStringLiteral("=interface=QM_Bridge")},
            {QStringLiteral("/interface/vlan/add"), QStringLiteral("=name=vlan_pppoe"), QStringLiteral("=vlan-id=30"),
             QStringLiteral("=interface=QM_Bridge")},
        };
        for (const QStringList& w : writes) {
            const sim::RemoteApiAnswer a = simApi(w, host);
            ASSERT_TRUE(a.ok) << w.join(QLatin1Char(' ')).toStdString() << ": " << a.error.toStdString();
        }
        // ether3 a hotspot port of the shop's bridge.
        QString portId;
        for (const QStringList& s :
             simApi({QStringLiteral("/interface/bridge/port/print"), QStringLiteral("?interface=ether3")}, host)
                 .sentences)
            for (const QString& w : s)
                if (w.startsWith(QStringLiteral("=.id="))) portId = w.mid(5);
        const sim::RemoteApiAnswer port =
            portId.isEmpty()
                ? simApi({QStringLiteral("/interface/bridge/port/add"), QStringLiteral("=bridge=QM_Bridge"),
                          QStringLiteral("=interface=ether3"), QStringLiteral("=pvid=20")},
                         host)
                : simApi({QStringLiteral("/interface/bridge/port/set"), QStringLiteral("=.id=") + portId,
                          QStringLiteral("=bridge=QM_Bridge"), QStringLiteral("=pvid=20")},
                         host);
        ASSERT_TRUE(port.ok) << port.error.toStdString();
    }

    // What a row's write would change on a router, as the router prints it.
    QStringList stateOf(const QHostAddress& host, const QStringList& menus) const {
        QStringList out;
        for (const QString& menu : menus)
            for (const QStringList& s : simApi({menu + QStringLiteral("/print")}, host).sentences)
                out << menu + QLatin1Char(' ') + s.join(QLatin1Char(' '));
        return out;
    }

    // The router list's row of `name`, opened locally.
    void openFromTheList(const QString& name) {
        AppRouter::instance().go(QStringLiteral("/router-select"));
        RouterSelectDesktopView* list = nullptr;
        int row = -1;
        ASSERT_TRUE(runOn(
            [&] {
                list = qobject_cast<RouterSelectDesktopView*>(AppRouter::instance().currentPage());
                if (!list || list->table()->pageItems().size() != 2) return false;
                for (int r = 0; r < 2; ++r)
                    if (list->table()->cellText(r, 0) == name) row = r;
                return row >= 0;
            },
            kJourneyStep));
        list->table()->activateRow(row);
        QDialog* mode = nullptr;
        ASSERT_TRUE(runOn([&] { return (mode = journeyDialog(QStringLiteral("connectModeDialog"))) != nullptr; }));
        mode->findChild<QPushButton*>(QStringLiteral("modeTileLocal"))->click();
        ASSERT_TRUE(runOn([&] { return journeyPath() == QLatin1String("/dashboard") && selectedName() == name; }))
            << journeyPath().toStdString();
    }

    // The name of the router the program has open.
    static QString selectedName() {
        const auto open = SharedPrefsService::routerMap();
        return open ? open->value(QStringLiteral("name")).toString() : QString();
    }

    // Back chosen in My Shops' router table through "Choose Connection". The
    // shell that follows replaces the one holding Front's screens; that one is
    // kept and shown as a window of its own, so its screens stay on screen.
    void chooseBackInMyShops() {
        QWidget* panel = openPanel(QStringLiteral("shops.myShops"));
        ASSERT_TRUE(panel);
        auto* shops = panel->findChild<MyShopsDesktopView*>();
        ASSERT_TRUE(shops);
        DesktopTableView* table = nullptr;
        int row = -1;
        ASSERT_TRUE(runOn(
            [&] {
                row = -1;
                table = shops->routerTable() ? shops->routerTable()->table() : nullptr;
                if (!table || table->pageItems().size() != 2) return false;
                for (int r = 0; r < 2; ++r)
                    if (table->cellText(r, 0) == QLatin1String("Back")) row = r;
                return row >= 0;
            },
            kJourneyStep))
            << "My Shops does not list both routers";
        frontShell = AppRouter::instance().currentPage();
        QPointer<QWidget> kept = frontShell;
        const auto keep = QObject::connect(&AppRouter::instance(), &AppRouter::navigated, [kept] {
            if (kept) QCoreApplication::removePostedEvents(kept, QEvent::DeferredDelete);
        });
        table->activateRow(row);
        QDialog* mode = nullptr;
        ASSERT_TRUE(runOn([&] { return (mode = journeyDialog(QStringLiteral("myShopsModeDialog"))) != nullptr; }));
        mode->findChild<QPushButton*>(QStringLiteral("myShopsModeLocal"))->click();
        const bool switched = runOn([&] {
            return selectedName() == QLatin1String("Back") && AppRouter::instance().currentPage() != frontShell;
        });
        QObject::disconnect(keep);
        ASSERT_TRUE(switched) << "Back was not opened: " << selectedName().toStdString();
        ASSERT_TRUE(frontShell) << "Front's screens were closed";
        frontShell->setParent(nullptr);
        frontShell->resize(1200, 800);
        frontShell->show();
        qm::test::drainEvents();
    }

    // The toasts shown since `from`, joined.
    QString toastsSince(qsizetype from) const { return toasts.mid(from).join(QStringLiteral(" | ")); }

    // Front's screens opened, then `onFront` run on them, then Back chosen.
    void openScreensAndSwitch(const std::function<void()>& onFront = {}) {
        ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
        ASSERT_NO_FATAL_FAILURE(addByHand(QStringLiteral("Front"), kFront.toString()));
        ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
        AppRouter::instance().go(QStringLiteral("/router-select"));
        ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/router-select"); }));
        ASSERT_NO_FATAL_FAILURE(addByHand(QStringLiteral("Back"), kBack.toString()));
        ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
        ASSERT_EQ(shopRouterCount(), 2);
        ASSERT_NO_FATAL_FAILURE(seed(kFront));
        ASSERT_NO_FATAL_FAILURE(seed(kBack));
        ASSERT_NO_FATAL_FAILURE(openFromTheList(QStringLiteral("Front")));

        plans = openPanel(QStringLiteral("pppoe.plans"));
        lan = openPanel(QStringLiteral("lan"));
        wifi = openPanel(QStringLiteral("wifi"));
        ASSERT_TRUE(plans && lan && wifi);
        // Each screen shows Front's own rows before the switch.
        planTable = plans->findChild<DesktopTableView*>(QStringLiteral("pppoePlansTable"));
        portTable = lan->findChild<DesktopTableView*>(QStringLiteral("lanPorts"));
        ASSERT_TRUE(planTable);
        ASSERT_TRUE(runOn([&] { return planRow() >= 0; }, kJourneyStep)) << "Front's plan is not listed";
        ASSERT_TRUE(runOn(
            [&] {
                portTable = lan->findChild<DesktopTableView*>(QStringLiteral("lanPorts"));
                return portRow() >= 0;
            },
            kJourneyStep))
            << "Front's ports are not listed";
        ASSERT_TRUE(runOn([&] { return wifiSave() != nullptr; }, kJourneyStep)) << "Front's radios are not shown";
        shot(QStringLiteral("two-01-front"));
        if (onFront) {
            ASSERT_NO_FATAL_FAILURE(onFront());
        }

        ASSERT_NO_FATAL_FAILURE(chooseBackInMyShops());
        shot(QStringLiteral("two-02-back"));
    }

    int planRow() const {
        if (!planTable) return -1;
        for (int r = 0; r < static_cast<int>(planTable->pageItems().size()); ++r)
            if (planTable->cellText(r, 0) == QLatin1String("Home 10M")) return r;
        return -1;
    }
    int portRow() const {
        if (!portTable) return -1;
        for (int r = 0; r < static_cast<int>(portTable->pageItems().size()); ++r)
            if (portTable->cellText(r, 0).startsWith(QLatin1String("ether3"))) return r;
        return -1;
    }
    QPushButton* wifiSave() const {
        if (!wifi) return nullptr;
        for (QPushButton* b : wifi->findChildren<QPushButton*>())
            if (b->objectName().startsWith(QLatin1String("wifiSave_")) && b->isVisible()) return b;
        return nullptr;
    }

    // Clicks `yes` of the dialog `name` once it shows.
    bool answer(const QString& name, const QString& yes) {
        QDialog* d = nullptr;
        if (!runOn([&] { return (d = journeyDialog(name)) != nullptr; }, kJourneyStep)) return false;
        auto* button = d->findChild<QPushButton*>(yes);
        if (!button) return false;
        button->click();
        return true;
    }

    // Waits for a toast after `from` and checks it is the stop or a refusal, not `success`.
    void expectRefused(qsizetype from, const QString& success) {
        EXPECT_TRUE(runOn([&] { return toasts.size() > from; }, kJourneyStep)) << "the screen said nothing";
        const QString said = toastsSince(from);
        EXPECT_TRUE(said.contains(kStopped)) << said.toStdString();
        EXPECT_FALSE(said.contains(success)) << said.toStdString();
    }

    void pressPlanDelete();
    void pressPortRole();

    // The toasts' count when the last action was pressed.
    qsizetype pressedAt = 0;
    std::unique_ptr<QProcess> backSim;
    QString backOutput;
    QPointer<QWidget> frontShell;
    QPointer<QWidget> plans;
    QPointer<QWidget> lan;
    QPointer<QWidget> wifi;
    QPointer<DesktopTableView> planTable;
    QPointer<DesktopTableView> portTable;
};

// Front's plan picked and its delete pressed; the confirmation then shows.
void TwoRouterJourneyRun::pressPlanDelete() {
    const int row = planRow();
    ASSERT_GE(row, 0);
    planTable->activateRow(row);
    auto* remove = plans->findChild<QToolButton*>(QStringLiteral("pppoePlansDelete"));
    ASSERT_TRUE(remove && remove->isEnabled());
    pressedAt = toasts.size();
    remove->click();
    ASSERT_TRUE(runOn([] { return journeyDialog(QStringLiteral("pppoePlanDeleteConfirm")) != nullptr; }, kJourneyStep));
}

// ether3's role change to PPPoE chosen in its drop-down; the confirmation then shows.
void TwoRouterJourneyRun::pressPortRole() {
    ASSERT_GE(portRow(), 0);
    auto* roles = lan->findChild<QComboBox*>(QStringLiteral("lanRole-ether3"));
    ASSERT_TRUE(roles && roles->isEnabled());
    const int pppoe = roles->findText(AppLocalizations::current().text("lanRolePppoe"));
    ASSERT_GE(pppoe, 0) << "the drop-down offered no PPPoE role";
    pressedAt = toasts.size();
    roles->setCurrentIndex(pppoe);
    emit roles->activated(pppoe);
    ASSERT_TRUE(runOn([] { return journeyDialog(QStringLiteral("roleChangeDialog")) != nullptr; }, kJourneyStep));
}

const QStringList kPlanMenus{QStringLiteral("/ppp/profile")};
const QStringList kPortMenus{QStringLiteral("/interface/bridge/port"), QStringLiteral("/interface/bridge/vlan")};

QString portRoleDone() {
    const AppLocalizations& l = AppLocalizations::current();
    return l.format("lanRoleDone", {QStringLiteral("ether3"), l.text("lanRolePppoe")});
}

// The identifier of the router open on the dashboard when it is `name`, else empty.
QString dashboardRouterId(const QString& name) {
    if (journeyPath() != QLatin1String("/dashboard")) return {};
    const auto open = SharedPrefsService::routerMap();
    if (!open || open->value(QStringLiteral("name")).toString() != name) return {};
    return open->value(QStringLiteral("id")).toString();
}

// Two routers added one after the other in one run, then each opened again.
class EntryUpdateJourneyRun : public TwoRouterJourneyRun {
protected:
    // Waits for the entry check on `name`'s dashboard to note its run, and
    // says whether it left the router current for this session.
    bool entryUpdated(const QString& name) {
        QString id;
        const bool noted = runOn([&] {
            id = dashboardRouterId(name);
            return !id.isEmpty() && SharedPrefsService::entryChecked(id).has_value() &&
                   !RouterAutoUpgrade::entryCheckRunning();
        });
        EXPECT_TRUE(noted) << "no entry check was noted on " << name.toStdString() << " ("
                           << journeyPath().toStdString() << ")";
        EXPECT_TRUE(UpToDateSession::heldBack(id).isEmpty()) << name.toStdString() << ": steps held back";
        if (auto* gate = journeyWidget<RouterAutoUpgradeGate>()) {
            EXPECT_FALSE(gate->noteText().has_value())
                << name.toStdString() << ": " << gate->noteText().value_or(QString()).toStdString();
        }
        return noted && UpToDateSession::isCurrent(id);
    }

    // The router's clock against Myanmar time, in seconds, and its zone.
    std::pair<qint64, QString> clockOf(const QHostAddress& host) const {
        QString date, time, zone;
        for (const QStringList& s : simApi({QStringLiteral("/system/clock/print")}, host).sentences)
            for (const QString& w : s) {
                if (w.startsWith(QStringLiteral("=date="))) date = w.mid(6);
                if (w.startsWith(QStringLiteral("=time="))) time = w.mid(6);
                if (w.startsWith(QStringLiteral("=time-zone-name="))) zone = w.mid(16);
            }
        const QDateTime router =
            QDateTime::fromString(date + QLatin1Char(' ') + time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QDateTime myanmar = QDateTime::currentDateTimeUtc().addSecs(6 * 3600 + 1800);
        myanmar.setTimeSpec(Qt::LocalTime);
        QDateTime naive = router;
        naive.setTimeSpec(Qt::LocalTime);
        return {naive.isValid() ? naive.secsTo(myanmar) : std::numeric_limits<qint64>::max(), zone};
    }

    // The usage counter rules on the router.
    int usageCounters(const QHostAddress& host) const {
        int n = 0;
        for (const QString& row : stateOf(host, {QStringLiteral("/ip/firewall/mangle")}))
            if (row.contains(QStringLiteral("[qm-us-v2]"))) ++n;
        return n;
    }

    void expectUpToDate(const QHostAddress& host, const char* name) {
        const auto [skew, zone] = clockOf(host);
        EXPECT_EQ(zone, QStringLiteral("Asia/Yangon")) << name;
        EXPECT_LE(std::abs(skew), 60) << name << ": the clock is " << skew << "s off Myanmar time";
        EXPECT_GT(usageCounters(host), 0) << name << ": no usage counters";
    }
};

} // namespace

// Each router added gets the dashboard-entry update, whichever came first.
TEST(TwoRouterJourney, EveryRouterAddedGetsTheEntryUpdateItsClockAndItsCounters) {
    EXPECT_TRUE(
        journeyPasses(QStringLiteral("AddFrontAddBackOpenEach"), QStringLiteral("EntryUpdateJourneyRun"), true));
}

TEST_F(EntryUpdateJourneyRun, DISABLED_AddFrontAddBackOpenEach) {
    // Each router serves a hotspot, which its usage counters count.
    for (const QHostAddress& host : {kFront, kBack}) {
        const sim::RemoteApiAnswer hotspot = simApi(
            {QStringLiteral("/ip/hotspot/add"), QStringLiteral("=name=hs1"), QStringLiteral("=interface=ether2")},
            host);
        ASSERT_TRUE(hotspot.ok) << hotspot.error.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    ASSERT_NO_FATAL_FAILURE(addByHand(QStringLiteral("Front"), kFront.toString()));
    EXPECT_TRUE(entryUpdated(QStringLiteral("Front")));
    AppRouter::instance().go(QStringLiteral("/router-select"));
    ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/router-select"); }));
    ASSERT_NO_FATAL_FAILURE(addByHand(QStringLiteral("Back"), kBack.toString()));
    EXPECT_TRUE(entryUpdated(QStringLiteral("Back")));
    expectUpToDate(kFront, "Front");
    expectUpToDate(kBack, "Back");

    // Opened again: each stays current, and nothing is noted over it.
    for (const QString& name : {QStringLiteral("Front"), QStringLiteral("Back")}) {
        ASSERT_NO_FATAL_FAILURE(openFromTheList(name));
        EXPECT_TRUE(entryUpdated(name)) << name.toStdString();
    }
    expectUpToDate(kFront, "Front");
    expectUpToDate(kBack, "Back");
}

// One journey per screen and moment: each opens all three of Front's screens
// and switches, then presses (or answers) the one screen's writing action.
TEST(TwoRouterJourney, AWifiSaveOnFrontsOpenScreenNeverReachesBack) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("WifiSave"), QStringLiteral("TwoRouterJourneyRun"), true));
}

TEST(TwoRouterJourney, APppoePlanDeleteConfirmedAfterTheSwitchNeverReachesBack) {
    EXPECT_TRUE(
        journeyPasses(QStringLiteral("PppoePlanDeleteConfirmedLate"), QStringLiteral("TwoRouterJourneyRun"), true));
}

TEST(TwoRouterJourney, ALanPortRoleChangeConfirmedAfterTheSwitchNeverReachesBack) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("LanPortRoleConfirmedLate"), QStringLiteral("TwoRouterJourneyRun"), true));
}

// The screens follow the selection: once Back is chosen they drop Front's
// rows and read Back's, so what is pressed after the switch is Back's own. The
// action is pressed on Front's row and its confirmation answered after the switch.
TEST_F(TwoRouterJourneyRun, DISABLED_WifiSave) {
    qsizetype from = 0;
    ASSERT_NO_FATAL_FAILURE(openScreensAndSwitch([&] {
        QPushButton* save = wifiSave();
        ASSERT_TRUE(save);
        auto* ssid = save->parentWidget()->findChild<QWidget*>(
            save->objectName().replace(QStringLiteral("wifiSave_"), QStringLiteral("wifiSsid_")));
        ASSERT_TRUE(ssid);
        auto* typed = ssid->findChild<QLineEdit*>();
        ASSERT_TRUE(typed);
        typed->setText(QStringLiteral("Front Guests"));
        emit typed->textEdited(typed->text());
        ASSERT_TRUE(save->isEnabled());
        from = toasts.size();
        save->click();
        ASSERT_TRUE(runOn([] { return journeyDialog(QStringLiteral("wifiConfirm")) != nullptr; }, kJourneyStep));
    }));
    const QStringList menus{QStringLiteral("/interface/wireless"),
                            QStringLiteral("/interface/wireless/security-profiles"), QStringLiteral("/interface/wifi")};
    const QStringList back = stateOf(kBack, menus);
    ASSERT_TRUE(back.join(QLatin1Char(' ')).contains(QStringLiteral("=configuration.ssid=Shop")));
    ASSERT_TRUE(answer(QStringLiteral("wifiConfirm"), QStringLiteral("wifiConfirmOk")));
    expectRefused(from, AppLocalizations::current().text("wifiSaved"));
    EXPECT_EQ(stateOf(kBack, menus), back);
}

TEST_F(TwoRouterJourneyRun, DISABLED_PppoePlanDeleteConfirmedLate) {
    ASSERT_NO_FATAL_FAILURE(openScreensAndSwitch([&] { pressPlanDelete(); }));
    const QStringList back = stateOf(kBack, kPlanMenus);
    ASSERT_TRUE(back.join(QLatin1Char(' ')).contains(QStringLiteral("=name=Home 10M")));
    ASSERT_TRUE(answer(QStringLiteral("pppoePlanDeleteConfirm"), QStringLiteral("pppoePlanDeleteConfirmConfirm")));
    expectRefused(pressedAt, AppLocalizations::current().text("pppoePlanDeleted"));
    EXPECT_EQ(stateOf(kBack, kPlanMenus), back);
}

TEST_F(TwoRouterJourneyRun, DISABLED_LanPortRoleConfirmedLate) {
    ASSERT_NO_FATAL_FAILURE(openScreensAndSwitch([&] { pressPortRole(); }));
    const QStringList back = stateOf(kBack, kPortMenus);
    ASSERT_TRUE(answer(QStringLiteral("roleChangeDialog"), QStringLiteral("roleChangeConfirm")));
    expectRefused(pressedAt, portRoleDone());
    EXPECT_EQ(stateOf(kBack, kPortMenus), back);
}

} // namespace qm::router_journey_tests
