/*
 * Joins the print history view model to the fake router and history database of the print run rig.
 * Jobs go in through the recorder and come back through the store, so the view model sees records
 * made the way the recorder makes them. The services point into the rig itself, which therefore
 * has to stay in place while the view model is used.
 */
#pragma once

// A print history view model over a private history database and the
// simulated router of the print run fixture, with jobs added through the
// recorder, a PDF writer that only notes what it was given and a slip sender.

#include "core/services/membership/membership_scopes.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "tests/features/printer/print_run_fixture.h"

namespace qm::test {

using namespace std::chrono_literals;

struct HistoryRig : test::PrintRig {
    std::shared_ptr<test::FakeReportCounters> sharedReports = std::make_shared<test::FakeReportCounters>();
    std::shared_ptr<PrintHistoryRecorder> recorder;
    std::unique_ptr<PrintHistoryViewModel> vm;
    QList<QList<Voucher>> pdfs;
    bool failPdf = false;
    // The member's standing the view model reads.
    MembershipScopes scopes;

    HistoryRig() {
        // Must come before the services are filled in, as they copy this pointer.
        recorder = std::make_shared<PrintHistoryRecorder>(
            history.store,
            [this] {
                return PrintHistoryRecorder::Identity{history.email, history.uid};
            },
            &history.clock);
        PrintHistoryViewModel::Services s;
        s.channel = [this]() -> std::optional<SelectedRouterChannel> {
            // A test can clear selectedRouter to act as if no router were chosen; the lambda reads
            // it at each call.
            if (selectedRouter.isEmpty()) return std::nullopt;
            return SelectedRouterChannel{selectedRouter, channel};
        };
        s.vouchers = [this](QList<Voucher> v) { return save(std::move(v)); };
        s.reports = sharedReports;
        s.recorder = recorder;
        s.clock = &history.clock;
        s.scopes = &scopes;
        vm = std::make_unique<PrintHistoryViewModel>(s);
    }

    // A job of the router: the codes, of which the first `sent` reached the printer.
    PrintJob addJob(const QList<PrintJobCode>& codes, qint64 sent, QList<PrintJobPlan> plans = {},
                    PrintJobKind kind = PrintJobKind::pos) {
        if (plans.isEmpty()) plans = {{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0}};
        PrintJobDraft draft;
        draft.kind = kind;
        draft.plans = plans;
        draft.codes = codes;
        draft.printer = QStringLiteral("POS-80");
        const auto handle = drive(recorder->begin(draft, QStringLiteral("r1")));
        drive(recorder->finish(*handle->value, sent, std::nullopt));
        // The one-second step gives the next job a later start, so first() on the page can be
        // relied on for the job just added. Reading it back from the store returns it with the
        // result that finish() recorded.
        history.clock.advance(1s);
        auto page = drive(history.store->page(QStringLiteral("r1"), std::nullopt, std::nullopt));
        return page->value->value().jobs.first();
    }
    // Without ids the codes carry only their text, which lets a test cover jobs whose router ids
    // are unknown.
    static QList<PrintJobCode> codesOf(const QList<UnusedUser>& users, qint64 plan = 0, bool withIds = true) {
        QList<PrintJobCode> out;
        for (const UnusedUser& u : users)
            out << PrintJobCode{u.code, withIds ? std::optional(u.id) : std::nullopt, plan};
        return out;
    }
    void openDetail(const PrintJob& job) { drive(vm->openDetail(job)); }
    QList<HistoryCodeState> states() const {
        QList<HistoryCodeState> out;
        for (const HistoryCode& c : vm->codes()) out << c.state;
        return out;
    }
    QCoro::Task<QString> writePdf(QList<Voucher> cards, QStringList plans) {
        // Thrown inside a coroutine, this reaches the caller when it awaits the task. It comes
        // before the append, so pdfs lists only the writes that succeeded.
        if (failPdf) throw AppException(QStringLiteral("disk full"));
        pdfs << cards;
        co_return QStringLiteral("/home/u/Downloads/Quillmeade_Vouchers/") + plans.join(QLatin1Char('+')) +
            QStringLiteral(".pdf");
    }
    PrintHistoryViewModel::PdfWriter pdfWriter() {
        return [this](QList<Voucher> v, QStringList p) { return writePdf(std::move(v), std::move(p)); };
    }
    PrintHistoryViewModel::SlipPrintingFor slipsFor() {
        // The arguments are ignored: every request gets the rig's own slip sender.
        return [this](const QString&, const QString&, int) { return slips(); };
    }
    HistoryActionResult printPos() {
        auto out = drive(vm->printPos(QStringLiteral("POS-80"), printer(), QStringLiteral("shop1"), slipsFor(),
                                      QStringLiteral("Aye")));
        // Reads the result directly, so the print must have completed by the time drive returns.
        return *out->value;
    }
};

} // namespace qm::test
