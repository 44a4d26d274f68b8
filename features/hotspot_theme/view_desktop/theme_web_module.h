#pragma once

#include "core/utils/outcome.h"
#include "features/hotspot_theme/widgets/theme_preview_surface.h"

#include <QCoroTask>
#include <QString>

struct QmThemeWebApi;

namespace qm {

// The theme preview's web view lives in a module of its own beside the
// application module, so the web runtime is loaded only when a preview needs
// it and never at start.
namespace theme_web_module {

// The module in the program's project folder.
QString defaultPath();

// Loads the module at `path` (or finds it loaded): a regular file that no one
// but its owner (this user or root) may write, with the entry point and
// interface version this build expects.
Outcome<const QmThemeWebApi*> load(const QString& path);

// The module's web runtime version where it can run in this process; none
// where the module cannot load, or there is no screen to draw on, or the
// process is root with the browser sandbox on (which the runtime refuses).
QCoro::Task<std::optional<QString>> runtimeVersion(QString path);

// The module's view behind the preview's page view.
ThemePageView* makePageView(const QmThemeWebApi& api, QWidget* parent);

} // namespace theme_web_module
} // namespace qm
