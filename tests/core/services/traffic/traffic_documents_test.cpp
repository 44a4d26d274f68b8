// Reading the relay's usage documents: coercion, breakdown gates, the cursor.

#include "core/services/traffic/traffic_documents.h"
#include "core/services/traffic/usage_buckets.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace qm::traffic_documents_tests {
namespace {

// Builds a breakdown map with all four type keys. The arguments follow the field order of
// UsageByType, so fullType(1, 2, 3, 4) reads back as UsageByType{1, 2, 3, 4}.
QVariantMap fullType(qint64 v, qint64 a, qint64 x, qint64 p) {
    return {{"vouchers", v}, {"accounts", a}, {"vvip", x}, {"pppoe", p}};
}

// toBytes has an answer for any of these values and never fails, so a single odd field cannot
// spoil a whole document. What it cannot read as a non-negative number becomes 0.
TEST(TrafficCoercion, NumbersTextsAndWrongTypes) {
    struct Case {
        const char* what;
        QVariant value;
        std::int64_t bytes;
    };
    // Two pairs are easy to mix up: 12.5 rounds up to 13 while -2.5 is 0, and a finite 1e30 is
    // held at the largest 64-bit value while infinity reads 0.
    const std::vector<Case> cases = {
        {"an integer", QVariant(qint64(42)), 42},
        {"decimal digits as text", QVariant(QStringLiteral(" 1234567890123 ")), 1234567890123},
        {"a half rounds away from zero", QVariant(12.5), 13},
        {"a negative reads 0", QVariant(qint64(-5)), 0},
        {"a negative real reads 0", QVariant(-2.5), 0},
        {"letters read 0", QVariant(QStringLiteral("lots")), 0},
        {"not a number reads 0", QVariant(std::numeric_limits<double>::quiet_NaN()), 0},
        {"infinity reads 0", QVariant(std::numeric_limits<double>::infinity()), 0},
        {"a boolean reads 0", QVariant(true), 0},
        {"a list reads 0", QVariant(QVariantList{1}), 0},
        {"nothing reads 0", QVariant(), 0},
        {"a real past 64 bits holds at the top", QVariant(1e30), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(traffic_coerce::toBytes(c.value), c.bytes) << c.what;
    // toInt keeps the sign, so the half goes away from zero to -3, where toBytes gives 0 for the
    // same value.
    EXPECT_EQ(traffic_coerce::toInt(QVariant(-2.5)), -3);
}

// Reads one document twice with the gates swapped: first the type count is 0 and the hotspot count
// 2, then the type count is 1 and the hotspot count 0. This shows that the two gates do not depend
// on each other.
TEST(TrafficBucketRead, FiguresAreCoercedAndBreakdownsFollowTheirSampleCounts) {
    // The breakdown maps are all filled, so one that comes out absent was held back by its sample
    // count and not by a lack of data. by_type_samples governs the type, interface, plan and
    // by_net_pkt maps; by_hs follows by_hs_samples.
    const QVariantMap data = {
        {"day", "2026-03-07"},
        {"rx", "5000"},
        {"tx", 12.5},
        {"span_s", -5},
        {"samples", "x"},
        {"rebooted", "true"},
        {"by_type_samples", 0},
        {"by_type", fullType(1, 2, 3, 4)},
        {"by_iface", QVariantMap{{"ether1", 9}}},
        {"by_plan", QVariantMap{{"p", 1}}},
        {"by_net_pkt", QVariantMap{{"n", 1}}},
        {"by_hs_samples", 2},
        {"by_hs", QVariantMap{{"router_up", 7}, {"", 3}}},
    };
    const TrafficBucket b = TrafficBucket::fromData(QStringLiteral("2026-03-07"), data);
    EXPECT_EQ(b.key, "2026-03-07");
    EXPECT_EQ(b.rx, 5000);
    EXPECT_EQ(b.tx, 13);
    // A span of -5 and a sample count of "x" both fall to 0 by the same coercion as the byte
    // figures.
    EXPECT_EQ(b.spanSeconds, 0);
    EXPECT_EQ(b.samples, 0);
    EXPECT_FALSE(b.rebooted) << "only the boolean true counts";
    EXPECT_FALSE(b.live);
    EXPECT_FALSE(b.byType.has_value());
    EXPECT_FALSE(b.byTypeDown.has_value());
    EXPECT_FALSE(b.byIface.has_value());
    EXPECT_FALSE(b.byPlan.has_value());
    EXPECT_FALSE(b.byNetPkt.has_value());
    ASSERT_TRUE(b.byHs.has_value()) << "the hotspot map has its own sample count";
    EXPECT_EQ(b.byHs->keys(), QStringList{"router_up"}) << "an empty key is dropped";
    EXPECT_EQ(b.hs(QStringLiteral("router_up")), 7);
    // A key missing from the hotspot map reads as 0, so callers need not check for it.
    EXPECT_EQ(b.hs(QStringLiteral("login_up")), 0);

    QVariantMap detailed = data;
    detailed["by_type_samples"] = 1;
    detailed["rebooted"] = true;
    // The figures are coerced entry by entry: -7 becomes 0 but keeps its key, "12" becomes 12, and
    // the entry with the empty key is dropped. Two entries remain.
    detailed["by_iface"] = QVariantMap{{"ether1", -7}, {"", 4}, {"br1", "12"}};
    detailed["by_hs_samples"] = 0;
    const TrafficBucket d = TrafficBucket::fromData(QStringLiteral("k"), detailed);
    EXPECT_TRUE(d.rebooted);
    ASSERT_TRUE(d.byType.has_value());
    EXPECT_EQ(*d.byType, (UsageByType{1, 2, 3, 4}));
    ASSERT_TRUE(d.byIface.has_value());
    EXPECT_EQ(d.byIface->size(), 2);
    // The fallback of 99 tells a stored 0 from a missing key, which a fallback of 0 would hide.
    EXPECT_EQ(d.byIface->value(QStringLiteral("ether1"), 99), 0);
    EXPECT_EQ(d.byIface->value(QStringLiteral("br1"), 0), 12);
    EXPECT_FALSE(d.byHs.has_value());
    EXPECT_FALSE(d.byTypeDown.has_value()) << "a missing map stays absent";
}

// Checks which views of a bucket may be shown, given how well its breakdowns agree with one
// another. Each case changes a little of one sound base document.
TEST(TrafficBucketRead, ConsistencyTests) {
    // In the base, down and up give 6,000,000 + 4,900,000 = 10,900,000 against 10,000,000 in
    // by_type, which is 900,000 apart and passes. With 2,900,000 up the sum is 8,900,000, which is
    // 1,100,000 apart and fails.
    const auto bucket = [](QVariantMap extra) {
        QVariantMap data = {{"rx", 20'000'000},
                            {"tx", 10'000'000},
                            {"samples", 12},
                            {"by_type_samples", 6},
                            {"by_type", fullType(10'000'000, 0, 0, 0)},
                            {"by_type_down", fullType(6'000'000, 0, 0, 0)},
                            {"by_type_up", fullType(4'900'000, 0, 0, 0)}};
        // Inserting a key that is already there replaces its value, so a case overrides the base
        // and does not add to it.
        for (auto it = extra.begin(); it != extra.end(); ++it) data.insert(it.key(), it.value());
        return TrafficBucket::fromData(QStringLiteral("d"), data);
    };
    const QVariantMap allHs = {{"router_up", 1}, {"router_down", 1}, {"login_up", 1},   {"login_down", 1},
                               {"bcast_up", 1},  {"bcast_down", 1},  {"noauth_down", 1}};
    // The same hotspot map plus the two self keys, which is what separates hasHsSelf from hasHs.
    QVariantMap withSelf = allHs;
    withSelf.insert("self_in", 1);
    withSelf.insert("self_out", 1);
    struct Case {
        const char* what;
        TrafficBucket b;
        bool detail, direction, hs, hsSelf;
    };
    // The base has 6 type samples. Hotspot counts of 6 and 7 pass and 5 fails, even with every key
    // present, so the hotspot map must be measured at least as often as the types. With samples at
    // 0 both detail and direction are refused.
    const std::vector<Case> cases = {
        {"down + up within 1,000,000 of the total", bucket({}), true, true, false, false},
        {"down + up 3,100,000 short", bucket({{"by_type_up", fullType(2'900'000, 0, 0, 0)}}), true, false, false,
         false},
        {"no samples: no detail", bucket({{"samples", 0}}), false, false, false, false},
        {"every hotspot key, enough samples",
         bucket({{"by_hs_samples", 6}, {"by_hs", allHs}}),
         true,
         true,
         true,
         false},
        {"fewer hotspot samples than type samples",
         bucket({{"by_hs_samples", 5}, {"by_hs", withSelf}}),
         true,
         true,
         false,
         false},
        {"hotspot keys with the router's own traffic",
         bucket({{"by_hs_samples", 7}, {"by_hs", withSelf}}),
         true,
         true,
         true,
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.b.hasDetail(), c.detail) << c.what;
        EXPECT_EQ(c.b.hasDirection(), c.direction) << c.what;
        EXPECT_EQ(c.b.hasHs(), c.hs) << c.what;
        EXPECT_EQ(c.b.hasHsSelf(), c.hsSelf) << c.what;
    }
    TrafficBucket noSamples = bucket({{"samples", 0}});
    // The same document gave no detail among the cases above. Adding live figures lifts that, even
    // though its sample count is still 0.
    EXPECT_TRUE(noSamples.plus(1, 1, false).hasDetail()) << "a live day counts as measured";

    struct Near {
        std::int64_t a, b;
        bool match;
    };
    // At 2^62 the half percent is far above the fixed 1,000,000, so the large rows test that part
    // of the tolerance. Multiplying such a figure by 200 would overflow 64 bits, so the share has
    // to be found by dividing.
    const std::int64_t big = std::int64_t(1) << 62;
    // The allowance is the larger of 1,000,000 and b / 200, taken from the second argument.
    // Against b = 0 the fixed part decides, so 1,000,000 passes and 1,000,001 fails. Against 2^62
    // a difference of exactly b / 200 passes on either side and one byte more fails.
    for (const Near& n : std::vector<Near>{{1'000'000, 0, true},
                                           {1'000'001, 0, false},
                                           {big + big / 200, big, true},
                                           {big + big / 200 + 1, big, false},
                                           {big - big / 200, big, true}}) {
        EXPECT_EQ(TrafficBucket::directionMatches(n.a, n.b), n.match) << n.a << " against " << n.b;
    }
}

TEST(TrafficBucketRead, PlanGatesAndLiveTopUp) {
    // The plans add up to 70 + 30 = 100, as do the types and rx + tx. The downward plan map names
    // only Day and there is no by_plan_up at all, yet the plan direction is still expected to
    // hold.
    QVariantMap data = {{"rx", 50},
                        {"tx", 50},
                        {"samples", 3},
                        {"rebooted", false},
                        {"by_type_samples", 1},
                        {"by_type", fullType(60, 40, 0, 0)},
                        {"by_type_down", fullType(30, 20, 0, 0)},
                        {"by_type_up", fullType(30, 20, 0, 0)},
                        {"by_plan", QVariantMap{{"Day", 70}, {"_none", 30}}},
                        {"by_plan_down", QVariantMap{{"Day", 50}}}};
    const TrafficBucket b = TrafficBucket::fromData(QStringLiteral("d"), data);
    EXPECT_TRUE(b.hasPlan());
    EXPECT_TRUE(b.hasPlanDirection());
    // plus returns a new bucket with the live bytes on top of the totals. The breakdowns are
    // carried over untouched, so here the plans still add up to 100 while the totals have reached
    // 112.
    const TrafficBucket topped = b.plus(5, 7, true);
    EXPECT_EQ(topped.rx, 55);
    EXPECT_EQ(topped.tx, 57);
    EXPECT_TRUE(topped.rebooted);
    EXPECT_TRUE(topped.live);
    EXPECT_EQ(topped.byPlan, b.byPlan);
    EXPECT_FALSE(b.live) << "the original is unchanged";
}

TEST(TrafficCursorRead, NetworksFollowTheirListAndTheFirstEntryWins) {
    // Only the first entry survives. The second has the same key once the spaces are trimmed, the
    // third has a blank key, the fourth a kind that is not known, and the last is not a map.
    const QVariantList list = {
        QVariantMap{{"key", " guest "}, {"kind", " lan "}},
        QVariantMap{{"key", "guest"}, {"kind", "hotspot"}},
        QVariantMap{{"key", "   "}, {"kind", "lan"}},
        QVariantMap{{"key", "wifi"}, {"kind", "wireless"}},
        QVariant(QStringLiteral("not a map")),
    };
    const auto n = TrafficCursor::networksOf(list);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(n->size(), 1);
    EXPECT_EQ(n->first().key, " guest ") << "the key is kept as written";
    // The kind is trimmed before it is matched, although the key keeps its spaces.
    EXPECT_EQ(n->first().kind, TrafficNetworkKind::lan);
    EXPECT_EQ(n->first().text(), "TrafficNetwork( guest , lan)");
    // Something that is not a list gives nullopt, while an empty list gives a value with no
    // networks. Callers can tell "not reported" from "none".
    EXPECT_FALSE(TrafficCursor::networksOf(QVariantMap{}).has_value());
    EXPECT_TRUE(TrafficCursor::networksOf(QVariantList{})->isEmpty());
}

// The same cursor is stored in two shapes: flat in its own document, and under traffic_ names in
// the router's record. Both readers have to give equal results, so a field added to one belongs in
// the other too.
TEST(TrafficCursorRead, TheCursorDocumentAndTheRouterRecordFormAgree) {
    const QDateTime at = QDateTime(QDate(2026, 3, 7), QTime(10, 0), QTimeZone::utc());
    const QVariantMap meta = {
        {"sampled_at", at},
        {"ifaces", QVariantMap{{" ether1 ", QVariantMap{{"rx", 10}, {"tx", "20"}}}, {"bad", 5}, {"", QVariantMap{}}}},
        {"wan", QVariantList{" ether1 ", "", QVariant(), "lte1"}},
        {"wan_source", "QM_WAN"},
        {"wan_ports", QVariantList{"ether1"}},
        {"ports_cursor", QVariantMap{{"ether2", QVariantMap{{"rx", -1}, {"tx", 4}}}}},
        {"ports_sampled_at", QStringLiteral("2026-03-07T09:59:00Z")},
        {"networks", QVariantList{QVariantMap{{"key", "br1"}, {"kind", "hotspot"}}}},
        {"ignored", 1},
    };
    const TrafficCursor c = TrafficCursor::fromMetaData(meta);
    ASSERT_TRUE(c.sampledAt.has_value());
    EXPECT_EQ(*c.sampledAt, at);
    // The names in the list are trimmed as well, and the empty and null entries vanish without
    // leaving a gap.
    EXPECT_EQ(c.wan, (QStringList{"ether1", "lte1"}));
    EXPECT_EQ(c.wanSource, "QM_WAN");
    EXPECT_EQ(c.wanPorts, QStringList{"ether1"});
    ASSERT_EQ(c.ifaces.size(), 1);
    EXPECT_EQ(c.ifaces.value(QStringLiteral("ether1")), (TrafficCounter{10, 20}));
    // Counters go through the same coercion as the usage figures, so an rx of -1 reads 0 and the
    // entry is kept.
    EXPECT_EQ(c.portsCursor.value(QStringLiteral("ether2")), (TrafficCounter{0, 4}));
    ASSERT_TRUE(c.portsSampledAt.has_value());
    // This time comes as text while sampled_at is a date value; both forms are read. 09:59 is 60
    // seconds before the sample at 10:00.
    EXPECT_EQ(c.portsSampledAt->toUTC(), at.addSecs(-60));
    ASSERT_TRUE(c.networks.has_value());
    EXPECT_EQ(c.networks->size(), 1);

    // Only the sample time and the interface counters sit inside traffic_cursor; the other fields
    // lie next to it, each with the prefix.
    const QVariantMap router = {
        {"traffic_cursor", QVariantMap{{"sampled_at", at}, {"ifaces", meta.value("ifaces")}}},
        {"traffic_wan", meta.value("wan")},
        {"traffic_wan_source", "QM_WAN"},
        {"traffic_wan_ports", meta.value("wan_ports")},
        {"traffic_ports_cursor", meta.value("ports_cursor")},
        {"traffic_ports_sampled_at", meta.value("ports_sampled_at")},
        {"traffic_networks", meta.value("networks")},
    };
    const TrafficCursor r = TrafficCursor::fromRouterData(router);
    EXPECT_EQ(r.sampledAt, c.sampledAt);
    EXPECT_EQ(r.wan, c.wan);
    EXPECT_EQ(r.ifaces, c.ifaces);
    EXPECT_EQ(r.portsCursor, c.portsCursor);
    EXPECT_EQ(r.networks, c.networks);

    // A router without any traffic fields gives an empty cursor and no error, and its networks are
    // absent, not an empty list.
    const TrafficCursor bare = TrafficCursor::fromRouterData({{"name", "r1"}});
    EXPECT_FALSE(bare.sampledAt.has_value());
    EXPECT_TRUE(bare.wan.isEmpty());
    EXPECT_TRUE(bare.ifaces.isEmpty());
    EXPECT_TRUE(bare.portsCursor.isEmpty());
    EXPECT_FALSE(bare.networks.has_value());
}

TEST(TrafficCursorRead, StaleOnlyPastTwoHours) {
    const QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(12, 0), QTimeZone::utc());
    TrafficCursor c;
    EXPECT_FALSE(c.staleness(now).has_value());
    EXPECT_FALSE(c.isStale(now)) << "never sampled is not stale";
    // Exactly two hours, or 7200 seconds, is still fresh; the first millisecond past it, at
    // 7,200,001 ms, is stale.
    c.sampledAt = now.addSecs(-7200);
    EXPECT_FALSE(c.isStale(now));
    c.sampledAt = now.addMSecs(-7'200'001);
    EXPECT_TRUE(c.isStale(now));
    // Another zone for the same instant changes nothing.
    c.sampledAt = now.addSecs(-7200).toTimeZone(QTimeZone(23'400));
    // An offset of 23,400 seconds is 6 h 30 min. The age is taken between instants, so the cursor
    // stays exactly on the limit.
    EXPECT_FALSE(c.isStale(now));
    EXPECT_EQ(*c.staleness(now), std::chrono::hours(2));
}

// A span between two readings cut at the shop hours it crosses: the bytes by
// the time in each hour, adding up exactly.
TEST(UsagePieces, ASpanIsCutAtTheShopHoursItCrosses) {
    // Shop time is UTC + 6:30: 03:30 UTC is 10:00 in the shop.
    const auto utc = [](int h, int m, int s = 0, int ms = 0) {
        return QDateTime(QDate(2026, 3, 1), QTime(h, m, s, ms), QTimeZone::utc());
    };
    // One expected piece: the shop hour it falls in, its share of the bytes and its length in
    // whole seconds.
    struct Piece {
        const char* hour;
        std::int64_t rx;
        std::int64_t seconds;
    };
    struct Case {
        const char* name;
        QDateTime from;
        QDateTime to;
        std::int64_t rx;
        std::vector<Piece> pieces;
    };
    // In the third case the span runs from 10:30 to 12:15 shop time, 6300 s for 1050 bytes, so
    // 1800 s take 300, 3600 s take 600 and 900 s take 150. Seven bytes over three equal hours give
    // 2 and 2, and the last piece gets the remaining 3. The first case lasts 3598.7 s and counts
    // 3598. An end on the full hour opens no further piece, and an empty span keeps its bytes in
    // one piece of 0 s.
    const std::vector<Case> cases = {
        {"within one hour", utc(3, 30, 0, 300), utc(4, 29, 59), 900, {{"2026-03-01T10", 900, 3598}}},
        {"a whole hour", utc(3, 30), utc(4, 30), 900, {{"2026-03-01T10", 900, 3600}}},
        {"half, whole and a quarter",
         utc(4, 0),
         utc(5, 45),
         1050,
         {{"2026-03-01T10", 300, 1800}, {"2026-03-01T11", 600, 3600}, {"2026-03-01T12", 150, 900}}},
        {"odd bytes still add up",
         utc(3, 30),
         utc(6, 30),
         7,
         {{"2026-03-01T10", 2, 3600}, {"2026-03-01T11", 2, 3600}, {"2026-03-01T12", 3, 3600}}},
        {"past the shop's midnight",
         utc(17, 0),
         utc(18, 30),
         90,
         {{"2026-03-01T23", 30, 1800}, {"2026-03-02T00", 60, 3600}}},
        {"an empty span", utc(4, 0), utc(4, 0), 5, {{"2026-03-01T10", 5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same figure goes in for both directions, so the rx column also serves as the
        // expected tx.
        const QList<UsagePiece> got = usagePiecesOf(c.from, c.to, c.rx, c.rx);
        // Must be fatal, because the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), static_cast<qsizetype>(c.pieces.size()));
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].hour, QString::fromLatin1(c.pieces[i].hour));
            // The day is the first ten characters of the hour key, so a piece past midnight
            // belongs to the new shop day.
            EXPECT_EQ(got[i].day, got[i].hour.left(10));
            EXPECT_EQ(got[i].rx, c.pieces[i].rx) << got[i].hour.toStdString();
            EXPECT_EQ(got[i].tx, c.pieces[i].rx) << got[i].hour.toStdString();
            EXPECT_EQ(got[i].seconds, c.pieces[i].seconds) << got[i].hour.toStdString();
        }
    }
}

} // namespace
} // namespace qm::traffic_documents_tests
