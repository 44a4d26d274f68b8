/*
 * Waits on the event loop, turns widgets into picture files and runs router commands in this
 * process. The waits handle events in slices of up to 20 ms on the calling thread, so timers,
 * repaints and resumed coroutines go on meanwhile. A tool's run makes the application first, then
 * reads the options and passes language and folder to the tool's callback.
 */
#include "tools/shotkit/shot_kit.h"

#include "core/desktop/theme/desktop_theme.h"
#include "tools/routersim/sim_router.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDialog>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <cstdio>

namespace qm::shots {

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one that already holds gives true even with
    // `ms` at 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool saveGrab(QWidget& w, const QString& file, const char* tool, int settleMs, Blank blank) {
    settle(settleMs);
    const QImage img = w.grab().toImage();
    bool ok = !img.isNull();
    if (ok && blank == Blank::refused) {
        QSet<QRgb> colours;
        // Looks at every seventh pixel both ways and stops at the eighth colour; a plain picture
        // of 1180 by 1000 pixels costs 169 by 143 reads.
        for (int y = 0; y < img.height() && colours.size() < 8; y += 7)
            for (int x = 0; x < img.width() && colours.size() < 8; x += 7) colours.insert(img.pixel(x, y));
        ok = colours.size() >= 8;
    }
    ok = ok && img.save(file);
    const char* failed = blank == Blank::refused ? "failed to write (or blank)" : "failed to write";
    std::fprintf(stderr, "%s: %s %s\n", tool, ok ? "wrote" : failed, qPrintable(file));
    return ok;
}

QDialog* visibleDialog(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        // The visibility test passes over a dialog of the same name that was closed but still
        // exists.
        if (d && d->objectName() == name && d->isVisible()) return d;
    }
    return nullptr;
}

ShotOptions parseShotOptions(QCoreApplication& app, QCommandLineParser& parser) {
    parser.addOption(
        {QStringLiteral("lang"), QStringLiteral("en or my"), QStringLiteral("code"), QStringLiteral("en")});
    parser.addOption(
        {QStringLiteral("out"), QStringLiteral("folder for the PNGs"), QStringLiteral("dir"), QStringLiteral(".")});
    // Ends the program itself on an unknown option, so a tool must add its own options before this
    // call.
    parser.process(app);
    ShotOptions options{parser.value(QStringLiteral("lang")), QDir(parser.value(QStringLiteral("out")))};
    QDir().mkpath(options.out.path());
    return options;
}

int runShotTool(int argc, char** argv, const std::function<int(const QString& lang, const QDir& out)>& run) {
    QApplication app(argc, argv);
    DesktopTheme::apply(app);
    QCommandLineParser parser;
    const ShotOptions options = parseShotOptions(app, parser);
    return run(options.lang, options.out);
}

QCoro::Task<RouterRows> SimRouterExecutor::execute(QStringList words, std::chrono::milliseconds) {
    RouterRows rows;
    for (const QStringList& sentence : router_.execute(words)) {
        // Thrown inside a coroutine, so the exception is kept in the task and reaches the caller
        // when it awaits.
        if (sentence.value(0) == QLatin1String("!trap")) throw AppException(QStringLiteral("failure"));
        RouterRow row;
        for (const QString& w : sentence.mid(1)) {
            if (!w.startsWith(QLatin1Char('='))) continue;
            // The search starts after the leading '='. For "=name=ether1" it finds index 5, which
            // gives the key "name" and the value "ether1"; a later '=' stays in the value.
            const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
            row.insert(w.mid(1, eq - 1), eq < 0 ? QString() : w.mid(eq + 1));
        }
        // A sentence without attributes, such as a bare "!done", adds no row.
        if (!row.isEmpty()) rows << row;
    }
    co_return rows;
}

} // namespace qm::shots
