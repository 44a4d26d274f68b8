// The voucher creation screens as pictures, over a simulated router in this
// process: the desktop panel (POS output with the slip-format choice, and the
// PDF output with the card and with the sheet preview), the voucher sheet
// dialog on a written sheet, the narrow screen with two plans, the narrow
// screen after a batch cut short and after one held for the router, its PDF
// layout dialog and its plan count picker; last, the desktop panel after a
// batch that the selection of another router stopped.
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/bound_router.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/create/view/create_voucher_view.h"
#include "features/create/view/pdf_settings_dialog.h"
#include "features/create/view/plan_count_picker.h"
#include "features/create/view_desktop/create_voucher_desktop_view.h"
#include "features/create/view_desktop/voucher_sheet_dialog.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/slip/api/pos_slip_settings_port.h"
#include "features/slip/api/pos_slip_spec.h"
#include "features/vouchers/api/card_sheet_pdf.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"
#include "tools/shotkit/shot_kit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace createshots {

using namespace qm;

// Sale tracking on, so the allowance line shows.
class TrackedSales final : public SalesPort {
public:
    QCoro::Task<SaleTracking> trackingState(QString) override { co_return SaleTracking::on; }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override { co_return Outcome<void>(); }
};

// The menus a batch reads and writes (hotspot users, scripts), the plans and one server.
void seed(sim::SimRouter& router) {
    router.defineMenu(QStringLiteral("/ip/hotspot/user"));
    router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    sim::defineSystemMenus(router);
    for (const char* p : {"1Hour_0:1:0:0:1:0:500:0:0:0:0:0", "1Day_0:1:0:1:0:0:1000:0:0:0:0:0",
                          "1Week_0:1:0:7:0:0:5000:0:0:0:0:0", "default"})
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QString::fromLatin1(p)}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")}});
}

// A picture counts as blank when it holds fewer than 8 colours.
bool save(QWidget& w, const QString& file) {
    return shots::saveGrab(w, file, "createshots", 400, shots::Blank::refused);
}

// The panel after a PDF sheet is written: its status line says the batch is done.
bool shootSheetDone(CreateVoucherPanelDeps d, const QString& folder, const QDir& out, const QString& lang) {
    d.showSheet = [](QWidget*, QString) -> QCoro::Task<> { co_return; };
    auto panel = std::make_unique<CreateVoucherDesktopView>(d);
    panel->setOutput(kOutputPdf);
    if (auto* count = panel->findChild<QLineEdit*>(QStringLiteral("cvCount"))) count->setText(QStringLiteral("4"));
    if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("cvFolder"))) field->setText(folder);
    panel->resize(1280, 900);
    panel->show();
    shots::settle(600);
    auto* create = panel->findChild<QPushButton*>(QStringLiteral("cvCreate"));
    if (!create) return false;
    // No allowance to reserve here: the shot shows the batch's own end.
    CreateVoucherViewModel* vm = d.vm;
    const auto allowance = vm->services().allowance;
    vm->services().allowance = [] { return std::optional<qint64>(); };
    create->click();
    shots::settle(200);
    const bool done = shots::waitFor([&] { return !vm->busy() && !panel->statusText().isEmpty(); });
    vm->services().allowance = allowance;
    return save(*panel, out.filePath(QStringLiteral("create-panel-done-%1.png").arg(lang))) && done;
}

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    QTemporaryDir home;
    sim::SimRouter router;
    seed(router);
    auto channel =
        std::make_shared<CommandExecutorService>(std::make_unique<shots::SimRouterExecutor>(router), Clock::system());
    PreferencesStore prefs(home.filePath(QStringLiteral("prefs.json")));
    VoucherCardSettings cards(&prefs);
    cards.setPdfFolder(QStringLiteral("/home/shop/Downloads/Quillmeade_Vouchers"));
    TrackedSales sales;
    CreateVoucherViewModel::Services s;
    s.router = [channel]() -> std::optional<BoundRouter> {
        return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
    };
    s.routerId = [] { return QStringLiteral("R1"); };
    s.shopId = [] { return QStringLiteral("S1"); };
    s.memberUid = [] { return QStringLiteral("staff-1"); };
    s.mayCreate = [] { return true; };
    s.allowsProfile = [](QString, QString) { return true; };
    s.allowance = [] { return std::optional<qint64>(20'000); };
    s.sales = &sales;
    // The device's rows are not pictured: a batch only hands them over.
    s.saveVouchers = [](QList<Voucher>, QString) -> QCoro::Task<> { co_return; };
    s.cards = &cards;
    s.notePause = std::chrono::milliseconds(10);
    s.readBackPause = std::chrono::milliseconds(10);
    CreateVoucherViewModel vm(std::move(s));
    PlanServiceSeams seams;
    seams.router = [channel]() -> std::optional<BoundRouter> {
        return BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), ChannelMode::local, channel);
    };
    seams.can = [](ShopPermission) { return true; };
    ProfileViewModel plans(seams);
    PrefsPosSlipSettings slip(prefs);
    const QString shop = lang == QLatin1String("my") ? QStringLiteral("ရွှေ Wi-Fi") : QStringLiteral("Golden Net");
    int rc = 0;
    auto shot = [&](QWidget* w, QSize size, const QString& name) {
        std::unique_ptr<QWidget> view(w);
        view->resize(size);
        view->show();
        shots::settle(600);
        if (!save(*view, out.filePath(name + QLatin1Char('-') + lang + QStringLiteral(".png")))) rc = 1;
    };

    const QStringList panels{QStringLiteral("create-panel"), QStringLiteral("create-panel-pdf"),
                             QStringLiteral("create-panel-sheet")};
    for (const QString& name : panels) {
        const QString output = name == panels.first() ? kOutputPos : kOutputPdf;
        CreateVoucherPanelDeps d;
        d.vm = &vm;
        d.plans = &plans;
        d.slipPort = &slip;
        d.allowance = [] { return std::optional<qint64>(20'000); };
        d.memberName = [] { return QStringLiteral("Aye"); };
        d.shopName = [shop] { return shop; };
        d.routerId = [] { return QStringLiteral("R1"); };
        d.loadResellers = []() -> QCoro::Task<QList<BatchReseller>> {
            co_return QList<BatchReseller>{
                {QStringLiteral("r1"), QStringLiteral("Ko Aung"), BatchReseller::Discount::freeCount, 0, 10, 1}};
        };
        auto* panel = new CreateVoucherDesktopView(d);
        panel->setOutput(output);
        if (auto* count = panel->findChild<QLineEdit*>(QStringLiteral("cvCount"))) count->setText(QStringLiteral("12"));
        if (name == panels.last()) panel->toggleSheetPreview();
        shot(panel, {1280, 900}, name);
    }

    // The voucher sheet dialog on a written sheet of 30 cards.
    CardSheetRequest sheet;
    for (int i = 0; i < 30; ++i) {
        Voucher v;
        v.username = PosSlipSpec::sampleCodeOfLength(6 + i % 3).right(4) + QString::number(1000 + i * 37);
        v.plan = QStringLiteral("1Day");
        sheet.vouchers << v;
    }
    sheet.shopName = shop;
    sheet.planName = QStringLiteral("1Day");
    sheet.planNames = {QStringLiteral("1Day")};
    sheet.folder = home.filePath(QStringLiteral("sheets"));
    sheet.fileName = QStringLiteral("quillmeade_16.12.2026_1Day");
    const QString written = QCoro::waitFor(generateAndSavePdf(sheet));
    shot(new VoucherSheetDialog(written, [] {}), {820, 720}, QStringLiteral("voucher-sheet"));
    {
        CreateVoucherPanelDeps d;
        d.vm = &vm;
        d.plans = &plans;
        d.slipPort = &slip;
        d.allowance = [] { return std::optional<qint64>(20'000); };
        d.memberName = [] { return QStringLiteral("Aye"); };
        d.shopName = [shop] { return shop; };
        d.routerId = [] { return QStringLiteral("R1"); };
        if (!shootSheetDone(d, home.filePath(QStringLiteral("sheets")), out, lang)) rc = 1;
    }

    CreateVoucherScreenDeps n;
    n.vm = &vm;
    n.plans = &plans;
    n.allowance = [] { return std::optional<qint64>(20'000); };
    n.memberName = [] { return QStringLiteral("Aye"); };
    n.shopName = [shop] { return shop; };
    n.routerId = [] { return QStringLiteral("R1"); };
    QList<PlanCount> answers{{QStringLiteral("1Hour"), 20}, {QStringLiteral("1Day"), 5}};
    n.pickPlanCount = [&answers](QWidget*, std::optional<QString>, QStringList, QString,
                                 std::optional<qint64>) -> QCoro::Task<std::optional<PlanCount>> {
        if (answers.isEmpty()) co_return std::nullopt;
        co_return answers.takeFirst();
    };
    auto* screen = new CreateVoucherView(n);
    auto* frame = new DesktopPhoneFrame(screen);
    frame->resize(700, 820);
    frame->show();
    shots::settle(600);
    detach(screen->pickFirstRow());
    shots::settle(200);
    detach(screen->addRow());
    shot(frame, {700, 820}, QStringLiteral("create-screen"));

    // A batch cut short at its second script, then one whose users cannot be read back: the screen's messages.
    int runs = 0;
    bool namesAnswer = true;
    bool faults = true;
    router.addFilter([&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (!faults) return next();
        if (req.command == QLatin1String("/system/script/run") && ++runs % 2 == 0)
            throw sim::SimTrap(QStringLiteral("failure: the router went away"));
        if (!namesAnswer && req.command == QLatin1String("/ip/hotspot/user/print") && !req.queries.isEmpty())
            throw sim::SimTrap(QStringLiteral("failure: the router went away"));
        return next();
    });
    // No allowance limit here: the shots show the router's side.
    vm.services().allowance = [] { return std::optional<qint64>(); };
    for (const QString& name : {QStringLiteral("create-screen-partial"), QStringLiteral("create-screen-held")}) {
        namesAnswer = name.endsWith(QLatin1String("partial"));
        QList<PlanCount> picked{{QStringLiteral("1Hour"), 400}};
        CreateVoucherScreenDeps d = n;
        d.allowance = [] { return std::optional<qint64>(); };
        d.pickPlanCount = [&picked](QWidget*, std::optional<QString>, QStringList, QString,
                                    std::optional<qint64>) -> QCoro::Task<std::optional<PlanCount>> {
            if (picked.isEmpty()) co_return std::nullopt;
            co_return picked.takeFirst();
        };
        d.chooseOutput = [](QWidget*, QString) -> QCoro::Task<std::optional<QString>> { co_return kOutputVirtual; };
        auto* outcome = new CreateVoucherView(d);
        auto* outcomeFrame = new DesktopPhoneFrame(outcome);
        outcomeFrame->resize(700, 820);
        outcomeFrame->show();
        shots::settle(600);
        detach(outcome->pickFirstRow());
        shots::settle(200);
        detach(outcome->addUsers());
        // Taken while the outcome's snack bar shows.
        shots::settle(200);
        for (int i = 0; i < 100 && vm.busy(); ++i) shots::settle(50);
        shots::settle(300);
        shot(outcomeFrame, {700, 820}, name);
    }

    PdfSettingsInputs in;
    in.vm = &vm;
    in.plans = {QStringLiteral("1Hour"), QStringLiteral("1Day")};
    in.shopName = shop;
    in.totalCodes = 25;
    in.codeLengthText = QStringLiteral("6");
    in.openedAt = QDateTime(QDate(2026, 12, 16), QTime(9, 30));
    shot(new PdfSettingsDialog(in), {420, 900}, QStringLiteral("pdf-settings"));
    shot(new PlanCountPicker(QStringLiteral("1Day"), {QStringLiteral("1Hour"), QStringLiteral("1Day")},
                             AppLocalizations::current().format("cvPlanN", {QStringLiteral("2")}), 5),
         {420, 300}, QStringLiteral("plan-count-picker"));

    // The desktop panel after another router was selected while the batch's first script ran: its status line
    // and its toast say what was written on the router left behind. Last: the router's channel is retired.
    faults = false;
    bool retire = true;
    router.addFilter([&](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (retire && req.command == QLatin1String("/system/script/run")) {
            retire = false;
            channel->retire(routerSwitchedText(QStringLiteral("Shop router")));
        }
        return next();
    });
    {
        CreateVoucherPanelDeps d;
        d.vm = &vm;
        d.plans = &plans;
        d.slipPort = &slip;
        d.allowance = [] { return std::optional<qint64>(); };
        d.memberName = [] { return QStringLiteral("Aye"); };
        d.shopName = [shop] { return shop; };
        d.routerId = [] { return QStringLiteral("R1"); };
        auto panel = std::make_unique<CreateVoucherDesktopView>(d);
        panel->setOutput(kOutputVirtual);
        if (auto* count = panel->findChild<QLineEdit*>(QStringLiteral("cvCount"))) count->setText(QStringLiteral("5"));
        panel->resize(1280, 900);
        panel->show();
        shots::settle(600);
        auto* create = panel->findChild<QPushButton*>(QStringLiteral("cvCreate"));
        if (!create) return 1;
        create->click();
        shots::settle(200);
        const bool stopped = shots::waitFor([&] { return !vm.busy() && vm.switchStop().has_value(); });
        shots::settle(200);
        if (!save(*panel, out.filePath(QStringLiteral("create-panel-stopped-%1.png").arg(lang))) || !stopped) rc = 1;
    }
    channel.reset();
    shots::settle(50);
    return rc;
}

} // namespace createshots

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's look, as the program applies it at start.
    qm::DesktopTheme::apply(app);
    QCommandLineParser parser;
    const qm::shots::ShotOptions options = qm::shots::parseShotOptions(app, parser);
    return createshots::run(options.lang, options.out);
}
