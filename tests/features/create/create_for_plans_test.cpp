/*
 * Runs several plans as one create operation and checks what the run shares and what stays
 * separate for each plan. The rows are checked as a whole first, then against the allowance, and
 * only then does each plan reserve its credit and write to the router in turn. The sheet and print
 * job cover the whole run, while batches, sales and reservations are kept per plan. A refused run
 * must therefore leave the router and the ledger untouched, whereas a failure midway keeps the
 * plans already made.
 */
#include "tests/features/create/create_sim_fixture.h"

#include "tests/support/pdf_tools.h"

#include <QDir>

namespace qm::createtest {
namespace plans_tests {

using SeveralPlans = CreateSim;

// The vouchers cost 500, 1,000 and 5,000 each in this order, so the counts 2, 1, 1 come to 7,000.
QList<VoucherPlanRow> threePlans(qint64 a, qint64 b, qint64 c) {
    return {{QStringLiteral("1Hour"), kHourPlan, a},
            {QStringLiteral("1Day"), kDayPlan, b},
            {QStringLiteral("1Week"), kWeekPlan, c}};
}

TEST_F(SeveralPlans, ThreePlansMakeOneSheetAndOnePrintJob) {
    vm->selectOption(kOutputPdf);
    run(vm->generateForPlans(6, std::nullopt, threePlans(3, 4, 5), QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann")));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
    EXPECT_FALSE(vm->busy());
    ASSERT_EQ(vm->createdBatches().size(), 3);
    EXPECT_EQ(vm->lastBatch()->plan, QStringLiteral("1Week"));
    EXPECT_EQ(users().size(), 12);
    const QStringList files = QDir(dir.filePath(QStringLiteral("sheets"))).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 1);
    // A single value of 12 means one job for 3 + 4 + 5 vouchers, not three jobs.
    EXPECT_EQ(column(QStringLiteral("SELECT sent FROM print_jobs")), QVariantList{12});
    EXPECT_EQ(saved.value(VoucherService::kVouchersTable).size(), 12);
    EXPECT_EQ(reports->printed.value(QStringLiteral("report-1Day")), 4);
    EXPECT_EQ(sales.recorded.size(), 3);
    EXPECT_EQ(ledger.reserves.size(), 3);
}

TEST_F(SeveralPlans, APlanFailingInTheMiddleKeepsThePlansBeforeIt) {
    // Traps only the upload of a script that names the day plan; every other request passes on. As
    // the upload fails, no line of that script ever runs.
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/system/script/add") &&
            req.attribute(QStringLiteral("source")).value_or(QString()).contains(kDayPlan))
            throw sim::SimTrap(QStringLiteral("failure: not enough space"));
        return next();
    });
    vm->selectOption(kOutputPdf);
    const qint64 before = ledger.balance;
    run(vm->generateForPlans(6, std::nullopt, threePlans(3, 4, 5), QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann")));
    ASSERT_TRUE(vm->planRowFailure());
    // Counted from zero, so this is the second row.
    EXPECT_EQ(vm->planRowFailure()->index, 1);
    EXPECT_EQ(vm->planRowFailure()->plan, QStringLiteral("1Day"));
    // The trap stopped the plan's only script: nothing of it landed.
    EXPECT_TRUE(vm->planRowFailure()->message.contains(QStringLiteral("None of the 4 vouchers were created")))
        << vm->planRowFailure()->message.toStdString();
    ASSERT_EQ(vm->createdBatches().size(), 1);
    EXPECT_EQ(users().size(), 3);
    EXPECT_EQ(saved.value(VoucherService::kVouchersTable).size(), 3); // the sheet of the first plan
    ASSERT_TRUE(vm->lastPdfPath());
    // The day plan's 4,000 was reserved and refunded, which leaves the three hour vouchers at
    // 1,500.
    EXPECT_EQ(before - ledger.balance, 3 * 500); // the failed plan's reservation came back
    // The week plan was never started: a failure ends the run instead of skipping to the next row.
    EXPECT_EQ(ledger.reserves.size(), 2);
    EXPECT_FALSE(vm->busy());
}

TEST_F(SeveralPlans, TheRunIsCheckedAsAWholeBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        QList<VoucherPlanRow> rows;
        int codeLength;
        PlanRowsIssue issue;
        int index;
    };
    // Each index names the row at fault, counted from zero. In the keyspace case 40 codes of
    // length 2 pass for the first row, but the second is refused because the 40 before it are
    // added.
    const QList<Case> cases{
        {"empty list", {}, 6, PlanRowsIssue::none, 0},
        {"unfilled line",
         {{QStringLiteral("1Hour"), kHourPlan, 1}, {QString(), std::nullopt, 1}},
         6,
         PlanRowsIssue::plan,
         1},
        {"same plan twice",
         {{QStringLiteral("1Hour"), kHourPlan, 1}, {QStringLiteral("1Hour"), kHourPlan, 2}},
         6,
         PlanRowsIssue::duplicate,
         1},
        {"no count",
         {{QStringLiteral("1Hour"), kHourPlan, 1}, {QStringLiteral("1Day"), kDayPlan, 0}},
         6,
         PlanRowsIssue::count,
         1},
        {"earlier lines count for the keyspace",
         {{QStringLiteral("1Hour"), kHourPlan, 40}, {QStringLiteral("1Day"), kDayPlan, 40}},
         2,
         PlanRowsIssue::keyspace,
         1},
        {"one line without a count", {{QStringLiteral("1Hour"), kHourPlan, 0}}, 6, PlanRowsIssue::count, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(vm->generateForPlans(c.codeLength, std::nullopt, c.rows, QStringLiteral("all"), QStringLiteral("Shop"),
                                 QStringLiteral("Ann")));
        // An empty list also reports a problem, with the issue none, so it is the presence of a
        // problem that marks a refused run and not its issue.
        ASSERT_TRUE(vm->planRowsProblem());
        EXPECT_EQ(vm->planRowsProblem()->issue, c.issue);
        EXPECT_EQ(vm->planRowsProblem()->index, c.index);
        EXPECT_EQ(vm->keyspaceError().has_value(), c.issue == PlanRowsIssue::keyspace);
    }
    // Checked once after the loop, as the cases share one router and ledger and a write by any of
    // them would still show.
    EXPECT_TRUE(users().isEmpty());
    EXPECT_TRUE(ledger.reserves.isEmpty());
}

TEST_F(SeveralPlans, TheAllowanceOfTheWholeRunIsCheckedFirst) {
    // One short of the total. Each plan on its own would be covered, so only a check of the sum
    // can refuse this run.
    ledger.balance = 1000 + 1000 + 5000 - 1;
    vm->selectOption(kOutputVirtual);
    run(vm->generateForPlans(6, std::nullopt, threePlans(2, 1, 1), QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann")));
    ASSERT_TRUE(vm->creditShortfall());
    EXPECT_EQ(vm->creditShortfall()->cost, 7000);
    EXPECT_EQ(vm->error().value_or(QString()),
              QStringLiteral("Not enough voucher credit: these plans cost 7000, you have 6999. Ask a shop admin."));
    EXPECT_TRUE(users().isEmpty());
    // The fake ledger notes a request before it tests the balance, so an empty list means that no
    // reservation was even attempted.
    EXPECT_TRUE(ledger.reserves.isEmpty());
}

TEST_F(SeveralPlans, APdfRunWithoutCardSettingsIsRefusedBeforeTheRouterIsTouched) {
    auto s = services();
    s.cards = nullptr;
    CreateVoucherViewModel bare(s);
    bare.selectOption(kOutputPdf);
    // The first list is cut to a single row, so a run of one plan must be refused just like a run
    // of three.
    for (const auto& rows : {threePlans(2, 1, 1).mid(0, 1), threePlans(2, 1, 1)}) {
        SCOPED_TRACE(rows.size());
        run(bare.generateForPlans(6, std::nullopt, rows, QStringLiteral("all"), QStringLiteral("Shop"),
                                  QStringLiteral("Ann")));
        EXPECT_EQ(bare.error().value_or(QString()), QStringLiteral("Error: No card sheet settings."));
        EXPECT_FALSE(bare.busy());
        EXPECT_TRUE(bare.createdBatches().isEmpty());
    }
    EXPECT_TRUE(users().isEmpty());
    EXPECT_TRUE(scripts().isEmpty());
    EXPECT_TRUE(ledger.reserves.isEmpty());
    EXPECT_TRUE(sales.recorded.isEmpty());
}

} // namespace plans_tests
} // namespace qm::createtest
