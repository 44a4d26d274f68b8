// The set-by-hand note over a loopback API session to a simulated router.
#include "core/services/clock/clock_mode_service.h"
#include "tests/tools/routersim/clock_sim_fixture.h"

namespace qm::test {
namespace clock_mode_service_tests {

const QString kNote = QStringLiteral("quillmeade_clock_manual");

class ClockModeServiceTest : public ClockSimFixture {
protected:
    bool hasNote() const {
        return router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), kNote).has_value();
    }
};

// A note write whose reply is lost after the router took it is judged by the
// router's scripts, not told as a warning; a refusal still is.
TEST_F(ClockModeServiceTest, ANoteWriteIsJudgedByTheRoutersScriptsWhenItsReplyIsLost) {
    struct Case {
        const char* name;
        bool mark;
        sim::SimFault::Kind fault;
        bool ok;
    };
    const Case cases[] = {
        {"note added, reply lost", true, sim::SimFault::Kind::DropAfter, true},
        {"note removed, reply lost", false, sim::SimFault::Kind::DropAfter, true},
        {"note add refused", true, sim::SimFault::Kind::Trap, false},
        {"note remove refused", false, sim::SimFault::Kind::Trap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterClockModeService service(*ch);
        router.clearMenu(QStringLiteral("/system/script"));
        if (!c.mark) {
            ASSERT_TRUE(await(service.markSetByHand()).ok());
        }
        server->clearReceived();
        const QString verb = c.mark ? QStringLiteral("/system/script/add") : QStringLiteral("/system/script/remove");
        sim::SimFault f;
        f.kind = c.fault;
        f.command = verb;
        server->addFault(f);

        const Outcome<void> out = await(c.mark ? service.markSetByHand() : service.clearSetByHand());
        EXPECT_EQ(out.ok(), c.ok) << (out.ok() ? std::string() : out.failure().text.toStdString());
        EXPECT_EQ(hasNote(), c.mark == c.ok) << "the warning says what the router holds";
        EXPECT_EQ(server->countReceived(verb), 1) << "the write is not sent again";
        if (!c.ok) {
            const char* said = c.mark ? "The router did not keep its note that the clock was set by hand"
                                      : "The router kept its note that the clock was set by hand";
            EXPECT_TRUE(out.failure().text.startsWith(QLatin1String(said))) << out.failure().text.toStdString();
        }
    }
}

} // namespace clock_mode_service_tests
} // namespace qm::test
