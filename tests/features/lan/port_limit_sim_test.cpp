#include "features/lan/api/port_limit_service.h"

#include "core/scripts/router_artefacts.h"
#include "l10n/app_localizations.h"
#include "tests/features/lan/rental_sim_fixture.h"
#include "tests/support/task_outcome.h"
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
    // The state rule holds `stamp`, open, and the counters 300 down and 50 up.
    void startFrom(const PortLimitStamp& stamp) {
        const QString filter = QStringLiteral("/ip/firewall/filter");
        for (const sim::SimItem& row : router.items(filter))
            if (parsePortLimitComment(row.value(QStringLiteral("comment"))))
                router.updateItem(filter, row.value(QStringLiteral(".id")),
                                  {{QStringLiteral("comment"), portLimitStateComment(kIf, stamp)},
                                   {QStringLiteral("disabled"), QStringLiteral("yes")}});
        count(PortLimitDirection::down, 300);
        count(PortLimitDirection::up, 50);
    }
    // The write scripts left on the router.
    int mergeScripts() const {
        int n = 0;
        for (const sim::SimItem& row : router.items(QStringLiteral("/system/script")))
            if (row.value(QStringLiteral("name")).startsWith(QLatin1String(kPortLimitMergeScriptName))) ++n;
        return n;
    }
    // A reply's refusal, empty when it has none.
    static QString trapOf(const sim::SimReply& reply) {
        for (const QStringList& sentence : reply)
            if (sentence.value(0) == QLatin1String("!trap"))
                for (const QString& word : sentence)
                    if (word.startsWith(QLatin1String("=message="))) return word.mid(9);
        return {};
    }
    // The installed pass, run as the scheduler runs it: its failure's text, empty when it ran through.
    QString passRun() {
        return trapOf(router.execute({QStringLiteral("/system/script/run"),
                                      QStringLiteral("=number=") + QString::fromLatin1(kPortLimitScriptName)}));
    }
    // A write script run as the program runs it: added, run, removed; its failure's text, empty when it ran.
    QString runWrite(const QString& source) {
        const QString name = QString::fromLatin1(kPortLimitMergeScriptName) + QStringLiteral("-test");
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), name}, {QStringLiteral("source"), source}});
        const QString failed =
            trapOf(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=") + name}));
        router.removeItem(QStringLiteral("/system/script"),
                          router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), name)
                              ->value(QStringLiteral(".id")));
        return failed;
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

// The pass runs after the program read the rule and before its write starts:
// the write keeps the "-used:" the rule holds when it runs, so the bytes the
// pass booked stay.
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
        const int filter = router.addFilter(
            [this, &ran](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                const bool write = req.command == QLatin1String("/system/script/add") &&
                                   req.attribute(QStringLiteral("name"))
                                       .value_or(QString())
                                       .startsWith(QLatin1String(kPortLimitMergeScriptName));
                if (!ran && write) {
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
        EXPECT_EQ(mergeScripts(), 0) << "the write script is removed";
        count(PortLimitDirection::down, 300);
        count(PortLimitDirection::up, 50);
    }
}

// Every change of a limit the program writes, against the router's pass
// started at each statement of the write script in turn (between each of its
// reads and writes): the pass steps aside, the change is whole, and the next
// pass books what the counters held; nothing booked is lost.
TEST_F(PortLimitSim, APassAtAnyStatementOfAWriteStepsAsideAndLosesNothing) {
    saveDataLimit(1000);
    struct Case {
        const char* name;
        std::function<Sentences(const PortLimitAudit&, const PortLimit&)> words;
        PortLimitService::UsedBytes used;
        // The stamp after the change and the next pass, from 5,000 booked and 350 counted.
        std::function<void(const PortLimitStamp&)> expect;
    };
    const std::vector<Case> cases = {
        {"extend",
         [](const PortLimitAudit& a, const PortLimit& l) {
             return PortLimitService::extendWords(
                 a, l, PortLimitExtension{QStringLiteral("1"), {}, {}}.apply(l, *a.clockNum));
         },
         PortLimitService::UsedBytes::keep,
         [](const PortLimitStamp& s) {
             EXPECT_EQ(s.usedBytes, 5350);
             EXPECT_EQ(s.limBytes, kGb + 100000);
         }},
        {"block", [](const PortLimitAudit& a, const PortLimit&) { return PortLimitService::blockWords(a, kIf); },
         PortLimitService::UsedBytes::keep,
         [](const PortLimitStamp& s) {
             // A cut port's counters see dropped traffic only: the next pass books none of it.
             EXPECT_EQ(s.usedBytes, 5000);
             EXPECT_TRUE(s.held);
         }},
        {"reset", [](const PortLimitAudit& a, const PortLimit& l) { return PortLimitService::resetWords(a, l); },
         PortLimitService::UsedBytes::write,
         [](const PortLimitStamp& s) {
             EXPECT_EQ(s.usedBytes, 0);
             EXPECT_EQ(s.limBytes, 100000);
         }},
        {"renew",
         [](const PortLimitAudit& a, const PortLimit& l) {
             return PortLimitService::renewWords(a, l, *a.clockNum, portLimitAddSeconds(*a.clockNum, 86400));
         },
         PortLimitService::UsedBytes::write,
         [](const PortLimitStamp& s) {
             EXPECT_EQ(s.usedBytes, 0);
             EXPECT_GT(s.untilNum, 0);
         }},
    };
    for (const Case& c : cases) {
        for (qint64 k = 1;; ++k) {
            SCOPED_TRACE(std::string(c.name) + " at statement " + std::to_string(k));
            // 5,000 booked of 100,000, open, 350 on the counters.
            startFrom(PortLimitStamp{100000, 5000});
            const PortLimitAudit a = audit();
            bool fired = false;
            bool stepped = false;
            router.setStatementHook([&](const QString& script, qint64 statement) {
                if (fired || statement != k || !script.startsWith(QLatin1String(kPortLimitMergeScriptName))) return;
                fired = true;
                stepped = !passRun().isEmpty();
            });
            send(c.words(a, a.limits.first()), c.used);
            router.setStatementHook({});
            if (!fired) break;
            EXPECT_TRUE(stepped) << "the pass stepped aside";
            EXPECT_EQ(mergeScripts(), 0);
            ASSERT_TRUE(passRun().isEmpty());
            c.expect(stampNow());
        }
    }
}

// The program's write started at each statement of the router's pass in turn
// (between each of its reads and writes): it steps aside, and run again once
// the pass is done it writes its change over what the pass booked.
TEST_F(PortLimitSim, AWriteAtAnyStatementOfThePassStepsAsideAndLosesNothing) {
    saveDataLimit(1000);
    startFrom(PortLimitStamp{100000, 5000});
    const PortLimitAudit a = audit();
    const PortLimit l = a.limits.first();
    // The program's extension, as it goes to the router.
    PortLimitMergeWrite write;
    write.ruleId = l.ruleId;
    write.interface = kIf;
    write.comment = portLimitStateComment(kIf, PortLimitExtension{QStringLiteral("1"), {}, {}}.apply(l, *a.clockNum));
    write.readComment = a.stateComments.value(l.ruleId);
    const QString source = portLimitMergeScript(write);
    int statements = 0;
    for (qint64 k = 1;; ++k) {
        SCOPED_TRACE("at statement " + std::to_string(k));
        startFrom(PortLimitStamp{100000, 5000});
        bool fired = false;
        QString refused;
        router.setStatementHook([&](const QString& script, qint64 statement) {
            if (fired || statement != k || script != QLatin1String(kPortLimitScriptName)) return;
            fired = true;
            refused = runWrite(source);
        });
        const QString pass = passRun();
        router.setStatementHook({});
        EXPECT_TRUE(pass.isEmpty()) << pass.toStdString();
        if (!fired) break;
        ++statements;
        EXPECT_TRUE(isStepAsideFailure(refused)) << refused.toStdString();
        EXPECT_EQ(stampNow().usedBytes, 5350) << "the pass booked the counters";
        EXPECT_EQ(stampNow().limBytes, 100000) << "nothing of the write landed";
        // The program's next try, once the pass is done: "-used:" as the router holds it.
        EXPECT_EQ(runWrite(source), QString());
        EXPECT_EQ(stampNow().usedBytes, 5350);
        EXPECT_EQ(stampNow().limBytes, kGb + 100000);
    }
    EXPECT_GT(statements, 100) << "the whole pass was walked";
}

// A router still holding the pass before this one: every write brings it up
// to date first, so no pass that does not step aside starts beside the write.
TEST_F(PortLimitSim, AWriteOnARouterWithTheOlderPassUpgradesItFirst) {
    saveDataLimit(1000);
    const auto script = router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                        QString::fromLatin1(kPortLimitScriptName));
    ASSERT_TRUE(script);
    router.updateItem(QStringLiteral("/system/script"), script->value(QStringLiteral(".id")),
                      {{QStringLiteral("comment"), QStringLiteral("qm-pl-v4")},
                       {QStringLiteral("source"), QStringLiteral("# Quillmeade port limit qm-pl-v4\n")}});
    const PortLimitAudit a = audit();
    ASSERT_EQ(a.scriptState, PortLimitPartState::wrong);
    const PortLimit l = a.limits.first();
    const struct {
        const char* name;
        Sentences words;
    } cases[] = {
        {"extend",
         PortLimitService::extendWords(a, l, PortLimitExtension{QStringLiteral("1"), {}, {}}.apply(l, *a.clockNum))},
        {"unblock", PortLimitService::unblockWords(a, l)},
        {"save", PortLimitService::limitWords(a, kIf, l.stamp, RateLimit{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router.updateItem(QStringLiteral("/system/script"), script->value(QStringLiteral(".id")),
                          {{QStringLiteral("comment"), QStringLiteral("qm-pl-v4")},
                           {QStringLiteral("source"), QStringLiteral("# Quillmeade port limit qm-pl-v4\n")}});
        QStringList order;
        const int watching = router.addFilter(
            [&order](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (req.command == QLatin1String("/system/script/set")) order << QStringLiteral("pass");
                if (req.command == QLatin1String("/system/script/add") &&
                    req.attribute(QStringLiteral("name"))
                        .value_or(QString())
                        .startsWith(QLatin1String(kPortLimitMergeScriptName)))
                    order << QStringLiteral("write");
                return next();
            });
        send(c.words);
        router.removeFilter(watching);
        EXPECT_EQ(order, (QStringList{QStringLiteral("pass"), QStringLiteral("write")}));
        EXPECT_EQ(audit().scriptState, PortLimitPartState::current);
    }
}

// A write made step aside by a pass that keeps running is tried again, a
// little later each time, then given up: nothing was written, and it says so.
TEST_F(PortLimitSim, AWriteThePassKeepsOutIsTriedAgainThenToldAndWritesNothing) {
    saveDataLimit(1000);
    count(PortLimitDirection::down, 300);
    const struct {
        const char* name;
        int passRuns; // tries the pass is running for
        bool written;
    } cases[] = {
        {"the pass ends during the waits", 3, true},
        {"the pass runs through every try", PortLimitService::kStepAsideTries, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PortLimitAudit a = audit();
        const PortLimit l = a.limits.first();
        const PortLimitStamp before = stampNow();
        const QString job = router.addItem(QStringLiteral("/system/script/job"),
                                           {{QStringLiteral("script"), QString::fromLatin1(kPortLimitScriptName)}});
        int tries = 0;
        const int watching = router.addFilter(
            [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (req.command == QLatin1String("/system/script/run") && ++tries > c.passRuns &&
                    r.item(QStringLiteral("/system/script/job"), job))
                    r.removeItem(QStringLiteral("/system/script/job"), job);
                return next();
            });
        PortLimitService service(*ch, &clock);
        auto sent = test::capture(service.send(PortLimitService::blockWords(a, kIf),
                                               PortLimitService::SendOptions{.name = QStringLiteral("ether5")}));
        // Time moves only while the write waits for its next try.
        const auto waiting = [&] { return clock.nextDueIn() == std::optional(PortLimitService::kStepAsideGap); };
        while (!sent->done) {
            ASSERT_TRUE(test::spinUntil([&] { return sent->done || waiting(); }));
            if (!sent->done) clock.advance(PortLimitService::kStepAsideGap);
        }
        router.removeFilter(watching);
        if (router.item(QStringLiteral("/system/script/job"), job))
            router.removeItem(QStringLiteral("/system/script/job"), job);
        ASSERT_TRUE(sent->value);
        EXPECT_EQ(tries, c.written ? c.passRuns + 1 : PortLimitService::kStepAsideTries);
        EXPECT_EQ(mergeScripts(), 0);
        if (c.written) {
            EXPECT_TRUE(sent->value->ok()) << sent->value->failure().text.toStdString();
            EXPECT_TRUE(stampNow().held);
        } else {
            ASSERT_FALSE(sent->value->ok());
            EXPECT_EQ(sent->value->failure().text,
                      AppLocalizations::current().format("plWriteStepAsideKept", {QStringLiteral("ether5")}));
            EXPECT_EQ(stampNow(), before) << "nothing was written";
            EXPECT_FALSE(audit().limits.first().dropOn);
        }
        send(PortLimitService::unblockWords(audit(), audit().limits.first()));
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
