/*
 * Brings the preview's web view in from a separately loaded module and presents it as an ordinary
 * page view. load obtains the module's table of functions, runtimeVersion uses it to find out
 * whether a view could run in this process, and makePageView builds a view on a table that was
 * loaded before.
 */
#include "features/hotspot_theme/view_desktop/theme_web_module.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/module_file.h"
#include "features/hotspot_theme/hotspot_theme_log.h"
#include "features/hotspot_theme/web/theme_web_abi.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <unistd.h>

namespace qm::theme_web_module {
namespace {

class ModulePageView final : public ThemePageView {
public:
    ModulePageView(const QmThemeWebApi& api, QWidget* parent) : ThemePageView(parent), api_(api) {
        // The module makes the view as a child of this widget, and each later call passes that
        // pointer back to it.
        view_ = api_.makeView(this);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(DesktopTheme::noMargins);
        col->addWidget(view_);
    }
    void showPage(const QString& html) override { api_.showPage(view_, html); }

private:
    const QmThemeWebApi& api_;
    QWidget* view_ = nullptr;
};

} // namespace

QString defaultPath() { return moduleBesideProgram(QStringLiteral("theme_web.so")); }

// The check passed at the end accepts only a table with all three functions set, so the callers
// here use them without testing for null.
Outcome<const QmThemeWebApi*> load(const QString& path) {
    QElapsedTimer t;
    t.start();
    // Never unloaded: the runtime keeps threads and handlers for the process.
    const auto api = moduleApi<QmThemeWebApi>(
        path, QM_THEME_WEB_ENTRY_NAME, QStringLiteral("theme preview module"), QM_THEME_WEB_ABI_VERSION,
        [](const QmThemeWebApi& a) { return a.runtimeVersion && a.makeView && a.showPage; });
    if (api) qCDebug(lcHotspotTheme) << "theme preview module loaded in" << t.elapsed() << "ms";
    return api;
}

QCoro::Task<std::optional<QString>> runtimeVersion(QString path) {
    // Nothing in this task is awaited, so the load runs on the caller's thread before the call
    // returns.
    const Outcome<const QmThemeWebApi*> api = load(path);
    if (!api) {
        qCInfo(lcHotspotTheme).noquote() << api.failure().text;
        co_return std::nullopt;
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) co_return std::nullopt;
    // For the first variable being set is enough, whatever its value; the second must contain the
    // flag.
    const bool sandboxOff = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
                            qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
    if (::geteuid() == 0 && !sandboxOff) co_return std::nullopt;
    co_return QString::fromLatin1(api.value()->runtimeVersion());
}

ThemePageView* makePageView(const QmThemeWebApi& api, QWidget* parent) { return new ModulePageView(api, parent); }

} // namespace qm::theme_web_module
