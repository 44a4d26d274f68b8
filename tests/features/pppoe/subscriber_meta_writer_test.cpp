// PPPoE terms written back: sanitising, the 255-character limit with the room
// kept for the router's usage figure, billing cycles and renewal dates, and the
// data figures of a subscriber.
#include "core/routeros/command_executor.h"
#include "core/scripts/pppoe_scripts.h"
#include "features/pppoe/model/pppoe_records.h"
#include "features/pppoe/model/subscriber_meta.h"

#include <gtest/gtest.h>

namespace qm::subscriber_meta_writer_test {
namespace {

// Builds one fixed set of terms on top of whatever the note holds, so the tests below vary only
// the note's length. The phone, name and address are the values the writer may leave out when
// space is short. withDataAllowance(10240) writes both "dl:10240" and "used:0".
SubscriberMeta example(const QString& note) {
    return SubscriberMeta::parse(note)
        .withKind(MetaKind::subscription)
        .withStatus(MetaStatus::active)
        .withExpiry(QDate(2026, 4, 30))
        .withDataAllowance(10240)
        .withPhone(QStringLiteral("09 555 0100"))
        .withName(QStringLiteral("Tenant 7B"))
        .withAddress(QStringLiteral("No. 7B, Market Road"));
}

TEST(SubscriberMetaWriter, TheExampleAndTheBudget) {
    // These keys are 49 characters long. The limit is 251 rather than 255 because "used:0" may
    // grow to as many digits as "dl:10240" has, which is four more than it has now. A change to
    // the allowance here would therefore move the expected lengths below.
    const QString keys = QStringLiteral("qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0");
    EXPECT_EQ(example(QStringLiteral("Rooftop unit")).toComment(),
              QStringLiteral("Rooftop unit qm|k:sub|st:active|exp:2026-04-30|dl:10240|used:0|ph:09 555 "
                             "0100|nm:Tenant 7B|adr:No. 7B, Market Road"));

    struct Case {
        int noteLength;
        QString comment;
    };
    const QString n200(200, QLatin1Char('n'));
    const QString n240(240, QLatin1Char('n'));
    // With the 49 keys and one space, 201 characters remain for the note. A note of 200 gives 200
    // + 1 + 49 = 250 and stays whole, while one of 240 loses its last 39 characters. In both rows
    // the phone, name and address go before the note is touched.
    const Case cases[] = {
        // adr, nm and ph dropped in that order; the whole note kept (250 of 251).
        {200, n200 + QLatin1Char(' ') + keys},
        // The note cut to 201: exactly the budget of 251.
        {240, n240.left(201) + QLatin1Char(' ') + keys},
    };
    for (const Case& c : cases) {
        const SubscriberMeta m = example(QString(c.noteLength, QLatin1Char('n')));
        EXPECT_EQ(m.toComment(), c.comment) << c.noteLength;
        EXPECT_LE(m.toComment().size(), 251) << c.noteLength;
        // Dropping happens only while the text is built. The object still holds the name, so a
        // caller that writes a comment and reads it back can end up with fewer values than the
        // object it started from.
        EXPECT_EQ(m.name(), QStringLiteral("Tenant 7B")) << "the value keeps what the text drops";
    }
    EXPECT_EQ(example(n200).toComment().size(), 250);
    EXPECT_EQ(example(n240).toComment().size(), 251);

    // Headroom: "dl" without "used" keeps room for "|used:" and as many digits.
    const SubscriberMeta unmetered = SubscriberMeta().withKind(MetaKind::subscription).withDataLimitMb(10240);
    const QString longNote(300, QLatin1Char('x'));
    const QString written =
        SubscriberMeta::parse(longNote).withKind(MetaKind::subscription).withDataLimitMb(10240).toComment();
    // The room kept is 6 characters for "|used:" and 5 for the digits of 10240, 11 in all. The 17
    // characters of "qm|k:sub|dl:10240" and a space then leave 226 of the 300 note characters.
    EXPECT_EQ(written.size(), 255 - 11);
    EXPECT_EQ(unmetered.toComment(), "qm|k:sub|dl:10240");

    // Lengths count UTF-16 units.
    const QString myanmar = QString::fromUtf8("\xe1\x80\x99") + QString(250, QLatin1Char('y'));
    // The first letter is one UTF-16 unit but three UTF-8 bytes. The suffix takes 10 units, so 245
    // units of note remain; a limit counted in bytes would cut two characters earlier and miss the
    // 255 expected below. No "dl" is set, so no headroom is taken off.
    const QString cut = SubscriberMeta::parse(myanmar).withKind(MetaKind::plan).toComment();
    EXPECT_EQ(cut.size(), 255);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(" qm|k:plan")));

    // Keys alone already over the budget: written over it, note dropped.
    SubscriberMeta huge = SubscriberMeta::parse(QStringLiteral("note")).withKind(MetaKind::subscription);
    // An unrecognised key is neither shortened nor dropped to meet the limit. The result is 12 +
    // 300 = 312 characters, so callers can't take 255 as a hard upper bound on the output of
    // toComment().
    huge = huge.withRaw(QStringLiteral("zz"), QString(300, QLatin1Char('z')));
    EXPECT_EQ(huge.toComment(), QStringLiteral("qm|k:sub|zz:") + QString(300, QLatin1Char('z')));

    // A hand-made comment with no keys is written back unchanged.
    EXPECT_EQ(SubscriberMeta::parse(QStringLiteral("  my own note ")).toComment(), "my own note");
    // Unknown keys come after the known ones.
    EXPECT_EQ(SubscriberMeta::parse(QStringLiteral("qm|zz:1|adr:A|k:sub")).withStatus(MetaStatus::paused).toComment(),
              "qm|k:sub|st:paused|adr:A|zz:1");
}

TEST(SubscriberMetaWriter, ALongNoteIsCutBetweenCharactersNeverInsideOne) {
    const SubscriberMeta terms =
        SubscriberMeta().withKind(MetaKind::subscription).withStatus(MetaStatus::active).withExpiry(QDate(2026, 4, 30));
    const QString keys = terms.toComment();
    // The keys without a note come to 33 characters, and the one taken off besides is the space
    // between note and keys, so room is 221. With no "dl" among the terms, the full 255 applies.
    const qsizetype room = 255 - keys.size() - 1;
    struct Case {
        qsizetype startsAt; // from the end of the room
        const char* text;   // what stands there
        const char* kept;   // what of it the cut keeps
    };
    // Each row puts its text so that it begins startsAt units before the end of the room. The flag
    // needs four units: with two left it goes entirely, with four it stays. In the Myanmar row
    // three units are left, the first cluster takes two and the next needs two more, so one unit
    // stays unused. In the last row "s" and "t" leave one unit, too few for the three of the
    // escaped colon.
    const Case cases[] = {
        {1, "\xF0\x9F\x98\x80", ""},                                                 // an emoji: one surrogate pair
        {2, "\xF0\x9F\x87\xB2\xF0\x9F\x87\xB2", ""},                                 // a flag: two pairs, one cluster
        {4, "\xF0\x9F\x87\xB2\xF0\x9F\x87\xB2", "\xF0\x9F\x87\xB2\xF0\x9F\x87\xB2"}, // the flag just fits
        {3, "\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA\xE1\x80\x99\xE1\x80\xAC",
         "\xE1\x80\x99\xE1\x80\xBC"}, // Myanmar: a consonant with its medial or sign is one cluster
        {1, "e\xCC\x81", ""},         // a letter and its combining accent
        {3, "st:paused", "st"},       // escaped, the ":" takes three characters
    };
    for (const Case& c : cases) {
        const QString filler(room - c.startsAt, QLatin1Char('n'));
        const QString note = filler + QString::fromUtf8(c.text) + QStringLiteral(" and more");
        // These must be the same terms as above, because room was computed from their length.
        // Another key or a longer value here would shift the point where the note is cut.
        const QString comment = SubscriberMeta::parse(note)
                                    .withKind(MetaKind::subscription)
                                    .withStatus(MetaStatus::active)
                                    .withExpiry(QDate(2026, 4, 30))
                                    .toComment();
        const QString kept = filler + QString::fromUtf8(c.kept);
        EXPECT_EQ(comment, kept + QLatin1Char(' ') + keys) << c.text;
        EXPECT_LE(comment.size(), 255);
        // Half a surrogate pair has no UTF-8 form, so a comment cut inside an emoji would come
        // back from this round trip changed.
        EXPECT_EQ(QString::fromUtf8(comment.toUtf8()), comment) << "no half of a pair: " << c.text;
        // Reading the comment back must give the cut note without the joining space, and must undo
        // any escaping in it, so that writing it again doesn't shorten or alter it further.
        EXPECT_EQ(SubscriberMeta::parse(comment).note(), kept);
    }
}

TEST(SubscriberMetaWriter, SanitisedValuesAndTypedSetters) {
    // A pipe separates the fields of a comment, so one inside a value has to be replaced or it
    // would end the field early. The rows also show "=" turned into "-", runs of blanks reduced to
    // one space, and the space before a hyphen removed while the one after it stays. A colon is
    // left alone, since a value may contain it.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Road  -  7 | B=C\tx"), QStringLiteral("Road- 7 / B-C x")},
        {QStringLiteral("a\x01\x7f b"), QStringLiteral("a b")},
        {QStringLiteral("  x  -  -  y "), QStringLiteral("x-- y")},
        {QStringLiteral("No. 7: Market"), QStringLiteral("No. 7: Market")},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SubscriberMeta::sanitise(in), out) << in.toStdString();

    // Each setter returns a changed copy and leaves m as it is, so every check below starts from
    // the same two keys, "nm" and then "ph".
    SubscriberMeta m = SubscriberMeta().withName(QStringLiteral("Daw Mya")).withPhone(QStringLiteral("0911"));
    EXPECT_FALSE(m.withName(QStringLiteral("\t \n")).name().has_value())
        << "text that sanitises to nothing removes the key";
    EXPECT_EQ(m.withName(QStringLiteral("U Ba")).fields().first().first, "nm") << "a key keeps its place";
    EXPECT_EQ(m.withStatus(MetaStatus::unknown).withStatus(MetaStatus::fresh).raw("st"), "new");
    EXPECT_FALSE(m.withKind(MetaKind::plan).withKind(MetaKind::unknown).raw("k").has_value());
    // Zero means different things to the two keys: "used:0" is a real reading and is written, and
    // only the negative figure leaves the key out, whereas a limit of 0 means no limit and leaves
    // out "dl".
    EXPECT_EQ(m.withUsedMb(0).raw("used"), "0");
    EXPECT_FALSE(m.withUsedMb(-1).raw("used").has_value());
    EXPECT_FALSE(m.withDataLimitMb(0).raw("dl").has_value());
    // The allowance setter handles both keys together: a positive figure sets "dl" and starts the
    // count at 0, and 0 removes the pair. withDataLimitMb, by contrast, sets "dl" with no "used",
    // as the headroom case above relies on.
    const SubscriberMeta metered = m.withDataAllowance(500);
    EXPECT_EQ(metered.raw("dl"), "500");
    EXPECT_EQ(metered.raw("used"), "0");
    EXPECT_FALSE(metered.withDataAllowance(0).raw("dl") || metered.withDataAllowance(0).raw("used"));

    EXPECT_EQ(SubscriberMeta::plan(BillingCycle(1, CycleUnit::months), 0, 15000).toComment(),
              "qm|k:plan|price:15000|cycle:1m");
    // The data limit is the second argument and the price the third, while the text puts the price
    // first and "dl" last. Both are plain numbers, so a swapped pair would compile. A limit of 0,
    // as in the check before, writes no "dl".
    EXPECT_EQ(SubscriberMeta::plan(BillingCycle(30, CycleUnit::days), 51200, 15000).toComment(),
              "qm|k:plan|price:15000|cycle:30|dl:51200");
    EXPECT_EQ(SubscriberMeta::parse(QStringLiteral("qm|cycle:3m")).cycle(), BillingCycle(3, CycleUnit::months));
}

TEST(BillingCycles, ParseLabelsAndDates) {
    // A bare number counts days and the suffix "m" or "M" counts months. Days take no suffix,
    // which is why "30d" is refused. Surrounding blanks are accepted, but zero, negative and
    // fractional counts give no cycle.
    const std::pair<const char*, std::optional<BillingCycle>> parsed[] = {
        {"1m", BillingCycle(1, CycleUnit::months)},
        {"1M", BillingCycle(1, CycleUnit::months)},
        {" 30 ", BillingCycle(30, CycleUnit::days)},
        {"0", std::nullopt},
        {"0m", std::nullopt},
        {"-3", std::nullopt},
        {"30d", std::nullopt},
        {"1.5m", std::nullopt},
        {"m", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, cycle] : parsed)
        EXPECT_EQ(BillingCycle::tryParse(QString::fromLatin1(text)), cycle) << text;
    EXPECT_FALSE(BillingCycle::tryParse(std::nullopt).has_value());
    EXPECT_EQ(BillingCycle(1, CycleUnit::months).label(), "1 month");
    EXPECT_EQ(BillingCycle(3, CycleUnit::months).wire(), "3m");
    EXPECT_EQ(BillingCycle(1, CycleUnit::days).label(), "1 day");
    EXPECT_EQ(BillingCycle(30, CycleUnit::days).toString(), "30 days");
    EXPECT_EQ(BillingCycle(7, CycleUnit::days).wire(), "7");
    // Both cycles have the count 1, so a hash that left out the unit would give the same number
    // for a day and a month.
    EXPECT_NE(qHash(BillingCycle(1, CycleUnit::days)), qHash(BillingCycle(1, CycleUnit::months)));

    struct Add {
        QDate from;
        BillingCycle cycle;
        QDate to;
    };
    const BillingCycle month(1, CycleUnit::months);
    // Adding months keeps the day of the month where it exists and otherwise takes the last day of
    // the target month: 31 January becomes 28 February, or the 29th in the leap year 2028. Day
    // cycles count real days, so 31 December plus 30 days is 30 January.
    const Add adds[] = {
        {QDate(2026, 1, 31), month, QDate(2026, 2, 28)},
        {QDate(2028, 1, 31), month, QDate(2028, 2, 29)},
        {QDate(2026, 8, 31), month, QDate(2026, 9, 30)},
        {QDate(2026, 11, 30), BillingCycle(3, CycleUnit::months), QDate(2027, 2, 28)},
        {QDate(2026, 12, 15), month, QDate(2027, 1, 15)},
        {QDate(2026, 12, 31), BillingCycle(30, CycleUnit::days), QDate(2027, 1, 30)},
    };
    for (const Add& a : adds) EXPECT_EQ(a.cycle.addTo(a.from), a.to) << a.from.toString(Qt::ISODate).toStdString();

    // Each renewal starts from the stored expiry: a clamped day stays clamped.
    SubscriberMeta m = SubscriberMeta().withExpiry(QDate(2026, 1, 31));
    // The last argument is the day of renewal. It lies before the expiry, so the customer loses no
    // paid days: the month is added to 31 January, not to the 20th.
    m = m.renewed(month, 0, QDate(2026, 1, 20));
    EXPECT_EQ(m.expiry(), QDate(2026, 2, 28));
    m = m.renewed(month, 0, QDate(2026, 2, 20));
    EXPECT_EQ(m.expiry(), QDate(2026, 3, 28));

    const BillingCycle days30(30, CycleUnit::days);
    const QDate due(2026, 5, 10);
    // The cycle starts from the later of the expiry and today. Paid on 8 May, it runs from the
    // 10th to 9 June; paid on the 11th, a day late, it runs from the 11th to 10 June. With no
    // expiry stored it starts today.
    EXPECT_EQ(SubscriberMeta::nextExpiry(due, days30, QDate(2026, 5, 8)), QDate(2026, 6, 9));
    EXPECT_EQ(SubscriberMeta::nextExpiry(due, days30, QDate(2026, 5, 10)), QDate(2026, 6, 9));
    EXPECT_EQ(SubscriberMeta::nextExpiry(due, days30, QDate(2026, 5, 11)), QDate(2026, 6, 10));
    EXPECT_EQ(SubscriberMeta::nextExpiry(std::nullopt, days30, QDate(2026, 5, 11)), QDate(2026, 6, 10));
}

TEST(SubscriberMetaWriter, RenewPauseAndResume) {
    const SubscriberMeta suspended =
        SubscriberMeta::parse(QStringLiteral("qm|k:sub|st:expired|exp:2026-05-01|dl:100|used:100|op:Home"));
    // The renewal comes two days after the expiry, so 30 days are counted from 3 May to 2 June. It
    // also sets the status to active, replaces the allowance, returns the count to 0 and removes
    // "op".
    const SubscriberMeta renewed = suspended.renewed(BillingCycle(30, CycleUnit::days), 200, QDate(2026, 5, 3));
    EXPECT_EQ(renewed.toComment(), "qm|k:sub|st:active|exp:2026-06-02|dl:200|used:0");

    const SubscriberMeta active = SubscriberMeta::parse(QStringLiteral("qm|k:sub|st:active|exp:2026-05-20"));
    // Pausing leaves the expiry as it was and records the current plan in "op" and the day in
    // "pd". Resuming needs both dates to work out how many days to give back.
    const SubscriberMeta paused = active.paused(QStringLiteral("Gold"), QDate(2026, 5, 1));
    EXPECT_EQ(paused.toComment(), "qm|k:sub|st:paused|exp:2026-05-20|op:Gold|pd:2026-05-01");
    // The profile passed in is the one for expired accounts. Storing it over "Home" would lose the
    // plan the subscriber has to return to.
    EXPECT_EQ(suspended.paused(QStringLiteral("QM-EXPIRED"), QDate(2026, 5, 1)).originalProfile(), "Home")
        << "an earlier suspension's plan stays";
    // The pause lasted from 1 to 11 May, so its 10 days are added to the expiry, 20 May, which
    // gives 30 May. Resuming on the day of the pause adds none.
    const SubscriberMeta back = paused.resumed(QDate(2026, 5, 11));
    EXPECT_EQ(back.expiry(), QDate(2026, 5, 30));
    EXPECT_EQ(back.status(), MetaStatus::active);
    EXPECT_FALSE(back.pauseDate().has_value());
    EXPECT_EQ(back.originalProfile(), "Gold") << "the caller removes op when it restores the plan";
    EXPECT_EQ(paused.resumed(QDate(2026, 5, 1)).expiry(), QDate(2026, 5, 20));
}

TEST(DataUsageFigures, MetersFormatsAndLiveCounts) {
    struct Case {
        const char* comment;
        std::optional<qint64> pending;
        int percent;
        DataUsageLevel level;
        const char* meter;
    };
    // The pending megabytes are added to the stored figure: 790 + 15 = 805 of 1000, shown as 80
    // percent although the fraction is 0.805. The percentage stops at 100, but the text still
    // shows the real amounts, as in 4 GB of 2 GB. Without "dl" there is nothing to measure
    // against, so the meter is empty even at 5000 used.
    const Case cases[] = {
        {"qm|dl:1000|used:790", 15, 80, DataUsageLevel::warning, "805 MB / 1000 MB (80%)"},
        {"qm|dl:1000|used:1000", std::nullopt, 100, DataUsageLevel::critical, "1000 MB / 1000 MB (100%)"},
        {"qm|dl:1000|used:100", std::nullopt, 10, DataUsageLevel::normal, "100 MB / 1000 MB (10%)"},
        {"qm|used:5000", 3, 0, DataUsageLevel::normal, ""},
        {"qm|dl:2048|used:4096", 0, 100, DataUsageLevel::critical, "4 GB / 2 GB (100%)"},
    };
    for (const Case& c : cases) {
        const DataUsage u = DataUsage::of(SubscriberMeta::parse(QString::fromLatin1(c.comment)), c.pending);
        EXPECT_EQ(u.percent(), c.percent) << c.comment;
        EXPECT_EQ(u.level(), c.level) << c.comment;
        EXPECT_EQ(u.meter(), QString::fromUtf8(c.meter)) << c.comment;
    }
    EXPECT_DOUBLE_EQ(DataUsage::of(SubscriberMeta::parse(QStringLiteral("qm|dl:1000|used:790")), 15).fraction(), 0.805);

    // Gigabytes are units of 1024 MB. Whole ones are shown without a decimal and others with one,
    // so 1025 reads "1.0 GB" and can be told from exactly 1024. A negative figure shows a dash.
    const std::pair<qint64, const char*> mb[] = {{0, "0 MB"},         {1023, "1023 MB"}, {1024, "1 GB"},
                                                 {1536, "1.5 GB"},    {1100, "1.1 GB"},  {1025, "1.0 GB"},
                                                 {-1, "\xe2\x80\x94"}};
    for (const auto& [n, text] : mb) EXPECT_EQ(DataUsage::formatMb(n), QString::fromUtf8(text)) << n;
    // Empty text and "0" both give 0, no limit, while text that isn't a number gives -1. Callers
    // must test for -1 first, or a typing error could be taken for a figure.
    EXPECT_EQ(DataUsage::parseLimitMb(QString(), DataUnit::gb), 0);
    EXPECT_EQ(DataUsage::parseLimitMb(QStringLiteral("abc"), DataUnit::gb), -1);
    EXPECT_EQ(DataUsage::parseLimitMb(QStringLiteral("0"), DataUnit::gb), 0);
    EXPECT_EQ(DataUsage::parseLimitMb(QStringLiteral("5"), DataUnit::gb), 5120);
    EXPECT_EQ(DataUsage::parseLimitMb(QStringLiteral(" 300 "), DataUnit::mb), 300);
    EXPECT_EQ(DataUsage::splitLimitMb(0), qMakePair(QString(), DataUnit::gb));
    // 1536 MB isn't a whole number of gigabytes, so it is offered in megabytes rather than
    // rounded. 5120 divides evenly and becomes 5 GB, which parseLimitMb turns back into 5120.
    EXPECT_EQ(DataUsage::splitLimitMb(1536), qMakePair(QStringLiteral("1536"), DataUnit::mb));
    EXPECT_EQ(DataUsage::splitLimitMb(5120), qMakePair(QStringLiteral("5"), DataUnit::gb));

    // Builds the rows of a router's environment listing. The first variable also holds an entry
    // for alice, so a parser that took the wrong row would find 9 bytes rather than the figure
    // under test.
    auto env = [](const char* value) {
        RouterRows rows;
        rows << RouterRow{{"name", "qmPppCom"}, {"value", "ualice=9"}};
        rows << RouterRow{{"name", "qmPppAcc"}, {"value", QString::fromUtf8(value)}};
        return PppoeLiveUsage::parseEnvironment(rows);
    };
    // The counts are in bytes and each key is the user name with a "u" in front. 1048576 bytes
    // make 1 MB, and a user with no entry has 0 pending.
    const auto usage = env("ualice=1048576;ubob=3145728;u0042=2097152");
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->pendingMbFor(QStringLiteral("alice")), 1);
    EXPECT_EQ(usage->pendingMbFor(QStringLiteral("bob")), 3);
    EXPECT_EQ(usage->pendingMbFor(QStringLiteral("0042")), 2) << "an all-digit name by its key";
    EXPECT_EQ(usage->pendingMbFor(QStringLiteral("carol")), 0);
    const auto quoted = env("{\"uclient 7\"=2097152}");
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->pendingMbFor(QStringLiteral("client 7")), 2);
    // An empty variable is a valid answer, with no usage yet, and must differ from no answer.
    // Unreadable text and a listing without the variable give nullopt, so a caller can tell "zero"
    // from "unknown".
    for (const char* empty : {"{}", "", " ; "}) {
        const auto none = env(empty);
        ASSERT_TRUE(none.has_value()) << empty;
        EXPECT_TRUE(none->bytesByUser.isEmpty()) << empty;
    }
    EXPECT_FALSE(env("garbage").has_value());
    EXPECT_FALSE(PppoeLiveUsage::parseEnvironment({RouterRow{{"name", "other"}, {"value", "a=1"}}}).has_value());
}

TEST(PppoeRecordsExtra, PlansLabelsAndLocalDetails) {
    const QDate today(2026, 5, 10);
    auto secret = [](const char* comment, const char* profile) {
        return PppoeSubscriber::fromRouter(
            RouterRow{{".id", "*1"}, {"name", "u1"}, {"profile", profile}, {"comment", comment}});
    };
    // The label of an expired subscriber depends on the order of the checks. A passed date wins,
    // so the second row is "Overdue" although its data is used up as well. With the date still
    // ahead, a full count gives "Data limit reached", and if neither applies the label is
    // "Suspended".
    EXPECT_EQ(secret("qm|k:sub|st:expired|exp:2026-05-17|dl:10240|used:10240", "QM-EXPIRED").statusLabel(today),
              "Data limit reached");
    EXPECT_EQ(secret("qm|k:sub|st:expired|exp:2026-05-01|dl:10240|used:10240", "QM-EXPIRED").statusLabel(today),
              "Overdue");
    EXPECT_EQ(secret("qm|k:sub|st:expired|exp:2026-05-17", "QM-EXPIRED").statusLabel(today), "Suspended");
    EXPECT_EQ(secret("qm|k:sub|st:paused", "Home").statusLabel(today), "Paused");
    EXPECT_FALSE(secret("", "Home").isManaged());
    EXPECT_TRUE(secret("qm|k:pre", "Home").isManaged());
    // A value kept locally takes precedence over the one in the router's comment, so 0922 replaces
    // 0911. Empty text counts as no value; otherwise it would hide the address the comment holds.
    const PppoeSubscriber local =
        secret("qm|ph:0911|adr:A", "Home").withLocal(QStringLiteral(""), std::nullopt, QStringLiteral("0922"));
    EXPECT_EQ(local.phone(), "0922");
    EXPECT_EQ(local.address(), "A") << "an empty local address falls through";

    const PppoePlan plan = PppoePlan::fromRouter(
        RouterRow{{".id", "*2"}, {"name", "Home 10M"}, {"rate-limit", "2M/10M"}, {"comment", "qm|k:plan|dl:2048"}});
    EXPECT_EQ(plan.dataLimitMb(), 2048);
    EXPECT_FALSE(plan.isIsolir());
    ASSERT_TRUE(plan.speed().download.has_value());
    // The download rate is the second half of "2M/10M", and its "M" is a million bits. Data limits
    // are counted in steps of 1024 instead, so the two must not share a conversion.
    EXPECT_EQ(plan.speed().download->bitsPerSecond(), 10'000'000);
    EXPECT_TRUE(PppoePlan::fromRouter(RouterRow{{"name", "Park"}, {"comment", "qm|k:isolir"}}).isIsolir());
    // The name alone is enough here: this row has no comment, whereas "Park" above is recognised
    // by its kind only.
    EXPECT_TRUE(PppoePlan::fromRouter(RouterRow{{"name", "QM-EXPIRED"}}).isIsolir());
}

} // namespace
} // namespace qm::subscriber_meta_writer_test
