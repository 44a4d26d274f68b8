// The watch tower on two routers of one shop: what a pass read on Front is
// never shown, compared or acted on as Back's, and an action built from
// Front's findings never writes to Back, whether Back is selected before the
// press or while the action runs.

#include "core/scripts/lockout_script.h"
#include "features/watchtower/model/watch_rules.h"
#include "features/watchtower/viewmodel/watch_tower_view_model.h"
#include "tests/features/watchtower/watch_fixture.h"
#include "tests/support/two_routers.h"
#include "tools/routersim/sim_watch.h"

namespace qm::watch_two_routers_tests {
namespace {

using test::TwoRouters;

// Compared as a whole, so the message has to name Front, the router the findings came from, even
// when Back is the one selected.
const QString kStopText = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");
// snapshotOf sees only these menus. An action that writes to another menu needs it added here, or
// a change on Back would go unnoticed by the snapshot.
const QStringList kWatchedMenus{"/ip/hotspot",
                                "/ip/hotspot/walled-garden",
                                "/ip/hotspot/walled-garden/ip",
                                "/ipv6/address",
                                "/ip/hotspot/user",
                                "/ip/hotspot/active",
                                "/ip/hotspot/ip-binding",
                                "/ip/firewall/address-list",
                                "/file"};

// Row numbers start at 0 and the names made from them at 1: row 0 gives AA:BB:CC:DD:EE:01 and
// qm-u1. The pattern has room for one digit, so it yields a well-formed address only up to row 8.
QString macOf(int i) { return QStringLiteral("AA:BB:CC:DD:EE:0%1").arg(i + 1); }
// The unlockRecord case looks for this text again after the unlock, with s and u set to 0, n kept
// at 3 and t changed, so the numbers here and there must be altered together.
QString lockedRecordOf(int i) { return "qm-lk-v6 " + macOf(i) + " s:10 n:3 u:1767225600 t:1767221000"; }
QString userOf(int i) { return QStringLiteral("qm-u%1").arg(i + 1); }

// Sessions are matched by user name because they sit in a menu of their own, with ids unrelated to
// the user row's.
bool hasSessionOf(const sim::SimRouter& r, const QString& user) {
    for (const sim::SimItem& s : r.items("/ip/hotspot/active"))
        if (s.value("user") == user) return true;
    return false;
}

// Every item of the menus an action can touch, as text.
QStringList snapshotOf(const sim::SimRouter& r) {
    QStringList out;
    for (const QString& menu : kWatchedMenus)
        for (const sim::SimItem& item : r.items(menu)) {
            QStringList fields;
            for (auto it = item.cbegin(); it != item.cend(); ++it) fields << it.key() + "=" + it.value();
            out << menu + " " + fields.join(QLatin1Char(' '));
        }
    return out;
}

// One router-writing action of the watch tower over two seeded rows.
struct ActionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Also used as an index into the list of findings the test builds.
    WatchRule rule;
    // The table of a pass the targets are rows of.
    std::optional<RouterRows> WatchTables::*table;
    // Seeds row i on a router; answers its id.
    std::function<QString(sim::SimRouter&, int i)> seed;
    // The target of a row read, the i-th seeded.
    std::function<WatchTarget(const RouterRow&, int i)> target;
    // The command of the action's first write.
    QString firstWrite;
    // Whether row i (of that id) is as the action leaves it, or as seeded.
    std::function<bool(const sim::SimRouter&, const QString& id, int i)> putRight;
    // Not the opposite of putRight: a row left half done meets neither. With deleteAccount, a user
    // whose session is gone but whose row remains is neither put right nor untouched.
    std::function<bool(const sim::SimRouter&, const QString& id, int i)> untouched;
};

// Google Test finds this by argument lookup and prints the case's name in failures; otherwise it
// would dump the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

WatchTarget targetOf(WatchTargetKind kind, const RouterRow& row) {
    return WatchTarget{kind, strOf(row, ".id"), strOf(row, "name"), strOf(row, "mac-address"), strOf(row, "comment")};
}

// The returned check keeps the bare pointers, so pass string literals only. The seeds write "true"
// or "false" while the checks for a finished action expect "yes" or "no", so a seeded value can
// never pass for one the action wrote.
auto rowIs(const char* menu, const char* key, const char* value) {
    return [menu, key, value](const sim::SimRouter& r, const QString& id, int) {
        const auto item = r.item(menu, id);
        return item && item->value(key) == QLatin1String(value);
    };
}
// For actions that delete their row; the row number is not needed, since the id alone tells.
auto rowGone(const char* menu) {
    return [menu](const sim::SimRouter& r, const QString& id, int) { return !r.item(menu, id).has_value(); };
}
// Proves presence only. Changed fields of such a row are caught on Back by the snapshot, not here.
auto rowThere(const char* menu) {
    return [menu](const sim::SimRouter& r, const QString& id, int) { return r.item(menu, id).has_value(); };
}
// Answers the id of the user row, not of the session, because the targets of these cases are rows
// of the users table.
QString userWithSession(sim::SimRouter& r, int i) {
    r.addItem("/ip/hotspot/active", {{"user", userOf(i)}, {"address", QStringLiteral("10.5.50.%1").arg(i + 10)}});
    return r.addItem("/ip/hotspot/user", {{"name", userOf(i)}, {"disabled", "false"}});
}
// A voucher two hours past its end on the router's clock, with its session.
QString overdueUserWithSession(sim::SimRouter& r, int i) {
    // Set again for each row with the same values, so seeding the second row leaves the first just
    // as overdue: 10:00 on the clock against 08:00 in the comment.
    r.setValues("/system/clock", {{"date", "2026-03-01"}, {"time", "10:00:00"}});
    r.addItem("/ip/hotspot/active", {{"user", userOf(i)}, {"address", QStringLiteral("10.5.50.%1").arg(i + 10)}});
    return r.addItem("/ip/hotspot/user",
                     {{"name", userOf(i)}, {"disabled", "false"}, {"comment", "-et:2026-03-01 08:00:00"}});
}
// Looks at the session as well as the row. deleteAccount removes the session first, so the user
// row alone would still look untouched after a half-done delete.
bool userUntouched(const sim::SimRouter& r, const QString& id, int i) {
    const auto user = r.item("/ip/hotspot/user", id);
    return user && user->value("disabled") == QLatin1String("false") && hasSessionOf(r, userOf(i));
}

// Entries are filled by position, in the order of ActionCase's fields. The first write must be the
// command the action really sends first: the switch to Back hangs on it, and a command that is
// never sent would mean no switch at all. Rules with more than one kind of target, such as
// walledGarden and lockedOut, have a case for each kind.
QList<ActionCase> actionCases() {
    return {
        {"turnOn", WatchRule::hotspotOff, &WatchTables::hotspots,
         [](sim::SimRouter& r, int i) {
             return r.addItem(
                 "/ip/hotspot",
                 {{"name", QStringLiteral("qm-hs%1").arg(i)}, {"interface", "bridge"}, {"disabled", "true"}});
         },
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::server, row); }, "/ip/hotspot/set",
         rowIs("/ip/hotspot", "disabled", "no"), rowIs("/ip/hotspot", "disabled", "true")},
        {"removeGardenEntry", WatchRule::walledGarden, &WatchTables::walledGarden,
         [](sim::SimRouter& r, int i) {
             return r.addItem("/ip/hotspot/walled-garden", {{"dst-host", QStringLiteral("qm%1.example").arg(i)}});
         },
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::garden, row); },
         "/ip/hotspot/walled-garden/remove", rowGone("/ip/hotspot/walled-garden"),
         rowThere("/ip/hotspot/walled-garden")},
        {"removeGardenIpEntry", WatchRule::walledGarden, &WatchTables::walledGardenIp,
         [](sim::SimRouter& r, int i) {
             return r.addItem("/ip/hotspot/walled-garden/ip",
                              {{"dst-address", QStringLiteral("203.0.113.%1").arg(i + 1)}, {"action", "accept"}});
         },
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::gardenIp, row); },
         "/ip/hotspot/walled-garden/ip/remove", rowGone("/ip/hotspot/walled-garden/ip"),
         rowThere("/ip/hotspot/walled-garden/ip")},
        {"disableAddress", WatchRule::ipv6Door, &WatchTables::ipv6Addresses,
         [](sim::SimRouter& r, int i) {
             // 2001:db8:: is the documentation prefix, so row 0 is 2001:db8::1/64. It is seeded as
             // enabled, since the action is to switch it off.
             return r.addItem("/ipv6/address", {{"address", QStringLiteral("2001:db8::%1/64").arg(i + 1)},
                                                {"interface", "bridge"},
                                                {"disabled", "false"}});
         },
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::address, row); }, "/ipv6/address/set",
         rowIs("/ipv6/address", "disabled", "yes"), rowIs("/ipv6/address", "disabled", "false")},
        {"deleteAccount", WatchRule::unmanagedAccount, &WatchTables::users, userWithSession,
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::user, row); }, "/ip/hotspot/active/remove",
         [](const sim::SimRouter& r, const QString& id, int i) {
             // Both halves are needed: the account row is gone and no session runs under its name.
             return !r.item("/ip/hotspot/user", id) && !hasSessionOf(r, userOf(i));
         },
         userUntouched},
        {"disableVoucher", WatchRule::expiredNotCut, &WatchTables::users, overdueUserWithSession,
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::user, row); }, "/ip/hotspot/user/set",
         [](const sim::SimRouter& r, const QString& id, int i) {
             // Unlike a deleted account, the voucher's row stays, marked disabled, and only its
             // session goes.
             const auto user = r.item("/ip/hotspot/user", id);
             return user && user->value("disabled") == QLatin1String("yes") && !hasSessionOf(r, userOf(i));
         },
         userUntouched},
        {"endSessionById", WatchRule::freePlanSessions, &WatchTables::active,
         [](sim::SimRouter& r, int i) {
             return r.addItem("/ip/hotspot/active",
                              {{"user", userOf(i)}, {"address", QStringLiteral("10.5.50.%1").arg(i + 10)}});
         },
         [](const RouterRow& row, int) {
             // Built by hand because a session row keeps its name under "user", which targetOf
             // does not read. The id is filled in, so this target points at one session.
             return WatchTarget{WatchTargetKind::session, strOf(row, ".id"), strOf(row, "user"), {}, {}};
         },
         "/ip/hotspot/active/remove", rowGone("/ip/hotspot/active"), rowThere("/ip/hotspot/active")},
        {"endSessionsByName", WatchRule::possibleSharing, &WatchTables::active,
         [](sim::SimRouter& r, int i) {
             return r.addItem("/ip/hotspot/active",
                              {{"user", userOf(i)}, {"address", QStringLiteral("10.5.50.%1").arg(i + 10)}});
         },
         [](const RouterRow& row, int) {
             // The id is left empty, so the action has only the user name to find the sessions by.
             // The seeded rows are the same as in endSessionById; only the target differs.
             return WatchTarget{WatchTargetKind::session, {}, strOf(row, "user"), {}, {}};
         },
         "/ip/hotspot/active/remove", rowGone("/ip/hotspot/active"), rowThere("/ip/hotspot/active")},
        {"removeVvip", WatchRule::vvipDevices, &WatchTables::bindings,
         [](sim::SimRouter& r, int i) {
             return r.addItem("/ip/hotspot/ip-binding", {{"mac-address", macOf(i)}, {"type", "bypassed"}});
         },
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::binding, row); },
         "/ip/hotspot/ip-binding/remove", rowGone("/ip/hotspot/ip-binding"), rowThere("/ip/hotspot/ip-binding")},
        {"unlockRecord", WatchRule::lockedOut, &WatchTables::lockRecords,
         [](sim::SimRouter& r, int i) {
             // The record sits in the firewall's address list, told apart by its list name, with
             // the address derived from the MAC and the lock state kept in the comment.
             return r.addItem("/ip/firewall/address-list", {{"list", QString::fromLatin1(kLockoutRecordList)},
                                                            {"address", lockoutRecordAddress(macOf(i))},
                                                            {"comment", lockedRecordOf(i)}});
         },
         [](const RouterRow& row, int i) {
             // The MAC is taken from the row number, since the seeded address-list row has no
             // mac-address field for targetOf to read.
             return WatchTarget{WatchTargetKind::lockoutRecord, strOf(row, ".id"), macOf(i), macOf(i),
                                strOf(row, "comment")};
         },
         "/ip/firewall/address-list/remove",
         [](const sim::SimRouter& r, const QString& id, int i) {
             // Unlocking replaces the record: the old id must be gone and exactly one record for
             // the same MAC must read s:0 and u:0, with the old u value, 1767225600, now in t.
             // Counting instead of stopping at the first match also rules out duplicates.
             int unlocked = 0;
             for (const sim::SimItem& item : r.items("/ip/firewall/address-list"))
                 if (item.value("address") == lockoutRecordAddress(macOf(i)) &&
                     item.value("comment") == "qm-lk-v6 " + macOf(i) + " s:0 n:3 u:0 t:1767225600")
                     ++unlocked;
             return !r.item("/ip/firewall/address-list", id) && unlocked == 1;
         },
         [](const sim::SimRouter& r, const QString& id, int i) {
             // Checks the text as well as the id, so a record rewritten in place does not count as
             // untouched.
             const auto item = r.item("/ip/firewall/address-list", id);
             return item && item->value("comment") == lockedRecordOf(i);
         }},
        {"unlockBinding", WatchRule::lockedOut, &WatchTables::bindings,
         [](sim::SimRouter& r, int i) {
             // Here the lock is kept in the binding's own comment. The first write expected goes
             // to the address list, not to the binding, so the switch to Back comes while the
             // seeded row may still be in place.
             return r.addItem("/ip/hotspot/ip-binding",
                              {{"mac-address", macOf(i)},
                               {"type", "blocked"},
                               {"comment", "QM lockout [qm-lk-v1] s:4 n:1 u:1767225600 t:0"}});
         },
         [](const RouterRow& row, int) { return targetOf(WatchTargetKind::binding, row); },
         "/ip/firewall/address-list/add", rowGone("/ip/hotspot/ip-binding"), rowThere("/ip/hotspot/ip-binding")},
    };
}

// Runs the view model on the selection of the shared two-router fixture, so choosing a router in
// the test goes through the same selection the view model asks.
class WatchTwoRouters : public TwoRouters {
protected:
    void start() {
        // If the routers fail to start, this returns before vm is used below.
        ASSERT_NO_FATAL_FAILURE(
            startTwoRouters([](sim::SimRouter& r) { sim::defineWatchMenus(r, sim::SimWatchOptions{.ipv6 = true}); }));
        WatchTowerDeps deps;
        deps.selection = &vm->selection();
        deps.mayAdmin = [] { return true; };
        deps.clock = &clock;
        // Looks up evaluate at each pass, so a test may set it after start(). The action test
        // depends on this, as it learns the row ids only once the routers are up. While it is
        // empty the real rules run.
        deps.evaluate = [this](const WatchTables& t) { return evaluate ? evaluate(t) : evaluateWatch(t); };
        watch = std::make_unique<WatchTowerViewModel>(std::move(deps));
    }

    void TearDown() override {
        // The view model holds pointers to the base's selection and clock, so it is disposed of
        // and destroyed before the base is torn down. It is null when start() stopped early.
        if (watch) watch->dispose();
        watch.reset();
        TwoRouters::TearDown();
    }

    template <typename T>
    T finish(QCoro::Task<T> task) {
        auto out = test::capture(std::move(task));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        // An exception from the view model is thrown again here, so it fails the test that was
        // waiting on the task.
        if (out->error) std::rethrow_exception(out->error);
        if constexpr (!std::is_void_v<T>) return *out->value;
    }

    std::function<QList<WatchFinding>(const WatchTables&)> evaluate;
    std::unique_ptr<WatchTowerViewModel> watch;
};

// Counters mean something only against an earlier reading of the same router. The test switches in
// the middle of a pass, then checks that Back's first pass has nothing to compare with and that
// its second compares with its own first.
TEST_F(WatchTwoRouters, CountersReadOnFrontAreNeverKeptAsBacks) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    // Back is chosen once Front's counters and uptime are read, before the pass ends.
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == "/ip/firewall/connection/print"; });
    // The hook above has to be set before this call, because it waits for a sentence that only the
    // pass sends.
    finish(watch->refresh());
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    // Shows that the switch happened by way of the hook; without it the checks below would prove
    // nothing about a broken-off pass.
    ASSERT_TRUE(switchedOn.has_value());
    // Nothing of Front's pass is shown for Back.
    EXPECT_FALSE(watch->loaded());
    EXPECT_TRUE(watch->findings().isEmpty());
    EXPECT_FALSE(watch->tables().has_value());
    EXPECT_FALSE(watch->error().has_value());

    finish(watch->refresh());
    ASSERT_TRUE(watch->tables().has_value());
    EXPECT_EQ(watch->tables()->routerId, QStringLiteral("r2"));
    EXPECT_EQ(watch->findingsRouterId(), QStringLiteral("r2"));
    EXPECT_FALSE(watch->tables()->counterRowsBefore.has_value()) << "Front's counters taken for Back's earlier reading";
    EXPECT_FALSE(watch->tables()->uptimeBefore.has_value());
    // Back's second pass compares with Back's first.
    const std::optional<QString> firstUptime = watch->tables()->uptime;
    // The value was copied out because the next pass replaces the tables it came from.
    ASSERT_TRUE(firstUptime.has_value());
    finish(watch->refresh());
    EXPECT_TRUE(watch->tables()->counterRowsBefore.has_value());
    EXPECT_EQ(watch->tables()->uptimeBefore, firstUptime);
}

TEST_F(WatchTwoRouters, ADeepCheckAfterTheSwitchReadsBacksOwnTablesAndFrontsTargetsStayFronts) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Only Front's id is kept, as it is the one pressed later on while Back is shown.
    const QString entry = front.addItem("/ip/hotspot/walled-garden", {{"dst-host", "front.example"}});
    back.addItem("/ip/hotspot/walled-garden", {{"dst-host", "back.example"}});
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    finish(watch->refresh());
    ASSERT_EQ(watch->tables()->walledGarden->size(), 1);
    // Stamped with Front's id while Front's findings are still shown. That stamp is what lets
    // act() tell, after the switch, that the target is not Back's.
    const RouterScoped<QList<WatchTarget>> frontEntry{watch->findingsRouterId(),
                                                      {WatchTarget{WatchTargetKind::garden, entry, {}, {}, {}}}};

    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    // Counted after the switch, so whatever selecting Back sends by itself is not taken for the
    // deep check's work.
    const int backListsBefore = backServer->countReceived("/ip/hotspot/print");
    finish(watch->deepCheck());
    // A full pass on Back, not Front's tables with Back's counters.
    EXPECT_EQ(backServer->countReceived("/ip/hotspot/print"), backListsBefore + 1);
    ASSERT_TRUE(watch->tables().has_value());
    EXPECT_EQ(watch->tables()->routerId, QStringLiteral("r2"));
    ASSERT_EQ(watch->tables()->walledGarden->size(), 1);
    EXPECT_EQ(strOf(watch->tables()->walledGarden->first(), "dst-host"), QStringLiteral("back.example"));

    // Front's picks, pressed once Back is shown, are refused by name and reach neither router.
    const qsizetype backFrom = backServer->received().size();
    const qsizetype frontFrom = frontServer->received().size();
    // Nothing done, nothing failed, and the stop text as the reason: a refusal is not reported as
    // a failed write.
    EXPECT_EQ(finish(watch->act(WatchRule::walledGarden, frontEntry)), (WatchActionResult{0, 0, kStopText}));
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
    EXPECT_EQ(back.items("/ip/hotspot/walled-garden").size(), 1);
    EXPECT_EQ(front.items("/ip/hotspot/walled-garden").size(), 1);
}

TEST_F(WatchTwoRouters, AWatchedScreenReadsTheNewRouterOnItsOwn) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    finish(watch->refresh());
    // From here on the test never calls refresh() itself; the reading of Back has to come from the
    // watching alone.
    watch->startWatching([] { return true; });
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    // Front's findings must go as soon as the router changes, before a single cycle has passed.
    EXPECT_FALSE(watch->loaded());
    clock.advance(WatchTowerViewModel::kCycle);
    // Waits for the reading to finish as well, so the checks below do not run in the middle of a
    // pass.
    ASSERT_TRUE(test::spinUntil([&] { return watch->loaded() && !watch->reading(); }));
    EXPECT_EQ(watch->findingsRouterId(), QStringLiteral("r2"));
    // The streamed text is evaluated only when the check fails, which is when the error holds a
    // value.
    EXPECT_FALSE(watch->error().has_value()) << watch->error()->toStdString();
}

// The two moments exercise different guards: a refusal before anything is sent, and a stop between
// the sentences of an action already under way.
enum class When { beforeThePress, duringTheAction };
void PrintTo(When w, std::ostream* os) {
    *os << (w == When::beforeThePress ? "before the press" : "during the action");
}

// Pairs each of the eleven actions with both moments, which makes twenty-two tests.
class WatchActionOnTwoRouters : public WatchTwoRouters,
                                public ::testing::WithParamInterface<std::tuple<ActionCase, When>> {};

TEST_P(WatchActionOnTwoRouters, FrontsFindingsNeverWriteToBack) {
    // Refers into the test's parameter, which lives as long as the test, so the evaluate function
    // below may capture it by reference.
    const ActionCase& c = std::get<0>(GetParam());
    const When when = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(start());
    // The same rows on both routers, under the same ids: a write with Front's ids would land on Back.
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        ids << c.seed(front, i);
        // Guards the premise of the whole test. With differing ids a stray write to Back could
        // miss its rows, and the test would pass for the wrong reason. It holds because both
        // routers are seeded by the same calls in the same order.
        ASSERT_EQ(c.seed(back, i), ids.last());
    }
    // The finding of the case's rule lists the seeded rows the pass read.
    evaluate = [&c, ids](const WatchTables& t) {
        QList<WatchFinding> out;
        for (WatchRule rule : allWatchRules()) out << WatchFinding::clean(rule);
        // Relies on allWatchRules() listing the rules in the order of their enum values, so that
        // the index picks the finding of this very rule.
        WatchFinding& f = out[int(c.rule)];
        f.severity = WatchSeverity::serious;
        // A table the pass did not read counts as empty. The finding then has no targets and the
        // size check after the pass fails.
        for (const RouterRow& row : (t.*c.table).value_or(RouterRows{})) {
            // Turns the row's id back into its seed number, which unlockRecord needs to rebuild
            // the MAC. Rows the test did not seed give -1 and are skipped.
            const int i = int(ids.indexOf(strOf(row, ".id")));
            if (i < 0) continue;
            f.targets << c.target(row, i);
            f.items << f.targets.last().toString();
        }
        return out;
    };
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    finish(watch->refresh());
    ASSERT_EQ(watch->findingsRouterId(), QStringLiteral("r1"));
    // Copied out while Front is shown, since the switch takes its findings away.
    QList<WatchTarget> targets;
    for (const WatchFinding& f : watch->findings())
        if (f.rule == c.rule) targets = f.targets;
    ASSERT_EQ(targets.size(), 2) << "the pass did not read the seeded rows";
    const RouterScoped<QList<WatchTarget>> picked{watch->findingsRouterId(), targets};
    const QStringList backBefore = snapshotOf(back);
    // Taken after seeding and after Front's pass, so anything writesOf finds on Back from here on
    // was caused by the switch or the action.
    const qsizetype backFrom = backServer->received().size();

    WatchActionResult result;
    qsizetype frontFrom = frontServer->received().size();
    if (when == When::beforeThePress) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        // Moved forward past whatever the switch made Front hear, so only sentences sent by act()
        // can break the claim that nothing was written.
        frontFrom = frontServer->received().size();
        result = finish(watch->act(c.rule, picked));
    } else {
        const QString first = c.firstWrite;
        // Set before act(), so that Back is chosen when Front hears the action's first write, with
        // the second row still to be done.
        selectBackWhenFrontHears([first](const QStringList& w) { return w.value(0) == first; });
        result = finish(watch->act(c.rule, picked));
        // The action may end before the switch does, so this waits until Back is really selected
        // before its state is checked.
        ASSERT_NO_FATAL_FAILURE(waitForBack());
    }

    for (const QStringList& w : writesOf(*backServer, backFrom))
        ADD_FAILURE() << "Back heard " << w.join(' ').toStdString();
    // Adds to the log check above: the log shows what was sent to Back, the snapshot shows whether
    // its rows changed, whatever the cause.
    EXPECT_EQ(snapshotOf(back), backBefore);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(c.untouched(back, ids[i], i)) << "Back's row " << i;
    if (when == When::beforeThePress) {
        EXPECT_EQ(result, (WatchActionResult{0, 0, kStopText}));
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(c.untouched(front, ids[i], i)) << "Front's row " << i;
    } else {
        // Stopped between two sentences: what was done on Front is what the counts say.
        EXPECT_FALSE(writesOf(*frontServer, frontFrom).isEmpty());
        // Being stopped is not a failure. Rows that were never reached must not be counted as
        // failed.
        EXPECT_EQ(result.failed, 0);
        // Both endings are allowed, as the action may finish before the switch takes hold. If it
        // was stopped, done is 0 or 1; if not, both rows must be done.
        if (result.stopped) {
            EXPECT_EQ(*result.stopped, kStopText);
            EXPECT_LT(result.done, 2);
            // Rows are worked through in order, so after a stop the second one must not even have
            // been started.
            EXPECT_TRUE(c.untouched(front, ids[1], 1)) << "Front's row after the stop";
        } else {
            EXPECT_EQ(result.done, 2);
        }
        // Checks just the rows reported as done: with done at 1, row 0 must be finished. With done
        // at 0 nothing is claimed here about a first row that was broken off halfway.
        for (int i = 0; i < result.done; ++i) EXPECT_TRUE(c.putRight(front, ids[i], i)) << "Front's row " << i;
    }
    // Nothing of Front is shown for Back.
    EXPECT_NE(watch->findingsRouterId(), QStringLiteral("r1"));
    // The flag has to drop on each way out, including a refusal or a stop, or the screen would go
    // on showing an action as running.
    EXPECT_FALSE(watch->acting());
}

INSTANTIATE_TEST_SUITE_P(EveryAction, WatchActionOnTwoRouters,
                         ::testing::Combine(::testing::ValuesIn(actionCases()),
                                            ::testing::Values(When::beforeThePress, When::duringTheAction)),
                         [](const auto& info) {
                             // Gives names such as deleteAccount_BackDuringTheAction, so one
                             // action at one moment can be picked with a test filter.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == When::beforeThePress ? "_BackBeforeThePress"
                                                                                     : "_BackDuringTheAction");
                         });

} // namespace
} // namespace qm::watch_two_routers_tests
