/*
 * Checks how a voucher's state is read from its hotspot comment and e-mail address, and how
 * extensions and resets rewrite both. The first tests cover the grammar: parsing stamps, deciding
 * whether the first login is still ahead, decoding plan names, router time arithmetic and
 * replacing one marker. The later ones run table rows through rewrite(), which hands each edit to
 * the matching overload, and then check the router command words. A final property test builds
 * random vouchers, works out the expected limits by its own arithmetic, rewrites, and parses the
 * result back, so reader and writer must agree on one format.
 */
#include "core/scripts/voucher_marker.h"
#include "core/vouchers/voucher_bucket.h"
#include "core/vouchers/voucher_stamps.h"
#include "tests/core/vouchers/voucher_test_support.h"

#include "core/scripts/auto_delete_script.h"

#include <random>
#include <variant>

#include <gtest/gtest.h>

using namespace qm;

using voucher_test::at;
using voucher_test::mail;
using voucher_test::mailEnding;

namespace voucher_stamps_test {

// The colon fields after the underscore are positional. Here they read 1024 MB of data, the time
// plan flag 1, 0 months, 1 day, 0 hours, and 500 as the price in the seventh place, so moving a
// field changes what every test below expects.
const QString kTimePlan = QStringLiteral("Day_1024:1:0:1:0:0:500:1:0:0:0:0");
// Flag 0 makes this an uptime plan: the 5 in the hours place is 18,000 seconds of online time. The
// 7 after the price belongs to a second group of fields and gives an expiry window of 7 days.
const QString kUptimePlan = QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1");

} // namespace voucher_stamps_test

using namespace voucher_stamps_test;

// An impossible value counts as absent instead of being rounded to a near one, and it does not
// spoil its neighbours: with an activation on 30 February, the end on 31 March is still read.
TEST(VoucherStampGrammar, ReadingEachStamp) {
    struct Case {
        const char* name;
        QString comment;
        QString email;
        std::optional<QDateTime> activation, end, emailEnd;
        std::optional<qint64> data, uptime;
        bool started;
    };
    // Rows are filled by position, so their order must follow the members of Case. A value ends at
    // a blank followed by a hyphen, which is why "2026-03-05 10:00:00" survives with its inner
    // blank and hyphens, and why "-dl: 500  -ut:60" gives 500 and 60 once the blanks around the
    // value are dropped.
    const Case cases[] = {
        {"the on-login order", QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00 -dl:1024"), mail(),
         at(2026, 3, 5, 10), at(2026, 3, 6, 10), std::nullopt, 1024, std::nullopt, true},
        {"uptime plan", QStringLiteral("-at:2026-03-05 10:00:00 -dl:0 -ut:18000"), mailEnding("20260312100000"),
         at(2026, 3, 5, 10), std::nullopt, at(2026, 3, 12, 10), 0, 18000, true},
        {"30 February is no activation", QStringLiteral("-at:2026-02-30 10:00:00 -et:2026-03-31 10:00:00"), mail(),
         std::nullopt, at(2026, 3, 31, 10), std::nullopt, std::nullopt, std::nullopt, true},
        {"years before 2000 do not count", QStringLiteral("-et:1999-12-31 10:00:00"), mail(), std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"hour 24 does not count", QStringLiteral("-et:2026-03-05 24:00:00"), mail(), std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, true},
        {"values that are no numbers", QStringLiteral("-dl:lots -ut:1h"), mail(), std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, true},
        {"values run to the next blank and hyphen", QStringLiteral("-dl: 500  -ut:60"), mail(), std::nullopt,
         std::nullopt, std::nullopt, 500, 60, true},
        {"the e-mail end must sit before the marker domain", QStringLiteral("printed"),
         QStringLiteral("batch_1-e20260312100000@example.com"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, false},
        {"an e-mail end of 13 February 30th", QStringLiteral("-ut:60"), mailEnding("20260230100000"), std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, 60, true},
        {"a new voucher", QStringLiteral("new"), mail(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        const VoucherStamps s = VoucherStamps::parse(c.comment, c.email);
        EXPECT_EQ(s.activation, c.activation) << c.name;
        EXPECT_EQ(s.end, c.end) << c.name;
        EXPECT_EQ(s.emailEnd, c.emailEnd) << c.name;
        EXPECT_EQ(s.dataLimitMb, c.data) << c.name;
        EXPECT_EQ(s.uptimeLimitSeconds, c.uptime) << c.name;
        // This depends on the marker being there, not on its value being readable: "-dl:lots
        // -ut:1h" yields no limits and yet counts as started, while "printed" does not.
        EXPECT_EQ(s.started, c.started) << c.name;
    }
}

// The answer needs comment and e-mail together. With "-at:" alone the first login is still ahead,
// but the same comment with a stamped e-mail is past it. The bare word "printed" outweighs the
// e-mail, whereas free text such as "hand made" does not.
TEST(VoucherStampGrammar, FirstLoginAhead) {
    struct Case {
        const char* comment;
        bool eMailStamped;
        bool ahead;
    };
    const Case cases[] = {
        {"", false, true},
        {" ", false, true},
        {"new", false, true},
        {"printed", false, true},
        {"virtual", false, true},
        {"printed -xd:20260305101500", false, true},
        {"printed", true, true}, // a bare word wins over the e-mail
        {"-et:2026-03-06 10:00:00", false, false},
        {"-dl:0", false, false},
        {"-ut:3600", false, false},
        // An activation stamp alone: the on-login script takes the next login for the first.
        {"-at:2026-03-05 10:00:00", false, true},
        {"-at:2026-03-05 10:00:00 -xd:20260305101500", false, true},
        {"-at:2026-03-05 10:00:00", true, false},
        {"hand made", false, true},
        {"hand made", true, false},
    };
    for (const Case& c : cases) {
        const QString email = c.eMailStamped ? mailEnding(QStringLiteral("20260312100000")) : mail();
        EXPECT_EQ(isFirstLoginAhead(QString::fromLatin1(c.comment), email), c.ahead) << c.comment;
        // The readers agree: a voucher that is not ahead is in the activated bucket, or
        // carries only its e-mail stamp.
        if (!c.ahead && !c.eMailStamped) {
            // bucketOfRow is given the comment but no e-mail, so rows whose only evidence of use
            // is the e-mail stamp cannot be compared and are left out by the condition above.
            EXPECT_EQ(bucketOfRow(QString::fromLatin1(c.comment), false), VoucherBucket::activated) << c.comment;
        }
    }
}

// A plan's terms come from its name alone. The window is how long the voucher stays valid after
// activation, and the uptime is the online time it grants; a time plan has only the first, while
// this uptime plan has both.
TEST(VoucherStampGrammar, PlanTermsForExtensionsAndResets) {
    const PlanTerms day = PlanTerms::of(kTimePlan);
    EXPECT_TRUE(day.decoded);
    EXPECT_TRUE(day.timePlan);
    EXPECT_EQ(day.windowSeconds, 86'400);
    EXPECT_EQ(day.uptimeSeconds, 0);
    EXPECT_EQ(day.dataMb, 1024);
    EXPECT_EQ(day.price, 500);

    const PlanTerms gamer = PlanTerms::of(kUptimePlan);
    EXPECT_FALSE(gamer.timePlan);
    EXPECT_EQ(gamer.uptimeSeconds, 18'000);
    EXPECT_EQ(gamer.windowSeconds, 7 * 86'400); // the expiry window
    EXPECT_EQ(gamer.price, 1000);

    // A month counts as 30 days whatever the calendar says: 30 * 86,400 = 2,592,000. Eight fields
    // are enough to decode, so the trailing ones may be absent.
    EXPECT_EQ(PlanTerms::of(QStringLiteral("Month_0:1:1:0:0:0:9000:1")).windowSeconds, 2'592'000);
    // A price that is no number leaves only the price empty; the next check shows that the rest of
    // the plan still decodes.
    EXPECT_EQ(PlanTerms::of(QStringLiteral("Odd_0:0:0:0:1:0:x:0:0:1:0:0")).price, std::nullopt);
    EXPECT_TRUE(PlanTerms::of(QStringLiteral("Odd_0:0:0:0:1:0:x:0:0:1:0:0")).decoded);
    // Texts without a usable field list give a default PlanTerms, not a half-filled one. Six
    // fields are too few, because the price would be the seventh.
    for (const char* bad : {"default", "Six_0:1:0:1:0:0", "trailing_", ""})
        EXPECT_EQ(PlanTerms::of(QString::fromLatin1(bad)), PlanTerms{}) << bad;
}

TEST(VoucherStampGrammar, RouterTimeOperations) {
    EXPECT_EQ(etText(at(2026, 3, 5, 9, 7, 3)), QStringLiteral("2026-03-05 09:07:03"));
    EXPECT_EQ(emailStampText(at(2026, 3, 5, 9, 7, 3)), QStringLiteral("20260305090703"));
    // Router times are carried as plain calendar fields, so adding must roll over month, year and
    // leap day: one hour after 23:00 on 31 December is midnight of the next year, and one day
    // after 28 February 2028 is the 29th.
    EXPECT_EQ(addRouterSeconds(at(2026, 12, 31, 23, 0), 3600), at(2027, 1, 1, 0, 0));
    EXPECT_EQ(addRouterSeconds(at(2028, 2, 28, 12, 0), 86'400), at(2028, 2, 29, 12, 0));
    // A local-time value is taken by its fields, whatever the zone says.
    const QDateTime local(QDate(2026, 3, 29), QTime(1, 30), Qt::LocalTime);
    // In central Europe the clocks jump from 02:00 to 03:00 on this night. Adding an hour in local
    // time would give 03:30 there, but the router's text has no zone, so the result must be 02:30.
    EXPECT_EQ(addRouterSeconds(local, 3600), at(2026, 3, 29, 2, 30));
}

// A marker that is present gets its new value in place, so the other stamps keep their order. A
// missing one is appended after exactly one blank, even if the comment ended in several, and a
// removed one takes its separating blank along.
TEST(VoucherStampGrammar, SettingAndRemovingAMarker) {
    struct Case {
        const char* comment;
        const char* marker;
        // An empty optional removes the marker; removing one that is not there leaves the comment
        // unchanged.
        std::optional<QString> value;
        const char* want;
    };
    const Case cases[] = {
        {"-at:2026-03-05 10:00:00", "-dl:", QStringLiteral("500"), "-at:2026-03-05 10:00:00 -dl:500"},
        {"-at:2026-03-05 10:00:00  ", "-dl:", QStringLiteral("500"), "-at:2026-03-05 10:00:00 -dl:500"},
        {"", "-et:", QStringLiteral("2026-03-06 10:00:00"), "-et:2026-03-06 10:00:00"},
        {"-dl:500 -ut:60", "-dl:", QStringLiteral("700"), "-dl:700 -ut:60"},
        {"-et:2026-03-06 10:00:00 -dl:1", "-et:", QStringLiteral("2027-01-01 00:00:00"),
         "-et:2027-01-01 00:00:00 -dl:1"},
        {"-at:2026-03-05 10:00:00 -dl:500 -ut:60", "-dl:", std::nullopt, "-at:2026-03-05 10:00:00 -ut:60"},
        {"-dl:500 -ut:60", "-dl:", std::nullopt, "-ut:60"},
        {"-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00", "-at:", std::nullopt, "-et:2026-03-06 10:00:00"},
        {"-dl:500", "-ut:", std::nullopt, "-dl:500"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withStampValue(QString::fromLatin1(c.comment), QString::fromLatin1(c.marker), c.value),
                  QString::fromLatin1(c.want))
            << c.comment << " " << c.marker;

    EXPECT_EQ(withEmailEndStamp(mail(), at(2026, 3, 12, 10)), mailEnding(QStringLiteral("20260312100000")));
    // An address that already has an end stamp gets it replaced, not a second one added, and the
    // leading blank is dropped.
    EXPECT_EQ(
        withEmailEndStamp(QStringLiteral(" ") + mailEnding(QStringLiteral("20260312100000")), at(2027, 1, 2, 3, 4, 5)),
        mailEnding(QStringLiteral("20270102030405")));
}

namespace voucher_stamps_test {

// One row of the rewrite tables. In wantBytes and wantUptime, nullopt means that no limit is sent
// to the router, which differs from 0: zero is sent and lifts the limit.
struct RewriteCase {
    const char* name;
    QString comment;
    QString email;
    std::variant<ExtendEdit, ResetEdit> edit;
    QString wantComment;
    QString wantEmail;
    std::optional<qint64> wantBytes;
    std::optional<qint64> wantUptime;
};

VoucherRewrite rewrite(const RewriteCase& c) {
    // The generic lambda is instantiated for each alternative of the variant, so overload
    // resolution picks the extending or the resetting rewrite. A new edit type in the variant
    // needs its own overload or this does not compile.
    return std::visit([&](const auto& e) { return rewriteVoucherLimits(c.comment, c.email, e); }, c.edit);
}

// Builds an extension without an activation to keep; a test that needs one sets activationToKeep
// afterwards. Zero seconds and a default DataAdd leave that limit as it is.
ExtendEdit extendBy(QDateTime now, qint64 endSeconds, qint64 uptimeSeconds = 0, DataAdd data = {}) {
    return ExtendEdit{std::nullopt, std::move(now), endSeconds, uptimeSeconds, data};
}

} // namespace voucher_stamps_test

TEST(VoucherRewrite, ExtensionsAndResets) {
    // Extensions count from the later of the old end and this time. An end on 6 March has passed,
    // so one more day gives 11 March 12:00; an end on 12 March 10:00 is still ahead and becomes 13
    // March 10:00.
    const QDateTime now = at(2026, 3, 10, 12, 0);
    const QString stamped = mailEnding(QStringLiteral("20260312100000"));
    ExtendEdit keepActivation = extendBy(now, 86'400);
    keepActivation.activationToKeep = at(2026, 3, 4, 10, 0);
    const PlanTerms day = PlanTerms::of(kTimePlan);
    const PlanTerms gamer = PlanTerms::of(kUptimePlan);

    // The braces with a flag and a number differ between the edits. In an extension {true, 0}
    // means unlimited data and {false, 512} adds 512 MB; in a reset {true, 0} keeps the present
    // limit and {false, 0} sets none. Dropping "-dl:" is allowed only if another stamp still shows
    // that the voucher was used, otherwise "-dl:0" has to stay.
    const RewriteCase cases[] = {
        {"a time plan whose end has passed counts from now",
         QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00"), mail(), extendBy(now, 86'400),
         QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-11 12:00:00"), mail(), std::nullopt, std::nullopt},
        {"an end still ahead counts from the end", QStringLiteral("-at:2026-03-09 10:00:00 -et:2026-03-12 10:00:00"),
         mail(), extendBy(now, 86'400), QStringLiteral("-at:2026-03-09 10:00:00 -et:2026-03-13 10:00:00"), mail(),
         std::nullopt, std::nullopt},
        {"an uptime plan moves its e-mail end and grows its uptime",
         QStringLiteral("-at:2026-03-05 10:00:00 -dl:0 -ut:18000"), stamped, extendBy(now, 7 * 86'400, 18'000),
         QStringLiteral("-at:2026-03-05 10:00:00 -dl:0 -ut:36000"), mailEnding(QStringLiteral("20260319100000")),
         std::nullopt, 36'000},
        {"unlimited data drops the data stamp",
         QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00 -dl:1024"), mail(),
         extendBy(now, 0, 0, {true, 0}), QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00"), mail(), 0,
         std::nullopt},
        // Without the data stamp the next login would take it for the first and stamp the plan's limit again.
        {"unlimited data on an activation-only voucher keeps -dl:0",
         QStringLiteral("-at:2026-03-05 10:00:00 -dl:1024"), mail(), extendBy(now, 0, 0, {true, 0}),
         QStringLiteral("-at:2026-03-05 10:00:00 -dl:0"), mail(), 0, std::nullopt},
        {"unlimited data with the e-mail stamped drops the data stamp",
         QStringLiteral("-at:2026-03-05 10:00:00 -dl:1024"), stamped, extendBy(now, 0, 0, {true, 0}),
         QStringLiteral("-at:2026-03-05 10:00:00"), stamped, 0, std::nullopt},
        {"unlimited data on the data stamp alone leaves -dl:0", QStringLiteral("-dl:1024"), mail(),
         extendBy(now, 0, 0, {true, 0}), QStringLiteral("-dl:0"), mail(), 0, std::nullopt},
        {"unlimited data without a data limit sends nothing",
         QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00"), mail(), extendBy(now, 0, 0, {true, 0}),
         QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00"), mail(), std::nullopt, std::nullopt},
        {"more data adds to the limit", QStringLiteral("-at:2026-03-05 10:00:00 -dl:1024 -xd:20260307000000"), mail(),
         extendBy(now, 0, 0, {false, 512}), QStringLiteral("-at:2026-03-05 10:00:00 -dl:1536"), mail(),
         1536LL * 1'048'576, std::nullopt},
        {"a kept activation goes in front", QStringLiteral("-et:2026-03-06 10:00:00"), mail(), keepActivation,
         QStringLiteral("-at:2026-03-04 10:00:00 -et:2026-03-11 12:00:00"), mail(), std::nullopt, std::nullopt},
        {"without an end to move the end stays alone", QStringLiteral("-at:2026-03-05 10:00:00 -dl:100"), mail(),
         extendBy(now, 3600), QStringLiteral("-at:2026-03-05 10:00:00 -dl:100"), mail(), std::nullopt, std::nullopt},
        {"a voucher never used changes nothing but -xd:", QStringLiteral("printed -xd:20260307000000"), mail(),
         extendBy(now, 86'400, 3600, {false, 100}), QStringLiteral("printed"), mail(), std::nullopt, std::nullopt},
        {"a reset of a time plan with a new end",
         QStringLiteral("-at:2026-03-05 10:00:00 -et:2026-03-06 10:00:00 -dl:1024"), mail(),
         ResetEdit{{at(2026, 3, 11, 12)}, {true, 0}, day}, QStringLiteral("-et:2026-03-11 12:00:00 -dl:1024"), mail(),
         std::nullopt, std::nullopt},
        {"a reset to no limit with the end kept", QStringLiteral("-at:2026-03-05 10:00:00 -dl:1024"), mail(),
         ResetEdit{{std::nullopt}, {false, 0}, day}, QStringLiteral("-dl:0"), mail(), 0, std::nullopt},
        {"a reset of an activation alone gives printed", QStringLiteral("-at:2026-03-05 10:00:00"), mail(),
         ResetEdit{{std::nullopt}, {true, 0}, day}, QStringLiteral("printed"), mail(), std::nullopt, std::nullopt},
        // An activation alone is not yet a used voucher: the next login stamps it afresh.
        {"a reset with a new end of an activation alone gives printed", QStringLiteral("-at:2026-03-05 10:00:00"),
         mail(), ResetEdit{{at(2026, 3, 11, 12)}, {true, 0}, day}, QStringLiteral("printed"), mail(), std::nullopt,
         std::nullopt},
        {"a reset of an uptime plan moves the e-mail end", QStringLiteral("-at:2026-03-05 10:00:00 -dl:0 -ut:18000"),
         stamped, ResetEdit{{at(2026, 3, 17, 12)}, {false, 2048}, gamer}, QStringLiteral("-dl:2048 -ut:18000"),
         mailEnding(QStringLiteral("20260317120000")), 2048LL * 1'048'576, std::nullopt},
        {"a reset of an uptime plan not stamped in the e-mail yet", QStringLiteral("-at:2026-03-05 10:00:00 -ut:18000"),
         mail(), ResetEdit{{at(2026, 3, 17, 12)}, {true, 0}, gamer}, QStringLiteral("-ut:18000"),
         mailEnding(QStringLiteral("20260317120000")), std::nullopt, std::nullopt},
    };
    for (const RewriteCase& c : cases) {
        const VoucherRewrite r = rewrite(c);
        EXPECT_EQ(r.comment, c.wantComment) << c.name;
        EXPECT_EQ(r.email, c.wantEmail) << c.name;
        // The flag must be exact, because setWords sends the e-mail only when it is set.
        EXPECT_EQ(r.emailChanged, c.wantEmail != c.email) << c.name;
        EXPECT_EQ(r.limitBytes, c.wantBytes) << c.name;
        EXPECT_EQ(r.uptimeSeconds, c.wantUptime) << c.name;
    }
}

// Limits whose seconds or bytes do not fit in 64 bits are out of range and
// count as no limit, as negative ones do; values just inside still count.
TEST(VoucherRewrite, LimitsTooLargeToHoldAreOutOfRange) {
    struct Window {
        const char* plan;
        qint64 windowSeconds;
    };
    // The expiry window is months, days, hours and minutes added up in seconds. 3,558,399,705,576
    // months of 30 days plus 20 days come to 9,223,372,036,854,720,000, just below the 64-bit
    // maximum of 9,223,372,036,854,775,807; the 21st day passes it. Each product and the running
    // sum therefore need their own overflow check.
    const Window windows[] = {
        {"Up_0:0:0:0:5:0:100:0:99999999999999:0:0:0", 0},
        // Each part fits, their sum does not.
        {"Up_0:0:0:0:5:0:100:0:3558399705576:21:0:0", 0},
        {"Up_0:0:0:0:5:0:100:0:0:0:0:153722867280912931", 0},
        {"Up_0:0:0:0:5:0:100:0:3558399705576:20:0:0", 9'223'372'036'854'720'000},
    };
    for (const Window& w : windows) {
        const PlanTerms t = PlanTerms::of(QString::fromLatin1(w.plan));
        // A window out of range does not make the plan undecodable; only the window falls back to
        // 0.
        EXPECT_TRUE(t.decoded) << w.plan;
        EXPECT_EQ(t.windowSeconds, w.windowSeconds) << w.plan;
    }

    const QDateTime now = at(2026, 3, 10, 12, 0);
    const QString activated = QStringLiteral("-at:2026-03-05 10:00:00");
    const PlanTerms day = PlanTerms::of(kTimePlan);
    // One MB is 1,048,576 bytes, so 8,796,093,022,207 MB is the largest limit whose byte count
    // fits in a signed 64-bit number; one more MB gives exactly 2^63. The sum in MB can overflow
    // too, before the multiplication, which the third row covers. The last uptime row lands on the
    // 64-bit maximum itself, which still counts.
    const RewriteCase cases[] = {
        {"more data past what bytes hold lifts the limit", activated + " -dl:8796093022207", mail(),
         extendBy(now, 0, 0, {false, 1}), activated + " -dl:0", mail(), 0, std::nullopt},
        {"more data just inside what bytes hold", activated + " -dl:8796093022206", mail(),
         extendBy(now, 0, 0, {false, 1}), activated + " -dl:8796093022207", mail(), 9'223'372'036'853'727'232,
         std::nullopt},
        {"more data past 64 bits of MB lifts the limit", activated + " -dl:9223372036854775807", mail(),
         extendBy(now, 0, 0, {false, 1}), activated + " -dl:0", mail(), 0, std::nullopt},
        {"a reset to a limit past what bytes hold is no limit", activated + " -et:2026-03-06 10:00:00 -dl:1024",
         mail(), ResetEdit{{std::nullopt}, {false, 99'999'999'999'999}, day}, "-et:2026-03-06 10:00:00", mail(), 0,
         std::nullopt},
        {"more uptime past 64 bits is no uptime limit", activated + " -ut:9223372036854775000", mail(),
         extendBy(now, 0, 3'600), activated + " -ut:0", mail(), std::nullopt, 0},
        {"more uptime just inside 64 bits", activated + " -ut:9223372036854772207", mail(), extendBy(now, 0, 3'600),
         activated + " -ut:9223372036854775807", mail(), std::nullopt, 9'223'372'036'854'775'807},
    };
    for (const RewriteCase& c : cases) {
        const VoucherRewrite r = rewrite(c);
        EXPECT_EQ(r.comment, c.wantComment) << c.name;
        EXPECT_EQ(r.limitBytes, c.wantBytes) << c.name;
        EXPECT_EQ(r.uptimeSeconds, c.wantUptime) << c.name;
    }
}

TEST(VoucherRewrite, TheWordsThatWriteIt) {
    // With the e-mail unchanged and both limits empty, only the comment is sent, along with
    // "disabled=no", so a rewrite also enables the user again.
    VoucherRewrite plain{QStringLiteral("printed"), mail(), false, std::nullopt, std::nullopt};
    EXPECT_EQ(plain.setWords(QStringLiteral("*1A")),
              (QStringList{QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=*1A"),
                           QStringLiteral("=comment=printed"), QStringLiteral("=disabled=no")}));
    // A byte limit of 0 is present and must be sent, so the code has to test the optional and not
    // its value. The uptime 90,061 is 86,400 + 3,600 + 60 + 1, which the router writes as
    // 1d01:01:01.
    VoucherRewrite full{QStringLiteral("-ut:90061"), QStringLiteral("e"), true, 0, 90'061};
    EXPECT_EQ(full.setWords(QStringLiteral("*2")),
              (QStringList{QStringLiteral("/ip/hotspot/user/set"), QStringLiteral("=.id=*2"),
                           QStringLiteral("=comment=-ut:90061"), QStringLiteral("=email=e"),
                           QStringLiteral("=limit-bytes-total=0"), QStringLiteral("=limit-uptime=1d01:01:01"),
                           QStringLiteral("=disabled=no")}));
}

namespace voucher_stamps_test {

// The markers of a comment in order, values left out.
QStringList markersOf(const QString& comment) {
    // Splitting at blanks cuts "-at:2026-03-05 10:00:00" in two, but the half with the time has no
    // leading hyphen and is skipped. The length is tested first so that at(3) stays in range.
    QStringList out;
    for (const QString& token : comment.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (token.size() >= 4 && token.at(0) == QLatin1Char('-') && token.at(3) == QLatin1Char(':'))
            out << token.left(4);
    return out;
}

QDateTime randomTime(std::mt19937& rng) {
    // Whole seconds from the start of 2026 to the end of 2029: the stamps hold nothing finer than
    // a second, and earlier years could be refused by the parser, so each time drawn survives
    // writing and reading back.
    std::uniform_int_distribution<qint64> secs(0, 4LL * 365 * 86'400);
    return at(2026, 1, 1).addSecs(secs(rng));
}

} // namespace voucher_stamps_test

// Random stamps and limits: rewriting and reading back gives the new limits,
// and every stamp the rewrite does not own stays where it was.
TEST(VoucherRewrite, PropertyRewriteThenReadGivesTheNewLimits) {
    // The fixed seed lets a failing round be repeated with the same build. Another compiler or
    // standard library may draw other values, since the distributions and the order of evaluating
    // call arguments are not fixed by the language.
    std::mt19937 rng(6107);
    auto coin = [&](double p = 0.5) { return std::bernoulli_distribution(p)(rng); };
    auto number = [&](qint64 lo, qint64 hi) { return std::uniform_int_distribution<qint64>(lo, hi)(rng); };

    for (int round = 0; round < 4000; ++round) {
        // A used voucher as the on-login script leaves it, maybe with the auto-delete
        // stamp and a foreign stamp of someone else's.
        QStringList tokens;
        // An uptime limit is drawn only when the comment has no end, so a voucher has either a
        // comment end or an uptime limit, or neither.
        const bool hasAt = coin(0.8), hasEt = coin(0.5), hasDl = coin(0.6), hasUt = !hasEt && coin(0.5);
        if (hasAt) tokens << QStringLiteral("-at:") + etText(randomTime(rng));
        if (hasEt) tokens << QStringLiteral("-et:") + etText(randomTime(rng));
        if (hasDl) tokens << QStringLiteral("-dl:") + QString::number(number(0, 4096));
        if (hasUt) tokens << QStringLiteral("-ut:") + QString::number(number(60, 200'000));
        // Both bounds of number() are included, so the foreign stamp can also land behind the last
        // token. It stands for text the rewrite does not know and must carry over.
        if (coin(0.2)) tokens.insert(static_cast<qsizetype>(number(0, tokens.size())), QStringLiteral("-zz:keep"));
        if (coin(0.3)) tokens << QStringLiteral("-xd:") + emailStampText(randomTime(rng));
        if (tokens.isEmpty()) tokens << QStringLiteral("printed");
        const QString comment = tokens.join(QLatin1Char(' '));
        // Only an uptime voucher gets an end in its e-mail, and not always, so the case of one not
        // stamped there yet is drawn as well.
        const QString email = hasUt && coin(0.7) ? mailEnding(emailStampText(randomTime(rng))) : mail();
        const VoucherStamps before = VoucherStamps::parse(comment, email);
        // Each rewrite drops the auto-delete stamp, so the comparisons below start from the
        // comment without it.
        const QString kept = withoutAutoDeleteStamp(comment);
        const bool reset = coin(0.3);

        VoucherRewrite r;
        // The expected results are worked out from the stamps before the edit, apart from the
        // rewrite. An empty wantEnd means that neither end may move, and an empty sentData that no
        // byte limit may be sent.
        std::optional<QDateTime> wantEnd;
        std::optional<qint64> wantUptime = before.uptimeLimitSeconds;
        std::optional<qint64> wantData = before.dataLimitMb;
        std::optional<qint64> sentData;
        if (!reset) {
            ExtendEdit e = extendBy(randomTime(rng), coin() ? number(1, 60 * 86'400) : 0,
                                    coin() ? number(1, 90'000) : 0, {coin(0.3), coin() ? number(1, 4096) : 0});
            r = rewriteVoucherLimits(comment, email, e);
            // An end in the comment takes precedence over one in the e-mail. With neither there is
            // nothing to extend, and wantEnd stays empty.
            const auto base = before.end ? before.end : before.emailEnd;
            if (base && e.endSecondsToAdd > 0)
                wantEnd = addRouterSeconds(std::max(*base, e.routerNow), e.endSecondsToAdd);
            if (before.uptimeLimitSeconds && e.uptimeSecondsToAdd > 0)
                wantUptime = *before.uptimeLimitSeconds + e.uptimeSecondsToAdd;
            // A stamp of 0 already means unlimited. Lifting it would change nothing, and adding to
            // it would turn unlimited data into a small limit, so both cases send nothing.
            const bool limited = before.dataLimitMb && *before.dataLimitMb > 0;
            if (e.data.unlimited && limited) sentData = 0;
            if (!e.data.unlimited && e.data.mbToAdd > 0 && limited) sentData = *before.dataLimitMb + e.data.mbToAdd;
        } else {
            ResetEdit e{{coin() ? std::optional<QDateTime>(randomTime(rng)) : std::nullopt},
                        {coin(), number(0, 4096)},
                        PlanTerms::of(hasUt ? kUptimePlan : kTimePlan)};
            r = rewriteVoucherLimits(comment, email, e);
            wantEnd = e.expiry.newEnd;
            // Unlike an extension, a reset that does not keep the data sends its limit even if the
            // voucher had none before.
            if (!e.data.keep) sentData = e.data.dataMb;
        }
        const VoucherStamps after = VoucherStamps::parse(r.comment, r.email);
        const std::string where = comment.toStdString() + " | " + email.toStdString() + " -> " +
                                  r.comment.toStdString() + " | " + r.email.toStdString();

        // A voucher not started has no limits to move, so even large additions must leave e-mail
        // and limits alone. An activation stamp by itself falls in here too.
        if (!before.started) {
            // A reset still drops an activation stamp.
            QString want = kept;
            if (reset && want.contains(QLatin1String("-at:"))) {
                want = withStampValue(want, QStringLiteral("-at:"), std::nullopt);
                // A comment left empty by the removal becomes "printed"; if a foreign stamp
                // remains, no word is added.
                if (want.trimmed().isEmpty()) want = QStringLiteral("printed");
            }
            EXPECT_EQ(r.comment, want) << where;
            EXPECT_EQ(r.email, email) << where;
            EXPECT_FALSE(r.limitBytes || r.uptimeSeconds) << where;
            continue;
        }
        EXPECT_FALSE(r.comment.contains(QLatin1String("-xd:"))) << where;
        if (wantEnd) {
            // A new end goes where the old one was. If there was none, only a reset can set one:
            // in the comment for a time plan, in the e-mail for an uptime plan.
            const bool inComment = before.end.has_value() || (!before.emailEnd && !(reset && hasUt));
            EXPECT_EQ(inComment ? after.end : after.emailEnd, wantEnd) << where;
        } else {
            EXPECT_EQ(after.end, before.end) << where;
            EXPECT_EQ(after.emailEnd, before.emailEnd) << where;
        }
        EXPECT_EQ(after.uptimeLimitSeconds, wantUptime) << where;
        // The uptime is sent only when it changed; a reset never changes it, so nothing is sent
        // then.
        EXPECT_EQ(r.uptimeSeconds, wantUptime != before.uptimeLimitSeconds ? wantUptime : std::nullopt) << where;
        if (sentData) {
            EXPECT_EQ(r.limitBytes, *sentData * 1'048'576) << where;
            if (*sentData > 0) {
                EXPECT_EQ(after.dataLimitMb, *sentData) << where;
            } else {
                // Unlimited data may show as no stamp or as "-dl:0", since the rewrite keeps the
                // zero when nothing else marks the voucher as used.
                EXPECT_TRUE(!after.dataLimitMb || *after.dataLimitMb == 0) << where;
            }
        } else {
            EXPECT_EQ(r.limitBytes, std::nullopt) << where;
            EXPECT_EQ(after.dataLimitMb, wantData) << where;
        }
        if (reset) {
            // The activation stamp has to go on a reset, so that the next activation is not
            // mistaken for the old one.
            EXPECT_EQ(after.activation, std::nullopt) << where;
        } else {
            EXPECT_EQ(after.activation, before.activation) << where;
            // An extension must not make a used voucher look new, or the next login would stamp
            // the plan's limits over the extended ones.
            EXPECT_TRUE(after.started) << where;
        }
        EXPECT_EQ(r.comment.contains(QLatin1String("-zz:keep")), comment.contains(QLatin1String("-zz:keep"))) << where;

        // Stamps keep their places; new ones come at the end.
        QStringList expected = markersOf(kept);
        if (reset) expected.removeAll(QStringLiteral("-at:"));
        // The data stamp may be missing only when a limit of 0 was sent; in any other case its
        // disappearance fails the comparison below.
        if (sentData && *sentData == 0 && !r.comment.contains(QLatin1String("-dl:")))
            expected.removeAll(QStringLiteral("-dl:"));
        const QStringList got = markersOf(r.comment);
        // Only the leading part is compared, as long as the old list of markers, so a stamp newly
        // added by a reset may follow it but not stand between the old ones.
        EXPECT_EQ(got.mid(0, expected.size()), expected) << where;
    }
}
