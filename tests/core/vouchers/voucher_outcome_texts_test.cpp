#include "core/vouchers/voucher_outcome_texts.h"
#include "l10n/app_localizations.h"
#include "tests/core/vouchers/voucher_test_support.h"

#include <gtest/gtest.h>

using namespace qm;

using voucher_test::en;
using voucher_test::my;

namespace voucher_outcome_test {

CreatedVoucherBatch batch(const QString& plan, int codes) {
    CreatedVoucherBatch b;
    b.plan = plan;
    for (int i = 0; i < codes; ++i) b.codes << QString::number(i);
    return b;
}

} // namespace voucher_outcome_test

using voucher_outcome_test::batch;

TEST(VoucherOutcomeTexts, PlanAccessAndCreatedPlans) {
    EXPECT_EQ(planAccessErrorText(en(), std::nullopt), std::nullopt);
    EXPECT_EQ(planAccessErrorText(en(), QStringLiteral("Day Pass")),
              QStringLiteral("You can't create or print vouchers for Day Pass on this router. Ask a shop admin."));
    EXPECT_TRUE(planAccessErrorText(my(), QStringLiteral("Day Pass"))->contains(QLatin1String("Day Pass")));

    const QList<CreatedVoucherBatch> batches{batch(QStringLiteral("Day Pass"), 30), batch(QStringLiteral("Week"), 20)};
    EXPECT_EQ(createdPlansText(en(), batches), QStringLiteral("50 vouchers created: Day Pass 30, Week 20"));
    const QString mm = createdPlansText(my(), batches);
    EXPECT_TRUE(mm.contains(QLatin1String("50")) && mm.contains(QLatin1String("Day Pass 30, Week 20")));
}

TEST(VoucherOutcomeTexts, PlanRowFailuresAndProblems) {
    const PlanRowFailure failure{1, QStringLiteral("Week"), QStringLiteral("The router did not answer.")};
    EXPECT_EQ(planRowFailureText(en(), failure, true),
              QStringLiteral("Plan 2 (Week) failed: The router did not answer.. The PDF has the plans before it."));
    EXPECT_EQ(planRowFailureText(en(), failure, false),
              QStringLiteral("Plan 2 (Week) failed: The router did not answer.. The plans before it were created; "
                             "the plans after it were not."));

    struct Case {
        PlanRowsIssue issue;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {PlanRowsIssue::none, 3, "Please fill all fields correctly."},
        {PlanRowsIssue::plan, 0, "Plan 1: choose a plan."},
        {PlanRowsIssue::duplicate, 2, "Plan 3 is already on the list."},
        {PlanRowsIssue::count, 1, "Plan 2: enter how many codes."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planRowsProblemText(en(), {c.issue, c.index, std::nullopt}), QString::fromLatin1(c.text)) << c.text;
    // An empty list reads as the screens' own fill-in refusal, in Myanmar too.
    EXPECT_EQ(planRowsProblemText(my(), {PlanRowsIssue::none, 0, std::nullopt}),
              my().text("cvFillAll"));
    const PlanRowsProblem keyspace{PlanRowsIssue::keyspace, 0, VoucherKeyspaceException(51, 100, 10, 2, 3)};
    EXPECT_EQ(planRowsProblemText(en(), keyspace),
              QStringLiteral("Plan 1: Not enough possible codes. 2 characters from 10 possible characters gives 100 "
                             "codes, which is not enough for 51 vouchers. Use at least 3 characters."));
    EXPECT_NE(planRowsProblemText(my(), keyspace), planRowsProblemText(en(), keyspace));
}
