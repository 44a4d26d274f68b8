#pragma once

#include <QString>

class QWidget;

namespace qm {

// Records which control holds the keyboard focus when QM_FOCUS_TRACE is set.
class FocusTrace {
public:
    // True when QM_FOCUS_TRACE is set to any non-empty value ("0" too); read once.
    static bool enabled();
    // Starts the 400 ms trace once, when enabled.
    static void start();
    // Emits "FOCUS-EVENT <event> | <snapshot>" when enabled.
    static void note(const QString& event);
    // The focus snapshot of the given focused widget (none: "primary=<none>").
    static QString snapshot(QWidget* focused);
    // One tick of the trace: emits "FOCUS <snapshot>" when it changed. Returns true when emitted.
    static bool tick();
};

} // namespace qm
