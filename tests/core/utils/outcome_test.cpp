#include "core/utils/failure_text.h"
#include "core/utils/outcome.h"
#include "core/utils/outcome_or_thrown.h"
#include "core/utils/outcome_task.h"
#include "tests/support/task_outcome.h"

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

namespace {
QCoro::Task<int> answer(bool fail) {
    if (fail) throw qm::TimeoutException(QStringLiteral("TimeoutException: [/user/set, =password=s3cret]"));
    co_return 42;
}
QCoro::Task<> finish(bool fail) {
    if (fail) throw std::runtime_error("disk full");
    co_return;
}
} // namespace

// A task that throws gives its failure as a value: kind kept, secrets hidden.
TEST(Outcome, OfATaskCatchesWhatItThrows) {
    const auto done = qm::test::capture(qm::outcomeOf(answer(false)));
    ASSERT_TRUE(done->done && done->value);
    ASSERT_TRUE(done->value->ok());
    EXPECT_EQ(done->value->value(), 42);

    const auto failed = qm::test::capture(qm::outcomeOf(answer(true)));
    ASSERT_TRUE(failed->done && failed->value) << failed->errorText().toStdString();
    ASSERT_FALSE(failed->value->ok());
    EXPECT_EQ(
        failed->value->failure(),
        (qm::Failure{qm::FailureKind::timeout, QStringLiteral("TimeoutException: [/user/set, =password=<hidden>]")}));

    const auto ended = qm::test::capture(qm::outcomeOf(finish(false)));
    ASSERT_TRUE(ended->done && ended->value);
    EXPECT_TRUE(ended->value->ok());
    const auto stopped = qm::test::capture(qm::outcomeOf(finish(true)));
    ASSERT_TRUE(stopped->done && stopped->value);
    EXPECT_EQ(stopped->value->failure(), (qm::Failure{qm::FailureKind::general, QStringLiteral("disk full")}));
}

namespace {
QCoro::Task<qm::Outcome<int>> told(int how) {
    if (how == 2) throw qm::TimeoutException(QStringLiteral("TimeoutException: [/login, =password=s3cret]"));
    if (how == 1) co_return qm::Outcome<int>(qm::Failure{qm::FailureKind::notFound, QStringLiteral("gone")});
    co_return qm::Outcome<int>(7);
}
} // namespace

// A task that gives an outcome keeps it; what it throws instead (a deadline
// around it) becomes the outcome's failure.
TEST(Outcome, OfAnOutcomeTaskKeepsItsOutcomeOrTakesWhatItThrew) {
    const struct {
        int how;
        std::optional<int> value;
        qm::Failure failure;
    } cases[] = {
        {0, 7, {}},
        {1, std::nullopt, {qm::FailureKind::notFound, QStringLiteral("gone")}},
        {2, std::nullopt, {qm::FailureKind::timeout, QStringLiteral("TimeoutException: [/login, =password=<hidden>]")}},
    };
    for (const auto& c : cases) {
        const auto out = qm::test::capture(qm::outcomeOrThrown(told(c.how)));
        ASSERT_TRUE(out->done && out->value) << c.how << out->errorText().toStdString();
        ASSERT_EQ(out->value->ok(), c.value.has_value()) << c.how;
        if (c.value)
            EXPECT_EQ(out->value->value(), *c.value);
        else
            EXPECT_EQ(out->value->failure(), c.failure) << c.how;
    }
}

} // namespace outcome_tests
