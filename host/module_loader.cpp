#include "host/module_loader.h"

#include <QCoreApplication>
#include <QDir>

#include <vector>

namespace qm::host {

QString ModuleLoader::projectFolder() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
}

QString ModuleLoader::modulePath(const QString& folder) { return QDir(folder).filePath(QStringLiteral("app.so")); }

bool ModuleLoader::start(const QString& path, const QList<QByteArray>& utf8Args, QWidget* view, void* host,
                         void (*firstFrame)(void*), QString* error) {
    library_.setFileName(path);
    // Lazy binding: the module's calls into Qt and the C library are bound on
    // first use, not all before its entry runs. The module's own references
    // are bound at its link, and a missing library still fails the load.
    library_.setLoadHints({});
    if (!library_.load()) {
        if (error) *error = library_.errorString();
        return false;
    }
    auto entry = reinterpret_cast<QmEngineEntry>(library_.resolve(QM_ENGINE_ENTRY_NAME));
    if (!entry) {
        if (error) *error = QStringLiteral("no entry point in ") + path;
        return false;
    }
    std::vector<const char*> argv;
    argv.reserve(static_cast<size_t>(utf8Args.size()));
    for (const auto& a : utf8Args) argv.push_back(a.constData());
    QmEngineStart start{QM_ENGINE_ABI_VERSION, static_cast<int>(argv.size()), argv.data(), view, host, firstFrame};
    const int rc = entry(&start);
    if (rc != 0) {
        if (error) *error = QStringLiteral("the module refused to start (%1)").arg(rc);
        return false;
    }
    return true;
}

QList<QByteArray> commandLineArgumentsUtf8(const QStringList& arguments) {
    QList<QByteArray> out;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        bool valid = true;
        for (qsizetype k = 0; k < a.size(); ++k) {
            const QChar c = a.at(k);
            if (c.isHighSurrogate()) {
                if (k + 1 < a.size() && a.at(k + 1).isLowSurrogate()) {
                    ++k;
                    continue;
                }
                valid = false;
                break;
            }
            if (c.isLowSurrogate()) {
                valid = false;
                break;
            }
        }
        out << (valid ? a.toUtf8() : QByteArray());
    }
    return out;
}

} // namespace qm::host
