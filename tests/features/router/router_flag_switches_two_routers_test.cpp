// The lockout and router-sharing switches write only to the router they were
// pressed for: Back chosen while a switch is writing Front hears nothing of it.
#include "core/services/enrolment/router_flag_switches.h"

#include "tests/support/two_routers.h"

namespace router_flag_switches_two_routers_tests {

using namespace qm;
using namespace qm::test;

class FlagSwitchesOnTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters());
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        flags = std::make_unique<RouterFlagSwitches>(vm->session(), repo, clock);
    }
    void TearDown() override {
        flags.reset();
        TwoRouters::TearDown();
    }
    // Runs a switch to its end, moving fake time on while it waits.
    bool run(QCoro::Task<bool> task) {
        auto out = capture(std::move(task));
        for (int i = 0; i < 30 && !out->done; ++i) {
            spinUntil([&] { return out->done; }, std::chrono::milliseconds(300));
            if (!out->done) clock.advance(std::chrono::seconds(1));
        }
        EXPECT_TRUE(out->done);
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(false);
    }
    static bool lockoutOn(const sim::SimRouter& r) {
        return r.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("QM-lockout"))
            .has_value();
    }
    std::unique_ptr<RouterFlagSwitches> flags;
};

TEST_F(FlagSwitchesOnTwoRouters, ALockoutSwitchStoppedByAnotherRoutersSelectionSendsItNothing) {
    // Back is chosen the moment Front hears the switch's first write.
    selectBackWhenFrontHears([](const QStringList& w) { return CommandExecutorService::isWriteCommand(w); });
    const bool took = run(flags->setLockoutEnabled(true));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_FALSE(took);
    EXPECT_TRUE(writesOf(*backServer).isEmpty()) << writesOf(*backServer).first().join(' ').toStdString();
    EXPECT_FALSE(lockoutOn(back));
    ASSERT_TRUE(flags->lockoutNotice());
    EXPECT_TRUE(flags->lockoutNotice()->contains(
        QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.")))
        << flags->lockoutNotice()->toStdString();
}

TEST_F(FlagSwitchesOnTwoRouters, ASharingSwitchStoppedByAnotherRoutersSelectionSendsItNothing) {
    selectBackWhenFrontHears([](const QStringList& w) { return CommandExecutorService::isWriteCommand(w); });
    const bool took = run(flags->setBlockRouterSharing(true));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_FALSE(took);
    EXPECT_TRUE(writesOf(*backServer).isEmpty()) << writesOf(*backServer).first().join(' ').toStdString();
    ASSERT_TRUE(flags->sharingMessage());
    EXPECT_TRUE(flags->sharingMessage()->contains(
        QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.")))
        << flags->sharingMessage()->toStdString();
}

TEST_F(FlagSwitchesOnTwoRouters, PressedAfterTheSwitchTheyActOnTheRouterNowSelectedOnly) {
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    const qsizetype frontFrom = frontServer->received().size();
    EXPECT_TRUE(run(flags->setLockoutEnabled(true)));
    EXPECT_TRUE(lockoutOn(back));
    EXPECT_FALSE(lockoutOn(front));
    EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
}

} // namespace router_flag_switches_two_routers_tests
