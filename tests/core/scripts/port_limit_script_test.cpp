#include "core/scripts/port_limit_script.h"

#include "script_check_support.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(PortLimitStamp, WrittenFieldsInOrder) {
    EXPECT_EQ(portLimitStateComment(QStringLiteral("ether5"), PortLimitStamp{}),
              QStringLiteral("QM port limit ether5 [qm-pl-v1] -used:0"));
    const PortLimitStamp full{900, 800, 20260301120000, 20260201120000, true, 2};
    EXPECT_EQ(portLimitStateComment(QStringLiteral("ether5"), full),
              QStringLiteral("QM port limit ether5 [qm-pl-v1] -lim:900 -used:800 -until:20260301120000 "
                             "-from:20260201120000 -held:1 -su:2"));
    PortLimitStamp fromOnly;
    fromOnly.fromNum = 20260201120000;
    EXPECT_EQ(portLimitStateComment(QStringLiteral("e"), fromOnly),
              QStringLiteral("QM port limit e [qm-pl-v1] -used:0"));
    EXPECT_EQ(full.toString(),
              QStringLiteral("PortLimitStamp(lim 900, used 800, until 20260301120000, from 20260201120000, held)"));
    EXPECT_EQ(PortLimitStamp{}.toString(), QStringLiteral("PortLimitStamp(lim 0, used 0, until 0)"));
}

TEST(PortLimitStamp, FreshCommentReadsBackEqual) {
    const PortLimitStamp full{5'000'000'000LL, 42, 20260301120000, 20260201120000, true, 3};
    for (const QString& iface : {QStringLiteral("ether5"), QStringLiteral("ether 5/b"), scriptcheck::hostileValue()}) {
        const auto parsed = parsePortLimitComment(portLimitStateComment(iface, full));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->interface, iface);
        EXPECT_EQ(parsed->stamp, full);
        EXPECT_EQ(qHash(parsed->stamp), qHash(full));
    }
}

TEST(PortLimitStamp, ParserEdgeCases) {
    const QString p = QStringLiteral("QM port limit ether5 [qm-pl-v1]");
    struct Case {
        QString tail;
        bool ok;
        PortLimitStamp want;
    };
    const Case cases[] = {
        {QStringLiteral(" -used:1234567890123456789"), false, {}},
        {QStringLiteral(" -lim:5"), false, {}},
        {QStringLiteral(" -used:"), false, {}},
        {QStringLiteral(" -used:5 -lim:abc"), false, {}},
        {QStringLiteral(" -used:5 -until:12x"), false, {}},
        {QStringLiteral(" -used:5 -su:7"), true, {0, 5, 0, 0, false, 0}},
        {QStringLiteral(" -used:5 -su:x"), true, {0, 5, 0, 0, false, 0}},
        {QStringLiteral(" -used:5 -held:0"), true, {0, 5, 0, 0, false, 0}},
        {QStringLiteral(" -used:5 -held:yes"), true, {0, 5, 0, 0, true, 0}},
        {QStringLiteral(" -used:5 -held:"), true, {0, 5, 0, 0, false, 0}},
        {QStringLiteral(" -used:5 -note:kept -lim:9"), true, {9, 5, 0, 0, false, 0}},
        {QStringLiteral(" -used:123456789012345678"), true, {0, 123456789012345678LL, 0, 0, false, 0}},
    };
    for (const Case& c : cases) {
        const auto got = parsePortLimitComment(p + c.tail);
        EXPECT_EQ(bool(got), c.ok) << c.tail.toStdString();
        if (got && c.ok) {
            EXPECT_EQ(got->stamp, c.want) << c.tail.toStdString();
        }
    }
    EXPECT_FALSE(parsePortLimitComment(QStringLiteral("QM port limit  [qm-pl-v1] -used:1")));
    EXPECT_FALSE(parsePortLimitComment(QStringLiteral("QM port limit ether5 -used:1")));
    EXPECT_TRUE(isPortLimitComment(portLimitTwinComment(QStringLiteral("e"))));
    EXPECT_FALSE(isPortLimitComment(QStringLiteral("QM port limits [qm-pl-v2]")));
}

TEST(PortLimitStamp, OtherComments) {
    EXPECT_EQ(portLimitCounterComment(QStringLiteral("e5"), PortLimitDirection::up),
              QStringLiteral("QM port limit e5 up [qm-pl-v1]"));
    EXPECT_EQ(portLimitCounterComment(QStringLiteral("e5"), PortLimitDirection::down),
              QStringLiteral("QM port limit e5 down [qm-pl-v1]"));
    EXPECT_EQ(portLimitTwinComment(QStringLiteral("e5")), QStringLiteral("QM port limit e5 block down [qm-pl-v1]"));
    EXPECT_EQ(portLimitQueueComment(QStringLiteral("e5")), QStringLiteral("QM port limit e5 [qm-pl-v1]"));
    EXPECT_EQ(portLimitQueueName(QStringLiteral("e5")), QStringLiteral("qm-pl-e5"));
    // A counting rule's comment is never read as a state comment.
    EXPECT_FALSE(parsePortLimitComment(portLimitCounterComment(QStringLiteral("e5"), PortLimitDirection::up)));
}

TEST(PortLimitStamp, CopyWithKeepsSpeedUnits) {
    const PortLimitStamp s{1, 2, 3, 4, false, 2};
    const PortLimitStamp c = s.copyWith({.usedBytes = 10, .held = true});
    EXPECT_EQ(c, (PortLimitStamp{1, 10, 3, 4, true, 2}));
}

TEST(PortLimitTime, Arithmetic) {
    EXPECT_EQ(portLimitAddSeconds(20260131235900, 120), 20260201000100);
    EXPECT_EQ(portLimitAddSeconds(20261231235959, 1), 20270101000000);
    EXPECT_EQ(portLimitAddSeconds(20260301000000, -1), 20260228235959);
    EXPECT_EQ(portLimitTimeOf(20260132000000), QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(portLimitTimeOf(20260101250000), QDateTime(QDate(2026, 1, 2), QTime(1, 0), Qt::UTC));
    EXPECT_EQ(portLimitTimeOf(20260101000000).timeSpec(), Qt::UTC);
    EXPECT_EQ((PortLimitStamp{0, 0, 20260102000000, 20260101000000, false, 0}).periodSeconds(), 86400);
    EXPECT_EQ((PortLimitStamp{0, 0, 20260101000000, 20260101000000, false, 0}).periodSeconds(), std::nullopt);
    EXPECT_EQ((PortLimitStamp{0, 0, 0, 20260101000000, false, 0}).periodSeconds(), std::nullopt);
}

TEST(PortLimitDecide, Table) {
    using D = PortLimitDecision;
    struct Case {
        bool dropOn;
        std::int64_t counted;
        std::optional<std::int64_t> now;
        PortLimitStamp stamp;
        D want;
    };
    const Case cases[] = {
        {false, 200, std::nullopt, {900, 800, 0, 0, false, 0}, D::on},
        {true, 200, std::nullopt, {900, 800, 0, 0, false, 0}, D::off},
        {true, 0, std::nullopt, {0, 0, 0, 0, true, 0}, D::on},
        {false, 0, std::nullopt, {0, 0, 0, 0, false, 0}, D::off},
        {false, 0, 20251231235959, {0, 0, 20260301000000, 0, false, 0}, D::undecided},
        {false, 0, std::nullopt, {0, 0, 20260301000000, 0, false, 0}, D::undecided},
        {false, 0, 20260101000000, {0, 0, 20260301000000, 0, false, 0}, D::off},
        {false, 0, 20260301000000, {0, 0, 20260301000000, 0, false, 0}, D::on},
        {true, 0, 20260301000000, {900, 900, 20270301000000, 0, false, 0}, D::on},
    };
    for (const Case& c : cases)
        EXPECT_EQ(portLimitDecide(c.dropOn, c.counted, c.now, c.stamp), c.want) << c.stamp.toString().toStdString();
}

TEST(PortLimitScript, GoldenText) {
    const QString& s = portLimitScriptSource();
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(scriptcheck::parses(portLimitPass()));
    EXPECT_TRUE(s.contains(QLatin1String("# Quillmeade port limit qm-pl-v5\n")));
    EXPECT_TRUE(s.endsWith(portLimitPass()));
    EXPECT_TRUE(s.contains(QLatin1String("qmRunSeenPl")));
    EXPECT_TRUE(s.contains(QLatin1String("quillmeade_port_limit")));
    EXPECT_TRUE(s.indexOf(QLatin1String("qmRunSeenPl")) < s.indexOf(QLatin1String("# Quillmeade port limit qm-pl-v5")));
    for (const char* text :
         {"blocked by hand", "data used up", "time ended",
          "Quillmeade port limit: the router clock reads before 2026 - no network blocked or opened on time this run",
          " not found among its own rules - moved to the top", "comment~\"qm-pl-v1. -(lim|used):\"", "20260101000000"})
        EXPECT_TRUE(s.contains(QString::fromUtf8(text))) << text;
    // It never touches PPPoE secrets, files or vouchers.
    for (const char* menu : {"/ppp", "/file", "/ip hotspot user"})
        EXPECT_FALSE(s.contains(QLatin1String(menu))) << menu;
}

TEST(PortLimitScript, StampIsCheckedBeforeCountersAreReset) {
    const QString& pass = portLimitPass();
    const qsizetype firstCheck = pass.indexOf(QLatin1String(":if ($plOk) do={"));
    const qsizetype reset = pass.indexOf(QLatin1String("reset-counters"));
    ASSERT_GT(firstCheck, 0);
    ASSERT_GT(reset, 0);
    EXPECT_LT(firstCheck, reset);
    // The comment is read again after counting, and only the "-used:" digits are rewritten.
    EXPECT_GT(pass.indexOf(QLatin1String(":set plC"), reset), reset);
}

namespace qm::port_limit_write_script_tests {
namespace {

// The pass and the program's writes never run at once: each steps aside, before any change, for the other.
TEST(PortLimitWriteScript, ThePassAndTheWritesStepAsideBeforeAnyChange) {
    const QString& pass = portLimitScriptSource();
    const qsizetype aside = pass.indexOf(QLatin1String("script~\"^qm-pl-merge\""));
    ASSERT_GT(aside, 0);
    for (const char* change : {"reset-counters", "filter set", "filter enable", "filter disable", "filter move"})
        EXPECT_LT(aside, pass.indexOf(QLatin1String(change))) << change;

    PortLimitMergeWrite w;
    w.ruleId = QStringLiteral("*5");
    w.interface = QStringLiteral("vlan_rent_ether3");
    w.comment = QStringLiteral("QM port limit vlan_rent_ether3 [qm-pl-v1] -lim:9 -used:0");
    w.fields = {{QStringLiteral("disabled"), QStringLiteral("no")}};
    w.readComment = QStringLiteral("QM port limit vlan_rent_ether3 [qm-pl-v1] -lim:5 -used:3 -held:1");
    w.counterResets = {QStringLiteral("*A")};
    w.filterSets = {{QStringLiteral("*7"), {{QStringLiteral("disabled"), QStringLiteral("no")}}}};
    const QString s = portLimitMergeScript(w);
    EXPECT_TRUE(scriptcheck::parses(s)) << s.toStdString();
    const qsizetype first = s.indexOf(QLatin1String("/ip firewall mangle reset-counters"));
    ASSERT_GT(first, 0);
    for (const char* before : {"script=\"quillmeade_port_limit\"", "script~\"^qm-pl-merge\"", "no such item",
                               "the limit changed since it was read"})
        EXPECT_LT(s.indexOf(QLatin1String(before)), first) << before;
    EXPECT_TRUE(s.contains(QLatin1String("\"QM port limit vlan_rent_ether3 [qm-pl-v1] -lim:5 -held:1\"")))
        << "the comment read is compared without its -used:";
    EXPECT_TRUE(s.endsWith(QLatin1String("/ip firewall filter set $plR comment=$plNew disabled=\"no\"\n")))
        << "the state rule is written last";
    // Outside text is quoted; a field that is not ours gives no script.
    w.comment = QStringLiteral("QM port limit x\"$y [qm-pl-v1] -used:0");
    EXPECT_TRUE(portLimitMergeScript(w).contains(QLatin1String("x\\\"\\$y")));
    w.fields = {{QStringLiteral("comment=x disabled"), QStringLiteral("no")}};
    EXPECT_TRUE(portLimitMergeScript(w).isEmpty());
}

TEST(PortLimitWriteScript, ACommentWithoutItsUsedBytes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"QM port limit e [qm-pl-v1] -lim:5 -used:300 -until:1", "QM port limit e [qm-pl-v1] -lim:5 -until:1"},
        {"QM port limit e [qm-pl-v1] -used:300", "QM port limit e [qm-pl-v1]"},
        {"QM port limit e [qm-pl-v1]", "QM port limit e [qm-pl-v1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(portLimitCommentWithoutUsed(QString::fromLatin1(c.in)), QLatin1String(c.out));
}

} // namespace
} // namespace qm::port_limit_write_script_tests
