// The undo snapshot's table reads through the relay's bridge, where an older
// RouterOS answers an empty table with "!empty".
#include "core/routeros/command_executor_service.h"
#include "core/services/enforcement/upgrade_undo_service.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_undo_store.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/relaysim/relay_sim.h"
#include "tools/relaysim/table_router_backend.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace qm {
namespace undo_relay_reads_tests {

const QString kTunnel = QStringLiteral("10.8.0.9");
const QString kPools = QStringLiteral("/ip/pool");

class UndoReadsViaRelay : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = backend.addRouter(kTunnel, QStringLiteral("admin"), QStringLiteral("pw"));
        r.emptyAsUnknownReply = true;
        backend.addRow(kTunnel, QStringLiteral("/system/resource"),
                       QJsonObject{{QStringLiteral("uptime"), QStringLiteral("1d2h")},
                                   {QStringLiteral("free-hdd-space"), QStringLiteral("9000000")}});
        backend.addRow(kTunnel, QStringLiteral("/system/clock"),
                       QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                   {QStringLiteral("time"), QStringLiteral("09:00:00")}});
        backend.addRow(kTunnel, kPools,
                       QJsonObject{{QStringLiteral("name"), QStringLiteral("hs-pool-1")},
                                   {QStringLiteral("ranges"), QStringLiteral("10.5.50.2-10.5.50.254")}});
        ASSERT_TRUE(relay.listen());
        channel = std::make_shared<CommandExecutorService>(
            ChannelMode::remote, RouterCredentials{kTunnel, 0, QStringLiteral("admin"), QStringLiteral("pw")},
            relay.baseAddress(), false, CommandChannelSettings{.clock = &clock});
    }
    void TearDown() override { channel->dispose(); }
    UpgradeUndoService service() {
        return UpgradeUndoService(
            routerCommandsOf(*channel),
            [this]() -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
                co_return std::make_unique<test::MemoryStore>(disk);
            },
            QStringLiteral("r1"), QString(), QString(), clock);
    }

    FakeClock clock;
    relaysim::TableRouterBackend backend;
    relaysim::RelaySim relay{backend};
    test::MemoryDisk disk;
    std::shared_ptr<CommandExecutorService> channel;
};

TEST_F(UndoReadsViaRelay, AnEmptyReplyWithCountZeroReadsAsAnEmptyTable) {
    UpgradeUndoService s = service();
    const UndoRecording rec = test::run(s.begin(std::make_shared<UndoCancel>(), {}, {}, {}, {}));
    ASSERT_EQ(rec.snapshot.tables.size(), undoMenus().size()) << "every table read, none left out";
    for (const auto& [path, rows] : rec.snapshot.tables) {
        if (path == kPools)
            EXPECT_EQ(rows.size(), 1);
        else
            EXPECT_TRUE(rows.isEmpty()) << path.toStdString();
    }
    EXPECT_EQ(disk.records(), QStringList{rec.record.name});

    // The upgrade adds one static DNS entry; every other table still answers "!empty".
    backend.addRow(kTunnel, QStringLiteral("/ip/dns/static"),
                   QJsonObject{{QStringLiteral("name"), QStringLiteral("router.lan")},
                               {QStringLiteral("address"), QStringLiteral("10.5.50.1")}});
    const std::optional<UpgradeUndoRecord> finished = test::run(s.finish(rec));
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->complete);
    ASSERT_EQ(finished->items.size(), 1) << "the empty tables read the same after";
    EXPECT_EQ(finished->items[0].op, UndoOp::added);
    EXPECT_EQ(finished->items[0].menu, QStringLiteral("/ip/dns/static"));
    EXPECT_EQ(disk.records(), QStringList{finished->name});

    int counts = 0;
    for (const relaysim::BridgeCall& c : relay.calls())
        if (c.params.contains(QStringLiteral("=count-only="))) ++counts;
    // Every table but the pools before, and every one but the pools and the DNS entries after.
    EXPECT_EQ(counts, (undoMenus().size() - 1) + (undoMenus().size() - 2))
        << "each empty answer is confirmed by a count";
}

TEST_F(UndoReadsViaRelay, AnEmptyReplyForATableThatHoldsRowsFailsTheRecord) {
    // The first table read answers "!empty" although the list holds a row.
    backend.addRow(kTunnel, QStringLiteral("/interface/list"),
                   QJsonObject{{QStringLiteral("name"), QStringLiteral("QM_HOTSPOT")}});
    relay.queueFault(relaysim::RelayFault::emptyTableReply);
    UpgradeUndoService s = service();
    const auto out = test::capture(s.begin(std::make_shared<UndoCancel>(), {}, {}, {}, {}));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_TRUE(out->error) << "a table that holds rows is never recorded as empty";
    EXPECT_TRUE(disk.records().isEmpty());
}

} // namespace undo_relay_reads_tests
} // namespace qm
