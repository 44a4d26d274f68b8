// The upgrade hold, the entry-check stamps and the RouterOS version on the
// router session.
#include "core/services/upgrade/entry_check_marker.h"
#include "core/desktop/theme/desktop_theme.h"
#include "features/router/widgets/router_os_cell_desktop.h"
#include "l10n/app_localizations.h"
#include "tests/features/dashboard/upgrade_fixture.h"
#include "tools/routersim/sim_resource.h"

namespace qm::clocktest {
namespace {

using std::chrono::seconds;

class UpgradeRecordsTest : public UpgradeFixture {};

// A stamp can come from the router's cloud record or from this device's preferences. The test
// starts with neither and adds them one at a time.
TEST_F(UpgradeRecordsTest, AnEntryCheckIsSkippedByTheCloudStampEverywhereAndTheDeviceStampHere) {
    const QString version = QStringLiteral("2.4.0+51");
    RouterModel r = record(QStringLiteral("r1"));
    // Without a stamp, a router or a known build there is nothing to match, so no skip is given
    // and the check runs.
    EXPECT_EQ(EntryCheckMarker::skipFor(r, version), std::nullopt);
    EXPECT_EQ(EntryCheckMarker::skipFor(std::nullopt, version), std::nullopt);
    EXPECT_EQ(EntryCheckMarker::skipFor(r, std::nullopt), std::nullopt);

    RouterModel::Changes c;
    // Built as local time, and the line shows the same 08:05. The empty third field comes out as
    // "unknown".
    c.entryChecked = EntryChecked{version, QDateTime(QDate(2026, 12, 1), QTime(8, 5), Qt::LocalTime), QString()};
    const RouterModel stamped = r.copyWith(c);
    const auto fromCloud = EntryCheckMarker::skipFor(stamped, version);
    ASSERT_TRUE(fromCloud);
    EXPECT_TRUE(fromCloud->fromCloud);
    EXPECT_EQ(fromCloud->line(), QStringLiteral("checked on 2.4.0+51 (2026-12-01 08:05, unknown)"));
    EXPECT_EQ(EntryCheckMarker::skipFor(stamped, QStringLiteral("2.5.0+1")), std::nullopt)
        << "a new build checks again";
    // A skip may lack its time. The line then says so, and still names u1.
    EntryCheckSkip untimed{version, true, std::nullopt, QStringLiteral("u1")};
    EXPECT_EQ(untimed.line(), QStringLiteral("checked on 2.4.0+51 (time not known, u1)"));

    // copyWith left r itself unstamped, so a skip found for r from here on can come from the
    // preferences alone.
    test::run(SharedPrefsService::setEntryChecked(QStringLiteral("r1"), version));
    const auto here = EntryCheckMarker::skipFor(r, version);
    ASSERT_TRUE(here);
    EXPECT_FALSE(here->fromCloud);
    EXPECT_EQ(here->line(), QStringLiteral("checked on 2.4.0+51 (on this device)"));
    // The copy differs from r in its id alone, so finding no skip shows that the device stamp is
    // kept per router. An empty id finds none either.
    RouterModel other = r;
    other.id = QStringLiteral("r2");
    EXPECT_EQ(EntryCheckMarker::skipFor(other, version), std::nullopt);
    other.id.clear();
    EXPECT_EQ(EntryCheckMarker::skipFor(other, version), std::nullopt);
}

// The second argument of noteEntryChecked says whether the member may change the router. The
// device stamp is written either way, the cloud stamp with true.
TEST_F(UpgradeRecordsTest, OnlyAMemberWhoMayChangeTheRouterStampsItsCloudRecord) {
    makeSession();
    routerVm->noteEntryChecked(QStringLiteral("r1"), false);
    // noteEntryChecked is not awaited, so the events are drained before its results are read.
    test::drainEvents();
    EXPECT_EQ(SharedPrefsService::entryChecked(QStringLiteral("r1")), QStringLiteral("2.4.0+51"));
    EXPECT_FALSE(routerDoc()->contains(QStringLiteral("entry_checked")));

    routerVm->noteEntryChecked(QStringLiteral("r1"), true);
    test::drainEvents();
    const QVariantMap stamp = routerDoc()->value(QStringLiteral("entry_checked")).toMap();
    EXPECT_EQ(stamp.value(QStringLiteral("app")).toString(), QStringLiteral("2.4.0+51"));
    EXPECT_EQ(stamp.value(QStringLiteral("by")).toString(), QStringLiteral("u-owner"));
    ASSERT_TRUE(routerVm->selectedRouter()->entryChecked);
    EXPECT_EQ(routerVm->selectedRouter()->entryChecked->app, QStringLiteral("2.4.0+51"));
    EXPECT_EQ(copy->stored->entryChecked->app, QStringLiteral("2.4.0+51")) << "the device copy too";

    // Noted once per version: a second stamp is not written.
    QVariantMap unstamped = *routerDoc();
    // The stamp is taken out of the cloud document directly. If the second note wrote again, the
    // field would be back.
    unstamped.remove(QStringLiteral("entry_checked"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), unstamped);
    routerVm->noteEntryChecked(QStringLiteral("r1"), true);
    test::drainEvents();
    EXPECT_FALSE(routerDoc()->contains(QStringLiteral("entry_checked")));

    // An unknown build notes nothing.
    appVersion.reset();
    // The device stamp from the first part has to go too, or it would still be found below and
    // hide whether a new one was written.
    test::run(SharedPrefsService::clearEntryChecked(QStringLiteral("r1")));
    routerVm->noteEntryChecked(QStringLiteral("r1"), true);
    test::drainEvents();
    EXPECT_EQ(SharedPrefsService::entryChecked(QStringLiteral("r1")), std::nullopt);
}

// A stamp is noted first, so that there is something to clear. The hold then goes through a good
// write, a removal, a refusal and a timeout.
TEST_F(UpgradeRecordsTest, SettingAHoldClearsBothStampsAndAnOfflineHoldStaysPending) {
    makeSession();
    routerVm->noteEntryChecked(QStringLiteral("r1"), true);
    test::drainEvents();
    ASSERT_TRUE(routerDoc()->contains(QStringLiteral("entry_checked")));

    const UpgradeHold hold = UpgradeHold::now(QStringLiteral("2.4.0+51"), QStringLiteral("undo"), clock.now());
    test::run(routerVm->setUpgradeHold(hold));
    EXPECT_EQ(routerVm->selectedRouter()->upgradeHold, hold);
    EXPECT_FALSE(routerVm->selectedRouter()->entryChecked);
    EXPECT_FALSE(routerDoc()->contains(QStringLiteral("entry_checked")));
    EXPECT_TRUE(routerDoc()->contains(QStringLiteral("upgrade_hold")));
    // The device stamp may go after the write's future has ended, so the events are drained before
    // the preferences are read.
    test::drainEvents();
    EXPECT_EQ(SharedPrefsService::entryChecked(QStringLiteral("r1")), std::nullopt);
    EXPECT_FALSE(routerVm->holdPending(QStringLiteral("r1")));

    // No value means no hold: the field leaves the document instead of staying there empty.
    test::run(routerVm->setUpgradeHold(std::nullopt));
    EXPECT_FALSE(routerDoc()->contains(QStringLiteral("upgrade_hold")));

    // The cloud refuses the write: the hold stays pending, and a flags read
    // that finds no hold in the cloud keeps it.
    cloud.memoryDocuments().failNext(QStringLiteral("unavailable"));
    // The outcome is captured so that the error can be looked at. The session takes the hold
    // although the cloud refused it.
    auto refused = test::capture(routerVm->setUpgradeHold(hold));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }));
    EXPECT_TRUE(refused->error);
    EXPECT_TRUE(routerVm->holdPending(QStringLiteral("r1")));
    EXPECT_FALSE(routerDoc()->contains(QStringLiteral("upgrade_hold")));
    // The cloud's document has no hold at this point. The pending one wins over that answer,
    // otherwise a router held on this device would lose its hold at the next read.
    const auto kept = test::run(routerVm->refreshUpgradeHold());
    EXPECT_EQ(kept, hold);
    EXPECT_EQ(routerVm->selectedRouter()->upgradeHold, hold);

    // Offline: the write times out after 15 s and lands when the cloud is back.
    test::run(routerVm->setUpgradeHold(std::nullopt));
    cloud.memoryDocuments().setOffline(true);
    auto offline = test::capture(routerVm->setUpgradeHold(hold));
    // The test clock moves after the write has begun, so the 15 s are counted from a wait that is
    // already running.
    clock.advance(seconds(15));
    ASSERT_TRUE(test::spinUntil([&] { return offline->done; }));
    EXPECT_TRUE(offline->failedWith<TimeoutException>());
    EXPECT_TRUE(routerVm->holdPending(QStringLiteral("r1")));
    cloud.memoryDocuments().setOffline(false);
    // The timeout ended the wait and not the write. Pending clears once the cloud has taken it,
    // without a second call from the test.
    ASSERT_TRUE(test::spinUntil([&] { return !routerVm->holdPending(QStringLiteral("r1")); }));
    EXPECT_TRUE(routerDoc()->contains(QStringLiteral("upgrade_hold")));
}

TEST_F(UpgradeRecordsTest, AFlagsReadBringsTheCloudsHoldLockoutAndStatusPageOntoTheRecord) {
    makeSession();
    const UpgradeHold hold{QStringLiteral("2026-12-01T08:00:00.000"), QStringLiteral("other pc"),
                           QStringLiteral("2.3")};
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"),
                                      {{QStringLiteral("upgrade_hold"), hold.toMap()},
                                       {QStringLiteral("lockout_enabled"), false},
                                       {QStringLiteral("status_page"), true},
                                       {QStringLiteral("status_page_contact"), QStringLiteral(" 09 123 ")}},
                                      true);
    int changes = 0;
    QObject::connect(routerVm.get(), &RouterViewModel::changed, [&] { ++changes; });
    EXPECT_EQ(test::run(routerVm->refreshUpgradeHold()), hold);
    const RouterModel& r = *routerVm->selectedRouter();
    EXPECT_EQ(r.upgradeHold, hold);
    EXPECT_FALSE(r.lockoutEnabled);
    EXPECT_TRUE(r.statusPage);
    // Stored with a space at each end and trimmed on the way in; the space inside the number
    // stays.
    EXPECT_EQ(r.statusPageContact, QStringLiteral("09 123"));
    // A lower bound: listeners must hear of the read, but how many signals it takes is left open.
    EXPECT_GE(changes, 1);

    // Written without the merge flag, this replaces the document, so the cloud holds no
    // upgrade_hold now. The hold expected below can come from the session's record alone.
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), {{QStringLiteral("name"), QStringLiteral("x")}});
    cloud.memoryDocuments().failNext(QStringLiteral("unavailable"));
    EXPECT_EQ(test::run(routerVm->refreshUpgradeHold()), hold) << "a failed read gives the record's hold";
    EXPECT_EQ(routerVm->selectedRouter()->upgradeHold, hold);
}

TEST_F(UpgradeRecordsTest, TwoCellsOfTheSelectedRouterShareOneVersionRead) {
    makeSession();
    sim::setRouterOsVersion(sim->router, QStringLiteral("7.16.2"));
    // The session may have asked for the resource already, so reads are counted from this figure
    // and not from zero.
    const int before = sim->server->countReceived(QStringLiteral("/system/resource/print"));
    auto first = test::capture(routerVm->readRouterOsVersion(QStringLiteral("r1")));
    // Started before the first read has finished, so it has to join that one: the count goes up by
    // 1 and not by 2.
    auto second = test::capture(routerVm->readRouterOsVersion(QStringLiteral("r1")));
    ASSERT_TRUE(test::spinUntil([&] { return first->done && second->done; }));
    // Two optionals are nested here. The outer one says that the call gave a result, the inner one
    // whether there is a version in it. The silent router at the end gives a filled outer and an
    // empty inner one.
    ASSERT_TRUE(first->value && second->value);
    // The router was set to 7.16.2 and reports it with its channel. That longer form is what the
    // session knows and the cloud document stores.
    EXPECT_EQ(*first->value, QStringLiteral("7.16.2 (stable)"));
    EXPECT_EQ(*second->value, *first->value);
    EXPECT_EQ(sim->server->countReceived(QStringLiteral("/system/resource/print")) - before, 1);
    EXPECT_EQ(routerVm->knownRouterOsVersion(QStringLiteral("r1"), std::nullopt), QStringLiteral("7.16.2 (stable)"));
    test::drainEvents();
    EXPECT_EQ(routerDoc()->value(QStringLiteral("routeros_version")).toString(), QStringLiteral("7.16.2 (stable)"));

    // Other routers are never read; stored versions are known without a read.
    EXPECT_EQ(test::run(routerVm->readRouterOsVersion(QStringLiteral("r2"))), std::nullopt);
    // A stored version is trimmed, " 7.16 " to "7.16", and one of blanks alone counts as none.
    EXPECT_EQ(routerVm->knownRouterOsVersion(QStringLiteral("r2"), QStringLiteral(" 7.16 ")), QStringLiteral("7.16"));
    EXPECT_EQ(routerVm->knownRouterOsVersion(QStringLiteral("r2"), QStringLiteral("   ")), std::nullopt);

    // A router that does not answer in 6 s gives nothing.
    sim::SimFault slow;
    // The command arrives but gets no answer, so the read can end through its time limit.
    slow.kind = sim::SimFault::Kind::Stall;
    slow.command = QStringLiteral("/system/resource/print");
    sim->server->addFault(slow);
    // The first session knows r1's version by now. A new one has to ask the router again, which is
    // what runs into the stall.
    makeSession();
    auto silent = test::capture(routerVm->readRouterOsVersion(QStringLiteral("r1")));
    // The shared read left the count at before + 1, so one more means the new command has arrived.
    // If the clock moved earlier, the 6 s could pass with no read waiting on them.
    ASSERT_TRUE(test::spinUntil(
        [&] { return sim->server->countReceived(QStringLiteral("/system/resource/print")) > before + 1; }));
    clock.advance(seconds(6));
    ASSERT_TRUE(test::spinUntil([&] { return silent->done; }));
    ASSERT_TRUE(silent->value);
    EXPECT_EQ(*silent->value, std::nullopt);
}

// The RouterOS cell: known versions shown at once, the selected router read
// once for every cell that asks, other routers never read.
TEST_F(UpgradeRecordsTest, TheRouterOsCellReadsOnlyTheSelectedRouterAndOnlyOnce) {
    makeSession();
    sim::setRouterOsVersion(sim->router, QStringLiteral("7.16.2"));
    LocaleController::instance().setLocale(QStringLiteral("en"));
    const auto& en = AppLocalizations::lookup(QStringLiteral("en"));
    const int before = sim->server->countReceived(QStringLiteral("/system/resource/print"));
    // blank and twin are the selected router with a blank and with a missing stored version. other
    // is not selected, stored needs no read, and noSession has no view model to ask.
    RouterOsVersionRowState blank(routerVm.get(), QStringLiteral("r1"), QStringLiteral("   "));
    RouterOsVersionRowState twin(routerVm.get(), QStringLiteral("r1"), std::nullopt);
    RouterOsVersionRowState other(routerVm.get(), QStringLiteral("r2"), std::nullopt);
    RouterOsVersionRowState stored(routerVm.get(), QStringLiteral("r3"), QStringLiteral("7.16"));
    RouterOsVersionRowState noSession(nullptr, QStringLiteral("r1"), std::nullopt);
    EXPECT_FALSE(blank.routerOsKnown()) << "blanks are no version";
    EXPECT_EQ(blank.routerOsValue(en), QStringLiteral("not read yet"));
    EXPECT_TRUE(stored.routerOsKnown());

    QObject shown;
    int rebuilt = 0;
    for (RouterOsVersionRowState* s : {&blank, &twin, &other, &stored, &noSession})
        s->start(&shown, [&rebuilt] { ++rebuilt; });
    // Checked before any event runs: start raises the reading flag at once, and the cell shows the
    // ellipsis until the read ends.
    EXPECT_TRUE(blank.reading());
    EXPECT_EQ(blank.routerOsValue(en), QStringLiteral("…"));
    EXPECT_FALSE(other.reading() || stored.reading() || noSession.reading());
    ASSERT_TRUE(test::spinUntil([&] { return !blank.reading() && !twin.reading(); }));
    EXPECT_EQ(sim->server->countReceived(QStringLiteral("/system/resource/print")) - before, 1);
    // Five states were started, but just blank and twin had a read to wait for, and each calls
    // back once when it ends.
    EXPECT_EQ(rebuilt, 2);

    struct Case {
        const char* name;
        const RouterOsVersionRowState* state;
        QString text;
        // The colour tells a version from a placeholder: the text colour for a version, the hint
        // colour for "not read yet".
        QColor colour;
    };
    const Case cases[] = {
        {"read once", &blank, QStringLiteral("7.16.2 (stable)"), DesktopTheme::text},
        {"shared read", &twin, QStringLiteral("7.16.2 (stable)"), DesktopTheme::text},
        {"another router", &other, QStringLiteral("not read yet"), DesktopTheme::hint},
        {"stored", &stored, QStringLiteral("7.16"), DesktopTheme::text},
        {"no router session", &noSession, QStringLiteral("not read yet"), DesktopTheme::hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableCell cell = routerOsCellDesktop(*c.state);
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.color, std::optional<QColor>(c.colour));
    }
    // Started again (a rebuilt table), nothing more is read.
    blank.start(&shown, {});
    // A read started by mistake would reach the simulated router while the events drain, and the
    // count below would show it.
    test::drainEvents();
    EXPECT_EQ(sim->server->countReceived(QStringLiteral("/system/resource/print")) - before, 1);
}

} // namespace
} // namespace qm::clocktest
