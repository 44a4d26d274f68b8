// A script pair's judgement from its script and scheduler rows.
#include "features/settings/model/script_pair_health.h"

#include <gtest/gtest.h>

namespace qm::pairtest {
namespace {

const QString kFull = QStringLiteral("ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon");

RouterRow row(std::initializer_list<std::pair<const char*, QString>> values) {
    RouterRow r;
    for (const auto& [k, v] : values) r.insert(QString::fromLatin1(k), v);
    return r;
}

ScriptPairHealth corePair() {
    return ScriptPairHealth(QStringLiteral("v1.3.6"), QStringLiteral("1m"), QStringLiteral("Quillmeade"),
                            {.intervalCeiling = 600});
}

QHash<QString, RouterRow> scriptsNamed(QStringList names) {
    QHash<QString, RouterRow> out;
    for (const QString& n : names) out.insert(n, row({{"name", n}}));
    return out;
}

TEST(ScriptPairHealthTest, SchedulerIntervalsAgainstTheExpectedOneAndItsCeiling) {
    struct Case {
        const char* interval;
        bool correct, acceptable;
    };
    const Case cases[] = {{"1m", true, true},        {"00:01:00", true, true}, {"5m", false, true},
                          {"00:05:00", false, true}, {"10m", false, true},     {"15m", false, false},
                          {"30s", false, false}};
    for (const Case& c : cases) {
        ScriptPairHealth pair = corePair();
        pair.fill(row({{".id", "*1"}, {"comment", "v1.3.6"}, {"policy", kFull}}),
                  row({{".id", "*2"},
                       {"interval", QString::fromLatin1(c.interval)},
                       {"on-event", "/system script run Quillmeade"},
                       {"policy", kFull}}),
                  scriptsNamed({QStringLiteral("Quillmeade")}));
        EXPECT_EQ(pair.intervalCorrect(), c.correct) << c.interval;
        EXPECT_EQ(pair.intervalAcceptable(), c.acceptable) << c.interval;
        EXPECT_EQ(pair.schedulerFault(), !c.acceptable) << c.interval;
        EXPECT_EQ(pair.healthy(), c.acceptable) << c.interval;
    }
}

TEST(ScriptPairHealthTest, TargetsOfOnEventTexts) {
    EXPECT_EQ(ScriptPairHealth::targetOf(QStringLiteral("/system script run quillmeade_x")),
              std::optional<QString>(QStringLiteral("quillmeade_x")));
    EXPECT_EQ(ScriptPairHealth::targetOf(QStringLiteral(" quillmeade_auto_delete ")),
              std::optional<QString>(QStringLiteral("quillmeade_auto_delete")));
    EXPECT_EQ(ScriptPairHealth::targetOf(QStringLiteral("/ip hotspot active remove [find]")), std::nullopt);

    ScriptPairHealth pair = corePair();
    pair.fill(std::nullopt, row({{"on-event", "/system script run Quillmeade"}, {"policy", kFull}}), {});
    EXPECT_TRUE(pair.targetMissing);
    EXPECT_TRUE(pair.schedulerFault());
    EXPECT_FALSE(pair.versionCurrent()) << "an absent script has no version";
    pair.fill(std::nullopt, row({{"on-event", ":log info x"}, {"interval", "1m"}, {"policy", kFull}}), {});
    EXPECT_FALSE(pair.targetMissing) << "a command other than a script run has no target";
}

TEST(ScriptPairHealthTest, MissingPoliciesInTheFixedOrder) {
    EXPECT_EQ(ScriptPairHealth::missingPoliciesOf(QStringLiteral("read, write,,test")),
              (QStringList{"ftp", "reboot", "policy", "password", "sniff", "sensitive", "romon"}));
    ScriptPairHealth pair = corePair();
    pair.fill(row({{"comment", "v1.3.6"}, {"policy", "ftp,reboot,read,write,policy,test,password,sniff"}}),
              row({{"interval", "1m"}, {"on-event", "Quillmeade"}, {"policy", "romon," + kFull}}),
              scriptsNamed({QStringLiteral("Quillmeade")}));
    EXPECT_TRUE(pair.scriptMissesPolicies);
    EXPECT_FALSE(pair.schedulerMissesPolicies);
    EXPECT_EQ(pair.missingPolicies, (QStringList{"sensitive", "romon"}));
    EXPECT_FALSE(pair.healthy());
}

TEST(ScriptPairHealthTest, DisabledSchedulersKeepAndPairsThatDoNotApply) {
    ScriptPairHealth autoDelete(QStringLiteral("ad-v5"), QStringLiteral("5m"), QStringLiteral("quillmeade_auto_delete"),
                                {.upgradeRewritesScheduler = true, .disabledIsChoice = true});
    autoDelete.fill(
        row({{"comment", "ad-v5"}, {"source", ":local keep 3600\r\n:log info x"}, {"policy", kFull}}),
        row({{"interval", "5m"}, {"disabled", "true"}, {"on-event", "quillmeade_auto_delete"}, {"policy", kFull}}),
        scriptsNamed({QStringLiteral("quillmeade_auto_delete")}));
    EXPECT_FALSE(autoDelete.schedulerEnabled);
    EXPECT_FALSE(autoDelete.schedulerFault()) << "a disabled auto-delete scheduler is the owner's choice";
    EXPECT_EQ(autoDelete.keepOnRouter, std::optional<std::int64_t>(3600));
    autoDelete.keepExpected = 5400;
    EXPECT_TRUE(autoDelete.keepMismatch());
    EXPECT_TRUE(autoDelete.onlyOutdated());
    EXPECT_FALSE(autoDelete.healthy());
    autoDelete.keepExpected = 3600;
    EXPECT_TRUE(autoDelete.healthy());

    ScriptPairHealth core = corePair();
    core.fill(row({{"comment", "v1.3.6"}, {"policy", kFull}}),
              row({{"interval", "1m"}, {"disabled", "true"}, {"on-event", "Quillmeade"}, {"policy", kFull}}),
              scriptsNamed({QStringLiteral("Quillmeade")}));
    EXPECT_TRUE(core.schedulerFault()) << "a disabled voucher check scheduler is a fault";

    ScriptPairHealth pppoe(QStringLiteral("qm-enf-9"), QStringLiteral("1m"), QStringLiteral("quillmeade_pppoe"),
                           {.upgradeRewritesScheduler = true, .disabledLeftToOperator = true});
    pppoe.fill(std::nullopt, std::nullopt, {});
    pppoe.applies = false;
    EXPECT_TRUE(pppoe.healthy());
    EXPECT_FALSE(pppoe.onlyOutdated());
}

} // namespace
} // namespace qm::pairtest
