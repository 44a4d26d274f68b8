#pragma once

#include <QCoroTask>
#include <QString>

namespace qm {

// What runs before the first screen: log, error hooks, SQLite, preferences.
class AppStartup {
public:
    static QCoro::Task<> initialize();

    // The tags of the two error hooks.
    static const QString kToolkitTag;
    static const QString kAsyncTag;

    // The relaunch-state line from the current preferences.
    static QString relaunchStateLine(const QString& cloudUid);
    // Runs the in-memory SQLite probe and gives its debug line.
    static QString sqliteProbeLine();
    static void installErrorHooks();
};

} // namespace qm
