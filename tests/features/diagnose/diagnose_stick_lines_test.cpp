// The lines of written steps still due after the re-check: the plan fields
// that did not read back are named. And the refresh of the router's cloud
// flags, which a check starts beside its reads.
#include "features/diagnose/service/diagnose_engine.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::diagnose_stick_lines_tests {
namespace {

using S = UpToDateStep;

// A router feature that only knows the last stale-plan read's faults.
class FaultsOnly : public DiagnoseRouterLink {
public:
    // The map is plan name to the fields that did not read back, and planFaults() hands it over
    // unchanged. The other overrides finish at once with empty or neutral answers, so the lines
    // under test can depend on nothing but these faults and the steps passed in.
    explicit FaultsOnly(QMap<QString, QStringList> faults) : faults_(std::move(faults)) {}
    bool alive() const override { return true; }
    SelectedRouter* selection() const override { return nullptr; }
    Clock& clock() const override { return Clock::system(); }
    QCoro::Task<QStringList> staleProfileNames(CheckReads*) override { co_return QStringList{}; }
    QCoro::Task<QStringList> checkWireGuard(CheckReads*) override { co_return QStringList{}; }
    QMap<QString, QStringList> planFaults() const override { return faults_; }
    QCoro::Task<int> refreshProfileScripts(BoundRouter, std::function<void(int, int)>) override { co_return 0; }
    QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() override { co_return std::nullopt; }
    QCoro::Task<> setUpgradeHold(std::optional<UpgradeHold>) override { co_return; }
    QCoro::Task<bool> setAutoDeleteInterval(AutoDeleteInterval) override { co_return true; }
    std::optional<QString> autoDeleteSaveError() const override { return std::nullopt; }
    void noteEntryChecked(const QString&, bool) override {}

private:
    QMap<QString, QStringList> faults_;
};

TEST(DiagnoseStickLines, PlanFieldsThatDidNotReadBackAreNamedOnceInFirstSeenOrder) {
    struct Case {
        const char* name;
        QMap<QString, QStringList> faults;
        QList<S> steps;
        QStringList lines;
    };
    // The second case pins both order and duplicates. QMap walks its keys sorted, so "1h" gives
    // on-login and rate-limit, then "2h" gives rate-limit again, which is dropped, and
    // shared-users. The line therefore reads "on-login, rate-limit, shared-users". With no faults
    // known, the plans line falls back to a general wording.
    const Case cases[] = {
        {"no faults known", {}, {S::plans}, {QStringLiteral("plans: a field didn't read back")}},
        {"two plans share a field",
         {{QStringLiteral("1h"), {QStringLiteral("on-login"), QStringLiteral("rate-limit")}},
          {QStringLiteral("2h"), {QStringLiteral("rate-limit"), QStringLiteral("shared-users")}}},
         {S::coreScheduler, S::plans},
         {QStringLiteral("coreScheduler: still due after the write"),
          QStringLiteral("plans: on-login, rate-limit, shared-users didn't read back")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine and link for each case, so faults of one case cannot leak into the next.
        auto engine = std::make_shared<DiagnoseEngine>(std::make_shared<FaultsOnly>(c.faults));
        EXPECT_EQ(engine->didNotStickLines(c.steps), c.lines);
    }
}

// A router feature whose cloud flags answer only once the test lets them.
class SlowFlags final : public FaultsOnly {
public:
    SlowFlags() : FaultsOnly({}) {}
    QCoro::Task<std::optional<UpgradeHold>> refreshUpgradeHold() override {
        ++calls;
        // The coroutine keeps its own share of the flag. The loop then reads no member after a
        // suspension, and the flag outlives the link if the test drops that first.
        const std::shared_ptr<bool> open = release;
        while (!*open) co_await NextTurn{};
        co_return std::nullopt;
    }
    int calls = 0;
    std::shared_ptr<bool> release = std::make_shared<bool>(false);
};

// QCoro tasks run eagerly up to their first suspension, so the call count can be read right after
// runDiagnostics() returns, before the event loop has turned. A refresh started later in the check
// would still show 0 there.
TEST(DiagnoseFlagsRead, TheFlagsAreAskedAsTheCheckStartsAndTheCheckEndsOnlyOnceTheyAnswered) {
    auto link = std::make_shared<SlowFlags>();
    auto engine = std::make_shared<DiagnoseEngine>(link);
    auto run = test::capture(engine->runDiagnostics(false));
    EXPECT_EQ(link->calls, 1) << "asked at the start, beside the router's reads";
    // Several turns give the other reads time to finish, so that a check which did not wait for
    // the flags would have ended by now.
    for (int i = 0; i < 5; ++i) test::drainEvents();
    EXPECT_FALSE(run->done) << "the lockout and status-page steps wait for the flags";
    EXPECT_TRUE(engine->running());
    *link->release = true;
    ASSERT_TRUE(test::spinUntil([&] { return run->done; }));
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(link->calls, 1) << "once a check";

    // A model made for one router takes that record's flags: no refresh.
    RouterModel own;
    // The flag is already released, so this second check could not hang on it. What tells the two
    // apart is the call count, which has to stay at 1 from the first check.
    own.id = QStringLiteral("r-1");
    auto lean = std::make_shared<DiagnoseEngine>(link, own, true);
    auto leanRun = test::capture(lean->runDiagnostics(false));
    ASSERT_TRUE(test::spinUntil([&] { return leanRun->done; }));
    EXPECT_EQ(link->calls, 1);
}

} // namespace
} // namespace qm::diagnose_stick_lines_tests
