// The print screens as pictures: the print history panel with a job open, the
// card designer dialog and the card preview. Everything runs in this process:
// a history database in a temporary folder, a simulated router answering the
// code check, and a spooler that lists two printers.
#include "core/desktop/theme/desktop_theme.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/prefs/preferences_store.h"
#include "core/vouchers/print_jobs_table.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "features/printer/api/print_job_store.h"
#include "features/printer/view_desktop/print_history_desktop_view.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/vouchers/api/customize_voucher_dialog.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "l10n/app_localizations.h"
#include "tools/routersim/sim_router.h"
#include "tools/printshots/myanmar_breaks.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <cstdio>

namespace printshots {

using namespace qm;

// A spooler with two idle printers that prints nothing.
class ListingSpooler final : public SpoolerApi {
public:
    Handle openPrinter(const QString&) override { return 1; }
    bool closePrinter(Handle) override { return true; }
    std::optional<PrinterState> printerState(Handle) override { return PrinterState{}; }
    quint32 startDocRaw(Handle, const QString&) override { return 0; }
    bool startPage(Handle) override { return false; }
    qint64 writePrinter(Handle, const QByteArray&, qint64, qint64) override { return 0; }
    bool endPage(Handle) override { return false; }
    bool endDoc(Handle) override { return false; }
    bool abortDoc(Handle) override { return true; }
    bool cancelJob(Handle, quint32) override { return true; }
    JobLookup jobState(Handle, quint32) override { return JobLookup::goneJob(); }
    std::optional<QStringList> enumPrinters(quint32) override {
        return QStringList{QStringLiteral("POS-80"), QStringLiteral("Office Laser")};
    }
    std::optional<QString> defaultPrinter() override { return QStringLiteral("POS-80"); }
    QString describeError(quint32) override { return QString(); }
    quint32 lastError() const override { return 0; }
};

bool save(QWidget& w, const QString& file) { return shots::saveGrab(w, file, "printshots", 300); }

QList<PrintJobCode> addUsers(sim::SimRouter& router, const QString& prefix, int n, int plan,
                             const QStringList& comments) {
    QList<PrintJobCode> out;
    for (int i = 0; i < n; ++i) {
        const QString code = prefix + QString::number(4711 + i * 37);
        const QString id = router.addItem(
            QStringLiteral("/ip/hotspot/user"),
            {{QStringLiteral("name"), code}, {QStringLiteral("comment"), comments.value(i % comments.size())}});
        out << PrintJobCode{code, id, plan};
    }
    return out;
}

QCoro::Task<> record(PrintHistoryRecorder& recorder, PrintJobDraft draft, qint64 sent, std::optional<QString> error) {
    const std::optional<PrintJobHandle> handle = co_await recorder.begin(std::move(draft), QStringLiteral("r1"));
    co_await recorder.finish(handle, sent, std::move(error));
}

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    const AppLocalizations& t = AppLocalizations::current();
    QTemporaryDir dir;
    const QString connection = QStringLiteral("printshots");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(dir.filePath(QStringLiteral("voucher.db")));
    db.open();
    createPrintJobsTable(db);
    int rc = 0;
    {
        Clock& clock = Clock::system();
        auto store = std::make_shared<LocalPrintJobStore>([db] { return db; }, &clock);
        auto recorder = std::make_shared<PrintHistoryRecorder>(
            store,
            [] {
                return PrintHistoryRecorder::Identity{QStringLiteral("aye@goldennet.mm"), QStringLiteral("u1")};
            },
            &clock);
        sim::SimRouter router;
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        auto channel =
            std::make_shared<CommandExecutorService>(std::make_unique<shots::SimRouterExecutor>(router), clock);

        const PrintJobPlan day{QStringLiteral("1 Day"), QStringLiteral("1 Day_0:0:0:1:0:0:1000"), 0};
        const PrintJobPlan week{QStringLiteral("7 Days"), QStringLiteral("7 Days_0:0:0:7:0:0:5000"), 0};
        PrintJobDraft pdf;
        pdf.kind = PrintJobKind::pdf;
        pdf.plans = {week};
        pdf.codes = addUsers(router, QStringLiteral("W"), 44, 0, {QStringLiteral("printed")});
        pdf.pdfFile = QStringLiteral("quillmeade_07.03.2026_7_Days.pdf");
        QCoro::waitFor(record(*recorder, pdf, 44, std::nullopt));
        PrintJobDraft failed;
        failed.plans = {day};
        failed.codes = addUsers(router, QStringLiteral("F"), 20, 0, {QStringLiteral("new")});
        failed.printer = QStringLiteral("POS-80");
        QCoro::waitFor(
            record(*recorder, failed, 0, QStringLiteral("GetPrinter (\"POS-80\"): the printer queue is paused")));
        PrintJobDraft pos;
        pos.plans = {day, week};
        pos.codes =
            addUsers(router, QStringLiteral("D"), 8, 0,
                     {QStringLiteral("printed"), QStringLiteral("-at:2026-03-07 11:02:10"), QStringLiteral("printed")});
        pos.codes << addUsers(router, QStringLiteral("S"), 4, 1, {QStringLiteral("printed")});
        pos.printer = QStringLiteral("POS-80");
        QCoro::waitFor(
            record(*recorder, pos, 9, QStringLiteral("print job (\"POS-80\"): the printer is out of paper")));

        PrintHistoryViewModel::Services hs;
        hs.channel = [channel]() -> std::optional<SelectedRouterChannel> {
            return SelectedRouterChannel{QStringLiteral("r1"), channel};
        };
        hs.vouchers = [](QList<Voucher>) -> QCoro::Task<> { co_return; };
        hs.recorder = recorder;
        hs.clock = &clock;
        PrintHistoryViewModel history(hs);
        QTemporaryDir prefsDir;
        PreferencesStore prefs(prefsDir.filePath(QStringLiteral("prefs.json")));
        UsbPosPrintViewModel::Services ps;
        ps.routerId = [] { return std::optional<QString>(QStringLiteral("r1")); };
        ps.shopId = [] { return std::optional<QString>(QStringLiteral("shop1")); };
        ps.prefs = &prefs;
        ps.spooler = [] { return std::make_unique<ListingSpooler>(); };
        ps.recorder = recorder;
        ps.clock = &clock;
        UsbPosPrintViewModel printers(ps);

        PrintHistoryDesktopDeps deps;
        deps.history = &history;
        deps.pos = &printers;
        deps.routerId = [] { return std::optional<QString>(QStringLiteral("r1")); };
        deps.isShopAdmin = [] { return true; };
        {
            PrintHistoryDesktopView panel(deps);
            panel.resize(1180, 720);
            panel.show();
            shots::settle(200);
            QCoro::waitFor(panel.load());
            QCoro::waitFor(printers.refreshPrinters());
            panel.openRow(0);
            shots::settle(200);
            if (!save(panel, out.filePath(QStringLiteral("print-history-%1.png").arg(lang)))) rc = 1;
            panel.resize(900, 720);
            if (!save(panel, out.filePath(QStringLiteral("print-history-narrow-bar-%1.png").arg(lang)))) rc = 1;
        }

        CustomizeVoucherInputs inputs;
        inputs.spec =
            VoucherCardSpec({.showQr = true,
                             .showDescription = true,
                             .showDate = true,
                             .description = t.localeName() == QLatin1String("my")
                                                ? QStringLiteral("\u1021\u1004\u103A\u1010\u102C\u1014\u1000\u103A")
                                                : QStringLiteral("Fast Wi-Fi all day"),
                             .borderStyle = VoucherBorderStyle::dashed});
        inputs.planName = QStringLiteral("1 Day");
        inputs.sampleCode = QStringLiteral("QM4711X");
        inputs.shopDisplayName = QStringLiteral("Golden Net");
        inputs.logoBytes = [] { return std::optional<QByteArray>(); };
        inputs.logoPath = [] { return std::optional<QString>(); };
        {
            CustomizeVoucherDialog designer(inputs);
            designer.show();
            if (!save(designer, out.filePath(QStringLiteral("card-designer-%1.png").arg(lang)))) rc = 1;
        }
        {
            VoucherCardPreview::Inputs card;
            card.spec = inputs.spec;
            card.code = inputs.sampleCode;
            card.shopDisplayName = QStringLiteral("Golden Net \u00C9t\u00E9 \u1019\u103C\u1014\u103A\u1019\u102C");
            card.planName = inputs.planName;
            const QImage img = VoucherCardPreview(card, nullptr).render(4.0);
            const QString file = out.filePath(QStringLiteral("card-preview-%1.png").arg(lang));
            const bool ok = !img.isNull() && img.save(file);
            std::fprintf(stderr, "printshots: %s %s\n", ok ? "wrote" : "failed to write", qPrintable(file));
            if (!ok) rc = 1;
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
    return rc;
}

} // namespace printshots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qm::DesktopTheme::apply(app);
    QCommandLineParser parser;
    const qm::shots::ShotOptions options = qm::shots::parseShotOptions(app, parser);
    const int rc = printshots::run(options.lang, options.out);
    return printshots::shootMyanmarBreaks(options.lang, options.out) != 0 ? 1 : rc;
}
