/*
 * Wraps another theme session and passes its calls on, placing the router check in front of the
 * ones that change the router: run, writeFile, mkdir and both removals. The check runs once per
 * call, before the inner session is asked, so a transfer already handed over is not stopped by a
 * later switch. Reads, sizes and listings go straight through.
 */
#include "features/hotspot_theme/service/bound_theme_transport.h"

namespace qm {

BoundThemeTransport::BoundThemeTransport(std::unique_ptr<ThemeUploadTransport> inner, BoundRouter router)
    : inner_(std::move(inner)), router_(std::move(router)) {}

QCoro::Task<> BoundThemeTransport::run(QString command) {
    router_.ensureCurrent();
    co_await inner_->run(std::move(command));
}

QCoro::Task<QByteArray> BoundThemeTransport::readFile(QString path) {
    QByteArray bytes = co_await inner_->readFile(std::move(path));
    co_return bytes;
}

QCoro::Task<> BoundThemeTransport::writeFile(QString path, QByteArray bytes) {
    router_.ensureCurrent();
    co_await inner_->writeFile(std::move(path), std::move(bytes));
}

QCoro::Task<std::optional<qint64>> BoundThemeTransport::sizeOf(QString path) {
    const std::optional<qint64> size = co_await inner_->sizeOf(std::move(path));
    co_return size;
}

QCoro::Task<std::optional<qint64>> BoundThemeTransport::statOrNull(QString path) {
    const std::optional<qint64> size = co_await inner_->statOrNull(std::move(path));
    co_return size;
}

QCoro::Task<QStringList> BoundThemeTransport::listRoot() {
    QStringList names = co_await inner_->listRoot();
    co_return names;
}

QCoro::Task<QStringList> BoundThemeTransport::listDir(QString path) {
    QStringList names = co_await inner_->listDir(std::move(path));
    co_return names;
}

QCoro::Task<> BoundThemeTransport::mkdir(QString path) {
    router_.ensureCurrent();
    co_await inner_->mkdir(std::move(path));
}

QCoro::Task<> BoundThemeTransport::remove(QString path) {
    // Removal failures are ignored, but a switched router is told nothing more.
    router_.ensureCurrent();
    co_await inner_->remove(std::move(path));
}

QCoro::Task<> BoundThemeTransport::removeOrThrow(QString path) {
    router_.ensureCurrent();
    co_await inner_->removeOrThrow(std::move(path));
}

// No check here, so the session can still be closed after another router was selected.
void BoundThemeTransport::close() { inner_->close(); }

} // namespace qm
