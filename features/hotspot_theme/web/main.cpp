// The theme preview module's one exported symbol.
#include "features/hotspot_theme/web/theme_web_abi.h"
#include "features/hotspot_theme/web/theme_web_view.h"

#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace {

const char* runtimeVersion() { return qWebEngineChromiumVersion(); }

QWidget* makeView(QWidget* parent) { return new qm::ThemeWebView(parent); }

void showPage(QWidget* view, const QString& html) { static_cast<qm::ThemeWebView*>(view)->showPage(html); }

// Values go in by position, so they must keep the field order of QmThemeWebApi.
constexpr QmThemeWebApi kApi{QM_THEME_WEB_ABI_VERSION, &runtimeVersion, &makeView, &showPage};

} // namespace

// C linkage keeps the symbol spelled as in QM_THEME_WEB_ENTRY_NAME; the table is static, so the
// pointer stays valid after the call.
extern "C" __attribute__((visibility("default"))) const QmThemeWebApi* qm_theme_web_entry() { return &kApi; }
