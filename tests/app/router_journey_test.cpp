/*
 * Plays whole user journeys through the program's real pages and dialogs, from sign-up to a
 * working router, a refused password, a first sale and a retried add. The RouterJourney tests at
 * the top hold no steps of their own: each hands journeyPasses the name of a journey body further
 * down. Those bodies carry GoogleTest's DISABLED_ prefix, so an ordinary run of the test program
 * passes over them. Within a body the order is fixed: sign-up comes first, then a router, and
 * later steps use the selected router, the vouchers and the pages that earlier steps left behind.
 * Results are read from three sides: the widgets, the records in the cloud and the state of the
 * router.
 */
#include "tests/app/router_journey_support.h"

namespace qm::router_journey_tests {

// The string must match a journey body's name without its DISABLED_ prefix, here
// DISABLED_OpensLocally. Renaming the body means changing the string too, because the compiler
// sees no link between them.
TEST(RouterJourney, SignUpAndOpenARouterLocallyReachesTheDashboard) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("OpensLocally")));
}

TEST(RouterJourney, WrongRouterPasswordEndsInTheRefusedDialog) {
    EXPECT_TRUE(journeyPasses(QStringLiteral("WrongPassword")));
}

TEST(RouterJourney, AFreshStartAddsADiscoveredRouterAndReachesTheDashboard) {
    // This body belongs to another fixture, so the fixture's name goes along as the second
    // argument; the two tests above leave it out because theirs is RouterJourneyRun.
    EXPECT_TRUE(journeyPasses(QStringLiteral("AddsADiscoveredRouter"), QStringLiteral("RouterAddJourneyRun"), true));
}

TEST(RouterJourney, AFreshShopMakesItsFirstSaleOnTheStandaloneSimulator) {
    // Declared before the journey runs, because its listener has to be there when the slip is sent
    // and its bytes are read after journeyPasses returns.
    JourneyPrinter printer;
    EXPECT_TRUE(journeyPasses(QStringLiteral("FirstSale"), QStringLiteral("FirstSaleJourneyRun"), true, &printer));
    // The skip comes after the journey's own check, so a failed journey still counts as a failure;
    // only the look at the slip is left out.
    if (qEnvironmentVariable("QM_SOURCE_DIR").isEmpty())
        GTEST_SKIP() << "the POS slip needs QM_SOURCE_DIR (ctest sets it)";
    // The slip of the one POS voucher reached the printer: one picture, cut once.
    spinUntil([&] { return printer.listener.closed; }, std::chrono::seconds(10));
    // The result of the wait above is not checked. If the listener never closes within ten
    // seconds, the test goes on and the checks from here down tell what did arrive.
    EXPECT_EQ(printer.listener.connections, 1);
    // Catching here turns an exception from the decoder into a failure that also tells how many
    // bytes came, which separates an empty job from a garbled one.
    try {
        const test::EscPosPicture slip = test::decodeEscPosPicture(printer.listener.received);
        // A picture may come as raster bands or as column stripes. The sum accepts either form and
        // fails only when there is neither.
        EXPECT_GT(slip.rasterBands + slip.columnStripes, 0);
        EXPECT_EQ(slip.cuts, 1);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the printer got no slip: " << e.what() << " (" << printer.listener.received.size()
                      << " bytes)";
    }
}

TEST(RouterJourney, AnAddStoppedAtTheTunnelStepIsRetriedIntoOneRouter) {
    EXPECT_TRUE(
        journeyPasses(QStringLiteral("RetryAfterTheRouterStopped"), QStringLiteral("AddRetryJourneyRun"), true));
}

TEST_F(RouterJourneyRun, DISABLED_OpensLocally) {
    // An ASSERT inside a helper returns from the helper alone. This wrapper ends the journey as
    // well, so later steps do not run on a program that never signed up.
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    addRouterRecord(QStringLiteral("secret"));
    // Null means the start page could not open the router; nothing after this line makes sense
    // then, hence ASSERT.
    ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
    ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/dashboard"); }, kJourneyStep))
        << journeyPath().toStdString();
    QWidget* dashboard = AppRouter::instance().currentPage();
    // The current page may be the shell itself or a page that holds it, so both are accepted. A
    // null page fails the check instead of being dereferenced.
    EXPECT_TRUE(dashboard && (qobject_cast<DesktopShell*>(dashboard) || dashboard->findChild<DesktopShell*>()));
    // A lower bound, not an exact count, so that a second login during the same opening does not
    // break the test.
    EXPECT_GE(server->successfulLogins(), 1);
    // The map is an optional, and the next line reads through it; the ASSERT keeps an empty one
    // from being dereferenced.
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    EXPECT_EQ(SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString(), QStringLiteral("journey-1"));
}

TEST_F(RouterJourneyRun, DISABLED_WrongPassword) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    // Differs from the password OpensLocally stores, and that alone sends the same opening steps
    // to the recovery dialog.
    addRouterRecord(QStringLiteral("not-the-password"));
    ASSERT_NE(openLocallyFromTheStartPage(), nullptr);
    QDialog* refused = nullptr;
    // The lambda assigns and tests in one step: each turn looks the dialog up again, and once the
    // wait succeeds refused already points at it.
    ASSERT_TRUE(spinUntil([&] { return (refused = journeyDialog(QStringLiteral("routerRecoveryDialog"))) != nullptr; },
                          kJourneyStep));
    EXPECT_EQ(refused->findChild<QLabel*>(QStringLiteral("recoveryTitle"))->text(),
              QStringLiteral("The router refused the saved password."));
    // Another wrong password keeps the dialog open with the router's refusal.
    refused->findChild<QLineEdit*>(QStringLiteral("recoveryPassword"))->setText(QStringLiteral("still-wrong"));
    refused->findChild<QPushButton*>(QStringLiteral("recoveryVerify"))->click();
    auto* error = refused->findChild<QLabel*>(QStringLiteral("recoveryError"));
    // The wait ends on the first text in the label, so it relies on the label being empty until
    // the router's answer arrives.
    ASSERT_TRUE(spinUntil([&] { return !error->text().isEmpty(); }, kJourneyStep));
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("The router refused that password too")))
        << error->text().toStdString();
    refused->findChild<QPushButton*>(QStringLiteral("recoveryCancel"))->click();
    ASSERT_TRUE(spinUntil([] { return journeyDialog(QStringLiteral("routerRecoveryDialog")) == nullptr; }));
    // Lets events still queued after the dialog closed run first. Without this, a second failure
    // dialog about to open would be missed by the check that there is none.
    qm::test::drainEvents();
    EXPECT_EQ(journeyDialog(QStringLiteral("loginFailureDialog")), nullptr);
    EXPECT_EQ(journeyPath(), QStringLiteral("/router-select"));
    // Cancelling must leave no router selected, and the count below shows that neither wrong
    // password ever got a login through.
    EXPECT_FALSE(SharedPrefsService::routerMap().has_value());
    EXPECT_EQ(server->successfulLogins(), 0);
}

TEST_F(RouterAddJourneyRun, DISABLED_AddsADiscoveredRouter) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    QWidget* list = AppRouter::instance().currentPage();
    ASSERT_TRUE(list);
    auto* add = list->findChild<QPushButton*>(QStringLiteral("addRouterButton"));
    ASSERT_TRUE(add);
    add->click();
    ASSERT_EQ(journeyPath(), QStringLiteral("/router-create"));

    // Discovery lists the router MNDP found: its probes go out on the enrolment's clock.
    DesktopTableView* found = nullptr;
    // Looks up the current page and its table afresh on each call, since either may not exist yet,
    // and leaves the table in found as a side effect. True needs a visible table with exactly one
    // entry, so a router listed twice does not pass.
    const auto listed = [&] {
        QWidget* page = AppRouter::instance().currentPage();
        found = page ? page->findChild<DesktopTableView*>(QStringLiteral("discoveryTable")) : nullptr;
        return found && found->isVisible() && found->pageItems().size() == 1;
    };
    // A timer must be pending before the loop moves the clock; otherwise the first advance could
    // pass before discovery had set anything to fire.
    ASSERT_TRUE(spinUntil([] { return waits().pendingTimers() > 0; }));
    // At most five rounds. Each moves the clock to the next due timer and then spins for up to
    // three seconds for the answer. With no timer pending it moves 200 ms, and with one due in 0
    // ms it still moves 1 ms, so every round makes the clock go forward.
    for (int probe = 0; probe < 5 && !listed(); ++probe) {
        waits().advance(
            std::max(waits().nextDueIn().value_or(std::chrono::milliseconds(200)), std::chrono::milliseconds(1)));
        spinUntil(listed, std::chrono::seconds(3));
    }
    // Calls the lambda once more, which also refreshes found; the lines below use that pointer
    // without a null check.
    ASSERT_TRUE(listed()) << "discovery did not list the router; probes answered: " << mndp->probesAnswered();
    EXPECT_EQ(found->cellText(0, 0), QStringLiteral("Bench hAP"));
    EXPECT_EQ(found->cellText(0, 1), routerHost.toString());
    found->activateRow(0);
    QDialog* mode = nullptr;
    // The dialog opens some time after the row is activated, so it is waited for and not looked up
    // once.
    ASSERT_TRUE(spinUntil([&] { return (mode = journeyDialog(QStringLiteral("setupModeDialog"))) != nullptr; }));
    mode->findChild<QPushButton*>(QStringLiteral("modeManualLogin"))->click();
    ASSERT_TRUE(spinUntil([] { return journeyPath() == QLatin1String("/router-add-form"); }));

    // The form: its address is the discovered one and its password starts empty.
    QWidget* form = AppRouter::instance().currentPage();
    auto* address = form->findChild<QLineEdit*>(QStringLiteral("addFormAddress"));
    auto* password = form->findChild<QLineEdit*>(QStringLiteral("addFormPassword"));
    // One ASSERT for both fields, because every step on the form below goes through these two
    // pointers.
    ASSERT_TRUE(address && password);
    EXPECT_EQ(address->text(), routerHost.toString());
    EXPECT_TRUE(password->text().isEmpty());
    form->findChild<QLineEdit*>(QStringLiteral("addFormName"))->setText(QStringLiteral("Front Desk"));
    password->setText(QStringLiteral("S3cret-pass"));
    form->findChild<QPushButton*>(QStringLiteral("addFormSave"))->click();
    ASSERT_TRUE(driveUntil([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
    // The add's report may come just after the dashboard opens.
    EXPECT_TRUE(driveUntil([&] {
        return toasts.contains(QStringLiteral("Router added. Security rules and login page are in place."));
    })) << toasts.join(QStringLiteral(" | ")).toStdString();
    // A clean add tells its result by the toast alone; a report dialog here would mean the add had
    // something more to say.
    EXPECT_EQ(journeyDialog(QStringLiteral("enrolmentReportDialog")), nullptr);

    // The record in the embedded cloud, selected, with its tunnel address and host key.
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    const QString id = SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString();
    // An empty id would turn the path below into the bare collection name, so it ends the test
    // here with a clear cause.
    ASSERT_FALSE(id.isEmpty());
    const QVariantMap doc = cloudDoc(QStringLiteral("routers/") + id);
    EXPECT_EQ(doc.value(QStringLiteral("name")).toString(), QStringLiteral("Front Desk"));
    EXPECT_EQ(doc.value(QStringLiteral("shop_id")).toString(), *SharedPrefsService::shopDocId());
    const QString allowed = doc.value(QStringLiteral("allowed_ip")).toString();
    ASSERT_TRUE(allowed.startsWith(QStringLiteral("10.0.")) && allowed.endsWith(QStringLiteral("/32")))
        << allowed.toStdString();
    // The record must hold the fingerprint of the very SSH server this test runs, so a key taken
    // from elsewhere or left empty fails.
    EXPECT_EQ(doc.value(QStringLiteral("ssh_host_key")).toString(), ssh->hostKeyFingerprint());
    EXPECT_FALSE(doc.value(QStringLiteral("serial_number")).toString().isEmpty());

    // On the router: the tunnel at the record's address, the scripts, the lockout and the theme.
    const auto tunnel =
        router.findItem(QStringLiteral("/ip/address"), QStringLiteral("interface"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->value(QStringLiteral("address")),
              allowed.section(QLatin1Char('/'), 0, 0) + QStringLiteral("/21"));
    const auto wg =
        router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(wg);
    // Ties both ends together: the key in the cloud record must be the one of the interface on the
    // router, or the tunnel could not come up.
    EXPECT_EQ(wg->value(QStringLiteral("public-key")), doc.value(QStringLiteral("public_key")).toString());
    for (const char* script : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
        EXPECT_TRUE(
            router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QString::fromLatin1(script)))
            << script;
    // The add must not leave this script behind, so here finding nothing is the passing result.
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                 QStringLiteral("quillmeade_temp_security")));
    const QString theme = QStringLiteral("flash/quillmeade-theme/");
    for (const char* f : {"login.html", "status.html", "logout.html", "error.html", "alogin.html", "md5.js",
                          "redirect.html", "errors.txt", "img/qm-logo.png", "theme.json", "quillmeade-version.txt"})
        EXPECT_TRUE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), theme + QString::fromLatin1(f)))
            << f;
    // The bytes are read back from the router, not from the program's own resources, so the hash
    // below is taken over what was really uploaded.
    const QByteArray look = sim::simFileBytes(router, theme + QStringLiteral("theme.json"));
    EXPECT_FALSE(look.isEmpty());
    // The version file must name the hash of the theme.json that lies beside it. Uploading one of
    // the two without the other fails here.
    EXPECT_TRUE(QString::fromUtf8(sim::simFileBytes(router, theme + QStringLiteral("quillmeade-version.txt")))
                    .contains(themeLookHash(look)));
    // Every hotspot profile has to point at the theme folder, not just one; a profile left on
    // another folder would show its customers a different login page.
    for (const sim::SimItem& p : router.items(QStringLiteral("/ip/hotspot/profile")))
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), QStringLiteral("flash/quillmeade-theme"));

    // The hotspot firewall set, each rule once under its stamped comment and in its own shape.
    const auto rulesIn = [&](const char* table) {
        QStringList out;
        for (const sim::SimItem& r : router.items(QStringLiteral("/ip/firewall/") + QString::fromLatin1(table)))
            out << r.value(QStringLiteral("chain")) + QLatin1Char(' ') + r.value(QStringLiteral("comment"));
        return out.join(QStringLiteral(" | ")).toStdString();
    };
    // A rule is found by its table and its full comment, stamp included. The shape lists just the
    // fields that are compared, so a field left out of it may hold anything on the router.
    struct Rule {
        const char* table;
        const char* comment;
        QList<std::pair<const char*, const char*>> shape;
    };
    const Rule rules[] = {
        {"filter",
         "Allow Hotspot & API [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "tcp"}, {"dst-port", "80,443,8728,8291"}, {"action", "accept"}}},
        {"nat",
         "UDP_Redirect DNS (Hotspot Only) [qm-fw-v2]",
         {{"chain", "dstnat"},
          {"protocol", "udp"},
          {"dst-port", "53"},
          {"in-interface-list", "QM_HOTSPOT"},
          {"action", "redirect"},
          {"to-ports", "53"}}},
        {"nat",
         "TCP_Redirect DNS (Hotspot Only) [qm-fw-v2]",
         {{"chain", "dstnat"},
          {"protocol", "tcp"},
          {"dst-port", "53"},
          {"in-interface-list", "QM_HOTSPOT"},
          {"action", "redirect"},
          {"to-ports", "53"}}},
        {"filter",
         "Allow Established Input [qm-fw-v2]",
         {{"chain", "input"}, {"connection-state", "established,related"}, {"action", "accept"}}},
        {"filter",
         "Allow WireGuard Input [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "udp"}, {"dst-port", "51820"}, {"action", "accept"}}},
        {"filter",
         "Allow Router DNS (UDP) [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "udp"}, {"dst-port", "53"}, {"action", "accept"}}},
        {"filter",
         "Allow Router DNS (TCP) [qm-fw-v2]",
         {{"chain", "input"}, {"protocol", "tcp"}, {"dst-port", "53"}, {"action", "accept"}}},
        {"filter",
         "Allow Established/Related [qm-fw-v2]",
         {{"chain", "forward"},
          {"connection-state", "established,related"},
          {"in-interface-list", "!QM_HOTSPOT"},
          {"out-interface-list", "!QM_HOTSPOT"},
          {"action", "accept"}}},
        {"filter",
         "Drop Invalid [qm-fw-v2]",
         {{"chain", "forward"}, {"connection-state", "invalid"}, {"action", "drop"}}},
        {"filter",
         "Block Upstream LAN (Starlink) [qm-fw-v2]",
         {{"chain", "forward"},
          {"dst-address", "192.168.1.0/24"},
          {"src-address", "!192.168.100.0/23"},
          {"action", "drop"}}},
        {"filter",
         "Block Customers to Tunnel [qm-fw-v2]",
         {{"chain", "forward"},
          {"dst-address", "10.0.0.0/21"},
          {"src-address", "!192.168.100.0/23"},
          {"action", "drop"}}},
        // A new router blocks sharing.
        {"mangle",
         "TTL [qm-fw-v2]",
         {{"chain", "postrouting"},
          {"out-interface-list", "QM_HOTSPOT"},
          {"action", "change-ttl"},
          {"new-ttl", "set:1"}}},
    };
    for (const Rule& r : rules) {
        const QString table = QStringLiteral("/ip/firewall/") + QString::fromLatin1(r.table);
        QList<sim::SimItem> found;
        for (const sim::SimItem& row : router.items(table))
            if (row.value(QStringLiteral("comment")) == QString::fromUtf8(r.comment)) found << row;
        // Exactly one match is required: none means the rule was not placed, two that a repeat
        // placed it again. The ASSERT also makes the first() below valid.
        ASSERT_EQ(found.size(), 1) << r.table << ": " << r.comment << "\n" << rulesIn(r.table);
        for (const auto& [field, value] : r.shape)
            EXPECT_EQ(found.first().value(QString::fromLatin1(field)).toStdString(), std::string(value))
                << r.comment << " " << field;
    }
    // The two hoisted rules open the filter table, the API rule first.
    const QList<sim::SimItem> filter = router.items(QStringLiteral("/ip/firewall/filter"));
    // RouterOS works through a chain from the top and the first accept or drop decides, so
    // position matters and not only presence. The size is checked first because the next lines
    // index the list.
    ASSERT_GE(filter.size(), 2);
    EXPECT_EQ(filter[0].value(QStringLiteral("comment")), QStringLiteral("Allow Hotspot & API [qm-fw-v2]"))
        << rulesIn("filter");
    EXPECT_EQ(filter[1].value(QStringLiteral("comment")), QStringLiteral("Allow Established/Related [qm-fw-v2]"))
        << rulesIn("filter");
    EXPECT_TRUE(
        router.findItem(QStringLiteral("/interface/list"), QStringLiteral("name"), QStringLiteral("QM_HOTSPOT")));
    const QStringList routerLog = sim::simLogMessages(router);
    // One summary line must report no failures. Only its start and the part around the failed
    // count are compared, so the number of added rules may change without touching this test.
    EXPECT_TRUE(std::any_of(routerLog.begin(), routerLog.end(), [](const QString& m) {
        return m.startsWith(QStringLiteral("Quillmeade: security rules applied - ")) &&
               m.contains(QStringLiteral(" added, 0 failed, "));
    })) << routerLog.join(QStringLiteral("\n")).toStdString();
    for (const QString& m : routerLog)
        EXPECT_FALSE(m.startsWith(QStringLiteral("Quillmeade: rule failed - "))) << m.toStdString();

    // The Watch Tower counters the add places: the DNS counter in any case, the
    // two on the internet line when QM_WAN has a member.
    QStringList counters;
    // Gathers the counters by their common prefix, so the total at the end also catches one that
    // nobody expected.
    for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/mangle")))
        if (row.value(QStringLiteral("comment")).startsWith(QStringLiteral("QM watch ")))
            counters << row.value(QStringLiteral("comment"));
    EXPECT_EQ(counters.count(QStringLiteral("QM watch dns [qm-wt-v2]")), 1) << rulesIn("mangle");
    const auto dns = router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                                     QStringLiteral("QM watch dns [qm-wt-v2]"));
    ASSERT_TRUE(dns);
    EXPECT_EQ(dns->value(QStringLiteral("chain")), QStringLiteral("prerouting"));
    EXPECT_EQ(dns->value(QStringLiteral("protocol")), QStringLiteral("udp"));
    EXPECT_EQ(dns->value(QStringLiteral("dst-port")), QStringLiteral("53"));
    // Passthrough counts the packet and hands it on to the next rule, so the counter does not
    // alter the traffic it measures.
    EXPECT_EQ(dns->value(QStringLiteral("action")), QStringLiteral("passthrough"));
    // Whether the internet line has a member depends on the router's set-up, so it is read from
    // the router and decides the numbers expected below.
    bool wanMember = false;
    for (const sim::SimItem& m : router.items(QStringLiteral("/interface/list/member")))
        wanMember = wanMember || m.value(QStringLiteral("list")) == QLatin1String("QM_WAN");
    const QStringList onTheLine{QStringLiteral("QM watch out [qm-wt-v2]"), QStringLiteral("QM watch log [qm-wt-v2]")};
    for (const QString& c : onTheLine) EXPECT_EQ(counters.count(c), wanMember ? 1 : 0) << c.toStdString();
    // With a QM_WAN member there are three counters, the DNS one and the two on the line; without
    // a member only the DNS one remains.
    EXPECT_EQ(counters.size(), wanMember ? 3 : 1) << counters.join(QStringLiteral(" | ")).toStdString();

    // Every scheduler the add left runs on the router's own clock, each run without a script error.
    QStringList schedulerNames;
    for (const sim::SimItem& s : router.items(QStringLiteral("/system/scheduler")))
        schedulerNames << s.value(QStringLiteral("name"));
    // Named one by one as well, because the loop over schedulerNames below would pass without a
    // word if one of them had never been created.
    for (const char* s : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
        EXPECT_TRUE(schedulerNames.contains(QString::fromLatin1(s))) << s;
    FakeClock routerTime;
    sim::SimSchedulers schedulers(router, routerTime, sim::SimRouterClock::follows);
    // Ten minutes and one second are 601 seconds. Ten runs in that time fit one run a minute, and
    // two runs fit one every five minutes; the extra second puts the run due at the ten-minute
    // mark inside the window.
    routerTime.advance(std::chrono::minutes(10) + std::chrono::seconds(1));
    EXPECT_EQ(schedulers.failures(), QStringList{});
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("Quillmeade")), 10);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("quillmeade_auto_delete")), 2);
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("QM-lockout")), 10);
    // Covers every scheduler found, known by name here or not. One whose first run comes later
    // than this window would fail, and the window would then have to grow.
    for (const QString& name : schedulerNames) EXPECT_GE(schedulers.runsOf(name), 1) << name.toStdString();
    for (const sim::SimSchedulerRun& run : schedulers.runs())
        for (const sim::RosLogLine& line : run.log)
            EXPECT_NE(line.level, QStringLiteral("error"))
                << run.scheduler.toStdString() << ": " << line.message.toStdString();

    // Vouchers of a plan made and printed as a card sheet, then the reports opened.
    const QString plan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");
    // The plan is put straight on the router, so the voucher page has to read it from there. The
    // page shows only the part of the name before the underscore, which is why the wait below
    // looks for 1Hour.
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), plan}});
    DesktopOpenRequest::open(QStringLiteral("hotspot.createVoucher"));
    CreateVoucherDesktopView* create = nullptr;
    // Opening the page and loading its plans both take time, so view and combo box are looked up
    // on each turn until the plan is the one chosen.
    ASSERT_TRUE(spinUntil(
        [&] {
            create = journeyWidget<CreateVoucherDesktopView>();
            auto* plans = create ? create->findChild<QComboBox*>(QStringLiteral("cvPlan")) : nullptr;
            return plans && plans->currentText() == QLatin1String("1Hour");
        },
        kJourneyStep));
    create->findChild<QLineEdit*>(QStringLiteral("cvCount"))->setText(QStringLiteral("4"));
    const QString sheets = QDir(dir.path()).filePath(QStringLiteral("sheets"));
    create->findChild<QLineEdit*>(QStringLiteral("cvFolder"))->setText(sheets);
    create->setOutput(kOutputPdf);
    QString sheet;
    QTimer watch; // the sheet's dialog is modal: note its file and close it
    // The lambda writes to sheet by reference. Since watch is declared after sheet it is destroyed
    // first, so even an early return from a failed ASSERT leaves no timer writing to a dead
    // string.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* d = qobject_cast<VoucherSheetDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        sheet = d->path();
        d->reject();
    });
    // Started before the click, because a modal dialog may hold the click until it closes. A zero
    // interval fires whenever the event loop is idle, the dialog's own loop included.
    watch.start(0);
    create->findChild<QPushButton*>(QStringLiteral("cvCreate"))->click();
    ASSERT_TRUE(spinUntil([&] { return !sheet.isEmpty(); }, kJourneyStep)) << create->statusText().toStdString();
    watch.stop();
    // Equal to the count typed above: the router held no hotspot users before, so any extra one
    // came from this batch.
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 4);
    DesktopOpenRequest::open(QStringLiteral("hotspot.reports"));
    ASSERT_TRUE(spinUntil([] { return journeyWidget<ReportsDesktopView>() != nullptr; }, kJourneyStep));
    qm::test::drainEvents();

    // Every file the program wrote, and every folder, is the user's alone.
    ASSERT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("logs/add_router_trace.log"))));
    // These files are required to exist first, since the check of permissions at the end would
    // prove nothing about files that were never written.
    ASSERT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("databases/voucher.db"))));
    ASSERT_TRUE(sheet.startsWith(sheets)) << sheet.toStdString();
    // The sheet folder lies under the same directory, so the printed vouchers are covered too.
    // Comparing with an empty list makes a failure print the offending entries.
    EXPECT_EQ(qm::test::openEntriesUnder(dir.path()), QStringList());
}

// A new shop's first sale on the standalone simulator: fresh program, sign-up,
// the router found by discovery and given basic set-up, then added with a
// Myanmar shop name; sale tracking on past the real tunnel check, a plan, 20
// vouchers as a card sheet and their sale record, one more as a POS slip on a
// private cupsd's queue, a customer logging one in
// through the simulator's command line, and the sale in the month's report.
TEST_F(FirstSaleJourneyRun, DISABLED_FirstSale) {
    // Its vowel sign drawn before the consonant and its stacked medials read
    // back from the sheet's text only in part (tests/support/pdf_tools.h).
    const QString shopName = QStringLiteral("ရွှေရတနာ ဆိုင်");
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    // The password is kept past this step because the customer's login near the end signs in to
    // the simulator with it.
    simPassword = basicSetUpAndAdd(shopName);
    ASSERT_FALSE(simPassword.isEmpty());
    ASSERT_TRUE(runOn([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
    shot(QStringLiteral("05-dashboard"));
    // The add's report may come just after the dashboard opens.
    EXPECT_TRUE(runOn(
        [&] { return toasts.contains(QStringLiteral("Router added. Security rules and login page are in place.")); },
        std::chrono::seconds(20)))
        << toasts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(shopRouterCount(), 1);
    EXPECT_EQ(simNames(QStringLiteral("/interface/wireguard")), QStringList{QStringLiteral("quillmeade")});
    EXPECT_TRUE(simNames(QStringLiteral("/system/script")).contains(QStringLiteral("Quillmeade")));
    const QStringList servers = simNames(QStringLiteral("/ip/hotspot"));
    // Checked early, since the voucher login further down takes its interface from the first
    // hotspot server.
    ASSERT_FALSE(servers.isEmpty()) << "basic set-up left no hotspot server";
    ASSERT_TRUE(SharedPrefsService::routerMap().has_value());
    // Used from here on to tie the sale, the first use and the report's router filter to this one
    // router.
    const QString routerId = SharedPrefsService::routerMap()->value(QStringLiteral("id")).toString();

    // Sale tracking on: the tunnel end the add built passes the check.
    QWidget* tracking = openPanel(QStringLiteral("hotspot.saleTracking"));
    ASSERT_TRUE(tracking);
    auto* saleSwitch = tracking->findChild<QCheckBox*>(QStringLiteral("stSwitch"));
    ASSERT_TRUE(saleSwitch);
    // The switch becomes usable only after the tunnel check, so waiting for it is itself the test
    // of that check. A click on a disabled button does nothing.
    ASSERT_TRUE(runOn([&] { return saleSwitch->isEnabled(); }, kJourneyStep))
        << "the switch stays greyed out: the tunnel check did not pass";
    saleSwitch->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(runOn([&] { return (confirm = journeyDialog(QStringLiteral("stConfirm"))) != nullptr; }));
    confirm->findChild<QPushButton*>(QStringLiteral("stConfirmYes"))->click();
    // The cloud record is the proof, not the look of the switch. While the field is missing its
    // value is an invalid QVariant, which does not equal true, so the wait simply goes on.
    ASSERT_TRUE(runOn(
        [&] {
            return cloudDoc(QStringLiteral("routers/") + routerId).value(QStringLiteral("sale_tracking_enabled")) ==
                   true;
        },
        kJourneyStep));
    shot(QStringLiteral("06-sale-tracking"));

    // A plan of one day at 1000.
    QWidget* plans = openPanel(QStringLiteral("hotspot.plans"));
    ASSERT_TRUE(plans);
    auto* addPlan = plans->findChild<QPushButton*>(QStringLiteral("plansAddButton"));
    ASSERT_TRUE(addPlan);
    ASSERT_TRUE(runOn([&] { return addPlan->isEnabled(); }, kJourneyStep));
    addPlan->click();
    PlanDialog* planDialog = nullptr;
    ASSERT_TRUE(runOn([&] { return (planDialog = visibleTop<PlanDialog>(QStringLiteral("planDialog"))) != nullptr; }));
    planDialog->findChild<QLineEdit*>(QStringLiteral("planNameField"))->setText(QStringLiteral("Day"));
    planDialog->findChild<QLineEdit*>(QStringLiteral("planPriceField"))->setText(QStringLiteral("1000"));
    // The length is set by a call and not typed in; the single 1 is the plan's one day. It has to
    // come before the look at the save button, which is enabled only for a valid form.
    planDialog->setDuration(PlanDuration::fromForm(true, {}, {0, 1, 0, 0}));
    auto* savePlan = planDialog->findChild<QPushButton*>(QStringLiteral("planSave"));
    // Clicking a disabled button would do nothing and the wait for the dialog to close would run
    // out without a reason. This prints the dialog's own error instead.
    ASSERT_TRUE(savePlan->isEnabled())
        << planDialog->findChild<QLabel*>(QStringLiteral("planError"))->text().toStdString();
    shot(QStringLiteral("07-plan"));
    savePlan->click();
    ASSERT_TRUE(runOn([] { return visibleTop<PlanDialog>(QStringLiteral("planDialog")) == nullptr; }, kJourneyStep));
    // Takes the profile's full name as the router holds it, which starts with Day_ and goes on
    // after that. The vouchers carry this full name, while the page shows just Day.
    QString planName;
    ASSERT_TRUE(runOn(
        [&] {
            for (const QString& p : simNames(QStringLiteral("/ip/hotspot/user/profile")))
                if (p.startsWith(QStringLiteral("Day_"))) planName = p;
            return !planName.isEmpty();
        },
        kJourneyStep));

    // 20 vouchers of the plan, printed as a card sheet that carries the shop's Myanmar name.
    DesktopOpenRequest::open(QStringLiteral("hotspot.createVoucher"));
    CreateVoucherDesktopView* create = nullptr;
    ASSERT_TRUE(runOn(
        [&] {
            create = journeyWidget<CreateVoucherDesktopView>();
            auto* choice = create ? create->findChild<QComboBox*>(QStringLiteral("cvPlan")) : nullptr;
            return choice && choice->currentText() == QLatin1String("Day");
        },
        kJourneyStep));
    // The count of 20 returns in the router's user list, in the sale record and in the report, so
    // a change here has to be made in all of them.
    create->findChild<QLineEdit*>(QStringLiteral("cvCount"))->setText(QStringLiteral("20"));
    const QString sheets = QDir(dir.path()).filePath(QStringLiteral("sheets"));
    create->findChild<QLineEdit*>(QStringLiteral("cvFolder"))->setText(sheets);
    create->setOutput(kOutputPdf);
    shot(QStringLiteral("08-create"));
    QString sheet;
    QTimer watch; // the sheet's dialog is modal: note its file and close it
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* d = qobject_cast<VoucherSheetDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        sheet = d->path();
        // The picture must be taken before reject closes the dialog, and it is taken only when a
        // folder for pictures is set.
        if (!qEnvironmentVariable("QM_JOURNEY_SHOTS").isEmpty())
            d->grab().save(QDir(qEnvironmentVariable("QM_JOURNEY_SHOTS")).filePath(QStringLiteral("09-sheet.png")));
        d->reject();
    });
    watch.start(0);
    create->findChild<QPushButton*>(QStringLiteral("cvCreate"))->click();
    ASSERT_TRUE(runOn([&] { return !sheet.isEmpty(); }, kJourneyStep)) << create->statusText().toStdString();
    watch.stop();
    // Reads the router's users over its API and keeps those of this plan. Each row is a list of
    // words such as =name=ab12; mid(6) cuts the six characters of =name= and leaves ab12, and
    // mid(9) does the same for =profile=. It asks the router again on each call, so the slip's
    // voucher shows up later.
    const auto codesOfThePlan = [&] {
        QStringList out;
        for (const QStringList& row : simApi({QStringLiteral("/ip/hotspot/user/print")}).sentences) {
            QString name, profile;
            for (const QString& w : row) {
                if (w.startsWith(QStringLiteral("=name="))) name = w.mid(6);
                if (w.startsWith(QStringLiteral("=profile="))) profile = w.mid(9);
            }
            if (profile == planName) out << name;
        }
        return out;
    };
    const QStringList codes = codesOfThePlan();
    ASSERT_EQ(codes.size(), 20);
    QProcess text;
    // The dash makes pdftotext write to its standard output, so no text file is left beside the
    // sheet.
    text.start(QStringLiteral("pdftotext"), {sheet, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30'000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    // Fails on any question mark at all, as the mark of a letter that could not be written. A card
    // text that gains a real one would trip this check.
    EXPECT_FALSE(printed.contains(QLatin1Char('?'))) << printed.toStdString();
    // Compares letters only, on both sides through the same helper, because the order of signs is
    // not kept when text is read back from the sheet.
    EXPECT_TRUE(test::myanmarLetters(printed).contains(test::myanmarLetters(shopName))) << printed.toStdString();
    // The tool lists an embedded subset with a prefix before the font's name, so the name is
    // searched for within the output and not compared whole.
    const QString fonts = test::runTool(QStringLiteral("pdffonts"), {sheet});
    EXPECT_TRUE(fonts.contains(QStringLiteral("NotoSansMyanmar"))) << fonts.toStdString();
    for (const QString& c : codes) EXPECT_TRUE(printed.contains(c)) << c.toStdString();

    // The sale the batch wrote, under the router, for the shop.
    cloud::Query sold = cloud::Query::collectionGroup(QStringLiteral("sales"));
    // A collection group takes in every collection called sales, whatever record it lies under, so
    // the shop has to be given as a filter.
    sold.whereEqual(QStringLiteral("shop_id"), *SharedPrefsService::shopDocId());
    const auto sales = run(cloud::Cloud::instance().documents().query(sold, cloud::Source::Server)).docs;
    // Twenty vouchers make one sale record with a count of 20, not twenty records. The ASSERT also
    // guards the front() below.
    ASSERT_EQ(sales.size(), 1u);
    const QVariantMap sale = sales.front().data;
    EXPECT_EQ(sale.value(QStringLiteral("count")).toLongLong(), 20);
    EXPECT_EQ(sale.value(QStringLiteral("unit_price")).toLongLong(), 1000);
    EXPECT_EQ(sale.value(QStringLiteral("router_id")).toString(), routerId);
    EXPECT_EQ(sale.value(QStringLiteral("creator_email")).toString(), QStringLiteral("owner@example.com"));

    // The month's report opened right after that first sale shows it, for all
    // routers and for the router picked.
    DesktopOpenRequest::open(QStringLiteral("hotspot.reports"));
    ReportsDesktopView* reports = nullptr;
    ASSERT_TRUE(runOn([&] { return (reports = journeyWidget<ReportsDesktopView>()) != nullptr; }, kJourneyStep));
    // Taken once, so that both visits to the report ask for the same month.
    const QDate today = QDate::currentDate();
    reports->chooseMonth(today.year(), today.month());
    // Label names are the tile's name with Value added, so reportsTileSold is read from
    // reportsTileSoldValue. The lambda holds reports by reference and therefore follows when the
    // page is looked up again later. A missing label gives an empty string, which matches none of
    // the expected values.
    const auto tile = [&](const char* name) {
        auto* l = reports->findChild<QLabel*>(QString::fromLatin1(name) + QStringLiteral("Value"));
        return l ? l->text() : QString();
    };
    auto* routerChoice = reports->findChild<QComboBox*>(QStringLiteral("reportsRouter"));
    ASSERT_TRUE(routerChoice);
    // Setting the index from code does not send activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand for the page to react.
    const auto pick = [&](int index) {
        routerChoice->setCurrentIndex(index);
        emit routerChoice->activated(index);
    };
    EXPECT_TRUE(runOn([&] { return tile("reportsTileCreated") == QLatin1String("20"); }, kJourneyStep))
        << "created " << tile("reportsTileCreated").toStdString() << " for "
        << routerChoice->currentText().toStdString();
    // findData gives -1 for an absent router, and index 0 is the entry for all routers, so only a
    // result above 0 is a router of its own.
    ASSERT_TRUE(runOn([&] { return routerChoice->findData(routerId) > 0; }, kJourneyStep));
    pick(routerChoice->findData(routerId));
    // Read right after the pick with no wait, so the page has to recount within the signal itself.
    // Loading in the background on a pick would break this line.
    EXPECT_EQ(tile("reportsTileCreated"), QStringLiteral("20")) << routerChoice->currentText().toStdString();
    pick(0);
    EXPECT_EQ(tile("reportsTileCreated"), QStringLiteral("20")) << routerChoice->currentText().toStdString();
    // Making vouchers is not selling them: the sold tile stays at 0 until a customer uses one.
    EXPECT_EQ(tile("reportsTileSold"), QStringLiteral("0"));

    // One more voucher, as a POS slip on the shop's receipt printer (a raw
    // queue of the private cupsd the parent started): the job reaches the
    // queue, and the parent's listener behind it gets the slip.
    const QString queue = qEnvironmentVariable("QM_JOURNEY_SLIP_QUEUE");
    // Carries the expected number to the last report check: 20 when no slip queue is set, 21 once
    // the slip's voucher is made.
    int created = 20;
    if (!queue.isEmpty()) {
        create->findChild<QLineEdit*>(QStringLiteral("cvCount"))->setText(QStringLiteral("1"));
        create->setOutput(kOutputPos);
        auto* printers = create->findChild<QComboBox*>(QStringLiteral("posPrinter"));
        ASSERT_TRUE(printers);
        // The printers may be listed after the page opens. findText gives -1 until the queue
        // appears, and selecting that would clear the choice.
        ASSERT_TRUE(runOn([&] { return printers->findText(queue) >= 0; }, kJourneyStep))
            << "the printer list does not offer " << queue.toStdString();
        // Picked as a user picks it.
        printers->setCurrentIndex(printers->findText(queue));
        emit printers->activated(printers->currentIndex());
        shot(QStringLiteral("09-pos"));
        create->findChild<QPushButton*>(QStringLiteral("cvCreate"))->click();
        // Asks for finished jobs of this queue only, so text in the answer means the job has gone
        // through and is not just waiting. Each call holds the program up for as long as lpstat
        // runs, at most ten seconds.
        const auto jobs = [&queue] {
            QProcess lpstat;
            lpstat.start(QStringLiteral("lpstat"),
                         {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), queue});
            lpstat.waitForFinished(10'000);
            return QString::fromUtf8(lpstat.readAllStandardOutput()).trimmed();
        };
        EXPECT_TRUE(runOn([&] { return !jobs().isEmpty(); }, kJourneyStep))
            << "no finished job on " << queue.toStdString() << "; " << create->statusText().toStdString();
        created += 1;
        EXPECT_EQ(codesOfThePlan().size(), 21);
    }

    // A customer enters one voucher on the login page.
    const QString hotspotInterface = simNames(QStringLiteral("/ip/hotspot"), QStringLiteral("interface")).value(0);
    QProcess login;
    // Errors and normal output go into one log, so the searches for failure messages below see
    // both.
    login.setProcessChannelMode(QProcess::MergedChannels);
    // start() returns at once and the state has already left NotRunning by then, so the wait below
    // cannot end before the login was tried.
    login.start(routersimProgram(), {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:8728"),
                                     QStringLiteral("--password"), simPassword, QStringLiteral("--hotspot-login"),
                                     codes.first(), QStringLiteral("--interface"), hotspotInterface});
    // The simulator reports the first use to the relay, here the program: its loop keeps running.
    ASSERT_TRUE(runOn([&] { return login.state() == QProcess::NotRunning; }, kJourneyStep));
    const QString loginLog = QString::fromUtf8(login.readAll());
    EXPECT_EQ(login.exitCode(), 0) << loginLog.toStdString();
    // A good exit code is not taken as proof that the sale was reported; the log must also be free
    // of both messages about a push that did not happen.
    EXPECT_FALSE(loginLog.contains(QStringLiteral("sale push failed"))) << loginLog.toStdString();
    EXPECT_FALSE(loginLog.contains(QStringLiteral("sale not pushed"))) << loginLog.toStdString();
    // One active session, under the very code that was entered: a list comparison fails on an
    // extra session as well as on a wrong name.
    EXPECT_EQ(simNames(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user")), QStringList{codes.first()});

    // The relay's record of that first use, under the router, with the batch's seller and price.
    cloud::Query used = cloud::Query::collectionGroup(QStringLiteral("voucher_usage"));
    used.whereEqual(QStringLiteral("shop_id"), *SharedPrefsService::shopDocId());
    const auto uses = run(cloud::Cloud::instance().documents().query(used, cloud::Source::Server)).docs;
    // One login makes one usage record. The ASSERT comes first because the lines below read the
    // front element.
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses.front().data.value(QStringLiteral("username")).toString(), codes.first());
    EXPECT_EQ(uses.front().data.value(QStringLiteral("router_id")).toString(), routerId);
    EXPECT_EQ(uses.front().data.value(QStringLiteral("unit_price")).toLongLong(), 1000);

    // The month's report after Refresh: the vouchers made, and the one sold with its money.
    DesktopOpenRequest::open(QStringLiteral("hotspot.reports"));
    // The page is looked up again, as the one from the earlier visit may be gone; tile reads
    // through the same variable and so uses the new page.
    ASSERT_TRUE(runOn([&] { return (reports = journeyWidget<ReportsDesktopView>()) != nullptr; }, kJourneyStep));
    reports->chooseMonth(today.year(), today.month());
    auto* refresh = reports->findChild<QPushButton*>(QStringLiteral("reportsRefresh"));
    ASSERT_TRUE(refresh);
    // Refresh must be enabled before the click, or the click is lost and the sold count never
    // changes.
    ASSERT_TRUE(runOn([&] { return refresh->isEnabled(); }, kJourneyStep));
    refresh->click();
    EXPECT_TRUE(runOn([&] { return tile("reportsTileSold") == QLatin1String("1"); }, kJourneyStep))
        << "sold " << tile("reportsTileSold").toStdString();
    // Waited for on its own, because the two tiles need not change at the same moment.
    EXPECT_TRUE(runOn([&] { return tile("reportsTileCreated") == QString::number(created); }, kJourneyStep))
        << "created " << tile("reportsTileCreated").toStdString();
    shot(QStringLiteral("10-reports"));
    EXPECT_EQ(tile("reportsTileSold"), QStringLiteral("1"));
    // One voucher sold at 1000 gives 1,000 Ks; the vouchers made but not used add no money.
    EXPECT_EQ(tile("reportsTileNet"), QStringLiteral("1,000 Ks"));
}

// The simulator stops while the add waits for the tunnel address, so the add
// fails at the WireGuard step; started again, the same form's retry adds the
// router, with one record.
TEST_F(AddRetryJourneyRun, DISABLED_RetryAfterTheRouterStopped) {
    ASSERT_NO_FATAL_FAILURE(signUpToTheRouterList());
    // Fills the form by hand without discovery, and the same form is used again for the second
    // try.
    ASSERT_NO_FATAL_FAILURE(addByHand());
    // The record is written before the tunnel is built; the add then waits for its first poll.
    ASSERT_TRUE(runOn([&] { return shopRouterCount() == 1 && waits().pendingTimers() > 0; }));
    // Stopping is right only now: the record exists and a timer is pending, so the add stands
    // inside the tunnel step. Stopped earlier, it would fail at another step and show a different
    // message.
    stopSim();
    QDialog* problem = nullptr;
    ASSERT_TRUE(
        pollUntil([&] { return (problem = journeyDialog(QStringLiteral("enrolmentProblemDialog"))) != nullptr; }));
    const QLabel* shown = problem->findChild<QLabel*>();
    const QString text = shown->text();
    // heightForWidth gives the height the wrapped text needs at the label's present width. A label
    // lower than that would hide the end of the message.
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "the problem is cut";
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not set up the router's tunnel to Quillmeade cloud")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Nothing was kept in the cloud, so you can add the router again.")))
        << text.toStdString();
    // !trap is the word RouterOS puts at the head of an API error reply; it must not reach the
    // user's message.
    EXPECT_FALSE(text.contains(QStringLiteral("!trap"))) << text.toStdString();
    problem->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(spinUntil([] { return journeyDialog(QStringLiteral("enrolmentProblemDialog")) == nullptr; }));
    // The record counted as 1 before the stop is gone again, which is what the message promises
    // and what lets the retry start from nothing.
    EXPECT_EQ(shopRouterCount(), 0);
    // The form must still be the current page, because the retry below saves it again without
    // opening a new one.
    EXPECT_EQ(journeyPath(), QStringLiteral("/router-add-form"));

    // The simulator has to be running before the form is saved, or the second try would fail as
    // well. Its output is printed when it does not start.
    ASSERT_TRUE(startSim()) << simOutput.toStdString();
    saveForm();
    ASSERT_TRUE(pollUntil([] { return journeyPath() == QLatin1String("/dashboard"); })) << journeyPath().toStdString();
    // Two tries must end in one record and, on the router, one tunnel interface; the list
    // comparison below fails if the second try added another beside the first.
    EXPECT_EQ(shopRouterCount(), 1);
    EXPECT_EQ(simNames(QStringLiteral("/interface/wireguard")), QStringList{QStringLiteral("quillmeade")});
}

} // namespace qm::router_journey_tests
