/*
 * Drives the voucher creation model against a simulated router and follows a batch from its first
 * check to its last status. Credit is reserved, the codes are written by scripts of at most 300
 * users, the marked users are counted, and what landed is then saved, reported, recorded as a sale
 * or put on a sheet, with the rest refunded. The tests break this chain at one point at a time and
 * compare router, ledger, saved rows, counters and sales, which have to agree on the same number.
 * Waiting happens on the fixture's clock, through run(), drive() or an explicit advance.
 */
#include "tests/features/create/create_sim_fixture.h"

#include "core/scripts/voucher_batch_script.h"
#include "core/vouchers/voucher_bucket.h"
#include "tests/support/cloud/embedded_sales_shop.h"
#include "tests/support/pdf_tools.h"

#include <QDir>
#include <QSqlQuery>

namespace qm::createtest {
namespace batch_tests {

using Batch = CreateSim;

// Gathers status texts for as long as the model lives, leaving out direct repeats. The list is
// captured by reference, so the caller's own list is the one that fills during the batch, while
// the returned value is a copy taken before it starts.
QStringList statusTrail(CreateVoucherViewModel& vm, QStringList& trail) {
    QObject::connect(&vm, &CreateVoucherViewModel::statusChanged, &vm, [&vm, &trail] {
        if (trail.isEmpty() || trail.last() != vm.status()) trail << vm.status();
    });
    return trail;
}

TEST_F(Batch, ThreeHundredAndOneVouchersGoThroughTwoScriptsThatAreRemoved) {
    QStringList trail;
    statusTrail(*vm, trail);
    // Made so far, of how many, as each script lands on the router.
    QList<std::pair<qint64, qint64>> progress;
    // Pairs count only while the model is busy and the total is known, and a repeated pair is
    // dropped, so the list shows the real steps.
    QObject::connect(vm.get(), &CreateVoucherViewModel::progressChanged, vm.get(), [this, &progress] {
        const std::pair<qint64, qint64> now{vm->madeSoFar(), vm->makingOf()};
        if (vm->busy() && now.second > 0 && (progress.isEmpty() || progress.last() != now)) progress << now;
    });
    // The output kind decides where a batch ends up: virtual, PDF and POS batches are marked and
    // saved differently. It is chosen before generating.
    vm->selectOption(kOutputVirtual);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 301));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    ASSERT_TRUE(vm->lastBatch());
    const QString email = vm->lastBatch()->email;
    // The e-mail of each user doubles as the batch marker, and the id inside it also names the
    // scripts.
    const QString id = batchIdFromEmail(email).value_or(QString());
    ASSERT_FALSE(id.isEmpty());

    QStringList added, ran, removed;
    // Word 0 of a sentence is the command, so word 1 is its first argument.
    for (const auto& w : sentences(QStringLiteral("/system/script/add"))) added << w.value(1);
    for (const auto& w : sentences(QStringLiteral("/system/script/run"))) ran << w.value(1);
    for (const auto& w : sentences(QStringLiteral("/system/script/remove"))) removed << w.value(1);
    // The suffix is the offset of the script's first code: codes 0 to 299 go into the first
    // script, code 300 into the second.
    const QStringList names{QStringLiteral("=name=batch_%1_0").arg(id), QStringLiteral("=name=batch_%1_300").arg(id)};
    EXPECT_EQ(added, names);
    EXPECT_EQ(ran, (QStringList{QStringLiteral("=number=batch_%1_0").arg(id),
                                QStringLiteral("=number=batch_%1_300").arg(id)}));
    EXPECT_EQ(removed, (QStringList{QStringLiteral("=numbers=batch_%1_0").arg(id),
                                    QStringLiteral("=numbers=batch_%1_300").arg(id)}));
    // The scripts list the codes in plain text, so none may stay on the router after the batch.
    EXPECT_TRUE(scripts().isEmpty());

    const auto all = users();
    ASSERT_EQ(all.size(), 301);
    for (const auto& u : all) {
        EXPECT_EQ(u.value(QStringLiteral("email")), email);
        EXPECT_EQ(u.value(QStringLiteral("profile")), kHourPlan);
        EXPECT_EQ(u.value(QStringLiteral("comment")), QStringLiteral("virtual"));
        EXPECT_EQ(u.value(QStringLiteral("server")), QStringLiteral("all"));
    }
    EXPECT_TRUE(trail.contains(QStringLiteral("Applying batch 1 of 2 to router...")));
    EXPECT_TRUE(trail.contains(QStringLiteral("Applying batch 2 of 2 to router...")));
    // One step before the first script, then one as each script lands: 0, 300 and 301.
    EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{0, 301}, {300, 301}, {301, 301}}));
    EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
    EXPECT_FALSE(vm->busy());
    EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 301);
    // The virtual counter is separate from the one for printed vouchers, which the PDF tests read.
    EXPECT_EQ(reports->virtuals.value(QStringLiteral("report-1Hour")), 301);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().count, 301);
    // The sale carries the full profile name with its settings, not the short plan name shown to
    // the user.
    EXPECT_EQ(sales.recorded.first().planName, kHourPlan);
    // Charged once, nothing to return.
    ASSERT_EQ(ledger.reserves.size(), 1);
    // 301 vouchers at 500 make one reservation of 150,500.
    EXPECT_EQ(ledger.reserves.first().cost, 301 * 500);
    EXPECT_TRUE(ledger.refunds.isEmpty());
}

// What the screen's bar reads whenever it redraws during a second batch: it
// starts at none made of the new count, never at the first batch's end.
TEST_F(Batch, ASecondBatchsProgressStartsAtNoneMade) {
    vm->selectOption(kOutputVirtual);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 301));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    // The finished batch leaves its figures standing, which is what makes the start of the next
    // one worth checking.
    ASSERT_EQ(vm->madeSoFar(), 301);

    QList<std::pair<qint64, qint64>> shown;
    // Reads both figures as a redraw would. If the new total were set before the old count is
    // cleared, the pair 301 of 5 would turn up here.
    const auto redraw = [this, &shown] {
        const std::pair<qint64, qint64> now{vm->madeSoFar(), vm->makingOf()};
        if (vm->busy() && now.second > 0 && (shown.isEmpty() || shown.last() != now)) shown << now;
    };
    // The three signals are watched together because a redraw can follow from each of them, not
    // just from the progress signal. They fit into one list because they share a signature.
    for (auto signal : {&CreateVoucherViewModel::statusChanged, &CreateVoucherViewModel::busyChanged,
                        &CreateVoucherViewModel::progressChanged})
        QObject::connect(vm.get(), signal, vm.get(), redraw);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 5));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    EXPECT_EQ(shown, (QList<std::pair<qint64, qint64>>{{0, 5}, {5, 5}}));
}

TEST_F(Batch, RefusedAddsAreCountedByTheMarkerRefundedAndLeftOffTheSheet) {
    // Five adds fail, four in the first script and one in the second, so 301 - 5 = 296 users land.
    refuseAdds({3, 50, 150, 299, 301});
    // Another device adds users while the batch runs: they carry no marker.
    router.addFilter([](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        // Seven foreign users arrive before each of the two scripts runs, 14 in all. Counting by
        // growth of the user table would give 310 instead of 296. The length of the script name
        // goes into the user name, and as "_0" and "_300" differ in length, the two groups do not
        // collide.
        if (req.command == QLatin1String("/system/script/run"))
            for (int i = 0; i < 7; ++i)
                r.addItem(QStringLiteral("/ip/hotspot/user"),
                          {{QStringLiteral("name"), QStringLiteral("other%1%2").arg(req.words.value(1).size()).arg(i)},
                           {QStringLiteral("email"), QStringLiteral("x@y")}});
        return next();
    });
    cards->setSheetLayout(10, 10, QStringLiteral("A4"));
    vm->selectOption(kOutputPdf);
    QStringList statuses;
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(),
                     [&] { statuses << vm->status(); });
    const qint64 before = ledger.balance;
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 301));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    EXPECT_EQ(vm->lastLanded(), 296);
    // The warning is shown on its way; the batch still ends on "Done!".
    const qsizetype warned = statuses.indexOf(QStringLiteral("⚠️ Only 296 of 301 vouchers were created on the router."));
    EXPECT_GE(warned, 0);
    EXPECT_GT(statuses.indexOf(QStringLiteral("Saving to database..."), warned), warned);
    EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
    ASSERT_EQ(ledger.refunds.size(), 1);
    // Only the five missing vouchers come back, 2,500 of the 150,500 reserved.
    EXPECT_EQ(ledger.refunds.first().amount, 5 * 500);
    EXPECT_EQ(ledger.refunds.first().note, QStringLiteral("296 of 301 created"));
    EXPECT_EQ(before - ledger.balance, 296 * 500);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().count, 296);

    // Sheet, rows, counter and history hold exactly the users on the router.
    QSet<QString> onRouter;
    // Sorts out the foreign users by the batch e-mail, leaving the names that the saved rows are
    // compared with.
    for (const auto& u : users())
        if (u.value(QStringLiteral("email")) == vm->lastBatch()->email) onRouter << u.value(QStringLiteral("name"));
    ASSERT_EQ(onRouter.size(), 296);
    const auto rows = saved.value(VoucherService::kVouchersTable);
    ASSERT_EQ(rows.size(), 296);
    for (const auto& v : rows) EXPECT_TRUE(onRouter.contains(v.username)) << v.username.toStdString();
    EXPECT_EQ(vm->lastBatch()->codes.size(), 296);
    EXPECT_EQ(reports->printed.value(QStringLiteral("report-1Hour")), 296);
    ASSERT_TRUE(vm->lastPdfPath());
    // 296 cards need two full pages and a third with 96.
    EXPECT_EQ(test::pdfInfo(*vm->lastPdfPath()).pages, 3); // 100 cards a page
    EXPECT_EQ(column(QStringLiteral("SELECT sent FROM print_jobs")), QVariantList{296});
}

// The screen closes while its card sheet is written on a worker: the write
// ends without touching the model, and the print job is still closed.
TEST_F(Batch, ASheetStillBeingWrittenWhenTheModelGoesClosesItsPrintJob) {
    cards->setSheetLayout(10, 10, QStringLiteral("A4"));
    vm->selectOption(kOutputPdf);
    // Raised by the status that announces the sheet, so the test knows when the work has reached
    // that point.
    bool writing = false;
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(), [&] {
        if (vm->status() == QStringLiteral("Generating PDF...")) writing = true;
    });
    // Starts the batch without waiting for it; the captured result outlives the model and tells
    // when the coroutine has ended.
    auto out = test::capture(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                                  QStringLiteral("Shop"), QStringLiteral("Ann"), 40));
    ASSERT_TRUE(drive([&] { return writing; }, 60s)) << "the sheet was never started";
    // Destroys the model in the middle of the batch. What follows has to work without it.
    vm.reset();
    // Reads the job from the database, since the model can no longer be asked. The text is empty
    // while there is no row, so drive() can poll it from the start.
    const auto jobStatus = [&] {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT status, sent FROM print_jobs"));
        return q.next() ? q.value(0).toString() + QLatin1Char('/') + q.value(1).toString() : QString();
    };
    // Both conditions are needed: the coroutine has ended, and the job is closed with its 40 cards
    // counted.
    EXPECT_TRUE(drive([&] { return out->done && jobStatus() == QStringLiteral("done/40"); }, 60s))
        << jobStatus().toStdString();
    QDir sheets(dir.filePath(QStringLiteral("sheets")));
    // Exactly one finished sheet lies in the folder although its model is gone.
    EXPECT_EQ(sheets.entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 1);
}

TEST_F(Batch, ADroppedConnectionKeepsChargesRecordsAndPrintsExactlyWhatIsOnTheRouter) {
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(), [this] {
        // The fault is set only when the second of three scripts is announced. Set earlier, it
        // would hit the run of the first one.
        if (vm->status() == QLatin1String("Applying batch 2 of 3 to router...")) {
            sim::SimFault drop;
            // The router carries out the command and the connection breaks afterwards, so the
            // sender cannot tell from the missing answer whether the users exist.
            drop.kind = sim::SimFault::Kind::DropAfter;
            drop.command = QStringLiteral("/system/script/run");
            server->addFault(drop);
        }
    });
    cards->setSheetLayout(10, 10, QStringLiteral("A4"));
    vm->selectOption(kOutputPdf);
    const qint64 before = ledger.balance;
    // 601 vouchers make scripts of 300, 300 and 1.
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 601));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    // The run of the second script was applied before the drop: 600 landed, the third script was never sent.
    const qint64 onRouter = users().size();
    EXPECT_EQ(onRouter, 600);
    // The number comes from the router itself, so the users of the unanswered run are counted as
    // made.
    EXPECT_EQ(vm->lastLanded(), onRouter);
    EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
    // 600 x 500 stay charged; the one voucher that was never sent is not paid for.
    EXPECT_EQ(before - ledger.balance, onRouter * 500);
    ASSERT_EQ(sales.recorded.size(), 1);
    EXPECT_EQ(sales.recorded.first().count, onRouter);
    EXPECT_EQ(saved.value(VoucherService::kVouchersTable).size(), onRouter);
    ASSERT_TRUE(vm->lastBatch());
    EXPECT_EQ(vm->lastBatch()->codes.size(), onRouter);
    ASSERT_TRUE(vm->lastPdfPath());
    // 600 cards at 100 a page.
    EXPECT_EQ(test::pdfInfo(*vm->lastPdfPath()).pages, 6);
    EXPECT_EQ(reports->printed.value(QStringLiteral("report-1Hour")), onRouter);
    EXPECT_TRUE(scripts().isEmpty()) << "a script with codes in clear text stayed";
    // Nothing is left open: the outcome was cleared up within this batch, so no later one has to
    // settle it.
    EXPECT_FALSE(vm->heldBatch());
    EXPECT_FALSE(vm->hasPendingBatches());
    EXPECT_FALSE(vm->busy());
}

// Three ways in which the count after a complete write gives no usable number. Taking such an
// answer as zero would refund and drop vouchers that are on the router, so the batch has to stand
// as written.
TEST_F(Batch, AnUnreadableCountAfterAWholeWriteKeepsTheBatchWhole) {
    enum class Count { trapsOnce, rows, neverAnswers };
    // Armed once the write is done: the read of existing names before it is a print too.
    std::optional<Count> armed;
    // Handles the "rows" case: the request asks for a number and gets user records instead.
    // Disarming first limits this to one answer.
    router.addFilter([&armed](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (armed == Count::rows && req.command == QLatin1String("/ip/hotspot/user/print") && req.countOnly) {
            armed.reset();
            return sim::SimReply{{"!re", "=.id=*1", "=name=someone"}, {"!re", "=.id=*2", "=name=other"}, {"!done"}};
        }
        return next();
    });
    std::optional<Count> current;
    QObject::connect(vm.get(), &CreateVoucherViewModel::statusChanged, vm.get(), [&] {
        // This status marks the moment between the write and the count. The early return also
        // covers later batches in which the fault has already been used.
        if (vm->status() != QLatin1String("Verifying...") || !current) return;
        if (*current == Count::rows) {
            armed = Count::rows;
        } else {
            // The other two cases are faults of the server: an error reply, or no reply at all.
            sim::SimFault f;
            f.kind = *current == Count::trapsOnce ? sim::SimFault::Kind::Trap : sim::SimFault::Kind::Stall;
            f.command = QStringLiteral("/ip/hotspot/user/print");
            server->addFault(f);
        }
        // One fault for each batch, even if the same status is announced again.
        current.reset();
    });
    for (const auto& [name, kind] : {std::pair{"traps once", Count::trapsOnce}, std::pair{"rows", Count::rows},
                                     std::pair{"never answers", Count::neverAnswers}}) {
        SCOPED_TRACE(name);
        // Ledger, rows and sales start afresh for each case, while the users of earlier cases stay
        // on the router.
        ledger = {};
        saved.clear();
        sales.recorded.clear();
        current = kind;
        vm->selectOption(kOutputVirtual);
        // In the last case the count is never answered, so the batch goes on only after the wait
        // for it is given up.
        runPatiently(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                          QStringLiteral("Shop"), QStringLiteral("Ann"), 3));
        ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
        ASSERT_TRUE(vm->lastBatch());
        EXPECT_EQ(vm->lastBatch()->codes.size(), 3);
        EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
        EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 3);
        ASSERT_EQ(sales.recorded.size(), 1);
        EXPECT_EQ(sales.recorded.first().count, 3);
        EXPECT_EQ(ledger.reserves.size(), 1);
        EXPECT_TRUE(ledger.refunds.isEmpty());
        // The table grows by 3 with each case, so only users with this batch's e-mail are counted.
        int marked = 0;
        for (const auto& u : users()) marked += u.value(QStringLiteral("email")) == vm->lastBatch()->email;
        EXPECT_EQ(marked, 3);
    }
}

TEST_F(Batch, PlanOrServerNamesTheChannelWouldRewriteAreRefusedBeforeAnyCharge) {
    struct Case {
        const char* name;
        QString profile;
        QString server;
        QString character;
    };
    const QList<Case> cases{
        {"curly quotes in the plan", QStringLiteral("Tom\u2019s_0:1:0:0:1:0:500:0:0:0:0:0"), QStringLiteral("all"),
         QStringLiteral("\u2019")},
        {"Myanmar plan", QStringLiteral("\u101d\u102d\u102f\u1004\u103a_0:1:0:0:1:0:500:0:0:0:0:0"),
         QStringLiteral("all"), QStringLiteral("\u101d")},
        {"curly quotes in the server", kHourPlan, QStringLiteral("\u201cshop\u201d"), QStringLiteral("\u201c")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan does exist on the router, so a missing profile cannot be the reason for the
        // refusal.
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), c.profile}});
        // Forgets the traffic so far. The empty list further down then proves that the refusal
        // came before even a read was sent.
        server->clearReceived();
        vm->selectOption(kOutputVirtual);
        // The part before the underscore is the short plan name, such as "Long" in
        // "Long_0:0:0:2:1:1:900:0:0:0:0:0".
        run(vm->generateVouchers(6, c.profile.section(QLatin1Char('_'), 0, 0), c.profile, c.server,
                                 QStringLiteral("Shop"), QStringLiteral("Ann"), 5));
        ASSERT_TRUE(vm->error());
        // The message quotes the first character that cannot be sent, so the user knows what to
        // change in the name.
        EXPECT_TRUE(vm->error()->contains(QLatin1Char('"') + c.character + QLatin1Char('"')))
            << vm->error()->toStdString();
        EXPECT_TRUE(ledger.reserves.isEmpty());
        EXPECT_TRUE(server->received().isEmpty());
        EXPECT_TRUE(users().isEmpty());
        EXPECT_FALSE(vm->busy());
    }
    // Several plans: refused before the first is written.
    run(vm->generateForPlans(
        6, std::nullopt,
        {{QStringLiteral("1Hour"), kHourPlan, 2}, {QStringLiteral("Tom\u2019s"), cases.first().profile, 2}},
        QStringLiteral("all"), QStringLiteral("Shop"), QStringLiteral("Ann")));
    ASSERT_TRUE(vm->error());
    EXPECT_TRUE(users().isEmpty());
    EXPECT_TRUE(ledger.reserves.isEmpty());
}

TEST_F(Batch, AFailedReportDocumentDoesNotLoseTheBatch) {
    reports->failIds = 1; // the read beside the write fails, the retry answers
    vm->selectOption(kOutputVirtual);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 20));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    const auto rows = saved.value(VoucherService::kVirtualVouchersTable);
    ASSERT_EQ(rows.size(), 20);
    // The rows carry the id of the day's report, so the repeated read has to succeed before they
    // are saved.
    EXPECT_EQ(rows.first().uid, QStringLiteral("report-1Hour"));
    EXPECT_EQ(reports->virtuals.value(QStringLiteral("report-1Hour")), 20);
    EXPECT_EQ(sales.recorded.size(), 1);
}

// The day's report not raised (its document never read, or the counter refused three times) is what the
// status ends on: the batch is saved, but "Done!" would tell the shop its report holds it.
TEST_F(Batch, AReportCounterNotRaisedIsTheLastStatusOfTheBatch) {
    struct Case {
        const char* name;
        int failIds;
        int failIncrements;
    };
    // Two failed reads use up the first attempt and its retry; three refused raises use up the
    // tries for the counter.
    for (const Case& c : {Case{"report document never read", 2, 0}, Case{"counter refused three times", 0, 3}}) {
        reports->failIds = c.failIds;
        reports->failIncrements = c.failIncrements;
        reports->virtuals.clear();
        saved.clear();
        vm->selectOption(kOutputVirtual);
        run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                                 QStringLiteral("Ann"), 4),
            60s);
        ASSERT_FALSE(vm->error()) << c.name;
        EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 4) << c.name;
        EXPECT_TRUE(reports->virtuals.isEmpty()) << c.name;
        // Only the start is compared, so the rest of the message may say more.
        EXPECT_TRUE(
            vm->status().startsWith(QStringLiteral("⚠️ Vouchers saved, but the day's report was not updated")))
            << c.name << ": " << vm->status().toStdString();
    }
    // A batch whose counter is raised ends on "Done!" again.
    vm->selectOption(kOutputVirtual);
    // The failures arranged above are used up by now, and the earlier warning must not cling to
    // the next batch.
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 2));
    EXPECT_EQ(vm->status(), QStringLiteral("Done!"));
    EXPECT_EQ(reports->virtuals.value(QStringLiteral("report-1Hour")), 2);
}

// A raise of the day's counter answered only after the time limit has landed
// all the same: it is not sent again, so the counter holds the batch once.
TEST_F(Batch, ALateReportCounterIsRaisedOnceNotAgain) {
    // The slow raise waits on the test clock, so the 45 seconds pass as fast as the test drives
    // them.
    reports->clock = &clock;
    reports->incrementTakes = 45s;
    QStringList trail;
    statusTrail(*vm, trail);
    vm->selectOption(kOutputVirtual);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 20),
        3min);
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    EXPECT_EQ(saved.value(VoucherService::kVirtualVouchersTable).size(), 20);
    // The batch may end while the raise is still on its way, so the clock is driven on until the
    // counter arrives.
    ASSERT_TRUE(drive([&] { return reports->virtuals.contains(QStringLiteral("report-1Hour")); }, 3min));
    EXPECT_EQ(reports->increments, 1) << "one raise for one batch";
    // A second raise for the same batch would bring this to 40.
    EXPECT_EQ(reports->virtuals.value(QStringLiteral("report-1Hour")), 20);
    for (const QString& line : trail)
        EXPECT_FALSE(line.contains(QStringLiteral("the day's report was not updated")))
            << "a raise still on its way is not told as failed";
}

TEST_F(Batch, HostileServerAndProfileNamesStayOneLiteral) {
    // In a RouterOS script the quote would end the text, the semicolon would start another command
    // and $x would be replaced by a variable.
    const QString server = QStringLiteral("hs\"; /system reset-configuration; :put \"$x");
    // Inside quotes, $[...] runs a command and inserts its result, so the dollar sign needs
    // escaping as much as the quote does.
    const QString profile = QStringLiteral("Evil\"$[/quit]_0:1:0:0:1:0:0:0:0:0:0:0");
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), profile}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), server}});
    vm->selectOption(kOutputVirtual);
    run(vm->generateVouchers(6, QStringLiteral("Evil"), profile, server, QStringLiteral("Shop"), QStringLiteral("Ann"),
                             3));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    const auto all = users();
    ASSERT_EQ(all.size(), 3);
    for (const auto& u : all) {
        // Comparing the stored names with the originals proves both sides: nothing was cut off or
        // run, and no escape sign was left in the name.
        EXPECT_EQ(u.value(QStringLiteral("server")), server);
        EXPECT_EQ(u.value(QStringLiteral("profile")), profile);
    }
}

TEST_F(Batch, PlansWithDataAndUptimeLimitsWriteThemOnEveryUser) {
    struct Case {
        const char* name;
        QString profile;
        QString bytes;  // empty: none written
        QString uptime; // empty: none written
    };
    // The first number of a profile is the data limit in MB: 1024 becomes 1024 x 1024 x 1024 =
    // 1073741824 bytes. The fourth to sixth are days, hours and minutes, so 2:1:1 becomes
    // "2d01:01:00". With a second number of 1, as in the time plan here, no uptime limit is
    // written although one day is set.
    const QList<Case> cases{
        {"data and uptime", QStringLiteral("Gamer_1024:0:0:0:5:0:1000:0:0:7:0:0"), QStringLiteral("1073741824"),
         QStringLiteral("05:00:00")},
        {"data of a time plan", QStringLiteral("Day2G_2048:1:0:1:0:0:700:1:0:0:0:0"), QStringLiteral("2147483648"), {}},
        {"uptime of days", QStringLiteral("Long_0:0:0:2:1:1:900:0:0:0:0:0"), {}, QStringLiteral("2d01:01:00")},
        {"no limits", kHourPlan, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hour plan is already on the fixture's router, so only the others are added.
        if (c.profile != kHourPlan)
            router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), c.profile}});
        vm->selectOption(kOutputVirtual);
        run(vm->generateVouchers(6, c.profile.section(QLatin1Char('_'), 0, 0), c.profile, QStringLiteral("all"),
                                 QStringLiteral("Shop"), QStringLiteral("Ann"), 3));
        ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
        int seen = 0;
        for (const auto& u : users()) {
            // Users of the earlier cases are still on the router and carry other limits.
            if (u.value(QStringLiteral("email")) != vm->lastBatch()->email) continue;
            ++seen;
            EXPECT_EQ(u.value(QStringLiteral("profile")), c.profile);
            EXPECT_EQ(u.value(QStringLiteral("limit-bytes-total")), c.bytes);
            EXPECT_EQ(u.value(QStringLiteral("limit-uptime")), c.uptime);
        }
        // Makes sure that the checks in the loop really ran for the three users of this batch.
        EXPECT_EQ(seen, 3);
    }
}

TEST_F(Batch, RefusalsBeforeAnyWorkLeaveTheRouterAndTheAllowanceAlone) {
    struct Case {
        const char* name;
        // Takes the fixture as an argument, so that the table can change its state when the case
        // runs and not when the table is built.
        std::function<void(CreateSim&)> arrange;
        QString error;
    };
    // The texts are compared in full because they are what the member reads. The allowance case
    // sits just below the limit: a balance of 499 against one voucher at 500.
    const QList<Case> cases{
        {"no permission", [](CreateSim& t) { t.mayCreate = false; },
         QStringLiteral("Your account does not have permission to do this (voucher.create). Ask a shop admin.")},
        {"blocked plan", [](CreateSim& t) { t.blocked << kHourPlan; },
         QStringLiteral(
             "Your account cannot create or print vouchers for the plan \"1Hour\" on this router. Ask a shop admin.")},
        {"allowance too small", [](CreateSim& t) { t.ledger.balance = 499; },
         QStringLiteral("Not enough voucher credit: this batch costs 500, you have 499. Ask a shop admin.")},
        {"no shop", [](CreateSim& t) { t.shopId.clear(); }, QStringLiteral("Error: No shop or router is selected.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case. Otherwise its refusal would still apply and hide the one under
        // test.
        mayCreate = true;
        blocked.clear();
        ledger = {};
        shopId = QStringLiteral("S1");
        // Has to follow the resets above, which would wipe out what it arranges.
        c.arrange(*this);
        vm->selectOption(kOutputVirtual);
        run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                                 QStringLiteral("Ann"), 1));
        EXPECT_EQ(vm->error().value_or(QString()), c.error);
        EXPECT_FALSE(vm->busy());
        EXPECT_TRUE(users().isEmpty());
        // Nothing was taken, so nothing may be given back; a refund here would raise the balance.
        EXPECT_TRUE(ledger.refunds.isEmpty());
    }
    EXPECT_EQ(vm->blockedPlan(), std::nullopt);
}

TEST_F(Batch, ACheapPlanOrNoLimitOrNoTrackingSkipsTheReservation) {
    struct Case {
        const char* name;
        QString profile;
        bool limited;
        SaleTracking tracking;
    };
    // The seventh number is the price, here 0 where the profiles in other tests have 500.
    const QString free = QStringLiteral("Free_0:1:0:0:1:0:0:0:0:0:0:0");
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), free}});
    for (const auto& c :
         {Case{"price 0", free, true, SaleTracking::on}, Case{"no limit", kHourPlan, false, SaleTracking::on},
          Case{"no tracking", kHourPlan, true, SaleTracking::off}}) {
        SCOPED_TRACE(c.name);
        // Limit and tracking are set anew for each case, so just one reason for skipping the
        // charge applies at a time.
        ledger = {};
        limited = c.limited;
        sales.tracking = c.tracking;
        vm->selectOption(kOutputVirtual);
        run(vm->generateVouchers(6, c.profile.section(QLatin1Char('_'), 0, 0), c.profile, QStringLiteral("all"),
                                 QStringLiteral("Shop"), QStringLiteral("Ann"), 2));
        EXPECT_FALSE(vm->error());
        EXPECT_TRUE(ledger.reserves.isEmpty());
        EXPECT_TRUE(ledger.refunds.isEmpty());
    }
}

// Sale tracking whose flag of one router answers only after a pause.
class SlowRouterSales final : public SalesPort {
public:
    // Keeps a reference to the clock, so the clock has to outlive this object.
    SlowRouterSales(Clock& clock, QString slowRouter) : clock_(clock), slowRouter_(std::move(slowRouter)) {}
    static constexpr std::chrono::seconds kPause{5};
    QHash<QString, SaleTracking> flags;
    QCoro::Task<SaleTracking> trackingState(QString routerId) override {
        // Waits on the test clock and stays suspended until the test advances it by the pause.
        // Other routers answer at once.
        if (routerId == slowRouter_) co_await delay(clock_, kPause);
        // A router without an entry reports unknown, and the flag is looked up only after the
        // pause.
        co_return flags.value(routerId, SaleTracking::unknown);
    }
    // Reports success and keeps nothing, since no batch is sold through this port.
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override { co_return Outcome<void>(); }

private:
    Clock& clock_;
    QString slowRouter_;
};

TEST_F(Batch, ASaleFlagAnsweredAfterARouterSwitchIsNotKeptForTheNewRouter) {
    struct Case {
        const char* what;
        SaleTracking r1;
        // R2's flag, when it is read before R1's answer comes.
        std::optional<SaleTracking> r2;
        // Whether sale tracking counts as on for R2 at the end.
        bool shown;
    };
    // In both cases the late answer is the opposite of what must be shown, so keeping it would
    // fail the check: "off" would hide the tracking of R2, "on" would claim it before R2 was read.
    const std::vector<Case> cases = {
        {"the new router's flag read first", SaleTracking::off, SaleTracking::on, true},
        {"no read of the new router yet", SaleTracking::on, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the model that points to it, so it is destroyed after that model.
        SlowRouterSales slow(clock, QStringLiteral("R1"));
        slow.flags = {{QStringLiteral("R1"), c.r1}, {QStringLiteral("R2"), c.r2.value_or(SaleTracking::off)}};
        auto s = services();
        s.sales = &slow;
        CreateVoucherViewModel create(s);
        routerId = QStringLiteral("R1");
        // Asks for R1 and leaves the question open; the answer is due after the pause of 5
        // seconds.
        auto late = test::capture(create.refreshSaleTracking());
        test::drainEvents();
        ASSERT_FALSE(late->done);
        // The switch happens while the R1 question is still waiting.
        routerId = QStringLiteral("R2");
        // R2 answers without a pause, so its flag is in place before the clock moves.
        if (c.r2) run(create.refreshSaleTracking());
        // Now the answer for R1 arrives, with R2 already selected.
        clock.advance(SlowRouterSales::kPause);
        test::drainEvents();
        ASSERT_TRUE(late->done);
        EXPECT_EQ(create.saleTracking(), c.shown);
    }
    // Gives the fixture its own router back.
    routerId = QStringLiteral("R1");
}

// The batch's sale, written on the embedded cloud under its rules by a member
// who may create vouchers and nothing else.
TEST_F(Batch, ACreatorsBatchIsSoldOnTheCloudWithItsRules) {
    // The one permission granted is the right to create vouchers, so the sale has to be accepted
    // from a member with no rights over sales.
    test::EmbeddedSalesShop shop(clock, {QStringLiteral("voucher.create")}, shopId, routerId);
    auto s = services();
    s.sales = shop.sales.get();
    // The model takes its services when it is built, so a new one is needed to use the cloud shop.
    vm = std::make_unique<CreateVoucherViewModel>(s);
    vm->selectOption(kOutputVirtual);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 3));
    ASSERT_FALSE(vm->error()) << vm->error()->toStdString();
    // A failed sale record shows up in the status and not in error(), so the check above would
    // miss it.
    EXPECT_FALSE(vm->status().contains(QStringLiteral("sales tracking failed"))) << vm->status().toStdString();
    ASSERT_TRUE(vm->lastBatch());
    const QString id = batchIdFromEmail(vm->lastBatch()->email).value_or(QString());
    // The sale is stored under the batch id, which is taken from the e-mail marker.
    const auto sale = shop.sale(id);
    ASSERT_TRUE(sale) << "no sale " << id.toStdString();
    EXPECT_EQ(sale->value("count").toInt(), 3);
    // 3 vouchers at 500.
    EXPECT_EQ(sale->value("net_amount").toInt(), 1500);
    EXPECT_EQ(sale->value("type").toString(), QStringLiteral("virtual"));
    EXPECT_EQ(sale->value("shop_id").toString(), shopId);
    EXPECT_EQ(sale->value("creator_email").toString(), shop.email);
}

TEST_F(Batch, AKeyspaceRefusalOfTheWorkerReturnsTheWholeReservation) {
    // 100 numeric codes of 2 digits: 45 pass the first check, the worker's 55 do not.
    vm->selectOption(kOutputVirtual);
    const qint64 before = ledger.balance;
    run(vm->generateVouchers(2, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 45));
    ASSERT_TRUE(vm->keyspaceError());
    // The worker needs more codes than the 45 ordered, so a batch can pass the first check, be
    // charged and still be refused here.
    EXPECT_EQ(vm->keyspaceError()->needed(), 55);
    ASSERT_EQ(ledger.refunds.size(), 1);
    // None was written, so the full 22,500 goes back and the balance ends where it began.
    EXPECT_EQ(ledger.refunds.first().amount, 45 * 500);
    EXPECT_EQ(ledger.refunds.first().note, QStringLiteral("0 of 45 created"));
    EXPECT_EQ(ledger.balance, before);
    EXPECT_TRUE(users().isEmpty());
    EXPECT_TRUE(sales.recorded.isEmpty());
}

TEST_F(Batch, BatchUsersReadsBackOnlyThoseStillOnTheRouterInCodeOrder) {
    vm->selectOption(kOutputPos);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 5));
    ASSERT_TRUE(vm->lastBatch());
    EXPECT_TRUE(saved.isEmpty()); // a POS batch is saved by its print run
    const QStringList codes = vm->lastBatch()->codes;
    // Takes away the second voucher as if it had been deleted on the router. Removal works by the
    // router's id, so the user is looked up by name first.
    const auto gone = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), codes.at(1));
    ASSERT_TRUE(gone);
    router.removeItem(QStringLiteral("/ip/hotspot/user"), gone->value(QStringLiteral(".id")));
    // Asks the router again; the list kept in the model still holds five codes.
    auto out = test::capture(vm->lastBatchUsers());
    ASSERT_TRUE(drive([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    QStringList back;
    for (const auto& u : *out->value) {
        back << u.code;
        // The id is what a later change to the user on the router refers to.
        EXPECT_FALSE(u.id.isEmpty());
    }
    EXPECT_EQ(back, (QStringList{codes.at(0), codes.at(2), codes.at(3), codes.at(4)}));
    // Still waiting for its print run, which changes the comment to "printed".
    EXPECT_EQ(users().first().value(QStringLiteral("comment")), QStringLiteral("new"));
}

// A press while the screen still finishes an earlier batch's leftovers (its script removal refused, read again
// before the next batch) makes no second batch: one press, one batch, one charge.
TEST_F(Batch, ASecondPressWhileAnEarlierBatchIsSettledMakesNoSecondBatch) {
    vm->selectOption(kOutputVirtual);
    // Both attempts to remove the script fail, so the batch itself is complete but its script
    // stays behind.
    sim::SimFault refused;
    refused.kind = sim::SimFault::Kind::Trap;
    refused.command = QStringLiteral("/system/script/remove");
    refused.times = 2; // in the write, and again in its clean-up
    server->addFault(refused);
    run(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                             QStringLiteral("Ann"), 2));
    // From here on the removal works, so the next press can clear up the old script.
    server->clearFaults();
    ASSERT_TRUE(vm->hasPendingBatches()) << "the batch's script is left to remove";
    ASSERT_EQ(users().size(), 2);
    const qsizetype reservedBefore = ledger.reserves.size();

    // Holds the first press for 3 seconds at the read of the old scripts, before its own batch
    // begins. This opens the gap in which the second press is made.
    sim::SimFault slow;
    slow.kind = sim::SimFault::Kind::Delay;
    slow.command = QStringLiteral("/system/script/print");
    slow.delay = 3s;
    slow.times = 1;
    server->addFault(slow);
    // Counted beforehand, because the earlier batch may have sent the same command.
    const int before = server->countReceived(slow.command);
    auto first = test::capture(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                                    QStringLiteral("Shop"), QStringLiteral("Ann"), 3));
    // Once the request has reached the router, the first press is known to be waiting in the
    // settling step.
    ASSERT_TRUE(test::spinUntil([&] { return server->countReceived(slow.command) > before; }));
    EXPECT_TRUE(vm->busy()) << "the screen is busy from the press on";
    // The same order again while the first is waiting. It has to end without doing anything, as
    // the counts below show.
    auto second = test::capture(vm->generateVouchers(6, QStringLiteral("1Hour"), kHourPlan, QStringLiteral("all"),
                                                     QStringLiteral("Shop"), QStringLiteral("Ann"), 3));
    ASSERT_TRUE(drive([&] { return first->done && second->done; }, 30s));
    server->clearFaults();

    EXPECT_EQ(users().size(), 2 + 3) << "one batch for the one press";
    // One more reservation than before the two presses, so the second press was not charged
    // either.
    EXPECT_EQ(ledger.reserves.size(), reservedBefore + 1);
    // The old script and the new batch's script are both gone.
    EXPECT_TRUE(scripts().isEmpty());
    EXPECT_FALSE(vm->hasPendingBatches());
    EXPECT_FALSE(vm->busy());
    EXPECT_FALSE(vm->error()) << vm->error().value_or(QString()).toStdString();
}

TEST(BatchIds, IdsOfTheSameMillisecondRiseByOne) {
    // A time long past: the counter is not left above the clock of later batches.
    const qint64 now = 1'000;
    // Only the distance between ids is checked, because the counter is shared by the whole process
    // and earlier ids could have moved it.
    const QString a = nextBatchId(now);
    const QString b = nextBatchId(now);
    EXPECT_EQ(b.toLongLong(), a.toLongLong() + 1);
    // Ten milliseconds later the id is still above the one that was pushed up by one.
    EXPECT_GT(nextBatchId(now + 10).toLongLong(), b.toLongLong());
}

TEST(BatchScripts, LinesAreCutIntoScriptsByOffset) {
    QStringList codes;
    // 601 codes from 100000 to 100600, enough for two full scripts and a third with a single line.
    for (int i = 0; i < 601; ++i) codes << QString::number(100000 + i);
    // The limit text starts with a space because it is put directly behind the e-mail in the
    // command.
    VoucherBatchUser user{QStringLiteral("P_1:2"), QStringLiteral("all"), QStringLiteral("new"),
                          QStringLiteral("batch_9@m"), QStringLiteral(" limit-uptime=1h")};
    const auto scripts = voucherBatchScripts(QStringLiteral("9"), codes, user);
    ASSERT_EQ(scripts.size(), 3);
    // The names count codes and not scripts: 0, 300 and 600.
    EXPECT_EQ(scripts.at(0).name, QStringLiteral("batch_9_0"));
    EXPECT_EQ(scripts.at(1).name, QStringLiteral("batch_9_300"));
    EXPECT_EQ(scripts.at(2).name, QStringLiteral("batch_9_600"));
    EXPECT_EQ(scripts.at(2).lines, 1);
    // 300 lines have 299 separators between them, so there is none at the end.
    EXPECT_EQ(scripts.at(0).source.count(QStringLiteral(" ; ")), 299);
    // Each add stands in its own :do block with an empty on-error, so a refused user is skipped
    // and the lines after it still run. The refusal leaves no message, which is why the batch
    // counts its marked users afterwards.
    EXPECT_EQ(scripts.at(2).source,
              QStringLiteral(":do {/ip hotspot user add name=\"100600\" password=\"\" profile=\"P_1:2\" server=\"all\" "
                             "comment=\"new\" email=\"batch_9@m\" limit-uptime=1h} on-error={}"));
}

} // namespace batch_tests
} // namespace qm::createtest
