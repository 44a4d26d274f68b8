/*
 * Registers a factory for "/settings" that builds a new SettingsView on each call and returns it
 * wrapped in a new DesktopPhoneFrame.
 */
#include "features/settings/view_desktop/register_settings_pages.h"

#include "core/desktop/kit/desktop_phone_frame.h"

namespace qm {

void registerSettingsPages(std::function<void(QString path, SettingsPageFactory)> registerPage,
                           std::function<SettingsViewDeps()> deps, SettingsOpenPage openPage, SettingsHooks hooks) {
    registerPage(QStringLiteral("/settings"), [deps, openPage, hooks](const QVariantMap&) -> QWidget* {
        // An empty deps gives the view default-made SettingsViewDeps instead of throwing.
        auto* view = new SettingsView(deps ? deps() : SettingsViewDeps{}, openPage, hooks);
        return new DesktopPhoneFrame(view);
    });
}

} // namespace qm
