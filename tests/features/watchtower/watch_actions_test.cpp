// The actions on watch findings over the simulator.

#include "core/scripts/lockout_script.h"
#include "tests/features/watchtower/watch_sim_fixture.h"

namespace qm::watch_actions_tests {
namespace {

using namespace std::chrono_literals;

const QString kMac = QStringLiteral("AA:BB:CC:DD:EE:05");
// Lockout records and lock entries live in this same menu and differ by their list value, so the
// checks below filter on it.
const QString kAddressList = QStringLiteral("/ip/firewall/address-list");
// A voucher stamp two hours past on the router's clock of the fixture.
const QString kOverdue = QStringLiteral("-et:2026-03-01 08:00:00");

// Starts each test with a finished pass over the simulated router, because an action is tied to
// the router whose findings are shown. Tests then add rows and build targets by hand, so the rows
// may differ from what that pass saw.
class WatchActions : public test::WatchSim {
protected:
    // The clock is set before the pass, so 10:00 is the router's time throughout. The received log
    // is cleared last; counts in the tests then cover only what the test itself caused.
    void SetUp() override {
        start({});
        router.setValues("/system/clock", {{"date", "2026-03-01"}, {"time", "10:00:00"}});
        finish(watch->refresh());
        server->clearReceived();
    }

    // Compares the whole sentence, so a read of the same menu with another property list does not
    // count. Use receivedCommand when the arguments do not matter.
    int received(const QStringList& words) const {
        int n = 0;
        for (const sim::SimReceived& r : server->received())
            if (r.words == words) ++n;
        return n;
    }

    int receivedCommand(const QString& command) const { return server->countReceived(command); }

    // Both the list and the address must match: the list leaves out lock entries, the address
    // leaves out records of other devices.
    QList<sim::SimItem> recordsOf(const QString& mac) const {
        QList<sim::SimItem> out;
        for (const sim::SimItem& item : router.items(kAddressList))
            if (item.value("list") == QLatin1String(kLockoutRecordList) &&
                item.value("address") == lockoutRecordAddress(mac))
                out << item;
        return out;
    }

    // Returns the new row's id. The sessions all share one address, so only the user name and the
    // id tell them apart.
    QString addSession(const QString& user) {
        return router.addItem("/ip/hotspot/active", {{"user", user}, {"address", "10.5.50.3"}});
    }
};

TEST_F(WatchActions, EachTargetFailsAlone) {
    const QString a = router.addItem("/ip/hotspot/ip-binding", {{"type", "bypassed"}});
    const QString c = router.addItem("/ip/hotspot/ip-binding", {{"type", "bypassed"}});
    const QList<WatchTarget> targets{{WatchTargetKind::binding, a, "a", {}, {}},
                                     {WatchTargetKind::binding, "", "b", {}, {}},
                                     {WatchTargetKind::binding, c, "c", {}, {}}};
    // The result holds the targets done, then those failed. The binding without an id fails, yet
    // the one after it is still removed, which gives 2 and 1.
    EXPECT_EQ(finish(watch->act(WatchRule::vvipDevices, shown(targets))), (WatchActionResult{2, 1}));
    EXPECT_TRUE(router.items("/ip/hotspot/ip-binding").isEmpty());
    EXPECT_FALSE(watch->acting());
    // A fresh pass followed.
    EXPECT_EQ(receivedCommand("/ip/hotspot/print"), 1);
}

TEST_F(WatchActions, EndSessionNeedsAnIdOrAName) {
    addSession("v1");
    const QString other = addSession("v2");
    const QList<WatchTarget> targets{{WatchTargetKind::session, "", "v1", {}, {}},
                                     {WatchTargetKind::session, "", "", {}, {}},
                                     {WatchTargetKind::session, other, "v2", {}, {}}};
    // The first session has no id and is found by its user name, the last is ended by its id. The
    // middle target has neither, so there is nothing to look up and it alone fails.
    EXPECT_EQ(finish(watch->act(WatchRule::freePlanSessions, shown(targets))), (WatchActionResult{2, 1}));
    EXPECT_TRUE(router.items("/ip/hotspot/active").isEmpty());
}

TEST_F(WatchActions, SessionsAreReadOncePerRun) {
    const QString u = router.addItem("/ip/hotspot/user", {{"name", "v1"}, {"comment", kOverdue}});
    const QString w = router.addItem("/ip/hotspot/user", {{"name", "v2"}, {"comment", kOverdue}});
    addSession("v1");
    addSession("v2");
    const QList<WatchTarget> targets{{WatchTargetKind::user, u, "v1", {}, {}},
                                     {WatchTargetKind::user, w, "v2", {}, {}}};
    EXPECT_EQ(finish(watch->act(WatchRule::expiredNotCut, shown(targets))), (WatchActionResult{2, 0}));
    // Neither target carries a session id, so the sessions must be looked up by user name. One
    // list serves both vouchers; a lookup per voucher would show 2 here.
    EXPECT_EQ(received({"/ip/hotspot/active/print", "=.proplist=.id,user"}), 1);
    // The router's clock too: once for the run, once by the pass after it.
    EXPECT_EQ(receivedCommand("/system/clock/print"), 2);
    EXPECT_TRUE(router.items("/ip/hotspot/active").isEmpty());
    EXPECT_EQ(router.item("/ip/hotspot/user", u)->value("disabled"), "yes");
}

TEST_F(WatchActions, FindingsOfAnotherRouterTouchNothing) {
    const QString id = router.items("/ip/hotspot").first().value(".id");
    router.updateItem("/ip/hotspot", id, {{"disabled", "true"}});
    // Only the selected id changes; the same simulated router answers for both ids. That is why
    // the server's row can be checked directly before and after.
    selected.id = QStringLiteral("r2");
    const QList<WatchTarget> targets{{WatchTargetKind::server, id, "hotspot1", {}, {}}};
    // Neither done nor failed: the run is dropped as a whole before any write, since ids such as
    // *1 may name a different row on another router.
    EXPECT_EQ(finish(watch->act(WatchRule::hotspotOff, shown(targets))), (WatchActionResult{0, 0}));
    EXPECT_EQ(receivedCommand("/ip/hotspot/set"), 0);
    EXPECT_EQ(router.item("/ip/hotspot", id)->value("disabled"), "true");
    // It read the router now selected instead.
    EXPECT_EQ(watch->findingsRouterId(), QStringLiteral("r2"));
    // The pass that followed the dropped run made the findings belong to r2, so the same targets
    // are now accepted.
    EXPECT_EQ(finish(watch->act(WatchRule::hotspotOff, shown(targets))), (WatchActionResult{1, 0}));
    EXPECT_EQ(router.item("/ip/hotspot", id)->value("disabled"), "no");
}

TEST_F(WatchActions, AWithdrawnPermissionChangesNothing) {
    const QString id = router.items("/ip/hotspot").first().value(".id");
    mayAdmin = false;
    EXPECT_EQ(finish(watch->act(WatchRule::hotspotOff, shown({{WatchTargetKind::server, id, "hotspot1", {}, {}}}))),
              (WatchActionResult{0, 0}));
    // Not even a read goes out, unlike the run for another router above, which is followed by a
    // pass.
    EXPECT_EQ(sentences(), 0);
}

TEST_F(WatchActions, UnlockingABindingFoldsEveryRecordOfItsMac) {
    // The binding itself carries lockout text with n:1, next to the two records below with n:2 and
    // n:5, so the unlock has three sources to fold into one.
    const QString binding = router.addItem(
        "/ip/hotspot/ip-binding",
        {{"mac-address", kMac}, {"type", "blocked"}, {"comment", "QM lockout [qm-lk-v1] s:4 n:1 u:1767225600 t:0"}});
    const QString address = lockoutRecordAddress(kMac);
    // A short record and one of exactly 51 characters an earlier unlock wrote.
    router.addItem(kAddressList,
                   {{"list", kLockoutRecordList}, {"address", address}, {"comment", "qm-lk-v6 " + kMac + " n:2"}});
    const QString fiftyOne = "qm-lk-v6 " + kMac + " s:0 n:5 u:0 t:1767225600";
    // Guards the test's own data: 9 characters of prefix, 17 of MAC and 25 of fields make 51.
    // Changing a digit count in the text would silently lose the length this case is about.
    ASSERT_EQ(fiftyOne.size(), 51);
    router.addItem(kAddressList, {{"list", kLockoutRecordList}, {"address", address}, {"comment", fiftyOne}});
    // The target carries the id, the name, the MAC and the comment as a pass would have read them;
    // here the MAC also serves as the name.
    const WatchTarget target{WatchTargetKind::binding, binding, kMac, kMac,
                             "QM lockout [qm-lk-v1] s:4 n:1 u:1767225600 t:0"};
    EXPECT_EQ(finish(watch->act(WatchRule::lockedOut, shown({target}))), (WatchActionResult{1, 0}));
    const QList<sim::SimItem> records = recordsOf(kMac);
    ASSERT_EQ(records.size(), 1);
    // The single record left has n:5, the largest of 1, 2 and 5 and not their sum, while s and u
    // are zero. Folding therefore must not lose or inflate n.
    EXPECT_EQ(records.first().value("comment"), "qm-lk-v6 " + kMac + " s:0 n:5 u:0 t:1767225600");
    // RouterOS drops an address-list entry once its timeout runs out, so the record left by an
    // unlock goes away by itself.
    EXPECT_EQ(records.first().value("timeout"), "8d");
    EXPECT_FALSE(router.item("/ip/hotspot/ip-binding", binding).has_value());
}

TEST_F(WatchActions, UnlockingARecordClearsTheLockParts) {
    // Two profiles share one directory and the third has its own, so the device's lock file has to
    // be removed from two places although three profiles are listed.
    router.addItem("/ip/hotspot/profile", {{"name", "p1"}, {"html-directory", "flash/hotspot"}});
    router.addItem("/ip/hotspot/profile", {{"name", "p2"}, {"html-directory", "hs2"}});
    router.addItem("/ip/hotspot/profile", {{"name", "p3"}, {"html-directory", "flash/hotspot"}});
    // Lock file names hold the MAC without its colons. The file ending in 06 belongs to a
    // neighbouring device and must survive.
    router.addItem("/file", {{"name", "flash/hotspot/qm-lock-AABBCCDDEE05.txt"}});
    router.addItem("/file", {{"name", "hs2/qm-lock-AABBCCDDEE05.txt"}});
    router.addItem("/file", {{"name", "hs2/qm-lock-AABBCCDDEE06.txt"}});
    router.addItem(kAddressList,
                   {{"list", kLockoutLockList}, {"address", "10.5.50.5"}, {"comment", lockoutListComment(kMac)}});
    // A blocked binding with lockout text for the same MAC can exist beside the record. Leaving it
    // would keep the device blocked, so unlocking the record has to remove it too, although the
    // target does not name it.
    const QString oldBinding = router.addItem(
        "/ip/hotspot/ip-binding",
        {{"mac-address", kMac}, {"type", "blocked"}, {"comment", "QM lockout [qm-lk-v1] s:0 n:1 u:0 t:0"}});
    const QString comment = "qm-lk-v6 " + kMac + " s:10 n:3 u:1767225600 t:1767221000";
    const QString record = router.addItem(
        kAddressList, {{"list", kLockoutRecordList}, {"address", lockoutRecordAddress(kMac)}, {"comment", comment}});
    const WatchTarget target{WatchTargetKind::lockoutRecord, record, kMac, kMac, comment};
    EXPECT_EQ(finish(watch->act(WatchRule::lockedOut, shown({target}))), (WatchActionResult{1, 0}));
    const QList<sim::SimItem> records = recordsOf(kMac);
    ASSERT_EQ(records.size(), 1);
    // From s:10 n:3 with u set, the unlock leaves s:0 n:3 u:0: n survives and the other two are
    // reset.
    EXPECT_EQ(records.first().value("comment"), "qm-lk-v6 " + kMac + " s:0 n:3 u:0 t:1767225600");
    EXPECT_EQ(records.first().value("timeout"), "8d");
    QStringList files;
    for (const sim::SimItem& f : router.items("/file")) files << f.value("name");
    // Comparing the whole list checks both sides at once: the device's two files are gone and the
    // neighbour's is kept.
    EXPECT_EQ(files, QStringList{"hs2/qm-lock-AABBCCDDEE06.txt"});
    for (const sim::SimItem& row : router.items(kAddressList))
        EXPECT_NE(row.value("list"), QLatin1String(kLockoutLockList));
    EXPECT_FALSE(router.item("/ip/hotspot/ip-binding", oldBinding).has_value());
}

// An expired voucher extended (or disabled) on another device since the pass is
// read again before it is disabled: a voucher no longer overdue on the router's
// clock is left as it is, its sessions too; an overdue one is still cut.
TEST_F(WatchActions, AVoucherExtendedSinceThePassIsNotDisabled) {
    // An expected result of 0 and 0 means the voucher was passed over: it is neither a success nor
    // a failure, and its session must still be there.
    struct Case {
        const char* what;
        QString commentNow;
        WatchActionResult expected;
        const char* disabledAfter;
        int sessionsAfter;
    };
    // With the router's clock at 10:00, an end at 09:59 is past but within the grace, while the
    // 08:00 of the last case is beyond it. Only that one is disabled and its session ended.
    const Case cases[] = {
        {"extended until tomorrow", "-et:2026-03-02 10:00:00", {0, 0}, "false", 1},
        {"extended until a minute ago, within the grace", "-et:2026-03-01 09:59:00", {0, 0}, "false", 1},
        {"still overdue", kOverdue, {1, 0}, "yes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row holds the present comment from the start, while the rule and target claim it is
        // overdue. The action therefore has to decide from its own read of the row.
        const QString id =
            router.addItem("/ip/hotspot/user", {{"name", "late1"}, {"disabled", "false"}, {"comment", c.commentNow}});
        addSession("late1");
        const WatchTarget target{WatchTargetKind::user, id, "late1", {}, {}};
        EXPECT_EQ(finish(watch->act(WatchRule::expiredNotCut, shown({target}))), c.expected);
        EXPECT_EQ(router.item("/ip/hotspot/user", id)->value("disabled"), c.disabledAfter);
        EXPECT_EQ(router.items("/ip/hotspot/active").size(), c.sessionsAfter);
        // The name late1 is reused by each case, so a leftover voucher or session would be matched
        // by name in the next one and spoil its session count.
        router.removeItem("/ip/hotspot/user", id);
        for (const sim::SimItem& s : router.items("/ip/hotspot/active"))
            router.removeItem("/ip/hotspot/active", s.value(".id"));
    }
}

// The router's lockout run writes a device's record anew (another id) when a lock
// ends or another begins. An unlock pressed on the record the pass read then
// unlocks the device from the records it has now, leaving it one.
TEST_F(WatchActions, UnlockingARecordTheLockoutRunWroteAnewUnlocksFromThePresentOne) {
    const QString address = lockoutRecordAddress(kMac);
    const QString read = "qm-lk-v6 " + kMac + " s:10 n:3 u:1767225600 t:1767221000";
    // The record is added and removed at once only to obtain an id that was real but no longer
    // exists, as after the router wrote it anew.
    const QString id =
        router.addItem(kAddressList, {{"list", kLockoutRecordList}, {"address", address}, {"comment", read}});
    router.removeItem(kAddressList, id);
    // Locked again since: a fourth lockout.
    router.addItem(kAddressList, {{"list", kLockoutRecordList},
                                  {"address", address},
                                  {"comment", "qm-lk-v6 " + kMac + " s:0 n:4 u:1767300000 t:1767296400"}});
    router.addItem(kAddressList,
                   {{"list", kLockoutLockList}, {"address", "10.5.50.5"}, {"comment", lockoutListComment(kMac)}});
    // Another device's record stays as it is.
    const QString other = QStringLiteral("AA:BB:CC:DD:EE:06");
    router.addItem(kAddressList, {{"list", kLockoutRecordList},
                                  {"address", lockoutRecordAddress(other)},
                                  {"comment", "qm-lk-v6 " + other + " s:10 n:1 u:1767300000 t:1767296400"}});
    // The target holds the dead id and the old text with n:3; the MAC is what still leads to the
    // present record.
    const WatchTarget target{WatchTargetKind::lockoutRecord, id, kMac, kMac, read};
    EXPECT_EQ(finish(watch->act(WatchRule::lockedOut, shown({target}))), (WatchActionResult{1, 0}));
    const QList<sim::SimItem> records = recordsOf(kMac);
    ASSERT_EQ(records.size(), 1);
    // n:4 comes from the record the router holds now. An unlock built from the text in the target
    // would have written n:3 and lost the latest lockout.
    EXPECT_EQ(records.first().value("comment"), "qm-lk-v6 " + kMac + " s:0 n:4 u:0 t:1767225600");
    for (const sim::SimItem& row : router.items(kAddressList))
        EXPECT_NE(row.value("list"), QLatin1String(kLockoutLockList));
    // Finding the present records by MAC must not widen the unlock to the whole list.
    EXPECT_EQ(recordsOf(other).size(), 1);
}

// A write whose reply is lost after the router applied it counts as done once a
// read of the router shows it applied; one the router never answered, and does
// not hold, still counts as failed.
TEST_F(WatchActions, AWriteWhoseReplyIsLostIsJudgedByReadingTheRouter) {
    // Each case names the one command whose reply the fault takes away, so it must be a command
    // that the rule's action really sends.
    struct Case {
        const char* what;
        WatchRule rule;
        const char* lost;
        // Adds what the action works on and gives its target.
        std::function<WatchTarget()> make;
        // Whether the router holds the action's write for that target.
        std::function<bool(const WatchTarget&)> applied;
    };
    // Builds the check for actions that remove a row. The menu is kept as a bare pointer, which
    // holds because the callers pass string literals.
    const auto gone = [this](const char* menu) {
        return [this, menu](const WatchTarget& t) { return !router.item(QString::fromLatin1(menu), t.id).has_value(); };
    };
    // Builds the check for actions that switch a row on or off. The rows start with true or false
    // while the actions write yes or no, so only the action's own write can match. A missing row
    // does not count as switched.
    const auto disabledIs = [this](const char* menu, const char* value) {
        return [this, menu, value](const WatchTarget& t) {
            const std::optional<sim::SimItem> row = router.item(QString::fromLatin1(menu), t.id);
            return row && row->value("disabled") == QLatin1String(value);
        };
    };
    const QString lockComment = "qm-lk-v6 " + kMac + " s:10 n:3 u:1767225600 t:1767221000";
    // A locked device: its record and its lock entry.
    const std::function<WatchTarget()> lockedDevice = [this, lockComment] {
        const QString id = router.addItem(
            kAddressList,
            {{"list", kLockoutRecordList}, {"address", lockoutRecordAddress(kMac)}, {"comment", lockComment}});
        router.addItem(kAddressList,
                       {{"list", kLockoutLockList}, {"address", "10.5.50.5"}, {"comment", lockoutListComment(kMac)}});
        return WatchTarget{WatchTargetKind::lockoutRecord, id, kMac, kMac, lockComment};
    };
    // One fresh record and no lock entry left.
    const std::function<bool(const WatchTarget&)> unlocked = [this](const WatchTarget&) {
        const QList<sim::SimItem> records = recordsOf(kMac);
        bool locked = false;
        for (const sim::SimItem& row : router.items(kAddressList))
            locked = locked || row.value("list") == QLatin1String(kLockoutLockList);
        return records.size() == 1 && records.first().value("comment").contains(" s:0 n:3 u:0 ") && !locked;
    };
    // Unlocking appears twice because it takes more than one write: the old record's removal and
    // the new record's addition can each lose their reply, and either loss must be judged
    // correctly.
    const Case cases[] = {
        {"turn on", WatchRule::hotspotOff, "/ip/hotspot/set",
         [this] {
             const QString id = router.addItem("/ip/hotspot", {{"name", "hs-off"}, {"disabled", "true"}});
             return WatchTarget{WatchTargetKind::server, id, "hs-off", {}, {}};
         },
         disabledIs("/ip/hotspot", "no")},
        {"remove entry", WatchRule::walledGarden, "/ip/hotspot/walled-garden/remove",
         [this] {
             const QString id = router.addItem("/ip/hotspot/walled-garden", {{"dst-host", "*.example"}});
             return WatchTarget{WatchTargetKind::garden, id, {}, {}, {}};
         },
         gone("/ip/hotspot/walled-garden")},
        {"delete account", WatchRule::unmanagedAccount, "/ip/hotspot/user/remove",
         [this] {
             const QString id = router.addItem("/ip/hotspot/user", {{"name", "hand1"}});
             return WatchTarget{WatchTargetKind::user, id, "hand1", {}, {}};
         },
         gone("/ip/hotspot/user")},
        {"disable voucher", WatchRule::expiredNotCut, "/ip/hotspot/user/set",
         [this] {
             const QString id =
                 router.addItem("/ip/hotspot/user", {{"name", "late1"}, {"disabled", "false"}, {"comment", kOverdue}});
             return WatchTarget{WatchTargetKind::user, id, "late1", {}, {}};
         },
         disabledIs("/ip/hotspot/user", "yes")},
        {"end session", WatchRule::freePlanSessions, "/ip/hotspot/active/remove",
         [this] {
             const QString id = addSession("free1");
             return WatchTarget{WatchTargetKind::session, id, "free1", {}, {}};
         },
         gone("/ip/hotspot/active")},
        {"remove vvip", WatchRule::vvipDevices, "/ip/hotspot/ip-binding/remove",
         [this] {
             const QString id = router.addItem("/ip/hotspot/ip-binding", {{"type", "bypassed"}});
             return WatchTarget{WatchTargetKind::binding, id, "vvip", {}, {}};
         },
         gone("/ip/hotspot/ip-binding")},
        {"unlock, the record's removal", WatchRule::lockedOut, "/ip/firewall/address-list/remove", lockedDevice,
         unlocked},
        {"unlock, the new record", WatchRule::lockedOut, "/ip/firewall/address-list/add", lockedDevice, unlocked},
    };
    for (const Case& c : cases) {
        for (const bool landed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (landed ? ", reply lost after it landed" : ", never answered"));
            // The locked device is built again in several rounds and its check wants exactly one
            // record, so remains of an earlier round must go. The other checks look up their row
            // by id and need no such clearing.
            for (const sim::SimItem& row : router.items(kAddressList))
                router.removeItem(kAddressList, row.value(".id"));
            const WatchTarget target = c.make();
            sim::SimFault fault;
            // DropAfter lets the router apply the command and then loses the reply; Stall leaves
            // it unanswered and unapplied. To the caller both look like a missing reply, so only a
            // later read can tell them apart.
            fault.kind = landed ? sim::SimFault::Kind::DropAfter : sim::SimFault::Kind::Stall;
            fault.command = QString::fromLatin1(c.lost);
            server->addFault(fault);
            // The wait is long because a missing reply is only noticed after a timeout, and the
            // reads that settle the result come after that.
            const WatchActionResult result = finish(watch->act(c.rule, shown({target})), 120s);
            // The fault must not outlive its round, or it could hit the same command in the next
            // one.
            server->clearFaults();
            // Looks at the simulator directly, apart from the result the action reports. If this
            // fails, the fault did not do what the round assumes and the two counts below prove
            // nothing.
            EXPECT_EQ(c.applied(target), landed);
            EXPECT_EQ(result.done, landed ? 1 : 0);
            EXPECT_EQ(result.failed, landed ? 0 : 1);
        }
    }
}

// Between the pass and the press the router's own scripts (expiry, auto-delete),
// the customer or another device may already have removed the row: what was
// asked for is done.
// A hotspot server that is gone is still no server turned on.
TEST_F(WatchActions, ARowTheRouterRemovedFirstIsDoneAsAsked) {
    struct Case {
        const char* what;
        WatchRule rule;
        const char* menu;
        WatchTargetKind kind;
        sim::SimItem row;
        WatchActionResult expected;
    };
    // Removing or disabling is fulfilled by a row that no longer exists, so those cases count as
    // done. Turning a server on needs the row to be there, so the last case counts as failed.
    const Case cases[] = {
        {"end a session that ended",
         WatchRule::possibleSharing,
         "/ip/hotspot/active",
         WatchTargetKind::session,
         {{"user", "v1"}, {"address", "10.5.50.3"}},
         {1, 0}},
        {"delete an account the auto-delete removed",
         WatchRule::unmanagedAccount,
         "/ip/hotspot/user",
         WatchTargetKind::user,
         {{"name", "hand1"}},
         {1, 0}},
        {"disable a voucher the auto-delete removed",
         WatchRule::expiredNotCut,
         "/ip/hotspot/user",
         WatchTargetKind::user,
         {{"name", "late1"}, {"disabled", "false"}, {"comment", kOverdue}},
         {1, 0}},
        {"remove a VVIP binding already gone",
         WatchRule::vvipDevices,
         "/ip/hotspot/ip-binding",
         WatchTargetKind::binding,
         {{"type", "bypassed"}},
         {1, 0}},
        {"remove a walled-garden entry already gone",
         WatchRule::walledGarden,
         "/ip/hotspot/walled-garden",
         WatchTargetKind::garden,
         {{"dst-host", "*.example"}},
         {1, 0}},
        {"disable an IPv6 address already gone",
         WatchRule::ipv6Door,
         "/ipv6/address",
         WatchTargetKind::address,
         {{"address", "2001:db8::1/64"}, {"interface", "bridge"}},
         {1, 0}},
        {"turn on a server that is gone",
         WatchRule::hotspotOff,
         "/ip/hotspot",
         WatchTargetKind::server,
         {{"name", "hs-off"}, {"disabled", "true"}},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString menu = QString::fromLatin1(c.menu);
        const QString id = router.addItem(menu, c.row);
        // Sessions carry a user and accounts a name. Bindings, garden entries and addresses have
        // neither, so their targets go out with an empty name and only the id.
        const QString name = c.row.value("user", c.row.value("name"));
        // Removing the row straight away leaves the target with an id the router gave out but no
        // longer knows.
        router.removeItem(menu, id);
        const WatchTarget target{c.kind, id, name, {}, {}};
        EXPECT_EQ(finish(watch->act(c.rule, shown({target}))), c.expected);
    }
}

TEST_F(WatchActions, RefusedRuns) {
    // This rule has no action to run, so even a filled-in target gives 0 and 0 and is not counted
    // as a failure.
    EXPECT_EQ(finish(watch->act(WatchRule::dnsHeavy, shown({{WatchTargetKind::session, "*1", "x", {}, {}}}))),
              (WatchActionResult{0, 0}));
    EXPECT_EQ(finish(watch->act(WatchRule::hotspotOff, shown({}))), (WatchActionResult{0, 0}));
    // Covers both calls above: each is turned down before anything is sent, and no new pass
    // follows.
    EXPECT_EQ(sentences(), 0);
}

} // namespace
} // namespace qm::watch_actions_tests
