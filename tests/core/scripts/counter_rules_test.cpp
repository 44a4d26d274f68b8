#include "core/scripts/counter_rules.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

QVariantMap crRowOf(const RowBody& body) {
    QVariantMap m;
    for (const auto& [k, v] : body) m.insert(k, v);
    return m;
}

} // namespace

TEST(CounterRules, FreshBodiesMatchThemselves) {
    for (const WatchCounter c : allWatchCounters()) {
        const auto rule = watchCounterRuleFor(c);
        QVariantMap row = crRowOf(rule.body);
        row.insert(QStringLiteral("comment"), rule.comment);
        row.insert(QStringLiteral(".id"), QStringLiteral("*1"));
        row.insert(QStringLiteral("bytes"), QStringLiteral("12"));
        EXPECT_TRUE(watchCounterBodyMatches(rule, row)) << rule.comment.toStdString();
    }
    for (const UsageCounter c : allUsageCounters()) {
        const auto rule = usageCounterRuleFor(c);
        EXPECT_TRUE(counterBodyMatches(rule.body, crRowOf(rule.body), usageCounterReadFields()))
            << rule.key.toStdString();
        EXPECT_EQ(rule.comment, QStringLiteral("QM usage ") + rule.key + QStringLiteral(" [qm-us-v2]"));
        EXPECT_EQ(usageCounterV1Comment(c), QStringLiteral("QM usage ") + rule.key + QStringLiteral(" [qm-us-v1]"));
    }
}

TEST(CounterRules, WatchRowsReadBack) {
    const auto dns = watchCounterRuleFor(WatchCounter::dns);
    QVariantMap row = crRowOf(dns.body);
    row[QStringLiteral("hotspot")] = QStringLiteral("!auth, from-client");
    EXPECT_TRUE(watchCounterBodyMatches(dns, row));
    row[QStringLiteral("hotspot")] = QStringLiteral("!auth,from-client,to-client");
    EXPECT_FALSE(watchCounterBodyMatches(dns, row));
    row = crRowOf(dns.body);
    row[QStringLiteral("src-address")] = QStringLiteral("10.0.0.1");
    EXPECT_FALSE(watchCounterBodyMatches(dns, row));
    row = crRowOf(dns.body);
    row[QStringLiteral("dst-port")] = QStringLiteral(" 53 ");
    EXPECT_TRUE(watchCounterBodyMatches(dns, row));

    const auto log = watchCounterRuleFor(WatchCounter::log);
    row = crRowOf(log.body);
    row[QStringLiteral("limit")] = QStringLiteral("5,10");
    row[QStringLiteral("log")] = QStringLiteral("true");
    EXPECT_TRUE(watchCounterBodyMatches(log, row));
    row[QStringLiteral("limit")] = QStringLiteral("5/1s, 10:packet");
    row[QStringLiteral("log")] = true;
    EXPECT_TRUE(watchCounterBodyMatches(log, row));
    row[QStringLiteral("log")] = QStringLiteral("false");
    EXPECT_FALSE(watchCounterBodyMatches(log, row));
    row = crRowOf(log.body);
    row[QStringLiteral("limit")] = QStringLiteral("6,10");
    EXPECT_FALSE(watchCounterBodyMatches(log, row));

    const auto out = watchCounterRuleFor(WatchCounter::out);
    EXPECT_TRUE(out.needsQmWan);
    EXPECT_FALSE(dns.needsQmWan);
    row = crRowOf(out.body);
    row[QStringLiteral("log")] = QStringLiteral("yes");
    EXPECT_FALSE(watchCounterBodyMatches(out, row));
    row = crRowOf(out.body);
    row[QStringLiteral("log-prefix")] = QStringLiteral("X");
    EXPECT_FALSE(watchCounterBodyMatches(out, row));
}

TEST(CounterRules, UsageRowWithExtraFieldIsNotTheCounter) {
    const auto rule = usageCounterRuleFor(UsageCounter::hsOut);
    QVariantMap row = crRowOf(rule.body);
    row[QStringLiteral("protocol")] = QStringLiteral("tcp");
    EXPECT_FALSE(counterBodyMatches(rule.body, row, usageCounterReadFields()));
    row = crRowOf(rule.body);
    row[QStringLiteral("dst-address-type")] = QStringLiteral("multicast , broadcast");
    EXPECT_FALSE(counterBodyMatches(rule.body, row, usageCounterReadFields()));
    const auto bcast = usageCounterRuleFor(UsageCounter::hsOutBcast);
    EXPECT_TRUE(counterBodyMatches(bcast.body, row, usageCounterReadFields()));
}

TEST(CounterRules, ReadFieldsAreEachFieldOnceInOrder) {
    const QStringList& f = usageCounterReadFields();
    EXPECT_EQ(f.mid(0, 13),
              (QStringList{"chain", "in-interface-list", "out-interface-list", "protocol", "dst-port", "src-port",
                           "dst-address-type", "hotspot", "action", "connection-state", "limit", "log", "log-prefix"}));
    EXPECT_EQ(f.at(13), QStringLiteral("src-address"));
    EXPECT_EQ(QSet<QString>(f.begin(), f.end()).size(), f.size());
    EXPECT_EQ(f.size(), 39);
    EXPECT_EQ(watchCounterExtraFields().size(), 39);
}

TEST(CounterRules, WatchCommentStates) {
    struct Case {
        const char* comment;
        bool tolerated;
    };
    const Case cases[] = {{"QM watch dns [qm-wt-v1]", true},
                          {" QM watch log [qm-wt-v1] ", true},
                          {"QM watch extra [qm-wt-v1]", true},
                          {"QM watch dns [qm-wt-v2]", false},
                          {"QM usage hs-in [qm-us-v1]", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isToleratedWatchCounterComment(QString::fromLatin1(c.comment)), c.tolerated) << c.comment;
        EXPECT_FALSE(isRetiredWatchCounterComment(QString::fromLatin1(c.comment))) << c.comment;
    }
}
