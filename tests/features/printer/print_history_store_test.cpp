/*
 * Checks the stored side of print history, from a single row up to paging and pruning. Odd column
 * values go straight into PrintJob::fromRow, while other tests write through the store or recorder
 * and read the table back with plain SQL. A recorded run has a fixed order: begin writes its rows
 * as failed and interrupted and returns a handle, and finish uses that handle to spread the sent
 * count over the rows. Tests that need a database build their own HistoryDb, which brings the
 * store, the recorder and a clock the test controls.
 */
#include "core/utils/app_exception.h"
#include "tests/features/printer/print_history_fixture.h"
#include "tests/support/test_support.h"

#include <QSqlRecord>

#include <gtest/gtest.h>

namespace qm::print_history_store_test {

using test::HistoryDb;

QVariantMap baseRow() {
    return {
        {QStringLiteral("id"), QStringLiteral("local_1_2")},       {QStringLiteral("router_id"), QStringLiteral("r1")},
        {QStringLiteral("created_at"), qint64(1'700'000'000'000)}, {QStringLiteral("kind"), QStringLiteral("pos")},
        {QStringLiteral("plans"), QStringLiteral("[]")},           {QStringLiteral("codes"), QStringLiteral("[]")},
        {QStringLiteral("status"), QStringLiteral("done")}};
}

// Each case replaces or adds one column of a good row and checks what the reader makes of it. The
// reader does not reject these rows: it falls back to a default for a value it cannot use.
TEST(PrintJobRow, ReadingRulesForIllFormedColumns) {
    // Takes the place of created_at when that is NULL or no number, so such a job appears as made
    // at the time of reading.
    const QDateTime readTime(QDate(2026, 1, 2), QTime(3, 4));
    struct Case {
        const char* what;
        QString column;
        QVariant value;
        std::function<void(const PrintJob&)> check;
    };
    const QVariant null;
    // Numbers are converted where possible and cut, not rounded, so 12.9 gives 12 and "x" gives 0.
    // Of the kinds tried, only the lower-case text pdf reads as pdf; capitals, empty and NULL give
    // pos. A status of interrupted or NULL reads as failed. A list column that is not a JSON array
    // gives an empty list.
    const Case cases[] = {
        {"sent as text", "sent", QStringLiteral("12"), [](const PrintJob& j) { EXPECT_EQ(j.sent, 12); }},
        {"sent as a real", "sent", 12.9, [](const PrintJob& j) { EXPECT_EQ(j.sent, 12); }},
        {"sent not a number", "sent", QStringLiteral("x"), [](const PrintJob& j) { EXPECT_EQ(j.sent, 0); }},
        {"kind PDF in capitals", "kind", QStringLiteral("PDF"),
         [](const PrintJob& j) { EXPECT_EQ(j.kind, PrintJobKind::pos); }},
        {"kind empty", "kind", QString(), [](const PrintJob& j) { EXPECT_EQ(j.kind, PrintJobKind::pos); }},
        {"kind NULL", "kind", null, [](const PrintJob& j) { EXPECT_EQ(j.kind, PrintJobKind::pos); }},
        {"kind pdf", "kind", QStringLiteral("pdf"), [](const PrintJob& j) { EXPECT_EQ(j.kind, PrintJobKind::pdf); }},
        {"status interrupted", "status", QStringLiteral("interrupted"),
         [](const PrintJob& j) { EXPECT_EQ(j.status, PrintJobStatus::failed); }},
        {"status NULL", "status", null, [](const PrintJob& j) { EXPECT_EQ(j.status, PrintJobStatus::failed); }},
        {"status partial", "status", QStringLiteral("partial"),
         [](const PrintJob& j) { EXPECT_EQ(j.status, PrintJobStatus::partial); }},
        {"plans not JSON", "plans", QStringLiteral("[{"), [](const PrintJob& j) { EXPECT_TRUE(j.plans.isEmpty()); }},
        {"codes a JSON object", "codes", QStringLiteral("{\"n\":\"A\"}"),
         [](const PrintJob& j) { EXPECT_TRUE(j.codes.isEmpty()); }},
        {"reprints NULL", "reprints", null, [](const PrintJob& j) { EXPECT_TRUE(j.reprints.isEmpty()); }},
        {"elements that are no objects", "codes", QStringLiteral("[5,\"x\",null]"),
         [](const PrintJob& j) {
             // Elements that are no objects stay in the list as blank codes, so the list keeps its
             // length of 3.
             ASSERT_EQ(j.codes.size(), 3);
             for (const auto& c : j.codes) EXPECT_EQ(c, (PrintJobCode{QString(), std::nullopt, 0}));
         }},
        {"code ids null, empty, a number", "codes",
         QStringLiteral(
             "[{\"n\":\"A\",\"i\":null,\"p\":1},{\"n\":\"B\",\"i\":\"\"},{\"n\":\"C\",\"i\":5,\"p\":\"2\"}]"),
         [](const PrintJob& j) {
             // Null and empty ids both mean none, and the number 5 becomes the text 5. The plan
             // index may come as text, "2" giving 2, and is 0 when missing.
             ASSERT_EQ(j.codes.size(), 3);
             EXPECT_EQ(j.codes[0], (PrintJobCode{"A", std::nullopt, 1}));
             EXPECT_EQ(j.codes[1], (PrintJobCode{"B", std::nullopt, 0}));
             EXPECT_EQ(j.codes[2], (PrintJobCode{"C", QStringLiteral("5"), 2}));
         }},
        {"plan lines without profile or plan", "plans",
         QStringLiteral("[{\"plan\":\"Gold\",\"count\":2.7},{\"profile\":\"p\"},{}]"),
         [](const PrintJob& j) {
             ASSERT_EQ(j.plans.size(), 3);
             // A missing profile takes the plan's name, but a missing plan stays empty even when
             // there is a profile. The count of 2.7 is cut to 2.
             EXPECT_EQ(j.plans[0], (PrintJobPlan{"Gold", "Gold", 2}));
             EXPECT_EQ(j.plans[1], (PrintJobPlan{"", "p", 0}));
             EXPECT_EQ(j.plans[2], (PrintJobPlan{"", "", 0}));
         }},
        {"a reprint without at", "reprints", QStringLiteral("[{\"by\":\"a@b\",\"count\":\"3\",\"kind\":\"pdf\"}]"),
         [](const PrintJob& j) {
             ASSERT_EQ(j.reprints.size(), 1);
             // Unlike created_at, a missing reprint time does not fall back to the read time; it
             // becomes 0, the start of 1970 in UTC.
             EXPECT_EQ(j.reprints[0].at.toMSecsSinceEpoch(), 0);
             EXPECT_EQ(j.reprints[0].count, 3);
             EXPECT_EQ(j.reprints[0].kind, PrintJobKind::pdf);
         }},
        {"created_at NULL", "created_at", null, [readTime](const PrintJob& j) { EXPECT_EQ(j.createdAt, readTime); }},
        {"created_at text", "created_at", QStringLiteral("yesterday"),
         [readTime](const PrintJob& j) { EXPECT_EQ(j.createdAt, readTime); }},
        {"creator columns NULL", "creator_email", null,
         [](const PrintJob& j) {
             // Only creator_email is set to NULL in this case. The other columns are absent from
             // the row, and absent must read the same as NULL.
             EXPECT_EQ(j.creatorEmail, QString());
             EXPECT_EQ(j.creatorUid, QString());
             EXPECT_EQ(j.device, QString());
             EXPECT_FALSE(j.reprintOf);
             EXPECT_FALSE(j.printer);
         }},
        {"optional texts empty", "error", QString(), [](const PrintJob& j) { EXPECT_FALSE(j.error); }},
    };
    for (const Case& c : cases) {
        QVariantMap row = baseRow();
        row.insert(c.column, c.value);
        SCOPED_TRACE(c.what);
        c.check(PrintJob::fromRow(row, readTime));
    }
}

// Sends a job with awkward text through the table: quotes, a backslash, a Myanmar letter and empty
// optional fields. The stored text is checked too, because a writer and reader that share a
// mistake would still agree with each other.
TEST(PrintJobRow, WriteAndReadBackThroughTheTable) {
    HistoryDb h;
    PrintJob job;
    job.id = QStringLiteral("local_5_6");
    job.routerId = QStringLiteral("r1");
    job.createdAt = QDateTime::fromMSecsSinceEpoch(1'772'870'400'123);
    job.creatorEmail = QStringLiteral("a@b.mm");
    job.creatorUid = QStringLiteral("u");
    job.device = QStringLiteral("windows");
    job.kind = PrintJobKind::pdf;
    job.reprintOf = QString(); // empty comes back as none
    job.plans = {{QStringLiteral("Gold \"1\""), QStringLiteral("gold_1:0:0:1:0:0:1000"), 2}};
    job.codes = {{QStringLiteral("AB\\1"), QStringLiteral("*1"), 0}, {QStringLiteral("ဝ2"), QString(), 0}};
    job.sent = 1;
    job.status = PrintJobStatus::partial;
    job.printer = QStringLiteral("POS-80");
    job.error = QStringLiteral("paper out");
    job.reprints = {{QDateTime::fromMSecsSinceEpoch(1'772'870'500'000), QStringLiteral("x@y"), 2, PrintJobKind::pos}};
    test::run(h.store->create(job));

    EXPECT_EQ(h.column(QStringLiteral("SELECT plans FROM print_jobs")).value(0).toString(),
              "[{\"plan\":\"Gold \\\"1\\\"\",\"profile\":\"gold_1:0:0:1:0:0:1000\",\"count\":2}]");
    EXPECT_EQ(h.column(QStringLiteral("SELECT codes FROM print_jobs")).value(0).toString(),
              "[{\"n\":\"AB\\\\1\",\"i\":\"*1\",\"p\":0},{\"n\":\"ဝ2\",\"i\":\"\",\"p\":0}]");
    // An empty reprintOf is written as empty text, not as NULL. It is the reader that turns it
    // into none, which is why want differs from job in reprintOf and in the second code's id.
    EXPECT_EQ(h.column(QStringLiteral("SELECT typeof(reprint_of) FROM print_jobs")).value(0).toString(), "text");

    const PrintJobPage page = test::run(h.store->page(QStringLiteral("r1"), std::nullopt, std::nullopt)).value();
    ASSERT_EQ(page.jobs.size(), 1);
    PrintJob want = job;
    want.reprintOf.reset();
    want.codes[1].i.reset();
    EXPECT_EQ(page.jobs[0], want);
}

TEST(PrintJobRow, TableStatementsAreRepeatable) {
    HistoryDb h;
    createPrintJobsTable(h.db); // a second time changes nothing
    const QVariantList names = h.column(QStringLiteral("SELECT name FROM pragma_table_info('print_jobs')"));
    QStringList cols;
    for (const QVariant& v : names) cols << v.toString();
    EXPECT_EQ(cols.join(QLatin1Char(',')), "id,router_id,created_at,creator_email,creator_uid,device,kind,reprint_of,"
                                           "plans,codes,sent,status,printer,pdf_file,error,reprints");
    // SQLite reports a default as the SQL text of its expression, so the quotes belong to the
    // expected value.
    EXPECT_EQ(h.column(QStringLiteral("SELECT dflt_value FROM pragma_table_info('print_jobs') WHERE name='reprints'"))
                  .value(0)
                  .toString(),
              "'[]'");
    EXPECT_EQ(h.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='print_jobs' "
                                      "AND name NOT LIKE 'sqlite_%'")),
              QVariantList{QStringLiteral("idx_print_jobs_router_created")});
}

TEST(PrintRunSplit, PiecesAndPlanCounts) {
    struct Case {
        int codes;
        QList<qsizetype> sizes, offsets;
    };
    // A piece holds at most 3000 codes, and its offset is the position of its first code in the
    // whole run: 7000 codes give 3000, 3000 and 1000 at 0, 3000 and 6000. A run of no codes still
    // gives one empty piece, so it still gets a row.
    for (const Case& c : {Case{3000, {3000}, {0}}, Case{3001, {3000, 1}, {0, 3000}}, Case{0, {0}, {0}},
                          Case{7000, {3000, 3000, 1000}, {0, 3000, 6000}}}) {
        const auto pieces = splitPrintRun(test::someCodes(c.codes));
        QList<qsizetype> sizes, offsets;
        for (const auto& p : pieces) {
            sizes << p.codes.size();
            offsets << p.offset;
        }
        EXPECT_EQ(sizes, c.sizes) << c.codes;
        EXPECT_EQ(offsets, c.offsets) << c.codes;
    }
    const QList<PrintJobPlan> plans{{"A", "a", 9}, {"B", "b", 9}};
    // Three codes belong to plan 0 and one to plan 1; the last two point at -1 and 2, outside the
    // list of two plans, and count nowhere. The 9s given in plans are replaced by the counted 3
    // and 1.
    QList<PrintJobCode> codes = test::someCodes(3, 0);
    codes << test::someCodes(1, 1, 3) << test::someCodes(1, -1, 4) << test::someCodes(1, 2, 5);
    EXPECT_EQ(plansForPiece(plans, codes), (QList<PrintJobPlan>{{"A", "a", 3}, {"B", "b", 1}}));
    EXPECT_EQ(plansForPiece(plans, {}), (QList<PrintJobPlan>{{"A", "a", 0}, {"B", "b", 0}}));
}

TEST(PrintHistoryRecorder, BeginAndFinishARunOfSevenThousand) {
    struct Case {
        qint64 sent;
        QStringList status;
        QList<qint64> sentPerRow;
    };
    // The sent count covers the whole run and fills the rows from the front. With 4500 sent, the
    // first row takes 3000, the second the remaining 1500 and the third none. A full row ends
    // done, a part-filled one partial and an empty one failed.
    const Case cases[] = {
        {4500, {"done", "partial", "failed"}, {3000, 1500, 0}},
        {7000, {"done", "done", "done"}, {3000, 3000, 1000}},
        {0, {"failed", "failed", "failed"}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        HistoryDb h;
        PrintJobDraft draft;
        draft.plans = {{QStringLiteral("Gold"), QStringLiteral("gold"), 0}};
        draft.codes = test::someCodes(7000);
        draft.printer = QStringLiteral("POS-80");
        const auto handle = test::run(h.recorder->begin(draft, QStringLiteral("r1")));
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->rows.size(), 3);
        EXPECT_EQ(handle->id(), handle->rows[0].id);
        EXPECT_EQ(handle->rows[2], (PrintJobHandle::Row{1000, handle->rows[2].id, 6000}));
        // Begun: failed with "interrupted", all with the same creation time.
        EXPECT_EQ(h.column(QStringLiteral("SELECT DISTINCT error || status || created_at FROM print_jobs")).size(), 1);
        // This is the state a run keeps if finish is never called, for example when the program
        // stops halfway.
        EXPECT_EQ(h.column(QStringLiteral("SELECT error FROM print_jobs")).value(0).toString(), "interrupted");
        test::run(h.recorder->finish(handle, c.sent, std::nullopt));
        QStringList status;
        QList<qint64> sent;
        for (const auto& row : handle->rows) {
            status << h.column(QStringLiteral("SELECT status FROM print_jobs WHERE id='%1'").arg(row.id))
                          .value(0)
                          .toString();
            sent << h.column(QStringLiteral("SELECT sent FROM print_jobs WHERE id='%1'").arg(row.id))
                        .value(0)
                        .toLongLong();
        }
        EXPECT_EQ(status, c.status) << c.sent;
        EXPECT_EQ(sent, c.sentPerRow) << c.sent;
        // With no error given, finish clears "interrupted" from all three rows, even from those
        // that end failed.
        EXPECT_EQ(h.column(QStringLiteral("SELECT count(*) FROM print_jobs WHERE error IS NULL")).value(0).toInt(), 3);
        // The draft's plan count was 0; the stored one is counted from the codes in the piece,
        // here the last 1000.
        EXPECT_EQ(h.column(QStringLiteral("SELECT plans FROM print_jobs WHERE id='%1'").arg(handle->rows[2].id))
                      .value(0)
                      .toString(),
                  "[{\"plan\":\"Gold\",\"profile\":\"gold\",\"count\":1000}]");
    }
}

TEST(PrintHistoryRecorder, RowsKeepWhoAndWhat) {
    HistoryDb h;
    h.email.clear();
    h.uid.clear();
    PrintJobDraft draft;
    draft.kind = PrintJobKind::pdf;
    draft.reprintOf = QStringLiteral("local_1_1");
    draft.pdfFile = QStringLiteral("Sheet.pdf");
    const auto handle = test::run(h.recorder->begin(draft, QStringLiteral("r9")));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->rows.size(), 1);
    // The id carries the clock's milliseconds, so it can be predicted as long as the clock stands
    // still between begin and this line.
    EXPECT_EQ(handle->id(), QStringLiteral("local_%1_7").arg(h.clock.now().toMSecsSinceEpoch()));
    test::run(h.recorder->finish(handle, 0, std::nullopt));
    const auto page = test::run(h.store->page(QStringLiteral("r9"), std::nullopt, std::nullopt)).value();
    ASSERT_EQ(page.jobs.size(), 1);
    const PrintJob& j = page.jobs[0];
    EXPECT_EQ(j.creatorEmail, QString());
    EXPECT_EQ(j.creatorUid, QString());
    EXPECT_EQ(j.kind, PrintJobKind::pdf);
    EXPECT_EQ(j.reprintOf, QStringLiteral("local_1_1"));
    EXPECT_EQ(j.pdfFile, QStringLiteral("Sheet.pdf"));
    EXPECT_EQ(j.status, PrintJobStatus::failed); // a row of no codes never ends done
    EXPECT_EQ(j.device, PrintHistoryRecorder::deviceName());
}

TEST(PrintHistoryRecorder, ErrorTextsAreCut) {
    // The limit is 300 characters. A text of 300 is stored as it is; one of 301 keeps its first
    // 300 and gains an ellipsis, so the stored text is again 301 long.
    for (int length : {300, 301}) {
        HistoryDb h;
        PrintJobDraft draft;
        draft.codes = test::someCodes(2);
        const auto handle = test::run(h.recorder->begin(draft, QStringLiteral("r1")));
        test::run(h.recorder->finish(handle, 2, QString(length, QLatin1Char('e'))));
        const QString stored = h.column(QStringLiteral("SELECT error FROM print_jobs")).value(0).toString();
        EXPECT_EQ(stored,
                  length == 300 ? QString(300, QLatin1Char('e')) : QString(300, QLatin1Char('e')) + QChar(0x2026));
        // The status follows the count, 2 of 2 sent, and not the presence of an error text.
        EXPECT_EQ(h.column(QStringLiteral("SELECT status FROM print_jobs")).value(0).toString(), "done");
    }
}

// begin, finish and addReprint keep storage failures to themselves, so a print run does not stop
// because its history cannot be written. Two kinds are tried, a missing table and a connection
// that throws when it is asked for.
TEST(PrintHistoryRecorder, FailuresNeverReachTheCaller) {
    HistoryDb h;
    h.exec(QStringLiteral("DROP TABLE print_jobs"));
    PrintJobDraft draft;
    draft.codes = test::someCodes(2);
    const auto handle = test::run(h.recorder->begin(draft, QStringLiteral("r1")));
    ASSERT_TRUE(handle); // the insert failed, yet the run has a handle
    test::run(h.recorder->finish(handle, 2, std::nullopt));
    test::run(h.recorder->addReprint(PrintJob{}, 1, PrintJobKind::pos));

    PrintHistoryRecorder broken(std::make_shared<LocalPrintJobStore>(
        []() -> QSqlDatabase { throw AppException(QStringLiteral("disk gone")); }));
    EXPECT_TRUE(test::run(broken.begin(draft, QStringLiteral("r1"))));
    test::run(broken.finish(std::nullopt, 1, std::nullopt));
}

TEST(LocalPrintJobStore, PruneAfterSixtyDays) {
    HistoryDb h;
    const qint64 now = h.clock.now().toMSecsSinceEpoch();
    const qint64 day = 86'400'000;
    for (auto [id, age] : {std::pair{"old", 60 * day + 1000}, std::pair{"kept", 59 * day}}) {
        PrintJob j;
        j.id = QString::fromLatin1(id);
        j.routerId = QStringLiteral("r1");
        j.createdAt = QDateTime::fromMSecsSinceEpoch(now - age);
        // Written with plain SQL because creating a row through the store would prune at the same
        // time.
        h.exec(QStringLiteral("INSERT INTO print_jobs (id, router_id, created_at, kind, plans, codes, status) "
                              "VALUES ('%1', 'r1', %2, 'pos', '[]', '[]', 'done')")
                   .arg(j.id)
                   .arg(j.createdAt.toMSecsSinceEpoch()));
    }
    // Reading does not prune; the next created row does.
    test::run(h.store->page(QStringLiteral("r1"), std::nullopt, std::nullopt)).value();
    EXPECT_EQ(h.column(QStringLiteral("SELECT count(*) FROM print_jobs")).value(0).toInt(), 2);
    PrintJobDraft draft;
    test::run(h.recorder->begin(draft, QStringLiteral("r1")));
    QStringList ids;
    for (const QVariant& v : h.column(QStringLiteral("SELECT id FROM print_jobs ORDER BY created_at")))
        ids << v.toString();
    // The row past 60 days is gone; what is left is the 59-day-old one and the new run, in that
    // order by time.
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], "kept");
}

TEST(LocalPrintJobStore, PagesByCreatorAndTime) {
    HistoryDb h;
    // 31 rows of one creator (some at the same time) and 2 of another, plus another router.
    for (int i = 0; i < 33; ++i) {
        // Rows j00 to j30 belong to staff, j31 and j32 to the owner. The address is stored with
        // spaces and capitals and asked for in another spelling, so both sides must be trimmed and
        // compared without regard to case. Times go up once every two rows: j28 and j29 share
        // 1014, j30 and j31 share 1015.
        const QString email = i < 31 ? QStringLiteral(" Staff@Shop.MM ") : QStringLiteral("owner@shop.mm");
        h.exec(QStringLiteral("INSERT INTO print_jobs (id, router_id, created_at, creator_email, kind, plans, codes, "
                              "status) VALUES ('j%1', 'r1', %2, '%3', 'pos', '[]', '[]', 'done')")
                   .arg(i, 2, 10, QLatin1Char('0'))
                   .arg(1000 + i / 2)
                   .arg(email));
    }
    h.exec(QStringLiteral("INSERT INTO print_jobs (id, router_id, created_at, kind, plans, codes, status) "
                          "VALUES ('x', 'r2', 5000, 'pos', '[]', '[]', 'done')"));
    const auto first =
        test::run(h.store->page(QStringLiteral("r1"), QStringLiteral("  STAFF@shop.mm "), std::nullopt)).value();
    // A page holds up to 30 jobs, and nextOffset is the start offset plus the jobs returned: 0 +
    // 30 here, 30 + 1 for the second page.
    EXPECT_EQ(first.jobs.size(), 30);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.nextOffset, 30);
    EXPECT_EQ(first.jobs.first().id, "j30");
    // Same created_at: ordered by id.
    EXPECT_EQ(first.jobs[1].id, "j28");
    EXPECT_EQ(first.jobs[2].id, "j29");
    const auto second = test::run(h.store->page(QStringLiteral("r1"), QStringLiteral("staff@shop.mm"), 30)).value();
    EXPECT_EQ(second.jobs.size(), 1);
    EXPECT_FALSE(second.hasMore);
    EXPECT_EQ(second.nextOffset, 31);
    const auto all = test::run(h.store->page(QStringLiteral("r1"), std::nullopt, 30)).value();
    EXPECT_EQ(all.jobs.size(), 3);

    // Exactly 30: another page may follow, the next read says none follows.
    h.exec(QStringLiteral("DELETE FROM print_jobs WHERE id IN ('j00', 'j31', 'j32')"));
    const auto exact = test::run(h.store->page(QStringLiteral("r1"), std::nullopt, std::nullopt)).value();
    EXPECT_EQ(exact.jobs.size(), 30);
    EXPECT_TRUE(exact.hasMore);
    const auto after = test::run(h.store->page(QStringLiteral("r1"), std::nullopt, exact.nextOffset)).value();
    EXPECT_TRUE(after.jobs.isEmpty());
    EXPECT_FALSE(after.hasMore);
}

// A history that cannot be read is the page's failure, not a throw.
TEST(LocalPrintJobStore, AnUnreadableDatabaseIsThePagesFailure) {
    // A default QSqlDatabase is not a usable connection. Unlike the recorder's calls, which hide
    // storage errors, page reports this one in its Outcome.
    LocalPrintJobStore closed([] { return QSqlDatabase(); });
    const Outcome<PrintJobPage> page = test::run(closed.page(QStringLiteral("r1"), std::nullopt, std::nullopt));
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.failure(), (Failure{FailureKind::general, QStringLiteral("The voucher database is not open.")}));
}

TEST(LocalPrintJobStore, ReprintsAppendInOrder) {
    HistoryDb h;
    PrintJobDraft draft;
    draft.codes = test::someCodes(3);
    const auto handle = test::run(h.recorder->begin(draft, QStringLiteral("r1")));
    PrintJob job;
    job.id = handle->id();
    test::run(h.recorder->addReprint(job, 2, PrintJobKind::pos));
    h.clock.advance(std::chrono::minutes(1));
    test::run(h.recorder->addReprint(job, 1, PrintJobKind::pdf));
    // An unknown id changes nothing: no row is created for it, and the existing row keeps its two
    // reprints.
    job.id = QStringLiteral("missing");
    test::run(h.recorder->addReprint(job, 5, PrintJobKind::pdf));
    const auto page = test::run(h.store->page(QStringLiteral("r1"), std::nullopt, std::nullopt)).value();
    ASSERT_EQ(page.jobs.size(), 1);
    const auto& r = page.jobs[0].reprints;
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0].count, 2);
    EXPECT_EQ(r[0].by, "Staff@Shop.mm");
    EXPECT_EQ(r[1].kind, PrintJobKind::pdf);
    // The clock has not moved since the second reprint, so that entry's time equals the present
    // one.
    EXPECT_EQ(r[1].at, h.clock.now());
}

} // namespace qm::print_history_store_test
