// Upgrade & Repair on a simulated router that stops answering while the press
// checks it: the press says the router stopped answering and writes nothing.
#include "core/services/membership/membership_scopes.h"
#include "tests/support/router_faces.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"

namespace qm::diagnosetest {
namespace {

using namespace std::chrono_literals;
using S = UpToDateStep;

// Compared as a whole string: the paused rows need exactly this text in errorText(), and the held
// row needs anything else, so a change of wording must be made here too.
const QString kRouterStoppedText = QStringLiteral(
    "The router stopped answering during Upgrade & Repair; nothing after that step was sent. Try again when it "
    "answers.");

struct Row {
    const char* name;
    // The read at which the router goes silent.
    const char* at;
    // Silent from then on; else only that one read is held.
    bool paused;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure output;
// without it the struct would be dumped as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DiagnoseUnanswered : public DiagnoseSim, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        DiagnoseSim::SetUp();
        admin.shop.current = {ShopPermission::routerAdmin};
    }
    // Silences the router the moment it receives `command`.
    QMetaObject::Connection silenceAt(const QString& command, bool paused) {
        // The fault is added from inside the signal handler, as the sentence arrives, so reads
        // before the chosen one are answered normally. A paused fault names no command and sets
        // times to -1; a held one names the command and keeps the default count.
        return QObject::connect(sim->server.get(), &sim::RouterSimServer::sentenceReceived, [this, command, paused] {
            // A press may send the same read more than once; this latch adds the fault only for
            // the first, and the test later uses it as proof that the read happened.
            if (silenced_) return;
            const auto& received = sim->server->received();
            // value(0) gives an empty string for a sentence without words, so such a sentence
            // simply does not match.
            if (received.isEmpty() || received.last().words.value(0) != command) return;
            silenced_ = true;
            sim::SimFault stall;
            stall.kind = sim::SimFault::Kind::Stall;
            if (paused)
                stall.times = -1;
            else
                stall.command = command;
            sim->server->addFault(stall);
        });
    }
    MembershipScopes admin;
    bool silenced_ = false;
};

TEST_P(DiagnoseUnanswered, ThePressSaysWhetherTheRouterStoppedAnsweringAndWritesNothingAfter) {
    const Row row = GetParam();
    disableCoreScheduler();
    dropCookieLogin();
    auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, UpgradeWriting());
    awaitVoid(model->runDiagnostics(false));
    ASSERT_EQ(model->due(), (QList<S>{S::coreScheduler, S::loginMethods})) << describe(*model);
    const qsizetype before = sentCount();
    // Connected only after the diagnosis has finished, because that run may send the same reads
    // and would trip the fault before the press starts.
    const QMetaObject::Connection watch = silenceAt(QString::fromLatin1(row.at), row.paused);
    auto press = test::capture(model->upgradeAndRepair());
    // Here waited counts simulated seconds: up to 180 turns of 5 s make 900 s for the press's
    // timeouts to expire, while each turn spends at most about 20 ms of real time letting queued
    // work run.
    for (int waited = 0; !press->done && waited < 900; waited += 5) {
        clock.advance(5s);
        test::spinUntil([&] { return press->done; }, 20ms);
    }
    QObject::disconnect(watch);
    ASSERT_TRUE(press->done);
    // Without this check a press that never sent the read would pass the held row without testing
    // anything.
    ASSERT_TRUE(silenced_) << "the router heard " << row.at;
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->pressing());
    if (row.paused) {
        EXPECT_EQ(model->errorText(), std::optional<QString>(kRouterStoppedText));
        ASSERT_TRUE(model->upgradeResult());
        // The result's own account and the sentences the simulator received are checked
        // separately, so a write that was sent but not reported still fails the test.
        EXPECT_TRUE(model->upgradeResult()->written.isEmpty());
        EXPECT_TRUE(writesIn(sentSince(before)).isEmpty()) << writesIn(sentSince(before)).join('\n').toStdString();
    } else {
        // One held read is that read's failure; the router answers the rest.
        EXPECT_NE(model->errorText(), std::optional<QString>(kRouterStoppedText));
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, DiagnoseUnanswered,
                         ::testing::Values(Row{"scriptsRead", "/system/script/print", true},
                                           Row{"loginMethodsRead", "/ip/hotspot/profile/print", true},
                                           Row{"oneReadHeld", "/ip/hotspot/profile/print", false}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qm::diagnosetest
