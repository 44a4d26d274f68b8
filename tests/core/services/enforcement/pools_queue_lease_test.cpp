/*
 * Drives the address pool, idle time-out, customer queue and lease script services against a
 * simulated RouterOS router. The tests plant rows in the router's tables, run an audit and compare
 * its verdict and text, then run fix() or install() and read the rows back. The fixture's router
 * holds the tables, while its server records the commands sent and injects faults. That record
 * keeps growing, so a test that counts commands after an earlier step has to call clearReceived()
 * first. The last test takes one write of each service through a late reply by moving the test
 * clock.
 */
#include "core/services/enforcement/customer_queue_service.h"
#include "core/services/enforcement/hotspot_pools_service.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/task_outcome.h"

#include <gtest/gtest.h>

#include <functional>

namespace qm {
namespace pools_queue_lease_tests {

const QString kPools = QStringLiteral("/ip/pool");
const QString kDhcp = QStringLiteral("/ip/dhcp-server");
const QString kHotspot = QStringLiteral("/ip/hotspot");

class EnforcementSim : public test::EnrolmentSim {
protected:
    // A missing row gives nullopt, so an expectation that wraps the wanted text in an optional
    // also fails when the row was deleted. That is what lets the tests below tell "left alone"
    // from "gone".
    std::optional<QString> value(const QString& menu, const QString& name, const QString& field) const {
        const auto item = router.findItem(menu, QStringLiteral("name"), name);
        if (!item) return std::nullopt;
        return item->value(field);
    }
};

using PoolsSim = EnforcementSim;

TEST_F(PoolsSim, APoolHoldingTheRoutersAddressIsNarrowed) {
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.8.1/22")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-hs")}});
    router.addItem(kPools, {{QStringLiteral("name"), QStringLiteral("hs-pool-1")},
                            {QStringLiteral("ranges"), QStringLiteral("10.10.8.1-10.10.11.254")}});
    // The pool consists of the router's address and nothing else. Taking that address out would
    // leave it empty, so it is a fault that cannot be narrowed away.
    router.addItem(kPools, {{QStringLiteral("name"), QStringLiteral("hs-pool-2")},
                            {QStringLiteral("ranges"), QStringLiteral("10.10.8.1")}});
    router.addItem(kDhcp, {{QStringLiteral("name"), QStringLiteral("hs-dhcp")},
                           {QStringLiteral("interface"), QStringLiteral("bridge-hs")},
                           {QStringLiteral("address-pool"), QStringLiteral("hs-pool-1")}});
    // This server makes hs-pool-2 a pool in use. The test plants no address for bridge-hs2, yet
    // the pool is expected among the faults, so the match is not tied to the server's own
    // interface.
    router.addItem(kDhcp, {{QStringLiteral("name"), QStringLiteral("hs-dhcp2")},
                           {QStringLiteral("interface"), QStringLiteral("bridge-hs2")},
                           {QStringLiteral("address-pool"), QStringLiteral("hs-pool-2")}});
    HotspotPoolsService pools(commands());
    const HotspotPoolsAudit a = test::run(pools.audit());
    EXPECT_TRUE(a.needsFix());
    // An ASSERT, because faults[0] is read next and indexing a shorter list would crash the run.
    ASSERT_EQ(a.faults.size(), 2) << a.toString().toStdString();
    EXPECT_EQ(a.faults[0].name, QStringLiteral("hs-pool-1"));
    EXPECT_TRUE(a.toString().startsWith(QStringLiteral("HotspotPoolsAudit(hs-pool-1 (10.10.8.1-10.10.11.254 holds "
                                                       "10.10.8.1)")))
        << a.toString().toStdString();

    // Forgets the audit's commands, so the writes counted at the end belong to fix().
    server->clearReceived();
    // One pool that cannot be corrected is reported by name but does not stop the other: hs-pool-1
    // is still narrowed in the same call, as the next check shows.
    EXPECT_EQ(test::run(pools.fix()),
              std::optional<QString>(QStringLiteral("hs-pool-2: only the router's own address is in it")));
    EXPECT_EQ(value(kPools, QStringLiteral("hs-pool-1"), QStringLiteral("ranges")),
              std::optional<QString>(a.faults[0].correctedRanges));
    EXPECT_FALSE(a.faults[0].correctedRanges.contains(QStringLiteral("10.10.8.1-")));
    EXPECT_EQ(value(kPools, QStringLiteral("hs-pool-2"), QStringLiteral("ranges")),
              std::optional<QString>(QStringLiteral("10.10.8.1")))
        << "never deleted";
    // A single set for two faulty pools: for hs-pool-2 not even an attempt is sent.
    EXPECT_EQ(writes(), QStringList{QStringLiteral("/ip/pool/set")});
}

// Pins how early the audit stops. Without a DHCP server one command settles it, and with a server
// but no pools a second one does; both results count as needing no fix.
TEST_F(PoolsSim, NoDhcpServersOrNoPoolsReadsNoFurther) {
    router.clearMenu(kDhcp);
    HotspotPoolsService pools(commands());
    HotspotPoolsAudit a = test::run(pools.audit());
    EXPECT_EQ(a.toString(), QStringLiteral("HotspotPoolsAudit(clean)"));
    EXPECT_EQ(sent().size(), 1);

    router.addItem(kDhcp, {{QStringLiteral("name"), QStringLiteral("d")},
                           {QStringLiteral("address-pool"), QStringLiteral("hs-pool-1")}});
    router.clearMenu(kPools);
    // Without this the count below would include the command of the first audit and come to 3
    // instead of 2.
    server->clearReceived();
    a = test::run(pools.audit());
    EXPECT_FALSE(a.needsFix());
    EXPECT_EQ(sent().size(), 2);
    EXPECT_EQ(test::run(pools.fix()), std::nullopt);
}

TEST_F(PoolsSim, AnUnreadableTableIsTheAuditsErrorAndFixWritesNothing) {
    // The fault must still be in force after its first use, since audit() meets it and fix() is
    // then expected to give the same error text.
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = QStringLiteral("/ip/dhcp-server/print"),
                                   .times = -1,
                                   .message = QStringLiteral("failure: busy")});
    HotspotPoolsService pools(commands());
    const HotspotPoolsAudit a = test::run(pools.audit());
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->startsWith(QStringLiteral("Could not read the address pools: ")));
    // A failed read is not a finding: needsFix() stays false, so a caller that looks at it alone
    // cannot tell an unreadable router from a healthy one and has to look at error too.
    EXPECT_FALSE(a.needsFix());
    EXPECT_EQ(test::run(pools.fix()), a.error);
    EXPECT_TRUE(writes().isEmpty());
}

using IdleSim = EnforcementSim;

// Three servers cover the choices: hotspot1 is the program's and has no time-out, hs-vlan20 is the
// program's and has one, and guest is someone else's. Of these, hotspot1 alone may be written.
TEST_F(IdleSim, OnlyTheProgramsServersWithoutATimeOutAreSet) {
    router.addItem(kHotspot, {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                              {QStringLiteral("idle-timeout"), QStringLiteral("none")}});
    router.addItem(kHotspot, {{QStringLiteral("name"), QStringLiteral("hs-vlan20")},
                              {QStringLiteral("idle-timeout"), QStringLiteral("5m")}});
    // It has the same "none" as hotspot1, so the name is what keeps it out of the audit's text and
    // out of the write.
    router.addItem(kHotspot, {{QStringLiteral("name"), QStringLiteral("guest")},
                              {QStringLiteral("idle-timeout"), QStringLiteral("none")}});
    HotspotIdleService idle(commands());
    const HotspotIdleAudit a = test::run(idle.audit());
    EXPECT_EQ(a.toSet(), QStringList{QStringLiteral("hotspot1")});
    EXPECT_TRUE(a.needsInstall());
    EXPECT_EQ(a.toString(), QStringLiteral("HotspotIdleAudit(hotspot1 none, hs-vlan20 5m)"));
    EXPECT_EQ(test::run(idle.install()), std::nullopt);
    EXPECT_EQ(value(kHotspot, QStringLiteral("hotspot1"), QStringLiteral("idle-timeout")),
              std::optional<QString>(QStringLiteral("5m")));
    EXPECT_EQ(value(kHotspot, QStringLiteral("guest"), QStringLiteral("idle-timeout")),
              std::optional<QString>(QStringLiteral("none")));
    // Audits again after the write, so the verdict comes from the router's new state and a
    // repeated install has nothing to do.
    EXPECT_FALSE(test::run(idle.audit()).needsInstall());
}

// Compares the two ways of reading. Alone, the audit asks for a cheap count first and stops at
// zero; given shared reads it fetches the table itself, which a second audit can reuse.
TEST_F(IdleSim, NoHotspotServerCostsOneCountButSharedReadsSkipIt) {
    HotspotIdleService idle(commands());
    EXPECT_EQ(test::run(idle.audit()).toString(), QStringLiteral("HotspotIdleAudit()"));
    ASSERT_EQ(sent().size(), 1);
    EXPECT_TRUE(sent()[0].contains(QStringLiteral("=count-only=")));

    CheckReads reads(commands(), std::chrono::seconds(12));
    server->clearReceived();
    // Both audits get the same CheckReads, so the second is answered from what the first fetched
    // and the total stays at one command.
    test::run(idle.audit(&reads));
    test::run(idle.audit(&reads));
    ASSERT_EQ(sent().size(), 1);
    // The whole sentence is compared: a bare print without a filter, which is what makes the
    // answer usable by more than one check.
    EXPECT_EQ(sent()[0], QStringList{QStringLiteral("/ip/hotspot/print")});
}

// Adds the queue type table to the simulated router. The base SetUp() has to run first, because it
// prepares the router that defineMenu() changes.
class QueueSim : public EnforcementSim {
protected:
    void SetUp() override {
        EnforcementSim::SetUp();
        router.defineMenu(QStringLiteral("/queue/type"));
    }
    // Adds a row and does not replace one, so a test that calls it repeatedly must clear the table
    // in between.
    void defaultSmall(const QString& kind, const QString& limit) {
        router.addItem(QStringLiteral("/queue/type"), {{QStringLiteral("name"), QStringLiteral("default-small")},
                                                       {QStringLiteral("kind"), kind},
                                                       {QStringLiteral("pfifo-limit"), limit}});
    }
};

// The verdict depends on kind and limit together: pfifo with 10 is the router's default and is
// replaced, while pfifo with 50 shows that somebody chose it and stays. An existing sfq and a
// missing row need no write either.
TEST_F(QueueSim, TheRouterDefaultBecomesSfqAndAnOwnersChoiceStays) {
    struct Case {
        QString kind;
        QString limit;
        QString printed;
        // Stands for two expectations at once: needsInstall() equals it, and install() sends
        // exactly one write when it is true and none when it is false.
        bool written;
    };
    const QList<Case> cases = {
        {QStringLiteral("pfifo"), QStringLiteral("10"), QStringLiteral("CustomerQueueAudit(routerDefault, pfifo 10)"),
         true},
        {QStringLiteral("pfifo"), QStringLiteral("50"), QStringLiteral("CustomerQueueAudit(ownerChoice, pfifo 50)"),
         false},
        {QStringLiteral("sfq"), QString(), QStringLiteral("CustomerQueueAudit(sfq, sfq)"), false},
        {QString(), QString(), QStringLiteral("CustomerQueueAudit(absent)"), false},
    };
    for (const Case& c : cases) {
        router.clearMenu(QStringLiteral("/queue/type"));
        // An empty kind means that no default-small row is planted, which is the "absent" case.
        if (!c.kind.isEmpty()) defaultSmall(c.kind, c.limit);
        CustomerQueueService queue(commands());
        const CustomerQueueAudit a = test::run(queue.audit());
        EXPECT_EQ(a.toString(), c.printed);
        EXPECT_EQ(a.needsInstall(), c.written) << c.printed.toStdString();
        server->clearReceived();
        // Having nothing to do is a success, so install() returns nullopt in all four cases, the
        // missing row included.
        EXPECT_EQ(test::run(queue.install()), std::nullopt);
        EXPECT_EQ(writes().size(), c.written ? 1 : 0) << c.printed.toStdString();
        if (c.written) {
            EXPECT_EQ(value(QStringLiteral("/queue/type"), QStringLiteral("default-small"), QStringLiteral("kind")),
                      std::optional<QString>(QStringLiteral("sfq")));
        }
    }
}

// A refusal by the router comes back as the returned text and not as success. The comparison
// covers the prefix that names the row and the wanted kind.
TEST_F(QueueSim, AFailedSetIsNamed) {
    defaultSmall(QStringLiteral("pfifo"), QStringLiteral("10"));
    server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::Trap,
                                   .command = QStringLiteral("/queue/type/set"),
                                   .message = QStringLiteral("failure: not allowed")});
    CustomerQueueService queue(commands());
    const auto r = test::run(queue.install());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->startsWith(QStringLiteral("could not set default-small to sfq: "))) << r->toStdString();
}

using LeaseSim = EnforcementSim;

TEST_F(LeaseSim, EmptyAndOlderScriptsAreWrittenOthersLeftAlone) {
    router.clearMenu(kDhcp);
    // This hotspot server puts bridge-hs in scope. DHCP servers on that interface are judged,
    // whatever their own names are.
    router.addItem(kHotspot, {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                              {QStringLiteral("interface"), QStringLiteral("bridge-hs")}});
    // One server for each verdict: no script, an older stamp, the current source, and a script
    // without the program's stamp.
    const QList<std::pair<QString, QString>> servers = {
        {QStringLiteral("a"), QString()},
        {QStringLiteral("b"), QStringLiteral("# qm-ls-v0\n:log info old")},
        {QStringLiteral("c"), leaseScriptSource()},
        {QStringLiteral("d"), QStringLiteral(":log info mine")},
    };
    for (const auto& [name, script] : servers)
        router.addItem(kDhcp, {{QStringLiteral("name"), name},
                               {QStringLiteral("interface"), QStringLiteral("bridge-hs")},
                               {QStringLiteral("lease-script"), script}});
    // It has no script either, but no hotspot runs on its interface, so it must be missing from
    // the audit's text and from toWrite().
    router.addItem(kDhcp, {{QStringLiteral("name"), QStringLiteral("lan")},
                           {QStringLiteral("interface"), QStringLiteral("bridge")}});
    LeaseScriptService lease(commands());
    const LeaseScriptAudit a = test::run(lease.audit());
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(a.toWrite(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(a.foreign(), QStringList{QStringLiteral("d")});
    EXPECT_EQ(a.toString(), QStringLiteral("LeaseScriptAudit(a empty, b olderStamp, c current, d foreign)"));
    server->clearReceived();
    EXPECT_EQ(test::run(lease.install()), std::nullopt);
    EXPECT_EQ(writes().size(), 2);
    // "c" was current before and is checked too: together with the count of two writes, this shows
    // it kept its text without being written again.
    for (const char* n : {"a", "b", "c"})
        EXPECT_EQ(value(kDhcp, QString::fromLatin1(n), QStringLiteral("lease-script")),
                  std::optional<QString>(leaseScriptSource()))
            << n;
    EXPECT_EQ(value(kDhcp, QStringLiteral("d"), QStringLiteral("lease-script")),
              std::optional<QString>(QStringLiteral(":log info mine")));
    // The foreign script on "d" is still there, so it must not by itself make the audit ask for an
    // install.
    EXPECT_FALSE(test::run(lease.audit()).needsInstall());
}

TEST_F(LeaseSim, NoDhcpServerIsCleanAfterOneRead) {
    router.clearMenu(kDhcp);
    LeaseScriptService lease(commands());
    EXPECT_EQ(test::run(lease.audit()).toString(), QStringLiteral("LeaseScriptAudit()"));
    EXPECT_EQ(sent().size(), 1);
}

// A set that lands while its reply comes too late is read back, not named a failure.
TEST_F(EnforcementSim, ASetWhoseReplyIsLateIsReadBack) {
    using Install = std::function<QCoro::Task<std::optional<QString>>()>;
    // One late write per service: plant makes the rows that need it, command is the set to delay,
    // and menu, row, field and wanted say where the result must be found afterwards.
    struct Case {
        const char* name;
        QString command;
        std::function<void()> plant;
        Install install;
        QString menu;
        QString row;
        QString field;
        QString wanted;
    };
    const QList<Case> cases{
        {"pool narrowed", QStringLiteral("/ip/pool/set"),
         [this] {
             router.addItem(QStringLiteral("/ip/address"),
                            {{QStringLiteral("address"), QStringLiteral("10.10.8.1/22")},
                             {QStringLiteral("interface"), QStringLiteral("bridge-hs")}});
             router.addItem(kPools, {{QStringLiteral("name"), QStringLiteral("hs-pool-1")},
                                     {QStringLiteral("ranges"), QStringLiteral("10.10.8.1-10.10.11.254")}});
             router.addItem(kDhcp, {{QStringLiteral("name"), QStringLiteral("hs-dhcp")},
                                    {QStringLiteral("interface"), QStringLiteral("bridge-hs")},
                                    {QStringLiteral("address-pool"), QStringLiteral("hs-pool-1")}});
         },
         [this]() -> QCoro::Task<std::optional<QString>> {
             // The service is a local of the coroutine, so it lives until the awaited call ends.
             // Returning service.fix() directly would destroy it while the task is still running.
             HotspotPoolsService service(commands());
             co_return co_await service.fix();
         },
         kPools, QStringLiteral("hs-pool-1"), QStringLiteral("ranges"), QStringLiteral("10.10.8.2-10.10.11.254")},
        {"idle time-out set", QStringLiteral("/ip/hotspot/set"),
         [this] {
             router.addItem(kHotspot, {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                       {QStringLiteral("idle-timeout"), QStringLiteral("none")}});
         },
         [this]() -> QCoro::Task<std::optional<QString>> {
             HotspotIdleService service(commands());
             co_return co_await service.install();
         },
         kHotspot, QStringLiteral("hotspot1"), QStringLiteral("idle-timeout"), QStringLiteral("5m")},
        {"default-small made sfq", QStringLiteral("/queue/type/set"),
         [this] {
             // The base fixture may lack this table, and this test does not go through QueueSim,
             // so the table is defined on demand.
             if (!router.hasMenu(QStringLiteral("/queue/type"))) router.defineMenu(QStringLiteral("/queue/type"));
             router.addItem(QStringLiteral("/queue/type"), {{QStringLiteral("name"), QStringLiteral("default-small")},
                                                            {QStringLiteral("kind"), QStringLiteral("pfifo")},
                                                            {QStringLiteral("pfifo-limit"), QStringLiteral("10")}});
         },
         [this]() -> QCoro::Task<std::optional<QString>> {
             CustomerQueueService service(commands());
             co_return co_await service.install();
         },
         QStringLiteral("/queue/type"), QStringLiteral("default-small"), QStringLiteral("kind"), QStringLiteral("sfq")},
        {"lease script written", QStringLiteral("/ip/dhcp-server/set"),
         [this] {
             router.addItem(kHotspot, {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                       {QStringLiteral("interface"), QStringLiteral("bridge-hs")}});
             // The row has no lease-script field at all, which must count as an empty script and
             // lead to a write.
             router.addItem(kDhcp, {{QStringLiteral("name"), QStringLiteral("a")},
                                    {QStringLiteral("interface"), QStringLiteral("bridge-hs")}});
         },
         [this]() -> QCoro::Task<std::optional<QString>> {
             LeaseScriptService service(commands());
             co_return co_await service.install();
         },
         kDhcp, QStringLiteral("a"), QStringLiteral("lease-script"), leaseScriptSource()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of an earlier case would otherwise join this one: the hs-dhcp server of the pool
        // case sits on bridge-hs and would get a lease script as well.
        for (const QString& menu : {kPools, kDhcp, kHotspot, QStringLiteral("/ip/address")}) router.clearMenu(menu);
        c.plant();
        server->clearFaults();
        // Delays the set alone. Reads stay quick, so the service can look at the row while the
        // reply to its write is still outstanding.
        server->addFault(
            sim::SimFault{.kind = sim::SimFault::Kind::Delay, .command = c.command, .delay = std::chrono::seconds(20)});
        auto out = test::capture(c.install());
        // Each turn gives pending work up to 20 ms of real time and then moves the test clock by
        // one second. The 120 turns allow two minutes of test time against a delay of 20 seconds,
        // and the loop ends early once the task is done.
        for (int i = 0; i < 120 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, std::chrono::milliseconds(20));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(out->done);
        // Two optionals are nested here: the outer one is set when the task ended with a value,
        // and the inner one must be empty, because a text in it would name a failure.
        ASSERT_TRUE(out->value.has_value()) << out->errorText().toStdString();
        EXPECT_EQ(*out->value, std::nullopt) << out->value->value_or(QString()).toStdString();
        EXPECT_EQ(value(c.menu, c.row, c.field), std::optional<QString>(c.wanted)) << "the set landed";
    }
}

} // namespace pools_queue_lease_tests
} // namespace qm
