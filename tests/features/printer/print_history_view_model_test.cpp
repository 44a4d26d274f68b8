/*
 * Checks the print history view model from the job list down to the result texts, on a rig that
 * joins a history database, a simulated router with a sentence log, and a printer and PDF writer
 * whose output is kept. The usual path is to seed users on the router, record a job of their codes
 * with some already sent, open its detail so the codes are looked up and ticked, then print or
 * save and compare the result with what reached the router, printer and history table.
 * Asynchronous calls must be driven to their end before their effects are asserted; ticks and
 * filters act at once. The last two tests check labels and router query words on plain values,
 * without a rig.
 */
#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"
#include "features/printer/print_history_labels.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/features/printer/print_history_rig.h"
#include "tests/support/qt_printers.h"

#include <QSet>

#include <gtest/gtest.h>

namespace qm::print_history_view_model_test {

using namespace std::chrono_literals;

using test::HistoryRig;

TEST(PrintHistoryViewModel, PagesFilterAndGenerations) {
    HistoryRig rig;
    const auto users = rig.seedUsers(2);
    // The second argument is how many of the job's codes went out: 2 of 2 makes it done, 1 of 2
    // partial, 0 of 2 failed.
    rig.addJob(HistoryRig::codesOf(users), 2);                        // done
    rig.addJob(HistoryRig::codesOf(users), 1);                        // partial
    rig.addJob(HistoryRig::codesOf(users), 0, {}, PrintJobKind::pdf); // failed PDF
    PrintJobDraft open;                                               // never finished: "interrupted"
    open.codes = HistoryRig::codesOf(users);
    // begin alone stores the row. With no finish after it, the job still shows in the list and
    // counts as a problem.
    rig.drive(rig.recorder->begin(open, QStringLiteral("r1")));

    rig.drive(rig.vm->open(QString(), std::nullopt, true));
    EXPECT_TRUE(rig.vm->jobs().isEmpty()); // no router: nothing is read

    rig.drive(rig.vm->open(QStringLiteral("r1"), std::nullopt, true));
    EXPECT_EQ(rig.vm->jobs().size(), 4);
    EXPECT_FALSE(rig.vm->hasMore());
    struct Case {
        PrintHistoryFilter filter;
        int count;
    };
    // problems is the partial, the failed PDF and the interrupted job; pos is the four jobs less
    // the PDF one. The failed PDF job falls under both problems and pdf, so the counts overlap and
    // need not add up to 4.
    for (const Case& c : {Case{PrintHistoryFilter::problems, 3}, Case{PrintHistoryFilter::pos, 3},
                          Case{PrintHistoryFilter::pdf, 1}, Case{PrintHistoryFilter::all, 4}}) {
        // The filter works on jobs already read: visible changes without another task to drive.
        rig.vm->setFilter(c.filter);
        EXPECT_EQ(rig.vm->visible().size(), c.count) << printHistoryFilterName(c.filter).toStdString();
    }
    // Only this member's jobs when not every creator's are asked for.
    rig.drive(rig.vm->open(QStringLiteral("r1"), QStringLiteral("someone@else"), false));
    EXPECT_TRUE(rig.vm->jobs().isEmpty());
    rig.drive(rig.vm->open(QStringLiteral("r1"), QStringLiteral(" STAFF@shop.mm"), false));
    EXPECT_EQ(rig.vm->jobs().size(), 4);
}

// A run recorded while the list is shown (the print queue prints beside the history) moves the older jobs
// down a row: the next page starts with the last job shown, which is not listed twice.
TEST(PrintHistoryViewModel, AJobRecordedBetweenTwoPagesIsNotListedTwice) {
    HistoryRig rig;
    const auto users = rig.seedUsers(1);
    // One job more than a page holds, so that a second page exists and hasMore is true after the
    // first.
    for (int i = 0; i < LocalPrintJobStore::kPageSize + 1; ++i) rig.addJob(HistoryRig::codesOf(users), 1);
    rig.drive(rig.vm->open(QStringLiteral("r1"), std::nullopt, true));
    ASSERT_EQ(rig.vm->jobs().size(), LocalPrintJobStore::kPageSize);
    ASSERT_TRUE(rig.vm->hasMore());
    // With a page of P, the first page shows jobs P+1 down to 2. After this insert, row P
    // (counting from 0) holds job 2 again and job 1 follows it, so a plain append would list job 2
    // twice.
    rig.addJob(HistoryRig::codesOf(users), 1);
    rig.drive(rig.vm->loadMore());
    QStringList ids;
    for (const PrintJob& j : rig.vm->jobs()) ids << j.id;
    const QSet<QString> unique(ids.cbegin(), ids.cend());
    EXPECT_EQ(unique.size(), ids.size());
    // P+2 jobs are stored now, but the list holds P+1: the job recorded after open is not pulled
    // in by loadMore.
    EXPECT_EQ(ids.size(), LocalPrintJobStore::kPageSize + 1);
}

// A failed read must clear both flags: hasMore left true would invite another load of a table that
// cannot be read, and loading left true would show a wait that has no end.
TEST(PrintHistoryViewModel, ReadFailureStopsPaging) {
    HistoryRig rig;
    rig.history.exec(QStringLiteral("DROP TABLE print_jobs"));
    rig.drive(rig.vm->open(QStringLiteral("r1"), std::nullopt, true));
    EXPECT_TRUE(rig.vm->readFailed());
    EXPECT_FALSE(rig.vm->hasMore());
    EXPECT_FALSE(rig.vm->loading());
}

// Each code's state comes from its user's comment and disabled flag on the router, not from what
// the job recorded. The job says that nothing was sent, so a printed flag here can come only from
// the router.
TEST(PrintHistoryViewModel, CodeStatesFromTheRouter) {
    HistoryRig rig;
    QList<UnusedUser> users;
    // The spaces around the mark must not matter, while "printed -et:x" shows that text after the
    // mark makes the code used instead of printed. The last argument is the number the codes start
    // from, which keeps the five names distinct.
    users << rig.seedUsers(1, QStringLiteral(" printed "), 0) << rig.seedUsers(1, QStringLiteral("printed -et:x"), 1)
          << rig.seedUsers(1, QStringLiteral("new"), 2)
          << rig.seedUsers(1, QStringLiteral("-at:2026-01-01 10:00:00"), 3)
          << rig.seedUsers(1, QStringLiteral("printed"), 4);
    // Its comment alone would make this user an unused, printed code; being disabled outranks that
    // and gives expired.
    rig.router.updateItem(QStringLiteral("/ip/hotspot/user"), users[4].id,
                          {{QStringLiteral("disabled"), QStringLiteral("true")}});
    // The false leaves the router ids out of the job, so the look-up has to go by name and fill
    // them in.
    QList<PrintJobCode> codes = HistoryRig::codesOf(users, 0, false);
    // No such user was seeded, so the look-up finds nothing and the code ends as gone.
    codes << PrintJobCode{QStringLiteral("GONE1"), std::nullopt, 0};
    const PrintJob job = rig.addJob(codes, 0);
    rig.openDetail(job);
    using S = HistoryCodeState;
    EXPECT_EQ(rig.states(), (QList<S>{S::unused, S::used, S::unused, S::used, S::expired, S::gone}));
    const auto& c = rig.vm->codes();
    EXPECT_TRUE(c[0].printed);
    EXPECT_FALSE(c[1].printed);
    EXPECT_EQ(c[2].routerId, users[2].id); // learnt from the router
    EXPECT_FALSE(rig.vm->stateFailed());
    // Only unused and unknown codes stay ticked.
    QList<bool> ticks;
    for (const HistoryCode& h : c) ticks << h.ticked;
    EXPECT_EQ(ticks, (QList<bool>{true, false, true, false, false, false}));
    // Codes 0 and 2 are ticked, and of these code 0 carries the printed mark.
    EXPECT_EQ(rig.vm->tickedAlreadyPrinted(), 1);
    EXPECT_FALSE(rig.vm->checking());
}

// Of 120 codes, the 10 missing ones come last and so share the third chunk with 10 that exist.
// Later passes must ask for those 10 alone and not repeat the chunk.
TEST(PrintHistoryViewModel, LooksCodesUpInChunksOverThreePasses) {
    HistoryRig rig;
    const auto users = rig.seedUsers(110);
    QList<PrintJobCode> codes = HistoryRig::codesOf(users);
    for (int i = 0; i < 10; ++i) codes << PrintJobCode{QStringLiteral("MISSING%1").arg(i), std::nullopt, 0};
    const PrintJob job = rig.addJob(codes, 120);
    // Cleared so that the sizes below come from the check alone.
    rig.log.clear();
    rig.openDetail(job);
    QList<int> chunkSizes;
    // Counts the name words and leaves out the "or" words between them. A logged sentence without
    // names would add a 0, so the expected list also shows that nothing else was sent.
    for (const QStringList& w : rig.log) chunkSizes << int(w.filter(QStringLiteral("?name=")).size());
    // 50, 50, 20; then the 10 not found are asked twice more.
    EXPECT_EQ(chunkSizes, (QList<int>{50, 50, 20, 10, 10}));
    EXPECT_EQ(rig.vm->codes().last().state, HistoryCodeState::gone);
    EXPECT_EQ(rig.vm->codes().first().state, HistoryCodeState::unused);
    // Every code was sent: nothing ticked.
    EXPECT_TRUE(rig.vm->ticked().isEmpty());
    // false means none ticked, which differs from the nullopt given for a mixture.
    EXPECT_EQ(rig.vm->allTicked(), false);
}

// When a chunk's rows cannot be read, the router is asked for a count instead. 0 proves that none
// of its codes exist, so they are gone; a count of 3 shows that some exist without telling which,
// so the whole check fails.
TEST(PrintHistoryViewModel, CountFallbackWhenAChunkCannotBeRead) {
    struct Case {
        const char* what;
        bool onRouter; // the chunk's codes exist, so the count is not 0
        bool failed;
    };
    for (const Case& c :
         {Case{"count 0 marks the chunk gone", false, false}, Case{"a count above 0 fails", true, true}}) {
        HistoryRig rig;
        // Exactly one full chunk, which puts the three codes added next into a second chunk of
        // their own.
        const auto present = rig.seedUsers(50);
        QList<PrintJobCode> codes = HistoryRig::codesOf(present);
        QList<UnusedUser> second = c.onRouter ? rig.seedUsers(3, QStringLiteral("new"), 50)
                                              : QList<UnusedUser>{{QString(), QStringLiteral("X1")},
                                                                  {QString(), QStringLiteral("X2")},
                                                                  {QString(), QStringLiteral("X3")}};
        codes << HistoryRig::codesOf(second, 0, false);
        const PrintJob job = rig.addJob(codes, 0);
        int reads = 0;
        rig.fault = [&reads](const QStringList& w) {
            // The increment sits behind the &&, so only row look-ups are counted and the second
            // one, for the three-code chunk, throws. Count sentences pass through and do not shift
            // the number.
            if (w.contains(QStringLiteral("=.proplist=.id,name,comment,disabled")) && ++reads == 2)
                throw AppException(QStringLiteral("empty reply"));
        };
        rig.openDetail(job);
        EXPECT_EQ(rig.vm->stateFailed(), c.failed) << c.what;
        const auto& codesAfter = rig.vm->codes();
        if (c.failed) {
            // The first chunk was read without trouble, yet its 50 codes are unknown too: a failed
            // check keeps no partial answers.
            for (const HistoryCode& h : codesAfter) EXPECT_EQ(h.state, HistoryCodeState::unknown) << c.what;
            EXPECT_TRUE(codesAfter.last().ticked); // unknown codes stay selectable
        } else {
            EXPECT_EQ(codesAfter.first().state, HistoryCodeState::unused) << c.what;
            EXPECT_EQ(codesAfter.last().state, HistoryCodeState::gone) << c.what;
        }
    }
}

// Codes belong to the router they were made on, so with another one selected the check, the print
// and the PDF must each stop before sending a sentence. Asking r2 would find none of the codes and
// wrongly show them as gone.
TEST(PrintHistoryViewModel, OnlyTheVouchersRouterIsAsked) {
    HistoryRig rig;
    const auto users = rig.seedUsers(3);
    const PrintJob job = rig.addJob(HistoryRig::codesOf(users, 0, false), 0);
    rig.selectedRouter = QStringLiteral("r2");
    rig.log.clear();
    rig.openDetail(job);
    EXPECT_TRUE(rig.log.isEmpty());
    EXPECT_TRUE(rig.vm->stateFailed());
    EXPECT_EQ(rig.vm->stateProblem(), otherRouterSelectedText());
    const HistoryActionResult r = rig.printPos();
    EXPECT_EQ(r.error, otherRouterSelectedText());
    EXPECT_EQ(r.firstTime, 0);
    EXPECT_TRUE(rig.sentBatches.isEmpty());
    EXPECT_TRUE(rig.log.isEmpty());
    // A PDF needs no printer, but it is refused in the same way and no file is written.
    const auto pdf = rig.drive(rig.vm->savePdf(QStringLiteral("shop1"), QStringLiteral("Aye"), rig.pdfWriter()));
    EXPECT_EQ(pdf->value->error, otherRouterSelectedText());
    EXPECT_TRUE(rig.pdfs.isEmpty());

    // No selection at all is a separate case with its own message.
    rig.selectedRouter.clear();
    rig.drive(rig.vm->checkState());
    EXPECT_TRUE(rig.vm->stateFailed());
    EXPECT_EQ(rig.printPos().error, "No router is connected.");
}

// Codes of a plan blocked on this router cannot be ticked, and they are left out when the "all"
// state is worked out. Codes 0 to 3 are of the allowed plan, 4 and 5 of the blocked one.
TEST(PrintHistoryViewModel, TicksAndBlockedPlans) {
    HistoryRig rig;
    rig.scopes.plans.blocked = {{QStringLiteral("r1"), {QStringLiteral("Gold")}}};
    const auto users = rig.seedUsers(6);
    QList<PrintJobCode> codes = HistoryRig::codesOf(users.mid(0, 4), 0);
    codes << HistoryRig::codesOf(users.mid(4), 1);
    const PrintJob job = rig.addJob(codes, 0,
                                    {{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0},
                                     {QStringLiteral("Gold"), QStringLiteral("Gold_0:0:30:0:0:0:9000"), 0}});
    rig.openDetail(job);
    EXPECT_TRUE(rig.vm->hasBlockedPlanCodes());
    EXPECT_TRUE(rig.vm->codes()[4].blocked);
    EXPECT_FALSE(rig.vm->codes()[4].ticked);
    // A direct tick on a blocked code is ignored, without an error.
    rig.vm->setTicked(4, true);
    EXPECT_FALSE(rig.vm->codes()[4].ticked);
    // True with 4 of 6 ticked, because the two blocked codes do not count.
    EXPECT_EQ(rig.vm->allTicked(), true);
    rig.vm->setTicked(0, false);
    rig.vm->setTicked(1, false);
    EXPECT_EQ(rig.vm->allTicked(), std::nullopt); // two of four
    rig.vm->setAllTicked(true);
    EXPECT_EQ(rig.vm->ticked().size(), 4);
    rig.vm->setAllTicked(false);
    EXPECT_EQ(rig.vm->allTicked(), false);
}

// Nothing may print when the ticked codes are not on the router, and the error names at most five
// of them: 7 missing gives five names "and 2 more", exactly 5 gives no suffix.
TEST(PrintHistoryViewModel, NotOnTheRouterBeforeAFirstPrint) {
    for (int missing : {7, 5}) {
        HistoryRig rig;
        QList<PrintJobCode> codes;
        for (int i = 0; i < missing; ++i) codes << PrintJobCode{QStringLiteral("M%1").arg(i), std::nullopt, 0};
        const PrintJob job = rig.addJob(codes, 0);
        // The check fails (so the codes stay unknown and ticked); the look-up before printing runs.
        int reads = 0;
        rig.fault = [&reads](const QStringList& w) {
            if (w.contains(QStringLiteral("=.proplist=.id,name,comment,disabled")) && ++reads == 1)
                throw AppException(QStringLiteral("timeout"));
            // The count has to fail as well. If it answered 0, the check would mark the codes gone
            // and untick them, leaving nothing to print.
            if (w.contains(QStringLiteral("=count-only="))) throw AppException(QStringLiteral("timeout"));
        };
        rig.openDetail(job);
        ASSERT_TRUE(rig.vm->stateFailed());
        ASSERT_EQ(rig.vm->ticked().size(), missing);
        const HistoryActionResult r = rig.printPos();
        const QString want = missing == 7 ? QStringLiteral("Not on the router: M0, M1, M2, M3, M4 and 2 more")
                                          : QStringLiteral("Not on the router: M0, M1, M2, M3, M4");
        EXPECT_EQ(r.error, want);
        EXPECT_EQ(reads, 1 + 3 + 3); // the failed check, three look-up passes, three passes of the check after
        EXPECT_TRUE(rig.sentBatches.isEmpty());
    }
}

// Ticked codes are split twice: first-time codes run before reprints, and each part is grouped by
// plan. The recorded job has its first two codes, users 3 and 4, as sent, so serials 1 and 2 are
// reprints and serials 3 to 5 are new.
TEST(PrintHistoryViewModel, PrintPosRunsEachPlanGroupAndNotesReprints) {
    HistoryRig rig;
    const auto users = rig.seedUsers(5);
    // Positions 0..2 never printed (plans 0, 1, 0); 3 and 4 were sent.
    QList<PrintJobCode> codes{{users[3].code, users[3].id, 0},
                              {users[4].code, users[4].id, 1},
                              {users[0].code, std::nullopt, 0},
                              {users[1].code, std::nullopt, 1},
                              {users[2].code, std::nullopt, 0}};
    const PrintJob job = rig.addJob(codes, 2,
                                    {{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0},
                                     {QStringLiteral("7 Days"), QString(), 0}});
    rig.openDetail(job);
    // Needed because codes already sent start unticked.
    rig.vm->setAllTicked(true);
    EXPECT_EQ(rig.vm->tickedAlreadyPrinted(), 2);
    QStringList profiles;
    // Notes the arguments of each call, one for each plan group. The total is the whole action's 5
    // slips, not the group's size, and a plan stored without a profile ("7 Days") passes its name
    // in that place.
    auto slipsFor = [&](const QString& plan, const QString& profile, int total) {
        profiles << plan + QLatin1Char('|') + profile + QLatin1Char('|') + QString::number(total);
        return rig.slips();
    };
    auto out = rig.drive(rig.vm->printPos(QStringLiteral("POS-80"), rig.printer(), QStringLiteral("shop1"), slipsFor,
                                          QStringLiteral("Aye")));
    const HistoryActionResult r = *out->value;
    EXPECT_EQ(r.firstTime, 3);
    EXPECT_EQ(r.again, 2);
    EXPECT_FALSE(r.error);
    // Two runs (plan 0 with two slips, plan 1 with one), then reprints by plan.
    ASSERT_EQ(rig.built.size(), 4);
    EXPECT_EQ(rig.built[0].users.size(), 2);
    // Serials are the codes' places in the original job, counted from 1, so the slips keep their
    // old numbers: users 0 and 2 stand third and fifth.
    EXPECT_EQ(rig.built[0].serials, (QList<std::optional<int>>{3, 5}));
    EXPECT_EQ(rig.built[1].users.size(), 1);
    EXPECT_EQ(rig.built[1].serials, (QList<std::optional<int>>{4}));
    EXPECT_EQ(rig.built[2].serials, (QList<std::optional<int>>{1}));
    EXPECT_EQ(rig.built[3].serials, (QList<std::optional<int>>{2}));
    EXPECT_EQ(profiles, (QStringList{"1 Day|1 Day_0:0:0:1:0:0:1000|5", "7 Days|7 Days|5",
                                     "1 Day|1 Day_0:0:0:1:0:0:1000|5", "7 Days|7 Days|5"}));
    // First-time codes are recorded; the again codes only noted.
    EXPECT_EQ(rig.saved.size(), 3);
    EXPECT_EQ(rig.commentOf(users[0].code), "printed");
    // Reprints do not raise the report counter: 5 slips came out, 3 are counted.
    EXPECT_EQ(rig.sharedReports->printed, 3);
    // The new rows point back at the job; the job carries one reprint of 2 and was opened again.
    const QVariantList reprintOf =
        rig.history.column(QStringLiteral("SELECT reprint_of FROM print_jobs WHERE reprint_of IS NOT NULL"));
    // One row for each first-time run, that is one for each plan. The two reprint batches add no
    // row and show up as the job's reprint note instead.
    EXPECT_EQ(reprintOf, (QVariantList{job.id, job.id}));
    ASSERT_TRUE(rig.vm->openJob());
    EXPECT_EQ(rig.vm->openJob()->id, job.id);
    ASSERT_EQ(rig.vm->openJob()->reprints.size(), 1);
    EXPECT_EQ(rig.vm->openJob()->reprints[0].count, 2);
    EXPECT_EQ(rig.vm->openJob()->reprints[0].by, "Staff@Shop.mm");
    EXPECT_FALSE(rig.vm->busy());
    // Progress runs over both parts, 3 first-time and 2 again.
    EXPECT_EQ(rig.vm->progressTotal(), 5);
    EXPECT_EQ(rig.vm->progressDone(), 5);
}

TEST(PrintHistoryViewModel, RecordingFailureAfterPrintingStillCountsTheSlips) {
    HistoryRig rig;
    const auto users = rig.seedUsers(4);
    const PrintJob job = rig.addJob(HistoryRig::codesOf(users), 0);
    rig.openDetail(job);
    // Set after the detail is open, so the slips print and the recording that follows them fails.
    // The paper is already out, so the result must carry both the count and the error.
    rig.failSave = true;
    const HistoryActionResult r = rig.printPos();
    EXPECT_EQ(r.firstTime, 4);
    EXPECT_EQ(r.error, "disk full");
    EXPECT_EQ(historyResultText(AppLocalizations::lookup(QStringLiteral("en")), r), "Printed 4, then: disk full");
}

TEST(PrintHistoryViewModel, ActionsAreGuarded) {
    HistoryRig rig;
    const auto users = rig.seedUsers(2);
    const PrintJob job = rig.addJob(HistoryRig::codesOf(users), 0);
    EXPECT_EQ(rig.printPos().error, "busy"); // no open job
    rig.openDetail(job);
    // Taken away after the detail is open: the permission is looked at when the action runs, and
    // the message names the one that is lacking.
    rig.scopes.shop.current = {ShopPermission::voucherCreate};
    const HistoryActionResult refused = rig.printPos();
    EXPECT_EQ(historyResultText(AppLocalizations::lookup(QStringLiteral("en")), refused),
              "Print failed: Your account does not have permission to do this (voucher.print). Ask a shop admin.");
    EXPECT_TRUE(rig.sentBatches.isEmpty());
    rig.scopes.shop.current = defaultShopPermissions();
    // With nothing ticked the action ends quietly, with zero counts and no error.
    rig.vm->setAllTicked(false);
    const HistoryActionResult nothing = rig.printPos();
    EXPECT_FALSE(nothing.error);
    EXPECT_EQ(nothing.firstTime + nothing.again, 0);
}

// Unlike paper, first-time and repeated codes go into one PDF of 3 slips in job order, while the
// recording still splits them into 2 and 1.
TEST(PrintHistoryViewModel, SavePdfRecordsFirstTimeCodesAndNotesTheRest) {
    HistoryRig rig;
    const auto users = rig.seedUsers(3);
    const PrintJob job = rig.addJob(HistoryRig::codesOf(users, 0, false), 1);
    rig.openDetail(job);
    rig.vm->setAllTicked(true);
    auto out = rig.drive(rig.vm->savePdf(QStringLiteral("shop1"), QStringLiteral("Aye"), rig.pdfWriter()));
    const HistoryActionResult r = *out->value;
    EXPECT_EQ(r.firstTime, 2);
    EXPECT_EQ(r.again, 1);
    EXPECT_EQ(r.file, "/home/u/Downloads/Quillmeade_Vouchers/1 Day.pdf");
    ASSERT_EQ(rig.pdfs.size(), 1);
    ASSERT_EQ(rig.pdfs[0].size(), 3);
    // The job was recorded without router ids, so this id was learnt during the look-up.
    EXPECT_EQ(rig.pdfs[0][1].vid, users[1].id);
    EXPECT_EQ(rig.pdfs[0][1].username, users[1].code);
    EXPECT_EQ(rig.pdfs[0][1].plan, "1 Day");
    EXPECT_EQ(rig.pdfs[0][1].routerId, "r1");
    EXPECT_EQ(rig.saved.size(), 2);
    EXPECT_EQ(rig.commentOf(users[0].code), "new"); // sent before: not recorded again
    EXPECT_EQ(rig.commentOf(users[1].code), "printed");
    // In SQL, || with a NULL gives NULL, so the joined text also proves that all four columns are
    // filled.
    const QVariantList pdfRows = rig.history.column(
        QStringLiteral("SELECT pdf_file || ' ' || kind || ' ' || sent || ' ' || status FROM print_jobs "
                       "WHERE reprint_of IS NOT NULL"));
    // The row keeps the bare file name, where the result has the full path, and its sent count is
    // the 2 first-time codes, not the 3 in the file.
    EXPECT_EQ(pdfRows, QVariantList{QStringLiteral("1 Day.pdf pdf 2 done")});
    EXPECT_EQ(historyResultText(AppLocalizations::lookup(QStringLiteral("en")), r),
              "Saved 3 to /home/u/Downloads/Quillmeade_Vouchers/1 Day.pdf");

    HistoryRig failing;
    const auto u2 = failing.seedUsers(1);
    failing.openDetail(failing.addJob(HistoryRig::codesOf(u2), 0));
    // The file is written before anything is recorded, so a failed write leaves the codes
    // unrecorded and free for another try.
    failing.failPdf = true;
    auto bad = failing.drive(failing.vm->savePdf(QStringLiteral("shop1"), QStringLiteral("Aye"), failing.pdfWriter()));
    EXPECT_EQ(bad->value->error, "disk full");
    EXPECT_TRUE(failing.saved.isEmpty());
}

TEST(PrintHistoryLabels, Texts) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    const AppLocalizations& my = AppLocalizations::lookup(QStringLiteral("my"));
    struct Case {
        HistoryActionResult result;
        const char* en;
    };
    // The number shown is first-time plus again, 3 + 2 = 5. A file path turns "Printed" into
    // "Saved", and an error reads as a failure at 0 slips but as "then:" once at least one came
    // out.
    const Case cases[] = {
        {{3, 2, std::nullopt, std::nullopt}, "Printed 5"},
        {{3, 2, std::nullopt, QStringLiteral("/a/b.pdf")}, "Saved 5 to /a/b.pdf"},
        {{0, 0, QStringLiteral("x"), std::nullopt}, "Print failed: x"},
        {{1, 0, QStringLiteral("x"), std::nullopt}, "Printed 1, then: x"},
    };
    for (const Case& c : cases) EXPECT_EQ(historyResultText(en, c.result), c.en);
    EXPECT_EQ(historyResultText(my, {0, 0, QStringLiteral("x"), std::nullopt}), "ထုတ်၍မရပါ - x");
    EXPECT_EQ(historyResultText(my, {2, 0, std::nullopt, std::nullopt}), "2 ခု ထုတ်ပြီး");

    PrintJob job;
    // Plans with a count of 0 are skipped, separator included; if that leaves none, the line is
    // empty.
    job.plans = {{QStringLiteral("Gold"), QStringLiteral("g"), 3},
                 {QStringLiteral("Silver"), QStringLiteral("s"), 0},
                 {QStringLiteral("1 Day"), QStringLiteral("d"), 2}};
    EXPECT_EQ(printJobPlansLine(job), "Gold × 3 · 1 Day × 2");
    job.plans = {{QStringLiteral("Gold"), QStringLiteral("g"), 0}};
    EXPECT_EQ(printJobPlansLine(job), "");
    // The stored word "interrupted" is a key that is turned into text in the reader's language.
    job.error = QStringLiteral("interrupted");
    job.status = PrintJobStatus::failed;
    EXPECT_EQ(printJobErrorLabel(en, job), "Did not finish");
    EXPECT_EQ(printJobErrorLabel(my, job), "မပြီးဆုံးခဲ့ပါ");
    // The error text is still set, but a done job shows no error label.
    job.status = PrintJobStatus::done;
    EXPECT_FALSE(printJobErrorLabel(en, job));
    EXPECT_EQ(printJobStatusLabel(my, PrintJobStatus::partial), "တစ်ဝက်တစ်ပျက်");
    // The edges of the 12-hour clock: 00:05 is 12:05 AM, not 0:05, and 13:05 becomes 1:05 PM.
    EXPECT_EQ(printJobWhen(QDateTime(QDate(2025, 3, 7), QTime(0, 5)), QStringLiteral("en")), "2025-03-07 12:05 AM");
    EXPECT_EQ(printJobWhen(QDateTime(QDate(2025, 3, 7), QTime(13, 5)), QStringLiteral("en")), "2025-03-07 1:05 PM");
    // In Burmese the time comes last, with no AM or PM after it.
    EXPECT_TRUE(printJobWhen(QDateTime(QDate(2025, 3, 7), QTime(13, 5)), QStringLiteral("my")).endsWith(" 1:05"));

    HistoryCode code;
    code.state = HistoryCodeState::unused;
    EXPECT_EQ(historyCodeTag(en, code), "not printed");
    // A sent code that is still unused needs no tag, but gone is shown even when the code was
    // sent.
    code.sent = true;
    EXPECT_FALSE(historyCodeTag(en, code));
    code.state = HistoryCodeState::gone;
    EXPECT_EQ(historyCodeTag(my, code), "Router တွင် မရှိတော့");
}

// RouterOS evaluates query words on a stack: each name pushes a result and "?#|" replaces the top
// two with their "or". Three names therefore need two operators to end with one value, and a
// single name needs none; with an operator missing, the names would not be joined as alternatives.
TEST(PrintHistoryNameQuery, OrsAfterEveryNameButTheFirst) {
    EXPECT_EQ(historyNameQuery({"a", "b", "c"}), (QStringList{"?name=a", "?name=b", "?#|", "?name=c", "?#|"}));
    EXPECT_EQ(historyNameQuery({"a"}), QStringList{"?name=a"});
}

} // namespace qm::print_history_view_model_test
