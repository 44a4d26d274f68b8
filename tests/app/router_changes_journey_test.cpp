// Router changes pressed on the standalone simulator, as the README starts it:
// the VLAN migration of an old two-bridge router run to its end, and Upgrade &
// Repair while the simulator stops answering.
#include "core/services/upgrade/up_to_date_session.h"
#include "l10n/app_localizations.h"
#include "tests/app/router_journey_support.h"
#include "tools/routersim/sim_system.h"

namespace qm::router_journey_tests {

namespace {

// What the panel says of a router that no longer takes the program's connections.

// The shop's router, opened from the start page on the standalone simulator.
class RouterChangesJourneyRun : public FirstSaleJourneyRun {
protected:
    void TearDown() override {
        FirstSaleJourneyRun::TearDown();
        // What the simulator said, for a failed journey.
        if (HasFailure() && simProcess)
            std::fprintf(stderr, "routersim:\n%s%s\n", qPrintable(simOutput), simProcess->readAll().constData());
    }

    void openTheRouter() {
        ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
        addRouterRecord(QStringLiteral("secret"));
        ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
        ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/dashboard"); }, kJourneyStep))
            << journeyPath().toStdString();
    }

    // The text of the visible label `name` under `in`.
    static QString labelText(QWidget* in, const QString& name) {
        for (QLabel* l : in->findChildren<QLabel*>(name))
            if (l->isVisible()) return l->text();
        return {};
    }
    static bool hasLabel(QWidget* in, const QString& text) {
        for (QLabel* l : in->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return true;
        return false;
    }
    // The text of the visible banner `key` under `in`.
    static QString bannerText(QWidget* in, const QString& key) {
        for (QWidget* b : in->findChildren<QWidget*>(key))
            if (b->isVisible())
                if (auto* l = b->findChild<QLabel*>(QStringLiteral("diagBannerText"))) return l->text();
        return {};
    }
    static QPushButton* button(QWidget* in, const QString& name) {
        for (QPushButton* b : in->findChildren<QPushButton*>(name))
            if (b->isVisible()) return b;
        return nullptr;
    }
    // Clicks `yes` of the dialog `name` once it shows.
    bool answer(const QString& name, const QString& yes) {
        QDialog* d = nullptr;
        if (!runOn([&] { return (d = journeyDialog(name)) != nullptr; }, kJourneyStep)) return false;
        QPushButton* b = d->findChild<QPushButton*>(yes);
        if (!b) return false;
        b->click();
        return true;
    }
    // The dashboard's entry check of the router ended, its steps done or held back.
    static bool entryCheckEnded() {
        const QString id = QStringLiteral("journey-1");
        return UpToDateSession::isCurrent(id) || !UpToDateSession::heldBack(id).isEmpty();
    }
};

// An old two-bridge router in the simulator's state file: the hotspot on
// "bridge-hotspot" (ether2, ether3), the shop's own network on "bridge-lan"
// (ether4), its clock at ten in the morning whatever the time here.
class VlanMigrationJourneyRun : public RouterChangesJourneyRun {
protected:
    void SetUp() override {
        ASSERT_TRUE(writeOldRouter(dir.filePath(QStringLiteral("sim.json"))));
        RouterChangesJourneyRun::SetUp();
    }

    static bool writeOldRouter(const QString& path) {
        sim::SimRouter r;
        sim::applyFactoryPreset(r);
        const auto idOf = [&r](const QString& menu, const QString& key, const QString& value) {
            return r.findItem(menu, key, value).value_or(sim::SimItem{}).value(QStringLiteral(".id"));
        };
        r.updateItem(QStringLiteral("/interface/bridge"),
                     idOf(QStringLiteral("/interface/bridge"), QStringLiteral("name"), QStringLiteral("bridge")),
                     {{QStringLiteral("name"), QStringLiteral("bridge-hotspot")}});
        r.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("bridge-lan")}});
        for (const char* b : {"bridge-hotspot", "bridge-lan"})
            r.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QString::fromLatin1(b)},
                                                     {QStringLiteral("type"), QStringLiteral("bridge")}});
        for (const auto& [port, bridge] : {std::pair{"ether2", "bridge-hotspot"}, std::pair{"ether3", "bridge-hotspot"},
                                           std::pair{"ether4", "bridge-lan"}})
            r.addItem(QStringLiteral("/interface/bridge/port"), {{QStringLiteral("interface"), QString::fromLatin1(port)},
                                                                 {QStringLiteral("bridge"), QString::fromLatin1(bridge)}});
        r.updateItem(QStringLiteral("/ip/address"),
                     idOf(QStringLiteral("/ip/address"), QStringLiteral("interface"), QStringLiteral("bridge")),
                     {{QStringLiteral("address"), QStringLiteral("10.5.50.1/24")},
                      {QStringLiteral("network"), QStringLiteral("10.5.50.0")},
                      {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
        r.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.100.254/24")},
                                                  {QStringLiteral("network"), QStringLiteral("192.168.100.0")},
                                                  {QStringLiteral("interface"), QStringLiteral("bridge-lan")}});
        r.updateItem(QStringLiteral("/ip/dhcp-server"),
                     idOf(QStringLiteral("/ip/dhcp-server"), QStringLiteral("name"), QStringLiteral("defconf")),
                     {{QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
        r.addItem(QStringLiteral("/ip/route"), {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                                {QStringLiteral("gateway"), QStringLiteral("192.0.2.1%ether1")},
                                                {QStringLiteral("active"), QStringLiteral("true")}});
        r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs1")},
                                                  {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
        for (const char* u : {"v1", "v2", "v3"})
            r.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(u)}});
        sim::setRouterClock(r, QDateTime(QDate::currentDate(), QTime(10, 0)), sim::SimDateForm::v7);
        QString error;
        return r.saveFile(path, &error);
    }
};

} // namespace

TEST(RouterChangesJourney, AVlanMigrationOnTheStandaloneSimulatorRunsToItsEnd) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("VlanMigration"), QStringLiteral("VlanMigrationJourneyRun"), true));
}

TEST(RouterChangesJourney, UpgradeAndRepairSaysTheStoppedSimulatorIsNotAnswering) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("UpgradeStopped"), QStringLiteral("RouterChangesJourneyRun"), true));
}

// The Network Layout panel's preflight, its Migrate and the confirmation; the
// run arms the router's rollback (a backup and a one-shot scheduler), moves
// the ports, verifies and disarms, then puts the security rules in again.
TEST_F(VlanMigrationJourneyRun, DISABLED_VlanMigration) {
    ASSERT_NO_FATAL_FAILURE(openTheRouter());
    // The dashboard's entry check (which also sets the router's clock) ends first.
    ASSERT_TRUE(runOn([] { return entryCheckEnded(); }, std::chrono::seconds(90))) << "the entry check did not end";
    QWidget* panel = openPanel(QStringLiteral("admin.vlanMigration"));
    ASSERT_TRUE(panel);
    // The preflight ends with its findings and, with no blocker among them, the plan.
    ASSERT_TRUE(runOn(
        [&] {
            QPushButton* again = button(panel, QStringLiteral("vlanCheckAgain"));
            return again && again->isEnabled();
        },
        kJourneyStep))
        << "the preflight did not end";
    QStringList findings;
    for (QLabel* l : panel->findChildren<QLabel*>())
        if (l->isVisible() && l->objectName().startsWith(QLatin1String("vlanFinding"))) findings << l->text();
    // Near the router's midnight the rollback timer is not armed; the journey waits for another hour.
    for (const QString& f : findings)
        if (f.startsWith(QStringLiteral("Router clock is "))) GTEST_SKIP() << f.toStdString();
    QPushButton* go = button(panel, QStringLiteral("vlanMigrate"));
    ASSERT_TRUE(go && go->isEnabled()) << "the preflight found: " << findings.join(QLatin1Char('\n')).toStdString();
    shot(QStringLiteral("vlan-01-plan"));
    const qsizetype from = toasts.size();
    go->click();
    ASSERT_TRUE(answer(QStringLiteral("vlanConfirm"), QStringLiteral("vlanConfirmGo")));
    ASSERT_TRUE(runOn([&] { return toasts.size() > from; }, std::chrono::seconds(90))) << "the run said nothing";
    EXPECT_EQ(toasts.mid(from).join(QStringLiteral(" | ")), AppLocalizations::current().text("vlanMigrated"));
    ASSERT_TRUE(runOn([&] { return !labelText(panel, QStringLiteral("vlanDoneTitle")).isEmpty(); }, kJourneyStep));
    // The security rules' card ends in its OK.
    const QString ok = AppLocalizations::current().text("vlanSecurityOkText");
    ASSERT_TRUE(runOn(
        [&] {
            return hasLabel(panel, ok) || !labelText(panel, QStringLiteral("vlanSecurityError")).isEmpty();
        },
        std::chrono::seconds(90)));
    EXPECT_TRUE(hasLabel(panel, ok)) << labelText(panel, QStringLiteral("vlanSecurityError")).toStdString();
    shot(QStringLiteral("vlan-02-done"));

    // The router holds the new layout and nothing of the run.
    const QStringList bridges = simNames(QStringLiteral("/interface/bridge"));
    EXPECT_TRUE(bridges.contains(QStringLiteral("QM_Bridge"))) << bridges.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(bridges.contains(QStringLiteral("bridge-hotspot")));
    EXPECT_FALSE(bridges.contains(QStringLiteral("bridge-lan")));
    EXPECT_FALSE(simNames(QStringLiteral("/system/scheduler")).contains(QStringLiteral("qm_rollback")));
    for (const char* left : {"qm_rollback_exec", "qm_arm_rollback", "quillmeade_vlan_migrate", "qm_disarm_rollback",
                             "qm_pre_migrate_unblock"})
        EXPECT_FALSE(simNames(QStringLiteral("/system/script")).contains(QString::fromLatin1(left))) << left;
    EXPECT_FALSE(simNames(QStringLiteral("/file")).contains(QStringLiteral("qm_pre_vlan.backup")));
    const QStringList vlanIds = simNames(QStringLiteral("/interface/bridge/vlan"), QStringLiteral("vlan-ids"));
    EXPECT_EQ(vlanIds.size(), QSet<QString>(vlanIds.begin(), vlanIds.end()).size()) << "one row per VLAN id";
}

// The simulator is stopped (as Ctrl+C stops it) once the press is under way:
// the toast and the panel's error line say the router stopped answering.
TEST_F(RouterChangesJourneyRun, DISABLED_UpgradeStopped) {
    ASSERT_NO_FATAL_FAILURE(openTheRouter());
    ASSERT_TRUE(runOn([] { return entryCheckEnded(); }, std::chrono::seconds(90))) << "the entry check did not end";
    QWidget* panel = openPanel(QStringLiteral("diagnostics"));
    ASSERT_TRUE(panel);
    QPushButton* fix = nullptr;
    ASSERT_TRUE(runOn([&] { return (fix = button(panel, QStringLiteral("diagFixButton"))) && fix->isEnabled(); },
                      kJourneyStep))
        << "the check left nothing to press";
    const qsizetype from = toasts.size();
    fix->click();
    ASSERT_TRUE(answer(QStringLiteral("diagConfirmDialog"), QStringLiteral("diagConfirmGo")));
    ASSERT_TRUE(runOn([&] { return button(panel, QStringLiteral("diagFixButton")) &&
                                   panel->findChild<QWidget*>(QStringLiteral("diagFixSpinner")); },
                      kJourneyStep))
        << "the press did not start";
    stopSim();
    ASSERT_TRUE(runOn([&] { return toasts.size() > from; }, std::chrono::seconds(60))) << "the press did not end";
    const QString stopped = AppLocalizations::current().text("diagRunStoppedAnswering");
    EXPECT_EQ(toasts.mid(from).join(QStringLiteral(" | ")), stopped);
    ASSERT_TRUE(runOn([&] { return !bannerText(panel, QStringLiteral("diagRunError")).isEmpty(); }, kJourneyStep))
        << "the panel shows no error";
    EXPECT_EQ(bannerText(panel, QStringLiteral("diagRunError")), stopped);
    shot(QStringLiteral("upgrade-stopped"));
}

} // namespace qm::router_journey_tests
