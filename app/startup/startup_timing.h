#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace qm {

// The start-up's steps and their times, off unless asked for
// (QT_LOGGING_RULES="qm.startup.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// Notes how long each step took since the one before.
class StartupSteps {
public:
    StartupSteps() { last_.start(); }
    void done(const char* step) {
        qCDebug(lcStartup, "%s: %.1f ms", step, static_cast<double>(last_.nsecsElapsed()) / 1e6);
        last_.restart();
    }

private:
    QElapsedTimer last_;
};

} // namespace qm
