// The lockout and router-sharing switches write only to the router they were
// pressed for: Back chosen while a switch is writing Front hears nothing of it,
// and a lockout install already started ends whole on Front.
#include "core/services/enrolment/router_flag_switches.h"

#include "l10n/app_localizations.h"
#include "tests/support/two_routers.h"

namespace router_flag_switches_two_routers_tests {

using namespace qm;
using namespace qm::test;

const AppLocalizations& inEnglish() { return AppLocalizations::lookup(QStringLiteral("en")); }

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

// Back chosen at the install's first write on Front: the install, once
// started, is whole on Front, and Back hears nothing of it.
TEST_F(FlagSwitchesOnTwoRouters, ALockoutSwitchLeftAtItsFirstWriteEndsWholeOnItsRouterAndSendsBackNothing) {
    selectBackWhenFrontHears([](const QStringList& w) { return CommandExecutorService::isWriteCommand(w); });
    const bool took = run(flags->setLockoutEnabled(true));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_TRUE(took) << flags->lockoutSwitchProblem(inEnglish()).value_or(QString()).toStdString();
    EXPECT_TRUE(writesOf(*backServer).isEmpty()) << writesOf(*backServer).first().join(' ').toStdString();
    EXPECT_FALSE(lockoutOn(back));
    EXPECT_TRUE(lockoutOn(front));
    EXPECT_TRUE(
        front.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), QStringLiteral("QM-lockout")))
        << "not half made";
    EXPECT_FALSE(flags->lockoutSwitchProblem(inEnglish()));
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
