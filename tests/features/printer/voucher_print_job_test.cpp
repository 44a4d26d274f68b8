#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/voucher_rewrite_script.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tests/features/printer/print_run_fixture.h"
#include "tests/support/qt_printers.h"
#include "tools/routersim/sim_hotspot.h"

#include <gtest/gtest.h>

namespace qm::voucher_print_job_test {

using test::PrintRig;

QList<int> sizesOf(const QList<SlipBatch>& batches) {
    QList<int> out;
    for (const SlipBatch& b : batches) out << int(b.users.size());
    return out;
}

TEST(VoucherPrintJob, BatchSizeKeepsRowsOfSlipsWhole) {
    const int want[] = {50, 50, 48, 48, 50, 48, 49, 48};
    for (int r = 1; r <= 8; ++r) EXPECT_EQ(VoucherPrintJob::batchSizeFor(r), want[r - 1]) << r;
}

TEST(VoucherPrintJob, PrintsInBatchesAndRecordsWhatPrinted) {
    PrintRig rig;
    const QList<UnusedUser> users = rig.seedUsers(120);
    PrintRunRequest req = rig.request(users);
    QList<std::pair<int, int>> progress;
    req.onBatch = [&](int done, int total) {
        progress << std::make_pair(done, total);
        EXPECT_EQ(rig.built.size(), progress.size() - 1) << "progress comes before the batch is built";
    };
    req.comment = QStringLiteral("run note");
    auto out = rig.printRun(req);
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    const VoucherPrintOutcome& o = *out->value;
    EXPECT_EQ(o.printed.size(), 120);
    EXPECT_TRUE(o.notPrinted.isEmpty());
    EXPECT_FALSE(o.error);
    ASSERT_TRUE(o.jobId);

    EXPECT_EQ(sizesOf(rig.built), (QList<int>{50, 50, 20}));
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{50, 120}, {100, 120}, {120, 120}}));
    EXPECT_EQ(rig.built[0].last, false);
    EXPECT_EQ(rig.built[1].last, false);
    EXPECT_EQ(rig.built[2].last, true);
    EXPECT_EQ(rig.built[0].date, rig.built[2].date); // one slip date for the whole run
    EXPECT_EQ(rig.built[1].serials.first(), 51);
    EXPECT_EQ(rig.built[2].serials.last(), 120);
    EXPECT_EQ(rig.sentBatches.size(), 3);

    // Marks in chunks of 50, one local batch, one counter step.
    QList<int> chunks;
    for (const QStringList& s : rig.sets()) chunks << test::idsIn(s);
    EXPECT_EQ(chunks, (QList<int>{50, 50, 20}));
    EXPECT_EQ(rig.commentOf(QStringLiteral("V0119")), "printed");
    ASSERT_EQ(rig.saved.size(), 120);
    const Voucher& v = rig.saved[7];
    EXPECT_EQ(v.vid, users[7].id);
    EXPECT_EQ(v.uid, "rep1");
    EXPECT_EQ(v.username, users[7].code);
    EXPECT_EQ(v.plan, "1 Day");
    EXPECT_EQ(v.comment, "run note");
    EXPECT_EQ(v.routerId, "r1");
    EXPECT_EQ(v.status, "unused");
    EXPECT_EQ(rig.reports.calls, (QStringList{"report 1 Day r1 shop1 Aye", "printed 0 rep1 shop1 120"}));
    // History: one POS row, done, with the profile as its plan line.
    EXPECT_EQ(rig.historyColumn(QStringLiteral("status")), QVariantList{QStringLiteral("done")});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("sent")), QVariantList{120});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("printer")), QVariantList{QStringLiteral("POS-80")});
    EXPECT_TRUE(rig.historyColumn(QStringLiteral("error")).value(0).isNull());
    EXPECT_TRUE(rig.historyColumn(QStringLiteral("plans"))
                    .value(0)
                    .toString()
                    .contains(QStringLiteral("\"profile\":\"1 Day_0:0:0:1:0:0:1000\",\"count\":120")));
}

TEST(VoucherPrintJob, CustomLayoutsAndSerials) {
    struct Case {
        int perRow;
        int users;
        QList<int> sizes;
    };
    for (const Case& c : {Case{3, 100, {48, 48, 4}}, Case{7, 100, {49, 49, 2}}}) {
        PrintRig rig;
        auto out = rig.printRun(rig.request(rig.seedUsers(c.users), c.perRow));
        ASSERT_FALSE(out->error);
        EXPECT_EQ(sizesOf(rig.built), c.sizes) << c.perRow;
    }
    PrintRig rig;
    PrintRunRequest req = rig.request(rig.seedUsers(60));
    req.serialStart = 51;
    rig.printRun(req);
    ASSERT_EQ(rig.built.size(), 2);
    EXPECT_EQ(rig.built[0].serials.first(), 51);
    EXPECT_EQ(rig.built[0].serials.last(), 100);
    EXPECT_EQ(rig.built[1].serials.first(), 101);
}

TEST(VoucherPrintJob, SendFailureInALaterBatchRecordsTheBatchesBefore) {
    PrintRig rig;
    const QList<UnusedUser> users = rig.seedUsers(120);
    rig.refuseBatch = 1;
    auto out = rig.printRun(rig.request(users));
    ASSERT_FALSE(out->error);
    const VoucherPrintOutcome& o = *out->value;
    EXPECT_EQ(o.printed.size(), 50);
    EXPECT_EQ(o.notPrinted.size(), 70);
    EXPECT_EQ(o.notPrinted.first(), users[50]);
    EXPECT_EQ(o.error, "print job (\"POS-80\"): the printer is out of paper");
    ASSERT_EQ(rig.sets().size(), 1);
    EXPECT_EQ(test::idsIn(rig.sets()[0]), 50);
    EXPECT_EQ(rig.saved.size(), 50);
    EXPECT_EQ(rig.reports.printed, 50);
    EXPECT_EQ(rig.commentOf(QStringLiteral("V0050")), "new");
    EXPECT_EQ(rig.historyColumn(QStringLiteral("sent")), QVariantList{50});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("status")), QVariantList{QStringLiteral("partial")});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("error")),
              QVariantList{QStringLiteral("print job (\"POS-80\"): the printer is out of paper")});
}

TEST(VoucherPrintJob, ABatchThatCannotBeBuiltEndsTheRunLikeASendFailure) {
    PrintRig rig;
    const QList<UnusedUser> users = rig.seedUsers(120);
    rig.failBuildAt = 2;
    auto out = rig.printRun(rig.request(users));
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    EXPECT_EQ(out->value->printed.size(), 100);
    EXPECT_EQ(out->value->notPrinted.first(), users[100]);
    EXPECT_EQ(out->value->error, "design refused");
    EXPECT_EQ(rig.saved.size(), 100);
    EXPECT_EQ(rig.reports.printed, 100);
    EXPECT_EQ(rig.historyColumn(QStringLiteral("status")), QVariantList{QStringLiteral("partial")});

    // The first batch's failure reaches the caller; nothing is recorded.
    PrintRig first;
    first.failBuildAt = 0;
    auto fail = first.printRun(first.request(first.seedUsers(10)));
    EXPECT_EQ(fail->errorText(), "design refused");
    EXPECT_TRUE(first.saved.isEmpty());
    EXPECT_TRUE(first.sets().isEmpty());
}

TEST(VoucherPrintJob, MarksInChunksOfFifty) {
    PrintRig rig;
    auto out = rig.printRun(rig.request(rig.seedUsers(101)));
    ASSERT_FALSE(out->error);
    QList<int> chunks;
    for (const QStringList& s : rig.sets()) chunks << test::idsIn(s);
    EXPECT_EQ(chunks, (QList<int>{50, 50, 1}));
}

TEST(VoucherPrintJob, FirstBatchRefusedRecordsNothing) {
    PrintRig rig;
    rig.refuseBatch = 0;
    auto out = rig.printRun(rig.request(rig.seedUsers(30)));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->value->notPrinted.size(), 30);
    EXPECT_TRUE(rig.log.isEmpty());
    EXPECT_TRUE(rig.saved.isEmpty());
    EXPECT_EQ(rig.reports.calls.size(), 1); // the look-up only
    EXPECT_EQ(rig.historyColumn(QStringLiteral("status")), QVariantList{QStringLiteral("failed")});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("sent")), QVariantList{0});
}

TEST(VoucherPrintJob, ReportLookUpFailureStopsBeforeAnything) {
    PrintRig rig;
    rig.reports.failLookup = true;
    auto out = rig.printRun(rig.request(rig.seedUsers(5)));
    EXPECT_EQ(out->errorText(), "cloud down");
    EXPECT_TRUE(rig.built.isEmpty());
    EXPECT_TRUE(rig.historyColumn(QStringLiteral("id")).isEmpty());
}

TEST(VoucherPrintJob, RecordingFailures) {
    struct Case {
        const char* what;
        std::function<void(PrintRig&)> setup;
        const char* error;
        int marked; // users marked "printed" on the router
        int saved;
        qint64 counted;
    };
    const Case cases[] = {
        {"the second router chunk fails",
         [](PrintRig& r) {
             r.fault = [&r](const QStringList& w) {
                 if (w.value(0) == QLatin1String("/system/script/run") && r.sets().size() == 2)
                     throw AppException(QStringLiteral("router busy"));
             };
         },
         "router busy", 50, 0, 0},
        {"the local save fails", [](PrintRig& r) { r.failSave = true; }, "disk full", 120, 0, 0},
        {"the counter fails", [](PrintRig& r) { r.reports.failIncrement = true; }, "cloud down", 120, 120, 0},
        {"no router is selected", [](PrintRig& r) { r.selectedRouter.clear(); }, "No router is selected.", 0, 0, 0},
        {"another router is selected", [](PrintRig& r) { r.selectedRouter = QStringLiteral("r2"); },
         "Another router is selected. Select the router these vouchers were made on and try again.", 0, 0, 0},
    };
    for (const Case& c : cases) {
        PrintRig rig;
        const QList<UnusedUser> users = rig.seedUsers(120);
        c.setup(rig);
        auto out = rig.printRun(rig.request(users));
        ASSERT_FALSE(out->error) << c.what;
        EXPECT_EQ(out->value->printed.size(), 120) << c.what;
        EXPECT_EQ(out->value->recordingError, QString::fromUtf8(c.error)) << c.what;
        int marked = 0;
        for (const UnusedUser& u : users) marked += rig.commentOf(u.code) == QLatin1String("printed");
        EXPECT_EQ(marked, c.marked) << c.what;
        EXPECT_EQ(rig.saved.size(), c.saved) << c.what;
        EXPECT_EQ(rig.reports.printed, c.counted) << c.what;
        EXPECT_EQ(rig.historyColumn(QStringLiteral("sent")), QVariantList{120}) << c.what;
        EXPECT_EQ(rig.historyColumn(QStringLiteral("error")), QVariantList{QString::fromUtf8(c.error)}) << c.what;
    }
}

// A mark whose reply is lost is judged by what the router holds: marked
// there, the run records on; not marked, the recording fails as before.
TEST(VoucherPrintJob, ALostReplyToThePrintedMarkIsJudgedByReadingTheRouter) {
    struct Case {
        const char* what;
        bool landed;
        int marked;
        int saved;
        qint64 counted;
        const char* error; // none when recording went through
    };
    const Case cases[] = {
        {"the second chunk's mark landed, its reply was lost", true, 120, 120, 120, nullptr},
        {"the second chunk's mark never reached the router", false, 50, 0, 0, "the router closed the connection"},
    };
    for (const Case& c : cases) {
        PrintRig rig;
        const QList<UnusedUser> users = rig.seedUsers(120);
        auto secondSet = [&rig](const QStringList& w) {
            return w.value(0) == QLatin1String("/system/script/run") && rig.sets().size() == 2;
        };
        if (c.landed) {
            rig.loseReply = secondSet;
        } else {
            rig.fault = [secondSet](const QStringList& w) {
                if (secondSet(w))
                    throw AppException(QStringLiteral("the router closed the connection"),
                                       FailureKind::connectionClosed);
            };
        }
        auto out = rig.printRun(rig.request(users));
        ASSERT_FALSE(out->error) << c.what;
        EXPECT_EQ(out->value->printed.size(), 120) << c.what;
        int marked = 0;
        for (const UnusedUser& u : users) marked += rig.commentOf(u.code) == QLatin1String("printed");
        EXPECT_EQ(marked, c.marked) << c.what;
        EXPECT_EQ(rig.sets().size(), 3 - int(!c.landed)) << c.what << ": no mark is sent twice";
        EXPECT_EQ(rig.saved.size(), c.saved) << c.what;
        EXPECT_EQ(rig.reports.printed, c.counted) << c.what;
        if (c.error) {
            EXPECT_EQ(out->value->recordingError, QString::fromUtf8(c.error)) << c.what;
            EXPECT_EQ(rig.historyColumn(QStringLiteral("error")), QVariantList{QString::fromUtf8(c.error)}) << c.what;
        } else {
            EXPECT_FALSE(out->value->recordingError) << c.what;
            EXPECT_EQ(rig.historyColumn(QStringLiteral("status")), QVariantList{QStringLiteral("done")}) << c.what;
        }
    }
}

TEST(VoucherPrintJob, ThePrintedMarkKeepsStampedComments) {
    PrintRig rig;
    QList<UnusedUser> users = rig.seedUsers(1, QStringLiteral("new"));
    users << rig.seedUsers(1, QString(), 1) << rig.seedUsers(1, QStringLiteral("  "), 2)
          << rig.seedUsers(1, QStringLiteral("virtual"), 3) << rig.seedUsers(1, QStringLiteral(" printed "), 4)
          << rig.seedUsers(1, QStringLiteral("-at:2026-03-07 10:00:00 -et:2026-03-08 10:00:00"), 5)
          << rig.seedUsers(1, QStringLiteral("Shop note"), 6);
    auto out = rig.printRun(rig.request(users));
    ASSERT_FALSE(out->error);
    QStringList comments;
    for (const UnusedUser& u : users) comments << rig.commentOf(u.code);
    EXPECT_EQ(comments, (QStringList{"printed", "printed", "printed", "printed", "printed",
                                     "-at:2026-03-07 10:00:00 -et:2026-03-08 10:00:00", "Shop note"}));
    EXPECT_EQ(rig.saved.size(), 7); // all seven printed and saved
}

TEST(VoucherPrintJob, ReprintWritesNothing) {
    PrintRig rig;
    const QList<UnusedUser> users = rig.seedUsers(60);
    ReprintRequest req;
    req.send = rig.printer();
    req.slips = rig.slips();
    req.users = users;
    QList<std::optional<int>> serials;
    for (int i = 0; i < 60; ++i) serials << 5 + 4 * i;
    req.serials = serials;
    int calls = 0;
    req.onBatch = [&](int, int) { ++calls; };
    auto out = rig.drive(rig.job->reprint(req));
    ASSERT_FALSE(out->error);
    ASSERT_TRUE(*out->value);
    EXPECT_EQ(out->value->value().printed.size(), 60);
    EXPECT_FALSE(out->value->value().jobId);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(rig.built.size(), 2);
    EXPECT_EQ(rig.built[0].serials.mid(0, 2), (QList<std::optional<int>>{5, 9}));
    EXPECT_EQ(rig.built[1].serials.first(), 5 + 4 * 50);
    EXPECT_TRUE(rig.log.isEmpty());
    EXPECT_TRUE(rig.saved.isEmpty());
    EXPECT_TRUE(rig.reports.calls.isEmpty());
    EXPECT_TRUE(rig.historyColumn(QStringLiteral("id")).isEmpty());

    // Without serials they count from 1; a stop returns the rest as not printed.
    PrintRig stop;
    ReprintRequest r2;
    r2.send = stop.printer();
    r2.slips = stop.slips();
    r2.users = stop.seedUsers(60);
    stop.refuseBatch = 1;
    auto out2 = stop.drive(stop.job->reprint(r2));
    EXPECT_EQ(stop.built[0].serials.first(), 1);
    ASSERT_TRUE(*out2->value);
    EXPECT_EQ(out2->value->value().notPrinted.size(), 10);
    EXPECT_TRUE(out2->value->value().error);
}

TEST(VoucherPrintJob, NotSentNotesAndRecordingAlone) {
    PrintRig rig;
    auto none = rig.drive(rig.job->noteNotSent(QStringLiteral("why"), QStringLiteral("1 Day"), std::nullopt,
                                               QStringLiteral("POS-80"), QStringLiteral("r1"), {}));
    EXPECT_FALSE(*none->value);
    EXPECT_TRUE(rig.historyColumn(QStringLiteral("id")).isEmpty());
    const QList<UnusedUser> users = rig.seedUsers(3);
    auto id = rig.drive(rig.job->noteNotSent(QStringLiteral("Not printed: the plan before it stopped (x)."),
                                             QStringLiteral("1 Day"), std::nullopt, QStringLiteral("POS-80"),
                                             QStringLiteral("r1"), users));
    ASSERT_TRUE(*id->value);
    EXPECT_EQ(rig.historyColumn(QStringLiteral("id")), QVariantList{**id->value});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("status")), QVariantList{QStringLiteral("failed")});
    EXPECT_EQ(rig.historyColumn(QStringLiteral("error")),
              QVariantList{QStringLiteral("Not printed: the plan before it stopped (x).")});
    EXPECT_TRUE(rig.historyColumn(QStringLiteral("plans")).value(0).toString().contains("\"profile\":\"1 Day\""));

    rig.drive(rig.job->recordPrinted(QStringLiteral("1 Day"), QStringLiteral("r1"), QStringLiteral("shop1"),
                                     QStringLiteral("Aye"), {}));
    EXPECT_TRUE(rig.reports.calls.isEmpty());
    auto recorded =
        rig.drive(rig.job->recordPrinted(QStringLiteral("1 Day"), QStringLiteral("r1"), QStringLiteral("shop1"),
                                         QStringLiteral("Aye"), users, QStringLiteral("pdf")));
    ASSERT_TRUE(*recorded->value);
    EXPECT_EQ(rig.saved.size(), 3);
    EXPECT_EQ(rig.saved[0].comment, "pdf");
    EXPECT_EQ(rig.reports.printed, 3);
    EXPECT_EQ(rig.commentOf(users[2].code), "printed");
}

// A customer logs in with a printed code after the run read the codes' comments and before it marks them: the
// plan's on-login script stamps that voucher, and the mark leaves its stamps alone while the others become
// "printed".
TEST(VoucherPrintJob, AVoucherStampedAtItsLoginAfterTheReadKeepsItsStamps) {
    const QString plan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
    PrintRig rig;
    sim::MenuSpec users;
    users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
    rig.router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
    auto params = onLoginParamsFromPlanName(plan, QStringLiteral("10.99.0.1"));
    ASSERT_TRUE(params);
    params->salePush = false;
    rig.router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), plan}, {QStringLiteral("on-login"), buildOnLoginScript(*params)}});
    sim::setRouterClock(rig.router, QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC), sim::SimDateForm::v7);
    const QList<UnusedUser> codes = rig.seedUsers(2);
    for (const UnusedUser& u : codes)
        rig.router.updateItem(QStringLiteral("/ip/hotspot/user"), u.id,
                              {{QStringLiteral("profile"), plan}, {QStringLiteral("uptime"), QStringLiteral("0s")}});
    bool read = false;
    std::optional<sim::HotspotLoginResult> login;
    rig.fault = [&](const QStringList& w) {
        if (w.value(0) == QLatin1String("/ip/hotspot/user/print"))
            read = true;
        else if (read && !login)
            login = sim::hotspotLogin(rig.router, sim::HotspotLogin{.user = codes[0].code});
    };

    auto out = rig.printRun(rig.request(codes));

    ASSERT_FALSE(out->error);
    ASSERT_TRUE(login && login->accepted) << "the login came between the read and the mark";
    ASSERT_FALSE(login->scriptError) << login->scriptError->reason.toStdString();
    EXPECT_EQ(rig.commentOf(codes[0].code), QStringLiteral("-at:2026-03-07 10:00:00 -et:2026-03-08 10:00:00"));
    EXPECT_EQ(rig.commentOf(codes[1].code), QStringLiteral("printed"));
    EXPECT_FALSE(out->value->recordingError) << out->value->recordingError.value_or(QString()).toStdString();
}

// The plan's on-login script at each statement of the printed mark in turn (between each of the mark's reads and
// writes), and the mark at each statement of the on-login script: the logged-in voucher keeps its stamps every time,
// the other becomes "printed".
TEST(VoucherPrintJob, TheMarkAndALoginAtAnyStatementOfTheOtherKeepTheStamps) {
    const QString plan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
    const QString stamps = QStringLiteral("-at:2026-03-07 10:00:00 -et:2026-03-08 10:00:00");
    for (const bool markInLogin : {false, true}) {
        // A router with the plan; the mark's walk takes a new one for each run, the login's one for the
        // whole walk (its every statement gets two new codes).
        const auto makeRig = [&plan] {
            auto made = std::make_unique<PrintRig>();
            sim::MenuSpec users;
            users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
            made->router.defineMenu(QStringLiteral("/ip/hotspot/user"), users);
            auto params = onLoginParamsFromPlanName(plan, QStringLiteral("10.99.0.1"));
            params->salePush = false;
            made->router.addItem(
                QStringLiteral("/ip/hotspot/user/profile"),
                {{QStringLiteral("name"), plan}, {QStringLiteral("on-login"), buildOnLoginScript(*params)}});
            sim::setRouterClock(made->router, QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC),
                                sim::SimDateForm::v7);
            return made;
        };
        std::unique_ptr<PrintRig> rigHeld = makeRig();
        QList<UnusedUser> codes;
        QString fresh;
        int walked = 0;
        for (qint64 k = 1;; ++k) {
            SCOPED_TRACE(std::string(markInLogin ? "the mark at statement " : "the login at statement ") +
                         std::to_string(k));
            if (!markInLogin && k > 1) rigHeld = makeRig();
            PrintRig& rig = *rigHeld;
            if (!markInLogin || codes.isEmpty()) {
                codes = rig.seedUsers(2);
                fresh = rig.commentOf(codes[0].code);
            }
            for (const UnusedUser& u : codes)
                rig.router.updateItem(QStringLiteral("/ip/hotspot/user"), u.id,
                                      {{QStringLiteral("profile"), plan},
                                       {QStringLiteral("uptime"), QStringLiteral("0s")},
                                       {QStringLiteral("comment"), fresh}});
            const QString inside =
                markInLogin ? QStringLiteral("on-login") : QString::fromLatin1(kPrintedMarkScriptName);
            bool fired = false;
            std::optional<sim::HotspotLoginResult> login;
            QString markScript;
            rig.router.setStatementHook([&](const QString& script, qint64 statement) {
                if (fired || script != inside || statement != k) return;
                fired = true;
                if (markInLogin) {
                    // The mark as the program sends it, over the comments it read before the login.
                    sim::RosScriptInterpreter interpreter(rig.router);
                    sim::RosRunOptions options;
                    options.scriptName = QString::fromLatin1(kPrintedMarkScriptName);
                    const sim::RosRunResult r = interpreter.run(markScript, options);
                    EXPECT_TRUE(r.ok()) << r.error->reason.toStdString();
                } else {
                    login = sim::hotspotLogin(rig.router, sim::HotspotLogin{.user = codes[0].code});
                }
            });
            if (markInLogin) {
                markScript = voucherPrintedMarkScript(
                    {{codes[0].code, rig.commentOf(codes[0].code)}, {codes[1].code, rig.commentOf(codes[1].code)}});
                // The last walk's customer has gone.
                if (rig.router.hasMenu(QStringLiteral("/ip/hotspot/active")))
                    for (const sim::SimItem& row : rig.router.items(QStringLiteral("/ip/hotspot/active")))
                        rig.router.removeItem(QStringLiteral("/ip/hotspot/active"), row.value(QStringLiteral(".id")));
                login = sim::hotspotLogin(rig.router, sim::HotspotLogin{.user = codes[0].code});
                rig.router.setStatementHook({});
                ASSERT_TRUE(login && login->accepted) << login->refusal.toStdString();
                if (!fired) break;
                ASSERT_TRUE(login && login->accepted);
                EXPECT_FALSE(login->scriptError) << login->scriptError->reason.toStdString();
            } else {
                auto out = rig.printRun(rig.request(codes));
                rig.router.setStatementHook({});
                ASSERT_FALSE(out->error);
                if (!fired) break;
                ASSERT_TRUE(login && login->accepted);
                EXPECT_FALSE(login->scriptError) << login->scriptError->reason.toStdString();
            }
            ++walked;
            EXPECT_EQ(rig.commentOf(codes[0].code), stamps) << "the login's stamps stand";
            EXPECT_EQ(rig.commentOf(codes[1].code), QStringLiteral("printed"));
        }
        EXPECT_GT(walked, markInLogin ? 20 : 2) << "every statement was walked";
    }
}

} // namespace qm::voucher_print_job_test
