#include "features/lan/api/port_limit_service.h"

#include "tests/features/lan/rental_sim_fixture.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_scheduler.h"

#include <gtest/gtest.h>

namespace qm::port_limit_sim_tests {
namespace {

constexpr std::int64_t kGb = 1073741824LL;
const QString kIf = QStringLiteral("vlan_rent_ether5");

class PortLimitSim : public rental_sim::RentalSim {
protected:
    PortLimitAudit audit() {
        PortLimitService service(*ch);
        return test::run(service.audit());
    }
    void send(const Sentences& words, PortLimitService::UsedBytes used = PortLimitService::UsedBytes::keep) {
        PortLimitService service(*ch);
        const Outcome<void> sent = test::run(service.send(words, used));
        ASSERT_TRUE(sent.ok()) << sent.failure().text.toStdString();
    }
    void saveDataLimit(std::int64_t bytes) {
        PortLimitStamp s;
        s.limBytes = bytes;
        send(PortLimitService::limitWords(audit(), kIf, s, RateLimit{}));
    }
    void count(PortLimitDirection d, qint64 bytes) {
        const auto row = router.findItem(QStringLiteral("/ip/firewall/mangle"), QStringLiteral("comment"),
                                         portLimitCounterComment(kIf, d));
        ASSERT_TRUE(row);
        router.updateItem(QStringLiteral("/ip/firewall/mangle"), row->value(QStringLiteral(".id")),
                          {{QStringLiteral("bytes"), QString::number(bytes)}});
    }
    PortLimitStamp stampNow() const {
        for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/filter")))
            if (const auto p = parsePortLimitComment(row.value(QStringLiteral("comment")))) return p->stamp;
        return {};
    }
    // The router's 5-minute pass; `afterGet` runs after each value it reads.
    void runPass(std::function<void(const QString& path, const QString& field)> afterGet = {}) {
        sim::RosScriptInterpreter interpreter(router);
        sim::RosRunOptions options;
        options.scriptName = QString::fromLatin1(kPortLimitScriptName);
        options.afterGet = std::move(afterGet);
        const sim::RosRunResult r = interpreter.run(portLimitScriptSource(), options);
        ASSERT_TRUE(r.ok()) << r.error->reason.toStdString();
    }
};

TEST_F(PortLimitSim, SavingADataLimitWritesEveryPartWithTheDropsOff) {
    saveDataLimit(kGb);
    const PortLimitAudit a = audit();
    ASSERT_FALSE(a.error) << a.error->toStdString();
    ASSERT_EQ(a.limits.size(), 1);
    const PortLimit& l = a.limits.first();
    EXPECT_FALSE(l.partial());
    EXPECT_FALSE(l.dropOn);
    EXPECT_EQ(l.twinIds.size(), 1);
    EXPECT_EQ(a.scriptState, PortLimitPartState::current);
    EXPECT_EQ(a.schedulerState, PortLimitPartState::current);
    EXPECT_FALSE(a.needsInstall());
    EXPECT_EQ(a.clockNum, 20261214090000LL);
    EXPECT_EQ(a.toString(),
              QStringLiteral("PortLimitAudit(script current, scheduler current, limits vlan_rent_ether5)"));
    for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/filter"))) {
        if (!row.value(QStringLiteral("comment")).contains(QLatin1String("[qm-pl-v1]"))) continue;
        EXPECT_EQ(row.value(QStringLiteral("disabled")), QStringLiteral("yes"));
    }
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/filter")).last().value(QStringLiteral(".id")), shopRule)
        << "the new rules go above the shop's";
    EXPECT_EQ(router.items(QStringLiteral("/ip/firewall/mangle")).size(), 2);
}

TEST_F(PortLimitSim, TheScheduledScriptBooksCountedBytesAndBlocksAtTheCap) {
    saveDataLimit(1000);
    sim::SimSchedulers schedulers(router, clock);
    count(PortLimitDirection::down, 600);
    count(PortLimitDirection::up, 100);
    clock.advance(std::chrono::seconds(301));
    ASSERT_EQ(schedulers.runsOf(QString::fromLatin1(kPortLimitScriptName)), 1);
    EXPECT_TRUE(schedulers.failures().isEmpty()) << schedulers.failures().join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(stampNow().usedBytes, 700);
    EXPECT_EQ(audit().limits.first().stateAt(20261214090000LL), PortLimitState::active);
    count(PortLimitDirection::down, 400);
    clock.advance(std::chrono::seconds(300));
    EXPECT_EQ(stampNow().usedBytes, 1100);
    const PortLimitAudit a = audit();
    EXPECT_TRUE(a.limits.first().dropOn);
    EXPECT_EQ(a.limits.first().stateAt(a.clockNum), PortLimitState::usedUp);
}

TEST_F(PortLimitSim, InstallWritesTheRestPastARefusedSentence) {
    saveDataLimit(kGb);
    for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/mangle")))
        router.removeItem(QStringLiteral("/ip/firewall/mangle"), row.value(QStringLiteral(".id")));
    router.removeItem(QStringLiteral("/system/script"),
                      router
                          .findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                    QString::fromLatin1(kPortLimitScriptName))
                          ->value(QStringLiteral(".id")));
    EXPECT_EQ(audit().toFix(), (QStringList{QStringLiteral("script"), QStringLiteral("rules ") + kIf}));
    bool refused = false;
    router.addFilter(
        [&refused](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
            if (req.command == QLatin1String("/ip/firewall/mangle/add") && !refused) {
                refused = true;
                throw sim::SimTrap(QStringLiteral("failure: out of rules"));
            }
            return next();
        });
    PortLimitService service(*ch);
    const PortLimitInstallResult r = test::run(service.install());
    ASSERT_EQ(r.failures.size(), 1) << r.toString().toStdString();
    EXPECT_TRUE(r.failures.first().startsWith(QLatin1String("/ip/firewall/mangle/add: ")))
        << r.toString().toStdString();
    EXPECT_EQ(r.written, 2) << "the other counter and the script";
    EXPECT_EQ(audit().toFix(), QStringList{QStringLiteral("rules ") + kIf});
}

// An install sentence whose reply is lost after the router applied it
// counts as written when the router, read again, holds it.
TEST_F(PortLimitSim, AnInstallSentenceWhoseReplyIsLostCountsWhenTheRouterHoldsIt) {
    saveDataLimit(kGb);
    const auto script = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                        QString::fromLatin1(kPortLimitScriptName));
    ASSERT_TRUE(script);
    router.removeItem(QStringLiteral("/system/script"), script->value(QStringLiteral(".id")));
    ASSERT_EQ(audit().toFix(), QStringList{QStringLiteral("script")});
    sim::SimFault lost;
    lost.kind = sim::SimFault::Kind::DropAfter;
    lost.command = QStringLiteral("/system/script/add");
    server->addFault(lost);
    PortLimitService service(*ch);
    const PortLimitInstallResult r = test::run(service.install());
    server->clearFaults();
    EXPECT_TRUE(r.failures.isEmpty()) << r.toString().toStdString();
    EXPECT_EQ(r.written, 1);
    EXPECT_TRUE(audit().toFix().isEmpty()) << audit().toFix().join(QLatin1Char(' ')).toStdString();
}

TEST_F(PortLimitSim, ASpeedOnlyLimitAddsNoScript) {
    RateLimit rate;
    rate.download = SpeedValue{10, SpeedUnit::mbps};
    send(PortLimitService::limitWords(audit(), kIf, PortLimitStamp{}, rate));
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());
    EXPECT_TRUE(router.items(QStringLiteral("/system/scheduler")).isEmpty());
    const PortLimitAudit a = audit();
    ASSERT_EQ(a.limits.size(), 1);
    EXPECT_EQ(a.limits.first().maxLimit, QStringLiteral("0/10M"));
    EXPECT_FALSE(a.needsInstall());
}

TEST_F(PortLimitSim, SchedulerIntervalsAsTheRouterWritesThem) {
    saveDataLimit(kGb);
    const QString id = router
                           .findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                     QString::fromLatin1(kPortLimitScriptName))
                           ->value(QStringLiteral(".id"));
    router.updateItem(QStringLiteral("/system/scheduler"), id, {{QStringLiteral("interval"), QStringLiteral("5m")}});
    EXPECT_EQ(audit().schedulerState, PortLimitPartState::current);
    router.updateItem(QStringLiteral("/system/scheduler"), id,
                      {{QStringLiteral("interval"), QStringLiteral("00:10:00")}});
    EXPECT_EQ(audit().schedulerState, PortLimitPartState::wrong);
    EXPECT_EQ(audit().toFix(), QStringList{QStringLiteral("scheduler")});
}

// The pass runs after the program read the rule and before its write lands:
// the write is merged on the router, so the bytes the pass booked stay.
TEST_F(PortLimitSim, APassBetweenTheAuditAndTheWriteKeepsEveryByteAndTheProgramsChange) {
    saveDataLimit(1000);
    runPass();
    count(PortLimitDirection::down, 300);
    count(PortLimitDirection::up, 50);
    const PortLimitAudit a = audit();
    const PortLimit l = a.limits.first();
    const struct {
        const char* name;
        Sentences words;
        std::int64_t lim;
        bool dropOn;
    } cases[] = {
        {"extend",
         PortLimitService::extendWords(a, l, PortLimitExtension{QStringLiteral("1"), {}, {}}.apply(l, *a.clockNum)),
         kGb + 1000, false},
        {"block", PortLimitService::blockWords(a, kIf), 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t before = stampNow().usedBytes;
        bool ran = false;
        const int filter = router.addFilter([this, &ran](sim::SimRouter&, const sim::SimRequest& req,
                                                         const std::function<sim::SimReply()>& next) {
            const bool stateWrite =
                (req.command == QLatin1String("/ip/firewall/filter/set") && req.attribute(QStringLiteral("comment"))) ||
                (req.command == QLatin1String("/system/script/run") &&
                 req.attribute(QStringLiteral("number")) == QLatin1String(kPortLimitMergeScriptName));
            if (!ran && stateWrite) {
                ran = true;
                runPass();
            }
            return next();
        });
        send(c.words);
        router.removeFilter(filter);
        ASSERT_TRUE(ran);
        EXPECT_EQ(stampNow().usedBytes, before + 350) << "the booked bytes stay booked";
        EXPECT_EQ(stampNow().limBytes, c.lim) << "the program's change is there";
        EXPECT_EQ(audit().limits.first().dropOn, c.dropOn);
        EXPECT_EQ(audit().limits.first().countedBytes, 0);
        EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                     QLatin1String(kPortLimitMergeScriptName)))
            << "the merge script is removed";
        count(PortLimitDirection::down, 300);
        count(PortLimitDirection::up, 50);
    }
}

// The program resets the usage while the pass counts: the pass leaves the
// changed rule alone, so the reset stands; bytes counted after it are booked
// by the next pass.
TEST_F(PortLimitSim, APassLeavesAloneARuleTheProgramChangedWhileItCounted) {
    saveDataLimit(kGb);
    count(PortLimitDirection::down, 100);
    runPass();
    ASSERT_EQ(stampNow().usedBytes, 100);
    count(PortLimitDirection::down, 300);
    count(PortLimitDirection::up, 50);
    bool reset = false;
    runPass([this, &reset](const QString& path, const QString& field) {
        if (reset || path != QLatin1String("/ip/firewall/mangle") || field != QLatin1String("bytes")) return;
        reset = true;
        const PortLimitAudit a = audit();
        send(PortLimitService::resetWords(a, a.limits.first()), PortLimitService::UsedBytes::write);
        count(PortLimitDirection::down, 20);
    });
    ASSERT_TRUE(reset);
    EXPECT_EQ(stampNow().usedBytes, 0) << "the reset stands";
    EXPECT_EQ(stampNow().limBytes, kGb);
    runPass();
    EXPECT_EQ(stampNow().usedBytes, 20) << "what came after the reset is booked next";
}

} // namespace
} // namespace qm::port_limit_sim_tests
