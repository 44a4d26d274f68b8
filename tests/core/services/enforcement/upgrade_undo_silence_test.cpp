// An undo whose write lands without its reply, on the simulator: the router
// is read again, the result says what it holds, and a second undo finishes
// what the first left half done.
#include "core/services/enforcement/upgrade_undo_service.h"

#include "tests/core/services/enrolment/enrolment_sim_fixture.h"
#include "tests/support/memory_undo_store.h"
#include "tests/support/task_outcome.h"

#include <gtest/gtest.h>

namespace qm {
namespace upgrade_undo_silence_tests {

using namespace std::chrono_literals;
using F = sim::SimFault::Kind;

const QString kFilter = QStringLiteral("/ip/firewall/filter");
const QString kFasttrack = QStringLiteral("defconf: fasttrack");

// The rule the upgrade scoped: before, its unscoped form, after, the scoped one.
class UndoSilence : public test::EnrolmentSim {
protected:
    void SetUp() override {
        EnrolmentSim::SetUp();
        for (const char* c : {"A", "B"})
            router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("forward")},
                                     {QStringLiteral("action"), QStringLiteral("accept")},
                                     {QStringLiteral("comment"), QString::fromLatin1(c)}});
        router.addItem(kFilter, {{QStringLiteral("chain"), QStringLiteral("forward")},
                                 {QStringLiteral("action"), QStringLiteral("fasttrack-connection")},
                                 {QStringLiteral("connection-state"), QStringLiteral("established,related")},
                                 {QStringLiteral("comment"), kFasttrack}});
    }

    UpgradeUndoService service() {
        return UpgradeUndoService(
            commands(),
            [this]() -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
                co_return std::make_unique<test::MemoryStore>(disk);
            },
            QStringLiteral("r1"), QStringLiteral("ma@shop"), QStringLiteral("3.1.0"), clock);
    }

    // The upgrade: the rule scoped to the hotspot's traffic (written as a new
    // rule that replaces the old one, which ends up at the top).
    UpgradeUndoRecord upgrade(UpgradeUndoService& s) {
        const UndoRecording rec = test::run(s.begin(std::make_shared<UndoCancel>(), {}, {}, {}, {}));
        const QString id = fasttrackIds().value(0);
        test::run(commands()({kFilter + QStringLiteral("/set"), QStringLiteral("=.id=") + id,
                              QStringLiteral("=src-address-list=!qm-hotspot")},
                             12s));
        const QString a =
            router.findItem(kFilter, QStringLiteral("comment"), QStringLiteral("A"))->value(QStringLiteral(".id"));
        test::run(commands()(
            {kFilter + QStringLiteral("/move"), QStringLiteral("=numbers=") + id, QStringLiteral("=destination=") + a},
            12s));
        const auto done = test::run(s.finish(rec));
        EXPECT_TRUE(done);
        return done ? *done : UpgradeUndoRecord{};
    }

    QStringList fasttrackIds() const {
        QStringList out;
        for (const sim::SimItem& i : router.items(kFilter))
            if (i.value(QStringLiteral("comment")) == kFasttrack) out << i.value(QStringLiteral(".id"));
        return out;
    }
    // Fasttrack rules by scope: "scoped" and "unscoped", in the router's order.
    QStringList fasttracks() const {
        QStringList out;
        for (const sim::SimItem& i : router.items(kFilter))
            if (i.value(QStringLiteral("comment")) == kFasttrack)
                out << (i.contains(QStringLiteral("src-address-list")) ? QStringLiteral("scoped")
                                                                       : QStringLiteral("unscoped"));
        return out;
    }
    QStringList comments() const {
        QStringList out;
        for (const sim::SimItem& i : router.items(kFilter)) out << i.value(QStringLiteral("comment"));
        return out;
    }
    bool asBefore() const {
        return fasttracks() == QStringList{QStringLiteral("unscoped")} &&
               comments() == (QStringList{QStringLiteral("A"), QStringLiteral("B"), kFasttrack});
    }

    // Runs an undo, moving the clock on while it waits for an answer.
    UndoResult undoDriven(UpgradeUndoService& s, const UpgradeUndoRecord& record) {
        auto out = test::capture(s.undo(record));
        for (int i = 0; i < 400 && !out->done; ++i) {
            test::spinUntil([&] { return out->done; }, 20ms);
            if (!out->done) clock.advance(1s);
        }
        EXPECT_TRUE(out->done) << "the undo never ended";
        return out->value ? *out->value : UndoResult{};
    }

    test::MemoryDisk disk;
};

struct SilenceRow {
    const char* name;
    sim::SimFault fault;
};

// The undo of the scoped rule writes: add the unscoped one, remove the scoped
// one, move the unscoped one back to its place.
const char* const kSteps[] = {"/add", "/remove", "/move"};

class UndoSilenceTable : public UndoSilence, public ::testing::WithParamInterface<std::tuple<int, int>> {};

const SilenceRow kFaults[] = {
    {"lost reply", sim::SimFault{.kind = F::DropAfter, .afterSentences = 0}},
    {"late reply", sim::SimFault{.kind = F::Delay, .delay = 20s}},
    {"restart", sim::SimFault{.kind = F::Restart, .delay = 30s}},
};

TEST_P(UndoSilenceTable, TheResultSaysWhatTheRouterHoldsAndARecordStaysUntilItMatches) {
    const auto [faultAt, stepAt] = GetParam();
    const SilenceRow& row = kFaults[faultAt];
    const QString step = kFilter + QString::fromLatin1(kSteps[stepAt]);
    SCOPED_TRACE(std::string(row.name) + " at " + step.toStdString());
    UpgradeUndoService s = service();
    const UpgradeUndoRecord record = upgrade(s);
    ASSERT_FALSE(record.items.isEmpty());

    sim::SimFault fault = row.fault;
    fault.command = step;
    server->addFault(fault);
    const UndoResult first = undoDriven(s, record);
    // The router back (a restart is over, a late reply came).
    clock.advance(60s);
    test::spinUntil([] { return false; }, 50ms);

    const bool matches = asBefore();
    EXPECT_EQ(first.finished(), matches) << "a record is dropped only when the router is as before";
    const bool half = fasttracks() == (QStringList{QStringLiteral("unscoped"), QStringLiteral("scoped")}) ||
                      fasttracks() == (QStringList{QStringLiteral("scoped"), QStringLiteral("unscoped")});
    bool saidHalf = false;
    bool saidSilent = false;
    for (const UndoFailure& f : first.failed) {
        saidHalf |= f.reason == undo_reasons::kHalfBack;
        saidSilent |= f.reason == undo_reasons::kStoppedAnswering;
    }
    if (saidHalf) {
        EXPECT_TRUE(half) << "half restored means both rules are there";
    }
    if (half) {
        EXPECT_TRUE(saidHalf || saidSilent) << "both rules there is never reported restored";
    }
    bool ruleRestored = false;
    for (const UndoItem& i : first.restored) ruleRestored |= i.op == UndoOp::changed;
    if (ruleRestored) {
        EXPECT_EQ(fasttracks(), QStringList{QStringLiteral("unscoped")}) << "restored means only the old rule";
    }

    // The next undo finishes the work and only then may the record go.
    const UndoResult second = undoDriven(s, record);
    EXPECT_TRUE(second.finished());
    EXPECT_TRUE(asBefore()) << comments().join(QLatin1Char(',')).toStdString() << " / "
                            << fasttracks().join(QLatin1Char(',')).toStdString();
}

std::string silenceRowName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    static const char* const kFault[] = {"LostReply", "LateReply", "Restart"};
    static const char* const kStep[] = {"Add", "Remove", "Move"};
    return std::string(kFault[std::get<0>(info.param)]) + "At" + kStep[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryWriteStep, UndoSilenceTable,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, 3)), silenceRowName);

// The fault of the field: the add landed, its reply was lost, and the
// earlier undo took the unscoped rule for done and dropped the record.
TEST_F(UndoSilence, AnAddThatLandedWithoutItsReplyIsHalfRestoredNotDone) {
    UpgradeUndoService s = service();
    const UpgradeUndoRecord record = upgrade(s);
    server->addFault(sim::SimFault{.kind = F::DropAfter, .command = kFilter + QStringLiteral("/add")});
    const UndoResult first = undoDriven(s, record);
    QStringList both = fasttracks();
    both.sort();
    EXPECT_EQ(both, (QStringList{QStringLiteral("scoped"), QStringLiteral("unscoped")})) << "both rules there";
    ASSERT_FALSE(first.failed.isEmpty());
    EXPECT_EQ(first.failed[0].reason, undo_reasons::kHalfBack);
    EXPECT_FALSE(first.finished()) << "the record is kept";

    server->clearReceived();
    const UndoResult second = undoDriven(s, record);
    EXPECT_TRUE(second.failed.isEmpty());
    EXPECT_TRUE(second.finished());
    EXPECT_TRUE(asBefore());
    EXPECT_FALSE(writes().contains(kFilter + QStringLiteral("/add"))) << "the earlier rule is not added twice";
}

} // namespace upgrade_undo_silence_tests
} // namespace qm
