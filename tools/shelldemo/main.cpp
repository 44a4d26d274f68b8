// shelldemo --lang en|my --out shell.png [--size 1440x900]
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/language/language_choice.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/shell/desktop_workspace.h"
#include "core/desktop/shell/rail_visibility.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/app_exception.h"
#include "core/widgets/fields/validated_field.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "core/widgets/toast/app_toast.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

using namespace qm;

namespace {

struct DemoRow {
    QString code;
    QString plan;
    int price;
};

// Builds a table of 45 made-up vouchers whose selection and page size live outside the
// configuration. The table gets a fresh configuration on every such change, so the handlers store
// the new value first and then run the shared build function, which reads it back.
QWidget* demoVoucherTable() {
    auto* table = new DesktopTable<DemoRow>;
    auto rows = std::make_shared<std::vector<DemoRow>>();
    const char* plans[] = {"1 Day", "3 Days", "7 Days", "30 Days"};
    for (int i = 0; i < 45; ++i) {
        // i % 4 picks both plan and price, so "1 Day" costs 500 and "30 Days" 2000. Codes run from
        // QM-4200 in steps of 7 to QM-4508, each of them different, as row keys have to be.
        rows->push_back(
            {QStringLiteral("QM-%1").arg(4200 + i * 7), QString::fromLatin1(plans[i % 4]), 500 * (1 + i % 4)});
    }
    // Starts with QM-4207 and QM-4214 selected. The set holds row keys, so it has to use the same
    // strings as keyOf.
    auto selection = std::make_shared<QSet<QString>>(QSet<QString>{rows->at(1).code, rows->at(2).code});
    auto pageSize = std::make_shared<int>(20);
    auto build = std::make_shared<std::function<void()>>();
    // Turns null when the table is deleted, so a later build call returns without touching it.
    QPointer<DesktopTable<DemoRow>> weak(table);
    *build = [weak, rows, selection, pageSize, build] {
        if (!weak) return;
        DesktopTableConfig<DemoRow> cfg;
        cfg.rows = *rows;
        const auto& l10n = AppLocalizations::current();
        Q_UNUSED(l10n);
        cfg.columns = {
            {QStringLiteral("Code"),
             std::nullopt,
             2,
             Breakpoint::compact,
             [](const DemoRow& r) { return QVariant(r.code); },
             [](const DemoRow& r) { return r.code; },
             {},
             {},
             false},
            {QStringLiteral("Plan"),
             std::nullopt,
             2,
             Breakpoint::compact,
             [](const DemoRow& r) { return QVariant(r.plan); },
             [](const DemoRow& r) { return r.plan; },
             {},
             {},
             false},
            {QStringLiteral("Price"),
             120.0,
             1,
             Breakpoint::medium,
             [](const DemoRow& r) { return QVariant(r.price); },
             [](const DemoRow& r) { return QString::number(r.price) + QStringLiteral(" Ks"); },
             {},
             [](const DemoRow& r) -> std::optional<QColor> {
                 // Only the "30 Days" rows reach 2000; the others give nullopt and so name no
                 // colour of their own.
                 if (r.price >= 2000) return DesktopTheme::success;
                 return std::nullopt;
             },
             true},
        };
        cfg.selection = *selection;
        cfg.keyOf = [](const DemoRow& r) { return r.code; };
        cfg.onSelectionChanged = [selection, build](QSet<QString> s) {
            *selection = std::move(s);
            (*build)();
        };
        cfg.pageSize = *pageSize;
        cfg.onPageSizeChanged = [pageSize, build](int size) {
            *pageSize = size;
            (*build)();
        };
        weak->build(cfg);
    };
    (*build)();
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setProperty("outlined", true);
    return new DesktopScaffold(QStringLiteral("Vouchers"), table, {refresh});
}

QWidget* demoForm() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    ValidatedFieldOptions name;
    name.label = QStringLiteral("Router name");
    name.showStatus = true;
    name.validator = [](const QString& t) -> std::optional<QString> {
        if (t.isEmpty()) return QStringLiteral("Required");
        return std::nullopt;
    };
    col->addWidget(new ValidatedField(name, QString::fromUtf8("ဆိုင် Router")));
    ValidatedFieldOptions pass;
    pass.label = QStringLiteral("Password");
    pass.obscure = true;
    col->addWidget(new ValidatedField(pass, QStringLiteral("secret")));
    col->addStretch();
    return new DesktopPage(body, 520);
}

QWidget* demoDashboard() {
    auto* w = new QWidget;
    // A child widget paints its Window colour only with autoFillBackground on; palette() gives a
    // copy, which must be set back to take effect.
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, DesktopTheme::windowBackground);
    w->setPalette(pal);
    auto* col = new QVBoxLayout(w);
    auto* title = new QLabel(AppLocalizations::current().text("railDashboard"), w);
    DesktopTheme::setType(title, DesktopTheme::Type::headline);
    col->addWidget(title);
    col->addStretch();
    return w;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("lang"), QStringLiteral("en or my"), QStringLiteral("code"), QStringLiteral("en")});
    parser.addOption(
        {QStringLiteral("out"), QStringLiteral("PNG file"), QStringLiteral("file"), QStringLiteral("shell.png")});
    parser.addOption(
        {QStringLiteral("size"), QStringLiteral("WxH"), QStringLiteral("size"), QStringLiteral("1440x900")});
    parser.process(app);
    // "1440x900" gives 1440 and 900. A missing or unreadable part becomes 0, since value() gives
    // an empty string past the end and toInt() gives 0 on failure.
    const QStringList wh = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const QSize size(wh.value(0).toInt(), wh.value(1).toInt());

    DesktopTheme::apply(app);
    installErrorWidget();
    // Has to come before the shell is built: demoDashboard, for one, reads its title just once,
    // when the panel is made.
    LocaleController::instance().setLocale(parser.value(QStringLiteral("lang")));

    PanelRegistry panels;
    panels.add(QStringLiteral("dashboard"), [] { return demoDashboard(); });
    panels.add(QStringLiteral("hotspot.vouchers"), [] { return demoVoucherTable(); });
    panels.add(QStringLiteral("shops.routers"), [] { return demoForm(); });
    panels.add(QStringLiteral("language"), [] { return new LanguageDesktopView; });
    // Throws to bring a panel that cannot be built into the demo. The return type is written out
    // because a lambda with no return statement would be deduced as void.
    panels.add(QStringLiteral("winbox"), []() -> QWidget* { throw AppException(QStringLiteral("demo failure")); });

    auto* membership = StaticRailVisibility::everything(&app);
    // Declared after app, so the shell and its widgets are destroyed before the QApplication, as
    // Qt requires.
    DesktopShell shell(membership, panels);
    shell.setWindowTitle(QStringLiteral("Quill Meade"));
    shell.resize(size);
    shell.show();

    // These four panels are opened first because the controller calls below address windows by the
    // ids 1 to 4.
    shell.tapRail(QStringLiteral("winbox"));
    shell.tapRail(QStringLiteral("shops.routers"));
    shell.tapRail(QStringLiteral("language"));
    shell.tapRail(QStringLiteral("hotspot.vouchers"));
    auto* c = shell.controller();
    // Read after the shell is shown and sized, then handed to each move and resize. The offsets
    // below are fixed pixels that do not scale with --size.
    const QSize area = shell.workspace()->windowAreaSize();
    // One window goes to the taskbar; three stand restored, cascaded and resized.
    c->minimize(1);
    c->toggleMaximize(2);
    c->resizeBy(2, QPoint(-358, -300), area, {true, false, true, false});
    c->toggleMaximize(3);
    c->moveBy(3, QPoint(560, 0), area);
    c->toggleMaximize(4);
    c->resizeBy(4, QPoint(-400, -160), area, {true, false, true, false});
    c->moveBy(4, QPoint(300, 220), area);
    const QString out = parser.value(QStringLiteral("out"));
    // Stays 1 until the picture is written, so closing the window early counts as a failure.
    int rc = 1;
    // The timers run once app.exec() starts, so the windows can be laid out and painted before the
    // toasts appear; the picture is taken 300 ms after those. Capturing by reference works because
    // main's locals outlive exec().
    QTimer::singleShot(1500, &app, [&] {
        showAppToast(&shell, AppLocalizations::current().text("supportCopied"));
        // A long notice wraps over several lines (Myanmar between words).
        showAppToast(&shell, AppLocalizations::current().text("pppoeSetupLockedTip"));
        QTimer::singleShot(300, &app, [&] {
            // Only reported: grab() renders the widgets itself, so an unexposed window does not by
            // itself make the run fail.
            const bool exposed = shell.windowHandle() && shell.windowHandle()->isExposed();
            const QImage img = shell.grab().toImage();
            rc = (!img.isNull() && img.save(out)) ? 0 : 1;
            std::fprintf(stderr, "shelldemo: %s %s (exposed=%d)\n", rc == 0 ? "wrote" : "failed to write",
                         out.toLocal8Bit().constData(), exposed ? 1 : 0);
            app.exit(rc);
        });
    });
    app.exec();
    return rc;
}
