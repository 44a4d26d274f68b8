#pragma once

// What crosses between the host program and the application module: one start.

class QWidget;

extern "C" {

#define QM_ENGINE_ABI_VERSION 1
#define QM_ENGINE_ENTRY_NAME "qm_engine_main"

struct QmEngineStart {
    int abiVersion;
    // The host's command-line arguments without the program path, as UTF-8.
    // Valid for the call only: the module keeps copies of its own.
    int argc;
    const char* const* argv;
    // The main window's content area; the module fills it.
    QWidget* view;
    // Called once by the module when its first frame is ready to be shown.
    void* host;
    void (*firstFrame)(void* host);
};

// Answers 0 when the module started; anything else means it could not.
typedef int (*QmEngineEntry)(const QmEngineStart* start);
}
