#pragma once

#include "features/settings/view_desktop/settings_view.h"

#include <QString>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace qm {

using SettingsPageFactory = std::function<QWidget*(const QVariantMap&)>;

// Registers "/settings": the settings hub inside the 420-pixel phone frame.
// `deps` is asked each time the page is built (so the registry makes the flag
// view models on first use, not at registration). `openPage` pushes a route on
// top and gives the page shown (e.g. AppRouter push, then currentPage).
// `hooks` are handed to every hub made.
void registerSettingsPages(std::function<void(QString path, SettingsPageFactory)> registerPage,
                           std::function<SettingsViewDeps()> deps, SettingsOpenPage openPage, SettingsHooks hooks = {});

} // namespace qm
