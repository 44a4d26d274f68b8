#include "core/services/prefs/preferences_store.h"
#include "features/slip/api/pos_slip_prefs.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "tests/features/printer/print_run_fixture.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QSet>

#include <gtest/gtest.h>

namespace qm::usb_pos_print_view_model_test {

using namespace std::chrono_literals;

struct QueueRig : test::PrintRig {
    QTemporaryDir prefsDir;
    PreferencesStore prefs{prefsDir.filePath(QStringLiteral("prefs.json"))};
    test::FakeSpooler* spooler = nullptr;
    std::shared_ptr<PrintHistoryRecorder> recorder;
    std::shared_ptr<test::FakeReportCounters> counters = std::make_shared<test::FakeReportCounters>();
    std::optional<QString> storedRouter = QStringLiteral("r1");
    std::unique_ptr<UsbPosPrintViewModel> vm;
    // The document index whose job never finishes (-1: every job finishes).
    int stuckDocument = -1;
    int refuseDocument = -1;
    // While true every job prints on; false, each is printed.
    bool holdJobs = false;

    // POS-80 chosen, its jobs held printing until holdJobs goes false.
    void printerHoldingJobs() {
        test::run(vm->refreshPrinters());
        vm->selectPrinter(QStringLiteral("POS-80"));
        holdJobs = true;
        spooler->job = [this](std::chrono::milliseconds) {
            return JobLookup::ofStatus(holdJobs ? job_bits::printing : job_bits::printed);
        };
    }

    QueueRig() {
        PosSlipSpec spec = PosSlipSpec().copyWith([](PosSlipSpec::Fields& f) {
            f.showSerial = true;
            f.serialOfTotal = true;
            f.serialPadded = false;
        });
        test::run(PosSlipPrefs::saveSpec(prefs, spec));
        recorder = std::make_shared<PrintHistoryRecorder>(
            history.store,
            [this] {
                return PrintHistoryRecorder::Identity{history.email, history.uid};
            },
            &history.clock);
        auto fake = std::make_unique<test::FakeSpooler>();
        spooler = fake.get();
        spooler->clock = &history.clock;
        spooler->printers = QStringList{QStringLiteral("POS-80"), QStringLiteral("Office")};
        test::FakeSpooler* s = spooler;
        spooler->job = [this, s](std::chrono::milliseconds) {
            const int index = int(s->documents.size()) - 1;
            if (index == stuckDocument) return JobLookup::ofStatus(job_bits::printing);
            if (index == refuseDocument) return JobLookup::ofStatus(job_bits::paperOut);
            return JobLookup::ofStatus(job_bits::printed);
        };
        auto holder = std::make_shared<std::unique_ptr<test::FakeSpooler>>(std::move(fake));
        UsbPosPrintViewModel::Services sv;
        sv.channel = [this]() -> std::optional<SelectedRouterChannel> {
            if (selectedRouter.isEmpty()) return std::nullopt;
            return SelectedRouterChannel{selectedRouter, channel};
        };
        sv.routerId = [this] { return storedRouter; };
        sv.shopId = [] { return std::optional<QString>(QStringLiteral("shop1")); };
        sv.vouchers = [this](QList<Voucher> v) { return save(std::move(v)); };
        sv.reports = [this] { return std::static_pointer_cast<ReportCounters>(counters); };
        sv.prefs = &prefs;
        sv.spooler = [holder] { return std::move(*holder); };
        sv.recorder = recorder;
        sv.clock = &history.clock;
        vm = std::make_unique<UsbPosPrintViewModel>(sv);
    }

    UsbPlanBatch plan(const QString& name, QList<UnusedUser> users) {
        UsbPlanBatch b;
        b.loader = [users]() -> QCoro::Task<QList<UnusedUser>> { return loadUsers(users); };
        b.planName = name;
        b.profileName = name + QStringLiteral("_0:0:0:1:0:0:1000");
        b.codeCount = int(users.size());
        return b;
    }
    static QCoro::Task<QList<UnusedUser>> loadUsers(QList<UnusedUser> users) { co_return users; }

    bool print(QList<UsbPlanBatch> batches) {
        auto out = drive(vm->printBatches(std::move(batches), QStringLiteral("Golden Net"), QStringLiteral("Aye")));
        EXPECT_TRUE(out->done && !out->error) << out->errorText().toStdString();
        return out->value.value_or(false);
    }
    // The serial texts of every printed document, in order.
    QStringList serialsPrinted(int from, int to, int total) const {
        const PosSlipSpec spec = PosSlipPrefs::specFrom(prefs, PosSlipSpec());
        QStringList missing;
        QByteArray all;
        for (const auto& d : spooler->documents) all += d.second;
        for (int n = from; n <= to; ++n) {
            const QByteArray text = spec.serialTextFor(n, total).toLatin1();
            if (text.isEmpty() || !all.contains(text)) missing << QString::number(n);
        }
        return missing;
    }
};

TEST(UsbPosPrintViewModel, PrintsPlansInTurnPassingOverAnEmptyOne) {
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    const auto a = rig.seedUsers(60);
    const auto c = rig.seedUsers(30, QStringLiteral("new"), 100);
    EXPECT_TRUE(rig.print(
        {rig.plan(QStringLiteral("A"), a), rig.plan(QStringLiteral("B"), {}), rig.plan(QStringLiteral("C"), c)}));
    EXPECT_EQ(rig.vm->printedCount(), 90);
    EXPECT_FALSE(rig.vm->failure());
    EXPECT_FALSE(rig.vm->running());
    EXPECT_EQ(rig.spooler->documents.size(), 3); // 50 + 10, then 30
    for (const auto& d : rig.spooler->documents) EXPECT_EQ(d.first, "Quillmeade vouchers");
    EXPECT_EQ(rig.serialsPrinted(1, 90, 90), QStringList());
    EXPECT_EQ(rig.saved.size(), 90);
    EXPECT_EQ(rig.history.column(QStringLiteral("SELECT count(*) FROM print_jobs")).value(0).toInt(), 2);
}

TEST(UsbPosPrintViewModel, AnEmptyLastPlanStopsTheQueue) {
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(60)), rig.plan(QStringLiteral("B"), {})}));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::nothingToPrint);
    EXPECT_EQ(rig.vm->printedCount(), 60);
    EXPECT_FALSE(rig.vm->canRetry());
}

TEST(UsbPosPrintViewModel, RetryResumesAfterTheStop) {
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    rig.refuseDocument = 1; // the second batch of 50
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(120))}));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::send);
    EXPECT_EQ(rig.vm->failureDetail(), "print job (\"POS-80\"): the printer is out of paper");
    EXPECT_EQ(rig.vm->printedCount(), 50);
    ASSERT_TRUE(rig.vm->canRetry());
    const QString firstRow = rig.history.column(QStringLiteral("SELECT id FROM print_jobs")).value(0).toString();

    rig.refuseDocument = -1;
    rig.spooler->documents.clear();
    auto out = rig.drive(rig.vm->retry());
    EXPECT_TRUE(*out->value);
    EXPECT_EQ(rig.vm->printedCount(), 120);
    EXPECT_EQ(rig.serialsPrinted(51, 120, 120), QStringList());
    EXPECT_EQ(rig.serialsPrinted(50, 50, 120), QStringList{"50"}); // not printed again
    EXPECT_EQ(rig.saved.size(), 120);
    EXPECT_EQ(rig.history.column(QStringLiteral("SELECT reprint_of FROM print_jobs WHERE reprint_of IS NOT NULL")),
              QVariantList{firstRow});
}

TEST(UsbPosPrintViewModel, PlansBehindAStopGetANote) {
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    rig.refuseDocument = 0;
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(10)),
                            rig.plan(QStringLiteral("B"), rig.seedUsers(5, QStringLiteral("new"), 50))}));
    const QVariantList errors =
        rig.history.column(QStringLiteral("SELECT error FROM print_jobs ORDER BY created_at, id"));
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "Not printed: the plan before it stopped (print job (\"POS-80\"): the printer is out of paper).")));
    const QString note =
        rig.history.column(QStringLiteral("SELECT id FROM print_jobs WHERE error LIKE 'Not printed:%'"))
            .value(0)
            .toString();
    rig.refuseDocument = -1;
    auto out = rig.drive(rig.vm->retry());
    EXPECT_TRUE(*out->value);
    EXPECT_EQ(rig.history.column(QStringLiteral("SELECT count(*) FROM print_jobs WHERE reprint_of = '%1'").arg(note))
                  .value(0)
                  .toInt(),
              1);
}

QCoro::Task<QList<UnusedUser>> failOnce(int* calls) {
    if (++*calls == 1) throw AppException(QStringLiteral("router gone"));
    co_return QList<UnusedUser>{};
}

TEST(UsbPosPrintViewModel, RefusalsBeforePrinting) {
    QueueRig rig;
    // No printer chosen.
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(3))}));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::noPrinter);
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    // Another router selected now: nothing printed, retry allowed after switching back.
    rig.storedRouter = QStringLiteral("r2");
    auto other = rig.drive(rig.vm->retry());
    EXPECT_FALSE(*other->value);
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::otherRouter);
    EXPECT_TRUE(rig.spooler->documents.isEmpty());
    rig.storedRouter = QStringLiteral("r1");
    ASSERT_TRUE(rig.vm->canRetry());
    EXPECT_TRUE(*rig.drive(rig.vm->retry())->value);
    EXPECT_EQ(rig.vm->printedCount(), 3);

    // A loader that fails: read back again on retry.
    int calls = 0;
    UsbPlanBatch failing = rig.plan(QStringLiteral("F"), {});
    failing.loader = [&calls]() -> QCoro::Task<QList<UnusedUser>> { return failOnce(&calls); };
    EXPECT_FALSE(rig.print({failing}));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::readBack);
    EXPECT_EQ(rig.vm->failureDetail(), "router gone");
    rig.drive(rig.vm->retry());
    EXPECT_EQ(calls, 2);

    // No shop or router known.
    rig.storedRouter.reset();
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(1, QStringLiteral("new"), 200))}));
    EXPECT_EQ(rig.vm->failureDetail(), "No shop or router is selected.");
}

TEST(UsbPosPrintViewModel, RecordingFailureEndsTheQueueWithoutRetry) {
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    rig.failSave = true;
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(4)),
                            rig.plan(QStringLiteral("B"), rig.seedUsers(2, QStringLiteral("new"), 10)),
                            rig.plan(QStringLiteral("C"), rig.seedUsers(2, QStringLiteral("new"), 20))}));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::recording);
    EXPECT_EQ(rig.vm->failureDetail(), "disk full");
    EXPECT_EQ(rig.vm->printedCount(), 4);
    EXPECT_FALSE(rig.vm->canRetry());
    EXPECT_EQ(rig.vm->queuedPlans(), 2);
    EXPECT_EQ(rig.history.column(QStringLiteral("SELECT count(*) FROM print_jobs WHERE error LIKE 'Not printed:%'"))
                  .value(0)
                  .toInt(),
              2);
}

// A batch queued while another batch prints (the narrow screen queues its batch after it closed) waits for
// that print to end, then prints with its own serials; neither batch is lost or printed twice.
TEST(UsbPosPrintViewModel, ABatchQueuedWhileAnotherPrintsWaitsItsTurn) {
    QueueRig rig;
    rig.printerHoldingJobs();
    test::FakeSpooler* s = rig.spooler;
    const auto a = rig.seedUsers(60);
    const auto b = rig.seedUsers(30, QStringLiteral("new"), 100);
    auto first = test::capture(
        rig.vm->printBatches({rig.plan(QStringLiteral("A"), a)}, QStringLiteral("Golden Net"), QStringLiteral("Aye")));
    for (int i = 0; i < 20; ++i) rig.history.clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(rig.vm->running());
    ASSERT_EQ(s->documents.size(), 1);
    auto second = test::capture(
        rig.vm->printBatches({rig.plan(QStringLiteral("B"), b)}, QStringLiteral("Golden Net"), QStringLiteral("Aye")));
    rig.holdJobs = false;
    for (int i = 0; i < 100'000 && !(first->done && second->done); ++i) {
        rig.history.clock.advance(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(first->done && second->done);
    EXPECT_TRUE(first->value.value_or(false)) << first->errorText().toStdString();
    EXPECT_TRUE(second->value.value_or(false)) << second->errorText().toStdString();
    EXPECT_FALSE(rig.vm->failure());
    // A's two batches, then B's one.
    ASSERT_EQ(s->documents.size(), 3);
    EXPECT_TRUE(s->documents[0].second.contains(a.first().code.toLatin1()));
    EXPECT_TRUE(s->documents[1].second.contains(a.last().code.toLatin1()));
    EXPECT_TRUE(s->documents[2].second.contains(b.first().code.toLatin1()));
    EXPECT_FALSE(s->documents[2].second.contains(a.last().code.toLatin1()));
    const PosSlipSpec spec = PosSlipPrefs::specFrom(rig.prefs, PosSlipSpec());
    EXPECT_TRUE(s->documents[2].second.contains(spec.serialTextFor(1, 30).toLatin1()));
    QSet<QString> saved;
    for (const Voucher& v : rig.saved) saved.insert(v.username);
    EXPECT_EQ(rig.saved.size(), 90);
    EXPECT_EQ(saved.size(), 90);
    EXPECT_EQ(rig.counters->printed, 90);
}

// A batch that waits for another print keeps the router it was queued on: another router stored by the time
// its turn comes stops it before anything is printed, and it prints once its router is back.
TEST(UsbPosPrintViewModel, AWaitingBatchKeepsTheRouterItWasQueuedOn) {
    QueueRig rig;
    rig.printerHoldingJobs();
    test::FakeSpooler* s = rig.spooler;
    auto first = test::capture(rig.vm->printBatches({rig.plan(QStringLiteral("A"), rig.seedUsers(3))},
                                                    QStringLiteral("Golden Net"), QStringLiteral("Aye")));
    for (int i = 0; i < 20; ++i) rig.history.clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(rig.vm->running());
    const auto b = rig.seedUsers(4, QStringLiteral("new"), 100);
    auto second = test::capture(
        rig.vm->printBatches({rig.plan(QStringLiteral("B"), b)}, QStringLiteral("Golden Net"), QStringLiteral("Aye")));
    rig.storedRouter = QStringLiteral("r2");
    rig.holdJobs = false;
    for (int i = 0; i < 100'000 && !(first->done && second->done); ++i) {
        rig.history.clock.advance(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(first->done && second->done);
    EXPECT_FALSE(second->value.value_or(true));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::otherRouter);
    EXPECT_EQ(s->documents.size(), 1);
    rig.storedRouter = QStringLiteral("r1");
    ASSERT_TRUE(rig.vm->canRetry());
    EXPECT_TRUE(rig.drive(rig.vm->retry())->value.value_or(false));
    EXPECT_EQ(s->documents.size(), 2);
    EXPECT_EQ(rig.saved.size(), 7);
    for (const UnusedUser& u : b) EXPECT_EQ(rig.commentOf(u.code), QStringLiteral("printed"));
}

// The shop selects another router while a later plan's codes are read back: that plan is not printed (its
// slips could not be marked, saved or counted on the other router) and waits, retry-able, for its router.
QCoro::Task<QList<UnusedUser>> loadAfterSwitch(QueueRig* rig, QList<UnusedUser> users) {
    rig->storedRouter = QStringLiteral("r2");
    rig->selectedRouter = QStringLiteral("r2");
    co_return users;
}

TEST(UsbPosPrintViewModel, APlanReachedAfterAnotherRouterIsSelectedWaitsForItsRouter) {
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    rig.vm->selectPrinter(QStringLiteral("POS-80"));
    const auto a = rig.seedUsers(3);
    const auto b = rig.seedUsers(2, QStringLiteral("new"), 100);
    UsbPlanBatch second = rig.plan(QStringLiteral("B"), b);
    QueueRig* r = &rig;
    second.loader = [r, b]() -> QCoro::Task<QList<UnusedUser>> { return loadAfterSwitch(r, b); };
    EXPECT_FALSE(rig.print({rig.plan(QStringLiteral("A"), a), second}));
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::otherRouter);
    EXPECT_EQ(rig.spooler->documents.size(), 1);
    EXPECT_EQ(rig.vm->printedCount(), 3);
    EXPECT_EQ(rig.saved.size(), 3);
    EXPECT_EQ(rig.counters->printed, 3);
    for (const UnusedUser& u : b) EXPECT_EQ(rig.commentOf(u.code), QStringLiteral("new"));
    ASSERT_TRUE(rig.vm->canRetry());

    rig.storedRouter = QStringLiteral("r1");
    rig.selectedRouter = QStringLiteral("r1");
    EXPECT_TRUE(rig.drive(rig.vm->retry())->value.value_or(false));
    EXPECT_EQ(rig.spooler->documents.size(), 2);
    EXPECT_EQ(rig.vm->printedCount(), 5);
    EXPECT_EQ(rig.serialsPrinted(1, 5, 5), QStringList());
    EXPECT_EQ(rig.saved.size(), 5);
    EXPECT_EQ(rig.counters->printed, 5);
    for (const UnusedUser& u : b) EXPECT_EQ(rig.commentOf(u.code), QStringLiteral("printed"));
}

// Another router selected while a plan's first batch prints: its later batches are not printed, as none of
// them could be marked, saved or counted; the history row keeps them unsent, to be printed from there.
TEST(UsbPosPrintViewModel, BatchesAfterAnotherRouterIsSelectedAreNotPrinted) {
    QueueRig rig;
    rig.printerHoldingJobs();
    test::FakeSpooler* s = rig.spooler;
    auto run = test::capture(rig.vm->printBatches({rig.plan(QStringLiteral("A"), rig.seedUsers(120))},
                                                  QStringLiteral("Golden Net"), QStringLiteral("Aye")));
    for (int i = 0; i < 20; ++i) rig.history.clock.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(rig.vm->running());
    ASSERT_EQ(s->documents.size(), 1);
    rig.storedRouter = QStringLiteral("r2");
    rig.selectedRouter = QStringLiteral("r2");
    rig.holdJobs = false;
    for (int i = 0; i < 100'000 && !run->done; ++i) {
        rig.history.clock.advance(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(run->done);
    EXPECT_FALSE(run->value.value_or(true));
    EXPECT_EQ(s->documents.size(), 1);
    EXPECT_EQ(rig.vm->printedCount(), 50);
    EXPECT_EQ(rig.vm->failure(), UsbPrintFailure::recording);
    EXPECT_EQ(rig.history.column(QStringLiteral("SELECT sent FROM print_jobs")).value(0).toInt(), 50);
}

TEST(UsbPosPrintViewModel, CompletionLimits) {
    EXPECT_EQ(UsbPosPrintViewModel::completionLimit(20), 70s);
    EXPECT_EQ(UsbPosPrintViewModel::completionLimit(1), 32s);
    EXPECT_EQ(UsbPosPrintViewModel::completionLimit(50), 130s);
    // The limits given to the spooler, as its time-out names them.
    struct Case {
        const char* what;
        int users;
        int stuck;
        const char* limit;
    };
    for (const Case& c : {Case{"a batch of 20 slips", 20, 0, "70 s"}, Case{"a second batch of 3", 53, 1, "36 s"}}) {
        QueueRig rig;
        test::run(rig.vm->refreshPrinters());
        rig.vm->selectPrinter(QStringLiteral("POS-80"));
        rig.stuckDocument = c.stuck;
        rig.print({rig.plan(QStringLiteral("A"), rig.seedUsers(c.users))});
        EXPECT_TRUE(rig.vm->failureDetail().contains(QString::fromLatin1(c.limit))) << c.what;
    }
    QueueRig rig;
    test::run(rig.vm->refreshPrinters());
    EXPECT_EQ(
        *test::run(rig.vm->testPrint(QStringLiteral("QM1"), QStringLiteral("A"), std::nullopt, QStringLiteral("S"))),
        "No printer is selected.");
    EXPECT_TRUE(rig.spooler->calls.filter(QStringLiteral("open")).isEmpty());
    rig.vm->selectPrinter(QStringLiteral("Office"));
    rig.stuckDocument = 0;
    auto test =
        rig.drive(rig.vm->testPrint(QStringLiteral("QM1"), QStringLiteral("A"), std::nullopt, QStringLiteral("S")));
    ASSERT_TRUE(*test->value);
    EXPECT_TRUE((*test->value)->contains(QStringLiteral("within 32 s"))) << test->value->value_or("").toStdString();
    EXPECT_EQ(rig.spooler->documents.first().first, "Quillmeade test slip");
    EXPECT_FALSE(rig.vm->testing());
    // The print history's sender gives every batch 130 s.
    rig.stuckDocument = 1;
    const auto sender = rig.vm->historySender();
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->printerName, "Office");
    auto sent = rig.drive(sender->send(PrinterBytes::plain("x"), 7));
    EXPECT_TRUE(sent->errorText().contains(QStringLiteral("within 130 s"))) << sent->errorText().toStdString();
}

TEST(UsbPosPrintViewModel, PrinterChoice) {
    struct Case {
        const char* what;
        std::optional<QString> selected, remembered, fallback;
        std::optional<QString> want;
        std::optional<QString> storedAfter;
    };
    const Case cases[] = {
        {"a remembered printer that is gone gives way to the default", std::nullopt, QStringLiteral("Old"),
         QStringLiteral("Office"), QStringLiteral("Office"), QStringLiteral("Old")},
        {"the selection stays while installed", QStringLiteral("POS-80"), QStringLiteral("Office"),
         QStringLiteral("Office"), QStringLiteral("POS-80"), QStringLiteral("Office")},
        {"nothing installed matches", std::nullopt, QStringLiteral("Old"), QStringLiteral("Gone"), std::nullopt,
         QStringLiteral("Old")},
    };
    for (const Case& c : cases) {
        QueueRig rig;
        rig.spooler->defaultName = c.fallback;
        if (c.selected) {
            test::run(rig.vm->refreshPrinters());
            rig.vm->selectPrinter(c.selected);
            test::drainEvents();
        }
        if (c.remembered) test::run(rig.prefs.setString(UsbPosPrintViewModel::kPrinterKey, *c.remembered));
        test::run(rig.vm->refreshPrinters());
        EXPECT_EQ(rig.vm->selectedPrinter(), c.want) << c.what;
        EXPECT_EQ(rig.prefs.getString(UsbPosPrintViewModel::kPrinterKey), c.storedAfter) << c.what;
        EXPECT_TRUE(rig.vm->printersLoaded());
    }
    QueueRig failing;
    failing.spooler->printers.reset();
    test::run(failing.vm->refreshPrinters());
    EXPECT_TRUE(failing.vm->printers().isEmpty());
    EXPECT_TRUE(failing.vm->listError());
    EXPECT_FALSE(failing.vm->selectedPrinter());
}

} // namespace qm::usb_pos_print_view_model_test
