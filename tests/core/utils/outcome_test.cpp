#include "core/utils/failure_text.h"
#include "core/utils/outcome.h"

#include <gtest/gtest.h>

namespace outcome_tests {

// The one failure text keeps the channel's words and hides the secrets in them.
TEST(Outcome, FailureOfCarriesKindAndRedactedText) {
    const auto trap = std::make_exception_ptr(qm::AppException(
        QStringLiteral("Exception: [/ppp/secret/add, =name=u1, =password=s3cret]"), qm::FailureKind::routerTrap));
    EXPECT_EQ(qm::failureText(trap), QStringLiteral("Exception: [/ppp/secret/add, =name=u1, =password=<hidden>]"));
    const qm::Failure f = qm::failureOf(trap);
    EXPECT_EQ(f.kind, qm::FailureKind::routerTrap);
    EXPECT_EQ(f.text, qm::failureText(trap));
    EXPECT_EQ(qm::failureOf(std::make_exception_ptr(std::runtime_error("plain"))),
              (qm::Failure{qm::FailureKind::general, QStringLiteral("plain")}));
}

TEST(Outcome, HoldsTheValueOrTheFailure) {
    const qm::Outcome<QString> done(QStringLiteral("*1"));
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.value(), QStringLiteral("*1"));
    EXPECT_EQ(done.valueOr(QStringLiteral("none")), QStringLiteral("*1"));

    const qm::Outcome<QString> failed(qm::Failure{qm::FailureKind::timeout, QStringLiteral("did not answer")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure().kind, qm::FailureKind::timeout);
    EXPECT_EQ(failed.valueOr(QStringLiteral("none")), QStringLiteral("none"));

    EXPECT_TRUE(qm::Outcome<void>().ok());
    const qm::Outcome<void> refused(qm::Failure{qm::FailureKind::notFound, QStringLiteral("gone")});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().text, QStringLiteral("gone"));
}

} // namespace outcome_tests
