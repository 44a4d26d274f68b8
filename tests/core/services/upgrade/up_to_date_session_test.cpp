#include "core/services/upgrade/up_to_date_session.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

class UpToDateSessionTest : public ::testing::Test {
protected:
    void SetUp() override { UpToDateSession::reset(); }
    void TearDown() override { UpToDateSession::reset(); }
};

TEST_F(UpToDateSessionTest, HeldBackStepsAccumulateAndProgressMarkersAloneRecordNothing) {
    UpToDateSession::holdBack(QStringLiteral("r1"), {UpToDateStep::checking, UpToDateStep::rechecking});
    EXPECT_TRUE(UpToDateSession::heldBack(QStringLiteral("r1")).isEmpty());
    UpToDateSession::holdBack(QString(), {UpToDateStep::firewall});
    EXPECT_TRUE(UpToDateSession::heldBack(QString()).isEmpty());
    UpToDateSession::holdBack(QStringLiteral("r1"), {UpToDateStep::firewall, UpToDateStep::checking});
    UpToDateSession::holdBack(QStringLiteral("r1"), {UpToDateStep::lockout});
    EXPECT_EQ(UpToDateSession::heldBack(QStringLiteral("r1")),
              (QSet<UpToDateStep>{UpToDateStep::firewall, UpToDateStep::lockout}));
    EXPECT_TRUE(UpToDateSession::heldBack(QStringLiteral("r2")).isEmpty());
}

TEST_F(UpToDateSessionTest, ResetForgetsEveryRouter) {
    UpToDateSession::markCurrent(QStringLiteral("r1"));
    UpToDateSession::markCurrent(QString());
    UpToDateSession::holdBack(QStringLiteral("r2"), {UpToDateStep::plans});
    UpToDateSession::noteUndoNotSaved(QStringLiteral("r3"), true);
    EXPECT_TRUE(UpToDateSession::isCurrent(QStringLiteral("r1")));
    EXPECT_FALSE(UpToDateSession::isCurrent(QString()));
    EXPECT_TRUE(UpToDateSession::undoNotSaved(QStringLiteral("r3")));
    UpToDateSession::noteUndoNotSaved(QStringLiteral("r3"), false);
    EXPECT_FALSE(UpToDateSession::undoNotSaved(QStringLiteral("r3")));
    UpToDateSession::noteUndoNotSaved(QStringLiteral("r3"), true);
    UpToDateSession::reset();
    EXPECT_FALSE(UpToDateSession::isCurrent(QStringLiteral("r1")));
    EXPECT_TRUE(UpToDateSession::heldBack(QStringLiteral("r2")).isEmpty());
    EXPECT_FALSE(UpToDateSession::undoNotSaved(QStringLiteral("r3")));
}

TEST(UpToDateStepTest, OnlyTunnelAndPoolsAreHeavy) {
    EXPECT_EQ(upToDateHeavy(), (QList<UpToDateStep>{UpToDateStep::tunnel, UpToDateStep::hotspotPools}));
    EXPECT_EQ(upToDateKind(UpToDateStep::coreScheduler), UpToDateKind::repair);
    EXPECT_EQ(upToDateKind(UpToDateStep::clock), UpToDateKind::upgrade);
    EXPECT_EQ(upToDateStepValueName(UpToDateStep::rechecking), QStringLiteral("rechecking"));
    EXPECT_EQ(upToDateStepValueName(UpToDateStep::subscriberPage), QStringLiteral("subscriberPage"));
}

} // namespace
} // namespace qm
