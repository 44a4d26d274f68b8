#pragma once

#include "host/engine_abi.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

namespace qm::host {

// Loads the application module from the project folder and starts it.
class ModuleLoader {
public:
    // The project folder "data" beside the program.
    static QString projectFolder();
    static QString modulePath(const QString& projectFolder);

    // Loads and starts the module; false (with `error`) when it could not.
    bool start(const QString& modulePath, const QList<QByteArray>& utf8Args, QWidget* view, void* host,
               void (*firstFrame)(void*), QString* error);

private:
    QLibrary library_;
};

// The arguments after the program path, as UTF-8; one that is not valid
// Unicode becomes an empty string.
QList<QByteArray> commandLineArgumentsUtf8(const QStringList& arguments);

} // namespace qm::host
