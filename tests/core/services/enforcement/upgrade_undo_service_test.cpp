// The undo records around an upgrade, on the simulator with the record
// folder in memory.
#include "core/services/enforcement/upgrade_undo_service.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/memory_undo_store.h"
#include "tests/support/task_outcome.h"

#include <gtest/gtest.h>

namespace qm {
namespace upgrade_undo_service_tests {

using test::kUndoFolder;
using test::MemoryDisk;
using test::MemoryStore;

// Rules in this menu have no name, so their items are keyed by comment, and their order counts.
// That makes it the menu for the tests about twins, ids and moves.
const QString kFilter = QStringLiteral("/ip/firewall/filter");
const QString kLogin = QStringLiteral("flash/quillmeade-theme/login.html");
// Not on the disk at the start, unlike the login page, so it stands for a file that the upgrade
// creates and the undo has to delete.
const QString kStatus = QStringLiteral("flash/quillmeade-theme/status.html");

// Keeps the order of the items, so a test can compare the sequence of operations and not just
// which ones occur.
QList<UndoOp> opsOf(const QList<UndoItem>& items) {
    QList<UndoOp> out;
    for (const UndoItem& i : items) out << i.op;
    return out;
}

// Fixture with a simulated router holding one row for each kind of change, and a theme folder and
// record folder in memory. The usual path through a test is begin, some writes, finish, perhaps
// edits by hand, then undo; the checks read the router and the disk directly.
class UndoSim : public test::EnrolmentSim {
protected:
    void SetUp() override {
        EnrolmentSim::SetUp();
        router.defineMenu(QStringLiteral("/queue/type"));
        router.addItem(QStringLiteral("/queue/type"), {{QStringLiteral("name"), QStringLiteral("default-small")},
                                                       {QStringLiteral("kind"), QStringLiteral("pfifo")},
                                                       {QStringLiteral("pfifo-limit"), QStringLiteral("10")}});
        router.addItem(QStringLiteral("/ip/pool"),
                       {{QStringLiteral("name"), QStringLiteral("hs-pool-1")},
                        {QStringLiteral("ranges"), QStringLiteral("10.5.50.2-10.5.50.254")}});
        router.addItem(QStringLiteral("/system/script"), {{QStringLiteral("name"), QStringLiteral("qm-report")},
                                                          {QStringLiteral("source"), QStringLiteral(":log info a")},
                                                          {QStringLiteral("policy"), QStringLiteral("read")}});
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("1h")},
                        {QStringLiteral("on-login"), QStringLiteral("# qm-onlogin-v11\n:log info in")},
                        {QStringLiteral("open-status-page"), QStringLiteral("always")}});
        // The three rules are equal in chain and action, so only the comment and the position tell
        // them apart.
        for (const char* c : {"A", "B", "C"})
            router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                     {QStringLiteral("action"), QStringLiteral("accept")},
                                     {QStringLiteral("comment"), QString::fromLatin1(c)}});
        router.addItem(QStringLiteral("/ip/dns/static"), {{QStringLiteral("name"), QStringLiteral("qm.local")},
                                                          {QStringLiteral("address"), QStringLiteral("10.5.50.1")}});
        // Five minutes of uptime is the start from which the tests count a record's age. With no
        // free space reported, the check for room lets a record of any size through.
        setResource(QStringLiteral("5m"), std::nullopt);
        disk.files.insert(kLogin, QByteArray("<html>before</html>"));
    }

    // Starts from the current values, so other fields of the resource menu stay as they are.
    // Without a number the free space field is removed, as on a router that does not report it.
    void setResource(const QString& uptime, std::optional<qint64> free) {
        sim::SimItem r = router.values(QStringLiteral("/system/resource"));
        r.insert(QStringLiteral("uptime"), uptime);
        if (free)
            r.insert(QStringLiteral("free-hdd-space"), QString::number(*free));
        else
            r.remove(QStringLiteral("free-hdd-space"));
        router.setValues(QStringLiteral("/system/resource"), r);
    }

    // Each session gets a new store over the same disk, so records outlive a session and are
    // shared by services made for different router ids. The lambda holds this fixture, so a
    // service must not outlive it.
    UpgradeUndoService service(QString routerId = QStringLiteral("r1")) {
        return UpgradeUndoService(
            commands(),
            [this]() -> QCoro::Task<std::unique_ptr<UndoFileStore>> { co_return std::make_unique<MemoryStore>(disk); },
            std::move(routerId), QStringLiteral("ma@shop"), QStringLiteral("3.1.0"), clock);
    }

    // Runs a whole recording with a fresh cancel token. Passing an empty list of files keeps file
    // items out of the record, which lets a test count menu items alone. The other arguments are
    // fixed, so repeated calls on the same state ask for the same record.
    UndoRecording begin(UpgradeUndoService& s, QStringList files = {kLogin, kStatus}) {
        return test::run(s.begin(std::make_shared<UndoCancel>(), files, {QStringLiteral("flash/img/logo.png")}, {},
                                 {QStringLiteral("firewall")}));
    }

    // The tables as a record reads them.
    UndoTables tables() {
        // Reads the router without the service's help, so a test can compare the menus before and
        // after without relying on what a record says.
        UndoTables out;
        for (const UndoMenu& m : undoMenus()) {
            RouterRows rows;
            try {
                rows = test::run(commands()(m.printWords(), std::chrono::seconds(12)));
            } catch (...) {
                // A menu whose print fails is left out altogether instead of being listed with no
                // rows, so a failed read does not look like an emptied menu.
                continue;
            }
            QList<UndoRow> kept;
            for (const RouterRow& r : rows)
                if (auto row = undoRecordedRow(m, r)) kept << *row;
            out.append({m.path, kept});
        }
        return out;
    }
    // Wraps the tables in snapshots because undoDiff compares those; just the tables are filled
    // in, so files play no part in the result.
    static QList<UndoItem> differences(const UndoTables& a, const UndoTables& b) {
        UndoSnapshot x;
        x.tables = a;
        UndoSnapshot y;
        y.tables = b;
        return undoDiff(x, y, false);
    }
    // As JSON, so a failed comparison with an empty list prints what differs.
    static QStringList texts(const QList<UndoItem>& items) {
        QStringList out;
        for (const UndoItem& i : items) out << i.toJson();
        return out;
    }

    // Sends a write over the same kind of command channel as the service uses. The member hides
    // the helper of the same name, which is why the fixture and its tests spell out test::run.
    void run(const QStringList& words) { test::run(commands()(words, std::chrono::seconds(12))); }
    // The result of findItem is used unchecked, so the row must exist. Ask for the id while the
    // row still has the value searched for, before a write changes or removes it.
    QString idOf(const QString& menu, const QString& key, const QString& value) {
        return router.findItem(menu, key, value)->value(QStringLiteral(".id"));
    }
    // The upgrade's writes: a new rule, a changed script, pool and plan, a move, a removed
    // name, and theme files changed and added.
    void repair() {
        // The comment becomes the key of the added item, so results speak of this rule as "QM
        // new".
        run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=forward"), QStringLiteral("=action=drop"),
             QStringLiteral("=comment=QM new")});
        run({QStringLiteral("/system/script/set"),
             QStringLiteral("=.id=") +
                 idOf(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("qm-report")),
             QStringLiteral("=source=:log info b")});
        run({QStringLiteral("/ip/pool/set"),
             QStringLiteral("=.id=") +
                 idOf(QStringLiteral("/ip/pool"), QStringLiteral("name"), QStringLiteral("hs-pool-1")),
             QStringLiteral("=ranges=10.5.50.10-10.5.50.254")});
        run({QStringLiteral("/ip/hotspot/user/profile/set"),
             QStringLiteral("=.id=") +
                 idOf(QStringLiteral("/ip/hotspot/user/profile"), QStringLiteral("name"), QStringLiteral("1h")),
             QStringLiteral("=on-login=# qm-onlogin-v12\n:log info in")});
        // Puts C in front of A, so A, B, C becomes C, A, B with the new rule behind them. The undo
        // has to restore this order as well as the rows.
        run({kFilter + QStringLiteral("/move"),
             QStringLiteral("=numbers=") + idOf(kFilter, QStringLiteral("comment"), QStringLiteral("C")),
             QStringLiteral("=destination=") + idOf(kFilter, QStringLiteral("comment"), QStringLiteral("A"))});
        run({QStringLiteral("/ip/dns/static/remove"),
             QStringLiteral("=.id=") +
                 idOf(QStringLiteral("/ip/dns/static"), QStringLiteral("name"), QStringLiteral("qm.local"))});
        // One file is overwritten and one created: the first has to get its old bytes back, the
        // second has to disappear.
        disk.files.insert(kLogin, QByteArray("<html>after</html>"));
        disk.files.insert(kStatus, QByteArray("<html>new</html>"));
    }

    // Holds theme files and records together under their paths. Tests plant, damage and inspect
    // files here without opening a session.
    MemoryDisk disk;
};

// Follows one upgrade through its whole life: the record before it, the finished record after it,
// the offer, the undo, a repeated undo and the removal of the record.
TEST_F(UndoSim, BeginRepairFinishAndUndoPutEveryMenuBack) {
    // Taken before the recording starts, so the final comparison does not depend on the tables
    // kept in the record.
    const UndoTables before = tables();
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s);
    ASSERT_EQ(disk.records(), QStringList{rec.record.name});
    const auto pre = disk.record(rec.record.name);
    ASSERT_TRUE(pre);
    // Before the upgrade the record holds tables and files but is not complete; if the upgrade is
    // cut off, this is what an undo can still be worked out from.
    EXPECT_FALSE(pre->complete);
    ASSERT_TRUE(pre->preTables);
    EXPECT_TRUE(undoTableOf(*pre->preTables, kFilter));
    // Two entries although only the login page exists. The missing status page is noted too, which
    // is how the undo can tell a file the upgrade made from one it changed.
    EXPECT_EQ(pre->preFiles->size(), 2);
    // 5m is 5 times 60 seconds. The age of an unfinished record is counted from this value.
    EXPECT_EQ(pre->uptimeSeconds, std::optional<qint64>(300));
    EXPECT_EQ(pre->who, QStringLiteral("ma@shop"));
    EXPECT_EQ(pre->routerId, QStringLiteral("r1"));
    EXPECT_EQ(disk.opened, disk.closed) << "every session is closed";

    repair();
    const std::optional<UpgradeUndoRecord> done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    EXPECT_EQ(disk.records(), QStringList{done->name}) << "the pre-image went";
    // The finished record must have the larger number, since records are ordered by number with
    // the newest first.
    EXPECT_GT(*undoRecordStamp(done->name), *undoRecordStamp(rec.record.name));
    EXPECT_EQ(done->supersedes, rec.record.name);
    EXPECT_TRUE(done->complete);
    QStringList keys;
    // An order item has no key of its own, so its text ends in a space after the menu.
    for (const UndoItem& i : done->items)
        keys << undoOpName(i.op) + QLatin1Char(' ') + i.menu + QLatin1Char(' ') + i.key;
    // The added rule and the move both disturb the order of the filter table but give a single
    // order item, placed after the row items of that menu. File items come after those of the
    // menus.
    EXPECT_EQ(
        keys,
        (QStringList{QStringLiteral("changed /system/script qm-report"),
                     QStringLiteral("changed /ip/hotspot/user/profile 1h"),
                     QStringLiteral("changed /ip/pool hs-pool-1"), QStringLiteral("added /ip/firewall/filter QM new"),
                     QStringLiteral("order /ip/firewall/filter "), QStringLiteral("removed /ip/dns/static qm.local"),
                     QStringLiteral("file file flash/quillmeade-theme/login.html"),
                     QStringLiteral("file file flash/quillmeade-theme/status.html")}));

    const auto offered = test::run(s.latest({}));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->name, done->name);

    const UndoResult result = test::run(s.undo(*offered));
    // The texts are collected first so that a failure prints the reasons, not just a count.
    QStringList failures;
    for (const UndoFailure& f : result.failed) failures << f.text();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(result.restored.size(), done->items.size());
    EXPECT_TRUE(result.finished());
    // The removed address row was added again by the undo; whatever id it got, it must not show up
    // as a difference.
    EXPECT_EQ(texts(differences(before, tables())), QStringList{}) << "every menu is as it was";
    EXPECT_EQ(disk.files.value(kLogin), QByteArray("<html>before</html>"));
    EXPECT_FALSE(disk.files.contains(kStatus)) << "the file the upgrade made is gone";

    // The same record is applied once more. Items that are already back as they were must not be
    // mistaken for edits by hand.
    const UndoResult again = test::run(s.undo(*offered));
    EXPECT_TRUE(again.failed.isEmpty()) << "a second undo finds everything put back";
    test::run(s.forget(*offered));
    EXPECT_TRUE(disk.records().isEmpty());
}

// The undo compares what is there now with what the upgrade left behind, item by item. An item
// that no longer matches is reported and left alone, while the others still go back.
TEST_F(UndoSim, HandEditsAreReportedAndNeverForced) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s);
    repair();
    // The edits must come after finish. Made earlier, they would be recorded as part of the
    // upgrade and be undone with it.
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    // By hand afterwards: the new rule's comment, the script's policy, the plan deleted, the login page.
    run({kFilter + QStringLiteral("/set"),
         QStringLiteral("=.id=") + idOf(kFilter, QStringLiteral("comment"), QStringLiteral("QM new")),
         QStringLiteral("=comment=mine")});
    run({QStringLiteral("/system/script/set"),
         QStringLiteral("=.id=") +
             idOf(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("qm-report")),
         QStringLiteral("=policy=read,write")});
    run({QStringLiteral("/ip/hotspot/user/profile/remove"),
         QStringLiteral("=.id=") +
             idOf(QStringLiteral("/ip/hotspot/user/profile"), QStringLiteral("name"), QStringLiteral("1h"))});
    disk.files.insert(kLogin, QByteArray("<html>mine</html>"));
    // A shortened copy of what the upgrade wrote. Since the bytes differ, the created file must
    // not be deleted.
    disk.files.insert(kStatus, QByteArray("<html>n"));

    const UndoResult result = test::run(s.undo(*done));
    QStringList failures;
    for (const UndoFailure& f : result.failed) failures << f.text();
    // Of the eight items four fail. The pool, the script, the order and the removed address are
    // not listed, so they went back. The script passes because the upgrade never wrote its policy,
    // so an edit there does not concern its item. The deleted plan is not created again.
    EXPECT_EQ(failures, (QStringList{QStringLiteral("QM new: changed by hand since the upgrade"),
                                     QStringLiteral("1h: no longer on the router"),
                                     QStringLiteral("flash/quillmeade-theme/login.html: changed by hand since the "
                                                    "upgrade"),
                                     QStringLiteral("flash/quillmeade-theme/status.html: changed by hand since the "
                                                    "upgrade")}))
        << "the script's source went back although its policy was edited";
    // An edit by hand is a final answer, so the undo counts as finished even with failures;
    // compare the silent router further down, where it does not.
    EXPECT_TRUE(result.finished());
    const auto script =
        router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("qm-report"));
    EXPECT_EQ(script->value(QStringLiteral("source")), QStringLiteral(":log info a"));
    EXPECT_EQ(script->value(QStringLiteral("policy")), QStringLiteral("read,write"));
    EXPECT_TRUE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("mine")));
    EXPECT_EQ(disk.files.value(kLogin), QByteArray("<html>mine</html>"));
}

// Here the upgrade wrote both fields, so the edit falls on one that belongs to the item. The
// policy goes from read to write by the upgrade and then to test by hand; the source was not
// edited and still goes back.
TEST_F(UndoSim, AScriptWithAnEditedPolicyIsPutBackExceptThePolicy) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    // The script keeps its name and its row, so one id serves for both the upgrade's write and the
    // later edit.
    const QString id = idOf(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("qm-report"));
    run({QStringLiteral("/system/script/set"), QStringLiteral("=.id=") + id, QStringLiteral("=source=:log info b"),
         QStringLiteral("=policy=write")});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    run({QStringLiteral("/system/script/set"), QStringLiteral("=.id=") + id, QStringLiteral("=policy=test")});
    const UndoResult result = test::run(s.undo(*done));
    // One item can be put back in part and still be listed as failed, with a text that says so.
    ASSERT_EQ(result.failed.size(), 1);
    EXPECT_EQ(result.failed[0].text(), QStringLiteral("qm-report: put back, except what was changed by hand"));
    EXPECT_EQ(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("qm-report"))
                  ->value(QStringLiteral("source")),
              QStringLiteral(":log info a"));
}

// Between a remove and an add the chain would lack a rule, so the old rule has to be in place
// before the current one goes. The test runs the undo twice, first with the add refused and then
// without a fault.
TEST_F(UndoSim, AChangedRuleGoesBackAddedBeforeTheCurrentOneIsRemoved) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    const QString b = idOf(kFilter, QStringLiteral("comment"), QStringLiteral("B"));
    run({kFilter + QStringLiteral("/set"), QStringLiteral("=.id=") + b, QStringLiteral("=action=drop")});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    // Nothing was moved, yet there is an order item: the undo puts the rule back as a new row,
    // which then has to be moved to its old place.
    EXPECT_EQ(opsOf(done->items), (QList<UndoOp>{UndoOp::changed, UndoOp::order}));

    // The add is refused: the current rule stays, so the chain is never left open.
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap, .command = kFilter + QStringLiteral("/add")});
    // Empties the list of received commands, so that writes() shows what the undo sent and nothing
    // from the set-up.
    server->clearReceived();
    UndoResult result = test::run(s.undo(*done));
    ASSERT_EQ(result.failed.size(), 1);
    EXPECT_EQ(result.failed[0].item.op, UndoOp::changed);
    EXPECT_TRUE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("B"))) << "still there";
    EXPECT_EQ(writes(), QStringList{kFilter + QStringLiteral("/add")}) << "no remove after the failed add";

    // The fault was used up by the first add, so the same record now goes through. A failed undo
    // can be run again without a new recording.
    server->clearReceived();
    result = test::run(s.undo(*done));
    EXPECT_TRUE(result.failed.isEmpty());
    // From A, B (drop), C the add gives A, B (drop), C, B (accept); the remove leaves A, C, B; the
    // move makes it A, B, C.
    EXPECT_EQ(writes(), (QStringList{kFilter + QStringLiteral("/add"), kFilter + QStringLiteral("/remove"),
                                     kFilter + QStringLiteral("/move")}))
        << "added, removed, then moved to its old place";
    QStringList comments;
    for (const sim::SimItem& i : router.items(kFilter)) comments << i.value(QStringLiteral("comment"));
    EXPECT_EQ(comments, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("B"))->value(QStringLiteral("action")),
              QStringLiteral("accept"));
}

// Once the router falls silent the undo must not go on trying each remaining item, and it has to
// report all of those it did not put back.
TEST_F(UndoSim, SilenceFromTheThirdItemOfTenStopsTheRest) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    for (int i = 0; i < 10; ++i)
        run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=forward"), QStringLiteral("=action=drop"),
             QStringLiteral("=comment=new %1").arg(i)});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    UpgradeUndoRecord added = *done;
    // Drops the order item, so exactly ten items remain and the sums below are simple.
    added.items.removeIf([](const UndoItem& i) { return i.op != UndoOp::added; });
    ASSERT_EQ(added.items.size(), 10);
    // Two removes are answered, and from the third on none is, however often it is repeated.
    server->addFault(sim::SimFault{
        .kind = sim::SimFault::Kind::Stall, .command = kFilter + QStringLiteral("/remove"), .times = -1, .after = 2});
    // Started without waiting for the end, because the test has to move the clock while the undo
    // waits for an answer.
    auto out = test::capture(s.undo(added));
    const auto removes = [this] {
        // Counts the removes that reached the router, answered or not, so it also sees the one
        // that hangs.
        int n = 0;
        for (const auto& r : server->received())
            n += !r.words.isEmpty() && r.words[0] == kFilter + QStringLiteral("/remove");
        return n;
    };
    // The clock may only move once the third remove has arrived; moved earlier, it could time out
    // one that would have been answered.
    ASSERT_TRUE(test::spinUntil([&] { return removes() == 3; })) << "the third goes unanswered";
    // One millisecond more than twelve seconds, the same limit the fixture gives its own commands.
    clock.advance(std::chrono::milliseconds(12'001));
    // The silent router is read again for a while before the undo gives up.
    for (int i = 0; i < 200 && !out->done; ++i)
        if (!test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20)))
            clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    const UndoResult result = *out->value;
    // Two answered removes were restored. The eight failures are the third, which hung, and the
    // seven after it.
    EXPECT_EQ(result.restored.size(), 2);
    ASSERT_EQ(result.failed.size(), 8);
    for (const UndoFailure& f : result.failed) EXPECT_EQ(f.reason, QStringLiteral("the router stopped answering"));
    // Silence leaves the work open, unlike an edit by hand, so the result must not claim to be
    // finished.
    EXPECT_FALSE(result.finished());
}

// A rule the upgrade added to a table without names goes back only as the
// row it made: the one with its recorded id, or, in a record without ids, the
// one row holding exactly what it wrote. A twin the shop made stays, and when
// the rows cannot be told apart nothing is removed and the result says so.
TEST_F(UndoSim, AnAddedRuleGoesOnlyAsItsOwnRowNeverAsATwin) {
    // One situation of the added rule and its look-alike. The flags up to replyLost set the scene;
    // the fields after them say what must be left and what the result must report.
    struct Case {
        const char* name;
        // When false, the id is cleared from the recorded item, and the undo has to find the row
        // by its contents.
        bool idKept;
        bool removedByHand;
        bool twin;
        // The router carries out the remove but the answer is lost, so the undo has to look again
        // to learn that the row is gone.
        bool replyLost;
        // Of the rows holding the added rule, which stay.
        bool ownStays;
        // Checked only in the cases that make a twin.
        bool twinStays;
        QStringList failures;
    };
    const QString unclear = QStringLiteral("QM new: changed by hand since the upgrade");
    // With an id, the row of that id goes and the twin stays. If that id is gone but an equal row
    // is there, the result is unclear; with no equal row left, the item counts as done. Without an
    // id, one exact row is removed, while two are both left.
    const Case cases[] = {
        {"its own row goes, the twin stays", true, false, true, false, false, true, {}},
        {"its own row removed by hand, the twin stays", true, true, true, false, false, true, {unclear}},
        {"its own row removed by hand, nothing like it", true, true, false, false, false, false, {}},
        {"the remove lands without its reply", true, false, true, true, false, true, {}},
        {"no id: the one exact row goes", false, false, false, false, false, false, {}},
        {"no id: two exact rows, neither goes", false, false, true, false, true, true, {unclear}},
    };
    // The cases share one router, so each must leave the filter table as it found it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeUndoService s = service();
        const UndoRecording rec = begin(s, {});
        run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=forward"), QStringLiteral("=action=drop"),
             QStringLiteral("=comment=QM new")});
        // Read before the twin exists, since a search by comment could afterwards find either row.
        const QString own = idOf(kFilter, QStringLiteral("comment"), QStringLiteral("QM new"));
        const auto done = test::run(s.finish(rec));
        ASSERT_TRUE(done);
        UpgradeUndoRecord record = *done;
        // Drops the order item that comes with the added rule, so the expected failures concern
        // the rule alone.
        record.items.removeIf([](const UndoItem& i) { return i.op != UndoOp::added; });
        ASSERT_EQ(record.items.size(), 1);
        if (!c.idKept) record.items[0].id.clear();
        if (c.removedByHand) run({kFilter + QStringLiteral("/remove"), QStringLiteral("=.id=") + own});
        QString twin;
        // Added after finish, so the record knows nothing of this row, which equals the upgrade's
        // own in every field written.
        if (c.twin)
            twin = router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("forward")},
                                            {QStringLiteral("action"), QStringLiteral("drop")},
                                            {QStringLiteral("comment"), QStringLiteral("QM new")}});
        if (c.replyLost)
            server->addFault(
                sim::SimFault{.kind = sim::SimFault::Kind::DropAfter, .command = kFilter + QStringLiteral("/remove")});
        // In the case with the lost reply the undo waits on the test clock, so it cannot simply be
        // run to its end. The loop moves the clock one second whenever 20 ms pass without a
        // result, for at most 200 rounds.
        auto out = test::capture(s.undo(record));
        for (int i = 0; i < 200 && !out->done; ++i)
            if (!test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20)))
                clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(out->done && out->value);
        QStringList failures;
        for (const UndoFailure& f : out->value->failed) failures << f.text();
        EXPECT_EQ(failures, c.failures);
        EXPECT_TRUE(out->value->finished());
        // Looked up by id, because by contents the row and its twin are the same.
        EXPECT_EQ(router.item(kFilter, own).has_value(), c.ownStays);
        if (c.twin) {
            EXPECT_EQ(router.item(kFilter, twin).has_value(), c.twinStays);
        }
        // No fault may carry over into the next case.
        server->clearFaults();
        // Removes what the case left behind, so that the next one finds only its own row by this
        // comment.
        for (const sim::SimItem& row : router.items(kFilter))
            if (row.value(QStringLiteral("comment")) == QLatin1String("QM new"))
                router.removeItem(kFilter, row.value(QStringLiteral(".id")));
    }
}

// A rule the upgrade changed goes back through its own row only (the one with
// the recorded id, or in a record without ids the one row holding exactly what
// it wrote): a twin of the changed rule stays, and when the rows cannot be told
// apart nothing is changed and the result says so.
TEST_F(UndoSim, AChangedRuleGoesBackThroughItsOwnRowNeverThroughATwin) {
    // One situation of a changed rule whose row is rebuilt by an add and a remove. In each case a
    // twin of the rule as the upgrade left it is present and has to survive.
    struct Case {
        const char* name;
        bool idKept;
        bool ownRemovedByHand;
        // A row of the rule as it was before, as an earlier undo's add leaves it.
        bool earlierAddLanded;
        // False also when the undo succeeds, since the old rule comes back as a new row under
        // another id.
        bool ownStays;
        // Rows of the rule as it was before, after the undo.
        int before;
        QStringList failures;
    };
    const QString unclear = QStringLiteral("B: changed by hand since the upgrade");
    // With the own row gone, the undo still adds the old rule, giving one such row. If an earlier
    // add already landed, that row is used and no second is made, so the count is again 1. Without
    // an id two rows match, so nothing is written and the count is 0.
    const Case cases[] = {
        {"its own row removed by hand", true, true, false, false, 1, {}},
        {"its own row removed by hand after an earlier add landed", true, true, true, false, 1, {}},
        {"its own row goes back, the twin stays", true, false, false, false, 1, {}},
        {"no id: two exact rows, neither changes", false, false, false, true, 0, {unclear}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeUndoService s = service();
        const UndoRecording rec = begin(s, {});
        const QString own = idOf(kFilter, QStringLiteral("comment"), QStringLiteral("B"));
        run({kFilter + QStringLiteral("/set"), QStringLiteral("=.id=") + own, QStringLiteral("=action=drop")});
        const auto done = test::run(s.finish(rec));
        ASSERT_TRUE(done);
        UpgradeUndoRecord record = *done;
        // Drops the order item, so this test says nothing about the position of the rule.
        record.items.removeIf([](const UndoItem& i) { return i.op != UndoOp::changed; });
        ASSERT_EQ(record.items.size(), 1);
        if (!c.idKept) record.items[0].id.clear();
        if (c.ownRemovedByHand) run({kFilter + QStringLiteral("/remove"), QStringLiteral("=.id=") + own});
        // Equals the rule as the upgrade left it, with action drop, and is added after finish so
        // that the record has no trace of it.
        const QString twin = router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                                      {QStringLiteral("action"), QStringLiteral("drop")},
                                                      {QStringLiteral("comment"), QStringLiteral("B")}});
        if (c.earlierAddLanded)
            router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                     {QStringLiteral("action"), QStringLiteral("accept")},
                                     {QStringLiteral("comment"), QStringLiteral("B")}});
        const UndoResult result = test::run(s.undo(record));
        QStringList failures;
        for (const UndoFailure& f : result.failed) failures << f.text();
        EXPECT_EQ(failures, c.failures);
        EXPECT_TRUE(router.item(kFilter, twin)) << "the shop's twin stays";
        EXPECT_EQ(router.item(kFilter, own).has_value(), c.ownStays);
        // Counts rows with the old action, accept. The twin has drop and is not counted, so a
        // second copy of the old rule would show as 2.
        int before = 0;
        for (const sim::SimItem& row : router.items(kFilter))
            before += row.value(QStringLiteral("comment")) == QLatin1String("B") &&
                      row.value(QStringLiteral("action")) == QLatin1String("accept");
        EXPECT_EQ(before, c.before);
        // Both actions are removed here, then a single original B is added for the next case. It
        // lands behind C, which does no harm as the order items are left out.
        for (const sim::SimItem& row : router.items(kFilter))
            if (row.value(QStringLiteral("comment")) == QLatin1String("B"))
                router.removeItem(kFilter, row.value(QStringLiteral(".id")));
        router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("input")},
                                 {QStringLiteral("action"), QStringLiteral("accept")},
                                 {QStringLiteral("comment"), QStringLiteral("B")}});
    }
}

// Two ways an item is held back: the whole record when it belongs to another router, and single
// items when the caller's filter picks them.
TEST_F(UndoSim, ARecordOfAnotherRouterAndSkippedLockoutItems) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop"),
         QStringLiteral("=comment=QM lockout login [qm-lk-v5]")});
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop"),
         QStringLiteral("=comment=other")});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);

    // Works on the same disk and the same router, so the router id is the only thing that can keep
    // the record from being offered.
    UpgradeUndoService other = service(QStringLiteral("r2"));
    EXPECT_FALSE(test::run(other.latest({}))) << "never offered to another router";
    server->clearReceived();
    const UndoResult refused = test::run(other.undo(*done));
    // Each item is reported as failed, and nothing is written to the router.
    EXPECT_EQ(refused.failed.size(), done->items.size());
    EXPECT_TRUE(writes().isEmpty());

    // The second argument picks the items to set aside. They are listed as skipped, not as failed,
    // and their rows stay on the router.
    const UndoResult result = test::run(s.undo(*done, isLockoutUndoItem));
    ASSERT_EQ(result.skipped.size(), 1);
    EXPECT_EQ(result.skipped[0].key, QStringLiteral("QM lockout login [qm-lk-v5]"));
    EXPECT_TRUE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("QM lockout login [qm-lk-v5]")));
    EXPECT_FALSE(router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("other")));
    EXPECT_TRUE(std::any_of(result.restored.cbegin(), result.restored.cend(), [](const UndoItem& i) {
        return i.op == UndoOp::order;
    })) << "order items are never set aside";
}

TEST_F(UndoSim, PlantedAndOddFilePathsAreNeverWritten) {
    UpgradeUndoService s = service();
    UpgradeUndoRecord r;
    // Marked complete and given this service's router id, so that the path alone decides whether
    // an item is refused.
    r.complete = true;
    r.routerId = QStringLiteral("r1");
    // Outside the theme folder, climbing out of it with two dots, and starting with a slash: three
    // refused forms, then the one plain path that is accepted.
    for (const char* path : {"x.auto.rsc", "flash/quillmeade-theme/../x.auto.rsc", "/flash/quillmeade-theme/login.html",
                             "flash/quillmeade-theme/login.html"}) {
        UndoItem f;
        f.op = UndoOp::file;
        f.menu = QStringLiteral("file");
        f.key = QString::fromLatin1(path);
        // A record keeps file contents as base64 text. Each item carries the same bytes, so the
        // contents cannot explain a difference between them.
        f.fileBefore = QString::fromLatin1(QByteArray("/system reset-configuration").toBase64());
        f.fileExisted = true;
        f.fileAfter = QStringLiteral("gone");
        r.items << f;
    }
    // The items say the file was gone after the upgrade, so it has to be gone now; otherwise the
    // accepted path would not match what the item recorded.
    disk.files.remove(kLogin);
    const UndoResult result = test::run(s.undo(r));
    ASSERT_EQ(result.failed.size(), 3);
    for (const UndoFailure& f : result.failed) EXPECT_EQ(f.reason, QStringLiteral("not a hotspot theme file"));
    EXPECT_EQ(disk.files.keys(), QStringList{kLogin}) << "only the theme file is written";
}

// The limit is inclusive: 64 times 1024 is 65,536 bytes, which is kept, and one byte more is left
// out with a note.
TEST_F(UndoSim, ThemeFileContentsAboveSixtyFourKibAreLeftOut) {
    disk.files.insert(kLogin, QByteArray(65'536, 'a'));
    disk.files.insert(kStatus, QByteArray(65'537, 'b'));
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s);
    const auto pre = disk.record(rec.record.name);
    ASSERT_TRUE(pre && pre->preFiles);
    ASSERT_EQ(pre->preFiles->size(), 1);
    EXPECT_EQ(pre->preFiles->at(0).first, kLogin);
    EXPECT_TRUE(pre->notes.contains(UndoNote::themeFiles));
    // The file changes during the upgrade, but with no old contents recorded there is nothing to
    // put back, so no file item may appear.
    disk.files.insert(kStatus, QByteArray(65'537, 'c'));
    // Gives finish something to record; with no items at all there would be no finished record to
    // check.
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop")});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    EXPECT_FALSE(
        std::any_of(done->items.cbegin(), done->items.cend(), [](const UndoItem& i) { return i.op == UndoOp::file; }));
    // The note passes from the first record to the finished one, which is how the result can tell
    // that theme files are missing.
    EXPECT_TRUE(done->notes.contains(UndoNote::themeFiles));
}

TEST_F(UndoSim, NothingChangedLeavesNoRecordAndOnlyThreeAreKept) {
    UpgradeUndoService s = service();
    UndoRecording rec = begin(s);
    // With no difference found, finish returns nothing and also removes the record written by
    // begin.
    EXPECT_EQ(test::run(s.finish(rec)), std::nullopt);
    EXPECT_TRUE(disk.records().isEmpty());

    // Makes five finished records, n0 to n4, of which the folder may keep three.
    for (int i = 0; i < 5; ++i) {
        rec = begin(s, {});
        run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop"),
             QStringLiteral("=comment=n%1").arg(i)});
        ASSERT_TRUE(test::run(s.finish(rec)));
        // Moves time on, so the next recording starts later than this one.
        clock.advance(std::chrono::seconds(1));
    }
    const QStringList names = undoRecordNames(disk.records());
    EXPECT_EQ(names.size(), 3);
    const auto newest = disk.record(names.first());
    // Names are sorted with the largest number first, so the first record is the last one made,
    // with i at 4.
    EXPECT_EQ(newest->items.first().key, QStringLiteral("n4"));
}

TEST_F(UndoSim, AnAbandonedRecordingWritesNothingAndRoomIsAQuarterOfTheFreeSpace) {
    UpgradeUndoService s = service();
    // Shared with the recording, so setting the flag from the hook takes effect while begin is
    // running.
    auto cancel = std::make_shared<UndoCancel>();
    // Cancels at the first read of a path, when begin is under way but has not written its record.
    disk.hook = [cancel](const QString& op, const QString&) {
        if (op == QLatin1String("readPath")) cancel->cancelled = true;
    };
    auto out = test::capture(s.begin(cancel, {kLogin, kStatus}, {}, {}, {}));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_EQ(out->errorText(), QStringLiteral("undo record abandoned"));
    EXPECT_TRUE(disk.records().isEmpty());
    // Giving up halfway must still close the sessions that were opened.
    EXPECT_EQ(disk.opened, disk.closed);
    disk.hook = nullptr;

    // Made just to measure a record. Its size gives the exact boundary for the two attempts below.
    const UndoRecording probe = begin(s);
    const qint64 size = disk.files.value(kUndoFolder + QLatin1Char('/') + probe.record.name).size();
    // Clearing removes the theme file along with the record, so the login page is put back;
    // otherwise the next record would differ in size.
    disk.files.clear();
    disk.files.insert(kLogin, QByteArray("<html>before</html>"));
    setResource(QStringLiteral("5m"), size * 4);
    EXPECT_NO_THROW(begin(s)) << "a quarter of the free space is room enough";
    disk.files.clear();
    disk.files.insert(kLogin, QByteArray("<html>before</html>"));
    // One byte less than four times the size, so the record is just over a quarter of the free
    // space.
    setResource(QStringLiteral("5m"), size * 4 - 1);
    // Same arguments as the helper, hence the same size, but captured because this attempt is
    // expected to end in an error.
    auto refused = test::capture(s.begin(std::make_shared<UndoCancel>(), {kLogin, kStatus},
                                         {QStringLiteral("flash/img/logo.png")}, {}, {QStringLiteral("firewall")}));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->errorText(), QStringLiteral("not enough free space for an undo record"));
    EXPECT_TRUE(disk.records().isEmpty());

    // A quarter of 1,000,000 is 250,000: that much fits and one byte more does not. If the free
    // space is unknown, there is no limit.
    for (const auto& [free, record, room] : QList<std::tuple<std::optional<qint64>, qint64, bool>>{
             {1'000'000, 250'000, true}, {1'000'000, 250'001, false}, {std::nullopt, 1'000'000'000, true}})
        EXPECT_EQ(UpgradeUndoService::hasRoom(free, record), room) << record;
}

// The upgrade never reaches finish here. The age of what is left is the router's uptime now minus
// the uptime in the record, since the test clock stands still.
TEST_F(UndoSim, AnUnfinishedRecordIsOfferedFrozenAndDeletedByItsAge) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop"),
         QStringLiteral("=comment=left")});
    const QString pre = rec.record.name;
    const QByteArray preBytes = disk.files.value(kUndoFolder + QLatin1Char('/') + pre);

    // 15 minus 5 minutes gives an age of 10 minutes.
    setResource(QStringLiteral("15m"), std::nullopt);
    auto offered = test::run(s.latest({}));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->name, pre);
    // The record on disk has no items yet; they are worked out while offering, from its tables and
    // the router as it is now.
    EXPECT_EQ(opsOf(offered->items), (QList<UndoOp>{UndoOp::added, UndoOp::order}));
    EXPECT_EQ(disk.files.value(kUndoFolder + QLatin1Char('/') + pre), preBytes) << "10 minutes: left as the pre-image";

    // 45 minus 5 minutes gives an age of 40 minutes, which is enough to have the items written
    // down for good.
    setResource(QStringLiteral("45m"), std::nullopt);
    offered = test::run(s.latest({}));
    ASSERT_TRUE(offered);
    // One more than the first record's number, so the rewritten record sorts ahead of the one it
    // replaces.
    const QString frozen = QStringLiteral("u-%1.json").arg(*undoRecordStamp(pre) + 1);
    EXPECT_EQ(offered->name, frozen);
    EXPECT_EQ(disk.records(), QStringList{frozen}) << "40 minutes: rewritten under its number + 1";
    EXPECT_TRUE(disk.record(frozen)->complete);
    EXPECT_EQ(disk.record(frozen)->supersedes, pre);

    disk.files.clear();
    const UndoRecording old = begin(s, {});
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop")});
    // This recording began at 45 minutes of uptime, so 25 hours of uptime make it 24 hours and 15
    // minutes old.
    setResource(QStringLiteral("1d01:00:00"), std::nullopt);
    server->clearReceived();
    EXPECT_FALSE(test::run(s.latest({})));
    EXPECT_TRUE(disk.records().isEmpty()) << "25 hours: deleted without being worked out";
    // The filter table was not read, so no comparison with the router was made before the record
    // was deleted.
    EXPECT_TRUE(sent(kFilter).isEmpty());
    (void)old;
}

TEST_F(UndoSim, UnreadableNewerRecordsMarkTheOfferedOne) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop")});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    // The name is a valid one with a larger number, so the record counts as newer, but its bytes
    // cannot be decoded.
    disk.files.insert(kUndoFolder + QStringLiteral("/u-9999999999999.json"), QByteArray("\x1f\x8b garbage"));
    // A readable record with a still larger number that belongs to another router. It is passed
    // over without a note.
    UpgradeUndoRecord foreign = *done;
    foreign.routerId = QStringLiteral("r2");
    disk.files.insert(kUndoFolder + QStringLiteral("/u-99999999999999.json"), foreign.encode());
    auto offered = test::run(s.latest({}));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->name, done->name);
    EXPECT_EQ(offered->notes.list(), QList<UndoNote>{UndoNote::newerUnreadable})
        << "the other router's record does not count as unreadable";
    // The caller's filter can turn down every record, and then nothing is offered.
    EXPECT_FALSE(test::run(s.latest([](const UpgradeUndoRecord&) { return false; })));
}

// A record read from the router names the one it supersedes; offering and
// forgetting it remove only record files of the folder, whatever that name says.
TEST_F(UndoSim, ASupersededNameOutsideTheRecordFolderIsNeverRemoved) {
    UpgradeUndoService s = service();
    const UndoRecording rec = begin(s, {});
    run({kFilter + QStringLiteral("/add"), QStringLiteral("=chain=input"), QStringLiteral("=action=drop")});
    const auto done = test::run(s.finish(rec));
    ASSERT_TRUE(done);
    QStringList removed;
    // Notes each record removal asked of the store, so the test sees attempts and not just files
    // that are missing afterwards.
    disk.hook = [&removed](const QString& op, const QString& path) {
        if (op == QLatin1String("removeRecord")) removed << path;
    };
    // Raised before each use, so every planted record has a larger number than the finished one
    // and is the one offered.
    qint64 stamp = 99999999999990;
    for (const char* name : {"../quillmeade-theme/login.html", "/flash/quillmeade-theme/login.html",
                             "u-1.json/../../quillmeade-theme/login.html", "..", ""}) {
        SCOPED_TRACE(name);
        UpgradeUndoRecord planted = *done;
        planted.supersedes = QString::fromLatin1(name);
        const QString file = QStringLiteral("u-") + QString::number(++stamp) + QStringLiteral(".json");
        disk.files.insert(kUndoFolder + QLatin1Char('/') + file, planted.encode());
        // Cleared before the offer, so the list covers the removals of both latest and forget.
        removed.clear();
        const auto offered = test::run(s.latest({}));
        ASSERT_TRUE(offered);
        ASSERT_EQ(offered->name, file);
        test::run(s.forget(*offered));
        // Exactly one removal, that of the offered record itself; the superseded name leads to
        // none.
        EXPECT_EQ(removed, QStringList{kUndoFolder + QLatin1Char('/') + file});
        EXPECT_TRUE(disk.files.contains(kLogin));
    }
}

} // namespace upgrade_undo_service_tests
} // namespace qm
