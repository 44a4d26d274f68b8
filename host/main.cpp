// The host program: one instance, the main window, the module, the event loop.
#include "host/first_page_fonts.h"
#include "host/host_window.h"
#include "host/module_libraries.h"
#include "host/module_loader.h"
#include "host/single_instance.h"

#include "core/utils/local_zone.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The host's start-up steps, off unless asked for (QT_LOGGING_RULES="qm.startup.debug=true").
Q_LOGGING_CATEGORY(lcHostStartup, "qm.startup", QtInfoMsg)

void stepDone(QElapsedTimer& last, const char* step) {
    qCDebug(lcHostStartup, "%s: %.1f ms", step, static_cast<double>(last.nsecsElapsed()) / 1e6);
    last.restart();
}

int gSignalFd[2] = {-1, -1};

void onTerminate(int) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(gSignalFd[0], &b, 1);
}

[[noreturn]] void endProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void firstFrame(void* host) { static_cast<qm::host::HostWindow*>(host)->showFirstFrame(); }

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QElapsedTimer step;
    step.start();
    // The system's font set-up is read beside the application object's making.
    qm::host::FirstPageFonts fonts;
    fonts.startReading();
    qm::readLocalZoneOnce();
    // The theme editor's web view shares its drawing contexts with the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmeade"));
    QApplication::setOrganizationName(QStringLiteral("Quillmeade"));
    stepDone(step, "host: application");
    qm::host::SingleInstance instance(qm::host::SingleInstance::defaultFolder(),
                                      QString::fromLatin1(qm::host::SingleInstance::kName));
    if (!instance.acquire()) {
        instance.signalFirst();
        endProcess(0);
    }
    stepDone(step, "host: single instance");
    // The module and its libraries load beside the fonts and the window.
    const QString module = qm::host::ModuleLoader::modulePath(qm::host::ModuleLoader::projectFolder());
    qm::host::ModuleLibraries libraries;
    libraries.startLoading(module);
    // Before any text: the first page's fonts alone until its first frame.
    fonts.narrow({QApplication::font().family()});
    stepDone(step, "host: first page's fonts");

    int code = 1;
    {
        qm::host::HostWindow window;
        QObject::connect(&instance, &qm::host::SingleInstance::activationRequested, &window, [&window] {
            std::fputs("[Host] brought to the front by a second start\n", stdout);
            std::fflush(stdout);
            window.bringToFront();
        });
        QObject::connect(&window, &qm::host::HostWindow::firstFrameExposed, &window, [&sinceStart, &fonts, &window] {
            std::printf("[Host] first frame after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QTimer::singleShot(0, &window, [&fonts, &window] { fonts.widen(&window); });
        });

        // SIGTERM and SIGINT close the main window like the user would.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalFd) == 0) {
            auto* notifier = new QSocketNotifier(gSignalFd[1], QSocketNotifier::Read, &window);
            QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
                char b;
                [[maybe_unused]] auto n = ::read(gSignalFd[1], &b, 1);
                window.close();
            });
            std::signal(SIGTERM, onTerminate);
            std::signal(SIGINT, onTerminate);
        }

        // A window never exposed (an unseen workspace) still gets every face.
        QTimer::singleShot(3000, &window, [&fonts, &window] { fonts.widen(&window); });
        stepDone(step, "host: window");
        libraries.wait();
        qCDebug(lcHostStartup, "host: waited for the module's libraries (%d loaded, the module %s): %.1f ms",
                libraries.loaded(), libraries.moduleLoaded() ? "too" : "not",
                static_cast<double>(step.nsecsElapsed()) / 1e6);
        step.restart();
        qm::host::ModuleLoader loader;
        QString error;
        const auto args = qm::host::commandLineArgumentsUtf8(QCoreApplication::arguments());
        const bool started = loader.start(module, args, window.view(), &window, &firstFrame, &error);
        stepDone(step, "host: module loaded and entered");
        if (started) {
            QApplication::setQuitOnLastWindowClosed(true);
            code = QApplication::exec();
        } else {
            std::fprintf(stderr, "[Host] the application module could not be started: %s\n", qPrintable(error));
            code = 1;
        }
    }
    endProcess(code);
}
