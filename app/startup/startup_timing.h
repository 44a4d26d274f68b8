#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstddef>

namespace qm {

// The start-up's steps and their times, off unless asked for
// (QT_LOGGING_RULES="qm.startup.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// The heap in use, in bytes (what the allocator has handed out and not had back).
std::size_t heapInUse();

// Notes how long each step took since the one before, and the heap after it.
class StartupSteps {
public:
    StartupSteps() { last_.start(); }
    void done(const char* step) {
        if (lcStartup().isDebugEnabled()) {
            qCDebug(lcStartup, "%s: %.1f ms, heap %.1f MB", step, static_cast<double>(last_.nsecsElapsed()) / 1e6,
                    static_cast<double>(heapInUse()) / (1024.0 * 1024.0));
        }
        last_.restart();
    }

private:
    QElapsedTimer last_;
};

} // namespace qm
