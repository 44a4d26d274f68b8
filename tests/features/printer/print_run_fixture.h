#pragma once

// A print run's surroundings in one process: a simulated router behind a
// command channel that logs every sentence, fake report counters, a local
// voucher sink, a slip builder that names each batch, a printer that can
// refuse a batch, and the print history on a private database.

#include "core/routeros/command_executor_service.h"
#include "core/services/reports/report_service.h"
#include "features/printer/service/voucher_print_job.h"
#include "core/scripts/voucher_rewrite_script.h"
#include "tests/features/printer/print_history_fixture.h"
#include "tests/support/task_outcome.h"
#include "tools/routersim/sim_router.h"

#include <functional>
#include <memory>

namespace qm::test {

// Runs sentences on a SimRouter in-process, the way the API client reads replies.
class PrintSimExecutor final : public CommandExecutor {
public:
    PrintSimExecutor(sim::SimRouter& router, QList<QStringList>& log, std::function<void(const QStringList&)> fault,
                     std::function<bool(const QStringList&)> loseReply = {})
        : router_(router), log_(log), fault_(std::move(fault)), loseReply_(std::move(loseReply)) {}

    QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds) override {
        log_ << words;
        if (fault_) fault_(words);
        const QList<QStringList> replies = router_.execute(words);
        // The router has run the sentence; its reply never comes back.
        if (loseReply_ && loseReply_(words))
            throw AppException(QStringLiteral("the router closed the connection"), FailureKind::connectionClosed);
        RouterRows rows;
        for (const QStringList& sentence : replies) {
            if (sentence.value(0) == QLatin1String("!trap")) {
                QString message;
                for (const QString& w : sentence)
                    if (w.startsWith(QLatin1String("=message="))) message = w.mid(9);
                throw AppException(QStringLiteral("failure: ") + message);
            }
            RouterRow row;
            for (const QString& w : sentence.mid(1)) {
                if (!w.startsWith(QLatin1Char('='))) continue;
                const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
                row.insert(w.mid(1, eq - 1), eq < 0 ? QString() : w.mid(eq + 1));
            }
            if (!row.isEmpty()) rows << row;
        }
        co_return rows;
    }
    QCoro::Task<> dispose() override { co_return; }

private:
    sim::SimRouter& router_;
    QList<QStringList>& log_;
    std::function<void(const QStringList&)> fault_;
    std::function<bool(const QStringList&)> loseReply_;
};

class FakeReportCounters final : public ReportCounters {
public:
    QStringList calls;
    qint64 printed = 0;
    bool failLookup = false;
    bool failIncrement = false;

    QCoro::Task<QString> getOrCreateReportId(QString plan, QString routerId, QString shopId, QString user) override {
        calls << QStringLiteral("report %1 %2 %3 %4").arg(plan, routerId, shopId, user);
        if (failLookup) throw AppException(QStringLiteral("cloud down"));
        co_return QStringLiteral("rep1");
    }
    QCoro::Task<> incrementPrinted(bool isVirtual, QString reportId, QString shopId, qint64 count) override {
        calls << QStringLiteral("printed %1 %2 %3 %4").arg(isVirtual).arg(reportId, shopId).arg(count);
        if (failIncrement) throw AppException(QStringLiteral("cloud down"));
        printed += count;
        co_return;
    }
};

struct PrintRig {
    HistoryDb history;
    sim::SimRouter router;
    QList<QStringList> log;
    std::function<void(const QStringList&)> fault;
    // True for a sentence whose reply is lost after the router ran it.
    std::function<bool(const QStringList&)> loseReply;
    std::shared_ptr<CommandExecutorService> channel;
    QString selectedRouter = QStringLiteral("r1");
    FakeReportCounters reports;
    QList<Voucher> saved;
    bool failSave = false;
    // Batches built: (index order) last flag and serials; and what the printer got.
    QList<SlipBatch> built;
    QList<std::pair<int, QByteArray>> sentBatches;
    int refuseBatch = -1;
    int failBuildAt = -1;
    std::unique_ptr<VoucherPrintJob> job;

    PrintRig() {
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        // The printed mark runs as a script.
        router.defineMenu(QStringLiteral("/system/script"));
        sim::MenuSpec jobs;
        jobs.keyField.clear();
        router.defineMenu(QStringLiteral("/system/script/job"), jobs);
        channel = std::make_unique<CommandExecutorService>(
            std::make_unique<PrintSimExecutor>(
                router, log,
                [this](const QStringList& w) {
                    if (fault) fault(w);
                },
                [this](const QStringList& w) { return loseReply && loseReply(w); }),
            history.clock);
        job = std::make_unique<VoucherPrintJob>(
            [this]() -> std::optional<SelectedRouterChannel> {
                if (selectedRouter.isEmpty()) return std::nullopt;
                return SelectedRouterChannel{selectedRouter, channel};
            },
            [this](QList<Voucher> v) { return save(std::move(v)); }, reports, *history.recorder, history.clock);
    }

    QCoro::Task<> save(QList<Voucher> v) {
        if (failSave) throw AppException(QStringLiteral("disk full"));
        saved << v;
        co_return;
    }

    // `n` hotspot users of the plan on the router, with their comments.
    QList<UnusedUser> seedUsers(int n, const QString& comment = QStringLiteral("new"), int from = 0) {
        QList<UnusedUser> users;
        for (int i = 0; i < n; ++i) {
            const QString code = QStringLiteral("V%1").arg(from + i, 4, 10, QLatin1Char('0'));
            const QString id = router.addItem(QStringLiteral("/ip/hotspot/user"),
                                              {{QStringLiteral("name"), code}, {QStringLiteral("comment"), comment}});
            users << UnusedUser{id, code};
        }
        return users;
    }

    SlipPrinting slips(int perRow = 1) {
        SlipPrinting s;
        s.slipsPerRow = perRow;
        s.build = [this](SlipBatch b) { return build(std::move(b)); };
        return s;
    }
    QCoro::Task<PrinterBytes> build(SlipBatch b) {
        const int index = int(built.size());
        built << b;
        if (index == failBuildAt) throw AppException(QStringLiteral("design refused"));
        QStringList codes;
        for (const UnusedUser& u : b.users) codes << u.code;
        co_return PrinterBytes::plain(("B:" + codes.join(QLatin1Char(','))).toUtf8());
    }
    PrintSend printer() {
        return [this](PrinterBytes bytes, int index) { return send(std::move(bytes), index); };
    }
    QCoro::Task<> send(PrinterBytes bytes, int index) {
        if (index == refuseBatch)
            throw AppException(QStringLiteral("print job (\"POS-80\"): the printer is out of paper"));
        sentBatches << std::make_pair(index, bytes.bytes);
        co_return;
    }

    PrintRunRequest request(const QList<UnusedUser>& users, int perRow = 1) {
        PrintRunRequest r;
        r.planName = QStringLiteral("1 Day");
        r.planProfile = QStringLiteral("1 Day_0:0:0:1:0:0:1000");
        r.printerName = QStringLiteral("POS-80");
        r.routerId = QStringLiteral("r1");
        r.send = printer();
        r.shopId = QStringLiteral("shop1");
        r.slips = slips(perRow);
        r.memberName = QStringLiteral("Aye");
        r.users = users;
        return r;
    }

    // Runs a task to its end, moving fake time on for the pauses between batches.
    template <typename T>
    std::shared_ptr<TaskOutcome<T>> drive(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        for (int i = 0; i < 100'000 && !out->done; ++i) history.clock.advance(std::chrono::milliseconds(10));
        return out;
    }

    // A print run driven to its end; a failed outcome is the capture's error, its text the failure's.
    std::shared_ptr<TaskOutcome<VoucherPrintOutcome>> printRun(PrintRunRequest request) {
        return drive(thrownOf(job->run(std::move(request))));
    }
    static QCoro::Task<VoucherPrintOutcome> thrownOf(QCoro::Task<Outcome<VoucherPrintOutcome>> run) {
        Outcome<VoucherPrintOutcome> out = co_await std::move(run);
        if (!out) throw AppException(out.failure().text, out.failure().kind);
        VoucherPrintOutcome value = out.value();
        co_return value;
    }

    // The printed marks sent: each chunk's mark script as it was added.
    QList<QStringList> sets() const {
        QList<QStringList> out;
        for (const QStringList& w : log)
            if (w.value(0) == QLatin1String("/system/script/add") &&
                w.contains(QStringLiteral("=name=") + QLatin1String(kPrintedMarkScriptName)))
                out << w;
        return out;
    }
    QString commentOf(const QString& code) const {
        const auto item = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), code);
        return item ? item->value(QStringLiteral("comment")) : QStringLiteral("<gone>");
    }
    QVariantList historyColumn(const QString& column) {
        return history.column(QStringLiteral("SELECT %1 FROM print_jobs ORDER BY id").arg(column));
    }
};

// The vouchers a mark script marks (each a quoted code paired with its comment).
inline int idsIn(const QStringList& markWords) {
    for (const QString& w : markWords)
        if (w.startsWith(QLatin1String("=source="))) return int(w.count(QStringLiteral("\"=\"")));
    return 0;
}

} // namespace qm::test
