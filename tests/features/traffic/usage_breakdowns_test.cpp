// The usage pie, the plans and the efficiency figure.

#include "features/traffic/model/usage_breakdowns.h"

#include <gtest/gtest.h>

namespace qm::usage_breakdowns_tests {
namespace {

const QStringList kWan = {"ether1"};
const QList<TrafficNetwork> kHotspot = {{QStringLiteral("hs1"), TrafficNetworkKind::hotspot}};

TrafficBytes bytesOf(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
    TrafficBytes m;
    for (const auto& [k, v] : entries) m.insert(QString::fromLatin1(k), v);
    return m;
}

// One fully recorded day whose upload mirrors its download: the WAN carried
// `wan` each way, vouchers `users`, not-logged-in devices `noauth`, the router
// itself `self`, and the hotspot network `hsNet`.
TrafficBucket splitDay(std::int64_t wan, std::int64_t users, std::int64_t noauth, std::int64_t self,
                       std::int64_t hsNet, std::int64_t packets = 0) {
    TrafficBucket b = TrafficBucket::empty(QStringLiteral("2026-03-07"));
    b.samples = 1;
    b.typeSamples = 1;
    b.hsSamples = 1;
    b.rx = wan;
    b.tx = wan;
    b.byType = UsageByType{2 * users, 0, 0, 0};
    b.byTypeDown = UsageByType{users, 0, 0, 0};
    b.byTypeUp = UsageByType{users, 0, 0, 0};
    b.byIface = bytesOf({{"hs1", 2 * hsNet}, {"ether1", 2 * wan}});
    b.byIfaceDown = bytesOf({{"hs1", hsNet}, {"ether1", wan}});
    b.byHs = bytesOf({{"router_up", 0},
                      {"router_down", 0},
                      {"login_up", 0},
                      {"login_down", 0},
                      {"bcast_up", 0},
                      {"bcast_down", 0},
                      {"noauth_up", noauth},
                      {"noauth_down", noauth},
                      {"self_in", self},
                      {"self_out", self}});
    b.byNetPkt = bytesOf({{"hs1", packets}});
    b.byNetPktDown = bytesOf({{"hs1", packets}});
    return b;
}

TrafficUsage usageOf(QList<TrafficBucket> days) {
    TrafficBuckets m;
    QStringList keys;
    for (auto& d : days) {
        d.key = QStringLiteral("d%1").arg(keys.size());
        keys.append(d.key);
        m.insert(d.key, d);
    }
    return TrafficUsage::of(keys, m);
}

QStringList idsOf(const UsagePie& pie) {
    QStringList out;
    for (const auto& s : pie.slices) out.append(s.id() + QLatin1Char('=') + QString::number(s.bytes));
    return out;
}

TEST(UsagePie, PlainWithoutNetworks) {
    TrafficBucket day = TrafficBucket::empty(QStringLiteral("x"));
    day.samples = 1;
    day.byType = UsageByType{600, 300, 0, 0};
    const TrafficUsage usage = usageOf({day});
    struct Case {
        std::int64_t bytes;
        QStringList slices;
        bool otherZero;
    };
    for (const Case& c : std::vector<Case>{{1000, {"vouchers=600", "accounts=300", "other=100"}, false},
                                           {1600, {"other=700", "vouchers=600", "accounts=300"}, false},
                                           {900, {"vouchers=600", "accounts=300"}, true},
                                           {800, {"vouchers=600", "accounts=300"}, true}}) {
        const auto pie = buildUsagePie(c.bytes, UsageLeg::total, std::nullopt, usage, kWan, {});
        ASSERT_TRUE(pie.has_value());
        EXPECT_EQ(pie->mode, UsagePieMode::plain);
        EXPECT_EQ(idsOf(*pie), c.slices) << c.bytes;
        QList<UsageSliceKind> zero = {UsageSliceKind::vvip, UsageSliceKind::pppoe};
        if (c.otherZero) zero.append(UsageSliceKind::other);
        EXPECT_EQ(pie->zeroKinds, zero) << c.bytes;
    }
    EXPECT_TRUE(buildUsagePie(800, UsageLeg::total, std::nullopt, usage, kWan, {})->over());
    EXPECT_FALSE(buildUsagePie(10, UsageLeg::download, std::nullopt, usage, kWan, {}).has_value())
        << "no direction detail: no download pie";
}

TEST(UsagePie, FoldedWhenNoDayRecordsTheNetworksForTheLeg) {
    TrafficBucket day = TrafficBucket::empty(QStringLiteral("x"));
    day.samples = 1;
    day.rx = 600;
    day.tx = 400;
    day.byType = UsageByType{700, 0, 0, 0};
    const TrafficUsage usage = usageOf({day});
    const auto pie = buildUsagePie(1050, UsageLeg::total, kHotspot, usage, kWan, {}, true);
    ASSERT_TRUE(pie.has_value());
    EXPECT_EQ(pie->mode, UsagePieMode::folded);
    EXPECT_EQ(idsOf(*pie), (QStringList{"vouchers=700", "other=300", "since=50"}));

    // The WAN ports sent 3 % more than the day's upload: no download split.
    TrafficBucket off = splitDay(100, 80, 5, 10, 88);
    off.byIfaceDown->insert(QStringLiteral("ether1"), 103);
    const TrafficUsage skewed = usageOf({off});
    EXPECT_EQ(buildUsagePie(100, UsageLeg::download, kHotspot, skewed, kWan, {})->mode, UsagePieMode::folded);
    EXPECT_EQ(buildUsagePie(200, UsageLeg::total, kHotspot, skewed, kWan, {})->mode, UsagePieMode::split);
    off.byIfaceDown->insert(QStringLiteral("ether1"), 102);
    EXPECT_EQ(buildUsagePie(100, UsageLeg::download, kHotspot, usageOf({off}), kWan, {})->mode, UsagePieMode::split)
        << "2 % is still within";
}

TEST(UsagePie, SplitWithNotLoggedInRouterUnvoucheredAndDropped) {
    const TrafficUsage usage = usageOf({splitDay(100, 80, 5, 10, 88)});
    const auto pie = buildUsagePie(100, UsageLeg::download, kHotspot, usage, kWan, {});
    ASSERT_TRUE(pie.has_value());
    EXPECT_EQ(pie->mode, UsagePieMode::split);
    EXPECT_EQ(idsOf(*pie),
              (QStringList{"vouchers=80", "notLoggedIn=5", "routerSelf=10", "unvouchered=3", "dropped=2"}));
    EXPECT_EQ(pie->sum(), 100);
    EXPECT_EQ(pie->users(), 80);
    EXPECT_EQ(usageEfficiencyPercent(kHotspot, usage, kWan, {}), 95);

    // Without "self_in" the day is not fully recorded: the rest is other.
    TrafficBucket partial = splitDay(100, 80, 5, 10, 88);
    partial.byHs->remove(QStringLiteral("self_in"));
    const TrafficUsage notComplete = usageOf({partial});
    EXPECT_EQ(idsOf(*buildUsagePie(100, UsageLeg::download, kHotspot, notComplete, kWan, {})),
              (QStringList{"vouchers=80", "notLoggedIn=5", "other=15"}));
    EXPECT_FALSE(usageEfficiencyPercent(kHotspot, notComplete, kWan, {}).has_value());

    TrafficBucket noHs = splitDay(100, 80, 5, 10, 88);
    noHs.hsSamples = 0;
    noHs.byHs.reset();
    EXPECT_FALSE(usageEfficiencyPercent(kHotspot, usageOf({splitDay(100, 80, 5, 10, 88), noHs}), kWan, {}))
        << "a measured day without hotspot detail";
    EXPECT_FALSE(usageEfficiencyPercent(std::nullopt, usage, kWan, {}).has_value());
}

TEST(UsagePie, FramingMovesFromUnvoucheredToTheUsers) {
    // 88 − 80 − 5 = 3 unvouchered, of which 1 packet × 14 bytes would be framing: capped at 3.
    const auto pie = buildUsagePie(100, UsageLeg::download, kHotspot, usageOf({splitDay(100, 80, 5, 10, 88, 1)}),
                                   kWan, {});
    EXPECT_EQ(idsOf(*pie), (QStringList{"vouchers=83", "notLoggedIn=5", "routerSelf=10", "dropped=2"}));

    const QList<UsagePieSlice> takers = {{UsageSliceKind::vouchers, 1, {}, 0},
                                         {UsageSliceKind::accounts, 1, {}, 0},
                                         {UsageSliceKind::vvip, 1, {}, 0},
                                         {UsageSliceKind::pppoe, 5, {}, 0}};
    QStringList got;
    for (const auto& s : usageWithFraming(takers, 10)) got.append(s.id() + QLatin1Char('=') + QString::number(s.bytes));
    EXPECT_EQ(got, (QStringList{"vouchers=5", "pppoe=5", "accounts=4", "vvip=4"}));
    EXPECT_EQ(usageWithFraming(takers, 0), takers);

    const std::int64_t big = std::int64_t(1) << 62;
    const QList<UsagePieSlice> huge = {{UsageSliceKind::vouchers, big, {}, 0},
                                       {UsageSliceKind::accounts, big / 2, {}, 0}};
    const auto framed = usageWithFraming(huge, big / 4);
    ASSERT_EQ(framed.size(), 2);
    EXPECT_EQ(framed[0].bytes + framed[1].bytes, big + big / 2 + big / 4) << "every framing byte lands";
    EXPECT_EQ(framed[1].bytes, big / 2 + big / 12);
}

TEST(UsagePie, LanNetworksAreRankedAndScaledIntoTheRoom) {
    const QList<TrafficNetwork> lans = {{QStringLiteral("a"), TrafficNetworkKind::lan},
                                        {QStringLiteral("b"), TrafficNetworkKind::lan},
                                        {QStringLiteral("c"), TrafficNetworkKind::lan},
                                        {QStringLiteral("d"), TrafficNetworkKind::lan},
                                        {QStringLiteral("e"), TrafficNetworkKind::lan}};
    const auto lanDay = [](std::initializer_list<std::pair<const char*, std::int64_t>> nets, std::int64_t users) {
        TrafficBucket b = TrafficBucket::empty(QStringLiteral("x"));
        b.samples = 1;
        b.byType = UsageByType{users, 0, 0, 0};
        b.byIface = bytesOf(nets);
        return b;
    };
    const std::int64_t mb = 1'000'000;
    const TrafficUsage five = usageOf(
        {lanDay({{"e", 100 * mb}, {"a", 500 * mb}, {"d", 200 * mb}, {"b", 400 * mb}, {"c", 300 * mb}}, 1000 * mb)});
    const auto full = buildUsagePie(1000 * mb, UsageLeg::total, lans, five, kWan, {});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(idsOf(*full), (QStringList{"vouchers=1000000000", "net_a=500000000", "net_b=400000000", "net_c=300000000",
                                         "otherNetworks=300000000"}));
    EXPECT_EQ(full->of(UsageSliceKind::network)->rank, 0);
    EXPECT_EQ(full->slices[3].rank, 2);
    EXPECT_TRUE(full->over()) << "no room: the networks stay unscaled";
    EXPECT_EQ(full->local, 0);

    const TrafficUsage three = usageOf({lanDay({{"c", 10}, {"b", 30}, {"a", 60}}, 100)});
    const auto scaled = buildUsagePie(107, UsageLeg::total, lans, three, kWan, {});
    EXPECT_EQ(idsOf(*scaled), (QStringList{"vouchers=100", "net_a=5", "net_b=2"}));
    EXPECT_EQ(scaled->local, 93);
    EXPECT_FALSE(scaled->over());
    EXPECT_FALSE(scaled->of(UsageSliceKind::other).has_value()) << "not complete, but nothing left";

    const TrafficUsage ties = usageOf({lanDay({{"b", 10}, {"a", 10}}, 0)});
    const auto tied = buildUsagePie(100, UsageLeg::total, lans, ties, kWan, {});
    EXPECT_EQ(idsOf(*tied), (QStringList{"net_a=10", "net_b=10", "other=80"})) << "equal bytes: by key";
}

TEST(UsagePie, LeakAboveOneHundredthOfTheHotspot) {
    for (const auto& [noauth, leak] : std::vector<std::pair<std::int64_t, bool>>{{100, false}, {101, true}, {0, false}}) {
        const TrafficUsage u = usageOf({splitDay(20'000, 9'000, noauth, 0, 10'000)});
        EXPECT_EQ(buildUsagePie(20'000, UsageLeg::download, kHotspot, u, kWan, {})->leak, leak) << noauth;
    }
}

TEST(UsagePie, ExactNearTheTopOfSixtyFourBits) {
    // 200 s of download; 160 s users, 10 s not logged in, 19 s the router,
    // 6 s unvouchered, 5 s dropped: efficiency 94.5, rounded to 95.
    const std::int64_t s = std::int64_t(1) << 54;
    const TrafficUsage usage = usageOf({splitDay(200 * s, 160 * s, 10 * s, 19 * s, 176 * s)});
    const auto pie = buildUsagePie(200 * s, UsageLeg::download, kHotspot, usage, kWan, {});
    ASSERT_TRUE(pie.has_value());
    EXPECT_EQ(pie->of(UsageSliceKind::unvouchered)->bytes, 6 * s);
    EXPECT_EQ(pie->of(UsageSliceKind::dropped)->bytes, 5 * s);
    EXPECT_EQ(pie->sum(), 200 * s);
    EXPECT_EQ(usageEfficiencyPercent(kHotspot, usage, kWan, {}), 95);

    struct Case {
        std::int64_t lost;
        int percent;
    };
    // Efficiency band edges: 95, 94, 85, 84 of a download near 2^62.
    for (const Case& c : std::vector<Case>{{5 * s, 95}, {6 * s, 94}, {15 * s, 85}, {16 * s, 84}}) {
        const std::int64_t wan = 100 * s;
        const TrafficUsage u = usageOf({splitDay(wan, 80 * s, 0, 20 * s - c.lost, 80 * s + c.lost)});
        EXPECT_EQ(usageEfficiencyPercent(kHotspot, u, kWan, {}), c.percent) << c.lost / s;
    }
}

TEST(UsagePlans, EightLargestByNameThenTheRest) {
    TrafficBucket day = TrafficBucket::empty(QStringLiteral("x"));
    day.samples = 1;
    TrafficBytes plans;
    std::int64_t sum = 0;
    for (int i = 1; i <= 10; ++i) {
        plans.insert(QStringLiteral("Plan%1").arg(i, 2, 10, QLatin1Char('0')), i * 10);
        sum += i * 10;
    }
    plans.insert(QStringLiteral("_other"), 5);
    plans.insert(QStringLiteral("_none"), 0);
    day.byPlan = plans;
    day.byType = UsageByType{sum + 5, 0, 0, 0};
    const auto got = buildUsagePlans(usageOf({day}), UsageLeg::total);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->rows.size(), 9);
    EXPECT_EQ(got->rows.first().text(), "UsagePlanRow(Plan10, 100)");
    EXPECT_EQ(got->rows[7].text(), "UsagePlanRow(Plan03, 30)");
    EXPECT_EQ(got->rows.last().text(), "UsagePlanRow(_other, 35)");
    EXPECT_EQ(got->largest(), 100);
    EXPECT_EQ(got->days, 1);
    EXPECT_FALSE(buildUsagePlans(usageOf({day}), UsageLeg::download).has_value());

    TrafficBucket named = day;
    named.byPlan = bytesOf({{"B", 10}, {"A", 10}, {"_none", 4}});
    named.byType = UsageByType{24, 0, 0, 0};
    QStringList rows;
    const auto built = buildUsagePlans(usageOf({named}), UsageLeg::total);
    ASSERT_TRUE(built.has_value());
    for (const auto& r : built->rows) rows.append(r.text());
    EXPECT_EQ(rows, (QStringList{"UsagePlanRow(A, 10)", "UsagePlanRow(B, 10)", "UsagePlanRow(_none, 4)"}));
}

} // namespace
} // namespace qm::usage_breakdowns_tests
