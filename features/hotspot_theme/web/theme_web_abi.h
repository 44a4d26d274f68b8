#pragma once

// What the theme preview's module gives the program: the embedded web runtime
// and its view, behind one entry point. Only Qt types cross, so the module
// needs nothing of the program, and the program links no web runtime.

#include <QString>

class QWidget;

#define QM_THEME_WEB_ENTRY_NAME "qm_theme_web_entry"
#define QM_THEME_WEB_ABI_VERSION 1

extern "C" {

struct QmThemeWebApi {
    int abiVersion;
    // The runtime's version.
    const char* (*runtimeVersion)();
    // A view that draws one page as data, refusing everything else.
    QWidget* (*makeView)(QWidget* parent);
    // Only on a view made by makeView.
    void (*showPage)(QWidget* view, const QString& html);
};

typedef const QmThemeWebApi* (*QmThemeWebEntry)();
}
