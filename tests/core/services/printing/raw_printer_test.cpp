#include "core/services/printing/windows_raw_printer.h"
#include "l10n/app_localizations.h"
#include "platform/printing/spooler_module.h"
#include "tests/support/fake_spooler.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace qm::raw_printer_test {

using namespace std::chrono_literals;

using test::FakeSpooler;

struct Rig {
    FakeClock clock;
    FakeSpooler* spooler = nullptr;
    std::unique_ptr<WindowsRawPrinter> printer;

    Rig() {
        auto fake = std::make_unique<FakeSpooler>();
        spooler = fake.get();
        spooler->clock = &clock;
        auto holder = std::make_shared<std::unique_ptr<FakeSpooler>>(std::move(fake));
        printer = std::make_unique<WindowsRawPrinter>([holder] { return std::move(*holder); }, RawPrintDelay{}, &clock);
    }

    // Prints and moves fake time on in 250 ms steps until the job ends; gives the error text.
    QString print(QByteArray bytes = QByteArray("\x1b@hello", 7), std::chrono::milliseconds limit = 32s) {
        auto out =
            test::capture(printer->printRaw(QStringLiteral("q"), bytes, limit, QStringLiteral("Quillmeade vouchers")));
        for (int i = 0; i < 10'000 && !out->done; ++i) clock.advance(250ms);
        EXPECT_TRUE(out->done);
        return out->errorText();
    }
};

TEST(RawPrinter, PreflightRefusesThePrinter) {
    struct Case {
        const char* what;
        PrinterState state;
        const char* text;
    };
    const Case cases[] = {
        {"paused queue", {0x1, 0}, "GetPrinter (\"q\"): the printer queue is paused"},
        {"work offline while the status is clear",
         {0, 0x400},
         "GetPrinter (\"q\"): the printer is offline — check the USB cable and power"},
        {"not available", {0x1000, 0}, "GetPrinter (\"q\"): the printer is offline — check the USB cable and power"},
        {"offline before paused",
         {0x80 | 0x1, 0},
         "GetPrinter (\"q\"): the printer is offline — check the USB cable and power"},
        {"paper out", {0x10, 0}, "GetPrinter (\"q\"): the printer is out of paper"},
        {"paper jam", {0x8, 0}, "GetPrinter (\"q\"): the printer has a paper jam"},
        {"door open", {0x400000, 0}, "GetPrinter (\"q\"): the printer cover is open"},
        {"being removed", {0x4, 0}, "GetPrinter (\"q\"): the printer is being removed"},
        {"user intervention", {0x100000, 0}, "GetPrinter (\"q\"): the printer reports an error"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.spooler->state = c.state;
        EXPECT_EQ(rig.print(), c.text) << c.what;
        EXPECT_EQ(rig.spooler->calls, (QStringList{"open q", "state", "close"})) << c.what;
    }
}

TEST(RawPrinter, SpoolsWhenTheStateCannotBeRead) {
    Rig rig;
    rig.spooler->state.reset();
    EXPECT_EQ(rig.print(), "");
    EXPECT_EQ(rig.spooler->calls, (QStringList{"open q", "state", "startDoc Quillmeade vouchers", "startPage",
                                               "write 0+7", "endPage", "endDoc", "poll", "close"}));
    EXPECT_EQ(rig.spooler->written, QByteArray("\x1b@hello", 7));
}

TEST(RawPrinter, WritesWhatIsLeftAfterAPartialWrite) {
    Rig rig;
    rig.spooler->write = [](qint64, qint64 count) { return std::min<qint64>(count, 4); };
    EXPECT_EQ(rig.print(QByteArray("0123456789")), "");
    EXPECT_EQ(rig.spooler->calls.filter(QStringLiteral("write")),
              (QStringList{"write 0+10", "write 4+6", "write 8+2"}));
    EXPECT_EQ(rig.spooler->written, "0123456789");
}

TEST(RawPrinter, SpoolFailures) {
    struct Case {
        const char* what;
        std::function<void(FakeSpooler&)> setup;
        const char* text;
        const char* ending; // the calls after the failing one
    };
    const Case cases[] = {
        {"a write of no bytes aborts the document",
         [](FakeSpooler& s) { s.write = [](qint64 offset, qint64 count) { return offset == 0 ? count - 6 : 0; }; },
         "WritePrinter failed (\"q\"): the printer accepted no bytes (4 of 10 sent)", "abort,close"},
        {"a failing write keeps its own error, read before the abort",
         [](FakeSpooler& s) { s.write = [](qint64, qint64) { return -1; }; },
         "WritePrinter failed (\"q\"): system text 1167 (error 1167)", "abort,close"},
        {"EndDocPrinter deletes the job instead of aborting", [](FakeSpooler& s) { s.endDocOk = false; },
         "EndDocPrinter failed (\"q\"): system text 5 (error 5)", "cancel 42,close"},
        {"an error code of 0 is still shown", [](FakeSpooler& s) { s.openOk = false; },
         "OpenPrinter failed (\"q\") (error 0)", ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        c.setup(*rig.spooler);
        EXPECT_EQ(rig.print(QByteArray("0123456789")), c.text) << c.what;
        const QStringList calls = rig.spooler->calls;
        QStringList tail;
        for (const QString& call : calls)
            if (call == "abort" || call == "close" || call.startsWith("cancel")) tail << call;
        EXPECT_EQ(tail.join(','), c.ending) << c.what;
        EXPECT_FALSE(calls.contains("poll")) << c.what;
    }
}

TEST(RawPrinter, EmptyBytesTouchNothing) {
    Rig rig;
    EXPECT_EQ(rig.print(QByteArray()), "");
    EXPECT_TRUE(rig.spooler->calls.isEmpty());
}

TEST(RawJobWatch, FollowsTheJobInFakeTime) {
    using L = JobLookup;
    struct Case {
        const char* what;
        std::function<JobLookup(std::chrono::milliseconds)> job;
        std::chrono::milliseconds limit;
        const char* text;
        bool cancelled;
    };
    const Case cases[] = {
        {"paper out for 1 s, then printed",
         [](auto t) { return t < 1000ms ? L::ofStatus(job_bits::paperOut) : L::ofStatus(job_bits::printed); }, 32s, "",
         false},
        {"paused for 2 s", [](auto) { return L::ofStatus(job_bits::paused | job_bits::printing); }, 32s,
         "print job (\"q\"): the print job is paused", true},
        {"problems that change are held together and the last one named",
         [](auto t) { return L::ofStatus(t < 1000ms ? job_bits::offline : job_bits::error); }, 32s,
         "print job (\"q\"): the printer reported an error — check the cable, power and paper", true},
        {"a problem that clears starts again",
         [](auto t) {
             const bool problem = (t % 1500ms) < 1250ms;
             return t >= 6000ms ? L::ofStatus(job_bits::complete)
                                : L::ofStatus(problem ? job_bits::paperOut : job_bits::printing);
         },
         32s, "", false},
        {"still queued at the 32 s limit", [](auto) { return L::ofStatus(job_bits::printing); }, 32s,
         "print job (\"q\"): the printer did not finish the job within 32 s — the job was cancelled", true},
        {"no answers until the limit", [](auto) { return L::noAnswer(); }, 70s,
         "print job (\"q\"): the printer did not finish the job within 70 s — the job was cancelled", true},
        {"no answer keeps the problem's start",
         [](auto t) { return t < 500ms || t >= 2000ms ? L::ofStatus(job_bits::blockedDevq) : L::noAnswer(); }, 32s,
         "print job (\"q\"): the driver refused the job", true},
        {"no answer checks no problem",
         [](auto t) { return t < 500ms ? L::ofStatus(job_bits::blockedDevq) : L::noAnswer(); }, 32s,
         "print job (\"q\"): the printer did not finish the job within 32 s — the job was cancelled", true},
        {"left the queue: finished", [](auto t) { return t < 750ms ? L::ofStatus(job_bits::printing) : L::goneJob(); },
         32s, "", false},
        {"deleted while queued, then gone: not printed",
         [](auto t) { return t < 500ms ? L::ofStatus(job_bits::deleting) : L::goneJob(); }, 32s,
         "print job (\"q\"): the print job was deleted before it printed", false},
        {"printed and then being deleted: printed",
         [](auto) { return L::ofStatus(job_bits::printed | job_bits::deleting); }, 32s, "", false},
        {"cancelled in the spooler", [](auto) { return L::ofStatus(job_bits::deleted); }, 32s,
         "print job (\"q\"): the print job was deleted before it printed", true},
        {"aborted by the spooler", [](auto) { return L::ofStatus(job_bits::deleted | job_bits::error); }, 32s,
         "print job (\"q\"): the printer reported an error — check the cable, power and paper", true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.spooler->job = c.job;
        EXPECT_EQ(rig.print(QByteArray("x"), c.limit), c.text) << c.what;
        EXPECT_EQ(rig.spooler->calls.contains("cancel 42"), c.cancelled) << c.what;
        EXPECT_EQ(rig.spooler->calls.last(), "close") << c.what;
    }
}

TEST(RawJobWatch, PausedJobFailsAfterExactlyTwoSeconds) {
    Rig rig;
    rig.spooler->job = [](auto) { return JobLookup::ofStatus(job_bits::paused); };
    auto out = test::capture(rig.printer->printRaw(QStringLiteral("q"), "x", 32s, QStringLiteral("d")));
    rig.clock.advance(1750ms);
    EXPECT_FALSE(out->done);
    rig.clock.advance(250ms);
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->failedWith<WindowsPrinterException>());
    EXPECT_EQ(rig.spooler->calls.count("poll"), 9);
}

TEST(RawPrinter, ListsPrinters) {
    Rig rig;
    EXPECT_EQ(rig.printer->listPrinters(), QStringList());
    EXPECT_EQ(rig.spooler->calls, QStringList{"enum 6"});
    rig.spooler->printers = QStringList{"POS-80", "Office"};
    EXPECT_EQ(rig.printer->listPrinters(), (QStringList{"POS-80", "Office"}));
    EXPECT_EQ(rig.printer->defaultPrinter(), std::nullopt); // an empty name is none
    rig.spooler->printers.reset();
    try {
        rig.printer->listPrinters();
        FAIL();
    } catch (const WindowsPrinterException& e) {
        EXPECT_EQ(e.message(), "EnumPrinters failed: system text 1722 (error 1722)");
        EXPECT_EQ(e.step(), RawPrintStep::enumerate);
    }
}

// Under CUPS the failures name its calls and IPP statuses, a listing that
// finds no print service says how to start it, and an empty one how to add a
// printer queue; nothing speaks of the Windows spooler.
TEST(RawPrinter, UnderCupsTheTextsAreCupsAndSayHowToAddAQueue) {
    LocaleController::instance().setLocale(QStringLiteral("en"));
    struct Case {
        const char* name;
        std::optional<QStringList> printers;
        quint32 error;
        QStringList says;
    };
    const Case cases[] = {
        {"no print service",
         std::nullopt,
         0x0502,
         {"cupsGetDests failed: system text 1282", "(IPP status 0x0502)", "CUPS) is not running",
          "sudo systemctl start cups"}},
        {"another refusal", std::nullopt, 0x0401, {"cupsGetDests failed: system text 1025 (IPP status 0x0401)"}},
        {"no queue yet", QStringList{}, 0, {"No printer queue yet.", "http://localhost:631", "Add Printer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.spooler->spoolerFamily = SpoolerFamily::cups;
        rig.spooler->printers = c.printers;
        rig.spooler->enumError = c.error;
        QString text;
        try {
            rig.printer->listPrinters();
            ADD_FAILURE() << "listed";
        } catch (const AppException& e) {
            text = e.message();
        }
        for (const QString& part : c.says) EXPECT_TRUE(text.contains(part)) << text.toStdString();
        for (const char* windows : {"EnumPrinters", "Printers & scanners", "(error "})
            EXPECT_FALSE(text.contains(QLatin1String(windows))) << text.toStdString();
    }
    // A refused printer names the CUPS request it was read by.
    Rig rig;
    rig.spooler->spoolerFamily = SpoolerFamily::cups;
    rig.spooler->state = PrinterState{printer_bits::paused, 0};
    EXPECT_EQ(rig.print(), QStringLiteral("Get-Printer-Attributes (\"q\"): the printer queue is paused"));

    // The texts a shop reads come in Myanmar too.
    LocaleController::instance().setLocale(QStringLiteral("my"));
    Rig empty;
    empty.spooler->spoolerFamily = SpoolerFamily::cups;
    try {
        empty.printer->listPrinters();
        ADD_FAILURE() << "listed";
    } catch (const AppException& e) {
        EXPECT_EQ(e.message(), AppLocalizations::current().text("phNoQueueYet"));
        EXPECT_TRUE(e.message().contains(QChar(0x1015))) << e.message().toStdString();
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

#ifndef Q_OS_WIN
// Without the spooler's module the printer list and a print fail with a text
// that says printing is not available and names the module and why.
TEST(RawPrinter, WithoutTheSpoolerModuleEveryStepSaysPrintingIsNotAvailable) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spooler_cups.so"));
    FakeClock clock;
    WindowsRawPrinter printer([path] { return makeModuleSpoolerApi(path); }, RawPrintDelay{}, &clock);
    try {
        printer.listPrinters();
        FAIL() << "listed printers without a spooler";
    } catch (const WindowsPrinterException& e) {
        EXPECT_EQ(e.step(), RawPrintStep::enumerate);
        EXPECT_TRUE(e.message().contains(QStringLiteral("Printing is not available: print spooler module ") + path +
                                         QStringLiteral(": not found")))
            << e.message().toStdString();
    }
    EXPECT_EQ(printer.defaultPrinter(), std::nullopt);
    auto out = test::capture(
        printer.printRaw(QStringLiteral("q"), QByteArray("\x1b@hello", 7), 32s, QStringLiteral("Quillmeade vouchers")));
    for (int i = 0; i < 1000 && !out->done; ++i) clock.advance(250ms);
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(out->errorText().contains(QStringLiteral("Printing is not available")))
        << out->errorText().toStdString();
}
#endif

} // namespace qm::raw_printer_test
