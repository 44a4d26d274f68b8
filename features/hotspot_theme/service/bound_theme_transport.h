#pragma once

#include "core/services/router/bound_router.h"
#include "core/services/ssh/ssh_theme_transport.h"

#include <memory>

namespace qm {

// A theme session held to the router an upload started on: every file write,
// removal and command first checks that the router is still the selected one,
// and once another is selected it is refused before it is sent
// (FailureKind::routerSwitched, the router's stop text). Reads go on.
class BoundThemeTransport final : public ThemeUploadTransport {
public:
    BoundThemeTransport(std::unique_ptr<ThemeUploadTransport> inner, BoundRouter router);

    QCoro::Task<> run(QString command) override;
    QCoro::Task<QByteArray> readFile(QString path) override;
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override;
    QCoro::Task<std::optional<qint64>> sizeOf(QString path) override;
    QCoro::Task<std::optional<qint64>> statOrNull(QString path) override;
    QCoro::Task<QStringList> listRoot() override;
    QCoro::Task<QStringList> listDir(QString path) override;
    QCoro::Task<> mkdir(QString path) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<> removeOrThrow(QString path) override;
    void close() override;

private:
    std::unique_ptr<ThemeUploadTransport> inner_;
    BoundRouter router_;
};

} // namespace qm
