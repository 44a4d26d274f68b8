#include "tests/features/lan/vlan_migration_sim_fixture.h"

#include "features/lan/service/vlan_migration_service.h"

#include <cctype>
#include <string>

namespace qm::vlan_migration_faults_tests {
namespace {

using vlan_migration_sim::MigrationSim;
using Kind = sim::SimFault::Kind;

enum class Told { verified, notArmed, armed, consistent };

struct Row {
    const char* name;
    Kind kind;
    // The sentence hit: the `after`-th "/system/script/add" or "/system/script/run".
    const char* command;
    int after;
    Told told;
};

// The run's writes: adds are the payload (0), then the arm (1), the unblock,
// the migration and the disarm scripts; runs are the arm (0), the unblock (1),
// the migration (2) and the disarm (3).
const Row kRows[] = {
    {"payload add, reply lost", Kind::DropAfter, "/system/script/add", 0, Told::notArmed},
    {"payload add, reply late", Kind::Delay, "/system/script/add", 0, Told::notArmed},
    {"payload add, restart", Kind::Restart, "/system/script/add", 0, Told::notArmed},
    {"arm add, reply lost", Kind::DropAfter, "/system/script/add", 1, Told::notArmed},
    {"arm run, reply lost", Kind::DropAfter, "/system/script/run", 0, Told::notArmed},
    {"arm run, reply late", Kind::Delay, "/system/script/run", 0, Told::notArmed},
    {"arm run, restart", Kind::Restart, "/system/script/run", 0, Told::notArmed},
    {"unblock run, reply lost", Kind::DropAfter, "/system/script/run", 1, Told::armed},
    {"unblock run, reply late", Kind::Delay, "/system/script/run", 1, Told::armed},
    {"unblock run, restart", Kind::Restart, "/system/script/run", 1, Told::armed},
    {"migration run, reply late", Kind::Delay, "/system/script/run", 2, Told::verified},
    {"migration run, restart", Kind::Restart, "/system/script/run", 2, Told::consistent},
    {"disarm run, reply lost", Kind::DropAfter, "/system/script/run", 3, Told::verified},
    {"disarm run, reply late", Kind::Delay, "/system/script/run", 3, Told::verified},
    {"disarm run, restart", Kind::Restart, "/system/script/run", 3, Told::verified},
};

class MigrationFaults : public MigrationSim, public testing::WithParamInterface<Row> {};

TEST_P(MigrationFaults, AfterAWriteWithoutItsReplyTheTextTellsWhatTheRouterHolds) {
    const Row& row = GetParam();
    {
        VlanMigrationViewModel& m = model();
        ASSERT_TRUE(preflight());
        sim::SimFault fault{.kind = row.kind, .command = QString::fromLatin1(row.command), .after = row.after};
        if (row.kind == Kind::Delay) fault.delay = std::chrono::seconds(120);
        if (row.kind == Kind::Restart) fault.delay = std::chrono::seconds(20);
        server->addFault(fault);
        // Past the longest deadline of a write (the payload add's).
        const bool verified = migrate(std::chrono::seconds(120));
        const QString text = m.error().value_or(QString());
        const bool armed = has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback"));
        EXPECT_FALSE(text.contains(QStringLiteral("not known"))) << text.toStdString();

        const bool saysArmed = text.contains(QStringLiteral("still armed")) ||
                               text.startsWith(QStringLiteral("Verification failed \u2014 the router will restore"));
        const bool saysNotArmed = text.contains(QStringLiteral("No rollback is armed"));
        if (verified) {
            EXPECT_FALSE(armed) << "a verified run leaves no rollback";
        } else {
            EXPECT_NE(saysArmed, saysNotArmed) << text.toStdString();
            EXPECT_EQ(armed, saysArmed) << text.toStdString();
        }
        switch (row.told) {
        case Told::verified: EXPECT_TRUE(verified) << text.toStdString(); break;
        case Told::notArmed:
            EXPECT_FALSE(verified);
            EXPECT_TRUE(saysNotArmed) << text.toStdString();
            EXPECT_FALSE(has(QStringLiteral("/file"), QStringLiteral("qm_pre_vlan.backup")));
            break;
        case Told::armed: EXPECT_TRUE(saysArmed) << text.toStdString(); break;
        case Told::consistent: break;
        }
        if (armed && text.contains(QStringLiteral("still armed"))) {
            // The time told is the scheduler's.
            const QString start = router
                                      .findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"),
                                                QStringLiteral("qm_rollback"))
                                      ->value(QStringLiteral("start-time"));
            EXPECT_TRUE(text.contains(QStringLiteral("at about ") + start.left(5) + QStringLiteral(" router time")))
                << text.toStdString() << " / " << start.toStdString();
        }
        if (saysNotArmed) {
            EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
            EXPECT_TRUE(text.contains(QStringLiteral("layout was not changed")));
        }

        // Past the fire time the router is as the text said.
        server->clearFaults();
        clock.advance(std::chrono::minutes(11));
        test::drainEvents();
        if (saysArmed || saysNotArmed) {
            EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
            EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
        }
        if (saysArmed) {
            EXPECT_EQ(schedulers->runsOf(QStringLiteral("qm_rollback")), 1);
        }
        if (verified || saysNotArmed) {
            EXPECT_EQ(schedulers->runsOf(QStringLiteral("qm_rollback")), 0);
        }
        if (verified) {
            EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
        }
    }
}

// A port name the channel's guard would rewrite ("?????-?" in the script) is a
// blocker of the preflight, and a run over such a plan sends nothing.
TEST_F(MigrationSim, ANameTheGuardWouldRewriteIsRefusedBeforeAnythingIsWritten) {
    const QString myanmar = QStringLiteral("\u1000\u1031\u102C\u1004\u103A\u1010\u102C-3");
    const auto port = router.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"),
                                      QStringLiteral("ether3"));
    ASSERT_TRUE(port);
    router.updateItem(QStringLiteral("/interface/bridge/port"), port->value(QStringLiteral(".id")),
                      {{QStringLiteral("interface"), myanmar}});
    iface(myanmar, QStringLiteral("ether"));
    VlanMigrationViewModel& m = model();
    EXPECT_FALSE(preflight());
    const QString blocker = QStringLiteral("The port name \"") + myanmar +
                            QStringLiteral("\" holds \"\u1000\", which cannot reach the router unchanged: the "
                                           "migration would name another port. Rename it using English letters, "
                                           "numbers and symbols only.");
    EXPECT_TRUE(issueTexts().contains(QStringLiteral("BLOCKER: ") + blocker)) << issueTexts().join('\n').toStdString();
    EXPECT_FALSE(m.mayMigrate());
    ASSERT_TRUE(m.plan() && m.snapshot());

    server->clearReceived();
    VlanMigrationService service(*selection.bind(), clock);
    auto run = test::capture(service.migrate(*m.plan(), *m.snapshot(), vlan_migration_sim::kPassword, {}));
    ASSERT_TRUE(test::drive(clock, [&] { return run->done; }));
    ASSERT_TRUE(run->value);
    EXPECT_EQ(run->value->end, VlanRunEnd::notStarted);
    EXPECT_TRUE(run->value->text.startsWith(blocker)) << run->value->text.toStdString();
    EXPECT_EQ(server->received().size(), 0);
}

std::string rowName(const testing::TestParamInfo<Row>& info) {
    std::string out;
    for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Writes, MigrationFaults, testing::ValuesIn(kRows), rowName);

} // namespace
} // namespace qm::vlan_migration_faults_tests
