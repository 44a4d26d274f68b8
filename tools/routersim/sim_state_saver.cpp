#include "tools/routersim/sim_state_saver.h"

#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace qm::sim {

namespace sim_state_saver_detail {
namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[0], &byte, 1);
}

} // namespace
} // namespace sim_state_saver_detail

bool startFromState(SimRouter& router, const QString& path, QString* error) {
    if (!router.loadFile(path, error)) return false;
    restartRouter(router);
    return true;
}

SimStateSaver::SimStateSaver(const SimRouter& router, QString path, Clock& clock, std::chrono::milliseconds interval)
    : router_(router), path_(std::move(path)), interval_(interval), timer_(clock.createTimer()) {}

SimStateSaver::~SimStateSaver() {
    timer_->cancel();
    QString error;
    if (!flush(&error)) std::fprintf(stderr, "cannot save %s: %s\n", qPrintable(path_), qPrintable(error));
}

void SimStateSaver::changed() {
    dirty_ = true;
    if (timer_->active()) return;
    timer_->start(interval_, [this] {
        QString error;
        if (!flush(&error)) std::fprintf(stderr, "cannot save %s: %s\n", qPrintable(path_), qPrintable(error));
    });
}

bool SimStateSaver::flush(QString* error) {
    if (!dirty_) return true;
    timer_->cancel();
    dirty_ = false;
    ++writes_;
    return router_.saveFile(path_, error);
}

void quitOnTerminationSignals() {
    using namespace sim_state_saver_detail;
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace qm::sim
