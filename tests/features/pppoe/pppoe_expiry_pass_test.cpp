// The router's PPPoE enforcement script run in the simulator on comments the
// application writes: a payment that lands while the pass runs holds, and the
// customer's free text never steers the pass.
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "features/pppoe/model/subscriber_meta.h"
#include "tools/routersim/script/ros_script_interpreter.h"

#include <gtest/gtest.h>

namespace qm::pppoe_expiry_pass_test {
namespace {

using sim::RosRunResult;
using sim::SimItem;

// Joins the log as one "level: message" line each and puts the error's line, column and reason
// last. The tests stream it into their assertions, so a failed run shows what the script logged
// before it stopped.
std::string describe(const RosRunResult& r) {
    QString out;
    for (const auto& l : r.log) out += l.level + QStringLiteral(": ") + l.message + QLatin1Char('\n');
    if (r.error) out += QStringLiteral("error %1:%2 ").arg(r.error->line).arg(r.error->column) + r.error->reason;
    return out.toStdString();
}

// The application's comment of a subscriber due on 2026-06-09.
SubscriberMeta dueOnJuneNinth() {
    // Its text is qm|k:sub|st:active|exp:2026-06-09. Each with... call hands back a new value, so
    // tests can chain further changes from this one without touching another test's data.
    return SubscriberMeta()
        .withKind(MetaKind::subscription)
        .withStatus(MetaStatus::active)
        .withExpiry(QDate(2026, 6, 9));
}

// A simulated router standing at 2026-06-10, one day past the due date of dueOnJuneNinth(), so a
// plain pass() suspends such a subscriber. Tests add subscribers, run the pass, then read the
// secret and the session back from the same router.
class PppoeExpiryPass : public ::testing::Test {
protected:
    void SetUp() override {
        sim::MenuSpec rules;
        // The session, interface and job menus get no key field, while secrets and profiles below
        // take the default menu rules.
        rules.keyField.clear();
        for (const char* t : {"/ppp/active", "/interface", "/system/script/job"})
            router.defineMenu(QString::fromLatin1(t), rules);
        router.defineMenu(QStringLiteral("/ppp/secret"));
        router.defineMenu(QStringLiteral("/ppp/profile"));
        // The day after 9 June: the due day itself still counts as paid, so this is the first day
        // on which the pass suspends.
        onDay(QStringLiteral("2026-06-10"));
        router.setValues(QStringLiteral("/system/resource"),
                         {{QStringLiteral("uptime"), QStringLiteral("1d00:00:00")}});
    }
    void onDay(const QString& date) {
        // Tests move the date alone. The time stays at half a minute past midnight, so a
        // subscriber is judged at the very start of the day.
        router.setValues(QStringLiteral("/system/clock"),
                         {{QStringLiteral("date"), date}, {QStringLiteral("time"), QStringLiteral("00:00:30")}});
    }
    // Adds a secret on kPlan and returns its id, which the write scripts need. A byte count, 0 by
    // default, also puts the subscriber online with that much traffic; std::nullopt leaves them
    // offline, with neither session nor interface.
    QString subscriber(const QString& name, const QString& comment, std::optional<qint64> sessionBytes = 0) {
        const QString id = router.addItem(
            QStringLiteral("/ppp/secret"),
            {{QStringLiteral("name"), name}, {QStringLiteral("comment"), comment}, {QStringLiteral("profile"), kPlan}});
        if (!sessionBytes) return id;
        router.addItem(QStringLiteral("/ppp/active"), {{QStringLiteral("name"), name}});
        // RouterOS names the interface of a PPPoE session after its user, as in <pppoe-flat7b>, so
        // the traffic counters belong to the subscriber through this name. All bytes go into rx,
        // which makes the total equal sessionBytes.
        router.addItem(QStringLiteral("/interface"),
                       {{QStringLiteral("name"), QStringLiteral("<pppoe-") + name + QLatin1Char('>')},
                        {QStringLiteral("rx-byte"), QString::number(*sessionBytes)},
                        {QStringLiteral("tx-byte"), QStringLiteral("0")}});
        return id;
    }
    // A missing secret comes back as an empty item, so a check on its fields fails with a readable
    // difference instead of ending the test run.
    SimItem secret(const QString& name) const {
        return router.findItem(QStringLiteral("/ppp/secret"), QStringLiteral("name"), name).value_or(SimItem{});
    }
    bool online(const QString& name) const {
        return router.findItem(QStringLiteral("/ppp/active"), QStringLiteral("name"), name).has_value();
    }
    // Runs the enforcement script once. Each call makes a new interpreter, so whatever one pass
    // leaves for the next lives in the router, not in the interpreter. The options are taken by
    // value, and the script name set here replaces the caller's.
    RosRunResult pass(sim::RosRunOptions options = {}) {
        options.scriptName = QLatin1String(kPppoeScriptName);
        sim::RosScriptInterpreter interp(router);
        return interp.run(pppoeEnforcementScript(), options);
    }

    const QString kPlan = QStringLiteral("Home 10M");
    sim::SimRouter router;
};

// The payment is written from the afterGet hook, in the middle of the pass, so the script goes on
// with a comment that is already out of date. flat9 has the same due date and no payment, and
// shows that the pass still suspends where it should.
TEST_F(PppoeExpiryPass, APaymentLandingBetweenThePassesReadAndWriteHolds) {
    const QString paidId = subscriber(QStringLiteral("flat7b"), dueOnJuneNinth().toComment());
    subscriber(QStringLiteral("flat9"), dueOnJuneNinth().toComment());
    // The renewal's write, as the application sends it, lands right after the
    // pass has read flat7b's comment.
    const QString renewed =
        dueOnJuneNinth().renewed(BillingCycle(30, CycleUnit::days), 0, QDate(2026, 6, 10)).toComment();
    // Lets the payment land once: later reads of the comment in the same run pass through the hook
    // untouched.
    bool landed = false;
    sim::RosRunOptions options;
    options.afterGet = [&](const QString& path, const QString& field) {
        // The hook is called for each get of the script, so it waits for the first read of a
        // secret's comment. flat7b was added first and is the one being read then.
        if (landed || path != QLatin1String("/ppp/secret") || field != QLatin1String("comment")) return;
        landed = true;
        // Runs at once inside the hook, before the script gets to act on the value it has just
        // read. Comment, profile and disabled go in one command, so the pass cannot meet a
        // half-written payment.
        router.execute({QStringLiteral("/ppp/secret/set"), QStringLiteral("=.id=") + paidId,
                        QStringLiteral("=comment=") + renewed, QStringLiteral("=profile=") + kPlan,
                        QStringLiteral("=disabled=no")});
    };
    const RosRunResult r = pass(options);
    ASSERT_TRUE(r.ok()) << describe(r);
    // Without this, a script that no longer reads the comment in this way would look like a lost
    // payment rather than a hook that never fired.
    ASSERT_TRUE(landed);

    EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")), renewed) << describe(r);
    // The subscriber is overdue, so the 30 days count from the payment on 10 June and end on 10
    // July. Counted from the old due date they would end on 9 July.
    EXPECT_EQ(renewed, QStringLiteral("qm|k:sub|st:active|exp:2026-07-10"));
    EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), kPlan);
    // A payment that holds must also keep the session up: a pass that left the comment alone but
    // cut the connection would still be wrong.
    EXPECT_TRUE(online(QStringLiteral("flat7b")));
    // The unpaid one in the same pass is suspended as ever.
    EXPECT_EQ(secret(QStringLiteral("flat9")).value(QStringLiteral("comment")),
              QStringLiteral("qm|k:sub|st:expired|exp:2026-06-09|op:Home 10M"));
    // The suspended secret moves to QM-EXPIRED while op: in its comment keeps "Home 10M", the plan
    // to go back to on payment.
    EXPECT_EQ(secret(QStringLiteral("flat9")).value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED"));
    EXPECT_FALSE(online(QStringLiteral("flat9")));
    // The skipped subscriber has to be reported, with a count of 1: flat7b changed during the pass
    // and flat9 did not.
    bool told = false;
    for (const auto& line : r.log)
        if (line.message == QLatin1String("Quillmeade PPPoE: 1 changed during the expiry pass - left for the next run"))
            told = true;
    EXPECT_TRUE(told) << describe(r);

    // The next run finds it paid.
    const RosRunResult next = pass();
    ASSERT_TRUE(next.ok()) << describe(next);
    // No hook runs in the second pass. It reads the due date 2026-07-10 on 10 June and has nothing
    // to suspend.
    EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), kPlan);
}

// A renewal's write, as the application sends it, and the expiry pass, in
// either order on one subscriber due yesterday: the paid period stands.
TEST_F(PppoeExpiryPass, ARenewalAndTheExpiryPassInEitherOrderLeaveThePaidPeriod) {
    const QString renewed =
        dueOnJuneNinth().renewed(BillingCycle(30, CycleUnit::days), 0, QDate(2026, 6, 10)).toComment();
    // The first round lets the pass finish and renews afterwards; the second renews from inside
    // the pass. Both must end in the same comment and profile.
    for (const bool renewalFirst : {false, true}) {
        SCOPED_TRACE(renewalFirst ? "the renewal lands while the pass runs" : "the pass runs before the renewal lands");
        // Both rounds use the name flat7b, so the secret, session and interface of the first must
        // go before the second adds its own.
        router.clearMenu(QStringLiteral("/ppp/secret"));
        router.clearMenu(QStringLiteral("/ppp/active"));
        router.clearMenu(QStringLiteral("/interface"));
        const QString id = subscriber(QStringLiteral("flat7b"), dueOnJuneNinth().toComment());
        PppoeSecretWrite write;
        write.id = id;
        write.name = QStringLiteral("flat7b");
        // An empty string means the comment is to have no note. Leaving notePart at std::nullopt
        // would mean something else: keep whatever note the router holds.
        write.notePart = QString();
        write.metadata = renewed;
        write.properties = {{QStringLiteral("profile"), kPlan}, {QStringLiteral("disabled"), QStringLiteral("no")}};
        // Sends the renewal as a script through an interpreter of its own on the same router, so
        // it can run while the pass is halfway through. That inner run has default options and
        // does not set off the pass's hook.
        const auto renew = [&] {
            sim::RosScriptInterpreter interp(router);
            const RosRunResult r = interp.run(pppoeSecretWriteScript(write));
            EXPECT_TRUE(r.ok()) << describe(r);
        };
        bool landed = false;
        sim::RosRunOptions options;
        // In the other round afterGet stays empty and the pass runs undisturbed.
        if (renewalFirst)
            options.afterGet = [&](const QString& path, const QString& field) {
                if (landed || path != QLatin1String("/ppp/secret") || field != QLatin1String("comment")) return;
                landed = true;
                renew();
            };
        const RosRunResult r = pass(options);
        ASSERT_TRUE(r.ok()) << describe(r);
        if (!renewalFirst) {
            // Proves that the pass really suspended the subscriber, so the renewal that follows
            // has a suspension to undo and is not just rewriting an active one.
            ASSERT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED"));
            renew();
        }
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")),
                  QStringLiteral("qm|k:sub|st:active|exp:2026-07-10"));
        // In the round where the pass came first, the profile had been QM-EXPIRED; the renewal's
        // own profile property brings the plan back, and its comment carries no op: pair.
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), kPlan);
        // The next run finds it paid.
        const RosRunResult next = pass();
        ASSERT_TRUE(next.ok()) << describe(next);
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), kPlan);
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")),
                  QStringLiteral("qm|k:sub|st:active|exp:2026-07-10"));
    }
}

// The merge on the router: the pairs the write leaves are the router's, put in
// their place; a note the write does not carry is the router's own.
TEST_F(PppoeExpiryPass, AWriteKeepsTheRoutersPairsInTheirPlaces) {
    // One merge: held is the comment on the router, metadata the one the application sends,
    // written what must stand afterwards.
    struct Case {
        const char* what;
        const char* held;
        // std::nullopt keeps the router's note, while an empty or filled string replaces it.
        std::optional<QString> note;
        const char* metadata;
        const char* written;
    };
    // In the first case the application sends used:10 but the router has already counted 60, so
    // used:60 stays, in the same place. In the second the router's st:expired outranks st:active,
    // and op:Gold, which the application left out, goes in just before dl:. Where the router has
    // no st at all, the one sent is dropped.
    const Case cases[] = {
        {"replaced in place", "qm|k:sub|st:active|exp:2026-06-30|dl:100|used:60", QString(),
         "qm|k:sub|st:active|exp:2026-06-30|dl:100|used:10|nm:Daw Mya",
         "qm|k:sub|st:active|exp:2026-06-30|dl:100|used:60|nm:Daw Mya"},
        {"put in before the next pair", "qm|k:sub|st:expired|exp:2026-06-30|dl:100|used:100|op:Gold", QString(),
         "qm|k:sub|st:active|exp:2026-06-30|dl:100|nm:Daw Mya",
         "qm|k:sub|st:expired|exp:2026-06-30|op:Gold|dl:100|used:100|nm:Daw Mya"},
        {"appended at the end", "qm|k:sub|st:active|exp:2026-06-30|dl:100|used:7", QString(),
         "qm|k:sub|st:active|exp:2026-06-30|dl:100", "qm|k:sub|st:active|exp:2026-06-30|dl:100|used:7"},
        {"dropped when the router has none", "qm|k:sub|exp:2026-06-30", QString(),
         "qm|k:sub|st:active|exp:2026-06-30|nm:Daw Mya", "qm|k:sub|exp:2026-06-30|nm:Daw Mya"},
        {"the router's note kept", "Roof \xe1\x80\x80 qm|k:sub|st:active|exp:2026-06-30", std::nullopt,
         "qm|k:sub|st:active|exp:2026-06-30|nm:Daw Mya",
         "Roof \xe1\x80\x80 qm|k:sub|st:active|exp:2026-06-30|nm:Daw Mya"},
        {"the write's note", "qm|k:sub|st:active|exp:2026-06-30", QStringLiteral("Rooftop \"$x\" "),
         "qm|k:sub|st:active|exp:2026-06-30", "Rooftop \"$x\" qm|k:sub|st:active|exp:2026-06-30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        router.clearMenu(QStringLiteral("/ppp/secret"));
        // The subscriber is offline, as a comment merge needs no session. Clearing the secrets is
        // therefore enough to start each case afresh.
        const QString id = subscriber(QStringLiteral("flat7b"), QString::fromUtf8(c.held), std::nullopt);
        PppoeSecretWrite write;
        write.id = id;
        write.name = QStringLiteral("flat7b");
        write.notePart = c.note;
        write.metadata = QString::fromUtf8(c.metadata);
        // Each entry names a pair whose value belongs to the router and the text it is put in
        // front of when the metadata lacks it. If that text is missing too, the pair goes to the
        // end: used:7 lands after dl:100 when no nm: follows.
        write.leftToRouter = {{QStringLiteral("st"), QStringLiteral("|exp:")},
                              {QStringLiteral("op"), QStringLiteral("|dl:")},
                              {QStringLiteral("used"), QStringLiteral("|nm:")}};
        sim::RosScriptInterpreter interp(router);
        const RosRunResult r = interp.run(pppoeSecretWriteScript(write));
        ASSERT_TRUE(r.ok()) << describe(r);
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")), QString::fromUtf8(c.written));
    }
    // Another secret under the id is never written.
    const QString id = router.items(QStringLiteral("/ppp/secret")).first().value(QStringLiteral(".id"));
    // The id is that of flat7b, left from the last case, but the name says flat9. The script has
    // to compare the two before it writes.
    PppoeSecretWrite other;
    other.id = id;
    other.name = QStringLiteral("flat9");
    other.notePart = QString();
    other.metadata = QStringLiteral("qm|k:sub|st:paused");
    sim::RosScriptInterpreter interp(router);
    // The mismatch must end the run with an error, not pass as a quiet success, and the comment
    // below must still be the one from the last case.
    EXPECT_FALSE(interp.run(pppoeSecretWriteScript(other)).ok());
    EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")),
              QStringLiteral("Rooftop \"$x\" qm|k:sub|st:active|exp:2026-06-30"));
}

// Free text holding what the script looks for, in each free-text part of the comment.
struct FreeTextCase {
    const char* part; // "note", "nm", "ph" or "adr"
    const char* text;
};

// Runs the expiry test once for each free text in the MarkerWords list below, on the same router
// set-up.
class FreeText : public PppoeExpiryPass, public ::testing::WithParamInterface<FreeTextCase> {};

// Follows one text all the way round: escaped by the application, carried through the script's
// rewrite of the comment at suspension, and unescaped when the application parses the result.
TEST_P(FreeText, NeverStopsTheSuspensionAndReadsBackAsTyped) {
    const FreeTextCase c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QString part = QString::fromLatin1(c.part);
    // A note has no key of its own, so the text is parsed as a whole comment and becomes its note,
    // and the pairs are added after. The other parts are set under their key.
    const SubscriberMeta meta = part == QLatin1String("note") ? SubscriberMeta::parse(text)
                                                                    .withKind(MetaKind::subscription)
                                                                    .withStatus(MetaStatus::active)
                                                                    .withExpiry(QDate(2026, 6, 9))
                                                              : dueOnJuneNinth().withRaw(part, text);
    const QString comment = meta.toComment();
    // Escaped: even a script that searches the whole comment finds only the real words.
    EXPECT_EQ(comment.count(QLatin1String("qm|")), 1) << comment.toStdString();
    // The status and the due date appear once each, as real pairs. A second hit would mean that
    // the customer's words were stored unescaped.
    EXPECT_EQ(comment.count(QLatin1String("st:")), 1) << comment.toStdString();
    EXPECT_EQ(comment.count(QLatin1String("exp:")), 1) << comment.toStdString();
    EXPECT_FALSE(comment.contains(QLatin1String("op:"))) << comment.toStdString();
    // Online with no traffic, so the later check that the session is gone has a session to lose.
    subscriber(QStringLiteral("flat7b"), comment);

    // On the due day still on; the day after, suspended.
    onDay(QStringLiteral("2026-06-09"));
    RosRunResult r = pass();
    ASSERT_TRUE(r.ok()) << describe(r);
    EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), kPlan);
    onDay(QStringLiteral("2026-06-10"));
    r = pass();
    ASSERT_TRUE(r.ok()) << describe(r);
    const SimItem after = secret(QStringLiteral("flat7b"));
    EXPECT_EQ(after.value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED")) << comment.toStdString();
    EXPECT_FALSE(online(QStringLiteral("flat7b")));

    // Read from the router after the pass, not from the comment built above, because the script
    // has since changed st: and added op:.
    const SubscriberMeta read = SubscriberMeta::parse(after.value(QStringLiteral("comment")));
    EXPECT_EQ(read.status(), MetaStatus::expired) << after.value(QStringLiteral("comment")).toStdString();
    EXPECT_EQ(read.originalProfile(), kPlan);
    EXPECT_EQ(read.expiry(), QDate(2026, 6, 9));
    // Picks the accessor for the part under test. A part that was lost comes back as std::nullopt
    // and fails the comparison with the text.
    const std::optional<QString> back = part == QLatin1String("note") ? std::optional<QString>(read.note())
                                        : part == QLatin1String("nm") ? read.name()
                                        : part == QLatin1String("ph") ? read.phone()
                                                                      : read.address();
    EXPECT_EQ(back, text) << after.value(QStringLiteral("comment")).toStdString();
}

// A false st:paused could spare a subscriber who is due, and a false exp:2099-12-31 could push the
// date far out. The texts with %3A, %25 and %7C already look escaped and must come back just as
// typed, which holds only if the percent sign is escaped as well.
INSTANTIATE_TEST_SUITE_P(MarkerWords, FreeText,
                         ::testing::Values(FreeTextCase{"adr", "st:paused"},
                                           FreeTextCase{"adr", "No. 7 st:paused, exp:2099-12-31"},
                                           FreeTextCase{"adr", "100%3A st%25paused"}, FreeTextCase{"nm", "st:paused"},
                                           FreeTextCase{"ph", "st:paused"}, FreeTextCase{"note", "st:paused"},
                                           FreeTextCase{"note", "st:active"}, FreeTextCase{"note", "abcqm|st:paused"},
                                           FreeTextCase{"note", "roof |op:x |exp:2099-12-31 qm%7C"}));

// Comments as earlier versions or a hand in Winbox left them, free text unescaped.
class LeftByOthers : public PppoeExpiryPass, public ::testing::WithParamInterface<const char*> {};

// Free text stands unescaped here, so the script has to tell real pairs by their position alone,
// and it must come to the same reading as SubscriberMeta::parse.
TEST_P(LeftByOthers, OnlyTheRealPairsAreRead) {
    const QString comment = QString::fromUtf8(GetParam());
    const SubscriberMeta before = SubscriberMeta::parse(comment);
    // Fixes the application's own reading first: active and due on 9 June. If the parser itself
    // were misled, the checks on the script below would mean nothing.
    ASSERT_EQ(before.status(), MetaStatus::active);
    ASSERT_EQ(before.expiry(), QDate(2026, 6, 9));
    subscriber(QStringLiteral("flat7b"), comment);
    const RosRunResult r = pass();
    ASSERT_TRUE(r.ok()) << describe(r);
    const SimItem after = secret(QStringLiteral("flat7b"));
    EXPECT_EQ(after.value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED")) << comment.toStdString();
    const SubscriberMeta read = SubscriberMeta::parse(after.value(QStringLiteral("comment")));
    EXPECT_EQ(read.status(), MetaStatus::expired) << after.value(QStringLiteral("comment")).toStdString();
    EXPECT_EQ(read.originalProfile(), kPlan);
    // Note and address are compared with what the parser made of them before the pass, so the
    // suspension must leave the text around the real pairs alone.
    EXPECT_EQ(read.note(), before.note());
    EXPECT_EQ(read.address(), before.address());
}

// In the last comment the address begins with st:active and the real status comes at the end, so a
// script that changed the first st:active it found would rewrite the address. In abcqm| the marker
// sits inside a word and does not open the pairs.
INSTANTIATE_TEST_SUITE_P(UnescapedText, LeftByOthers,
                         ::testing::Values("qm|k:sub|st:active|exp:2026-06-09|adr:st:paused",
                                           "qm|k:sub|st:active|exp:2026-06-09|nm:st:paused|adr:exp:2099-12-31",
                                           "st:paused qm|k:sub|st:active|exp:2026-06-09",
                                           "st:active|op:x qm|k:sub|st:active|exp:2026-06-09",
                                           "abcqm|st:paused qm|k:sub|st:active|exp:2026-06-09",
                                           "qm|k:sub|adr:st:active|exp:2026-06-09|st:active"));

// Both subscribers are due on 9 July, a month ahead, so only their traffic can suspend them. With
// 2 * 1048576 + 5000 bytes they are just over an allowance of 2 MB.
TEST_F(PppoeExpiryPass, TheMeteringPassCapsOnTheRealPairsOnly) {
    // Left unescaped by an earlier version: status words in the note and the address.
    subscriber(QStringLiteral("older"),
               QStringLiteral("st:active qm|k:sub|st:active|exp:2026-07-09|dl:2|used:0|adr:st:paused"),
               2 * 1048576 + 5000);
    // Over its 2 MB, with the status words in the note and the address.
    const SubscriberMeta meta = SubscriberMeta::parse(QStringLiteral("st:active"))
                                    .withKind(MetaKind::subscription)
                                    .withStatus(MetaStatus::active)
                                    .withExpiry(QDate(2026, 7, 9))
                                    .withDataAllowance(2)
                                    .withAddress(QStringLiteral("st:paused"));
    subscriber(QStringLiteral("meter"), meta.toComment(), 2 * 1048576 + 5000);
    const RosRunResult r = pass();
    ASSERT_TRUE(r.ok()) << describe(r);
    for (const char* name : {"meter", "older"}) {
        const SimItem after = secret(QString::fromLatin1(name));
        EXPECT_EQ(after.value(QStringLiteral("profile")), QStringLiteral("QM-EXPIRED"))
            << after.value(QStringLiteral("comment")).toStdString();
        const SubscriberMeta read = SubscriberMeta::parse(after.value(QStringLiteral("comment")));
        EXPECT_EQ(read.status(), MetaStatus::expired) << name;
        // Whole megabytes are stored: 2102152 bytes make 2, and the 5000 bytes beyond do not show.
        EXPECT_EQ(read.usedMb(), 2);
        EXPECT_EQ(read.originalProfile(), kPlan);
        EXPECT_EQ(read.note(), QStringLiteral("st:active"));
        EXPECT_EQ(read.address(), QStringLiteral("st:paused"));
    }
}

// A renewal, as the application sends it to the router (the old cycle's pending
// bytes dropped, the new cycle written, the session ended), landing while the
// metering pass works on that subscriber: the new cycle starts at 0 and the pass
// puts back neither the old comment nor the dropped bytes; the other subscriber's
// bytes are written as ever.
TEST_F(PppoeExpiryPass, ARenewalLandingInsideTheMeteringPassStartsTheNewCycleClean) {
    constexpr qint64 kMb = 1048576;
    struct Case {
        const char* what;
        const char* field; // the renewal lands after the pass's get of this field of a secret...
        int nth;           // ...for the nth time in the run
    };
    // The hook sees the menu and the field but not which secret is read, so nth counts the reads
    // of both subscribers together. A get added to or taken from the script shifts the moments
    // these numbers stand for.
    const Case cases[] = {
        {"before the metering pass reads the secrets", "comment", 1},
        {"after the pass read the comment again", "comment", 3},
        {"after the pass read the profile again", "profile", 3},
    };
    // Due on 30 June and far below 10240 MB, so neither the date nor the cap suspends anyone here;
    // whatever changes in the comments comes from metering or the renewal.
    const SubscriberMeta old = dueOnJuneNinth().withExpiry(QDate(2026, 6, 30)).withDataAllowance(10240).withUsedMb(100);
    const SubscriberMeta renewedMeta = old.renewed(BillingCycle(30, CycleUnit::days), 10240, QDate(2026, 6, 10));
    const QString renewed = renewedMeta.toComment();
    ASSERT_EQ(renewedMeta.usedMb(), 0);
    // Sets a session's counter by replacing its interface. The bytes are the running total since
    // the session began, not an addition: going from 5 to 8 MB means 3 MB more. The active entry
    // is added only for a subscriber who is offline.
    const auto session = [this](const QString& name, qint64 bytes) {
        const QString iface = QStringLiteral("<pppoe-") + name + QLatin1Char('>');
        if (const auto was = router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), iface))
            router.removeItem(QStringLiteral("/interface"), was->value(QStringLiteral(".id")));
        if (!online(name)) router.addItem(QStringLiteral("/ppp/active"), {{QStringLiteral("name"), name}});
        router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), iface},
                                                      {QStringLiteral("rx-byte"), QString::number(bytes)},
                                                      {QStringLiteral("tx-byte"), QStringLiteral("0")}});
    };
    // Sets the uptime before running the pass, since the moment at which waiting bytes are written
    // depends on it: at 5 minutes they are held back, at 1 hour they go into the comment.
    const auto passAt = [this](const char* uptime, sim::RosRunOptions options = {}) {
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("uptime"), QString::fromLatin1(uptime)}});
        return pass(options);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* m : {"/ppp/secret", "/ppp/active", "/interface"}) router.clearMenu(QString::fromLatin1(m));
        // Script globals stay in the simulated router between runs, and the bytes still waiting to
        // be written with them. Left in place, they would be added to the next case's usage.
        router.scriptGlobals().values.clear();
        const QString id = subscriber(QStringLiteral("flat7b"), old.toComment(), 5 * kMb);
        subscriber(QStringLiteral("flat9"), old.toComment(), 5 * kMb);
        // Too little to write yet: 5 MB each waits in the pass's accumulator.
        const RosRunResult first = passAt("00:05:00");
        ASSERT_TRUE(first.ok()) << describe(first);
        ASSERT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")), old.toComment());

        // 3 MB more each; this pass is due to write, and flat7b's renewal lands inside it.
        session(QStringLiteral("flat7b"), 8 * kMb);
        session(QStringLiteral("flat9"), 8 * kMb);
        // leftToRouter stays empty, unlike in the merge test: a renewal must not bring the
        // router's old used: back into the new cycle.
        PppoeSecretWrite write;
        write.id = id;
        write.name = QStringLiteral("flat7b");
        write.notePart = QString();
        write.metadata = renewed;
        write.properties = {{QStringLiteral("profile"), kPlan},
                            {QStringLiteral("disabled"), QStringLiteral("no")},
                            {QStringLiteral("limit-bytes-in"), QString::number(10240 * kMb)},
                            {QStringLiteral("limit-bytes-out"), QString::number(10240 * kMb)}};
        int gets = 0;
        bool landed = false;
        sim::RosRunOptions options;
        options.afterGet = [&](const QString& path, const QString& field) {
            if (landed || path != QLatin1String("/ppp/secret") || field != QLatin1String(c.field)) return;
            // Counts matching reads and lets the renewal in right after the nth one.
            if (++gets < c.nth) return;
            landed = true;
            // The waiting bytes are dropped before the new cycle is written, in the order the
            // application uses. Each script gets its own interpreter on the shared router.
            for (const QString& source :
                 {pppoeDropPendingScript(QStringLiteral("flat7b")), pppoeSecretWriteScript(write)}) {
                sim::RosScriptInterpreter interp(router);
                const RosRunResult r = interp.run(source);
                EXPECT_TRUE(r.ok()) << describe(r);
            }
            // The renewal ends the session, and its interface goes with it.
            for (const char* menu : {"/ppp/active", "/interface"}) {
                // The session is listed under the plain user name, its interface under the
                // bracketed one.
                const QString key = QString::fromLatin1(menu) == QLatin1String("/interface")
                                        ? QStringLiteral("<pppoe-flat7b>")
                                        : QStringLiteral("flat7b");
                if (const auto item = router.findItem(QString::fromLatin1(menu), QStringLiteral("name"), key))
                    router.removeItem(QString::fromLatin1(menu), item->value(QStringLiteral(".id")));
            }
        };
        const RosRunResult second = passAt("01:00:00", options);
        ASSERT_TRUE(second.ok()) << describe(second);
        ASSERT_TRUE(landed);
        // Compared whole, so even a correct due date with some of the old cycle's 8 MB added would
        // fail.
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")), renewed) << describe(second);
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("profile")), kPlan);
        // 100 MB stored before, 5 MB held back by the first pass and 3 MB more since then make
        // 108.
        EXPECT_EQ(SubscriberMeta::parse(secret(QStringLiteral("flat9")).value(QStringLiteral("comment"))).usedMb(),
                  108);

        // Online again with 1 MB of the new cycle: that alone is written into it.
        session(QStringLiteral("flat7b"), 1 * kMb);
        const RosRunResult third = passAt("02:00:00");
        ASSERT_TRUE(third.ok()) << describe(third);
        const SubscriberMeta now =
            SubscriberMeta::parse(secret(QStringLiteral("flat7b")).value(QStringLiteral("comment")));
        // The counter starts again at 1 MB after having stood at 8. The pass must take it as a new
        // session's count, without the bytes of the old one.
        EXPECT_EQ(now.usedMb(), 1) << describe(third);
        EXPECT_EQ(now.expiry(), renewedMeta.expiry());
        // The router's own limit follows the usage: 10240 MB allowed less the 1 MB used leaves
        // 10239.
        EXPECT_EQ(secret(QStringLiteral("flat7b")).value(QStringLiteral("limit-bytes-in")),
                  QString::number(10239 * kMb));
    }
}

} // namespace
} // namespace qm::pppoe_expiry_pass_test
